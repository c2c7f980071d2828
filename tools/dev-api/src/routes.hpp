/*
 * Parsing helpers for routing requests. split_path turns a request path into a Path of segments
 * that handlers can match by prefix and join back from a given segment; parse_count reads a count
 * made of decimal digits only.
 */
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dev_api {

// A request path split at "/" (empty segments kept, the leading "/" dropped).
class Path {
  public:
    explicit Path(std::vector<std::string> segments) : m_segments(std::move(segments)) {}

    [[nodiscard]] std::size_t size() const { return m_segments.size(); }
    [[nodiscard]] const std::string& operator[](std::size_t index) const { return m_segments[index]; }

    // Lets callers write path.starts_with({"api", "projects"}); the list is passed on as a span.
    [[nodiscard]] bool starts_with(std::initializer_list<std::string_view> prefix) const {
        return starts_with(std::span<const std::string_view>(prefix.begin(), prefix.size()));
    }
    [[nodiscard]] bool starts_with(std::span<const std::string_view> prefix) const {
        // A prefix with more segments than the path can never match, and this check also keeps the
        // index below in bounds.
        if (prefix.size() > m_segments.size()) {
            return false;
        }
        std::size_t index = 0;
        for (auto segment : prefix) {
            if (m_segments[index++] != segment) {
                return false;
            }
        }
        return true;
    }

    // The segments from `first` on, joined with "/" again.
    [[nodiscard]] std::string rest(std::size_t first) const {
        // For the segments ["files", "a", "b.zip"], rest(1) gives "a/b.zip"; if `first` is at or
        // past the last segment, the result is "".
        std::string joined;
        for (std::size_t i = first; i < m_segments.size(); ++i) {
            if (i > first) {
                joined += '/';
            }
            joined += m_segments[i];
        }
        return joined;
    }

  private:
    std::vector<std::string> m_segments;
};

// The pieces of a text between separators, empty ones included.
[[nodiscard]] inline std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    // "a//b" gives "a", "", "b"; an empty text gives one empty piece, and a trailing separator
    // gives a trailing empty piece.
    while (true) {
        const auto at = text.find(separator);
        // When no separator is left, `at` is npos and substr takes the remaining text.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

[[nodiscard]] inline Path split_path(std::string_view path) {
    // Only one leading "/" is dropped: "/" gives a single empty segment, and "//x" gives "" and
    // "x".
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return Path(split(path, '/'));
}

// A count written as plain decimal digits; none otherwise.
[[nodiscard]] inline std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text explicitly. from_chars refuses a sign or leading spaces and reports
    // values too large for 64 bits as out of range; the end check refuses trailing characters, as
    // in "12a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace dev_api
