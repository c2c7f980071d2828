#include "framework/runtime.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Two tasks hold the group's two places on the pool; the third runs on the caller before
// spawn returns, and the pool never runs more than two of the group's tasks.
TEST(TaskGroup, AtItsBoundWorkRunsOnTheCaller) {
    framework::Runtime runtime;
    framework::TaskGroup group(runtime, 2);
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::latch both_started(2);
    std::vector<framework::Task<std::thread::id>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(group.spawn([&, release] {
            both_started.count_down();
            release.wait();
            return std::this_thread::get_id();
        }));
    }
    both_started.wait();
    auto third = group.spawn([] { return std::this_thread::get_id(); });
    ASSERT_TRUE(third.finished());
    EXPECT_EQ(*third.wait(), std::this_thread::get_id());
    EXPECT_FALSE(held[0].finished());
    release_promise.set_value();
    for (auto& task : held) {
        auto ran_on = task.wait();
        ASSERT_TRUE(ran_on);
        EXPECT_NE(*ran_on, std::this_thread::get_id());
    }
    // Once the group saw them end, their places are free again.
    group.wait();
    auto fourth = group.spawn([] { return std::this_thread::get_id(); });
    EXPECT_NE(*fourth.wait(), std::this_thread::get_id());
}

TEST(TaskGroup, BoundZeroRunsEverythingOnTheCaller) {
    framework::Runtime runtime;
    framework::TaskGroup group(runtime, 0);
    for (int i = 0; i < 3; ++i) {
        auto task = group.spawn([] { return std::this_thread::get_id(); });
        EXPECT_EQ(*task.wait(), std::this_thread::get_id());
    }
}

