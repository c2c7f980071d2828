/*
 * Checks the platform ASCII helpers: classing digits, letters and hex digits, reading a hex
 * digit's value, folding to lowercase and comparing without case. Each of them acts only on the
 * ASCII ranges, so the bytes of UTF-8 sequences and the characters that border each range are
 * never classed, folded or matched.
 */
#include "platform/ascii.hpp"

#include <gtest/gtest.h>

namespace {

// The neighbours of each range ('/' ':' '@' '[' '`' '{') and bytes above 0x7F are outside it,
// whatever the C locale would say.
TEST(Ascii, ClassifiesOnlyTheAsciiRanges) {
    // One byte and the three classes it must fall in; the alphanumeric and lower-hex answers are
    // worked out from these in the loop.
    struct Case {
        char c;
        bool digit, alpha, hex;
    } cases[] = {
        {'0', true, false, true},   {'9', true, false, true},      {'/', false, false, false},
        {':', false, false, false}, {'a', false, true, true},      {'f', false, true, true},
        {'g', false, true, false},  {'Z', false, true, false},     {'F', false, true, true},
        {'@', false, false, false}, {'[', false, false, false},    {'`', false, false, false},
        {'{', false, false, false}, {'\xC3', false, false, false}, {'\0', false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::is_ascii_digit(c.c), c.digit) << int(c.c);
        EXPECT_EQ(platform::is_ascii_alpha(c.c), c.alpha) << int(c.c);
        EXPECT_EQ(platform::is_ascii_alphanumeric(c.c), c.digit || c.alpha) << int(c.c);
        EXPECT_EQ(platform::is_ascii_hex_digit(c.c), c.hex) << int(c.c);
        // Lower hex is hex but not an upper-case letter, so 'F' fails while '0' and 'f' pass.
        EXPECT_EQ(platform::is_ascii_lower_hex_digit(c.c), c.hex && !platform::is_ascii_upper_alpha(c.c))
            << int(c.c);
        // A negative value marks a byte that is not a hex digit, so its sign must agree with the
        // hex flag.
        EXPECT_EQ(platform::ascii_hex_digit_value(c.c) >= 0, c.hex) << int(c.c);
    }
    EXPECT_EQ(platform::ascii_hex_digit_value('7'), 7);
    // Letters count on from ten: 'b' is 11 and 'F' is 15, in either case.
    EXPECT_EQ(platform::ascii_hex_digit_value('b'), 11);
    EXPECT_EQ(platform::ascii_hex_digit_value('F'), 15);
}

TEST(Ascii, FoldsOnlyTheAsciiLetters) {
    EXPECT_EQ(platform::to_ascii_lowercase("HTTPS://Ex.AMPLE@[Z]"), "https://ex.ample@[z]");
    EXPECT_EQ(platform::to_ascii_lowercase("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // É stays

    EXPECT_TRUE(platform::equals_ignoring_ascii_case("Game.EXE", "game.exe"));
    EXPECT_TRUE(platform::equals_ignoring_ascii_case("", ""));
    // Lengths must match exactly, so a trailing space or a folder before the name makes the
    // strings unequal.
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("game.exe", "game.exe "));
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("bin/game.exe", "game.exe"));
    // The second bytes differ only by 0x20, like an ASCII case pair, but they lie above 0x7F, so
    // they are compared as they are.
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("\xC3\x89t\xC3\xA9.exe", "\xC3\xA9t\xC3\xA9.exe"));
    EXPECT_TRUE(platform::equals_ignoring_ascii_case("\xC3\xA9T\xC3\xA9.exe", "\xC3\xA9t\xC3\xA9.EXE"));
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("@", "`")); // neighbours of the letters stay apart
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("[", "{"));
}

} // namespace
