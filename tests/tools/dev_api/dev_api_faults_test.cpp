/*
 * Tests the server's fault injection, which changes how a chosen path answers. A fault can force a
 * status or body for a limited number of requests, cut or corrupt a body, alter the listed digest
 * or size, add delays or redirect. The Faults fixture starts a default server, gives its client
 * the demo token, and stores two versions of project demo whose big.bin differs by one byte, with
 * a diff offered between them. Faults are set with inject and removed with clear_faults on the
 * server object, or through the /__test endpoints over HTTP. Those endpoints also expire tokens,
 * list logged requests and read verification codes.
 */
#include "client.hpp"

#include <future>

using dev_api_test::Client;
using dev_api_test::Json;
using dev_api_test::json_of;
using namespace std::chrono_literals;

namespace {

// All three paths belong to version 1.0. Faults are set per path, so the 1.1 paths keep their
// normal behaviour unless given their own fault.
const std::string manifest_path = "/api/dl/demo/versions/1.0/manifest";
const std::string file_path = "/api/dl/demo/versions/1.0/download/big.bin";
const std::string other_path = "/api/dl/demo/versions/1.0/download/small.txt";

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server = dev_api_test::start_server();
        ASSERT_TRUE(m_server);
        m_client = std::make_unique<Client>(m_server->base_url());
        m_client->set_token(m_server->demo_access_token());
        // At 100 000 bytes, a cut or paced body spans several chunks. Version 1.1 appends one
        // byte, which makes big.bin the modified file in the diff.
        m_big = std::string(100'000, 'b');
        ASSERT_TRUE(m_server->put_version("demo", "1.0", {{"big.bin", m_big}, {"small.txt", "small"}}));
        ASSERT_TRUE(m_server->put_version("demo", "1.1", {{"big.bin", m_big + "!"}, {"small.txt", "small"}}));
        m_server->offer_diff("demo", "1.0", "1.1");
    }

    // The index follows the manifest's order; these tests treat big.bin as entry 0 and small.txt
    // as entry 1.
    Json listed(const std::string& version, std::size_t index) {
        return json_of(m_client->get("/api/dl/demo/versions/" + version + "/manifest"))["files"][index];
    }

    std::unique_ptr<dev_api::Server> m_server;
    std::unique_ptr<Client> m_client;
    std::string m_big;
};

TEST_F(Faults, ForcedStatusAnswersWithAMessageOrTheGivenBody) {
    for (int status : {404, 500, 401, 503}) {
        // Each forced status comes with a JSON message unless a body is given. A path with no real
        // resource behind it can also carry a fault.
        m_server->inject(manifest_path, {.status = status});
        auto result = m_client->get(manifest_path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, status);
        EXPECT_TRUE(Json::parse(result->body)["message"].is_string()) << result->body;
    }
    m_server->inject(manifest_path, {.status = 404, .body = "not a manifest"});
    EXPECT_EQ(m_client->get(manifest_path)->body, "not a manifest");
    m_server->inject("/api/dl/demo/versions/1.0/nothing-here", {.status = 500});
    EXPECT_EQ(m_client->get("/api/dl/demo/versions/1.0/nothing-here")->status, 500);

    m_server->clear_faults();
    EXPECT_EQ(m_client->get(manifest_path)->status, 200);
}

TEST_F(Faults, ABodyCanBeReplacedWithAnyStatus) {
    // Without a status, the fault keeps 200 and only swaps the body.
    m_server->inject(manifest_path, {.body = "{\"project\":1}"});
    auto result = m_client->get(manifest_path);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "{\"project\":1}");
}

TEST_F(Faults, TimesLimitsAFaultToItsFirstRequests) {
    // With times = 2 the fault covers only the first two requests; the third and later get the
    // real answer.
    m_server->inject(other_path, {.status = 500, .times = 2});
    EXPECT_EQ(m_client->get(other_path)->status, 500);
    EXPECT_EQ(m_client->get(other_path)->status, 500);
    EXPECT_EQ(m_client->get(other_path)->status, 200);
    EXPECT_EQ(m_client->get(other_path)->body, "small");
}

