/*
 * Tests `framework::SemVer` parsing and its precedence ordering through `compare` and `is_newer`.
 * The helper `v` parses a string and marks the test failed on error.
 */
#include "framework/semver.hpp"

#include <gtest/gtest.h>

using framework::SemVer;

namespace {

SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
    // A failed parse yields a default SemVer, so the test goes on and reports further mismatches.
    return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesTheParts) {
    SemVer parsed = v("1.22.333-rc.1.beta-x+build.7");
    EXPECT_EQ(parsed.major, 1u);
    EXPECT_EQ(parsed.minor, 22u);
    EXPECT_EQ(parsed.patch, 333u);
    EXPECT_EQ(parsed.prerelease, (std::vector<std::string>{"rc", "1", "beta-x"}));
    EXPECT_EQ(parsed.build, "build.7");
    EXPECT_EQ(parsed.to_string(), "1.22.333-rc.1.beta-x+build.7");
}

TEST(SemVer, RefusesMalformedVersions) {
    // Refused cases include missing or extra parts, leading zeros, empty identifiers, '_' or
    // non-ASCII characters, surrounding spaces, a leading 'v', and a number too large to hold.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "a.b.c", "1.2.3-",
                             "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3+a_b", "1.2.3-ß", " 1.2.3", "1.2.3 ",
                             "-1.2.3", "99999999999999999999.0.0", "v1.2.3", "V1.2.3", "vv1.2.3"}) {
        EXPECT_FALSE(SemVer::parse(text)) << text;
    }
}

// The order shows numeric comparison (0.0.9 before 0.0.10, beta.2 before beta.11) and that a
// pre-release sorts below its release.
TEST(SemVer, OrdersByPrecedence) {
    // Each is lower than the next.
    const char* ascending[] = {"0.0.8-alpha", "0.0.8",        "0.0.9",         "0.0.10",
                               "0.1.0",       "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",       "2.0.0",        "10.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(framework::is_newer(v(ascending[i + 1]), v(ascending[i])))
            << ascending[i + 1] << " > " << ascending[i];
        // The reverse pair must be false, so `is_newer` is strict and not merely "not older".
        EXPECT_FALSE(framework::is_newer(v(ascending[i]), v(ascending[i + 1])))
            << ascending[i] << " < " << ascending[i + 1];
    }
}

TEST(SemVer, BuildMetadataTakesNoPart) {
    // Versions differing only after '+' compare equal, so neither is newer.
    EXPECT_EQ(framework::compare(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
    EXPECT_FALSE(framework::is_newer(v("0.0.8+next"), v("0.0.8")));
    EXPECT_FALSE(framework::is_newer(v("0.0.8"), v("0.0.8")));
}

} // namespace
