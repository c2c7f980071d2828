#include "framework/command.hpp"
#include "framework/runtime.hpp"

#include <atomic>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Runtime, QuickTaskIsNotHeldUpByBlockedOnes) {
    auto runtime = std::make_shared<framework::Runtime>();
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::latch all_blocked(32);
    // Sixteen tasks stuck in blocking-pool jobs and sixteen stuck waiting themselves.
    for (int i = 0; i < 16; ++i) {
        runtime->spawn([runtime, release, &all_blocked] {
            auto r = runtime->spawn_blocking([release, &all_blocked] {
                all_blocked.count_down();
                release.wait_for(10s);
            });
            (void)r;
        });
        runtime->spawn([release, &all_blocked] {
            all_blocked.count_down();
            release.wait_for(10s);
        });
    }
    all_blocked.wait();
    // Answered while all thirty-two are still held (they wait up to 10 s), so nothing queued it
    // behind them.
    std::promise<int> answer;
    auto answered = answer.get_future();
    runtime->spawn([&] { answer.set_value(*runtime->spawn_blocking([] { return 7; })); });
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answered.get(), 7);
    release_promise.set_value();
}

// Jobs come from several threads at random moments: while workers spin for the next one, just as
// a spin ends, and after the workers went to sleep. Every one runs at once: a sleeping worker
// would only look again after its idle time of a minute.
TEST(ElasticPool, SpinningWorkersLoseNoJob) {
    framework::ElasticPool pool(
        framework::ElasticPool::Options{.idle_timeout = 60s, .spin = std::chrono::microseconds(300)});
    constexpr int submitters = 4;
    constexpr int per_submitter = 300;
    std::atomic<int> done = 0;
    std::promise<void> all_done;
    std::vector<std::thread> threads;
    for (int t = 0; t < submitters; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            std::uniform_int_distribution<int> pause_us(0, 600);
            for (int i = 0; i < per_submitter; ++i) {
                pool.submit([&] {
                    if (done.fetch_add(1) + 1 == submitters * per_submitter)
                        all_done.set_value();
                });
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready) << done.load() << " jobs ran";
}

// Once out of jobs, a worker looks for the next one for its spin time only, then sleeps: an
// idle pool costs no processor time.
TEST(ElasticPool, IdleWorkersSleepAfterTheirSpin) {
    auto cpu_time = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    framework::ElasticPool pool(framework::ElasticPool::Options{.spin = std::chrono::milliseconds(2)});
    for (int i = 0; i < 4; ++i) {
        std::promise<void> ran;
        pool.submit([&] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    }
    std::this_thread::sleep_for(50ms);
    auto before = cpu_time();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(cpu_time() - before, 100ms);
}

TEST(Runtime, BlockingJobThatThrowsEndsWithoutAResult) {
    framework::Runtime runtime;
    auto result = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("disk on fire"), std::string::npos);
    auto fine = runtime.spawn_blocking([] {});
    EXPECT_TRUE(fine);
}

TEST(Emit, RefusesBadEventNamesAndRendersCompactJson) {
    std::vector<std::pair<std::string, std::string>> sent;
    framework::AppHandle app(std::make_shared<framework::Runtime>(),
                             [&](const std::string& e, const std::string& p) { sent.emplace_back(e, p); });
    framework::Json payload;
    payload["project_slug"] = "a";
    payload["downloaded"] = 1;
    payload["total"] = 2;
    payload["speed_bps"] = 0.0;
    ASSERT_TRUE(app.emit("download-progress", payload));
    ASSERT_TRUE(app.emit("a/b:c_d-9", nullptr));
    auto bad = app.emit("bad name", payload);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, R"({"project_slug":"a","downloaded":1,"total":2,"speed_bps":0.0})");
}

TEST(Reply, AnswersOnceAndRendersEscapes) {
    std::vector<framework::Reply::Answer> answers;
    {
        framework::Reply reply([&](framework::Reply::Answer a) { answers.push_back(std::move(a)); });
        reply.resolve(framework::Json("q\"b\\\b\t\n\f\r\x01\x1f é/"));
        reply.reject("ignored");
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].text, "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f é/\"");
}

// WebKit takes an error text as a C string: a NUL in any reply arrives as U+FFFD, the text after
// it whole, in error texts and in the strings (keys included) of answered values alike.
TEST(Reply, ANulArrivesAsAReplacementCharacterWithTheTailKept) {
    using framework::Json;
    using namespace std::string_literals;
    struct Case {
        const char* name;
        bool ok;
        Json value;
        std::string error;
        std::string text;
    };
    const Case cases[] = {
        {"error",
         false,
         {},
         "Directory not found: /nonexistent\0/tail"s,
         "Directory not found: /nonexistent\xEF\xBF\xBD/tail"},
        {"error of NULs only", false, {}, "\0\0"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"value", true, Json("a\0b"s), {}, R"("a\ufffdb")"},
        {"key and value", true, Json{{"k\0"s, {"\0"s, 1}}}, {}, R"({"k\ufffd":["\ufffd",1]})"},
        {"escaped backslash before u0000 text", true, Json("\\u0000"), {}, R"("\\u0000")"},
        {"backslash then NUL", true, Json("\\\0"s), {}, R"("\\\ufffd")"},
    };
    for (const Case& c : cases) {
        std::optional<framework::Reply::Answer> answer;
        framework::Reply reply([&](framework::Reply::Answer a) { answer = std::move(a); });
        if (c.ok)
            reply.resolve(c.value);
        else
            reply.reject(c.error);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->ok, c.ok) << c.name;
        EXPECT_EQ(answer->text, c.text) << c.name;
    }
}

} // namespace