TEST_F(Faults, CutAfterAnnouncesTheFullLengthAndClosesMidBody) {
    m_server->inject(file_path, {.cut_after = 1000});
    std::string received;
    std::string announced;
    // Uses httplib's streaming Get so the announced length and the bytes received are captured
    // even though the request fails. The token is added by hand because this bypasses Client.
    auto result = m_client->http().Get(
        file_path, {{"Authorization", "Bearer " + m_server->demo_access_token()}},
        [&](const httplib::Response& response) {
            announced = response.get_header_value("Content-Length");
            return true;
        },
        [&](const char* data, std::size_t length) {
            received.append(data, length);
            return true;
        });
    EXPECT_FALSE(result) << "the body is cut, so the client sees a failure";
    EXPECT_EQ(announced, std::to_string(m_big.size()));
    EXPECT_EQ(received, m_big.substr(0, 1000));

    // cut_after = 0 closes before any body byte, and times = 1 limits that to a single request.
    m_server->inject(file_path, {.cut_after = 0, .times = 1});
    EXPECT_FALSE(m_client->get(file_path));
    EXPECT_EQ(m_client->get(file_path)->body, m_big) << "the next request is whole again";
}

TEST_F(Faults, CorruptBodyNoLongerMatchesTheListedDigest) {
    const auto entry = listed("1.0", 0);
    // A corrupted body keeps its size but not its bytes, while the manifest entry stays as it was.
    m_server->inject(file_path, {.corrupt = true});
    auto result = m_client->get(file_path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body.size(), m_big.size());
    EXPECT_NE(result->body, m_big);
    EXPECT_EQ(listed("1.0", 0), entry) << "the manifest still lists the real digest";
}

TEST_F(Faults, ListedDigestAndSizeChangeManifestsAndDiffsButNotTheBytes) {
    const std::string upper(64, 'A');
    // listed_sha256 and listed_size change only what manifests report for this file; the download
    // still sends the real bytes.
    m_server->inject(file_path, {.listed_sha256 = upper, .listed_size = 7});
    const auto entry = listed("1.0", 0);
    EXPECT_EQ(entry["sha256"], upper);
    EXPECT_EQ(entry["size"], 7);
    EXPECT_EQ(m_client->get(file_path)->body, m_big);
    EXPECT_NE(listed("1.1", 0)["sha256"], upper) << "other versions keep their listing";

    // A fault on the 1.1 path changes the 1.1-to-1.0 diff. Since big.bin is the only modified
    // file, 3 becomes both its size and downloadSize.
    m_server->inject("/api/dl/demo/versions/1.1/download/big.bin", {.listed_size = 3});
    auto diff = json_of(m_client->get("/api/dl/demo/versions/1.1/diff/1.0"));
    EXPECT_EQ(diff["diff"]["modified"][0]["size"], 3);
    EXPECT_EQ(diff["diff"]["downloadSize"], 3);
}

TEST_F(Faults, StallDelaysTheAnswerAndSlowBodyPacesIt) {
    m_server->inject(other_path, {.stall = 300ms});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client->get(other_path)->body, "small");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    // Four chunks of 25 000 bytes, each after 50 ms, take at least 200 ms. The stall is likewise a
    // minimum, so both checks use EXPECT_GE.
    m_server->inject(file_path, {.chunk_delay = 50ms, .chunk_size = 25'000});
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client->get(file_path)->body, m_big);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "four chunks, each after 50 ms";
}

TEST_F(Faults, AStalledRequestDoesNotHoldUpOthersAndEndsWhenTheServerStops) {
    m_server->inject(file_path, {.stall = std::chrono::minutes(10)});
    const auto token = m_server->demo_access_token();
    const auto base_url = m_server->base_url();
    // Runs on its own thread with copies of the token and URL, because m_server is destroyed while
    // the request still waits.
    auto stalled = std::async(std::launch::async, [token, base_url] {
        Client client(base_url);
        client.set_token(token);
        return client.get(file_path).error();
    });
    EXPECT_EQ(stalled.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(m_client->get(other_path)->body, "small");

    const auto stopping = std::chrono::steady_clock::now();
    // Destroying the server must end the stalled connection well within the ten-minute stall.
    // get() then collects the client's error and rethrows anything the thread threw.
    m_server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
    stalled.get();
}

TEST_F(Faults, RedirectSendsTheClientElsewhere) {
    m_server->inject(file_path, {.redirect_to = other_path});
    auto plain = m_client->get(file_path);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 302);
    // Location carries the full base URL. Once follow_location is on, httplib fetches the target
    // itself.
    EXPECT_EQ(plain->get_header_value("Location"), m_server->base_url() + other_path);

    m_client->http().set_follow_location(true);
    EXPECT_EQ(m_client->get(file_path)->body, "small");
}

