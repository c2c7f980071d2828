#pragma once

#include "platform/http_client.hpp"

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

} // namespace downloader
