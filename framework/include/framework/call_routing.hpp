#pragma once

// Where a page's call goes once it has arrived: the permission check, then the framework's or a
// plugin's operation of that name, or one of the program's commands. The window hands every
// well-formed call here (gtk/window.cpp); framework/README.md follows a call's whole road.

#include "framework/command.hpp"
#include "framework/json.hpp"
#include "framework/operations.hpp"
#include "framework/permissions.hpp"

#include <string>

namespace framework {

class Window;

// One call from a page: its name and payload, who made it, and its reply.
struct PageCall {
    std::string name;
    Json payload;
    CallOrigin origin; // its texts outlive the routing of the call
    Window* window;    // the calling window, handed to main-thread operations
    Reply reply;
};

// What calls are routed through.
struct CallRoutes {
    const PermissionTables& permissions;
    const CommandHandler& commands;
    const OperationRegistry& operations;
    AppHandle app; // for the calls, and the runtime that worker operations run on
};

// Checks the call against the permission tables ("Command <name> not allowed") and hands it
// over: a facility operation to its registry entry, at once or on a runtime worker as the entry
// says ("<name> is not supported on this platform" without one); any other name to the program's
// command handler when it takes the name ("Command <name> not found" otherwise). Every refusal
// is answered here. Called on the main thread.
void route_call(const CallRoutes& routes, PageCall call);

// The payload a command gets: an array of bytes (as binary data arrives) becomes bytes; another
// array, the bytes of its JSON text; anything else stays JSON.
[[nodiscard]] Payload command_payload(Json payload);

} // namespace framework
