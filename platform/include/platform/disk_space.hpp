#pragma once

// Free space on a file system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The bytes that the calling user may still write on the file system that holds `path`
// (an existing file or folder). The error is the system's text.
[[nodiscard]] std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& path);

} // namespace platform
