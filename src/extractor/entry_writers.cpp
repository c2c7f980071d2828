#include "extractor/entry_writers.hpp"

#include "extractor/failure_texts.hpp"
#include "platform/process.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace orvik::extractor {

namespace {

constexpr std::size_t buffer_size = 256 * 1024;
// Jobs whose file is complete and waits for an earlier one before it is renamed into place
// (each holds an open file): so that one large entry does not hold up the others.
constexpr std::size_t most_in_flight = 128;
// The decoders' memory in flight; a job that needs more runs alone.
constexpr std::uint64_t memory_budget = 256ull << 20;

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

EntryWriters::EntryWriters(framework::Runtime& runtime, unsigned threads)
    : m_group(runtime, threads), m_thread_count(threads), m_mode_mask(platform::file_creation_mask()) {}

bool EntryWriters::claims(const std::filesystem::path& path) const {
    return std::any_of(m_in_flight.begin(), m_in_flight.end(),
                       [&](const InFlight& job) { return job.resolved == path; });
}

// Room for one more job: few enough files open, and a free thread and memory for its
// decoder, unless nothing is decoding (a job that needs more than the budget runs alone).
bool EntryWriters::has_room(std::uint64_t memory) const {
    if (m_in_flight.size() >= most_in_flight)
        return false;
    std::size_t decoding = 0;
    std::uint64_t decoding_memory = 0;
    for (const InFlight& job : m_in_flight) {
        if (!job.task.finished()) {
            ++decoding;
            decoding_memory += job.memory;
        }
    }
    return decoding == 0 || (decoding < m_thread_count && decoding_memory + memory <= memory_budget);
}

void EntryWriters::wait_for_room(std::uint64_t memory) {
    for (commit_finished(); !has_room(memory); commit_finished())
        commit_oldest();
}

void EntryWriters::submit(FileJob job, std::uint64_t memory) {
    std::filesystem::path resolved = job.resolved;
    auto task = m_group.spawn([&group = m_group, mask = m_mode_mask, job = std::move(job)]() mutable {
        return write(std::move(job), mask, group);
    });
    m_in_flight.push_back({memory, std::move(resolved), std::move(task)});
    commit_finished();
}

std::optional<std::string> EntryWriters::drain() {
    while (!m_in_flight.empty())
        commit_oldest();
    return m_failure;
}

EntryWriters::Written EntryWriters::write(FileJob job, std::uint32_t mode_mask,
                                          const framework::TaskGroup& group) {
    // A small entry needs no more buffer than its declared size (and a byte to see its end).
    std::vector<char> buffer(std::min<std::uint64_t>(job.entry->record().uncompressed_size, buffer_size - 1) +
                             1);
    for (;;) {
        if (group.stop_requested()) // an earlier entry failed: this one is dropped anyway
            return std::unexpected("stopped");
        auto got = job.entry->read(std::as_writable_bytes(std::span(buffer)));
        if (!got)
            return fail(Step::Copy, got.error());
        if (*got == 0)
            break;
        if (auto written = job.file.write(std::span(buffer).first(*got)); !written)
            return fail(Step::Copy, written.error());
    }
    // Programs keep their executable bit, less what the umask takes (as for any file this
    // process creates: a stored 0777 is not world-writable); links and entries from other
    // systems get the default modes.
    if (auto mode = job.entry->unix_file_mode()) {
        if (auto set = job.file.set_permissions(*mode & ~mode_mask); !set)
            return fail(Step::CreateFile, set.error());
    }
    // The decoder's memory goes now, not when the file is committed.
    job.entry.reset();
    return std::move(job.file);
}

void EntryWriters::commit_finished() {
    while (!m_in_flight.empty() && m_in_flight.front().task.finished())
        commit_oldest();
}

// Renames the oldest job's file into place once it is written; from the first failure on,
// staged files are dropped (and so removed) instead, and the jobs still running stop.
void EntryWriters::commit_oldest() {
    InFlight oldest = std::move(m_in_flight.front());
    m_in_flight.pop_front();
    auto written = oldest.task.wait();
    if (m_failure)
        return;
    if (!written)
        m_failure = written.error();
    else if (auto committed = written->commit(); !committed)
        m_failure = failure_text(Step::CreateFile, committed.error().text());
    if (m_failure)
        m_group.stop();
}

} // namespace orvik::extractor
