/*
 * Tests the download_project command end to end against a local HTTP test server through the
 * DownloaderTest fixture. Each test serves a manifest and file routes, calls the command into
 * install_dir, and checks the answer (the version folder path or an error text), the progress
 * events, the recorded requests and what is left on disk. The cases cover streaming in bounded
 * memory, digest and size checks, URL shapes, refusal of unsafe names and paths, unpacking of
 * top-level zips, free-space checks, and clean-up after failures. They also cover staged files,
 * links in the way, one call per version folder while separate folders download side by side, and
 * very deep trees. Tests that need a small mounted file system skip without root.
 */
#include "downloader_fixture.hpp"
#include "extractor/zip_extractor.hpp"
#include "platform/hashing_writer.hpp"
#include "platform/staged_file.hpp"
#include "support/wait.hpp"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sys/resource.h>

namespace downloader_test {
namespace {

using support::HttpTestServer;

// Regular files only, relative to folder and sorted, so comparisons do not depend on the order the
// directory walk yields them; folders themselves never appear.
std::vector<fs::path> files_under(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found.push_back(fs::relative(entry.path(), folder));
    std::sort(found.begin(), found.end());
    return found;
}

class DownloadProject : public DownloaderTest {};

TEST_F(DownloadProject, WritesVerifiesAndReportsEachFileInManifestOrder) {
    // 3 MiB plus 5 bytes, each set to i*13+1 cut to a char, so the bytes are not uniform and a
    // misplaced chunk would change the content.
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13 + 1);
    std::vector<ServedFile> files{file("readme.txt", "hello"), file("data/deep/big.bin", big),
                                  file("empty", "")};
    serve_version("game", "1.0", files);

    Outcome outcome = download("game", "1.0");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    fs::path folder = version_folder("game", "1.0");
    EXPECT_EQ(outcome.value(), folder.string());
    for (const ServedFile& f : files)
        EXPECT_EQ(read_text(folder / f.path), f.content) << f.path;
    // Exactly the three served files: a staged temporary left in the folder would show up here.
    EXPECT_EQ(files_under(folder), (std::vector<fs::path>{"data/deep/big.bin", "empty", "readme.txt"}))
        << "no staged file is left behind";

    // One event per verified file, the 0-byte one included, members in their fixed order.
    std::uint64_t total = 5 + big.size();
    // downloaded is cumulative: 5 after readme.txt, 5 plus the big file after big.bin, and
    // unchanged after the 0-byte file, which still has its own event.
    std::uint64_t expected_downloaded[] = {5, 5 + big.size(), 5 + big.size()};
    ASSERT_EQ(outcome.events.size(), 3u);
    // The regex pins the member order project_slug, downloaded, total, speed_bps, which parsing
    // into Json would not check.
    std::regex shape(R"(\{"project_slug":"game","downloaded":(\d+),"total":(\d+),"speed_bps":[0-9.eE+-]+\})");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(outcome.events[i].name, "download-progress");
        EXPECT_TRUE(std::regex_match(outcome.events[i].payload_json, shape))
            << outcome.events[i].payload_json;
        Json payload = Json::parse(outcome.events[i].payload_json);
        EXPECT_EQ(payload["downloaded"].get<std::uint64_t>(), expected_downloaded[i]);
        EXPECT_EQ(payload["total"].get<std::uint64_t>(), total);
        // speed_bps must be written as a floating-point number, not as an integer.
        EXPECT_TRUE(payload["speed_bps"].is_number_float());
        EXPECT_GE(payload["speed_bps"].get<double>(), 0.0);
    }

    auto requests = server.requests();
    std::vector<std::string> targets;
    for (const auto& request : requests) {
        targets.push_back(request.target);
        EXPECT_EQ(request.authorization, "Bearer tok-1");
    }
    // The manifest comes first, then one request per file in manifest order, each with its path
    // segments as listed.
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/dl/game/versions/1.0/manifest",
                                                 "/api/dl/game/versions/1.0/download/readme.txt",
                                                 "/api/dl/game/versions/1.0/download/data/deep/big.bin",
                                                 "/api/dl/game/versions/1.0/download/empty"}));
    // The same client port on the first and last request means one connection carried all four.
    EXPECT_EQ(requests.front().remote_port, requests.back().remote_port) << "one kept-alive connection";
}

// A file is written as it arrives: memory stays bounded whatever its size.
TEST_F(DownloadProject, LargeFileIsStreamedWithBoundedMemory) {
    // 256 MiB, hashed 1 MiB at a time from pattern_byte, the bytes Route::pattern serves, so the
    // test itself never holds the whole file.
    constexpr std::uint64_t size = 256ull << 20;
    platform::Sha256 digest;
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0; at < size; at += piece.size()) {
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = HttpTestServer::pattern_byte(at + i);
        digest.update(std::string_view(piece));
    }
    // The content stays empty and the digest and size are given directly, so the file never exists
    // in this process's memory.
    ServedFile large{"large.bin", "", digest.hex_digest(), size};
    server.serve(version_path("p", "v") + "/manifest", manifest_json("p", "v", {large}));
    server.serve(version_path("p", "v") + "/download/large.bin", HttpTestServer::Route::pattern(size));

    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(fs::file_size(version_folder("p", "v") / "large.bin"), size);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their shadow memory counts in RSS
    // A peak under 64 MiB, a quarter of the file, shows the file was not buffered whole on its way
    // to disk.
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak RSS in KiB, server and test included";
#endif
}

