/*
 * Expands placeholders in an update endpoint URL. Each `{{name}}` whose name is target, arch or
 * current_version becomes the matching value, whether its braces are written plain or
 * percent-encoded as %7B%7B and %7D%7D. Every other character is copied unchanged.
 */
#include "updater/endpoint.hpp"

#include "platform/ascii.hpp"

#include <array>

namespace updater {
namespace {

// Length of an opening or closing brace pair at `at` ("{{" or "%7B%7B"), 0 when there is none.
std::size_t brace_pair_at(std::string_view text, std::size_t at, char brace) {
    if (text.substr(at, 2) == std::string(2, brace))
        return 2;
    // The last hex digit is compared in lowercase, so %7b%7b and %7B%7B both count as an opening
    // pair.
    const char hex = brace == '{' ? 'b' : 'd';
    auto encoded = [&](std::size_t i) {
        return i + 3 <= text.size() && text[i] == '%' && text[i + 1] == '7' &&
               platform::to_ascii_lowercase(text[i + 2]) == hex;
    };
    // Both halves must be encoded: "%7B{" is not a pair and yields 0.
    return encoded(at) && encoded(at + 3) ? 6 : 0;
}

} // namespace

std::string render_endpoint(std::string_view endpoint, const EndpointValues& values) {
    const std::array<std::pair<std::string_view, std::string_view>, 3> names{{
        {"target", values.target},
        {"arch", values.arch},
        {"current_version", values.current_version},
    }};

    std::string rendered;
    std::size_t i = 0;
    while (i < endpoint.size()) {
        if (std::size_t open = brace_pair_at(endpoint, i, '{')) {
            bool replaced = false;
            // The open and close pairs are checked separately, so mixed forms such as
            // "{{arch%7D%7D" are still replaced.
            for (auto [name, value] : names) {
                std::size_t name_at = i + open;
                if (endpoint.substr(name_at, name.size()) != name)
                    continue;
                if (std::size_t close = brace_pair_at(endpoint, name_at + name.size(), '}')) {
                    rendered += value;
                    i = name_at + name.size() + close;
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        // If no known name follows, or the name has no closing pair, only one character is copied,
        // and the scan tries again from the next position.
        rendered += endpoint[i++];
    }
    return rendered;
}

} // namespace updater
