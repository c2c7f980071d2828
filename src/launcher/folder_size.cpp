/*
 * Measures a folder tree by first descending through any chain of single sub-folders below the
 * top, adding each level's own bytes, until a level holds zero or several sub-folders. Each of
 * those sub-folders is then walked whole by its own task in a group on the runtime, and the caller
 * adds up the results in listing order. The split folder and the names of its sub-folders are
 * borrowed by every task, so they must stay alive until each task is waited.
 */
#include "launcher/folder_size.hpp"

#include <optional>
#include <vector>

namespace launcher {

namespace {

using platform::TreeFolder;
using Size = std::expected<std::uint64_t, std::string>;

// The first level below `top` that holds more than one sub-folder (or none), with the bytes of
// the levels above it.
struct Split {
    std::uint64_t bytes = 0;
    std::optional<TreeFolder> folder; // none while it is `top` itself
    std::vector<std::string> sub_folders;
};

// For a top holding only "a", which holds "b" and "c", bytes is top's own plus a's own, folder is
// a, and sub_folders is {"b", "c"}.
std::expected<Split, std::string> split_point(const TreeFolder& top) {
    Split split;
    for (;;) {
        const TreeFolder& here = split.folder ? *split.folder : top;
        auto level = here.level();
        if (!level)
            return std::unexpected(level.error().text());
        split.bytes += level->bytes;
        if (level->sub_folders.size() != 1) {
            split.sub_folders = std::move(level->sub_folders);
            return split;
        }
        auto only = here.sub_folder(level->sub_folders.front());
        if (!only)
            return std::unexpected(only.error().text());
        split.folder = std::move(*only);
    }
}

Size sub_tree_size(const TreeFolder& folder, const std::string& name) {
    auto sub = folder.sub_folder(name);
    if (!sub)
        return std::unexpected(sub.error().text());
    auto size = sub->tree_size();
    if (!size)
        return std::unexpected(size.error().text());
    return *size;
}

} // namespace

std::expected<std::uint64_t, std::string> tree_size(const TreeFolder& top, framework::Runtime& runtime) {
    auto split = split_point(top);
    if (!split)
        return std::unexpected(split.error());
    const TreeFolder& folder = split->folder ? *split->folder : top;
    // The caller's thread measures too once the group is at its bound.
    framework::TaskGroup group(runtime, max_tasks - 1);
    std::vector<framework::Task<Size>> sizes;
    sizes.reserve(split->sub_folders.size());
    for (const std::string& name : split->sub_folders)
        sizes.push_back(group.spawn([&folder, &name] { return sub_tree_size(folder, name); }));
    std::uint64_t total = split->bytes;
    std::optional<std::string> failure;
    // Each task is waited even after a failure; only the first failure in listing order is
    // reported, and sizes after it are still added but then discarded.
    for (auto& task : sizes) {
        Size size = task.wait();
        if (!size && !failure)
            failure = std::move(size.error());
        else if (size)
            total += *size;
    }
    if (failure)
        return std::unexpected(std::move(*failure));
    return total;
}

} // namespace launcher
