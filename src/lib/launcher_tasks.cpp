#include "framework/args.hpp"
#include "launcher/local_files.hpp"
#include "launcher/process_commands.hpp"
#include "lib/command_tasks.hpp"

namespace orvik::tasks {

using framework::ArgReader;
using framework::CommandCall;
using framework::Json;

void launch_project(CommandCall call) {
    auto exe_path = ArgReader(call).text("exePath");
    if (!exe_path)
        return call.reply.reject(exe_path.error());
    auto launched = launcher::launch_project(*exe_path);
    if (!launched)
        return call.reply.reject(launched.error());
    call.reply.resolve(launcher::to_json(*launched));
}

void is_process_running(CommandCall call) {
    auto pid = ArgReader(call).u32("pid");
    if (!pid)
        return call.reply.reject(pid.error());
    call.reply.resolve(Json(launcher::is_process_running(*pid)));
}

void scan_running_projects(CommandCall call) {
    auto exe_map = ArgReader(call).text_map("exeMap");
    if (!exe_map)
        return call.reply.reject(exe_map.error());
    call.reply.resolve(launcher::to_json(launcher::scan_running_projects(*exe_map)));
}

void find_exe_in_dir(CommandCall call) {
    auto dir_path = ArgReader(call).text("dirPath");
    if (!dir_path)
        return call.reply.reject(dir_path.error());
    auto exe = launcher::find_exe_in_dir(*dir_path);
    if (!exe)
        return call.reply.reject(exe.error());
    call.reply.resolve(Json(*exe));
}

void get_directory_size(CommandCall call) {
    auto dir_path = ArgReader(call).text("dirPath");
    if (!dir_path)
        return call.reply.reject(dir_path.error());
    auto size = launcher::get_directory_size(*dir_path);
    if (!size)
        return call.reply.reject(size.error());
    call.reply.resolve(Json(*size));
}

void uninstall_project(CommandCall call) {
    auto install_path = ArgReader(call).text("installPath");
    if (!install_path)
        return call.reply.reject(install_path.error());
    auto removed = launcher::uninstall_project(*install_path, call.app.runtime());
    if (!removed)
        return call.reply.reject(removed.error());
    call.reply.resolve(Json(*removed));
}

} // namespace orvik::tasks
