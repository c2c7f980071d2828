/*
 * Tests read_manifest_json and read_diff_response_json, which parse a text body into a Manifest or
 * DiffResponse record and return either the record or an error description. A record may be
 * written as a JSON object, with its members in any order, unknown members skipped, and duplicate
 * or missing fields refused. It may also be written as an array of its fields in declaration
 * order, and the two forms can be nested in either way. Parameterised suites check that accepted
 * bodies read to the expected record and that rejected bodies report the expected rule, with the
 * position cut off by rule_of. A separate suite checks full descriptions with their positions.
 */
#include "downloader/api_formats.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using downloader::DiffData;
using downloader::DiffFile;
using downloader::DiffResponse;
using downloader::Manifest;
using downloader::ManifestFile;
using downloader::read_diff_response_json;
using downloader::read_manifest_json;

// This is the largest size the readers must accept, 18446744073709551615; the Integers cases
// refuse one more than it as out of range.
constexpr std::uint64_t max_u64 = UINT64_MAX;

// The rule part of a description, without " at line L column C".
std::string rule_of(const std::string& description) {
    const auto at = description.rfind(" at line ");
    return at == std::string::npos ? description + " [no position]" : description.substr(0, at);
}

// A manifest with one file whose members are given as text, to vary one of them at a time.
std::string manifest_with_file(const std::string& file) {
    // For example manifest_with_file("null") gives
    // {"project":"demo","version":"1.0","files":[null]}.
    return R"({"project":"demo","version":"1.0","files":[)" + file + "]}";
}

std::string manifest_with_size(const std::string& size) {
    return manifest_with_file(R"({"path":"a.bin","sha256":"ab","size":)" + size + "}");
}

std::string manifest_with_path(const std::string& path) {
    // The path is inserted as raw JSON, so callers supply the quotes themselves, which lets a
    // non-string such as 5 stand in the path slot.
    return manifest_with_file(R"({"path":)" + path + R"(,"sha256":"ab","size":1})");
}

// Builds the record that the bodies from the helpers above should read to: project "demo", version
// "1.0" and one file with sha256 "ab".
Manifest one_file_manifest(std::string path, std::uint64_t size = 1) {
    return {"demo", "1.0", {{std::move(path), "ab", size}}};
}

// A body that must parse, paired with the record it must equal; name labels the generated test.
struct AcceptedManifest {
    const char* name;
    std::string body;
    Manifest expected;
};

// Cases print as their names in the test log, not as raw bytes.
void PrintTo(const AcceptedManifest& c, std::ostream* os) {
    *os << c.name;
}

class ManifestAccepted : public testing::TestWithParam<AcceptedManifest> {};

// The assertion stops the test before an error result is dereferenced, and it prints the error
// text.
TEST_P(ManifestAccepted, ReadsTheRecord) {
    const auto& c = GetParam();
    const auto result = read_manifest_json(c.body);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
}

