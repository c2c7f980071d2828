#include "staged_file.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <fcntl.h>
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
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::expected<StagedFile, std::string> StagedFile::create_beside(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return std::unexpected(failure("Failed to read the executable " + target.string()));
    if (!S_ISREG(info.st_mode))
        return std::unexpected("The executable " + target.string() + " is not a regular file");

    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(
            failure("Failed to create the update file in " + target.parent_path().string()));
    return StagedFile(fd, pattern, target, info.st_mode & 07777);
}

StagedFile::StagedFile(int fd, std::filesystem::path path, std::filesystem::path target, unsigned mode)
    : m_fd(fd), m_path(std::move(path)), m_target(std::move(target)), m_mode(mode) {}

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
    if (::fsync(m_fd) != 0)
        return std::unexpected(failure("Failed to flush the update file"));
    if (::rename(m_path.c_str(), m_target.c_str()) != 0)
        return std::unexpected(failure("Failed to replace the executable " + m_target.string()));
    m_committed = true;
    sync_directory(m_target.parent_path());
    return {};
}

} // namespace updater::detail
