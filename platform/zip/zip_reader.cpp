/*
 * Opens a Zip archive and streams its entries. ZipArchive::open finds the end-of-central-directory
 * record, and its ZIP64 form if present, to learn where the directory lies and how far a prepended
 * stub shifts all offsets. It then walks each central header through a buffered DirectoryReader
 * and checks it against its local header. Finally it rejects archives whose entries or directory
 * share bytes. open_entry picks a decoder by compression method and wraps it in a ZipEntryReader,
 * whose read enforces the declared size and checks CRC-32 at the end. zip_safe_name separately
 * reduces a stored name to a relative slash-separated path.
 */
#include "platform/zip_reader.hpp"

#include "compressed_source.hpp"
#include "decoders.hpp"
#include "names.hpp"
#include "platform/ascii.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

namespace platform {

namespace {

// Each is matched against the little-endian u32 at the start of its record.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

// Sizes of each record's fixed part, without its variable name, extra or comment bytes.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;

// Bits of the general-purpose flag field.
constexpr std::uint16_t flag_encrypted = 1 << 0;
constexpr std::uint16_t flag_lzma_end_marker = 1 << 1;
constexpr std::uint16_t flag_utf8_name = 1 << 11;

// Compared with the high byte of the central header's made-by field.
constexpr std::uint16_t unix_host = 3;

// Method numbers as stored in the headers; open_entry's switch must cover exactly these.
enum Method : std::uint16_t {
    Stored = 0,
    Deflate = 8,
    Deflate64 = 9,
    Bzip2 = 12,
    Lzma = 14,
    Zstd = 93,
    Xz = 95,
};

std::string invalid(std::string_view detail) {
    return "invalid Zip archive: " + std::string(detail);
}
std::string unsupported(std::string_view detail) {
    return "unsupported Zip archive: " + std::string(detail);
}
std::string io_error(const SystemError& cause) {
    return "i/o error: " + cause.text();
}

// Little-endian fields of a record held in memory.
class FieldReader {
  public:
    // Reads advance a position over the span; has() is the only bounds test, and callers use it
    // before variable-length reads.
    explicit FieldReader(std::span<const std::byte> bytes) : m_bytes(bytes) {}

