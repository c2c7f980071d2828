/*
 * Tests the check_update command through the DownloaderTest fixture against a local HTTP test
 * server. Each test serves a diff route, calls the command with a current and a latest version,
 * and compares the compact JSON answer or the failure text with the requests the server recorded.
 * Equal versions answer without any request. A diff answered with 404 or 500 means a full
 * download. Bodies that are empty, incomplete, cut or nested too deep fail with a parse error. An
 * endless body is given up in bounded memory, and later calls still answer.
 */
#include "downloader_fixture.hpp"

#include <sys/resource.h>

namespace downloader_test {
namespace {

using support::HttpTestServer;

// Adds one helper that fills in the five arguments check_update reads, so each test names only
// what it varies.
class CheckUpdate : public DownloaderTest {
  protected:
    // An empty api_url falls back to the test server's base URL, so {} aims at the server while
    // any non-empty string, even "not a url", is sent unchanged; the default token "tok-3" comes
    // back as "Bearer tok-3" in the recorded header.
    Outcome check(const std::string& current, const std::string& latest, std::string api_url = {},
                  const std::string& token = "tok-3") {
        return call("check_update", Json{{"apiUrl", api_url.empty() ? server.base_url() : api_url},
                                         {"token", token},
                                         {"projectSlug", "game"},
                                         {"currentVersion", current},
                                         {"latestVersion", latest}});
    }
};

// The served diff has 2 added, 1 modified and 0 removed entries; the answer keeps only these
// counts, downloadSize and two flags, with keys in sorted order and no spaces.
TEST_F(CheckUpdate, AnswersTheDiffSummaryAsSortedCompactText) {
    std::string diff = R"({"from":"1.0","to":"1.1","diff":{"added":[["a","x",1],["b","y",2]],)"
                       R"("modified":[{"path":"c","sha256":"z","size":3}],"removed":[],)"
                       R"("unchangedCount":9,"downloadSize":1048576}})";
    // The route puts the latest version first and the current one last: versions/1.1/diff/1.0.
    server.serve("/api/dl/game/versions/1.1/diff/1.0", diff);
    Outcome outcome = check("1.0", "1.1");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    std::string expected = R"({"added":2,"downloadSize":1048576,"fullDownload":false,"modified":1,)"
                           R"("removed":0,"updateAvailable":true})";
    EXPECT_EQ(outcome.value(), expected);
    // The length pins the compact form: one added space or newline would make it 104 or more.
    EXPECT_EQ(outcome.value().size(), 103u);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/dl/game/versions/1.1/diff/1.0");
    EXPECT_EQ(requests[0].authorization, "Bearer tok-3");
}

TEST_F(CheckUpdate, EqualVersionsSendNothing) {
    // The unusable URL and the empty token would fail any request, so an ok answer and an empty
    // request log show none was built.
    Outcome outcome = check("1.0", "1.0", "not a url", "");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.value(), R"({"updateAvailable":false})");
    EXPECT_EQ(outcome.value().size(), 25u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckUpdate, AnswersAndFailures) {
    std::string empty_diff = R"({"from":"a","to":"b","diff":{"added":[],"modified":[],"removed":[],)"
                             R"("unchangedCount":0,"downloadSize":0}})";
    // 50000 opening and 50000 closing brackets under key "x", then a comma and empty_diff without
    // its opening brace, so the text is still valid JSON but nests 50000 levels deep.
    std::string deep =
        R"({"x":)" + std::string(50000, '[') + std::string(50000, ']') + "," + empty_diff.substr(1);
    struct Case {
        const char* name;
        HttpTestServer::Route diff;
        bool ok;
        std::string text;
    };
    // Only the 404, 500 and empty-diff cases answer; the 404 and 500 ones answer a full download
    // with no counts, and every 200 body that does not decode, lacks unchangedCount, is cut after
    // 30 bytes or nests too deep fails.
    Case cases[] = {
        {"404", HttpTestServer::Route::with_status(404, "not json"), true,
         R"({"fullDownload":true,"updateAvailable":true})"},
        {"500", HttpTestServer::Route::with_status(500), true,
         R"({"fullDownload":true,"updateAvailable":true})"},
        {"empty diff", HttpTestServer::Route::with_status(200, empty_diff), true,
         R"({"added":0,"downloadSize":0,"fullDownload":false,"modified":0,"removed":0,"updateAvailable":true})"},
        {"empty body", HttpTestServer::Route::with_status(200, ""), false,
         "Parse error: error decoding response body"},
        {"no unchangedCount",
         HttpTestServer::Route::with_status(
             200, R"({"from":"a","to":"b","diff":{"added":[],"modified":[],"removed":[],"downloadSize":0}})"),
         false, "Parse error: error decoding response body"},
        {"cut", HttpTestServer::Route::cut(empty_diff, 30), false,
         "Parse error: request or response body error"},
        {"deeply nested", HttpTestServer::Route::with_status(200, deep), false,
         "Parse error: error decoding response body"},
    };
    for (const Case& c : cases) {
        // The latest version "1.1 " ends in a space, so it differs from "1.1" and a request is
        // made; the route holds the raw space while the recorded target shows it sent as %20.
        server.serve("/api/dl/game/versions/1.1 /diff/1.1", c.diff);
        Outcome outcome = check("1.1", "1.1 ");
        EXPECT_EQ(outcome.ok, c.ok) << c.name;
        EXPECT_EQ(c.ok ? outcome.value() : outcome.text, c.text) << c.name;
        EXPECT_EQ(server.requests().back().target, "/api/dl/game/versions/1.1%20/diff/1.1") << c.name;
    }
    // Nothing listens on port 1 of the loopback address, so sending fails and the text names the
    // whole URL that was tried.
    EXPECT_EQ(check("1.0", "1.1", "http://127.0.0.1:1").text,
              "Failed to check update: error sending request for url "
              "(http://127.0.0.1:1/api/dl/game/versions/1.1/diff/1.0)");
    // A base that is not a URL and a token holding a control byte both fail while the request is
    // built, before anything is sent.
    EXPECT_EQ(check("1.0", "1.1", "nope").text, "Failed to check update: builder error");
    EXPECT_EQ(check("1.0", "1.1", {}, "bad\x01token").text, "Failed to check update: builder error");
}

// A body without end is given up as soon as it passes the document limit, in bounded memory,
// and the command answers.
TEST_F(CheckUpdate, EndlessBodyStopsAtTheDocumentLimit) {
    server.serve("/api/dl/game/versions/1.1/diff/1.0", HttpTestServer::Route::endless_body());
    Outcome outcome = check("1.0", "1.1");
    EXPECT_FALSE(outcome.ok);
    // The text names the 64 MiB limit and the URL, as the parse errors of a body do.
    EXPECT_EQ(outcome.text, "Parse error: response body larger than 64 MiB for url (" + server.base_url() +
                                "/api/dl/game/versions/1.1/diff/1.0)");
    // Fewer than 128 MiB sent shows the client stopped reading soon after the limit instead of
    // draining the body.
    EXPECT_LT(server.endless_bytes_sent(), std::uint64_t{128} << 20);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their shadow memory counts in RSS
    // ru_maxrss is the peak resident size in KiB here, so the bound is 256 MiB for the whole
    // process, four times the limit.
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak RSS in KiB, server and test included";
#endif
    // A second call after the failure still answers, with no diff route needed since the versions
    // are equal.
    EXPECT_TRUE(check("1.0", "1.0").ok) << "the launcher goes on answering";
}

} // namespace
} // namespace downloader_test
