/*
 * Runs the update_project command against a local HTTP test server. A JSON diff from 1.0 to 1.1
 * decides which files are downloaded, while unchanged files listed in the 1.1 manifest are carried
 * over from the old version folder, which goes once the update succeeds. The UpdateProject fixture
 * serves diff, manifest and file routes, writes an installed 1.0, calls the command, and checks
 * the files on disk, the ordered request targets, the progress events and the error texts. The
 * cases cover a refused diff falling back to a full download, refetched archives and missing
 * files, failures that leave 1.0 whole, unsafe paths and links, a full disk, and backslash
 * separators.
 */
#include "downloader_fixture.hpp"

#include <functional>

namespace downloader_test {
namespace {

using support::HttpTestServer;

// Builds the body served at /diff/1.0. "from" and "to" are always 1.0 and 1.1 and unchangedCount
// is always 2, whatever is passed; download_size becomes the progress total and may differ from
// the real byte count.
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
    // An empty api_url means the fixture server. The token is always tok-2, and the tests check
    // that every request carries it as a Bearer header.
    Outcome update(const std::string& current = "1.0", const std::string& latest = "1.1",
                   std::string api_url = {}) {
        return call("update_project", Json{{"apiUrl", api_url.empty() ? server.base_url() : api_url},
                                           {"token", "tok-2"},
                                           {"projectSlug", "game"},
                                           {"currentVersion", current},
                                           {"latestVersion", latest},
                                           {"installDir", install_dir.string()}});
    }

    // Writes an installed 1.0. saves/user.sav is in no manifest, so it stands for a file made by
    // the project that must not reach the new folder.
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

    // Lists request targets in arrival order since the last server.clear_requests(), or since the
    // test began.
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
    // The manifest also lists mod.txt (modified: downloaded, not copied) and stale.txt, which
    // the diff removes again.
    serve_version("game", "1.1",
                  {file("keep.txt", "keep"), file("sub/keep2.txt", "keep2"), modified, added,
                   file("stale.txt", "stale")});
    // The removals cover stale.txt (carried over, then deleted), not-there.txt (absent, no error)
    // and sub (a folder, ignored). downloadSize 7 is below the 17 bytes actually downloaded.
    serve_diff(diff_json({added}, {modified}, {"stale.txt", "not-there.txt", "sub"}, 7));

    Outcome outcome = update();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.value(), new_folder().string());
    EXPECT_EQ(read_text(new_folder() / "keep.txt"), "keep");
    EXPECT_EQ(read_text(new_folder() / "sub/keep2.txt"), "keep2");
    EXPECT_EQ(read_text(new_folder() / "mod.txt"), "new content");
    EXPECT_EQ(read_text(new_folder() / "new/added.txt"), "added!");
    EXPECT_FALSE(fs::exists(new_folder() / "stale.txt"));
    EXPECT_TRUE(fs::is_directory(new_folder() / "sub")) << "a removed entry naming a folder is ignored";
    EXPECT_FALSE(fs::exists(new_folder() / "saves"));
    EXPECT_FALSE(fs::exists(old_folder()));

    // Progress against downloadSize, which the bytes may exceed.
    ASSERT_EQ(outcome.events.size(), 2u);
    Json first = Json::parse(outcome.events[0].payload_json);
    Json second = Json::parse(outcome.events[1].payload_json);
    EXPECT_EQ(first["project_slug"], "game");
    // One event per downloaded file: "added!" gives 6 bytes, then "new content" adds 11 for 17.
    // The total stays at the announced 7.
    EXPECT_EQ(first["downloaded"], 6);
    EXPECT_EQ(second["downloaded"], 17);
    EXPECT_EQ(second["total"], 7);

    // The diff comes first, then the manifest, then only the added and modified files in diff
    // order; keep.txt and sub/keep2.txt are copied from disk, not fetched.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/dl/game/versions/1.1/diff/1.0",
                                                   "/api/dl/game/versions/1.1/manifest",
                                                   "/api/dl/game/versions/1.1/download/new/added.txt",
                                                   "/api/dl/game/versions/1.1/download/mod.txt"}));
    for (const auto& request : server.requests())
        EXPECT_EQ(request.authorization, "Bearer tok-2");
}

