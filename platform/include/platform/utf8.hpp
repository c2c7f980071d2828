#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Appends `code_point` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);

} // namespace platform
