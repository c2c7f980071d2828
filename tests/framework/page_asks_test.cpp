/*
 * Tests PageAsks, which hands out question ids per window and accepts one answer per question,
 * from the asked window only. A waiter collects that answer or an error within a bound, after
 * which the question is gone. The last test goes through AppHandle::ask, which delivers the id
 * through a PageChannel callback and waits on the shared PageAsks.
 */
#include "framework/command.hpp"
#include "framework/page_asks.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using framework::AskAnswer;
using framework::Json;

namespace {

TEST(PageAsks, IdsAreLongRandomAndDistinct) {
    framework::PageAsks asks;
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        std::string id = asks.open("main");
        // Each id is 32 lowercase hex digits, and 200 opened in a row are all distinct.
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
}

TEST(PageAsks, OnlyTheAskedWindowAnswersAndOnlyOnce) {
    framework::PageAsks asks;
    std::string id = asks.open("main");
    std::string other = asks.open("main");

    // A wrong window is refused without closing the question, since the right window can still
    // answer after it.
    EXPECT_FALSE(asks.answer(id, "settings", Json("from another window")));
    EXPECT_FALSE(asks.answer("0123456789abcdef0123456789abcdef", "main", Json("guessed")));
    EXPECT_TRUE(asks.answer(id, "main", Json("tok-2")));
    // The first accepted answer stands; a second is refused.
    EXPECT_FALSE(asks.answer(id, "main", Json("second answer")));

    AskAnswer answer = asks.wait(id, 1s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json("tok-2"));
    // Once waited for, the question is gone; the other one is still open.
    EXPECT_FALSE(asks.answer(id, "main", Json("late")));
    // An answer can also be an error text, which wait hands back as its error.
    EXPECT_TRUE(asks.answer(other, "main", std::unexpected(std::string("refused"))));
    EXPECT_EQ(asks.wait(other, 1s).error(), "refused");
}

TEST(PageAsks, AnUnansweredQuestionEndsAfterItsBoundAndIsForgotten) {
    framework::PageAsks asks;
    std::string id = asks.open("main");
    auto start = std::chrono::steady_clock::now();
    AskAnswer answer = asks.wait(id, 200ms);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), framework::no_page_answer());
    EXPECT_GE(waited, 200ms);
    // The upper bound only catches a wait that overruns its bound by far.
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(asks.answer(id, "main", Json("too late")));
}

TEST(PageAsks, AnAnswerFromAnotherThreadWakesTheWaiter) {
    framework::PageAsks asks;
    std::string id = asks.open("main");
    auto answered = std::async(std::launch::async, [&] {
        // The answer comes after the waiter has most likely begun waiting, so it must wake it
        // rather than be found at the start.
        std::this_thread::sleep_for(50ms);
        return asks.answer(id, "main", Json("tok-2"));
    });
    auto start = std::chrono::steady_clock::now();
    AskAnswer answer = asks.wait(id, 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(answered.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json("tok-2"));
}

TEST(PageAsks, DroppingAWindowEndsItsQuestionsOnly) {
    framework::PageAsks asks;
    std::string asked_main = asks.open("main");
    std::string asked_other = asks.open("settings");
    // drop_window ends the main window's questions with the given text while the settings question
    // stays open.
    asks.drop_window("main", "the page was reloaded");
    EXPECT_EQ(asks.wait(asked_main, 30s).error(), "the page was reloaded");
    EXPECT_TRUE(asks.answer(asked_other, "settings", Json(1)));
}

// The handle sends the question's id to the delivery of the one window asked, and answers what
// that window's page answered.
TEST(PageAsks, AppHandleAsksOneWindowByIdAndReturnsItsAnswer) {
    auto asks = std::make_shared<framework::PageAsks>();
    std::string delivered_to, delivered_event, delivered_id;
    framework::PageChannel page{
        asks, [&](const std::string& target, const std::string& event, const std::string& id) {
            delivered_to = target;
            delivered_event = event;
            delivered_id = id;
            (void)asks->answer(id, target, Json("tok-2"));
        }};
    framework::AppHandle app(std::make_shared<framework::Runtime>(), {}, page);
    AskAnswer answer = app.ask("main", "renew-access-token", 1s);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json("tok-2"));
    EXPECT_EQ(delivered_to, "main");
    EXPECT_EQ(delivered_event, "renew-access-token");
    EXPECT_EQ(delivered_id.size(), 32u);

    // An event name with a space and '!' makes ask fail.
    EXPECT_FALSE(app.ask("main", "bad name!", 1s));
    framework::AppHandle without_pages(std::make_shared<framework::Runtime>(), {});
    EXPECT_EQ(without_pages.ask("main", "renew-access-token", 1s).error(), framework::no_page_answer());
}

} // namespace
