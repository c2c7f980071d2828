// Install, check and update a project against the local API server, as the page does.
#include "dev_api/server.hpp"
#include "dev_api/zip.hpp"
#include "downloader_fixture.hpp"

namespace downloader_test {
namespace {

// Runs the commands against a dev_api server started for each test instead of canned routes; SetUp
// publishes two versions of "nebula" and offers a diff between them, so every test starts from the
// same catalogue.
class DevApiJourney : public ::testing::Test {
  protected:
    void SetUp() override {
        // The result is tested for truth and carries error(), so a server that cannot start ends
        // SetUp through the ASSERT before api is used.
        auto started = dev_api::Server::start();
        ASSERT_TRUE(started) << started.error();
        api = std::move(*started);
        // Tests may overwrite token before calling args(), which reads it each time;
        // RefusedTokenAndCorruptFile does so.
        token = api->demo_access_token();

        // Version 1.0 holds a zip with an executable bin/nebula and a data file next to two loose
        // files; 1.1 drops game.zip, changes config.ini, keeps one.lvl and adds two.lvl.
        std::string archive =
            dev_api::make_zip({{"bin/nebula", "#!/bin/sh\n", true}, {"assets/a.dat", "aaaa"}});
        ASSERT_TRUE(api->put_version(
            "nebula", "1.0", {{"game.zip", archive}, {"config.ini", "v=1"}, {"levels/one.lvl", "one"}}));
        ASSERT_TRUE(api->put_version(
            "nebula", "1.1", {{"config.ini", "v=2"}, {"levels/one.lvl", "one"}, {"levels/two.lvl", "two"}}));
        // Without this offer check_update answers a full download, as the test for version 2.0
        // shows.
        api->offer_diff("nebula", "1.0", "1.1");
    }

    Outcome call(const std::string& command, Json payload) {
        return support::dispatch_call(harness, command, std::move(payload), std::chrono::seconds(60));
    }
    // Starts from the three shared keys, then copies each key of extra over them, so a key in
    // extra replaces the shared one.
    Json args(Json extra) {
        Json payload{{"apiUrl", api->base_url()}, {"token", token}, {"projectSlug", "nebula"}};
        for (auto& [key, value] : extra.items())
            payload[key] = value;
        return payload;
    }

