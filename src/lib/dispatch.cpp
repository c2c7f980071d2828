#include "lib/dispatch.hpp"

#include "lib/commands.hpp"

#include <array>
#include <string_view>

namespace orvik {

namespace {

using framework::AppHandle;
using framework::ArgReader;
using framework::CommandCall;
using framework::CommandResult;

// One command's task: reads the call's request, runs the command and answers once.
template <class Request>
void run(CommandCall call, CommandResult (*command)(const Request&)) {
    auto request = read_request<Request>(ArgReader(call));
    if (!request)
        return call.reply.reject(request.error());
    call.reply.answer(command(*request));
}

template <class Request>
void run(CommandCall call, CommandResult (*command)(const AppHandle&, const Request&)) {
    auto request = read_request<Request>(ArgReader(call));
    if (!request)
        return call.reply.reject(request.error());
    call.reply.answer(command(call.app, *request));
}

using Task = void (*)(CommandCall);

template <auto command>
void task(CommandCall call) {
    run(std::move(call), command);
}

struct Command {
    std::string_view name;
    Task task;
};

// The program's commands. A name is compared whole, and only with names of its own
// length in bytes, so the common refusal costs a few length checks.
constexpr std::array table{
    Command{"check_update", task<commands::check_update>},
    Command{"update_project", task<commands::update_project>},
    Command{"download_project", task<commands::download_project>},
    Command{"get_default_install_dir", task<commands::get_default_install_dir>},
    Command{"extract_zip_file", task<commands::extract_zip_file>},
    Command{"launch_project", task<commands::launch_project>},
    Command{"is_process_running", task<commands::is_process_running>},
    Command{"scan_running_projects", task<commands::scan_running_projects>},
    Command{"find_exe_in_dir", task<commands::find_exe_in_dir>},
    Command{"get_directory_size", task<commands::get_directory_size>},
    Command{"uninstall_project", task<commands::uninstall_project>},
};

Task find_task(std::string_view name) {
    for (const Command& command : table) {
        if (command.name.size() == name.size() && command.name == name)
            return command.task;
    }
    return nullptr;
}

} // namespace

bool is_command(std::string_view name) {
    return find_task(name) != nullptr;
}

void dispatch_command(CommandCall call) {
    Task task = find_task(call.name);
    if (task == nullptr)
        return;
    framework::Runtime& runtime = call.app.runtime();
    auto shared = std::make_shared<CommandCall>(std::move(call));
    runtime.spawn([task, shared] { task(std::move(*shared)); });
}

} // namespace orvik
