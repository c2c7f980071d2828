#include "launcher/folder_size.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace launcher {

namespace {

using platform::DirListing;
using platform::FileIdentity;
using platform::FileKind;

// The folders from the top down to one folder: a link back to any of them is a cycle.
struct Ancestors {
    FileIdentity identity;
    const Ancestors* parent = nullptr;

    [[nodiscard]] bool contains(const FileIdentity& other) const {
        for (const Ancestors* at = this; at != nullptr; at = at->parent) {
            if (at->identity == other)
                return true;
        }
        return false;
    }
};

using Size = std::expected<std::uint64_t, std::string>;

// One sub-folder to measure, taken once: by its folder's own thread or by an idle one. Its
// folder's listing stays open until every sub-folder of it is measured.
struct FolderJob {
    const DirListing* folder;
    std::string name;
    Ancestors ancestors; // the sub-folder's own identity first
    std::atomic<bool> taken = false;
    std::atomic<bool> done = false;
    Size size = 0;
};

class Walk {
  public:
    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_work.notify_all();
        m_helpers.clear(); // joins them
    }

    Size folder_size(DirListing& listing, const Ancestors& here);

  private:
    void measure(FolderJob& job);
    void offer(const std::vector<std::shared_ptr<FolderJob>>& jobs);
    void start_helpers();
    void help();

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<std::shared_ptr<FolderJob>> m_offered; // under m_mutex; taken ones are skipped
    unsigned m_waiting = 0;                           // helpers waiting for work, under m_mutex
    bool m_stopping = false;
    std::once_flag m_start;
    std::vector<std::jthread> m_helpers; // made once, in start_helpers
};

bool is_folder(const platform::DirEntry& entry) {
    return entry.target && entry.target->kind == FileKind::Directory;
}

Size Walk::folder_size(DirListing& listing, const Ancestors& here) {
    std::uint64_t total = 0;
    std::vector<std::shared_ptr<FolderJob>> sub_folders;
    std::optional<std::string> broken_off;
    for (;;) {
        auto next = listing.next();
        if (!next) {
            broken_off = next.error();
            break;
        }
        if (!*next)
            break;
        const platform::DirEntry& entry = **next;
        if (!is_folder(entry)) {
            total += entry.own_size;
            continue;
        }
        if (here.contains(entry.target->identity))
            continue;
        auto job = std::make_shared<FolderJob>();
        job->folder = &listing;
        job->name = entry.name;
        job->ancestors = {entry.target->identity, &here};
        sub_folders.push_back(std::move(job));
    }

    if (sub_folders.size() > 1)
        offer(sub_folders);
    for (auto& job : sub_folders) {
        if (!job->taken.exchange(true))
            measure(*job);
    }
    // Every sub-folder is waited for, also after a failure: the threads measuring them use this
    // folder's listing and ancestors until they are done. Sub-folders come before a break in the
    // listing after them; the first failure wins.
    std::optional<std::string> failure;
    for (auto& job : sub_folders) {
        job->done.wait(false);
        if (!job->size && !failure)
            failure = job->size.error();
        else if (job->size)
            total += *job->size;
    }
    if (!failure)
        failure = std::move(broken_off);
    if (failure)
        return std::unexpected(std::move(*failure));
    return total;
}

void Walk::measure(FolderJob& job) {
    auto listing = job.folder->open_child(job.name);
    if (!listing)
        job.size = std::unexpected(listing.error());
    else
        job.size = folder_size(*listing, job.ancestors);
    job.done = true;
    job.done.notify_all();
}

// Hands `jobs` to the helpers, started at the first offer; none when all of them are busy.
void Walk::offer(const std::vector<std::shared_ptr<FolderJob>>& jobs) {
    std::call_once(m_start, [this] { start_helpers(); });
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting == 0)
            return;
        m_offered.insert(m_offered.end(), jobs.begin() + 1, jobs.end()); // the first is this thread's
    }
    m_work.notify_all();
}

void Walk::start_helpers() {
    unsigned wanted = std::min(max_threads, std::max(2u, std::thread::hardware_concurrency())) - 1;
    try {
        for (unsigned i = 0; i < wanted; ++i)
            m_helpers.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
        // Fewer helpers, or none: the rest is measured here.
    }
    // The helpers count as waiting from the start, so that the first offer reaches them.
    std::lock_guard lock(m_mutex);
    m_waiting += static_cast<unsigned>(m_helpers.size());
}

// Takes the most recently offered sub-folders first: the deepest, which keeps the open listings few.
void Walk::help() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stopping || !m_offered.empty(); });
        if (m_stopping)
            return;
        std::shared_ptr<FolderJob> job = std::move(m_offered.back());
        m_offered.pop_back();
        if (job->taken.exchange(true))
            continue;
        --m_waiting;
        lock.unlock();
        measure(*job);
        lock.lock();
        ++m_waiting;
    }
}

} // namespace

std::expected<std::uint64_t, std::string> tree_size(DirListing top, FileIdentity identity) {
    Walk walk;
    return walk.folder_size(top, Ancestors{identity, nullptr});
}

} // namespace launcher
