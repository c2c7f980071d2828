#pragma once

#include "framework/runtime.hpp"
#include "platform/files.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace launcher {

// The bytes in the tree below the open folder `top`: the sum of every entry's own size that is
// no folder. A link counts as a link (its own size) and is never walked; a folder mounted inside
// is not walked either, so each folder of the tree counts once. The first failure in listing
// order (a sub-folder that cannot be listed) ends the count with its text.
//
// Wide trees are measured side by side: from the first level that holds two sub-folders, each
// sub-folder is walked whole by a task of a group on `runtime` (at most `max_tasks` at once).
[[nodiscard]] std::expected<std::uint64_t, std::string> tree_size(const platform::TreeFolder& top,
                                                                  framework::Runtime& runtime);

inline constexpr unsigned max_tasks = 4;

} // namespace launcher
