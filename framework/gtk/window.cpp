#include "app_state.hpp"
#include "framework/call_routing.hpp"
#include "framework/hand_over.hpp"
#include "framework/permissions.hpp"
#include "main_loop.hpp"
#include "page_scripts.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

namespace framework {

namespace {

struct IpcSource {
    AppState* state;
    WindowRecord* record;
};

struct PendingReply;

// An answer given on a worker, on its way to the main thread with the pending call it answers.
struct HandedAnswer {
    Reply::Answer answer;
    std::shared_ptr<PendingReply> pending;
};

// The page's pending call: the WebKit reply and the script context its value is made in.
// Released on the main thread only.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    bool answered = false;               // main thread only
    HandOver<HandedAnswer> quick_answer; // from a worker to the message handler that still waits
    PendingReply(WebKitScriptMessageReply* pending, JSCValue* message)
        : reply(webkit_script_message_reply_ref(pending)),
          js(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
};

// How long the message handler waits for the answer of a call it handed to a worker before it
// leaves the answer to the main loop: a quick command's answer then goes back at once, without
// waking the main loop, and a slow one holds the main thread no longer than this.
constexpr std::chrono::microseconds quick_answer_bound{100};

// Hands one answer to WebKit; main thread only.
void return_answer(PendingReply& pending, const Reply::Answer& answer) {
    pending.answered = true;
    if (answer.ok) {
        JSCValue* value = jsc_value_new_from_json(pending.js, answer.text.c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, answer.text.c_str());
    }
}

// Answers the page on the main thread; the events emitted before the answer reach it first.
void answer_page(const std::weak_ptr<AppState>& state, PendingReply& pending, const Reply::Answer& answer) {
    if (auto app = state.lock())
        app->deliver_pending_events();
    return_answer(pending, answer);
}

// A reply channel for one page call, answerable from any thread: the answer reaches WebKit
// on the main thread, at once when it is given there, to the message handler while it still
// waits for it, else through the main loop. The pending call is released on the main thread
// in every case.
Reply make_reply(std::shared_ptr<PendingReply> pending, std::weak_ptr<AppState> state) {
    return Reply([pending, state](Reply::Answer answer) mutable {
        if (!owns_main_context()) {
            PendingReply& call = *pending;
            auto back = call.quick_answer.offer({std::move(answer), std::move(pending)});
            if (!back)
                return;
            answer = std::move(back->answer);
            pending = std::move(back->pending);
        }
        run_on_main_thread([held = std::move(pending), answer = std::move(answer), state] {
            answer_page(state, *held, answer);
        });
    });
}

// Hands a well-formed call to the routing, with the calling window and whether its page is
// own content.
void handle_call(AppState& state, WindowRecord& record, std::string name, Json payload, Reply reply) {
    const char* uri = webkit_web_view_get_uri(record.window->web_view());
    std::string url = uri ? uri : "";
    CallOrigin origin{record.window->label(), "",
                      state.is_own_content(url) ? ExecutionContext::local : ExecutionContext::remote, url};
    route_call({state.context.permissions, state.handler, state.operations, state.handle()},
               {std::move(name), std::move(payload), origin, record.window.get(), std::move(reply)});
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
    auto* source = static_cast<IpcSource*>(data);
    auto pending = std::make_shared<PendingReply>(reply, value);

    gchar* text = jsc_value_to_json(value, 0);
    Json message = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    // Only a message without a text "cmd" is malformed: an empty name is a name like any other,
    // refused as not found.
    const bool well_formed = message.is_object() && message.contains("cmd") && message["cmd"].is_string();
    std::string name = well_formed ? message["cmd"].get<std::string>() : std::string();
    Reply answer = make_reply(pending, source->state->weak_from_this());
    if (!well_formed) {
        answer.reject("invalid IPC message: expected {cmd, payload}");
        return TRUE;
    }
    Json payload = message.contains("payload") ? std::move(message["payload"]) : Json::object();
    handle_call(*source->state, *source->record, name, std::move(payload), std::move(answer));
    if (pending->answered)
        return TRUE;
    if (auto handed = pending->quick_answer.wait_for(quick_answer_bound))
        answer_page(source->state->weak_from_this(), *handed->pending, handed->answer);
    return TRUE;
}

struct LoadWatch {
    AppState* state;
    WindowRecord* record;
};

// A page that starts loading anew has forgotten its listeners and the questions it was asked.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED)
        return;
    auto* watch = static_cast<LoadWatch*>(data);
    watch->record->listeners.clear();
    watch->state->asks->drop_window(watch->record->window->label(), "the page was reloaded");
}

gboolean on_view_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    return TRUE;
}

// The window a web view's signals speak of.
struct ViewSource {
    AppState* state;
    WindowRecord* record;
};

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    default:
        return "was ended";
    }
}

