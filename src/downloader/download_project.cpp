/*
 * Downloads one project version into install_dir/slug/version. The slug and version are first
 * checked as folder names, then the manifest is fetched with a renewable bearer token. Every file
 * path and the free space are checked before any folder is made. The files are fetched on a
 * blocking pool through a VersionFolder; then zip archives at the top of the folder are unpacked
 * and removed. Only after that is the folder kept; any earlier failure returns and leaves the
 * VersionFolder to remove a folder this call made. On success the folder's path is returned as
 * text.
 */
#include "downloader/download_project.hpp"

#include "downloader/api_formats.hpp"
#include "downloader/api_requests.hpp"
#include "downloader/file_download.hpp"
#include "downloader/local_paths.hpp"
#include "downloader/version_folder.hpp"
#include "extractor/zip_extractor.hpp"
#include "platform/ascii.hpp"
#include "platform/files.hpp"

#include <filesystem>
#include <vector>

namespace downloader {

namespace {

namespace fs = std::filesystem;

std::expected<Manifest, std::string> fetch_manifest(platform::HttpClient& client, BearerAuth& auth,
                                                    const DownloadRequest& request) {
    auto response = auth.get(client, manifest_url(request.api_url, request.project_slug, request.version));
    if (!response)
        return fail(Step::FetchManifest, response.error().text());
    // A transport failure and a non-success status fail under different steps; the latter carries
    // the status's text and never reads the body.
    if (!response->is_success())
        return fail(Step::ManifestFetch, platform::http_status_text(response->status()));
    return read_manifest_body(*response);
}

bool has_zip_extension(std::string_view name) {
    // "a.ZIP" passes, ".zip" fails because its dot is the first character, and "zip" fails for
    // having no dot at all.
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    return platform::equals_ignoring_ascii_case(name.substr(dot + 1), "zip");
}

// The regular files (links followed) named *.zip at the top of `folder`, in listing order.
// Entries that cannot be read are skipped; only the names that end in .zip are looked at.
// Listed before unpacking starts, so archives that an unpacking places there are left as they are.
std::expected<std::vector<fs::path>, std::string> top_level_archives(const fs::path& folder) {
    auto listing = platform::DirListing::open(folder.string());
    if (!listing)
        return fail(Step::ReadDir, listing.error());
    std::vector<fs::path> archives;
    for (auto name = listing->next_name(); name && *name; name = listing->next_name()) {
        if (!has_zip_extension(**name))
            continue;
        fs::path archive = folder / **name;
        if (auto target = platform::metadata(archive.string());
            target && target->kind == platform::FileKind::File)
            archives.push_back(std::move(archive));
    }
    return archives;
}

} // namespace

std::expected<void, std::string> unpack_top_level_archives(framework::Runtime& runtime,
                                                           const fs::path& folder) {
    auto archives = top_level_archives(folder);
    if (!archives)
        return std::unexpected(archives.error());
    for (const fs::path& archive : *archives) {
        // The identity taken before extraction lets the later comparison tell whether the
        // archive's own name now holds a different file.
        auto before = platform::metadata(archive.string());
        auto extracted = orvik::extractor::extract_zip_archive(runtime, archive.string(), folder.string());
        if (!extracted)
            return std::unexpected(extracted.error());
        // An entry of the archive's own name has taken its place: that file stays.
        auto after = platform::metadata(archive.string());
        // When either metadata call fails, the identities cannot be compared and the archive is
        // removed anyway; a failed removal is ignored.
        if (before && after && before->identity != after->identity)
            continue;
        (void)platform::remove_file(archive.string());
    }
    return {};
}

std::expected<std::string, std::string> download_project(const framework::AppHandle& app,
                                                         const DownloadRequest& request) {
    if (auto valid = check_folder_name("project slug", request.project_slug); !valid)
        return std::unexpected(valid.error());
    if (auto valid = check_folder_name("version", request.version); !valid)
        return std::unexpected(valid.error());

    platform::HttpClient client;
    BearerAuth auth(request.token, renewal_from_page(app));
    auto manifest = fetch_manifest(client, auth, request);
    if (!manifest)
        return std::unexpected(manifest.error());
    for (const ManifestFile& file : manifest->files) {
        // Every path is checked before anything is created, so one bad path rejects the whole
        // manifest with nothing written.
        if (auto valid = check_relative_path(file.path); !valid)
            return std::unexpected(valid.error());
    }

    // The same total drives progress reporting and the free-space check.
    std::uint64_t total = total_size(manifest->files);
    ProgressReporter progress(app, request.project_slug, total);

    fs::path version_path = fs::path(request.install_dir) / request.project_slug / request.version;
    // Free space is checked before the folder is created, so a shortage leaves nothing on disk.
    if (auto room = check_free_space(version_path, total); !room)
        return std::unexpected(room.error());
    // A failure from here on removes the version folder again when this call made it.
    auto folder = VersionFolder::create(app.runtime(), version_path);
    if (!folder)
        return std::unexpected(folder.error());

    // Each file's address is made when its turn comes.
    NextFile files = [&, at = manifest->files.begin()]() mutable -> std::optional<FileToFetch> {
        if (at == manifest->files.end())
            return std::nullopt;
        // The record's fields are views into the manifest's packed list; they are turned into
        // owned strings at once.
        const ManifestFile file = *at++;
        return FileToFetch{
            .url = file_url(request.api_url, request.project_slug, request.version, file.path),
            .path = std::string(file.path),
            .sha256 = std::string(file.sha256),
            .size = file.size,
        };
    };
    // A failure to run the fetch on the pool is reported under Step::WriteFile.
    auto fetched = on_blocking_pool(app.runtime(), Step::WriteFile,
                                    [&] { return folder->fetch(client, auth, files, progress); });
    if (!fetched)
        return std::unexpected(fetched.error());

    // Unpacking comes before keep(), so a failed unpack also removes a version folder that this
    // call made.
    if (auto unpacked = unpack_top_level_archives(app.runtime(), folder->path()); !unpacked)
        return std::unexpected(unpacked.error());
    // From here on the folder stays, even though the call may still return.
    folder->keep();
    return path_text(folder->path());
}

} // namespace downloader
