#pragma once

#include <string>

namespace downloader {

// The folder proposed as the root of all installs: the local application data folder
// joined with "Orvik" and "projects", or "./Orvik/projects" when the system has none.
// It is not created.
[[nodiscard]] std::string get_default_install_dir();

} // namespace downloader
