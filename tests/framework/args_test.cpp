/*
 * Checks that ArgReader reads typed arguments out of a command's payload. Each read gives either
 * the value or an error text of the form "invalid args `<key>` for command `<command>`: " followed
 * by the reason. The reads covered are bounded unsigned integers, texts, maps and lists of texts,
 * and a run of texts into caller variables. Optional readers treat a value of the wrong kind as
 * absent.
 */
#include "framework/args.hpp"

#include <gtest/gtest.h>

using framework::ArgReader;
using framework::BytesPayload;
using framework::Json;
using framework::Payload;

namespace {

// One table row: a payload as JSON text and the read's result rendered as text, so values and
// errors compare in one check.
struct U32Case {
    const char* payload;
    const char* expected; // the value read, or the whole error text
};

TEST(ArgReader, ReadsU32WithinBoundsAndDescribesEverythingElse) {
    // 0 and 4294967295 are the two ends of u32 and read back. -1 and 4294967296 lie one step
    // outside and are an invalid value, while each other JSON kind in the table, including the
    // integral 1.0, is an invalid type. A differently cased key and payloads that are not objects
    // both report the key as missing.
    const U32Case cases[] = {
        {R"({"pid":0})", "0"},
        {R"({"pid":4294967295})", "4294967295"},
        {R"({"pid":-1})",
         "invalid args `pid` for command `is_process_running`: invalid value: integer `-1`, expected u32"},
        {R"({"pid":4294967296})", "invalid args `pid` for command `is_process_running`: invalid value: "
                                  "integer `4294967296`, expected u32"},
        {R"({"pid":1.5})", "invalid args `pid` for command `is_process_running`: invalid type: floating "
                           "point `1.5`, expected u32"},
        {R"({"pid":1.0})", "invalid args `pid` for command `is_process_running`: invalid type: floating "
                           "point `1.0`, expected u32"},
        {R"({"pid":"12"})",
         "invalid args `pid` for command `is_process_running`: invalid type: string \"12\", expected u32"},
        {R"({"pid":true})",
         "invalid args `pid` for command `is_process_running`: invalid type: boolean `true`, expected u32"},
        {R"({"pid":null})",
         "invalid args `pid` for command `is_process_running`: invalid type: null, expected u32"},
        {R"({"pid":[1]})",
         "invalid args `pid` for command `is_process_running`: invalid type: sequence, expected u32"},
        {R"({"pid":{}})",
         "invalid args `pid` for command `is_process_running`: invalid type: map, expected u32"},
        {R"({"Pid":1})", "invalid args `pid` for command `is_process_running`: command is_process_running "
                         "missing required key pid"},
        {R"([1])", "invalid args `pid` for command `is_process_running`: command is_process_running missing "
                   "required key pid"},
        {R"("pid")", "invalid args `pid` for command `is_process_running`: command is_process_running "
                     "missing required key pid"},
    };
    for (const auto& c : cases) {
        Payload payload = Json::parse(c.payload);
        auto read = ArgReader("is_process_running", payload).u32("pid");
        // Folding both outcomes into one string lets a single comparison check values and errors,
        // and the payload streamed after it names the row that failed.
        std::string got = read ? std::to_string(*read) : read.error();
        EXPECT_EQ(got, c.expected) << c.payload;
    }
}

// The unused key extra does not disturb the other reads. text_map fails as a whole when one member
// is not a string, naming the outer key and quoting only the offending value.
TEST(ArgReader, TextAndMapArguments) {
    Payload payload =
        Json::parse(R"({"zipPath":"a\"b\n","extra":1,"n":5,"exeMap":{"a":"x","b":5},"good":{"k":"v"}})");
    ArgReader args("scan_running_projects", payload);
    EXPECT_EQ(args.text("zipPath").value(), "a\"b\n");
    EXPECT_EQ(
        args.text("n").error(),
        "invalid args `n` for command `scan_running_projects`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(args.text_map("exeMap").error(), "invalid args `exeMap` for command `scan_running_projects`: "
                                               "invalid type: integer `5`, expected a string");
    EXPECT_EQ(
        args.text_map("n").error(),
        "invalid args `n` for command `scan_running_projects`: invalid type: integer `5`, expected a map");
    EXPECT_EQ(args.text_map("good").value().at("k"), "v");
    // A refused string is quoted back in escaped JSON form, so the quote and newline that were
    // read as raw characters reappear as \" and \n.
    EXPECT_EQ(args.text_map("zipPath").error(), "invalid args `zipPath` for command `scan_running_projects`: "
                                                "invalid type: string \"a\\\"b\\n\", expected a map");
}

