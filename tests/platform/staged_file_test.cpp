/*
 * Tests platform::StagedFile, which writes new content under a generated name beside a target and
 * moves it over the target only on commit. It also tests the sweep for staged files left behind. A
 * staged file dropped without commit leaves the target and its folder as they were, while a
 * committed one replaces the target with its content and permission bits. remove_abandoned deletes
 * only regular, unlocked files of its naming, keeping to its depth and age options.
 */
#include "platform/staged_file.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using support::read_text;
using support::TempDir;
using support::write_file;

// Views the characters of text without copying them, so text must outlive the span.
std::span<const char> bytes(std::string_view text) {
    return {text.data(), text.size()};
}

// The only entries of `folder`, by name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so that comparisons do not depend on the order the directory lists its entries in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StagedFile, ReplacesTheTargetOnlyWhenCommitted) {
    TempDir dir;
    const fs::path target = dir.path() / "target";
    write_file(target, "old");
    {
        // Dropped at the end of this block without commit: its staged file must vanish and the
        // target must keep "old".
        auto dropped = platform::StagedFile::create(target);
        ASSERT_TRUE(dropped) << dropped.error().text();
        ASSERT_TRUE(dropped->write(bytes("half")));
        // A file made with the default naming must be recognised by that same naming.
        EXPECT_TRUE(platform::StagedNaming{}.matches(dropped->path().filename().string())) << dropped->path();
    }
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

    // A durable commit: flushed, with its permissions, and readable back before it moves.
    const platform::StagedNaming naming{.prefix = ".target.update-", .random_length = 6, .suffix = ""};
    auto staged = platform::StagedFile::create(target, naming);
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_TRUE(naming.matches(staged->path().filename().string())) << staged->path();
    ASSERT_TRUE(staged->write(bytes("new content")));
    char back[3] = {};
    // Reading through the descriptor shows the bytes are already in the staged file, before any
    // flush or commit.
    EXPECT_EQ(::pread(staged->fd(), back, sizeof back, 0), 3);
    EXPECT_EQ(std::string_view(back, 3), "new");
    ASSERT_TRUE(staged->set_permissions(04750)); // only the permission bits are taken
    ASSERT_TRUE(staged->flush());
    auto committed = staged->commit();
    ASSERT_TRUE(committed) << committed.error().text();
    EXPECT_EQ(read_text(target), "new content");
    // 04750 came out as 0750: the set-user-id bit was dropped.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750));
    // Commit leaves no staged file behind, only the target.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(StagedFile, AFolderThatIsMissingIsTheSystemsError) {
    TempDir dir;
    auto staged = platform::StagedFile::create(dir.path() / "missing" / "target");
    ASSERT_FALSE(staged);
    // The missing folder surfaces as the system's ENOENT text, unchanged.
    EXPECT_EQ(staged.error().text(), "No such file or directory (os error 2)");
}

// A folder at the target, or a link to one, is refused before anything is staged beside it.
TEST(StagedFile, AFolderAtTheTargetIsRefusedAtOnce) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder");
    fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
    for (const char* name : {"folder", "link"}) {
        auto staged = platform::StagedFile::create(dir.path() / name);
        ASSERT_FALSE(staged) << name;
        EXPECT_EQ(staged.error().text(), "Is a directory (os error 21)") << name;
    }
    // Only the folder and the link remain, so nothing was staged before the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// Abandoned: unlocked, of the naming, a regular file; the sweep's depth and age hold.
TEST(StagedFile, RemovesOnlyAbandonedFilesOfItsNaming) {
    TempDir dir;
    const fs::path sub = dir.path() / "sub";
    fs::create_directory(sub);
    // Of these, only the lowercase name with eight hex digits fits the default naming. The
    // uppercase and seven-digit names stay, as does kept.
    for (const char* name :
         {".staged-0123abcd.part", ".staged-0123ABCD.part", ".staged-0123abc.part", "kept"})
        write_file(dir.path() / name, "x");
    write_file(sub / ".staged-00000000.part", "x");
    // A link with a matching name stays because it is no regular file. held stays because its
    // StagedFile is still alive and holds it.
    fs::create_symlink(dir.path() / "kept", dir.path() / ".staged-11111111.part");
    auto held = platform::StagedFile::create(dir.path() / "held");
    ASSERT_TRUE(held) << held.error().text();
    const std::string held_name = held->path().filename().string();

    // Three sweeps run. One that does not descend leaves the sub folder's file, and one requiring
    // an hour unchanged leaves it as too new. Only the default sweep removes it, along with the
    // matching top-level file.
    platform::StagedFile::remove_abandoned(dir.path(), {.into_sub_folders = false});
    EXPECT_TRUE(fs::exists(sub / ".staged-00000000.part"));
    platform::StagedFile::remove_abandoned(dir.path(), {.unchanged_for = std::chrono::seconds(3600)});
    EXPECT_TRUE(fs::exists(sub / ".staged-00000000.part")); // too recent
    platform::StagedFile::remove_abandoned(dir.path());

    // Everything except .staged-0123abcd.part survives.
    std::vector<std::string> expected{
        ".staged-0123ABCD.part", ".staged-0123abc.part", ".staged-11111111.part", held_name, "kept", "sub"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_TRUE(names_in(sub).empty());
}

} // namespace
