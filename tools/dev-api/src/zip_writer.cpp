/*
 * Builds a whole zip archive in memory: each entry becomes a local header followed by its data,
 * stored or raw-deflated, then a central directory repeats each header with the entry's Unix mode
 * and the offset kept in Written, and an end record points at that directory. All entries share
 * one fixed time and date and the UTF-8 name flag, so the same entries and method give the same
 * bytes. Sizes and offsets are 32-bit and counts 16-bit, with no zip64 records.
 */
#include "dev_api/zip.hpp"

#include <cstdint>
#include <zlib.h>

namespace dev_api {
namespace {

// 2026-01-01 00:00:00 in MS-DOS form: every archive gets the same timestamp.
constexpr std::uint16_t dos_time = 0;
// Years since 1980 fill the top seven bits, the month bits 5 to 8 and the day the low five.
constexpr std::uint16_t dos_date = ((2026 - 1980) << 9) | (1 << 5) | 1;
// General-purpose flag bit 11: entry names are UTF-8.
constexpr std::uint16_t utf8_names = 0x0800;
// Version 2.0, enough for deflate.
constexpr std::uint16_t version_needed = 20;
// High byte 3 names Unix as the host system, so extractors read a Unix mode from the external
// attributes.
constexpr std::uint16_t made_by_unix = (3 << 8) | 20;

// Little-endian, like every zip field.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Raw deflate (no zlib header), as zip's method 8 stores it.
std::string deflate_raw(const std::string& bytes) {
    z_stream stream{};
    // Negative window bits make zlib write raw deflate, without its header or trailer.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the buffer so that one Z_FINISH call can finish the stream.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Facts from the first pass that the central directory repeats for each entry.
struct Written {
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed_size;
    // Where the entry's local header starts in the archive.
    std::uint32_t offset;
};

} // namespace

std::string make_zip(const std::vector<ZipEntry>& entries, ZipMethod method) {
    std::string archive;
    std::vector<Written> written;
    for (const auto& entry : entries) {
        // The CRC is of the uncompressed bytes, in both methods.
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size())));
        const bool deflated = method == ZipMethod::Deflate;
        const std::string data = deflated ? deflate_raw(entry.bytes) : entry.bytes;
        written.push_back({static_cast<std::uint16_t>(deflated ? 8 : 0), crc,
                           static_cast<std::uint32_t>(data.size()),
                           static_cast<std::uint32_t>(archive.size())});
        // Local file header signature.
        put32(archive, 0x04034b50);
        put16(archive, version_needed);
        put16(archive, utf8_names);
        put16(archive, written.back().method);
        put16(archive, dos_time);
        put16(archive, dos_date);
        put32(archive, crc);
        put32(archive, written.back().compressed_size);
        put32(archive, static_cast<std::uint32_t>(entry.bytes.size()));
        put16(archive, static_cast<std::uint16_t>(entry.path.size()));
        // No extra field.
        put16(archive, 0);
        archive += entry.path;
        archive += data;
    }

    // The central directory starts right after the last entry's data.
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // A regular file with rwxr-xr-x or rw-r--r--, shifted into the high half of the external
        // attributes below.
        const std::uint32_t mode = entry.executable ? 0100755 : 0100644;
        put32(archive, 0x02014b50);
        put16(archive, made_by_unix);
        put16(archive, version_needed);
        put16(archive, utf8_names);
        put16(archive, written[i].method);
        put16(archive, dos_time);
        put16(archive, dos_date);
        put32(archive, written[i].crc);
        put32(archive, written[i].compressed_size);
        put32(archive, static_cast<std::uint32_t>(entry.bytes.size()));
        put16(archive, static_cast<std::uint16_t>(entry.path.size()));
        put16(archive, 0); // extra field
        put16(archive, 0); // comment
        put16(archive, 0); // disk number
        put16(archive, 0); // internal attributes
        put32(archive, mode << 16);
        put32(archive, written[i].offset);
        archive += entry.path;
    }
    const auto directory_size = static_cast<std::uint32_t>(archive.size()) - directory_offset;

    // End of central directory record: disk numbers 0, this disk's entry count and the total, the
    // directory's size and offset, and an empty comment.
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put32(archive, directory_size);
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

} // namespace dev_api