TEST(ArgReader, BytePayloadIsRefusedForEveryKey) {
    Payload payload = BytesPayload{1, 2, 3};
    EXPECT_EQ(ArgReader("extract_zip_file", payload).text("zipPath").error(),
              "invalid args `zipPath` for command `extract_zip_file`: command extract_zip_file expected a "
              "value for "
              "key zipPath but the IPC call used a bytes payload");
}

TEST(ArgReader, ReadsSeveralTextsInOrderAndStopsAtTheFirstThatCannotBeRead) {
    Payload payload = Json::parse(R"({"apiUrl":"http://x","version":"1.0","token":7})");
    ArgReader args("download_project", payload);
    std::string api_url, slug, version = "untouched";
    // texts fills each destination in the listed order and stops at the first key that cannot be
    // read: apiUrl is written, projectSlug is missing, and version is never touched.
    auto read = args.texts({{"apiUrl", &api_url}, {"projectSlug", &slug}, {"version", &version}});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "invalid args `projectSlug` for command `download_project`: command "
                            "download_project missing required key projectSlug");
    EXPECT_EQ(api_url, "http://x");
    EXPECT_EQ(version, "untouched") << "the arguments after the failing one are not read";

    std::string token;
    EXPECT_EQ(
        args.texts({{"apiUrl", &api_url}, {"token", &token}}).error(),
        "invalid args `token` for command `download_project`: invalid type: integer `7`, expected a string");
    EXPECT_TRUE(args.texts({{"apiUrl", &api_url}, {"version", &version}}));
    EXPECT_EQ(version, "1.0");
}

TEST(ArgReader, OperationSettingsOfAnotherKindCountAsNotGiven) {
    const Json payload = Json::parse(
        R"({"title":"T","kind":5,"multiple":true,"directory":"yes","rid":3,"code":-2,"x":1.5,"paths":["a","b"],"mixed":["a",1]})");
    ArgReader args("dialog.open", payload);
    EXPECT_EQ(args.optional_text("title"), "T");
    EXPECT_EQ(args.optional_text("kind"), std::nullopt);
    EXPECT_EQ(args.optional_text("absent"), std::nullopt);
    EXPECT_TRUE(args.flag("multiple"));
    // flag is false for the string "yes", a value of another kind than the one it reads.
    EXPECT_FALSE(args.flag("directory"));
    EXPECT_EQ(args.optional_unsigned("rid"), 3u);
    // -2 is declined by optional_unsigned yet read by optional_integer, so the sign decides
    // between them.
    EXPECT_EQ(args.optional_unsigned("code"), std::nullopt);
    EXPECT_EQ(args.optional_integer("code"), -2);
    EXPECT_EQ(args.optional_number("x"), 1.5);
    EXPECT_EQ(args.optional_number("title"), std::nullopt);
    EXPECT_EQ(args.text_list("paths").value(), (std::vector<std::string>{"a", "b"}));
    // Unlike the optional readers, text_list treats a missing key as an error, and one non-string
    // element fails the whole list.
    EXPECT_EQ(args.text_list("mixed").error(),
              "invalid args `mixed` for command `dialog.open`: expected a list of texts");
    EXPECT_EQ(
        args.text_list("absent").error(),
        "invalid args `absent` for command `dialog.open`: command dialog.open missing required key absent");
    ASSERT_NE(args.member("paths"), nullptr);
    const Json not_an_object = Json::array({"title"});
    // member looks up keys of an object only, so an array holding the string "title" yields
    // nullptr.
    EXPECT_EQ(ArgReader("dialog.open", not_an_object).member("title"), nullptr);
}

} // namespace
