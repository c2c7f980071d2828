#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

namespace framework {

// A pool whose threads grow with demand: a job never waits for another job to finish,
// because a new thread is started whenever every existing one is busy. Idle threads end
// after a while. Threads are detached, so shutting the pool down never waits for a job.
class ElasticPool {
  public:
    struct Options {
        std::chrono::milliseconds idle_timeout{10'000};
        std::size_t stack_size = 8 * 1024 * 1024;
        // How long a thread that ran out of jobs keeps looking for the next one before it sleeps.
        std::chrono::microseconds spin{0};
        // The name of the pool's threads (`top -H`, debuggers); the kernel keeps 15 bytes.
        std::string name = "pool";
    };

    explicit ElasticPool(Options options);
    ElasticPool() : ElasticPool(Options{}) {}
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void submit(std::function<void()> job);

    struct Shared; // the queue and counters that the detached threads share

  private:
    std::shared_ptr<Shared> m_shared;
};

namespace detail {
template <class R>
struct TaskOutcomeOf {
    using type = std::expected<R, std::string>;
    static constexpr bool flat = false;
};
template <class T>
struct TaskOutcomeOf<std::expected<T, std::string>> {
    using type = std::expected<T, std::string>;
    static constexpr bool flat = true;
};
// An error of another type would end up inside the outcome, where a check of the outcome alone
// misses it: such work renders its error as text before it answers.
template <class T, class E>
struct TaskOutcomeOf<std::expected<T, E>> {
    static_assert(std::is_same_v<E, std::string>, "work on the runtime answers its errors as texts");
};
} // namespace detail

// What a task ended with: its value, or the description of a task that threw
// ("task panicked: ..."), as for `spawn_blocking`. Work that answers an
// `std::expected<T, std::string>` itself has that as its outcome, with the description in
// its error, so that callers see one error and not one inside another.
template <class R>
using TaskOutcome = typename detail::TaskOutcomeOf<R>::type;

// One task of a `TaskGroup`, for the one who started it. Move-only; dropping it forgets the
// outcome, and the group still waits for the task.
template <class R>
class Task {
  public:
    explicit Task(std::future<R> result) : m_result(std::move(result)) {}

    // Whether the task has ended, without waiting.
    [[nodiscard]] bool finished() const {
        return m_result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Waits for the task to end and hands its outcome over; call it once. A task that threw
    // answers what `on_panic(description)` makes of it, the description being "task panicked:
    // ...": an error text (by default the description itself), or an outcome of its own.
    template <class OnPanic>
    [[nodiscard]] TaskOutcome<R> wait(OnPanic&& on_panic) {
        try {
            if constexpr (std::is_void_v<R>) {
                m_result.get();
                return {};
            } else if constexpr (detail::TaskOutcomeOf<R>::flat) {
                return m_result.get();
            } else {
                return TaskOutcome<R>(std::in_place, m_result.get());
            }
        } catch (const std::exception& e) {
            return panicked(on_panic, std::string("task panicked: ") + e.what());
        } catch (...) {
            return panicked(on_panic, std::string("task panicked"));
        }
    }
    [[nodiscard]] TaskOutcome<R> wait() {
        return wait([](std::string description) { return description; });
    }

  private:
    // What `on_panic` makes of a panic: an error text, or an outcome of its own.
    template <class OnPanic>
    static TaskOutcome<R> panicked(OnPanic& on_panic, std::string description) {
        if constexpr (std::is_convertible_v<std::invoke_result_t<OnPanic&, std::string>, std::string>)
            return std::unexpected(std::string(on_panic(std::move(description))));
        else
            return on_panic(std::move(description));
    }

    std::future<R> m_result;
};

// For `wait` and `spawn_blocking`: a task that threw answers `text`, whatever the description.
[[nodiscard]] inline auto fixed_panic_text(std::string_view text) {
    return [text = std::string(text)](const std::string&) { return text; };
}

class TaskGroup;

// The runtime on which command tasks run: `spawn` starts a task and forgets it;
// `spawn_blocking` runs blocking work on a separate pool and waits for its result; a
// `TaskGroup` runs several pieces of blocking work side by side. Their threads are named
// "worker" and "blocking".
class Runtime {
  public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task) { m_workers.submit(std::move(task)); }

