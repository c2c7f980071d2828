#include "downloader/update_project.hpp"

#include "downloader/api_formats.hpp"
#include "downloader/api_requests.hpp"
#include "downloader/download_project.hpp"
#include "downloader/file_download.hpp"
#include "downloader/local_paths.hpp"
#include "downloader/version_folder.hpp"
#include "platform/folder_transaction.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <unordered_set>

namespace downloader {

namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> check_diff_paths(const DiffData& diff) {
    for (const auto* list : {&diff.added, &diff.modified}) {
        for (const DiffFile& file : *list) {
            if (auto valid = check_relative_path(file.path); !valid)
                return valid;
        }
    }
    for (std::string_view path : diff.removed) {
        if (auto valid = check_relative_path(path); !valid)
            return valid;
    }
    return {};
}

// The new version's manifest. Its status is not looked at: whatever body comes is read as
// the manifest, so an error answer fails to parse.
std::expected<Manifest, std::string> fetch_new_manifest(platform::HttpClient& client,
                                                        const platform::HttpHeader& auth,
                                                        const UpdateRequest& request) {
    auto response = client.get(manifest_url(request.api_url, request.project_slug, request.latest_version),
                               std::span(&auth, 1));
    if (!response)
        return std::unexpected("Manifest fetch failed: " + response.error().text());
    auto manifest = read_manifest_body(*response);
    if (!manifest)
        return std::unexpected(manifest.error());
    for (const ManifestFile& file : manifest->files) {
        if (auto valid = check_relative_path(file.path); !valid)
            return std::unexpected(valid.error());
    }
    return std::move(*manifest);
}

std::unordered_set<std::string> collect_changed_paths(const DiffData& diff) {
    std::unordered_set<std::string> changed;
    for (const DiffFile& file : diff.added)
        changed.emplace(file.path);
    for (const DiffFile& file : diff.modified)
        changed.emplace(file.path);
    return changed;
}

enum class CarryOver { Complete, Incomplete };

using platform::FolderTransaction;
using Found = FolderTransaction::Found;

// Copies each unchanged file of the new manifest from the old version folder (`old_folder`, none
// when it cannot be opened). A file that cannot be carried over whole (missing there, not a plain
// file, a copy that fails) ends the phase as incomplete; a path through a link in either folder
// is refused. When both versions are one folder, each file is only checked. Blocking.
std::expected<CarryOver, std::string> carry_over_unchanged(const Manifest& manifest,
                                                           const std::unordered_set<std::string>& changed,
                                                           std::optional<FolderTransaction>& old_folder,
                                                           FolderTransaction& new_folder) {
    bool in_place = old_folder && old_folder->same_folder(new_folder);
    for (const ManifestFile& file : manifest.files) {
        if (changed.contains(std::string(file.path)))
            continue;
        std::vector<std::string_view> names = path_names(file.path);
        Found old_entry = old_folder ? old_folder->look_up(names) : Found::Nothing;
        if (old_entry == Found::ThroughLink || new_folder.look_up(names) == Found::ThroughLink)
            return std::unexpected(refused_path_text(file.path));
        if (old_entry != Found::File)
            return CarryOver::Incomplete;
        if (in_place)
            continue;
        auto copied = new_folder.copy_in(*old_folder, names);
        if (!copied || *copied != FolderTransaction::Copied::Done)
            return CarryOver::Incomplete;
    }
    return CarryOver::Complete;
}

// Deletes each `removed` entry from the new version folder; a failure is ignored, a path
// through a link is refused. Blocking.
std::expected<void, std::string> delete_removed(const DiffData& diff, FolderTransaction& new_folder) {
    for (std::string_view path : diff.removed) {
        auto removed = new_folder.remove(path_names(path));
        if (removed && *removed == Found::ThroughLink)
            return std::unexpected(refused_path_text(path));
    }
    return {};
}

// Removes the old version folder once the update has succeeded; left alone while another call
// holds it, and when it is the new version's folder too. Blocking.
void remove_old_folder(const fs::path& old_path, FolderTransaction& new_folder) {
    auto old_folder = FolderTransaction::open(old_path.string());
    if (!old_folder || !*old_folder || (*old_folder)->same_folder(new_folder))
        return;
    (void)(*old_folder)->remove_folder();
}

// The added files, then the modified ones; each file's address is made when its turn comes.
NextFile changed_files(const UpdateRequest& request, const DiffData& diff) {
    std::array lists{&diff.added, &diff.modified};
    return [&request, lists, list = std::size_t{0},
            at = diff.added.begin()]() mutable -> std::optional<FileToFetch> {
        while (at == lists[list]->end()) {
            if (list + 1 == lists.size())
                return std::nullopt;
            at = lists[++list]->begin();
        }
        const DiffFile file = *at++;
        return FileToFetch{
            .url = file_url(request.api_url, request.project_slug, request.latest_version, file.path),
            .path = std::string(file.path),
            .sha256 = std::string(file.sha256),
            .size = file.size,
        };
    };
}

// The newer version downloaded whole into its folder; the old version folder stays.
std::expected<std::string, std::string> download_whole(const framework::AppHandle& app,
                                                       const UpdateRequest& request) {
    return download_project(app, DownloadRequest{
                                     .api_url = request.api_url,
                                     .token = request.token,
                                     .project_slug = request.project_slug,
                                     .version = request.latest_version,
                                     .install_dir = request.install_dir,
                                 });
}

// Builds the new version folder from the diff: carry-over, downloads, removals, and finally
// the removal of the old version folder. When an unchanged file cannot be carried over, the
// newer version is downloaded whole instead: answering success with files missing would leave
// a broken install.
std::expected<std::string, std::string> apply_diff(const framework::AppHandle& app,
                                                   const UpdateRequest& request, platform::HttpClient& client,
                                                   const platform::HttpHeader& auth, const DiffData& diff) {
    framework::Runtime& runtime = app.runtime();
    fs::path project_folder = fs::path(request.install_dir) / request.project_slug;
    fs::path old_folder = project_folder / request.current_version;
    // A failure from here on removes the new version folder again when this call made it.
    auto new_folder = VersionFolder::create(runtime, project_folder / request.latest_version);
    if (!new_folder)
        return std::unexpected(new_folder.error());

    auto manifest = fetch_new_manifest(client, auth, request);
    if (!manifest)
        return std::unexpected(manifest.error());
    std::uint64_t needed = total_size(manifest->files);
    if (auto room = check_free_space(new_folder->path(), needed); !room)
        return std::unexpected(room.error());

    std::unordered_set<std::string> changed = collect_changed_paths(diff);
    ProgressReporter progress(app, request.project_slug, diff.download_size);
    auto carried = runtime.spawn_blocking([&] {
        auto old = FolderTransaction::open_to_read(old_folder.string());
        std::optional<FolderTransaction> source;
        if (old)
            source.emplace(std::move(*old));
        return carry_over_unchanged(*manifest, changed, source, new_folder->held());
    });
    if (carried && !*carried)
        return std::unexpected(carried->error());
    if (!carried || **carried == CarryOver::Incomplete) {
        new_folder->discard();
        return download_whole(app, request);
    }

    NextFile files = changed_files(request, diff);
    auto fetched = on_blocking_pool(
        runtime, "Failed to write file: ", [&] { return new_folder->fetch(client, auth, files, progress); });
    if (!fetched)
        return std::unexpected(fetched.error());
    auto removed = runtime.spawn_blocking([&] { return delete_removed(diff, new_folder->held()); });
    if (removed && !*removed)
        return std::unexpected(removed->error());

    new_folder->keep();
    (void)runtime.spawn_blocking([&] { remove_old_folder(old_folder, new_folder->held()); });
    return path_text(new_folder->path());
}

} // namespace

std::expected<std::string, std::string> update_project(const framework::AppHandle& app,
                                                       const UpdateRequest& request) {
    if (auto valid = check_folder_name("project slug", request.project_slug); !valid)
        return std::unexpected(valid.error());
    if (auto valid = check_folder_name("current version", request.current_version); !valid)
        return std::unexpected(valid.error());
    if (auto valid = check_folder_name("latest version", request.latest_version); !valid)
        return std::unexpected(valid.error());

    platform::HttpClient client;
    platform::HttpHeader auth = bearer(request.token);
    // Asked under the newer version; without a diff the newer version is downloaded whole.
    auto diff_document = fetch_diff(client, auth, request.api_url, request.project_slug,
                                    request.latest_version, request.current_version, "Diff fetch failed: ");
    if (!diff_document)
        return std::unexpected(diff_document.error());
    if (!diff_document->has_value())
        return download_whole(app, request);
    const DiffData& diff = (*diff_document)->diff;
    if (auto valid = check_diff_paths(diff); !valid)
        return std::unexpected(valid.error());
    return apply_diff(app, request, client, auth, diff);
}

} // namespace downloader
