#pragma once

#include "framework/command.hpp"

namespace orvik {

// The application's command handler: takes a call whose name is one of the program's
// commands, starts its task on the runtime and answers true at once; answers false for
// any other name (the framework then rejects the call as not found).
bool dispatch_command(framework::CommandCall call);

} // namespace orvik