// The peak resident memory of this process since the last reset, and the resident memory now, in bytes.
std::uint64_t status_bytes(std::string_view field) {
    // Returns the number after the first line starting with field, times 1024: "VmRSS:   5120 kB"
    // gives 5242880, since stoull skips the spaces and stops at " kB"; a missing field gives 0.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// On Linux, writing "5" to clear_refs resets the process's peak resident size (VmHWM); a false
// result means the file could not be opened or written, and the test skips.
bool reset_peak_memory() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    return static_cast<bool>(clear_refs << "5" << std::flush);
}

// A manifest of millions of tiny entries costs about its own size, not an address and a path
// per entry made up front: the first file is asked for with the peak within twice the document.
TEST_F(DownloadProject, AManifestOfMillionsOfEntriesCostsAboutItsOwnSize) {
    // 5.5 million entries of ["a","",0], 10 characters each and 11 with the comma before them,
    // which the reserve counts; every entry names the same file, so the document is about 60.5 MB.
    constexpr std::size_t entries = 5'500'000;
    std::string manifest = R"(["p","v",[)";
    manifest.reserve(manifest.size() + entries * 11 + 2);
    for (std::size_t i = 0; i < entries; ++i)
        manifest += i == 0 ? R"(["a","",0])" : R"(,["a","",0])";
    manifest += "]]";
    const std::uint64_t document = manifest.size();
    server.serve(version_path("p", "v") + "/manifest", std::move(manifest));
    // The first file answers 404, so the call stops there, after the manifest is parsed and before
    // more files are fetched; two requests are expected.
    server.serve(version_path("p", "v") + "/download/a", HttpTestServer::Route::with_status(404));

    if (!reset_peak_memory())
        GTEST_SKIP() << "the peak memory of a process cannot be reset here";
    // Taken right after the reset, so peak minus before is the growth during this call alone.
    const std::uint64_t before = status_bytes("VmRSS:");
    Outcome outcome = download("p", "v");
    const std::uint64_t peak = status_bytes("VmHWM:");
    EXPECT_EQ(outcome.text, "Download failed for a: 404 Not Found");
    EXPECT_EQ(server.requests().size(), 2u);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their shadow memory counts in RSS
    // For the 60.5 MB document the growth must stay under about 121 MB.
    EXPECT_LT(peak - before, 2 * document) << "peak growth in bytes for a document of " << document;
#endif
}

// Sizes that wrap around when added up are refused as not fitting, before any file is asked for.
TEST_F(DownloadProject, SizesThatWrapAroundDoNotFit) {
    ServedFile huge = file("a", "");
    // 2^63 bytes each: the two add up to 2^64, which wraps to 0 in 64 bits, yet the expected text
    // reports 18446744073709551615, the largest 64-bit value, so the sum is held at that maximum
    // instead of wrapping.
    huge.size = std::uint64_t{1} << 63;
    ServedFile other = huge;
    other.path = "b";
    serve_version("p", "v", {huge, other});
    Outcome outcome = download("p", "v");
    EXPECT_TRUE(outcome.text.starts_with("Not enough disk space: 18446744073709551615 bytes needed, "))
        << outcome.text;
    // Only the manifest was asked for, and install_dir was never made.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(install_dir));
}

// Bodies are written and hashed in whole buffers on a second thread: sizes on either side of a
// buffer and of the whole ring come out byte for byte, and a wrong digest found there still fails
// the file with the digest of the bytes served.
TEST_F(DownloadProject, BodiesAroundTheWritersBufferSizesComeOutWhole) {
    // The sizes sit one below, at and one above a buffer, at a whole ring and one past it, and at
    // two rings plus half a buffer, where whole-buffer handoffs to the second thread could lose or
    // repeat bytes.
    constexpr std::size_t buffer = platform::HashingWriter::buffer_size;
    constexpr std::size_t ring = buffer * platform::HashingWriter::buffer_count;
    std::vector<ServedFile> files;
    for (std::size_t size : {buffer - 1, buffer, buffer + 1, ring, ring + 1, 2 * ring + buffer / 2}) {
        std::string content(size, '\0');
        // Each byte also depends on size, so files of nearby sizes differ and a mixed-up buffer
        // shows.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 31 + size) >> 3);
        files.push_back(file("b" + std::to_string(size), content));
    }
    serve_version("p", "v", files);
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.events.size(), files.size());
    for (const ServedFile& f : files)
        EXPECT_EQ(read_text(version_folder("p", "v") / f.path), f.content) << f.path;

    // The largest file with the digest of "other": the mismatch is found only after the ring has
    // been reused several times, and the text still gives the digest of the bytes served.
    ServedFile wrong = files.back();
    wrong.sha256 = platform::sha256_hex("other");
    serve_version("p", "w", {wrong});
    Outcome failed = download("p", "w");
    EXPECT_EQ(failed.text, "File integrity check failed for " + wrong.path + ": expected " + wrong.sha256 +
                               " but got " + platform::sha256_hex(wrong.content));
    // This call made the version folder, so the failure removes it.
    EXPECT_FALSE(fs::exists(version_folder("p", "w")));
}

// A body shorter than its announced size is judged by its digest alone; one longer fails
// (StatusAndBodyFailuresWithTheirTexts).
TEST_F(DownloadProject, DownloadedFollowsTheBytesServedNotTheManifestSizes) {
    // 8 bytes served against 20 announced: the digest matches, so the call succeeds, and
    // downloaded reports the 8 bytes while total keeps the manifest's 20.
    ServedFile small = file("a", "12345678");
    small.size = 20;
    serve_version("p", "v", {small});
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    ASSERT_EQ(outcome.events.size(), 1u);
    Json payload = Json::parse(outcome.events[0].payload_json);
    EXPECT_EQ(payload["downloaded"], 8);
    EXPECT_EQ(payload["total"], 20);
}

