/*
 * Runs extract_zip_archive and the extract_zip_file command against archives built by
 * support::build_zip or the zip tool, and compares the exact result text and what ends up on disk.
 * Scene gives each case a temporary folder holding the archive and a destination below it, and
 * every extract call makes a fresh framework::Runtime. The cases cover hostile entry names, links
 * leading out of the destination, clashes with existing files, stopping at the first bad entry
 * while keeping earlier files, and refusals that come before anything is written. They also cover
 * umask handling, archives that are not regular files, very deep paths, and large archives whose
 * threaded unpacking must match one entry after the other.
 */
#include "extractor/zip_extractor.hpp"
#include "lib/dispatch.hpp"
#include "support/command_harness.hpp"
#include "support/zip_fixtures.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using orvik::extractor::extract_zip_archive;
using support::TempDir;
using support::ZipWriterEntry;

namespace {

// "ok" or the error text, so that failures print readably.
std::string outcome(const std::expected<void, std::string>& result) {
    // Turns the result into a single string, so that each EXPECT_EQ compares both the success and
    // the exact error text.
    return result ? "ok" : result.error();
}

std::string extract(const fs::path& archive, const fs::path& dest) {
    framework::Runtime runtime;
    // A new Runtime for each call, so no state carries over from one extraction to the next.
    return outcome(extract_zip_archive(runtime, archive.string(), dest.string()));
}

// An archive written into `dir` and the folder to unpack it to.
struct Scene {
    // dir must be declared before archive and dest, which are initialised from it.
    TempDir dir;
    fs::path archive = dir / "a.zip";
    fs::path dest = dir / "out";

    // Rewrites the archive in place, so one Scene can be extracted several times with different
    // entries.
    void write(const std::vector<ZipWriterEntry>& entries) {
        support::write_file(archive, support::build_zip(entries));
    }
    std::string extract() const { return ::extract(archive, dest); }
};

ZipWriterEntry file(std::string name, std::string content) {
    // Method 8 is deflate, so these entries are compressed; entries built without it use the
    // builder's default.
    return {.name = std::move(name), .content = std::move(content), .method = 8};
}

// The names of everything directly in `folder`, sorted.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ZipExtractor, UnpacksAToolMadeTreeIntoMissingNestedDestination) {
    Scene scene;
    fs::create_directories(scene.dir / "src/sub/deeper");
    support::write_file(scene.dir / "src/top.txt", "top");
    support::write_file(scene.dir / "src/sub/deeper/big.bin", support::mixed_content(300000, 9));
    // The zip tool run inside src gives entry names relative to src; the destination x/y/z does
    // not exist yet and must be created with all its parents.
    ASSERT_EQ(support::run_in(scene.dir / "src", "zip -q -r ../a.zip ."), 0);
    fs::path dest = scene.dir / "x/y/z";
    ASSERT_EQ(extract(scene.archive, dest), "ok");
    EXPECT_EQ(support::read_text(dest / "top.txt"), "top");
    EXPECT_EQ(support::read_text(dest / "sub/deeper/big.bin"), support::mixed_content(300000, 9));
}

TEST(ZipExtractor, EmptyArchiveSucceedsAndCreatesTheDestination) {
    Scene scene;
    scene.write({});
    EXPECT_EQ(scene.extract(), "ok");
    EXPECT_TRUE(fs::is_directory(scene.dest));
}

TEST(ZipExtractor, HostileNamesLandInsideTheDestination) {
    Scene scene;
    // Leading "..", "/" and drive parts are dropped and backslashes count as separators, so each
    // name maps to a path inside dest, as the reads below show; the bare "../" and "/" entries are
    // skipped without an error.
    scene.write({file("../evil.txt", "1"),
                 file("/abs/file", "2"),
                 file("C:\\x\\y", "3"),
                 file("a\\b\\", "4"),
                 file("../../../../tmp/deep.txt", "5"),
                 {.name = "../"},
                 {.name = "/"}});
    ASSERT_EQ(scene.extract(), "ok");
    EXPECT_EQ(support::read_text(scene.dest / "evil.txt"), "1");
    EXPECT_EQ(support::read_text(scene.dest / "abs/file"), "2");
    EXPECT_EQ(support::read_text(scene.dest / "x/y"), "3");
    EXPECT_EQ(support::read_text(scene.dest / "a/b"), "4");
    EXPECT_EQ(support::read_text(scene.dest / "tmp/deep.txt"), "5");
    // The folder just above dest stays untouched.
    EXPECT_FALSE(fs::exists(scene.dir / "evil.txt"));
}

