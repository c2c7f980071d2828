#include "platform/os_error.hpp"

#include <cstring>

namespace platform {

namespace {

// The system's message for `code` followed by " (os error N)".
std::string message_of(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

} // namespace

std::string SystemError::text() const {
    switch (refusal) {
    case Refusal::NulInPath:
        return "path contains a NUL character";
    case Refusal::NotARegularFile:
        return "not a regular file";
    case Refusal::None:
        break;
    }
    return message_of(code);
}

} // namespace platform
