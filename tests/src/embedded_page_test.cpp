/*
 * Checks the page built into the program against the built files under ORVIK_PAGE_DIST. Each built
 * file must be served by its path with the same bytes and its content type, and "/" must serve
 * index.html. The plugin code must sit outside the main script, and the script hashes must follow
 * the scripts in path order. The helpers read the built files from disk and compute the same
 * quoted 'sha256-' hash text that the page carries, so the tests compare the embedded data with
 * what the build wrote.
 */
#include "framework/assets.hpp"
#include "lib/embedded_page.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the quoted text "'sha256-" + base64(SHA-256 of bytes) + "'" for comparison with the
// page's script hashes.
std::string sha256_hash_text(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // SHA-256 gives 32 bytes, whose base64 is 44 characters plus the NUL that EVP_EncodeBlock
    // appends, so 64 bytes is enough; `written` leaves out the NUL.
    unsigned char encoded[64];
    int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written)) +
           "'";
}

// The built page's files by path ("/index.html", "/assets/…").
std::vector<std::string> dist_paths() {
    std::vector<std::string> paths;
    // The directory walk comes in no set order, hence the sort below; each path gets a leading "/"
    // and '/' separators, as a request would name it.
    for (const auto& entry : fs::recursive_directory_iterator(ORVIK_PAGE_DIST)) {
        if (entry.is_regular_file())
            paths.push_back("/" + fs::relative(entry.path(), ORVIK_PAGE_DIST).generic_string());
    }
    std::ranges::sort(paths);
    return paths;
}

TEST(EmbeddedPage, EveryBuiltFileIsServedByteForByteWithItsType) {
    framework::EmbeddedFrontend page = orvik::embedded_frontend();
    std::vector<std::string> paths = dist_paths();
    // Equal counts, together with every built path being served below, leave no room for assets
    // beyond the built ones.
    ASSERT_EQ(page.assets.size(), paths.size());
    for (const std::string& path : paths) {
        auto served = framework::serve_asset(page, path);
        ASSERT_TRUE(served.has_value()) << path << ": " << served.error();
        EXPECT_EQ(served->bytes, read_file(fs::path(ORVIK_PAGE_DIST) / path.substr(1))) << path;
        // Other extensions compare the served type with itself, so only .html, .js and .css types
        // are checked.
        std::string expected_type = path.ends_with(".html")  ? "text/html"
                                    : path.ends_with(".js")  ? "text/javascript"
                                    : path.ends_with(".css") ? "text/css"
                                                             : served->content_type;
        EXPECT_EQ(served->content_type, expected_type) << path;
    }
    // Brotli adds a few bytes to a file of a hundred (the dialog plugin's script); anything larger shrinks.
    for (const framework::EmbeddedAsset& asset : page.assets) {
        // Files under 1024 bytes are exempt, since compression may grow them.
        if (asset.size >= 1024)
            EXPECT_LT(asset.compressed.size(), asset.size) << asset.path;
    }
}

TEST(EmbeddedPage, TheRootIsTheDocumentAndUnknownPathsAreErrors) {
    framework::EmbeddedFrontend page = orvik::embedded_frontend();
    // "/" maps to the document; each path in the list below differs from a served one only in
    // case, a trailing or missing slash, being a folder, or a ".." step, and must be refused.
    auto root = framework::serve_asset(page, "/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->bytes, read_file(fs::path(ORVIK_PAGE_DIST) / "index.html"));
    for (const char* path :
         {"/missing.js", "/INDEX.HTML", "/index.html/", "index.html", "/assets/", "/../index.html"})
        EXPECT_FALSE(framework::serve_asset(page, path).has_value()) << path;
}

TEST(EmbeddedPage, TheDialogAndNotificationCodeAreScriptsOfTheirOwn) {
    // The document, the style sheet, the small entry script, the page's code that it loads once the
    // splash's first frame is painted, and the two plugin scripts loaded on demand.
    framework::EmbeddedFrontend page = orvik::embedded_frontend();
    // 6 assets and 4 script hashes: one hash for each of the four scripts among the six files.
    EXPECT_EQ(page.assets.size(), 6u);
    EXPECT_EQ(page.script_hashes.size(), 4u);
    std::string main_script;
    for (const framework::EmbeddedAsset& asset : page.assets) {
        auto served = framework::serve_asset(page, asset.path);
        ASSERT_TRUE(served.has_value()) << asset.path;
        std::string text(served->bytes.begin(), served->bytes.end());
        // The largest served script is taken as the main one; it must not name the two plugin
        // operations.
        if (asset.path.ends_with(".js") && text.size() > main_script.size())
            main_script = text;
    }
    for (const char* operation : {"dialog.open", "notification.notify"})
        EXPECT_EQ(main_script.find(operation), std::string::npos) << operation << " is in the main script";
}

TEST(EmbeddedPage, ScriptHashesFollowTheScriptsInPathOrder) {
    framework::EmbeddedFrontend page = orvik::embedded_frontend();
    std::vector<std::string> expected;
    // dist_paths is sorted, so the expected hashes come in path order, as the page must list them.
    for (const std::string& path : dist_paths()) {
        if (path.ends_with(".js"))
            expected.push_back(sha256_hash_text(read_file(fs::path(ORVIK_PAGE_DIST) / path.substr(1))));
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(page.script_hashes, expected);
    for (const std::string& hash : page.script_hashes)
        EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(page.document_hashes.empty());
}

TEST(EmbeddedPage, TheDocumentLoadsNothingFromOutside) {
    auto document = framework::serve_asset(orvik::embedded_frontend(), "/index.html");
    ASSERT_TRUE(document.has_value());
    std::string html(document->bytes.begin(), document->bytes.end());
    // No "http" anywhere in the document, so it names no outside address.
    EXPECT_EQ(html.find("http"), std::string::npos) << html;
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Orvik</title>"), std::string::npos);
    // The root holds the splash's first frame until the page's code takes it over.
    EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
}

} // namespace
