/*
 * Keeps accounts, e-mail verification codes and opaque access and refresh tokens in memory behind
 * one mutex. A sign-up runs send_code, which hands back a six-digit code for the caller to
 * deliver, and then register_user, which spends that code and opens a session. login opens another
 * session, refresh swaps a refresh token for a new pair in the same session, and authorize maps a
 * Bearer header back to its session. Password hashing and checking always run outside the lock;
 * each method re-reads the maps after taking the lock again, because they may have changed
 * meanwhile.
 */
#include "accounts.hpp"

#include "encoding.hpp"

#include <cstdio>
#include <sodium.h>

namespace dev_api {
namespace {

// How long a sent code stays usable; take_code refuses it after this even if it was never spent.
constexpr auto code_lifetime = std::chrono::minutes(10);

std::optional<std::string> text_member(const Json& body, const char* key) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) {
        return std::nullopt;
    }
    return body[key].get<std::string>();
}

// Only the position of the first '@' is checked: "a@b" passes, while "@b" and "a@" fail.
bool looks_like_email(const std::string& email) {
    const auto at = email.find('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size();
}

// Argon2id with a smaller memory cost than libsodium's interactive preset (64 MiB): every test
// starts a server and signs in, and the accounts live only as long as the server.
constexpr std::size_t hash_memory = 8u << 20;

// libsodium writes a NUL-terminated string that carries the algorithm, its limits and the salt, so
// password_matches needs nothing but this string. The result is nullopt when hashing fails, for
// example when the memory cannot be had.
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

Accounts::Accounts(AccountSettings settings)
    : m_settings(settings), m_stand_in_hash(hash_password(random_hex(16)).value_or("")) {}

// Adds an account directly, with no verification code and no session; the hash is made before the
// lock is taken.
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

// A new code replaces the stored one and its wrong-try count, since a fresh Code starts at zero.
// Within code_resend_interval of the last send (30 s by default) the answer is 429 instead.
Answer<std::string> Accounts::send_code(const Json& body) {
    auto email = text_member(body, "email");
    if (!email || !looks_like_email(*email)) {
        return std::unexpected(bad_request("A valid email is required"));
    }
    std::lock_guard lock(m_mutex);
    if (m_users.contains(*email)) {
        return std::unexpected(Refusal{409, "Email is already registered"});
    }
    const auto now = Clock::now();
    if (auto last = m_codes.find(*email);
        last != m_codes.end() && now - last->second.sent < m_settings.code_resend_interval) {
        return std::unexpected(Refusal{429, "Please wait before requesting another code"});
    }
    char code[8];
    // randombytes_uniform gives 0 to 999999, and %06u pads it to six digits, so 42 becomes
    // "000042". Seven characters, counting the NUL, fit in code[8].
    std::snprintf(code, sizeof code, "%06u", static_cast<unsigned>(randombytes_uniform(1'000'000)));
    m_codes[*email] = {code, now, now + code_lifetime};
    return std::string(code);
}

// Spends the address's code when `given` is it; a wrong try counts, and the last allowed
// one spends the code too. Called with the lock held.
Answer<void> Accounts::take_code(const std::string& email, const std::string& given) {
    // Every failure gives the same 400 text, whether the code is missing, spent, expired or wrong.
    const Refusal invalid = bad_request("Invalid or expired verification code");
    auto sent = m_codes.find(email);
    if (sent == m_codes.end() || sent->second.code.empty() || sent->second.expires < Clock::now()) {
        return std::unexpected(invalid);
    }
    Code& code = sent->second;
    if (code.code != given) {
        // With max_code_tries at 5, the fifth wrong guess clears the code. After that even the
        // right code is refused until send_code issues a new one.
        if (++code.wrong_tries >= max_code_tries) {
            code.code.clear();
        }
        return std::unexpected(invalid);
    }
    code.code.clear();
    return {};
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
    {
        // The code is checked before the costly hash: a wrong guess costs the server nothing.
        std::lock_guard lock(m_mutex);
        if (auto taken = take_code(*email, *code); !taken) {
            return std::unexpected(taken.error());
        }
        // Checked under the same lock as the code, so that a registered address gives 409 here
        // without paying for the hash.
        if (m_users.contains(*email)) {
            return std::unexpected(Refusal{409, "Email is already registered"});
        }
    }
    auto hash = hash_password(*password);
    if (!hash) {
        return std::unexpected(not_stored());
    }
    std::lock_guard lock(m_mutex);
    // Checked again, because another request may have registered the address while the hash was
    // being made outside the lock.
    if (m_users.contains(*email)) {
        return std::unexpected(Refusal{409, "Email is already registered"});
    }
    m_codes.erase(*email);
    const auto& user =
        m_users.emplace(*email, User{m_next_id++, *username, *email, std::move(*hash), "user"}).first->second;
    // The new session number goes into both tokens, so that a later refresh keeps this sign-in's
    // identity.
    auto answer = issue_tokens({*email, m_next_session++});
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
    const bool matches = password_matches(user ? user->password_hash : m_stand_in_hash, *password);
    if (!user || !matches) {
        return std::unexpected(Refusal{401, "Invalid email or password"});
    }
    // The user was copied out earlier, so the answer shows the account as it was before the hash
    // check.
    std::lock_guard lock(m_mutex);
    auto answer = issue_tokens({*email, m_next_session++});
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
    const Token used = found->second;
    // The token is erased before its expiry is checked, so an expired token is used up as well.
    m_refresh_tokens.erase(found); // each refresh token works once
    if (used.expires <= Clock::now()) {
        return std::unexpected(Refusal{401, "Refresh token expired"});
    }
    // The same session (email and id) is reissued, so change_password can still tell this sign-in
    // apart from the others.
    return issue_tokens(used.session);
}

Answer<void> Accounts::change_password(const Session& caller, const Json& body) {
    auto current = text_member(body, "currentPassword");
    auto wanted = text_member(body, "newPassword");
    if (!current || !wanted) {
        return std::unexpected(bad_request("Current and new password are required"));
    }
    std::string old_hash;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_users.find(caller.email); found != m_users.end()) {
            old_hash = found->second.password_hash;
        }
    }
    // Refused when the caller's account no longer exists, because old_hash then stays empty.
    if (old_hash.empty() || !password_matches(old_hash, *current)) {
        return std::unexpected(bad_request("Current password is incorrect"));
    }
    // The length rule is applied only after the current password has matched.
    if (wanted->size() < 8) {
        return std::unexpected(bad_request("New password must be at least 8 characters"));
    }
    auto hash = hash_password(*wanted);
    if (!hash) {
        return std::unexpected(not_stored());
    }
    std::lock_guard lock(m_mutex);
    if (auto found = m_users.find(caller.email); found != m_users.end()) {
        found->second.password_hash = std::move(*hash);
    }
    // The caller's own tokens stay valid; every other session of the account loses its access and
    // refresh tokens.
    end_sessions_except(caller);
    return {};
}

