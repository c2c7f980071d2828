#include "launcher/folder_size.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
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

std::expected<Split, std::string> split_point(const TreeFolder& top) {
    Split split;
    for (;;) {
        const TreeFolder& here = split.folder ? *split.folder : top;
        auto level = here.level();
        if (!level)
            return std::unexpected(level.error());
        split.bytes += level->bytes;
        if (level->sub_folders.size() != 1) {
            split.sub_folders = std::move(level->sub_folders);
            return split;
        }
        auto only = here.sub_folder(level->sub_folders.front());
        if (!only)
            return std::unexpected(only.error());
        split.folder = std::move(*only);
    }
}

// Walks the sub-folders of `folder` on a few threads, each taking the next one not yet taken;
// the answers stay in listing order.
std::vector<Size> measure_all(const TreeFolder& folder, const std::vector<std::string>& names) {
    std::vector<Size> sizes(names.size(), Size(0));
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        for (std::size_t i = next++; i < names.size(); i = next++) {
            auto sub = folder.sub_folder(names[i]);
            sizes[i] = sub ? sub->tree_size() : Size(std::unexpected(sub.error()));
        }
    };
    unsigned wanted = std::min<std::size_t>(
        names.size(), std::min(max_threads, std::max(2u, std::thread::hardware_concurrency())));
    {
        std::vector<std::jthread> helpers;
        try {
            for (unsigned i = 1; i < wanted; ++i)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer helpers, or none: the rest is measured here.
        }
        work();
    } // joins the helpers
    return sizes;
}

} // namespace

std::expected<std::uint64_t, std::string> tree_size(const TreeFolder& top) {
    auto split = split_point(top);
    if (!split)
        return std::unexpected(split.error());
    const TreeFolder& folder = split->folder ? *split->folder : top;
    std::uint64_t total = split->bytes;
    for (Size& size : measure_all(folder, split->sub_folders)) {
        if (!size)
            return std::unexpected(std::move(size.error()));
        total += *size;
    }
    return total;
}

} // namespace launcher
