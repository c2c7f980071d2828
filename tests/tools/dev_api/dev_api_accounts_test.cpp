/*
 * Exercises the server's account endpoints end to end: login, sign-up with a printed verification
 * code, token refresh and expiry, password changes, and the checks on content type and Host
 * header. Most tests use the Accounts fixture, which starts a server whose output goes into m_out
 * and a Client bound to it. Tests that need shorter lifetimes or other settings start their own
 * server from adjusted Options. Tests mix HTTP calls with direct calls on the server object, such
 * as demo_access_token, verification_code, sign_in and expire_access_tokens, to set up state or
 * check it without going through the API.
 */
#include "client.hpp"

#include <cstdio>
#include <sstream>
#include <thread>

using dev_api_test::Client;
using dev_api_test::Json;
using dev_api_test::json_of;

namespace {

class Accounts : public ::testing::Test {
  protected:
    // The server's output is captured so a test can check that a verification code was printed. If
    // the start fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        dev_api::Options options;
        options.out = &m_out;
        m_server = dev_api_test::start_server(options);
        ASSERT_TRUE(m_server);
        m_client = std::make_unique<Client>(m_server->base_url());
    }

    // Callers index the result directly, because json_of yields null or a discarded value rather
    // than throwing on a failed request or a non-JSON body.
    Json login(const std::string& email, const std::string& password) {
        return json_of(m_client->post("/api/auth/login", {{"email", email}, {"password", password}}));
    }

    // Declared before m_server, so it is destroyed after the server that writes into it.
    std::ostringstream m_out;
    std::unique_ptr<dev_api::Server> m_server;
    std::unique_ptr<Client> m_client;
};

TEST_F(Accounts, DemoAccountSignsInWithOpaqueTokensAndProfile) {
    auto result =
        m_client->post("/api/auth/login", {{"email", "demo@orvik.test"}, {"password", "orvik-demo"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    auto answer = Json::parse(result->body);
    EXPECT_EQ(answer["user"]["username"], "demo");
    EXPECT_EQ(answer["user"]["email"], "demo@orvik.test");
    EXPECT_EQ(answer["user"]["role"], "user");
    EXPECT_TRUE(answer["user"].contains("id"));
    // Only the length and the difference between the two tokens are checked; their content is left
    // to the server.
    EXPECT_EQ(answer["accessToken"].get<std::string>().size(), 64u);
    EXPECT_NE(answer["accessToken"], answer["refreshToken"]);
}

TEST_F(Accounts, RefusalsAnswerAStatusWithAMessage) {
    struct Case {
        const char* path;
        Json body;
        int status;
    };
    // One refusal per case: a wrong password and an unknown address give 401, a missing password
    // and a malformed address give 400, a code for the demo account's existing address gives 409,
    // an unknown refresh token gives 401, and registering with a code never sent gives 400.
    const Case cases[] = {
        {"/api/auth/login", {{"email", "demo@orvik.test"}, {"password", "wrong"}}, 401},
        {"/api/auth/login", {{"email", "nobody@orvik.test"}, {"password", "orvik-demo"}}, 401},
        {"/api/auth/login", {{"email", "demo@orvik.test"}}, 400},
        {"/api/auth/send-code", {{"email", "not-an-address"}}, 400},
        {"/api/auth/send-code", {{"email", "demo@orvik.test"}}, 409},
        {"/api/auth/refresh", {{"refreshToken", "made-up"}}, 401},
        {"/api/auth/register",
         {{"username", "x"}, {"email", "x@orvik.test"}, {"password", "p"}, {"verificationCode", "123456"}},
         400},
    };
    for (const auto& c : cases) {
        auto result = m_client->post(c.path, c.body);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.path << " " << c.body;
        // Parsed without exceptions, so a non-JSON body fails the expectation below instead of
        // aborting the loop.
        auto answer = Json::parse(result->body, nullptr, false);
        EXPECT_TRUE(answer.is_object() && answer["message"].is_string() && !answer["message"].empty())
            << c.path << ": " << result->body;
    }
    // The raw httplib client sends a truncated JSON body, which must give 400 like any other bad
    // input.
    auto not_json = m_client->http().Post("/api/auth/login", "{", "application/json");
    ASSERT_TRUE(not_json);
    EXPECT_EQ(not_json->status, 400);
}

TEST_F(Accounts, RegistrationNeedsTheCodeThatWasPrintedAndWorksOnce) {
    const std::string email = "newcomer@orvik.test";
    auto sent = m_client->post("/api/auth/send-code", {{"email", email}});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200);
    // The server object hands out the code it issued, so no mail is needed, and the test can also
    // look for it in the captured output.
    auto code = m_server->verification_code(email);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6u);
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(m_out.str().find(*code), std::string::npos) << "the code is printed on the server's output";

    Json registration = {
        {"username", "newcomer"}, {"email", email}, {"password", "secret-1"}, {"verificationCode", "000000"}};
    // 000000 serves as the wrong code unless it happens to be the real one, in which case 111111
    // is used, so the first attempt is always wrong.
    if (*code == "000000") {
        registration["verificationCode"] = "111111";
    }
    auto wrong = m_client->post("/api/auth/register", registration);
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);

    registration["verificationCode"] = *code;
    auto answer = json_of(m_client->post("/api/auth/register", registration));
    EXPECT_EQ(answer["user"]["username"], "newcomer");
    EXPECT_TRUE(answer["accessToken"].is_string());

    // Repeating an accepted registration gives 400. The login that follows shows the first
    // registration took effect with its password.
    auto again = m_client->post("/api/auth/register", registration);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400) << "a code is used up by the registration";
    EXPECT_EQ(login(email, "secret-1")["user"]["email"], email);
}

