#include "tree_walk.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::posix {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down from the top: its name in its parent, which folder it is, and the
// sub-folders still to walk (the listing is read whole on arrival, so that no listing stays open
// while the walk is deeper down).
struct Level {
    std::string name;
    MountedIdentity identity;
    std::vector<std::string> sub_folders;
};

class Walk {
  public:
    Walk(TreeVisitor& visitor, MountedIdentity top) : m_visitor(visitor), m_top(top) {}

    SystemResult<void> run(UniqueFd top);

  private:
    SystemResult<void> arrive(DirStream& folder, Level& level);
    SystemResult<void> visit(DirStream& folder, Level& level, const DirRecord& record);
    SystemResult<std::optional<DirStream>> step_down(DirStream& folder, const std::string& name);
    SystemResult<DirStream> step_up(DirStream& folder);

    TreeVisitor& m_visitor;
    MountedIdentity m_top;
    std::vector<Level> m_levels;
};

bool same_mount(const MountedIdentity& a, const MountedIdentity& b) {
    return a.device == b.device && a.mount == b.mount;
}

SystemResult<void> Walk::run(UniqueFd top) {
    auto folder = DirStream::open(std::move(top));
    if (!folder)
        return std::unexpected(folder.error());
    m_levels.push_back(Level{.name = {}, .identity = m_top, .sub_folders = {}});
    if (auto arrived = arrive(*folder, m_levels.back()); !arrived)
        return arrived;
    while (!m_levels.empty()) {
        Level& here = m_levels.back();
        if (here.sub_folders.empty()) {
            if (m_levels.size() == 1)
                return {};
            auto parent = step_up(*folder);
            if (!parent)
                return std::unexpected(parent.error());
            std::string name = std::move(here.name);
            m_levels.pop_back();
            *folder = std::move(*parent);
            if (auto left = m_visitor.left(folder->fd(), name.c_str()); !left)
                return left;
            continue;
        }
        std::string name = std::move(here.sub_folders.back());
        here.sub_folders.pop_back();
        auto child = step_down(*folder, name);
        if (!child)
            return std::unexpected(child.error());
        if (!*child)
            continue;
        auto identity = mounted_identity((*child)->fd());
        if (!identity)
            return std::unexpected(identity.error());
        *folder = std::move(**child);
        m_levels.push_back(Level{.name = std::move(name), .identity = *identity, .sub_folders = {}});
        if (auto arrived = arrive(*folder, m_levels.back()); !arrived)
            return arrived;
    }
    return {};
}

// Visits the folder's entries that are no folders and notes its sub-folders, in reverse so that
// they are walked in listing order.
SystemResult<void> Walk::arrive(DirStream& folder, Level& level) {
    for (;;) {
        auto record = folder.next();
        if (!record && m_visitor.passes_over_unreadable())
            break;
        if (!record)
            return std::unexpected(record.error());
        if (!*record)
            break;
        if (auto visited = visit(folder, level, **record); !visited)
            return visited;
    }
    std::reverse(level.sub_folders.begin(), level.sub_folders.end());
    return {};
}

SystemResult<void> Walk::visit(DirStream& folder, Level& level, const DirRecord& record) {
    if (record.type == DT_DIR) {
        level.sub_folders.emplace_back(record.name);
        return {};
    }
    auto own = fstatat(folder.fd(), record.name, AT_SYMLINK_NOFOLLOW);
    if (!own && own.error().code == ENOENT)
        return {}; // gone since it was listed
    if (!own)
        return m_visitor.passes_over_unreadable() ? SystemResult<void>{} : std::unexpected(own.error());
    if (S_ISDIR(own->st_mode)) {
        level.sub_folders.emplace_back(record.name);
        return {};
    }
    return m_visitor.entry(folder.fd(), record.name, *own);
}

// The sub-folder `name`, opened and listed; none when the walk does not go there: it vanished,
// it is on another mount, or it cannot be read and the visitor passes over such folders. An
// entry that is no real folder any more (a link put in its place) is visited as an entry.
SystemResult<std::optional<DirStream>> Walk::step_down(DirStream& folder, const std::string& name) {
    auto child = openat(folder.fd(), name.c_str(), folder_flags);
    if (!child && child.error().code == ENOENT)
        return std::nullopt;
    if (!child && (child.error().code == ENOTDIR || child.error().code == ELOOP)) {
        auto own = fstatat(folder.fd(), name.c_str(), AT_SYMLINK_NOFOLLOW);
        if (!own)
            return std::nullopt;
        if (auto visited = m_visitor.entry(folder.fd(), name.c_str(), *own); !visited)
            return std::unexpected(visited.error());
        return std::nullopt;
    }
    if (!child)
        return m_visitor.passes_over_unreadable() ? SystemResult<std::optional<DirStream>>{}
                                                  : std::unexpected(child.error());
    auto identity = mounted_identity(child->get());
    if (!identity)
        return std::unexpected(identity.error());
    if (!same_mount(*identity, m_top)) {
        if (auto visited = m_visitor.other_mount(folder.fd(), name.c_str()); !visited)
            return std::unexpected(visited.error());
        return std::nullopt;
    }
    auto listing = DirStream::open(std::move(*child));
    if (!listing)
        return m_visitor.passes_over_unreadable() ? SystemResult<std::optional<DirStream>>{}
                                                  : std::unexpected(listing.error());
    return std::optional<DirStream>(std::move(*listing));
}

// The folder above, checked to be the one the walk came down from.
SystemResult<DirStream> Walk::step_up(DirStream& folder) {
    auto parent = openat(folder.fd(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!parent)
        return std::unexpected(parent.error());
    auto identity = mounted_identity(parent->get());
    if (!identity)
        return std::unexpected(identity.error());
    if (*identity != m_levels[m_levels.size() - 2].identity)
        return std::unexpected(SystemError{"openat", ESTALE});
    return DirStream::open(std::move(*parent));
}

} // namespace

namespace {

constexpr int removal_tries = 10;

SystemResult<void> unless_gone(SystemResult<void> result) {
    if (!result && result.error().code == ENOENT)
        return {};
    return result;
}

// Removes what the walk meets on its way, and each folder once it is empty.
class Removal final : public TreeVisitor {
  public:
    SystemResult<void> entry(int folder, const char* name, const struct stat&) override {
        return unless_gone(remove_with_retries(folder, name, 0));
    }
    // The mounted folder is never stepped into: its removal fails, busy, and the walk ends there.
    SystemResult<void> other_mount(int folder, const char* name) override {
        return unless_gone(remove_with_retries(folder, name, AT_REMOVEDIR));
    }
    SystemResult<void> left(int folder, const char* name) override {
        return unless_gone(remove_with_retries(folder, name, AT_REMOVEDIR));
    }
};

} // namespace

SystemResult<void> remove_with_retries(int folder, const char* name, int flags) {
    for (int attempt = 1;; ++attempt) {
        auto removed = unlinkat(folder, name, flags);
        if (removed)
            return removed;
        int code = removed.error().code;
        bool transient = code == EBUSY || code == ENOTEMPTY || code == EEXIST;
        if (!transient || attempt == removal_tries)
            return removed;
        std::this_thread::yield();
    }
}

SystemResult<void> remove_below(UniqueFd top) {
    Removal removal;
    return walk_tree(std::move(top), removal);
}

SystemResult<void> walk_tree(UniqueFd top, TreeVisitor& visitor) {
    auto identity = mounted_identity(top.get());
    if (!identity)
        return std::unexpected(identity.error());
    Walk walk(visitor, *identity);
    return walk.run(std::move(top));
}

} // namespace platform::posix
