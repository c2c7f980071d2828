/*
 * Runs secret_get, secret_set and secret_delete against a real secret service. The fixture starts
 * a private session bus and an unlocked keyring daemon under a temporary HOME before the suite,
 * and stops both afterwards. A separate test points the bus address at nothing to show that
 * failures come back as errors. Secrets are stored per application id and name, so a value is not
 * visible under another id.
 */
#include "secrets/secrets.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using framework::plugins::secret_delete;
using framework::plugins::secret_get;
using framework::plugins::secret_set;

// Runs a shell command and gives back what it printed (first line).
std::string capture(const std::string& command) {
    // All output is read until the pipe closes, then cut at the first newline; if popen fails, the
    // result is an empty string.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    if (auto newline = out.find('\n'); newline != std::string::npos)
        out.resize(newline);
    return out;
}

// Ends the keyring daemons started with this suite's HOME, and no other user's or session's.
void end_keyring_daemons_of(const std::filesystem::path& home) {
    const std::string wanted = "HOME=" + home.string();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only all-digit entries under /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        // A process's comm name holds at most 15 characters, so the daemon appears under this
        // cut-off name.
        if (!std::getline(comm, name) || name != "gnome-keyring-d")
            continue;
        std::ifstream environ(entry.path() / "environ");
        // environ is a NUL-separated list. An exact HOME match picks out daemons started by this
        // suite, since the home path carries this process's id.
        for (std::string variable; std::getline(environ, variable, '\0');) {
            if (variable == wanted) {
                kill(std::stoi(pid), SIGTERM);
                break;
            }
        }
    }
}

// A private session bus with an unlocked gnome-keyring on it, in a temporary home.
class SecretServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id in the folder name keeps concurrent runs of the suite apart.
        home = std::filesystem::temp_directory_path() / ("orvik-secrets-" + std::to_string(getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        // The runtime and data locations point into home, so the keyring's files land in the
        // temporary folder rather than the user's own.
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        // dbus-daemon prints its address and pid on two lines; tr joins them, so capture's first
        // line holds both, split at the space below.
        std::string bus = capture("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 "
                                  "| tr '\\n' ' '");
        auto space = bus.find(' ');
        ASSERT_NE(space, std::string::npos) << "no session bus: " << bus;
        address = bus.substr(0, space);
        // stoi throws if the text after the space is not a number, which fails the suite's set-up.
        bus_pid = std::stoi(bus.substr(space + 1));
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // The password on stdin unlocks the keyring. capture waits until the command's output
        // ends; the text itself is not used.
        std::string keyring =
            capture("echo -n 'orvik-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>&1");
        (void)keyring;
    }
    static void TearDownTestSuite() {
        if (bus_pid > 0)
            kill(bus_pid, SIGTERM);
        // The keyring daemon's pid is never recorded, so it is found through its HOME entry
        // instead.
        end_keyring_daemons_of(home);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(home, ignored);
    }

    static inline std::filesystem::path home;
    static inline std::string address;
    static inline int bus_pid = 0;
};

// A missing secret reads as an empty optional inside a success, not as an error. Setting again
// replaces the value, another id does not see it, deleting one name leaves the other, and deleting
// a name never stored still succeeds.
TEST_F(SecretServiceTest, StoresReadsReplacesAndDeletes) {
    const char* app = "dev.halvent.orvik.test";
    EXPECT_EQ(secret_get(app, "orvik-access-token").value(), std::nullopt);
    // The failure message calls secret_set a second time only to show its error text.
    ASSERT_TRUE(secret_set(app, "orvik-access-token", "abc.def")) << secret_set(app, "x", "y").error();
    ASSERT_TRUE(secret_set(app, "orvik-refresh-token", "r1"));
    EXPECT_EQ(secret_get(app, "orvik-access-token").value(), "abc.def");
    ASSERT_TRUE(secret_set(app, "orvik-access-token", "second"));
    EXPECT_EQ(secret_get(app, "orvik-access-token").value(), "second");
    EXPECT_EQ(secret_get("another.app", "orvik-access-token").value(), std::nullopt);
    ASSERT_TRUE(secret_delete(app, "orvik-access-token"));
    EXPECT_EQ(secret_get(app, "orvik-access-token").value(), std::nullopt);
    EXPECT_EQ(secret_get(app, "orvik-refresh-token").value(), "r1");
    EXPECT_TRUE(secret_delete(app, "never-stored"));
}

// The saved address is put back afterwards, so later tests see the suite's bus; a variable that
// was unset comes back set to an empty string.
TEST(SecretServiceMissing, IsAnErrorNotAFallback) {
    // A bus address where nothing listens: every operation fails with the service's text.
    std::string saved =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvik-no-bus", 1);
    auto value = secret_get("dev.halvent.orvik.test", "k");
    EXPECT_FALSE(value);
    EXPECT_FALSE(secret_set("dev.halvent.orvik.test", "k", "v"));
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

} // namespace
