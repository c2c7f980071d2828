#pragma once

#include <expected>
#include <string>

namespace downloader {

struct UpdateCheckRequest {
    std::string api_url;
    std::string token;
    std::string project_slug;
    std::string current_version;
    std::string latest_version;
};

// Whether the installed version can be brought to the latest one and what that would cost,
// asked of the server's diff. Answers an UpdateCheckResult as compact JSON text with its keys
// in sorted order, or "Failed to check update: " / "Parse error: " and the HTTP error's text.
// Equal versions answer {"updateAvailable":false} without any request.
[[nodiscard]] std::expected<std::string, std::string> check_update(const UpdateCheckRequest& request);

} // namespace downloader
