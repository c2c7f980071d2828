/*
 * Checks the slugs, versions and server paths that become parts of local paths, and splits paths
 * on both "/" and "\". check_relative_path decides by the text alone; path_names then gives the
 * names that folder walks descend through. Free space is measured on the nearest existing ancestor
 * of the target folder.
 */
#include "downloader/local_paths.hpp"

#include "platform/ascii.hpp"
#include "platform/disk_space.hpp"
#include "platform/files.hpp"

#include <string>
#include <vector>

namespace downloader {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The components of `path` between its separators, empty ones included.
std::vector<std::string_view> components(std::string_view path) {
    // For example, "a//b/" gives ["a","","b",""], and "" gives [""], because the loop also runs at
    // start == size.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Only a whole component equal to ".." counts, so "..a" and "a..b" pass.
bool has_parent_component(std::string_view path) {
    for (std::string_view part : components(path)) {
        if (part == "..")
            return true;
    }
    return false;
}

// The nearest of `folder` and its ancestors that exists.
std::filesystem::path nearest_existing(std::filesystem::path folder) {
    // Climbs while the folder cannot be read and a relative part remains: a missing /data/games/x
    // becomes /data/games. A relative path that runs out becomes empty, and "." then measures the
    // current folder.
    while (!platform::metadata(folder.string()) && folder.has_relative_path())
        folder = folder.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

} // namespace

std::vector<std::string_view> path_names(std::string_view path) {
    std::vector<std::string_view> names = components(path);
    // For example, "a\\./b//" gives ["a","b"].
    std::erase_if(names, [](std::string_view part) { return part.empty() || part == "."; });
    return names;
}

std::expected<void, std::string> check_folder_name(std::string_view what, std::string_view value) {
    // The explicit length 4 keeps NUL among the searched characters; a plain literal would end
    // before it.
    bool plain = !value.empty() && value != "." && value != ".." &&
                 value.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    if (!plain)
        return std::unexpected(invalid_name_text(what, value));
    return {};
}

std::expected<void, std::string> check_relative_path(std::string_view path) {
    bool absolute = !path.empty() && is_separator(path.front());
    // "C:foo" is refused by the drive test even with no separator after the colon.
    bool drive = path.size() >= 2 && platform::is_ascii_alpha(path[0]) && path[1] == ':';
    bool nul = path.find('\0') != std::string_view::npos;
    if (absolute || drive || nul || has_parent_component(path))
        return std::unexpected(refused_path_text(path));
    return {};
}

std::expected<void, std::string> check_free_space(const std::filesystem::path& folder, std::uint64_t needed) {
    std::filesystem::path existing = nearest_existing(folder);
    auto available = platform::available_space(existing);
    // Unreadable free space refuses nothing, and needed equal to the space available passes.
    if (!available || needed <= *available)
        return {};
    // The text names the ancestor that was measured, not the requested folder.
    return std::unexpected(no_room_text(needed, *available, existing));
}

} // namespace downloader
