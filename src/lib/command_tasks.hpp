#pragma once

#include "framework/command.hpp"

// One task per command: reads the arguments in the command's order, runs its work and
// answers the call once. Each runs on a runtime worker thread.
namespace orvik::tasks {

void get_default_install_dir(framework::CommandCall call);
void download_project(framework::CommandCall call);
void update_project(framework::CommandCall call);
void check_update(framework::CommandCall call);

} // namespace orvik::tasks
