#pragma once

#include "platform/staged_file.hpp"
#include "platform/zip_reader.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orvik::extractor {

// One file entry whose checks have passed: its content is decoded into the staged file,
// which is then renamed onto `resolved`.
struct FileJob {
    std::optional<platform::ZipEntryReader> entry; // released once its content is written
    platform::StagedFile file;
    std::filesystem::path resolved;
};

// About how much memory the decoder of an entry may take (bounded by what its method and
// declared size allow).
[[nodiscard]] std::uint64_t decoder_memory(const platform::ZipEntryRecord& record);

// Decodes and writes file entries on several threads while the caller checks the next ones
// in order. Files appear (their staged files are renamed into place) strictly in the order
// they were submitted, and none after the first that failed, so that what stays on disk and
// the failure reported are those of one entry after the other. Jobs in flight are bounded
// in number and in the decoders' memory. With no threads, each job runs in `submit`.
class EntryWriters {
  public:
    explicit EntryWriters(unsigned threads);
    EntryWriters(const EntryWriters&) = delete;
    EntryWriters& operator=(const EntryWriters&) = delete;
    ~EntryWriters();

    // Whether nothing is in flight.
    [[nodiscard]] bool idle() const;
    // Whether an unfinished job will write `path` (a resolved target).
    [[nodiscard]] bool claims(const std::filesystem::path& path) const;
    // Whether a job has failed; nothing submitted after it will be written.
    [[nodiscard]] bool failed() const;

    // Waits until a job that needs `memory` bytes for its decoder may start: before the
    // entry is opened, as opening builds the decoder.
    void wait_for_room(std::uint64_t memory);
    // Hands the job over (after `wait_for_room`).
    void submit(FileJob job, std::uint64_t memory);
    // Waits until every job has finished; the first failure in submission order, if any.
    [[nodiscard]] std::optional<std::string> drain();

  private:
    struct Queued {
        std::uint64_t sequence;
        std::uint64_t memory;
        FileJob job;
    };
    struct Finished {
        std::expected<void, std::string> outcome;
        std::optional<platform::StagedFile> file;
        std::uint64_t memory;
        std::filesystem::path resolved;
    };

    void work();
    std::expected<void, std::string> write(FileJob& job, std::span<char> buffer) const;
    void finish(std::uint64_t sequence, Finished finished, std::unique_lock<std::mutex>& lock);
    void commit_in_order(std::unique_lock<std::mutex>& lock);

    const unsigned m_thread_count;
    // What the process's umask takes from the modes that entries store.
    const std::uint32_t m_mode_mask;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_queue;
    std::vector<char> m_inline_buffer;
    std::map<std::uint64_t, Finished> m_finished;
    std::multiset<std::filesystem::path> m_claimed;
    std::uint64_t m_next_sequence = 0;
    std::uint64_t m_next_commit = 0;
    std::size_t m_in_flight = 0; // submitted and not yet renamed into place or dropped
    std::size_t m_decoding = 0;  // queued or being written
    std::uint64_t m_memory_in_flight = 0;
    std::optional<std::string> m_failure;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;
};

} // namespace orvik::extractor
