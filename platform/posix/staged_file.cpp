#include "platform/staged_file.hpp"

#include "platform/os_error.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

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
    return target.parent_path() / (".staged-" + tag + ".part");
}

} // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& target) {
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path staged = staged_name(target, attempt);
        int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return StagedFile(fd, std::move(staged), target);
        if (errno != EEXIST || attempt >= 64)
            return std::unexpected(last_os_error_text());
    }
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
