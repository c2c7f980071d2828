#include "framework/hand_over.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using framework::HandOver;

namespace {

TEST(HandOver, AValueOfferedBeforeOrWhileTheWaiterWaitsReachesIt) {
    HandOver<std::string> early;
    EXPECT_FALSE(early.offer("before"));
    EXPECT_EQ(early.wait_for(0us), "before");

    HandOver<std::string> late;
    std::thread giver([&] {
        std::this_thread::sleep_for(1ms);
        EXPECT_FALSE(late.offer("while"));
    });
    EXPECT_EQ(late.wait_for(10s), "while");
    giver.join();
}

TEST(HandOver, AValueOfferedAfterTheWaitEndedIsGivenBack) {
    HandOver<std::string> hand_over;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hand_over.wait_for(2ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2ms);
    EXPECT_EQ(hand_over.offer("late"), "late");
}

// As the window uses it: the value owns the record that holds the hand-over, and the waiter lets
// it go at once. Offers land just before, during and after the end of the wait; each value ends
// up in exactly one pair of hands, and the record is released exactly once (the sanitizers
// catch an offer that touches it after the waiter let it go).
TEST(HandOver, EachValueEndsUpOnceWhenOfferAndTheWaitsEndMeet) {
    struct Record;
    struct Value {
        std::shared_ptr<Record> owner;
        int number;
    };
    struct Record {
        HandOver<Value> hand_over;
        std::atomic<int>* released;
        ~Record() { released->fetch_add(1); }
    };
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay_us(0, 60);
    constexpr int rounds = 2000;
    std::atomic<int> released = 0;
    int taken = 0;
    int given_back = 0;
    for (int round = 0; round < rounds; ++round) {
        auto record = std::make_shared<Record>();
        record->released = &released;
        const auto delay = std::chrono::microseconds(delay_us(random));
        std::optional<Value> back;
        std::thread giver([&back, delay, owner = record]() mutable {
            std::this_thread::sleep_for(delay);
            Record& held = *owner;
            back = held.hand_over.offer(Value{std::move(owner), 1});
        });
        Record& held = *record;
        record.reset();
        std::optional<Value> got = held.hand_over.wait_for(30us);
        if (got) {
            EXPECT_EQ(got->number, 1);
            ++taken;
        }
        got.reset(); // may release the record while the giver is still inside offer
        giver.join();
        if (back) {
            EXPECT_EQ(back->number, 1);
            ++given_back;
        }
        back.reset();
    }
    EXPECT_EQ(taken + given_back, rounds);
    EXPECT_EQ(released.load(), rounds);
}

} // namespace
