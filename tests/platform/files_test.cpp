/*
 * Tests the platform file helpers on real temporary folders. The helpers covered are metadata that
 * follows links or stops at them, link targets, canonical paths, making folders, removing files
 * and empty folders, listing a folder, and the tree walks that size, list and remove a tree.
 * Errors are compared by their whole text: the system's message with its errno number. The
 * deep-tree cases set the open-file limit to show that walks keep few descriptors open. The mount
 * cases need a private mount namespace and are skipped without one.
 */
#include "platform/files.hpp"
#include "platform/staged_file.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::DirListing;
using platform::FileKind;
using support::TempDir;

// Reads every entry of one folder into a map by name; if the open fails, the map stays empty.
std::map<std::string, platform::DirEntry> list_all(const std::string& path) {
    auto listing = DirListing::open(path);
    EXPECT_TRUE(listing) << listing.error().text();
    std::map<std::string, platform::DirEntry> entries;
    while (listing) {
        auto next = listing->next();
        // next() answers an expected holding an optional: an error, or the empty optional at the
        // end of the listing, both end the loop.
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

    // metadata follows the link, so it answers the file's kind, size and identity, not the link's.
    auto file = platform::metadata(dir / "link");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::File);
    EXPECT_EQ(file->size, 7u);
    // Identity tells that two paths reach the same file.
    EXPECT_EQ(file->identity, platform::metadata(dir / "file")->identity);
    EXPECT_EQ(platform::metadata(dir.path().string())->kind, FileKind::Directory);
    EXPECT_EQ(platform::metadata(dir / "missing").error().text(), "No such file or directory (os error 2)");
}

TEST(Metadata, OfALinkItselfAndOfWhereAPathLeads) {
    TempDir dir;
    support::write_file(dir.path() / "folder/file", "x");
    fs::create_symlink("folder", dir.path() / "to-folder");
    fs::create_symlink("nowhere", dir.path() / "broken");

    // link_metadata stops at the link itself, so even a broken link answers Link.
    EXPECT_EQ(platform::link_metadata(dir / "to-folder")->kind, FileKind::Link);
    EXPECT_EQ(platform::link_metadata(dir / "broken")->kind, FileKind::Link);
    EXPECT_EQ(platform::link_metadata(dir / "folder")->kind, FileKind::Directory);
    EXPECT_EQ(platform::link_metadata(dir / "missing").error().text(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(platform::link_target(dir / "broken"), "nowhere");
    // Asking for the target of something that is not a link gives readlink's EINVAL text.
    EXPECT_EQ(platform::link_target(dir / "folder").error().text(), "Invalid argument (os error 22)");

    // The temp folder itself may be reached through links, so the expected path is built from its
    // canonical form.
    const std::string real = fs::canonical(dir.path()).string();
    // Each '..' applies to where the link led: to-folder becomes folder, '..' goes back to the
    // temp folder, and to-folder/file ends at folder/file.
    EXPECT_EQ(platform::canonical_path(dir / "to-folder/./../to-folder/file"), real + "/folder/file");
    struct Refused {
        std::string path;
        std::string error;
    };
    // A broken link, a slash after a file, an empty path and an embedded NUL each fail; the NUL
    // gets a text of its own, not an errno message.
    for (const Refused& refused : std::vector<Refused>{
             {dir / "broken", "No such file or directory (os error 2)"},
             {dir / "folder/file/", "Not a directory (os error 20)"},
             {"", "Invalid argument (os error 22)"},
             {std::string("a\0b", 3), "path contains a NUL character"},
         })
        EXPECT_EQ(platform::canonical_path(refused.path).error().text(), refused.error) << refused.path;
}

// Each missing folder on the way is made; what is in the way is the system's error.
TEST(CreateFolders, MakesWhatIsMissingAndNamesWhatIsInTheWay) {
    TempDir dir;
    support::write_file(dir.path() / "file", "x");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink("folder", dir.path() / "to-folder");
    fs::create_symlink("nowhere", dir.path() / "broken");
    struct Case {
        std::string path;
        std::string error; // empty: made
    };
    // Folders that already exist, a trailing slash, and '..' after a link to a folder all succeed;
    // a file anywhere on the path gives ENOTDIR, and a broken link gives EEXIST instead of being
    // followed.
    for (const Case& c : std::vector<Case>{
             {"a/b/c", ""},
             {"d/e/", ""},
             {"folder", ""},
             {"to-folder/new/../next", ""},
             {"file", "Not a directory (os error 20)"},
             {"file/x/y", "Not a directory (os error 20)"},
             {"broken", "File exists (os error 17)"},
         }) {
        auto made = platform::create_folders(dir / c.path);
        EXPECT_EQ(made ? "" : made.error().text(), c.error) << c.path;
        if (c.error.empty()) {
            EXPECT_TRUE(fs::is_directory(dir.path() / c.path)) << c.path;
        }
    }
    // to-folder/new/../next went through the link, so next was made inside folder.
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder/next"));
    // An empty path is refused with EINVAL.
    EXPECT_EQ(platform::create_folders("").error().text(), "Invalid argument (os error 22)");
}

TEST(RemoveFile, TakesAFileOrALinkButNeverAFolder) {
    TempDir dir;
    support::write_file(dir.path() / "file", "x");
    support::write_file(dir.path() / "folder/kept", "x");
    fs::create_symlink("folder", dir.path() / "to-folder");

    EXPECT_TRUE(platform::remove_file(dir / "file"));
    EXPECT_TRUE(platform::remove_file(dir / "file")) << "a missing file is no error";
    // A link to a folder is removed by itself; folder and its file stay, as checked below.
    EXPECT_TRUE(platform::remove_file(dir / "to-folder"));
    // remove_file refuses a real folder with EISDIR, and remove_empty_folder refuses one that
    // still has a file in it.
    EXPECT_EQ(platform::remove_file(dir / "folder").error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(platform::remove_empty_folder(dir / "folder").error().text(),
              "Directory not empty (os error 39)");
    EXPECT_EQ(support::read_text(dir.path() / "folder/kept"), "x");
    // symlink_status looks at the link itself; exists() alone would follow it to folder, which is
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "to-folder")));

    fs::remove(dir.path() / "folder/kept");
    EXPECT_TRUE(platform::remove_empty_folder(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir.path() / "folder"));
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
    // target is what the entry leads to once links are followed; for a plain file it is the file
    // itself.
    EXPECT_EQ(entries["file"].target->kind, FileKind::File);
    EXPECT_EQ(entries["sub"].target->kind, FileKind::Directory);
    EXPECT_EQ(entries["to-file"].own_size, 4u); // the link's own size: its target's name
    EXPECT_EQ(entries["to-file"].target->kind, FileKind::File);
    EXPECT_EQ(entries["to-file"].target->size, 10u);
    EXPECT_EQ(entries["to-sub"].target->kind, FileKind::Directory);
    // A broken link is still listed, but it has no target.
    EXPECT_FALSE(entries["broken"].target);

    auto listing = DirListing::open(dir.path());
    // open_child opens a name relative to the listing and follows a link to a folder.
    auto child = listing->open_child("to-sub");
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_FALSE(*child->next()); // empty
    EXPECT_EQ(DirListing::open(dir / "file").error().text(), "Not a directory (os error 20)");
    EXPECT_EQ(listing->open_child("missing").error().text(), "No such file or directory (os error 2)");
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

    // Links inside the tree are removed as entries and not walked, so what they lead to survives.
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

    // With a link at the top that leads to a folder, only the link goes; the folder's contents
    // stay.
    ASSERT_TRUE(platform::remove_tree(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
    EXPECT_TRUE(fs::exists(dir.path() / "target/keep.txt"));

    // A file, or a link to a file, is refused with ENOTDIR and left where it is.
    for (const char* name : {"file.txt", "file-link"}) {
        auto removed = platform::remove_tree(dir / name);
        ASSERT_FALSE(removed) << name;
        EXPECT_EQ(removed.error().text(), "Not a directory (os error 20)");
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / name))) << name;
    }
    EXPECT_EQ(platform::remove_tree(dir / "missing").error().text(),
              "No such file or directory (os error 2)");
}

