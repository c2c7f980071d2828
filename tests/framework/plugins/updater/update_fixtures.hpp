#pragma once

// Shared by the updater's tests: a temporary folder, minisign key pairs and signatures made
// by the real minisign tool, and an HTTP server on 127.0.0.1.

#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <sodium.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <thread>

namespace update_fixtures {

namespace fs = std::filesystem;

using support::read_text;
using support::TempDir;
using support::write_file;

inline std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

inline std::string unbase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                      "\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

inline int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A key pair made by `minisign -G` without a password. The secret key stays in the temporary
// folder of the test.
struct KeyPair {
    fs::path public_file;
    fs::path secret_file;

    static KeyPair generate(const fs::path& folder, const std::string& name) {
        KeyPair pair{folder / (name + ".pub"), folder / (name + ".key")};
        int status = run("minisign -G -W -p " + quoted(pair.public_file) + " -s " + quoted(pair.secret_file));
        EXPECT_EQ(status, 0) << "minisign -G failed";
        return pair;
    }

    // The updater's `pubkey` setting: the base64 of the public-key file's text.
    std::string pubkey_setting() const { return base64(read_text(public_file)); }

    enum class Form { Prehashed, Legacy };

    // The signature file's text for `file`.
    std::string sign(const fs::path& file, Form form = Form::Prehashed,
                     const std::string& trusted_comment = "orvik 0.0.9") const {
        fs::path signature_file = file.string() + ".minisig";
        int status = run("minisign -S " + std::string(form == Form::Legacy ? "-l " : "") + "-s " +
                         quoted(secret_file) + " -m " + quoted(file) + " -x " + quoted(signature_file) +
                         " -t '" + trusted_comment + "'");
        EXPECT_EQ(status, 0) << "minisign -S failed";
        return read_text(signature_file);
    }
};

// The lines of a signature file's text, and back.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// An HTTP server on 127.0.0.1 on a free port, listening on its own thread until destroyed.
class LocalServer {
  public:
    LocalServer() { m_port = m_server.bind_to_any_port("127.0.0.1"); }
    ~LocalServer() {
        // The port was bound at construction; only a started server closes it again.
        if (!m_thread.joinable())
            start();
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    httplib::Server& routes() { return m_server; }

    // Starts listening; call after the routes are in place.
    void start() {
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_server.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace update_fixtures