TEST_F(DownloadProject, UrlShapes) {
    // The base URL ends in a slash and is joined as given, so every target starts with "//"; the
    // space is sent as %20 but the file keeps its space on disk.
    ServedFile spaced = file("my file.txt", "x");
    server.serve("//api/dl/p/versions/v/manifest", manifest_json("p", "v", {spaced}));
    server.serve("//api/dl/p/versions/v/download/my file.txt", "x");
    Outcome outcome = download("p", "v", server.base_url() + "/");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(version_folder("p", "v") / "my file.txt"), "x");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "//api/dl/p/versions/v/manifest");
    EXPECT_EQ(requests[1].target, "//api/dl/p/versions/v/download/my%20file.txt");
}

TEST_F(DownloadProject, DigestMismatchDeletesTheFile) {
    std::string actual = platform::sha256_hex("bad");
    std::string upper = actual;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Zeros, the actual digest in upper case and all 'a': the upper-case one fails too, so the
    // announced digest must match the lower-case hex exactly.
    for (const std::string& announced : {std::string(64, '0'), upper, std::string(64, 'a')}) {
        ServedFile bad = file("sub/bad.bin", "bad");
        bad.sha256 = announced;
        serve_version("p", "v", {file("good.txt", "good"), bad, file("never.txt", "n")});
        // An older copy at the target goes too: the new bytes replaced it before the check.
        // Without one, the new file goes (the version folder, there before, stays).
        fs::create_directories(version_folder("p", "v"));
        // The first two rounds put an old copy at the target, the last leaves none; the file is
        // gone after either.
        if (announced != std::string(64, 'a'))
            write_file(version_folder("p", "v") / "sub/bad.bin", "old");

        Outcome outcome = download("p", "v");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.text, "File integrity check failed for sub/bad.bin: expected " + announced +
                                    " but got " + actual);
        EXPECT_FALSE(fs::exists(version_folder("p", "v") / "sub/bad.bin"));
        // good.txt, verified before bad.bin, stays with its one event; never.txt, listed after it,
        // is never fetched.
        EXPECT_TRUE(fs::exists(version_folder("p", "v") / "good.txt"));
        EXPECT_FALSE(fs::exists(version_folder("p", "v") / "never.txt"));
        EXPECT_EQ(outcome.events.size(), 1u);
    }
}

TEST_F(DownloadProject, StatusAndBodyFailuresWithTheirTexts) {
    struct Case {
        const char* name;
        HttpTestServer::Route manifest;
        std::optional<HttpTestServer::Route> file;
        std::string error;
    };
    std::string manifest = manifest_json("p", "v", {file("a.bin", std::string(500000, 'a'))});
    // A body past the announced 500000 bytes fails with "more than 500000 bytes" in place of the
    // digest of what arrived.
    std::string too_long = "File integrity check failed for a.bin: expected " +
                           platform::sha256_hex(std::string(500000, 'a')) + " but got more than 500000 bytes";
    // An empty file route serves the right 500000 bytes, so only the manifest is at fault; 599 has
    // no standard reason, hence "<unknown status code>".
    Case cases[] = {
        {"manifest 404",
         HttpTestServer::Route::with_status(404, manifest),
         {},
         "Manifest fetch failed: 404 Not Found"},
        {"manifest 503",
         HttpTestServer::Route::with_status(503),
         {},
         "Manifest fetch failed: 503 Service Unavailable"},
        {"manifest 599",
         HttpTestServer::Route::with_status(599),
         {},
         "Manifest fetch failed: 599 <unknown status code>"},
        {"manifest not JSON",
         HttpTestServer::Route::with_status(200, "<html>"),
         {},
         "Failed to parse manifest: error decoding response body"},
        {"manifest without files",
         HttpTestServer::Route::with_status(200, R"({"project":"p","version":"v"})"),
         {},
         "Failed to parse manifest: error decoding response body"},
        {"manifest cut",
         HttpTestServer::Route::cut(manifest, 10),
         {},
         "Failed to parse manifest: request or response body error"},
        {"file 404", HttpTestServer::Route::with_status(200, manifest),
         HttpTestServer::Route::with_status(404), "Download failed for a.bin: 404 Not Found"},
        {"file cut", HttpTestServer::Route::with_status(200, manifest),
         HttpTestServer::Route::cut(std::string(500000, 'a'), 200000),
         "Failed to read bytes: request or response body error"},
        // Past the announced 500000 bytes: refused by its length, or stopped as it passes it.
        {"file longer than announced", HttpTestServer::Route::with_status(200, manifest),
         HttpTestServer::Route::pattern(256 << 20), too_long},
        {"file without end", HttpTestServer::Route::with_status(200, manifest),
         HttpTestServer::Route::endless_body(), too_long},
    };
    // Both routes are registered again each round, replacing those of the case before.
    for (const Case& c : cases) {
        server.serve("/api/dl/p/versions/v/manifest", c.manifest);
        server.serve("/api/dl/p/versions/v/download/a.bin",
                     c.file.value_or(HttpTestServer::Route::with_status(200, std::string(500000, 'a'))));
        Outcome outcome = download("p", "v");
        EXPECT_FALSE(outcome.ok) << c.name;
        EXPECT_EQ(outcome.text, c.error) << c.name;
        // No file was verified in any case, so none reported progress.
        EXPECT_TRUE(outcome.events.empty()) << c.name;
        // install_dir did not exist before any round, so its absence shows the call removed every
        // folder it made.
        EXPECT_FALSE(fs::exists(install_dir)) << c.name << ": the folders this call made are gone again";
    }
}

