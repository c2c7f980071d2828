#pragma once

#include "support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Helpers for tests that build real zip archives: running the archiving tools, and a
// small writer for what those tools cannot write.
namespace support {

// Runs a shell command in `folder`; its exit status.
int run_in(const std::filesystem::path& folder, const std::string& command);

// Data that compresses partly: text, random runs and repeats far apart.
[[nodiscard]] std::string mixed_content(std::size_t size, std::uint32_t seed);

struct ZipWriterEntry {
    std::string name{}; // the stored bytes of the name
    std::string content{};
    // 0 (stored), 8 (deflate), 14 (LZMA, no end marker) and 93 (Zstandard) are compressed
    // here; for any other
    // method `compressed` must be given.
    std::uint16_t method = 0;
    std::optional<std::string> compressed{}; // replaces the compressed bytes
    std::uint16_t flags = 0;
    std::uint16_t made_by = 0x0014; // MS-DOS, version 2.0
    std::uint32_t external_attributes = 0;
    std::optional<std::uint32_t> crc32{}; // replaces the content's CRC-32
    bool data_descriptor = false;
    std::optional<std::string> local_name{};      // replaces the name in the local header
    std::optional<std::uint64_t> declared_size{}; // replaces the uncompressed size in both headers
    // The index of an earlier entry: this entry gets no local header and data of its own, its
    // directory record points at that entry's (a zip bomb's overlap). Content and method are
    // taken from there.
    std::optional<std::size_t> shares_data_of{};
};

struct ZipWriterOptions {
    bool zip64 = false; // ZIP64 extra fields and end records for every entry
    std::string comment{};
    std::string prefix{}; // bytes in front of the archive
};

// The bytes of an archive with these entries.
[[nodiscard]] std::string build_zip(const std::vector<ZipWriterEntry>& entries,
                                    const ZipWriterOptions& options = {});

} // namespace support
