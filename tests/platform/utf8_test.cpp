#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8Sequence, LengthAndWellFormedPrefixAtEachKindOfLead) {
    struct Case {
        std::string_view bytes;
        std::size_t length;
        std::size_t valid;
    } cases[] = {
        {"a", 1, 1},
        {"\xC3\xA9", 2, 2},
        {"\xE2\x82\xAC", 3, 3},
        {"\xF0\x9F\x98\x80", 4, 4},
        {"\xF4\x8F\xBF\xBF", 4, 4}, // U+10FFFF
        {"\xC0\xAF", 0, 0},         // overlong lead
        {"\xF5\x80\x80\x80", 0, 0}, // past U+10FFFF
        {"\x80", 0, 0},             // a lone continuation byte
        {"\xE0\x9F\xBF", 3, 1},     // overlong three-byte form
        {"\xED\xA0\x80", 3, 1},     // a surrogate
        {"\xF0\x8F\xBF\xBF", 4, 1}, // overlong four-byte form
        {"\xF4\x90\x80\x80", 4, 1}, // past U+10FFFF
        {"\xE2\x82x", 3, 2},        // broken by the third byte
        {"\xF0\x9F\x98", 4, 3},     // cut off by the end
    };
    for (const Case& c : cases) {
        platform::Utf8Sequence sequence = platform::utf8_sequence_at(c.bytes, 0);
        EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(sequence.valid, c.valid) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(sequence.complete(), c.length != 0 && c.length == c.valid);
    }
}

TEST(Utf8Encoding, EachLengthAtItsBounds) {
    std::string out;
    for (std::uint32_t code_point : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu})
        platform::append_utf8(out, code_point);
    EXPECT_EQ(out, "\x7F"
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
}

} // namespace