TEST(ZipExtractor, LinksInTheDestinationCannotLeadOutOfIt) {
    struct Case {
        std::string label;
        std::string entry;
        bool folder_entry;
    };
    // Each case puts links inside dest that point out of it (a file link and a folder link) and an
    // entry reaching through them, and expects a refusal that names the entry.
    const Case cases[] = {
        {"existing target is a link outside", "file_link", false},
        {"parent is a link outside", "dir_link/new.txt", false},
        {"missing folders below a link outside", "dir_link/sub/deeper/new.txt", false},
        {"folder entry below a link outside", "dir_link/newdir/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        fs::path outside = scene.dir / "outside";
        fs::create_directories(outside);
        support::write_file(outside / "victim.txt", "keep");
        fs::create_directories(scene.dest);
        fs::create_symlink(outside / "victim.txt", scene.dest / "file_link");
        fs::create_symlink(outside, scene.dest / "dir_link");
        // An entry with only a name ending in "/" is a folder entry.
        scene.write({c.folder_entry ? ZipWriterEntry{.name = c.entry} : file(c.entry, "evil")});
        EXPECT_EQ(scene.extract(), "Zip-slip detected: " + c.entry + " escapes destination directory");
        EXPECT_EQ(support::read_text(outside / "victim.txt"), "keep");
        std::vector<fs::path> outside_content;
        for (const auto& item : fs::directory_iterator(outside))
            outside_content.push_back(item.path().filename());
        // Even folders that would be created on the way must not appear outside.
        EXPECT_EQ(outside_content, std::vector<fs::path>{"victim.txt"}) << "nothing may be created outside";
    }
}

TEST(ZipExtractor, AFolderNamedLikeTheDestinationWithASuffixIsOutside) {
    Scene scene;
    fs::create_directories(scene.dest);
    fs::create_directories(scene.dir / "out-evil");
    // dir/out-evil starts with the same text as dest dir/out, so a check that compares text
    // prefixes would count it as inside; the resolved path must lie below dest itself.
    fs::create_symlink(scene.dir / "out-evil", scene.dest / "sibling");
    scene.write({file("sibling/x.txt", "evil")});
    EXPECT_EQ(scene.extract(), "Zip-slip detected: sibling/x.txt escapes destination directory");
    EXPECT_FALSE(fs::exists(scene.dir / "out-evil/x.txt"));

    // A destination passed with a trailing separator is the same folder.
    Scene trailing;
    trailing.write({file("inside.txt", "fine")});
    // dest with a "/" appended must still count as the same folder, or "inside.txt" would look
    // like an escape.
    EXPECT_EQ(extract(trailing.archive, trailing.dest.string() + "/"), "ok");
    EXPECT_EQ(support::read_text(trailing.dest / "inside.txt"), "fine");
}

TEST(ZipExtractor, LinksThatStayInsideAreFollowed) {
    Scene scene;
    fs::create_directories(scene.dest / "real");
    // A relative link to a folder inside dest is followed, and the file lands in the real folder.
    fs::create_symlink("real", scene.dest / "alias");
    scene.write({file("alias/inside.txt", "fine")});
    ASSERT_EQ(scene.extract(), "ok");
    EXPECT_EQ(support::read_text(scene.dest / "real/inside.txt"), "fine");
}

TEST(ZipExtractor, AnEntryOntoALinkToNowhereWritesNothingOutside) {
    Scene scene;
    fs::create_directories(scene.dest);
    fs::create_symlink(scene.dir / "outside/new.txt", scene.dest / "dangling");
    fs::create_symlink(scene.dir / "missing", scene.dest / "dangling_dir");
    // A file entry onto a link to nowhere fails to resolve the entry itself, and an entry below a
    // folder link to nowhere fails to resolve its parent; in both cases nothing is created at the
    // link's target.
    scene.write({file("dangling", "evil")});
    EXPECT_EQ(scene.extract(), "Cannot canonicalize: No such file or directory (os error 2)");
    scene.write({file("dangling_dir/sub/x", "evil")});
    EXPECT_EQ(scene.extract(), "Cannot canonicalize parent: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(scene.dir / "outside"));
    EXPECT_FALSE(fs::exists(scene.dir / "missing"));
}

TEST(ZipExtractor, ConflictsWithWhatIsOnDisk) {
    struct Case {
        std::string label;
        ZipWriterEntry entry;
        std::string result;
    };
    // Each case starts from a dest holding a folder and existing.txt; the error texts come from
    // the failing file system call.
    const Case cases[] = {
        {"\"..\" is a file entry onto the destination itself", file("..", "x"),
         "Create file: Is a directory (os error 21)"},
        {"file entry onto a folder", file("folder", "x"), "Create file: Is a directory (os error 21)"},
        {"folder entry onto a file", {.name = "existing.txt/"}, "mkdir: Not a directory (os error 20)"},
        {"file below a file", file("existing.txt/x", "x"), "Create file: Not a directory (os error 20)"},
        {"file entry onto a file overwrites it", file("existing.txt", "new"), "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        fs::create_directories(scene.dest / "folder");
        support::write_file(scene.dest / "existing.txt", "old content");
        scene.write({c.entry});
        EXPECT_EQ(scene.extract(), c.result);
    }
    // The table only checks that overwriting succeeds; this checks that the new content replaced
    // the old.
    Scene scene;
    fs::create_directories(scene.dest);
    support::write_file(scene.dest / "existing.txt", "old content");
    scene.write({file("existing.txt", "new")});
    ASSERT_EQ(scene.extract(), "ok");
    EXPECT_EQ(support::read_text(scene.dest / "existing.txt"), "new");
}

TEST(ZipExtractor, StopsAtTheFirstBadEntryAndKeepsWhatCameBefore) {
    struct Case {
        std::string label;
        ZipWriterEntry bad;
        std::string result;
    };
    // Each bad entry sits between a good first and a good last entry. The bad ones are: an unknown
    // method number, the encryption flag bit set, a wrong CRC, and 100000 bytes under a declared
    // size of 10.
    const Case cases[] = {
        {"unsupported method",
         {.name = "ppmd.bin", .method = 98, .compressed = "xx"},
         "Zip entry error: unsupported Zip archive: Compression method not supported"},
        {"encrypted",
         {.name = "locked.bin", .content = "x", .flags = 1},
         "Zip entry error: unsupported Zip archive: Password required to decrypt file"},
        {"bad CRC", {.name = "damaged.bin", .content = "damaged", .crc32 = 7}, "Copy: Invalid checksum"},
        {"larger than declared",
         {.name = "liar.bin", .content = support::mixed_content(100000, 2), .method = 8, .declared_size = 10},
         "Copy: invalid Zip archive: Entry is larger than its declared size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        scene.write({file("first.txt", "one"), c.bad, file("after.txt", "never")});
        EXPECT_EQ(scene.extract(), c.result);
        EXPECT_EQ(support::read_text(scene.dest / "first.txt"), "one");
        EXPECT_FALSE(fs::exists(scene.dest / "after.txt"));
        // Only first.txt may be left, so a half-written or staged copy of the bad entry must be
        // removed.
        EXPECT_EQ(files_in(scene.dest), std::vector<fs::path>{"first.txt"}) << "no partial or staged file";
    }
    // A file that an entry failed to replace keeps its content.
    Scene scene;
    fs::create_directories(scene.dest);
    support::write_file(scene.dest / "damaged.bin", "old");
    // An existing file that the bad entry would replace keeps its old content, so the new data is
    // not written over it in place.
    scene.write({{.name = "damaged.bin", .content = "damaged", .crc32 = 7}});
    EXPECT_EQ(scene.extract(), "Copy: Invalid checksum");
    EXPECT_EQ(support::read_text(scene.dest / "damaged.bin"), "old");
}

TEST(ZipExtractor, RefusesBombsAndMislabelledArchivesBeforeWritingAnything) {
    // One entry of 16 MiB of zeros plus 15 more central entries that reuse its data: 16 × 16 MiB =
    // 256 MiB from a single compressed stream.
    std::vector<ZipWriterEntry> bomb{
        {.name = "zeros.bin", .content = std::string(16 << 20, '\0'), .method = 8}};
    for (std::size_t i = 1; i < 16; ++i)
        bomb.push_back({.name = "zeros.bin", .shares_data_of = 0});
    struct Case {
        std::string label;
        std::vector<ZipWriterEntry> entries;
        std::string result;
    };
    const Case cases[] = {
        {"entries sharing one local header", bomb,
         "Invalid zip: invalid Zip archive: Entries overlap: zeros.bin and zeros.bin"},
        {"a local header naming another file",
         {file("fine.txt", "x"), {.name = "readme.txt", .content = "y", .local_name = "other.txt"}},
         "Invalid zip: invalid Zip archive: Local file header names another file than the central directory: "
         "readme.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        scene.write(c.entries);
        EXPECT_EQ(scene.extract(), c.result);
        // Both are refused while the archive is read, before the destination is even created.
        EXPECT_FALSE(fs::exists(scene.dest));
    }
}

// A tmpfs of `size` bytes mounted for the test's life; none where mounting is not allowed.
class SmallFileSystem {
  public:
    // Mounting needs privileges; when run_in returns non-zero, mounted() is false and the
    // destructor leaves the folder alone.
    SmallFileSystem(const fs::path& at, std::size_t size) : m_at(at) {
        fs::create_directories(at);
        m_mounted = support::run_in(at.parent_path(), "mount -t tmpfs -o size=" + std::to_string(size) +
                                                          " orvik-test '" + at.string() + "'") == 0;
    }
    // No copies, so the mount is unmounted once.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (m_mounted)
            (void)support::run_in("/", "umount '" + m_at.string() + "'");
    }
    [[nodiscard]] bool mounted() const { return m_mounted; }

  private:
    fs::path m_at;
    bool m_mounted = false;
};

TEST(ZipExtractor, RefusesAnArchiveThatCannotFitBeforeWritingAnything) {
    // Declared sizes that no disk holds, whatever the machine.
    Scene scene;
    // zip64 is needed for a declared size of 1 << 60. The total is 1152921504606846976 for
    // huge.bin plus 1 for small.txt's "x", which gives the ...977 in the message below.
    std::string huge = support::build_zip(
        {file("small.txt", "x"), {.name = "huge.bin", .content = "y", .declared_size = 1ull << 60}},
        {.zip64 = true});
    support::write_file(scene.archive, huge);
    std::string refused = scene.extract();
    EXPECT_TRUE(refused.starts_with("Not enough disk space: the archive unpacks to 1152921504606846977 bytes "
                                    "but only "))
        << refused;
    EXPECT_FALSE(fs::exists(scene.dest));

    // The free space of the file system that holds the destination counts.
    SmallFileSystem small(scene.dir / "small", 2 << 20);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::path dest = scene.dir / "small/install/out";
    scene.write({{.name = "big.bin", .content = support::mixed_content(3 << 20, 1)}});
    // 3 << 20 = 3145728 bytes do not fit into 2097152 free, so extraction is refused before
    // install/ is created; the space is measured on the file system that will hold dest, not on
    // the one holding the archive.
    EXPECT_EQ(extract(scene.archive, dest),
              "Not enough disk space: the archive unpacks to 3145728 bytes but only "
              "2097152 bytes are free");
    EXPECT_FALSE(fs::exists(scene.dir / "small/install"));
    scene.write({{.name = "fits.bin", .content = support::mixed_content(1 << 20, 1)}});
    // 1 << 20 bytes fit into the 2 MiB.
    EXPECT_EQ(extract(scene.archive, dest), "ok");
    EXPECT_EQ(fs::file_size(dest / "fits.bin"), 1u << 20);
}

TEST(ZipExtractor, AnEntryOfTheArchivesOwnNameDoesNotCutItShort) {
    // pack.zip unpacked into its own folder holds pack.zip: the entry replaces the archive
    // while the entries after it are still read from the original.
    TempDir dir;
    std::string inner = support::build_zip({file("inner.txt", "inner")});
    std::string after = support::mixed_content(400000, 4);
    // The archive holds an entry with its own name and is unpacked into its own folder, so writing
    // that entry replaces the file still being read.
    support::write_file(dir / "pack.zip",
                        support::build_zip({file("pack.zip", inner), file("after.bin", after)}));
    ASSERT_EQ(extract(dir / "pack.zip", dir.path()), "ok");
    EXPECT_EQ(support::read_text(dir / "pack.zip"), inner);
    EXPECT_EQ(support::read_text(dir / "after.bin"), after);
}

TEST(ZipExtractor, ArchiveErrors) {
    TempDir dir;
    support::write_file(dir / "not.zip", "plain text, no archive");
    EXPECT_EQ(extract(dir / "missing.zip", dir / "out"),
              "Cannot open zip: No such file or directory (os error 2)");
    // Text that is no archive fails with no end-of-central-directory record, before dest is made.
    EXPECT_EQ(extract(dir / "not.zip", dir / "out"), "Invalid zip: invalid Zip archive: Could not find EOCD");
    EXPECT_FALSE(fs::exists(dir / "out")) << "the destination is made only for a readable archive";

    support::write_file(dir / "empty.zip", support::build_zip({}));
    support::write_file(dir / "blocker", "a file");
    // A regular file in the way of dest makes its creation fail.
    EXPECT_EQ(extract(dir / "empty.zip", dir / "blocker/out"),
              "Cannot create dest dir: Not a directory (os error 20)");
    // Paths holding a NUL would name another file once cut there.
    framework::Runtime runtime;
    // The std::string constructor with a length keeps the NUL, so the path would name empty.zip if
    // cut at it; it must be refused, not opened.
    std::string nul_zip = (dir / "empty.zip") + std::string("\0x", 2);
    EXPECT_EQ(outcome(extract_zip_archive(runtime, nul_zip, (dir / "out"))),
              "Cannot open zip: path contains a NUL character");
    std::string nul_dest = (dir / "out") + std::string("\0x", 2);
    EXPECT_EQ(outcome(extract_zip_archive(runtime, (dir / "empty.zip"), nul_dest)),
              "Cannot create dest dir: path contains a NUL character");
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Stored modes lose what the process's umask takes, as any file the process creates does.
TEST(ZipExtractor, StoredModesGoThroughTheUmask) {
    Scene scene;
    support::write_file(scene.dir / "open.sh", "#!/bin/sh\n");
    support::write_file(scene.dir / "shared.txt", "x");
    // The modes are set before the zip tool stores them in the archive.
    chmod((scene.dir / "open.sh").c_str(), 0777);
    chmod((scene.dir / "shared.txt").c_str(), 0666);
    ASSERT_EQ(support::run_in(scene.dir.path(), "zip -q a.zip open.sh shared.txt"), 0);
    struct Case {
        mode_t umask;
        fs::perms program;
        fs::perms text;
    };
    // Each expected mode is the stored mode with the umask bits cleared, e.g. 0777 & ~022 = 0755
    // and 0666 & ~077 = 0600.
    const Case cases[] = {{022, fs::perms(0755), fs::perms(0644)},
                          {077, fs::perms(0700), fs::perms(0600)},
                          {002, fs::perms(0775), fs::perms(0664)},
                          {0, fs::perms(0777), fs::perms(0666)}};
    for (const Case& c : cases) {
        // Files are created afresh in each case, since the umask only applies when a file is
        // created.
        fs::remove_all(scene.dest);
        const mode_t before = ::umask(c.umask);
        const std::string outcome = scene.extract();
        ::umask(before);
        ASSERT_EQ(outcome, "ok") << c.umask;
        EXPECT_EQ(fs::status(scene.dest / "open.sh").permissions(), c.program) << "umask " << c.umask;
        EXPECT_EQ(fs::status(scene.dest / "shared.txt").permissions(), c.text) << "umask " << c.umask;
    }
}

// What is not a regular file is refused at once: a FIFO would otherwise hold the open until some
// writer came.
TEST(ZipExtractor, RefusesAnArchiveThatIsNoRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.zip");
    for (const char* name : {"pipe.zip", "folder.zip"}) {
        // Run on its own thread with a 30 second limit, so an open that blocks on the FIFO shows
        // up as a failure and does not hang the test run.
        auto answer = std::async(std::launch::async, [&] { return extract(dir / name, dir / "out"); });
        if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Lets a blocked open return, so that the test ends.
            (void)std::ofstream(dir / "pipe.zip");
            FAIL() << name << ": no answer";
        }
        EXPECT_EQ(answer.get(), "Cannot open zip: not a regular file") << name;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ZipExtractor, FileBeforeItsFolderEntryAndSymlinkEntries) {
    Scene scene;
    support::write_file(scene.dir / "tool.sh", "#!/bin/sh\necho hi\n");
    // 04755 sets setuid; the unpacked file must keep 0755 only.
    chmod((scene.dir / "tool.sh").c_str(), 04755);
    fs::create_symlink("/etc/passwd", scene.dir / "pw_link");
    // -y stores pw_link as a link; it must unpack as a regular file whose content is the link's
    // target text.
    ASSERT_EQ(support::run_in(scene.dir.path(), "zip -q -y a.zip tool.sh pw_link"), 0);
    ASSERT_EQ(scene.extract(), "ok");
    EXPECT_EQ(fs::status(scene.dest / "tool.sh").permissions(), fs::perms(0755)) << "no setuid, exec kept";
    EXPECT_FALSE(fs::is_symlink(scene.dest / "pw_link"));
    EXPECT_EQ(support::read_text(scene.dest / "pw_link"), "/etc/passwd");

    Scene ordered;
    // The file comes before its folder's entry; the later folder entry must not fail or remove it.
    ordered.write({file("late/inner.txt", "in"), {.name = "late/"}});
    ASSERT_EQ(ordered.extract(), "ok");
    EXPECT_EQ(support::read_text(ordered.dest / "late/inner.txt"), "in");
}

// Archives past a few MiB are written on several threads: the result must be that of one
// entry after the other.
TEST(ZipExtractor, LargeArchivesUnpackWholeAndInOrder) {
    Scene scene;
    std::vector<std::string> contents;
    for (int i = 0; i < 40; ++i)
        contents.push_back(support::mixed_content(20000 + 9000 * static_cast<std::size_t>(i), i));
    // bad_at marks that entry with a wrong CRC; -1 marks none.
    auto entries = [&](int bad_at) {
        std::vector<ZipWriterEntry> list;
        for (int i = 0; i < 40; ++i) {
            list.push_back(file("d" + std::to_string(i % 3) + "/f" + std::to_string(i), contents[i]));
            if (i == bad_at)
                list.back().crc32 = 7;
        }
        return list;
    };
    scene.write(entries(-1));
    ASSERT_EQ(scene.extract(), "ok");
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(support::read_text(scene.dest / ("d" + std::to_string(i % 3)) /
                                       ("f" + std::to_string(i))) == contents[i])
            << i;

    // A damaged entry in the middle: everything before it is written, nothing after it, no
    // staged file stays; a later entry that fails its check does not hide it.
    for (bool later_escape : {false, true}) {
        SCOPED_TRACE(later_escape ? "and a later entry escapes" : "alone");
        Scene damaged;
        auto list = entries(20);
        fs::create_directories(damaged.dest);
        fs::create_directories(damaged.dir / "outside");
        fs::create_directory_symlink(damaged.dir / "outside", damaged.dest / "link");
        if (later_escape)
            list.insert(list.begin() + 30, file("link/x", "x"));
        damaged.write(list);
        EXPECT_EQ(damaged.extract(), "Copy: Invalid checksum");
        for (int i = 0; i < 40; ++i) {
            fs::path written = damaged.dest / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i));
            if (i < 20)
                EXPECT_TRUE(support::read_text(written) == contents[i]) << i;
            else
                EXPECT_FALSE(fs::exists(written)) << i;
        }
        // Neither the escaping entry nor anything else wrote through the link.
        EXPECT_TRUE(fs::is_empty(damaged.dir / "outside"));
        for (const auto& item : fs::recursive_directory_iterator(damaged.dest))
            EXPECT_FALSE(item.path().filename().string().starts_with(".staged-")) << item.path();
    }
}

TEST(ZipExtractor, ChecksThatDependOnEarlierFilesSeeThemWritten) {
    // The first entry is large and slow to decode, so that its file is still being written
    // when the later entries are checked.
    std::string big = support::mixed_content(6 << 20, 5);
    struct Case {
        std::string label;
        std::vector<ZipWriterEntry> later;
        std::string result;
    };
    // Later entries that need "a" to be a file fail with "Not a directory". Going through alias,
    // which points to dest itself, names "a" again, and that later entry wins.
    const Case cases[] = {
        {"a file below it", {file("a/b", "x")}, "Create file: Not a directory (os error 20)"},
        {"a folder entry of its name", {{.name = "a/"}}, "mkdir: Not a directory (os error 20)"},
        {"a file two levels below it", {file("a/b/c", "x")}, "mkdir: Not a directory (os error 20)"},
        {"the same name again, through a link inside", {file("alias/a", "second")}, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Scene scene;
        fs::create_directories(scene.dest);
        // alias points to "." (dest itself), so alias/a is the same path as a.
        fs::create_directory_symlink(".", scene.dest / "alias");
        std::vector<ZipWriterEntry> entries{file("a", big)};
        entries.insert(entries.end(), c.later.begin(), c.later.end());
        scene.write(entries);
        EXPECT_EQ(scene.extract(), c.result);
        if (c.result == "ok")
            EXPECT_EQ(support::read_text(scene.dest / "a"), "second");
        else
            EXPECT_TRUE(support::read_text(scene.dest / "a") == big) << "the first entry stays whole";
    }
}

// Entries deep down (near the system's longest path) unpack in place, one folder after the
// other, and an entry too deep for any path fails at once with its text, after what came before.
TEST(ZipExtractor, UnpacksDeepEntriesAndRefusesOnesNoPathCanHold) {
    Scene scene;
    std::string deep;
    // 2000 levels of "d/" make 4000 characters below the destination.
    for (int level = 0; level < 2'000; ++level)
        deep += "d/";
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 30; ++i)
        entries.push_back(file(deep + "f" + std::to_string(i), "deep " + std::to_string(i)));
    // The same tree at 1000 levels for a file and at 500 levels for a folder entry.
    entries.push_back(file(deep.substr(0, 2'000) + "e/half", "half"));
    entries.push_back(file(deep.substr(0, 1'000) + "g/", ""));
    std::string deepest;
    // 32767 levels make 65534 characters, plus "x" gives the 65535 bytes in the expected message.
    for (int level = 0; level < 32'767; ++level)
        deepest += "d/";
    entries.push_back(file(deepest + "x", "never"));
    entries.push_back(file("after.txt", "not reached"));
    scene.write(entries);

    std::string text = scene.extract();
    EXPECT_TRUE(text.starts_with("mkdir: File name too long (os error 36): the entry d/d/d/"))
        << text.substr(0, 200);
    EXPECT_TRUE(text.ends_with("(65535 bytes) is too long to unpack")) << text.substr(0, 200);
    std::string folder = scene.dest.string() + "/" + deep;
    // Checks the first and last of the 30 deep files, i = 0 and 29.
    for (int i = 0; i < 30; i += 29)
        EXPECT_EQ(support::read_text(folder + "f" + std::to_string(i)), "deep " + std::to_string(i));
    EXPECT_EQ(support::read_text(scene.dest.string() + "/" + deep.substr(0, 2'000) + "e/half"), "half");
    EXPECT_TRUE(fs::is_directory(scene.dest.string() + "/" + deep.substr(0, 1'000) + "g"));
    // The error stops extraction, so the entry after the too-deep one is not written.
    EXPECT_FALSE(fs::exists(scene.dest / "after.txt"));
}

TEST(ExtractZipFileCommand, AnswersTrueTheErrorTextOrTheArgumentError) {
    Scene scene;
    scene.write({file("hello.txt", "hi")});
    support::CommandHarness harness;
    auto call = [&](framework::Json payload) {
        // The harness builds a command and a recorder for its reply; dispatch_command consumes the
        // command.
        auto [command, recorder] = harness.make_call("extract_zip_file", payload);
        orvik::dispatch_command(std::move(command));
        // Without any answer, the fallback Answer counts as a failure named "no answer".
        return recorder->wait_answer().value_or(framework::Reply::Answer{false, "no answer"});
    };
    auto ok = call({{"zipPath", scene.archive.string()}, {"destDir", scene.dest.string()}});
    EXPECT_TRUE(ok.ok);
    // Success answers with the text "true".
    EXPECT_EQ(ok.text, "true");
    EXPECT_EQ(support::read_text(scene.dest / "hello.txt"), "hi");

    auto failed = call({{"zipPath", (scene.dir / "missing.zip")}, {"destDir", scene.dest.string()}});
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Cannot open zip: No such file or directory (os error 2)");

    // A payload without zipPath fails argument parsing and never reaches extraction.
    auto missing = call({{"destDir", scene.dest.string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "invalid args `zipPath` for command `extract_zip_file`: command extract_zip_file "
                            "missing required key zipPath");
}

} // namespace