TEST_F(UpdateProject, DiffRefusedMeansAFullDownloadAndTheOldFolderGoes) {
    std::vector<ServedFile> files{file("keep.txt", "keep"), file("mod.txt", "new content"),
                                  file("pack.zip", make_zip({{"unpacked.txt", "u"}}))};
    serve_version("game", "1.1", files);
    // Both a 404 and a 500 on the diff lead to a full download. The install folder is wiped and
    // 1.0 rewritten each round, so the rounds do not share state.
    for (int status : {404, 500}) {
        fs::remove_all(install_dir);
        install_old_version();
        server.serve(version_path("game", "1.1") + "/diff/1.0",
                     HttpTestServer::Route::with_status(status, "{}"));
        Outcome outcome = update();
        ASSERT_TRUE(outcome.ok) << outcome.text;
        EXPECT_EQ(outcome.value(), new_folder().string());
        EXPECT_EQ(read_text(new_folder() / "mod.txt"), "new content");
        EXPECT_EQ(read_text(new_folder() / "unpacked.txt"), "u");
        EXPECT_FALSE(fs::exists(new_folder() / "pack.zip"));
        // Only the manifest's files survive a full download: pack.zip is unpacked to unpacked.txt
        // and deleted, and 1.0, stale.txt and saves are gone.
        EXPECT_EQ(entries_under(install_dir / "game"),
                  (std::vector<fs::path>{"1.1", "1.1/keep.txt", "1.1/mod.txt", "1.1/unpacked.txt"}));
        ASSERT_EQ(outcome.events.size(), 3u);
        // Three events, one per manifest file, and the full download's total is the sum of the
        // manifest sizes.
        EXPECT_EQ(Json::parse(outcome.events[2].payload_json)["total"],
                  files[0].size + files[1].size + files[2].size);
    }
}

// A project that ships an archive: the download unpacked and deleted it, so the diff's unchanged
// archive cannot be carried over. It is fetched from the new version like an added file and
// unpacked; there is no second manifest request and no full download, and one folder is left.
TEST_F(UpdateProject, AnUnpackedArchiveIsFetchedAgainAndOneFolderIsLeft) {
    ServedFile pack = file("pack.zip", make_zip({{"data/level.dat", "level"}, {"Game.exe", "exe"}}));
    ServedFile added = file("notes.txt", "notes");
    std::vector<ServedFile> v10{file("readme.txt", "read me"), pack};
    serve_version("game", "1.0", v10);
    // Installs 1.0 through the download command, which unpacks pack.zip and deletes it, so the
    // archive cannot be copied from the old folder.
    Outcome installed = download("game", "1.0");
    ASSERT_TRUE(installed.ok) << installed.text;
    ASSERT_FALSE(fs::exists(old_folder() / "pack.zip"));

    serve_version("game", "1.1", {file("readme.txt", "read me"), pack, added});
    serve_diff(diff_json({added}, {}, {}, added.size));
    // What a kill during an earlier update's last step left of the old folder goes too.
    write_file(install_dir / "game" / ".removing-1.0" / "left.txt", "left");
    server.clear_requests();
    Outcome outcome = update();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/dl/game/versions/1.1/diff/1.0",
                                                   "/api/dl/game/versions/1.1/manifest",
                                                   "/api/dl/game/versions/1.1/download/notes.txt",
                                                   "/api/dl/game/versions/1.1/download/pack.zip"}));
    // Both 1.0 and the leftover .removing-1.0 are gone, and the archive's contents are unpacked
    // into 1.1.
    EXPECT_EQ(entries_under(install_dir / "game"),
              (std::vector<fs::path>{"1.1", "1.1/Game.exe", "1.1/data", "1.1/data/level.dat", "1.1/notes.txt",
                                     "1.1/readme.txt"}));
    // The total counts the archive fetched beyond the diff, so the progress ends at 100 %.
    ASSERT_EQ(outcome.events.size(), 2u);
    Json last = Json::parse(outcome.events[1].payload_json);
    // The total starts from the diff's downloadSize (added.size) and grows by pack.size, so
    // downloaded and total end equal.
    EXPECT_EQ(last["downloaded"], added.size + pack.size);
    EXPECT_EQ(last["total"], added.size + pack.size);
}

