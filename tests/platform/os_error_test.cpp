/*
 * Tests SystemError's texts: text() gives the system's message with the code, described() adds the
 * failing call's name, and is_missing holds for ENOENT. A table then checks that several platform
 * functions fail with the call name and the errno. This includes refusals the platform makes
 * itself, for a NUL in a path, a folder opened as a file and an over-long path, which carry the
 * code the system would give.
 */
#include "platform/file_handles.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::SystemError;
using support::TempDir;

TEST(SystemError, RendersTheSystemsMessageWithTheCodeAndNamesTheCallForDiagnostics) {
    const SystemError missing{"openat", ENOENT};
    EXPECT_EQ(missing.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(missing.described(), "openat: No such file or directory (os error 2)");
    EXPECT_TRUE(missing.is_missing());

    // A NUL refusal uses EINVAL, but its text has no "(os error N)" suffix because it is the
    // platform's own message.
    const SystemError nul = SystemError::nul_in("rename");
    EXPECT_EQ(nul.code, EINVAL);
    EXPECT_EQ(nul.text(), "path contains a NUL character");
    EXPECT_EQ(nul.described(), "rename: path contains a NUL character");
    EXPECT_FALSE(nul.is_missing());
}

// What the public functions answer keeps the call and the code, so that callers ask the value;
// the platform's own refusals carry the code the system gives for the same case.
TEST(SystemError, ThePublicFunctionsAnswerTheCallAndTheCode) {
    TempDir dir;
    support::write_file(dir / "file", "x");
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "folder", dir.path() / "link");
    auto top = platform::OpenFolder::open(dir.path());
    ASSERT_TRUE(top);

    struct Case {
        const char* what;
        SystemError error;
        int code;
        const char* described;
    };
    const Case cases[] = {
        {"a missing file", platform::metadata(dir / "missing").error(), ENOENT,
         "stat: No such file or directory (os error 2)"},
        {"a file as a sub-folder", top->sub_folder("file").error(), ENOTDIR,
         "openat: Not a directory (os error 20)"},
        {"a file as a tree", platform::remove_tree(dir / "file").error(), ENOTDIR,
         "rmdir: Not a directory (os error 20)"},
        {"a folder to read", platform::InputFile::open(dir.path() / "folder").error(), EINVAL,
         "open: not a regular file"},
        {"a path with a NUL", platform::canonical_path(dir / "file" + std::string(1, '\0')).error(), EINVAL,
         "realpath: path contains a NUL character"},
        {"a path too long", platform::check_path_length(std::string(platform::longest_path + 1, 'a')).error(),
         ENAMETOOLONG, "open: File name too long (os error 36)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.code, c.code) << c.what;
        EXPECT_EQ(c.error.described(), c.described) << c.what;
    }
    // Only the ENOENT case counts as missing; ENOTDIR does not.
    EXPECT_TRUE(cases[0].error.is_missing());
    EXPECT_FALSE(cases[1].error.is_missing());

    // A link is refused as a sub-folder, whatever it leads to.
    auto through_link = top->sub_folder("link");
    ASSERT_FALSE(through_link);
    // The test accepts either code the system may give for opening a link as a folder.
    EXPECT_TRUE(through_link.error().code == ENOTDIR || through_link.error().code == ELOOP);
}

// The texts a started program hands to the system are refused once, before anything starts.
TEST(SystemError, AProgramPathWithANulIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    // A NUL in the program path fails as a System start failure against execv. text() leaves out
    // the call name, while cause.described() includes it.
    auto started = platform::start_process(dir / "program" + std::string(1, '\0'), dir.path());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, platform::StartFailure::Kind::System);
    EXPECT_EQ(started.error().cause.described(), "execv: path contains a NUL character");
    EXPECT_EQ(started.error().text(), "path contains a NUL character");

    // A NUL in the working folder is refused in the same way, but named against chdir.
    auto elsewhere = platform::start_process(dir / "program", dir / "folder" + std::string(1, '\0'));
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().cause.described(), "chdir: path contains a NUL character");
}

} // namespace
