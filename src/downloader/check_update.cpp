#include "downloader/check_update.hpp"

#include "downloader/api_formats.hpp"
#include "downloader/api_requests.hpp"
#include "framework/json.hpp"
#include "platform/http_client.hpp"

namespace downloader {

std::expected<std::string, std::string> check_update(const UpdateCheckRequest& request) {
    using framework::Json;
    // Members are inserted in the byte order of their keys.
    Json result = Json::object();
    if (request.current_version == request.latest_version) {
        result["updateAvailable"] = false;
        return framework::to_compact_json(result);
    }

    platform::HttpClient client;
    platform::HttpHeader auth = bearer(request.token);
    auto response = client.get(
        diff_url(request.api_url, request.project_slug, request.latest_version, request.current_version),
        std::span(&auth, 1));
    if (!response)
        return std::unexpected("Failed to check update: " + response.error().text());
    if (!response->is_success()) {
        result["fullDownload"] = true;
        result["updateAvailable"] = true;
        return framework::to_compact_json(result);
    }

    auto body = response->read_text();
    if (!body)
        return std::unexpected("Parse error: " + body.error().text());
    auto diff = read_diff_response_json(*body);
    if (!diff)
        return std::unexpected("Parse error: " + platform::HttpError::decode().text());
    result["added"] = diff->diff.added.size();
    result["downloadSize"] = diff->diff.download_size;
    result["fullDownload"] = false;
    result["modified"] = diff->diff.modified.size();
    result["removed"] = diff->diff.removed.size();
    result["updateAvailable"] = true;
    return framework::to_compact_json(result);
}

} // namespace downloader
