#pragma once

#include "framework/json.hpp"
#include "lib/dispatch.hpp"
#include "platform/sha256.hpp"
#include "support/command_harness.hpp"
#include "support/http_server.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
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

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A zip archive made by Info-ZIP's zip from `entries` (name, content).
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::path work = fs::temp_directory_path() /
                    ("orvik-zip-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(work / "content");
    for (const auto& [name, content] : entries)
        write_file(work / "content" / name, content);
    std::string command = "cd '" + (work / "content").string() + "' && zip -qr ../archive.zip .";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string archive = read_file(work / "archive.zip");
    fs::remove_all(work);
    return archive;
}

struct Outcome {
    bool ok = false;
    std::string text; // the answer's JSON text, or the error text
    std::vector<support::CallRecorder::Event> events;

    [[nodiscard]] std::string value() const { return Json::parse(text).get<std::string>(); }
};

// A local API server, a scratch install folder and calls through the real dispatch.
class DownloaderTest : public ::testing::Test {
  protected:
    DownloaderTest() {
        char pattern[] = "/tmp/orvik-downloader-XXXXXX";
        m_root = ::mkdtemp(pattern);
        install_dir = m_root / "install";
    }
    ~DownloaderTest() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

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
        auto [call, recorder] = harness.make_call(command, std::move(payload));
        EXPECT_TRUE(orvik::dispatch_command(std::move(call)));
        auto answer = recorder->wait_answer(std::chrono::seconds(60));
        if (!answer)
            return {false, "no answer", {}};
        return {answer->ok, answer->text, recorder->events()};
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

    support::HttpTestServer server;
    support::CommandHarness harness;
    fs::path install_dir;

  private:
    fs::path m_root;
};

} // namespace downloader_test
