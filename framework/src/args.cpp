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
    std::string text(buf, ec == std::errc{} ? end : buf);
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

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

std::string ArgReader::error(std::string_view key, std::string_view cause) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + std::string(cause);
}

std::expected<const Json*, std::string> ArgReader::value(std::string_view key) const {
    if (std::holds_alternative<BytesPayload>(m_payload))
        return std::unexpected(error(key, "command " + m_command + " expected a value for key " +
                                              std::string(key) + " but the IPC call used a bytes payload"));
    const Json& object = std::get<Json>(m_payload);
    if (object.is_object()) {
        auto found = object.find(std::string(key));
        if (found != object.end())
            return &*found;
    }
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
    for (const auto& [name, member] : v.items()) {
        if (!member.is_string())
            return std::unexpected(
                error(key, "invalid type: " + describe_json_value(member) + ", expected a string"));
        members.emplace(name, member.get<std::string>());
    }
    return members;
}

} // namespace framework
