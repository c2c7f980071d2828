#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace framework {

// Runs `work` on a new thread with the given name (the kernel keeps its first 15 bytes) and
// stack size, and waits for it. The error is "unable to create thread with <n>MiB stack: "
// and the system's reason when the thread cannot start, or the description of a work that
// ended by throwing.
[[nodiscard]] std::expected<void, std::string>
run_on_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> work);

} // namespace framework
