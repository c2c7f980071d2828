// Downloads and updates whose access token ages: a 401 answer asks the page for a renewed token
// and the request is repeated once with it, against the local API server's real token checks.
#include "dev_api/server.hpp"
#include "downloader/api_requests.hpp"
#include "downloader_fixture.hpp"

#include <atomic>

namespace downloader_test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh local API server with versions 1.0 (a.txt, b.txt, c.txt) and 1.1 (a.txt,
// a changed b.txt, d.txt) of "demo" and a diff from 1.0 to 1.1. The helpers then hit that server
// through the command harness and read back the Authorization header of every request it received.
class TokenRenewal : public ::testing::Test {
  protected:
    // ASSERT_TRUE stops SetUp on the first failure, and gtest then skips the test body, so no test
    // runs against a server without its versions. The token stored here is the one download()
    // sends first.
    void SetUp() override {
        auto started = dev_api::Server::start();
        ASSERT_TRUE(started) << started.error();
        api = std::move(*started);
        token = api->demo_access_token();
        ASSERT_TRUE(api->put_version("demo", "1.0", {{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"c.txt", "ccc"}}));
        ASSERT_TRUE(api->put_version("demo", "1.1", {{"a.txt", "aaa"}, {"b.txt", "b2"}, {"d.txt", "ddd"}}));
        api->offer_diff("demo", "1.0", "1.1");
    }

    // The page answers each question with a freshly signed-in token (the API client's refresh).
    void page_renews() {
        harness.answer_page_asks(
            [this](const std::string& window, const std::string& event) -> framework::AskAnswer {
                ++asks;
                EXPECT_EQ(window, "main");
                EXPECT_EQ(event, "renew-access-token");
                // renewed is overwritten on every ask, so after two renewals it holds only the
                // latest one; tests compare later requests against it.
                renewed = api->demo_access_token();
                return Json(renewed);
            });
    }

    // Gives the same fixed answer to every ask without checking the window or event, and still
    // counts the asks; used for refusals and non-token answers.
    void page_answers(framework::AskAnswer answer) {
        harness.answer_page_asks([this, answer](const std::string&, const std::string&) {
            ++asks;
            return answer;
        });
    }

    // Runs download_project for version 1.0 with the token from SetUp, so files land under
    // root/demo/1.0; the harness waits at most 60 seconds for the outcome.
    Outcome download() {
        return support::dispatch_call(harness, "download_project",
                                      Json{{"apiUrl", api->base_url()},
                                           {"token", token},
                                           {"projectSlug", "demo"},
                                           {"version", "1.0"},
                                           {"installDir", root.string()}},
                                      60s);
    }

    // The Authorization header of each request to a path ending in `tail`, in order.
    std::vector<std::string> tokens_sent_to(const std::string& tail) const {
        // value_or("") records a request without an Authorization header as an empty string, so
        // the list still has one entry per matching request.
        std::vector<std::string> sent;
        for (const auto& request : api->requests()) {
            if (request.path.ends_with(tail))
                sent.push_back(request.header("Authorization").value_or(""));
        }
        return sent;
    }

    // Server path of one file of demo; inject() takes it to make that file's next request(s)
    // answer 401.
    static std::string file_path(const std::string& version, const std::string& name) {
        return "/api/dl/demo/versions/" + version + "/download/" + name;
    }

    support::TempDir scratch;
    // Declared after scratch because members initialise in declaration order; root needs scratch
    // to exist first.
    fs::path root = scratch.path();
    std::unique_ptr<dev_api::Server> api;
    support::CommandHarness harness;
    std::string token;
    std::string renewed;
    // Atomic because the ask callbacks increment it while the test body reads and resets it.
    std::atomic<int> asks = 0;
};

TEST_F(TokenRenewal, AnExpiredTokenIsRenewedOnceAndTheRequestRepeated) {
    page_renews();
    api->expire_access_tokens(); // the page sat idle longer than the token lives
    Outcome outcome = download();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(root / "demo/1.0/c.txt"), "ccc");
    // One ask: the manifest request gets the 401, is renewed once and repeated, so /manifest sees
    // the old token and then the renewed one.
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(tokens_sent_to("/manifest"),
              (std::vector<std::string>{"Bearer " + token, "Bearer " + renewed}));
    // Every later request carries the renewed token; progress is one event per file, as always.
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"})
        EXPECT_EQ(tokens_sent_to(name), std::vector<std::string>{"Bearer " + renewed}) << name;
    EXPECT_EQ(outcome.events.size(), 3u);
}

TEST_F(TokenRenewal, A401InTheMiddleOfTheFilesRenewsAndGoesOn) {
    page_renews();
    // times = 1 refuses only the first request for b.txt, so the repeat with the renewed token
    // succeeds; a.txt went out before with the old token, and c.txt after with the renewed one.
    api->inject(file_path("1.0", "b.txt"), {.status = 401, .times = 1});
    Outcome outcome = download();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(root / "demo/1.0/b.txt"), "bbb");
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(tokens_sent_to("/b.txt"), (std::vector<std::string>{"Bearer " + token, "Bearer " + renewed}));
    EXPECT_EQ(tokens_sent_to("/c.txt"), std::vector<std::string>{"Bearer " + renewed});
    EXPECT_EQ(outcome.events.size(), 3u);
}

