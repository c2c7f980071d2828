#pragma once

#include "framework/command.hpp"

// One task per command: reads the arguments in the command's order, runs its work and
// answers the call once. Each runs on a runtime worker thread.
namespace orvik::tasks {

void get_default_install_dir(framework::CommandCall call);
void download_project(framework::CommandCall call);
void update_project(framework::CommandCall call);
void check_update(framework::CommandCall call);

// Project launch and process queries, local project files (launcher_tasks.cpp).
void launch_project(framework::CommandCall call);
void is_process_running(framework::CommandCall call);
void scan_running_projects(framework::CommandCall call);
void find_exe_in_dir(framework::CommandCall call);
void get_directory_size(framework::CommandCall call);
void uninstall_project(framework::CommandCall call);

} // namespace orvik::tasks
