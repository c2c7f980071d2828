#include "launcher/utf8.hpp"

namespace launcher {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct SequenceRule {
    std::size_t length;                    // 0: the byte cannot start a sequence
    unsigned char second_low, second_high; // the range allowed for the second byte
};

SequenceRule rule_for(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F}; // no surrogates
    if (lead >= 0xE1 && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F}; // nothing above U+10FFFF
    return {0, 0, 0};
}

// How many bytes of the sequence starting at `at` are valid; its whole length when complete.
std::size_t valid_prefix(std::string_view bytes, std::size_t at, const SequenceRule& rule) {
    std::size_t length = 1;
    for (; length < rule.length && at + length < bytes.size(); ++length) {
        auto byte = static_cast<unsigned char>(bytes[at + length]);
        bool in_range =
            length == 1 ? byte >= rule.second_low && byte <= rule.second_high : byte >= 0x80 && byte <= 0xBF;
        if (!in_range)
            break;
    }
    return length;
}

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++at;
            continue;
        }
        SequenceRule rule = rule_for(lead);
        std::size_t valid = rule.length == 0 ? 1 : valid_prefix(bytes, at, rule);
        if (valid == rule.length)
            text.append(bytes.substr(at, valid));
        else
            text.append(replacement);
        at += valid;
    }
    return text;
}

} // namespace launcher
