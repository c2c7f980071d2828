#pragma once

// The texts of system errors, as users and commands see them.

#include <string>

namespace platform {

// The system's message for an error code followed by " (os error N)",
// for example "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int code);

// The same for the calling thread's last error (errno).
[[nodiscard]] std::string last_os_error_text();

} // namespace platform
