#include "framework/command.hpp"
#include "framework/runtime.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>
#include <thread>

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

} // namespace
