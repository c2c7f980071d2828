#include "platform/hashing_writer.hpp"

#include <algorithm>
#include <cstring>
#include <pthread.h>
#include <system_error>

namespace platform {

// Filled with zeros here so that the ring's pages are in memory before the first body.
HashingWriter::HashingWriter() : m_ring(buffer_size * buffer_count, '\0'), m_lengths(buffer_count, 0) {}

HashingWriter::~HashingWriter() {
    if (!m_worker.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work_ready.notify_one();
    m_worker.join();
}

void HashingWriter::begin(OutputFile& file) {
    m_file = &file;
    m_digest = Sha256();
    m_filled = 0;
    m_failed = false;
    m_error = {};
}

bool HashingWriter::add(std::span<const char> piece) {
    while (!piece.empty() && !m_failed.load(std::memory_order_relaxed)) {
        std::span<char> buffer = buffer_at(m_filling);
        std::size_t taken = std::min(buffer.size() - m_filled, piece.size());
        std::memcpy(buffer.data() + m_filled, piece.data(), taken);
        m_filled += taken;
        piece = piece.subspan(taken);
        if (m_filled == buffer.size())
            hand_over_filled();
    }
    return !m_failed.load(std::memory_order_relaxed);
}

SystemResult<std::string> HashingWriter::finish() {
    {
        std::unique_lock lock(m_mutex);
        m_receiver_waiting = true;
        m_room_ready.wait(lock, [&] { return m_handed_over == 0; });
        m_receiver_waiting = false;
    }
    // The worker holds nothing now: the rest of the body follows on this thread.
    if (m_filled > 0)
        hash_and_write(std::span<const char>(buffer_at(m_filling).data(), m_filled));
    m_filled = 0;
    m_file = nullptr;
    if (m_failed)
        return std::unexpected(m_error);
    return m_digest.hex_digest();
}

bool HashingWriter::start_worker() {
    if (m_worker.joinable())
        return true;
    if (m_worker_failed_to_start)
        return false;
    try {
        m_worker = std::jthread([this] { run_worker(); });
    } catch (const std::system_error&) {
        m_worker_failed_to_start = true; // the work stays on the receiving thread
    }
    return m_worker.joinable();
}

// Hands the full buffer to the worker and moves on to the next one, waiting while the worker
// still holds that one.
void HashingWriter::hand_over_filled() {
    if (!start_worker()) {
        hash_and_write(std::span<const char>(buffer_at(m_filling).data(), m_filled));
        m_filled = 0;
        return;
    }
    std::unique_lock lock(m_mutex);
    m_lengths[m_filling] = m_filled;
    ++m_handed_over;
    if (m_worker_waiting)
        m_work_ready.notify_one();
    m_filling = (m_filling + 1) % buffer_count;
    m_filled = 0;
    if (m_handed_over == buffer_count) {
        m_receiver_waiting = true;
        m_room_ready.wait(lock, [&] { return m_handed_over < buffer_count; });
        m_receiver_waiting = false;
    }
}

// Once a write has failed, the rest of the body is neither written nor hashed.
void HashingWriter::hash_and_write(std::span<const char> bytes) {
    if (m_failed.load(std::memory_order_relaxed))
        return;
    if (auto written = m_file->write_all(std::as_bytes(bytes)); !written) {
        m_error = written.error();
        m_failed = true;
        return;
    }
    m_digest.update(bytes);
}

void HashingWriter::run_worker() {
    pthread_setname_np(pthread_self(), "hashing-writer");
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_worker_waiting = true;
        m_work_ready.wait(lock, [&] { return m_handed_over > 0 || m_stopping; });
        m_worker_waiting = false;
        if (m_stopping)
            return;
        std::size_t taken = m_next_to_take;
        std::span<const char> bytes(buffer_at(taken).data(), m_lengths[taken]);
        lock.unlock();
        hash_and_write(bytes);
        lock.lock();
        m_next_to_take = (taken + 1) % buffer_count;
        --m_handed_over;
        if (m_receiver_waiting)
            m_room_ready.notify_one();
    }
}

} // namespace platform
