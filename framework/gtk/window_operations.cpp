/*
 * Registers the window operations a page can call on its own GTK window. Each one runs on the main
 * thread and first resolves the target window, failing with "window not found" when there is none.
 * Action operations change the window: minimize, maximize toggle, close, move drag and launcher
 * progress. Query operations return the title, size, position, cursor, theme, monitors and a table
 * of boolean states as JSON. Sizes and positions are multiplied by a scale factor, and
 * monitor_from_point divides by it again. Closing is deferred to an idle callback, so the caller's
 * answer goes out before the window is destroyed.
 */
#include "app_state.hpp"
#include "framework/args.hpp"
#include "main_loop.hpp"

#include <cmath>
#include <gtk/gtk.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace framework {

namespace {

// The window an operation addresses: the one its `label` names, else the caller's own.
GtkWindow* target_window(const OperationCall& call) {
    // A call that carries no window has nothing to address, so every window operation answers
    // "window not found" for it.
    if (call.window == nullptr)
        return nullptr;
    // When no label is given, the call addresses the caller's own window. A label of the wrong
    // kind also counts as not given.
    if (auto label = ArgReader(call).optional_text("label"); label && *label != call.window->label())
        return nullptr; // there is one window per page; another label names no window of this page
    return call.window->gtk_window();
}

// Deleter that lets unique_ptr release its window with g_object_unref instead of delete.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Owns one counted reference to a window.
using WindowReference = std::unique_ptr<GtkWindow, ObjectUnref>;

using WindowFn = std::function<CommandResult(GtkWindow*, OperationCall&)>;

void add_window_op(OperationRegistry& ops, std::string name, WindowFn fn) {
    // Registered with RunOn::main_thread because GTK calls belong on the main thread. The window
    // is looked up on each call, not when the operation is registered.
    ops.add(std::move(name), RunOn::main_thread, [fn = std::move(fn)](OperationCall& call) -> CommandResult {
        GtkWindow* window = target_window(call);
        if (window == nullptr)
            return std::unexpected(std::string("window not found"));
        return fn(window, call);
    });
}

// Until the widget is realized it has no GdkWindow. The state is then the empty flag set, so the
// above, fullscreen and minimized queries all read false.
GdkWindowState window_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

int scale_of(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// Example: a logical size of 800x600 at scale 2 gives width 1600 and height 1200.
Json size_json(int width, int height, int scale) {
    return Json{{"width", width * scale}, {"height", height * scale}};
}

Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr)
        return Json();
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Monitor geometry is scaled by that monitor's own factor, not by the factor of the window
    // that asked.
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // A monitor without a model reports a null name.
    return Json{{"name", model ? Json(model) : Json()},
                {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                {"size", size_json(area.width, area.height, scale)},
                {"scaleFactor", scale}};
}

void start_drag(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // Passing nullptr for the screen gives the pointer position in root-window coordinates, which
    // begin_move_drag expects. Button 1 is passed as the pressed button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

void toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    else
        gtk_window_maximize(window);
}

// The desktop's launcher entry shows the progress (Unity launcher API over the session bus);
// without a session bus there is nothing to show it, which is not an error.
CommandResult set_progress_bar(const OperationCall& call, const std::string& identifier) {
    // The settings may be nested under "value" or placed directly in the payload. The nested form
    // wins when present.
    const Json* given = ArgReader(call).member("value");
    ArgReader value(call.name, given ? *given : call.payload);
    std::string status = value.optional_text("status").value_or("normal");
    double progress = value.optional_number("progress").value_or(0.0);
    // Bus errors are discarded. A null connection means no session bus, and the call still
    // succeeds with null.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return Json();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress",
                          g_variant_new_double(std::clamp(progress, 0.0, 100.0) / 100));
    // Any status other than "none" shows the bar, including the default "normal".
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(status != "none"));
    std::string app_uri = "application://" + identifier + ".desktop";
    g_dbus_connection_emit_signal(bus, nullptr, "/dev/halvent/orvik/launcher_entry",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
    // g_bus_get_sync hands back a new reference, which is dropped here once the signal is emitted.
    g_object_unref(bus);
    return Json();
}

} // namespace

