#include "lib/dispatch.hpp"

#include "lib/command_tasks.hpp"
#include "lib/extractor_tasks.hpp"

#include <array>
#include <string_view>

namespace orvik {

namespace {

using Task = void (*)(framework::CommandCall);

struct Command {
    std::string_view name;
    Task task;
};

// The program's commands. A name is compared whole, and only with names of its own
// length in bytes, so the common refusal costs a few length checks.
constexpr std::array commands{
    Command{"check_update", tasks::check_update},
    Command{"update_project", tasks::update_project},
    Command{"download_project", tasks::download_project},
    Command{"get_default_install_dir", tasks::get_default_install_dir},
    Command{"extract_zip_file", tasks::extract_zip_file},
    Command{"launch_project", tasks::launch_project},
    Command{"is_process_running", tasks::is_process_running},
    Command{"scan_running_projects", tasks::scan_running_projects},
    Command{"find_exe_in_dir", tasks::find_exe_in_dir},
    Command{"get_directory_size", tasks::get_directory_size},
    Command{"uninstall_project", tasks::uninstall_project},
};

Task find_task(std::string_view name) {
    for (const Command& command : commands) {
        if (command.name.size() == name.size() && command.name == name)
            return command.task;
    }
    return nullptr;
}

} // namespace

bool dispatch_command(framework::CommandCall call) {
    Task task = find_task(call.name);
    if (task == nullptr)
        return false;
    framework::Runtime& runtime = call.app.runtime();
    auto shared = std::make_shared<framework::CommandCall>(std::move(call));
    runtime.spawn([task, shared] { task(std::move(*shared)); });
    return true;
}

} // namespace orvik
