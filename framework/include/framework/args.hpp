#pragma once

#include "framework/command.hpp"
#include "framework/operations.hpp"

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

// Reads the arguments of a command or framework operation by key from its call's payload,
// with the framework's argument error texts ("invalid args `key` for command `name`: cause").
// Keys are matched exactly; keys that are not read are ignored. The reader refers to the
// payload and lives no longer than the call.
class ArgReader {
  public:
    explicit ArgReader(const CommandCall& call) : ArgReader(call.name, call.payload) {}
    explicit ArgReader(const OperationCall& call) : ArgReader(call.name, call.payload) {}
    ArgReader(std::string_view command, const Payload& payload);
    ArgReader(std::string_view command, const Json& payload);
    // The reader refers to the payload: a temporary one would be gone before it is read.
    ArgReader(std::string_view command, Payload&& payload) = delete;
    ArgReader(std::string_view command, Json&& payload) = delete;

    // Required arguments: a missing key, a bytes payload or a value of another kind is an
    // argument error.
    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
    [[nodiscard]] std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    [[nodiscard]] std::expected<std::map<std::string, std::string>, std::string>
    text_map(std::string_view key) const;
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> text_list(std::string_view key) const;

    // Several text arguments, read in the given order into their fields; the first that
    // cannot be read ends the reading with its error.
    using TextField = std::pair<std::string_view, std::string*>;
    [[nodiscard]] std::expected<void, std::string> texts(std::initializer_list<TextField> fields) const;

    // Optional settings of framework operations: a key that is absent or holds a value of
    // another kind counts as not given.
    [[nodiscard]] const Json* member(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
    [[nodiscard]] std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> optional_integer(std::string_view key) const;
    [[nodiscard]] std::optional<double> optional_number(std::string_view key) const;
    [[nodiscard]] bool flag(std::string_view key) const; // true only when given as true

  private:
    [[nodiscard]] std::expected<const Json*, std::string> value(std::string_view key) const;
    [[nodiscard]] std::string error(std::string_view key, std::string_view cause) const;

    std::string m_command;
    const Json* m_object = nullptr; // the argument object; none for a bytes payload
    bool m_bytes = false;
};

// How the JSON reader describes a value it found, as in `integer `5`` or `string "abc"`.
[[nodiscard]] std::string describe_json_value(const Json& value);

} // namespace framework
