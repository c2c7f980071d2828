#include "launcher/local_files.hpp"

#include "launcher/folder_size.hpp"
#include "launcher/utf8.hpp"
#include "platform/ascii.hpp"
#include "platform/files.hpp"

namespace launcher {

using platform::DirListing;
using platform::FileKind;

std::string entry_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || (path.back() != '/' && path.back() != '\\'))
        path += '/';
    path += name;
    return path;
}

bool has_exe_extension(std::string_view name) {
    if (name == "..")
        return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return platform::equals_ignoring_ascii_case(name.substr(dot + 1), "exe");
}

std::expected<std::string, std::string> find_exe_in_dir(const std::string& dir_path) {
    if (!platform::metadata(dir_path))
        return std::unexpected("Directory not found: " + dir_path);
    auto listing = DirListing::open(dir_path);
    if (!listing)
        return std::unexpected("Cannot read dir: " + listing.error());
    for (;;) {
        auto next = listing->next();
        if (!next || !*next)
            break;
        const platform::DirEntry& entry = **next;
        bool is_file = entry.target && entry.target->kind == FileKind::File;
        if (is_file && has_exe_extension(entry.name))
            return utf8_lossy(entry_path(dir_path, entry.name));
    }
    return std::unexpected("No .exe found in " + dir_path);
}

std::expected<std::uint64_t, std::string> get_directory_size(const std::string& dir_path) {
    auto top = platform::metadata(dir_path);
    if (!top || top->kind != FileKind::Directory)
        return 0;
    auto listing = DirListing::open(dir_path);
    if (!listing)
        return std::unexpected("Failed to calculate size: " + listing.error());
    auto size = tree_size(std::move(*listing), top->identity);
    if (!size)
        return std::unexpected("Failed to calculate size: " + size.error());
    return *size;
}

std::expected<bool, std::string> uninstall_project(const std::string& install_path,
                                                   framework::Runtime& runtime) {
    if (!platform::metadata(install_path))
        return true;
    auto removed = runtime.spawn_blocking([install_path] { return platform::remove_tree(install_path); });
    if (!removed)
        return std::unexpected(std::string("Failed to uninstall: background task failed"));
    if (!*removed)
        return std::unexpected("Failed to uninstall: " + removed->error());
    return true;
}

} // namespace launcher
