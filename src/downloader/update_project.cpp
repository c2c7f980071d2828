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
std::expected<Manifest, std::string> fetch_new_manifest(platform::HttpClient& client, BearerAuth& auth,
                                                        const UpdateRequest& request) {
    auto response =
        auth.get(client, manifest_url(request.api_url, request.project_slug, request.latest_version));
    if (!response)
        return fail(Step::ManifestFetch, response.error().text());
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

using platform::FolderTransaction;
using Found = FolderTransaction::Found;

// Copies each unchanged file of the new manifest from the old version folder (`old_folder`, none
// when it cannot be opened), and answers the ones that cannot be carried over whole (missing
// there, not a plain file, a copy that fails): those are fetched like added files. A path through
// a link in either folder is refused. When both versions are one folder, each file is only
// checked. Blocking.
std::expected<PackedList<ManifestFile>, std::string>
carry_over_unchanged(const Manifest& manifest, const std::unordered_set<std::string>& changed,
                     std::optional<FolderTransaction>& old_folder, FolderTransaction& new_folder) {
    bool in_place = old_folder && old_folder->same_folder(new_folder);
    PackedList<ManifestFile> not_carried;
    for (const ManifestFile& file : manifest.files) {
        if (changed.contains(std::string(file.path)))
            continue;
        std::vector<std::string_view> names = path_names(file.path);
        Found old_entry = old_folder ? old_folder->look_up(names) : Found::Nothing;
        if (old_entry == Found::ThroughLink || new_folder.look_up(names) == Found::ThroughLink)
            return std::unexpected(refused_path_text(file.path));
        if (old_entry != Found::File) {
            not_carried.push_back(file);
            continue;
        }
        if (in_place)
            continue;
        auto copied = new_folder.copy_in(*old_folder, names);
        if (!copied || *copied != FolderTransaction::Copied::Done)
            not_carried.push_back(file);
    }
    return not_carried;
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

FileToFetch new_version_file(const UpdateRequest& request, std::string_view path, std::string_view sha256,
                             std::uint64_t size) {
    return {
        .url = file_url(request.api_url, request.project_slug, request.latest_version, path),
        .path = std::string(path),
        .sha256 = std::string(sha256),
        .size = size,
    };
}

// The added files, then the modified ones, then the unchanged ones that could not be carried over
// (their digest and size from the new manifest); each file's address is made when its turn comes.
NextFile files_to_fetch(const UpdateRequest& request, const DiffData& diff,
                        const PackedList<ManifestFile>& not_carried) {
    std::array lists{&diff.added, &diff.modified};
    return [&request, &not_carried, lists, list = std::size_t{0}, at = diff.added.begin(),
            unchanged = not_carried.begin()]() mutable -> std::optional<FileToFetch> {
        while (list < lists.size() && at == lists[list]->end()) {
            if (++list < lists.size())
                at = lists[list]->begin();
        }
        if (list < lists.size()) {
            const DiffFile file = *at++;
            return new_version_file(request, file.path, file.sha256, file.size);
        }
        if (unchanged == not_carried.end())
            return std::nullopt;
        const ManifestFile file = *unchanged++;
        return new_version_file(request, file.path, file.sha256, file.size);
    };
}

// Where the old version folder goes in the one step that commits an update: a hidden name beside
// it, fixed so that what a kill leaves there can be found again.
fs::path retired_folder(const UpdateRequest& request) {
    return fs::path(request.install_dir) / request.project_slug / (".removing-" + request.current_version);
}

// Removes the folder at `path` when no other call holds it; a missing one is no error. Blocking.
void remove_unheld(const fs::path& path) {
    auto folder = FolderTransaction::open(path.string());
    if (folder && *folder)
        (void)(*folder)->remove_folder();
}

// Ends a successful update: the old version folder goes, unless it is the new one or another call
// holds it. It is first renamed aside in one step (the commit), then removed, so that after a kill
// at any moment either the old version folder stands whole under its name, or it is gone and the
// new version folder is complete; what a kill leaves of the renamed folder goes with the next
// update from that version, or through uninstall_project. When the new version folder is no longer
// at its name (it was removed meanwhile), the old one stays and the call fails. Blocking.
std::expected<void, std::string> retire_old_version(const UpdateRequest& request, const fs::path& new_path,
                                                    FolderTransaction& new_folder) {
    auto at_its_name = FolderTransaction::open_to_read(new_path.string());
    if (!at_its_name || !at_its_name->same_folder(new_folder))
        return std::unexpected(new_folder_removed_text(new_path));
    fs::path old_path = fs::path(request.install_dir) / request.project_slug / request.current_version;
    auto old_folder = FolderTransaction::open(old_path.string());
    if (!old_folder || !*old_folder || (*old_folder)->same_folder(new_folder))
        return {};
    fs::path retired = retired_folder(request);
    remove_unheld(retired);
    std::error_code error;
    fs::rename(old_path, retired, error);
    if (error) {
        (void)(*old_folder)->remove_folder();
        return {};
    }
    old_folder->reset();
    remove_unheld(retired);
    return {};
}

// The newer version downloaded whole into its folder, with the token that the update's requests
// carry by now, then the old version folder goes.
std::expected<std::string, std::string> download_whole(const framework::AppHandle& app,
                                                       const UpdateRequest& request, const BearerAuth& auth) {
    auto folder = download_project(app, DownloadRequest{
                                            .api_url = request.api_url,
                                            .token = auth.token(),
                                            .project_slug = request.project_slug,
                                            .version = request.latest_version,
                                            .install_dir = request.install_dir,
                                        });
    if (!folder)
        return folder;
    auto retired = app.runtime().spawn_blocking(
        [&]() -> std::expected<void, std::string> {
            auto held = FolderTransaction::open_to_read(*folder);
            if (!held)
                return std::unexpected(new_folder_removed_text(*folder));
            return retire_old_version(request, fs::path(*folder), *held);
        },
        framework::fixed_panic_text(background_task_failed));
    if (!retired)
        return std::unexpected(retired.error());
    return folder;
}

// Builds the new version folder from the diff: carry-over, downloads (the changed files and the
// unchanged ones that could not be carried over), removals, the unpacking of the top-level
// archives as a download does it, and finally the old version folder goes.
std::expected<std::string, std::string> apply_diff(const framework::AppHandle& app,
                                                   const UpdateRequest& request, platform::HttpClient& client,
                                                   BearerAuth& auth, const DiffData& diff) {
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
    auto carried = runtime.spawn_blocking(
        [&] {
            auto old = FolderTransaction::open_to_read(old_folder.string());
            std::optional<FolderTransaction> source;
            if (old)
                source.emplace(std::move(*old));
            return carry_over_unchanged(*manifest, changed, source, new_folder->held());
        },
        [](const std::string& description) { return failure_text(Step::WriteFile, description); });
    if (!carried)
        return std::unexpected(carried.error());
    for (const ManifestFile& file : *carried)
        progress.add_to_total(file.size);

    NextFile files = files_to_fetch(request, diff, *carried);
    auto fetched = on_blocking_pool(runtime, Step::WriteFile,
                                    [&] { return new_folder->fetch(client, auth, files, progress); });
    if (!fetched)
        return std::unexpected(fetched.error());
    // Removals that fail are ignored, also all of them at once.
    auto removed =
        runtime.spawn_blocking([&] { return delete_removed(diff, new_folder->held()); },
                               [](const std::string&) { return std::expected<void, std::string>(); });
    if (!removed)
        return std::unexpected(removed.error());
    if (auto unpacked = unpack_top_level_archives(runtime, new_folder->path()); !unpacked)
        return std::unexpected(unpacked.error());

    new_folder->keep();
    auto retired = runtime.spawn_blocking(
        [&] { return retire_old_version(request, new_folder->path(), new_folder->held()); },
        framework::fixed_panic_text(background_task_failed));
    if (!retired)
        return std::unexpected(retired.error());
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
    BearerAuth auth(request.token, renewal_from_page(app));
    // Asked under the newer version; without a diff the newer version is downloaded whole.
    auto diff_document = fetch_diff(client, auth, request.api_url, request.project_slug,
                                    request.latest_version, request.current_version, Step::DiffFetch);
    if (!diff_document)
        return std::unexpected(diff_document.error());
    if (!diff_document->has_value())
        return download_whole(app, request, auth);
    const DiffData& diff = (*diff_document)->diff;
    if (auto valid = check_diff_paths(diff); !valid)
        return std::unexpected(valid.error());
    return apply_diff(app, request, client, auth, diff);
}

} // namespace downloader
