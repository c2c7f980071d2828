#include "downloader/api_formats.hpp"

#include "platform/utf8.hpp"

#include <array>
#include <cstddef>

namespace downloader {
namespace {

class Reader;

// One field of a record: its key and how its value is read into the record.
template <class Record>
struct Field {
    std::string_view key;
    bool (*read)(Reader&, Record&);
};

// The name and the fields, in field order, of each record; specialised below.
template <class Record>
struct Shape;

constexpr int end_of_input = -1;

// A string read as a text must decode to valid UTF-8. A string inside a skipped value is only held
// to the JSON grammar, which allows a lone surrogate escape; it then decodes as U+FFFD.
enum class StringUse { Text, Skipped };

constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

constexpr int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A strict one-pass JSON reader that builds the records directly. Every read_* function returns
// false after recording the first broken rule, with the position where reading stopped.
class Reader {
  public:
    explicit Reader(std::string_view body) : m_body(body) {}

    template <class Record>
    std::expected<Record, std::string> read_document() {
        Record record;
        if (!read_record(record) || !expect_end())
            return std::unexpected(std::move(m_error));
        return record;
    }

    bool read_value(std::string& out) { return read_text(out); }
    bool read_value(std::uint64_t& out) { return read_u64(out); }

    template <class T>
    bool read_value(std::vector<T>& out) {
        return read_list(out);
    }

    template <class Record>
    bool read_value(Record& out) {
        return read_record(out);
    }

  private:
    int peek() const {
        return m_pos < m_body.size() ? static_cast<unsigned char>(m_body[m_pos]) : end_of_input;
    }

    void skip_whitespace() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
            ++m_pos;
    }

    // Records the description with the line and column of the last byte read.
    bool fail(std::string description) {
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < m_pos; ++i) {
            if (m_body[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        m_error = std::move(description) + " at line " + std::to_string(line) + " column " +
                  std::to_string(m_pos - line_start);
        return false;
    }

    // Fails on the byte at the current position (read as the offending one), or on the end of input.
    bool fail_unexpected(std::string_view expected) {
        if (peek() == end_of_input)
            return fail("EOF while parsing, expected " + std::string(expected));
        ++m_pos;
        return fail("expected " + std::string(expected));
    }

    bool expect(char c) {
        skip_whitespace();
        if (peek() != c)
            return fail_unexpected(std::string("`") + c + "`");
        ++m_pos;
        return true;
    }

    bool expect_end() {
        skip_whitespace();
        if (peek() == end_of_input)
            return true;
        ++m_pos;
        return fail("trailing characters");
    }

    template <class Record>
    bool read_record(Record& out) {
        skip_whitespace();
        if (peek() == '{')
            return read_object_form(out);
        if (peek() == '[')
            return read_array_form(out);
        return fail_invalid_type("struct " + std::string(Shape<Record>::name));
    }

    template <class Record>
    bool read_object_form(Record& out) {
        constexpr auto& fields = Shape<Record>::fields;
        std::array<bool, fields.size()> seen{};
        ++m_pos;
        skip_whitespace();
        if (peek() == '}') {
            ++m_pos;
        } else {
            for (;;) {
                std::string key;
                if (!read_key(key))
                    return false;
                std::size_t index = 0;
                while (index < fields.size() && fields[index].key != key)
                    ++index;
                if (index < fields.size() && seen[index])
                    return fail("duplicate field `" + key + "`");
                if (!expect(':'))
                    return false;
                if (index < fields.size() ? !fields[index].read(*this, out) : !skip_value())
                    return false;
                if (index < fields.size())
                    seen[index] = true;
                const Step step = next_element('}');
                if (step == Step::Failed)
                    return false;
                if (step == Step::Closed)
                    break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i])
                return fail("missing field `" + std::string(fields[i].key) + "`");
        }
        return true;
    }

    template <class Record>
    bool read_array_form(Record& out) {
        constexpr auto& fields = Shape<Record>::fields;
        std::size_t count = 0;
        ++m_pos;
        skip_whitespace();
        if (peek() == ']') {
            ++m_pos;
        } else {
            for (;;) {
                // Elements past the last field are read only to count them.
                if (count < fields.size() ? !fields[count].read(*this, out) : !skip_value())
                    return false;
                ++count;
                const Step step = next_element(']');
                if (step == Step::Failed)
                    return false;
                if (step == Step::Closed)
                    break;
            }
        }
        if (count != fields.size()) {
            return fail("invalid length " + std::to_string(count) + ", expected struct " +
                        std::string(Shape<Record>::name) + " with " + std::to_string(fields.size()) +
                        " elements");
        }
        return true;
    }

    template <class T>
    bool read_list(std::vector<T>& out) {
        skip_whitespace();
        if (peek() != '[')
            return fail_invalid_type("a sequence");
        ++m_pos;
        skip_whitespace();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (!read_value(out.emplace_back()))
                return false;
            const Step step = next_element(']');
            if (step != Step::More)
                return step == Step::Closed;
        }
    }

