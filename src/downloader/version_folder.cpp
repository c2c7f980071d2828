#include "downloader/version_folder.hpp"

#include "downloader/folder_walk.hpp"
#include "downloader/local_paths.hpp"
#include "platform/files.hpp"
#include "platform/staged_file.hpp"

#include <chrono>
#include <utility>

namespace downloader {

namespace {

namespace fs = std::filesystem;

// A staged file is locked just after it is created, and another call into the same folder may
// be creating one right now: only a file left unchanged this long counts as abandoned.
constexpr std::chrono::seconds abandoned_after{10};

// The topmost of `folder` and its ancestors that does not exist yet; empty when `folder` exists.
fs::path topmost_missing(const fs::path& folder) {
    fs::path missing;
    for (fs::path at = folder; !at.empty() && !platform::link_metadata(at.string()); at = at.parent_path()) {
        missing = at;
        if (!at.has_relative_path())
            break;
    }
    return missing;
}

bool is_within(const fs::path& path, const fs::path& ancestor) {
    auto [end, _] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
    return end == ancestor.end();
}

} // namespace

std::expected<VersionFolder, std::string> VersionFolder::create(framework::Runtime& runtime, fs::path path) {
    fs::path made_from = topmost_missing(path);
    auto created = on_blocking_pool(runtime, "", [&]() -> std::expected<void, std::string> {
        if (auto made = platform::create_folders(path.string()); !made)
            return made;
        platform::StagedFile::remove_abandoned(path, {.unchanged_for = abandoned_after});
        return {};
    });
    if (!created)
        return std::unexpected(created.error());
    return VersionFolder(runtime, std::move(path), std::move(made_from));
}

VersionFolder::VersionFolder(VersionFolder&& other) noexcept
    : m_runtime(other.m_runtime), m_path(std::move(other.m_path)),
      m_made_from(std::exchange(other.m_made_from, {})) {}

VersionFolder::~VersionFolder() {
    discard();
}

void VersionFolder::discard() {
    if (m_made_from.empty())
        return;
    (void)m_runtime->spawn_blocking([&] {
        (void)platform::remove_tree(m_path.string());
        // The ancestors made for it go too while empty; removing a folder never removes content.
        for (fs::path at = m_path.parent_path(); !at.empty() && is_within(at, m_made_from);
             at = at.parent_path()) {
            if (!platform::remove_empty_folder(at.string()) || !at.has_relative_path())
                break;
        }
    });
    m_made_from.clear();
}

std::expected<void, std::string> VersionFolder::fetch(platform::HttpClient& client, BearerAuth& auth,
                                                      const NextFile& next,
                                                      ProgressReporter& progress) const {
    std::optional<FileToFetch> first = next();
    if (!first)
        return {};
    auto walk = FolderWalk::open(m_path);
    if (!walk)
        return std::unexpected("Failed to write file: " + walk.error());
    // The first file is handed out again, then the rest.
    NextFile from_first = [&]() { return first ? std::exchange(first, std::nullopt) : next(); };
    return fetch_files(client, auth, from_first, progress, *walk);
}

} // namespace downloader
