// updater::read_offer on any bytes: no crash, leak or UB, however deep the answer nests; an
// accepted offer names a newer version, and the raw answer kept for the page is an object that
// agrees with the record and holds only valid UTF-8; a rejection is one of the offer's texts.
#include "api_formats_fuzz.hpp"
#include "updater/offer.hpp"

#include <cstddef>
#include <cstdint>

namespace {

// The raw answer's member `key`: the record's text, or absent or null where the record is empty.
bool agrees(const nlohmann::ordered_json& raw, const char* key, const std::string& text) {
    auto member = raw.find(key);
    if (member == raw.end() || member->is_null())
        return text.empty();
    return member->is_string() && member->get<std::string>() == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const framework::SemVer current = *framework::SemVer::parse("0.0.8");
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto offer = updater::read_offer(body, current, "0.0.8");
    if (!offer) {
        FUZZ_CHECK(offer.error().starts_with("Invalid update response: ") ||
                   offer.error().starts_with("Invalid version `"));
        return 0;
    }
    if (!offer->has_value())
        return 0;
    const updater::Update& update = **offer;
    auto version = framework::SemVer::parse(update.version);
    FUZZ_CHECK(version.has_value());
    FUZZ_CHECK(framework::is_newer(*version, current));
    FUZZ_CHECK(update.raw_json.is_object());
    FUZZ_CHECK(agrees(update.raw_json, "version", update.version));
    FUZZ_CHECK(agrees(update.raw_json, "url", update.url));
    FUZZ_CHECK(agrees(update.raw_json, "signature", update.signature));
    FUZZ_CHECK(agrees(update.raw_json, "notes", update.notes));
    FUZZ_CHECK(agrees(update.raw_json, "pub_date", update.pub_date));
    (void)fuzzing::dump_strict(update.raw_json);
    return 0;
}
