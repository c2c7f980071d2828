#pragma once

#include <string>
#include <string_view>

namespace launcher {

// `bytes` read as UTF-8, each invalid sequence replaced by U+FFFD (one replacement per
// maximal invalid subpart, as the Unicode standard recommends).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

} // namespace launcher
