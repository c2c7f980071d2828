#pragma once

#include "dev_api/server.hpp"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

namespace dev_api {

using Json = nlohmann::ordered_json;
using SharedBytes = std::shared_ptr<const std::string>;

struct StoredFile {
    std::string path;
    SharedBytes bytes;
    std::string sha256;
};

struct StoredVersion {
    std::string version;
    std::string changelog;
    std::vector<StoredFile> files;
};

// What a manifest or a diff says about one file: normally its real digest and size.
struct Listing {
    std::string sha256;
    std::uint64_t size;
};
using ListingOf = std::function<Listing(const std::string& download_path, const StoredFile& file)>;

// The path under which a file of a version is downloaded.
[[nodiscard]] std::string download_path(const std::string& slug, const std::string& version,
                                        const std::string& file_path);

// "2026-01-31T12:00:00Z" for a point in time.
[[nodiscard]] std::string iso_time(std::chrono::system_clock::time_point when);

// Projects, their versions with their files, and the diffs on offer. Not thread-safe: the
// server guards it with its lock.
class Catalogue {
  public:
    void add_project(CatalogProject project);
    // Adds the project with default catalogue data when it is not listed yet.
    [[nodiscard]] std::expected<void, std::string>
    put_version(const std::string& slug, const std::string& version, Files files, std::string changelog);
    void offer_diff(const std::string& slug, const std::string& from, const std::string& to);

    [[nodiscard]] Json projects_json(std::optional<std::size_t> limit) const;
    [[nodiscard]] std::optional<Json> project_json(const std::string& slug) const;
    [[nodiscard]] std::optional<Json> manifest_json(const std::string& slug, const std::string& version,
                                                    const ListingOf& listing) const;
    // The diff from `from` to `to`; none when it is not on offer.
    [[nodiscard]] std::optional<Json> diff_json(const std::string& slug, const std::string& to,
                                                const std::string& from, const ListingOf& listing) const;
    [[nodiscard]] const StoredFile* find_file(const std::string& slug, const std::string& version,
                                              const std::string& path) const;

  private:
    [[nodiscard]] const StoredVersion* find_version(const std::string& slug,
                                                    const std::string& version) const;

    std::vector<CatalogProject> m_projects;                              // in catalogue order
    std::map<std::string, std::vector<StoredVersion>> m_versions;        // by slug, in the order put
    std::set<std::tuple<std::string, std::string, std::string>> m_diffs; // slug, from, to
};

[[nodiscard]] Json catalog_project_json(const CatalogProject& project);

} // namespace dev_api
