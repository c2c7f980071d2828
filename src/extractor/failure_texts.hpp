#pragma once

#include "platform/os_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvik::extractor {

// The texts with which an extraction fails, each spelled here once; the extractor's algorithm
// names the step that failed and its cause.

// The steps whose failure is their text followed by the cause (`lead`).
enum class Step {
    OpenZip,
    ReadZip,
    CreateDestination,
    CanonicalizeDestination,
    CanonicalizeParent,
    Canonicalize,
    MakeFolder,
    OpenEntry,
    CreateFile,
    Copy,
};

// The text that leads the cause of a failure at `step`.
[[nodiscard]] inline std::string_view lead(Step step) {
    switch (step) {
    case Step::OpenZip:
        return "Cannot open zip: ";
    case Step::ReadZip:
        return "Invalid zip: ";
    case Step::CreateDestination:
        return "Cannot create dest dir: ";
    case Step::CanonicalizeDestination:
        return "Cannot canonicalize dest: ";
    case Step::CanonicalizeParent:
        return "Cannot canonicalize parent: ";
    case Step::Canonicalize:
        return "Cannot canonicalize: ";
    case Step::MakeFolder:
        return "mkdir: ";
    case Step::OpenEntry:
        return "Zip entry error: ";
    case Step::CreateFile:
        return "Create file: ";
    case Step::Copy:
        return "Copy: ";
    }
    return "";
}

[[nodiscard]] inline std::string failure_text(Step step, std::string_view cause) {
    return std::string(lead(step)) + std::string(cause);
}
[[nodiscard]] inline std::unexpected<std::string> fail(Step step, std::string_view cause) {
    return std::unexpected(failure_text(step, cause));
}
[[nodiscard]] inline std::unexpected<std::string> fail(Step step, const platform::SystemError& cause) {
    return fail(step, cause.text());
}
[[nodiscard]] inline std::unexpected<std::string> escapes(std::string_view stored_name) {
    return std::unexpected("Zip-slip detected: " + std::string(stored_name) +
                           " escapes destination directory");
}
// An entry whose target path is longer than the system takes; its name is cut short for the text.
[[nodiscard]] inline std::unexpected<std::string> name_too_long(std::string_view stored_name,
                                                                const platform::SystemError& cause) {
    constexpr std::size_t shown = 80;
    std::string name(stored_name.substr(0, shown));
    if (stored_name.size() > shown)
        name += "...";
    return fail(Step::MakeFolder, cause.text() + ": the entry " + name + " (" +
                                      std::to_string(stored_name.size()) + " bytes) is too long to unpack");
}
[[nodiscard]] inline std::unexpected<std::string> no_room(std::uint64_t needed, std::uint64_t available) {
    return std::unexpected("Not enough disk space: the archive unpacks to " + std::to_string(needed) +
                           " bytes but only " + std::to_string(available) + " bytes are free");
}

} // namespace orvik::extractor
