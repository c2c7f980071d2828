#pragma once

#include "framework/json.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Starting a project and asking which processes run. Each command runs on the calling
// worker from start to answer and keeps nothing between calls: the page holds the ids.
namespace launcher {

// The answer of launch_project; `success` is true in every answer.
struct LaunchResult {
    std::uint32_t pid;
    bool success;
};

// From a key of the page's map to the id of the process that runs its executable.
using RunningProjectMap = std::map<std::string, std::uint32_t>;

[[nodiscard]] framework::Json to_json(const LaunchResult& result);
[[nodiscard]] framework::Json to_json(const RunningProjectMap& running);

// The folder a program is started in: `exe_path` without its last component. '/' and
// '\' both separate, trailing separators and "." components are ignored, and a drive
// ("C:") or network-share prefix ("\\server\share") is kept. None when there is no
// component to remove (the empty text, a bare root, drive or share); a bare file name
// gives the empty text.
[[nodiscard]] std::optional<std::string> working_directory_of(std::string_view exe_path);

// Starts the program at `exe_path` in the folder above it, never waiting for it; a Windows
// program starts through Wine (platform::start_process).
// Errors: "Cannot determine working directory"; "Failed to launch: " and the cause.
[[nodiscard]] std::expected<LaunchResult, std::string> launch_project(const std::string& exe_path);

// True while `pid` names a running process; every failure of the query reads as false.
[[nodiscard]] bool is_process_running(std::uint32_t pid);

// Which values of `exe_map` (executable file names) run, by key. Names compare with the
// ASCII letters folded to lower case and nothing else; every process is compared with
// every entry, so a key ends with the last matching process in snapshot order.
[[nodiscard]] RunningProjectMap scan_running_projects(const std::map<std::string, std::string>& exe_map);

} // namespace launcher
