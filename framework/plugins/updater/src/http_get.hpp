#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updater::detail {

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

// Called once with the final response's head before its body, then with each body chunk as
// it arrives. An error from either ends the transfer and becomes its result.
struct BodySink {
    std::function<std::expected<void, std::string>(const ResponseHead&)> on_head;
    std::function<std::expected<void, std::string>(std::span<const char>)> on_chunk;
};

// A streamed GET over http or https (redirects followed, up to 10, on those schemes only).
// The error is the transfer's cause, or the first error a sink returned.
[[nodiscard]] std::expected<ResponseHead, std::string> http_get(const std::string& url, const BodySink& sink);

// A GET whose body is collected as text.
struct TextResponse {
    long status = 0;
    std::string body;
};
[[nodiscard]] std::expected<TextResponse, std::string> http_get_text(const std::string& url);

} // namespace updater::detail
