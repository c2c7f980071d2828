#pragma once

#include "framework/command.hpp"

#include <expected>
#include <string>

namespace downloader {

struct UpdateRequest {
    std::string api_url;
    std::string token;
    std::string project_slug;
    std::string current_version; // the installed version: names the old version folder
    std::string latest_version;  // the version to update to: names the new version folder
    std::string install_dir;
};

// Brings an installed project to a newer version through the server's diff: unchanged files are
// copied from the old version folder (one that cannot be copied whole is downloaded like an added
// file), added and modified ones downloaded and verified, removed ones deleted, top-level archives
// unpacked. When the server answers the diff with a status outside 200..299, the newer version is
// downloaded whole instead. After either road the old version folder goes: renamed aside in one
// step, then removed. A failed call removes the new version folder when it made it, and leaves
// the old one whole. Answers the new version folder's path as text, or the first failure's text.
[[nodiscard]] std::expected<std::string, std::string> update_project(const framework::AppHandle& app,
                                                                     const UpdateRequest& request);

} // namespace downloader
