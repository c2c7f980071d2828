/*
 * Tests the dev API server's file endpoints, catalogue listing, CORS headers and request log over
 * real HTTP. Before each test, the fixture starts a server and signs the demo account in. It then
 * puts versions 1.0 and 1.1 of project "demo" and offers only the 1.0 to 1.1 diff. Each test calls
 * endpoints through Client and compares the JSON answers with values worked out from those files.
 * sha256_hex computes digests locally, so manifests can be checked against the bytes actually
 * downloaded.
 */
#include "client.hpp"
#include "dev_api/zip.hpp"

#include <openssl/evp.h>

using dev_api_test::Client;
using dev_api_test::Json;
using dev_api_test::json_of;

namespace {

// Returns the digest as lowercase hex, two characters per byte, so a SHA-256 digest of 32 bytes
// gives 64 characters.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    // Three bytes hold two hex digits and the terminator, so snprintf writes each byte whole.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server = dev_api_test::start_server();
        ASSERT_TRUE(m_server);
        m_client = std::make_unique<Client>(m_server->base_url());
        m_token = m_server->demo_access_token();
        m_client->set_token(m_token);
        // Version 1.0. The space in "data/a b/deep.bin" exercises path decoding. The bytes of
        // deep.bin are built with an explicit length of 3, because a plain literal would end at
        // its first NUL.
        ASSERT_TRUE(m_server->put_version("demo", "1.0",
                                          {{"readme.txt", "one"},
                                           {"data/a b/deep.bin", std::string("\0\1\2", 3)},
                                           {"gone.txt", "bye"},
                                           {"same.txt", "same"}}));
        // Compared with 1.0, readme.txt changes, same.txt and deep.bin keep their bytes (listed in
        // another order), gone.txt is removed and new/file.txt is added.
        ASSERT_TRUE(m_server->put_version("demo", "1.1",
                                          {{"readme.txt", "two"},
                                           {"same.txt", "same"},
                                           {"data/a b/deep.bin", std::string("\0\1\2", 3)},
                                           {"new/file.txt", "new!"}},
                                          "Better."));
        // Only this pair is offered, and the diff test relies on the reverse pair and other pairs
        // answering 404.
        m_server->offer_diff("demo", "1.0", "1.1");
    }

    std::unique_ptr<dev_api::Server> m_server;
    std::unique_ptr<Client> m_client;
    std::string m_token;
};

TEST_F(Files, ManifestListsEveryFileInOrderWithTheDigestOfItsBytes) {
    auto manifest = json_of(m_client->get("/api/dl/demo/versions/1.0/manifest"));
    EXPECT_EQ(manifest["project"], "demo");
    EXPECT_EQ(manifest["version"], "1.0");
    // The four files come back in the order they were put, not sorted.
    ASSERT_EQ(manifest["files"].size(), 4u);
    const char* order[] = {"readme.txt", "data/a b/deep.bin", "gone.txt", "same.txt"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& entry = manifest["files"][i];
        EXPECT_EQ(entry["path"], order[i]);
        // The first three keys of each entry must be path, sha256 and size, in that order.
        EXPECT_EQ(std::vector<std::string>({"path", "sha256", "size"}),
                  std::vector<std::string>({entry.begin().key(), std::next(entry.begin()).key(),
                                            std::next(entry.begin(), 2).key()}));
        auto path = entry["path"].get<std::string>();
        // Only the first space is encoded, which is enough here: "data/a b/deep.bin" is requested
        // as "data/a%20b/deep.bin".
        if (auto space = path.find(' '); space != std::string::npos) {
            path.replace(space, 1, "%20");
        }
        auto body = m_client->get("/api/dl/demo/versions/1.0/download/" + path);
        ASSERT_TRUE(body);
        EXPECT_EQ(body->status, 200) << entry["path"];
        // Digest and size are checked against the downloaded bytes, so deep.bin must report size
        // 3, NULs included.
        EXPECT_EQ(entry["sha256"], sha256_hex(body->body));
        EXPECT_EQ(entry["size"], body->body.size());
    }
}

