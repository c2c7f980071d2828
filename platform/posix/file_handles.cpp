#include "platform/file_handles.hpp"

#include "platform/os_error.hpp"
#include "system_path.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

void close_fd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

} // namespace

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_os_error_text());
    return InputFile(fd);
}

InputFile::InputFile(InputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close_fd(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

InputFile::~InputFile() {
    close_fd(m_fd);
}

std::expected<std::uint64_t, std::string> InputFile::size() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return std::unexpected(last_os_error_text());
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::size_t, std::string> InputFile::read_at(std::uint64_t offset,
                                                           std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_os_error_text());
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(last_os_error_text());
    return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close_fd(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    close_fd(m_fd);
}

std::expected<void, std::string> OutputFile::write_all(std::span<const std::byte> data) {
    while (!data.empty()) {
        ssize_t put = ::write(m_fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_os_error_text());
        }
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return {};
}

std::expected<void, std::string> OutputFile::set_permissions(std::uint32_t mode) {
    if (::fchmod(m_fd, static_cast<mode_t>(mode & 0777)) != 0)
        return std::unexpected(last_os_error_text());
    return {};
}

} // namespace platform
