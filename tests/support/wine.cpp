/*
 * Sets environment variables for a test's lifetime and builds a throwaway Wine prefix from three
 * of them over a TempDir. The destructor body runs wineserver -k while the variables still name
 * the prefix; the members then restore the old values, and the folder goes last.
 */
#include "support/wine.hpp"

#include "support/wait.hpp"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace support {

EnvVariable::EnvVariable(std::string name, const std::optional<std::string>& value)
    : m_name(std::move(name)) {
    // The old value is copied before it is overwritten.
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    value ? ::setenv(m_name.c_str(), value->c_str(), 1) : ::unsetenv(m_name.c_str());
}

EnvVariable::~EnvVariable() {
    m_old ? ::setenv(m_name.c_str(), m_old->c_str(), 1) : ::unsetenv(m_name.c_str());
}

std::string windows_program_bytes() {
    return read_text(ORVIK_TEST_WINDOWS_PROGRAM_PATH);
}

void install_windows_program(const std::filesystem::path& path) {
    write_file(path, windows_program_bytes());
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

WinePrefix::WinePrefix() = default;

WinePrefix::~WinePrefix() {
    // Ends the prefix's server and with it every program, service and device of the prefix.
    char name[] = "wineserver";
    char kill_all[] = "-k";
    char* argv[] = {name, kill_all, nullptr};
    pid_t server = 0;
    // wineserver is looked up on PATH; when it cannot be started there is nothing to wait for.
    if (::posix_spawnp(&server, name, nullptr, nullptr, argv, environ) != 0)
        return;
    int status = 0;
    bool ended =
        wait_until([&] { return ::waitpid(server, &status, WNOHANG) == server; }, std::chrono::seconds(30));
    // After 30 seconds of 10 ms polls the server is killed and reaped, so no zombie remains.
    if (!ended) {
        ::kill(server, SIGKILL);
        ::waitpid(server, &status, 0);
    }
}

} // namespace support