    [[nodiscard]] bool has(std::size_t count) const { return m_position + count <= m_bytes.size(); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(little_endian(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(little_endian(4)); }
    std::uint64_t u64() { return little_endian(8); }
    // Returns a view into the same bytes, not a copy, and moves past them.
    std::span<const std::byte> bytes(std::size_t count) {
        auto taken = m_bytes.subspan(m_position, count);
        m_position += count;
        return taken;
    }
    void skip(std::size_t count) { m_position += count; }

  private:
    // Byte i is shifted by 8*i. For example, bytes 50 4B 05 06 give 0x06054b50.
    std::uint64_t little_endian(std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::to_integer<std::uint64_t>(m_bytes[m_position + i]) << (8 * i);
        m_position += width;
        return value;
    }

    std::span<const std::byte> m_bytes;
    std::size_t m_position = 0;
};

// A view over the same memory, valid only while those bytes live.
std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads exactly `count` bytes at `offset`; fewer means the archive is cut short.
std::expected<std::vector<std::byte>, std::string> read_exact(const InputFile& file, std::uint64_t offset,
                                                              std::size_t count, std::string_view what) {
    // A short read is reported with `what` as a format error, not an i/o error, since it means the
    // file ends too early.
    std::vector<std::byte> bytes(count);
    auto got = file.read_at(offset, bytes);
    if (!got)
        return std::unexpected(io_error(got.error()));
    if (*got != count)
        return std::unexpected(invalid(what));
    return bytes;
}

struct DirectoryLocation {
    std::uint64_t entry_count = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // Bytes in front of the archive (a self-extracting stub): added to every offset.
    std::uint64_t shift = 0;
    std::uint64_t file_size = 0;
};

// The end-of-central-directory record: searched backwards from the end, over at most the
// largest comment, for a signature whose comment length fits what follows it.
std::expected<std::pair<std::uint64_t, std::vector<std::byte>>, std::string>
find_end_record(const InputFile& file, std::uint64_t file_size) {
    // The tail holds the 22-byte record plus the largest possible comment of 0xFFFF bytes; files
    // smaller than that are read whole.
    std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, end_record_size + 0xFFFF));
    std::uint64_t tail_start = file_size - tail_size;
    auto tail = read_exact(file, tail_start, tail_size, "Could not find EOCD");
    if (!tail)
        return std::unexpected(tail.error());
    // Starts at the last offset where a whole record fits and walks back, so the signature nearest
    // the end wins. For example, a 100-byte tail is first tried at offset 78. A tail under 22
    // bytes runs no iteration.
    for (std::size_t at = tail_size >= end_record_size ? tail_size - end_record_size + 1 : 0; at-- > 0;) {
        FieldReader fields{std::span<const std::byte>(*tail).subspan(at)};
        if (fields.u32() != end_record_signature)
            continue;
        // Skips the disk numbers, entry counts, size and offset to reach the comment length.
        fields.skip(16);
        std::size_t comment_length = fields.u16();
        // A claimed comment running past the file's end shows these four bytes were not a real
        // record, so the search goes on.
        if (at + end_record_size + comment_length > tail_size)
            continue;
        std::vector<std::byte> record(tail->begin() + static_cast<std::ptrdiff_t>(at),
                                      tail->begin() + static_cast<std::ptrdiff_t>(at + end_record_size));
        // Returns the record's absolute offset, which locate_directory uses both for the ZIP64
        // locator and as the directory's expected end.
        return std::pair{tail_start + at, std::move(record)};
    }
    return std::unexpected(invalid("Could not find EOCD"));
}

std::expected<DirectoryLocation, std::string> locate_directory(const InputFile& file) {
    auto file_size = file.size();
    if (!file_size)
        return std::unexpected(io_error(file_size.error()));
    auto end = find_end_record(file, *file_size);
    if (!end)
        return std::unexpected(end.error());
    auto [end_offset, record] = std::move(*end);

    FieldReader fields(record);
    fields.skip(4);
    std::uint16_t disk = fields.u16();
    std::uint16_t directory_disk = fields.u16();
    std::uint16_t entries_on_disk = fields.u16();
    DirectoryLocation location;
    location.file_size = *file_size;
    location.entry_count = fields.u16();
    location.size = fields.u32();
    location.offset = fields.u32();
    // A single-disk archive has both disk numbers zero and the same entry count on this disk as in
    // total.
    bool single_disk = disk == 0 && directory_disk == 0 && entries_on_disk == location.entry_count;

    // The directory is expected to end right where the end record begins, unless a ZIP64 record
    // comes first.
    std::uint64_t directory_end = end_offset;
    // The locator sits directly before the end record; too little room means there can be none.
    if (end_offset >= zip64_locator_size) {
        auto locator =
            read_exact(file, end_offset - zip64_locator_size, zip64_locator_size, "Truncated file");
        if (!locator)
            return std::unexpected(locator.error());
        FieldReader locator_fields(*locator);
        // Without the locator signature, the 16- and 32-bit fields of the plain record stand.
        if (locator_fields.u32() == zip64_locator_signature) {
            locator_fields.skip(4);
            std::uint64_t record_offset = locator_fields.u64();
            // The record offset is used as stored, without the shift computed below.
            auto zip64 = read_exact(file, record_offset, zip64_end_record_size,
                                    "Invalid ZIP64 end of central directory record");
            if (!zip64)
                return std::unexpected(zip64.error());
            FieldReader zip64_fields(*zip64);
            if (zip64_fields.u32() != zip64_end_record_signature)
                return std::unexpected(invalid("Invalid ZIP64 end of central directory record"));
            // Skips the record's size, version made by and version needed.
            zip64_fields.skip(8 + 2 + 2);
            std::uint32_t zip64_disk = zip64_fields.u32();
            std::uint32_t zip64_directory_disk = zip64_fields.u32();
            std::uint64_t zip64_entries_on_disk = zip64_fields.u64();
            location.entry_count = zip64_fields.u64();
            location.size = zip64_fields.u64();
            location.offset = zip64_fields.u64();
            // Replaces the earlier verdict, since the ZIP64 fields supersede the plain ones.
            single_disk =
                zip64_disk == 0 && zip64_directory_disk == 0 && zip64_entries_on_disk == location.entry_count;
            directory_end = record_offset;
        }
    }
    if (!single_disk)
        return std::unexpected(unsupported("Support for multi-disk files is not implemented"));
    // Testing the offset first keeps the subtraction from wrapping.
    if (location.offset > directory_end || location.size > directory_end - location.offset)
        return std::unexpected(invalid("Invalid central directory size or offset"));
    // The gap between where the directory actually ends and where its own offset and size say it
    // ends. For example, offset 1000, size 200 and an end at 1500 give a shift of 300, added to
    // every stored offset.
    location.shift = directory_end - location.offset - location.size;
    // Each central header takes at least 46 bytes, so a larger count cannot fit; this also bounds
    // the reserve in open.
    if (location.entry_count > location.size / central_header_size)
        return std::unexpected(invalid("Invalid number of entries"));
    return location;
}

// Replaces the fields that a ZIP64 extra field carries (those saved as all ones).
void apply_zip64_extra(std::span<const std::byte> extra, ZipEntryRecord& entry) {
    // Walks id/length blocks and acts only on ZIP64 (id 0x0001). Its values appear in a fixed
    // order and only for fields saved as all ones, so the order of the tests below must stay. A
    // block whose length runs past the end stops the walk without error.
    FieldReader fields(extra);
    while (fields.has(4)) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        if (!fields.has(length))
            return;
        // Taking the block first moves past it, so `continue` lands on the next header.
        FieldReader block(fields.bytes(length));
        if (id != 0x0001)
            continue;
        if (entry.uncompressed_size == 0xFFFFFFFF && block.has(8))
            entry.uncompressed_size = block.u64();
        if (entry.compressed_size == 0xFFFFFFFF && block.has(8))
            entry.compressed_size = block.u64();
        if (entry.local_header_offset == 0xFFFFFFFF && block.has(8))
            entry.local_header_offset = block.u64();
        return;
    }
}

// Walks the central directory through a window of the file, so that it is read in few
// calls however many entries it holds.
class DirectoryReader {
  public:
    // The window starts empty, so the first take always reads.
    DirectoryReader(const InputFile& file, std::uint64_t offset, std::uint64_t size)
        : m_file(file), m_offset(offset), m_end(offset + size) {}

