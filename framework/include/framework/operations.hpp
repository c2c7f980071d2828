#pragma once

#include "framework/command.hpp"
#include "framework/json.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace framework {

class Window;

// Where an operation runs: on the main thread (anything that touches the window or GTK) or
// on a runtime worker (anything that may block).
enum class RunOn { main_thread, worker };

// One call of a framework or plugin operation, handed over after the permission check passed.
struct OperationCall {
    std::string name;
    Json payload;             // the argument object (an array payload stays a JSON array here)
    std::string window_label; // the calling window's label
    AppHandle app;
    Reply reply;
    Window* window = nullptr; // the calling window; only for main-thread operations
};

// An operation that answers at once with its value or error text.
using OperationFn = std::function<CommandResult(OperationCall&)>;
// An operation that takes the call and answers later through call.reply (dialogs, downloads).
using DeferredOperationFn = std::function<void(OperationCall)>;

// The operations of the framework's facilities and its plugins, by "<facility>.<operation>".
// Every call reaches its entry only after the permission tables allowed it.
class OperationRegistry {
  public:
    struct Entry {
        RunOn run_on;
        DeferredOperationFn run;
    };

    void add(std::string name, RunOn run_on, OperationFn operation);
    void add_deferred(std::string name, RunOn run_on, DeferredOperationFn operation);

    // Operations the tables permit but that make no sense on this system: they answer
    // "<name> is not supported on this platform".
    void add_unsupported(std::string name);

    [[nodiscard]] const Entry* find(std::string_view name) const;

  private:
    std::map<std::string, Entry, std::less<>> m_entries;
};

[[nodiscard]] std::string operation_not_supported(std::string_view name);

} // namespace framework
