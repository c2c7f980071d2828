#include "framework/args.hpp"
#include "framework/plugins.hpp"
#include "glib_error.hpp"
#include "page_scripts.hpp"

#include <libnotify/notify.h>

namespace framework::plugins {

namespace {

// Shows one desktop notification; without a notification service this is an error, which
// the page ignores.
CommandResult notify(OperationCall& call) {
    const Json* given = ArgReader(call).member("options");
    ArgReader options(call.name, given ? *given : call.payload);
    std::string title = options.optional_text("title").value_or("");
    std::string body = options.optional_text("body").value_or("");
    std::string icon = options.optional_text("icon").value_or("");
    NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(),
                                                       icon.empty() ? nullptr : icon.c_str());
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown)
        return std::unexpected(take_error_message(error));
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