TEST_F(DownloadProject, NoServerIsASendError) {
    // Nothing listens on port 1 of the loopback address; "no url" fails while building the
    // request.
    std::string api = "http://127.0.0.1:1";
    Outcome outcome = download("p", "v", api);
    EXPECT_EQ(outcome.text, "Failed to fetch manifest: error sending request for url (" + api +
                                "/api/dl/p/versions/v/manifest)");
    Outcome bad_url = download("p", "v", "no url");
    EXPECT_EQ(bad_url.text, "Failed to fetch manifest: builder error");
    EXPECT_FALSE(fs::exists(install_dir));
}

TEST_F(DownloadProject, RefusesUnsafeNamesBeforeAnyRequest) {
    // Each pair has one unsafe part: empty, a slash or backslash, a drive colon, "." or "..", or a
    // NUL byte in the slug, or an empty, ".." or slash-holding version.
    std::pair<std::string, std::string> refused[] = {
        {"", "1.0"},   {"a/b", "1.0"}, {"a\\b", "1.0"}, {"c:", "1.0"},   {".", "1.0"},
        {"..", "1.0"}, {"game", ".."}, {"game", ""},    {"game", "1/2"}, {std::string("..\0", 3), "1.0"},
    };
    for (const auto& [slug, version] : refused) {
        Outcome outcome = download(slug, version);
        EXPECT_FALSE(outcome.ok);
        // The slug if it is empty or holds /, \, :, . or NUL, else the version; the NUL is in the
        // set only because the length 5 is given, as a plain char pointer would stop at it.
        const std::string& named =
            (slug.empty() || slug.find_first_of(std::string("/\\:.\0", 5)) != std::string::npos) ? slug
                                                                                                 : version;
        EXPECT_NE(outcome.text.find("\"" + as_replied(named) + "\""), std::string::npos) << outcome.text;
    }
    // No request and no folder for any pair: the names are checked first.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(install_dir));
}

TEST_F(DownloadProject, RefusesManifestPathsOutsideTheVersionFolder) {
    // Parent steps with either separator, drive-absolute and drive-relative, root-relative, POSIX
    // absolute and UNC forms, and an embedded NUL.
    for (const std::string& path :
         std::vector<std::string>{"../x", "a/../../x", "a\\..\\x", "..", "C:\\x", "c:x", "\\x", "/etc/x",
                                  "\\\\server\\share\\x", std::string("a\0b", 3)}) {
        // fine.txt is listed first yet never fetched: the whole manifest is checked before any
        // file request.
        serve_version("p", "v", {file("fine.txt", "ok"), file(path, "evil")});
        Outcome outcome = download("p", "v");
        EXPECT_FALSE(outcome.ok) << path;
        EXPECT_NE(outcome.text.find("\"" + as_replied(path) + "\""), std::string::npos) << outcome.text;
        EXPECT_FALSE(fs::exists(install_dir)) << path;
    }
    // Every recorded request, over all rounds, is a manifest fetch.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, "/api/dl/p/versions/v/manifest");
}

TEST_F(DownloadProject, UnpacksTopLevelArchivesOnly) {
    std::string first = make_zip({{"bin/game.exe", "exe"}, {"readme.md", "read me"}});
    std::string second = make_zip({{"assets/level1.dat", "level"}});
    std::string nested = make_zip({{"should-not-appear.txt", "no"}});
    // first.zip and SECOND.ZIP sit at the top and are unpacked and removed whatever the case of
    // the extension; mods/nested.zip is below a folder and stays a plain file.
    serve_version("p", "v",
                  {file("first.zip", first), file("SECOND.ZIP", second), file("mods/nested.zip", nested),
                   file("notes.txt", "notes")});
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    fs::path folder = version_folder("p", "v");
    EXPECT_EQ(files_under(folder), (std::vector<fs::path>{"assets/level1.dat", "bin/game.exe",
                                                          "mods/nested.zip", "notes.txt", "readme.md"}));
    EXPECT_EQ(read_text(folder / "bin/game.exe"), "exe");
}

TEST_F(DownloadProject, AnArchiveHoldingItsOwnNameInstallsWhole) {
    std::string inner = make_zip({{"inner.txt", "inner"}});
    // The archive holds an entry named like itself: once unpacked, that entry replaces pack.zip
    // and must not be deleted as the archive.
    serve_version("p", "v", {file("pack.zip", make_zip({{"pack.zip", inner}, {"readme.md", "read me"}}))});
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    fs::path folder = version_folder("p", "v");
    EXPECT_EQ(files_under(folder), (std::vector<fs::path>{"pack.zip", "readme.md"}));
    EXPECT_EQ(read_text(folder / "pack.zip"), inner)
        << "the unpacked entry stays, not deleted as the archive";
}

TEST_F(DownloadProject, EmptyManifestStillUnpacksWhatIsThere) {
    // An empty manifest: only the manifest is fetched and no event is sent, yet left.zip, already
    // in the folder, is unpacked and removed.
    serve_version("p", "v", {});
    write_file(version_folder("p", "v") / "left.zip", make_zip({{"from-earlier.txt", "earlier"}}));
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(files_under(version_folder("p", "v")), (std::vector<fs::path>{"from-earlier.txt"}));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadProject, FailingArchiveStopsWithTheExtractorsText) {
    std::string junk = "this is not a zip archive";
    serve_version("p", "v", {file("broken.zip", junk)});
    // The extractor's own text, unchanged, for the same archive.
    support::TempDir elsewhere;
    write_file(elsewhere.path() / "copy.zip", junk);
    framework::Runtime runtime;
    // Extracting the same bytes directly gives the text the command must pass on unchanged.
    auto direct = orvik::extractor::extract_zip_archive(runtime, elsewhere / "copy.zip", elsewhere / "out");
    ASSERT_FALSE(direct);

    // A version folder this call made goes again; one that was there keeps the archive.
    for (bool existed : {false, true}) {
        // In the second round earlier.txt makes the version folder exist before the call.
        if (existed)
            write_file(version_folder("p", "v") / "earlier.txt", "earlier");
        Outcome outcome = download("p", "v");
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.text, direct.error());
        // The archive was fetched and verified, with its event, before the extraction failed.
        EXPECT_EQ(outcome.events.size(), 1u);
        // With no folder before, the whole of install_dir goes; with one, the folder and the
        // archive stay.
        EXPECT_EQ(fs::exists(install_dir), existed);
        EXPECT_EQ(fs::exists(version_folder("p", "v") / "broken.zip"), existed);
    }
}

