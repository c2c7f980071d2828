/*
 * Holds the fixed list of operations the page may call and turns it into permission tables. Two
 * constant arrays, the framework facilities' operations and the program's own, are exposed as
 * read-only spans over static storage, so the views stay valid for the whole run.
 * resolved_permissions walks both arrays in order through grant, giving each operation an entry
 * keyed "facility:operation" that names the window labelled "main" and the local execution
 * context, then adds the opener's global URL scope. Nothing is denied and no other scope is set.
 */
#include "config/app_context.hpp"

#include <array>

namespace config {

namespace {

// The declared size must equal the number of entries, which is the sum of the group counts in the
// comments below (7+3+4+5+22+16+2+8+2+1+11+4+4+31 = 120). A shorter list still compiles: the
// leftover elements hold empty views, and grant would register each of them under the key ":".
constexpr std::array<PermittedOperation, 120> operations{{
    // application (7)
    {"application", "bundle_type", "bundle type"},
    {"application", "identifier", "identifier"},
    {"application", "name", "name"},
    {"application", "version", "version"},
    {"application", "framework_version", "the framework's own version"},
    {"application", "register_listener", "registration of application-event listeners"},
    {"application", "remove_listener", "removal of application-event listeners"},
    // dialog plugin (3)
    {"dialog", "message", "message box"},
    {"dialog", "open", "open (files or a folder)"},
    {"dialog", "save", "save"},
    // events (4)
    {"events", "emit", "emit"},
    {"events", "emit_to", "emit to a target"},
    {"events", "listen", "listen"},
    {"events", "unlisten", "stop listening"},
    // images (5)
    {"images", "from_bytes", "create from bytes"},
    {"images", "from_path", "create from a file path"},
    {"images", "new", "create from pixels"},
    {"images", "rgba", "read pixels"},
    {"images", "size", "read size"},
    // menus (22)
    {"menus", "new", "create a menu or menu item"},
    {"menus", "append", "append items"},
    {"menus", "prepend", "prepend items"},
    {"menus", "insert", "insert items"},
    {"menus", "remove", "remove an item"},
    {"menus", "remove_at", "remove the item at a position"},
    {"menus", "items", "list the items"},
    {"menus", "get", "find an item by id"},
    {"menus", "popup", "show as a pop-up"},
    {"menus", "create_default", "create the default menu"},
    {"menus", "set_as_app_menu", "show as the application menu"},
    {"menus", "set_as_window_menu", "show as a window menu"},
    {"menus", "text", "read an item's text"},
    {"menus", "set_text", "change an item's text"},
    {"menus", "is_enabled", "read whether an item is enabled"},
    {"menus", "set_enabled", "enable or disable an item"},
    {"menus", "set_accelerator", "change an item's accelerator"},
    {"menus", "is_checked", "read a check item's state"},
    {"menus", "set_checked", "change a check item's state"},
    {"menus", "set_icon", "change an item's icon"},
    {"menus", "set_as_windows_menu", "show as the windows menu"},
    {"menus", "set_as_help_menu", "show as the help menu"},
    // notification plugin (16)
    {"notification", "show", "show"},
    {"notification", "notify", "notify"},
    {"notification", "batch", "batch"},
    {"notification", "cancel", "cancel"},
    {"notification", "cancel_all", "cancel all"},
    {"notification", "is_permission_granted", "query the permission"},
    {"notification", "request_permission", "request the permission"},
    {"notification", "get_active", "query active notifications"},
    {"notification", "get_pending", "query pending notifications"},
    {"notification", "remove_active", "remove active notifications"},
    {"notification", "create_channel", "create a notification channel"},
    {"notification", "delete_channel", "delete a notification channel"},
    {"notification", "list_channels", "list notification channels"},
    {"notification", "register_action_types", "action types"},
    {"notification", "register_listener", "register an action listener"},
    {"notification", "remove_listener", "remove an action listener"},
    // opener plugin (2)
    {"opener", "open_url", "open a URL in the system's handler"},
    {"opener", "reveal_item_in_dir", "reveal an item in its folder"},
    // paths (8)
    {"paths", "basename", "base name"},
    {"paths", "dirname", "folder name"},
    {"paths", "extname", "extension"},
    {"paths", "is_absolute", "is-absolute test"},
    {"paths", "join", "join"},
    {"paths", "normalize", "normalise"},
    {"paths", "resolve", "resolve"},
    {"paths", "resolve_directory", "resolve a known folder"},
    // process plugin (2)
    {"process", "exit", "exit"},
    {"process", "restart", "restart"},
    // resources (1)
    {"resources", "close", "close a resource"},
    // tray (11)
    {"tray", "new", "create a tray icon"},
    {"tray", "get_by_id", "find a tray icon"},
    {"tray", "remove_by_id", "remove a tray icon"},
    {"tray", "set_icon", "set its icon"},
    {"tray", "set_icon_as_template", "set its icon's rendering"},
    {"tray", "set_menu", "set its menu"},
    {"tray", "set_title", "set its title"},
    {"tray", "set_tooltip", "set its tool tip"},
    {"tray", "set_visible", "set its visibility"},
    {"tray", "set_temp_dir_path", "set its icon folder"},
    {"tray", "set_show_menu_on_left_click", "set its click behaviour"},
    // updater plugin (4)
    {"updater", "check", "check"},
    {"updater", "download", "download"},
    {"updater", "download_and_install", "download and install"},
    {"updater", "install", "install"},
    // web views (4)
    {"webviews", "list", "list the web views"},
    {"webviews", "position", "read a web view's position"},
    {"webviews", "size", "read a web view's size"},
    {"webviews", "toggle_devtools", "toggle the developer tools"},
    // windows (31): 26 from the default set ...
    {"windows", "available_monitors", "monitors"},
    {"windows", "current_monitor", "the current monitor"},
    {"windows", "primary_monitor", "the primary monitor"},
    {"windows", "monitor_from_point", "the monitor at a point"},
    {"windows", "cursor_position", "cursor position"},
    {"windows", "inner_position", "inner position"},
    {"windows", "outer_position", "outer position"},
    {"windows", "inner_size", "inner size"},
    {"windows", "outer_size", "outer size"},
    {"windows", "scale_factor", "scale factor"},
    {"windows", "theme", "theme"},
    {"windows", "title", "title"},
    {"windows", "is_always_on_top", "always on top"},
    {"windows", "is_closable", "closable"},
    {"windows", "is_decorated", "decorated"},
    {"windows", "is_enabled", "enabled"},
    {"windows", "is_focused", "focused"},
    {"windows", "is_fullscreen", "full screen"},
    {"windows", "is_maximizable", "maximisable"},
    {"windows", "is_maximized", "maximised"},
    {"windows", "is_minimizable", "minimisable"},
    {"windows", "is_minimized", "minimised"},
    {"windows", "is_resizable", "resizable"},
    {"windows", "is_visible", "visible"},
    {"windows", "list", "the list of windows"},
    {"windows", "drag_region_toggle_maximize", "the drag region's maximise toggle"},
    // ... and 5 granted one by one.
    {"windows", "minimize", "minimise"},
    {"windows", "close", "close"},
    {"windows", "toggle_maximize", "toggle maximise"},
    {"windows", "start_dragging", "start dragging"},
    {"windows", "set_progress_bar", "set progress bar"},
}};

// Facilities that the program adds to the framework's, granted the same way ("main", own
// content only): the protected storage of the page's tokens, and the page's answers to the back
// end's questions (a renewed access token for a running download).
constexpr std::array<PermittedOperation, 4> program_operations{{
    {"secrets", "get", "get a protected secret"},
    {"secrets", "set", "set a protected secret"},
    {"secrets", "delete", "delete a protected secret"},
    {"ask", "answer", "answer a question of the back end"},
}};

// Adds one entry rather than replacing: the entry is appended to the key's list, so granting the
// same operation twice leaves two identical entries under one key.
void grant(framework::PermissionTables& tables, const PermittedOperation& op) {
    framework::CommandPermission entry;
    // The entry names the window label "main" only, the label that main_window gives the program's
    // single window.
    entry.windows = {"main"};
    // local marks the entry for the page's own content; no entry built here names any other
    // context.
    entry.context = framework::ExecutionContext::local;
    // The key joins facility and operation with a colon: facility "windows" and operation
    // "start_dragging" give "windows:start_dragging". Both parts are copied into a new
    // std::string, so the tables own their keys and do not point into the arrays.
    tables.allowed[std::string(op.facility) + ":" + std::string(op.operation)].push_back(std::move(entry));
}

} // namespace

// A view over the constant array in its declared order; nothing is copied and the view stays valid
// for the whole run.
std::span<const PermittedOperation> permitted_operations() {
    return operations;
}

// The same kind of view over the four program entries: three secrets operations and the ask
// answer.
std::span<const PermittedOperation> program_facility_operations() {
    return program_operations;
}

// Framework operations are granted before the program's own; as both go through grant, each key
// ends with exactly one entry as long as no operation is listed twice across the two arrays.
framework::PermissionTables resolved_permissions() {
    framework::PermissionTables tables;
    for (const PermittedOperation& op : operations)
        grant(tables, op);
    for (const PermittedOperation& op : program_operations)
        grant(tables, op);
    // The opener's scope admits mail, telephone, http and https addresses by pattern; the second
    // list of the scope is left empty.
    tables.global_scopes["opener"] =
        framework::ScopeValues{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    // Set explicitly so the returned tables do not depend on the flag's default.
    tables.own_permissions = false;
    return tables;
}

} // namespace config
