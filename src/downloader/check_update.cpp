/*
 * Answers whether an installed version can be updated, asking the server's diff only when the two
 * versions differ. A failed request is passed on as the error. A status outside 200..299 means a
 * full download is needed, and a parsed diff is summed up as counts and a download size.
 */
#include "downloader/check_update.hpp"

#include "downloader/api_requests.hpp"
#include "framework/json.hpp"
#include "platform/http_client.hpp"

namespace downloader {

std::expected<std::string, std::string> check_update(const UpdateCheckRequest& request) {
    using framework::Json;
    // Members are inserted in the byte order of their keys.
    Json result = Json::object();
    // The versions are compared as exact text, so "1.0" and "1.0.0" differ and lead to a request.
    if (request.current_version == request.latest_version) {
        result["updateAvailable"] = false;
        return framework::to_compact_json(result);
    }

    platform::HttpClient client;
    // No renewal is given, so a 401 is never retried; like any non-success status it ends in the
    // full-download answer.
    BearerAuth auth(request.token);
    auto diff = fetch_diff(client, auth, request.api_url, request.project_slug, request.latest_version,
                           request.current_version, Step::CheckUpdate);
    if (!diff)
        return std::unexpected(diff.error());
    if (!diff->has_value()) {
        result["fullDownload"] = true;
        result["updateAvailable"] = true;
        return framework::to_compact_json(result);
    }

    const DiffData& changes = (*diff)->diff;
    result["added"] = changes.added.size();
    result["downloadSize"] = changes.download_size;
    result["fullDownload"] = false;
    result["modified"] = changes.modified.size();
    result["removed"] = changes.removed.size();
    result["updateAvailable"] = true;
    return framework::to_compact_json(result);
}

} // namespace downloader
