#pragma once

#include <string_view>

namespace platform::posix {

// The system takes paths as NUL-ended texts: a path holding a NUL character would be cut
// short there and name another file, so it is refused with this text instead.
inline constexpr std::string_view nul_in_path = "path contains a NUL character";

[[nodiscard]] inline bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

} // namespace platform::posix
