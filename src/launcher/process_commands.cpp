/*
 * Launches a project's executable in the folder that holds it, checks whether a process id is
 * alive, and matches running processes against a map of executable names. working_directory_of
 * cuts the folder from a Windows or POSIX path by text alone, treating a drive or network-share
 * prefix as the root, and launch_project refuses a path that is nothing but a root.
 */
#include "launcher/process_commands.hpp"

#include "launcher/utf8.hpp"
#include "platform/ascii.hpp"
#include "platform/process.hpp"

namespace launcher {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The length of a leading drive ("C:") or network share ("\\server\share"), else 0.
std::size_t prefix_length(std::string_view path) {
    if (path.size() >= 2 && platform::is_ascii_alpha(path[0]) && path[1] == ':')
        return 2;
    // For "//srv/sh/app.exe" the server ends at 5 and the share at 8, so the prefix is "//srv/sh";
    // a third leading separator or a missing share gives 0.
    if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1]) || is_separator(path[2]))
        return 0;
    std::size_t server_end = path.find_first_of("/\\", 2);
    if (server_end == std::string_view::npos || server_end + 1 >= path.size() ||
        is_separator(path[server_end + 1]))
        return 0;
    std::size_t share_end = path.find_first_of("/\\", server_end + 1);
    return share_end == std::string_view::npos ? path.size() : share_end;
}

} // namespace

framework::Json to_json(const LaunchResult& result) {
    framework::Json json = framework::Json::object();
    json["pid"] = result.pid;
    json["success"] = result.success;
    return json;
}

framework::Json to_json(const RunningProjectMap& running) {
    framework::Json json = framework::Json::object();
    for (const auto& [key, pid] : running)
        json[key] = pid;
    return json;
}

std::optional<std::string> working_directory_of(std::string_view exe_path) {
    std::size_t root_end = prefix_length(exe_path);
    while (root_end < exe_path.size() && is_separator(exe_path[root_end]))
        ++root_end;

    std::size_t end = exe_path.size();
    // Drops trailing separators and "." components, keeping a leading "." of a relative path.
    auto trim_back = [&] {
        for (;;) {
            while (end > root_end && is_separator(exe_path[end - 1]))
                --end;
            bool dot_component = end > root_end && exe_path[end - 1] == '.' &&
                                 (end - 1 == root_end || is_separator(exe_path[end - 2]));
            // The check end - 1 == 0 keeps the "." of "./app.exe", which yields ".".
            if (!dot_component || (end - 1 == 0))
                return;
            --end;
        }
    };

    trim_back();
    // Nothing but the root, as in "/" or "C:\", has no folder; a bare "app.exe" passes here and
    // yields an empty string.
    if (end == root_end)
        return std::nullopt;
    // For "C:\games\app.exe" the name is cut back to "C:\games\", and the trim then drops the
    // separator to give "C:\games"; "/app.exe" keeps its root and gives "/".
    while (end > root_end && !is_separator(exe_path[end - 1]))
        --end;
    trim_back();
    return std::string(exe_path.substr(0, end));
}

std::expected<LaunchResult, std::string> launch_project(const std::string& exe_path) {
    std::optional<std::string> working_directory = working_directory_of(exe_path);
    if (!working_directory)
        return std::unexpected(std::string("Cannot determine working directory"));
    auto pid = platform::start_process(exe_path, *working_directory);
    if (!pid)
        return std::unexpected("Failed to launch: " + pid.error().text());
    return LaunchResult{.pid = *pid, .success = true};
}

bool is_process_running(std::uint32_t pid) {
    return platform::is_process_alive(pid);
}

RunningProjectMap scan_running_projects(const std::map<std::string, std::string>& exe_map) {
    RunningProjectMap running;
    if (exe_map.empty())
        return running;
    for (const platform::ProcessEntry& process : platform::process_snapshot()) {
        std::string image_name = utf8_lossy(process.exe_name);
        // Every key whose name matches counts, case ignored in ASCII; when several processes match
        // one key, the last in the snapshot's order is kept.
        for (const auto& [key, exe_name] : exe_map) {
            if (platform::equals_ignoring_ascii_case(image_name, exe_name))
                running[key] = process.pid;
        }
    }
    return running;
}

} // namespace launcher