    std::expected<std::span<const std::byte>, std::string> take(std::size_t count) {
        // Requests beyond the directory's declared size fail instead of reading past it.
        if (count > m_end - m_offset)
            return std::unexpected(invalid("Invalid Central Directory header"));
        if (m_offset < m_window_offset || m_offset + count > m_window_offset + m_window.size()) {
            std::size_t length = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_end - m_offset, std::max(count, window_size)));
            auto window = read_exact(m_file, m_offset, length, "Invalid Central Directory header");
            if (!window)
                return std::unexpected(window.error());
            m_window = std::move(*window);
            m_window_offset = m_offset;
        }
        // The span points into m_window, so it stays valid only until a later take reloads the
        // window.
        auto bytes = std::span<const std::byte>(m_window).subspan(m_offset - m_window_offset, count);
        m_offset += count;
        return bytes;
    }

  private:
    static constexpr std::size_t window_size = 256 * 1024;
    const InputFile& m_file;
    std::uint64_t m_offset;
    std::uint64_t m_end;
    std::vector<std::byte> m_window;
    std::uint64_t m_window_offset = 0;
};

std::expected<ZipEntryRecord, std::string>
read_central_header(DirectoryReader& directory, std::uint64_t shift, std::string& stored_name) {
    auto header = directory.take(central_header_size);
    if (!header)
        return std::unexpected(header.error());
    // All fixed fields are read before the next take, which may replace the window under this
    // span.
    FieldReader fields(*header);
    if (fields.u32() != central_header_signature)
        return std::unexpected(invalid("Invalid Central Directory header"));
    ZipEntryRecord entry;
    entry.made_by = fields.u16();
    fields.skip(2); // version needed
    entry.flags = fields.u16();
    entry.method = fields.u16();
    fields.skip(4); // modification time and date
    entry.crc32 = fields.u32();
    entry.compressed_size = fields.u32();
    entry.uncompressed_size = fields.u32();
    std::size_t name_length = fields.u16();
    std::size_t extra_length = fields.u16();
    std::size_t comment_length = fields.u16();
    fields.skip(2 + 2); // disk number, internal attributes
    entry.external_attributes = fields.u32();
    entry.local_header_offset = fields.u32();

    // Takes name, extra and comment together; the comment is skipped.
    auto variable = directory.take(name_length + extra_length + comment_length);
    if (!variable)
        return std::unexpected(variable.error());
    auto name = as_text(variable->first(name_length));
    // The raw bytes are kept for the local-header comparison, which must not be affected by the
    // decoding to UTF-8.
    stored_name.assign(name);
    entry.name = (entry.flags & flag_utf8_name) ? zip::utf8_lossy(name) : zip::cp437_to_utf8(name);
    // Runs before the shift so the all-ones test sees the raw stored offset.
    apply_zip64_extra(variable->subspan(name_length, extra_length), entry);
    entry.local_header_offset += shift;
    return entry;
}

