#pragma once

#include "framework/runtime.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The folders of installed projects: naming the executable, measuring, removing.
// Paths are handed to the system as the page sent them.
namespace launcher {

// An entry's full path: `folder` and `name` with a '/' between them, unless `folder`
// already ends in '/' or '\'.
[[nodiscard]] std::string entry_path(std::string_view folder, std::string_view name);

// True when the text after the name's last '.' is "exe" in any ASCII case. A name without
// '.', one whose only '.' is its first character, and ".." have no extension.
[[nodiscard]] bool has_exe_extension(std::string_view name);

// The full path of the first file (links followed) with the extension exe directly inside
// `dir_path`, in the system's listing order. The projects are Windows builds, so the .exe
// rule is what names their program; files that merely carry the execute bit do not count
// (unpacked archives and shell helpers often have it). A listing that breaks off ends the
// search. Errors: "Directory not found: " and `dir_path`; "Cannot read dir: " and the
// cause; "No .exe found in " and `dir_path`.
[[nodiscard]] std::expected<std::string, std::string> find_exe_in_dir(const std::string& dir_path);

// The bytes in the tree at `dir_path`: the sum of every non-folder entry's own size. A link
// counts as a link (its own size) and is never walked, and a folder mounted inside the tree is
// not walked either, so each folder counts once and the count ends however the links run. The
// walk works at any depth with a few open descriptors; wide trees are measured by a few tasks
// of `runtime`'s blocking pool. 0 when `dir_path` is missing or not a folder. Error: "Failed to
// calculate size: " and the cause.
[[nodiscard]] std::expected<std::uint64_t, std::string> get_directory_size(const std::string& dir_path,
                                                                           framework::Runtime& runtime);

// Removes the folder tree at `install_path` on the runtime's blocking pool, links not
// followed and no other mount entered; a missing path is already uninstalled. Refused first,
// with nothing removed: an empty or relative path, one with "." or ".." components, "/", and
// the user's home folder or any folder above it. Error: "Failed to uninstall: " and the cause
// ("background task failed" when the pool's job ends without a result).
[[nodiscard]] std::expected<bool, std::string> uninstall_project(const std::string& install_path,
                                                                 framework::Runtime& runtime);

} // namespace launcher
