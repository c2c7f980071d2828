/*
 * Builds test data and zip archives byte by byte. build_zip walks the entries once, appending each
 * local header, its data and an optional data descriptor to the output while collecting the
 * matching central directory records in a second buffer, then appends that directory and the end
 * records. compress supplies each entry's bytes, and the put helpers write little-endian fields.
 */
#include "support/zip_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <lzma.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

namespace support {

int run_in(const std::filesystem::path& folder, const std::string& command) {
    // The folder is wrapped in single quotes, the command goes to the shell as written, and all
    // output is discarded.
    std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
    int status = std::system(line.c_str());
    // A shell ended by a signal gives -1 instead of an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string mixed_content(std::size_t size, std::uint32_t seed) {
    // The same size and seed always give the same bytes.
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // Each round adds one of three pieces chosen at random; the last piece may overshoot and
        // is cut off by the resize below.
        switch (random() % 3) {
        case 0:
            out += "line " + std::to_string(random() % 1000) + " of some text\n";
            break;
        case 1:
            for (int i = 0; i < 200; ++i)
                out += static_cast<char>(random());
            break;
        default:
            // A repeat from up to 60 KiB back: beyond deflate's window, inside deflate64's.
            if (out.size() > 1000) {
                std::size_t back = 1 + random() % std::min<std::size_t>(out.size(), 60 * 1024);
                std::size_t length = 3 + random() % 400;
                std::size_t from = out.size() - back;
                // The copy may read bytes it has just added: with back 2 and length 5, "ab"
                // becomes "ababa".
                for (std::size_t i = 0; i < length; ++i)
                    out += out[from + i];
            }
        }
    }
    out.resize(size);
    return out;
}

namespace {

// Little-endian: 0x1234 is written as 0x34 then 0x12; wider values are split low half first.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string raw_deflate(const std::string& content) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, the
    // form zip stores.
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the whole output, so a single Z_FINISH call completes the
    // stream.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd_frame(const std::string& content) {
    std::string out(ZSTD_compressBound(content.size()), '\0');
    std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    out.resize(size);
    return out;
}

// LZMA as zip stores it, here without an end marker: the entry's size ends the stream.
std::string zip_lzma(const std::string& content) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    options.ext_flags = 0;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t properties[5];
    // The properties are encoded for the plain LZMA1 filter with the same options, while the
    // stream itself comes from the LZMA1EXT filter.
    lzma_filter properties_filter{LZMA_FILTER_LZMA1, &options};
    if (lzma_properties_encode(&properties_filter, properties) != LZMA_OK)
        throw std::runtime_error("LZMA properties");
    // The stored data is a four-byte header and the five property bytes, followed by the raw
    // stream.
    std::string out =
        std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        throw std::runtime_error("LZMA encoder");
    // Room for the content, half as much again and 4096 bytes; a stream that still does not fit
    // ends without LZMA_STREAM_END and throws.
    std::string body(content.size() + content.size() / 2 + 4096, '\0');
    stream.next_in = reinterpret_cast<const std::uint8_t*>(content.data());
    stream.avail_in = content.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(body.data());
    stream.avail_out = body.size();
    lzma_ret status = lzma_code(&stream, LZMA_FINISH);
    body.resize(body.size() - stream.avail_out);
    lzma_end(&stream);
    if (status != LZMA_STREAM_END)
        throw std::runtime_error("LZMA encoding");
    return out + body;
}

std::string compress(const ZipWriterEntry& entry) {
    // Given bytes win for any method, even those compressed here; method 12 without them throws.
    if (entry.compressed)
        return *entry.compressed;
    switch (entry.method) {
    case 0:
        return entry.content;
    case 8:
        return raw_deflate(entry.content);
    case 14:
        return zip_lzma(entry.content);
    case 93:
        return zstd_frame(entry.content);
    default:
        throw std::invalid_argument("compressed bytes needed for this method");
    }
}

} // namespace

