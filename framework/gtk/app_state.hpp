#pragma once

// The application's state, shared by the GTK side of the framework. Main thread only, except
// where a member says otherwise.

#include "framework/app.hpp"
#include "framework/operations.hpp"
#include "framework/page_asks.hpp"
#include "framework/page_recovery.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

using WebKitWebContext = struct _WebKitWebContext;
using GtkApplication = struct _GtkApplication;
using GtkWidget = struct _GtkWidget;

namespace framework {

struct WindowRecord {
    std::unique_ptr<Window> window;
    const WindowConfig* config = nullptr; // in the application's context, which outlives the window
    std::map<std::string, int, std::less<>> listeners; // event name -> listening page handlers
    ReloadBound reloads;                               // the page's reloads after its web process ended
    GtkWidget* failure_message = nullptr;              // "the page keeps failing", while it shows
};

struct QueuedEvent {
    std::string name;
    std::string payload_json;
};

// Events emitted from other threads that wait for the main loop, in the order they were emitted.
// They are delivered together a short while after the first of them (about a frame: the page
// renders at most once a frame anyway), so that a burst of events wakes the main loop and the
// page once rather than once per event; an answer to the page and an event emitted on the main
// thread deliver those waiting first, so that everything reaches the page in the order it was
// sent.
struct PendingEvents {
    std::mutex mutex;
    std::vector<QueuedEvent> events;
    bool delivery_queued = false;
};

// The origin of the embedded page, as addresses below it start.
inline constexpr std::string_view own_origin_prefix = "orvik://localhost/";

// How long the first of a burst of events from other threads waits for the others.
inline constexpr std::chrono::milliseconds event_batch_delay{16};

struct AppState : std::enable_shared_from_this<AppState> {
    AppContext context;
    std::vector<Plugin> plugins;
    CommandHandler handler;
    OperationRegistry operations;
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    std::string page_scripts;                // the framework's and the plugins' page scripts, in order
    WebKitWebContext* web_context = nullptr; // made with the first web view
    GtkApplication* application = nullptr;   // the single instance on the session bus, while it runs
    bool windows_created = false;
    std::vector<std::unique_ptr<WindowRecord>> windows;
    // Any thread; shared with the handles' deliveries, which may outlive the state.
    std::shared_ptr<PendingEvents> pending_events = std::make_shared<PendingEvents>();
    // Any thread; the back end's open questions to the pages (AppHandle::ask).
    std::shared_ptr<PageAsks> asks = std::make_shared<PageAsks>();
    // Main thread; made by the first `handle()`, which every later call copies.
    std::optional<AppHandle> made_handle;

    ~AppState();

    // The handle that commands and operations get; its emit may be called from any thread.
    // Main thread only.
    [[nodiscard]] AppHandle handle();

    [[nodiscard]] WindowRecord* find_window(std::string_view label);
    // The address the window's page is loaded from, and whether `uri` is own content.
    [[nodiscard]] std::string page_url(const WindowConfig& window) const;
    [[nodiscard]] bool is_own_content(std::string_view uri) const;
    // Whether a navigation to `uri` stays on the window's own page: its entry document only.
    [[nodiscard]] bool is_own_page(const WindowConfig& window, std::string_view uri) const;
    // URL patterns of own content, for the page scripts' allow list.
    [[nodiscard]] std::vector<std::string> own_content_patterns() const;

    // Hands `event` to the pages of every window (or of `target` only) that listen to it.
    void deliver_event(const std::string& event, const std::string& payload_json,
                       std::string_view target = {});
    // Hands `events` in order to the pages that listen to them: one script per window.
    void deliver_events(std::span<const QueuedEvent> events);
    // Delivers the events waiting in pending_events, if any.
    void deliver_pending_events();
    // Hands the question `id` to the page of the window `target` as `event`, or ends it at once when
    // that page does not listen to `event`.
    void deliver_question(const std::string& target, const std::string& event, const std::string& id);
};

// The framework's own facilities: app, event, path, window, webview and the unsupported ones.
void register_core_operations(AppState& state);
void register_window_operations(OperationRegistry& operations, const std::string& identifier);
// "ask.answer": a page's answer to one of the back end's questions (AppHandle::ask).
void register_ask_operations(AppState& state);

// The custom scheme that serves the embedded page.
void register_asset_scheme(AppState& state);

// The web-view runtime with the asset scheme (and automation, when built with it); made on the
// first call.
WebKitWebContext* ensure_web_context(AppState& state);

// Creates and shows one window; its web view, wired to the IPC handler, follows at once where
// the display server fills the window in the page's background (X11), else once the window has
// drawn its first frame.
std::expected<void, std::string> create_window(AppState& state, const WindowConfig& config);

// Gives `record`'s window its web view now, if it has none yet. A web view that cannot be made
// ends the process with "Failed to setup app: <error>" and code 101.
void ensure_web_view(AppState& state, WindowRecord& record);

// Brings `record`'s window to the front for another start of the program. A page that kept
// failing gets another chance: the failure message goes and the page loads again.
void present_window(AppState& state, WindowRecord& record);

// Ends the process at once with `code`, the standard streams flushed.
[[noreturn]] void end_process(int code);

} // namespace framework
