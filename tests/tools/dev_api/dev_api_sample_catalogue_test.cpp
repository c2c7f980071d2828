/*
 * Tests the sample catalogue that sample_options() loads. Before each test, the fixture starts a
 * server, signs the demo account in and caches the project list. project(), manifest() and
 * download() wrap the catalogue and file endpoints. Tests check how the projects spread over
 * categories, covers and versions, the nebula-drift diff, and that two starts serve identical
 * manifests. They also unpack the shipped zip archives with the unzip tool, and check that a bad
 * data folder keeps the server from starting.
 */
#include "client.hpp"
#include "platform/process.hpp"

#include <cstdlib>
#include <fstream>
#include <set>

using dev_api_test::Client;
using dev_api_test::Json;
using dev_api_test::json_of;

namespace {

namespace fs = std::filesystem;

class SampleCatalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server = dev_api_test::start_server(dev_api::sample_options());
        ASSERT_TRUE(m_server);
        m_client = std::make_unique<Client>(m_server->base_url());
        m_client->set_token(m_server->demo_access_token());
        m_projects = json_of(m_client->get("/api/projects"))["projects"];
    }

    Json project(const std::string& slug) { return json_of(m_client->get("/api/projects/" + slug)); }
    Json manifest(const std::string& slug, const std::string& version) {
        return json_of(m_client->get("/api/dl/" + slug + "/versions/" + version + "/manifest"));
    }
    std::string download(const std::string& slug, const std::string& version, const std::string& path) {
        auto result = m_client->get("/api/dl/" + slug + "/versions/" + version + "/download/" + path);
        // Failure and a non-200 status both give an empty string, so callers cannot tell a failed
        // download from an empty file.
        return result && result->status == 200 ? result->body : std::string();
    }

    std::unique_ptr<dev_api::Server> m_server;
    std::unique_ptr<Client> m_client;
    Json m_projects;
};

TEST_F(SampleCatalogue, SixProjectsOverTheFiveCategories) {
    ASSERT_EQ(m_projects.size(), 6u);
    std::set<std::string> categories;
    std::set<std::string> updated;
    int without_description = 0;
    int without_cover = 0;
    bool capitalised = false;
    for (const auto& entry : m_projects) {
        auto category = entry["category"].get<std::string>();
        // Remembers whether any category starts with a capital. Lowercasing before the insert
        // makes "Game" and "game" count as one category.
        capitalised |= std::isupper(static_cast<unsigned char>(category[0])) != 0;
        std::ranges::transform(category, category.begin(), ::tolower);
        categories.insert(category);
        updated.insert(entry["updatedAt"].get<std::string>());
        without_description += !entry.contains("description");
        without_cover += !entry.contains("coverImageUrl");
    }
    // Six projects over five categories, so exactly one category is shared.
    EXPECT_EQ(categories, (std::set<std::string>{"game", "app", "tool", "mod", "asset"}));
    EXPECT_TRUE(capitalised);
    EXPECT_EQ(without_description, 1);
    EXPECT_EQ(without_cover, 1);
    // Every project has a distinct updatedAt.
    EXPECT_EQ(updated.size(), m_projects.size()) << "updatedAt is spread over time";
    int without_version = 0;
    for (const auto& entry : m_projects) {
        // A null latestVersion marks a project with no version. Exactly one is expected.
        without_version += project(entry["slug"])["latestVersion"].is_null();
    }
    EXPECT_EQ(without_version, 1);
}

TEST_F(SampleCatalogue, CoversAreSmallLocalImagesServedWithoutAToken) {
    Client anonymous(m_server->base_url());
    for (const auto& entry : m_projects) {
        if (!entry.contains("coverImageUrl")) {
            continue;
        }
        const auto url = entry["coverImageUrl"].get<std::string>();
        // Covers are relative paths on this server, fetched here without a token.
        ASSERT_TRUE(url.starts_with("/covers/")) << url;
        auto image = anonymous.get(url);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, 200) << url;
        EXPECT_EQ(image->get_header_value("Content-Type"), "image/svg+xml");
        EXPECT_LT(image->body.size(), 4096u);
        // The search starts 50 characters past "<svg", so a namespace URL in the opening tag is
        // not counted.
        EXPECT_EQ(image->body.find("http://", image->body.find("<svg") + 50), std::string::npos)
            << "a cover refers to nothing outside itself";
    }
    // An unknown cover answers 404.
    EXPECT_EQ(anonymous.get("/covers/none.svg")->status, 404);
}

TEST_F(SampleCatalogue, AProjectWithTwoVersionsAndADiff) {
    auto nebula = project("nebula-drift");
    const auto latest = nebula["latestVersion"]["version"].get<std::string>();
    EXPECT_EQ(latest, "1.1.0");
    EXPECT_FALSE(nebula["latestVersion"]["changelog"].get<std::string>().empty());
    auto diff = json_of(m_client->get("/api/dl/nebula-drift/versions/1.1.0/diff/1.0.0"))["diff"];
    EXPECT_FALSE(diff["added"].empty());
    EXPECT_FALSE(diff["modified"].empty());
    EXPECT_FALSE(diff["removed"].empty());
    EXPECT_GT(diff["unchangedCount"], 0);
    bool in_sub_folder = false;
    // At least one added file must lie in a sub-folder, that is, have a '/' in its path.
    for (const auto& entry : diff["added"]) {
        in_sub_folder |= entry["path"].get<std::string>().find('/') != std::string::npos;
    }
    EXPECT_TRUE(in_sub_folder);
}

