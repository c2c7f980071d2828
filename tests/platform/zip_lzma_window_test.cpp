#include "platform/zip_reader.hpp"
#include "support/zip_fixtures.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <lzma.h>
#include <malloc.h>
#include <string>

using platform::InputFile;
using platform::ZipArchive;

namespace {

// An LZMA entry as zip stores it, ending with the end marker, whose header asks for a
// dictionary of `dictionary` bytes (the stream itself needs far less).
std::string lzma_with_end_marker(const std::string& content, std::uint32_t dictionary) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    std::string alone(content.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(alone.data());
    stream.avail_out = alone.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    alone.resize(stream.total_out);
    lzma_end(&stream);
    // .lzma: properties byte, dictionary size, 8-byte size; zip: version, properties size.
    std::string zipped = std::string("\x10\x02\x05\x00", 4) + alone[0];
    for (int i = 0; i < 4; ++i)
        zipped += static_cast<char>((dictionary >> (8 * i)) & 0xFF);
    return zipped + alone.substr(13);
}

// A small entry that ends with its end marker gets a window fitting its size, not the 4 GiB
// that its header may ask for: a hostile archive must not make the launcher reserve that.
TEST(ZipLzmaWindow, EntryWithEndMarkerGetsAWindowFittingItsSize) {
    support::TempDir dir;
    const std::string content = "a small file, repeated: a small file";
    support::write_file(dir / "big-window.zip",
                        support::build_zip({{.name = "f.txt",
                                             .content = content,
                                             .method = 14,
                                             .compressed = lzma_with_end_marker(content, 0xFFFFFF00u),
                                             .flags = 2}}));
    auto file = InputFile::open(dir / "big-window.zip");
    ASSERT_TRUE(file) << file.error().text();
    auto archive = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(archive) << archive.error();
    auto entry = archive->open_entry(0);
    ASSERT_TRUE(entry) << entry.error();

    std::array<std::byte, 8192> buffer;
    auto got = entry->read(buffer);
    ASSERT_TRUE(got) << got.error();
    // The decoder now holds its window: blocks this large come from mmap, counted here
    // (sanitizer builds report nothing, and then this holds trivially).
    EXPECT_LT(mallinfo2().hblkhd, std::size_t(256) << 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *got), content);
    auto end = entry->read(buffer);
    ASSERT_TRUE(end) << end.error();
    EXPECT_EQ(*end, 0u);
}

} // namespace
