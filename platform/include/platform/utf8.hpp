#pragma once

// UTF-8: checking sequences byte by byte, and writing code points.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The UTF-8 sequence that starts at a byte: the length its lead byte announces (0 when that
// byte cannot start one) and how many of its bytes, from the lead on, are well formed (no
// overlong form, no surrogate, nothing above U+10FFFF). Fewer than announced: the sequence
// is broken by the byte after them, or cut off by the end of the text.
struct Utf8Sequence {
    std::size_t length = 0;
    std::size_t valid = 0;

    [[nodiscard]] bool complete() const { return length != 0 && valid == length; }
};

// The sequence at `at`, which must be inside `bytes`.
[[nodiscard]] Utf8Sequence utf8_sequence_at(std::string_view bytes, std::size_t at);

// Appends `code_point` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

} // namespace platform