// Reads the entry's local header: it must name the same file as the central directory, and
// it tells where the compressed bytes begin.
std::expected<void, std::string> read_local_header(const InputFile& file, std::uint64_t file_size,
                                                   std::string_view stored_name, ZipEntryRecord& entry) {
    if (entry.local_header_offset > file_size)
        return std::unexpected(invalid("Invalid local file header"));
    // Reads only as many name bytes as the central name has; a local name of another length is
    // rejected anyway.
    auto header = read_exact(file, entry.local_header_offset, local_header_size + stored_name.size(),
                             "Invalid local file header");
    if (!header)
        return std::unexpected(header.error());
    FieldReader fields(*header);
    if (fields.u32() != local_header_signature)
        return std::unexpected(invalid("Invalid local file header"));
    // Skips version, flags, method, time, date, CRC and both sizes; the central directory's values
    // are used instead.
    fields.skip(22);
    std::size_t name_length = fields.u16();
    std::size_t extra_length = fields.u16();
    if (name_length != stored_name.size() || as_text(fields.bytes(name_length)) != stored_name)
        return std::unexpected(
            invalid("Local file header names another file than the central directory: " + entry.name));
    // The local extra field may differ in length from the central one, so the data start is
    // computed from the local header.
    entry.data_offset = entry.local_header_offset + local_header_size + name_length + extra_length;
    // Testing the offset first keeps the subtraction from wrapping.
    if (entry.data_offset > file_size || entry.compressed_size > file_size - entry.data_offset)
        return std::unexpected(invalid("Truncated file"));
    return {};
}

// Every entry (local header and compressed bytes) and the central directory must occupy
// stretches of the file of their own.
std::expected<void, std::string> check_no_overlap(const std::vector<ZipEntryRecord>& entries,
                                                  std::uint64_t directory_begin,
                                                  std::uint64_t directory_end) {
    // Sorts the stretches by start and tracks the one reaching furthest. Any later stretch
    // starting before that end overlaps it. For example, [0,100) and [50,120) clash, but [0,100)
    // and [100,180) only touch and pass.
    struct Stretch {
        std::uint64_t begin;
        std::uint64_t end;
        const ZipEntryRecord* entry; // none for the central directory
    };
    std::vector<Stretch> stretches;
    stretches.reserve(entries.size() + 1);
    for (const ZipEntryRecord& entry : entries)
        stretches.push_back({entry.local_header_offset, entry.data_offset + entry.compressed_size, &entry});
    stretches.push_back({directory_begin, directory_end, nullptr});
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
    const Stretch* furthest = nullptr;
    for (const Stretch& stretch : stretches) {
        if (furthest && stretch.begin < furthest->end) {
            // A null entry marks the directory, so the message names whichever side is an entry.
            if (!furthest->entry || !stretch.entry) {
                const ZipEntryRecord* entry = furthest->entry ? furthest->entry : stretch.entry;
                return std::unexpected(invalid("Entry overlaps the central directory: " + entry->name));
            }
            return std::unexpected(
                invalid("Entries overlap: " + furthest->entry->name + " and " + stretch.entry->name));
        }
        if (!furthest || stretch.end > furthest->end)
            furthest = &stretch;
    }
    return {};
}

