/*
 * Walks server paths down from an opened version folder one name at a time. The chain of folders
 * opened for the previous path stays in m_open, so the next file in the same folder reuses it. For
 * each file, check runs first: it only opens folders that already exist and refuses links.
 * make_folders then creates what check found missing, resuming from the same kept chain. Both
 * calls first trim m_open to the part it shares with the new path.
 */
#include "downloader/folder_walk.hpp"

#include "downloader/local_paths.hpp"
#include "platform/os_error.hpp"

#include <cerrno>

namespace downloader {

namespace {

using Reason = platform::OpenFolder::SubFolderFailure::Reason;

} // namespace

// The root is opened once, and its failure text is passed up unchanged.
std::expected<FolderWalk, std::string> FolderWalk::open(const std::filesystem::path& folder) {
    auto root = platform::OpenFolder::open(folder.string());
    if (!root)
        return std::unexpected(root.error());
    return FolderWalk(std::move(*root));
}

// Compares names position by position: open [a,b,c] with folders [a,b,d,e] keeps [a,b], and an
// empty folders list closes all. This keeps deepest() the parent of the next name to open.
void FolderWalk::keep_common_start(const std::vector<std::string>& folders) {
    std::size_t common = 0;
    while (common < m_open.size() && common < folders.size() && m_open[common].first == folders[common])
        ++common;
    m_open.erase(m_open.begin() + static_cast<std::ptrdiff_t>(common), m_open.end());
}

std::expected<FolderWalk::Checked, std::string> FolderWalk::check(std::string_view path) {
    Checked checked;
    for (std::string_view name : path_names(path))
        checked.folders.emplace_back(name);
    // A path with no names, such as "" or "./", names the version folder itself: no folders, an
    // empty name, file_missing false, and nothing is looked up.
    if (checked.folders.empty())
        return checked;
    checked.name = std::move(checked.folders.back());
    checked.folders.pop_back();

    keep_common_start(checked.folders);
    while (m_open.size() < checked.folders.size()) {
        const std::string& next = checked.folders[m_open.size()];
        auto sub = deepest().sub_folder(next);
        if (!sub && sub.error().reason == Reason::Link)
            return std::unexpected(refused_path_text(path));
        if (!sub) {
            // Nothing below it exists (or can be looked at) yet: make_folders tells why.
            checked.file_missing = sub.error().reason == Reason::Missing;
            // The folders opened so far stay in m_open, so make_folders resumes below them.
            return checked;
        }
        m_open.emplace_back(next, std::move(*sub));
    }
    auto own = deepest().entry_metadata(checked.name);
    if (own && *own && (*own)->kind == platform::FileKind::Link)
        return std::unexpected(refused_path_text(path));
    // A failed look-up of the name (the outer error) is not a refusal and leaves file_missing
    // false; only an answer of "nothing there" marks the name as free.
    checked.file_missing = own && !*own;
    return checked;
}

std::expected<const platform::OpenFolder*, std::string> FolderWalk::make_folders(const Checked& checked) {
    keep_common_start(checked.folders);
    while (m_open.size() < checked.folders.size()) {
        const std::string& next = checked.folders[m_open.size()];
        auto sub = deepest().sub_folder(next);
        if (!sub && sub.error().reason == Reason::Missing) {
            if (auto made = deepest().make_folder(next); !made)
                return std::unexpected(made.error());
            // After making the folder it is opened again relative to its parent, so the result is
            // the folder actually made there.
            sub = deepest().sub_folder(next);
        }
        // A link, or a name still missing after being made, ends here with the not-a-directory
        // text; only Other carries the platform's own text.
        if (!sub && sub.error().reason != Reason::Other)
            return std::unexpected(
                platform::os_error_text(ENOTDIR)); // an entry that is no folder is in the way
        if (!sub)
            return std::unexpected(sub.error().text);
        m_open.emplace_back(next, std::move(*sub));
    }
    // Points into m_open or m_root, so it is valid only until the next check or make_folders
    // changes m_open.
    return &deepest();
}

} // namespace downloader
