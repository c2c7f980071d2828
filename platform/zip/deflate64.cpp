/*
 * Decodes deflate64, the deflate variant with a 64 KiB window, longer matches and two more
 * distance codes. A BitReader pulls bytes from the CompressedSource least significant bit first.
 * HuffmanTable decodes each symbol through a lookup table indexed by the next bits and falls back
 * to a canonical walk for longer codes. Deflate64Inflater is a state machine over block headers,
 * stored bytes and coded symbols. It keeps its stage, any pending match and the window between
 * read calls, so decoding resumes wherever the caller's buffer filled up.
 */
#include "deflate64.hpp"

#include <algorithm>

namespace platform::zip {

namespace {

const std::string truncated_stream = "unexpected end of compressed data";
const std::string corrupt_stream = "corrupt deflate64 stream";

// Length symbols 257..285; deflate64 gives 285 a base of 3 and 16 extra bits.
constexpr std::array<std::uint16_t, 29> length_base{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 3};
// Symbol 265 (index 8) has base 11 and one extra bit, so it gives lengths 11 or 12; symbol 285
// gives 3 to 65538.
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance symbols 0..31; 30 and 31 reach into the 64 KiB window.
constexpr std::array<std::uint32_t, 32> distance_base{
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// Symbol 31 with 14 extra bits reaches 49153 + 16383 = 65536, the full window.
constexpr std::array<std::uint8_t, 32> distance_extra{
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the code lengths of its code-length code.
constexpr std::array<std::uint8_t, 19> code_length_order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman codes are defined most significant bit first, while the bit reader delivers the least
// significant bit first; reversing the 2-bit code 01 gives 10.
std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
    std::uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = (reversed << 1) | (code & 1);
    return reversed;
}

} // namespace

void BitReader::refill(unsigned count) {
    while (m_count < count) {
        // Once padding has been added, no real byte may follow it, because the padding sits above
        // the real bits; a read error is kept and only reported through failure().
        if (m_padding == 0 && m_error.empty()) {
            auto input = m_source->fill();
            if (!input) {
                m_error = input.error();
            } else if (!input->empty()) {
                // As many whole bytes as the buffer holds, in one go.
                std::size_t taken = std::min<std::size_t>((64 - m_count) / 8, input->size());
                for (std::size_t i = 0; i < taken; ++i, m_count += 8)
                    m_bits |= std::to_integer<std::uint64_t>((*input)[i]) << m_count;
                m_source->consume(taken);
                continue;
            }
        }
        // An empty or failed source yields zero bits, so peeking past the end, as a Huffman decode
        // does near the last symbol, still works; m_padding counts these bits.
        m_padding += 8;
        m_count += 8;
    }
}

std::uint32_t BitReader::peek(unsigned count) {
    refill(count);
    return static_cast<std::uint32_t>(m_bits & ((std::uint64_t{1} << count) - 1));
}

void BitReader::consume(unsigned count) {
    refill(count);
    // Taking more bits than are real marks an overrun; failure() then reports the kept source
    // error or, without one, truncation.
    if (count > m_count - m_padding)
        m_overrun = true;
    m_bits >>= count;
    m_count -= count;
    // Padding bits are the highest ones, so after the shift there can be no more of them than bits
    // remain.
    m_padding = std::min(m_padding, m_count);
}

std::string BitReader::failure() const {
    return m_error.empty() ? truncated_stream : m_error;
}

bool HuffmanTable::build(std::span<const std::uint8_t> lengths) {
    m_count.fill(0);
    for (std::uint8_t length : lengths)
        ++m_count[length];
    m_count[0] = 0;
    int left = 1;
    for (unsigned length = 1; length <= max_bits; ++length) {
        // left counts the codes of this length still free. Below zero the lengths are
        // over-subscribed, as with three codes of length 1 (1*2-3 = -1); incomplete codes are
        // accepted.
        left = left * 2 - static_cast<int>(m_count[length]);
        if (left < 0)
            return false;
    }
    std::array<std::uint32_t, max_bits + 2> next_code{};
    std::array<std::uint32_t, max_bits + 2> first_index{};
    for (unsigned length = 1; length <= max_bits; ++length) {
        // Canonical numbering: the first code of each length follows the last code of the length
        // before, doubled; first_index is where that length's symbols start in m_symbols.
        next_code[length + 1] = (next_code[length] + m_count[length]) << 1;
        first_index[length + 1] = first_index[length] + m_count[length];
    }
    m_symbols.assign(first_index[max_bits + 1], 0);
    m_fast.fill(0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        unsigned length = lengths[symbol];
        if (length == 0)
            continue;
        // Symbols are stored in order of length and then of symbol number, which is the order
        // decode_long relies on.
        m_symbols[first_index[length]++] = static_cast<std::uint16_t>(symbol);
        std::uint32_t code = next_code[length]++;
        if (length > fast_bits)
            continue;
        auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
        // A code no longer than fast_bits fills every slot whose low bits equal its reversed code:
        // reversed code 2 of length 2 fills slots 2, 6, 10 and on.
        for (std::uint32_t index = reverse_bits(code, length); index < m_fast.size(); index += 1u << length)
            m_fast[index] = entry;
    }
    return true;
}

int HuffmanTable::decode(BitReader& bits) const {
    std::uint16_t entry = m_fast[bits.peek(fast_bits)];
    // A zero entry means the code is longer than fast_bits, or that the bits match no code at all.
    if (entry == 0)
        return decode_long(bits);
    bits.consume(entry & 15);
    return entry >> 4;
}

// The canonical decoding: codes of each length are consecutive numbers, read most
// significant bit first.
int HuffmanTable::decode_long(BitReader& bits) const {
    std::uint32_t pattern = bits.peek(max_bits);
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= max_bits; ++length) {
        code |= static_cast<int>((pattern >> (length - 1)) & 1);
        int count = m_count[length];
        // code - first is the position among the codes of this length; a match consumes exactly
        // length bits, and a pattern that fits no length returns -1.
        if (code - first < count) {
            bits.consume(length);
            return m_symbols[static_cast<std::size_t>(index + code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

std::expected<std::size_t, std::string> Deflate64Inflater::read(CompressedSource& source,
                                                                std::span<std::byte> out) {
    // The source is rebound on each call, as the reader keeps only a pointer to it.
    m_bits.bind(source);
    std::size_t produced = 0;
    while (produced < out.size()) {
        // A match that did not fit in the previous buffer is finished first.
        if (m_match_left > 0) {
            copy_match(out, produced);
            continue;
        }
        switch (m_stage) {
        case Stage::Done:
            return produced;
        case Stage::BlockHeader:
            // After the final block's end code the stream is done, and later calls return 0.
            if (m_final_block) {
                m_stage = Stage::Done;
                break;
            }
            if (auto started = start_block(); !started)
                return std::unexpected(started.error());
            break;
        case Stage::Stored:
            if (m_stored_left == 0) {
                m_stage = Stage::BlockHeader;
                break;
            }
            {
                auto value = static_cast<std::byte>(m_bits.take(8));
                if (m_bits.failed())
                    return std::unexpected(m_bits.failure());
                --m_stored_left;
                put(value, out, produced);
            }
            break;
        case Stage::Codes:
            if (auto decoded = decode_symbol(out, produced); !decoded)
                return std::unexpected(decoded.error());
            break;
        }
    }
    return produced;
}

std::expected<void, std::string> Deflate64Inflater::start_block() {
    m_final_block = m_bits.take(1) == 1;
    std::uint32_t type = m_bits.take(2);
    if (m_bits.failed())
        return std::unexpected(m_bits.failure());
    switch (type) {
    case 0: {
        // A stored block skips to a byte boundary and then gives LEN and its one's complement
        // NLEN, for example 0x0005 and 0xFFFA.
        m_bits.align_to_byte();
        std::uint32_t length = m_bits.take(16);
        std::uint32_t complement = m_bits.take(16);
        if (m_bits.failed())
            return std::unexpected(m_bits.failure());
        if ((length ^ 0xFFFF) != complement)
            return std::unexpected(corrupt_stream);
        m_stored_left = length;
        m_stage = Stage::Stored;
        return {};
    }
    case 1:
        use_fixed_tables();
        m_stage = Stage::Codes;
        return {};
    case 2:
        if (auto tables = read_dynamic_tables(); !tables)
            return tables;
        m_stage = Stage::Codes;
        return {};
    default:
        return std::unexpected(corrupt_stream);
    }
}

void Deflate64Inflater::use_fixed_tables() {
    std::array<std::uint8_t, 288> literal_lengths{};
    std::fill(literal_lengths.begin(), literal_lengths.begin() + 144, 8);
    std::fill(literal_lengths.begin() + 144, literal_lengths.begin() + 256, 9);
    std::fill(literal_lengths.begin() + 256, literal_lengths.begin() + 280, 7);
    // Fixed code lengths: 8 bits for 0-143, 9 for 144-255, 7 for 256-279 and 8 for 280-287;
    // symbols 286 and 287 get codes, but decode_symbol rejects them as lengths.
    std::fill(literal_lengths.begin() + 280, literal_lengths.end(), 8);
    std::array<std::uint8_t, 32> distance_lengths{};
    distance_lengths.fill(5);
    m_literals.build(literal_lengths);
    m_distances.build(distance_lengths);
}

std::expected<void, std::string> Deflate64Inflater::read_dynamic_tables() {
    // HLIT, HDIST and HCLEN are each stored minus their minimum. Literal counts above 286 are
    // refused, while up to 32 distance codes are allowed, covering deflate64's codes 30 and 31.
    unsigned literal_count = m_bits.take(5) + 257;
    unsigned distance_count = m_bits.take(5) + 1;
    unsigned code_length_count = m_bits.take(4) + 4;
    if (literal_count > 286)
        return std::unexpected(corrupt_stream);

    std::array<std::uint8_t, 19> code_length_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i)
        code_length_lengths[code_length_order[i]] = static_cast<std::uint8_t>(m_bits.take(3));
    HuffmanTable code_lengths;
    if (!code_lengths.build(code_length_lengths))
        return std::unexpected(corrupt_stream);

    std::array<std::uint8_t, 286 + 32> lengths{};
    unsigned filled = 0;
    while (filled < literal_count + distance_count) {
        int symbol = code_lengths.decode(m_bits);
        if (m_bits.failed())
            return std::unexpected(m_bits.failure());
        if (symbol < 0)
            return std::unexpected(corrupt_stream);
        if (symbol < 16) {
            lengths[filled++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        // Symbol 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes
        // 11-138 zeros, so repeated stays 0 for the last two.
        std::uint8_t repeated = 0;
        unsigned repeat = 0;
        if (symbol == 16) {
            if (filled == 0)
                return std::unexpected(corrupt_stream);
            repeated = lengths[filled - 1];
            repeat = 3 + m_bits.take(2);
        } else if (symbol == 17) {
            repeat = 3 + m_bits.take(3);
        } else {
            repeat = 11 + m_bits.take(7);
        }
        // A run may cross from literal lengths into distance lengths, but not past their total.
        if (filled + repeat > literal_count + distance_count)
            return std::unexpected(corrupt_stream);
        std::fill_n(lengths.begin() + filled, repeat, repeated);
        filled += repeat;
    }
    if (m_bits.failed())
        return std::unexpected(m_bits.failure());
    auto all = std::span<const std::uint8_t>(lengths);
    // A table with no end-of-block code (symbol 256) could never end the block.
    if (lengths[256] == 0 || !m_literals.build(all.first(literal_count)) ||
        !m_distances.build(all.subspan(literal_count, distance_count)))
        return std::unexpected(corrupt_stream);
    return {};
}

std::expected<void, std::string> Deflate64Inflater::decode_symbol(std::span<std::byte> out,
                                                                  std::size_t& produced) {
    int symbol = m_literals.decode(m_bits);
    if (m_bits.failed())
        return std::unexpected(m_bits.failure());
    if (symbol < 0)
        return std::unexpected(corrupt_stream);
    if (symbol < 256) {
        put(static_cast<std::byte>(symbol), out, produced);
        return {};
    }
    if (symbol == 256) {
        m_stage = Stage::BlockHeader;
        return {};
    }
    unsigned length_index = static_cast<unsigned>(symbol) - 257;
    if (length_index >= length_base.size())
        return std::unexpected(corrupt_stream);
    std::uint32_t length = length_base[length_index] + m_bits.take(length_extra[length_index]);
    int distance_symbol = m_distances.decode(m_bits);
    if (distance_symbol < 0) {
        if (m_bits.failed())
            return std::unexpected(m_bits.failure());
        return std::unexpected(corrupt_stream);
    }
    std::uint32_t distance = distance_base[distance_symbol] + m_bits.take(distance_extra[distance_symbol]);
    if (m_bits.failed())
        return std::unexpected(m_bits.failure());
    // A distance reaching back past the first output byte is corrupt; m_total_out counts every
    // byte produced so far.
    if (distance > m_total_out)
        return std::unexpected(corrupt_stream);
    m_match_left = length;
    m_match_distance = distance;
    // Copying starts at once; whatever does not fit stays in m_match_left for the loop in read.
    copy_match(out, produced);
    return {};
}

void Deflate64Inflater::put(std::byte value, std::span<std::byte> out, std::size_t& produced) {
    out[produced++] = value;
    m_window[m_window_position] = value;
    // The window is a ring buffer, and the mask needs window_size to be a power of two.
    m_window_position = (m_window_position + 1) & (window_size - 1);
    ++m_total_out;
}

void Deflate64Inflater::copy_match(std::span<std::byte> out, std::size_t& produced) {
    while (m_match_left > 0 && produced < out.size()) {
        std::size_t from = (m_window_position + window_size - m_match_distance) & (window_size - 1);
        // Copying byte by byte lets a match overlap what it writes: distance 1 with length 5
        // repeats the last byte five times.
        put(m_window[from], out, produced);
        --m_match_left;
    }
}

} // namespace platform::zip
