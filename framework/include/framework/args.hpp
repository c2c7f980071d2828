#pragma once

#include "framework/command.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace framework {

// Reads a command's arguments by key from its call's payload, with the framework's
// argument error texts ("invalid args `key` for command `name`: cause").
class ArgReader {
  public:
    explicit ArgReader(const CommandCall& call) : m_command(call.name), m_payload(call.payload) {}
    ArgReader(std::string_view command, const Payload& payload) : m_command(command), m_payload(payload) {}

    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
    [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    [[nodiscard]] std::expected<std::map<std::string, std::string>, std::string>
    text_map(std::string_view key) const;

  private:
    [[nodiscard]] std::expected<const Json*, std::string> value(std::string_view key) const;
    [[nodiscard]] std::string error(std::string_view key, std::string_view cause) const;

    std::string m_command;
    const Payload& m_payload;
};

// How the JSON reader describes a value it found, as in `integer `5`` or `string "abc"`.
[[nodiscard]] std::string describe_json_value(const Json& value);

} // namespace framework