TEST_F(DownloadProject, RefusesFilesThatDoNotFitTheFreeSpace) {
    // A 2 MiB file system; big.bin takes exactly the free bytes, so with readme.txt's 5 the need
    // is 5 bytes more than is free.
    SmallFileSystem disk(2 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    install_dir = disk.path() / "install";
    std::uint64_t free = disk.free_bytes();
    std::vector<ServedFile> files{file("readme.txt", "hello"), file("big.bin", std::string(free, 'b'))};
    serve_version("p", "v", files);

    Outcome outcome = download("p", "v");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Not enough disk space: " + std::to_string(free + 5) + " bytes needed, " +
                                std::to_string(free) + " bytes free in " + disk.path().string());
    // Refused after the manifest and before any file.
    EXPECT_EQ(server.requests().size(), 1u) << "no file is asked for";
    // Nothing is left on the small disk, install_dir included.
    EXPECT_TRUE(entries_under(disk.path()).empty());
}

// Another program fills the disk while a file is on its way: the call fails with the write's
// text and takes away everything it wrote.
TEST_F(DownloadProject, DiskFilledMidwayLeavesNothingBehind) {
    SmallFileSystem disk(2 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    install_dir = disk.path() / "install";
    std::vector<ServedFile> files{file("readme.txt", "hello"),
                                  file("data/big1.bin", std::string(1500000, 'b')),
                                  file("data/big2.bin", "two")};
    serve_version("p", "v", files);
    HttpTestServer::Route big = HttpTestServer::Route::with_status(200, files[1].content);
    // Runs when big1.bin is asked for: leaves only 256 KiB free, less than its 1500000 bytes, so
    // the write fails partway through the body.
    big.before = [&] {
        support::write_file_of_size(disk.path() / "other.bin", disk.free_bytes() - (256 << 10));
    };
    server.serve(version_path("p", "v") + "/download/data/big1.bin", big);

    Outcome outcome = download("p", "v");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Failed to write file: No space left on device (os error 28)");
    // One event, for readme.txt, written before the disk filled.
    EXPECT_EQ(outcome.events.size(), 1u);
    // Only the other program's file remains: readme.txt, the partial big1.bin and the folders made
    // are gone.
    EXPECT_EQ(entries_under(disk.path()), (std::vector<fs::path>{"other.bin"}));
}

// Abandoned: of its naming and unlocked, however young: while the call holds the version folder no
// other call writes there (a killed one left it a moment ago). A locked one is being written.
TEST_F(DownloadProject, RemovesAbandonedStagedFilesOfItsOwnNaming) {
    fs::path folder = version_folder("p", "v");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    support::TempDir outside;
    // A staged-looking file outside the version folder, though an hour old, must survive: only the
    // folder's tree is looked at.
    write_file(outside.path() / ".staged-01234567.part", "not below the version folder");
    fs::last_write_time(outside.path() / ".staged-01234567.part", long_ago);
    // Two names match the staged pattern of 8 lower-case hex digits and go; a non-hex, a
    // non-staged and an upper-case-hex name stay.
    for (const char* name : {".staged-0123abcd.part", "data/.staged-ffff0000.part", ".staged-mine.part",
                             "data/keep.part", ".staged-0123ABCD.part"}) {
        write_file(folder / name, "x");
        fs::last_write_time(folder / name, long_ago);
    }
    // Just written, yet still removed: age does not matter, only the name and whether it is held.
    write_file(folder / ".staged-aaaa0000.part", "left by a call killed a moment ago");
    // The link points outside; the walk must not follow it, so the outside file stays.
    fs::create_symlink(outside.path(), folder / "linked");
    // One still being written by another call: its writer holds it.
    auto live = platform::StagedFile::create(folder / "data/live.bin");
    ASSERT_TRUE(live);
    fs::last_write_time(live->path(), long_ago);
    serve_version("p", "v", {file("data/a.txt", "a")});

    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    std::vector<fs::path> left = entries_under(folder);
    // Staged names in data are checked below, since the held one's name is generated.
    std::erase_if(left, [](const fs::path& p) {
        return p.filename().string().starts_with(".staged-") && p.parent_path() == "data";
    });
    EXPECT_EQ(left, (std::vector<fs::path>{".staged-0123ABCD.part", ".staged-mine.part", "data", "data/a.txt",
                                           "data/keep.part", "linked"}));
    std::vector<fs::path> staged_in_data;
    for (const fs::path& p : entries_under(folder / "data"))
        if (p.string().starts_with(".staged-"))
            staged_in_data.push_back(p);
    EXPECT_EQ(staged_in_data, (std::vector<fs::path>{live->path().filename()}))
        << "the held one stays, the abandoned one goes";
    EXPECT_TRUE(fs::exists(outside.path() / ".staged-01234567.part"));
}

// A link inside the version folder (made by a project, or by hand) never carries a write outside.
TEST_F(DownloadProject, RefusesPathsThroughALinkInsideTheVersionFolder) {
    support::TempDir outside;
    write_file(outside.path() / "config.ini", "theirs");
    fs::create_directories(version_folder("p", "v"));
    // saves links to an outside folder and config.ini to an outside file.
    fs::create_symlink(outside.path(), version_folder("p", "v") / "saves");
    fs::create_symlink(outside.path() / "config.ini", version_folder("p", "v") / "config.ini");
    // Through the linked folder with either separator, onto the linked file itself, and through
    // "./" and a folder not yet made.
    for (std::string path : {"saves/evil.txt", "saves\\evil.txt", "config.ini", "./saves/deeper/evil.txt"}) {
        serve_version("p", "v", {file("fine.txt", "fine"), file(path, "evil")});
        // The file is served anyway, so a refusal cannot come from a 404.
        server.serve(version_path("p", "v") + "/download/saves/evil.txt", "evil");
        Outcome outcome = download("p", "v");
        EXPECT_FALSE(outcome.ok) << path;
        EXPECT_EQ(outcome.text, "Refused file path \"" + path + "\": it must stay inside the version folder");
        EXPECT_EQ(entries_under(outside.path()), (std::vector<fs::path>{"config.ini"})) << path;
        EXPECT_EQ(read_text(outside.path() / "config.ini"), "theirs") << path;
        // The outside folder keeps just its file with the same bytes, and the link itself is left
        // in place.
        EXPECT_TRUE(fs::is_symlink(version_folder("p", "v") / "saves")) << path;
    }
}

// A link met further down, also below a folder that an earlier file of the same call went
// through, is refused like one at the top; nothing is written through it.
TEST_F(DownloadProject, RefusesALinkBelowFoldersAlreadyWalked) {
    // Links at two depths and a linked file; data and data/deep are walked by two good files
    // first, so a check of only new folders would miss them.
    support::TempDir outside;
    fs::create_directories(version_folder("p", "v") / "data/deep");
    fs::create_symlink(outside.path(), version_folder("p", "v") / "data/saves");
    fs::create_symlink(outside.path(), version_folder("p", "v") / "data/deep/saves");
    write_file(outside.path() / "keep.txt", "theirs");
    fs::create_symlink(outside.path() / "keep.txt", version_folder("p", "v") / "data/deep/keep.txt");
    for (std::string path : {"data/saves/evil.txt", "data/deep/saves/evil.txt", "data/deep/keep.txt"}) {
        serve_version("p", "v", {file("data/a.txt", "a"), file("data/deep/b.txt", "b"), file(path, "evil")});
        Outcome outcome = download("p", "v");
        EXPECT_EQ(outcome.text, "Refused file path \"" + path + "\": it must stay inside the version folder");
        // The two good files before the refused one were written, each with its event.
        EXPECT_EQ(outcome.events.size(), 2u) << path;
        EXPECT_EQ(entries_under(outside.path()), (std::vector<fs::path>{"keep.txt"})) << path;
        EXPECT_EQ(read_text(outside.path() / "keep.txt"), "theirs") << path;
        auto targets = server.requests();
        // The refused path is not the last target asked for.
        EXPECT_NE(targets.back().target, version_path("p", "v") + "/download/" + path)
            << "refused before it is asked for";
    }
}

// Something in the way of a file's folders, or a folder in the way of the file, fails with the
// system's text; files before it are in place.
TEST_F(DownloadProject, EntriesInTheWayFailWithTheSystemsText) {
    struct Case {
        std::string path;
        std::string error;
    };
    Case cases[] = {
        {"data/x.txt", "Failed to create dir: Not a directory (os error 20)"},
        {"data/more/x.txt", "Failed to create dir: Not a directory (os error 20)"},
        {"folder", "Failed to write file: Is a directory (os error 21)"},
    };
    // data is a plain file, so making data or data/more as folders fails with ENOTDIR; folder is a
    // non-empty folder, so writing a file under that name fails with EISDIR.
    write_file(version_folder("p", "v") / "data", "a file");
    fs::create_directories(version_folder("p", "v") / "folder/inside");
    for (const Case& c : cases) {
        serve_version("p", "v", {file("first.txt", "1"), file(c.path, "x")});
        Outcome outcome = download("p", "v");
        EXPECT_EQ(outcome.text, c.error) << c.path;
        EXPECT_EQ(outcome.events.size(), 1u) << c.path;
        // first.txt was written before the failure, and each obstacle is untouched.
        EXPECT_EQ(read_text(version_folder("p", "v") / "first.txt"), "1");
        EXPECT_EQ(read_text(version_folder("p", "v") / "data"), "a file");
        EXPECT_TRUE(fs::is_directory(version_folder("p", "v") / "folder/inside"));
    }
}

// A second run replaces each listed file by name, never writing into the old one: a file linked
// (hard) to one outside keeps the outside one as it was. Other files stay.
TEST_F(DownloadProject, ASecondRunReplacesListedFilesAndKeepsOthers) {
    serve_version("p", "v", {file("a.txt", "first a"), file("data/b.txt", "first b")});
    ASSERT_TRUE(download("p", "v").ok);
    support::TempDir outside;
    fs::path folder = version_folder("p", "v");
    write_file(folder / "saves/user.dat", "mine");
    fs::remove(folder / "a.txt");
    write_file(outside.path() / "shared.txt", "outside");
    // a.txt becomes a hard link to shared.txt: writing into it in place would change the outside
    // file too.
    fs::create_hard_link(outside.path() / "shared.txt", folder / "a.txt");

    serve_version("p", "v", {file("a.txt", "second a"), file("data/b.txt", "second b")});
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(read_text(folder / "a.txt"), "second a");
    EXPECT_EQ(read_text(folder / "data/b.txt"), "second b");
    EXPECT_EQ(read_text(folder / "saves/user.dat"), "mine");
    // The outside file is unchanged, so a.txt was replaced by a new file of that name.
    EXPECT_EQ(read_text(outside.path() / "shared.txt"), "outside");
    // saves/user.dat, not in the manifest, stays.
    EXPECT_EQ(files_under(folder), (std::vector<fs::path>{"a.txt", "data/b.txt", "saves/user.dat"}));
}

// A small body that does not arrive whole, or cannot be written, leaves the file's name as it
// was: nothing where there was nothing, the old bytes where there was a file.
TEST_F(DownloadProject, ASmallBodyThatFailsLeavesTheNameAsItWas) {
    // 3000 bytes, cut after 1000 in the first part.
    std::string body(3000, 's');
    fs::path folder = version_folder("p", "v");
    for (bool old_copy : {false, true}) {
        // Made beforehand, so the folder stays either way and only the file's name is judged.
        fs::create_directories(folder);
        if (old_copy)
            write_file(folder / "data/s.bin", "old");
        serve_version("p", "v", {file("data/s.bin", body)});
        server.serve(version_path("p", "v") + "/download/data/s.bin", HttpTestServer::Route::cut(body, 1000));
        Outcome outcome = download("p", "v");
        EXPECT_EQ(outcome.text, "Failed to read bytes: request or response body error");
        if (old_copy)
            EXPECT_EQ(read_text(folder / "data/s.bin"), "old");
        else
            EXPECT_FALSE(fs::exists(folder / "data/s.bin"));
        EXPECT_EQ(files_under(folder),
                  old_copy ? std::vector<fs::path>{"data/s.bin"} : std::vector<fs::path>{});
        // Cleared between rounds so the second starts from the same empty folder.
        fs::remove_all(folder);
    }

    SmallFileSystem disk(1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    install_dir = disk.path() / "install";
    fs::create_directories(version_folder("p", "v"));
    serve_version("p", "v", {file("s.bin", body)});
    HttpTestServer::Route full = HttpTestServer::Route::with_status(200, body);
    // Takes every free byte right before the body is sent, so the first write fails.
    full.before = [&] { support::write_file_of_size(disk.path() / "other.bin", disk.free_bytes()); };
    server.serve(version_path("p", "v") + "/download/s.bin", full);
    Outcome outcome = download("p", "v");
    EXPECT_EQ(outcome.text, "Failed to write file: No space left on device (os error 28)");
    // The folder existed before, so it stays, empty.
    EXPECT_TRUE(entries_under(version_folder("p", "v")).empty());
}

// The server's paths may be written with "\": they name folders, as the path check reads them.
TEST_F(DownloadProject, BackslashSeparatesFolders) {
    // Backslashes and slashes mixed in the listed paths; the files are asked for with slashes
    // only.
    server.serve(version_path("p", "v") + "/manifest",
                 manifest_json("p", "v", {file("bin\\game.exe", "exe"), file("data\\levels/l1.dat", "l1")}));
    server.serve(version_path("p", "v") + "/download/bin/game.exe", "exe");
    server.serve(version_path("p", "v") + "/download/data/levels/l1.dat", "l1");
    Outcome outcome = download("p", "v");
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(entries_under(version_folder("p", "v")),
              (std::vector<fs::path>{"bin", "bin/game.exe", "data", "data/levels", "data/levels/l1.dat"}));
}

TEST_F(DownloadProject, TwoDownloadsRunSideBySide) {
    // Each project's file is held until the other project's file has been asked for: only
    // downloads that run at the same time can both finish.
    std::mutex mutex;
    std::condition_variable arrived;
    int asked = 0;
    int held_alone = 0; // requests that waited in vain for the other download
    // Each route counts its request and waits up to 20 seconds for the other; a wait that times
    // out counts in held_alone.
    auto held = [&](std::string content) {
        HttpTestServer::Route route = HttpTestServer::Route::with_status(200, std::move(content));
        route.before = [&] {
            std::unique_lock lock(mutex);
            ++asked;
            arrived.notify_all();
            // Bounded, so that a failure ends the test instead of hanging the server.
            if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return asked >= 2; }))
                ++held_alone;
        };
        return route;
    };
    for (std::string slug : {"alpha", "beta"}) {
        ServedFile f = file("data.bin", slug + " data");
        server.serve(version_path(slug, "1") + "/manifest", manifest_json(slug, "1", {f}));
        server.serve(version_path(slug, "1") + "/download/data.bin", held(f.content));
    }
    auto [alpha_call, alpha] =
        harness.make_call("download_project", Json{{"apiUrl", server.base_url()},
                                                   {"token", "t"},
                                                   {"projectSlug", "alpha"},
                                                   {"version", "1"},
                                                   {"installDir", install_dir.string()}});
    auto [beta_call, beta] =
        harness.make_call("download_project", Json{{"apiUrl", server.base_url()},
                                                   {"token", "t"},
                                                   {"projectSlug", "beta"},
                                                   {"version", "1"},
                                                   {"installDir", install_dir.string()}});
    // Both calls are dispatched without waiting; their answers are awaited after.
    orvik::dispatch_command(std::move(alpha_call));
    orvik::dispatch_command(std::move(beta_call));
    auto alpha_answer = alpha->wait_answer(std::chrono::seconds(30));
    auto beta_answer = beta->wait_answer(std::chrono::seconds(30));
    ASSERT_TRUE(alpha_answer && beta_answer);
    {
        // Locked, since the routes' hooks run on the server's threads.
        std::lock_guard lock(mutex);
        EXPECT_EQ(held_alone, 0);
    }
    EXPECT_TRUE(alpha_answer->ok) << alpha_answer->text;
    EXPECT_TRUE(beta_answer->ok) << beta_answer->text;
    EXPECT_EQ(read_text(version_folder("alpha", "1") / "data.bin"), "alpha data");
    EXPECT_EQ(read_text(version_folder("beta", "1") / "data.bin"), "beta data");
    ASSERT_EQ(alpha->events().size(), 1u);
    ASSERT_EQ(beta->events().size(), 1u);
    // Each call's single event names its own project.
    EXPECT_EQ(Json::parse(alpha->events()[0].payload_json)["project_slug"], "alpha");
    EXPECT_EQ(Json::parse(beta->events()[0].payload_json)["project_slug"], "beta");
}