// Must accept exactly the methods open_entry's switch handles, because its default arm builds an
// Xz decoder.
bool is_supported(std::uint16_t method) {
    switch (method) {
    case Stored:
    case Deflate:
    case Deflate64:
    case Bzip2:
    case Lzma:
    case Zstd:
    case Xz:
        return true;
    default:
        return false;
    }
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && is_ascii_alpha(text[0]);
}

// Splits at both separators, keeping empty pieces out.
std::vector<std::string_view> split_components(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            if (i > start)
                parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// How many leading components form a Windows prefix: \\server\share, \\?\UNC\server\share,
// \\?\C: (or any other verbatim prefix) and \\.\device. A drive is cut off separately.
std::size_t prefix_components(std::string_view name, const std::vector<std::string_view>& parts) {
    // Needs two leading separators. \\?\UNC\server\share skips four pieces, \\server\share,
    // \\.\device and \\?\C: skip two.
    if (name.size() < 2 || !is_separator(name[0]) || !is_separator(name[1]) || parts.empty())
        return 0;
    if (parts[0] == "?" && parts.size() > 1 && (parts[1] == "UNC" || parts[1] == "unc"))
        return 4;
    return 2;
}

} // namespace

std::string zip_safe_name(std::string_view stored_name) {
    // Everything from the first NUL on is dropped.
    stored_name = stored_name.substr(0, stored_name.find('\0'));
    if (is_drive(stored_name))
        stored_name.remove_prefix(2);
    auto parts = split_components(stored_name);
    // The min covers prefixes with fewer pieces than counted, such as \\?\UNC alone, which has
    // two.
    std::size_t skip = std::min(prefix_components(stored_name, parts), parts.size());
    std::string safe;
    for (std::size_t i = skip; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        // These are dropped, not resolved, so "a/../b" becomes "a/b". For example, "C:\..\a/./b"
        // becomes "a/b", and the result may be empty.
        if (part == "." || part == "..")
            continue;
        if (!safe.empty())
            safe += '/';
        safe += part;
    }
    return safe;
}

// Per-entry state: the byte range being decoded, the decoder chosen by method, and the running CRC
// and size checks.
struct ZipEntryReader::Stream {
    template <class DecoderType, class... Args>
    Stream(zip::CompressedSource source_, const ZipEntryRecord& record,
           std::in_place_type_t<DecoderType> type, Args&&... args)
        : source(std::move(source_)), decoder(type, std::forward<Args>(args)...), expected_crc(record.crc32),
          remaining(record.uncompressed_size) {}

    zip::CompressedSource source;
    zip::Decoder decoder;
    std::uint32_t expected_crc;
    std::uint32_t crc = 0;
    std::uint64_t remaining; // of the declared size
};

