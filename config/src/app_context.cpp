/*
 * Assembles the compiled-in application description: one frameless main window, the build
 * settings, the updater plugin section and the page's content security policy, then the package
 * data, the resolved permission tables and the window icon. The development-server address and the
 * version text are checked along the way, and either failure returns an error text instead of a
 * context. The policy takes the API origin and font hosts through url_origin and sources_or_none,
 * so an unset host drops out of its directive.
 */
#include "config/app_context.hpp"

#include "build_settings.hpp"
#include "window_icon.hpp"

namespace config {

namespace {

constexpr std::string_view product_name = "Orvik";
constexpr std::string_view identifier = "dev.halvent.orvik";
constexpr std::string_view dev_url = "http://127.0.0.1:1420/";

bool is_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    return url.starts_with(scheme) && url.size() > scheme.size() && url.find(' ') == std::string_view::npos;
}

// The page's background, which the window paints from its first frame.
constexpr std::string_view page_background = "#0d0d14";

// Joins the non-empty sources with single spaces; when every one is empty the directive gets
// "'none'" so it never stays blank. Example: {"'self'", ""} gives "'self'".
std::string sources_or_none(const std::vector<std::string_view>& sources) {
    std::string text;
    for (std::string_view source : sources) {
        if (source.empty())
            continue;
        text += text.empty() ? "" : " ";
        text += source;
    }
    return text.empty() ? "'none'" : text;
}

framework::WindowConfig main_window() {
    framework::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Orvik";
    window.width = 1200;
    window.height = 800;
    window.min_width = 800;
    window.min_height = 600;
    // With decorations off there is no system title bar; the permission table grants this window's
    // label minimise, close, toggle-maximise and start-dragging one by one.
    window.decorations = false;
    window.shadow = true;
    window.background_color = std::string(page_background);
    return window;
}

} // namespace

std::string updater_endpoint(std::string_view api_base) {
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    return std::string(api_base) + "/api/launcher/update/{{target}}/{{arch}}/{{current_version}}";
}

std::string url_origin(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    // A missing scheme, or "://" at the very start, has no origin.
    if (scheme_end == std::string_view::npos || scheme_end == 0)
        return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1); // user information is no part of the origin
    return std::string(url.substr(0, scheme_end + 3)) + std::string(authority);
}

std::string content_policy(const PolicySources& sources) {
    // An empty or scheme-less API base gives an empty origin, which sources_or_none skips, leaving
    // images and connections to 'self' alone. As 'self' comes first in every list here, no
    // directive falls back to 'none'.
    std::string api = url_origin(sources.api_base);
    std::string policy = "default-src 'self'";
    policy += "; script-src 'self'";
    policy += "; style-src " + sources_or_none({"'self'", sources.font_style_host});
    policy += "; font-src " + sources_or_none({"'self'", sources.font_file_host});
    policy += "; img-src " + sources_or_none({"'self'", api});
    policy += "; connect-src " + sources_or_none({"'self'", api});
    policy += "; frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

std::expected<framework::AppContext, std::string> build_app_context(framework::EmbeddedFrontend frontend) {
    framework::AppConfig app;
    app.product_name = product_name;
    app.version = build::version;
    app.identifier = identifier;
    app.windows.push_back(main_window());
    app.build.frontend_dist = "../dist";
    app.build.dev_url = dev_url;
    app.build.use_dev_server = build::use_dev_server;
    // Checked before the rest is filled; the error text carries the rejected address.
    if (!is_http_url(app.build.dev_url))
        return std::unexpected("the development server address is not a URL: " + app.build.dev_url);
    app.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    app.plugins = framework::Json::object();
    app.plugins["updater"] = {{"endpoints", framework::Json::array({updater_endpoint(build::api_base_url)})},
                              {"pubkey", build::updater_pubkey}};
    app.csp = content_policy({.api_base = build::api_base_url,
                              .font_style_host = build::font_style_host,
                              .font_file_host = build::font_file_host});

    auto semver = framework::SemVer::parse(build::version);
    if (!semver)
        return std::unexpected("not a semantic version: " + std::string(build::version));

    framework::AppContext context;
    context.package = {std::string(product_name), *semver,       std::string(build::version), "Halvent",
                       "Orvik Launcher",          "orvik-client"};
    context.permissions = resolved_permissions();
    context.default_window_icon = {window_icon_rgba, window_icon_size, window_icon_size};
    context.config = std::move(app);
    context.frontend = std::move(frontend);
    return context;
}

} // namespace config