// Two calls into one version folder (a page reloaded while its download went on): the second is
// refused at once while the first holds the folder, so that the first's clean-up never removes a
// folder another call answered; once the first has ended, a call takes the folder again.
TEST_F(DownloadProject, OneCallAtATimeFillsAVersionFolder) {
    std::mutex mutex;
    std::condition_variable answered;
    bool second_answered = false;
    ServedFile f = file("data.bin", "right");
    server.serve(version_path("p", "v") + "/manifest", manifest_json("p", "v", {f}));
    HttpTestServer::Route wrong = HttpTestServer::Route::with_status(200, "wrong");
    // The first call's body waits until the second call has answered, so the first holds the
    // folder the whole time; the body does not match the announced digest.
    wrong.before = [&] {
        std::unique_lock lock(mutex);
        answered.wait_for(lock, std::chrono::seconds(20), [&] { return second_answered; });
    };
    const std::string download_path = version_path("p", "v") + "/download/data.bin";
    server.serve(download_path, wrong);
    auto [first_call, first] =
        harness.make_call("download_project", Json{{"apiUrl", server.base_url()},
                                                   {"token", "t"},
                                                   {"projectSlug", "p"},
                                                   {"version", "v"},
                                                   {"installDir", install_dir.string()}});
    orvik::dispatch_command(std::move(first_call));
    // Waits until the first call has asked for the file, so the folder is surely taken.
    ASSERT_TRUE(support::wait_until([&] {
        auto asked = server.requests();
        return std::any_of(asked.begin(), asked.end(),
                           [&](const auto& r) { return r.target == download_path; });
    }));

    Outcome second = download("p", "v");
    {
        std::lock_guard lock(mutex);
        second_answered = true;
    }
    answered.notify_all();
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "Another download or update is writing to " + version_folder("p", "v").string() +
                               ": try again once it has ended");
    auto first_answer = first->wait_answer(std::chrono::seconds(30));
    ASSERT_TRUE(first_answer);
    EXPECT_TRUE(first_answer->text.starts_with("File integrity check failed for data.bin"))
        << first_answer->text;
    // The first call made install_dir/p and, on its digest failure, removes it.
    EXPECT_FALSE(fs::exists(install_dir / "p"));

    // The right bytes now, so a third call takes the free folder and succeeds.
    server.serve(download_path, f.content);
    Outcome third = download("p", "v");
    ASSERT_TRUE(third.ok) << third.text;
    EXPECT_EQ(read_text(version_folder("p", "v") / "data.bin"), "right");
}

