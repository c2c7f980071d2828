/*
 * Starts the GTK side of the framework and holds the application state the rest of it shares.
 * Builder collects plugins and the command handler; build initialises GTK, moves the context into
 * a shared AppState, registers the core operations, runs each plugin's init with its configuration
 * section and gathers page scripts. App::run hands control to a GtkApplication whose first
 * activation creates the configured windows. The web context is made lazily, and AppState::handle
 * builds once the handle through which other threads post events and questions to the main loop.
 */
#include "app_state.hpp"
#include "main_loop.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace framework {

namespace {

// g_build_filename returns a newly allocated string, so it is copied and then freed; the result is
// "<base>/<leaf>".
std::string join_path(const char* base, const std::string& leaf) {
    gchar* joined = g_build_filename(base, leaf.c_str(), nullptr);
    std::string path = joined;
    g_free(joined);
    return path;
}

// A persistent data manager under the user's data and cache folders, per application.
WebKitWebContext* new_web_context(const AppContext& context) {
    const std::string& id = context.config.identifier;
    std::string data_dir = join_path(g_get_user_data_dir(), id);
    std::string cache_dir = join_path(g_get_user_cache_dir(), id);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return web_context;
}

#ifdef ORVIK_AUTOMATION
// Answers an automation session's request for a web view with the main window's, creating that
// view first if needed; without a "main" window the session gets null.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer data) {
    auto* state = static_cast<AppState*>(data);
    WindowRecord* record = state->find_window("main");
    if (record == nullptr)
        return nullptr;
    ensure_web_view(*state, *record);
    return record->window->web_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* state = static_cast<AppState*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, state->context.config.product_name.c_str());
    const SemVer& v = state->context.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), state);
}
#endif

std::string display_failure() {
    const char* display = g_getenv("DISPLAY");
    std::string text = "cannot open display";
    // An unset or empty DISPLAY gives just the base text; with DISPLAY=":0" the text is "cannot
    // open display: :0".
    if (display != nullptr && *display != '\0')
        text += std::string(": ") + display;
    return text;
}

// Windows are created in configuration order; the first failure prints its reason and ends the
// process with status 101, so later windows are never attempted.
void create_windows(AppState& state) {
    for (const WindowConfig& config : state.context.config.windows) {
        if (!config.create)
            continue;
        if (auto made = create_window(state, config); !made) {
            std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
            end_process(101);
        }
    }
}

// The first activation creates the windows. Each later one comes from another start of the
// program on the same session, which hands over to this one and ends: the running window
// comes to the front, its page loaded again if it had kept failing.
void on_activate(GApplication*, gpointer data) {
    auto* state = static_cast<AppState*>(data);
    if (state->windows_created) {
        if (!state->windows.empty())
            present_window(*state, *state->windows.front());
        return;
    }
    // The flag, not the window list, records the first activation, so a configuration that creates
    // no window still counts as done.
    state->windows_created = true;
    create_windows(*state);
}

} // namespace

void end_process(int code) {
    // std::_Exit flushes no stdio buffers and runs no destructors or exit handlers, so both
    // streams are flushed by hand first to keep the last messages.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

WebKitWebContext* ensure_web_context(AppState& state) {
    // Made once and cached; the asset scheme is registered on that same first call, and AppState's
    // destructor drops the reference.
    if (state.web_context != nullptr)
        return state.web_context;
    state.web_context = new_web_context(state.context);
    register_asset_scheme(state);
#ifdef ORVIK_AUTOMATION
    webkit_web_context_set_automation_allowed(state.web_context, TRUE);
    g_signal_connect(state.web_context, "automation-started", G_CALLBACK(automation_started), &state);
#endif
    return state.web_context;
}

void App::run() {
    AppState& state = *m_state;
    // One program at a time per session: the application identifier is its name on the
    // session bus. Without a session bus the program runs on its own.
    const std::string& id = state.context.config.identifier;
    GtkApplication* application = gtk_application_new(
        g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS);
    state.application = application;
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &state);
    int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    // end_process never returns, so nothing after the loop, including the state's destructors,
    // runs here.
    end_process(status);
}

