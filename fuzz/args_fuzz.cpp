// The command argument reader on any payload: the input's first byte picks a bytes payload
// or a JSON one (the rest of the input, parsed); every kind of argument is read by a few
// keys. No crash, leak or UB; every error carries the framework's argument-error prefix.
#include "framework/args.hpp"
#include "support/memory_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using framework::ArgReader;
using framework::Json;

constexpr std::string_view command = "fuzz_command";

void check_error(const std::string& error, std::string_view key) {
    std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    FUZZ_CHECK(error.starts_with(prefix));
    FUZZ_CHECK(error.size() > prefix.size());
}

template <class Result>
void check(const Result& result, std::string_view key) {
    if (!result)
        check_error(result.error(), key);
}

void read_all(const framework::Payload& payload) {
    ArgReader args(command, payload);
    for (std::string_view key : {"zipPath", "exePath", "", "pid", "exeMap"}) {
        check(args.text(key), key);
        check(args.text_map(key), key);
        auto number = args.u32(key);
        check(number, key);
        if (number) {
            const Json& value = std::get<Json>(payload).at(std::string(key));
            FUZZ_CHECK(value.is_number_integer() || value.is_number_unsigned());
            FUZZ_CHECK(value.get<std::int64_t>() == static_cast<std::int64_t>(*number) ||
                       value.get<std::uint64_t>() == *number);
        }
    }
    if (const Json* json = std::get_if<Json>(&payload)) {
        (void)framework::describe_json_value(*json);
        if (json->is_object()) {
            for (const auto& [name, member] : json->items())
                FUZZ_CHECK(!framework::describe_json_value(member).empty());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool bytes_payload = (data[0] & 1) != 0;
    const std::uint8_t* rest = data + 1;
    const std::size_t rest_size = size - 1;
    if (bytes_payload) {
        read_all(framework::Payload(framework::BytesPayload(rest, rest + rest_size)));
        return 0;
    }
    Json json = Json::parse(rest, rest + rest_size, nullptr, false);
    if (json.is_discarded())
        return 0;
    read_all(framework::Payload(std::move(json)));
    return 0;
}