// Removal inside a folder that may not be written: the first refusal ends it.
TEST(RemoveTree, StopsAtTheFirstRefusalWithTheSystemsText) {
    TempDir dir;
    support::write_file(dir.path() / "tree/locked/file.txt", "x");
    // The locked folder can be read and entered but not written, so its file cannot be unlinked.
    fs::permissions(dir.path() / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                    fs::perms::others_read | fs::perms::others_exec);
    // Others may enter the temp folder, so a process without privileges can reach the tree.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    // Runs without privileges, because root is not held back by a missing write bit.
    std::string error = support::run_unprivileged([&] {
        auto removed = platform::remove_tree(dir / "tree");
        return removed ? std::string("removed") : removed.error().text();
    });
    EXPECT_EQ(error, "Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(dir.path() / "tree/locked/file.txt"));
}

// Sets this process's soft limit of open files; answers the one it replaced.
rlim_t set_open_file_limit(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t before = limit.rlim_cur;
    // The soft limit cannot exceed the hard limit, so the request is capped there.
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return before;
}

// A chain of `levels` folders "d" below `root`, made one name at a time (the whole path is far
// longer than the system takes), with a 3-byte file and an abandoned staged file at the bottom.
void make_deep_tree(const fs::path& root, int levels) {
    fs::create_directory(root);
    // Each level is made and opened relative to the one above with mkdirat and openat, so no call
    // is ever given the whole long path.
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(at, "d", 0755), 0) << level;
        int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    // Both files get 3 bytes, so the tree holds 6 bytes before the sweep and 3 after it.
    for (const char* name : {"end", ".staged-0123abcd.part"}) {
        int file = ::openat(at, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(file, "abc", 3), 3);
        ::close(file);
    }
    ::close(at);
}

