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

    // Runs `work` on the blocking pool and waits for it. The error is the description of a
    // job that ended without a result (it threw); callers turn it into their own text.
    template <class F>
    auto spawn_blocking(F&& work) -> std::expected<std::invoke_result_t<F>, std::string> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        m_blocking.submit([task] { (*task)(); });
        try {
            if constexpr (std::is_void_v<R>) {
                result.get();
                return {};
            } else {
                return result.get();
            }
        } catch (const std::exception& e) {
            return std::unexpected(std::string("task panicked: ") + e.what());
        } catch (...) {
            return std::unexpected(std::string("task panicked"));
        }
    }

  private:
    friend class TaskGroup;

    ElasticPool m_workers;
    ElasticPool m_blocking;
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

    // Waits for the task to end and hands its outcome over; call it once.
    [[nodiscard]] TaskOutcome<R> wait() {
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
            return std::unexpected(std::string("task panicked: ") + e.what());
        } catch (...) {
            return std::unexpected(std::string("task panicked"));
        }
    }

  private:
    std::future<R> m_result;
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
