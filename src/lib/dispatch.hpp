#pragma once

#include "framework/command.hpp"

#include <string_view>

namespace orvik {

// Whether `name` is one of the program's commands: the names that dispatch_command takes.
[[nodiscard]] bool is_command(std::string_view name);

// The application's command handler: takes a call whose name is one of the program's
// commands, starts its task on the runtime and answers true at once; answers false for
// any other name (the call is released).
bool dispatch_command(framework::CommandCall call);

} // namespace orvik
