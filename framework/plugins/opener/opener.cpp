/*
 * Offers two operations. opener.open_url runs on the main thread and checks a URL against the
 * "opener" global scope before handing it to the default handler. opener.reveal_item_in_dir runs
 * on a worker, since it makes a blocking D-Bus call. The scope is copied into the handler at init;
 * without an "opener" entry the handler gets a default-constructed ScopeValues.
 */
#include "framework/args.hpp"
#include "framework/plugins.hpp"
#include "glib_error.hpp"
#include "page_scripts.hpp"

#include <gio/gio.h>

namespace framework::plugins {

namespace {

// A missing "url" argument and a refused URL both fail before anything is launched.
CommandResult open_url(const ScopeValues& scope, OperationCall& call) {
    auto url = ArgReader(call).text("url");
    if (!url)
        return std::unexpected(url.error());
    if (!opener_may_open(scope, *url))
        return std::unexpected("Not allowed to open url " + *url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error))
        return std::unexpected(take_error_message(error));
    return Json();
}

// Asks the desktop's file manager to show the item selected in its folder; without one,
// opens the folder itself.
CommandResult reveal_item(OperationCall& call) {
    auto path = ArgReader(call).text("path");
    if (!path)
        return std::unexpected(path.error());
    GFile* file = g_file_new_for_path(path->c_str());
    // A path that does not exist fails before any attempt to show it.
    if (!g_file_query_exists(file, nullptr)) {
        g_object_unref(file);
        return std::unexpected("the item does not exist: " + *path);
    }
    gchar* uri = g_file_get_uri(file);
    GFile* parent = g_file_get_parent(file);
    g_object_unref(file);
    std::string item_uri = uri;
    g_free(uri);

    // If the session bus is unreachable, or ShowItems fails or gets no answer within 5000 ms, the
    // error is dropped and the code falls back to opening the parent folder.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // A null-terminated array for the "^as" format. The second argument, an empty startup id,
        // goes with it.
        const gchar* items[] = {item_uri.c_str(), nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_object_unref(bus);
        if (result != nullptr) {
            g_variant_unref(result);
            if (parent)
                g_object_unref(parent);
            return Json();
        }
    }
    // Only an item without a parent, such as "/", ends up here, and only after the file manager
    // call failed.
    if (parent == nullptr)
        return std::unexpected("the item has no folder: " + *path);
    gchar* folder_uri = g_file_get_uri(parent);
    g_object_unref(parent);
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (!opened)
        return std::unexpected(take_error_message(error));
    return Json();
}

} // namespace

Plugin opener() {
    Plugin plugin;
    plugin.name = "opener";
    plugin.page_script = opener_page_script;
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        ScopeValues scope;
        const auto& scopes = setup.context.permissions.global_scopes;
        if (auto it = scopes.find("opener"); it != scopes.end())
            scope = it->second;
        setup.operations.add("opener.open_url", RunOn::main_thread,
                             [scope](OperationCall& call) { return open_url(scope, call); });
        setup.operations.add("opener.reveal_item_in_dir", RunOn::worker, reveal_item);
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
