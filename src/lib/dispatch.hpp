#pragma once

#include "framework/command.hpp"

#include <string_view>

namespace orvik {

// Whether `name` is one of the program's commands: the names that dispatch_command takes.
[[nodiscard]] bool is_command(std::string_view name);

// The application's command handler: starts the task of the call's command on the runtime,
// which answers the call. The framework hands it only names that `is_command` takes; a call of
// another name is dropped, and its reply rejects it.
void dispatch_command(framework::CommandCall call);

} // namespace orvik
