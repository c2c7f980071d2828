/*
 * Holds an in-memory catalogue of projects and, per project slug, a list of stored versions whose
 * files carry shared bytes and a SHA-256 digest. put_version appends, so the last element of a
 * project's list is the newest version put, which project_json reports as latest. Manifests and
 * diffs are built from these files, but the sha256 and size shown for each file come from a
 * caller-supplied listing, which is given the file's download path. A diff is answered only for a
 * (slug, from, to) triple registered with offer_diff.
 */
#include "catalogue.hpp"

#include "encoding.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_map>

namespace dev_api {

// For example slug "demo", version "1.0" and path "bin/app" give
// "/api/dl/demo/versions/1.0/download/bin/app".
std::string download_path(const std::string& slug, const std::string& version, const std::string& file_path) {
    return "/api/dl/" + slug + "/versions/" + version + "/download/" + file_path;
}

// UTC, to whole seconds, in the form YYYY-MM-DDTHH:MM:SSZ.
std::string iso_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The id is the slug; description and cover image are left out when absent instead of being null.
Json catalog_project_json(const CatalogProject& project) {
    Json json = {{"id", project.slug}, {"slug", project.slug}, {"name", project.name}};
    if (project.description) {
        json["description"] = *project.description;
    }
    json["category"] = project.category;
    if (project.cover_image_url) {
        json["coverImageUrl"] = *project.cover_image_url;
    }
    json["updatedAt"] = project.updated_at;
    return json;
}

// A project with the same slug is replaced in place and keeps its position in the list.
void Catalogue::add_project(CatalogProject project) {
    auto same = std::ranges::find(m_projects, project.slug, &CatalogProject::slug);
    if (same != m_projects.end()) {
        *same = std::move(project);
        return;
    }
    m_projects.push_back(std::move(project));
}

// A duplicate path fails the whole call before the catalogue is touched, because the files are
// gathered into a local StoredVersion first.
std::expected<void, std::string> Catalogue::put_version(const std::string& slug, const std::string& version,
                                                        Files files, std::string changelog) {
    if (slug.empty() || version.empty()) {
        return std::unexpected("a version needs a project slug and a version text");
    }
    StoredVersion stored{version, std::move(changelog), {}};
    for (auto& file : files) {
        if (std::ranges::find(stored.files, file.path, &StoredFile::path) != stored.files.end()) {
            return std::unexpected("the file " + file.path + " is listed twice in " + slug + " " + version);
        }
        auto digest = sha256_hex(file.bytes);
        stored.files.push_back({std::move(file.path),
                                std::make_shared<const std::string>(std::move(file.bytes)),
                                std::move(digest)});
    }
    if (std::ranges::find(m_projects, slug, &CatalogProject::slug) == m_projects.end()) {
        // A version for an unknown slug creates a bare project named after the slug, in category
        // "game", updated now.
        m_projects.push_back(
            {slug, slug, std::nullopt, "game", std::nullopt, iso_time(std::chrono::system_clock::now())});
    }
    auto& versions = m_versions[slug];
    // A version with the same text is removed and appended again, so putting it again makes it the
    // latest.
    std::erase_if(versions, [&](const StoredVersion& v) { return v.version == version; });
    versions.push_back(std::move(stored));
    return {};
}

void Catalogue::offer_diff(const std::string& slug, const std::string& from, const std::string& to) {
    m_diffs.emplace(slug, from, to);
}

Json Catalogue::projects_json(std::optional<std::size_t> limit) const {
    Json list = Json::array();
    for (const auto& project : m_projects) {
        // A limit of 0 gives an empty list; no limit gives every project.
        if (limit && list.size() >= *limit) {
            break;
        }
        list.push_back(catalog_project_json(project));
    }
    return {{"projects", std::move(list)}};
}

std::optional<Json> Catalogue::project_json(const std::string& slug) const {
    auto project = std::ranges::find(m_projects, slug, &CatalogProject::slug);
    if (project == m_projects.end()) {
        return std::nullopt;
    }
    Json latest = nullptr;
    // "Latest" is the version put last, not the highest version text; latestVersion is null when
    // the project has none.
    if (auto versions = m_versions.find(slug); versions != m_versions.end() && !versions->second.empty()) {
        const auto& last = versions->second.back();
        std::uint64_t total = 0;
        for (const auto& file : last.files) {
            total += file.bytes->size();
        }
        latest = {{"version", last.version}, {"changelog", last.changelog}, {"totalSize", total}};
    }
    return Json{{"project", catalog_project_json(*project)}, {"latestVersion", std::move(latest)}};
}

// The pointer points into the project's vector, so it stays valid only until that project's
// versions change.
const StoredVersion* Catalogue::find_version(const std::string& slug, const std::string& version) const {
    auto versions = m_versions.find(slug);
    if (versions == m_versions.end()) {
        return nullptr;
    }
    auto found = std::ranges::find(versions->second, version, &StoredVersion::version);
    return found == versions->second.end() ? nullptr : &*found;
}

std::optional<Json> Catalogue::manifest_json(const std::string& slug, const std::string& version,
                                             const ListingOf& listing) const {
    const auto* stored = find_version(slug, version);
    if (!stored) {
        return std::nullopt;
    }
    Json files = Json::array();
    for (const auto& file : stored->files) {
        auto listed = listing(download_path(slug, version, file.path), file);
        files.push_back({{"path", file.path}, {"sha256", listed.sha256}, {"size", listed.size}});
    }
    return Json{{"project", slug}, {"version", version}, {"files", std::move(files)}};
}

std::optional<Json> Catalogue::diff_json(const std::string& slug, const std::string& to,
                                         const std::string& from, const ListingOf& listing) const {
    const auto* old_version = find_version(slug, from);
    const auto* new_version = find_version(slug, to);
    // The triple must have been offered in exactly this direction; offering 1.0 to 2.0 does not
    // allow 2.0 to 1.0.
    if (!old_version || !new_version || !m_diffs.contains({slug, from, to})) {
        return std::nullopt;
    }
    std::unordered_map<std::string, const StoredFile*> old_files;
    for (const auto& file : old_version->files) {
        old_files.emplace(file.path, &file);
    }
    Json added = Json::array();
    Json modified = Json::array();
    std::uint64_t unchanged = 0;
    std::uint64_t download_size = 0;
    for (const auto& file : new_version->files) {
        auto old_file = old_files.find(file.path);
        // Unchanged means the same path with the same stored digest; the listing's digest is not
        // compared.
        if (old_file != old_files.end() && old_file->second->sha256 == file.sha256) {
            ++unchanged;
            continue;
        }
        auto listed = listing(download_path(slug, to, file.path), file);
        // downloadSize counts only added and modified files. For example, old {a, b} and new {a',
        // c} give modified [a], added [c], removed [b], unchangedCount 0.
        download_size += listed.size;
        Json entry = {{"path", file.path}, {"sha256", listed.sha256}, {"size", listed.size}};
        (old_file == old_files.end() ? added : modified).push_back(std::move(entry));
    }
    Json removed = Json::array();
    for (const auto& file : old_version->files) {
        if (std::ranges::find(new_version->files, file.path, &StoredFile::path) == new_version->files.end()) {
            removed.push_back(file.path);
        }
    }
    Json diff = {{"added", std::move(added)},
                 {"modified", std::move(modified)},
                 {"removed", std::move(removed)},
                 {"unchangedCount", unchanged},
                 {"downloadSize", download_size}};
    return Json{{"from", from}, {"to", to}, {"diff", std::move(diff)}};
}

const StoredFile* Catalogue::find_file(const std::string& slug, const std::string& version,
                                       const std::string& path) const {
    const auto* stored = find_version(slug, version);
    if (!stored) {
        return nullptr;
    }
    auto found = std::ranges::find(stored->files, path, &StoredFile::path);
    return found == stored->files.end() ? nullptr : &*found;
}

} // namespace dev_api
