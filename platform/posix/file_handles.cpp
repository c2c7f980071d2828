#include "platform/file_handles.hpp"

#include "system_calls.hpp"
#include "system_path.hpp"

#include <fcntl.h>

namespace platform {

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    auto fd = posix::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!fd)
        return std::unexpected(fd.error().text());
    return InputFile(std::move(*fd));
}

std::expected<std::uint64_t, std::string> InputFile::size() const {
    auto info = posix::fstat(m_fd.get());
    if (!info)
        return std::unexpected(info.error().text());
    return static_cast<std::uint64_t>(info->st_size);
}

std::expected<std::size_t, std::string> InputFile::read_at(std::uint64_t offset,
                                                           std::span<std::byte> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = posix::pread(m_fd.get(), out.subspan(done), static_cast<off_t>(offset + done));
        if (!got)
            return std::unexpected(got.error().text());
        if (*got == 0)
            break;
        done += *got;
    }
    return done;
}

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    auto fd = posix::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!fd)
        return std::unexpected(fd.error().text());
    return OutputFile(std::move(*fd));
}

std::expected<void, std::string> OutputFile::write_all(std::span<const std::byte> data) {
    if (auto written = posix::write_all(m_fd.get(), data); !written)
        return std::unexpected(written.error().text());
    return {};
}

std::expected<void, std::string> OutputFile::set_permissions(std::uint32_t mode) {
    if (auto changed = posix::fchmod(m_fd.get(), static_cast<mode_t>(mode & 0777)); !changed)
        return std::unexpected(changed.error().text());
    return {};
}

} // namespace platform
