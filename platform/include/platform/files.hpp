#pragma once

// Files and folders: the platform's file layer, and the map of how it is built.
//  - posix/system_calls.hpp (private to the platform): one thin wrapper per system call; a
//    failure names the call and keeps its errno.
//  - UniqueFd (unique_fd.hpp) owns every open descriptor; posix::DirStream every open listing.
//  - On those alone: metadata (links followed or not), link targets, canonical paths,
//    create_folders, remove_file, DirListing, OpenFolder, TreeFolder and remove_tree (here); reading
//    at offsets, OutputFile, MappedFile and copy_file (file_handles.hpp); StagedFile and its sweep
//    of abandoned files (staged_file.hpp); the owner of a version folder for one call
//    (folder_transaction.hpp); processes (process.hpp) and free space (disk_space.hpp).
//  - Every walk of a tree (posix/tree_walk.hpp) is iterative and holds one open folder at a time,
//    never follows a link and never enters another mount.
// Code above the platform asks about, lists, creates, copies and removes files only through
// these. Their errors are SystemError values (os_error.hpp): the call that failed and its errno,
// kept up to the commands, which ask the code and render the text, "<message> (os error N)". What
// the platform refuses itself (a path holding a NUL) it answers as the same value.

#include "platform/file_handles.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The longest path the system takes in one call (PATH_MAX less its NUL): deeper entries are
// reached one name at a time relative to open folders.
inline constexpr std::size_t longest_path = 4095;

// Refuses a path longer than `longest_path` as the system would refuse it: "File name too long".
[[nodiscard]] SystemResult<void> check_path_length(std::string_view path);

// What an entry is; Link only where links are not followed (link_metadata).
enum class FileKind { Directory, File, Link, Other };

// Which file a path leads to: equal identities are the same file (or folder).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileMetadata {
    FileKind kind;
    std::uint64_t size;
    FileIdentity identity;
    std::uint32_t permissions = 0; // the mode's permission bits, special ones included (07777)
};

// The metadata of what `path` leads to, links followed.
[[nodiscard]] SystemResult<FileMetadata> metadata(const std::string& path);

// The metadata of the entry at `path` itself, a link not followed (its kind is Link).
[[nodiscard]] SystemResult<FileMetadata> link_metadata(const std::string& path);

// The absolute path that `path` leads to, every link, "." and ".." resolved; it fails (ENOENT)
// when any part of it is missing.
[[nodiscard]] SystemResult<std::string> canonical_path(const std::string& path);

// What the link at `path` names, as it is written in the link; "Invalid argument" when `path`
// is no link.
[[nodiscard]] SystemResult<std::string> link_target(const std::string& path);

// Creates the folder at `path` and every missing folder above it; a folder that exists
// already is no error, a file in the way is ("Not a directory").
[[nodiscard]] SystemResult<void> create_folders(const std::string& path);

// Removes the file or link at `path`, never a folder ("Is a directory"); a missing entry is
// no error.
[[nodiscard]] SystemResult<void> remove_file(const std::string& path);

// Removes the folder at `path` if it is empty; a folder with content stays, with the error.
[[nodiscard]] SystemResult<void> remove_empty_folder(const std::string& path);

// One entry of a folder listing.
struct DirEntry {
    std::string name;
    // The size of the entry itself, links not followed (for a link, the link's own size);
    // 0 when the entry vanished before it could be queried.
    std::uint64_t own_size = 0;
    // What the entry leads to, links followed; none when that query fails (a broken link,
    // an entry that vanished).
    std::optional<FileMetadata> target;
};

// An open listing of one folder, in the system's own order, without "." and "..".
// Entries are queried relative to the open folder, so a deep tree costs no path walks.
class DirListing {
  public:
    // Opens the folder at `path` (links followed); fails for a file or a missing path.
    [[nodiscard]] static SystemResult<DirListing> open(const std::string& path);

    DirListing(DirListing&& other) noexcept;
    DirListing& operator=(DirListing&& other) noexcept;
    ~DirListing();

    // The next entry, none at the end, or the error that broke the listing off.
    [[nodiscard]] SystemResult<std::optional<DirEntry>> next();
    // The same, the entry's name alone: nothing is queried, for listings that look at few of
    // their entries.
    [[nodiscard]] SystemResult<std::optional<std::string>> next_name();

    // Opens the listing of the sub-folder `name` of this folder (links followed).
    [[nodiscard]] SystemResult<DirListing> open_child(const std::string& name) const;

    struct Handle; // the system's open listing

  private:
    explicit DirListing(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
};

// An open folder whose entries are reached by name relative to it: each call looks up one name
// in this folder, with no walk of a path from the root, and never follows a link it meets
// there. Walking a tree through these, a folder once opened stays the same folder however its
// path changes meanwhile.
class OpenFolder {
  public:
    // Opens the folder at `path` (links followed).
    [[nodiscard]] static SystemResult<OpenFolder> open(const std::string& path);

    // The sub-folder `name`; a link there is not followed, whatever it leads to: it is refused
    // like any entry that is no folder ("Not a directory", or ELOOP).
    [[nodiscard]] SystemResult<OpenFolder> sub_folder(const std::string& name) const;
    // Makes the folder `name` here; one that is there already is no error.
    [[nodiscard]] SystemResult<void> make_folder(const std::string& name) const;

  private:
    explicit OpenFolder(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd; // opened as a path only (O_PATH): enough for the calls relative to it
};

// A folder held open for walks of the tree below it. The walks hold one open folder at a time
// however deep the tree is, never follow a link (a link counts as an entry of its own size) and
// never step into another mount (a bind mount, a tmpfs, another disk): each folder of the tree
// is met once.
class TreeFolder {
  public:
    // Opens the folder at `path` (links followed); fails for a file or a missing path.
    [[nodiscard]] static SystemResult<TreeFolder> open(const std::string& path);

    TreeFolder(TreeFolder&& other) noexcept = default;
    TreeFolder& operator=(TreeFolder&& other) noexcept = default;

    // This folder's own level.
    struct Level {
        std::uint64_t bytes = 0;              // the own sizes of its entries that are no folders
        std::vector<std::string> sub_folders; // its real sub-folders on the same mount, listed order
    };
    [[nodiscard]] SystemResult<Level> level() const;
    // The sub-folder `name` (as level named it), for a walk of its own.
    [[nodiscard]] SystemResult<TreeFolder> sub_folder(const std::string& name) const;
    // The own sizes of every entry in the tree below that is no folder; the first failure (a
    // folder that cannot be listed) ends the count with its error.
    [[nodiscard]] SystemResult<std::uint64_t> tree_size() const;

  private:
    TreeFolder(UniqueFd fd, std::uint64_t device, std::uint64_t mount)
        : m_fd(std::move(fd)), m_device(device), m_mount(mount) {}

    UniqueFd m_fd;
    std::uint64_t m_device; // the mount the walks stay on
    std::uint64_t m_mount;
};

// Removes the folder tree at `path`: everything inside, then the folder. Links are not
// followed: a link is removed as a link and its target is left alone, also when `path`
// itself is a link to a folder, however it ends ("link/" and "link/." remove the link alone).
// A `path` that names a file, or a link to one, fails with "Not a directory" and nothing is
// removed. The removal works at any depth with a few open descriptors, and never steps into
// another mount: a folder mounted inside stays whole and the removal fails there with "Device or
// resource busy". A removal that meets a busy entry or a folder not yet empty is retried a few
// times. What was removed before a failure stays removed.
[[nodiscard]] SystemResult<void> remove_tree(const std::string& path);

} // namespace platform
