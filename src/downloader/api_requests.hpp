#pragma once

#include "downloader/api_formats.hpp"
#include "downloader/failure_texts.hpp"
#include "framework/command.hpp"
#include "platform/http_client.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace downloader {

// The API server's project-file addresses, joined as plain text: nothing is encoded here (the
// HTTP client parses the text as a URL). An `api_url` ending in "/" gives "//api".
[[nodiscard]] std::string manifest_url(std::string_view api_url, std::string_view slug,
                                       std::string_view version);
[[nodiscard]] std::string file_url(std::string_view api_url, std::string_view slug, std::string_view version,
                                   std::string_view path);
// The diff is asked under the newer version.
[[nodiscard]] std::string diff_url(std::string_view api_url, std::string_view slug, std::string_view newer,
                                   std::string_view installed);

// "Authorization: Bearer <token>", sent with every request.
[[nodiscard]] platform::HttpHeader bearer(std::string_view token);

// Asked for an access token in place of one that the API server refused; none when no new one comes.
using TokenRenewal = std::function<std::optional<std::string>()>;

// The authorization of one command call's requests: "Bearer " and the access token the call was
// given, then the token of each renewal. Used by one request at a time.
class BearerAuth {
  public:
    explicit BearerAuth(std::string_view token, TokenRenewal renew = {})
        : m_header(bearer(token)), m_token(token), m_renew(std::move(renew)) {}

    // Sends a GET with the Authorization header. When the server answers 401, asks for a renewed
    // token and sends the same request once more with it; the repeat's answer is final, a second
    // 401 included. Without a renewed token the first 401 answer stands.
    [[nodiscard]] std::expected<platform::HttpResponse, platform::HttpError> get(platform::HttpClient& client,
                                                                                 std::string_view url);

    // The token the next request carries.
    [[nodiscard]] const std::string& token() const { return m_token; }

  private:
    platform::HttpHeader m_header;
    std::string m_token;
    TokenRenewal m_renew;
};

// How long a download or update waits for the page to renew its access token.
inline constexpr std::chrono::milliseconds token_renewal_bound{std::chrono::seconds(60)};

// The event that asks the main window's page for a renewed access token: its payload is only the
// question's id, and the page answers with the token through "ask.answer".
inline constexpr std::string_view token_renewal_event = "renew-access-token";

// Renewals from the main window's page, which hands over the access token that its API client has
// just renewed (its one refresh for every request waiting on it). No token comes when the page
// refuses (its refresh was refused), answers something that is not a token, or does not answer
// within `bound`.
[[nodiscard]] TokenRenewal renewal_from_page(framework::AppHandle app,
                                             std::chrono::milliseconds bound = token_renewal_bound);

// Asks the diff from `installed` to `newer`: none when the server answers with a status outside
// 200..299. A failed request fails at `request_failed` with the HTTP error's text; a body that cannot
// be read or parsed gives "Parse error: " and the HTTP error's text.
[[nodiscard]] std::expected<std::optional<DiffResponse>, std::string>
fetch_diff(platform::HttpClient& client, BearerAuth& auth, std::string_view api_url, std::string_view slug,
           std::string_view newer, std::string_view installed, Step request_failed);

// Reads a manifest from the body of `response`, whatever its status: "Failed to parse manifest: "
// and the HTTP error's text when the body cannot be read or parsed.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest_body(platform::HttpResponse& response);

} // namespace downloader
