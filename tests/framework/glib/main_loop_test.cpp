/*
 * Tests queue_on_main_loop and run_on_main_thread against a private GMainContext that SetUp makes
 * the test thread own. Queued work waits for the loop and runs by priority, then in queue order.
 * run_on_main_thread runs at once only on the owning thread and otherwise queues. CountedWork
 * checks that each piece of work is destroyed exactly once, whether it ran at once, from the queue
 * or never.
 */
#include "main_loop.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using framework::MainLoopPriority;
using framework::queue_on_main_loop;
using framework::run_on_main_thread;

struct Counts {
    // Atomic because work can be moved and destroyed on worker threads.
    std::atomic<int> runs = 0;
    std::atomic<int> destroyed = 0;
};

// Move-only work that counts its runs and the destruction of the one live instance.
class CountedWork {
  public:
    explicit CountedWork(Counts& counts) : m_counts(&counts), m_move_only(std::make_unique<int>(0)) {}
    // The moved-from instance gives up its Counts, so only the one live instance counts its
    // destruction.
    CountedWork(CountedWork&& other) noexcept
        : m_counts(std::exchange(other.m_counts, nullptr)), m_move_only(std::move(other.m_move_only)) {}
    CountedWork& operator=(CountedWork&&) = delete;
    ~CountedWork() {
        if (m_counts != nullptr)
            ++m_counts->destroyed;
    }
    void operator()() { ++m_counts->runs; }

  private:
    Counts* m_counts;
    // Makes the type move-only, so the functions under test must accept work that cannot be
    // copied.
    std::unique_ptr<int> m_move_only;
};

// A main context of the test's own, owned by the test's thread as the GTK thread owns the default one.
class MainLoop : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(g_main_context_acquire(context)); }
    // context is nullptr here when a test has already released and unreffed it.
    void TearDown() override {
        if (context != nullptr) {
            g_main_context_release(context);
            g_main_context_unref(context);
        }
    }
    void run_pending() {
        // Non-blocking iterations repeat until none dispatches anything, draining every ready
        // source.
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    GMainContext* context = g_main_context_new();
};

TEST_F(MainLoop, QueuedWorkRunsByPriorityThenInOrderAndNeverAtOnce) {
    std::string order;
    queue_on_main_loop(
        MainLoopPriority::idle, [&] { order += "close "; }, context);
    queue_on_main_loop(
        MainLoopPriority::normal, [&] { order += "reply1 "; }, context);
    queue_on_main_loop(
        MainLoopPriority::normal, [&] { order += "reply2 "; }, context);
    EXPECT_EQ(order, "") << "queued on the owning thread, yet run before the loop ran";
    run_pending();
    // Normal work runs before idle work queued earlier, and the two normal items keep their order.
    EXPECT_EQ(order, "reply1 reply2 close ");
}

TEST_F(MainLoop, OnTheOwningThreadWorkRunsAtOnceAheadOfQueuedWork) {
    std::string order;
    queue_on_main_loop(
        MainLoopPriority::normal, [&] { order += "queued "; }, context);
    run_on_main_thread([&] { order += "now "; }, context);
    EXPECT_EQ(order, "now ");
    run_pending();
    EXPECT_EQ(order, "now queued ");
}

TEST_F(MainLoop, WorkFromAnotherThreadRunsOnTheOwningThreadInItsTurn) {
    std::string order;
    std::thread::id ran_on;
    queue_on_main_loop(
        MainLoopPriority::idle, [&] { order += "close "; }, context);
    std::thread worker([&] {
        run_on_main_thread(
            [&] {
                ran_on = std::this_thread::get_id();
                order += "reply ";
            },
            context);
    });
    worker.join();
    // The worker does not own the context, so its work was only queued and nothing has run yet.
    EXPECT_EQ(order, "");
    run_pending();
    // The worker's work runs ahead of the idle close queued before it, so it was queued above idle
    // priority.
    EXPECT_EQ(order, "reply close ");
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(MainLoop, AThreadThatDoesNotOwnTheContextNeverRunsTheWorkItself) {
    g_main_context_release(context); // nobody owns it now, and no loop runs
    Counts counts;
    std::thread worker([&] { run_on_main_thread(CountedWork(counts), context); });
    worker.join();
    // With no owner, even the test thread's own call queues its work.
    run_on_main_thread(CountedWork(counts), context);
    EXPECT_EQ(counts.runs, 0);
    ASSERT_TRUE(g_main_context_acquire(context));
    run_pending();
    EXPECT_EQ(counts.runs, 2);
    // Two destructions for two runs, because the moved-from temporaries count nothing.
    EXPECT_EQ(counts.destroyed, 2);
}

TEST_F(MainLoop, WorkIsDestroyedOnceWhetherItRanAtOnceQueuedOrNever) {
    Counts at_once, queued, from_worker;
    run_on_main_thread(CountedWork(at_once), context);
    queue_on_main_loop(MainLoopPriority::idle, CountedWork(queued), context);
    std::thread([&] { run_on_main_thread(CountedWork(from_worker), context); }).join();
    EXPECT_EQ(at_once.destroyed, 1);
    // Queued work is kept alive until the loop runs it.
    EXPECT_EQ(queued.destroyed, 0);
    run_pending();
    for (const Counts* counts : {&at_once, &queued, &from_worker}) {
        EXPECT_EQ(counts->runs, 1);
        EXPECT_EQ(counts->destroyed, 1);
    }

    // Work whose loop never runs goes with its context: nothing it holds stays behind.
    Counts never;
    for (int i = 0; i < 10000; ++i)
        queue_on_main_loop(i % 2 ? MainLoopPriority::idle : MainLoopPriority::normal, CountedWork(never),
                           context);
    std::thread([&] { run_on_main_thread(CountedWork(never), context); }).join();
    g_main_context_release(context);
    // Release comes before the last unref, and context is left nullptr so TearDown does neither
    // again.
    g_main_context_unref(std::exchange(context, nullptr));
    EXPECT_EQ(never.runs, 0);
    EXPECT_EQ(never.destroyed, 10001);
}

} // namespace