// The "Bearer " prefix must match exactly, including case; the rest of the header is the token
// itself.
Answer<Session> Accounts::authorize(const std::string& authorization) const {
    static const std::string scheme = "Bearer ";
    if (!authorization.starts_with(scheme)) {
        return std::unexpected(Refusal{401, "Unauthorized"});
    }
    std::lock_guard lock(m_mutex);
    auto token = m_access_tokens.find(authorization.substr(scheme.size()));
    if (token == m_access_tokens.end()) {
        return std::unexpected(Refusal{401, "Unauthorized"});
    }
    // Uses <=, so a token that expire_access_tokens stamped with its own now is refused at once.
    if (token->second.expires <= Clock::now()) {
        return std::unexpected(Refusal{401, "Token expired"});
    }
    return token->second.session;
}

// Only access tokens are touched, so clients can still get new ones through refresh.
void Accounts::expire_access_tokens() {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    for (auto& [token, record] : m_access_tokens) {
        record.expires = now;
    }
}

// Returns the stored code only while it is unspent; expiry is not checked here.
std::optional<std::string> Accounts::code_for(const std::string& email) const {
    std::lock_guard lock(m_mutex);
    auto found = m_codes.find(email);
    if (found == m_codes.end() || found->second.code.empty()) {
        return std::nullopt;
    }
    return found->second.code;
}

// Called with the lock held.
Json Accounts::issue_tokens(const Session& session) {
    auto access = random_hex(32);
    auto refresh = random_hex(32);
    const auto now = Clock::now();
    // Each call adds one access token and one refresh token for the same session; older tokens of
    // that session stay until they are used or removed.
    m_access_tokens[access] = {session, now + m_settings.access_token_lifetime};
    m_refresh_tokens[refresh] = {session, now + m_settings.refresh_token_lifetime};
    return {{"accessToken", std::move(access)}, {"refreshToken", std::move(refresh)}};
}

// Called with the lock held.
void Accounts::end_sessions_except(const Session& kept) {
    // Matches tokens of the same account whose session id differs from the kept one.
    auto other = [&kept](const auto& entry) {
        const Session& session = entry.second.session;
        return session.email == kept.email && session.id != kept.id;
    };
    std::erase_if(m_access_tokens, other);
    std::erase_if(m_refresh_tokens, other);
}

// The password hash is never put into the answer.
Json Accounts::user_json(const User& user) const {
    return {{"id", user.id}, {"username", user.username}, {"email", user.email}, {"role", user.role}};
}

} // namespace dev_api
