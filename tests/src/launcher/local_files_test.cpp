/*
 * Checks the launcher's local-file commands: finding a program by its .exe name, measuring a
 * folder tree and removing an install folder. Most tests run orvik::dispatch_command through
 * dispatch_call with a JSON payload, each in a fresh TempDir. They compare the answered ok flag
 * and text, which is JSON on success and a plain message on failure. has_exe_extension and
 * get_directory_size are also called directly, the latter through run_unprivileged so that locked
 * folders really fail. Error texts are compared whole, so any change to a command's wording breaks
 * these tests.
 */
#include "launcher/local_files.hpp"
#include "platform/files.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using framework::Json;
using support::dispatch_call;
using support::TempDir;
using support::write_file;
using support::write_file_of_size;

// The names of a folder's entries in the order the system lists them.
std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> names;
    // If the folder cannot be opened, listing tests false, the loop runs zero times and the list
    // comes back empty.
    auto listing = platform::DirListing::open(dir.string());
    while (listing) {
        auto next = listing->next();
        // The outer value is empty on a read error and the inner one at the end of the listing;
        // both stop the loop, so an error part way through answers only the names read so far.
        if (!next || !*next)
            break;
        names.push_back((*next)->name);
    }
    return names;
}

// The text after the last dot is compared with exe in any case. ".exe" alone is refused, yet
// "..exe" passes because something, ".", stands before the last dot. "game.exe." fails because the
// text after its last dot is empty.
TEST(ExeExtension, IsExeInAnyCaseAfterTheLastDot) {
    for (const char* name : {"game.exe", "Game.EXE", "a.Exe", "archive.tar.exe", "..exe", "a..exe"})
        EXPECT_TRUE(launcher::has_exe_extension(name)) << name;
    for (const char* name :
         {".exe", "exe", "run.exe.old", "game.exe.", "game.exee", "game.ex", "..", "game_exe", ""})
        EXPECT_FALSE(launcher::has_exe_extension(name)) << name;
}

TEST(FindExeInDir, AnswersTheFirstExecutableFileDirectlyInside) {
    // found holds the name expected directly inside the project folder. When it is empty the
    // command must fail instead.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> found; // none: "No .exe found in"
    } cases[] = {
        {"next to other files",
         [](const fs::path& d) { write_file(d / "setup.txt", "s"), write_file(d / "Game.EXE", "g"); },
         "Game.EXE"},
        {"a folder, a dot file and a backup only",
         [](const fs::path& d) {
             // A folder named tools.exe, the bare name .exe and run.exe.old must all be passed
             // over, so the command answers failure here.
             fs::create_directories(d / "tools.exe");
             write_file(d / ".exe", "x");
             write_file(d / "run.exe.old", "x");
             write_file(d / "README", "x");
         },
         std::nullopt},
        {"only inside a sub-folder", [](const fs::path& d) { write_file(d / "bin/game.exe", "g"); },
         std::nullopt},
        {"a link to a file",
         [](const fs::path& d) {
             // The link's own name carries the extension and the answer is the link's path. The
             // broken-link case shows the link must still lead to an existing file to count.
             write_file(d / "real.bin", "g"), fs::create_symlink("real.bin", d / "play.exe");
         },
         "play.exe"},
        {"a broken link", [](const fs::path& d) { fs::create_symlink("nowhere", d / "play.exe"); },
         std::nullopt},
        {"an empty folder", [](const fs::path& d) { fs::create_directories(d); }, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path project = dir.path() / "project";
        fs::create_directories(project);
        c.make(project);
        auto answer = dispatch_call("find_exe_in_dir", {{"dirPath", project.string()}});
        if (c.found) {
            ASSERT_TRUE(answer.ok) << c.what << ": " << answer.text;
            // The success answer is a JSON string, so it is parsed before being compared with the
            // full joined path.
            EXPECT_EQ(Json::parse(answer.text), (project / *c.found).string()) << c.what;
        } else {
            EXPECT_FALSE(answer.ok) << c.what;
            // The failure names the folder exactly as it was passed, with no quotes around it.
            EXPECT_EQ(answer.text, "No .exe found in " + project.string()) << c.what;
        }
    }
}

