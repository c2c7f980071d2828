#pragma once

// Private to the zip reader: a decoder of deflate64 (enhanced deflate), which no library here
// reads.

#include "compressed_source.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::zip {

// Reads bits least significant first from a compressed source. Past the end of the
// data it supplies zero bits and remembers that it overran, so that decoding can peek
// ahead freely and fail only when it actually consumed missing bits.
class BitReader {
  public:
    // The source to read from during the current call of the decoder.
    void bind(CompressedSource& source) { m_source = &source; }

    // The next `count` (at most 32) bits without consuming them.
    std::uint32_t peek(unsigned count);
    void consume(unsigned count);
    std::uint32_t take(unsigned count) {
        std::uint32_t bits = peek(count);
        consume(count);
        return bits;
    }
    void align_to_byte() { consume(m_count % 8); }

    [[nodiscard]] bool failed() const { return m_overrun || !m_error.empty(); }
    [[nodiscard]] std::string failure() const;

  private:
    void refill(unsigned count);

    CompressedSource* m_source = nullptr;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
    unsigned m_padding = 0; // zero bits added past the end, at the top of m_bits
    bool m_overrun = false;
    std::string m_error;
};

// A canonical Huffman code. Codes of up to 10 bits are decoded through a table indexed
// by the next 10 bits (small enough to stay in cache); longer, rarer ones bit by bit.
class HuffmanTable {
  public:
    // Builds the code from its code lengths (0 = unused symbol); false when the lengths
    // oversubscribe the code space.
    bool build(std::span<const std::uint8_t> lengths);
    // The next symbol, or -1 for a bit pattern that the code does not use.
    int decode(BitReader& bits) const;

  private:
    static constexpr unsigned max_bits = 15;
    static constexpr unsigned fast_bits = 10;

    int decode_long(BitReader& bits) const;

    // Entry: symbol << 4 | code length; 0 sends decoding to the slow path.
    std::array<std::uint16_t, 1u << fast_bits> m_fast{};
    std::array<std::uint16_t, max_bits + 1> m_count{};
    std::vector<std::uint16_t> m_symbols; // ordered by code length, then by symbol
};

// The deflate64 ("enhanced deflate") decoder: deflate with a 64 KiB window, length
// symbol 285 taking 16 extra bits, and distance symbols 30 and 31. No system library
// decodes it.
class Deflate64Inflater {
  public:
    std::expected<std::size_t, std::string> read(CompressedSource& source, std::span<std::byte> out);

  private:
    enum class Stage { BlockHeader, Stored, Codes, Done };

    std::expected<void, std::string> start_block();
    std::expected<void, std::string> read_dynamic_tables();
    std::expected<void, std::string> decode_symbol(std::span<std::byte> out, std::size_t& produced);
    void use_fixed_tables();
    void put(std::byte value, std::span<std::byte> out, std::size_t& produced);
    void copy_match(std::span<std::byte> out, std::size_t& produced);

    static constexpr std::size_t window_size = 64 * 1024;

    BitReader m_bits;
    Stage m_stage = Stage::BlockHeader;
    bool m_final_block = false;
    std::uint32_t m_stored_left = 0;
    std::uint32_t m_match_left = 0;
    std::uint32_t m_match_distance = 0;
    HuffmanTable m_literals;
    HuffmanTable m_distances;
    std::vector<std::byte> m_window = std::vector<std::byte>(window_size);
    std::size_t m_window_position = 0;
    std::uint64_t m_total_out = 0;
};

} // namespace platform::zip
