// read_manifest_json on any bytes: no crash, leak or UB; an accepted manifest reads back
// unchanged from its own object and array forms; a rejection carries its position.
#include "api_formats_fuzz.hpp"
#include "downloader/api_formats.hpp"

#include <cstddef>
#include <cstdint>

namespace {

using downloader::Manifest;
using nlohmann::ordered_json;

ordered_json object_form(const Manifest& manifest) {
    ordered_json files = ordered_json::array();
    for (const auto& file : manifest.files)
        files.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
    return {{"project", manifest.project}, {"version", manifest.version}, {"files", files}};
}

ordered_json array_form(const Manifest& manifest) {
    ordered_json files = ordered_json::array();
    for (const auto& file : manifest.files)
        files.push_back(ordered_json::array({file.path, file.sha256, file.size}));
    return ordered_json::array({manifest.project, manifest.version, files});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = downloader::read_manifest_json(body);
    if (!manifest) {
        fuzzing::check_rejection(manifest.error());
        return 0;
    }
    for (const ordered_json& form : {object_form(*manifest), array_form(*manifest)}) {
        auto again = downloader::read_manifest_json(fuzzing::dump_strict(form));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *manifest);
    }
    return 0;
}
