#include "downloader/file_download.hpp"

#include "downloader/body_writer.hpp"
#include "downloader/folder_walk.hpp"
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

// Receives the body into `out`, written and hashed on the way by `writer`. A body longer than
// the announced size stops there. Errors are the command's texts.
std::expected<ReceivedFile, std::string> receive_body(platform::HttpResponse& response,
                                                      const FileToFetch& file, BodyWriter& writer,
                                                      platform::OutputFile& out) {
    ReceivedFile received;
    writer.begin(out);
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
    received.digest = std::move(*digest);
    return received;
}

// Streams the body into a staged file beside the destination and moves it onto the
// destination once complete; a body that does not arrive whole leaves the destination as it was.
std::expected<ReceivedFile, std::string>
receive_into_staged_file(platform::HttpResponse& response, const FileToFetch& file, BodyWriter& writer) {
    auto staged = platform::StagedFile::create(file.destination);
    if (!staged)
        return std::unexpected("Failed to write file: " + staged.error());
    auto received = receive_body(response, file, writer, staged->output());
    if (!received)
        return received;
    if (auto committed = staged->commit(); !committed)
        return std::unexpected("Failed to write file: " + committed.error());
    return received;
}

// A new file whose whole body is written in one piece once it has arrived (see BodyWriter):
// created under its own name, with no staged file and no rename, and removed again when the
// body does not arrive whole. A name taken since the check goes the staged way.
std::expected<ReceivedFile, std::string> receive_into_new_file(platform::HttpResponse& response,
                                                               const FileToFetch& file, BodyWriter& writer,
                                                               const platform::OpenFolder& folder,
                                                               const std::string& name) {
    auto created = folder.create_file(name);
    if (!created)
        return std::unexpected("Failed to write file: " + created.error());
    if (!*created)
        return receive_into_staged_file(response, file, writer);
    auto received = receive_body(response, file, writer, **created);
    if (received) {
        if (auto closed = (*created)->close(); !closed)
            received = std::unexpected("Failed to write file: " + closed.error());
    }
    if (!received)
        (void)folder.remove_file(name);
    return received;
}

std::expected<std::uint64_t, std::string> fetch_verified_file(platform::HttpClient& client,
                                                              const platform::HttpHeader& auth,
                                                              const FileToFetch& file, BodyWriter& writer,
                                                              FolderWalk& walk) {
    auto checked = walk.check(file.path);
    if (!checked)
        return std::unexpected(checked.error());
    auto response = client.get(file.url, std::span(&auth, 1));
    if (!response)
        return std::unexpected("Failed to download " + file.path + ": " + response.error().text());
    if (!response->is_success())
        return std::unexpected("Download failed for " + file.path + ": " +
                               platform::http_status_text(response->status()));

    auto folder = walk.make_folders(*checked);
    if (!folder)
        return std::unexpected("Failed to create dir: " + folder.error());
    bool in_one_piece = checked->file_missing && file.size < BodyWriter::buffer_size;
    auto received = in_one_piece ? receive_into_new_file(*response, file, writer, **folder, checked->name)
                                 : receive_into_staged_file(*response, file, writer);
    if (!received)
        return std::unexpected(received.error());
    if (received->digest != file.sha256) {
        (void)(*folder)->remove_file(checked->name);
        return std::unexpected(integrity_failure(file, received->digest));
    }
    return received->bytes;
}

} // namespace

std::expected<void, std::string> fetch_files(platform::HttpClient& client, const platform::HttpHeader& auth,
                                             const std::vector<FileToFetch>& files,
                                             ProgressReporter& progress, FolderWalk& walk) {
    BodyWriter writer;
    for (const FileToFetch& file : files) {
        auto bytes = fetch_verified_file(client, auth, file, writer, walk);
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
