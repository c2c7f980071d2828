/*
 * Checks how platform::UniqueFd owns a descriptor: moves hand it on, assignment closes what was
 * held, release gives it up without closing and reset closes it.
 */
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// F_GETFD fails with EBADF on a closed descriptor, so this tells open from closed without changing
// either.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Each descriptor is closed exactly once, by its last owner; a released one not at all.
TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOver) {
    int first = open_null();
    int second = open_null();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    {
        platform::UniqueFd a(first);
        platform::UniqueFd b(std::move(a));
        EXPECT_FALSE(a.is_open());
        EXPECT_EQ(b.get(), first);

        platform::UniqueFd c(second);
        c = std::move(b); // closes `second`, takes `first`
        EXPECT_FALSE(is_open(second));
        EXPECT_TRUE(is_open(first));
        // Self-move assignment must keep the descriptor open.
        c = std::move(c);
        EXPECT_TRUE(is_open(first));
    }
    EXPECT_FALSE(is_open(first));

    int kept = open_null();
    {
        platform::UniqueFd owner(kept);
        EXPECT_EQ(owner.release(), kept);
    }
    EXPECT_TRUE(is_open(kept));
    platform::UniqueFd reset_one(kept);
    reset_one.reset();
    EXPECT_FALSE(is_open(kept));
}

} // namespace
