#include "launcher/utf8.hpp"

#include "platform/utf8.hpp"

#include <algorithm>

namespace launcher {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

} // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        platform::Utf8Sequence sequence = platform::utf8_sequence_at(bytes, at);
        if (sequence.complete()) {
            text.append(bytes.substr(at, sequence.length));
            at += sequence.length;
            continue;
        }
        // A broken sequence is replaced once, up to the byte that breaks it.
        text.append(replacement);
        at += std::max<std::size_t>(sequence.valid, 1);
    }
    return text;
}

} // namespace launcher
