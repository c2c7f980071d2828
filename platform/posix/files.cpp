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
std::expected<FileMetadata, std::string>
query_metadata(const std::string& path, posix::SystemResult<struct stat> (*query)(std::string_view)) {
    auto info = query(path);
    if (!info)
        return posix::failure(info.error());
    return metadata_of(*info);
}

} // namespace

std::expected<FileMetadata, std::string> metadata(const std::string& path) {
    return query_metadata(path, posix::stat);
}

std::expected<FileMetadata, std::string> link_metadata(const std::string& path) {
    return query_metadata(path, posix::lstat);
}

std::expected<std::string, std::string> canonical_path(const std::string& path) {
    if (path.empty())
        return std::unexpected(os_error_text(EINVAL));
    auto resolved = posix::realpath(path);
    if (!resolved)
        return posix::failure(resolved.error());
    return std::move(*resolved);
}

std::expected<std::string, std::string> link_target(const std::string& path) {
    auto target = posix::readlink(path);
    if (!target)
        return posix::failure(target.error());
    return std::move(*target);
}

namespace {

// Makes the one folder `path`. One that is there already is no error; a file in its place is
// "Not a directory", a link that leads nowhere "File exists".
posix::SystemResult<void> make_folder(const std::string& path) {
    auto made = posix::mkdir(path, 0777);
    if (made || made.error().code != EEXIST)
        return made;
    auto there = posix::stat(path);
    if (!there)
        return made;
    if (!S_ISDIR(there->st_mode))
        return std::unexpected(posix::SystemError{"mkdir", ENOTDIR});
    return {};
}

} // namespace

std::expected<void, std::string> create_folders(const std::string& path) {
    if (path.empty())
        return std::unexpected(os_error_text(EINVAL));
    // Up from `path` to the nearest folder that can be made, then down again.
    std::vector<std::string> missing;
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        auto made = make_folder(at.string());
        if (made)
            break;
        std::filesystem::path parent = at.parent_path();
        if (made.error().code != ENOENT || parent.empty() || parent == at)
            return posix::failure(made.error());
        missing.push_back(at.string());
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (auto made = make_folder(*folder); !made)
            return posix::failure(made.error());
    }
    return {};
}

std::expected<void, std::string> remove_file(const std::string& path) {
    // unlink refuses a folder with "Is a directory".
    if (auto removed = posix::unlink(path); !removed && removed.error().code != ENOENT)
        return posix::failure(removed.error());
    return {};
}

std::expected<void, std::string> remove_empty_folder(const std::string& path) {
    return posix::outcome(posix::unlinkat(AT_FDCWD, path, AT_REMOVEDIR));
}

struct DirListing::Handle {
    posix::DirStream stream;
};

DirListing::DirListing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
DirListing::DirListing(DirListing&& other) noexcept = default;
DirListing& DirListing::operator=(DirListing&& other) noexcept = default;
DirListing::~DirListing() = default;

namespace {

std::expected<DirListing::Handle, std::string> listing_of(posix::SystemResult<UniqueFd> folder) {
    if (!folder)
        return posix::failure(folder.error());
    auto stream = posix::DirStream::open(std::move(*folder));
    if (!stream)
        return posix::failure(stream.error());
    return DirListing::Handle{std::move(*stream)};
}

} // namespace

std::expected<DirListing, std::string> DirListing::open(const std::string& path) {
    auto handle = listing_of(posix::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle)
        return std::unexpected(handle.error());
    return DirListing(std::make_unique<Handle>(std::move(*handle)));
}