TEST_F(TokenRenewal, EachAgingOfTheTokenIsRenewedAgain) {
    page_renews();
    api->inject(file_path("1.0", "a.txt"), {.status = 401, .times = 1});
    api->inject(file_path("1.0", "c.txt"), {.status = 401, .times = 1});
    Outcome outcome = download();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    // Two separate 401s give two asks: the bound is one repeat per refused request, not one
    // renewal per command.
    EXPECT_EQ(asks, 2);
}

// Without a renewed token, or when the repeat is refused as well, the command fails with the
// 401 text it has always had, after at most one repeat.
TEST_F(TokenRenewal, NoRenewedTokenKeepsTheRefusalText) {
    // refusals is how many 401s are injected on path; requests is how many times path is expected
    // to be hit, the repeat included.
    struct Case {
        const char* name;
        std::string path;
        int refusals;
        framework::AskAnswer page;
        std::string text;
        std::size_t requests;
    };
    const std::string file_failed = "Download failed for b.txt: 401 Unauthorized";
    // The first three page answers give no usable token, so there is no repeat and b.txt is hit
    // once. With "tok-new", two injected refusals mean the repeat is refused too: two requests,
    // then the same file_failed text.
    const Case cases[] = {
        {"refused", file_path("1.0", "b.txt"), 1, std::unexpected(std::string("refused")), file_failed, 1},
        {"not a token", file_path("1.0", "b.txt"), 1, Json(42), file_failed, 1},
        {"empty token", file_path("1.0", "b.txt"), 1, Json(""), file_failed, 1},
        {"repeat refused too", file_path("1.0", "b.txt"), 2, Json("tok-new"), file_failed, 2},
        {"manifest refused", "/api/dl/demo/versions/1.0/manifest", 1, std::unexpected(std::string("refused")),
         "Manifest fetch failed: 401 Unauthorized", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults, recorded requests and the ask count persist across loop iterations, so each case
        // clears them first.
        api->clear_faults();
        api->clear_requests();
        asks = 0;
        page_answers(c.page);
        api->inject(c.path, {.status = 401, .times = c.refusals});
        Outcome outcome = download();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(asks, 1);
        // The tail runs from the last '/', so it is "/b.txt" or "/manifest".
        EXPECT_EQ(tokens_sent_to(c.path.substr(c.path.rfind('/'))).size(), c.requests);
    }
}

TEST_F(TokenRenewal, AnUpdateRenewsAtTheDiffAndDownloadsWithTheNewToken) {
    // Installs 1.0 before page_renews and expiry, so this download needs no ask. Clearing the
    // requests afterwards leaves only the update's requests in the checks.
    ASSERT_TRUE(download().ok);
    page_renews();
    api->clear_requests();
    api->expire_access_tokens();
    Outcome outcome = support::dispatch_call(harness, "update_project",
                                             Json{{"apiUrl", api->base_url()},
                                                  {"token", token},
                                                  {"projectSlug", "demo"},
                                                  {"currentVersion", "1.0"},
                                                  {"latestVersion", "1.1"},
                                                  {"installDir", root.string()}},
                                             60s);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(root / "demo/1.1/b.txt"), "b2");
    EXPECT_EQ(asks, 1);
    // The diff is the first request of the update, so it takes the 401 and the one renewal; the
    // manifest and both downloaded files then carry the renewed token.
    EXPECT_EQ(tokens_sent_to("/diff/1.0"),
              (std::vector<std::string>{"Bearer " + token, "Bearer " + renewed}));
    for (const char* tail : {"/manifest", "/b.txt", "/d.txt"})
        EXPECT_EQ(tokens_sent_to(tail), std::vector<std::string>{"Bearer " + renewed}) << tail;
}

// A page that never answers lets the renewal give up after its bound: no token.
TEST(PageTokenRenewal, GivesUpWhenThePageDoesNotAnswerInTime) {
    // No harness here: the AppHandle gets a PageAsks that nobody answers and an emitter that only
    // counts the events sent to the page.
    auto asks = std::make_shared<framework::PageAsks>();
    int delivered = 0;
    framework::AppHandle app(
        std::make_shared<framework::Runtime>(), {},
        {asks, [&](const std::string&, const std::string&, const std::string&) { ++delivered; }});
    // With a 300 ms bound, renew() waits at least that long and then returns nullopt. delivered ==
    // 1 shows that the question reached the page once.
    auto renew = downloader::renewal_from_page(app, 300ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(renew(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(delivered, 1);
}

} // namespace
} // namespace downloader_test
