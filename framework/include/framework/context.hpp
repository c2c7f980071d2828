#pragma once

#include "framework/json.hpp"
#include "framework/permissions.hpp"
#include "framework/semver.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One compiled-in page file, brotli-compressed, found by its exact path.
struct EmbeddedAsset {
    std::string_view path; // "/index.html", "/assets/…"
    std::string_view content_type;
    std::span<const std::uint8_t> compressed;
    std::size_t size; // bytes once decompressed
};

// The compiled-in page: its files and the script hashes computed when it was built
// ("'sha256-<base64>'" of each script's served bytes, in path order).
struct EmbeddedFrontend {
    std::span<const EmbeddedAsset> assets;
    // Carried with the page only: its content policy admits own-origin scripts by origin.
    std::vector<std::string> script_hashes;
    std::vector<std::string> document_hashes;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string version_text;
    // Carried with the package information only; nothing here reads them.
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowConfig {
    std::string label;
    bool create = true;
    std::string page;  // an application page, served from the embedded front end
    std::string title; // the framework's default differs
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    bool center = false;
    bool decorations = true;
    bool resizable = true, closable = true;
    bool visible = true, focus = true, focusable = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false, always_on_bottom = false;
    bool skip_taskbar = false;
    bool javascript_disabled = false;
    // "#rrggbb" that the window and its web view paint until the page paints; none: the toolkit's
    std::optional<std::string> background_color;

    // Carried with the configuration as it is written for every platform; the GTK window does
    // not act on these (GTK has no such switches, or they keep their defaults here).
    std::optional<double> max_width, max_height;
    bool maximizable = true, minimizable = true, shadow = true, transparent = false;
    bool visible_on_all_workspaces = false, content_protected = false, drag_drop = true;
    bool zoom_hotkeys = false, incognito = false, browser_extensions = false, link_preview = true;
    bool use_https_scheme = false; // the page origin's scheme is the plain one
};

struct BuildConfig {
    std::string frontend_dist;   // "../dist", relative to the configuration's folder; carried only
    std::string dev_url;         // the development server's address
    bool use_dev_server = false; // a development build that loads the page from dev_url
};

struct AppConfig {
    std::string product_name;
    std::string version; // the same text as PackageInfo::version_text, which the framework reads
    std::string identifier;
    BuildConfig build;
    std::vector<WindowConfig> windows;
    std::optional<std::string> csp; // the page's content security policy; none: served without one
    Json plugins;                   // {"<plugin>": section}

    // Carried with the configuration only: the framework does not act on these (the page API is
    // a module of the page's build, not a global; icons are packaging's).
    bool freeze_prototype = false;
    bool with_global_page_api = false;
    std::vector<std::string> bundle_icons;
};

// A window icon of 8-bit RGBA pixels, rows from the top.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Everything the framework needs to build the application, compiled in.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    EmbeddedFrontend frontend;
    WindowIcon default_window_icon;
    PermissionTables permissions;
    std::vector<std::string> global_scripts; // carried only: the program has none
};

// The framework's own version, which `app.framework_version` answers.
inline constexpr std::string_view framework_version = "0.1.0";

} // namespace framework
