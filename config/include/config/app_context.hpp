#pragma once

#include "framework/context.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace config {

// Builds the compiled-in application context around the embedded page. Fails only when one
// of the repeated build-time checks fails (the development server address, the version text).
[[nodiscard]] std::expected<framework::AppContext, std::string>
build_app_context(framework::EmbeddedFrontend frontend);

// One permitted operation of the program's capability: its facility and operation as the
// tables key them, and what it does.
struct PermittedOperation {
    std::string_view facility;
    std::string_view operation;
    std::string_view description;
};

// The operations that the capability grants to the window "main" for own content: the
// default sets of the core facilities and the five plugins plus five window permissions.
[[nodiscard]] std::span<const PermittedOperation> permitted_operations();

// Operations of facilities that the program itself adds (secrets, ask), granted like the above.
[[nodiscard]] std::span<const PermittedOperation> program_facility_operations();

// The resolved tables: every permitted operation with one entry ("main", own content), empty
// denied and scope tables, and the opener's URL scope.
[[nodiscard]] framework::PermissionTables resolved_permissions();

// The updater's endpoint for an API base address ("http://127.0.0.1:8787" ->
// "http://127.0.0.1:8787/api/launcher/update/{{target}}/{{arch}}/{{current_version}}").
[[nodiscard]] std::string updater_endpoint(std::string_view api_base);

// Where the page may load from and talk to, besides its own embedded files.
struct PolicySources {
    std::string_view api_base = {};        // the API server: connections and images
    std::string_view font_style_host = {}; // the web-font service, when one is set
    std::string_view font_file_host = {};
};

// The page's content security policy: scripts, style sheets and fonts from its own origin
// (which serves the embedded files and nothing else) and the web-font service's, connections
// and images to the API server's origin only, no frames, no objects, no form targets.
// Scripts are admitted by origin: WebKit does not match a script file against a hash.
[[nodiscard]] std::string content_policy(const PolicySources& sources);

// The scheme, host and port of an address ("https://api.example.org:8443/v1" ->
// "https://api.example.org:8443"); empty when it has no "scheme://".
[[nodiscard]] std::string url_origin(std::string_view url);

} // namespace config
