#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Where a call's page comes from: the application's own content (its custom scheme, or the
// development server in a development build) or any other address.
enum class ExecutionContext { local, remote };

// One permission entry: which windows / web views it applies to and from what content.
struct CommandPermission {
    std::vector<std::string> windows;  // label patterns, "*" matches any run of characters
    std::vector<std::string> webviews; // label patterns
    ExecutionContext context = ExecutionContext::local;
    std::string remote_url_pattern; // for ExecutionContext::remote only
    std::optional<std::uint32_t> scope;
};

// Allowed and denied values of one scope (for the opener: URL patterns).
struct ScopeValues {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

using PermissionTable = std::map<std::string, std::vector<CommandPermission>, std::less<>>;

// The resolved permission tables, keyed by "<facility>:<operation>".
struct PermissionTables {
    PermissionTable allowed;
    PermissionTable denied;
    std::map<std::uint32_t, ScopeValues> scopes;
    std::map<std::string, ScopeValues, std::less<>> global_scopes; // by plugin name
    bool own_permissions = false; // the program declares no permissions for its own commands
};

// Who makes a call.
struct CallOrigin {
    std::string_view window_label;
    std::string_view webview_label;
    ExecutionContext context = ExecutionContext::local;
    std::string_view url; // the calling page's address
};

// True for names of the form <facility>.<operation>; anything else is one of the program's
// own commands.
[[nodiscard]] bool is_facility_operation(std::string_view name);

// The table key of a facility operation as the page names it ("window.minimize" ->
// "windows:minimize"); the facility names of the page API are short forms of the tables' ones.
[[nodiscard]] std::string permission_key(std::string_view operation);

// "Command <name> not allowed": the answer to any call the check refuses.
[[nodiscard]] std::string command_not_allowed(std::string_view name);

// Checks one call. For a facility operation: the matching entries of the allowed table, or the
// not-allowed text when none matches (or a denied entry does). For the program's own commands:
// no entries, and refused unless the call comes from own content in the window "main".
[[nodiscard]] std::expected<std::vector<CommandPermission>, std::string>
check_call(const PermissionTables& tables, std::string_view name, const CallOrigin& origin);

// Glob match where "*" stands for any run of characters (also none) and nothing else is special.
[[nodiscard]] bool matches_pattern(std::string_view pattern, std::string_view text);

// True when `value` matches an allowed pattern of the scope and no denied one.
[[nodiscard]] bool scope_allows(const ScopeValues& scope, std::string_view value);

// Whether the opener may hand `url` to the desktop: allowed by `scope`, with no control
// character anywhere (a handler may read the text after one as another address), and for a
// mailto URL no attachment among its fields (a mail program would attach a local file).
[[nodiscard]] bool opener_may_open(const ScopeValues& scope, std::string_view url);

} // namespace framework
