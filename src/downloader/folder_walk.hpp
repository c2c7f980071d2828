#pragma once

#include "platform/files.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace downloader {

// The way from a version folder to the files of one call, taken one name at a time relative to
// open folders (platform::OpenFolder): no link inside the version folder is ever followed, and
// no file costs a walk of its whole path from the root. The folders on the way to the last file
// stay open, so that the next file in the same folder costs no look-up at all.
class FolderWalk {
  public:
    [[nodiscard]] static std::expected<FolderWalk, std::string> open(const std::filesystem::path& folder);

    // A checked server path: its folders, its own name, and what the check found of them.
    struct Checked {
        std::vector<std::string> folders;
        std::string name;          // empty for a path that names the version folder itself
        bool file_missing = false; // nothing at all is at the name
    };

    // Run right before the file is requested: refuses, with the path check's text, a `path`
    // (already passed by check_relative_path) whose existing part leads through a link inside
    // the folder, its own last name included. What does not exist yet is made later as real
    // folders (make_folders).
    [[nodiscard]] std::expected<Checked, std::string> check(std::string_view path);

    // Makes the folders of `checked` that are missing (links never followed) and answers the
    // one that holds the file; the error is the system's text, as create_folders gives it.
    [[nodiscard]] std::expected<const platform::OpenFolder*, std::string>
    make_folders(const Checked& checked);

  private:
    explicit FolderWalk(platform::OpenFolder root) : m_root(std::move(root)) {}

    [[nodiscard]] const platform::OpenFolder& deepest() const {
        return m_open.empty() ? m_root : m_open.back().second;
    }
    // Keeps the open folders that `folders` begins with, and closes the others.
    void keep_common_start(const std::vector<std::string>& folders);

    platform::OpenFolder m_root;
    // The folders below the root that the last path led through, from the top down.
    std::vector<std::pair<std::string, platform::OpenFolder>> m_open;
};

} // namespace downloader
