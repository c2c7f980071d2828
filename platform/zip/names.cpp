/*
 * Converts raw entry-name bytes to UTF-8 in one of two ways. utf8_lossy keeps each well-formed
 * UTF-8 sequence as it is and replaces every byte that does not begin one with U+FFFD; it judges
 * each position with valid_sequence_length. cp437_to_utf8 maps every byte through code page 437.
 * Both encode their code points with append_utf8.
 */
#include "names.hpp"

#include <array>
#include <cstdint>

namespace platform::zip {

namespace {

// Code points of bytes 0x80..0xFF in code page 437.
constexpr std::array<char16_t, 128> cp437_high{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Picks one to four output bytes by the code point's range. For example, U+00E9 gives 0xC3 0xA9
// and U+FFFD gives 0xEF 0xBF 0xBD.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above get length 0, as do bare continuation bytes
    // 0x80..0xBF, so none of them can start a sequence.
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    // Only the 3- and 4-byte leads tested below use this byte, and the checks above already proved
    // it exists. The guard only keeps a 1-byte sequence at the very end from indexing past the
    // string. For example, ED A0 80 would encode a surrogate and fails on its second byte.
    unsigned char second = byte(at + 1 < bytes.size() ? at + 1 : at);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: each replaced byte grows to three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        // Resynchronises one byte at a time, so a truncated tail E2 82 becomes two U+FFFD, one per
        // byte, and a valid sequence after a bad byte is still kept.
        std::size_t length = valid_sequence_length(bytes, at);
        if (length == 0) {
            append_utf8(out, 0xFFFD);
            ++at;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}

std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x80 pass through as ASCII; higher bytes take their code point from the
        // table, offset by 0x80.
        append_utf8(out, byte < 0x80 ? byte : cp437_high[byte - 0x80]);
    }
    return out;
}

} // namespace platform::zip