TEST_F(Accounts, EndpointsOutsideAuthAnswer401WithoutAValidToken) {
    const char* paths[] = {"/api/projects",
                           "/api/projects?pageSize=1",
                           "/api/projects/anything",
                           "/api/dl/x/versions/1/manifest",
                           "/api/dl/x/versions/1/download/a/b.txt",
                           "/api/dl/x/versions/2/diff/1"};
    // Both an absent header (the empty token adds none) and an unknown token must give 401 on
    // every path, including a query string and nested download paths.
    for (const auto* token : {"", "not-a-token"}) {
        m_client->set_token(token);
        for (const auto* path : paths) {
            auto result = m_client->get(path);
            ASSERT_TRUE(result) << path;
            EXPECT_EQ(result->status, 401) << path << " with token '" << token << "'";
        }
    }
    // A valid token sent without the Bearer prefix is refused, so the server checks the scheme and
    // not just the token value.
    auto no_scheme = m_client->get("/api/projects", {{"Authorization", m_server->demo_access_token()}});
    ASSERT_TRUE(no_scheme);
    EXPECT_EQ(no_scheme->status, 401) << "the token counts only after \"Bearer \"";
}

TEST(AccessTokens, ExpireAfterTheirLifetimeAndTheRefreshTokenWorksOnce) {
    dev_api::Options options;
    // Gives this server its own 2 s access lifetime; the 2100 ms sleep below passes it by 100 ms.
    options.access_token_lifetime = std::chrono::seconds(2);
    auto server = dev_api_test::start_server(options);
    ASSERT_TRUE(server);
    Client client(server->base_url());
    auto session =
        json_of(client.post("/api/auth/login", {{"email", "demo@orvik.test"}, {"password", "orvik-demo"}}));
    client.set_token(session["accessToken"]);
    EXPECT_EQ(client.get("/api/projects")->status, 200);

    std::this_thread::sleep_for(std::chrono::milliseconds(2100)); // past the lifetime
    EXPECT_EQ(client.get("/api/projects")->status, 401);

    // Refreshing rotates. The answer carries a new refresh token and an access token that works
    // again, and the old refresh token is refused afterwards.
    auto renewed = json_of(client.post("/api/auth/refresh", {{"refreshToken", session["refreshToken"]}}));
    ASSERT_TRUE(renewed["accessToken"].is_string());
    EXPECT_NE(renewed["refreshToken"], session["refreshToken"]);
    client.set_token(renewed["accessToken"]);
    EXPECT_EQ(client.get("/api/projects")->status, 200);

    auto reused = client.post("/api/auth/refresh", {{"refreshToken", session["refreshToken"]}});
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status, 401) << "the old refresh token stops working";
}

TEST_F(Accounts, ExpireAccessTokensEndsEverySession) {
    Client other(m_server->base_url());
    // Both clients hold the same demo token. expire_access_tokens must end it for both, while a
    // token fetched afterwards is accepted.
    m_client->set_token(m_server->demo_access_token());
    other.set_token(m_server->demo_access_token());
    m_server->expire_access_tokens();
    EXPECT_EQ(m_client->get("/api/projects")->status, 401);
    EXPECT_EQ(other.get("/api/projects")->status, 401);
    m_client->set_token(m_server->demo_access_token());
    EXPECT_EQ(m_client->get("/api/projects")->status, 200) << "tokens issued afterwards work";
}