std::expected<DirListing, std::string> DirListing::open_child(const std::string& name) const {
    auto handle = listing_of(posix::openat(m_handle->stream.fd(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle)
        return std::unexpected(handle.error());
    return DirListing(std::make_unique<Handle>(std::move(*handle)));
}

std::expected<std::optional<std::string>, std::string> DirListing::next_name() {
    auto record = m_handle->stream.next();
    if (!record)
        return posix::failure(record.error());
    if (!*record)
        return std::optional<std::string>{};
    return std::string((*record)->name);
}

std::expected<std::optional<DirEntry>, std::string> DirListing::next() {
    auto record = m_handle->stream.next();
    if (!record)
        return posix::failure(record.error());
    if (!*record)
        return std::optional<DirEntry>{};

    const char* name = (*record)->name;
    DirEntry entry{.name = name, .own_size = 0, .target = std::nullopt};
    int folder = m_handle->stream.fd();
    auto own = posix::fstatat(folder, name, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return entry; // vanished since it was listed
    entry.own_size = static_cast<std::uint64_t>(own->st_size);
    if (!S_ISLNK(own->st_mode)) {
        entry.target = metadata_of(*own);
        return entry;
    }
    if (auto target = posix::fstatat(folder, name, 0))
        entry.target = metadata_of(*target);
    return entry;
}

std::expected<OpenFolder, std::string> OpenFolder::open(const std::string& path) {
    auto fd = posix::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!fd)
        return posix::failure(fd.error());
    return OpenFolder(std::move(*fd));
}

std::expected<OpenFolder, OpenFolder::SubFolderFailure>
OpenFolder::sub_folder(const std::string& name) const {
    using Reason = SubFolderFailure::Reason;
    // With O_PATH and O_NOFOLLOW a link is opened as itself, and O_DIRECTORY then refuses it
    // like any other entry that is no folder: ENOTDIR.
    auto fd = posix::openat(m_fd.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd)
        return OpenFolder(std::move(*fd));
    int code = fd.error().code;
    if (code == ENOENT)
        return std::unexpected(SubFolderFailure{Reason::Missing, fd.error().text()});
    if (code != ENOTDIR && code != ELOOP)
        return std::unexpected(SubFolderFailure{Reason::Other, fd.error().text()});
    auto own = posix::fstatat(m_fd.get(), name, AT_SYMLINK_NOFOLLOW);
    if (!own)
        return std::unexpected(SubFolderFailure{Reason::Missing, own.error().text()}); // gone meanwhile
    bool link = S_ISLNK(own->st_mode);
    return std::unexpected(SubFolderFailure{link ? Reason::Link : Reason::NotAFolder,
                                            posix::SystemError{"openat", code}.text()});
}

std::expected<void, std::string> OpenFolder::make_folder(const std::string& name) const {
    if (auto made = posix::mkdirat(m_fd.get(), name, 0777); !made && made.error().code != EEXIST)
        return posix::failure(made.error());
    return {};
}

namespace {

// Removes everything inside the open folder.
std::expected<void, std::string> remove_contents(UniqueFd folder) {
    return posix::outcome(posix::remove_below(std::move(folder)));
}

// `path` without trailing "/" and "/." components: they would make the system follow a link
// that `path` names, while they name the same entry.
std::string without_trailing_self(std::string path) {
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

std::expected<void, std::string> remove_tree(const std::string& given) {
    const std::string path = without_trailing_self(given);
    auto own = posix::lstat(path);
    if (!own)
        return posix::failure(own.error());
    if (S_ISLNK(own->st_mode)) {
        auto target = posix::stat(path);
        if (!target || !S_ISDIR(target->st_mode))
            return std::unexpected(os_error_text(ENOTDIR));
        return posix::outcome(posix::unlink(path));
    }
    if (!S_ISDIR(own->st_mode))
        return std::unexpected(os_error_text(ENOTDIR));
    auto folder = posix::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!folder)
        return posix::failure(folder.error());
    if (auto removed = remove_contents(std::move(*folder)); !removed)
        return removed;
    return posix::outcome(posix::remove_with_retries(AT_FDCWD, path.c_str(), AT_REMOVEDIR));
}

namespace {

// Sums the own sizes of what the walk meets: a link is an entry of its own size.
class SizeCount final : public posix::TreeVisitor {
  public:
    posix::SystemResult<void> entry(int, const char*, const struct stat& own) override {
        bytes += static_cast<std::uint64_t>(own.st_size);
        return {};
    }
    posix::SystemResult<void> other_mount(int, const char*) override { return {}; }

    std::uint64_t bytes = 0;
};

constexpr int listing_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

} // namespace

std::expected<TreeFolder, std::string> TreeFolder::open(const std::string& path) {
    auto fd = posix::open(path, listing_flags);
    if (!fd)
        return posix::failure(fd.error());
    auto identity = posix::mounted_identity(fd->get());
    if (!identity)
        return posix::failure(identity.error());
    return TreeFolder(std::move(*fd), identity->device, identity->mount);
}

std::expected<TreeFolder::Level, std::string> TreeFolder::level() const {
    // A fresh open of the folder: a listing of its own, from the start.
    auto fd = posix::openat(m_fd.get(), ".", listing_flags);
    if (!fd)
        return posix::failure(fd.error());
    auto listing = posix::DirStream::open(std::move(*fd));
    if (!listing)
        return posix::failure(listing.error());
    Level level;
    for (;;) {
        auto record = listing->next();
        if (!record)
            return posix::failure(record.error());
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
        if (mounted && mounted->device == m_device && mounted->mount == m_mount)
            level.sub_folders.emplace_back((*record)->name);
    }
}

std::expected<TreeFolder, std::string> TreeFolder::sub_folder(const std::string& name) const {
    auto fd = posix::openat(m_fd.get(), name, listing_flags | O_NOFOLLOW);
    if (!fd)
        return posix::failure(fd.error());
    auto identity = posix::mounted_identity(fd->get());
    if (!identity)
        return posix::failure(identity.error());
    if (identity->device != m_device || identity->mount != m_mount)
        return std::unexpected(os_error_text(EXDEV));
    return TreeFolder(std::move(*fd), m_device, m_mount);
}

std::expected<std::uint64_t, std::string> TreeFolder::tree_size() const {
    auto fd = posix::openat(m_fd.get(), ".", listing_flags);
    if (!fd)
        return posix::failure(fd.error());
    SizeCount count;
    if (auto walked = posix::walk_tree(std::move(*fd), count); !walked)
        return posix::failure(walked.error());
    return count.bytes;
}

} // namespace platform
