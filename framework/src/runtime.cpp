#include "framework/runtime.hpp"

#include <pthread.h>

namespace framework {

struct ElasticPool::Shared {
    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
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

void worker_loop(std::shared_ptr<ElasticPool::Shared> shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        ++shared->idle;
        bool woken = shared->wake.wait_for(lock, shared->options.idle_timeout,
                                           [&] { return shared->stopping || !shared->jobs.empty(); });
        --shared->idle;
        if (!woken || (shared->jobs.empty() && shared->stopping))
            return;
        auto job = std::move(shared->jobs.front());
        shared->jobs.pop_front();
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
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
        need_thread = m_shared->jobs.size() > m_shared->idle;
    }
    // Woken after the lock is released, so that the worker does not wake only to wait for it.
    m_shared->wake.notify_one();
    if (need_thread && !start_worker(m_shared)) {
        // No new thread could be had: an existing worker takes the job when it is free.
    }
}

Runtime::Runtime() : m_workers(ElasticPool::Options{}), m_blocking(ElasticPool::Options{}) {}

} // namespace framework
