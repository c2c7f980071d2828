#pragma once

// Private to the zip reader: entry names decoded to UTF-8.

#include <string>
#include <string_view>

namespace platform::zip {

// Names flagged as UTF-8: invalid sequences become U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Names without the UTF-8 flag are in code page 437 (its low half is ASCII).
[[nodiscard]] std::string cp437_to_utf8(std::string_view bytes);

} // namespace platform::zip
