/*
 * Proposes the install root under the local application data folder, or under the current
 * directory when there is none.
 */
#include "downloader/default_install_dir.hpp"

#include "platform/known_folders.hpp"

namespace downloader {

std::string get_default_install_dir() {
    std::filesystem::path base = platform::local_app_data_dir().value_or(".");
    return (base / "Orvik" / "projects").string();
}

} // namespace downloader
