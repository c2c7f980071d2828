#include "downloader/file_download.hpp"

#include "downloader/folder_walk.hpp"
#include "downloader/local_paths.hpp"
#include "platform/files.hpp"
#include "platform/hashing_writer.hpp"
#include "platform/sha256.hpp"
#include "platform/staged_file.hpp"

#include <optional>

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

// Why a body did not arrive whole, as the command's text: one longer than the announced size
// is stopped there and fails the integrity check.
std::optional<std::string>
body_failure(const FileToFetch& file,
             const std::expected<platform::HttpResponse::BodyEnd, platform::HttpError>& end) {
    if (end)
        return std::nullopt;
    if (end.error().kind == platform::HttpError::Kind::TooLarge)
        return integrity_failure(file, "more than " + std::to_string(file.size) + " bytes");
    return "Failed to read bytes: " + end.error().text();
}

// Streams the body into a staged file beside the destination, written and hashed on the way by
// `writer`, and moves it onto the destination once complete; a body that does not arrive whole
// leaves the destination as it was. Errors are the command's texts.
std::expected<ReceivedFile, std::string> receive_into_staged_file(platform::HttpResponse& response,
                                                                  const FileToFetch& file,
                                                                  platform::HashingWriter& writer) {
    auto staged = platform::StagedFile::create(file.destination);
    if (!staged)
        return std::unexpected("Failed to write file: " + staged.error());
    ReceivedFile received;
    writer.begin(staged->output());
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
    if (auto failed = body_failure(file, end))
        return std::unexpected(*failed);
    if (auto committed = staged->commit(); !committed)
        return std::unexpected("Failed to write file: " + committed.error());
    received.digest = std::move(*digest);
    return received;
}

// Writes `bytes` to a staged file beside the destination and moves it onto the destination.
std::expected<void, std::string> write_staged(const FileToFetch& file, std::string_view bytes) {
    auto staged = platform::StagedFile::create(file.destination);
    if (!staged)
        return std::unexpected(staged.error());
    if (auto written = staged->write(bytes); !written)
        return written;
    return staged->commit();
}

// A new file whose body is shorter than one of the writer's buffers: collected whole in memory
// (`body`, reused from file to file), then created under its own name and written at once, with
// no staged file and no rename. A body that does not arrive whole leaves nothing behind, also
// when the launcher is killed meanwhile. A name taken since the check goes the staged way.
std::expected<ReceivedFile, std::string> receive_into_new_file(platform::HttpResponse& response,
                                                               const FileToFetch& file, std::string& body,
                                                               const platform::OpenFolder& folder,
                                                               const std::string& name) {
    body.clear();
    auto end = response.read_body(
        [&](std::span<const char> chunk) {
            body.append(chunk.data(), chunk.size());
            return true;
        },
        file.size);
    if (auto failed = body_failure(file, end))
        return std::unexpected(*failed);
    ReceivedFile received{.bytes = body.size(), .digest = platform::sha256_hex(body)};

    auto created = folder.create_file(name);
    if (!created)
        return std::unexpected("Failed to write file: " + created.error());
    if (!*created) {
        if (auto written = write_staged(file, body); !written)
            return std::unexpected("Failed to write file: " + written.error());
        return received;
    }
    auto written = (*created)->write_all(std::as_bytes(std::span(body.data(), body.size())));
    if (written)
        written = (*created)->close(); // reports what the file system kept back
    if (!written) {
        (void)folder.remove_file(name);
        return std::unexpected("Failed to write file: " + written.error());
    }
    return received;
}

// What fetching files reuses from one to the next.
struct Receivers {
    platform::HashingWriter writer;
    std::string small_body;
};

std::expected<std::uint64_t, std::string> fetch_verified_file(platform::HttpClient& client, BearerAuth& auth,
                                                              const FileToFetch& file, Receivers& receivers,
                                                              FolderWalk& walk) {
    auto checked = walk.check(file.path);
    if (!checked)
        return std::unexpected(checked.error());
    auto response = auth.get(client, file.url);
    if (!response)
        return std::unexpected("Failed to download " + file.path + ": " + response.error().text());
    if (!response->is_success())
        return std::unexpected("Download failed for " + file.path + ": " +
                               platform::http_status_text(response->status()));

    auto folder = walk.make_folders(*checked);
    if (!folder)
        return std::unexpected("Failed to create dir: " + folder.error());
    bool in_one_piece = checked->file_missing && file.size < platform::HashingWriter::buffer_size;
    auto received =
        in_one_piece ? receive_into_new_file(*response, file, receivers.small_body, **folder, checked->name)
                     : receive_into_staged_file(*response, file, receivers.writer);
    if (!received)
        return std::unexpected(received.error());
    if (received->digest != file.sha256) {
        (void)(*folder)->remove_file(checked->name);
        return std::unexpected(integrity_failure(file, received->digest));
    }
    return received->bytes;
}

} // namespace

std::expected<void, std::string> fetch_files(platform::HttpClient& client, BearerAuth& auth,
                                             const NextFile& next, ProgressReporter& progress,
                                             FolderWalk& walk) {
    Receivers receivers;
    for (std::optional<FileToFetch> file = next(); file; file = next()) {
        auto bytes = fetch_verified_file(client, auth, *file, receivers, walk);
        if (!bytes)
            return std::unexpected(bytes.error());
        progress.file_done(*bytes);
    }
    return {};
}

NextFile each_of(const std::vector<FileToFetch>& files) {
    return [&files, at = files.begin()]() mutable -> std::optional<FileToFetch> {
        if (at == files.end())
            return std::nullopt;
        return *at++;
    };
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
