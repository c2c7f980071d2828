/*
 * Tests platform::ZipArchive against archives written by zip, 7z and python3 and by the
 * support::build_zip fixture. open_archive turns both InputFile and archive errors into strings.
 * read_entry reads an entry whole by calling read until it returns 0. The cases cover each
 * compression method the reader decodes, and directory forms such as Zip64, stubs in front and
 * misleading comments. They also cover name decoding, checksum and size checks, and the errors for
 * damaged, overlapping, encrypted or unsupported entries.
 */
#include "platform/zip_reader.hpp"
#include "support/zip_fixtures.hpp"

#include <gtest/gtest.h>
#include <map>

using platform::InputFile;
using platform::ZipArchive;
using support::TempDir;

namespace {

// InputFile's error becomes text, so both failures share ZipArchive's string error type.
std::expected<ZipArchive, std::string> open_archive(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file)
        return std::unexpected(file.error().text());
    return ZipArchive::open(std::move(*file));
}

// Reads an entry whole in pieces of `piece` bytes (the extractor's by default).
std::expected<std::string, std::string> read_entry(const ZipArchive& archive, std::size_t index,
                                                   std::size_t piece = 8192) {
    // The entry is opened on every call, so each call reads from its first byte.
    auto entry = archive.open_entry(index);
    if (!entry)
        return std::unexpected(entry.error());
    std::string content;
    std::vector<std::byte> buffer(piece);
    for (;;) {
        auto got = entry->read(buffer);
        if (!got)
            return std::unexpected(got.error());
        // A read of 0 bytes ends the entry. The first failing read returns its text instead of any
        // content.
        if (*got == 0)
            return content;
        content.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

std::map<std::string, std::string> read_all(const ZipArchive& archive) {
    std::map<std::string, std::string> files;
    // A failed read counts as a test failure and is stored as empty content, so the map still
    // holds every name. Under a repeated name, the last entry's content wins.
    for (std::size_t i = 0; i < archive.size(); ++i) {
        auto content = read_entry(archive, i);
        EXPECT_TRUE(content) << archive.record(i).name << ": " << content.error();
        files[archive.record(i).name] = content.value_or("");
    }
    return files;
}

void write_archive(const std::filesystem::path& path, const std::vector<support::ZipWriterEntry>& entries,
                   const support::ZipWriterOptions& options = {}) {
    support::write_file(path, support::build_zip(entries, options));
}

// Appends repeats longer than deflate's 258 bytes and farther back than its 32 KiB
// window, and a long run: deflate64 codes these with its extra length and distance codes.
std::string long_matches(std::string content) {
    std::string block = support::mixed_content(45 * 1024, 11);
    content += block + "--" + block + block;
    content += std::string(100000, 'z');
    return content;
}

// The same three files packed by each tool with each method it can write.
TEST(ZipReader, ReadsWhatTheToolsWriteWithEveryMethod) {
    TempDir dir;
    const std::map<std::string, std::string> files{
        {"empty.txt", ""},
        {"small.txt", "hello, zip\n"},
        {"big.bin", long_matches(support::mixed_content(700 * 1024, 7))},
    };
    for (const auto& [name, content] : files)
        support::write_file(dir / name, content);
    const std::string list = "empty.txt small.txt big.bin";
    struct Case {
        std::string command;
        std::uint16_t method; // of big.bin
    };
    // The script's second argument becomes zipfile's compression method number.
    const std::string python =
        "python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],\"w\",int(sys.argv[2])); "
        "[z.write(f) for f in sys.argv[3:]]; z.close()' ";
    // Zip's method numbers for big.bin: 0 stored, 8 deflate, 9 deflate64, 12 bzip2, 14 LZMA and 95
    // XZ.
    const Case cases[] = {
        {"zip -q -X out.zip " + list, 8},
        {"zip -q -X -0 out.zip " + list, 0},
        {"7z a -tzip -mm=Deflate out.zip " + list, 8},
        {"7z a -tzip -mm=Deflate64 out.zip " + list, 9},
        {"7z a -tzip -mm=Deflate64 -mx=9 out.zip " + list, 9},
        {"7z a -tzip -mm=Deflate64 -mx=1 out.zip " + list, 9},
        {"7z a -tzip -mm=BZip2 out.zip " + list, 12},
        {"7z a -tzip -mm=LZMA out.zip " + list, 14},
        {"7z a -tzip -mm=XZ out.zip " + list, 95},
        {python + "out.zip 0 " + list, 0},
        {python + "out.zip 8 " + list, 8},
        {python + "out.zip 12 " + list, 12},
        {python + "out.zip 14 " + list, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // zip and "7z a" add to an existing archive, so each case starts with out.zip removed.
        std::filesystem::remove(dir / "out.zip");
        // run_in runs the shell command inside dir; 0 means it succeeded.
        ASSERT_EQ(support::run_in(dir.path(), c.command), 0);
        auto archive = open_archive(dir / "out.zip");
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), 3u);
        for (std::size_t i = 0; i < archive->size(); ++i) {
            if (archive->record(i).name == "big.bin") {
                EXPECT_EQ(archive->record(i).method, c.method);
            }
        }
        EXPECT_EQ(read_all(*archive), files);
        // big.bin is read again in 333-byte pieces, a size that matches no block or buffer, so
        // reads cross every internal boundary.
        for (std::size_t i = 0; i < archive->size(); ++i) {
            if (archive->record(i).name == "big.bin") {
                EXPECT_EQ(read_entry(*archive, i, 333), files.at("big.bin"));
            }
        }
    }
}

// Methods that no tool here writes: Zstandard (one frame, or several in a row) and LZMA
// without an end marker; each read in pieces that do not line up with anything.
TEST(ZipReader, ReadsZstandardAndLzmaWithoutEndMarker) {
    TempDir dir;
    std::string first = support::mixed_content(300 * 1024, 1);
    std::string second = support::mixed_content(5000, 2);
    // The compressed bytes of an entry lie between its local header and the directory.
    auto compressed_of = [&](const std::string& content) {
        std::string archive = support::build_zip({{.name = "x", .content = content, .method = 93}});
        auto directory = archive.rfind(std::string("PK\x01\x02", 4));
        // The fixed local header takes 30 bytes and the name "x" one more, so the data starts at
        // 31 and runs up to the first directory record.
        return archive.substr(31, directory - 31);
    };
    // two.bin's data is two Zstandard frames back to back, which must read as one content, first +
    // second.
    write_archive(dir / "z.zip", {{.name = "one.bin", .content = first, .method = 93},
                                  {.name = "two.bin",
                                   .content = first + second,
                                   .method = 93,
                                   .compressed = compressed_of(first) + compressed_of(second)},
                                  {.name = "lzma.bin", .content = first, .method = 14},
                                  {.name = "empty.bin", .content = "", .method = 93}});
    auto archive = open_archive(dir / "z.zip");
    ASSERT_TRUE(archive) << archive.error();
    // Pieces of 1 byte hit every internal boundary, while 777 and 8192 line up with none.
    for (std::size_t piece : {std::size_t{1}, std::size_t{777}, std::size_t{8192}}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(read_entry(*archive, 0, piece), first);
        EXPECT_EQ(read_entry(*archive, 1, piece), first + second);
        EXPECT_EQ(read_entry(*archive, 2, piece), first);
        EXPECT_EQ(read_entry(*archive, 3, piece), "");
    }
}

// Deflate64's own codes, which 7-Zip's encoder does not emit (it stops at length 257):
// length symbol 285 with 16 extra bits and distance symbols 30 and 31, in a fixed-code block.
TEST(ZipReader, Deflate64LongLengthAndFarDistanceCodes) {
    std::string stream;
    unsigned bit_count = 0;
    // Deflate fills each byte from its least significant bit up; a new byte is appended whenever
    // bit_count reaches a multiple of 8.
    auto put_bits = [&](std::uint32_t value, unsigned count) { // least significant bit first
        for (unsigned i = 0; i < count; ++i, ++bit_count) {
            if (bit_count % 8 == 0)
                stream += '\0';
            if ((value >> i) & 1)
                stream.back() = static_cast<char>(stream.back() | (1 << (bit_count % 8)));
        }
    };
    // Huffman codes are written most significant bit first, one bit at a time through put_bits.
    auto put_code = [&](std::uint32_t code, unsigned length) { // Huffman codes: most significant first
        for (unsigned i = length; i-- > 0;)
            put_bits((code >> i) & 1, 1);
    };
    std::string expected;
    auto literal = [&](char c) {
        // In the fixed code, literals 0 to 143 take eight bits, starting from 0x30.
        put_code(0x30 + static_cast<unsigned char>(c), 8);
        expected += c;
    };
    // Copies byte by byte from distance back, so a length greater than the distance repeats the
    // overlap as a decoder does. After "xyzw", distance 3 repeats "yzw".
    auto match = [&](std::uint32_t length, std::uint32_t distance) {
        std::size_t from = expected.size() - distance;
        for (std::uint32_t i = 0; i < length; ++i)
            expected += expected[from + i];
    };
    put_bits(1, 1); // final block
    // Block header: BFINAL set, then BTYPE 01 for the fixed codes.
    put_bits(1, 2); // fixed codes
    for (char c : std::string("xyzw"))
        literal(c);
    // Symbols 280 to 287 take 8-bit codes from 0xC0, so 285 is 0xC0 + 5. Its 16 extra bits of
    // 60000 give length 3 + 60000 = 60003, far beyond deflate's 258.
    put_code(0xC0 + 5, 8); // symbol 285: length 3 + 16 extra bits
    put_bits(60000, 16);
    put_code(2, 5); // distance symbol 2: distance 3
    match(60003, 3);
    literal('!');
    put_code(0xC0 + 5, 8);
    put_bits(10000, 16);
    put_code(0, 5); // distance 1
    match(10003, 1);
    literal('?');
    put_code(0xC0 + 5, 8);
    put_bits(0, 16); // length 3 through symbol 285
    // 14 extra bits of 1234 give distance 32769 + 1234 = 34003, beyond deflate's 32 KiB. expected
    // already holds 4 + 60003 + 1 + 10003 + 1 = 70,012 bytes to reach back into.
    put_code(30, 5); // distance symbol 30: 32769 + 14 extra bits
    put_bits(1234, 14);
    match(3, 32769 + 1234);
    // Symbols 256 to 279 take 7-bit codes from 0, so 257 is code 1. The next distance is 49153 +
    // 16383 = 65536.
    put_code(1, 7);  // symbol 257: length 3
    put_code(31, 5); // distance symbol 31: 49153 + 14 extra bits
    put_bits(16383, 14);
    match(3, 65536); // the whole 64 KiB window back
    // Symbol 256, end of block, is the 7-bit code 0.
    put_code(0, 7);  // end of block

    TempDir dir;
    write_archive(dir / "d64.zip",
                  {{.name = "crafted", .content = expected, .method = 9, .compressed = stream}});
    auto archive = open_archive(dir / "d64.zip");
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(read_entry(*archive, 0), expected);
    // Read again a single byte at a time.
    EXPECT_EQ(read_entry(*archive, 0, 1), expected);
}

TEST(ZipReader, DirectoryForms) {
    TempDir dir;
    std::vector<support::ZipWriterEntry> entries{
        {.name = "a.txt", .content = "alpha", .method = 8},
        {.name = "b.txt",
         .content = support::mixed_content(100000, 3),
         .method = 93,
         .data_descriptor = true},
        {.name = "c.txt", .content = "gamma", .data_descriptor = true},
    };
    struct Case {
        std::string label;
        support::ZipWriterOptions options;
    };
    // The comment's fake end record lies after the real one, so a search backwards from the end
    // meets it first. The stub puts 5000 bytes in front of the first local header.
    const Case cases[] = {
        {"plain", {}},
        {"zip64", {.zip64 = true}},
        {"comment holding a fake end record",
         {.comment = std::string("PK\x05\x06", 4) + std::string(30, 'x')}},
        {"self-extracting stub in front", {.prefix = std::string(5000, '\x7f')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // b.txt and c.txt carry data descriptors, so their sizes follow their data rather than
        // sitting in the local header.
        write_archive(dir / "d.zip", entries, c.options);
        auto archive = open_archive(dir / "d.zip");
        ASSERT_TRUE(archive) << archive.error();
        ASSERT_EQ(archive->size(), 3u);
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(read_entry(*archive, i), entries[i].content) << entries[i].name;
    }
}

// A directory larger than the reader's window over it, read across window edges.
TEST(ZipReader, ReadsALargeDirectory) {
    TempDir dir;
    std::vector<support::ZipWriterEntry> entries;
    // 6000 names of 60 to 109 'n's, each under its own folder, so each directory record runs to
    // over 100 bytes.
    for (int i = 0; i < 6000; ++i)
        entries.push_back({.name = "folder-" + std::to_string(i) + "/" + std::string(60 + i % 50, 'n'),
                           .content = std::to_string(i)});
    write_archive(dir / "many.zip", entries, {.zip64 = true});
    auto archive = open_archive(dir / "many.zip");
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->size(), entries.size());
    // Checks every 997th entry, then the last one, 5999, by itself.
    for (std::size_t i = 0; i < entries.size(); i += 997) {
        EXPECT_EQ(archive->record(i).name, entries[i].name);
        EXPECT_EQ(read_entry(*archive, i), entries[i].content);
    }
    EXPECT_EQ(archive->record(5999).name, entries[5999].name);
}

TEST(ZipReader, ReadsPythonZip64AndStreamedArchives) {
    TempDir dir;
    // Sink wraps a file and offers no seek, so zipfile cannot go back to fill in sizes and writes
    // a data descriptor after each entry. force_zip64 gives big.txt Zip64 sizes in the first
    // archive.
    const std::string script =
        "import zipfile,io\n"
        "z=zipfile.ZipFile('z64.zip','w',zipfile.ZIP_DEFLATED)\n"
        "with z.open('big.txt','w',force_zip64=True) as f: f.write(b'0123456789'*50000)\n"
        "z.writestr('small.txt', b'tail')\n"
        "z.close()\n"
        "class Sink(io.RawIOBase):\n"
        "  def __init__(s): s.f=open('streamed.zip','wb')\n"
        "  def writable(s): return True\n"
        "  def write(s,b): return s.f.write(b)\n"
        "  def flush(s): s.f.flush()\n"
        "z=zipfile.ZipFile(Sink(),'w',zipfile.ZIP_DEFLATED)\n"
        "z.writestr('big.txt', b'0123456789'*50000)\n"
        "z.writestr('small.txt', b'tail')\n"
        "z.close()\n";
    support::write_file(dir / "make.py", script);
    ASSERT_EQ(support::run_in(dir.path(), "python3 make.py"), 0);
    for (const char* name : {"z64.zip", "streamed.zip"}) {
        SCOPED_TRACE(name);
        auto archive = open_archive(dir / name);
        ASSERT_TRUE(archive) << archive.error();
        // big.txt is "0123456789" written 50000 times, 500,000 bytes.
        std::map<std::string, std::string> expected{{"big.txt", std::string()}, {"small.txt", "tail"}};
        for (int i = 0; i < 50000; ++i)
            expected["big.txt"] += "0123456789";
        EXPECT_EQ(read_all(*archive), expected);
    }
    auto streamed = open_archive(dir / "streamed.zip");
    // Bit 3 of the flags marks a data descriptor, showing the streamed form really was exercised.
    EXPECT_TRUE(streamed->record(0).flags & 0x0008) << "python wrote no data descriptor";
}

TEST(ZipReader, DecodesNamesAsUtf8WhenFlaggedAndAsCodePage437Otherwise) {
    TempDir dir;
    // Flag 0x0800 marks a UTF-8 name; without it, the name bytes are read as code page 437.
    write_archive(dir / "n.zip", {
                                     {.name = "\x81\x62\x65r-\xe1\xeb.txt"},
                                     {.name = "gr\xc3\xbc\xc3\x9f.txt", .flags = 0x0800},
                                     {.name = "bad-\xff.txt", .flags = 0x0800},
                                 });
    auto archive = open_archive(dir / "n.zip");
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->record(0).name, "über-ßδ.txt");
    EXPECT_EQ(archive->record(1).name, "grüß.txt");
    // The 0xFF byte, invalid in UTF-8, comes out as the three bytes of U+FFFD.
    EXPECT_EQ(archive->record(2).name, "bad-\xef\xbf\xbd.txt");
}

TEST(ZipReader, ChecksTheCrcAtTheEndOfEachStream) {
    TempDir dir;
    std::string content = support::mixed_content(50000, 4);
    // A CRC of 1234 is wrong for each content, whether stored, deflated or Zstandard. The failure
    // comes from reading each stream to its end.
    write_archive(dir / "c.zip", {{.name = "stored", .content = content, .crc32 = 1234},
                                  {.name = "deflated", .content = content, .method = 8, .crc32 = 1234},
                                  {.name = "zstd", .content = content, .method = 93, .crc32 = 1234}});
    auto archive = open_archive(dir / "c.zip");
    ASSERT_TRUE(archive) << archive.error();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(read_entry(*archive, i), std::unexpected(std::string("Invalid checksum")));
}

// The compressed bytes of the first entry of an archive whose local header holds its sizes.
std::string first_entry_data(const std::string& archive) {
    // Reads a little-endian 16-bit field of the archive.
    auto u16 = [&](std::size_t at) {
        return std::size_t(std::uint8_t(archive[at])) | std::size_t(std::uint8_t(archive[at + 1])) << 8;
    };
    // Bytes 18 to 21 hold the compressed size, and 26 and 28 hold the name and extra lengths. The
    // data follows the 30-byte fixed header, the name and the extra field.
    std::size_t size = u16(18) | u16(20) << 16;
    return archive.substr(30 + u16(26) + u16(28), size);
}

TEST(ZipReader, FailsTheReadOfCutOrCorruptStreams) {
    TempDir dir;
    std::string content = support::mixed_content(200000, 5);
    support::write_file(dir / "big.bin", content);
    // The tools produce genuine deflate and deflate64 streams of one content; their data is then
    // rebuilt into a new archive.
    ASSERT_EQ(support::run_in(dir.path(),
                              "zip -q deflate.zip big.bin && 7z a -tzip -mm=Deflate64 deflate64.zip big.bin"),
              0);
    const std::string deflate = first_entry_data(support::read_text(dir / "deflate.zip"));
    const std::string deflate64 = first_entry_data(support::read_text(dir / "deflate64.zip"));
    auto corrupted = [](std::string data) {
        data[0] = '\xff'; // block type 3 does not exist
        return data;
    };
    // Each cut keeps half of a stream, and each corrupt copy damages only its first byte.
    write_archive(
        dir / "t.zip",
        {
            {.name = "cut deflate",
             .content = content,
             .method = 8,
             .compressed = deflate.substr(0, deflate.size() / 2)},
            {.name = "corrupt deflate", .content = content, .method = 8, .compressed = corrupted(deflate)},
            {.name = "cut deflate64",
             .content = content,
             .method = 9,
             .compressed = deflate64.substr(0, deflate64.size() / 2)},
            {.name = "corrupt deflate64",
             .content = content,
             .method = 9,
             .compressed = corrupted(deflate64)},
            {.name = "whole deflate64", .content = content, .method = 9, .compressed = deflate64},
        });
    auto archive = open_archive(dir / "t.zip");
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(read_entry(*archive, 0), std::unexpected(std::string("unexpected end of compressed data")));
    EXPECT_EQ(read_entry(*archive, 1), std::unexpected(std::string("corrupt deflate stream")));
    EXPECT_EQ(read_entry(*archive, 2), std::unexpected(std::string("unexpected end of compressed data")));
    EXPECT_EQ(read_entry(*archive, 3), std::unexpected(std::string("corrupt deflate64 stream")));
    // The whole deflate64 stream still reads, so the failures above come from the damage alone.
    EXPECT_EQ(read_entry(*archive, 4), content);
}

// The central directory of a one-entry archive with its compressed size replaced.
std::string with_compressed_size(std::string archive, std::uint32_t size) {
    // rfind lands on the only directory record. Its compressed size lies 20 bytes in, written
    // little-endian.
    std::size_t record = archive.rfind(std::string("PK\x01\x02", 4));
    for (int i = 0; i < 4; ++i)
        archive[record + 20 + i] = static_cast<char>(size >> (8 * i));
    return archive;
}

TEST(ZipReader, RefusesOverlappingOrMislabelledEntriesAtOpen) {
    TempDir dir;
    // A real bomb: 16 directory records of one name, all pointing at one local header of
    // 16 MiB of zeros (16 KiB compressed), would unpack to 256 MiB.
    std::vector<support::ZipWriterEntry> bomb{
        {.name = "zeros.bin", .content = std::string(16 << 20, '\0'), .method = 8}};
    // shares_data_of 0 points every further record at entry 0's local header.
    for (std::size_t i = 1; i < 16; ++i)
        bomb.push_back({.name = "zeros.bin", .shares_data_of = 0});
    std::vector<support::ZipWriterEntry> renamed_bomb{{.name = "a.bin", .content = "zeros", .method = 8},
                                                      {.name = "b.bin", .shares_data_of = 0}};
    std::string plain = support::build_zip({{.name = "x", .content = support::mixed_content(5000, 3)}});
    struct Case {
        std::string label;
        std::string archive;
        std::string error;
    };
    // 5020, a little over the content's 5000 bytes, runs x's data into the directory. 0x0fffffff
    // runs it past the end of the file.
    const Case cases[] = {
        {"entries sharing one local header", support::build_zip(bomb),
         "invalid Zip archive: Entries overlap: zeros.bin and zeros.bin"},
        {"a directory record naming another file than the local header it points at",
         support::build_zip(renamed_bomb),
         "invalid Zip archive: Local file header names another file than the central directory: b.bin"},
        {"a local header naming another file",
         support::build_zip({{.name = "fine.txt", .content = "x"},
                             {.name = "readme.txt", .content = "y", .local_name = "other.txt"}}),
         "invalid Zip archive: Local file header names another file than the central directory: readme.txt"},
        {"data running into the central directory", with_compressed_size(plain, 5020),
         "invalid Zip archive: Entry overlaps the central directory: x"},
        {"data running past the end of the file", with_compressed_size(plain, 0x0fffffff),
         "invalid Zip archive: Truncated file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        support::write_file(dir / "t.zip", c.archive);
        auto archive = open_archive(dir / "t.zip");
        // An archive that opens yields "opened", which matches none of the expected errors.
        EXPECT_EQ(archive ? "opened" : archive.error(), c.error);
    }
    // Sixteen records over one 16 MiB entry still fit in under 64 KiB.
    EXPECT_LT(support::build_zip(bomb).size(), 64u * 1024);
}

TEST(ZipReader, AnEntryNeverYieldsMoreThanItsDeclaredSize) {
    TempDir dir;
    std::string content = support::mixed_content(300000, 8);
    std::vector<support::ZipWriterEntry> entries;
    // Each entry declares 100,000 bytes but holds 300,000. Stored, deflate and Zstandard alike
    // must fail instead of yielding the surplus.
    for (std::uint16_t method : {0, 8, 93})
        entries.push_back({.name = "m" + std::to_string(method),
                           .content = content,
                           .method = method,
                           .declared_size = 100000});
    entries.push_back({.name = "exact", .content = content, .method = 8});
    write_archive(dir / "t.zip", entries);
    auto archive = open_archive(dir / "t.zip");
    ASSERT_TRUE(archive) << archive.error();
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(archive->record(i).name);
        EXPECT_EQ(
            read_entry(*archive, i),
            std::unexpected(std::string("invalid Zip archive: Entry is larger than its declared size")));
    }
    // The same content under its true size reads whole.
    EXPECT_EQ(read_entry(*archive, 3), content);
}

TEST(ZipReader, OpenErrorsCarryTheReaderTexts) {
    TempDir dir;
    support::write_file(dir / "plain.txt", "this is not an archive");
    // Neither plain text nor an empty file holds an end record to find.
    EXPECT_EQ(open_archive(dir / "plain.txt").error(), "invalid Zip archive: Could not find EOCD");
    support::write_file(dir / "empty", "");
    EXPECT_EQ(open_archive(dir / "empty").error(), "invalid Zip archive: Could not find EOCD");

    std::string whole = support::build_zip({{.name = "a", .content = "x"}, {.name = "b", .content = "y"}});
    // Cutting 10 bytes off the end breaks the end record, so none is found.
    support::write_file(dir / "cut.zip", whole.substr(0, whole.size() - 10));
    EXPECT_EQ(open_archive(dir / "cut.zip").error(), "invalid Zip archive: Could not find EOCD");

    // Method 98 has no decoder here, and flag bit 0 marks an encrypted entry.
    write_archive(dir / "m.zip", {{.name = "ok", .content = "fine"},
                                  {.name = "ppmd", .method = 98, .compressed = "xx"},
                                  {.name = "locked", .content = "secret", .flags = 0x0001}});
    auto archive = open_archive(dir / "m.zip");
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(read_entry(*archive, 0), "fine");
    // These fail at open_entry, not when the archive opens, so entry 0 still reads; index 3 is
    // past the last entry.
    EXPECT_EQ(archive->open_entry(1).error(), "unsupported Zip archive: Compression method not supported");
    EXPECT_EQ(archive->open_entry(2).error(), "unsupported Zip archive: Password required to decrypt file");
    EXPECT_EQ(archive->open_entry(3).error(), "specified file not found in archive");
}

TEST(ZipReader, RefusesWhatTheToolsEncryptOrPackWithOtherMethods) {
    TempDir dir;
    support::write_file(dir / "a.txt", support::mixed_content(10000, 6));
    // Real tools produce the same refusals: zip with -P encrypts, and 7z writes PPMd.
    ASSERT_EQ(support::run_in(dir.path(), "zip -q -P secret locked.zip a.txt"), 0);
    ASSERT_EQ(support::run_in(dir.path(), "7z a -tzip -mm=PPMd ppmd.zip a.txt"), 0);
    auto locked = open_archive(dir / "locked.zip");
    ASSERT_TRUE(locked) << locked.error();
    EXPECT_EQ(locked->open_entry(0).error(), "unsupported Zip archive: Password required to decrypt file");
    auto ppmd = open_archive(dir / "ppmd.zip");
    ASSERT_TRUE(ppmd) << ppmd.error();
    EXPECT_EQ(ppmd->open_entry(0).error(), "unsupported Zip archive: Compression method not supported");
}

TEST(ZipReader, SafeNameKeepsOnlyPlainComponents) {
    const std::pair<std::string, std::string> cases[] = {
        {"dir/file.txt", "dir/file.txt"},
        {"../evil.txt", "evil.txt"},
        {"/abs/file", "abs/file"},
        {"C:\\x\\y", "x/y"},
        {"c:relative", "relative"},
        {"a\\b\\", "a/b"},
        {"./a/./b/../c", "a/b/c"},
        {"\\\\server\\share\\dir\\f", "dir/f"},
        {"\\\\?\\C:\\dir\\f", "dir/f"},
        {"\\\\?\\UNC\\server\\share\\f", "f"},
        {"\\\\.\\device\\f", "f"},
        {"..", ""},
        {"../", ""},
        {"/", ""},
        {std::string("cut\0/../x", 9), "cut"},
        {"a:b/c", "b/c"},
        {"dir/a:b", "dir/a:b"},
    };
    for (const auto& [stored, safe] : cases)
        EXPECT_EQ(platform::zip_safe_name(stored), safe) << stored;
}

TEST(ZipReader, UnixModesOnlyForRegularFilesMadeOnUnix) {
    TempDir dir;
    // 0x031E has 3, Unix, in its high byte, and the high 16 bits of the external attributes hold
    // the file mode. 0104755 is a regular file with the set-user-id bit and 0755.
    write_archive(dir / "m.zip",
                  {
                      {.name = "run.sh", .made_by = 0x031E, .external_attributes = 0104755u << 16},
                      {.name = "link", .made_by = 0x031E, .external_attributes = 0120777u << 16},
                      {.name = "dos.exe", .made_by = 0x0014, .external_attributes = 0x20},
                  });
    auto archive = open_archive(dir / "m.zip");
    ASSERT_TRUE(archive) << archive.error();
    // Only the 0755 permission bits come back. The symbolic link and the entry made on another
    // system (high byte 0) give none.
    EXPECT_EQ(archive->open_entry(0)->unix_file_mode(), 0755u);
    EXPECT_EQ(archive->open_entry(1)->unix_file_mode(), std::nullopt);
    EXPECT_EQ(archive->open_entry(2)->unix_file_mode(), std::nullopt);
}

} // namespace
