/*
 * Checks render_endpoint's substitution. {{target}}, {{arch}} and {{current_version}}, plain or
 * percent-encoded with hex digits in either case, are replaced wherever they occur. Unknown names,
 * single braces and half-closed forms stay as written.
 */
#include "updater/endpoint.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Endpoint, ReplacesEachPlaceholderInPlainAndPercentEncodedForms) {
    struct Case {
        const char* endpoint;
        const char* expected;
    };
    const Case cases[] = {
        {"https://api.example/api/launcher/update/{{target}}/{{arch}}/{{current_version}}",
         "https://api.example/api/launcher/update/linux/x86_64/0.0.8"},
        {"http://127.0.0.1:8/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/%7B%7Bcurrent_version%7D%7D",
         "http://127.0.0.1:8/u/linux/x86_64/0.0.8"},
        {"http://h/u?t={{target}}&t2={{target}}&v={{current_version}}",
         "http://h/u?t=linux&t2=linux&v=0.0.8"},
        {"http://h/{{unknown}}/{target}/{{arch}/%7Btarget%7D",
         "http://h/{{unknown}}/{target}/{{arch}/%7Btarget%7D"},
        {"http://h/{{{target}}}", "http://h/{linux}"},
        {"http://h/static.json", "http://h/static.json"},
    };
    // In {{{target}}}, the inner {{target}} is replaced and the outer pair of braces stays, giving
    // {linux}.
    for (const Case& c : cases)
        EXPECT_EQ(updater::render_endpoint(c.endpoint, {.current_version = "0.0.8"}), c.expected)
            << c.endpoint;
}

} // namespace
