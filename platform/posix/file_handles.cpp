/*
 * Wraps POSIX descriptors in file types: InputFile opens only regular files for reading,
 * OutputFile creates or truncates a file and writes it, and MappedFile maps a whole file read-only
 * and unmaps it when destroyed. read_at fills a buffer by positional reads. copy_file opens the
 * source, checks the destination before truncating it, and copies the contents in the kernel or
 * through a 1 MiB buffer. It then applies the source's permission bits and closes the destination.
 */
#include "platform/file_handles.hpp"

#include "file_copy.hpp"
#include "system_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <utility>
#include <vector>

namespace platform {

// pread may return fewer bytes than asked, hence the loop; a result below out.size() means the
// file ended, e.g. 10 bytes left after offset with a 16-byte span gives 10.
SystemResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = posix::pread(fd, out.subspan(done), static_cast<off_t>(offset + done));
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

SystemResult<InputFile> InputFile::open(const std::filesystem::path& path) {
    // Without blocking: opening a FIFO for reading would otherwise wait for a writer. Reads of
    // a regular file do not heed the flag.
    auto fd = posix::open(path.native(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!fd)
        return std::unexpected(fd.error());
    auto info = posix::fstat(fd->get());
    if (!info)
        return std::unexpected(info.error());
    if (!S_ISREG(info->st_mode))
        return std::unexpected(SystemError::not_a_regular_file("open"));
    return InputFile(std::move(*fd));
}

SystemResult<std::uint64_t> InputFile::size() const {
    auto info = posix::fstat(m_fd.get());
    if (!info)
        return std::unexpected(info.error());
    return static_cast<std::uint64_t>(info->st_size);
}

SystemResult<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    auto fd = posix::open(path.native(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd)
        return std::unexpected(fd.error());
    return OutputFile(std::move(*fd));
}

SystemResult<void> OutputFile::write_all(std::span<const std::byte> data) {
    return posix::write_all(m_fd.get(), data);
}

SystemResult<void> OutputFile::set_permissions(std::uint32_t mode) {
    // Only the nine permission bits are kept, so a source mode of 04755 becomes 0755.
    return posix::fchmod(m_fd.get(), static_cast<mode_t>(mode & 0777));
}

SystemResult<void> OutputFile::flush() {
    return posix::fsync(m_fd.get());
}

SystemResult<void> OutputFile::close() {
    // A handle already closed returns success, so close may be called more than once.
    if (!m_fd.is_open())
        return {};
    return posix::close(std::move(m_fd));
}

SystemResult<MappedFile> MappedFile::map(int fd) {
    auto info = posix::fstat(fd);
    if (!info)
        return std::unexpected(info.error());
    auto size = static_cast<std::size_t>(info->st_size);
    // An empty file is not mapped, since mmap of length zero fails; the empty span also tells the
    // destructor there is nothing to unmap.
    if (size == 0)
        return MappedFile({});
    auto address = posix::mmap_read_only(fd, size);
    if (!address)
        return std::unexpected(address.error());
    return MappedFile({static_cast<const std::byte*>(*address), size});
}

MappedFile::MappedFile(MappedFile&& other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}

// Unmaps the current range before taking the other's; the other is left empty so its destructor
// does not unmap the same range.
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

// 1 MiB: both the buffer size and the most bytes asked of one kernel copy.
constexpr std::size_t copy_chunk = 1 << 20;

SystemResult<void> copy_through_buffer(int from, int to) {
    std::vector<std::byte> buffer(copy_chunk);
    for (;;) {
        auto got = posix::read(from, buffer);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return {};
        if (auto written = posix::write_all(to, std::span(buffer).first(*got)); !written)
            return std::unexpected(written.error());
    }
}

} // namespace

SystemResult<void> copy_contents(int from, int to) {
    // An unsupported-copy error falls back to the buffer only on the first call; once bytes have
    // moved, the same error is returned instead.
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
        return std::unexpected(copied.error());
    }
}

SystemResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = posix::open(from.native(), O_RDONLY | O_CLOEXEC);
    if (!source)
        return std::unexpected(source.error());
    auto source_info = posix::fstat(source->get());
    if (!source_info)
        return std::unexpected(source_info.error());
    // Sources that are not regular files, such as devices or FIFOs, are refused as unsupported.
    if (!S_ISREG(source_info->st_mode))
        return posix::refusal("copy_file_range", EOPNOTSUPP);
    // Checked before the destination is opened, which truncates it.
    if (auto there = posix::stat(to.native())) {
        if (!S_ISREG(there->st_mode))
            return posix::refusal("copy_file_range", EOPNOTSUPP);
        // Copying a file onto itself would truncate it before any byte is read, so it is refused.
        if (same_file(*there, *source_info))
            return posix::refusal("copy_file_range", EEXIST);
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