TEST_F(Accounts, PasswordChangeNeedsTheTokenAndTheCurrentPassword) {
    Json change = {{"currentPassword", "orvik-demo"}, {"newPassword", "a-new-password"}};
    // Without a token the change is refused with 401, even with the correct current password.
    EXPECT_EQ(m_client->put("/api/auth/password", change)->status, 401);

    m_client->set_token(m_server->demo_access_token());
    auto wrong =
        m_client->put("/api/auth/password", {{"currentPassword", "nope"}, {"newPassword", "a-new-password"}});
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(Json::parse(wrong->body)["message"], "Current password is incorrect");
    // A five-character new password gets 400, so some minimum length applies; the exact limit is
    // not pinned here.
    EXPECT_EQ(
        m_client->put("/api/auth/password", {{"currentPassword", "orvik-demo"}, {"newPassword", "short"}})
            ->status,
        400);

    EXPECT_EQ(m_client->put("/api/auth/password", change)->status, 200);
    // sign_in on the server object confirms the change directly: the old password no longer signs
    // in, the new one does.
    EXPECT_FALSE(m_server->sign_in("demo@orvik.test", "orvik-demo"));
    EXPECT_TRUE(m_server->sign_in("demo@orvik.test", "a-new-password"));
}

// Another six-digit code than `code`.
std::string wrong_code(const std::string& code) {
    // Adds one and wraps at a million, so the result always differs from code and keeps six
    // digits: 123456 gives 123457, and 999999 gives 000000. Eight bytes hold the six digits and
    // the terminator.
    char other[8];
    std::snprintf(other, sizeof other, "%06d", (std::stoi(code) + 1) % 1'000'000);
    return other;
}

