#pragma once

#include "framework/runtime.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace downloader {

// Values from the API server or the page that become parts of local paths are checked before
// anything is requested or written.

// A slug or version must be one plain folder name: not empty, without "/", "\", ":" or NUL,
// and neither "." nor "..". The error names `what` and the refused value.
[[nodiscard]] std::expected<void, std::string> check_folder_name(std::string_view what,
                                                                 std::string_view value);

// A file path must be relative and stay inside its version folder: not absolute, no leading
// "/" or "\", no drive letter, no ".." component ("/" and "\" both separate), no NUL.
[[nodiscard]] std::expected<void, std::string> check_relative_path(std::string_view path);

// A path as UTF-8 text for the page (converted lossily when rendered as JSON).
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

// An OS error as "message (os error N)".
[[nodiscard]] std::string io_error_text(const std::error_code& error);

// File operations run on the runtime's blocking pool; each answers the OS error's text, or
// "background task failed" when the pool's task ended without a result.
[[nodiscard]] std::expected<void, std::string> create_folders(framework::Runtime& runtime,
                                                              const std::filesystem::path& folder);
// Deletes one file; a folder is never removed by it.
[[nodiscard]] std::expected<void, std::string> delete_file(framework::Runtime& runtime,
                                                           const std::filesystem::path& file);
// Copies a file, replacing an existing destination.
[[nodiscard]] std::expected<void, std::string>
copy_file(framework::Runtime& runtime, const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a folder with everything in it.
[[nodiscard]] std::expected<void, std::string> remove_folder(framework::Runtime& runtime,
                                                             const std::filesystem::path& folder);

inline constexpr std::string_view background_task_failed = "background task failed";

} // namespace downloader
