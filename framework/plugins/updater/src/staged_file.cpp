/*
 * Implements StagedFile with POSIX calls. create_beside checks that the target is a regular file,
 * makes a uniquely named sibling with mkostemp and locks it. write appends through the descriptor,
 * and replace_target copies the target's mode, syncs the file and renames it over the target. The
 * destructor closes the descriptor and unlinks the file unless the rename succeeded; a moved-from
 * object is marked committed, so it removes nothing. remove_stale_beside scans the target's folder
 * for this naming pattern and deletes files that are old and unlocked, because a live StagedFile
 * keeps its lock.
 */
#include "staged_file.hpp"

#include "platform/os_error.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace updater::detail {
namespace {

std::string failure(std::string_view step) {
    return std::string(step) + ": " + platform::last_os_error_text();
}

// Makes the rename itself durable.
void sync_directory(const std::filesystem::path& directory) {
    // Open and sync failures are ignored, since the rename has already succeeded by the time this
    // runs.
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string staged_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".update-";
}

// The name mkostemp gives for the prefix: six letters or digits after it.
bool is_staged_name(std::string_view name, std::string_view prefix) {
    // Exactly six characters must follow the prefix: for target app, ".app.update-abc123" matches
    // and ".app.update-abc1234" does not.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// A staged file is locked right after it is made; one changed this recently may be in that gap.
constexpr time_t recent_seconds = 60;

// Removes the entry `name` of the folder open at `folder_fd` when it is a regular file, not
// changed in the last minute, that no one holds locked.
void remove_if_stale(int folder_fd, const char* name) {
    // O_NOFOLLOW makes a symlink fail to open, so links are never followed. O_NONBLOCK keeps a
    // FIFO from blocking the open before S_ISREG rules it out.
    int fd = ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    // The lock is tried last and never waited for: a live StagedFile holds LOCK_EX, so LOCK_NB
    // fails and its file stays. A matching file is unlinked while this descriptor holds its lock.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_mtime < ::time(nullptr) - recent_seconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(folder_fd, name, 0);
    ::close(fd);
}

} // namespace

void StagedFile::remove_stale_beside(const std::filesystem::path& target) {
    const std::string prefix = staged_prefix(target);
    DIR* folder = ::opendir(target.parent_path().c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        if (is_staged_name(entry->d_name, prefix))
            remove_if_stale(::dirfd(folder), entry->d_name);
    }
    ::closedir(folder);
}

std::expected<StagedFile, std::string> StagedFile::create_beside(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return std::unexpected(failure("Failed to read the executable " + target.string()));
    if (!S_ISREG(info.st_mode))
        return std::unexpected("The executable " + target.string() + " is not a regular file");

    std::string pattern = (target.parent_path() / (staged_prefix(target) + "XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(
            failure("Failed to create the update file in " + target.parent_path().string()));
    // Marks the file as in use for remove_stale_beside; held until the descriptor closes.
    (void)::flock(fd, LOCK_EX);
    // Only the permission, setuid, setgid and sticky bits (07777) are kept for fchmod; the file
    // type bits are dropped.
    return StagedFile(fd, pattern, target, info.st_mode & 07777);
}

StagedFile::StagedFile(int fd, std::filesystem::path path, std::filesystem::path target, unsigned mode)
    : m_fd(fd), m_path(std::move(path)), m_target(std::move(target)), m_mode(mode) {}

// The moved-from object gets fd -1 and committed true, so its destructor neither closes nor
// unlinks what now belongs to the new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_target(std::move(other.m_target)), m_mode(other.m_mode),
      m_committed(std::exchange(other.m_committed, true)) {}

StagedFile::~StagedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(m_path.c_str());
}

std::expected<void, std::string> StagedFile::write(std::span<const char> data) {
    while (!data.empty()) {
        // Retries the same data on EINTR and loops on partial writes, advancing by the count
        // actually written.
        ssize_t written = ::write(m_fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(failure("Failed to write the update file"));
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> StagedFile::replace_target() {
    if (::fchmod(m_fd, m_mode) != 0)
        return std::unexpected(failure("Failed to make the update executable"));
    // Synced before the rename, so the contents are on disk before the target name refers to them.
    if (::fsync(m_fd) != 0)
        return std::unexpected(failure("Failed to flush the update file"));
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return std::unexpected(failure("Failed to replace the executable " + m_target.string()));
    // The file now lives under the target's name, so from here on the destructor must not unlink
    // anything.
    m_committed = true;
    sync_directory(m_target.parent_path());
    return {};
}

} // namespace updater::detail
