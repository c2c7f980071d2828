#pragma once

// The user's standard folders.

#include <filesystem>
#include <optional>

namespace platform {

// The user's folder for application data that stays on this machine (the XDG data folder
// here); none when the system cannot say.
[[nodiscard]] std::optional<std::filesystem::path> local_app_data_dir();

// The user's home folder: $HOME when it is an absolute path, else the account's; none when the
// system cannot say.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

} // namespace platform