// A file deeper than any path the system takes, at the usual limit of 1024 open files: it
// installs, a failed call's clean-up removes its whole tree, and what was installed is measured
// and uninstalled.
TEST_F(DownloadProject, ADeepTreeInstallsMeasuresAndGoesAgain) {
    std::string deep;
    // 2100 levels of "d/" plus "end.txt": a 4207-character path.
    for (int level = 0; level < 2'100; ++level)
        deep += "d/";
    ServedFile bottom = file(deep + "end.txt", "bottom");
    ServedFile tampered = file("later.txt", "right");
    // The digest is made from "right" but "wrong" is served, so the call fails after the deep file
    // is in place and must remove the whole tree.
    tampered.content = "wrong";
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit before = limit;
    // Soft limit 1024, or the hard limit if lower: fewer descriptors than levels, so any walk
    // holding one per level would run out.
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    serve_version("p", "v", {bottom, tampered});
    // The restored limit below runs only if every ASSERT before it passes.
    Outcome failed = download("p", "v");
    EXPECT_TRUE(failed.text.starts_with("File integrity check failed for later.txt")) << failed.text;
    EXPECT_FALSE(fs::exists(install_dir / "p"));

    serve_version("p", "v", {bottom});
    Outcome installed = download("p", "v");
    ASSERT_TRUE(installed.ok) << installed.text;
    const std::string folder = version_folder("p", "v").string();
    Outcome size = call("get_directory_size", Json{{"dirPath", folder}});
    // "6" is the size of "bottom", the only file.
    EXPECT_EQ(size.text, "6");
    Outcome removed = call("uninstall_project", Json{{"installPath", folder}});
    EXPECT_EQ(removed.text, "true");
    EXPECT_FALSE(fs::exists(folder));
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(DownloadProject, MissingArgumentMakesNoRequest) {
    Outcome outcome =
        call("download_project",
             Json{{"apiUrl", server.base_url()}, {"token", "t"}, {"projectSlug", "p"}, {"version", "v"}});
    EXPECT_FALSE(outcome.ok);
    // The error names the missing installDir, and no request was made.
    EXPECT_NE(outcome.text.find("installDir"), std::string::npos) << outcome.text;
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace downloader_test
