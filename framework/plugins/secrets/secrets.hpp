#pragma once

#include "framework/plugin.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace framework::plugins {

// Secrets kept for the current user in the desktop's Secret Service (the login keyring),
// filed under the application's identifier and a key. Errors are the service's own texts;
// an unreachable service is an error, never a silent fallback to plain storage.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> secret_get(std::string_view app_id,
                                                                                std::string_view key);
[[nodiscard]] std::expected<void, std::string> secret_set(std::string_view app_id, std::string_view key,
                                                          std::string_view value);
[[nodiscard]] std::expected<void, std::string> secret_delete(std::string_view app_id, std::string_view key);

// The "secrets" facility: secrets.get {key} -> text or null, secrets.set {key, value},
// secrets.delete {key}. Each runs on a worker, as the service answers over D-Bus. Secrets
// are filed under the application identifier of the context the plugin is built with.
[[nodiscard]] Plugin secrets_plugin();

} // namespace framework::plugins
