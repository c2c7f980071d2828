#include "platform/files.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

namespace fs = std::filesystem;
using platform::DirListing;
using platform::FileKind;
using support::TempDir;

std::map<std::string, platform::DirEntry> list_all(const std::string& path) {
    auto listing = DirListing::open(path);
    EXPECT_TRUE(listing) << listing.error();
    std::map<std::string, platform::DirEntry> entries;
    while (listing) {
        auto next = listing->next();
        if (!next || !*next)
            break;
        entries.emplace((*next)->name, **next);
    }
    return entries;
}

TEST(Metadata, FollowsLinksAndNamesTheSystemsError) {
    TempDir dir;
    support::write_file_of_size(dir.path() / "file", 7);
    fs::create_symlink(dir.path() / "file", dir.path() / "link");

    auto file = platform::metadata(dir / "link");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::File);
    EXPECT_EQ(file->size, 7u);
    EXPECT_EQ(file->identity, platform::metadata(dir / "file")->identity);
    EXPECT_EQ(platform::metadata(dir.path().string())->kind, FileKind::Directory);
    EXPECT_EQ(platform::metadata(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(DirListing, GivesEachEntrysOwnSizeAndWhatItLeadsTo) {
    TempDir dir;
    support::write_file_of_size(dir.path() / "file", 10);
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink("file", dir.path() / "to-file");
    fs::create_symlink("sub", dir.path() / "to-sub");
    fs::create_symlink("nowhere", dir.path() / "broken");

    auto entries = list_all(dir.path());
    ASSERT_EQ(entries.size(), 5u); // no "." or ".."
    EXPECT_EQ(entries["file"].own_size, 10u);
    EXPECT_EQ(entries["file"].target->kind, FileKind::File);
    EXPECT_EQ(entries["sub"].target->kind, FileKind::Directory);
    EXPECT_EQ(entries["to-file"].own_size, 4u); // the link's own size: its target's name
    EXPECT_EQ(entries["to-file"].target->kind, FileKind::File);
    EXPECT_EQ(entries["to-file"].target->size, 10u);
    EXPECT_EQ(entries["to-sub"].target->kind, FileKind::Directory);
    EXPECT_FALSE(entries["broken"].target);

    auto listing = DirListing::open(dir.path());
    auto child = listing->open_child("to-sub");
    ASSERT_TRUE(child) << child.error();
    EXPECT_FALSE(*child->next()); // empty
    EXPECT_EQ(DirListing::open(dir / "file").error(), "Not a directory (os error 20)");
    EXPECT_EQ(listing->open_child("missing").error(), "No such file or directory (os error 2)");
}

TEST(RemoveTree, RemovesTheTreeButNotWhatItsLinksLeadTo) {
    TempDir dir;
    support::write_file(dir.path() / "outside/keep.txt", "keep");
    support::write_file(dir.path() / "tree/a.txt", "a");
    support::write_file(dir.path() / "tree/sub/deep/b.txt", "b");
    fs::create_directories(dir.path() / "tree/empty");
    fs::create_symlink(dir.path() / "outside", dir.path() / "tree/sub/to-outside");
    fs::create_symlink(dir.path() / "outside/keep.txt", dir.path() / "tree/to-keep");
    fs::create_symlink("nowhere", dir.path() / "tree/broken");

    ASSERT_TRUE(platform::remove_tree(dir / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "tree")));
    EXPECT_TRUE(fs::exists(dir.path() / "outside/keep.txt"));
}

TEST(RemoveTree, TakesALinkToAFolderAwayAndRefusesAFile) {
    TempDir dir;
    support::write_file(dir.path() / "target/keep.txt", "keep");
    fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
    support::write_file(dir.path() / "file.txt", "file");
    fs::create_symlink(dir.path() / "file.txt", dir.path() / "file-link");

    ASSERT_TRUE(platform::remove_tree(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
    EXPECT_TRUE(fs::exists(dir.path() / "target/keep.txt"));

    for (const char* name : {"file.txt", "file-link"}) {
        auto removed = platform::remove_tree(dir / name);
        ASSERT_FALSE(removed) << name;
        EXPECT_EQ(removed.error(), "Not a directory (os error 20)");
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
    }
    EXPECT_EQ(platform::remove_tree(dir / "missing").error(), "No such file or directory (os error 2)");
}

// Removal inside a folder that may not be written: the first refusal ends it.
TEST(RemoveTree, StopsAtTheFirstRefusalWithTheSystemsText) {
    TempDir dir;
    support::write_file(dir.path() / "tree/locked/file.txt", "x");
    fs::permissions(dir.path() / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    std::string error = support::run_unprivileged([&] {
        auto removed = platform::remove_tree(dir / "tree");
        return removed ? std::string("removed") : removed.error();
    });
    EXPECT_EQ(error, "Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(dir.path() / "tree/locked/file.txt"));
}

} // namespace
