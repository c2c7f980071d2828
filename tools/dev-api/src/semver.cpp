/*
 * Parses semantic version strings and orders them by semver precedence. parse_semver drops build
 * metadata, splits off the pre-release at the first dash, and requires exactly three numeric core
 * parts without leading zeros. operator< compares the core numbers first and then the pre-release
 * identifiers.
 */
#include "semver.hpp"

#include "routes.hpp"

#include <tuple>

namespace dev_api {
namespace {

std::optional<std::uint64_t> numeric_part(std::string_view text) {
    // "0" is allowed but "01" is not; parse_count then refuses anything that is not plain digits.
    if (text.size() > 1 && text.front() == '0') {
        return std::nullopt; // no leading zeros
    }
    return parse_count(text);
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Pre-release identifiers: numbers compare numerically and below words; a shorter list
// that is a prefix of a longer one comes first.
bool pre_release_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The first pair of identifiers that differ decides the order.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        const bool a_number = all_digits(a[i]);
        const bool b_number = all_digits(b[i]);
        if (a_number && b_number) {
            // Compares lengths first and then the text, so "9" < "10" with no conversion to a
            // number, which cannot overflow however long the digits run.
            return a[i].size() != b[i].size() ? a[i].size() < b[i].size() : a[i] < b[i];
        }
        if (a_number != b_number) {
            // A number ranks below a word: "1" < "alpha".
            return a_number;
        }
        return a[i] < b[i];
    }
    // When all shared identifiers are equal, the shorter list comes first: "alpha" < "alpha.1".
    return a.size() < b.size();
}

} // namespace

bool operator<(const Semver& a, const Semver& b) {
    if (std::tie(a.major, a.minor, a.patch) != std::tie(b.major, b.minor, b.patch)) {
        return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
    }
    // A release ranks above any pre-release with the same core: 1.0.0-rc.1 < 1.0.0.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return !a.pre_release.empty() && b.pre_release.empty();
    }
    return pre_release_less(a.pre_release, b.pre_release);
}

std::optional<Semver> parse_semver(std::string_view text) {
    // Everything from the first "+" is dropped: "1.2.3+build.5" parses as 1.2.3.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        text = text.substr(0, plus);
    }
    std::string_view pre;
    // Only the first dash splits, so any later dash stays inside the pre-release: in "1.0.0-rc-1"
    // the pre-release is "rc-1".
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // A trailing dash with nothing after it, as in "1.0.0-", is rejected.
        if (pre.empty()) {
            return std::nullopt;
        }
    }
    const auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    Semver version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = numeric_part(core[i]);
        if (!number) {
            return std::nullopt;
        }
        *parts[i] = *number;
    }
    if (!pre.empty()) {
        version.pre_release = split(pre, '.');
        for (const auto& identifier : version.pre_release) {
            // An empty identifier, as in "1.0.0-a..b", makes the whole text invalid.
            if (identifier.empty()) {
                return std::nullopt;
            }
        }
    }
    return version;
}

} // namespace dev_api
