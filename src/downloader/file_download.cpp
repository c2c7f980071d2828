#include "downloader/file_download.hpp"

#include "downloader/local_paths.hpp"
#include "platform/folder_transaction.hpp"
#include "platform/hashing_writer.hpp"
#include "platform/sha256.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace downloader {

namespace {

struct ReceivedFile {
    std::uint64_t bytes = 0;
    std::string digest;
};

std::string integrity_failure(const FileToFetch& file, std::string_view got) {
    return integrity_failure_text(file.path, file.sha256, got);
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
    return failure_text(Step::ReadBytes, end.error().text());
}

// Streams the body into a staged file beside the file's name in the version folder, written and
// hashed on the way by `writer`, and moves it onto the name once complete; a body that does not
// arrive whole leaves the name as it was. Errors are the command's texts.
std::expected<ReceivedFile, std::string> receive_into_staged_file(platform::HttpResponse& response,
                                                                  const FileToFetch& file,
                                                                  platform::HashingWriter& writer,
                                                                  platform::FolderTransaction& folder,
                                                                  platform::FolderPath names) {
    auto staged = folder.stage(names);
    if (!staged)
        return fail(Step::WriteFile, staged.error());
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
        return fail(Step::WriteFile, digest.error());
    if (auto failed = body_failure(file, end))
        return std::unexpected(*failed);
    if (auto committed = staged->commit(); !committed)
        return fail(Step::WriteFile, committed.error());
    received.digest = std::move(*digest);
    return received;
}

// A body shorter than one of the writer's buffers: collected whole in memory (`body`, reused from
// file to file), then placed at once. A body that does not arrive whole leaves nothing behind,
// also when the launcher is killed meanwhile.
std::expected<ReceivedFile, std::string> receive_in_one_piece(platform::HttpResponse& response,
                                                              const FileToFetch& file, std::string& body,
                                                              platform::FolderTransaction& folder,
                                                              platform::FolderPath names) {
    body.clear();
    auto end = response.read_body(
        [&](std::span<const char> chunk) {
            body.append(chunk.data(), chunk.size());
            return true;
        },
        file.size);
    if (auto failed = body_failure(file, end))
        return std::unexpected(*failed);
    if (auto placed = folder.place(names, std::as_bytes(std::span(body.data(), body.size()))); !placed)
        return fail(Step::WriteFile, placed.error());
    return ReceivedFile{.bytes = body.size(), .digest = platform::sha256_hex(body)};
}

// What fetching files reuses from one to the next.
struct Receivers {
    platform::HashingWriter writer;
    std::string small_body;
};

std::expected<std::uint64_t, std::string> fetch_verified_file(platform::HttpClient& client, BearerAuth& auth,
                                                              const FileToFetch& file, Receivers& receivers,
                                                              platform::FolderTransaction& folder) {
    std::vector<std::string_view> names = path_names(file.path);
    if (folder.look_up(names) == platform::FolderTransaction::Found::ThroughLink)
        return std::unexpected(refused_path_text(file.path));
    auto response = auth.get(client, file.url);
    if (!response)
        return std::unexpected(download_failed_text(file.path, response.error().text()));
    if (!response->is_success())
        return std::unexpected(file_status_text(file.path, platform::http_status_text(response->status())));

    if (auto made = folder.make_folders(names); !made)
        return fail(Step::CreateDir, made.error());
    auto received = file.size < platform::HashingWriter::buffer_size
                        ? receive_in_one_piece(*response, file, receivers.small_body, folder, names)
                        : receive_into_staged_file(*response, file, receivers.writer, folder, names);
    if (!received)
        return std::unexpected(received.error());
    if (received->digest != file.sha256) {
        (void)folder.remove(names);
        return std::unexpected(integrity_failure(file, received->digest));
    }
    return received->bytes;
}

} // namespace

std::expected<void, std::string> fetch_files(platform::HttpClient& client, BearerAuth& auth,
                                             const NextFile& next, ProgressReporter& progress,
                                             platform::FolderTransaction& folder) {
    Receivers receivers;
    for (std::optional<FileToFetch> file = next(); file; file = next()) {
        auto bytes = fetch_verified_file(client, auth, *file, receivers, folder);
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
