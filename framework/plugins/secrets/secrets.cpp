#include "secrets.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace framework::plugins {

namespace {

// Items are found by the application's identifier and the secret's key.
const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "dev.halvent.orvik.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

std::string error_text(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "the secret service failed";
}

std::expected<std::string, std::string> key_argument(const OperationCall& call) {
    auto key = call.payload.find("key");
    if (!call.payload.is_object() || key == call.payload.end() || !key->is_string())
        return std::unexpected(call.name + ": missing text argument `key`");
    return key->get<std::string>();
}

} // namespace

std::expected<std::optional<std::string>, std::string> secret_get(std::string_view app_id,
                                                                  std::string_view key) {
    std::string id(app_id), name(key);
    GError* raw = nullptr;
    gchar* value = secret_password_lookup_sync(token_schema(), nullptr, &raw, "application", id.c_str(),
                                               "key", name.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(error_text(error.get()));
    if (value == nullptr)
        return std::optional<std::string>{};
    std::string result(value);
    secret_password_free(value);
    return result;
}

std::expected<void, std::string> secret_set(std::string_view app_id, std::string_view key,
                                            std::string_view value) {
    std::string id(app_id), name(key), secret(value);
    std::string label = "Orvik " + name;
    GError* raw = nullptr;
    gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &raw, "application", id.c_str(), "key", name.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!stored || error)
        return std::unexpected(error_text(error.get()));
    return {};
}

std::expected<void, std::string> secret_delete(std::string_view app_id, std::string_view key) {
    std::string id(app_id), name(key);
    GError* raw = nullptr;
    secret_password_clear_sync(token_schema(), nullptr, &raw, "application", id.c_str(), "key", name.c_str(),
                               nullptr);
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(error_text(error.get()));
    return {};
}

Plugin secrets_plugin() {
    Plugin plugin{.name = "secrets", .page_script = {}, .init = {}};
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        std::string app_id = setup.context.config.identifier;
        setup.operations.add("secrets.get", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            auto key = key_argument(call);
            if (!key)
                return std::unexpected(key.error());
            auto value = secret_get(app_id, *key);
            if (!value)
                return std::unexpected(value.error());
            return *value ? Json(**value) : Json(nullptr);
        });
        setup.operations.add("secrets.set", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            auto key = key_argument(call);
            if (!key)
                return std::unexpected(key.error());
            auto value = call.payload.find("value");
            if (value == call.payload.end() || !value->is_string())
                return std::unexpected(call.name + ": missing text argument `value`");
            auto stored = secret_set(app_id, *key, value->get<std::string>());
            if (!stored)
                return std::unexpected(stored.error());
            return Json(nullptr);
        });
        setup.operations.add("secrets.delete", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            auto key = key_argument(call);
            if (!key)
                return std::unexpected(key.error());
            auto removed = secret_delete(app_id, *key);
            if (!removed)
                return std::unexpected(removed.error());
            return Json(nullptr);
        });
        return {};
    };
    return plugin;
}

} // namespace framework::plugins
