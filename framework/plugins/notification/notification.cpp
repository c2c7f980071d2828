/*
 * Sends desktop notifications through the session bus's notification service without blocking.
 * notify gathers the reply and texts into a heap PendingNotification and passes it to g_bus_get.
 * on_bus then builds the Notify arguments and hands the same object on to on_notified, which
 * settles the reply. Each callback takes ownership in a unique_ptr, so the object is freed at
 * whichever step ends the chain. Permission queries always answer granted, and the mobile-only
 * operations are registered as unsupported.
 */
#include "framework/args.hpp"
#include "framework/plugins.hpp"
#include "glib_error.hpp"
#include "page_scripts.hpp"

#include <gio/gio.h>
#include <memory>
#include <unistd.h>

namespace framework::plugins {

namespace {

// One notification on its way to the desktop's notification service.
struct PendingNotification {
    Reply reply;
    std::string app_name;
    std::string title;
    std::string body;
    std::string icon;
};

// Only a failed call rejects the reply. The id the service returns is discarded, and the page
// receives null.
void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (answer == nullptr) {
        pending->reply.reject(take_error_message(error));
        return;
    }
    g_variant_unref(answer);
    pending->reply.resolve(Json());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) {
        pending->reply.reject(take_error_message(error));
        return;
    }
    // The request sends no actions and one hint, the sender's process id.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
    // The arguments follow the Notify call: app name, a replaced id of 0 so the notification is
    // new, icon, summary, body, actions, hints and an expiry of -1, which leaves the timeout to
    // the service.
    GVariant* arguments =
        g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, pending->icon.c_str(),
                      pending->title.c_str(), pending->body.c_str(), &actions, &hints, -1);
    // Released before the call so the object outlives this function; on_notified takes ownership
    // back.
    PendingNotification* held = pending.release();
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", arguments, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified, held);
    // Drops the reference g_bus_get_finish returned.
    g_object_unref(bus);
}

// Sends one desktop notification without waiting for the notification service: the request
// leaves at once and its answer comes through the main loop, so a slow service holds up
// neither the window nor other calls. Without a service the call fails, which the page ignores.
void notify(OperationCall call, const std::string& app_name) {
    // Texts come from an "options" member when one is given, otherwise from the whole payload, so
    // both {"options":{"title":"t"}} and {"title":"t"} work.
    const Json* given = ArgReader(call).member("options");
    ArgReader options(call.name, given ? *given : call.payload);
    auto* pending = new PendingNotification{
        .reply = std::move(call.reply),
        .app_name = app_name,
        .title = options.optional_text("title").value_or(""),
        .body = options.optional_text("body").value_or(""),
        .icon = options.optional_text("icon").value_or(""),
    };
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

} // namespace

Plugin notification() {
    Plugin plugin;
    plugin.name = "notification";
    plugin.page_script = notification_page_script;
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        OperationRegistry& ops = setup.operations;
        // The product name is read once, at init, and copied into the handler.
        auto send = [app_name = setup.context.config.product_name](OperationCall call) {
            notify(std::move(call), app_name);
        };
        ops.add_deferred("notification.notify", RunOn::main_thread, send);
        ops.add_deferred("notification.show", RunOn::main_thread, send);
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
