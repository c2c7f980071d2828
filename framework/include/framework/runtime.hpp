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

// The runtime on which command tasks run: `spawn` starts a task and forgets it;
// `spawn_blocking` runs blocking work on a separate pool and waits for its result.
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
    ElasticPool m_workers;
    ElasticPool m_blocking;
};

} // namespace framework
