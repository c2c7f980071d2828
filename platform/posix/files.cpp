/*
 * Implements the platform's file queries and folder operations with POSIX calls, on paths or
 * relative to open folder descriptors. stat or lstat results are reduced to kind, size, device and
 * inode, and the low twelve mode bits. DirListing reads a folder stream and stats each entry
 * without following links, then through the link. OpenFolder and TreeFolder move down by name from
 * an open descriptor. TreeFolder records the device and mount it was opened on, and its level and
 * sub_folder keep to folders on those. Removal empties a folder through its own descriptor before
 * removing its name.
 */
#include "platform/files.hpp"

#include "system_calls.hpp"
#include "tree_walk.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Sockets, FIFOs and devices all map to Other.
FileKind kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISREG(mode))
        return FileKind::File;
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Other;
}

FileMetadata metadata_of(const struct stat& info) {
    return FileMetadata{
        .kind = kind_of(info.st_mode),
        .size = static_cast<std::uint64_t>(info.st_size),
        .identity = {.device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino)},
        .permissions = static_cast<std::uint32_t>(info.st_mode & 07777),
    };
}

} // namespace

namespace {

// The metadata that `query` (stat or lstat) finds at `path`.
SystemResult<FileMetadata> query_metadata(const std::string& path,
                                          posix::SystemResult<struct stat> (*query)(std::string_view)) {
    auto info = query(path);
    if (!info)
        return std::unexpected(info.error());
    return metadata_of(*info);
}

} // namespace

SystemResult<void> check_path_length(std::string_view path) {
    // Only the byte length is compared with longest_path; an overlong path is reported as
    // ENAMETOOLONG under the name open.
    if (path.size() > longest_path)
        return posix::refusal("open", ENAMETOOLONG);
    return {};
}

SystemResult<FileMetadata> metadata(const std::string& path) {
    return query_metadata(path, posix::stat);
}

SystemResult<FileMetadata> link_metadata(const std::string& path) {
    return query_metadata(path, posix::lstat);
}

SystemResult<std::string> canonical_path(const std::string& path) {
    // An empty path is refused as EINVAL here rather than passed to realpath.
    if (path.empty())
        return posix::refusal("realpath", EINVAL);
    auto resolved = posix::realpath(path);
    if (!resolved)
        return std::unexpected(resolved.error());
    return std::move(*resolved);
}

SystemResult<std::string> link_target(const std::string& path) {
    auto target = posix::readlink(path);
    if (!target)
        return std::unexpected(target.error());
    return std::move(*target);
}

namespace {

// Makes the one folder `path`. One that is there already is no error; a file in its place is
// "Not a directory", a link that leads nowhere "File exists".
posix::SystemResult<void> make_folder(const std::string& path) {
    auto made = posix::mkdir(path, 0777);
    // Success, and any failure but EEXIST, go back unchanged.
    if (made || made.error().code != EEXIST)
        return made;
    auto there = posix::stat(path);
    // If stat fails, as for a link that leads nowhere, the original EEXIST is returned.
    if (!there)
        return made;
    if (!S_ISDIR(there->st_mode))
        return posix::refusal("mkdir", ENOTDIR);
    return {};
}

} // namespace

SystemResult<void> create_folders(const std::string& path) {
    if (path.empty())
        return posix::refusal("mkdir", EINVAL);
    // Up from `path` to the nearest folder that can be made, then down again.
    std::vector<std::string> missing;
    // E.g. for a/b/c where only a exists: c and b fail with ENOENT and a succeeds as already
    // there; missing then holds a/b/c and a/b, and the second loop makes a/b, then a/b/c.
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        auto made = make_folder(at.string());
        if (made)
            break;
        std::filesystem::path parent = at.parent_path();
        // Only ENOENT means a parent is missing; the climb stops with the error at the root, whose
        // parent is itself, or at a relative path's first name, whose parent is empty.
        if (made.error().code != ENOENT || parent.empty() || parent == at)
            return std::unexpected(made.error());
        missing.push_back(at.string());
    }
    // Made top-down through make_folder, so a folder that appeared meanwhile is no error.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (auto made = make_folder(*folder); !made)
            return std::unexpected(made.error());
    }
    return {};
}

SystemResult<void> remove_file(const std::string& path) {
    // unlink refuses a folder with "Is a directory".
    if (auto removed = posix::unlink(path); !removed && removed.error().code != ENOENT)
        return std::unexpected(removed.error());
    return {};
}

