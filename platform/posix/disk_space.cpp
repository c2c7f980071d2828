#include "platform/disk_space.hpp"

#include "system_calls.hpp"
#include "system_path.hpp"

namespace platform {

std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& path) {
    if (posix::holds_nul(path.native()))
        return std::unexpected(std::string(posix::nul_in_path));
    auto info = posix::statvfs(path.c_str());
    if (!info)
        return posix::failure(info.error());
    return static_cast<std::uint64_t>(info->f_bavail) * info->f_frsize;
}

} // namespace platform
