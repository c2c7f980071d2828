/*
 * Finds the user's home folder and per-user data folder. Each lookup takes an absolute environment
 * variable first, then falls back: home to the password entry of the real user id, data to home
 * plus .local/share. Anything relative or missing gives nullopt.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty or relative value counts as unset, so the caller falls through to its fallback.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME"))
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when no limit is known; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A null result means the user id has no entry.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr || result->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(result->pw_dir);
}

} // namespace

std::optional<std::filesystem::path> home_folder() {
    return home_dir();
}

// The XDG rule: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir() {
    if (auto data_home = absolute_env("XDG_DATA_HOME"))
        return data_home;
    if (auto home = home_dir())
        return *home / ".local" / "share";
    return std::nullopt;
}

} // namespace platform
