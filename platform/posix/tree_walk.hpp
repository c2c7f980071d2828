#pragma once

// The one walk of a folder tree that the platform's removals, size counts and sweeps take. It is
// iterative and holds one open folder at a time (two for a moment while it steps down or up), so
// neither the stack nor the open descriptors grow with the depth. It steps down only into real
// folders on the top folder's mount, never through a link; it steps up through "..", checking
// that it arrives in the folder it came from.

#include "system_calls.hpp"

#include <sys/stat.h>

namespace platform::posix {

// What a walk does with the entries it meets. Each call gets the open folder that holds the
// entry (valid for that call only) and the entry's name there.
class TreeVisitor {
  public:
    // An entry the walk does not step into: a file, a link, any other kind. `own` is the entry
    // itself, links not followed.
    [[nodiscard]] virtual SystemResult<void> entry(int folder, const char* name, const struct stat& own) = 0;
    // A folder on another mount (a bind mount, a tmpfs, another disk): never stepped into.
    [[nodiscard]] virtual SystemResult<void> other_mount(int folder, const char* name) = 0;
    // The folder `name` of `folder`, after everything inside it was walked.
    [[nodiscard]] virtual SystemResult<void> left(int /*folder*/, const char* /*name*/) { return {}; }
    // Whether a folder that cannot be opened or listed is passed over (true) or ends the walk.
    [[nodiscard]] virtual bool passes_over_unreadable() const { return false; }

  protected:
    ~TreeVisitor() = default;
};

// Walks the tree below the open folder `top` (its own entry is not visited), depth first: a
// folder's files are visited as its listing gives them, then its sub-folders one after the other.
// The first failure ends the walk. A folder that was moved away while the walk was inside it ends
// the walk with "Stale file handle": the walk never continues somewhere it did not come from.
[[nodiscard]] SystemResult<void> walk_tree(UniqueFd top, TreeVisitor& visitor);

// Runs one removal call (unlinkat), retrying a few times while the entry is busy or the folder
// not yet empty.
[[nodiscard]] SystemResult<void> remove_with_retries(int folder, const char* name, int flags);

// Removes everything below the open folder `top` with walk_tree: links are removed as links, a
// folder on another mount is not entered and its removal fails, busy. `top` itself stays.
[[nodiscard]] SystemResult<void> remove_below(UniqueFd top);

} // namespace platform::posix