struct FailureSource {
    AppState* state;
    std::string label;
};

void on_failure_response(GtkDialog*, int, gpointer data) {
    // Quit is the one answer: the window has no working page left to stay for.
    auto* source = static_cast<FailureSource*>(data);
    if (WindowRecord* record = source->state->find_window(source->label))
        gtk_widget_destroy(GTK_WIDGET(record->window->gtk_window()));
}

void on_failure_destroy(GtkWidget*, gpointer data) {
    auto* source = static_cast<FailureSource*>(data);
    if (WindowRecord* record = source->state->find_window(source->label))
        record->failure_message = nullptr;
}

// The native message for a page that keeps failing, over its window, with Quit.
void show_failure_message(AppState& state, WindowRecord& record) {
    if (record.failure_message != nullptr)
        return;
    GtkWidget* dialog = gtk_message_dialog_new(
        record.window->gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "The page keeps failing");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        "Orvik's page stopped working %zu times within a minute. Quit Orvik and start it again.",
        ReloadBound::default_limit + 1);
    gtk_window_set_title(GTK_WINDOW(dialog), record.config->title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", GTK_RESPONSE_CLOSE);
    auto* source = new FailureSource{&state, record.window->label()};
    g_signal_connect(dialog, "response", G_CALLBACK(on_failure_response), source);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_failure_destroy), source,
        [](gpointer data, GClosure*) { delete static_cast<FailureSource*>(data); }, GConnectFlags{});
    record.failure_message = dialog;
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// Loads the window's page anew, once the main loop is free: not from inside WebKit's signal.
void reload_page_soon(AppState& state, const std::string& label) {
    queue_on_main_loop(MainLoopPriority::normal, [&state, label] {
        WindowRecord* record = state.find_window(label);
        if (record != nullptr && record->window->web_view() != nullptr)
            webkit_web_view_load_uri(record->window->web_view(), state.page_url(*record->config).c_str());
    });
}

// The page's web process ended (it crashed, say, in the system's software renderer): the
// window would stay empty, its drawn title bar dead. The page loads again at once and its
// saved stores bring the user back; the commands it had started go on in the back end. A page
// that keeps failing gets the native message instead.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* source = static_cast<ViewSource*>(data);
    WindowRecord& record = *source->record;
    record.listeners.clear();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return; // ended on purpose, by whoever ended it
    const bool reload = record.reloads.try_reload(ReloadBound::Clock::now());
    std::fprintf(stderr, "the page's web process %s; %s\n", termination_text(reason),
                 reload ? "loading the page again" : "the page keeps failing");
    if (reload)
        reload_page_soon(*source->state, record.window->label());
    else
        show_failure_message(*source->state, record);
}

// New windows are not opened: the opener hands such links to the desktop.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// The window shows its own page only. WebKit asks before every navigation, of the main frame
// and of any frame inside it: one to any other address is refused, so the main frame never
// leaves the page's entry document (not even for one of the page's own assets, which would
// show as text) and no frame of another origin is loaded. New-window requests are
// refused as well; the opener's page script hands web, mail and telephone links to the desktop.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* source = static_cast<ViewSource*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && source->state->is_own_page(*source->record->config, uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

struct DestroyContext {
    AppState* state;
    WindowRecord* record;
};

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* context = static_cast<DestroyContext*>(data);
    auto& windows = context->state->windows;
    context->state->asks->drop_window(context->record->window->label(), "the window was closed");
    std::erase_if(windows,
                  [&](const std::unique_ptr<WindowRecord>& r) { return r.get() == context->record; });
    if (windows.empty() && context->state->application != nullptr)
        g_application_quit(G_APPLICATION(context->state->application));
}

bool driven_by_automation() {
#ifdef ORVIK_AUTOMATION
    // WebKitWebDriver starts the program with this variable set to its inspector server.
    const char* server = g_getenv("WEBKIT_INSPECTOR_SERVER");
    return server != nullptr && *server != '\0';
#else
    return false;
#endif
}

void show_window(GtkWindow* window, const WindowConfig& config) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus)
        gtk_window_present(window);
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0)
        return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

