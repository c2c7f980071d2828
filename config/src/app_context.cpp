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

framework::WindowConfig main_window() {
    framework::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Orvik";
    window.width = 1200;
    window.height = 800;
    window.min_width = 800;
    window.min_height = 600;
    window.decorations = false;
    window.shadow = true;
    return window;
}

} // namespace

std::string updater_endpoint(std::string_view api_base) {
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    return std::string(api_base) + "/api/launcher/update/{{target}}/{{arch}}/{{current_version}}";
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
    if (!is_http_url(app.build.dev_url))
        return std::unexpected("the development server address is not a URL: " + app.build.dev_url);
    app.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    app.plugins = framework::Json::object();
    app.plugins["updater"] = {{"endpoints", framework::Json::array({updater_endpoint(build::api_base_url)})},
                              {"pubkey", build::updater_pubkey}};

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
