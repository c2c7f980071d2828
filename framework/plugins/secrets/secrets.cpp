/*
 * Stores per-user secrets through libsecret, each filed under the application identifier and a
 * key. Each function copies its views into std::string to get null-terminated texts for
 * libsecret's attribute lists, which end in nullptr. Every call is synchronous, which is why
 * secrets_plugin registers its three operations on worker threads, each capturing the identifier
 * read at init.
 */
#include "secrets.hpp"

#include "framework/args.hpp"
#include "glib_error.hpp"

#include <libsecret/secret.h>

namespace framework::plugins {

namespace {

// Items are found by the application's identifier and the secret's key.
const SecretSchema* token_schema() {
    // Two string attributes, with a null-named entry ending the list. The remaining fields are
    // zero or null.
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

} // namespace

std::expected<std::optional<std::string>, std::string> secret_get(std::string_view app_id,
                                                                  std::string_view key) {
    std::string id(app_id), name(key);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(token_schema(), nullptr, &error, "application", id.c_str(),
                                               "key", name.c_str(), nullptr);
    // An error from the lookup takes precedence. A lookup with no error and no value means no item
    // matched, which becomes an empty optional rather than a failure.
    if (error)
        return std::unexpected(take_error_message(error));
    if (value == nullptr)
        return std::optional<std::string>{};
    std::string result(value);
    // The returned secret must be freed with secret_password_free, after it has been copied into
    // `result`.
    secret_password_free(value);
    return result;
}

std::expected<void, std::string> secret_set(std::string_view app_id, std::string_view key,
                                            std::string_view value) {
    std::string id(app_id), name(key), secret(value);
    // The label shown in keyring tools is a fixed prefix followed by the key.
    std::string label = "Orvik " + name;
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, &error, "application", id.c_str(), "key", name.c_str(), nullptr);
    // The store fails when it returns false or sets an error.
    if (!stored || error)
        return std::unexpected(take_error_message(error));
    return {};
}

std::expected<void, std::string> secret_delete(std::string_view app_id, std::string_view key) {
    std::string id(app_id), name(key);
    GError* error = nullptr;
    // The call's result, whether anything was removed, is ignored, so deleting a key that has no
    // secret succeeds.
    secret_password_clear_sync(token_schema(), nullptr, &error, "application", id.c_str(), "key",
                               name.c_str(), nullptr);
    if (error)
        return std::unexpected(take_error_message(error));
    return {};
}

Plugin secrets_plugin() {
    Plugin plugin{.name = "secrets", .page_script = {}, .init = {}};
    plugin.init = [](PluginSetup& setup) -> std::expected<void, std::string> {
        std::string app_id = setup.context.config.identifier;
        setup.operations.add("secrets.get", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            auto key = ArgReader(call).text("key");
            if (!key)
                return std::unexpected(key.error());
            auto value = secret_get(app_id, *key);
            if (!value)
                return std::unexpected(value.error());
            // A missing secret reaches the page as null rather than as an error.
            return *value ? Json(**value) : Json(nullptr);
        });
        setup.operations.add("secrets.set", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            std::string key, value;
            // Both "key" and "value" must be text; if either is missing or has the wrong type,
            // nothing is stored.
            if (auto read = ArgReader(call).texts({{"key", &key}, {"value", &value}}); !read)
                return std::unexpected(read.error());
            auto stored = secret_set(app_id, key, value);
            if (!stored)
                return std::unexpected(stored.error());
            return Json(nullptr);
        });
        setup.operations.add("secrets.delete", RunOn::worker, [app_id](OperationCall& call) -> CommandResult {
            auto key = ArgReader(call).text("key");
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
