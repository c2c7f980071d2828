#include "accounts.hpp"

#include "encoding.hpp"

#include <cstdio>
#include <sodium.h>

namespace dev_api {
namespace {

constexpr auto code_lifetime = std::chrono::minutes(10);

std::optional<std::string> text_member(const Json& body, const char* key) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) {
        return std::nullopt;
    }
    return body[key].get<std::string>();
}

bool looks_like_email(const std::string& email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

// Argon2id with a smaller memory cost than libsodium's interactive preset (64 MiB): every test
// starts a server and signs in, and the accounts live only as long as the server.
constexpr std::size_t hash_memory = 8u << 20;

std::optional<std::string> hash_password(const std::string& password) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              hash_memory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(hash);
}

bool password_matches(const std::string& hash, const std::string& password) {
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

Refusal bad_request(std::string message) {
    return {400, std::move(message)};
}
Refusal not_stored() {
    return {500, "Could not store the password"};
}

} // namespace

Answer<void> Accounts::add_user(const std::string& username, const std::string& email,
                                const std::string& password) {
    auto hash = hash_password(password);
    if (!hash) {
        return std::unexpected(not_stored());
    }
    std::lock_guard lock(m_mutex);
    if (m_users.contains(email)) {
        return std::unexpected(Refusal{409, "Email is already registered"});
    }
    m_users.emplace(email, User{m_next_id++, username, email, std::move(*hash), "user"});
    return {};
}

Answer<std::string> Accounts::send_code(const Json& body) {
    auto email = text_member(body, "email");
    if (!email || !looks_like_email(*email)) {
        return std::unexpected(bad_request("A valid email is required"));
    }
    std::lock_guard lock(m_mutex);
    if (m_users.contains(*email)) {
        return std::unexpected(Refusal{409, "Email is already registered"});
    }
    char code[8];
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
    m_codes[*email] = {code, Clock::now() + code_lifetime};
    return std::string(code);
}

Answer<Json> Accounts::register_user(const Json& body) {
    auto username = text_member(body, "username");
    auto email = text_member(body, "email");
    auto password = text_member(body, "password");
    auto code = text_member(body, "verificationCode");
    if (!username || !email || !password || !code || username->empty() || password->empty() ||
        !looks_like_email(*email)) {
        return std::unexpected(bad_request("Username, email, password and verification code are required"));
    }
    auto hash = hash_password(*password);
    if (!hash) {
        return std::unexpected(not_stored());
    }
    std::lock_guard lock(m_mutex);
    auto sent = m_codes.find(*email);
    if (sent == m_codes.end() || sent->second.code != *code || sent->second.expires < Clock::now()) {
        return std::unexpected(bad_request("Invalid or expired verification code"));
    }
    if (m_users.contains(*email)) {
        return std::unexpected(Refusal{409, "Email is already registered"});
    }
    m_codes.erase(sent);
    const auto& user =
        m_users.emplace(*email, User{m_next_id++, *username, *email, std::move(*hash), "user"}).first->second;
    auto answer = issue_tokens(*email);
    answer["user"] = user_json(user);
    return answer;
}

Answer<Json> Accounts::login(const Json& body) {
    auto email = text_member(body, "email");
    auto password = text_member(body, "password");
    if (!email || !password) {
        return std::unexpected(bad_request("Email and password are required"));
    }
    std::optional<User> user;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_users.find(*email); found != m_users.end()) {
            user = found->second;
        }
    }
    if (!user || !password_matches(user->password_hash, *password)) {
        return std::unexpected(Refusal{401, "Invalid email or password"});
    }
    std::lock_guard lock(m_mutex);
    auto answer = issue_tokens(*email);
    answer["user"] = user_json(*user);
    return answer;
}

Answer<Json> Accounts::refresh(const Json& body) {
    auto token = text_member(body, "refreshToken");
    if (!token) {
        return std::unexpected(bad_request("A refresh token is required"));
    }
    std::lock_guard lock(m_mutex);
    auto found = m_refresh_tokens.find(*token);
    if (found == m_refresh_tokens.end()) {
        return std::unexpected(Refusal{401, "Invalid refresh token"});
    }
    const std::string email = found->second;
    m_refresh_tokens.erase(found); // each refresh token works once
    return issue_tokens(email);
}

Answer<void> Accounts::change_password(const std::string& user_email, const Json& body) {
    auto current = text_member(body, "currentPassword");
    auto wanted = text_member(body, "newPassword");
    if (!current || !wanted) {
        return std::unexpected(bad_request("Current and new password are required"));
    }
    std::string old_hash;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_users.find(user_email); found != m_users.end()) {
            old_hash = found->second.password_hash;
        }
    }
    if (old_hash.empty() || !password_matches(old_hash, *current)) {
        return std::unexpected(bad_request("Current password is incorrect"));
    }
    if (wanted->size() < 8) {
        return std::unexpected(bad_request("New password must be at least 8 characters"));
    }
    auto hash = hash_password(*wanted);
    if (!hash) {
        return std::unexpected(not_stored());
    }
    std::lock_guard lock(m_mutex);
    if (auto found = m_users.find(user_email); found != m_users.end()) {
        found->second.password_hash = std::move(*hash);
    }
    return {};
}

Answer<std::string> Accounts::authorize(const std::string& authorization) const {
    static const std::string scheme = "Bearer ";
    if (!authorization.starts_with(scheme)) {
        return std::unexpected(Refusal{401, "Unauthorized"});
    }
    std::lock_guard lock(m_mutex);
    auto token = m_access_tokens.find(authorization.substr(scheme.size()));
    if (token == m_access_tokens.end()) {
        return std::unexpected(Refusal{401, "Unauthorized"});
    }
    if (token->second.expires <= Clock::now()) {
        return std::unexpected(Refusal{401, "Token expired"});
    }
    return token->second.email;
}

void Accounts::expire_access_tokens() {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    for (auto& [token, record] : m_access_tokens) {
        record.expires = now;
    }
}

std::optional<std::string> Accounts::code_for(const std::string& email) const {
    std::lock_guard lock(m_mutex);
    auto found = m_codes.find(email);
    if (found == m_codes.end()) {
        return std::nullopt;
    }
    return found->second.code;
}

// Called with the lock held.
Json Accounts::issue_tokens(const std::string& email) {
    auto access = random_hex(32);
    auto refresh = random_hex(32);
    m_access_tokens[access] = {email, Clock::now() + m_access_token_lifetime};
    m_refresh_tokens[refresh] = email;
    return {{"accessToken", std::move(access)}, {"refreshToken", std::move(refresh)}};
}

Json Accounts::user_json(const User& user) const {
    return {{"id", user.id}, {"username", user.username}, {"email", user.email}, {"role", user.role}};
}

} // namespace dev_api
