#include "platform/staged_file.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view staged_prefix = ".staged-";
constexpr std::string_view staged_suffix = ".part";

// A name unlikely to be taken: the clock's nanoseconds and the attempt mixed in. A name taken
// anyway (by a concurrent writer) is detected by O_EXCL and another one is tried.
std::filesystem::path staged_name(const std::filesystem::path& target, int attempt) {
    auto nanos = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    auto suffix = static_cast<std::uint32_t>((nanos ^ (nanos >> 32)) * 2654435761u +
                                             static_cast<unsigned>(attempt) * 40503u);
    constexpr char hex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 8; ++i, suffix >>= 4)
        tag += hex[suffix & 0x0F];
    // Short, so that a target name of any allowed length still leaves room for it.
    return target.parent_path() / (std::string(staged_prefix) + tag + std::string(staged_suffix));
}

bool is_staged_name(std::string_view name) {
    if (name.size() != staged_prefix.size() + 8 + staged_suffix.size() || !name.starts_with(staged_prefix) ||
        !name.ends_with(staged_suffix))
        return false;
    for (char c : name.substr(staged_prefix.size(), 8)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Deletes the staged file `name` of the open folder unless its writer still holds its lock.
void remove_if_abandoned(int folder, const char* name) {
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(folder, name, 0);
    ::close(fd);
}

// Deeper than any tree a path of the system's length limit can reach; it bounds the stack.
constexpr int max_depth = 2048;

// Walks the folder open as `folder_fd` (taken over), real sub-folders included.
void remove_abandoned_in(int folder_fd, int depth) {
    DIR* dir = ::fdopendir(folder_fd);
    if (dir == nullptr) {
        ::close(folder_fd);
        return;
    }
    while (const dirent* record = ::readdir(dir)) {
        std::string_view name = record->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat own {};
        if (::fstatat(::dirfd(dir), record->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(own.st_mode) && depth < max_depth) {
            int child =
                ::openat(::dirfd(dir), record->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                remove_abandoned_in(child, depth + 1);
        } else if (S_ISREG(own.st_mode) && is_staged_name(name)) {
            remove_if_abandoned(::dirfd(dir), record->d_name);
        }
    }
    ::closedir(dir);
}

} // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target) {
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path staged = staged_name(target, attempt);
        int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held until the file is closed: marks it as being written (see remove_abandoned).
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return StagedFile(fd, std::move(staged), target);
        }
        if (errno != EEXIST || attempt >= 64)
            return std::unexpected(last_os_error_text());
    }
}

void StagedFile::remove_abandoned(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        remove_abandoned_in(fd, 0);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_staged(std::move(other.m_staged)),
      m_target(std::move(other.m_target)) {
    other.m_staged.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_staged = std::move(other.m_staged);
        m_target = std::move(other.m_target);
        other.m_staged.clear();
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

void StagedFile::discard() noexcept {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_staged.empty())
        ::unlink(m_staged.c_str());
    m_staged.clear();
}

std::expected<void, std::string> StagedFile::write(std::span<const char> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_os_error_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> StagedFile::set_permissions(std::uint32_t mode) {
    if (::fchmod(m_fd, static_cast<mode_t>(mode & 0777)) != 0)
        return std::unexpected(last_os_error_text());
    return {};
}

std::expected<void, std::string> StagedFile::commit() {
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        std::string error = last_os_error_text();
        discard();
        return std::unexpected(error);
    }
    if (::rename(m_staged.c_str(), m_target.c_str()) != 0) {
        std::string error = last_os_error_text();
        discard();
        return std::unexpected(error);
    }
    m_staged.clear();
    return {};
}

} // namespace platform
