#pragma once

#include "downloader/api_formats.hpp"
#include "platform/http_client.hpp"

#include <expected>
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

// Asks the diff from `installed` to `newer`: none when the server answers with a status outside
// 200..299. A failed request gives `request_failed` and the HTTP error's text; a body that cannot
// be read or parsed gives "Parse error: " and the HTTP error's text.
[[nodiscard]] std::expected<std::optional<DiffResponse>, std::string>
fetch_diff(platform::HttpClient& client, const platform::HttpHeader& auth, std::string_view api_url,
           std::string_view slug, std::string_view newer, std::string_view installed,
           std::string_view request_failed);

// Reads a manifest from the body of `response`, whatever its status: "Failed to parse manifest: "
// and the HTTP error's text when the body cannot be read or parsed.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest_body(platform::HttpResponse& response);

} // namespace downloader