// Another call into the new version folder that fails removes it (two updates of one project at
// once): this call then must not take the old version with it.
TEST_F(UpdateProject, ANewFolderRemovedMeanwhileLeavesTheOldVersion) {
    install_old_version();
    ServedFile added = file("added.txt", "added");
    serve_version("game", "1.1", {file("keep.txt", "keep"), added});
    serve_diff(diff_json({added}, {}, {}, added.size));
    HttpTestServer::Route route = HttpTestServer::Route::with_status(200, added.content);
    // before runs ahead of serving added.txt and deletes the new folder mid-update, as a second
    // failing update of the same project would.
    route.before = [this] { fs::remove_all(new_folder()); };
    server.serve(version_path("game", "1.1") + "/download/added.txt", route);
    Outcome outcome = update();
    // The update fails, and the old folder keeps both its modified file and the project-made save.
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(read_text(old_folder() / "mod.txt"), "old content");
    EXPECT_EQ(read_text(old_folder() / "saves/user.sav"), "made by the project");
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
    };
    auto ok = [](std::string body) { return HttpTestServer::Route::with_status(200, std::move(body)); };
    std::string manifest = manifest_json("game", "1.1", {file("keep.txt", "keep"), added});
    ServedFile wrong = added;
    // A digest of 64 'f' characters that does not match added.txt's content, so the integrity
    // check reports both values.
    wrong.sha256 = std::string(64, 'f');
    // Each case breaks exactly one of the three routes; the expected texts are compared verbatim.
    Case cases[] = {
        {"diff not a diff", ok("[]"), ok(manifest), ok("added"), "Parse error: error decoding response body"},
        {"diff cut", HttpTestServer::Route::cut(good_diff, 20), ok(manifest), ok("added"),
         "Parse error: request or response body error"},
        {"manifest 404", ok(good_diff), HttpTestServer::Route::with_status(404, "no such version"),
         ok("added"), "Failed to parse manifest: error decoding response body"},
        {"file 403", ok(good_diff), ok(manifest), HttpTestServer::Route::with_status(403),
         "Download failed for added.txt: 403 Forbidden"},
        {"file cut", ok(good_diff), ok(manifest), HttpTestServer::Route::cut("added", 2),
         "Failed to read bytes: request or response body error"},
        {"digest", ok(diff_json({wrong}, {}, {}, 5)), ok(manifest), ok("added"),
         "File integrity check failed for added.txt: expected " + wrong.sha256 + " but got " + added.sha256},
    };
    for (const Case& c : cases) {
        // Rewrites 1.0 and removes any 1.1 before each case, so every case starts from the same
        // folders.
        install_old_version();
        fs::remove_all(new_folder());
        server.serve(version_path("game", "1.1") + "/diff/1.0", c.diff);
        server.serve(version_path("game", "1.1") + "/manifest", c.manifest);
        server.serve(version_path("game", "1.1") + "/download/added.txt", c.added_file);
        Outcome outcome = update();
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.text, c.error) << c.name;
        EXPECT_FALSE(fs::exists(new_folder())) << c.name << ": made by the call, gone again";
        EXPECT_EQ(read_text(old_folder() / "mod.txt"), "old content") << c.name;
        EXPECT_TRUE(outcome.events.empty()) << c.name;
    }

    // The expected error names the full diff URL, showing that the diff is the first request
    // tried.
    std::string api = "http://127.0.0.1:1";
    Outcome unreachable = update("1.0", "1.1", api);
    EXPECT_EQ(unreachable.text, "Diff fetch failed: error sending request for url (" + api +
                                    "/api/dl/game/versions/1.1/diff/1.0)");
}