    enum class Step { More, Closed, Failed };

    // After a member or element: reads the comma before the next one, or the container's closer.
    Step next_element(char closer) {
        skip_whitespace();
        const int c = peek();
        if (c == closer || c == ',') {
            ++m_pos;
            return c == ',' ? Step::More : Step::Closed;
        }
        fail_unexpected(std::string("`,` or `") + closer + "`");
        return Step::Failed;
    }

    bool read_key(std::string& key, StringUse use = StringUse::Text) {
        skip_whitespace();
        if (peek() != '"')
            return fail_unexpected("a string key");
        return read_string(key, use);
    }

    bool read_text(std::string& out) {
        skip_whitespace();
        if (peek() != '"')
            return fail_invalid_type("a string");
        return read_string(out, StringUse::Text);
    }

    bool read_u64(std::uint64_t& out) {
        skip_whitespace();
        if (peek() != '-' && !is_digit(peek()))
            return fail_invalid_type("u64");
        Number number;
        if (!read_number(number))
            return false;
        if (!number.integral)
            return fail("invalid type: floating point `" + std::string(number.text) + "`, expected u64");
        if (number.negative)
            return fail("invalid value: integer `" + std::string(number.text) + "`, expected u64");
        std::uint64_t value = 0;
        for (char digit : number.text) {
            const auto d = static_cast<std::uint64_t>(digit - '0');
            if (value > (UINT64_MAX - d) / 10)
                return fail("number out of range");
            value = value * 10 + d;
        }
        out = value;
        return true;
    }

    // Reports a well-formed value of the wrong JSON type: the value is read first, so that a
    // malformed one is reported as such.
    bool fail_invalid_type(std::string_view expected) {
        std::string found;
        if (peek() == '[' || peek() == '{') {
            found = peek() == '[' ? "sequence" : "map";
            ++m_pos;
        } else if (!read_scalar(found, StringUse::Skipped)) {
            return false;
        }
        return fail("invalid type: " + found + ", expected " + std::string(expected));
    }

    // Reads a string, number, true, false or null and describes it.
    bool read_scalar(std::string& description, StringUse use) {
        const int c = peek();
        if (c == '"') {
            std::string text;
            if (!read_string(text, use))
                return false;
            description = "string \"" + text + "\"";
            return true;
        }
        if (c == '-' || is_digit(c)) {
            Number number;
            if (!read_number(number))
                return false;
            description =
                (number.integral ? "integer `" : "floating point `") + std::string(number.text) + "`";
            return true;
        }
        for (std::string_view word : {"true", "false", "null"}) {
            if (c == word[0]) {
                if (!read_word(word))
                    return false;
                description = word == "null" ? "null" : "boolean `" + std::string(word) + "`";
                return true;
            }
        }
        return fail_unexpected("value");
    }

    bool read_word(std::string_view word) {
        for (char c : word) {
            if (peek() != static_cast<unsigned char>(c))
                return fail_unexpected("`" + std::string(word) + "`");
            ++m_pos;
        }
        return true;
    }

