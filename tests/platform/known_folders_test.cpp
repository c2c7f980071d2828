/*
 * Checks local_app_data_dir against the XDG rule. An absolute XDG_DATA_HOME is used as it is, and
 * a relative one is ignored in favour of HOME plus "/.local/share".
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Restores an environment variable when the test ends.
class EnvOverride {
  public:
    // A null value unsets the variable. The old value is copied out first, because getenv's
    // pointer may not survive setenv.
    EnvOverride(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvOverride() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(KnownFolders, FollowsTheXdgDataRule) {
    {
        EnvOverride data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(platform::local_app_data_dir().value(), "/srv/data");
    }
    {
        EnvOverride data("XDG_DATA_HOME", "relative/ignored");
        EnvOverride home("HOME", "/home/ada");
        EXPECT_EQ(platform::local_app_data_dir().value(), "/home/ada/.local/share");
    }
}

} // namespace