SystemResult<void> remove_empty_folder(const std::string& path) {
    // Fails on a folder that still has entries; unlike remove_file, a missing folder is an error.
    return posix::unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

struct DirListing::Handle {
    posix::DirStream stream;
};

DirListing::DirListing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
// Defined here, where Handle is complete, because unique_ptr needs the full type to destroy it.
DirListing::DirListing(DirListing&& other) noexcept = default;
DirListing& DirListing::operator=(DirListing&& other) noexcept = default;
DirListing::~DirListing() = default;

namespace {

SystemResult<DirListing::Handle> listing_of(posix::SystemResult<UniqueFd> folder) {
    if (!folder)
        return std::unexpected(folder.error());
    auto stream = posix::DirStream::open(std::move(*folder));
    if (!stream)
        return std::unexpected(stream.error());
    return DirListing::Handle{std::move(*stream)};
}

} // namespace

SystemResult<DirListing> DirListing::open(const std::string& path) {
    auto handle = listing_of(posix::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle)
        return std::unexpected(handle.error());
    return DirListing(std::make_unique<Handle>(std::move(*handle)));
}

SystemResult<DirListing> DirListing::open_child(const std::string& name) const {
    // Opened relative to this listing's descriptor, so the child is looked up in this folder even
    // if its path has since changed.
    auto handle = listing_of(posix::openat(m_handle->stream.fd(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle)
        return std::unexpected(handle.error());
    return DirListing(std::make_unique<Handle>(std::move(*handle)));
}

SystemResult<std::optional<std::string>> DirListing::next_name() {
    auto record = m_handle->stream.next();
    if (!record)
        return std::unexpected(record.error());
    // An empty optional marks the end of the listing.
    if (!*record)
        return std::optional<std::string>{};
    return std::string((*record)->name);
}

SystemResult<std::optional<DirEntry>> DirListing::next() {
    auto record = m_handle->stream.next();
    if (!record)
        return std::unexpected(record.error());
    if (!*record)
        return std::optional<DirEntry>{};

    const char* name = (*record)->name;
    DirEntry entry{.name = name, .own_size = 0, .target = std::nullopt};
    int folder = m_handle->stream.fd();
    // The entry's own stat, not through a link; for a link, st_size is the length of the target
    // text.
    auto own = posix::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return entry; // vanished since it was listed
    entry.own_size = static_cast<std::uint64_t>(own->st_size);
    if (!S_ISLNK(own->st_mode)) {
        entry.target = metadata_of(*own);
        return entry;
    }
    // A link that leads nowhere keeps target empty and is no error.
    if (auto target = posix::fstatat(folder, name, 0))
        entry.target = metadata_of(*target);
    return entry;
}

SystemResult<OpenFolder> OpenFolder::open(const std::string& path) {
    // O_PATH gives a descriptor only for reaching names below it, not for listing it.
    auto fd = posix::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!fd)
        return std::unexpected(fd.error());
    return OpenFolder(std::move(*fd));
}

SystemResult<OpenFolder> OpenFolder::sub_folder(const std::string& name) const {
    // With O_PATH and O_NOFOLLOW a link is opened as itself, and O_DIRECTORY then refuses it
    // like any other entry that is no folder: ENOTDIR.
    auto fd = posix::openat(m_fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd)
        return std::unexpected(fd.error());
    return OpenFolder(std::move(*fd));
}

SystemResult<void> OpenFolder::make_folder(const std::string& name) const {
    // Any existing entry of that name is accepted, even one that is not a folder.
    if (auto made = posix::mkdirat(m_fd.get(), name, 0777); !made && made.error().code != EEXIST)
        return std::unexpected(made.error());
    return {};
}

namespace {

// Removes everything inside the open folder.
SystemResult<void> remove_contents(UniqueFd folder) {
    return posix::remove_below(std::move(folder));
}

// `path` without trailing "/" and "/." components: they would make the system follow a link
// that `path` names, while they name the same entry.
std::string without_trailing_self(std::string path) {
    // E.g. "a/b/./" becomes "a/b/." and then "a/b/", and finally "a/b".
    for (;;) {
        if (path.size() > 1 && path.ends_with('/'))
            path.pop_back();
        else if (path.size() > 2 && path.ends_with("/."))
            path.resize(path.size() - 1);
        else
            return path;
    }
}

} // namespace

SystemResult<void> remove_tree(const std::string& given) {
    const std::string path = without_trailing_self(given);
    auto own = posix::lstat(path);
    if (!own)
        return std::unexpected(own.error());
    // A link to a folder is removed as a link and its target is left alone; a link to anything
    // else, or to nothing, is refused as ENOTDIR.
    if (S_ISLNK(own->st_mode)) {
        auto target = posix::stat(path);
        if (!target || !S_ISDIR(target->st_mode))
            return posix::refusal("rmdir", ENOTDIR);
        return posix::unlink(path);
    }
    if (!S_ISDIR(own->st_mode))
        return posix::refusal("rmdir", ENOTDIR);
    // O_NOFOLLOW fails if a link has taken the folder's place since the lstat.
    auto folder = posix::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!folder)
        return std::unexpected(folder.error());
    if (auto removed = remove_contents(std::move(*folder)); !removed)
        return removed;
    return posix::remove_with_retries(AT_FDCWD, path.c_str(), AT_REMOVEDIR);
}

namespace {

// Sums the own sizes of what the walk meets: a link is an entry of its own size.
class SizeCount final : public posix::TreeVisitor {
  public:
    posix::SystemResult<void> entry(int, const char*, const struct stat& own) override {
        bytes += static_cast<std::uint64_t>(own.st_size);
        return {};
    }
    // Adds nothing for a folder the walk reports as lying on another mount.
    posix::SystemResult<void> other_mount(int, const char*) override { return {}; }

    std::uint64_t bytes = 0;
};

constexpr int listing_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

SystemResult<TreeFolder> TreeFolder::open(const std::string& path) {
    auto fd = posix::open(path, listing_flags);
    if (!fd)
        return std::unexpected(fd.error());
    // This device and mount bound every later level and sub_folder call.
    auto identity = posix::mounted_identity(fd->get());
    if (!identity)
        return std::unexpected(identity.error());
    return TreeFolder(std::move(*fd), identity->device, identity->mount);
}

SystemResult<TreeFolder::Level> TreeFolder::level() const {
    // A fresh open of the folder: a listing of its own, from the start.
    auto fd = posix::openat(m_fd.get(), ".", listing_flags);
    if (!fd)
        return std::unexpected(fd.error());
    auto listing = posix::DirStream::open(std::move(*fd));
    if (!listing)
        return std::unexpected(listing.error());
    // bytes sums the own sizes of the entries that are not folders; folders are not counted, only
    // named in sub_folders when they share this device and mount.
    Level level;
    for (;;) {
        auto record = listing->next();
        if (!record)
            return std::unexpected(record.error());
        if (!*record)
            return level;
        auto own = posix::fstatat(listing->fd(), (*record)->name, AT_SYMLINK_NOFOLLOW);
        if (!own)
            continue; // gone since it was listed
        if (!S_ISDIR(own->st_mode)) {
            level.bytes += static_cast<std::uint64_t>(own->st_size);
            continue;
        }
        auto mounted = posix::mounted_identity_at(listing->fd(), (*record)->name);
        // A folder whose identity cannot be read, or that lies on another mount, is left out
        // without an error.
        if (mounted && mounted->device == m_device && mounted->mount == m_mount)
            level.sub_folders.emplace_back((*record)->name);
    }
}

SystemResult<TreeFolder> TreeFolder::sub_folder(const std::string& name) const {
    // O_NOFOLLOW keeps a link that names a folder from being entered.
    auto fd = posix::openat(m_fd.get(), name, listing_flags | O_NOFOLLOW);
    if (!fd)
        return std::unexpected(fd.error());
    auto identity = posix::mounted_identity(fd->get());
    if (!identity)
        return std::unexpected(identity.error());
    // A folder on another device or mount is refused as EXDEV.
    if (identity->device != m_device || identity->mount != m_mount)
        return posix::refusal("openat", EXDEV);
    return TreeFolder(std::move(*fd), m_device, m_mount);
}

SystemResult<std::uint64_t> TreeFolder::tree_size() const {
    // A fresh open is handed to the walk, which takes it, so this folder's own descriptor stays
    // open.
    auto fd = posix::openat(m_fd.get(), ".", listing_flags);
    if (!fd)
        return std::unexpected(fd.error());
    SizeCount count;
    if (auto walked = posix::walk_tree(std::move(*fd), count); !walked)
        return std::unexpected(walked.error());
    return count.bytes;
}

} // namespace platform
