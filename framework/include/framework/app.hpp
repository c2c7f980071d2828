#pragma once

#include "framework/command.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace framework {

struct AppState;

// A built application: its windows are created and its event loop runs on the main thread.
class App {
  public:
    explicit App(std::shared_ptr<AppState> state);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    // Creates the configured windows and runs the event loop, unless the program already runs
    // on this session: then the running window comes to the front and the process exits with
    // code 0. When the last window has closed the process exits with code 0 (running tasks are
    // not waited for). A window that cannot be created ends the process with
    // "Failed to setup app: <error>" and code 101.
    [[noreturn]] void run();

  private:
    std::shared_ptr<AppState> m_state;
};

// Gives up the running program's name on the session bus, so that a program started next runs
// on its own instead of handing over to this one (a restart starts the new process first).
void release_single_instance();

// Collects the plugins and the command handler, then builds the application.
class Builder {
  public:
    Builder& plugin(Plugin plugin);
    Builder& command_handler(CommandHandler handler);

    // Opens the window system, registers the framework's own operations and initialises every
    // plugin, in the order added, with its configuration section. Any failure comes back as one
    // error text. The web-view runtime is made with the first window's web view, once that
    // window shows.
    [[nodiscard]] std::expected<App, std::string> build(AppContext context);

  private:
    std::vector<Plugin> m_plugins;
    CommandHandler m_handler;
};

} // namespace framework
