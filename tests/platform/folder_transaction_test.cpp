#include "platform/folder_transaction.hpp"
#include "support/private_mounts.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::FolderTransaction;
using support::read_text;
using support::TempDir;
using support::write_file;
using Found = FolderTransaction::Found;

std::span<const std::byte> bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FolderTransaction create(const fs::path& path) {
    auto made = FolderTransaction::create(path.string());
    EXPECT_TRUE(made && *made) << (made ? "busy" : made.error().text());
    return std::move(**made);
}

// A second transaction on a held folder is refused at once, until the first one ends.
TEST(FolderTransaction, HoldsItsFolderForOneCallAtATime) {
    TempDir dir;
    std::optional<FolderTransaction> first = create(dir.path() / "game/1.0");
    auto second = FolderTransaction::create(dir / "game/1.0");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(*second);
    auto to_remove = FolderTransaction::open(dir / "game/1.0/");
    ASSERT_TRUE(to_remove);
    EXPECT_FALSE(*to_remove);
    first->keep();
    first.reset();
    auto third = FolderTransaction::create(dir / "game/1.0");
    ASSERT_TRUE(third && *third);
    EXPECT_TRUE(fs::is_directory(dir.path() / "game/1.0"));
}

// Dropped unkept, a transaction removes the folder and the ancestors it made, never one that
// was there before it.
TEST(FolderTransaction, DiscardsOnlyWhatItMade) {
    TempDir dir;
    fs::create_directories(dir.path() / "root");
    {
        FolderTransaction made = create(dir.path() / "root/game/1.0");
        std::vector<std::string_view> path{"data", "a.txt"};
        ASSERT_TRUE(made.place(path, bytes("a")));
    }
    EXPECT_TRUE(names_in(dir.path() / "root").empty());

    write_file(dir.path() / "root/old/1.0/keep.txt", "keep");
    { FolderTransaction there = create(dir.path() / "root/old/1.0"); }
    EXPECT_EQ(read_text(dir.path() / "root/old/1.0/keep.txt"), "keep");
}

// Place, stage, copy and remove reach files one name at a time and never through a link; the
// folder held stays the one written to even when its path leads elsewhere meanwhile.
TEST(FolderTransaction, NeverWritesThroughALink) {
    TempDir dir;
    write_file(dir.path() / "outside/file.txt", "outside");
    write_file(dir.path() / "old/data/carried.txt", "carried");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "old/linked");
    FolderTransaction folder = create(dir.path() / "new");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "new/up");
    fs::create_symlink(dir.path() / "outside/file.txt", dir.path() / "new/file-link");
    auto source = FolderTransaction::open_to_read(dir / "old");
    ASSERT_TRUE(source) << source.error().text();

    using Path = std::vector<std::string_view>;
    EXPECT_EQ(folder.look_up(Path{"up", "file.txt"}), Found::ThroughLink);
    EXPECT_EQ(folder.look_up(Path{"file-link"}), Found::ThroughLink);
    EXPECT_EQ(folder.look_up(Path{"data", "x"}), Found::Nothing);
    EXPECT_EQ(folder.place(Path{"up", "file.txt"}, bytes("x")).error().text(),
              "Not a directory (os error 20)");
    EXPECT_FALSE(folder.stage(Path{"up", "new.txt"}));
    EXPECT_EQ(folder.remove(Path{"up", "file.txt"}).value(), Found::ThroughLink);
    EXPECT_EQ(folder.remove(Path{"file-link"}).value(), Found::ThroughLink);
    EXPECT_EQ(folder.copy_in(*source, Path{"linked", "file.txt"}).value(),
              FolderTransaction::Copied::NotAFile);
    EXPECT_EQ(folder.copy_in(*source, Path{"data", "carried.txt"}).value(), FolderTransaction::Copied::Done);
    EXPECT_EQ(names_in(dir.path() / "outside"), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(read_text(dir.path() / "outside/file.txt"), "outside");

    // The held folder moved away and a link put at its name: writes stay in the held folder.
    fs::rename(dir.path() / "new", dir.path() / "moved");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "new");
    ASSERT_TRUE(folder.place(Path{"data", "late.txt"}, bytes("late")));
    auto staged = folder.stage(Path{"data", "carried.txt"});
    ASSERT_TRUE(staged) << staged.error().text();
    ASSERT_TRUE(staged->output().write_all(bytes("replaced")));
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(read_text(dir.path() / "moved/data/late.txt"), "late");
    EXPECT_EQ(read_text(dir.path() / "moved/data/carried.txt"), "replaced");
    EXPECT_EQ(names_in(dir.path() / "moved/data"), (std::vector<std::string>{"carried.txt", "late.txt"}));
    EXPECT_EQ(names_in(dir.path() / "outside"), std::vector<std::string>{"file.txt"});
    // Its removal does not follow the name either: what took the name stays.
    EXPECT_EQ(folder.remove_folder().error().text(), "Stale file handle (os error 116)");
    EXPECT_EQ(read_text(dir.path() / "outside/file.txt"), "outside");
}

