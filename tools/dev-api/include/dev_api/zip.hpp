#pragma once

#include <string>
#include <vector>

namespace dev_api {

// One member of a zip archive that the server builds for a project version.
struct ZipEntry {
    std::string path{};
    std::string bytes{};
    bool executable = false; // stored with Unix mode 0755 instead of 0644
};

enum class ZipMethod { Stored, Deflate };

// A complete zip archive of the entries, in their order, with UTF-8 names and a fixed
// timestamp, so that the same entries always give the same bytes.
[[nodiscard]] std::string make_zip(const std::vector<ZipEntry>& entries,
                                   ZipMethod method = ZipMethod::Deflate);

} // namespace dev_api
