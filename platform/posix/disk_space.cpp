/*
 * Reports the bytes the file system holding a path leaves to unprivileged writers, as available
 * blocks times fragment size.
 */
#include "platform/disk_space.hpp"

#include "system_calls.hpp"

namespace platform {

SystemResult<std::uint64_t> available_space(const std::filesystem::path& path) {
    auto info = posix::statvfs(path.native());
    if (!info)
        return std::unexpected(info.error());
    return static_cast<std::uint64_t>(info->f_bavail) * info->f_frsize;
}

} // namespace platform
