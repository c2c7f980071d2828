/*
 * Checks and writes UTF-8 byte sequences. rule_for maps a lead byte to the sequence length and to
 * the narrower range its second byte may take, which is how overlong forms, surrogates and code
 * points above U+10FFFF are refused; utf8_sequence_at applies that rule at one position, and
 * append_utf8 encodes one code point.
 */
#include "platform/utf8.hpp"

namespace platform {

namespace {

struct SequenceRule {
    std::size_t length;                    // 0: the byte cannot start a sequence
    unsigned char second_low, second_high; // the range allowed for the second byte
};

SequenceRule rule_for(unsigned char lead) {
    if (lead < 0x80)
        return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF}; // no overlong forms
    if (lead == 0xED)
        return {3, 0x80, 0x9F}; // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF}; // no overlong forms
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    return {0, 0, 0};
}

} // namespace

Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at) {
    // at must be below bytes.size(); a byte that starts no sequence, such as 0x80 or 0xC0, yields
    // the default result.
    const SequenceRule rule = rule_for(static_cast<unsigned char>(bytes[at]));
    if (rule.length == 0)
        return {};
    std::size_t valid = 1;
    for (; valid < rule.length && at + valid < bytes.size(); ++valid) {
        auto byte = static_cast<unsigned char>(bytes[at + valid]);
        bool in_range =
            valid == 1 ? byte >= rule.second_low && byte <= rule.second_high : byte >= 0x80 && byte <= 0xBF;
        if (!in_range)
            break;
    }
    // The result pairs the expected length with how many leading bytes are well formed: E2 82 at
    // the very end of the data gives 3 and 2.
    return {rule.length, valid};
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        // U+00E9 becomes 0xC3 0xA9, that is 0xC0 | 0x03 and 0x80 | 0x29.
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

} // namespace platform