    // Skips one well-formed value of any kind, without recursion: unknown members may nest deeply.
    bool skip_value() {
        std::string closers; // the closers of the containers entered, innermost last
        for (;;) {
            skip_whitespace();
            const int c = peek();
            if (c == '[' || c == '{') {
                ++m_pos;
                skip_whitespace();
                const char closer = c == '[' ? ']' : '}';
                if (peek() != closer) {
                    closers += closer;
                    if (closer == '}' && !skip_member_key())
                        return false;
                    continue; // to the first member's or element's value
                }
                ++m_pos;
            } else {
                std::string ignored;
                if (!read_scalar(ignored, StringUse::Skipped))
                    return false;
            }
            // A value is complete: close the containers it ends, or move to the next value.
            for (;;) {
                if (closers.empty())
                    return true;
                const Step step = next_element(closers.back());
                if (step == Step::Failed)
                    return false;
                if (step == Step::More) {
                    if (closers.back() == '}' && !skip_member_key())
                        return false;
                    break;
                }
                closers.pop_back();
            }
        }
    }

    bool skip_member_key() {
        std::string key;
        return read_key(key, StringUse::Skipped) && expect(':');
    }

    // Reads a string at its opening quote: escapes resolved, UTF-8 checked.
    bool read_string(std::string& out, StringUse use) {
        ++m_pos;
        for (;;) {
            const std::size_t run_start = m_pos;
            while (peek() >= 0x20 && peek() < 0x80 && peek() != '"' && peek() != '\\')
                ++m_pos;
            out.append(m_body.substr(run_start, m_pos - run_start));
            const int c = peek();
            if (c == end_of_input)
                return fail("EOF while parsing a string");
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) {
                ++m_pos;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\' ? !read_escape(out, use) : !read_utf8_sequence(out))
                return false;
        }
    }

    bool read_escape(std::string& out, StringUse use) {
        ++m_pos;
        const int c = peek();
        if (c == end_of_input)
            return fail("EOF while parsing a string");
        ++m_pos;
        switch (c) {
        case '"':
        case '\\':
        case '/':
            out += static_cast<char>(c);
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            return read_unicode_escape(out, use);
        default:
            return fail("invalid escape");
        }
    }

    // After "\u": four hex digits, and for a leading surrogate a second escape with its trailing one.
    bool read_unicode_escape(std::string& out, StringUse use) {
        std::uint32_t code_point = 0;
        if (!read_hex4(code_point))
            return false;
        if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            const bool leading = code_point <= 0xDBFF;
            std::uint32_t trailing = 0;
            if (leading && trailing_surrogate_follows(trailing)) {
                m_pos += 6;
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (trailing - 0xDC00);
            } else if (use == StringUse::Skipped) {
                code_point = 0xFFFD;
            } else {
                return fail(leading ? "lone leading surrogate in hex escape"
                                    : "lone trailing surrogate in hex escape");
            }
        }
        platform::append_utf8(out, code_point);
        return true;
    }

    // Whether the next six bytes are an escape of a trailing surrogate (read into trailing).
    bool trailing_surrogate_follows(std::uint32_t& trailing) const {
        if (m_body.substr(m_pos, 2) != "\\u" || m_body.size() - m_pos < 6)
            return false;
        for (std::size_t i = m_pos + 2; i < m_pos + 6; ++i) {
            const int digit = hex_value(static_cast<unsigned char>(m_body[i]));
            if (digit < 0)
                return false;
            trailing = trailing * 16 + static_cast<std::uint32_t>(digit);
        }
        return trailing >= 0xDC00 && trailing <= 0xDFFF;
    }

