#pragma once

#include "downloader/failure_texts.hpp"
#include "framework/runtime.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// The names of a checked server path, in order: "/" and "\" both separate them (the server's
// paths may come from Windows); empty and "." components drop out.
[[nodiscard]] std::vector<std::string_view> path_names(std::string_view path);

// Refuses, with "Not enough disk space: ...", `needed` bytes that exceed the free space of the
// file system that holds `folder` (or its nearest existing ancestor). When the free space cannot
// be read nothing is refused: the writes themselves then report what goes wrong.
[[nodiscard]] std::expected<void, std::string> check_free_space(const std::filesystem::path& folder,
                                                                std::uint64_t needed);

// A path as UTF-8 text for the page (converted lossily when rendered as JSON).
[[nodiscard]] inline std::string path_text(const std::filesystem::path& path) {
    return path.string();
}

// Runs `work` (answering std::expected<T, std::string>) on the blocking pool and waits for it.
// A pool task that ended without a result fails at `step` with "background task failed".
template <class Work>
auto on_blocking_pool(framework::Runtime& runtime, Step step, Work&& work) -> std::invoke_result_t<Work> {
    return runtime.spawn_blocking(std::forward<Work>(work),
                                  framework::fixed_panic_text(failure_text(step, background_task_failed)));
}

} // namespace downloader
