#include "platform/json.hpp"

#include "platform/ascii.hpp"
#include "platform/utf8.hpp"

namespace platform::json {

namespace {

// The reader's characters are ints, -1 at the end of the text.
constexpr bool is_digit(int c) {
    return c >= 0 && is_ascii_digit(static_cast<char>(c));
}

constexpr int hex_value(int c) {
    return c < 0 ? -1 : ascii_hex_digit_value(static_cast<char>(c));
}

} // namespace

int Reader::next() {
    skip_whitespace();
    return peek();
}

void Reader::skip_whitespace() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')
        ++m_pos;
}

bool Reader::check_size() {
    if (m_body.size() > m_limits.max_bytes)
        return fail("document of " + std::to_string(m_body.size()) + " bytes, more than " +
                    std::to_string(m_limits.max_bytes));
    return true;
}

// Records the description with the line and column of the last byte read.
bool Reader::fail(std::string description) {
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
bool Reader::fail_unexpected(std::string_view expected) {
    if (peek() == end_of_input)
        return fail("EOF while parsing, expected " + std::string(expected));
    ++m_pos;
    return fail("expected " + std::string(expected));
}

bool Reader::expect(char c) {
    skip_whitespace();
    if (peek() != c)
        return fail_unexpected(std::string("`") + c + "`");
    ++m_pos;
    return true;
}

bool Reader::expect_end() {
    skip_whitespace();
    if (peek() == end_of_input)
        return true;
    ++m_pos;
    return fail("trailing characters");
}

// Enters the container whose opener is at the current position.
bool Reader::enter() {
    ++m_pos;
    if (m_depth == m_limits.max_depth)
        return fail("nested deeper than " + std::to_string(m_limits.max_depth) + " levels");
    ++m_depth;
    return true;
}

bool Reader::open(char opener) {
    skip_whitespace();
    if (peek() != opener)
        return fail_unexpected(std::string("`") + opener + "`");
    return enter();
}

Reader::Step Reader::first(char closer) {
    skip_whitespace();
    if (peek() != closer)
        return Step::More;
    ++m_pos;
    --m_depth;
    return Step::Closed;
}

// After a member or element: reads the comma before the next one, or the container's closer.
Reader::Step Reader::after_element(char closer) {
    skip_whitespace();
    const int c = peek();
    if (c == ',') {
        ++m_pos;
        return Step::More;
    }
    if (c == closer) {
        ++m_pos;
        --m_depth;
        return Step::Closed;
    }
    fail_unexpected(std::string("`,` or `") + closer + "`");
    return Step::Failed;
}

bool Reader::read_key(std::string& key) {
    return read_key(key, StringUse::Text);
}

bool Reader::read_key(std::string& key, StringUse use) {
    skip_whitespace();
    if (peek() != '"')
        return fail_unexpected("a string key");
    return read_string(key, use);
}

bool Reader::read_text(std::string& out) {
    skip_whitespace();
    if (peek() != '"')
        return fail_invalid_type("a string");
    return read_string(out, StringUse::Text);
}

bool Reader::read_null() {
    skip_whitespace();
    if (peek() != 'n')
        return fail_invalid_type("null");
    return read_word("null");
}

bool Reader::read_u64(std::uint64_t& out) {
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

// The value is read first, so that a malformed one is reported as such.
bool Reader::fail_invalid_type(std::string_view expected) {
    skip_whitespace();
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
bool Reader::read_scalar(std::string& description, StringUse use) {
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
        description = (number.integral ? "integer `" : "floating point `") + std::string(number.text) + "`";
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

bool Reader::read_word(std::string_view word) {
    for (char c : word) {
        if (peek() != static_cast<unsigned char>(c))
            return fail_unexpected("`" + std::string(word) + "`");
        ++m_pos;
    }
    return true;
}

// Skips one well-formed value of any kind without recursion, counting the containers it enters
// against the depth limit.
bool Reader::skip_value() {
    std::string closers; // the closers of the containers entered, innermost last
    for (;;) {
        skip_whitespace();
        const int c = peek();
        if (c == '[' || c == '{') {
            if (!enter())
                return false;
            skip_whitespace();
            const char closer = c == '[' ? ']' : '}';
            if (peek() != closer) {
                closers += closer;
                if (closer == '}' && !skip_member_key())
                    return false;
                continue; // to the first member's or element's value
            }
            ++m_pos;
            --m_depth;
        } else {
            std::string ignored;
            if (!read_scalar(ignored, StringUse::Skipped))
                return false;
        }
        // A value is complete: close the containers it ends, or move to the next value.
        for (;;) {
            if (closers.empty())
                return true;
            const Step step = after_element(closers.back());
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

bool Reader::skip_member_key() {
    std::string key;
    return read_key(key, StringUse::Skipped) && expect(':');
}

// Reads a string at its opening quote: escapes resolved, UTF-8 checked.
bool Reader::read_string(std::string& out, StringUse use) {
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

bool Reader::read_escape(std::string& out, StringUse use) {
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
bool Reader::read_unicode_escape(std::string& out, StringUse use) {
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
bool Reader::trailing_surrogate_follows(std::uint32_t& trailing) const {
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

bool Reader::read_hex4(std::uint32_t& value) {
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
bool Reader::read_utf8_sequence(std::string& out) {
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

// Reads a number by the JSON grammar; a leading zero followed by digits is malformed.
bool Reader::read_number(Number& number) {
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
bool Reader::read_digits() {
    if (!is_digit(peek()))
        return fail_unexpected("a digit");
    while (is_digit(peek()))
        ++m_pos;
    return true;
}

} // namespace platform::json