// A name in use is replaced whole through a staged file; a new one is written at once.
TEST(FolderTransaction, PlacesNewFilesAndReplacesOldOnesWhole) {
    TempDir dir;
    FolderTransaction folder = create(dir.path() / "v");
    std::vector<std::string_view> path{"a", "b", "c.txt"};
    ASSERT_TRUE(folder.place(path, bytes("first")));
    ASSERT_TRUE(folder.place(path, bytes("second")));
    EXPECT_EQ(read_text(dir.path() / "v/a/b/c.txt"), "second");
    EXPECT_EQ(names_in(dir.path() / "v/a/b"), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(folder.place({}, bytes("x")).error().text(), "Is a directory (os error 21)");
    EXPECT_EQ(folder.remove(path).value(), Found::File);
    EXPECT_EQ(folder.remove(path).value(), Found::Nothing);
}

// Under the folder's lock no other call writes there: every unlocked staged file is abandoned,
// however young (a call killed a moment ago left it).
TEST(FolderTransaction, SweepsAbandonedStagedFilesOfAnyAge) {
    TempDir dir;
    write_file(dir.path() / "v/.staged-0123abcd.part", "left");
    write_file(dir.path() / "v/deep/.staged-89abcdef.part", "left");
    write_file(dir.path() / "v/kept.txt", "kept");
    FolderTransaction folder = create(dir.path() / "v");
    EXPECT_EQ(names_in(dir.path() / "v"), (std::vector<std::string>{"deep", "kept.txt"}));
    EXPECT_TRUE(names_in(dir.path() / "v/deep").empty());
}

// A failed call's clean-up never enters a folder mounted inside: what is mounted stays whole, and
// nothing is ever written onto another mount.
TEST(FolderTransaction, StaysOnItsFoldersMount) {
    TempDir dir;
    auto answer = support::run_with_private_mounts([&]() -> std::string {
        std::optional<FolderTransaction> folder = create(dir.path() / "v");
        fs::create_directories(dir.path() / "v/tmp");
        if (auto failed = support::mount_tmpfs(dir / "v/tmp"); !failed.empty())
            return "tmpfs: " + failed;
        write_file(dir.path() / "v/tmp/inside", "on tmpfs");
        std::vector<std::string_view> onto{"tmp", "x"};
        auto placed = folder->place(onto, bytes("x"));
        std::string text = "write: " + (placed ? std::string("written") : placed.error().text());
        folder.reset(); // discarded: the call made the folder
        return text + ", kept: " + read_text(dir.path() / "v/tmp/inside");
    });
    if (!answer)
        GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    EXPECT_EQ(*answer, "write: Invalid cross-device link (os error 18), kept: on tmpfs");
}

} // namespace