TEST_F(Faults, TheSameFaultsWorkOverHttpUnderTheTestPrefix) {
    Client control(m_server->base_url());
    // The control client has no token. Over HTTP the fault fields use camelCase keys and
    // milliseconds for delays.
    auto injected = control.post("/__test/faults", {{"path", file_path}, {"status", 500}, {"times", 1}});
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->status, 204);
    EXPECT_EQ(m_client->get(file_path)->status, 500);
    EXPECT_EQ(m_client->get(file_path)->status, 200);

    control.post("/__test/faults", {{"path", file_path}, {"cutAfter", 10}});
    EXPECT_FALSE(m_client->get(file_path));
    control.post("/__test/faults",
                 {{"path", other_path}, {"stallMs", 100}, {"chunkDelayMs", 10}, {"chunkSize", 2}});
    EXPECT_EQ(m_client->get(other_path)->body, "small");
    control.post("/__test/faults", {{"path", manifest_path}, {"body", "[]"}, {"times", 1}});
    EXPECT_EQ(m_client->get(manifest_path)->body, "[]");
    control.post("/__test/faults", {{"path", other_path}, {"corrupt", true}});
    EXPECT_NE(m_client->get(other_path)->body, "small");
    control.post("/__test/faults", {{"path", other_path}, {"listedSha256", "x"}, {"listedSize", 1}});
    EXPECT_EQ(listed("1.0", 1)["sha256"], "x");
    control.post("/__test/faults", {{"path", file_path}, {"redirectTo", other_path}});
    EXPECT_EQ(m_client->get(file_path)->status, 302);
    // A fault without a path is refused with 400.
    EXPECT_EQ(control.post("/__test/faults", {{"status", 500}})->status, 400) << "a fault needs its path";

    EXPECT_EQ(control.http().Delete("/__test/faults")->status, 204);
    EXPECT_EQ(m_client->get(file_path)->body, m_big);

    EXPECT_EQ(control.post("/__test/expire-tokens", Json::object())->status, 204);
    EXPECT_EQ(m_client->get(file_path)->status, 401);

    // The request log ends with the last GET and keeps its headers, so the bearer token shows in
    // it.
    auto log = json_of(control.get("/__test/requests"));
    ASSERT_FALSE(log["requests"].empty());
    const auto& last = log["requests"].back();
    EXPECT_EQ(last["method"], "GET");
    EXPECT_EQ(last["path"], file_path);
    EXPECT_TRUE(last["headers"]["Authorization"].get<std::string>().starts_with("Bearer "));
    EXPECT_EQ(control.http().Delete("/__test/requests")->status, 204);
    EXPECT_TRUE(json_of(control.get("/__test/requests"))["requests"].empty());
}

TEST_F(Faults, VerificationCodesCanBeReadOverHttp) {
    Client control(m_server->base_url());
    control.post("/api/auth/send-code", {{"email", "code@orvik.test"}});
    // Reads a code over HTTP after send-code; an address with no code gives 404.
    auto code = json_of(control.get("/__test/verification-code?email=code@orvik.test"));
    EXPECT_EQ(code["code"], m_server->verification_code("code@orvik.test").value_or("?"));
    EXPECT_EQ(control.get("/__test/verification-code?email=other@orvik.test")->status, 404);
}

TEST(FaultHooks, AreOffWhenTheOptionSaysSo) {
    dev_api::Options options;
    // With test_hooks off, the /__test paths answer 404 as if they did not exist.
    options.test_hooks = false;
    auto server = dev_api_test::start_server(options);
    ASSERT_TRUE(server);
    Client control(server->base_url());
    EXPECT_EQ(control.post("/__test/faults", {{"path", "/api/projects"}, {"status", 500}})->status, 404);
    EXPECT_EQ(control.post("/__test/expire-tokens", Json::object())->status, 404);
}

} // namespace
