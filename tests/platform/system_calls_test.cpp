/*
 * Tests the posix wrappers. Each returns an expected whose error keeps the call's name and errno
 * and renders the system's message with the errno appended. Paths holding a NUL are refused by the
 * wrapper with EINVAL, and the pipe, write_all, read and directory-stream wrappers are exercised
 * end to end.
 */
#include "support/temp_dir.hpp"
#include "system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace posix = platform::posix;

// A failure names its call and keeps the errno; its text is the one the commands answer.
TEST(SystemCalls, AFailureNamesTheCallAndKeepsTheSystemsText) {
    support::TempDir dir;
    const std::string missing = dir / "missing";
    auto opened = posix::open(missing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().call, "open");
    EXPECT_EQ(opened.error().code, ENOENT);
    EXPECT_EQ(opened.error().text(), "No such file or directory (os error 2)");
    // described() puts the call's name in front of text().
    EXPECT_EQ(opened.error().described(), "open: No such file or directory (os error 2)");

    auto renamed = posix::rename(missing.c_str(), (dir / "other").c_str());
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().call, "rename");
}

// A path or name holding a NUL is refused by the wrapper itself: cut short at the NUL, it would
// name the file before it, which exists here and must stay untouched.
TEST(SystemCalls, APathHoldingANulIsRefusedBeforeTheSystemSeesIt) {
    support::TempDir dir;
    support::write_file(dir / "kept", "k");
    // cut holds the kept file's path, a NUL, then "tail". As a C string it would stop at the NUL
    // and name kept itself.
    const std::string cut = (dir / "kept") + std::string(1, '\0') + "tail";
    const int here = AT_FDCWD;
    struct Case {
        const char* call;
        posix::SystemError error;
    };
    // Each wrapper is called once and its failure kept. unlink on cut is the call that would
    // otherwise delete kept.
    const Case cases[] = {
        {"open", posix::open(cut, O_RDONLY | O_CLOEXEC).error()},
        {"openat", posix::openat(here, cut, O_RDONLY | O_CLOEXEC).error()},
        {"lstat", posix::lstat(cut).error()},
        {"unlink", posix::unlink(cut).error()},
        {"unlinkat", posix::unlinkat(here, cut, 0).error()},
        {"rename", posix::rename(dir / "kept", cut).error()},
        {"renameat", posix::renameat(here, cut, here, dir / "moved").error()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.call, c.call);
        EXPECT_EQ(c.error.code, EINVAL) << c.call;
        EXPECT_EQ(c.error.text(), "path contains a NUL character") << c.call;
    }
    // kept's content survives every one of the calls.
    EXPECT_EQ(support::read_text(dir / "kept"), "k");
}

TEST(SystemCalls, PipesCarryEveryByteAndListingsSkipTheDotEntries) {
    auto ends = posix::pipe2(O_CLOEXEC);
    ASSERT_TRUE(ends);
    const std::string message = "through the pipe";
    ASSERT_TRUE(posix::write_all(ends->second.get(), std::as_bytes(std::span(message))));
    // Closing the write end leaves the read end as the only descriptor of the pipe still open.
    ends->second.reset();
    std::string got(64, '\0');
    // got holds 64 bytes, room for the whole 16-byte message, so one read takes it and *read says
    // how many bytes came.
    auto read = posix::read(ends->first.get(), std::as_writable_bytes(std::span(got)));
    ASSERT_TRUE(read);
    EXPECT_EQ(got.substr(0, *read), message);

    support::TempDir dir;
    support::write_file(dir.path() / "file", "x");
    std::filesystem::create_directory(dir.path() / "folder");
    auto folder = posix::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_TRUE(folder);
    // The stream takes the folder's descriptor over by move.
    auto listing = posix::DirStream::open(std::move(*folder));
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    // The loop stops when next fails or reports no further record.
    for (auto record = listing->next(); record && *record; record = listing->next())
        names.emplace_back((*record)->name);
    std::sort(names.begin(), names.end());
    // Only the two real entries appear; "." and ".." are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"file", "folder"}));
}

} // namespace
