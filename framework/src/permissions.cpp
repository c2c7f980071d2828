/*
 * Decides whether a page may call a command or open a URL. check_call turns a dotted facility
 * operation into a table key with permission_key. It rejects the call when any denied entry
 * matches the caller, and otherwise returns the matching allowed entries, failing when none match.
 * Entries and scopes are matched with a glob in which '*' stands for any run of characters.
 * opener_may_open adds checks on control bytes and mailto attachments.
 */
#include "framework/permissions.hpp"

#include "platform/ascii.hpp"

#include <algorithm>
#include <array>

namespace framework {

namespace {

struct FacilityName {
    std::string_view page;  // as the page API names it
    std::string_view table; // as the permission tables name it
};

// The page API's short facility names; a facility not listed keeps its name.
constexpr std::array facility_names{
    FacilityName{"app", "application"},  FacilityName{"event", "events"}, FacilityName{"image", "images"},
    FacilityName{"menu", "menus"},       FacilityName{"path", "paths"},   FacilityName{"window", "windows"},
    FacilityName{"webview", "webviews"},
};

struct OperationAlias {
    std::string_view page;
    std::string_view key;
};

// Page operations that one table entry covers.
constexpr std::array operation_aliases{
    OperationAlias{"dialog.confirm", "dialog:message"},
};

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    return std::ranges::any_of(patterns,
                               [&](const std::string& pattern) { return matches_pattern(pattern, text); });
}

// An entry applies when its window or webview patterns match the caller's label and its context
// equals the caller's; remote entries must also match the caller's URL.
bool entry_matches(const CommandPermission& entry, const CallOrigin& origin) {
    bool label_matches =
        any_matches(entry.windows, origin.window_label) || any_matches(entry.webviews, origin.webview_label);
    if (!label_matches || entry.context != origin.context)
        return false;
    return entry.context == ExecutionContext::local || matches_pattern(entry.remote_url_pattern, origin.url);
}

// Returns copies of the entries under key that apply to origin; an absent key yields an empty
// list, which check_call reads as no match.
std::vector<CommandPermission> matching_entries(const PermissionTable& table, std::string_view key,
                                                const CallOrigin& origin) {
    std::vector<CommandPermission> found;
    auto it = table.find(key);
    if (it == table.end())
        return found;
    for (const CommandPermission& entry : it->second) {
        if (entry_matches(entry, origin))
            found.push_back(entry);
    }
    return found;
}

} // namespace

bool is_facility_operation(std::string_view name) {
    auto dot = name.find('.');
    // Needs a non-empty part on both sides of the first dot: "fs.read" qualifies, while ".read",
    // "fs." and "fs" do not.
    return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

std::string permission_key(std::string_view operation) {
    for (const OperationAlias& alias : operation_aliases) {
        if (alias.page == operation)
            return std::string(alias.key);
    }
    // Example: "window.close" splits at the first dot into "window" and "close", and the facility
    // is renamed to "windows", giving "windows:close"; any later dots stay in the name part.
    auto dot = operation.find('.');
    std::string_view facility = operation.substr(0, dot);
    std::string_view name = dot == std::string_view::npos ? std::string_view{} : operation.substr(dot + 1);
    for (const FacilityName& known : facility_names) {
        if (known.page == facility) {
            facility = known.table;
            break;
        }
    }
    return std::string(facility) + ":" + std::string(name);
}

std::string command_not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed";
}

std::expected<std::vector<CommandPermission>, std::string>
check_call(const PermissionTables& tables, std::string_view name, const CallOrigin& origin) {
    // A name without a facility is never looked up in the tables; it succeeds, with no entries,
    // only for the local window labelled "main".
    if (!is_facility_operation(name)) {
        bool own_main = origin.window_label == "main" && origin.context == ExecutionContext::local;
        if (!own_main)
            return std::unexpected(command_not_allowed(name));
        return std::vector<CommandPermission>{};
    }
    std::string key = permission_key(name);
    // Deny wins: a matching denied entry rejects the call even when allowed entries also match.
    if (!matching_entries(tables.denied, key, origin).empty())
        return std::unexpected(command_not_allowed(name));
    std::vector<CommandPermission> allowed = matching_entries(tables.allowed, key, origin);
    if (allowed.empty())
        return std::unexpected(command_not_allowed(name));
    return allowed;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Iterative glob with one backtrack point: the last '*' seen.
    std::size_t p = 0, t = 0;
    // star holds the position of the last '*' and resume the text position that star is assumed to
    // cover up to; each retry lets it cover one more character.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Example: pattern "a*c" on "abxc" comes here twice, for 'b' and 'x', before 'c' lines
            // up and the match succeeds.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars may match nothing, so "ab*" matches "ab"; an empty text matches only a
    // pattern made of stars alone, or an empty one.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool scope_allows(const ScopeValues& scope, std::string_view value) {
    auto matches = [&](const std::string& pattern) { return matches_pattern(pattern, value); };
    return std::ranges::any_of(scope.allow, matches) && std::ranges::none_of(scope.deny, matches);
}

namespace {

bool holds_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// A field name of a URL's query, percent escapes resolved and in lower case.
std::string field_name(std::string_view encoded) {
    std::string name;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        // An escape needs two characters after the '%'; a '%' near the end or before non-hex
        // characters is kept as it is.
        const bool escape = encoded[at] == '%' && at + 2 < encoded.size();
        const int high = escape ? platform::ascii_hex_digit_value(encoded[at + 1]) : -1;
        const int low = escape ? platform::ascii_hex_digit_value(encoded[at + 2]) : -1;
        if (high >= 0 && low >= 0) {
            name += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            name += encoded[at];
        }
    }
    return platform::to_ascii_lowercase(name);
}

// Whether a mailto URL asks for an attachment ("attach", "attachment" or the like, in any case
// or spelt with escapes) in its fields.
bool mailto_attaches(std::string_view url) {
    if (!platform::equals_ignoring_ascii_case(url.substr(0, 7), "mailto:"))
        return false;
    std::size_t query = url.find('?');
    if (query == std::string_view::npos)
        return false;
    for (std::string_view rest = url.substr(query + 1); !rest.empty();) {
        std::size_t end = rest.find('&');
        std::string_view field = rest.substr(0, end);
        // Only the field name before '=' is checked, by prefix, so "attach", "Attachment" and
        // "%61ttach" all count; an empty field between two '&' matches nothing.
        if (field_name(field.substr(0, field.find('='))).starts_with("attach"))
            return true;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return false;
}

} // namespace

// A URL passes only when the scope allows it, it holds no control byte or DEL, and it is not a
// mailto URL asking for an attachment.
bool opener_may_open(const ScopeValues& scope, std::string_view url) {
    return scope_allows(scope, url) && !holds_control_character(url) && !mailto_attaches(url);
}

} // namespace framework