std::string build_zip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
    std::string out = options.prefix;
    std::string directory;
    // One record per entry, in order, so that a later entry sharing data can copy its offset,
    // sizes and CRC.
    struct Written {
        std::uint64_t offset;
        std::uint64_t data_size;
        std::uint64_t size;
        std::uint32_t crc;
    };
    std::vector<Written> written;
    for (const ZipWriterEntry& own_entry : entries) {
        // For a sharing entry, method, flags, made_by and attributes come from the shared entry;
        // only the name is its own.
        const ZipWriterEntry& entry =
            own_entry.shares_data_of ? entries.at(*own_entry.shares_data_of) : own_entry;
        // Bit 3 marks that the CRC and sizes follow the data.
        std::uint16_t flags = entry.flags | (entry.data_descriptor ? 0x0008 : 0);
        std::uint16_t needed = options.zip64 ? 45 : 20;
        Written shared{};
        if (own_entry.shares_data_of)
            shared = written.at(*own_entry.shares_data_of);
        std::string data = own_entry.shares_data_of ? std::string() : compress(entry);
        std::uint64_t data_size = own_entry.shares_data_of ? shared.data_size : data.size();
        // declared_size only changes the headers, not the data; the CRC is still taken from the
        // real content unless crc32 replaces it.
        std::uint64_t size =
            own_entry.shares_data_of ? shared.size : entry.declared_size.value_or(entry.content.size());
        std::uint32_t crc = own_entry.shares_data_of
                                ? shared.crc
                                : entry.crc32.value_or(static_cast<std::uint32_t>(
                                      crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                            static_cast<uInt>(entry.content.size()))));
        // With a 100-byte prefix the first entry's offset is 0, not 100.
        std::uint64_t offset = own_entry.shares_data_of ? shared.offset : out.size() - options.prefix.size();
        if (!own_entry.shares_data_of) {
            std::string local_name = entry.local_name.value_or(entry.name);

            std::string local_extra;
            // The local ZIP64 extra holds uncompressed then compressed size, both zero when a data
            // descriptor carries them.
            if (options.zip64) {
                put16(local_extra, 0x0001);
                put16(local_extra, 16);
                put64(local_extra, entry.data_descriptor ? 0 : size);
                put64(local_extra, entry.data_descriptor ? 0 : data_size);
            }
            put32(out, 0x04034b50);
            put16(out, needed);
            put16(out, flags);
            put16(out, entry.method);
            put32(out, 0); // time and date
            bool sizes_later = entry.data_descriptor;
            put32(out, sizes_later ? 0 : crc);
            // Under ZIP64 the 32-bit size fields hold 0xFFFFFFFF, which sends readers to the extra
            // field.
            put32(out, options.zip64 ? 0xFFFFFFFF : sizes_later ? 0 : static_cast<std::uint32_t>(data_size));
            put32(out, options.zip64 ? 0xFFFFFFFF : sizes_later ? 0 : static_cast<std::uint32_t>(size));
            put16(out, static_cast<std::uint32_t>(local_name.size()));
            put16(out, static_cast<std::uint32_t>(local_extra.size()));
            out += local_name;
            out += local_extra;
            out += data;
            // The descriptor repeats the CRC and sizes after the data, with 8-byte sizes under
            // ZIP64.
            if (entry.data_descriptor) {
                put32(out, 0x08074b50);
                put32(out, crc);
                if (options.zip64) {
                    put64(out, data_size);
                    put64(out, size);
                } else {
                    put32(out, static_cast<std::uint32_t>(data_size));
                    put32(out, static_cast<std::uint32_t>(size));
                }
            }
        }
        written.push_back({offset, data_size, size, crc});

        std::string central_extra;
        // The central ZIP64 extra holds 24 bytes: uncompressed size, compressed size and the local
        // header's offset.
        if (options.zip64) {
            put16(central_extra, 0x0001);
            put16(central_extra, 24);
            put64(central_extra, size);
            put64(central_extra, data_size);
            put64(central_extra, offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, entry.made_by);
        put16(directory, needed);
        put16(directory, flags);
        put16(directory, entry.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data_size));
        put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
        put16(directory, static_cast<std::uint32_t>(own_entry.name.size()));
        put16(directory, static_cast<std::uint32_t>(central_extra.size()));
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, entry.external_attributes);
        put32(directory, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
        // The central name is the entry's own, so local_name can make the two headers disagree.
        directory += own_entry.name;
        directory += central_extra;
    }
    std::uint64_t directory_offset = out.size() - options.prefix.size();
    out += directory;
    if (options.zip64) {
        std::uint64_t record_offset = out.size() - options.prefix.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, directory_offset);
        // The locator that follows points back at the ZIP64 record and counts one disk in all.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Under ZIP64 the counts, size and offset in the classic end record are all ones, sending
    // readers to the ZIP64 record.
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put16(out, options.zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
    put32(out, options.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    return out;
}

} // namespace support
