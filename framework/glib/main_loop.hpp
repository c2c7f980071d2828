#pragma once

// Handing work to the GLib main loop: the thread that owns the default main context, which is
// the GTK thread while the application runs. Everything that touches GTK or WebKit from another
// thread goes through here: replies to the page, events, a window closing after its answer.
//
// Two forms:
// - `run_on_main_thread`: at once when the caller already owns the context, queued otherwise.
//   A reply answered on the main thread therefore reaches WebKit before the handler returns.
// - `queue_on_main_loop`: always queued, even on the main thread, at a priority: the work runs
//   once the loop has dispatched every ready source of higher priority.
//
// The work is a move-only callable owned by the queued source. It runs at most once and is
// destroyed exactly once, on the loop's thread after it ran, or whenever the source goes
// without running (its context destroyed): what it holds is released either way.
// Private to the framework's GLib-based parts.

#include <chrono>
#include <concepts>
#include <functional>
#include <glib.h>
#include <utility>

namespace framework {

using MainLoopWork = std::move_only_function<void()>;

enum class MainLoopPriority : int {
    normal = G_PRIORITY_DEFAULT,    // beside the page's messages, replies and events
    idle = G_PRIORITY_DEFAULT_IDLE, // after those and after the toolkit's redraws
};

namespace main_loop_detail {

inline gboolean run_once(gpointer data) {
    (*static_cast<MainLoopWork*>(data))();
    return G_SOURCE_REMOVE;
}

inline void destroy(gpointer data) {
    delete static_cast<MainLoopWork*>(data);
}

// Gives `source` the work to run once at `priority` and attaches it to `context`; the context
// then holds the only reference.
inline void attach(GSource* source, MainLoopPriority priority, MainLoopWork work, GMainContext* context) {
    g_source_set_priority(source, static_cast<int>(priority));
    g_source_set_callback(source, run_once, new MainLoopWork(std::move(work)), destroy);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace main_loop_detail

// Queues `work` on `context` (the default one when null) at `priority`; callable from any thread.
inline void queue_on_main_loop(MainLoopPriority priority, MainLoopWork work,
                               GMainContext* context = nullptr) {
    main_loop_detail::attach(g_idle_source_new(), priority, std::move(work), context);
}

// Queues `work` on `context` (the default one when null) at normal priority, to run once `delay`
// has passed; callable from any thread.
inline void queue_on_main_loop_after(std::chrono::milliseconds delay, MainLoopWork work,
                                     GMainContext* context = nullptr) {
    main_loop_detail::attach(g_timeout_source_new(static_cast<guint>(delay.count())),
                             MainLoopPriority::normal, std::move(work), context);
}

// Whether the calling thread owns `context` (the default one when null): on the main thread,
// while the application runs.
inline bool owns_main_context(GMainContext* context = nullptr) {
    return g_main_context_is_owner(context != nullptr ? context : g_main_context_default());
}

// Runs `work` on the thread that owns `context` (the default one when null): here and now when
// that is the calling thread, else queued at normal priority. A thread that does not own the
// context never runs the work itself, even while no loop runs. Work run at once is not copied
// or allocated: the reply path answers this way on every call made on the main thread.
template <std::invocable Work>
void run_on_main_thread(Work&& work, GMainContext* context = nullptr) {
    if (owns_main_context(context)) {
        std::invoke(std::forward<Work>(work));
        return;
    }
    queue_on_main_loop(MainLoopPriority::normal, MainLoopWork(std::forward<Work>(work)), context);
}

} // namespace framework
