#include "config/app_context.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

framework::AppContext context() {
    auto built = config::build_app_context({});
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
}

TEST(AppContext, IdentityAndPackageInformation) {
    framework::AppContext c = context();
    EXPECT_EQ(c.config.product_name, "Orvik");
    EXPECT_EQ(c.config.version, "0.0.8");
    EXPECT_EQ(c.config.identifier, "dev.halvent.orvik");
    EXPECT_EQ(c.package.name, "Orvik");
    EXPECT_EQ(c.package.version_text, "0.0.8");
    EXPECT_EQ(c.package.version.major, 0u);
    EXPECT_EQ(c.package.version.minor, 0u);
    EXPECT_EQ(c.package.version.patch, 8u);
    EXPECT_EQ(c.package.authors, "Halvent");
    EXPECT_EQ(c.package.description, "Orvik Launcher");
    EXPECT_EQ(c.package.package_name, "orvik-client");
    EXPECT_TRUE(c.global_scripts.empty());
}

TEST(AppContext, TheOneWindow) {
    framework::AppContext c = context();
    ASSERT_EQ(c.config.windows.size(), 1u);
    const framework::WindowConfig& w = c.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Orvik");
    EXPECT_EQ(w.width, 1200);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 800);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.create && w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focus && w.shadow && w.drag_drop && w.link_preview);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.center || w.skip_taskbar);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_EQ(w.background_color, "#0d0d14"); // the page's background, from the first frame
}

TEST(AppContext, BuildAndBundleSettings) {
    framework::AppContext c = context();
    EXPECT_EQ(c.config.build.frontend_dist, "../dist");
    EXPECT_EQ(c.config.build.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(c.config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.default_window_icon.width, 32u);
    EXPECT_EQ(c.default_window_icon.height, 32u);
    EXPECT_EQ(c.default_window_icon.rgba.size(), 4096u);
    // The corners are transparent, the centre is not.
    EXPECT_LT(c.default_window_icon.rgba[3], 255);
    EXPECT_EQ(c.default_window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(AppContext, UpdaterSettings) {
    framework::AppContext c = context();
    ASSERT_TRUE(c.config.plugins.is_object());
    EXPECT_EQ(c.config.plugins.size(), 1u);
    const framework::Json& updater = c.config.plugins.at("updater");
    EXPECT_EQ(updater.size(), 2u);
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    std::string endpoint = updater.at("endpoints")[0].get<std::string>();
    EXPECT_TRUE(endpoint.ends_with("/api/launcher/update/{{target}}/{{arch}}/{{current_version}}"))
        << endpoint;
    EXPECT_TRUE(endpoint.starts_with("http://127.0.0.1:") || endpoint.starts_with("https://")) << endpoint;

    // A minisign public-key file: a comment line naming the key id, then the base64 of the
    // Ed25519 algorithm id, the key id and the key (42 bytes: 56 characters).
    // minisign drops the key id's leading zeros, so a few keys are shorter than 152 characters.
    std::string pubkey = updater.at("pubkey").get<std::string>();
    ASSERT_LE(pubkey.size(), 152u);
    ASSERT_EQ(pubkey.size() % 4, 0u);
    unsigned char file[152];
    int length = EVP_DecodeBlock(file, reinterpret_cast<const unsigned char*>(pubkey.data()),
                                 static_cast<int>(pubkey.size()));
    ASSERT_GT(length, 0);
    length -= static_cast<int>(std::count(pubkey.end() - 2, pubkey.end(), '='));
    std::string text(reinterpret_cast<char*>(file), static_cast<std::size_t>(length));
    EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    std::size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string key_line = text.substr(first_end + 1);
    EXPECT_EQ(key_line.size(), 57u) << key_line;
    EXPECT_EQ(key_line.back(), '\n');
    EXPECT_TRUE(key_line.starts_with("RW")) << key_line; // base64 of the "Ed" algorithm id
}

TEST(AppContext, ThePageIsServedUnderAContentPolicy) {
    framework::AppContext c = context();
    ASSERT_TRUE(c.config.csp.has_value());
    const std::string& policy = *c.config.csp;
    for (std::string_view directive : {"script-src 'self';", "frame-src 'none';", "child-src 'none';",
                                       "object-src 'none';", "base-uri 'none';", "form-action 'none'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    // Connections and images: the page itself and the API server the build names.
    std::string api = c.config.plugins.at("updater").at("endpoints")[0].get<std::string>();
    api = config::url_origin(api);
    EXPECT_NE(policy.find("connect-src 'self' " + api + ";"), std::string::npos) << policy;
    EXPECT_NE(policy.find("img-src 'self' " + api + ";"), std::string::npos) << policy;
}

TEST(AppContext, ContentPolicyAdmitsTheApiOriginAndTheFontService) {
    std::string with_fonts = config::content_policy({.api_base = "https://api.example.org:8443/v1/",
                                                     .font_style_host = "https://fonts.example.org",
                                                     .font_file_host = "https://files.example.org"});
    EXPECT_EQ(with_fonts,
              "default-src 'self'; script-src 'self'; style-src 'self' https://fonts.example.org; "
              "font-src 'self' https://files.example.org; img-src 'self' https://api.example.org:8443; "
              "connect-src 'self' https://api.example.org:8443; frame-src 'none'; child-src 'none'; "
              "object-src 'none'; base-uri 'none'; form-action 'none'");
    std::string without = config::content_policy({.api_base = "http://127.0.0.1:8787"});
    EXPECT_NE(without.find("; style-src 'self'; font-src 'self'; img-src 'self' http://127.0.0.1:8787;"),
              std::string::npos)
        << without;
}

TEST(AppContext, UrlOriginKeepsSchemeHostAndPort) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
        {"https://api.example.org:8443/v1?x#y", "https://api.example.org:8443"},
        {"http://127.0.0.1:8787@evil.example.org/", "http://evil.example.org"}, // user information dropped
        {"not a url", ""},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(config::url_origin(url), origin) << url;
}

TEST(AppContext, UpdaterEndpointJoinsTheApiBase) {
    EXPECT_EQ(config::updater_endpoint("http://127.0.0.1:8787"),
              "http://127.0.0.1:8787/api/launcher/update/{{target}}/{{arch}}/{{current_version}}");
    EXPECT_EQ(config::updater_endpoint("https://api.example.org/"),
              "https://api.example.org/api/launcher/update/{{target}}/{{arch}}/{{current_version}}");
}

} // namespace
