// read_diff_response_json on any bytes: no crash, leak or UB; an accepted diff reads back
// unchanged from its own object and array forms; a rejection carries its position.
#include "api_formats_fuzz.hpp"
#include "downloader/api_formats.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using downloader::DiffFile;
using downloader::DiffResponse;
using nlohmann::ordered_json;

// Writes the files back either as [path, sha256, size] arrays or as objects with those keys, so
// both shapes get read back.
ordered_json files_form(const downloader::PackedList<DiffFile>& files, bool as_arrays) {
    ordered_json out = ordered_json::array();
    for (const auto& file : files) {
        if (as_arrays)
            out.push_back(ordered_json::array({file.path, file.sha256, file.size}));
        else
            out.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
    }
    return out;
}

// In array form the diff holds added, modified, removed, unchangedCount and downloadSize in that
// order, and the document is [from, to, diff].
ordered_json document_form(const DiffResponse& response, bool as_arrays) {
    const auto& diff = response.diff;
    ordered_json removed = ordered_json::array();
    for (std::string_view path : diff.removed)
        removed.push_back(path);
    if (as_arrays) {
        ordered_json data =
            ordered_json::array({files_form(diff.added, true), files_form(diff.modified, true), removed,
                                 diff.unchanged_count, diff.download_size});
        return ordered_json::array({response.from, response.to, data});
    }
    ordered_json data = {{"added", files_form(diff.added, false)},
                         {"modified", files_form(diff.modified, false)},
                         {"removed", removed},
                         {"unchangedCount", diff.unchanged_count},
                         {"downloadSize", diff.download_size}};
    return {{"from", response.from}, {"to", response.to}, {"diff", data}};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto response = downloader::read_diff_response_json(body);
    // A rejected body only has to yield a non-empty description naming its line.
    if (!response) {
        fuzzing::check_rejection(response.error());
        return 0;
    }
    // Each accepted response, rewritten in either form and dumped strictly, must read back and
    // compare equal to the first result.
    for (bool as_arrays : {false, true}) {
        auto again =
            downloader::read_diff_response_json(fuzzing::dump_strict(document_form(*response, as_arrays)));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *response);
    }
    return 0;
}