TEST_F(Files, UnknownVersionsAndFilesAnswer404) {
    // In order: an unknown version, an unknown project, a missing file, a file that exists only in
    // 1.1, a version without a sub-resource, and a download with an empty path.
    const char* paths[] = {"/api/dl/demo/versions/9.9/manifest",
                           "/api/dl/nope/versions/1.0/manifest",
                           "/api/dl/demo/versions/1.0/download/missing.txt",
                           "/api/dl/demo/versions/1.0/download/new/file.txt",
                           "/api/dl/demo/versions/1.0",
                           "/api/dl/demo/versions/1.0/download/"};
    for (const auto* path : paths) {
        auto result = m_client->get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
    }
}

TEST_F(Files, DiffListsAddedModifiedRemovedAndIsOfferedOnlyForItsPair) {
    auto diff = json_of(m_client->get("/api/dl/demo/versions/1.1/diff/1.0"));
    EXPECT_EQ(diff["from"], "1.0");
    EXPECT_EQ(diff["to"], "1.1");
    const auto& data = diff["diff"];
    ASSERT_EQ(data["added"].size(), 1u);
    EXPECT_EQ(data["added"][0]["path"], "new/file.txt");
    EXPECT_EQ(data["added"][0]["sha256"], sha256_hex("new!"));
    // "new!" is 4 bytes.
    EXPECT_EQ(data["added"][0]["size"], 4);
    ASSERT_EQ(data["modified"].size(), 1u);
    EXPECT_EQ(data["modified"][0]["path"], "readme.txt");
    EXPECT_EQ(data["removed"], Json::array({"gone.txt"}));
    // same.txt and deep.bin are unchanged even though their positions differ, so files are matched
    // by path.
    EXPECT_EQ(data["unchangedCount"], 2);
    // The download size counts the added new/file.txt (4) and the new readme.txt "two" (3);
    // removed and unchanged files add nothing.
    EXPECT_EQ(data["downloadSize"], 4 + 3);

    // The reverse direction and a pair that was never offered both answer 404.
    for (const auto* path : {"/api/dl/demo/versions/1.0/diff/1.1", "/api/dl/demo/versions/1.1/diff/0.9"}) {
        auto refused = m_client->get(path);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << path;
    }
}

TEST_F(Files, ZipArchivesArePutLikeAnyOtherFile) {
    const auto archive = dev_api::make_zip({{"bin/run.exe", "#!/bin/sh\n", true}, {"data.txt", "x"}});
    ASSERT_TRUE(m_server->put_version("zipped", "1", {{"content.zip", archive}}));
    auto body = m_client->get("/api/dl/zipped/versions/1/download/content.zip");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->body, archive);
    // A zip archive opens with the local file header signature.
    EXPECT_EQ(archive.substr(0, 4), std::string("PK\3\4", 4));
    // Building the same entries twice must give identical bytes.
    EXPECT_EQ(dev_api::make_zip({{"a", "b"}}), dev_api::make_zip({{"a", "b"}}))
        << "archives are deterministic";
}

TEST_F(Files, PutVersionRefusesADuplicatePathAndReplacesAVersion) {
    // Two entries with the same path are refused.
    EXPECT_FALSE(m_server->put_version("demo", "2.0", {{"a.txt", "1"}, {"a.txt", "2"}}));
    // Putting an existing version replaces its whole file list; it does not merge with it, so 1.0
    // goes from four files to one.
    ASSERT_TRUE(m_server->put_version("demo", "1.0", {{"only.txt", "only"}}));
    auto manifest = json_of(m_client->get("/api/dl/demo/versions/1.0/manifest"));
    ASSERT_EQ(manifest["files"].size(), 1u);
    EXPECT_EQ(manifest["files"][0]["path"], "only.txt");
}