// Tasks that spawn into their own group and wait for what they spawned (a walk down a tree)
// finish with a small bound, and no more of them run on the pool than the bound.
TEST(TaskGroup, NestedSpawnsNeverDeadlockAndKeepTheBound) {
    framework::Runtime runtime;
    constexpr std::size_t bound = 3;
    framework::TaskGroup group(runtime, bound);
    std::atomic<int> on_pool = 0;
    std::atomic<int> most_on_pool = 0;
    // A pool thread counts once, also while it runs a child of its own task.
    static thread_local int nesting = 0;
    std::function<long(int)> leaves = [&](int depth) -> long {
        bool on_pool_thread = thread_name() == "blocking";
        bool pooled = on_pool_thread && nesting++ == 0;
        if (pooled) {
            int now = ++on_pool;
            for (int seen = most_on_pool; now > seen && !most_on_pool.compare_exchange_weak(seen, now);) {
            }
        }
        long total = 0;
        if (depth == 0) {
            total = 1;
        } else {
            std::vector<framework::Task<long>> children;
            for (int i = 0; i < 4; ++i)
                children.push_back(group.spawn([&, depth] { return leaves(depth - 1); }));
            for (auto& child : children)
                total += child.wait().value_or(-1000000);
        }
        if (on_pool_thread)
            --nesting;
        if (pooled)
            --on_pool;
        return total;
    };
    auto top = std::async(std::launch::async, [&] { return leaves(6); });
    ASSERT_EQ(top.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(top.get(), 4096);
    EXPECT_LE(most_on_pool.load(), static_cast<int>(bound));
}

TEST(TaskGroup, OutcomesCarryValuesAndThrownErrors) {
    framework::Runtime runtime;
    framework::TaskGroup group(runtime, 4);
    auto value = group.spawn([] { return std::string("seven"); });
    auto nothing = group.spawn([] {});
    auto thrown = group.spawn([]() -> int { throw std::runtime_error("boom"); });
    auto thrown_other = group.spawn([]() -> int { throw 7; });
    // Work that answers an error value has it as its outcome, not nested in another.
    auto refused = group.spawn([]() -> std::expected<int, std::string> { return std::unexpected("no"); });
    auto thrown_refusal =
        group.spawn([]() -> std::expected<int, std::string> { throw std::runtime_error("x"); });
    EXPECT_EQ(refused.wait().error(), "no");
    EXPECT_EQ(thrown_refusal.wait().error(), "task panicked: x");
    EXPECT_EQ(value.wait(), "seven");
    EXPECT_TRUE(nothing.wait());
    EXPECT_EQ(thrown.wait().error(), "task panicked: boom");
    EXPECT_EQ(thrown_other.wait().error(), "task panicked");
    // A failed task frees its place like any other.
    group.wait();
    auto after = group.spawn([] { return thread_name(); });
    EXPECT_EQ(after.wait(), "blocking");
}

// Waiting for a task or the group, or ending the group, waits for every task concerned,
// including the ones whose handles were dropped; what the work held is released by then.
TEST(TaskGroup, WaitAndEndWaitForEveryTaskAndItsCaptures) {
    framework::Runtime runtime;
    struct Holder {
        std::atomic<int>* released;
        Holder(std::atomic<int>* to_count) : released(to_count) {}
        Holder(Holder&& other) noexcept : released(std::exchange(other.released, nullptr)) {}
        ~Holder() {
            if (released)
                ++*released;
        }
    };
    std::atomic<int> ran = 0;
    std::atomic<int> released = 0;
    {
        framework::TaskGroup group(runtime, 8);
        auto one = group.spawn([holder = Holder(&released)] { std::this_thread::sleep_for(20ms); });
        ASSERT_TRUE(one.wait());
        EXPECT_EQ(released.load(), 1);
        released = 0;
        for (int i = 0; i < 8; ++i) {
            (void)group.spawn([&ran, holder = Holder(&released)] {
                std::this_thread::sleep_for(20ms);
                ++ran;
            });
        }
        group.wait();
        EXPECT_EQ(ran.load(), 8);
        EXPECT_EQ(released.load(), 8);
        for (int i = 0; i < 8; ++i) {
            (void)group.spawn([&ran] {
                std::this_thread::sleep_for(20ms);
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 16);
}

TEST(TaskGroup, StopIsSeenByRunningWork) {
    framework::Runtime runtime;
    framework::TaskGroup group(runtime, 2);
    std::latch started(1);
    auto looping = group.spawn([&] {
        started.count_down();
        int looks = 0;
        while (!group.stop_requested())
            ++looks, std::this_thread::yield();
        return looks >= 0;
    });
    started.wait();
    EXPECT_FALSE(group.stop_requested());
    group.stop();
    EXPECT_EQ(looping.wait(), true);
}

// Blocking work answers flat outcomes too; a caller says what a panic becomes: a text of its
// own, or an outcome.
TEST(Runtime, BlockingOutcomesDoNotNestAndPanicsAnswerWhatTheCallerSays) {
    framework::Runtime runtime;
    using Counted = std::expected<int, std::string>;
    auto failing = [](bool throws) {
        return [throws]() -> Counted {
            if (throws)
                throw std::runtime_error("disk on fire");
            return std::unexpected("refused");
        };
    };
    EXPECT_EQ(runtime.spawn_blocking(failing(false)).error(), "refused");
    EXPECT_EQ(runtime.spawn_blocking(failing(true)).error(), "task panicked: disk on fire");
    EXPECT_EQ(
        runtime.spawn_blocking(failing(false), framework::fixed_panic_text("background task failed")).error(),
        "refused");
    EXPECT_EQ(
        runtime.spawn_blocking(failing(true), framework::fixed_panic_text("background task failed")).error(),
        "background task failed");
    EXPECT_EQ(
        runtime.spawn_blocking(failing(true), [](const std::string& d) { return "Task join error: " + d; })
            .error(),
        "Task join error: task panicked: disk on fire");
    EXPECT_EQ(runtime.spawn_blocking(failing(true), [](const std::string&) { return Counted(0); }),
              Counted(0));
    EXPECT_EQ(runtime.spawn_blocking([] { return 5; }), Counted(5));
}

// Every thread of the runtime has a name that tells its pool.
TEST(Runtime, ThreadsAreNamedByTheirPool) {
    framework::Runtime runtime;
    std::promise<std::string> worker;
    runtime.spawn([&] { worker.set_value(thread_name()); });
    auto worker_name = worker.get_future();
    ASSERT_EQ(worker_name.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(worker_name.get(), "worker");
    EXPECT_EQ(runtime.spawn_blocking([] { return thread_name(); }), "blocking");
}

} // namespace
