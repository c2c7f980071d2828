#include "platform/disk_space.hpp"

#include "system_calls.hpp"

namespace platform {

std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& path) {
    auto info = posix::statvfs(path.native());
    if (!info)
        return posix::failure(info.error());
    return static_cast<std::uint64_t>(info->f_bavail) * info->f_frsize;
}

} // namespace platform
