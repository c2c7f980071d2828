#pragma once

#include "platform/os_error.hpp"

#include <expected>
#include <string_view>

namespace platform::posix {

// The system takes paths as NUL-ended texts: a path holding a NUL character would be cut
// short there and name another file, so it is refused instead (SystemError::nul_in).
// Refuses a `text` for `call` that holds a NUL; every text handed to the system as a C string
// passes here first.
[[nodiscard]] inline SystemResult<void> refuse_nul(std::string_view call, std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(SystemError::nul_in(call));
    return {};
}

} // namespace platform::posix