GtkWindow* new_gtk_window(const WindowConfig& config, const WindowIcon& icon) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
    if (config.min_width || config.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(config.min_width.value_or(0));
        hints.min_height = static_cast<int>(config.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_window_icon(window, icon);
    return window;
}

// The window paints `color` ("#rrggbb") until its web view is there, and the web view until
// the page paints its own, so that the first frame already has the page's background rather
// than the toolkit's.
void paint_window_background(GtkWindow* window, const std::string& color) {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rule = "window { background-color: " + color + "; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                       GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
}

void paint_view_background(WebKitWebView* view, const std::string& color) {
    GdkRGBA rgba;
    if (gdk_rgba_parse(&rgba, color.c_str()))
        webkit_web_view_set_background_color(view, &rgba);
}

// On X11 the window's own surface gets `color` as its background, so that the display server
// fills the window with it the moment it maps it, without waiting for the toolkit's first
// frame. Answers whether it does: elsewhere the first frame is the toolkit's.
bool fill_on_map(GtkWindow* window, const std::string& color) {
#ifdef GDK_WINDOWING_X11
    GdkRGBA rgba;
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) ||
        !gdk_rgba_parse(&rgba, color.c_str()))
        return false;
    gtk_widget_realize(GTK_WIDGET(window));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window)), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return true;
#else
    (void)window;
    (void)color;
    return false;
#endif
}

// The content manager of one window's page: the framework's and the plugins' page scripts,
// for the top frame of own content only, and the page's message handler.
std::expected<WebKitUserContentManager*, std::string> new_content_manager(AppState& state,
                                                                          const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page learns the label of its own window first, so that its window calls name this window.
    std::string scripts = "Object.defineProperty(window, \"__ORVIK_WINDOW_LABEL__\", {value: " +
                          to_compact_json(Json(config.label)) + "});\n" + std::string(core_page_script) +
                          "\n" + state.page_scripts;
    std::vector<std::string> own = state.own_content_patterns();
    std::vector<const char*> allow;
    for (const std::string& pattern : own)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* script =
        webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr)) {
        g_object_unref(content);
        return std::unexpected("the page's message handler could not be registered");
    }
    return content;
}

// Builds the web view of `record`'s window, wired to the IPC handler, and starts loading the page.
std::expected<void, std::string> attach_web_view(AppState& state, WindowRecord& record) {
    const WindowConfig& config = *record.config;
    auto content = new_content_manager(state, config);
    if (!content)
        return std::unexpected(content.error());
    GObject* view_object = G_OBJECT(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", ensure_web_context(state), "user-content-manager", *content,
        "is-controlled-by-automation", driven_by_automation() ? TRUE : FALSE, nullptr));
    WebKitWebView* view = WEBKIT_WEB_VIEW(view_object);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (config.background_color)
        paint_view_background(view, *config.background_color);

    auto* source = new IpcSource{&state, &record};
    g_signal_connect_data(
        *content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message), source,
        [](gpointer data, GClosure*) { delete static_cast<IpcSource*>(data); }, GConnectFlags{});
    g_object_unref(*content);
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(on_load_changed), new LoadWatch{&state, &record},
        [](gpointer data, GClosure*) { delete static_cast<LoadWatch*>(data); }, GConnectFlags{});
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    auto* view_source = new ViewSource{&state, &record};
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), view_source);
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view_source,
        [](gpointer data, GClosure*) { delete static_cast<ViewSource*>(data); }, GConnectFlags{});

    GtkWindow* window = record.window->gtk_window();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    record.window->set_web_view(view);
    webkit_web_view_load_uri(view, state.page_url(config).c_str());
    if (gtk_widget_get_visible(GTK_WIDGET(window)))
        gtk_widget_show(GTK_WIDGET(view));
    return {};
}

// The web view of the window `label` once the main loop is free, if it is not there yet.
void attach_web_view_soon(AppState& state, const std::string& label) {
    queue_on_main_loop(MainLoopPriority::idle, [&state, label] {
        if (WindowRecord* record = state.find_window(label))
            ensure_web_view(state, *record);
    });
}

struct FirstFrame {
    AppState* state;
    std::string label;
};

// After the window's first frame: what was drawn reaches the screen before the web view's
// start-up work holds the main thread.
gboolean on_first_frame(GtkWidget* window, cairo_t*, gpointer data) {
    auto* first = static_cast<FirstFrame*>(data);
    gdk_display_flush(gtk_widget_get_display(window));
    attach_web_view_soon(*first->state, first->label);
    g_signal_handlers_disconnect_by_data(window, data);
    return FALSE;
}

// A window that is not drawn soon (hidden, or held back by the desktop) gets its web view
// anyway after this long.
constexpr std::chrono::milliseconds first_frame_bound{100};

} // namespace

