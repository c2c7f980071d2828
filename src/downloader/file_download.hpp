#pragma once

#include "downloader/api_requests.hpp"
#include "framework/command.hpp"
#include "platform/folder_transaction.hpp"
#include "platform/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace downloader {

// One file to fetch into a version folder and verify.
struct FileToFetch {
    std::string url;
    std::string path;       // as the server gave it: the error texts name it (and it names the file)
    std::string sha256;     // 64 lowercase hexadecimal digits, compared byte for byte
    std::uint64_t size = 0; // as announced: a body that runs past it fails the integrity check
};

// Hands out the files to fetch one at a time, in order, each one built only when its turn comes
// (a list of millions of files is never held as millions of addresses); none once all are out.
using NextFile = std::function<std::optional<FileToFetch>()>;

// Hands out the files of `files` in order.
[[nodiscard]] NextFile each_of(const std::vector<FileToFetch>& files);

// The "download-progress" events of one command call: bytes so far, the total and the average
// speed since the start instant.
class ProgressReporter {
  public:
    ProgressReporter(const framework::AppHandle& app, std::string project_slug, std::uint64_t total)
        : m_app(app), m_project_slug(std::move(project_slug)), m_total(total),
          m_start(std::chrono::steady_clock::now()) {}

    // Counts a verified file's bytes and emits the event; a failure to emit is ignored.
    void file_done(std::uint64_t bytes);

    // Raises the total by files that are fetched beyond the ones it was made for.
    void add_to_total(std::uint64_t bytes) { m_total += bytes; }

  private:
    const framework::AppHandle& m_app;
    std::string m_project_slug;
    std::uint64_t m_total;
    std::uint64_t m_downloaded = 0;
    std::chrono::steady_clock::time_point m_start;
};

// Fetches each file that `next` hands out, in order, one at a time on `client`, into `folder`:
// its path is refused when it leads through a link there, then the request, then the body: one
// shorter than the writer's buffer is collected in memory and placed at once, a longer one is
// streamed into a staged file and hashed on the way (platform::HashingWriter). Then the digest check (a
// mismatching file is deleted; a body that passes the announced size is stopped there and fails
// the same check, leaving nothing) and a progress event. Ends at the first failure with its text.
// A body cut off leaves no partial file at the file's name.
//
// It writes files and so blocks: run it on the blocking pool. The runtime's pools grow with
// demand, so the whole phase running there holds up no other command, and it spares two thread
// hand-overs per file.
[[nodiscard]] std::expected<void, std::string> fetch_files(platform::HttpClient& client, BearerAuth& auth,
                                                           const NextFile& next, ProgressReporter& progress,
                                                           platform::FolderTransaction& folder);

} // namespace downloader
