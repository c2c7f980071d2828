#pragma once

#include <functional>
#include <optional>
#include <string>

namespace support {

// Runs `work` in a forked child that has a private mount namespace of its own (unshare -m,
// everything made private), so that what it mounts is seen by nobody else and goes with it.
// Answers the text `work` answers; none when the system refuses such a namespace (not root, or
// inside a container that forbids it). Call it before the test starts threads of its own.
[[nodiscard]] std::optional<std::string> run_with_private_mounts(const std::function<std::string()>& work);

// Mounts a fresh tmpfs at `folder`, or the folder `from` there (a bind mount); the text is the
// system's error, empty when it worked.
[[nodiscard]] std::string mount_tmpfs(const std::string& folder);
[[nodiscard]] std::string mount_bind(const std::string& from, const std::string& folder);

} // namespace support
