#pragma once

// Private to the zip reader: the compressed bytes of an entry, as its decoders read them.

#include "platform/file_handles.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::zip {

// The compressed bytes of one entry, read from the archive in 64 KiB pieces.
class CompressedSource {
  public:
    CompressedSource(std::shared_ptr<const InputFile> file, std::uint64_t offset, std::uint64_t length);

    // The bytes read and not consumed yet, refilled when they run out; empty once the
    // entry's data has been consumed whole.
    [[nodiscard]] std::expected<std::span<const std::byte>, std::string> fill();
    void consume(std::size_t count) { m_position += count; }

  private:
    std::shared_ptr<const InputFile> m_file;
    std::uint64_t m_next_offset;
    std::uint64_t m_remaining;
    std::vector<std::byte> m_buffer;
    std::size_t m_position = 0;
    std::size_t m_length = 0;
};

} // namespace platform::zip
