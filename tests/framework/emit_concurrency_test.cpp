/*
 * Stress-tests AppHandle::emit from many runtime tasks at once and checks what the event callback
 * received: the count, the order and the exact payload text.
 */
#include "framework/command.hpp"
#include "framework/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Many tasks emit through copies of one application handle at the same moment: every event
// arrives once, whole, and each task's events keep their order. Run under ThreadSanitizer too.
TEST(Emit, ConcurrentEmitsFromManyTasksAllArriveInTaskOrder) {
    constexpr int tasks = 16;
    constexpr int events_per_task = 200;
    std::mutex mutex;
    std::condition_variable all_done;
    std::map<std::string, std::vector<std::string>> received; // event name -> payloads in arrival order
    int finished = 0;

    auto runtime = std::make_shared<framework::Runtime>();
    // The callback runs on the emitting tasks' threads, so each append takes the mutex.
    framework::AppHandle app(runtime, [&](const std::string& event, const std::string& payload) {
        std::lock_guard lock(mutex);
        received[event].push_back(payload);
    });
    // Every task waits at the latch until all have started, so the emits overlap instead of
    // running one task after another.
    std::latch start(tasks);
    for (int task = 0; task < tasks; ++task) {
        // app is captured by value, giving each task its own copy of the handle.
        runtime->spawn([&, app, task] {
            start.arrive_and_wait();
            const std::string name = "progress-" + std::to_string(task);
            for (int i = 0; i < events_per_task; ++i) {
                framework::Json payload;
                payload["task"] = task;
                payload["downloaded"] = i;
                EXPECT_TRUE(app.emit(name, payload));
            }
            std::lock_guard lock(mutex);
            ++finished;
            all_done.notify_one();
        });
    }
    std::unique_lock lock(mutex);
    // A 60 s bound makes a lost event fail the test rather than hang it.
    ASSERT_TRUE(all_done.wait_for(lock, 60s, [&] { return finished == tasks; }));
    ASSERT_EQ(received.size(), std::size_t(tasks));
    for (int task = 0; task < tasks; ++task) {
        const auto& payloads = received["progress-" + std::to_string(task)];
        ASSERT_EQ(payloads.size(), std::size_t(events_per_task));
        for (int i = 0; i < events_per_task; ++i)
            EXPECT_EQ(payloads[i],
                      R"({"task":)" + std::to_string(task) + R"(,"downloaded":)" + std::to_string(i) + "}");
    }
}

} // namespace
