/*
 * Checks platform::copy_file against real files in a temporary folder. A source of several
 * megabytes replaces a longer destination with exactly its bytes and its permission bits. Copies
 * to or from a link, a folder or a missing file fail with the system's text, and nothing in the
 * folder changes.
 */
#include "platform/file_handles.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using support::TempDir;

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>(i * 7 + i / 4096);
    return text;
}

fs::perms permissions_of(const fs::path& path) {
    return fs::status(path).permissions();
}

// Larger than one step of the copy, onto a longer file that it replaces.
TEST(CopyFile, ReplacesTheDestinationWithTheBytesAndPermissionBits) {
    TempDir dir;
    // 3 MiB plus 11 bytes, so the copy ends on a short, unaligned piece.
    const std::string content = pattern((3 << 20) + 11);
    support::write_file(dir.path() / "from", content);
    fs::permissions(dir.path() / "from", fs::perms(0751));
    // The old 4 MiB content is longer than the new one, so equal contents also show that the
    // destination was truncated.
    support::write_file(dir.path() / "to", pattern((4 << 20)));

    ASSERT_TRUE(platform::copy_file(dir.path() / "from", dir.path() / "to"));
    EXPECT_EQ(support::read_text(dir.path() / "to"), content);
    // The destination takes mode 0751 from the source, not the mode it had before.
    EXPECT_EQ(permissions_of(dir.path() / "to"), fs::perms(0751));

    // A destination that does not exist yet is created.
    ASSERT_TRUE(platform::copy_file(dir.path() / "from", dir.path() / "new"));
    EXPECT_EQ(support::read_text(dir.path() / "new"), content);
}

// Nothing is truncated or written where the copy cannot be made.
TEST(CopyFile, RefusesTheSameFileAndWhatIsNotARegularFile) {
    TempDir dir;
    support::write_file(dir.path() / "file", "kept");
    fs::create_symlink("file", dir.path() / "link");
    fs::create_directory(dir.path() / "folder");
    struct Case {
        const char* from;
        const char* to;
        std::string error;
    };
    // A link at either end fails with EEXIST instead of being followed, and a folder at either end
    // fails with EOPNOTSUPP.
    for (const Case& c : std::vector<Case>{
             {"file", "link", "File exists (os error 17)"},
             {"link", "file", "File exists (os error 17)"},
             {"folder", "copy", "Operation not supported (os error 95)"},
             {"file", "folder", "Operation not supported (os error 95)"},
             {"missing", "copy", "No such file or directory (os error 2)"},
         }) {
        auto copied = platform::copy_file(dir.path() / c.from, dir.path() / c.to);
        // A success shows as "copied", so one comparison covers both outcomes.
        EXPECT_EQ(copied ? "copied" : copied.error().text(), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(support::read_text(dir.path() / "file"), "kept");
    EXPECT_FALSE(fs::exists(dir.path() / "copy"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
}

} // namespace
