#pragma once

#include "framework/command.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace downloader {

struct DownloadRequest {
    std::string api_url;
    std::string token;
    std::string project_slug;
    std::string version;
    std::string install_dir; // the root of all installs, not the version folder
};

// Installs one version of a project into install_dir/slug/version: fetches its manifest, then
// each listed file in order (written as it arrives, its SHA-256 checked, a "download-progress"
// event after each), then unpacks the zip archives at the top of the version folder. Answers
// the version folder's path as text, or the first failure's text. Files that would not fit the
// install folder's free space are refused before the first one; a failed call removes the
// version folder when it made it.
[[nodiscard]] std::expected<std::string, std::string> download_project(const framework::AppHandle& app,
                                                                       const DownloadRequest& request);

// Unpacks each zip archive at the top of `folder` (listed before the first is unpacked) into the
// folder and deletes it; the first failing archive ends the unpacking with the extractor's text
// and stays where it is. Blocking.
[[nodiscard]] std::expected<void, std::string> unpack_top_level_archives(framework::Runtime& runtime,
                                                                         const std::filesystem::path& folder);

} // namespace downloader
