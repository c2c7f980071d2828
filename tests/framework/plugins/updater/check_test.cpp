/*
 * Tests updater::check against a local HTTP server whose one route records each requested path and
 * answers with the status and body that a test sets through answer(). check renders the endpoint
 * template, fetches it, and returns an error text, an empty optional when no update is offered, or
 * an Update holding the offered fields and the raw JSON. The tests cover version comparison, exact
 * error texts for bad answers, falling through a list of endpoints, removal of stale update files
 * beside the executable, and parsing of the plugin's config section.
 */
#include "update_fixtures.hpp"
#include "updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace update_fixtures;

// An update endpoint on 127.0.0.1 whose answer each test sets.
class CheckTest : public ::testing::Test {
  protected:
    // The handler runs on the server's thread, so it reads status and body and records the path
    // under m_mutex, the same lock that answer() and paths() take.
    void SetUp() override {
        m_server.routes().Get(R"(/api/launcher/update/.*)",
                              [this](const httplib::Request& request, httplib::Response& response) {
                                  std::lock_guard lock(m_mutex);
                                  m_paths.push_back(request.path);
                                  response.status = m_status;
                                  // An empty body sends no content, as the default 204 answer
                                  // does.
                                  if (!m_body.empty())
                                      response.set_content(m_body, "application/json");
                              });
        m_server.start();
    }

    void answer(int status, std::string body = {}) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }

    std::vector<std::string> paths() {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }

    // check never reads the public key, so any text serves.
    updater::UpdaterConfig config() const {
        return {.endpoints = {endpoint()}, .pubkey = "unused by the check"};
    }
    std::string endpoint() const {
        // check fills in the three placeholders; the tests expect linux, x86_64 and the version
        // passed to check.
        return m_server.url("/api/launcher/update/{{target}}/{{arch}}/{{current_version}}");
    }

    LocalServer m_server;
    std::mutex m_mutex;
    // Until a test calls answer, the server replies 204 with no body.
    int m_status = 204;
    std::string m_body;
    std::vector<std::string> m_paths;
};

// Every case gets the same notes, date, url and signature, so only the version member differs
// between offers.
std::string offer(const std::string& version_member) {
    return R"({)" + version_member +
           R"(,"notes":"Faster downloads","pub_date":"2024-05-01T12:00:00Z","url":"http://127.0.0.1:1/orvik","signature":"c2ln"})";
}

TEST_F(CheckTest, AsksTheRenderedEndpointAndReadsAnOffer) {
    answer(200, offer(R"("version":"0.0.9")"));
    auto result = updater::check(config(), "0.0.8");
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->has_value());
    const updater::Update& update = **result;
    EXPECT_EQ(update.current_version, "0.0.8");
    EXPECT_EQ(update.version, "0.0.9");
    EXPECT_EQ(update.notes, "Faster downloads");
    EXPECT_EQ(update.pub_date, "2024-05-01T12:00:00Z");
    EXPECT_EQ(update.url, "http://127.0.0.1:1/orvik");
    EXPECT_EQ(update.signature, "c2ln");
    EXPECT_EQ(update.raw_json["notes"], "Faster downloads");
    // The recorded path shows the template rendered with the current version that was given to
    // check.
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/launcher/update/linux/x86_64/0.0.8"});
}