TEST_F(UpdateProject, RefusesUnsafePathsAndNames) {
    install_old_version();
    // Four paths, each tried in the added, modified and removed lists: a parent escape, a drive
    // path, a leading backslash and a nested escape. All are refused before the new folder is
    // kept.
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
    // A bad manifest path is only seen after the new folder exists. That folder is removed again,
    // and nothing is written beside it in the game folder.
    serve_version("game", "1.1", {file("keep.txt", "keep"), file("../escape.txt", "evil")});
    Outcome outcome = update();
    EXPECT_NE(outcome.text.find("\"../escape.txt\""), std::string::npos) << outcome.text;
    EXPECT_FALSE(fs::exists(new_folder()));
    EXPECT_FALSE(fs::exists(install_dir / "game" / "escape.txt"));

    server.clear_requests();
    // Version names "..", "" and "a/b" are refused with a text starting "Invalid " before any
    // request; the empty server log proves it.
    for (auto [current, latest] : {std::pair{"..", "1.1"}, {"1.0", ""}, {"1.0", "a/b"}}) {
        Outcome refused = update(current, latest);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(refused.text.starts_with("Invalid ")) << refused.text;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::exists(old_folder() / "keep.txt"));
}

// With equal versions the new folder is the old folder, so it must not be deleted at the end.
// keep.txt stays and the modified mod.txt is written in place.
TEST_F(UpdateProject, EqualVersionsKeepTheResult) {
    write_file(version_folder("game", "1.0") / "keep.txt", "keep");
    ServedFile modified = file("mod.txt", "fresh");
    server.serve(version_path("game", "1.0") + "/diff/1.0", diff_json({}, {modified}, {}, 5));
    serve_version("game", "1.0", {file("keep.txt", "keep"), modified});
    Outcome outcome = update("1.0", "1.0");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(version_folder("game", "1.0") / "keep.txt"), "keep");
    EXPECT_EQ(read_text(version_folder("game", "1.0") / "mod.txt"), "fresh");
}

// An unchanged file that cannot be carried over is fetched from the new version with the manifest's
// digest and size: no second manifest, no full download.
TEST_F(UpdateProject, AnUnchangedFileNotCarriedOverIsFetchedFromTheNewVersion) {
    ServedFile added = file("a/added.txt", "added");
    std::vector<ServedFile> files{file("config/settings.ini", "ini"), file("data/levels/level1.dat", "level"),
                                  added};
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> fetched;
    };
    const std::string ini = "/api/dl/game/versions/1.1/download/config/settings.ini";
    const std::string level = "/api/dl/game/versions/1.1/download/data/levels/level1.dat";
    // Each case damages the old folder differently. fetched lists the extra downloads expected
    // after added.txt, in manifest order.
    Case cases[] = {
        {"old folder deleted by hand", [&] { fs::remove_all(old_folder()); }, {ini, level}},
        {"one file deleted", [&] { fs::remove(old_folder() / "data/levels/level1.dat"); }, {level}},
        {"a folder in its place",
         [&] {
             fs::remove(old_folder() / "data/levels/level1.dat");
             // A folder standing where a file should be cannot be copied, so that file is fetched
             // like a missing one.
             fs::create_directories(old_folder() / "data/levels/level1.dat");
         },
         {level}},
    };
    for (const Case& c : cases) {
        fs::remove_all(install_dir);
        write_file(old_folder() / "config/settings.ini", "ini");
        write_file(old_folder() / "data/levels/level1.dat", "level");
        c.damage();
        serve_diff(diff_json({added}, {}, {}, 5));
        serve_version("game", "1.1", files);
        server.clear_requests();

        Outcome outcome = update();
        ASSERT_TRUE(outcome.ok) << c.name << ": " << outcome.text;
        EXPECT_EQ(outcome.value(), new_folder().string());
        for (const ServedFile& f : files)
            EXPECT_EQ(read_text(new_folder() / f.path), f.content) << c.name << ": " << f.path;
        std::vector<std::string> expected{"/api/dl/game/versions/1.1/diff/1.0",
                                          "/api/dl/game/versions/1.1/manifest",
                                          "/api/dl/game/versions/1.1/download/a/added.txt"};
        expected.insert(expected.end(), c.fetched.begin(), c.fetched.end());
        EXPECT_EQ(targets(), expected) << c.name;
        // The old folder is gone in every case, including when it was already deleted by hand.
        EXPECT_FALSE(fs::exists(old_folder())) << c.name;
    }

    // A server whose bytes do not match the manifest's digest fails the update as a download does.
    fs::remove_all(install_dir);
    write_file(old_folder() / "config/settings.ini", "ini");
    // Only settings.ini is on disk, so level1.dat must be fetched, and "tampered" fails the
    // manifest's digest.
    server.serve(version_path("game", "1.1") + "/download/data/levels/level1.dat", "tampered");
    Outcome tampered = update();
    EXPECT_FALSE(tampered.ok);
    EXPECT_TRUE(tampered.text.starts_with("File integrity check failed for data/levels/level1.dat: "))
        << tampered.text;
    EXPECT_FALSE(fs::exists(new_folder()));
    EXPECT_EQ(read_text(old_folder() / "config/settings.ini"), "ini");
}