    bool read_hex4(std::uint32_t& value) {
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(peek());
            if (digit < 0)
                return fail_unexpected("a hexadecimal digit");
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++m_pos;
        }
        return true;
    }

    // Copies one multi-byte UTF-8 sequence after checking it: no overlong forms, no surrogates,
    // nothing above U+10FFFF. A broken one stops reading just past the byte that breaks it.
    bool read_utf8_sequence(std::string& out) {
        const std::size_t start = m_pos;
        const platform::Utf8Sequence sequence = platform::utf8_sequence_at(m_body, start);
        if (sequence.complete()) {
            m_pos += sequence.length;
            out.append(m_body.substr(start, sequence.length));
            return true;
        }
        if (sequence.length != 0 && start + sequence.valid == m_body.size()) {
            m_pos = m_body.size();
            return fail("EOF while parsing a string");
        }
        m_pos = start + sequence.valid + 1;
        return fail("invalid UTF-8 in string");
    }

    struct Number {
        std::string_view text;
        bool negative = false;
        bool integral = true;
    };

    // Reads a number by the JSON grammar; a leading zero followed by digits is malformed.
    bool read_number(Number& number) {
        const std::size_t start = m_pos;
        if (peek() == '-') {
            number.negative = true;
            ++m_pos;
        }
        if (peek() == '0') {
            ++m_pos;
            if (is_digit(peek())) {
                ++m_pos;
                return fail("invalid number");
            }
        } else if (!read_digits()) {
            return false;
        }
        if (peek() == '.') {
            number.integral = false;
            ++m_pos;
            if (!read_digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            number.integral = false;
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!read_digits())
                return false;
        }
        number.text = m_body.substr(start, m_pos - start);
        return true;
    }

    // One or more digits.
    bool read_digits() {
        if (!is_digit(peek()))
            return fail_unexpected("a digit");
        while (is_digit(peek()))
            ++m_pos;
        return true;
    }

    std::string_view m_body;
    std::size_t m_pos = 0;
    std::string m_error;
};

template <class>
struct MemberOf;

template <class Record, class T>
struct MemberOf<T Record::*> {
    using record = Record;
};

template <auto Member, class Record>
bool read_member(Reader& reader, Record& record) {
    return reader.read_value(record.*Member);
}

template <auto Member, class Record = typename MemberOf<decltype(Member)>::record>
constexpr Field<Record> field(std::string_view key) {
    return {key, &read_member<Member, Record>};
}

template <>
struct Shape<ManifestFile> {
    static constexpr std::string_view name = "ManifestFile";
    static constexpr std::array fields{
        field<&ManifestFile::path>("path"),
        field<&ManifestFile::sha256>("sha256"),
        field<&ManifestFile::size>("size"),
    };
};

template <>
struct Shape<Manifest> {
    static constexpr std::string_view name = "Manifest";
    static constexpr std::array fields{
        field<&Manifest::project>("project"),
        field<&Manifest::version>("version"),
        field<&Manifest::files>("files"),
    };
};

template <>
struct Shape<DiffFile> {
    static constexpr std::string_view name = "DiffFile";
    static constexpr std::array fields{
        field<&DiffFile::path>("path"),
        field<&DiffFile::sha256>("sha256"),
        field<&DiffFile::size>("size"),
    };
};

template <>
struct Shape<DiffData> {
    static constexpr std::string_view name = "DiffData";
    static constexpr std::array fields{
        field<&DiffData::added>("added"),
        field<&DiffData::modified>("modified"),
        field<&DiffData::removed>("removed"),
        field<&DiffData::unchanged_count>("unchangedCount"),
        field<&DiffData::download_size>("downloadSize"),
    };
};

template <>
struct Shape<DiffResponse> {
    static constexpr std::string_view name = "DiffResponse";
    static constexpr std::array fields{
        field<&DiffResponse::from>("from"),
        field<&DiffResponse::to>("to"),
        field<&DiffResponse::diff>("diff"),
    };
};

} // namespace

std::expected<Manifest, std::string> read_manifest_json(std::string_view body) {
    return Reader(body).read_document<Manifest>();
}

std::expected<DiffResponse, std::string> read_diff_response_json(std::string_view body) {
    return Reader(body).read_document<DiffResponse>();
}

} // namespace downloader
