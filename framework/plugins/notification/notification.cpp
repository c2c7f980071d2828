#include "framework/plugins.hpp"
#include "page_scripts.hpp"

#include <libnotify/notify.h>

namespace framework::plugins {

namespace {

std::string text_field(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// Shows one desktop notification; without a notification service this is an error, which
// the page ignores.
CommandResult notify(OperationCall& call) {
    const Json& options = call.payload.contains("options") ? call.payload["options"] : call.payload;
    std::string title = text_field(options, "title");
    std::string body = text_field(options, "body");
    std::string icon = text_field(options, "icon");
    NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                       icon.empty() ? nullptr : icon.c_str());
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) {
        std::string text = error ? error->message : "the notification could not be shown";
        if (error)
            g_error_free(error);
        return std::unexpected(text);
    }
    return Json();
}

} // namespace

Plugin notification() {
    Plugin plugin;
    plugin.name = "notification";
    plugin.page_script = notification_page_script;
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        if (!notify_is_initted())
            notify_init(setup.context.config.product_name.c_str());
        OperationRegistry& ops = setup.operations;
        ops.add("notification.notify", RunOn::main_thread, notify);
        ops.add("notification.show", RunOn::main_thread, notify);
        ops.add("notification.is_permission_granted", RunOn::main_thread,
                [](OperationCall&) -> CommandResult { return Json(true); });
        ops.add("notification.request_permission", RunOn::main_thread,
                [](OperationCall&) -> CommandResult { return Json("granted"); });
        // Scheduled, grouped and channelled notifications belong to mobile systems.
        for (const char* name :
             {"notification.batch", "notification.cancel", "notification.cancel_all",
              "notification.get_active", "notification.get_pending", "notification.remove_active",
              "notification.create_channel", "notification.delete_channel", "notification.list_channels",
              "notification.register_action_types", "notification.register_listener",
              "notification.remove_listener"})
            ops.add_unsupported(name);
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
