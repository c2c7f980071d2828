#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dev_api {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release; build metadata is
// ignored, as the precedence rules say.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;

    friend bool operator<(const Semver& a, const Semver& b);
};

[[nodiscard]] std::optional<Semver> parse_semver(std::string_view text);

} // namespace dev_api
