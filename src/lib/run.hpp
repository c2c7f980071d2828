#pragma once

namespace orvik {

// Builds the application (plugins, command handler, the compiled-in context made on its own
// thread) and runs its event loop on the main thread. Never returns: the process exits with 0
// when the last window has closed, and with 101 after a failed start.
[[noreturn]] void run();

} // namespace orvik
