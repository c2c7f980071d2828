#pragma once

// A strict one-pass reader of JSON documents that come from outside (RFC 8259, UTF-8), for
// callers that read their own record shapes straight from the bytes, without building a tree.
//
// - Bounded: a document longer than `Limits::max_bytes`, or with more than `Limits::max_depth`
//   arrays and objects open at once (skipped values included), is rejected before it can cost
//   more than its own bytes; nothing recurses on the document's nesting.
// - Strict: JSON whitespace only (space, tab, line feed, carriage return; a byte order mark is
//   not whitespace); strings with their escapes and surrogate pairs resolved, valid UTF-8 and no
//   raw control characters; numbers by the JSON grammar (no leading zero followed by digits).
// - Every read_* function returns false after recording the first broken rule as a description
//   followed by " at line L column C", the position (1-based line, 0-based byte column) of the
//   last byte read, for example "invalid type: integer `1`, expected a string at line 2 column 19".
//   The descriptions word type errors as "invalid type: <found>, expected <expected>", where
//   found is "sequence", "map", "string \"…\"", "integer `…`", "floating point `…`",
//   "boolean `…`" or "null".
// - One reader per document and thread; it keeps a view of the bytes, which must outlive it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::json {

struct Limits {
    std::size_t max_depth = 128;                       // arrays and objects open at once
    std::uint64_t max_bytes = std::uint64_t{64} << 20; // the whole document, as the HTTP client's
                                                       // document_body_limit
};

inline constexpr int end_of_input = -1;

class Reader {
  public:
    explicit Reader(std::string_view document, Limits limits = {}) : m_body(document), m_limits(limits) {}

    // The whole document: checks its size, lets `read_top` read the one value, then requires
    // that only whitespace follows. Answers the description of the first broken rule.
    template <class ReadTop>
    [[nodiscard]] std::expected<void, std::string> read_document(ReadTop read_top) {
        if (!check_size() || !read_top(*this) || !expect_end())
            return std::unexpected(std::move(m_error));
        return {};
    }

    // The number of bytes not read yet.
    [[nodiscard]] std::size_t remaining() const { return m_body.size() - m_pos; }

    // The next byte after whitespace (not consumed), or end_of_input.
    [[nodiscard]] int next();

    // Values.
    [[nodiscard]] bool read_text(std::string& out);  // a string
    [[nodiscard]] bool read_u64(std::uint64_t& out); // digits only, 0 to 2^64 - 1
    [[nodiscard]] bool read_null();
    [[nodiscard]] bool skip_value(); // any well-formed value, to its last byte

    // Containers, read element by element:
    //   if (!reader.open('[')) ...            // at '[' (or '{'): enters it
    //   for (Step step = reader.first(']'); step == Step::More; step = reader.after_element(']'))
    //       read one element (for an object: read_key, expect(':'), then the value)
    //   and the last step tells Closed from Failed.
    enum class Step { More, Closed, Failed };
    [[nodiscard]] bool open(char opener); // the byte at next() must be `opener`
    [[nodiscard]] Step first(char closer);
    [[nodiscard]] Step after_element(char closer);
    [[nodiscard]] bool read_key(std::string& key);
    [[nodiscard]] bool expect(char c);

    // Records a broken rule at the current position; always false.
    bool fail(std::string description);
    // Reports the well-formed value at next() as of the wrong type ("invalid type: …, expected
    // `expected`"); a malformed one is reported as such instead. Always false.
    bool fail_invalid_type(std::string_view expected);

  private:
    // A string read as a text must decode to valid UTF-8. A string inside a skipped value is
    // only held to the JSON grammar, which allows a lone surrogate escape; it then decodes as U+FFFD.
    enum class StringUse { Text, Skipped };

    struct Number {
        std::string_view text;
        bool negative = false;
        bool integral = true;
    };

    [[nodiscard]] int peek() const {
        return m_pos < m_body.size() ? static_cast<unsigned char>(m_body[m_pos]) : end_of_input;
    }
    void skip_whitespace();
    bool check_size();
    bool expect_end();
    bool enter();
    bool fail_unexpected(std::string_view expected);
    bool read_key(std::string& key, StringUse use);
    bool read_scalar(std::string& description, StringUse use);
    bool read_word(std::string_view word);
    bool skip_member_key();
    bool read_string(std::string& out, StringUse use);
    bool read_escape(std::string& out, StringUse use);
    bool read_unicode_escape(std::string& out, StringUse use);
    bool trailing_surrogate_follows(std::uint32_t& trailing) const;
    bool read_hex4(std::uint32_t& value);
    bool read_utf8_sequence(std::string& out);
    bool read_number(Number& number);
    bool read_digits();

    std::string_view m_body;
    Limits m_limits;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0; // containers open
    std::string m_error;
};

} // namespace platform::json
