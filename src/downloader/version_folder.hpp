#pragma once

#include "downloader/file_download.hpp"
#include "framework/runtime.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace downloader {

// The version folder that one download or update fills. A call that made the folder removes it
// again when it fails (the guard goes out of scope without `keep`), together with the ancestors
// it made and left empty, so that a failed call leaves nothing orphaned. A folder that was there
// before the call is never removed.
class VersionFolder {
  public:
    // Creates `path` with its missing ancestors on the blocking pool, then deletes the staged
    // files that an interrupted earlier download left in it: unlocked, and unchanged for 10 s,
    // so that a file another call is just creating stays. The error is the I/O error's text.
    [[nodiscard]] static std::expected<VersionFolder, std::string> create(framework::Runtime& runtime,
                                                                          std::filesystem::path path);

    VersionFolder(VersionFolder&& other) noexcept;
    VersionFolder& operator=(VersionFolder&&) = delete;
    VersionFolder(const VersionFolder&) = delete;
    VersionFolder& operator=(const VersionFolder&) = delete;
    ~VersionFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    // Fetches the files that `next` hands out into this folder in order (see fetch_files). Right before each
    // file, its path is refused when it leads through a link inside the folder; the folder is reached through
    // its open folders from then on (FolderWalk). Blocking.
    [[nodiscard]] std::expected<void, std::string> fetch(platform::HttpClient& client, BearerAuth& auth,
                                                         const NextFile& next,
                                                         ProgressReporter& progress) const;

    // The call succeeded: the folder stays.
    void keep() { m_made_from.clear(); }

    // Removes the folder now when this call made it (what the call wrote goes with it); else
    // nothing happens. Waits for the blocking pool.
    void discard();

  private:
    VersionFolder(framework::Runtime& runtime, std::filesystem::path path, std::filesystem::path made_from)
        : m_runtime(&runtime), m_path(std::move(path)), m_made_from(std::move(made_from)) {}

    framework::Runtime* m_runtime;
    std::filesystem::path m_path;
    // The topmost folder that this call created: the version folder or one of its ancestors.
    // Empty when the version folder was already there (or once kept).
    std::filesystem::path m_made_from;
};

} // namespace downloader
