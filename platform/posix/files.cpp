#include "platform/files.hpp"

#include "platform/os_error.hpp"
#include "system_path.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISREG(mode))
        return FileKind::File;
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

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// An owned descriptor, closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

  private:
    int m_fd;
};

} // namespace

std::expected<FileMetadata, std::string> metadata(const std::string& path) {
    if (posix::holds_nul(path))
        return std::unexpected(std::string(posix::nul_in_path));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::unexpected(last_os_error_text());
    return metadata_of(info);
}

struct DirListing::Handle {
    explicit Handle(DIR* opened) : dir(opened) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { ::closedir(dir); }

    DIR* dir;
};

DirListing::DirListing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
DirListing::DirListing(DirListing&& other) noexcept = default;
DirListing& DirListing::operator=(DirListing&& other) noexcept = default;
DirListing::~DirListing() = default;

std::expected<DirListing, std::string> DirListing::from_fd(int fd) {
    if (fd < 0)
        return std::unexpected(last_os_error_text());
    Fd owned(fd);
    DIR* dir = ::fdopendir(owned.get());
    if (dir == nullptr)
        return std::unexpected(last_os_error_text());
    (void)owned.release(); // the listing owns it now
    return DirListing(std::make_unique<Handle>(dir));
}

std::expected<DirListing, std::string> DirListing::open(const std::string& path) {
    if (posix::holds_nul(path))
        return std::unexpected(std::string(posix::nul_in_path));
    return from_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::expected<DirListing, std::string> DirListing::open_child(const std::string& name) const {
    if (posix::holds_nul(name))
        return std::unexpected(std::string(posix::nul_in_path));
    return from_fd(::openat(::dirfd(m_handle->dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::expected<std::optional<DirEntry>, std::string> DirListing::next() {
    for (;;) {
        errno = 0;
        const dirent* record = ::readdir(m_handle->dir);
        if (record == nullptr) {
            if (errno != 0)
                return std::unexpected(last_os_error_text());
            return std::optional<DirEntry>{};
        }
        if (is_dot_or_dot_dot(record->d_name))
            continue;

        DirEntry entry{.name = record->d_name, .own_size = 0, .target = std::nullopt};
        int folder = ::dirfd(m_handle->dir);
        struct stat own {};
        if (::fstatat(folder, record->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            return entry; // vanished since it was listed
        entry.own_size = static_cast<std::uint64_t>(own.st_size);
        if (!S_ISLNK(own.st_mode)) {
            entry.target = metadata_of(own);
            return entry;
        }
        struct stat target {};
        if (::fstatat(folder, record->d_name, &target, 0) == 0)
            entry.target = metadata_of(target);
        return entry;
    }
}

namespace {

constexpr int removal_tries = 10;

// Runs one removal call, retrying while the entry is busy or the folder not yet empty.
int remove_with_retries(int folder, const char* name, int flags) {
    for (int attempt = 1;; ++attempt) {
        if (::unlinkat(folder, name, flags) == 0)
            return 0;
        bool transient = errno == EBUSY || errno == ENOTEMPTY || errno == EEXIST;
        if (!transient || attempt == removal_tries)
            return -1;
        std::this_thread::yield();
    }
}

std::expected<void, std::string> remove_contents(int folder_fd);

// Removes the entry `name` of the open folder, descending into it when it is a real
// folder (never through a link).
std::expected<void, std::string> remove_entry(int folder, const char* name, unsigned char type) {
    bool is_folder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
        struct stat own {};
        if (::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? std::expected<void, std::string>{}
                                   : std::unexpected(last_os_error_text());
        is_folder = S_ISDIR(own.st_mode);
    }
    if (is_folder) {
        int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            return std::unexpected(last_os_error_text());
        if (auto removed = remove_contents(child); !removed)
            return removed;
    }
    if (remove_with_retries(folder, name, is_folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
        return std::unexpected(last_os_error_text());
    return {};
}

// Removes everything inside the folder open as `folder_fd`, which it takes over.
std::expected<void, std::string> remove_contents(int folder_fd) {
    Fd owned(folder_fd);
    DIR* dir = ::fdopendir(owned.get());
    if (dir == nullptr)
        return std::unexpected(last_os_error_text());
    (void)owned.release();
    DirListing::Handle listing{dir};
    for (;;) {
        errno = 0;
        const dirent* record = ::readdir(dir);
        if (record == nullptr) {
            if (errno != 0)
                return std::unexpected(last_os_error_text());
            return {};
        }
        if (is_dot_or_dot_dot(record->d_name))
            continue;
        if (auto removed = remove_entry(::dirfd(dir), record->d_name, record->d_type); !removed)
            return removed;
    }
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
    if (posix::holds_nul(given))
        return std::unexpected(std::string(posix::nul_in_path));
    const std::string path = without_trailing_self(given);
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0)
        return std::unexpected(last_os_error_text());
    if (S_ISLNK(own.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
            return std::unexpected(os_error_text(ENOTDIR));
        if (::unlink(path.c_str()) != 0)
            return std::unexpected(last_os_error_text());
        return {};
    }
    if (!S_ISDIR(own.st_mode))
        return std::unexpected(os_error_text(ENOTDIR));
    int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return std::unexpected(last_os_error_text());
    if (auto removed = remove_contents(folder); !removed)
        return removed;
    if (remove_with_retries(AT_FDCWD, path.c_str(), AT_REMOVEDIR) != 0)
        return std::unexpected(last_os_error_text());
    return {};
}

} // namespace platform
