#pragma once

#include "downloader/file_download.hpp"
#include "framework/runtime.hpp"
#include "platform/folder_transaction.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace downloader {

// The version folder that one download or update fills, held for the call by the platform's
// folder owner (platform::FolderTransaction): every write, copy and removal inside it goes
// through the folder held open, and no other call writes there meanwhile. A call that made the
// folder removes it again when it fails (the guard goes out of scope without `keep`), together
// with the ancestors it made and left empty, so that a failed call leaves nothing orphaned. A
// folder that was there before the call is never removed.
class VersionFolder {
  public:
    // Creates `path` with its missing ancestors on the blocking pool, takes it for this call and
    // deletes the staged files that an interrupted earlier call left in it. The error is the
    // command's text: "Failed to create directory: " and the cause, or, while another download or
    // update holds the folder, the text of `busy_text`.
    [[nodiscard]] static std::expected<VersionFolder, std::string> create(framework::Runtime& runtime,
                                                                          std::filesystem::path path);

    VersionFolder(VersionFolder&& other) noexcept
        : m_runtime(other.m_runtime), m_path(std::move(other.m_path)),
          m_folder(std::exchange(other.m_folder, std::nullopt)) {}
    VersionFolder& operator=(VersionFolder&&) = delete;
    VersionFolder(const VersionFolder&) = delete;
    VersionFolder& operator=(const VersionFolder&) = delete;
    ~VersionFolder();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // The folder held, for the blocking steps that change it.
    [[nodiscard]] platform::FolderTransaction& held() { return *m_folder; }

    // Fetches the files that `next` hands out into this folder in order (see fetch_files). Blocking.
    [[nodiscard]] std::expected<void, std::string> fetch(platform::HttpClient& client, BearerAuth& auth,
                                                         const NextFile& next, ProgressReporter& progress);

    // The call succeeded: the folder stays. The folder is given up when the guard goes.
    void keep() { m_folder->keep(); }

    // Removes the folder now when this call made it (what the call wrote goes with it) and gives
    // it up, so that another call may take it. Waits for the blocking pool.
    void discard();

  private:
    VersionFolder(framework::Runtime& runtime, std::filesystem::path path, platform::FolderTransaction folder)
        : m_runtime(&runtime), m_path(std::move(path)), m_folder(std::move(folder)) {}

    framework::Runtime* m_runtime;
    std::filesystem::path m_path;
    std::optional<platform::FolderTransaction> m_folder; // none once discarded
};

} // namespace downloader
