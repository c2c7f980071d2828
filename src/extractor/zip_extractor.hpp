#pragma once

#include "framework/runtime.hpp"

#include <expected>
#include <string>

namespace orvik::extractor {

// Unpacks every entry of the zip archive at `archive_path` into `destination` (created
// when missing), refusing any entry that would land outside it. Blocking. An archive with
// overlapping entries, or one whose declared content does not fit on the destination's
// file system, is refused before anything is created. Each file appears whole once its
// entry is complete. Large archives are decoded by several tasks on the runtime's blocking
// pool, with the outcome of one entry after the other. Stops at the first failure and keeps
// what was written before it.
[[nodiscard]] std::expected<void, std::string> extract_zip_archive(framework::Runtime& runtime,
                                                                   const std::string& archive_path,
                                                                   const std::string& destination);

} // namespace orvik::extractor
