/*
 * Dispatches a page call after a permission check. Facility operations go to the operation
 * registry, and everything else goes to the app's command handler. Each failure is answered with a
 * rejection through the call's reply.
 */
#include "framework/call_routing.hpp"

#include <memory>

namespace framework {

namespace {

void run_command(const CommandHandler& handler, const AppHandle& app, PageCall call) {
    // A handler missing either takes or handle rejects every call as not found.
    if (!handler.takes || !handler.handle || !handler.takes(call.name))
        return call.reply.reject(command_not_found(call.name));
    handler.handle(CommandCall{std::move(call.name), command_payload(std::move(call.payload)), app,
                               std::move(call.reply)});
}

void run_operation(const OperationRegistry& operations, const AppHandle& app, PageCall call) {
    const OperationRegistry::Entry* entry = operations.find(call.name);
    if (entry == nullptr)
        return call.reply.reject(operation_not_supported(call.name));
    // A null payload becomes an empty object, so argument readers see no keys rather than a
    // non-object payload.
    if (call.payload.is_null())
        call.payload = Json::object();
    OperationCall operation{std::move(call.name),
                            std::move(call.payload),
                            std::string(call.origin.window_label),
                            app,
                            std::move(call.reply),
                            nullptr};
    // Only main-thread operations receive the window; operations run on a worker keep it null.
    if (entry->run_on == RunOn::main_thread) {
        operation.window = call.window;
        return entry->run(std::move(operation));
    }
    // The call is moved into a shared pointer so the spawned task stays copyable while the call is
    // still moved out exactly once.
    auto shared = std::make_shared<OperationCall>(std::move(operation));
    app.runtime().spawn([run = entry->run, shared] { run(std::move(*shared)); });
}

} // namespace

void route_call(const CallRoutes& routes, PageCall call) {
    if (auto permitted = check_call(routes.permissions, call.name, call.origin); !permitted)
        return call.reply.reject(permitted.error());
    if (is_facility_operation(call.name))
        return run_operation(routes.operations, routes.app, std::move(call));
    run_command(routes.commands, routes.app, std::move(call));
}

Payload command_payload(Json payload) {
    if (!payload.is_array())
        return payload;
    BytesPayload bytes;
    bytes.reserve(payload.size());
    for (const Json& item : payload) {
        // An array of integers 0..255, such as [1,2,255], becomes raw bytes. Any other element
        // makes the whole array pass on as the bytes of its compact JSON text instead; for
        // example, [1,"a"] gives the bytes of [1,"a"].
        if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) {
            std::string text = to_compact_json(payload);
            return BytesPayload(text.begin(), text.end());
        }
        bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
    }
    return bytes;
}

} // namespace framework