// The generator names each test after its case, so names must be unique identifiers. The cases
// show several rules. The array and object forms mix at either level. A repeated unknown key
// ("extra") is allowed, and "Files" with a capital is unknown. Keys are compared after their
// escapes are resolved. Lone surrogate escapes are tolerated inside skipped unknown values. Path
// text is kept exactly as given, with no check on its content.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestAccepted,
    testing::Values(
        AcceptedManifest{
            "EmptyFileList", R"({"project":"demo","version":"1.0","files":[]})", {"demo", "1.0", {}}},
        AcceptedManifest{"FilesInDocumentOrder",
                         R"({"project":"p","version":"v","files":[
                             {"path":"b/x.zip","sha256":"01","size":10},
                             {"path":"a.exe","sha256":"02","size":20}]})",
                         {"p", "v", {{"b/x.zip", "01", 10}, {"a.exe", "02", 20}}}},
        AcceptedManifest{
            "MembersInAnyOrderAndUnknownOnesDropped",
            R"({"files":[{"size":3,"x":{"size":"no","a":[1,{"b":null}]},"sha256":"cd","path":"f"}],
                             "extra":[[],{},[[{"k":[true,false,null,-1.5e-3,"s\"\\"]}]]],
                             "version":"2","extra":null,"project":"q","Files":7})",
            {"q", "2", {{"f", "cd", 3}}}},
        AcceptedManifest{"WhitespaceAroundAndInside",
                         " \t\r\n{ \"project\" : \"p\" ,\n\"version\":\"v\",\t\"files\"\r:[ ] }\n\t ",
                         {"p", "v", {}}},
        AcceptedManifest{"ArrayFormManifest", R"(["p","v",[]])", {"p", "v", {}}},
        AcceptedManifest{"ArrayFormFileInObjectManifest", manifest_with_file(R"(["a.bin","ab",1])"),
                         one_file_manifest("a.bin")},
        AcceptedManifest{"ObjectFormFileInArrayManifest",
                         R"(["demo","1.0",[{"size":1,"path":"a.bin","sha256":"ab"}]])",
                         one_file_manifest("a.bin")},
        AcceptedManifest{"SizeZero", manifest_with_size("0"), one_file_manifest("a.bin", 0)},
        AcceptedManifest{"SizeMaximum", manifest_with_size("18446744073709551615"),
                         one_file_manifest("a.bin", max_u64)},
        AcceptedManifest{"EscapesResolved", manifest_with_path(R"("q\"b\\s\/n\nt\tr\rb\bf\fu\u00e9\u0000")"),
                         one_file_manifest(std::string("q\"b\\s/n\nt\tr\rb\bf\fu\xC3\xA9") + '\0')},
        AcceptedManifest{"SurrogatePairEscape", manifest_with_path(R"("\ud83d\ude00\uD83D\uDE00")"),
                         one_file_manifest("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")},
        AcceptedManifest{
            "RawUtf8KeptAsIs",
            manifest_with_path(
                "\"\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""),
            one_file_manifest(
                "\xC3\xA9\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")},
        AcceptedManifest{"KeysComparedAfterEscapes",
                         manifest_with_file(R"({"\u0070ath":"a.bin","sha256":"ab","size":1})"),
                         one_file_manifest("a.bin")},
        AcceptedManifest{
            "LoneSurrogatesInSkippedValues",
            R"({"x":["\ud800",{"\udc00":"a\ud83d\u0041"}],"project":"p","version":"v","files":[]})",
            {"p", "v", {}}},
        AcceptedManifest{"AnyTextAccepted", manifest_with_path(R"("../../etc/passwd")"),
                         one_file_manifest("../../etc/passwd")}),
    [](const auto& info) { return std::string(info.param.name); });

// One body the reader must refuse, and the rule its description must start with.
struct Rejected {
    const char* name;
    std::string body;
    std::string rule; // the description without its position
};

void PrintTo(const Rejected& c, std::ostream* os) {
    *os << c.name;
}

class ManifestRejected : public testing::TestWithParam<Rejected> {};

TEST_P(ManifestRejected, NamesTheBrokenRule) {
    const auto& c = GetParam();
    const auto result = read_manifest_json(c.body);
    ASSERT_FALSE(result.has_value());
    // Only the rule is compared here; positions are checked by the Positions suite.
    EXPECT_EQ(rule_of(result.error()), c.rule) << result.error();
}

// A minimal valid manifest, used as the base for prefix, suffix and duplicate cases.
const std::string valid_manifest = R"({"project":"demo","version":"1.0","files":[]})";