    support::TempDir scratch;
    // Initialised from scratch, which is declared just above and so built first; swapping the two
    // declarations would read a path not yet made.
    fs::path root = scratch.path();
    std::unique_ptr<dev_api::Server> api;
    support::CommandHarness harness;
    std::string token;
};

TEST_F(DevApiJourney, InstallCheckAndUpdate) {
    Outcome installed = call("download_project", args({{"version", "1.0"}, {"installDir", root.string()}}));
    ASSERT_TRUE(installed.ok) << installed.text;
    fs::path v1 = root / "nebula" / "1.0";
    EXPECT_EQ(installed.value(), v1.string());
    EXPECT_EQ(read_text(v1 / "bin/nebula"), "#!/bin/sh\n");
    EXPECT_EQ(read_text(v1 / "levels/one.lvl"), "one");
    // The archive is unpacked into the version folder and then removed, so only its entries stay.
    EXPECT_FALSE(fs::exists(v1 / "game.zip"));
    // One progress event per file of the 1.0 manifest: game.zip, config.ini and one.lvl.
    EXPECT_EQ(installed.events.size(), 3u);

    Outcome checked = call("check_update", args({{"currentVersion", "1.0"}, {"latestVersion", "1.1"}}));
    ASSERT_TRUE(checked.ok) << checked.text;
    Json summary = Json::parse(checked.value());
    EXPECT_EQ(summary["updateAvailable"], true);
    EXPECT_EQ(summary["fullDownload"], false);
    EXPECT_EQ(summary["added"], 1);
    EXPECT_EQ(summary["modified"], 1);
    // From the two versions: two.lvl added, config.ini modified, game.zip removed, one.lvl
    // unchanged.
    EXPECT_EQ(summary["removed"], 1);

    Outcome updated =
        call("update_project",
             args({{"currentVersion", "1.0"}, {"latestVersion", "1.1"}, {"installDir", root.string()}}));
    ASSERT_TRUE(updated.ok) << updated.text;
    fs::path v2 = root / "nebula" / "1.1";
    EXPECT_EQ(updated.value(), v2.string());
    EXPECT_EQ(read_text(v2 / "config.ini"), "v=2");
    EXPECT_EQ(read_text(v2 / "levels/one.lvl"), "one");
    EXPECT_EQ(read_text(v2 / "levels/two.lvl"), "two");
    // Two events, as many as the added and modified files of the diff.
    EXPECT_EQ(updated.events.size(), 2u);
    // The update fills a new version folder and removes the old one.
    EXPECT_FALSE(fs::exists(v1));

    // Every request the API recorded, across all three commands, carried the demo token.
    for (const auto& request : api->requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token) << request.path;
}

TEST_F(DevApiJourney, NoDiffOfferedMeansAFullDownload) {
    ASSERT_TRUE(api->put_version("nebula", "2.0", {{"config.ini", "v=3"}}));
    ASSERT_TRUE(call("download_project", args({{"version", "1.0"}, {"installDir", root.string()}})).ok);
    Outcome checked = call("check_update", args({{"currentVersion", "1.0"}, {"latestVersion", "2.0"}}));
    EXPECT_EQ(checked.value(), R"({"fullDownload":true,"updateAvailable":true})");
    Outcome updated =
        call("update_project",
             args({{"currentVersion", "1.0"}, {"latestVersion", "2.0"}, {"installDir", root.string()}}));
    ASSERT_TRUE(updated.ok) << updated.text;
    EXPECT_EQ(read_text(root / "nebula/2.0/config.ini"), "v=3");
    // Version 2.0 has no offered diff, yet the update still succeeds and removes 1.0.
    EXPECT_FALSE(fs::exists(root / "nebula/1.0")) << "the old version goes after a full download too";
}

TEST_F(DevApiJourney, RefusedTokenAndCorruptFile) {
    token = "not-a-token";
    Outcome refused = call("download_project", args({{"version", "1.0"}, {"installDir", root.string()}}));
    EXPECT_EQ(refused.text, "Manifest fetch failed: 401 Unauthorized");

    // The demo token is restored so only the injected corruption of config.ini makes the second
    // download fail.
    token = api->demo_access_token();
    dev_api::Fault corrupt;
    corrupt.corrupt = true;
    api->inject("/api/dl/nebula/versions/1.0/download/config.ini", corrupt);
    Outcome broken = call("download_project", args({{"version", "1.0"}, {"installDir", root.string()}}));
    EXPECT_TRUE(broken.text.starts_with("File integrity check failed for config.ini: expected "))
        << broken.text;
    // The corrupt file is gone after the digest check fails.
    EXPECT_FALSE(fs::exists(root / "nebula/1.0/config.ini"));
}

// config.ini stalls for 3 seconds; the download is dispatched without waiting, and check_update
// must answer while the download has answered nothing.
TEST_F(DevApiJourney, AStalledDownloadHoldsUpNoOtherCommand) {
    dev_api::Fault stall;
    stall.stall = std::chrono::milliseconds(3000);
    api->inject("/api/dl/nebula/versions/1.0/download/config.ini", stall);
    auto [download_call, download] =
        harness.make_call("download_project", args({{"version", "1.0"}, {"installDir", root.string()}}));
    orvik::dispatch_command(std::move(download_call));
    Outcome checked = call("check_update", args({{"currentVersion", "1.0"}, {"latestVersion", "1.1"}}));
    EXPECT_TRUE(checked.ok) << checked.text;
    EXPECT_EQ(download->answer_count(), 0) << "the check answered while the download waited";
    auto answer = download->wait_answer(std::chrono::seconds(60));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->text;
}

} // namespace
} // namespace downloader_test
