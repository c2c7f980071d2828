#include "platform/hashing_writer.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using platform::HashingWriter;

namespace {

std::string content_of_size(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 31 + size) >> 3);
    return content;
}

// Adds `body` in pieces of `piece` bytes, as a transfer hands them over.
platform::SystemResult<std::string> write_body(HashingWriter& writer, platform::OutputFile& file,
                                               const std::string& body, std::size_t piece) {
    writer.begin(file);
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (!writer.add(std::span(body).subspan(at, std::min(piece, body.size() - at))))
            break;
    }
    return writer.finish();
}

bool a_thread_is_named(const std::string& name) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            return true;
    }
    return false;
}

// One writer, body after body: sizes on either side of a buffer and of the whole ring, in
// pieces that do not divide a buffer, come out byte for byte with their digest.
TEST(HashingWriter, BodiesAroundItsBufferSizesComeOutWholeWithTheirDigest) {
    support::TempDir dir;
    constexpr std::size_t buffer = HashingWriter::buffer_size;
    constexpr std::size_t ring = buffer * HashingWriter::buffer_count;
    HashingWriter writer;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, buffer - 1, buffer, buffer + 1, ring, ring + 1,
                             3 * ring + buffer / 2}) {
        SCOPED_TRACE(size);
        std::string body = content_of_size(size);
        fs::path path = dir / ("b" + std::to_string(size));
        auto file = platform::OutputFile::create(path);
        ASSERT_TRUE(file) << file.error().text();
        auto digest = write_body(writer, *file, body, 16'381);
        ASSERT_TRUE(digest) << digest.error().text();
        EXPECT_EQ(*digest, platform::sha256_hex(body));
        ASSERT_TRUE(file->close());
        EXPECT_TRUE(support::read_text(path) == body);
    }
    // Bodies that fill a buffer go through the writer's own thread, which tells itself apart.
    EXPECT_TRUE(a_thread_is_named("hashing-writer"));
}

// A failed write ends its body with the system's text; the next body starts afresh.
TEST(HashingWriter, AFailedWriteEndsItsBodyOnly) {
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    platform::OutputFile disk_full{platform::UniqueFd(full)};
    HashingWriter writer;
    std::string body = content_of_size(3 * HashingWriter::buffer_size);
    for (std::size_t piece : {std::size_t{100}, body.size()}) {
        SCOPED_TRACE(piece);
        auto failed = write_body(writer, disk_full, body, piece);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), "No space left on device (os error 28)");
    }
    support::TempDir dir;
    auto file = platform::OutputFile::create(dir / "after");
    ASSERT_TRUE(file);
    auto digest = write_body(writer, *file, body, 9'000);
    ASSERT_TRUE(digest) << digest.error().text();
    EXPECT_EQ(*digest, platform::sha256_hex(body));
}

} // namespace
