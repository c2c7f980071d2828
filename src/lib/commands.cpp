#include "lib/commands.hpp"

#include "downloader/default_install_dir.hpp"
#include "extractor/zip_extractor.hpp"
#include "launcher/local_files.hpp"
#include "launcher/process_commands.hpp"

namespace orvik::commands {

namespace {

using framework::Json;

// A work's value as the command's JSON answer.
template <class T>
CommandResult as_json(const std::expected<T, std::string>& result) {
    if (!result)
        return std::unexpected(result.error());
    return Json(*result);
}

} // namespace

CommandResult check_update(const downloader::UpdateCheckRequest& request) {
    return as_json(downloader::check_update(request));
}

CommandResult download_project(const AppHandle& app, const downloader::DownloadRequest& request) {
    return as_json(downloader::download_project(app, request));
}

CommandResult update_project(const AppHandle& app, const downloader::UpdateRequest& request) {
    return as_json(downloader::update_project(app, request));
}

CommandResult get_default_install_dir(const NoArguments&) {
    return Json(downloader::get_default_install_dir());
}

CommandResult extract_zip_file(const AppHandle& app, const ExtractRequest& request) {
    framework::Runtime& runtime = app.runtime();
    auto outcome = runtime.spawn_blocking(
        [&] { return extractor::extract_zip_archive(runtime, request.zip_path, request.dest_dir); },
        [](const std::string& description) { return "Task join error: " + description; });
    if (!outcome)
        return std::unexpected(outcome.error());
    return Json(true);
}

CommandResult launch_project(const LaunchRequest& request) {
    auto launched = launcher::launch_project(request.exe_path);
    if (!launched)
        return std::unexpected(launched.error());
    return launcher::to_json(*launched);
}

CommandResult is_process_running(const ProcessQuery& query) {
    return Json(launcher::is_process_running(query.pid));
}

CommandResult scan_running_projects(const RunningProjectsQuery& query) {
    return launcher::to_json(launcher::scan_running_projects(query.exe_map));
}

CommandResult find_exe_in_dir(const FolderRequest& request) {
    return as_json(launcher::find_exe_in_dir(request.dir_path));
}

CommandResult get_directory_size(const AppHandle& app, const FolderRequest& request) {
    return as_json(launcher::get_directory_size(request.dir_path, app.runtime()));
}

CommandResult uninstall_project(const AppHandle& app, const UninstallRequest& request) {
    return as_json(launcher::uninstall_project(request.install_path, app.runtime()));
}

} // namespace orvik::commands