void Window::evaluate(const std::string& script) const {
    if (m_view == nullptr)
        return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

std::string AppState::page_url(const WindowConfig& window) const {
    if (context.config.build.use_dev_server)
        return context.config.build.dev_url;
    return std::string(own_origin_prefix) + window.page;
}

bool AppState::is_own_page(const WindowConfig& window, std::string_view uri) const {
    return is_entry_document(uri, page_url(window));
}

void present_window(AppState& state, WindowRecord& record) {
    if (record.failure_message != nullptr) {
        gtk_widget_destroy(record.failure_message);
        record.reloads.reset();
        reload_page_soon(state, record.window->label());
    }
    gtk_window_present(record.window->gtk_window());
}

bool AppState::is_own_content(std::string_view uri) const {
    if (context.config.build.use_dev_server && uri.starts_with(context.config.build.dev_url))
        return true;
    return uri.starts_with(own_origin_prefix);
}

std::vector<std::string> AppState::own_content_patterns() const {
    std::vector<std::string> patterns{std::string(own_origin_prefix) + "*"};
    if (context.config.build.use_dev_server) {
        // Script patterns name a host without its port.
        const std::string& dev = context.config.build.dev_url;
        std::size_t host = dev.find("://");
        std::size_t end = host == std::string::npos ? host : dev.find_first_of(":/", host + 3);
        if (end != std::string::npos)
            patterns.push_back(dev.substr(0, end) + "/*");
    }
    return patterns;
}

namespace {

std::string event_script(const std::string& event, const std::string& payload_json) {
    return "window.__ORVIK_EVENT__ && window.__ORVIK_EVENT__(" + to_compact_json(event) + ", " +
           payload_json + ");";
}

bool listens_to(const WindowRecord& record, std::string_view event) {
    auto it = record.listeners.find(event);
    return it != record.listeners.end() && it->second > 0;
}

} // namespace

void AppState::deliver_event(const std::string& event, const std::string& payload_json,
                             std::string_view target) {
    deliver_pending_events();
    std::string script = event_script(event, payload_json);
    for (auto& record : windows) {
        if (!target.empty() && record->window->label() != target)
            continue;
        if (listens_to(*record, event))
            record->window->evaluate(script);
    }
}

void AppState::deliver_question(const std::string& target, const std::string& event, const std::string& id) {
    WindowRecord* record = find_window(target);
    if (record == nullptr || !listens_to(*record, event)) {
        (void)asks->answer(id, target,
                           std::unexpected("no page of the window " + target + " listens to " + event));
        return;
    }
    deliver_event(event, to_compact_json(Json{{"id", id}}), target);
}

void AppState::deliver_pending_events() {
    std::vector<QueuedEvent> events;
    {
        std::lock_guard lock(pending_events->mutex);
        events.swap(pending_events->events);
        pending_events->delivery_queued = false;
    }
    if (!events.empty())
        deliver_events(events);
}

void AppState::deliver_events(std::span<const QueuedEvent> events) {
    for (auto& record : windows) {
        std::string script;
        for (const QueuedEvent& event : events) {
            if (listens_to(*record, event.name))
                script += event_script(event.name, event.payload_json);
        }
        if (!script.empty())
            record->window->evaluate(script);
    }
}

void ensure_web_view(AppState& state, WindowRecord& record) {
    if (record.window->web_view() != nullptr)
        return;
    if (auto attached = attach_web_view(state, record); !attached) {
        std::fprintf(stderr, "Failed to setup app: %s\n", attached.error().c_str());
        end_process(101);
    }
}

// The window shows first, in the page's background; its web view follows at once where the
// display server fills the window itself, else after the window's first frame, so that neither
// WebKit's start-up nor the page's load holds up the window.
std::expected<void, std::string> create_window(AppState& state, const WindowConfig& config) {
    GtkWindow* window = new_gtk_window(config, state.context.default_window_icon);
    if (state.application != nullptr)
        gtk_window_set_application(window, state.application);
    if (config.background_color)
        paint_window_background(window, *config.background_color);

    auto record = std::make_unique<WindowRecord>();
    record->window = std::make_unique<Window>(config.label, window, nullptr);
    record->config = &config;
    WindowRecord* raw = record.get();
    state.windows.push_back(std::move(record));
    auto* destroy = new DestroyContext{&state, raw};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(on_window_destroy), destroy,
        [](gpointer data, GClosure*) { delete static_cast<DestroyContext*>(data); }, GConnectFlags{});

    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    if (!config.visible) {
        attach_web_view_soon(state, config.label);
        return {};
    }
    // Filled by the display server, the window is on the screen in the page's background as
    // soon as it is mapped: its web view (and with it the web process) starts at once, while
    // the toolkit's first frame waits.
    if (config.background_color && fill_on_map(window, *config.background_color)) {
        show_window(window, config);
        gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
        ensure_web_view(state, *raw);
        return {};
    }
    g_signal_connect_data(
        window, "draw", G_CALLBACK(on_first_frame), new FirstFrame{&state, config.label},
        [](gpointer data, GClosure*) { delete static_cast<FirstFrame*>(data); }, G_CONNECT_AFTER);
    show_window(window, config);
    queue_on_main_loop_after(first_frame_bound,
                             [&state, label = config.label] { attach_web_view_soon(state, label); });
    return {};
}

} // namespace framework
