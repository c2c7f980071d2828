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

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace downloader {

// One file of a project version: views into the list that holds it, valid while that list is.
struct ManifestFile {
    std::string_view path; // relative to the version folder, unchecked here
    std::string_view sha256;
    std::uint64_t size = 0;

    bool operator==(const ManifestFile&) const = default;
};

// One added or modified file of a diff: views into the list that holds it.
struct DiffFile {
    std::string_view path;
    std::string_view sha256;
    std::uint64_t size = 0;

    bool operator==(const DiffFile&) const = default;
};

// Packing of records into bytes: texts as their length (LEB128) and bytes, integers as LEB128.
namespace packing {

inline void put_number(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

inline std::uint64_t take_number(const char*& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80)
            return value;
    }
}

inline void put_text(std::string& out, std::string_view text) {
    put_number(out, text.size());
    out += text;
}

inline std::string_view take_text(const char*& at) {
    const auto length = static_cast<std::size_t>(take_number(at));
    std::string_view text(at, length);
    at += length;
    return text;
}

inline void put(std::string& out, std::string_view text) {
    put_text(out, text);
}

inline void take(const char*& at, std::string_view& text) {
    text = take_text(at);
}

template <class File>
requires requires(File file) {
    file.sha256;
}
void put(std::string& out, const File& file) {
    put_text(out, file.path);
    put_text(out, file.sha256);
    put_number(out, file.size);
}

template <class File>
requires requires(File file) {
    file.sha256;
}
void take(const char*& at, File& file) {
    file.path = take_text(at);
    file.sha256 = take_text(at);
    file.size = take_number(at);
}

} // namespace packing

// A list of records (file records, or texts) kept about as compact as the document they come
// from: the records packed one after another into one buffer and read front to back. The packed
// form of a record never takes more bytes than its JSON text, so a manifest of millions of
// entries costs no more memory than its own bytes. Records are handed out by value, as views
// into the buffer, valid while the list is.
template <class Record>
class PackedList {
  public:
    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Record;

        Iterator() = default;
        [[nodiscard]] Record operator*() const {
            const char* at = m_at;
            Record record{};
            packing::take(at, record);
            return record;
        }
        Iterator& operator++() {
            Record skipped{};
            packing::take(m_at, skipped);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

      private:
        friend class PackedList;
        explicit Iterator(const char* at) : m_at(at) {}
        const char* m_at = nullptr;
    };

    PackedList() = default;
    PackedList(std::initializer_list<Record> records) {
        for (const Record& record : records)
            push_back(record);
    }

    void push_back(const Record& record) {
        packing::put(m_packed, record);
        ++m_count;
    }
    // Room for records whose packed form takes up to `bytes` in all, so that adding them never
    // moves the buffer (a move holds the old and the new buffer at once).
    void reserve_bytes(std::size_t bytes) { m_packed.reserve(bytes); }

    [[nodiscard]] std::size_t size() const { return m_count; }
    [[nodiscard]] bool empty() const { return m_count == 0; }
    [[nodiscard]] Iterator begin() const { return Iterator(m_packed.data()); }
    [[nodiscard]] Iterator end() const { return Iterator(m_packed.data() + m_packed.size()); }
    // The bytes the packed records take.
    [[nodiscard]] std::size_t packed_size() const { return m_packed.size(); }

    bool operator==(const PackedList& other) const {
        return m_count == other.m_count && m_packed == other.m_packed;
    }

  private:
    std::string m_packed;
    std::size_t m_count = 0;
};

// The file list of one project version, in download order.
struct Manifest {
    std::string project;
    std::string version;
    PackedList<ManifestFile> files;

    bool operator==(const Manifest&) const = default;
};

// The change between two versions.
struct DiffData {
    PackedList<DiffFile> added;
    PackedList<DiffFile> modified;
    PackedList<std::string_view> removed;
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

// The sum of the files' sizes; 2^64 - 1 when it would pass that, which no disk holds: a list whose
// sizes wrap around must fail the free-space check, not pass it as a small sum.
template <class File>
[[nodiscard]] std::uint64_t total_size(const PackedList<File>& files) {
    std::uint64_t total = 0;
    for (const File& file : files) {
        if (file.size > UINT64_MAX - total)
            return UINT64_MAX;
        total += file.size;
    }
    return total;
}

[[nodiscard]] std::expected<Manifest, std::string> read_manifest_json(std::string_view body);
[[nodiscard]] std::expected<DiffResponse, std::string> read_diff_response_json(std::string_view body);

} // namespace downloader
