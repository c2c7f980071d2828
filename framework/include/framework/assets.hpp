#pragma once

#include "framework/context.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct ServedAsset {
    std::string content_type;
    std::vector<std::uint8_t> bytes;
};

// The embedded file at exactly `path` ("/" serves "/index.html"), decompressed; an error
// text for an unknown path or a file that does not decompress to its recorded size.
[[nodiscard]] std::expected<ServedAsset, std::string> serve_asset(const EmbeddedFrontend& frontend,
                                                                  std::string_view path);

} // namespace framework