// Only space, tab, CR and LF count as whitespace, so a byte order mark, a form feed or a no-break
// space before the value gives "expected value". Any byte after the value, even NUL, gives
// "trailing characters". Input that ends early reports EOF. Unknown members are skipped but still
// checked for syntax.
INSTANTIATE_TEST_SUITE_P(
    Document, ManifestRejected,
    testing::Values(
        Rejected{"EmptyBody", "", "EOF while parsing, expected value"},
        Rejected{"OnlyWhitespace", " \n\t", "EOF while parsing, expected value"},
        Rejected{"ByteOrderMark", "\xEF\xBB\xBF" + valid_manifest, "expected value"},
        Rejected{"FormFeedIsNotWhitespace", "\f" + valid_manifest, "expected value"},
        Rejected{"NoBreakSpaceIsNotWhitespace", "\xC2\xA0" + valid_manifest, "expected value"},
        Rejected{"SecondValue", valid_manifest + " {}", "trailing characters"},
        Rejected{"TrailingByte", valid_manifest + "\n,", "trailing characters"},
        Rejected{"TrailingNul", valid_manifest + std::string(1, '\0'), "trailing characters"},
        Rejected{"Truncated", R"({"project":"demo","version":"1.0","files":[)",
                 "EOF while parsing, expected value"},
        Rejected{"TopLevelString", R"("demo")", R"(invalid type: string "demo", expected struct Manifest)"},
        Rejected{"TopLevelNumber", "12", "invalid type: integer `12`, expected struct Manifest"},
        Rejected{"TopLevelNull", "null", "invalid type: null, expected struct Manifest"},
        Rejected{"TopLevelTrue", "true", "invalid type: boolean `true`, expected struct Manifest"},
        Rejected{"BadLiteral", "nul", "EOF while parsing, expected `null`"},
        Rejected{"SingleQuotes", "{'project':'p'}", "expected a string key"},
        Rejected{"TrailingCommaInObject", R"({"project":"p",})", "expected a string key"},
        Rejected{"MissingColon", R"({"project" "p"})", "expected `:`"},
        Rejected{"MissingComma", R"({"project":"p" "version":"v"})", "expected `,` or `}`"},
        Rejected{"MalformedUnknownMember", R"({"x":[1,],"project":"p","version":"v","files":[]})",
                 "expected value"},
        Rejected{"UnknownMemberUnclosed", R"({"x":{"a":1)", "EOF while parsing, expected `,` or `}`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Missing fields are named in declaration order, so {"files":[]} reports project, not version. A
// duplicate is refused whatever its value, even when it only shows up after escapes are resolved.
// A type mismatch names the kind that was found, and the array form must have exactly three
// elements.
INSTANTIATE_TEST_SUITE_P(
    Records, ManifestRejected,
    testing::Values(
        Rejected{"MissingFiles", R"({"project":"demo","version":"1.0"})", "missing field `files`"},
        Rejected{"FilesWithCapitalF", R"({"project":"demo","version":"1.0","Files":[]})",
                 "missing field `files`"},
        Rejected{"FirstMissingInFieldOrder", R"({"files":[]})", "missing field `project`"},
        Rejected{"EmptyObject", "{}", "missing field `project`"},
        Rejected{"MissingSize", manifest_with_file(R"({"path":"a","sha256":"ab"})"), "missing field `size`"},
        Rejected{"DuplicatePathSameValue",
                 manifest_with_file(R"({"path":"a","path":"a","sha256":"ab","size":1})"),
                 "duplicate field `path`"},
        Rejected{"DuplicateWhateverTheValue",
                 valid_manifest.substr(0, valid_manifest.size() - 1) + R"(,"files":null})",
                 "duplicate field `files`"},
        Rejected{"DuplicateAfterEscapes", R"({"project":"p","pr\u006fject":"p","version":"v","files":[]})",
                 "duplicate field `project`"},
        Rejected{"NullForText", R"({"project":null,"version":"1.0","files":[]})",
                 "invalid type: null, expected a string"},
        Rejected{"ArrayForText", R"({"project":["p"],"version":"1.0","files":[]})",
                 "invalid type: sequence, expected a string"},
        Rejected{"NumberForPath", manifest_with_path("5"), "invalid type: integer `5`, expected a string"},
        Rejected{"NullForFiles", R"({"project":"p","version":"v","files":null})",
                 "invalid type: null, expected a sequence"},
        Rejected{"ObjectForFiles", R"({"project":"p","version":"v","files":{}})",
                 "invalid type: map, expected a sequence"},
        Rejected{"StringAsFile", manifest_with_file(R"("a.bin")"),
                 R"(invalid type: string "a.bin", expected struct ManifestFile)"},
        Rejected{"NullAsFile", manifest_with_file("null"),
                 "invalid type: null, expected struct ManifestFile"},
        Rejected{"ArrayManifestTooShort", R"(["p","v"])",
                 "invalid length 2, expected struct Manifest with 3 elements"},
        Rejected{"ArrayManifestTooLong", R"(["p","v",[],{"x":1}])",
                 "invalid length 4, expected struct Manifest with 3 elements"},
        Rejected{"ArrayManifestEmpty", "[]", "invalid length 0, expected struct Manifest with 3 elements"},
        Rejected{"ArrayFileTooShort", manifest_with_file(R"(["a.bin","ab"])"),
                 "invalid length 2, expected struct ManifestFile with 3 elements"},
        Rejected{"ArrayFileWrongOrder", manifest_with_file(R"([1,"a.bin","ab"])"),
                 "invalid type: integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only plain non-negative integer literals up to max_u64 are sizes. "-0" is refused as a negative
// integer, a leading zero is an invalid number, a plus sign or a bare fraction is no value at all,
// and quoted digits are a string.
INSTANTIATE_TEST_SUITE_P(
    Integers, ManifestRejected,
    testing::Values(
        Rejected{"AboveMaximum", manifest_with_size("18446744073709551616"), "number out of range"},
        Rejected{"FarAboveMaximum", manifest_with_size("99999999999999999999999"), "number out of range"},
        Rejected{"ZeroFraction", manifest_with_size("1.0"),
                 "invalid type: floating point `1.0`, expected u64"},
        Rejected{"Exponent", manifest_with_size("1e3"), "invalid type: floating point `1e3`, expected u64"},
        Rejected{"Negative", manifest_with_size("-1"), "invalid value: integer `-1`, expected u64"},
        Rejected{"MinusZero", manifest_with_size("-0"), "invalid value: integer `-0`, expected u64"},
        Rejected{"LeadingZero", manifest_with_size("01"), "invalid number"},
        Rejected{"PlusSign", manifest_with_size("+1"), "expected value"},
        Rejected{"BareFraction", manifest_with_size(".5"), "expected value"},
        Rejected{"DanglingPoint", manifest_with_size("1."), "expected a digit"},
        Rejected{"DigitsInString", manifest_with_size(R"("12")"),
                 R"(invalid type: string "12", expected u64)"},
        Rejected{"Null", manifest_with_size("null"), "invalid type: null, expected u64"},
        Rejected{"True", manifest_with_size("true"), "invalid type: boolean `true`, expected u64"}),
    [](const auto& info) { return std::string(info.param.name); });

// Raw bytes below 0x20, tab and NUL included, are refused inside strings. An escaped leading
// surrogate must be followed by an escaped trailing one. Raw bytes must form valid UTF-8, and this
// is checked in keys and in skipped values as well as in known fields.
INSTANTIATE_TEST_SUITE_P(
    Texts, ManifestRejected,
    testing::Values(
        Rejected{"RawControlCharacter", manifest_with_path("\"a\tb\""),
                 "control character (\\u0000-\\u001F) found while parsing a string"},
        Rejected{"RawNul", manifest_with_path(std::string("\"a") + '\0' + "\""),
                 "control character (\\u0000-\\u001F) found while parsing a string"},
        Rejected{"UnknownEscape", manifest_with_path(R"("a\x")"), "invalid escape"},
        Rejected{"ShortUnicodeEscape", manifest_with_path(R"("\u12")"), "expected a hexadecimal digit"},
        Rejected{"LoneLeadingSurrogate", manifest_with_path(R"("\ud800")"),
                 "lone leading surrogate in hex escape"},
        Rejected{"LeadingSurrogateThenLetter", manifest_with_path(R"("\ud800\u0041")"),
                 "lone leading surrogate in hex escape"},
        Rejected{"LoneTrailingSurrogate", manifest_with_path(R"("\udc00")"),
                 "lone trailing surrogate in hex escape"},
        Rejected{"LoneSurrogateInRecordKey", R"({"\ud800":1,"project":"p","version":"v","files":[]})",
                 "lone leading surrogate in hex escape"},
        Rejected{"Utf8ContinuationAlone", manifest_with_path("\"\x80\""), "invalid UTF-8 in string"},
        Rejected{"Utf8Overlong", manifest_with_path("\"\xC0\xAF\""), "invalid UTF-8 in string"},
        Rejected{"Utf8OverlongThreeBytes", manifest_with_path("\"\xE0\x9F\xBF\""), "invalid UTF-8 in string"},
        Rejected{"Utf8EncodedSurrogate", manifest_with_path("\"\xED\xA0\x80\""), "invalid UTF-8 in string"},
        Rejected{"Utf8AboveMaximum", manifest_with_path("\"\xF4\x90\x80\x80\""), "invalid UTF-8 in string"},
        Rejected{"Utf8TruncatedSequence", manifest_with_path("\"\xE2\x82\""), "invalid UTF-8 in string"},
        Rejected{"Utf8InKey", manifest_with_file("{\"\xFF\":1}"), "invalid UTF-8 in string"},
        Rejected{"Utf8InSkippedValue",
                 R"({"x":")"
                 "\xC3"
                 R"("})",
                 "invalid UTF-8 in string"},
        Rejected{"UnterminatedString", R"({"project":"demo)", "EOF while parsing a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unknown members may nest up to the reader's bound of 128 open containers, the manifest's own
// object included; deeper ones are refused without recursing, however deep.
TEST(ManifestReader, BoundsTheNestingOfUnknownMembers) {
    // Builds an unknown member "x" holding depth nested empty arrays, placed before the known
    // members.
    const auto with_unknown = [](std::size_t depth) {
        return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(,"project":"p","version":"v","files":[]})";
    };
    // 127 arrays plus the manifest's object make 128 open containers, exactly the bound.
    const auto deepest = read_manifest_json(with_unknown(127));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_EQ(*deepest, (Manifest{"p", "v", {}}));

    // With 128 arrays, the 129th container opens at column 133: {"x": takes 5 bytes and the 128th
    // '[' is byte 133. The 5,000,000 case stops at the same byte, which shows reading ends there
    // without descending further.
    for (std::size_t depth : {128, 5'000'000}) {
        const auto refused = read_manifest_json(with_unknown(depth));
        ASSERT_FALSE(refused.has_value()) << depth;
        EXPECT_EQ(refused.error(), "nested deeper than 128 levels at line 1 column 133") << depth;
    }
    // With 200000 unclosed '{', the second '{' stands where a key is expected, so the key rule
    // fails long before the depth bound matters.
    const auto unclosed = read_manifest_json(R"({"x":)" + std::string(200000, '{'));
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(rule_of(unclosed.error()), "expected a string key");
}

TEST(ManifestReader, ReadsLargeFileLists) {
    std::string body = R"({"project":"p","version":"v","files":[)";
    // Each entry i has path "f" followed by i and size i, so both the count and the order of the
    // 50000 records can be checked.
    const std::size_t count = 50000;
    for (std::size_t i = 0; i < count; ++i)
        body += (i ? "," : "") + std::string(R"({"path":"f)") + std::to_string(i) +
                R"(","sha256":"00","size":)" + std::to_string(i) + "}";
    body += "]}";
    const auto result = read_manifest_json(body);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->files.size(), count);
    std::size_t index = 0;
    for (const ManifestFile& file : result->files) {
        // ASSERT_EQ stops at the first mismatch instead of logging thousands of failures.
        ASSERT_EQ(file, (ManifestFile{"f" + std::to_string(index), "00", index})) << index;
        ++index;
    }
    EXPECT_EQ(index, count);
}

// Positions are the line and the column (in bytes) of the last byte read when reading stopped.
struct Positioned {
    const char* name;
    std::string body;
    std::string description;
};

void PrintTo(const Positioned& c, std::ostream* os) {
    *os << c.name;
}

class Positions : public testing::TestWithParam<Positioned> {};

TEST_P(Positions, NameWhereReadingStopped) {
    const auto& c = GetParam();
    const auto result = read_manifest_json(c.body);
    ASSERT_FALSE(result.has_value());
    // The whole description, position included, must match.
    EXPECT_EQ(result.error(), c.description);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Positions,
    testing::Values(
        Positioned{"EmptyBody", "", "EOF while parsing, expected value at line 1 column 0"},
        Positioned{"ShortArray", R"(["p","v"])",
                   "invalid length 2, expected struct Manifest with 3 elements at line 1 column 9"},
        Positioned{"MissingFieldAtClosingBrace", "{\n  \"project\": \"p\",\n  \"version\": \"v\"\n}",
                   "missing field `files` at line 4 column 1"},
        Positioned{"DuplicateAtItsKey", "{\"project\":\"p\",\n\"project\"",
                   "duplicate field `project` at line 2 column 9"},
        Positioned{"ValueAfterItsLastByte", "{\"project\":\"p\",\"version\":\"v\",\n\"files\": [{\"path\":1",
                   "invalid type: integer `1`, expected a string at line 2 column 19"},
        Positioned{"TrailingAtItsByte", "[\"p\",\"v\",[]]\n\n  x", "trailing characters at line 3 column 3"},
        Positioned{"ByteOrderMarkAtFirstByte", "\xEF\xBB\xBF[]", "expected value at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Diff documents.

const std::string valid_diff_data =
    R"({"added":[],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":0})";

std::string diff_with_data(const std::string& data) {
    // For example diff_with_data("null") gives {"from":"1.0","to":"1.1","diff":null}.
    return R"({"from":"1.0","to":"1.1","diff":)" + data + "}";
}

TEST(DiffReader, ReadsEveryField) {
    // "server" is an unknown member and is skipped. "added" mixes the object and array forms of a
    // file, "removed" holds plain path strings, and downloadSize is at max_u64.
    const auto result = read_diff_response_json(R"({
        "from": "1.0", "to": "1.1", "server": {"generated": "now"},
        "diff": {
            "added": [{"path": "new.dat", "sha256": "aa", "size": 5}, ["arr.dat", "bb", 6]],
            "modified": [{"sha256": "cc", "size": 7, "path": "bin/app.exe"}],
            "removed": ["old.dat", "dir/gone.txt"],
            "unchangedCount": 12,
            "downloadSize": 18446744073709551615
        }
    })");
    ASSERT_TRUE(result.has_value()) << result.error();
    const DiffResponse expected{"1.0", "1.1",
                                DiffData{{{"new.dat", "aa", 5}, {"arr.dat", "bb", 6}},
                                         {{"bin/app.exe", "cc", 7}},
                                         {"old.dat", "dir/gone.txt"},
                                         12,
                                         max_u64}};
    EXPECT_EQ(*result, expected);
}

TEST(DiffReader, AcceptsEachRecordInEitherForm) {
    // In array form a DiffResponse has three elements (from, to, diff), and DiffData has five, in
    // the order added, modified, removed, unchangedCount, downloadSize.
    const auto result = read_diff_response_json(
        R"(["0.9","1.0",[[["a","01",1]],[{"path":"m","sha256":"02","size":2}],[],3,4]])");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (DiffResponse{"0.9", "1.0", DiffData{{{"a", "01", 1}}, {{"m", "02", 2}}, {}, 3, 4}}));

    const auto empty = read_diff_response_json(diff_with_data(valid_diff_data));
    ASSERT_TRUE(empty.has_value()) << empty.error();
    // An all-empty diff must equal a default DiffData, so its default is empty lists and zero
    // counts.
    EXPECT_EQ(*empty, (DiffResponse{"1.0", "1.1", DiffData{}}));
}