TEST_F(UpdateProject, FullDiskNeverLeavesCutOffCopies) {
    // A 2 MiB file system (2 << 20). The old big.dat of 1,200,000 bytes fills more than half of
    // it, so a second copy cannot fit beside it.
    SmallFileSystem disk(2 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    install_dir = disk.path() / "install";
    std::string big(1200000, 'b');
    write_file(old_folder() / "big.dat", big);
    write_file(old_folder() / "keep.txt", "keep");
    std::vector<fs::path> old_entries = entries_under(old_folder());
    ServedFile added = file("added.txt", "added");
    serve_diff(diff_json({added}, {}, {}, 5));
    server.serve(version_path("game", "1.1") + "/download/added.txt", "added");
    server.serve(version_path("game", "1.1") + "/download/big.dat", big);
    server.serve(version_path("game", "1.1") + "/download/keep.txt", "keep");

    // Announced honestly, the new version does not fit beside the old one.
    server.serve(version_path("game", "1.1") + "/manifest",
                 manifest_json("game", "1.1", {file("big.dat", big), file("keep.txt", "keep"), added}));
    Outcome refused = update();
    EXPECT_FALSE(refused.ok);
    // The needed size is what 1.1's files take: 1,200,000 for big.dat plus 4 for keep.txt and 5
    // for added.txt, giving 1,200,009.
    EXPECT_TRUE(refused.text.starts_with("Not enough disk space: " + std::to_string(big.size() + 9) +
                                         " bytes needed, "))
        << refused.text;
    EXPECT_FALSE(fs::exists(new_folder()));

    // Announced too small, the copy of big.dat runs out of space: no cut-off copy stays, and
    // the download of big.dat that follows in its place fails its size check.
    ServedFile lying = file("big.dat", big);
    // A manifest size of 10 passes the space check. Copying big.dat then fails, and the download
    // tried in its place is longer than the announced size.
    lying.size = 10;
    server.serve(version_path("game", "1.1") + "/manifest",
                 manifest_json("game", "1.1", {lying, file("keep.txt", "keep"), added}));
    Outcome failed = update();
    EXPECT_FALSE(failed.ok) << failed.text;
    // Only 1.0 and its two files are left: no partial 1.1 and no cut-off copy.
    EXPECT_EQ(entries_under(install_dir / "game"),
              (std::vector<fs::path>{"1.0", "1.0/big.dat", "1.0/keep.txt"}));
    EXPECT_EQ(read_text(old_folder() / "big.dat"), big);
}

TEST_F(UpdateProject, RefusesPathsThroughALinkInEitherVersionFolder) {
    support::TempDir outside;
    ServedFile keep = file("keep.txt", "keep");
    ServedFile save = file("saves/user.sav", "save");
    ServedFile evil = file("saves/evil.txt", "evil");
    struct Case {
        const char* name;
        fs::path link;   // made as a link to `outside`, or to its keep.txt
        fs::path target; // below `outside`
        std::string diff;
        std::vector<ServedFile> manifest;
        std::string refused;
    };
    // Four cases: saves in the old folder is a link to outside; keep.txt in the new folder is a
    // link to outside's keep.txt; saves in the new folder is a link, reached by a download in one
    // case and by a removal in the other.
    Case cases[] = {
        {"copy from the old folder",
         old_folder() / "saves",
         "",
         diff_json({}, {}, {}, 0),
         {keep, save},
         save.path},
        {"copy onto a link",
         new_folder() / "keep.txt",
         "keep.txt",
         diff_json({}, {}, {}, 0),
         {keep},
         keep.path},
        {"download", new_folder() / "saves", "", diff_json({evil}, {}, {}, 4), {keep, evil}, evil.path},
        {"removal", new_folder() / "saves", "", diff_json({}, {}, {save.path}, 0), {keep}, save.path},
    };
    for (const Case& c : cases) {
        fs::remove_all(install_dir);
        write_file(outside.path() / "keep.txt", "theirs");
        write_file(outside.path() / "user.sav", "theirs");
        write_file(old_folder() / "keep.txt", "keep");
        fs::create_directories(c.link.parent_path());
        fs::create_symlink(outside.path() / c.target, c.link);
        serve_diff(c.diff);
        serve_version("game", "1.1", c.manifest);

        Outcome outcome = update();
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.text,
                  "Refused file path \"" + c.refused + "\": it must stay inside the version folder")
            << c.name;
        // Whatever the case, outside keeps exactly its two files with their original content.
        EXPECT_EQ(entries_under(outside.path()), (std::vector<fs::path>{"keep.txt", "user.sav"})) << c.name;
        EXPECT_EQ(read_text(outside.path() / "keep.txt"), "theirs") << c.name;
        EXPECT_EQ(read_text(outside.path() / "user.sav"), "theirs") << c.name;
        EXPECT_EQ(read_text(old_folder() / "keep.txt"), "keep") << c.name;
    }
}

