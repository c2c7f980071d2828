#include "extractor/entry_writers.hpp"

#include "platform/process.hpp"

#include <algorithm>
#include <utility>

namespace orvik::extractor {

namespace {

constexpr std::size_t buffer_size = 256 * 1024;
// Jobs queued or being decoded per thread: enough to keep the threads busy while the
// caller checks the next entries.
constexpr std::size_t jobs_per_thread = 2;
// Jobs whose file is complete and waits for an earlier one before it is renamed into place
// (each holds an open file): so that one large entry does not hold up the others.
constexpr std::size_t most_in_flight = 128;
// The decoders' memory in flight; a job that needs more runs alone.
constexpr std::uint64_t memory_budget = 256ull << 20;

std::unexpected<std::string> fail(std::string_view prefix, std::string_view detail) {
    return std::unexpected(std::string(prefix) + std::string(detail));
}

} // namespace

std::uint64_t decoder_memory(const platform::ZipEntryRecord& record) {
    constexpr std::uint64_t base = 64 * 1024; // the compressed bytes' buffer
    switch (record.method) {
    case 0:
        return base;
    case 8:
    case 9:
        return base + 128 * 1024;
    case 12:
        return base + (4ull << 20);
    case 14: // the dictionary never exceeds the entry's size
        return base + std::min<std::uint64_t>(record.uncompressed_size, 4ull << 30);
    case 93: // the decoder's largest window
        return base + (128ull << 20);
    default: // XZ, or what fails to open
        return base + (2ull << 30);
    }
}

EntryWriters::EntryWriters(unsigned threads)
    : m_thread_count(threads), m_mode_mask(platform::file_creation_mask()) {
    if (threads == 0)
        m_inline_buffer.resize(buffer_size);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work(); });
}

EntryWriters::~EntryWriters() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_threads.clear(); // joins: the threads finish what is queued first
}

bool EntryWriters::idle() const {
    std::lock_guard lock(m_mutex);
    return m_in_flight == 0;
}

bool EntryWriters::claims(const std::filesystem::path& path) const {
    std::lock_guard lock(m_mutex);
    return m_claimed.contains(path);
}

bool EntryWriters::failed() const {
    std::lock_guard lock(m_mutex);
    return m_failure.has_value();
}

void EntryWriters::wait_for_room(std::uint64_t memory) {
    std::size_t most = std::max<std::size_t>(1, m_thread_count * jobs_per_thread);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return m_in_flight < most_in_flight &&
               (m_decoding == 0 || (m_decoding < most && m_memory_in_flight + memory <= memory_budget));
    });
}

void EntryWriters::submit(FileJob job, std::uint64_t memory) {
    std::unique_lock lock(m_mutex);
    std::uint64_t sequence = m_next_sequence++;
    ++m_in_flight;
    ++m_decoding;
    m_memory_in_flight += memory;
    m_claimed.insert(job.resolved);
    if (m_thread_count > 0) {
        m_queue.push_back({sequence, memory, std::move(job)});
        lock.unlock();
        m_changed.notify_all();
        return;
    }
    lock.unlock();
    auto outcome = write(job, m_inline_buffer);
    lock.lock();
    finish(sequence, {std::move(outcome), std::move(job.file), memory, std::move(job.resolved)}, lock);
}

std::optional<std::string> EntryWriters::drain() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_in_flight == 0; });
    return m_failure;
}

void EntryWriters::work() {
    std::vector<char> buffer(buffer_size);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        Queued queued = std::move(m_queue.front());
        m_queue.pop_front();
        std::expected<void, std::string> outcome;
        if (!m_failure) { // after a failure nothing more is written: skip the work
            lock.unlock();
            outcome = write(queued.job, buffer);
            lock.lock();
        }
        finish(
            queued.sequence,
            {std::move(outcome), std::move(queued.job.file), queued.memory, std::move(queued.job.resolved)},
            lock);
    }
}

std::expected<void, std::string> EntryWriters::write(FileJob& job, std::span<char> buffer) const {
    for (;;) {
        auto got = job.entry->read(std::as_writable_bytes(buffer));
        if (!got)
            return fail("Copy: ", got.error());
        if (*got == 0)
            break;
        if (auto written = job.file.write(buffer.first(*got)); !written)
            return fail("Copy: ", written.error());
    }
    // Programs keep their executable bit, less what the umask takes (as for any file this
    // process creates: a stored 0777 is not world-writable); links and entries from other
    // systems get the default modes.
    if (auto mode = job.entry->unix_file_mode()) {
        if (auto set = job.file.set_permissions(*mode & ~m_mode_mask); !set)
            return fail("Create file: ", set.error());
    }
    // The decoder's memory goes now, not when the file is committed.
    job.entry.reset();
    return {};
}

void EntryWriters::finish(std::uint64_t sequence, Finished finished, std::unique_lock<std::mutex>& lock) {
    --m_decoding;
    m_memory_in_flight -= finished.memory;
    m_finished.emplace(sequence, std::move(finished));
    commit_in_order(lock);
    lock.unlock();
    m_changed.notify_all();
    lock.lock();
}

// Renames finished files into place in submission order; from the first failure on,
// staged files are dropped (and so removed) instead.
void EntryWriters::commit_in_order(std::unique_lock<std::mutex>&) {
    for (auto next = m_finished.find(m_next_commit); next != m_finished.end();
         next = m_finished.find(m_next_commit)) {
        Finished& finished = next->second;
        if (!m_failure) {
            if (!finished.outcome)
                m_failure = finished.outcome.error();
            else if (auto committed = finished.file->commit(); !committed)
                m_failure = "Create file: " + committed.error();
        }
        m_claimed.erase(m_claimed.find(finished.resolved));
        --m_in_flight;
        m_finished.erase(next);
        ++m_next_commit;
    }
}

} // namespace orvik::extractor
