#include "framework/runtime.hpp"

#include <atomic>
#include <pthread.h>
#include <thread>

namespace framework {

struct ElasticPool::Shared {
    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;                // threads free for a job: spinning or waiting on `wake`
    std::size_t spinning = 0;            // of those, the ones looking at `queued` instead of waiting
    std::atomic<std::size_t> queued = 0; // jobs.size(), readable without the lock
    bool stopping = false;
};

namespace {

void worker_loop(std::shared_ptr<ElasticPool::Shared> shared);

// Starts a detached thread with the pool's stack size; false when the system refuses.
bool start_worker(const std::shared_ptr<ElasticPool::Shared>& shared) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, shared->options.stack_size);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* arg = new std::shared_ptr<ElasticPool::Shared>(shared);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<std::shared_ptr<ElasticPool::Shared>> owned(
                static_cast<std::shared_ptr<ElasticPool::Shared>*>(p));
            pthread_setname_np(pthread_self(), (*owned)->options.name.substr(0, 15).c_str());
            worker_loop(std::move(*owned));
            return nullptr;
        },
        arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return false;
    }
    return true;
}

// Looks for a job for up to the pool's spin time without the lock; the lock is held again on
// return. A job submitted meanwhile is taken without a wake-up.
void spin_for_job(ElasticPool::Shared& shared, std::unique_lock<std::mutex>& lock) {
    ++shared.spinning;
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + shared.options.spin;
    while (shared.queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    lock.lock();
    --shared.spinning;
}

void worker_loop(std::shared_ptr<ElasticPool::Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        if (shared->jobs.empty() && shared->options.spin.count() > 0)
            spin_for_job(*shared, lock);
        bool woken = shared->wake.wait_for(lock, shared->options.idle_timeout,
                                           [&] { return shared->stopping || !shared->jobs.empty(); });
        --shared->idle;
        if (!woken || (shared->jobs.empty() && shared->stopping))
            return;
        auto job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        shared->queued.store(shared->jobs.size(), std::memory_order_relaxed);
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job's own failure is its business; the worker stays available.
        }
        job = nullptr;
        lock.lock();
    }
}

} // namespace

ElasticPool::ElasticPool(Options options) : m_shared(std::make_shared<Shared>()) {
    m_shared->options = options;
}

ElasticPool::~ElasticPool() {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
    m_shared->wake.notify_all();
}

void ElasticPool::submit(std::function<void()> job) {
    bool need_thread;
    bool need_wake;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
        m_shared->queued.store(m_shared->jobs.size(), std::memory_order_relaxed);
        need_thread = m_shared->jobs.size() > m_shared->idle;
        // A spinning thread takes the job by itself; one waiting on `wake` needs a wake-up.
        need_wake = m_shared->jobs.size() > m_shared->spinning;
    }
    // Woken after the lock is released, so that the worker does not wake only to wait for it.
    if (need_wake)
        m_shared->wake.notify_one();
    if (need_thread && !start_worker(m_shared)) {
        // No new thread could be had: an existing worker takes the job when it is free.
    }
}

// Command workers look for the next call a little while before they sleep: a page that awaits
// one small command after another then hands each to a thread that is awake, instead of paying
// for waking a sleeping thread and its core on every call. Idle, they sleep after 2 ms.
Runtime::Runtime()
    : m_workers(ElasticPool::Options{.spin = std::chrono::milliseconds(2), .name = "worker"}),
      m_blocking(ElasticPool::Options{.name = "blocking"}) {}

struct TaskGroup::Shared {
    std::size_t most_running;
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0; // tasks of the group on the pool, under `mutex`
};

TaskGroup::TaskGroup(Runtime& runtime, std::size_t most_running)
    : m_runtime(runtime), m_shared(std::make_shared<Shared>()) {
    m_shared->most_running = most_running;
}

TaskGroup::~TaskGroup() {
    wait();
}

void TaskGroup::wait() {
    std::unique_lock lock(m_shared->mutex);
    m_shared->ended.wait(lock, [&] { return m_shared->running == 0; });
}

bool TaskGroup::start_on_pool(std::function<void()>&& job) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->running >= m_shared->most_running)
            return false;
        ++m_shared->running;
    }
    // The job keeps the count alive: the group may be gone by the time it is lowered.
    m_runtime.m_blocking.submit([job = std::move(job), shared = m_shared]() mutable {
        job();
        job = nullptr;
        std::lock_guard lock(shared->mutex);
        --shared->running;
        shared->ended.notify_all();
    });
    return true;
}

} // namespace framework
