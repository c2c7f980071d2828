#pragma once

#include "platform/file_handles.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Writes bodies (of downloads), one at a time, to their files and computes their SHA-256.
//
// The receiving thread only copies each piece into a small ring of reused buffers; once a body
// fills a buffer, a thread of the writer's own hashes and writes whole buffers while the next
// ones arrive, so that a file is verified soon after its last byte lands. The ring stays in
// the processor's cache, and whole-buffer writes cost the file system far less than curl's
// 16 KiB pieces. A body shorter than one buffer (most small files) is hashed and written on the
// receiving thread at `finish`, in one write once it is complete: handing it over would cost
// more than the work.
//
// Memory is the ring, whatever the body's size. Its thread is named "hashing-writer". Use it
// from one thread.
class HashingWriter {
  public:
    static constexpr std::size_t buffer_size = 128 * 1024;
    static constexpr std::size_t buffer_count = 4;

    HashingWriter();
    HashingWriter(const HashingWriter&) = delete;
    HashingWriter& operator=(const HashingWriter&) = delete;
    ~HashingWriter();

    // Starts a body: what is added from now on goes to `file`, which must stay open until
    // `finish` has answered.
    void begin(OutputFile& file);
    // Adds the next piece of the body; false once a write has failed (finish tells why).
    [[nodiscard]] bool add(std::span<const char> piece);
    // Waits until every byte added is written and hashed: answers the body's digest as 64
    // lowercase hexadecimal digits, or the first write's error.
    [[nodiscard]] SystemResult<std::string> finish();

  private:
    void hand_over_filled();
    void hash_and_write(std::span<const char> bytes);
    void run_worker();
    bool start_worker();
    [[nodiscard]] std::span<char> buffer_at(std::size_t index) {
        return std::span<char>(m_ring.data() + index * buffer_size, buffer_size);
    }

    std::vector<char> m_ring;
    std::vector<std::size_t> m_lengths; // of the handed-over buffers
    std::size_t m_filling = 0;          // the buffer being filled by the receiving thread
    std::size_t m_filled = 0;           // bytes in it

    // Shared with the worker under m_mutex; the buffers handed over and the file and digest
    // belong to the worker until it has taken them all.
    std::mutex m_mutex;
    std::condition_variable m_work_ready;
    std::condition_variable m_room_ready;
    std::size_t m_next_to_take = 0;
    std::size_t m_handed_over = 0; // buffers waiting or being worked on
    bool m_worker_waiting = false;
    bool m_receiver_waiting = false;
    bool m_stopping = false;
    std::atomic<bool> m_failed = false; // a write has failed: m_error says why
    SystemError m_error;

    OutputFile* m_file = nullptr;
    Sha256 m_digest;
    std::jthread m_worker; // started at the first body that fills a buffer
    bool m_worker_failed_to_start = false;
};

} // namespace platform