ZipEntryReader::ZipEntryReader(const ZipEntryRecord& record, std::unique_ptr<Stream> stream)
    : m_record(record), m_stream(std::move(stream)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::optional<std::uint32_t> ZipEntryReader::unix_file_mode() const {
    // Only Unix-made entries keep a mode in the high 16 bits of the external attributes.
    if ((m_record.made_by >> 8) != unix_host)
        return std::nullopt;
    std::uint32_t mode = m_record.external_attributes >> 16;
    std::uint32_t type = mode & 0170000;
    // Only regular files or an unspecified type give a mode. For example, 0x81A4 is 0100644 and
    // yields 0644, while a symbolic link's 0120777 yields none.
    if (mode == 0 || (type != 0 && type != 0100000))
        return std::nullopt;
    return mode & 0777;
}

std::expected<std::size_t, std::string> ZipEntryReader::read(std::span<std::byte> out) {
    if (out.empty())
        return 0;
    Stream& stream = *m_stream;
    auto got = std::visit([&](auto& decoder) { return decoder.read(stream.source, out); }, stream.decoder);
    if (!got)
        return got;
    // The decoder's 0 marks the end; only then is the accumulated CRC compared.
    if (*got == 0) {
        if (stream.crc != stream.expected_crc)
            return std::unexpected(std::string("Invalid checksum"));
        return 0;
    }
    // Checked before counting, so any read that would pass the declared uncompressed size fails.
    if (*got > stream.remaining)
        return std::unexpected(invalid("Entry is larger than its declared size"));
    stream.remaining -= *got;
    // zlib's crc32 is chained from 0 across calls, covering every byte returned so far.
    stream.crc = static_cast<std::uint32_t>(
        crc32(stream.crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(*got)));
    return got;
}

std::expected<ZipArchive, std::string> ZipArchive::open(InputFile file) {
    auto location = locate_directory(file);
    if (!location)
        return std::unexpected(location.error());
    std::vector<ZipEntryRecord> entries;
    entries.reserve(static_cast<std::size_t>(location->entry_count));
    // The directory's real position includes the shift, while the reader's length is its declared
    // size.
    std::uint64_t directory_begin = location->offset + location->shift;
    DirectoryReader directory(file, directory_begin, location->size);
    std::string stored_name;
    for (std::uint64_t i = 0; i < location->entry_count; ++i) {
        // Each local header is checked right after its central header, so stored_name can be
        // reused across iterations.
        auto entry = read_central_header(directory, location->shift, stored_name);
        if (!entry)
            return std::unexpected(entry.error());
        if (auto local = read_local_header(file, location->file_size, stored_name, *entry); !local)
            return std::unexpected(local.error());
        entries.push_back(std::move(*entry));
    }
    // Overlap is checked only after every data range is known from its local header.
    if (auto apart = check_no_overlap(entries, directory_begin, directory_begin + location->size); !apart)
        return std::unexpected(apart.error());
    // The file goes behind a shared pointer so that entry sources can keep it open.
    return ZipArchive(std::make_shared<const InputFile>(std::move(file)), std::move(entries));
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_entry(std::size_t index) const {
    if (index >= m_entries.size())
        return std::unexpected(std::string("specified file not found in archive"));
    const ZipEntryRecord& entry = m_entries[index];
    if (entry.flags & flag_encrypted)
        return std::unexpected(unsupported("Password required to decrypt file"));
    if (!is_supported(entry.method))
        return std::unexpected(unsupported("Compression method not supported"));

    // The decoder sees only this entry's compressed bytes.
    zip::CompressedSource source(m_file, entry.data_offset, entry.compressed_size);
    // Moves the source in, so it is called exactly once, in one switch arm.
    auto make = [&]<class DecoderType>(std::in_place_type_t<DecoderType> type, auto&&... args) {
        return std::make_unique<ZipEntryReader::Stream>(std::move(source), entry, type,
                                                        std::forward<decltype(args)>(args)...);
    };
    std::unique_ptr<ZipEntryReader::Stream> stream;
    switch (entry.method) {
    case Stored:
        stream = make(std::in_place_type<zip::StoredDecoder>);
        break;
    case Deflate:
        stream = make(std::in_place_type<zip::DeflateDecoder>);
        break;
    case Deflate64:
        stream = make(std::in_place_type<zip::Deflate64Decoder>);
        break;
    case Bzip2:
        stream = make(std::in_place_type<zip::Bzip2Decoder>);
        break;
    case Lzma:
        // LZMA also gets the expected size and whether the data ends with an end marker.
        stream = make(std::in_place_type<zip::LzmaDecoder>, entry.uncompressed_size,
                      (entry.flags & flag_lzma_end_marker) != 0);
        break;
    case Zstd:
        stream = make(std::in_place_type<zip::ZstdDecoder>);
        break;
    // Only Xz reaches here, since is_supported filtered the other methods.
    default:
        stream = make(std::in_place_type<zip::XzDecoder>);
        break;
    }
    return ZipEntryReader(entry, std::move(stream));
}

} // namespace platform