TEST_F(SampleCatalogue, ContentsAreTheSameOnEveryStart) {
    // A second server from the same options must list identical manifests, digests and sizes
    // included, so the sample files are generated the same way each time.
    auto again = dev_api_test::start_server(dev_api::sample_options());
    ASSERT_TRUE(again);
    Client other(again->base_url());
    other.set_token(again->demo_access_token());
    for (const auto* slug : {"nebula-drift", "pixel-forge", "glyph-pack"}) {
        const auto version = project(slug)["latestVersion"]["version"].get<std::string>();
        EXPECT_EQ(json_of(other.get("/api/dl/" + std::string(slug) + "/versions/" + version + "/manifest")),
                  manifest(slug, version))
            << slug;
    }
}

TEST_F(SampleCatalogue, ARunnableProgramShipsInsideAZipArchive) {
    const auto folder = fs::temp_directory_path() / ("orvik-sample-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto archive = download("lumen-tiles", "0.3.0", "lumen-tiles.zip");
    ASSERT_FALSE(archive.empty());
    // The archive is written to a folder named by process id and unpacked there with the unzip
    // tool.
    std::ofstream(folder / "lumen-tiles.zip", std::ios::binary) << archive;
    const auto unpack = "cd " + folder.string() + " && unzip -q lumen-tiles.zip";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const auto program = folder / "Lumen.exe";
    ASSERT_TRUE(fs::exists(program));
    // The execute bit stored in the archive must survive unpacking.
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    // ORVIK_SAMPLE_LIFETIME_SECONDS=0 makes the sample program exit at once. Its exit code must be
    // 0.
    const auto run = "ORVIK_SAMPLE_LIFETIME_SECONDS=0 " + program.string() + " >/dev/null";
    EXPECT_EQ(std::system(run.c_str()), 0);
    fs::remove_all(folder);
}

TEST_F(SampleCatalogue, AWindowsProgramShipsInsideAZipArchiveWithoutExecuteBit) {
    const auto folder = fs::temp_directory_path() / ("orvik-sample-windows-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto archive = download("trace-tool", "0.9.0", "trace-tool-windows.zip");
    ASSERT_FALSE(archive.empty());
    std::ofstream(folder / "trace-tool-windows.zip", std::ios::binary) << archive;
    const auto unpack = "cd " + folder.string() + " && unzip -q trace-tool-windows.zip";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const auto program = folder / "Trace.exe";
    // The Windows build is recognised as a Windows program, but it is unpacked without an execute
    // bit.
    EXPECT_TRUE(platform::is_windows_program(program.string()));
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
    fs::remove_all(folder);
}

TEST_F(SampleCatalogue, ATopLevelArchiveAndAnEmptyFile) {
    auto pixel = manifest("pixel-forge", "2.0.0");
    bool archive = false;
    for (const auto& entry : pixel["files"]) {
        const auto path = entry["path"].get<std::string>();
        // A zip at the top level of the version (no '/' in its path) whose bytes start with "PK".
        archive |= path.ends_with(".zip") && path.find('/') == std::string::npos &&
                   download("pixel-forge", "2.0.0", path).starts_with("PK");
    }
    EXPECT_TRUE(archive);
    bool empty_file = false;
    const auto glyphs = manifest("glyph-pack", "1.0.0");
    for (const auto& entry : glyphs["files"]) {
        // glyph-pack 1.0.0 must list at least one file of size 0.
        empty_file |= entry["size"] == 0;
    }
    EXPECT_TRUE(empty_file);
}

TEST(SampleCatalogueLoading, AMissingOrMalformedDataFolderIsAnError) {
    const auto folder = fs::temp_directory_path() / ("orvik-bad-data-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    dev_api::Options options;
    options.data_dir = folder;
    // A folder without catalogue.json does not start.
    EXPECT_FALSE(dev_api::Server::start(options));
    // A project that has only a slug is malformed, and the error names catalogue.json.
    std::ofstream(folder / "catalogue.json") << R"({"projects": [{"slug": "x"}]})";
    auto malformed = dev_api::Server::start(options);
    ASSERT_FALSE(malformed);
    EXPECT_NE(malformed.error().find("catalogue.json"), std::string::npos) << malformed.error();
    std::ofstream(folder / "catalogue.json")
        << R"({"projects": [{"slug": "x", "name": "X", "category": "game", "cover": "x.svg"}]})";
    // Complete fields are not enough: x.svg does not exist in the folder, so start still fails.
    EXPECT_FALSE(dev_api::Server::start(options)) << "a cover that is not there";
    fs::remove_all(folder);
}

} // namespace