// With several .exe files the answer is whichever the system lists first, not the alphabetically
// first. The expected name is therefore read from listing_order instead of being fixed.
TEST(FindExeInDir, TakesTheSystemsOrderAndKeepsATrailingSeparator) {
    TempDir dir;
    for (const char* name : {"b.exe", "a.exe", "c.EXE", "notes.txt"})
        write_file(dir.path() / name, "x");
    std::string first;
    for (const std::string& name : listing_order(dir.path())) {
        if (name != "notes.txt") {
            first = name;
            break;
        }
    }
    // The path ends in "/", and the answer appends the name right after it: "/tmp/x/" answers
    // "/tmp/x/b.exe", not "/tmp/x//b.exe".
    auto answer = dispatch_call("find_exe_in_dir", {{"dirPath", dir.path().string() + "/"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(Json::parse(answer.text), dir.path().string() + "/" + first);
}

// A missing path gets its own message. A path that is a file fails only when listing it, with the
// system's error text and number.
TEST(FindExeInDir, NamesAMissingPathAndAFileApart) {
    TempDir dir;
    write_file(dir.path() / "file.exe", "x");
    auto missing = dispatch_call("find_exe_in_dir", {{"dirPath", dir / "missing"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "Directory not found: " + (dir / "missing"));
    auto file = dispatch_call("find_exe_in_dir", {{"dirPath", dir / "file.exe"}});
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.text, "Cannot read dir: Not a directory (os error 20)");
}

// Returns the raw JSON text, so sizes compare as decimal strings. A failed call records a test
// failure but still returns its error text.
std::string size_of(const std::string& path) {
    auto answer = dispatch_call("get_directory_size", {{"dirPath", path}});
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text;
}

TEST(GetDirectorySize, SumsTheFilesOfTheTree) {
    TempDir dir;
    write_file_of_size(dir.path() / "tree/ten", 10);
    write_file_of_size(dir.path() / "tree/twenty", 20);
    write_file_of_size(dir.path() / "tree/sub/five", 5);
    fs::create_directories(dir.path() / "tree/sub/empty");
    fs::create_directories(dir.path() / "empty");

    // 10 + 20 + 5 = 35. Empty folders add nothing, and a trailing separator changes nothing.
    EXPECT_EQ(size_of(dir / "tree"), "35");
    EXPECT_EQ(size_of(dir / "tree/"), "35");
    EXPECT_EQ(size_of(dir / "empty"), "0");
    // A missing path and a path that is a file both measure 0 instead of failing.
    EXPECT_EQ(size_of(dir / "missing"), "0");
    EXPECT_EQ(size_of(dir / "tree/ten"), "0");
}

// A link counts its own size wherever it leads, so links to "/" (a Wine prefix's dosdevices) or
// a fan of links to folders answer at once, with each folder counted once.
TEST(GetDirectorySize, CountsLinksAsLinksAndNeverWalksThem) {
    TempDir dir;
    write_file_of_size(dir.path() / "outside/seven", 7);
    write_file_of_size(dir.path() / "tree/sub/five", 5);
    fs::create_directories(dir.path() / "tree/pfx/dosdevices");
    // links adds up each link's own size, which is the length of its target text as the system
    // reports it for a symlink.
    std::uint64_t links = 0;
    auto link = [&](const fs::path& target, const fs::path& at) {
        fs::create_symlink(target, dir.path() / at);
        links += target.string().size();
    };
    // The links lead to the root, outside the tree, to a single file and back up to the top.
    // Following any of them would add foreign bytes or loop forever.
    link("/", "tree/pfx/dosdevices/z:");
    link(dir.path() / "outside", "tree/to-outside");
    link(dir.path() / "outside/seven", "tree/to-seven");
    link(dir.path() / "tree", "tree/sub/back-to-top");
    // Two links per level to the level below, 23 levels deep: 2^23 ways down if links were walked.
    fs::path level = dir.path() / "tree/fan";
    // Each level holds a folder n and two links a and b, both pointing at n. level then moves into
    // n, so the real folders go 23 levels deep.
    for (int depth = 0; depth < 23; ++depth, level /= "n") {
        fs::create_directories(level / "n");
        for (const char* name : {"a", "b"})
            link("n", fs::relative(level / name, dir.path()));
    }
    // The one-byte file sits at the deepest level, reachable only through the real n folders.
    write_file_of_size(level / "one", 1);

    // The total is the 5-byte and 1-byte files plus each link's target length. The 7 bytes under
    // outside never count, because that folder is reached only by a link.
    EXPECT_EQ(size_of(dir / "tree"), std::to_string(5 + 1 + links));
}

TEST(GetDirectorySize, FailsWholeWhenASubFolderCannotBeListed) {
    TempDir dir;
    write_file_of_size(dir.path() / "tree/ten", 10);
    write_file_of_size(dir.path() / "tree/locked/five", 5);
    // Also deep in a wide tree, whichever thread meets it.
    for (int top = 0; top < 8; ++top)
        for (int sub = 0; sub < 4; ++sub)
            write_file_of_size(dir.path() / "wide" / std::to_string(top) / std::to_string(sub) / "f", 1);
    // The second locked folder sits under wide/5/2, among 32 small folders, so the failure is met
    // well below the top of the tree.
    write_file_of_size(dir.path() / "wide/5/2/locked/f", 1);
    for (const char* locked : {"tree/locked", "wide/5/2/locked"})
        fs::permissions(dir.path() / locked, fs::perms::none);
    // Other users get read and search rights on the TempDir root, so a count run by a user other
    // than the owner can still reach both trees.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

    // Repeated: the failure ends the count while other threads may still be measuring siblings,
    // which must not outlive what they use.
    for (int round = 0; round < 10; ++round) {
        for (const char* tree : {"tree", "wide"}) {
            std::string answer = support::run_unprivileged([&] {
                // The count gets a fresh Runtime each time. On failure, error() gives the text
                // that is compared below.
                framework::Runtime runtime;
                auto size = launcher::get_directory_size(dir / tree, runtime);
                return size ? std::to_string(*size) : size.error();
            });
            // The readable 10-byte file is not answered as a partial sum. The whole count fails
            // with the one error text.
            EXPECT_EQ(answer, "Failed to calculate size: Permission denied (os error 13)") << tree;
        }
    }
}

// Wide trees are measured on several threads: the answer is the same on every run, as on one
// thread.
TEST(GetDirectorySize, AWideTreeGivesTheSameAnswerEveryTime) {
    TempDir dir;
    std::uint64_t expected = 0;
    for (int top = 0; top < 6; ++top) {
        for (int sub = 0; sub < 6; ++sub) {
            for (int file = 0; file < 5; ++file) {
                // Each file's size encodes its place, e.g. t3/s4/f2 is 342 bytes, so a file missed
                // or counted twice shifts the total.
                std::uint64_t size = top * 100 + sub * 10 + file;
                write_file_of_size(dir.path() / ("tree/t" + std::to_string(top)) /
                                       ("s" + std::to_string(sub)) / ("f" + std::to_string(file)),
                                   size);
                expected += size;
            }
        }
    }
    fs::create_symlink("../../t1", dir.path() / "tree/t4/s2/again"); // its own size alone
    // The target text "../../t1" is 8 characters long, and t1's files are not counted a second
    // time.
    expected += 8;

    // Twenty runs are made because a race between threads would show only on some of them.
    for (int run = 0; run < 20; ++run)
        ASSERT_EQ(size_of(dir / "tree"), std::to_string(expected)) << "run " << run;
}

TEST(UninstallProject, RemovesTheTreeLeavingLinkTargetsAlone) {
    TempDir dir;
    write_file(dir.path() / "keep/saves.dat", "keep");
    write_file(dir.path() / "install/1.0/game.exe", "g");
    // saves is a link inside the install tree to a folder outside it. Removing the tree must
    // delete the link without emptying its target.
    fs::create_symlink(dir.path() / "keep", dir.path() / "install/1.0/saves");

    auto answer = dispatch_call("uninstall_project", {{"installPath", dir / "install"}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "true");
    EXPECT_FALSE(fs::exists(dir.path() / "install"));
    EXPECT_TRUE(fs::exists(dir.path() / "keep/saves.dat"));

    // Uninstalling a path that is already gone still answers true, so repeating an uninstall is
    // not an error.
    auto missing = dispatch_call("uninstall_project", {{"installPath", dir / "install"}});
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.text, "true");
}

// A trailing "/" would make the system resolve the link: the link goes, its target stays.
TEST(UninstallProject, RemovesALinkToAFolderHoweverThePathEnds) {
    for (std::string ending : {"", "/", "//"}) {
        TempDir dir;
        write_file(dir.path() / "elsewhere/saves.dat", "keep");
        fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link");

        auto answer = dispatch_call("uninstall_project", {{"installPath", (dir / "link") + ending}});
        EXPECT_TRUE(answer.ok) << ending << ": " << answer.text;
        // symlink_status looks at the link itself. A plain exists would follow the link to the
        // target, which must stay.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link"))) << ending;
        EXPECT_EQ(support::read_text(dir.path() / "elsewhere/saves.dat"), "keep") << ending;
    }
}

// Paths that no install folder has are refused before anything is looked at or removed.
TEST(UninstallProject, RefusesPathsThatNameNoInstallFolder) {
    TempDir dir;
    write_file(dir.path() / "install/1.0/game.exe", "g");
    // root-link leads to "/", so it, and any path through it, resolves to a folder at or above the
    // home folder.
    fs::create_directory_symlink("/", dir.path() / "root-link");
    // The expected reasons assume /root as the home folder when HOME is unset.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    const std::string install = dir / "install";
    const std::string absolute = "the path must be absolute";
    const std::string dots = "the path must not hold \".\" or \"..\" components";
    const std::string above_home = "it is the home folder or a folder above it";
    struct Case {
        std::string path;
        std::string why;
    };
    // Each case pairs a path with the reason its refusal names. "./install" shows the absolute
    // check comes before the dot check. The home folder's parent is the root itself for a
    // one-level home such as /root, and then takes the root reason. A link resolving to "/" gets
    // the above-home reason, so the root reason goes by the path as written, while the home check
    // goes by where the path leads.
    for (const Case& c : std::vector<Case>{
             {"install/1.0", absolute},
             {"./install", absolute},
             {install + "/.", dots},
             {install + "/./1.0", dots},
             {install + "/1.0/..", dots},
             {install + "/../install", dots},
             {"/", "it is the root folder"},
             {"//", "it is the root folder"},
             {home, above_home},
             {home + "/", above_home},
             {fs::path(home).parent_path().string(),
              fs::path(home).parent_path() == "/" ? "it is the root folder" : above_home},
             {dir / "root-link", above_home},
             {(dir / "root-link") + home, above_home},
         }) {
        auto answer = dispatch_call("uninstall_project", {{"installPath", c.path}});
        EXPECT_FALSE(answer.ok) << c.path;
        EXPECT_EQ(answer.text, "Failed to uninstall: refused \"" + c.path + "\": " + c.why);
    }
    // An empty path has its own message, with no quoted path.
    auto empty = dispatch_call("uninstall_project", {{"installPath", ""}});
    EXPECT_EQ(empty.text, "Failed to uninstall: refused an empty path");
    // None of the refusals removed anything.
    EXPECT_TRUE(fs::exists(dir.path() / "install/1.0/game.exe"));
    EXPECT_TRUE(fs::exists(home));
}

// The system would read such a path only up to the NUL: it names no file at all.
TEST(LocalFiles, TakeAPathWithANulCharacterForAMissingOne) {
    TempDir dir;
    write_file(dir.path() / "install/game.exe", "g");
    // The path holds the install folder, a NUL, then "/other". The commands must treat it as one
    // missing path and not cut it at the NUL and act on the real install folder.
    std::string cut = (dir / "install") + std::string(1, '\0') + "/other";

    auto find = dispatch_call("find_exe_in_dir", {{"dirPath", cut}});
    EXPECT_FALSE(find.ok);
    EXPECT_EQ(find.text, "Directory not found: " + (dir / "install") + "\xEF\xBF\xBD/other")
        << "the NUL arrives as U+FFFD, the text after it whole";
    EXPECT_EQ(size_of(cut), "0");
    // Uninstall treats it as a missing path and answers success, while the real install stays in
    // place.
    auto uninstall = dispatch_call("uninstall_project", {{"installPath", cut}});
    EXPECT_TRUE(uninstall.ok);
    EXPECT_TRUE(fs::exists(dir.path() / "install/game.exe"));
}

TEST(UninstallProject, RefusesAFileAndLeavesItInPlace) {
    TempDir dir;
    write_file(dir.path() / "game.exe", "g");
    auto answer = dispatch_call("uninstall_project", {{"installPath", dir / "game.exe"}});
    EXPECT_FALSE(answer.ok);
    // A plain file is refused with the system's ENOTDIR text and is not deleted.
    EXPECT_EQ(answer.text, "Failed to uninstall: Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(dir.path() / "game.exe"));
    // A number for installPath fails argument decoding. Only the fixed prefix is compared, because
    // the decoder's detail follows it.
    auto bad = dispatch_call("uninstall_project", {{"installPath", 5}});
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.text.starts_with("invalid args `installPath` for command `uninstall_project`: "))
        << bad.text;
}

} // namespace
