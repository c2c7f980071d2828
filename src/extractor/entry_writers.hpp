#pragma once

#include "framework/runtime.hpp"
#include "platform/staged_file.hpp"
#include "platform/zip_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

// Decodes and writes file entries as tasks of a group on the runtime while the caller
// checks the next ones in order. Files appear (their staged files are renamed into place)
// strictly in the order they were submitted, and none after the first that failed, so that
// what stays on disk and the failure reported are those of one entry after the other. Jobs
// in flight are bounded in number and in the decoders' memory. With no threads, each job
// runs in `submit`. Use it from one thread.
class EntryWriters {
  public:
    EntryWriters(framework::Runtime& runtime, unsigned threads);

    // Whether nothing is in flight.
    [[nodiscard]] bool idle() const { return m_in_flight.empty(); }
    // Whether an unfinished job will write `path` (a resolved target).
    [[nodiscard]] bool claims(const std::filesystem::path& path) const;
    // Whether a job has failed; nothing submitted after it will be written.
    [[nodiscard]] bool failed() const { return m_failure.has_value(); }

    // Waits until a job that needs `memory` bytes for its decoder may start: before the
    // entry is opened, as opening builds the decoder.
    void wait_for_room(std::uint64_t memory);
    // Hands the job over (after `wait_for_room`).
    void submit(FileJob job, std::uint64_t memory);
    // Waits until every job has finished; the first failure in submission order, if any.
    [[nodiscard]] std::optional<std::string> drain();

  private:
    using Written = std::expected<platform::StagedFile, std::string>;
    struct InFlight {
        std::uint64_t memory;
        std::filesystem::path resolved;
        framework::Task<Written> task;
    };

    static Written write(FileJob job, std::uint32_t mode_mask, const framework::TaskGroup& group);
    [[nodiscard]] bool has_room(std::uint64_t memory) const;
    void commit_finished();
    void commit_oldest();

    // Declared first so that it ends last: it waits for the tasks that the jobs in flight
    // still run.
    framework::TaskGroup m_group;
    const unsigned m_thread_count;
    // What the process's umask takes from the modes that entries store.
    const std::uint32_t m_mode_mask;
    std::deque<InFlight> m_in_flight; // submitted and not yet renamed into place or dropped
    std::uint64_t m_memory_in_flight = 0;
    std::optional<std::string> m_failure;
};

} // namespace orvik::extractor
