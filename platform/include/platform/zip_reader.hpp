#pragma once

#include "platform/file_handles.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A reader of zip archives: the central directory (ZIP64 included), and entries decoded
// as a stream with bounded memory (methods stored, deflate, deflate64, bzip2, LZMA,
// Zstandard and XZ), checked against their CRC-32 at the end.
//
// Opening refuses an archive whose local headers name other files than its central directory,
// or whose entries overlap each other or the central directory (one stretch of data listed
// many times: a zip bomb), so that no entry can be read twice over.
//
// Error texts: "invalid Zip archive: " + detail, "unsupported Zip archive: " + detail,
// "i/o error: " + the system's text; an entry's read fails with "Invalid checksum" on a
// CRC-32 mismatch, and with "invalid Zip archive: Entry is larger than its declared size"
// as soon as it yields more bytes than its directory record declares.
namespace platform {

// What the central directory says about one entry.
struct ZipEntryRecord {
    std::string name;          // decoded: UTF-8 when flagged so, code page 437 otherwise
    std::uint16_t made_by = 0; // version made by: host system in the high byte
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint64_t data_offset = 0; // where the compressed bytes begin, after the local header
    std::uint32_t external_attributes = 0;
};

// The name with only its plain components, joined by "/": cut at the first NUL, both "/"
// and "\" separate components, and drive or share prefixes, the root, "." and ".." are
// dropped. May be empty.
[[nodiscard]] std::string zip_safe_name(std::string_view stored_name);

// One opened entry: its name and a stream of its decompressed content.
class ZipEntryReader {
  public:
    struct Stream;

    explicit ZipEntryReader(const ZipEntryRecord& record, std::unique_ptr<Stream> stream);
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    [[nodiscard]] const std::string& name() const { return m_record.name; }
    [[nodiscard]] std::string safe_name() const { return zip_safe_name(m_record.name); }
    [[nodiscard]] bool is_dir() const { return m_record.name.ends_with('/'); }
    [[nodiscard]] const ZipEntryRecord& record() const { return m_record; }

    // The permission bits of an entry made on a Unix system that is a regular file;
    // none for other entries (links among them).
    [[nodiscard]] std::optional<std::uint32_t> unix_file_mode() const;

    // Fills `out` with the next decompressed bytes; 0 once the content has ended and its
    // CRC-32 matched.
    [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<std::byte> out);

  private:
    ZipEntryRecord m_record;
    std::unique_ptr<Stream> m_stream;
};

class ZipArchive {
  public:
    // Reads the end-of-central-directory record and the central directory.
    [[nodiscard]] static std::expected<ZipArchive, std::string> open(InputFile file);

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] const ZipEntryRecord& record(std::size_t index) const { return m_entries.at(index); }

    // Opens entry `index` (central-directory order) for reading without a password.
    [[nodiscard]] std::expected<ZipEntryReader, std::string> open_entry(std::size_t index) const;

  private:
    ZipArchive(std::shared_ptr<const InputFile> file, std::vector<ZipEntryRecord> entries)
        : m_file(std::move(file)), m_entries(std::move(entries)) {}

    std::shared_ptr<const InputFile> m_file;
    std::vector<ZipEntryRecord> m_entries;
};

} // namespace platform
