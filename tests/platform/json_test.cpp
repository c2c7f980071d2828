/*
 * Checks that the JSON reader enforces its depth and size limits even on values it only skips,
 * giving the error text with line and column.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

namespace {

using platform::json::Limits;
using platform::json::Reader;

std::string skip_document(std::string_view body, Limits limits) {
    Reader reader(body, limits);
    auto read = reader.read_document([](Reader& r) { return r.skip_value(); });
    return read ? "ok" : read.error();
}

// The bounds hold for every value, skipped ones included, and are checked before the bytes are.
TEST(JsonReader, DepthAndSizeBounds) {
    // Depth counts open brackets and braces: in "[[[[]]]]" the fourth "[" at column 4 is one too
    // deep. The size is checked before parsing, so an 18-byte body fails at column 0.
    const Limits small{.max_depth = 3, .max_bytes = 16};
    struct Case {
        std::string body;
        std::string result;
    };
    const Case cases[] = {
        {"[[[]]]", "ok"},
        {R"({"a":{"b":[1]}})", "ok"},
        {"[[[[]]]]", "nested deeper than 3 levels at line 1 column 4"},
        {R"({"a":[{"b":[]}]})", "nested deeper than 3 levels at line 1 column 12"},
        {"[[],[],[],[],[]]", "ok"},
        {"[[],[],[],[],[],1]", "document of 18 bytes, more than 16 at line 1 column 0"},
        {std::string(17, ' '), "document of 17 bytes, more than 16 at line 1 column 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(skip_document(c.body, small), c.result) << c.body;
}

} // namespace
