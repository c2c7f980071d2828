#include "platform/disk_space.hpp"

#include "platform/os_error.hpp"
#include "system_path.hpp"

#include <sys/statvfs.h>

namespace platform {

std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::unexpected(last_os_error_text());
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

} // namespace platform
