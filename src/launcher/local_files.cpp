/*
 * Serves the local-files commands: finding a project's executable, measuring its folder and
 * removing it. Every failure is rendered by fail as a fixed lead followed by a path or a system
 * cause, and uninstall refusals carry the same lead as removal errors. Removal first checks the
 * path, both as written and as resolved, against the root and the home folder, and only then hands
 * the deletion to the runtime's blocking pool; measuring hands the open folder to tree_size.
 */
#include "launcher/local_files.hpp"

#include "launcher/folder_size.hpp"
#include "launcher/utf8.hpp"
#include "platform/ascii.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

#include <algorithm>
#include <vector>

namespace launcher {

using platform::DirListing;
using platform::FileKind;

namespace {

// The failures of the local-files commands, each rendered here with what it names or its cause.
enum class Failure { DirectoryNotFound, CannotReadDir, NoExe, CalculateSize, Uninstall };

std::unexpected<std::string> fail(Failure failure, std::string_view detail) {
    std::string_view lead;
    switch (failure) {
    case Failure::DirectoryNotFound:
        lead = "Directory not found: ";
        break;
    case Failure::CannotReadDir:
        lead = "Cannot read dir: ";
        break;
    case Failure::NoExe:
        lead = "No .exe found in ";
        break;
    case Failure::CalculateSize:
        lead = "Failed to calculate size: ";
        break;
    case Failure::Uninstall:
        lead = "Failed to uninstall: ";
        break;
    }
    std::string text(lead);
    text += detail;
    return std::unexpected(std::move(text));
}

std::unexpected<std::string> fail(Failure failure, const platform::SystemError& cause) {
    return fail(failure, cause.text());
}

} // namespace

// For folder "C:\games\" and name "a.exe" the result is "C:\games\a.exe"; an empty folder gives
// "/a.exe".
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
    // The last '.' decides: "a.tar.EXE" has its last dot at 5 and matches, while ".exe" has it at
    // 0 and does not.
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    return platform::equals_ignoring_ascii_case(name.substr(dot + 1), "exe");
}

std::expected<std::string, std::string> find_exe_in_dir(const std::string& dir_path) {
    // Any failure to read the folder's metadata, not only absence, is reported as not found.
    if (!platform::metadata(dir_path))
        return fail(Failure::DirectoryNotFound, dir_path);
    auto listing = DirListing::open(dir_path);
    if (!listing)
        return fail(Failure::CannotReadDir, listing.error());
    for (;;) {
        auto next = listing->next();
        // A listing error ends the loop just like the end of the listing, so it surfaces as "No
        // .exe found" rather than as its cause.
        if (!next || !*next)
            break;
        const platform::DirEntry& entry = **next;
        // The kind comes from the entry's target, so a link to a file counts and an entry without
        // a target does not.
        bool is_file = entry.target && entry.target->kind == FileKind::File;
        if (is_file && has_exe_extension(entry.name))
            return utf8_lossy(entry_path(dir_path, entry.name));
    }
    return fail(Failure::NoExe, dir_path);
}

std::expected<std::uint64_t, std::string> get_directory_size(const std::string& dir_path,
                                                             framework::Runtime& runtime) {
    auto top = platform::metadata(dir_path);
    // A metadata failure also yields 0 rather than an error.
    if (!top || top->kind != FileKind::Directory)
        return 0;
    auto folder = platform::TreeFolder::open(dir_path);
    if (!folder)
        return fail(Failure::CalculateSize, folder.error());
    auto size = tree_size(*folder, runtime);
    if (!size)
        return fail(Failure::CalculateSize, size.error());
    return *size;
}

namespace {

std::unexpected<std::string> refused(const std::string& path, std::string_view why) {
    // The result reads, for instance, Failed to uninstall: refused "x": the path must be absolute.
    std::string text = "refused \"";
    text += path;
    text += "\": ";
    text += why;
    return fail(Failure::Uninstall, text);
}

// The names of an absolute path, empty ones (from "//" or a trailing "/") left out.
std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    // Only '/' separates names: "/home//u/" gives {"home", "u"}.
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Whether the folder `names` is `home` or one above it.
bool holds_home(const std::vector<std::string_view>& names, const std::string& home) {
    std::vector<std::string_view> home_names = names_of(home);
    // `names` must be a prefix of home's names: {"home"} against "/home/u" holds it, {"home", "u",
    // "p"} does not.
    return names.size() <= home_names.size() && std::equal(names.begin(), names.end(), home_names.begin());
}

// Refuses a path whose removal could take what no install holds: the page names install
// folders by absolute paths without "." or "..", below the user's home or elsewhere, never the
// home folder itself, a folder above it, or the root. Links on the way are resolved for the
// home check, so that a link leading to "/" refuses as "/" does.
std::expected<void, std::string> check_removable(const std::string& path) {
    if (path.empty())
        return fail(Failure::Uninstall, "refused an empty path");
    if (path.front() != '/')
        return refused(path, "the path must be absolute");
    std::vector<std::string_view> names = names_of(path);
    for (std::string_view name : names) {
        if (name == "." || name == "..")
            return refused(path, "the path must not hold \".\" or \"..\" components");
    }
    if (names.empty())
        return refused(path, "it is the root folder");
    auto home = platform::home_folder();
    // Without a known home folder, only the checks on the path as written apply.
    if (!home)
        return {};
    auto real_home = platform::canonical_path(home->string());
    auto real_path = platform::canonical_path(path);
    // The resolved comparison runs only when both paths resolve; otherwise the path as written
    // decides alone. A link "/opt/x" leading to "/" resolves to no names and is refused.
    bool above_home = holds_home(names, home->string()) ||
                      (real_home && real_path && holds_home(names_of(*real_path), *real_home));
    if (above_home)
        return refused(path, "it is the home folder or a folder above it");
    return {};
}

} // namespace

std::expected<bool, std::string> uninstall_project(const std::string& install_path,
                                                   framework::Runtime& runtime) {
    if (auto removable = check_removable(install_path); !removable)
        return std::unexpected(removable.error());
    // When the metadata cannot be read, following links, success is reported with nothing removed.
    if (!platform::metadata(install_path))
        return true;
    // The path is copied into the job, which runs on the pool while this call waits for its
    // result.
    auto removed = runtime.spawn_blocking(
        [install_path]() -> std::expected<void, std::string> {
            if (auto removed = platform::remove_tree(install_path); !removed)
                return std::unexpected(removed.error().text());
            return {};
        },
        framework::fixed_panic_text("background task failed"));
    if (!removed)
        return fail(Failure::Uninstall, removed.error());
    return true;
}

} // namespace launcher
