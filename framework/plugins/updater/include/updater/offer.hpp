#pragma once

// The update endpoint's 200 answer, read by the strict bounded reader.

#include "framework/semver.hpp"
#include "updater/updater.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The most an offer may hold: a few texts and release notes. It is passed to the page whole.
inline constexpr std::uint64_t offer_body_limit = std::uint64_t{1} << 20;

// Reads {"version", "url", "signature"} (texts) and the optional "notes" and "pub_date" (texts
// or null) from a JSON object, other members kept only in `raw_json`; a member given twice
// counts by its last value. None when the version is not newer than `current`. Errors start
// with "Invalid update response: " (the document, a missing or non-text member: the reader's
// own description for a broken JSON rule, nesting past 128 levels included) or
// "Invalid version `V` in update response: ".
[[nodiscard]] std::expected<std::optional<Update>, std::string>
read_offer(std::string_view body, const framework::SemVer& current, std::string_view current_text);

} // namespace updater
