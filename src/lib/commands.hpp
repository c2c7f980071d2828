#pragma once

#include "framework/command.hpp"
#include "lib/requests.hpp"

// The program's eleven commands, each a plain function from its typed request (and, where
// its work needs one, the application handle) to its JSON answer or error text. Each runs
// on a runtime worker thread, as one task per call.
namespace orvik::commands {

using framework::AppHandle;
using framework::CommandResult;

[[nodiscard]] CommandResult check_update(const downloader::UpdateCheckRequest& request);
[[nodiscard]] CommandResult download_project(const AppHandle& app,
                                             const downloader::DownloadRequest& request);
[[nodiscard]] CommandResult update_project(const AppHandle& app, const downloader::UpdateRequest& request);
[[nodiscard]] CommandResult get_default_install_dir(const NoArguments&);

// The whole extraction runs on the blocking pool; a pool job that ends without a result
// answers "Task join error: " and the pool's description.
[[nodiscard]] CommandResult extract_zip_file(const AppHandle& app, const ExtractRequest& request);

[[nodiscard]] CommandResult launch_project(const LaunchRequest& request);
[[nodiscard]] CommandResult is_process_running(const ProcessQuery& query);
[[nodiscard]] CommandResult scan_running_projects(const RunningProjectsQuery& query);
[[nodiscard]] CommandResult find_exe_in_dir(const FolderRequest& request);
[[nodiscard]] CommandResult get_directory_size(const AppHandle& app, const FolderRequest& request);
[[nodiscard]] CommandResult uninstall_project(const AppHandle& app, const UninstallRequest& request);

} // namespace orvik::commands