    // Runs `work` on the blocking pool and waits for its outcome (a `TaskOutcome`: work that
    // answers `std::expected<T, std::string>` answers that, not one inside another). A job that
    // ended without a result (it threw) answers what `on_panic(description)` makes of it (as
    // for `Task::wait`): callers say there what their texts make of it.
    template <class F, class OnPanic>
    auto spawn_blocking(F&& work, OnPanic&& on_panic) -> TaskOutcome<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        Task<R> result(task->get_future());
        m_blocking.submit([task] { (*task)(); });
        return result.wait(std::forward<OnPanic>(on_panic));
    }
    template <class F>
    auto spawn_blocking(F&& work) -> TaskOutcome<std::invoke_result_t<F>> {
        return spawn_blocking(std::forward<F>(work), [](std::string description) { return description; });
    }

  private:
    friend class TaskGroup;

    ElasticPool m_workers;
    ElasticPool m_blocking;
};

// Blocking work side by side, with a bound on how much of it runs at once.
//
//     framework::TaskGroup group(runtime, 4);
//     std::vector<framework::Task<std::uint64_t>> sizes;
//     for (auto& name : names)
//         sizes.push_back(group.spawn([&, name] { return measure(name); }));
//     for (auto& size : sizes)
//         total += size.wait().value_or(0);
//
// `spawn` starts the work on the runtime's blocking pool while fewer than `most_running` of
// the group's tasks run there; at the bound it runs the work on the calling thread before
// it returns. So `spawn` never waits for room, a task may spawn into its own group (a walk
// down a tree) without ever deadlocking, and the threads in use are at most `most_running`
// plus the callers. A bound of 0 runs everything on the caller.
//
// Work may refer to the caller's locals as long as the caller waits: for the task
// (`Task::wait`), for the group (`wait`), or by ending the group's life, which waits for
// every task it started. The work and everything it captured are released before its
// outcome is given, so also before `Task::wait` returns. `stop` asks the group's
// work to end early: work that looks at `stop_requested` ends at its next look. Use a group
// from one thread and from its own tasks; `Runtime` must outlive it.
class TaskGroup {
  public:
    TaskGroup(Runtime& runtime, std::size_t most_running);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    template <class F>
    auto spawn(F&& work) -> Task<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto promise = std::make_shared<std::promise<R>>();
        Task<R> handle(promise->get_future());
        std::function<void()> job = [promise, work = std::make_shared<std::decay_t<F>>(std::forward<F>(
                                                  work))]() mutable { settle(*promise, work); };
        if (!start_on_pool(std::move(job)))
            job();
        return handle;
    }

    // Waits until every task started so far has ended.
    void wait();

    void stop() { m_stop.request_stop(); }
    [[nodiscard]] bool stop_requested() const { return m_stop.stop_requested(); }

    struct Shared; // the count of running tasks, which the pool's threads lower

  private:
    // Runs the work and lets it go before its outcome is given, so that whoever waits for
    // the outcome finds what the work captured released.
    template <class R, class W>
    static void settle(std::promise<R>& promise, std::shared_ptr<W>& work) {
        try {
            if constexpr (std::is_void_v<R>) {
                (*work)();
                work.reset();
                promise.set_value();
            } else {
                R value = (*work)();
                work.reset();
                promise.set_value(std::move(value));
            }
        } catch (...) {
            work.reset();
            promise.set_exception(std::current_exception());
        }
    }

    // Starts `job` on the blocking pool when below the bound; false (and `job` untouched)
    // at the bound.
    bool start_on_pool(std::function<void()>&& job);

    Runtime& m_runtime;
    std::shared_ptr<Shared> m_shared;
    std::stop_source m_stop;
};

} // namespace framework
