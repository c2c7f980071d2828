/*
 * Checks that run_on_named_thread runs work on its own thread with the asked name and stack size
 * and answers once that work has run. When the work throws, or the thread cannot be created at
 * all, it answers an error text instead of a value.
 */
#include "framework/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>

namespace {

TEST(NamedThread, RunsTheWorkWithItsNameAndStack) {
    std::string name;
    std::size_t stack = 0;
    auto done = framework::run_on_named_thread("a-thirty-two-character-long-name", 8 * 1024 * 1024, [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        // pthread_getattr_np reads back the running thread's real stack size, which may be larger
        // than the one asked for, so the check below is a lower bound.
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(name, "a-thirty-two-ch"); // the kernel keeps 15 bytes
    EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(NamedThread, ReportsWorkThatFailed) {
    auto done =
        framework::run_on_named_thread("failing", 1024 * 1024, [] { throw std::runtime_error("broken"); });
    ASSERT_FALSE(done.has_value());
    // The error is the exception's what() text as it stands, with no prefix added.
    EXPECT_EQ(done.error(), "broken");
}

TEST(NamedThread, ReportsAThreadThatCannotStart) {
    // A stack far beyond the address space cannot be had.
    auto done = framework::run_on_named_thread("huge", std::size_t{1} << 62, [] {});
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().starts_with("unable to create thread with ")) << done.error();
}

} // namespace
