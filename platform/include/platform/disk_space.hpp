#pragma once

// Free space on a file system.

#include "platform/os_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The bytes that the calling user may still write on the file system that holds `path`
// (an existing file or folder).
[[nodiscard]] SystemResult<std::uint64_t> available_space(const std::filesystem::path& path);

} // namespace platform
