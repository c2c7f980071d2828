/*
 * Parses, prints and orders semantic version strings. parse strips build metadata after the first
 * '+', then a pre-release after the first '-' of what remains, and requires exactly three
 * dot-separated numbers before that, reporting the first broken rule as text. compare orders by
 * the three numbers, then ranks a release above its pre-releases, then compares pre-release
 * identifiers one by one; build metadata never affects the order.
 */
#include "framework/semver.hpp"

#include "platform/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace framework {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), platform::is_ascii_digit);
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return platform::is_ascii_alphanumeric(c) || c == '-';
    });
}

// Rejects empty or non-digit parts and leading zeros ("01", but not "0"); from_chars fails beyond
// 2^64-1, which is reported as too large.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part))
        return std::unexpected("invalid " + std::string(what) + " number `" + std::string(part) + "`");
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected("leading zero in " + std::string(what) + " number `" + std::string(part) +
                               "`");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size())
        return std::unexpected(std::string(what) + " number `" + std::string(part) + "` is too large");
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives a single empty part,
// which the callers then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones; two numeric ones compare by value, so "9" <
// "10", and the rest byte by byte, so "alpha" < "beta".
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Numeric identifiers have no leading zeros, so the longer one is the larger.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a <=> b;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;
}

} // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
    std::string_view rest = text;

    SemVer version;
    // '+' is handled first so that a '-' inside build metadata, as in "1.0.0+build-5", is not
    // taken as a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        std::string_view build = rest.substr(plus + 1);
        for (std::string_view id : split(build, '.'))
            if (!is_identifier(id))
                return std::unexpected("invalid build metadata `" + std::string(build) + "`");
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Later hyphens belong to the pre-release identifiers: "1.0.0-rc-1" has the single identifier
    // "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        std::string_view prerelease = rest.substr(dash + 1);
        for (std::string_view id : split(prerelease, '.')) {
            // Numeric pre-release identifiers may not have leading zeros; build identifiers may.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id.front() == '0'))
                return std::unexpected("invalid pre-release `" + std::string(prerelease) + "`");
            version.prerelease.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }

    auto numbers = split(rest, '.');
    if (numbers.size() != 3)
        return std::unexpected("expected MAJOR.MINOR.PATCH in `" + std::string(text) + "`");
    auto major = parse_number(numbers[0], "major");
    if (!major)
        return std::unexpected(major.error());
    auto minor = parse_number(numbers[1], "minor");
    if (!minor)
        return std::unexpected(minor.error());
    auto patch = parse_number(numbers[2], "patch");
    if (!patch)
        return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// For text accepted by parse, the rebuilt string equals that text.
std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < prerelease.size(); ++i)
        text += (i == 0 ? "-" : ".") + prerelease[i];
    if (!build.empty())
        text += "+" + build;
    return text;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A version without a pre-release ranks above one with it: 1.0.0-alpha < 1.0.0.
    if (a.prerelease.empty() || b.prerelease.empty())
        return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
               : a.prerelease.empty()                     ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
    std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i)
        if (auto order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0)
            return order;
    // When one list is a prefix of the other, the longer ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

} // namespace framework
