/*
 * Checks the resolved permission tables against the page API. Each listed operation must pass for
 * window main with local content and fail for any other origin. Names outside the tables and the
 * program's own commands are judged by origin, and the opener scope and star patterns accept only
 * the listed cases. The tables are resolved once through tables() and shared by every test.
 * check_call takes a page-style name such as window.minimize, which page_name builds from a table
 * entry and permission_key maps back; it gives a value on a pass and the text "Command NAME not
 * allowed" on a refusal.
 */
#include "config/app_context.hpp"
#include "framework/permissions.hpp"

#include <gtest/gtest.h>
#include <map>

namespace {

using framework::CallOrigin;
using framework::check_call;
using framework::ExecutionContext;

// A function-local static resolves the tables on first use, so every test reads the same object
// and resolution runs once per process.
const framework::PermissionTables& tables() {
    static const framework::PermissionTables resolved = config::resolved_permissions();
    return resolved;
}

// own_main is the one origin the tables grant. own_other changes only the window label, and
// remote_main changes the context and URL, so each refusal below pins down which fields matter.
const CallOrigin own_main{"main", "", ExecutionContext::local, "orvik://localhost/index.html"};
const CallOrigin remote_main{"main", "", ExecutionContext::remote, "https://example.org/"};
const CallOrigin own_other{"second", "", ExecutionContext::local, "orvik://localhost/index.html"};

// The page API's name of a table key ("windows:minimize" -> "window.minimize").
std::string page_name(const config::PermittedOperation& op) {
    // Long facility names map to the page's shorter ones; a facility not listed here, such as
    // dialog, is used unchanged.
    static const std::map<std::string_view, std::string_view> short_names{
        {"application", "app"}, {"events", "event"},   {"images", "image"},     {"menus", "menu"},
        {"paths", "path"},      {"windows", "window"}, {"webviews", "webview"},
    };
    auto it = short_names.find(op.facility);
    // Example: {"windows", "minimize"} finds "window" and returns "window.minimize"; {"dialog",
    // "message"} misses the map and returns "dialog.message".
    std::string_view facility = it == short_names.end() ? op.facility : it->second;
    return std::string(facility) + "." + std::string(op.operation);
}

TEST(Permissions, TheCapabilityGrantsOneEntryPerOperationForMainAndOwnContent) {
    EXPECT_EQ(config::permitted_operations().size(), 120u);
    // The allowed map holds the 120 listed operations plus the program's own facility operations;
    // a key shared between the two would make the size come out smaller.
    EXPECT_EQ(tables().allowed.size(), 120u + config::program_facility_operations().size());
    EXPECT_TRUE(tables().denied.empty());
    EXPECT_TRUE(tables().scopes.empty());
    EXPECT_FALSE(tables().own_permissions);
    // Every key carries exactly one entry: window main only, no webviews, local context and no
    // scope.
    for (const auto& [key, entries] : tables().allowed) {
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(entries[0].webviews.empty()) << key;
        EXPECT_EQ(entries[0].context, ExecutionContext::local) << key;
        EXPECT_FALSE(entries[0].scope.has_value()) << key;
    }
}

TEST(Permissions, EveryPermittedOperationPassesOnlyForMainWithOwnContent) {
    for (const config::PermittedOperation& op : config::permitted_operations()) {
        std::string name = page_name(op);
        // On a pass, check_call gives the matching entries; here exactly the one allowed entry.
        auto allowed = check_call(tables(), name, own_main);
        ASSERT_TRUE(allowed.has_value()) << name;
        EXPECT_EQ(allowed->size(), 1u) << name;
        EXPECT_EQ(check_call(tables(), name, own_other).error(), "Command " + name + " not allowed");
        EXPECT_EQ(check_call(tables(), name, remote_main).error(), "Command " + name + " not allowed");
    }
}

// Names missing from the tables get the same refusal text as an origin mismatch, so the page
// cannot tell the two cases apart.
TEST(Permissions, OperationsOutsideTheTablesAreRefused) {
    for (const char* name :
         {"window.set_title", "window.maximize", "opener.open_path", "clipboard.read_text", "updater.nope"}) {
        auto refused = check_call(tables(), name, own_main);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), std::string("Command ") + name + " not allowed");
    }
}

