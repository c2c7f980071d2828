#include "downloader/file_download.hpp"

#include "downloader/body_writer.hpp"
#include "downloader/local_paths.hpp"
#include "platform/files.hpp"
#include "platform/staged_file.hpp"

namespace downloader {

namespace {

struct ReceivedFile {
    std::uint64_t bytes = 0;
    std::string digest;
};

std::string integrity_failure(const FileToFetch& file, std::string_view got) {
    return "File integrity check failed for " + file.path + ": expected " + file.sha256 + " but got " +
           std::string(got);
}

// Streams the body into a staged file beside the destination, written and hashed on the way by
// `writer`, and moves it onto the destination once complete. A body longer than the announced
// size stops there and its staged file goes. Errors are the command's texts.
std::expected<ReceivedFile, std::string> receive_into_file(platform::HttpResponse& response,
                                                           const FileToFetch& file, BodyWriter& writer) {
    auto staged = platform::StagedFile::create(file.destination);
    if (!staged)
        return std::unexpected("Failed to write file: " + staged.error());
    ReceivedFile received;
    writer.begin(*staged);
    auto end = response.read_body(
        [&](std::span<const char> chunk) {
            received.bytes += chunk.size();
            return writer.add(chunk);
        },
        file.size);
    auto digest = writer.finish();
    // A failed write concerns bytes that arrived before whatever ended the body: it comes first.
    if (!digest)
        return std::unexpected("Failed to write file: " + digest.error());
    if (!end && end.error().kind == platform::HttpError::Kind::TooLarge)
        return std::unexpected(integrity_failure(file, "more than " + std::to_string(file.size) + " bytes"));
    if (!end)
        return std::unexpected("Failed to read bytes: " + end.error().text());
    if (auto committed = staged->commit(); !committed)
        return std::unexpected("Failed to write file: " + committed.error());
    received.digest = std::move(*digest);
    return received;
}

std::expected<std::uint64_t, std::string> fetch_verified_file(platform::HttpClient& client,
                                                              const platform::HttpHeader& auth,
                                                              const FileToFetch& file, BodyWriter& writer) {
    auto response = client.get(file.url, std::span(&auth, 1));
    if (!response)
        return std::unexpected("Failed to download " + file.path + ": " + response.error().text());
    if (!response->is_success())
        return std::unexpected("Download failed for " + file.path + ": " +
                               platform::http_status_text(response->status()));

    if (std::filesystem::path parent = file.destination.parent_path(); !parent.empty()) {
        if (auto created = platform::create_folders(parent.string()); !created)
            return std::unexpected("Failed to create dir: " + created.error());
    }
    auto received = receive_into_file(*response, file, writer);
    if (!received)
        return std::unexpected(received.error());
    if (received->digest != file.sha256) {
        (void)platform::remove_file(file.destination.string());
        return std::unexpected(integrity_failure(file, received->digest));
    }
    return received->bytes;
}

} // namespace

std::expected<void, std::string> fetch_files(platform::HttpClient& client, const platform::HttpHeader& auth,
                                             const std::vector<FileToFetch>& files,
                                             ProgressReporter& progress, const FileCheck& check_first) {
    BodyWriter writer;
    for (const FileToFetch& file : files) {
        if (check_first) {
            if (auto checked = check_first(file); !checked)
                return checked;
        }
        auto bytes = fetch_verified_file(client, auth, file, writer);
        if (!bytes)
            return std::unexpected(bytes.error());
        progress.file_done(*bytes);
    }
    return {};
}

void ProgressReporter::file_done(std::uint64_t bytes) {
    m_downloaded += bytes;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    double speed = elapsed > 0 ? static_cast<double>(m_downloaded) / elapsed : 0.0;
    framework::Json payload = framework::Json::object();
    payload["project_slug"] = m_project_slug;
    payload["downloaded"] = m_downloaded;
    payload["total"] = m_total;
    payload["speed_bps"] = speed;
    (void)m_app.emit("download-progress", payload);
}

} // namespace downloader
