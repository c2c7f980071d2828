#pragma once

#include <string>
#include <string_view>

namespace dev_api {

[[nodiscard]] std::string sha256_hex(std::string_view bytes); // 64 lowercase hex digits
[[nodiscard]] std::string base64(std::string_view bytes);     // standard alphabet, padded
[[nodiscard]] std::string random_hex(std::size_t byte_count); // from the system's CSPRNG
[[nodiscard]] std::string reason_phrase(int status);          // "Not Found", or "Unknown"

} // namespace dev_api
