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

// Accounts, verification codes and opaque tokens. Passwords are kept only as Argon2id
// hashes, computed outside the lock so that a sign-in never holds up other requests.
class Accounts {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Accounts(std::chrono::milliseconds access_token_lifetime)
        : m_access_token_lifetime(access_token_lifetime) {}

    [[nodiscard]] Answer<void> add_user(const std::string& username, const std::string& email,
                                        const std::string& password);

    // A new six-digit code for the address; the caller delivers it.
    [[nodiscard]] Answer<std::string> send_code(const Json& body);
    [[nodiscard]] Answer<Json> register_user(const Json& body);
    [[nodiscard]] Answer<Json> login(const Json& body);
    [[nodiscard]] Answer<Json> refresh(const Json& body);
    [[nodiscard]] Answer<void> change_password(const std::string& user_email, const Json& body);

    // The e-mail of the user whose access token the Authorization header carries.
    [[nodiscard]] Answer<std::string> authorize(const std::string& authorization) const;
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
    struct AccessToken {
        std::string email;
        Clock::time_point expires;
    };
    struct Code {
        std::string code;
        Clock::time_point expires;
    };

    [[nodiscard]] Json issue_tokens(const std::string& email);
    [[nodiscard]] Json user_json(const User& user) const;

    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_access_token_lifetime;
    std::uint64_t m_next_id = 1;
    std::map<std::string, User> m_users; // by e-mail
    std::map<std::string, Code> m_codes; // by e-mail
    std::map<std::string, AccessToken> m_access_tokens;
    std::map<std::string, std::string> m_refresh_tokens; // token -> e-mail
};

} // namespace dev_api
