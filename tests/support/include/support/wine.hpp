#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace support {

// Sets an environment variable of this process (unsets it for no value) and restores the old
// value when it goes. Children started meanwhile see the new one.
class EnvVariable {
  public:
    EnvVariable(std::string name, const std::optional<std::string>& value);
    EnvVariable(const EnvVariable&) = delete;
    EnvVariable& operator=(const EnvVariable&) = delete;
    ~EnvVariable();

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The bytes of the sample Windows program, a PE image built with the MinGW-w64 cross
// compiler; it sleeps for ORVIK_SAMPLE_LIFETIME_SECONDS (default 20) and exits.
[[nodiscard]] std::string windows_program_bytes();

// Copies the sample Windows program to `path` without execute bit, as an archive leaves it.
void install_windows_program(const std::filesystem::path& path);

// A Wine prefix of the test's own: while it lives, WINEPREFIX and HOME name a temporary
// folder and WINEDEBUG is -all. The first Windows program started creates the prefix (that
// takes seconds). When it goes, `wineserver -k` ends everything still running in the prefix,
// and the folder is removed.
class WinePrefix {
  public:
    WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;
    ~WinePrefix();

  private:
    TempDir m_home;
    EnvVariable m_prefix{"WINEPREFIX", (m_home.path() / "wine").string()};
    EnvVariable m_debug{"WINEDEBUG", "-all"};
    EnvVariable m_user_home{"HOME", m_home.path().string()};
};

} // namespace support
