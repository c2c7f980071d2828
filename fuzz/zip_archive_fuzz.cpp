// The zip reader on any bytes: open the archive, then open every entry and read it to its
// end (or its first error). No crash, leak, hang or UB; reads stay within their buffer;
// every name is valid UTF-8 and every safe name holds only plain components.
#include "platform/zip_reader.hpp"
#include "support/memory_file.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Decoded bytes beyond this are not read: small inputs may expand a lot.
constexpr std::uint64_t output_cap = 4u << 20;

void check_utf8(const std::string& name) {
    try {
        (void)nlohmann::json(name).dump();
    } catch (const nlohmann::json::exception&) {
        fuzzing::fail_property("an entry name is not valid UTF-8");
    }
}

void check_safe_name(const std::string& safe) {
    FUZZ_CHECK(safe.find('\0') == std::string::npos);
    FUZZ_CHECK(safe.find('\\') == std::string::npos);
    std::string_view rest = safe;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        FUZZ_CHECK(!part.empty() && part != "." && part != "..");
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
        FUZZ_CHECK(!rest.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::MemoryFile memory;
    memory.assign({data, size});
    auto file = platform::InputFile::open(memory.path());
    FUZZ_CHECK(file.has_value());
    auto archive = platform::ZipArchive::open(std::move(*file));
    if (!archive) {
        FUZZ_CHECK(!archive.error().empty());
        return 0;
    }
    std::uint64_t decoded = 0;
    std::array<std::byte, 16 * 1024> buffer;
    for (std::size_t index = 0; index < archive->size(); ++index) {
        auto entry = archive->open_entry(index);
        if (!entry)
            continue;
        check_utf8(entry->name());
        check_safe_name(entry->safe_name());
        (void)entry->unix_file_mode();
        while (decoded < output_cap) {
            auto got = entry->read(buffer);
            if (!got || *got == 0)
                break;
            FUZZ_CHECK(*got <= buffer.size());
            decoded += *got;
        }
    }
    FUZZ_CHECK(!archive->open_entry(archive->size()).has_value());
    return 0;
}
