#pragma once

#include "platform/os_error.hpp"

namespace platform {

// Copies what is left of the open file `from` to the open file `to`: inside the kernel where
// the file systems allow it, else through a bounded buffer. A file system that cannot copy
// inside the kernel says so at the first call.
[[nodiscard]] SystemResult<void> copy_contents(int from, int to);

} // namespace platform
