#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers, empty for a release
    std::string build;                   // metadata; ignored when comparing

    // Parses the strict form only: a leading "v", as release tags often carry, is no part of a
    // semantic version, so "v9.9.9" is refused (an offer written so is no update).
    [[nodiscard]] static std::expected<SemVer, std::string> parse(std::string_view text);

    [[nodiscard]] std::string to_string() const;
};

// Precedence by semantic-version rules: numbers first, a pre-release is lower than its
// release, pre-release identifiers compare numerically when both are numeric, numeric ones
// are lower than alphanumeric ones, and a longer list wins when all shared ones are equal.
// Build metadata takes no part.
[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);

[[nodiscard]] inline bool is_newer(const SemVer& candidate, const SemVer& current) {
    return compare(candidate, current) == std::strong_ordering::greater;
}

} // namespace framework