void register_window_operations(OperationRegistry& ops, const std::string& identifier) {
    add_window_op(ops, "window.minimize", [](GtkWindow* w, OperationCall&) -> CommandResult {
        gtk_window_iconify(w);
        return Json();
    });
    add_window_op(ops, "window.toggle_maximize", [](GtkWindow* w, OperationCall&) -> CommandResult {
        toggle_maximize(w);
        return Json();
    });
    add_window_op(ops, "window.drag_region_toggle_maximize",
                  [](GtkWindow* w, OperationCall&) -> CommandResult {
                      // A double-click on the drag region toggles maximize only for a resizable
                      // window; otherwise it does nothing and still succeeds.
                      if (gtk_window_get_resizable(w))
                          toggle_maximize(w);
                      return Json();
                  });
    add_window_op(ops, "window.close", [](GtkWindow* w, OperationCall&) -> CommandResult {
        // Closed once the answer and everything else pending at higher priority went out, so the
        // page's call resolves first. The queued close holds a reference: a second close asked
        // for before the first ran finds the window destroyed, not freed.
        queue_on_main_loop(MainLoopPriority::idle, [window = WindowReference(GTK_WINDOW(g_object_ref(w)))] {
            gtk_widget_destroy(GTK_WIDGET(window.get()));
        });
        return Json();
    });
    add_window_op(ops, "window.start_dragging", [](GtkWindow* w, OperationCall&) -> CommandResult {
        start_drag(w);
        return Json();
    });
    add_window_op(ops, "window.set_progress_bar",
                  [identifier](GtkWindow*, OperationCall& call) -> CommandResult {
                      return set_progress_bar(call, identifier);
                  });

    add_window_op(ops, "window.title", [](GtkWindow* w, OperationCall&) -> CommandResult {
        const char* title = gtk_window_get_title(w);
        return Json(title ? title : "");
    });
    add_window_op(ops, "window.scale_factor", [](GtkWindow* w, OperationCall&) -> CommandResult {
        // GTK's scale factor is an integer, but it is returned as a JSON number.
        return Json(static_cast<double>(scale_of(w)));
    });
    // One lambda answers both the inner and the outer size, so the two always report the same
    // values.
    auto size_op = [](GtkWindow* w, OperationCall&) -> CommandResult {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return size_json(width, height, scale_of(w));
    };
    add_window_op(ops, "window.inner_size", size_op);
    add_window_op(ops, "window.outer_size", size_op);
    auto position_op = [](GtkWindow* w, OperationCall&) -> CommandResult {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        // Example: position (100, 50) at scale 2 gives x 200 and y 100.
        return Json{{"x", x * scale_of(w)}, {"y", y * scale_of(w)}};
    };
    add_window_op(ops, "window.inner_position", position_op);
    add_window_op(ops, "window.outer_position", position_op);
    add_window_op(ops, "window.cursor_position", [](GtkWindow* w, OperationCall&) -> CommandResult {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        int x = 0, y = 0;
        // The cursor's root coordinates are scaled by this window's factor, even when the pointer
        // is over a monitor with another factor.
        gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
        return Json{{"x", x * scale_of(w)}, {"y", y * scale_of(w)}};
    });
    add_window_op(ops, "window.theme", [](GtkWindow*, OperationCall&) -> CommandResult {
        gboolean dark = FALSE;
        // Reads the application's dark-theme preference from the default GTK settings. When it is
        // unset or false, the answer is "light".
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    });
    add_window_op(ops, "window.list", [](GtkWindow*, OperationCall& call) -> CommandResult {
        // There is one window per page, so the list holds only the caller's own label.
        return Json::array({call.window->label()});
    });
    add_window_op(ops, "window.current_monitor", [](GtkWindow* w, OperationCall&) -> CommandResult {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        // An unrealized window has no GdkWindow, so the answer is null JSON instead of a monitor.
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    });
    add_window_op(ops, "window.primary_monitor", [](GtkWindow* w, OperationCall&) -> CommandResult {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        // Without a primary monitor the first one is used. With no monitors at all the result is
        // null JSON.
        return monitor_json(primary ? primary : gdk_display_get_monitor(display, 0));
    });
    add_window_op(ops, "window.available_monitors", [](GtkWindow* w, OperationCall&) -> CommandResult {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        Json monitors = Json::array();
        // The monitor count is read again on each pass of the loop.
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return monitors;
    });
    add_window_op(ops, "window.monitor_from_point", [](GtkWindow* w, OperationCall& call) -> CommandResult {
        ArgReader args(call);
        // Missing coordinates default to 0. They are divided by the window's scale and rounded, so
        // x 1601 at scale 2 gives 800.5, which lround makes 801.
        double x = args.optional_number("x").value_or(0.0), y = args.optional_number("y").value_or(0.0);
        int scale = scale_of(w);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        return monitor_json(gdk_display_get_monitor_at_point(
            display, static_cast<int>(std::lround(x / scale)), static_cast<int>(std::lround(y / scale))));
    });

    using StateQuery = bool (*)(GtkWindow*);
    // Each entry becomes its own operation that returns a JSON boolean. Captureless lambdas
    // convert to the StateQuery function pointer.
    const std::pair<const char*, StateQuery> states[] = {
        {"window.is_always_on_top",
         [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }},
        {"window.is_closable", [](GtkWindow* w) { return gtk_window_get_deletable(w) != FALSE; }},
        {"window.is_decorated", [](GtkWindow* w) { return gtk_window_get_decorated(w) != FALSE; }},
        {"window.is_enabled", [](GtkWindow* w) { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; }},
        {"window.is_focused", [](GtkWindow* w) { return gtk_window_is_active(w) != FALSE; }},
        {"window.is_fullscreen",
         [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
        {"window.is_maximizable", [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }},
        {"window.is_maximized", [](GtkWindow* w) { return gtk_window_is_maximized(w) != FALSE; }},
        {"window.is_minimizable", [](GtkWindow*) { return true; }},
        {"window.is_minimized",
         [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
        {"window.is_resizable", [](GtkWindow* w) { return gtk_window_get_resizable(w) != FALSE; }},
        {"window.is_visible", [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; }},
    };
    // The names are string literals, so they stay valid after this function returns.
    for (const auto& [name, query] : states) {
        add_window_op(ops, name,
                      [query](GtkWindow* w, OperationCall&) -> CommandResult { return Json(query(w)); });
    }
}

} // namespace framework