// "\" separates folders in the server's paths: a manifest path that differs from an added one only
// in its separators is carried over and then overwritten by the download; removals take "\" too.
TEST_F(UpdateProject, BackslashSeparatesFoldersEverywhere) {
    write_file(old_folder() / "bin/game.exe", "old exe");
    write_file(old_folder() / "old/gone.txt", "gone");
    write_file(old_folder() / "levels/one.dat", "one");
    ServedFile added = file("bin/game.exe", "new exe");
    // The diff adds bin/game.exe with a slash but removes old\gone.txt with a backslash; the
    // manifest uses backslashes throughout.
    serve_diff(diff_json({added}, {}, {"old\\gone.txt"}, 7));
    serve_version(
        "game", "1.1",
        {file("bin\\game.exe", "old exe"), file("old\\gone.txt", "gone"), file("levels\\one.dat", "one")});
    server.serve(version_path("game", "1.1") + "/download/bin/game.exe", added.content);
    Outcome outcome = update();
    ASSERT_TRUE(outcome.ok) << outcome.text;
    // bin\game.exe is carried over and then overwritten by the added file; old\gone.txt is
    // removed, leaving the empty old folder.
    EXPECT_EQ(entries_under(new_folder()),
              (std::vector<fs::path>{"bin", "bin/game.exe", "levels", "levels/one.dat", "old"}));
    EXPECT_EQ(read_text(new_folder() / "bin/game.exe"), "new exe");
    EXPECT_EQ(read_text(new_folder() / "levels/one.dat"), "one");
}

} // namespace
} // namespace downloader_test
