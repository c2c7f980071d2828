#pragma once

#include <functional>
#include <optional>
#include <string>

namespace support {

// Runs `work` in a forked child, once `prepare` has run there first and answered true (a change
// that must not reach the test's own process: another user, a private mount namespace), and
// answers the text `work` answers. None when no child could be made, or `prepare` failed. Call it
// before the test starts threads of its own.
[[nodiscard]] std::optional<std::string> run_forked(const std::function<bool()>& prepare,
                                                    const std::function<std::string()>& work);

} // namespace support
