/*
 * Tests two things. ReloadBound allows a reload only while fewer than its limit have been allowed
 * within a trailing window, three per minute unless given other values. is_entry_document accepts
 * the entry address alone, with or without a query or fragment.
 */
#include "framework/page_recovery.hpp"

#include <gtest/gtest.h>

using framework::ReloadBound;
using namespace std::chrono_literals;

namespace {

// A fixed time point: tests pass every moment explicitly, so no real clock is read.
const ReloadBound::Clock::time_point start{};

TEST(ReloadBound, AllowsThreeReloadsInAMinuteThenRefuses) {
    ReloadBound bound;
    EXPECT_TRUE(bound.try_reload(start));
    EXPECT_TRUE(bound.try_reload(start + 1s));
    EXPECT_TRUE(bound.try_reload(start + 2s));
    EXPECT_FALSE(bound.try_reload(start + 59s));
    // A refused reload is not counted: once the first has left the minute, one more fits.
    EXPECT_TRUE(bound.try_reload(start + 60s));
    EXPECT_FALSE(bound.try_reload(start + 60s));
}

TEST(ReloadBound, CountsOnlyTheLastMinute) {
    ReloadBound bound;
    // One crash every 25 s never reaches three within a minute... until two fall into it.
    for (auto at : {0s, 25s, 50s, 75s, 100s, 125s})
        EXPECT_TRUE(bound.try_reload(start + at)) << at.count();
    // 130 - 60 = 70, so the reload at 50 s has left while the last three remain.
    EXPECT_FALSE(bound.try_reload(start + 130s)); // 75, 100 and 125 are within the minute
}

TEST(ReloadBound, StartsAfreshAfterAReset) {
    // A limit of one reload per minute.
    ReloadBound bound(1, 1min);
    EXPECT_TRUE(bound.try_reload(start));
    EXPECT_FALSE(bound.try_reload(start + 1s));
    bound.reset();
    EXPECT_TRUE(bound.try_reload(start + 2s));
}

TEST(EntryDocument, IsTheEntryAddressOnly) {
    const std::string_view entry = "orvik://localhost/index.html";
    struct Case {
        std::string_view uri;
        bool entry;
    };
    for (auto [uri, expected] : std::initializer_list<Case>{
             {"orvik://localhost/index.html", true},
             {"orvik://localhost/index.html#top", true},
             {"orvik://localhost/index.html?x=1", true},
             {"orvik://localhost/assets/index-E70W3E8Q.js", false},
             {"orvik://localhost/", false},
             {"orvik://localhost/index.html.js", false},
             {"orvik://localhost/index.htm", false},
             {"orvik://localhost/index.html/../assets/a.js", false},
             {"orvik://localhost.evil/index.html", false},
             {"http://127.0.0.1/index.html", false},
             {"", false},
         }) {
        EXPECT_EQ(framework::is_entry_document(uri, entry), expected) << uri;
    }
    // An empty entry matches nothing, not even an empty address.
    EXPECT_FALSE(framework::is_entry_document("", ""));
    EXPECT_FALSE(framework::is_entry_document("orvik://localhost/index.html", ""));
}

} // namespace
