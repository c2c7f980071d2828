/*
 * Reads named arguments of a page call into typed values and builds the error texts used when an
 * argument is missing or has the wrong type. ArgReader holds the command name and either a JSON
 * payload or a marker that the call carried bytes. Required readers go through value(), which
 * fails for bytes payloads and missing keys, then check the type. The optional_* readers and
 * flag() go through member() and quietly return nothing for anything unexpected.
 * describe_json_value, with quote_debug and render_float, names the offending value in those
 * errors.
 */
#include "framework/args.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace framework {

namespace {

// A text rendered the way a debug view quotes it: backslash escapes for quote, backslash
// and the common controls, \u{hex} for other control characters.
std::string quote_debug(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same double, always with a decimal point.
std::string render_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // If to_chars reports an error, end is not used and the text is left empty.
    std::string text(buf, ec == std::errc{} ? end : buf);
    // Integral values get ".0": 3.0 renders as "3" from to_chars and becomes "3.0", while an
    // exponent form such as 1e+20 is kept as it is.
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

// Signed and unsigned integers are both described as integer, and a discarded value is described
// as null, like null itself.
std::string describe_json_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return "string " + quote_debug(value.get<std::string>());
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + render_float(value.get<double>()) + "`";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::null:
        return "null";
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        return "null";
    }
    return "null";
}

// Only a JSON payload sets m_object. m_bytes makes value() reject every required key when the call
// carried bytes.
ArgReader::ArgReader(std::string_view command, const Payload& payload)
    : m_command(command), m_bytes(std::holds_alternative<BytesPayload>(payload)) {
    if (!m_bytes)
        m_object = &std::get<Json>(payload);
}

ArgReader::ArgReader(std::string_view command, const Json& payload)
    : m_command(command), m_object(&payload) {}

std::string ArgReader::error(std::string_view key, std::string_view cause) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(cause);
}

// A payload that is not an object, such as an array or null, has no members, so every key is
// reported as missing.
const Json* ArgReader::member(std::string_view key) const {
    if (m_object == nullptr || !m_object->is_object())
        return nullptr;
    auto found = m_object->find(key);
    return found == m_object->end() ? nullptr : &*found;
}

// Bytes payloads are checked first, so their error names the payload kind instead of reporting a
// missing key.
std::expected<const Json*, std::string> ArgReader::value(std::string_view key) const {
    if (m_bytes)
        return std::unexpected(error(key, "command " + m_command + " expected a value for key " +
                                              std::string(key) + " but the IPC call used a bytes payload"));
    if (const Json* found = member(key))
        return found;
    return std::unexpected(error(key, "command " + m_command + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    if (!(*found)->is_string())
        return std::unexpected(
            error(key, "invalid type: " + describe_json_value(**found) + ", expected a string"));
    return (*found)->get<std::string>();
}

std::expected<std::uint32_t, std::string> ArgReader::u32(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    const Json& v = **found;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    // Accepts whole numbers from 0 to 4294967295 stored either unsigned or signed. An out-of-range
    // integer such as -1 is an "invalid value", while floats such as 2.0 and non-numbers are an
    // "invalid type".
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max)
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= max)
        return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_integer() || v.is_number_unsigned())
        return std::unexpected(error(key, "invalid value: " + describe_json_value(v) + ", expected u32"));
    return std::unexpected(error(key, "invalid type: " + describe_json_value(v) + ", expected u32"));
}

std::expected<std::map<std::string, std::string>, std::string>
ArgReader::text_map(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    const Json& v = **found;
    if (!v.is_object())
        return std::unexpected(error(key, "invalid type: " + describe_json_value(v) + ", expected a map"));
    std::map<std::string, std::string> members;
    // The first member that is not a string fails the whole map, and the error describes that
    // member rather than the map.
    for (const auto& [name, member] : v.items()) {
        if (!member.is_string())
            return std::unexpected(
                error(key, "invalid type: " + describe_json_value(member) + ", expected a string"));
        members.emplace(name, member.get<std::string>());
    }
    return members;
}

std::expected<std::vector<std::string>, std::string> ArgReader::text_list(std::string_view key) const {
    auto found = value(key);
    if (!found)
        return std::unexpected(found.error());
    const Json& v = **found;
    // A non-array and a non-string item give the same error, which does not describe the value.
    if (!v.is_array())
        return std::unexpected(error(key, "expected a list of texts"));
    std::vector<std::string> items;
    for (const Json& item : v) {
        if (!item.is_string())
            return std::unexpected(error(key, "expected a list of texts"));
        items.push_back(item.get<std::string>());
    }
    return items;
}

// Fields are read in order and written as each succeeds. On failure, earlier fields are already
// filled and later ones are untouched.
std::expected<void, std::string> ArgReader::texts(std::initializer_list<TextField> fields) const {
    for (const auto& [key, field] : fields) {
        auto read = text(key);
        if (!read)
            return std::unexpected(read.error());
        *field = std::move(*read);
    }
    return {};
}

// Optional readers do not distinguish a missing key from a wrong type: a key holding 5 reads as
// nullopt here, just as an absent key does.
std::optional<std::string> ArgReader::optional_text(std::string_view key) const {
    const Json* found = member(key);
    if (found == nullptr || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Only values stored as unsigned pass, so a negative number or a float such as 3.0 gives nullopt.
std::optional<std::uint64_t> ArgReader::optional_unsigned(std::string_view key) const {
    const Json* found = member(key);
    if (found == nullptr || !found->is_number_unsigned())
        return std::nullopt;
    return found->get<std::uint64_t>();
}

// Floats such as 2.5 give nullopt; only integer-typed values are read.
std::optional<std::int64_t> ArgReader::optional_integer(std::string_view key) const {
    const Json* found = member(key);
    if (found == nullptr || !found->is_number_integer())
        return std::nullopt;
    return found->get<std::int64_t>();
}

// Any JSON number, integer or float, is converted to double.
std::optional<double> ArgReader::optional_number(std::string_view key) const {
    const Json* found = member(key);
    if (found == nullptr || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// An absent or non-boolean value counts as false.
bool ArgReader::flag(std::string_view key) const {
    const Json* found = member(key);
    return found != nullptr && found->is_boolean() && found->get<bool>();
}

} // namespace framework
