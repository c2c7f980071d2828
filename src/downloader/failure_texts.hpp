#pragma once

#include "platform/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace downloader {

// The texts with which the download, update and update-check commands fail, each spelled here
// once; the commands' algorithms name the step that failed and its cause.

// The steps whose failure is their text followed by the cause.
enum class Step {
    FetchManifest,       // no answer to the manifest request of a download
    ManifestFetch,       // the download's manifest status, the update's manifest request
    ParseManifest,       // a manifest body that cannot be read or decoded
    DiffFetch,           // no answer to the update's diff request
    CheckUpdate,         // no answer to the update check's diff request
    ParseDiff,           // a diff body that cannot be read or decoded
    CreateVersionFolder, // making the version folder
    CreateDir,           // making a file's folders
    ReadBytes,           // a file's body that does not arrive whole
    WriteFile,           // writing, carrying over or committing a file
    ReadDir,             // listing the version folder for its archives
};

// The text of a failure at `step`: "Failed to write file: No space left on device (os error 28)".
[[nodiscard]] std::string failure_text(Step step, std::string_view cause);
[[nodiscard]] inline std::string failure_text(Step step, const platform::SystemError& cause) {
    return failure_text(step, cause.text());
}
template <class Cause>
[[nodiscard]] std::unexpected<std::string> fail(Step step, const Cause& cause) {
    return std::unexpected(failure_text(step, cause));
}

// The cause of a blocking-pool task that ended without a result.
inline constexpr std::string_view background_task_failed = "background task failed";

// A file's request without an answer, and a file's status outside 200 to 299.
[[nodiscard]] std::string download_failed_text(std::string_view path, std::string_view http_error);
[[nodiscard]] std::string file_status_text(std::string_view path, std::string_view status);
// A file whose digest is not the listed one (`got`: the digest, or what was wrong with the body).
[[nodiscard]] std::string integrity_failure_text(std::string_view path, std::string_view expected,
                                                 std::string_view got);
// A server path that would lead outside the version folder.
[[nodiscard]] std::string refused_path_text(std::string_view path);
// A slug or version (`what`) that is no plain folder name.
[[nodiscard]] std::string invalid_name_text(std::string_view what, std::string_view value);
// Files that do not fit on the file system that holds `folder`.
[[nodiscard]] std::string no_room_text(std::uint64_t needed, std::uint64_t available,
                                       const std::filesystem::path& folder);
// A call refused because another download or update holds its version folder.
[[nodiscard]] std::string busy_text(const std::filesystem::path& folder);
// An update whose new version folder was removed while it ran.
[[nodiscard]] std::string new_folder_removed_text(const std::filesystem::path& folder);

} // namespace downloader