// Every walk works at any depth with a few open descriptors: at the usual limit of 1024 open
// files, and deeper than any stack would take a recursion with the limit raised above the depth.
TEST(TreeWalks, MeasureSweepAndRemoveATreeOfAnyDepth) {
    struct Case {
        int levels;
        rlim_t open_files;
    };
    // The first case has more levels than open descriptors allowed, so a walk that kept one
    // descriptor per level would fail.
    for (Case c : {Case{2'000, 1024}, Case{15'000, 20'000}}) {
        TempDir dir;
        const fs::path root = dir.path() / "deep";
        make_deep_tree(root, c.levels);
        // The limit is set only after the tree is made, and it is put back at the end of each
        // case.
        rlim_t before = set_open_file_limit(c.open_files);

        auto folder = platform::TreeFolder::open(root.string());
        ASSERT_TRUE(folder) << folder.error().text();
        auto size = folder->tree_size();
        ASSERT_TRUE(size) << c.levels << ": " << size.error().text();
        // Only file bytes count: 3 for end and 3 for the staged file, and folders add nothing.
        EXPECT_EQ(*size, 6u) << c.levels;
        // Sweeps the staged file at the bottom of the tree, however deep it is, leaving only end's
        // 3 bytes.
        platform::StagedFile::remove_abandoned(root);
        EXPECT_EQ(folder->tree_size().value_or(0), 3u) << c.levels << ": the staged file is swept";
        auto removed = platform::remove_tree(root.string());
        EXPECT_TRUE(removed) << c.levels << ": " << removed.error().text();
        EXPECT_FALSE(fs::exists(root)) << c.levels;

        set_open_file_limit(before);
    }
}

// Links are entries of their own size wherever they lead ("/" included), never walked.
TEST(TreeWalks, CountALinkAsALinkAndRemoveItAlone) {
    TempDir dir;
    support::write_file(dir.path() / "outside/seven", "1234567");
    support::write_file(dir.path() / "tree/five", "12345");
    // A link to the root, one to a folder outside and one to the parent: following any of them
    // would count, or remove, far more than the tree.
    fs::create_directory_symlink("/", dir.path() / "tree/z:");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree/out");
    fs::create_directory_symlink("..", dir.path() / "tree/up");
    // A link's own size is the length of its target: 1 for "/", the outside path's length, and 2
    // for "..".
    std::uint64_t links = 1 + (dir.path() / "outside").string().size() + 2;

    auto folder = platform::TreeFolder::open(dir / "tree");
    ASSERT_TRUE(folder) << folder.error().text();
    // The 5 bytes of five plus the three link sizes.
    EXPECT_EQ(folder->tree_size().value_or(0), 5 + links);
    auto level = folder->level();
    ASSERT_TRUE(level) << level.error().text();
    // level answers one folder's own bytes and its sub folders; links to folders count as bytes,
    // not as sub folders, so the list is empty.
    EXPECT_EQ(level->bytes, 5 + links);
    EXPECT_TRUE(level->sub_folders.empty());
    ASSERT_TRUE(platform::remove_tree(dir / "tree"));
    // The link to outside was removed, not walked into, so the file it led to is whole.
    EXPECT_EQ(support::read_text(dir.path() / "outside/seven"), "1234567");
}

// A tmpfs and a bind mount inside the tree: neither is walked, and the removal leaves what is
// mounted whole, failing busy at the mount.
TEST(TreeWalks, StayOnTheTopFoldersMount) {
    TempDir dir;
    support::write_file(dir.path() / "kept/data", "keep me");
    support::write_file(dir.path() / "tree/one", "1");
    fs::create_directories(dir.path() / "tree/bound");
    fs::create_directories(dir.path() / "tree/sub/tmp");
    // The mounts live in a private namespace and vanish with it; an empty answer means no such
    // namespace could be had.
    auto answer = support::run_with_private_mounts([&]() -> std::string {
        // Each mount helper answers an error text, which is empty on success.
        if (auto failed = support::mount_bind(dir / "kept", dir / "tree/bound"); !failed.empty())
            return "bind: " + failed;
        if (auto failed = support::mount_tmpfs(dir / "tree/sub/tmp"); !failed.empty())
            return "tmpfs: " + failed;
        support::write_file(dir.path() / "tree/sub/tmp/inside", "on tmpfs");
        auto folder = platform::TreeFolder::open(dir / "tree");
        if (!folder)
            return folder.error().text();
        auto level = folder->level();
        // 99 stands for a failed walk in the text, so a failure shows up in the final comparison.
        std::string text = "size " + std::to_string(folder->tree_size().value_or(99)) + ", level " +
                           std::to_string(level ? level->sub_folders.size() : 99);
        auto removed = platform::remove_tree(dir / "tree");
        text += ", removed: " + (removed ? std::string("all") : removed.error().text());
        text += ", kept: " + support::read_text(dir.path() / "kept/data") + ", " +
                support::read_text(dir.path() / "tree/sub/tmp/inside");
        return text;
    });
    if (!answer)
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    // Size 1 is the file one alone, and level 1 is sub alone, so neither mount point is entered;
    // the removal stops busy at a mount, and both mounted files are still there.
    EXPECT_EQ(*answer,
              "size 1, level 1, removed: Device or resource busy (os error 16), kept: keep me, on tmpfs");
}

} // namespace