class DiffRejected : public testing::TestWithParam<Rejected> {};

TEST_P(DiffRejected, NamesTheBrokenRule) {
    const auto& c = GetParam();
    const auto result = read_diff_response_json(c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(rule_of(result.error()), c.rule) << result.error();
}

// Keys match only their exact camelCase spelling, so unchanged_count is skipped as unknown and
// unchangedCount is reported missing. Element types, array lengths and integer rules apply as they
// do for manifests. A byte order mark and a second document are refused the same way.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffRejected,
    testing::Values(
        Rejected{"MissingUnchangedCount",
                 diff_with_data(R"({"added":[],"modified":[],"removed":[],"downloadSize":0})"),
                 "missing field `unchangedCount`"},
        Rejected{
            "SnakeCaseKeyIsUnknown",
            diff_with_data(R"({"added":[],"modified":[],"removed":[],"unchanged_count":1,"downloadSize":0})"),
            "missing field `unchangedCount`"},
        Rejected{"MissingDiff", R"({"from":"1.0","to":"1.1"})", "missing field `diff`"},
        Rejected{
            "DuplicateRemoved",
            diff_with_data(
                R"({"removed":[],"added":[],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":0})"),
            "duplicate field `removed`"},
        Rejected{"RemovedNull",
                 diff_with_data(
                     R"({"added":[],"modified":[],"removed":null,"unchangedCount":0,"downloadSize":0})"),
                 "invalid type: null, expected a sequence"},
        Rejected{"RemovedHoldsNumber",
                 diff_with_data(
                     R"({"added":[],"modified":[],"removed":["a",1],"unchangedCount":0,"downloadSize":0})"),
                 "invalid type: integer `1`, expected a string"},
        Rejected{"DiffIsString", diff_with_data(R"("none")"),
                 R"(invalid type: string "none", expected struct DiffData)"},
        Rejected{"DiffIsNull", diff_with_data("null"), "invalid type: null, expected struct DiffData"},
        Rejected{"TopLevelNumber", "1", "invalid type: integer `1`, expected struct DiffResponse"},
        Rejected{
            "AddedEntryIsNumber",
            diff_with_data(R"({"added":[1],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":0})"),
            "invalid type: integer `1`, expected struct DiffFile"},
        Rejected{
            "ModifiedEntryMissingSha",
            diff_with_data(
                R"({"added":[],"modified":[{"path":"a","size":1}],"removed":[],"unchangedCount":0,"downloadSize":0})"),
            "missing field `sha256`"},
        Rejected{"ArrayDiffFileTooShort",
                 diff_with_data(
                     R"({"added":[["a"]],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":0})"),
                 "invalid length 1, expected struct DiffFile with 3 elements"},
        Rejected{"ArrayDiffDataTooShort", diff_with_data("[[],[],[],0]"),
                 "invalid length 4, expected struct DiffData with 5 elements"},
        Rejected{"ArrayDiffDataTooLong", diff_with_data("[[],[],[],0,0,0]"),
                 "invalid length 6, expected struct DiffData with 5 elements"},
        Rejected{"ArrayDiffResponseTooShort", R"(["1.0","1.1"])",
                 "invalid length 2, expected struct DiffResponse with 3 elements"},
        Rejected{"DownloadSizeFraction",
                 diff_with_data(
                     R"({"added":[],"modified":[],"removed":[],"unchangedCount":0,"downloadSize":2.5})"),
                 "invalid type: floating point `2.5`, expected u64"},
        Rejected{
            "UnchangedCountNegative",
            diff_with_data(R"({"added":[],"modified":[],"removed":[],"unchangedCount":-3,"downloadSize":0})"),
            "invalid value: integer `-3`, expected u64"},
        Rejected{"ByteOrderMark", "\xEF\xBB\xBF" + diff_with_data(valid_diff_data), "expected value"},
        Rejected{"SecondDocument", diff_with_data(valid_diff_data) + diff_with_data(valid_diff_data),
                 "trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
