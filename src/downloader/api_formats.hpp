#pragma once

// The API server's two documents, the manifest of a project version and the diff between two
// versions, and their strict readers.
//
// Contract of read_manifest_json and read_diff_response_json:
// - The input is the complete response body. It must be one JSON document in UTF-8: optional JSON
//   whitespace (space, tab, line feed, carriage return; a byte order mark is not whitespace), one
//   record, optional whitespace, and nothing else.
// - A record is a JSON object (members in any order; keys compared exactly; unknown members skipped
//   whatever their well-formed value; a repeated field, a missing field or null in place of a value
//   rejects the document) or a JSON array holding exactly the record's field values in field order.
//   Each nested record chooses its form by itself.
// - Texts are JSON strings (escapes and surrogate pairs resolved, valid UTF-8, no raw control
//   characters); integers are digits only (no sign, fraction, exponent or leading zero) up to 2^64 - 1;
//   lists are JSON arrays of any length. Field contents are not checked beyond that.
// - The JSON grammar and its bounds are platform::json's: at most 64 MiB, and at most 128 arrays
//   and objects open at once, unknown members included.
// - On success the whole record is returned; on failure nothing of it is, only a description of the
//   first broken rule followed by " at line L column C" (where reading stopped), for example
//   "missing field `files` at line 1 column 30" or
//   "invalid length 2, expected struct Manifest with 3 elements at line 1 column 10".
//   The description is a cause for the caller to keep, never to show: an HTTP caller reports every
//   rejected body as "error decoding response body" after its own prefix.
// - Plain functions: no state between calls, safe to call from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace downloader {

// One file of a project version.
struct ManifestFile {
    std::string path; // relative to the version folder, unchecked here
    std::string sha256;
    std::uint64_t size = 0;

    bool operator==(const ManifestFile&) const = default;
};

// The file list of one project version, in download order.
struct Manifest {
    std::string project;
    std::string version;
    std::vector<ManifestFile> files;

    bool operator==(const Manifest&) const = default;
};

// One added or modified file of a diff.
struct DiffFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;

    bool operator==(const DiffFile&) const = default;
};

// The change between two versions.
struct DiffData {
    std::vector<DiffFile> added;
    std::vector<DiffFile> modified;
    std::vector<std::string> removed;
    std::uint64_t unchanged_count = 0;
    std::uint64_t download_size = 0;

    bool operator==(const DiffData&) const = default;
};

// The diff document: from one version to another.
struct DiffResponse {
    std::string from;
    std::string to;
    DiffData diff;

    bool operator==(const DiffResponse&) const = default;
};

[[nodiscard]] std::expected<Manifest, std::string> read_manifest_json(std::string_view body);
[[nodiscard]] std::expected<DiffResponse, std::string> read_diff_response_json(std::string_view body);

} // namespace downloader
