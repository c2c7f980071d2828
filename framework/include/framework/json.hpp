#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace framework {

// JSON values keep their members in insertion order, so that answers and event payloads
// are rendered with their members in the order the command builds them.
using Json = nlohmann::ordered_json;

// Compact JSON text: no whitespace, control characters escaped (\b \t \n \f \r or \u00xx),
// everything else (non-ASCII included) as UTF-8; invalid UTF-8 is replaced, never fatal.
[[nodiscard]] inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace framework