TEST_F(Files, CatalogueListsProjectsAndTheLatestVersion) {
    // A project with no description, no cover and no versions.
    m_server->add_project({"bare", "Bare", std::nullopt, "Tool", std::nullopt, "2026-01-01T00:00:00Z"});
    auto list = json_of(m_client->get("/api/projects"));
    // The projects are listed in the order they were added, so bare comes after demo.
    ASSERT_EQ(list["projects"].size(), 2u);
    EXPECT_EQ(list["projects"][0]["slug"], "demo");
    const auto& bare = list["projects"][1];
    EXPECT_EQ(bare["category"], "Tool");
    EXPECT_FALSE(bare.contains("description"));
    EXPECT_FALSE(bare.contains("coverImageUrl"));
    // A numeric pageSize limits the list. A value that is not a number leaves the full list.
    EXPECT_EQ(json_of(m_client->get("/api/projects?pageSize=1"))["projects"].size(), 1u);
    EXPECT_EQ(json_of(m_client->get("/api/projects?pageSize=x"))["projects"].size(), 2u);

    auto demo = json_of(m_client->get("/api/projects/demo"));
    EXPECT_EQ(demo["project"]["slug"], "demo");
    EXPECT_EQ(demo["latestVersion"]["version"], "1.1");
    EXPECT_EQ(demo["latestVersion"]["changelog"], "Better.");
    // The total size is that of the latest version, 1.1: "two" 3 + "same" 4 + deep.bin 3 + "new!"
    // 4 = 14.
    EXPECT_EQ(demo["latestVersion"]["totalSize"], 3 + 4 + 3 + 4);
    // A project with no version put answers a null latestVersion, not 404.
    EXPECT_TRUE(json_of(m_client->get("/api/projects/bare"))["latestVersion"].is_null());
    auto missing = m_client->get("/api/projects/none");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(Files, CorsAnswersThePreflightAndMarksEveryAnswer) {
    auto preflight =
        m_client->options("/api/auth/login", {{"Origin", "orvik://localhost"},
                                              {"Access-Control-Request-Method", "POST"},
                                              {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    Client anonymous(m_server->base_url());
    const httplib::Headers origin = {{"Origin", "orvik://localhost"}};
    // The preflight, an authorised answer, an anonymous answer and a 404 are collected, so CORS
    // headers must appear whatever the status or authorisation.
    std::vector<httplib::Result> answers;
    answers.push_back(std::move(preflight));
    answers.push_back(m_client->get("/api/projects", origin));
    answers.push_back(anonymous.get("/api/projects", origin));
    answers.push_back(m_client->get("/nowhere", origin));
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "orvik://localhost")
            << answer->status;
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Headers"), "Authorization, Content-Type");
        EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("PUT"), std::string::npos);
    }
    auto hook_preflight = anonymous.options("/__test/faults", {{"Origin", "orvik://localhost"}});
    EXPECT_EQ(hook_preflight->status, 204) << "a page may drive the test hooks too";
    // An origin that is not allowed gets the first allowed origin back instead of its own.
    auto foreign = anonymous.get("/api/projects", {{"Origin", "https://elsewhere.example"}});
    EXPECT_EQ(foreign->get_header_value("Access-Control-Allow-Origin"), "orvik://localhost")
        << "another origin is not echoed back";
}

TEST_F(Files, RecordsEachRequestWithItsHeadersInOrder) {
    // The log is cleared so that only the requests below are counted.
    m_server->clear_requests();
    m_client->get("/api/dl/demo/versions/1.0/manifest?x=1&y=2");
    m_client->get("/api/dl/demo/versions/1.0/download/readme.txt");
    Client anonymous(m_server->base_url());
    anonymous.get("/api/projects");
    anonymous.get("/__test/requests");

    auto requests = m_server->requests();
    // Four requests were made, but the one to /__test/requests is left out, which leaves three.
    ASSERT_EQ(requests.size(), 3u) << "requests to /__test/ are not recorded";
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/api/dl/demo/versions/1.0/manifest");
    // The path is stored without its query, and the query without its "?".
    EXPECT_EQ(requests[0].query, "x=1&y=2");
    EXPECT_EQ(requests[1].path, "/api/dl/demo/versions/1.0/download/readme.txt");
    // Header lookup ignores case, so "authorization" finds the Authorization header the client
    // sent.
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + m_token);
    // The anonymous client sends no Authorization header, so the lookup gives none.
    EXPECT_FALSE(requests[2].header("Authorization"));
}

} // namespace
