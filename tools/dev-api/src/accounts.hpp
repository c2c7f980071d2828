#pragma once

#include "catalogue.hpp"

#include <chrono>
#include <map>
#include <mutex>

namespace dev_api {

// A failed account request: the HTTP status and the {message} it answers.
struct Refusal {
    int status;
    std::string message;
};

template <class T>
using Answer = std::expected<T, Refusal>;

struct AccountSettings {
    std::chrono::milliseconds access_token_lifetime{std::chrono::minutes(15)};
    std::chrono::milliseconds refresh_token_lifetime{std::chrono::days(30)};
    // How soon another code may be sent to the same address.
    std::chrono::milliseconds code_resend_interval{std::chrono::seconds(30)};
};

// The caller an access token stands for: the account and the sign-in it belongs to.
struct Session {
    std::string email;
    std::uint64_t id;
};

// Accounts, verification codes and opaque tokens. Passwords are kept only as Argon2id
// hashes, computed outside the lock so that a sign-in never holds up other requests.
// Each sign-in is a session: its refresh token rotates on every refresh and lives a
// limited time, and a password change ends the account's other sessions.
class Accounts {
  public:
    using Clock = std::chrono::steady_clock;

    // A wrong code this many times spends it.
    static constexpr int max_code_tries = 5;

    explicit Accounts(AccountSettings settings);

    [[nodiscard]] Answer<void> add_user(const std::string& username, const std::string& email,
                                        const std::string& password);

    // A new six-digit code for the address; the caller delivers it.
    [[nodiscard]] Answer<std::string> send_code(const Json& body);
    [[nodiscard]] Answer<Json> register_user(const Json& body);
    [[nodiscard]] Answer<Json> login(const Json& body);
    [[nodiscard]] Answer<Json> refresh(const Json& body);
    [[nodiscard]] Answer<void> change_password(const Session& caller, const Json& body);

    // The session whose access token the Authorization header carries.
    [[nodiscard]] Answer<Session> authorize(const std::string& authorization) const;
    void expire_access_tokens();

    [[nodiscard]] std::optional<std::string> code_for(const std::string& email) const;

  private:
    struct User {
        std::uint64_t id;
        std::string username;
        std::string email;
        std::string password_hash;
        std::string role;
    };
    struct Token {
        Session session;
        Clock::time_point expires;
    };
    struct Code {
        std::string code; // empty once spent
        Clock::time_point sent;
        Clock::time_point expires;
        int wrong_tries = 0;
    };

    [[nodiscard]] Answer<void> take_code(const std::string& email, const std::string& given);
    [[nodiscard]] Json issue_tokens(const Session& session);
    void end_sessions_except(const Session& kept);
    [[nodiscard]] Json user_json(const User& user) const;

    AccountSettings m_settings;
    // Checked against a password when the address has no account, so that a login for an
    // unknown address takes as long as one with a wrong password.
    std::string m_stand_in_hash;

    mutable std::mutex m_mutex;
    std::uint64_t m_next_id = 1;
    std::uint64_t m_next_session = 1;
    std::map<std::string, User> m_users; // by e-mail
    std::map<std::string, Code> m_codes; // by e-mail
    std::map<std::string, Token> m_access_tokens;
    std::map<std::string, Token> m_refresh_tokens;
};

} // namespace dev_api
