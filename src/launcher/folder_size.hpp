#pragma once

#include "platform/files.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace launcher {

// The bytes in the tree below the open folder `top` (whose identity is `identity`): the sum of
// every non-folder entry's own size, descending into folders and links to folders; a link back
// to a folder on the way down from `top` is not descended into. The first failure in depth-first
// listing order ends the count with its text, as a walk of one folder after the other would
// meet it.
//
// Wide trees are measured on a few threads (at most `max_threads`, started only once a folder
// holds two sub-folders): a folder's sub-folders are offered to idle threads, the folder's own
// thread measures those nobody has taken, in order. Each thread keeps one listing open per level
// it is in, as a walk on one thread does.
[[nodiscard]] std::expected<std::uint64_t, std::string> tree_size(platform::DirListing top,
                                                                  platform::FileIdentity identity);

inline constexpr unsigned max_threads = 4;

} // namespace launcher
