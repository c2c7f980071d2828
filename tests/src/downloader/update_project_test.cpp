#include "downloader_fixture.hpp"

namespace downloader_test {
namespace {

using support::HttpTestServer;

std::string diff_json(const std::vector<ServedFile>& added, const std::vector<ServedFile>& modified,
                      const std::vector<std::string>& removed, std::uint64_t download_size) {
    Json added_list = Json::array();
    for (const ServedFile& f : added)
        added_list.push_back(file_entry(f));
    Json modified_list = Json::array();
    for (const ServedFile& f : modified)
        modified_list.push_back(file_entry(f));
    return Json{{"from", "1.0"},
                {"to", "1.1"},
                {"diff",
                 {{"added", added_list},
                  {"modified", modified_list},
                  {"removed", removed},
                  {"unchangedCount", 2},
                  {"downloadSize", download_size}}}}
        .dump();
}

class UpdateProject : public DownloaderTest {
  protected:
    Outcome update(const std::string& current = "1.0", const std::string& latest = "1.1",
                   std::string api_url = {}) {
        return call("update_project", Json{{"apiUrl", api_url.empty() ? server.base_url() : api_url},
                                           {"token", "tok-2"},
                                           {"projectSlug", "game"},
                                           {"currentVersion", current},
                                           {"latestVersion", latest},
                                           {"installDir", install_dir.string()}});
    }

    void install_old_version() {
        write_file(old_folder() / "keep.txt", "keep");
        write_file(old_folder() / "sub/keep2.txt", "keep2");
        write_file(old_folder() / "mod.txt", "old content");
        write_file(old_folder() / "stale.txt", "stale");
        write_file(old_folder() / "saves/user.sav", "made by the project");
    }

    void serve_diff(const std::string& body) {
        server.serve(version_path("game", "1.1") + "/diff/1.0", body);
    }

    fs::path old_folder() const { return version_folder("game", "1.0"); }
    fs::path new_folder() const { return version_folder("game", "1.1"); }

    std::vector<std::string> targets() {
        std::vector<std::string> found;
        for (const auto& request : server.requests())
            found.push_back(request.target);
        return found;
    }
};

TEST_F(UpdateProject, CarriesOverDownloadsRemovesAndDropsTheOldFolder) {
    install_old_version();
    ServedFile added = file("new/added.txt", "added!");
    ServedFile modified = file("mod.txt", "new content");
    // The manifest also lists mod.txt (modified: downloaded, not copied), a file the old folder
    // lacks, and stale.txt, which the diff removes again.
    serve_version("game", "1.1",
                  {file("keep.txt", "keep"), file("sub/keep2.txt", "keep2"), modified, added,
                   file("missingdir/missing.txt", "?"), file("stale.txt", "stale")});
    serve_diff(diff_json({added}, {modified}, {"stale.txt", "not-there.txt", "sub"}, 7));

    Outcome outcome = update();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.value(), new_folder().string());
    EXPECT_EQ(read_file(new_folder() / "keep.txt"), "keep");
    EXPECT_EQ(read_file(new_folder() / "sub/keep2.txt"), "keep2");
    EXPECT_EQ(read_file(new_folder() / "mod.txt"), "new content");
    EXPECT_EQ(read_file(new_folder() / "new/added.txt"), "added!");
    EXPECT_TRUE(fs::is_directory(new_folder() / "missingdir"));
    EXPECT_FALSE(fs::exists(new_folder() / "missingdir/missing.txt"));
    EXPECT_FALSE(fs::exists(new_folder() / "stale.txt"));
    EXPECT_TRUE(fs::is_directory(new_folder() / "sub")) << "a removed entry naming a folder is ignored";
    EXPECT_FALSE(fs::exists(new_folder() / "saves"));
    EXPECT_FALSE(fs::exists(old_folder()));

    // Progress against downloadSize, which the bytes may exceed.
    ASSERT_EQ(outcome.events.size(), 2u);
    Json first = Json::parse(outcome.events[0].payload_json);
    Json second = Json::parse(outcome.events[1].payload_json);
    EXPECT_EQ(first["project_slug"], "game");
    EXPECT_EQ(first["downloaded"], 6);
    EXPECT_EQ(second["downloaded"], 17);
    EXPECT_EQ(second["total"], 7);

    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/dl/game/versions/1.1/diff/1.0",
                                                   "/api/dl/game/versions/1.1/manifest",
                                                   "/api/dl/game/versions/1.1/download/new/added.txt",
                                                   "/api/dl/game/versions/1.1/download/mod.txt"}));
    for (const auto& request : server.requests())
        EXPECT_EQ(request.authorization, "Bearer tok-2");
}

TEST_F(UpdateProject, DiffRefusedMeansAFullDownloadAndTheOldFolderStays) {
    install_old_version();
    std::vector<ServedFile> files{file("keep.txt", "keep"), file("mod.txt", "new content"),
                                  file("pack.zip", make_zip({{"unpacked.txt", "u"}}))};
    serve_version("game", "1.1", files);
    for (int status : {404, 500}) {
        serve_diff("");
        server.serve(version_path("game", "1.1") + "/diff/1.0",
                     HttpTestServer::Route::with_status(status, "{}"));
        Outcome outcome = update();
        ASSERT_TRUE(outcome.ok) << outcome.text;
        EXPECT_EQ(outcome.value(), new_folder().string());
        EXPECT_EQ(read_file(new_folder() / "mod.txt"), "new content");
        EXPECT_EQ(read_file(new_folder() / "unpacked.txt"), "u");
        EXPECT_FALSE(fs::exists(new_folder() / "pack.zip"));
        EXPECT_EQ(read_file(old_folder() / "mod.txt"), "old content");
        ASSERT_EQ(outcome.events.size(), 3u);
        EXPECT_EQ(Json::parse(outcome.events[2].payload_json)["total"],
                  files[0].size + files[1].size + files[2].size);
    }
}