TEST_F(Accounts, ACodeIsSpentAfterFiveWrongTriesAndResendingWaits) {
    auto registration = [](const std::string& email, const std::string& code) {
        return Json{
            {"username", "guesser"}, {"email", email}, {"password", "secret-1"}, {"verificationCode", code}};
    };
    // Each round uses its own address, so the two rounds don't share a code. Four wrong tries
    // leave the code usable, and a fifth spends it.
    for (int wrong_tries : {4, 5}) {
        const std::string email = "tries-" + std::to_string(wrong_tries) + "@orvik.test";
        ASSERT_EQ(m_client->post("/api/auth/send-code", {{"email", email}})->status, 200);
        // With no code found, value_or lets the loop carry on so the expectations fail instead of
        // the test crashing.
        const auto code = m_server->verification_code(email).value_or("000000");
        for (int i = 0; i < wrong_tries; ++i) {
            EXPECT_EQ(m_client->post("/api/auth/register", registration(email, wrong_code(code)))->status,
                      400);
        }
        auto right = m_client->post("/api/auth/register", registration(email, code));
        ASSERT_TRUE(right);
        EXPECT_EQ(right->status, wrong_tries < 5 ? 200 : 400) << "after " << wrong_tries << " wrong tries";
    }

    // Right after its code was spent, asking for a new one for the same address gets 429.
    auto again = m_client->post("/api/auth/send-code", {{"email", "tries-5@orvik.test"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 429) << "a spent code is not replaced at once";
    EXPECT_TRUE(Json::parse(again->body)["message"].is_string());
}

TEST(VerificationCodes, AnotherCodeIsSentOnceTheIntervalHasPassed) {
    dev_api::Options options;
    // A 300 ms resend interval with a 350 ms sleep below leaves 50 ms of margin; meanwhile a
    // different address is not held back.
    options.code_resend_interval = std::chrono::milliseconds(300);
    auto server = dev_api_test::start_server(options);
    ASSERT_TRUE(server);
    Client client(server->base_url());
    const Json address = {{"email", "again@orvik.test"}};
    EXPECT_EQ(client.post("/api/auth/send-code", address)->status, 200);
    EXPECT_EQ(client.post("/api/auth/send-code", address)->status, 429);
    EXPECT_EQ(client.post("/api/auth/send-code", {{"email", "other@orvik.test"}})->status, 200)
        << "the limit is per address";
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(client.post("/api/auth/send-code", address)->status, 200);
}

TEST_F(Accounts, APasswordChangeEndsTheAccountsOtherSessions) {
    // Two logins to the same account give two sessions. Only the session whose token made the
    // change keeps working access and refresh tokens.
    auto kept = login("demo@orvik.test", "orvik-demo");
    auto other = login("demo@orvik.test", "orvik-demo");
    m_client->set_token(kept["accessToken"]);
    ASSERT_EQ(m_client
                  ->put("/api/auth/password",
                        {{"currentPassword", "orvik-demo"}, {"newPassword", "a-new-password"}})
                  ->status,
              200);

    EXPECT_EQ(m_client->get("/api/projects")->status, 200) << "the session that changed it stays";
    Client elsewhere(m_server->base_url());
    elsewhere.set_token(other["accessToken"]);
    EXPECT_EQ(elsewhere.get("/api/projects")->status, 401);
    EXPECT_EQ(elsewhere.post("/api/auth/refresh", {{"refreshToken", other["refreshToken"]}})->status, 401);
    auto renewed = json_of(m_client->post("/api/auth/refresh", {{"refreshToken", kept["refreshToken"]}}));
    EXPECT_TRUE(renewed["accessToken"].is_string());
}

TEST(RefreshTokens, ExpireAfterTheirLifetimeAsWellAsRotating) {
    dev_api::Options options;
    // The sign_in refresh token is rotated once, then the renewed one is left to pass its 400 ms
    // lifetime. Rotation alone would have kept it valid.
    options.refresh_token_lifetime = std::chrono::milliseconds(400);
    auto server = dev_api_test::start_server(options);
    ASSERT_TRUE(server);
    Client client(server->base_url());
    auto session = server->sign_in("demo@orvik.test", "orvik-demo");
    ASSERT_TRUE(session);
    auto renewed = json_of(client.post("/api/auth/refresh", {{"refreshToken", session->refresh_token}}));
    ASSERT_TRUE(renewed["refreshToken"].is_string());

    std::this_thread::sleep_for(std::chrono::milliseconds(450)); // past the lifetime
    auto late = client.post("/api/auth/refresh", {{"refreshToken", renewed["refreshToken"]}});
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 401);
}

TEST_F(Accounts, BodiesAreReadOnlyWhenSentAsJson) {
    const std::string login_body = Json{{"email", "demo@orvik.test"}, {"password", "orvik-demo"}}.dump();
    struct Case {
        const char* content_type;
        int status;
    };
    // The media type is compared case-insensitively, and parameters after ';' are accepted. A type
    // that only begins with application/json, or no type at all, gets 415.
    const Case cases[] = {
        {"text/plain", 415},
        {"application/x-www-form-urlencoded", 415},
        {"application/jsonp", 415},
        {"", 415},
        {"application/json", 200},
        {"Application/JSON; charset=utf-8", 200},
    };
    for (const auto& c : cases) {
        auto result = m_client->http().Post("/api/auth/login", login_body, c.content_type);
        ASSERT_TRUE(result) << c.content_type;
        EXPECT_EQ(result->status, c.status) << "Content-Type: " << c.content_type;
    }
    // A valid JSON body labelled text/plain is refused, and no code exists for the address
    // afterwards, so nothing was issued.
    auto plain =
        m_client->http().Post("/api/auth/send-code", R"({"email":"plain@orvik.test"})", "text/plain");
    EXPECT_EQ(plain->status, 415);
    EXPECT_FALSE(m_server->verification_code("plain@orvik.test")) << "a refused body triggers nothing";
}

TEST_F(Accounts, OnlyLoopbackHostsAreAnswered) {
    const std::string port = std::to_string(m_server->port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost", 200},
        {"127.0.0.2", 200},
        {"[::1]:" + port, 200},
        {"attacker.example", 421},
        {"attacker.example:" + port, 421},
        {"127.0.0.1.attacker.example:" + port, 421},
        {"localhost.attacker.example", 421},
        {"10.0.0.1:" + port, 421},
        {"127.0.0.1:http", 421},
        {"[::2]:" + port, 421},
    };
    const std::string login_body = Json{{"email", "demo@orvik.test"}, {"password", "orvik-demo"}}.dump();
    for (const auto& c : cases) {
        // The Host header is set explicitly so the server sees each case's value rather than the
        // base URL's.
        auto result =
            m_client->http().Post("/api/auth/login", {{"Host", c.host}}, login_body, "application/json");
        ASSERT_TRUE(result) << c.host;
        EXPECT_EQ(result->status, c.status) << "Host: " << c.host;
    }
    // An OPTIONS preflight goes through the same Host check; options() sends no token.
    auto preflight = m_client->options("/api/auth/login", {{"Host", "attacker.example"}});
    EXPECT_EQ(preflight->status, 421);
}

TEST(AccountOptions, TheDemoAccountIsASetting) {
    dev_api::Options options;
    // Giving the demo email and password replaces the default demo account instead of adding a
    // second one.
    options.demo_email = "tester@example.test";
    options.demo_password = "another-password";
    auto server = dev_api_test::start_server(options);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->sign_in("tester@example.test", "another-password"));
    EXPECT_FALSE(server->sign_in("demo@orvik.test", "orvik-demo"));
}

} // namespace
