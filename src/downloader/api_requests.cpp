/*
 * Builds the API server's addresses by joining plain text, sends GETs that carry a bearer token
 * and retry once with a renewed token after a 401, and turns response bodies into documents.
 * fetch_diff and read_manifest_body both go through read_document, which reads the body as text
 * before parsing it. A body that does not parse is reported with the HTTP client's generic decode
 * error, not the parser's own description. BearerAuth keeps the current header and token between
 * requests, so a renewal made for one request carries over to every later one. renewal_from_page
 * supplies that renewal by asking the main window's page.
 */
#include "downloader/api_requests.hpp"

namespace downloader {

namespace {

std::string version_url(std::string_view api_url, std::string_view slug, std::string_view version) {
    std::string url(api_url);
    url += "/api/dl/";
    url += slug;
    url += "/versions/";
    url += version;
    return url;
}

// Reads the body as text and parses it; either failure fails at `step` with the HTTP error's text
// (a body that does not parse counts as an undecodable one).
template <class Document>
std::expected<Document, std::string>
read_document(platform::HttpResponse& response,
              std::expected<Document, std::string> (*parse)(std::string_view), Step step) {
    auto body = response.read_text();
    if (!body)
        return fail(step, body.error().text());
    auto document = parse(*body);
    // The parser's description of the broken rule is dropped here; the caller only sees the step's
    // prefix and the decode error's text.
    if (!document)
        return fail(step, platform::HttpError::decode().text());
    return std::move(*document);
}

} // namespace

std::string manifest_url(std::string_view api_url, std::string_view slug, std::string_view version) {
    return version_url(api_url, slug, version) + "/manifest";
}

std::string file_url(std::string_view api_url, std::string_view slug, std::string_view version,
                     std::string_view path) {
    return version_url(api_url, slug, version) + "/download/" + std::string(path);
}

std::string diff_url(std::string_view api_url, std::string_view slug, std::string_view newer,
                     std::string_view installed) {
    return version_url(api_url, slug, newer) + "/diff/" + std::string(installed);
}

platform::HttpHeader bearer(std::string_view token) {
    return {"Authorization", "Bearer " + std::string(token)};
}

std::expected<platform::HttpResponse, platform::HttpError> BearerAuth::get(platform::HttpClient& client,
                                                                           std::string_view url) {
    auto response = client.get(url, std::span(&m_header, 1));
    // A transport error, any status but 401, or an auth without a renewal returns the first answer
    // unchanged.
    if (!response || response->status() != 401 || !m_renew)
        return response;
    std::optional<std::string> renewed = m_renew();
    if (!renewed)
        return response;
    {
        platform::HttpResponse refused = std::move(*response); // done with before the repeat is sent
    }
    // Both the token and the header are replaced, so every later call through this auth also
    // carries the renewed token, not just this repeat.
    m_token = std::move(*renewed);
    m_header = bearer(m_token);
    return client.get(url, std::span(&m_header, 1));
}

TokenRenewal renewal_from_page(framework::AppHandle app, std::chrono::milliseconds bound) {
    return [app = std::move(app), bound]() -> std::optional<std::string> {
        // A missing answer, a non-string answer and an empty string all count as no renewal, so
        // the first 401 answer stands.
        framework::AskAnswer answer = app.ask("main", token_renewal_event, bound);
        if (!answer || !answer->is_string())
            return std::nullopt;
        std::string token = answer->get<std::string>();
        if (token.empty())
            return std::nullopt;
        return token;
    };
}

std::expected<std::optional<DiffResponse>, std::string>
fetch_diff(platform::HttpClient& client, BearerAuth& auth, std::string_view api_url, std::string_view slug,
           std::string_view newer, std::string_view installed, Step request_failed) {
    auto response = auth.get(client, diff_url(api_url, slug, newer, installed));
    if (!response)
        return fail(request_failed, response.error().text());
    // A non-success status is not an error here: the empty optional tells the caller to fall back,
    // which check_update reports as a full download.
    if (!response->is_success())
        return std::nullopt;
    return read_document(*response, read_diff_response_json, Step::ParseDiff);
}

std::expected<Manifest, std::string> read_manifest_body(platform::HttpResponse& response) {
    return read_document(response, read_manifest_json, Step::ParseManifest);
}

} // namespace downloader
