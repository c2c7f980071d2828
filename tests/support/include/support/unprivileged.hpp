#pragma once

#include <functional>
#include <string>

namespace support {

// Runs `work` as a user whom file permissions bind: directly when this process is not
// root, else in a forked child that has given root up for the user nobody. Answers the
// text `work` answers. Call it before the test starts threads of its own.
[[nodiscard]] std::string run_unprivileged(const std::function<std::string()>& work);

} // namespace support