void release_single_instance() {
    GApplication* application = g_application_get_default();
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    const char* id = application ? g_application_get_application_id(application) : nullptr;
    if (bus == nullptr || id == nullptr)
        return;
    // Gives up the application's bus name synchronously, waiting at most 2000 ms; the reply is
    // discarded and any error ignored. Without a default application, a bus connection or an id it
    // does nothing.
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (released != nullptr)
        g_variant_unref(released);
}

AppState::~AppState() {
    if (web_context != nullptr)
        g_object_unref(web_context);
}

WindowRecord* AppState::find_window(std::string_view label) {
    for (auto& record : windows) {
        if (record->window->label() == label)
            return record.get();
    }
    return nullptr;
}

namespace {

AppHandle new_handle(AppState& state) {
    // Every callback holds only a weak reference, so a handle kept by a worker does not keep
    // AppState alive; once the state is gone, its calls fall back or do nothing.
    std::weak_ptr<AppState> weak = state.weak_from_this();
    std::shared_ptr<PendingEvents> pending = state.pending_events;
    PageChannel page{state.asks, [weak, asks = state.asks](const std::string& target,
                                                           const std::string& event, const std::string& id) {
                         // Questions are always delivered on the main thread; if the state has
                         // gone by then, the target window's asks are dropped with
                         // no_page_answer().
                         run_on_main_thread([weak, asks, target, event, id] {
                             if (auto state = weak.lock())
                                 state->deliver_question(target, event, id);
                             else
                                 asks->drop_window(target, no_page_answer());
                         });
                     }};
    auto delivery = [weak, pending](const std::string& event, const std::string& payload) {
        bool first = false;
        {
            std::lock_guard lock(pending->mutex);
            pending->events.push_back({event, payload});
            // first is true only for the event that finds no delivery queued; later events, while
            // the flag stays set, join the batch already waiting.
            first = !std::exchange(pending->delivery_queued, true);
        }
        // On the main thread the queue is drained at once, this event after those already pending,
        // so order is kept.
        if (g_main_context_is_owner(g_main_context_default())) {
            if (auto state = weak.lock())
                state->deliver_pending_events(); // at once, behind those waiting
            return;
        }
        if (first) {
            // Off the main thread only the first event of a batch schedules a delivery, after
            // event_batch_delay, so a burst from a worker reaches the page in one pass.
            queue_on_main_loop_after(event_batch_delay, [weak] {
                if (auto state = weak.lock())
                    state->deliver_pending_events();
            });
        }
    };
    return AppHandle(state.runtime, std::move(delivery), std::move(page));
}

} // namespace

AppHandle AppState::handle() {
    // Built on first call and cached; each call returns a copy sharing the same delivery functions
    // and pending queue.
    if (!made_handle)
        made_handle = new_handle(*this);
    return *made_handle;
}

App::App(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(display_failure());

    // Shared ownership only so that events posted from workers can tell whether it still lives.
    auto shared = std::make_shared<AppState>();
    AppState& state = *shared;
    state.context = std::move(context);
    state.handler = std::move(m_handler);
    state.plugins = std::move(m_plugins);
    register_core_operations(state);
    for (const Plugin& plugin : state.plugins) {
        const Json& sections = state.context.config.plugins;
        const Json* section = nullptr;
        // A plugin gets a null section when the plugins value is not an object or has no key under
        // its name.
        if (sections.is_object() && sections.contains(plugin.name))
            section = &sections[plugin.name];
        PluginSetup setup{state.operations, section, state.context};
        if (plugin.init) {
            // The first failing init stops the build; plugins after it are not initialised, and
            // the error names the plugin that failed.
            if (auto ready = plugin.init(setup); !ready)
                return std::unexpected("failed to initialize plugin `" + plugin.name + "`: " + ready.error());
        }
        // Page scripts are concatenated in plugin order, each followed by a newline.
        if (!plugin.page_script.empty())
            state.page_scripts += plugin.page_script + "\n";
    }
    return App(std::move(shared));
}

} // namespace framework