// Brace placeholders spelled %7B and %7D render to the same path as the plain form.
TEST_F(CheckTest, PercentEncodedPlaceholdersAreRenderedToo) {
    auto encoded = config();
    encoded.endpoints = {m_server.url("/api/launcher/update/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                                      "%7B%7Bcurrent_version%7D%7D")};
    auto result = updater::check(encoded, "0.0.8");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(paths(), std::vector<std::string>{"/api/launcher/update/linux/x86_64/0.0.8"});
}

TEST_F(CheckTest, OffersOnlyANewerVersion) {
    struct Case {
        int status;
        std::string body;
        bool offered;
    };
    // Only a strictly higher semantic version is offered. 0.0.8+rebuild equals 0.0.8 because build
    // metadata is ignored, 0.0.8-rc.1 ranks below 0.0.8 as a pre-release, and 0.1.0-beta.1 ranks
    // above it.
    const Case cases[] = {
        {204, "", false},
        {200, offer(R"("version":"0.0.9")"), true},
        {200, offer(R"("version":"0.1.0-beta.1")"), true},
        {200, offer(R"("version":"0.0.8")"), false},
        {200, offer(R"("version":"0.0.8+rebuild")"), false},
        {200, offer(R"("version":"0.0.8-rc.1")"), false},
        {200, offer(R"("version":"0.0.7")"), false},
    };
    for (const Case& c : cases) {
        answer(c.status, c.body);
        auto result = updater::check(config(), "0.0.8");
        ASSERT_TRUE(result) << c.body << ": " << result.error();
        EXPECT_EQ(result->has_value(), c.offered) << c.body;
    }
    // Only a semantic version is one: "v9.9.9" is no update, however high it reads.
    answer(200, offer(R"("version":"v9.9.9")"));
    // A version that does not parse is an error, not a declined offer.
    auto tagged = updater::check(config(), "0.0.8");
    ASSERT_FALSE(tagged);
    EXPECT_EQ(tagged.error(), "Invalid version `v9.9.9` in update response: invalid major number `v9`");
}

TEST_F(CheckTest, MissingNotesAndDateReadAsEmpty) {
    // A null notes member and an absent pub_date both read as empty strings.
    answer(200, R"({"version":"0.0.9","notes":null,"url":"http://127.0.0.1:1/p","signature":"c2ln"})");
    auto result = updater::check(config(), "0.0.8");
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->notes, "");
    EXPECT_EQ((*result)->pub_date, "");
}

// Other members, nested within bounds, are kept for the page; a member given twice counts by
// its last value, as in the page's own reading of the answer.
TEST_F(CheckTest, KeepsTheWholeAnswerAndTheLastOfARepeatedMember) {
    // 100 brackets plus the two enclosing objects make 102 levels, within the 128-level bound
    // tested below.
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    answer(200, R"({"version":"0.0.9","extra":{"deep":)" + nested +
                    R"(},"url":"u","signature":"s","notes":"old","notes":"new","version":"0.1.0"})");
    auto result = updater::check(config(), "0.0.8");
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->has_value());
    // The typed fields and raw_json both take the later of the repeated values, so the program and
    // the page read one answer.
    EXPECT_EQ((*result)->version, "0.1.0");
    EXPECT_EQ((*result)->notes, "new");
    EXPECT_EQ((*result)->raw_json["version"], "0.1.0");
    EXPECT_TRUE((*result)->raw_json["extra"]["deep"].is_array());
}

TEST_F(CheckTest, ReportsBadAnswersAsErrorTexts) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // Error texts name the rendered URL, not the template.
    const std::string url = m_server.url("/api/launcher/update/linux/x86_64/0.0.8");
    // In the deep case, the object plus 127 brackets make 128 levels. The next bracket, at column
    // 5 + 128 = 133 after the five characters of {"x":, is refused. The 1 MiB case fails on its
    // size alone, since the notes text is already 1 << 20 bytes.
    const Case cases[] = {
        {200, "{not json", "Invalid update response: expected a string key at line 1 column 2"},
        {200, "", "Invalid update response: EOF while parsing, expected value at line 1 column 0"},
        {200, R"({"version":"0.0.9","url":"u","signature":"s"} x)",
         "Invalid update response: trailing characters at line 1 column 47"},
        // The general tree's reader would overflow the stack on this one.
        {200,
         R"({"x":)" + std::string(50000, '[') + std::string(50000, ']') +
             R"(,"version":"9.9.9","url":"u","signature":"s"})",
         "Invalid update response: nested deeper than 128 levels at line 1 column 133"},
        {200,
         R"({"version":"0.0.9","url":"u","signature":"s","notes":")" + std::string(1 << 20, 'n') + R"("})",
         "Failed to read the update response: response body larger than 1 MiB for url (" + url + ")"},
        {200, R"(["0.0.9"])", "Invalid update response: not a JSON object"},
        {200, R"({"notes":"x","url":"u","signature":"s"})", "Invalid update response: missing `version`"},
        {200, R"({"version":"0.0.9","signature":"s"})", "Invalid update response: missing `url`"},
        {200, R"({"version":"0.0.9","url":"u"})", "Invalid update response: missing `signature`"},
        {200, R"({"version":9,"url":"u","signature":"s"})",
         "Invalid update response: `version` is not a string"},
        {200, R"({"version":"0.0.9","notes":["a"],"url":"u","signature":"s"})",
         "Invalid update response: `notes` is not a string"},
        {200, offer(R"("version":"banana")"),
         "Invalid version `banana` in update response: expected MAJOR.MINOR.PATCH in `banana`"},
        {500, "", "The update endpoint answered with status 500 Internal Server Error for url (" + url + ")"},
        {404, "", "The update endpoint answered with status 404 Not Found for url (" + url + ")"},
    };
    // Each case fails on its own, so answer() is reset before every call.
    for (const Case& c : cases) {
        answer(c.status, c.body);
        auto result = updater::check(config(), "0.0.8");
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(CheckTest, TriesTheNextEndpointWhenOneFails) {
    // The server is started and then destroyed in this block, leaving a URL on which nothing
    // answers any more.
    std::string closed_url;
    {
        LocalServer closed;
        closed_url = closed.url("/api/launcher/update/{{target}}");
    }
    answer(200, offer(R"("version":"0.0.9")"));
    auto both = config();
    // The dead endpoint comes first, so a success shows that check went on to the second one.
    both.endpoints.insert(both.endpoints.begin(), closed_url);
    auto result = updater::check(both, "0.0.8");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->has_value());

    // When none answers, the last one's failure is the result.
    answer(500);
    auto unreachable = config();
    unreachable.endpoints = {endpoint(), closed_url};
    result = updater::check(unreachable, "0.0.8");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed to reach the update endpoint: ")) << result.error();
    EXPECT_NE(result.error().find("/api/launcher/update/linux"), std::string::npos) << result.error();
}

// What a killed install left beside the executable goes at the next check: only unlocked,
// not recently changed regular files of the install's own naming.
TEST_F(CheckTest, RemovesStaleUpdateFilesBesideTheExecutable) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directory(app);
    write_file(app / "orvik", "the launcher");
    write_file(dir.path() / "outside", "kept");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::vector<std::string> stale{".orvik.update-a1B2c3", ".orvik.update-ZZZZZZ"};
    // Kept files include one that is locked, one recently changed, suffixes of three and seven
    // characters, a different prefix, no leading dot, another naming scheme, a symlink and a
    // directory. Only the two six-character regular files qualify as stale.
    const std::vector<std::string> kept{
        ".orvik.update-held00",  ".orvik.update-fresh0", ".orvik.update-abc",
        ".orvik.update-abcdefg", ".other.update-a1B2c3", "orvik.update-a1B2c3",
        ".staged-1.part",        ".orvik.update-link00", ".orvik.update-dir000"};
    for (const auto& name : stale)
        write_file(app / name, std::string(1000, 'x'));
    for (const auto& name : kept) {
        if (name.ends_with("link00"))
            fs::create_symlink(dir.path() / "outside", app / name);
        else if (name.ends_with("dir000"))
            fs::create_directory(app / name);
        else
            write_file(app / name, "x");
    }
    // Backdating by an hour makes the files old. fresh0 keeps its new time, and the link is
    // skipped because last_write_time would follow it to outside.
    for (const auto& name : stale)
        fs::last_write_time(app / name, old_time);
    for (const auto& name : kept)
        if (!name.ends_with("fresh0") && !name.ends_with("link00"))
            fs::last_write_time(app / name, old_time);
    // An install still writing holds its file locked.
    int held = ::open((app / ".orvik.update-held00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock belongs to the open file and lasts until the close below, after check has run.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // The executable option tells check which folder to clean.
    auto result = updater::check(config(), "0.0.8", {.executable = app / "orvik"});
    ::close(held);
    ASSERT_TRUE(result) << result.error();
    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(fs::symlink_status(app / name))) << name;
    for (const auto& name : kept)
        EXPECT_TRUE(fs::exists(fs::symlink_status(app / name))) << name;
    // The link's target outside the folder and the executable keep their contents.
    EXPECT_EQ(read_text(dir.path() / "outside"), "kept");
    EXPECT_EQ(read_text(app / "orvik"), "the launcher");
}

// Both bad set-ups are refused before any request; paths() stays empty.
TEST_F(CheckTest, RefusesABadSetUp) {
    auto none = config();
    none.endpoints.clear();
    auto result = updater::check(none, "0.0.8");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No update endpoint is configured");

    result = updater::check(config(), "0.0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Invalid current version `0.0`: expected MAJOR.MINOR.PATCH in `0.0`");
    EXPECT_TRUE(paths().empty());
}

// The section needs endpoints as a list of strings and pubkey as a string. A non-object, a missing
// key, a scalar in place of the list, a non-string item, or a non-string key each fail.
TEST(UpdaterConfig, ReadsThePluginSection) {
    auto config = updater::parse_updater_config(
        framework::Json::parse(R"({"endpoints":["https://a/{{target}}","https://b"],"pubkey":"UFVC"})"));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->endpoints, (std::vector<std::string>{"https://a/{{target}}", "https://b"}));
    EXPECT_EQ(config->pubkey, "UFVC");

    for (const char* bad : {R"([])", R"({"endpoints":["a"]})", R"({"endpoints":"a","pubkey":"k"})",
                            R"({"endpoints":[1],"pubkey":"k"})", R"({"pubkey":5})"}) {
        EXPECT_FALSE(updater::parse_updater_config(framework::Json::parse(bad))) << bad;
    }
}

} // namespace
