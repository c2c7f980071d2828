#include "downloader/update_project.hpp"

#include "downloader/api_formats.hpp"
#include "downloader/api_requests.hpp"
#include "downloader/download_project.hpp"
#include "downloader/file_download.hpp"
#include "downloader/local_paths.hpp"
#include "downloader/version_folder.hpp"
#include "platform/file_handles.hpp"
#include "platform/files.hpp"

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

bool is_same_folder(const fs::path& a, const fs::path& b) {
    if (a == b)
        return true;
    auto first = platform::metadata(a.string());
    auto second = platform::metadata(b.string());
    return first && second && first->identity == second->identity;
}

enum class CarryOver { Complete, Incomplete };

// Copies each unchanged file of the new manifest from the old version folder. A file that
// cannot be carried over whole (missing there, not a plain file, a folder or copy that fails)
// ends the phase as incomplete; a path through a link in either folder is refused. Blocking.
std::expected<CarryOver, std::string> carry_over_unchanged(const Manifest& manifest,
                                                           const std::unordered_set<std::string>& changed,
                                                           const fs::path& old_folder,
                                                           const fs::path& new_folder) {
    bool in_place = is_same_folder(old_folder, new_folder);
    for (const ManifestFile& file : manifest.files) {
        if (changed.contains(std::string(file.path)))
            continue;
        for (const fs::path* folder : {&old_folder, &new_folder}) {
            if (auto safe = check_no_links_inside(*folder, file.path); !safe)
                return std::unexpected(safe.error());
        }
        fs::path source = path_inside(old_folder, file.path);
        auto source_entry = platform::link_metadata(source.string());
        if (!source_entry || source_entry->kind != platform::FileKind::File)
            return CarryOver::Incomplete;
        if (in_place)
            continue;
        fs::path destination = path_inside(new_folder, file.path);
        if (fs::path parent = destination.parent_path();
            !parent.empty() && !platform::create_folders(parent.string()))
            return CarryOver::Incomplete;
        if (!platform::copy_file(source, destination))
            return CarryOver::Incomplete;
    }
    return CarryOver::Complete;
}

// Deletes each `removed` entry from the new version folder; a failure is ignored, a path
// through a link is refused. Blocking.
std::expected<void, std::string> delete_removed(const DiffData& diff, const fs::path& new_folder) {
    for (std::string_view path : diff.removed) {
        if (auto safe = check_no_links_inside(new_folder, path); !safe)
            return safe;
        (void)platform::remove_file(path_inside(new_folder, path).string());
    }
    return {};
}

// The added files, then the modified ones; each file's address and destination are made when
// its turn comes.
NextFile changed_files(const UpdateRequest& request, const DiffData& diff, const fs::path& new_folder) {
    std::array lists{&diff.added, &diff.modified};
    return [&request, &new_folder, lists, list = std::size_t{0},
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
            .destination = path_inside(new_folder, file.path),
            .sha256 = std::string(file.sha256),
            .size = file.size,
        };
    };
}

// The newer version downloaded whole into its folder, with the token that the update's requests
// carry by now; the old version folder stays.
std::expected<std::string, std::string> download_whole(const framework::AppHandle& app,
                                                       const UpdateRequest& request, const BearerAuth& auth) {
    return download_project(app, DownloadRequest{
                                     .api_url = request.api_url,
                                     .token = auth.token(),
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
                                                   BearerAuth& auth, const DiffData& diff) {
    framework::Runtime& runtime = app.runtime();
    fs::path project_folder = fs::path(request.install_dir) / request.project_slug;
    fs::path old_folder = project_folder / request.current_version;
    // A failure from here on removes the new version folder again when this call made it.
    auto new_folder = VersionFolder::create(runtime, project_folder / request.latest_version);
    if (!new_folder)
        return std::unexpected("Failed to create directory: " + new_folder.error());

    auto manifest = fetch_new_manifest(client, auth, request);
    if (!manifest)
        return std::unexpected(manifest.error());
    std::uint64_t needed = total_size(manifest->files);
    if (auto room = check_free_space(new_folder->path(), needed); !room)
        return std::unexpected(room.error());

    std::unordered_set<std::string> changed = collect_changed_paths(diff);
    ProgressReporter progress(app, request.project_slug, diff.download_size);
    auto carried = runtime.spawn_blocking(
        [&] { return carry_over_unchanged(*manifest, changed, old_folder, new_folder->path()); });
    if (carried && !*carried)
        return std::unexpected(carried->error());
    if (!carried || **carried == CarryOver::Incomplete) {
        new_folder->discard();
        return download_whole(app, request, auth);
    }

    NextFile files = changed_files(request, diff, new_folder->path());
    auto fetched = on_blocking_pool(
        runtime, "Failed to write file: ", [&] { return new_folder->fetch(client, auth, files, progress); });
    if (!fetched)
        return std::unexpected(fetched.error());
    auto removed = runtime.spawn_blocking([&] { return delete_removed(diff, new_folder->path()); });
    if (removed && !*removed)
        return std::unexpected(removed->error());

    new_folder->keep();
    // When both versions name the same folder, the old folder is the result: it stays.
    if (!is_same_folder(old_folder, new_folder->path()))
        (void)runtime.spawn_blocking([&] { (void)platform::remove_tree(old_folder.string()); });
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
                                    request.latest_version, request.current_version, "Diff fetch failed: ");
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
