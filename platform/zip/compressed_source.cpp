/*
 * Hands out an entry's compressed bytes in pieces of up to 64 KiB. fill returns what is still
 * unconsumed in the buffer and reads the next piece only when that is used up; consume advances
 * over what a decoder took.
 */
#include "compressed_source.hpp"

#include <algorithm>

namespace platform::zip {

namespace {
constexpr std::size_t buffer_size = 64 * 1024;
}

CompressedSource::CompressedSource(std::shared_ptr<const InputFile> file, std::uint64_t offset,
                                   std::uint64_t length)
    : m_file(std::move(file)), m_next_offset(offset), m_remaining(length), m_buffer(buffer_size) {}

std::expected<std::span<const std::byte>, std::string> CompressedSource::fill() {
    if (m_position < m_length)
        return std::span<const std::byte>(m_buffer).subspan(m_position, m_length - m_position);
    m_position = 0;
    m_length = 0;
    if (m_remaining == 0)
        return std::span<const std::byte>();
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, m_buffer.size()));
    auto got = m_file->read_at(m_next_offset, std::span(m_buffer).first(wanted));
    if (!got)
        return std::unexpected(got.error().text());
    // A zero-byte read while bytes are still owed means the archive is shorter than the entry
    // claims.
    if (*got == 0)
        return std::unexpected(std::string("unexpected end of file"));
    m_length = *got;
    m_next_offset += *got;
    m_remaining -= *got;
    return std::span<const std::byte>(m_buffer).first(m_length);
}

} // namespace platform::zip