TEST_F(UpdateProject, FailuresWithTheirTextsLeaveTheOldVersionWhole) {
    ServedFile added = file("added.txt", "added");
    std::string good_diff = diff_json({added}, {}, {}, 5);
    struct Case {
        const char* name;
        HttpTestServer::Route diff;
        HttpTestServer::Route manifest;
        HttpTestServer::Route added_file;
        std::string error;
        bool new_folder_made;
    };
    auto ok = [](std::string body) { return HttpTestServer::Route::with_status(200, std::move(body)); };
    std::string manifest = manifest_json("game", "1.1", {file("keep.txt", "keep"), added});
    ServedFile wrong = added;
    wrong.sha256 = std::string(64, 'f');
    Case cases[] = {
        {"diff not a diff", ok("[]"), ok(manifest), ok("added"), "Parse error: error decoding response body",
         false},
        {"diff cut", HttpTestServer::Route::cut(good_diff, 20), ok(manifest), ok("added"),
         "Parse error: request or response body error", false},
        {"manifest 404", ok(good_diff), HttpTestServer::Route::with_status(404, "no such version"),
         ok("added"), "Failed to parse manifest: error decoding response body", true},
        {"file 403", ok(good_diff), ok(manifest), HttpTestServer::Route::with_status(403),
         "Download failed for added.txt: 403 Forbidden", true},
        {"file cut", ok(good_diff), ok(manifest), HttpTestServer::Route::cut("added", 2),
         "Failed to read bytes: request or response body error", true},
        {"digest", ok(diff_json({wrong}, {}, {}, 5)), ok(manifest), ok("added"),
         "File integrity check failed for added.txt: expected " + wrong.sha256 + " but got " + added.sha256,
         true},
    };
    for (const Case& c : cases) {
        install_old_version();
        fs::remove_all(new_folder());
        server.serve(version_path("game", "1.1") + "/diff/1.0", c.diff);
        server.serve(version_path("game", "1.1") + "/manifest", c.manifest);
        server.serve(version_path("game", "1.1") + "/download/added.txt", c.added_file);
        Outcome outcome = update();
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.text, c.error) << c.name;
        EXPECT_EQ(fs::exists(new_folder()), c.new_folder_made) << c.name;
        EXPECT_FALSE(fs::exists(new_folder() / "added.txt")) << c.name;
        EXPECT_EQ(read_file(old_folder() / "mod.txt"), "old content") << c.name;
        EXPECT_TRUE(outcome.events.empty()) << c.name;
    }

    std::string api = "http://127.0.0.1:1";
    Outcome unreachable = update("1.0", "1.1", api);
    EXPECT_EQ(unreachable.text, "Diff fetch failed: error sending request for url (" + api +
                                    "/api/dl/game/versions/1.1/diff/1.0)");
}

TEST_F(UpdateProject, RefusesUnsafePathsAndNames) {
    install_old_version();
    for (const std::string& path : std::vector<std::string>{"../x", "C:\\x", "\\x", "a/../../x"}) {
        for (int list = 0; list < 3; ++list) {
            ServedFile evil = file(path, "evil");
            serve_diff(list == 0   ? diff_json({evil}, {}, {}, 1)
                       : list == 1 ? diff_json({}, {evil}, {}, 1)
                                   : diff_json({}, {}, {path}, 1));
            Outcome outcome = update();
            EXPECT_FALSE(outcome.ok);
            EXPECT_NE(outcome.text.find("\"" + path + "\""), std::string::npos) << outcome.text;
            EXPECT_FALSE(fs::exists(new_folder()));
        }
    }
    // In the manifest: refused once the new folder exists, before anything is carried over.
    serve_diff(diff_json({}, {}, {}, 0));
    serve_version("game", "1.1", {file("keep.txt", "keep"), file("../escape.txt", "evil")});
    Outcome outcome = update();
    EXPECT_NE(outcome.text.find("\"../escape.txt\""), std::string::npos) << outcome.text;
    EXPECT_TRUE(fs::is_empty(new_folder()));
    EXPECT_FALSE(fs::exists(install_dir / "game" / "escape.txt"));

    server.clear_requests();
    for (auto [current, latest] : {std::pair{"..", "1.1"}, {"1.0", ""}, {"1.0", "a/b"}}) {
        Outcome refused = update(current, latest);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.text.starts_with("Invalid ")) << refused.text;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(old_folder() / "keep.txt"));
}

TEST_F(UpdateProject, EqualVersionsKeepTheResult) {
    write_file(version_folder("game", "1.0") / "keep.txt", "keep");
    ServedFile modified = file("mod.txt", "fresh");
    server.serve(version_path("game", "1.0") + "/diff/1.0", diff_json({}, {modified}, {}, 5));
    serve_version("game", "1.0", {file("keep.txt", "keep"), modified});
    Outcome outcome = update("1.0", "1.0");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_file(version_folder("game", "1.0") / "keep.txt"), "keep");
    EXPECT_EQ(read_file(version_folder("game", "1.0") / "mod.txt"), "fresh");
}

TEST_F(UpdateProject, MissingOldFolderLeavesOnlyTheDownloads) {
    ServedFile added = file("a/added.txt", "added");
    serve_diff(diff_json({added}, {}, {}, 5));
    serve_version("game", "1.1", {file("b/keep.txt", "keep"), added});
    Outcome outcome = update();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_file(new_folder() / "a/added.txt"), "added");
    EXPECT_TRUE(fs::is_directory(new_folder() / "b"));
    EXPECT_FALSE(fs::exists(new_folder() / "b/keep.txt"));
}

} // namespace
} // namespace downloader_test
