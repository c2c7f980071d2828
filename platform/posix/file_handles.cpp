#include "platform/file_handles.hpp"

#include "file_copy.hpp"
#include "system_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <utility>
#include <vector>

namespace platform {

std::expected<std::size_t, std::string> read_at(int fd, std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = posix::pread(fd, out.subspan(done), static_cast<off_t>(offset + done));
        if (!got)
            return posix::failure(got.error());
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer. Reads of
    // a regular file do not heed the flag.
    auto fd = posix::open(path.native(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return posix::failure(fd.error());
    auto info = posix::fstat(fd->get());
    if (!info)
        return posix::failure(info.error());
    if (!S_ISREG(info->st_mode))
        return std::unexpected(std::string(not_a_regular_file));
    return InputFile(std::move(*fd));
}

std::expected<std::uint64_t, std::string> InputFile::size() const {
    auto info = posix::fstat(m_fd.get());
    if (!info)
        return posix::failure(info.error());
    return static_cast<std::uint64_t>(info->st_size);
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    auto fd = posix::open(path.native(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd)
        return posix::failure(fd.error());
    return OutputFile(std::move(*fd));
}

std::expected<void, std::string> OutputFile::write_all(std::span<const std::byte> data) {
    return posix::outcome(posix::write_all(m_fd.get(), data));
}

std::expected<void, std::string> OutputFile::set_permissions(std::uint32_t mode) {
    return posix::outcome(posix::fchmod(m_fd.get(), static_cast<mode_t>(mode & 0777)));
}

std::expected<void, std::string> OutputFile::flush() {
    return posix::outcome(posix::fsync(m_fd.get()));
}

std::expected<void, std::string> OutputFile::close() {
    if (!m_fd.is_open())
        return {};
    return posix::outcome(posix::close(std::move(m_fd)));
}

std::expected<MappedFile, std::string> MappedFile::map(int fd) {
    auto info = posix::fstat(fd);
    if (!info)
        return posix::failure(info.error());
    auto size = static_cast<std::size_t>(info->st_size);
    if (size == 0)
        return MappedFile({});
    auto address = posix::mmap_read_only(fd, size);
    if (!address)
        return posix::failure(address.error());
    return MappedFile({static_cast<const std::byte*>(*address), size});
}

MappedFile::MappedFile(MappedFile&& other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (!m_bytes.empty())
            posix::munmap(m_bytes.data(), m_bytes.size());
        m_bytes = std::exchange(other.m_bytes, {});
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (!m_bytes.empty())
        posix::munmap(m_bytes.data(), m_bytes.size());
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr std::size_t copy_chunk = 1 << 20;

std::expected<void, std::string> copy_through_buffer(int from, int to) {
    std::vector<std::byte> buffer(copy_chunk);
    for (;;) {
        auto got = posix::read(from, buffer);
        if (!got)
            return posix::failure(got.error());
        if (*got == 0)
            return {};
        if (auto written = posix::write_all(to, std::span(buffer).first(*got)); !written)
            return posix::failure(written.error());
    }
}

} // namespace

std::expected<void, std::string> copy_contents(int from, int to) {
    for (bool first = true;; first = false) {
        auto copied = posix::copy_file_range(from, to, copy_chunk);
        if (copied && *copied == 0)
            return {};
        if (copied)
            continue;
        int code = copied.error().code;
        bool not_in_kernel = code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP;
        if (first && not_in_kernel)
            return copy_through_buffer(from, to);
        return posix::failure(copied.error());
    }
}

std::expected<void, std::string> copy_file(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    auto source = posix::open(from.native(), O_RDONLY | O_CLOEXEC);
    if (!source)
        return posix::failure(source.error());
    auto source_info = posix::fstat(source->get());
    if (!source_info)
        return posix::failure(source_info.error());
    if (!S_ISREG(source_info->st_mode))
        return std::unexpected(os_error_text(EOPNOTSUPP));
    // Checked before the destination is opened, which truncates it.
    if (auto there = posix::stat(to.native())) {
        if (!S_ISREG(there->st_mode))
            return std::unexpected(os_error_text(EOPNOTSUPP));
        if (same_file(*there, *source_info))
            return std::unexpected(os_error_text(EEXIST));
    }
    auto made = OutputFile::create(to);
    if (!made)
        return std::unexpected(made.error());
    if (auto copied = copy_contents(source->get(), made->fd()); !copied)
        return copied;
    if (auto permitted = made->set_permissions(source_info->st_mode); !permitted)
        return permitted;
    return made->close();
}

} // namespace platform
