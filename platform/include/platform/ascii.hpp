#pragma once

#include <string>
#include <string_view>

// Character tests and case mapping for the ASCII range only, whatever the C locale says:
// protocol names, header names, version texts and file names are compared this way. A byte
// outside the range (a part of a UTF-8 sequence) is no letter or digit and keeps its case.
namespace platform {

[[nodiscard]] constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

[[nodiscard]] constexpr bool is_ascii_upper_alpha(char c) {
    return c >= 'A' && c <= 'Z';
}

[[nodiscard]] constexpr bool is_ascii_lower_alpha(char c) {
    return c >= 'a' && c <= 'z';
}

[[nodiscard]] constexpr bool is_ascii_alpha(char c) {
    return is_ascii_lower_alpha(c) || is_ascii_upper_alpha(c);
}

[[nodiscard]] constexpr bool is_ascii_alphanumeric(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

[[nodiscard]] constexpr bool is_ascii_lower_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

[[nodiscard]] constexpr bool is_ascii_hex_digit(char c) {
    return is_ascii_lower_hex_digit(c) || (c >= 'A' && c <= 'F');
}

// The value 0-15 of a hexadecimal digit, -1 for any other character.
[[nodiscard]] constexpr int ascii_hex_digit_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[nodiscard]] constexpr char to_ascii_lowercase(char c) {
    return is_ascii_upper_alpha(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string to_ascii_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = to_ascii_lowercase(c);
    return lower;
}

[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lowercase(a[i]) != to_ascii_lowercase(b[i]))
            return false;
    }
    return true;
}

} // namespace platform
