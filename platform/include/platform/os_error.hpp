#pragma once

// The errors of the system's calls, as values: which call failed and the errno it set. The
// platform's functions whose failures come from the system answer them, and keep them up to the
// commands, which ask the code (`is_missing()`, `code == ENOTDIR`) and render the text users see.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>

namespace platform {

// A failed call of the system, or a call the platform refused to make.
struct SystemError {
    // What the platform refuses itself, with a text of its own.
    enum class Refusal {
        None,
        NulInPath,       // a path or name holding a NUL, which the system would take cut short
        NotARegularFile, // a file to read that is a folder, a FIFO or a device
    };

    std::string_view call; // the call's name, as the system documents it ("openat", "rename")
    int code = 0;          // its errno; a refusal carries the one the system gives for such a case
    Refusal refusal = Refusal::None;

    // A call that the platform refuses for a reason the system would answer with `code` itself.
    [[nodiscard]] static SystemError refused(std::string_view call, int code) { return {call, code}; }
    // A path or name holding a NUL, refused before the system sees it.
    [[nodiscard]] static SystemError nul_in(std::string_view call) {
        return {call, EINVAL, Refusal::NulInPath};
    }
    // A file to read that `call` opened and found to be no regular file.
    [[nodiscard]] static SystemError not_a_regular_file(std::string_view call) {
        return {call, EINVAL, Refusal::NotARegularFile};
    }

    // Nothing is at the name (or a folder on its way is missing).
    [[nodiscard]] bool is_missing() const { return code == ENOENT && refusal == Refusal::None; }

    // The text that users and commands see: "No such file or directory (os error 2)", or the
    // refusal's own ("path contains a NUL character", "not a regular file").
    [[nodiscard]] std::string text() const;
    // The same with the call named first ("openat: No such file ..."), for diagnostics.
    [[nodiscard]] std::string described() const { return std::string(call) + ": " + text(); }
};

template <typename T>
using SystemResult = std::expected<T, SystemError>;

} // namespace platform