TEST(Permissions, ConfirmationIsTheDialogMessageOperation) {
    // permission_key turns a page name into a table key by restoring the long facility name.
    // dialog.confirm is filed under dialog:message, so confirm passes without an entry of its own.
    EXPECT_EQ(framework::permission_key("dialog.confirm"), "dialog:message");
    EXPECT_EQ(framework::permission_key("window.minimize"), "windows:minimize");
    EXPECT_EQ(framework::permission_key("app.version"), "application:version");
    EXPECT_TRUE(check_call(tables(), "dialog.confirm", own_main).has_value());
}

// Names without a facility prefix, including the unknown nope, pass from own content in main and
// are refused for any other origin.
TEST(Permissions, OwnCommandsPassOnlyFromOwnContentInMain) {
    for (const char* name : {"launch_project", "get_default_install_dir", "nope"}) {
        auto allowed = check_call(tables(), name, own_main);
        ASSERT_TRUE(allowed.has_value()) << name;
        // An empty entry list marks a pass that no table entry granted.
        EXPECT_TRUE(allowed->empty()) << name;
        EXPECT_EQ(check_call(tables(), name, remote_main).error(),
                  std::string("Command ") + name + " not allowed");
        EXPECT_EQ(check_call(tables(), name, own_other).error(),
                  std::string("Command ") + name + " not allowed");
    }
}

TEST(Permissions, OpenerScopeAdmitsWebMailAndTelephoneUrlsOnly) {
    // The opener's allow list comes from global_scopes rather than from a per-window entry; at()
    // throws if it is absent, which fails the test.
    const framework::ScopeValues& scope = tables().global_scopes.at("opener");
    EXPECT_EQ(scope.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/path?q=1", true},
        {"http://127.0.0.1:8787/", true},
        {"mailto:a@example.org", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {"ftp://example.org", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(framework::scope_allows(scope, url), allowed) << url;
}

// Inside the scope, a URL holding a control character (a handler may take what follows for a
// second address) or a mailto URL asking for an attachment is refused.
TEST(Permissions, OpenerRefusesControlCharactersAndMailAttachments) {
    // opener_may_open refuses more than the scope does. It rejects any control character,
    // including NUL and DEL, and an attach or attachment query key in any letter case,
    // percent-encoded, or after an empty part. An attach in a value or outside a mailto URL is
    // kept.
    const framework::ScopeValues& scope = tables().global_scopes.at("opener");
    const std::pair<std::string, bool> cases[] = {
        {"https://example.org/a?b=c&d#e", true},
        {"mailto:a@example.org?subject=Hi&body=attach%20me", true},
        {"mailto:a@example.org?cc=attach@example.org", true},
        {"https://example.org/?attach=x", true},
        {"https://example.org/\nfile:///etc/passwd", false},
        {"https://example.org/\rx", false},
        {"https://example.org/\tx", false},
        {std::string("https://example.org/\0x", 21), false},
        {"https://example.org/\x7f", false},
        {"mailto:?attach=/etc/passwd", false},
        {"mailto:a@example.org?subject=x&attachment=~/.ssh/id_rsa", false},
        {"mailto:a@example.org?ATTACH=/etc/passwd", false},
        {"MAILTO:a@example.org?Attach=/etc/passwd", false},
        {"mailto:a@example.org?%61ttach=/etc/passwd", false},
        {"mailto:a@example.org?x=1&&attach", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(framework::opener_may_open(scope, url), allowed) << url;
}

// A star matches any run of characters, the empty run included, and every other character matches
// only itself, ? among them. For a*b*c against aXbY, nothing is left for the final c.
TEST(Permissions, PatternsTreatOnlyTheStarAsSpecial) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"main", "main", true},   {"main", "main2", false}, {"main", "mai", false},
        {"m*n", "main", true},    {"*", "", true},          {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false}, {"a?c", "abc", false},    {"*://*", "https://x", true},
    };
    for (const auto& [pattern, text, expected] : cases)
        EXPECT_EQ(framework::matches_pattern(pattern, text), expected) << pattern << " ~ " << text;
}

} // namespace
