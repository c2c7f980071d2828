#pragma once

#include "framework/json.hpp"
#include "lib/dispatch.hpp"
#include "platform/sha256.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <utility>
#include <vector>

namespace downloader_test {

namespace fs = std::filesystem;
using framework::Json;

// A file as the server holds it: its path in the manifest, its bytes and the digest announced.
struct ServedFile {
    std::string path;
    std::string content;
    std::string sha256 = platform::sha256_hex(content);
    std::uint64_t size = content.size();
};

inline ServedFile file(std::string path, std::string content) {
    ServedFile f{std::move(path), std::move(content)};
    f.sha256 = platform::sha256_hex(f.content);
    f.size = f.content.size();
    return f;
}

// A text as a reply hands it to the page: each NUL as U+FFFD, the rest as it is.
inline std::string as_replied(std::string_view text) {
    std::string replied;
    for (char c : text)
        replied += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    return replied;
}

inline Json file_entry(const ServedFile& f) {
    return Json{{"path", f.path}, {"sha256", f.sha256}, {"size", f.size}};
}

inline std::string manifest_json(const std::string& project, const std::string& version,
                                 const std::vector<ServedFile>& files) {
    Json list = Json::array();
    for (const ServedFile& f : files)
        list.push_back(file_entry(f));
    return Json{{"project", project}, {"version", version}, {"files", list}}.dump();
}

using support::read_text;
using support::write_file;

// A zip archive made by Info-ZIP's zip from `entries` (name, content).
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path work = fs::temp_directory_path() /
                    ("orvik-zip-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(work / "content");
    for (const auto& [name, content] : entries)
        write_file(work / "content" / name, content);
    std::string command = "cd '" + (work / "content").string() + "' && zip -qr ../archive.zip .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string archive = read_text(work / "archive.zip");
    fs::remove_all(work);
    return archive;
}

using Outcome = support::CallOutcome;

// A real file system of `bytes` (tmpfs) mounted on a fresh folder, for full-disk cases. Mounting
// needs root; `mounted()` is false where it is not allowed, and the test skips.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(std::uint64_t bytes) {
        fs::create_directories(m_dir.path() / "fs");
        std::string options = "size=" + std::to_string(bytes);
        m_mounted = ::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(path().c_str(), MNT_DETACH);
    }
    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] fs::path path() const { return m_dir.path() / "fs"; }
    [[nodiscard]] std::uint64_t free_bytes() const { return fs::space(path()).available; }

  private:
    support::TempDir m_dir;
    bool m_mounted = false;
};

// Every entry below `folder` (links not followed), relative to it, sorted; none when it is missing.
inline std::vector<fs::path> entries_under(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        found.push_back(it->path().lexically_relative(folder));
    std::sort(found.begin(), found.end());
    return found;
}

// A local API server, a scratch install folder and calls through the real dispatch.
class DownloaderTest : public ::testing::Test {
  protected:
    DownloaderTest() : install_dir(m_root.path() / "install") {}

    // Serves a version: its manifest and each file's download.
    void serve_version(const std::string& slug, const std::string& version,
                       const std::vector<ServedFile>& files) {
        server.serve(version_path(slug, version) + "/manifest", manifest_json(slug, version, files));
        for (const ServedFile& f : files)
            server.serve(version_path(slug, version) + "/download/" + f.path, f.content);
    }

    static std::string version_path(const std::string& slug, const std::string& version) {
        return "/api/dl/" + slug + "/versions/" + version;
    }

    Outcome call(const std::string& command, Json payload) {
        return support::dispatch_call(harness, command, std::move(payload), std::chrono::seconds(60));
    }

    Outcome download(const std::string& slug, const std::string& version, std::string api_url = {}) {
        return call("download_project", Json{{"apiUrl", api_url.empty() ? server.base_url() : api_url},
                                             {"token", "tok-1"},
                                             {"projectSlug", slug},
                                             {"version", version},
                                             {"installDir", install_dir.string()}});
    }

    fs::path version_folder(const std::string& slug, const std::string& version) const {
        return install_dir / slug / version;
    }

  private:
    // First, so that it goes after the calls' runtime and the server have stopped.
    support::TempDir m_root;

  protected:
    support::HttpTestServer server;
    support::CommandHarness harness;
    fs::path install_dir;
};

} // namespace downloader_test
