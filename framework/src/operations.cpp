/*
 * Keeps operations by name, each with the thread it runs on. add wraps a synchronous function so
 * that its result answers the call, and adding the same name again replaces the earlier entry.
 */
#include "framework/operations.hpp"

namespace framework {

void OperationRegistry::add(std::string name, RunOn run_on, OperationFn operation) {
    add_deferred(std::move(name), run_on, [operation = std::move(operation)](OperationCall call) {
        CommandResult result = operation(call);
        call.reply.answer(result);
    });
}

void OperationRegistry::add_deferred(std::string name, RunOn run_on, DeferredOperationFn operation) {
    m_entries.insert_or_assign(std::move(name), Entry{run_on, std::move(operation)});
}

void OperationRegistry::add_unsupported(std::string name) {
    // Runs on the main thread and rejects every call with the not-supported text.
    add(name, RunOn::main_thread,
        [name](OperationCall&) -> CommandResult { return std::unexpected(operation_not_supported(name)); });
}

const OperationRegistry::Entry* OperationRegistry::find(std::string_view name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::string operation_not_supported(std::string_view name) {
    return std::string(name) + " is not supported on this platform";
}

} // namespace framework
