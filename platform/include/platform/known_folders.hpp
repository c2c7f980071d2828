#pragma once

// The user's standard folders.

#include <filesystem>
#include <optional>

namespace platform {

// The user's folder for application data that stays on this machine (the XDG data folder
// here); none when the system cannot say.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir();

} // namespace platform
