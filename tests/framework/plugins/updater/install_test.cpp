/*
 * Tests updater::download_and_install with a temporary app folder holding an executable, a
 * generated key pair, and a local server. The server's routes send the package whole, chunked, cut
 * off, announced as 1 TiB, or as a 404. The signature and its trusted comment are checked before
 * any request; the body is then streamed with Started, Progress and Finished events, verified, and
 * only then moved into the executable's place, keeping its mode. Each failure must leave the
 * folder as it was, which expect_untouched checks. Other tests cover non-web URLs, an unwritable
 * folder, replacing a running program, and the JSON form of events.
 */
#include "support/unprivileged.hpp"
#include "update_fixtures.hpp"
#include "updater/updater.hpp"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is given environ so the spawned child inherits this process's environment.
extern char** environ;

namespace {

using namespace update_fixtures;
using updater::DownloadEvent;

// A launcher folder with an executable to replace, a signing key, and a server that offers
// packages from 127.0.0.1.
class InstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_app_dir = m_dir.path() / "app";
        fs::create_directory(m_app_dir);
        m_executable = m_app_dir / "orvik";
        write_file(m_executable, "the old launcher");
        // This mode differs from common defaults, so finding it after the swap shows it was
        // carried over.
        fs::permissions(m_executable, fs::perms(0751));

        m_package = m_dir.path() / "orvik-0.0.9";
        // The package is larger than one 65536-byte piece, so the chunked route sends it in
        // several.
        m_contents = "the new launcher " + std::string(300'000, 'n');
        write_file(m_package, m_contents);

        // Each route counts its requests, so a test can show that a refusal came before any
        // download.
        m_server.routes().Get("/package", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            response.set_content(served(), "application/octet-stream");
        });
        m_server.routes().Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            // The body moves into a shared_ptr because the provider runs after this handler
            // returns and must still own the bytes.
            auto body = std::make_shared<std::string>(served());
            response.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                    // Each call writes at most 65536 bytes from offset and signals done once
                    // everything is sent; no length is announced.
                    if (offset < body->size())
                        sink.write(body->data() + offset,
                                   std::min<std::size_t>(body->size() - offset, 65'536));
                    else
                        sink.done();
                    return true;
                });
        });
        // The full length is announced but only half is sent; the next call returns false, which
        // ends the connection early.
        m_server.routes().Get("/cut", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            std::size_t length = m_contents.size();
            response.set_content_provider(length, "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset > 0)
                                                  return false; // the connection drops half-way
                                              sink.write(m_contents.data(), m_contents.size() / 2);
                                              return true;
                                          });
        });
        // Announces 1 TiB; sends nothing unless it is read.
        m_server.routes().Get("/huge", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            // 1 << 40 bytes is 1 TiB; zeros are made only as the client reads them.
            response.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                          [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                              std::string zeros(std::min<std::size_t>(length, 65'536), '\0');
                                              return sink.write(zeros.data(), zeros.size());
                                          });
        });
        m_server.routes().Get("/missing", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            response.status = 404;
        });
        m_server.start();
    }

    std::string served() {
        std::lock_guard lock(m_mutex);
        // Once set, m_served replaces the bytes served, so a test can send data other than what
        // was signed.
        return m_served.empty() ? m_contents : m_served;
    }
    void serve_instead(std::string bytes) {
        std::lock_guard lock(m_mutex);
        m_served = std::move(bytes);
    }

    updater::Update offer(const std::string& path, const std::string& signature_text) const {
        updater::Update update;
        update.current_version = "0.0.8";
        update.version = "0.0.9";
        update.url = m_server.url(path);
        // The update's signature field carries the base64 of the signature file's text.
        update.signature = base64(signature_text);
        return update;
    }

    // Installing uses no endpoints, only the public key.
    updater::UpdaterConfig config() const { return {.endpoints = {}, .pubkey = m_keys.pubkey_setting()}; }

    std::expected<void, std::string> install(const updater::Update& update) {
        return updater::download_and_install(
            config(), update, {.executable = m_executable, .on_event = [this](const DownloadEvent& e) {
                                   m_events.push_back(e);
                               }});
    }

    // The executable is as it was and nothing else was left in its folder.
    void expect_untouched() {
        EXPECT_EQ(read_text(m_executable), "the old launcher");
        EXPECT_EQ(fs::status(m_executable).permissions(), fs::perms(0751));
        // The folder's only entry must be the executable, so no temporary update file is left.
        std::vector<fs::path> entries{fs::directory_iterator(m_app_dir), fs::directory_iterator()};
        EXPECT_EQ(entries, std::vector<fs::path>{m_executable});
    }

    // The Progress chunk lengths add up to the bytes received.
    std::uint64_t progress_total() const {
        std::uint64_t total = 0;
        for (const auto& event : m_events)
            if (event.kind == DownloadEvent::Kind::Progress)
                total += event.chunk_length;
        return total;
    }

    TempDir m_dir;
    // m_keys is declared after m_dir, so the directory exists when the key pair is generated into
    // it.
    KeyPair m_keys = KeyPair::generate(m_dir.path(), "release");
    fs::path m_app_dir;
    fs::path m_executable;
    fs::path m_package;
    std::string m_contents;
    LocalServer m_server;
    // Atomic, because the handlers increment it on the server's threads.
    std::atomic<int> m_requests = 0;
    std::mutex m_mutex;
    std::string m_served;
    std::vector<DownloadEvent> m_events;
};

TEST_F(InstallTest, ReplacesTheExecutableWithAVerifiedPackage) {
    // Both signature forms must verify. The old content is written back before each pass, so the
    // second pass replaces the file again.
    for (auto form : {KeyPair::Form::Prehashed, KeyPair::Form::Legacy}) {
        write_file(m_executable, "the old launcher");
        m_events.clear();
        auto result = install(offer("/package", m_keys.sign(m_package, form)));
        ASSERT_TRUE(result) << result.error();

        EXPECT_EQ(read_text(m_executable), m_contents);
        EXPECT_EQ(fs::status(m_executable).permissions(), fs::perms(0751));
        EXPECT_EQ(std::distance(fs::directory_iterator(m_app_dir), fs::directory_iterator()), 1);

        // At least Started, one Progress and Finished.
        ASSERT_GE(m_events.size(), 3u);
        EXPECT_EQ(m_events.front().kind, DownloadEvent::Kind::Started);
        EXPECT_EQ(m_events.front().content_length, m_contents.size());
        EXPECT_EQ(m_events.back().kind, DownloadEvent::Kind::Finished);
        EXPECT_EQ(progress_total(), m_contents.size());
    }
}

TEST_F(InstallTest, StreamsAPackageOfUnknownLength) {
    // 8 MiB of bytes that vary with their position, so a dropped, repeated or reordered piece
    // changes the file.
    m_contents = std::string(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < m_contents.size(); ++i)
        m_contents[i] = static_cast<char>(i * 2654435761u >> 24);
    write_file(m_package, m_contents);
    auto result = install(offer("/chunked", m_keys.sign(m_package)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_text(m_executable), m_contents);
    // A chunked answer announces no length, so Started carries none.
    EXPECT_EQ(m_events.front().content_length, std::nullopt);
    EXPECT_EQ(progress_total(), m_contents.size());
}

TEST_F(InstallTest, RefusesATamperedPackage) {
    // The signature covers the original contents, while the server sends them with the last byte
    // changed.
    std::string signature = m_keys.sign(m_package);
    std::string tampered = m_contents;
    tampered.back() = '!';
    serve_instead(tampered);
    // The sized and the chunked route must both fail the same way, after the whole body has
    // arrived.
    for (const char* path : {"/package", "/chunked"}) {
        auto result = install(offer(path, signature));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The update package's signature does not verify");
        expect_untouched();
    }
}

// The version is bound to the signed bytes: a validly signed package is installed only under
// the version its trusted comment names, and only when that is newer than the running one.
// Each refusal comes before the download.
TEST_F(InstallTest, RefusesAPackageSignedForAnotherVersionBeforeDownloading) {
    struct Case {
        const char* comment;
        const char* offered;
        std::string error;
    };
    // The first case is signed for 0.0.9 but offered as 9.9.9. The next three name versions not
    // above 0.0.8, the running version that offer() sets. The last two comments do not carry a
    // plain semantic version after the name.
    const Case cases[] = {
        {"orvik 0.0.9", "9.9.9",
         "The update package is signed for version 0.0.9, not for the offered version 9.9.9"},
        {"orvik 0.0.8", "0.0.8",
         "The update package's version 0.0.8 is not newer than the running version 0.0.8"},
        {"orvik 0.0.7", "0.0.7",
         "The update package's version 0.0.7 is not newer than the running version 0.0.8"},
        {"orvik 0.0.8-rc.1", "0.0.8-rc.1",
         "The update package's version 0.0.8-rc.1 is not newer than the running version 0.0.8"},
        {"orvik v0.0.9", "v0.0.9",
         "The update package's trusted comment `orvik v0.0.9` names no version: sign it with minisign -t "
         "\"orvik VERSION\""},
        {"timestamp:1700000000\tfile:orvik", "0.0.9",
         "The update package's trusted comment `timestamp:1700000000\tfile:orvik` names no version: sign it "
         "with minisign -t \"orvik VERSION\""},
    };
    for (const Case& c : cases) {
        auto update = offer("/package", m_keys.sign(m_package, KeyPair::Form::Prehashed, c.comment));
        update.version = c.offered;
        auto result = install(update);
        ASSERT_FALSE(result) << c.comment;
        EXPECT_EQ(result.error(), c.error);
    }
    // No request reached the server, so every refusal came from the signature alone.
    EXPECT_EQ(m_requests, 0);
    expect_untouched();

    // The same bytes, signed for 0.0.9 and offered as 0.0.9, do install, which shows the refusals
    // above came from the version.
    auto bound = offer("/package", m_keys.sign(m_package, KeyPair::Form::Prehashed, "orvik 0.0.9"));
    ASSERT_TRUE(install(bound)) << "the package signed for the offered, newer version installs";
    EXPECT_EQ(read_text(m_executable), m_contents);
}

TEST_F(InstallTest, RefusesAnotherKeyBeforeDownloading) {
    // A signature made with a key other than the configured one.
    KeyPair other = KeyPair::generate(m_dir.path(), "other");
    auto result = install(offer("/package", other.sign(m_package)));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The update package was signed with another key"))
        << result.error();

    auto lines = lines_of(m_keys.sign(m_package));
    // The third line of the signature text is the trusted comment; changing it makes the comment
    // check fail.
    lines[2] = "trusted comment: a different comment";
    result = install(offer("/package", join_lines(lines)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update signature's trusted comment does not verify");

    // Text that is not base64 also fails; only the failure itself is checked.
    auto garbage = offer("/package", "");
    garbage.signature = "not base64";
    EXPECT_FALSE(install(garbage));

    EXPECT_EQ(m_requests, 0);
    EXPECT_TRUE(m_events.empty());
    expect_untouched();
}

// A 404 and a body cut short both fail and leave the folder unchanged.
TEST_F(InstallTest, AFailedDownloadInstallsNothing) {
    std::string signature = m_keys.sign(m_package);
    auto result = install(offer("/missing", signature));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to download the update: status 404 Not Found for url (" +
                                  m_server.url("/missing") + ")");
    expect_untouched();

    result = install(offer("/cut", signature));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to download the update: request or response body error");
    expect_untouched();
}

TEST_F(InstallTest, RefusesAPackageLargerThanOneGibBeforeWritingIt) {
    // The announced 1 TiB length is refused before the Started event and before any file is
    // created.
    auto result = install(offer("/huge", m_keys.sign(m_package)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to download the update: response body larger than 1 GiB for url (" +
                                  m_server.url("/huge") + ")");
    EXPECT_TRUE(m_events.empty()) << "refused before it started";
    expect_untouched();
}

TEST_F(InstallTest, FetchesOnlyOverTheWeb) {
    // A correctly signed package, but named by a file: URL in the server's answer.
    auto update = offer("/package", m_keys.sign(m_package));
    // A file: URL for a validly signed package is refused when the request is built, before
    // anything is read.
    update.url = "file://" + m_package.string();
    auto result = install(update);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Failed to download the update: builder error");
    expect_untouched();
}

TEST_F(InstallTest, AFolderThatCannotBeWrittenChangesNothing) {
    // A missing executable is reported before any download is attempted.
    auto missing = updater::download_and_install(config(), offer("/package", m_keys.sign(m_package)),
                                                 {.executable = m_app_dir / "absent", .on_event = {}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to find the executable ")) << missing.error();
    EXPECT_EQ(m_requests, 0);

    // The folder is the launcher's, read-only for its user; root writes anywhere, so as root
    // the update runs in a child process as the user nobody.
    fs::permissions(m_dir.path(), fs::perms(0755));
    fs::permissions(m_app_dir, fs::perms(0555));
    auto update = offer("/package", m_keys.sign(m_package));
    // The lambda's string comes back as the result: "installed" or the error text.
    std::string error = support::run_unprivileged([&] {
        auto result =
            updater::download_and_install(config(), update, {.executable = m_executable, .on_event = {}});
        return result ? std::string("installed") : result.error();
    });
    // Write permission is restored before the checks so the folder can be changed and removed
    // afterwards.
    fs::permissions(m_app_dir, fs::perms(0755));
    EXPECT_TRUE(error.starts_with("Failed to create the update file in " + m_app_dir.string() + ": "))
        << error;
    // The folder check comes before the download, so no request was made.
    EXPECT_EQ(m_requests, 0);
    expect_untouched();
}

TEST_F(InstallTest, ARunningProgramKeepsItsImageAndItsPathStartsTheNewOne) {
    // The "launcher" is a copy of sleep, updated to a copy of true while it runs.
    fs::copy_file("/bin/sleep", m_executable, fs::copy_options::overwrite_existing);
    fs::copy_file("/bin/true", m_package, fs::copy_options::overwrite_existing);
    m_contents = read_text(m_package);
    std::string signature = m_keys.sign(m_package);

    pid_t pid = 0;
    std::string program = m_executable.string();
    char seconds[] = "60";
    char* argv[] = {program.data(), seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    fs::path link = "/proc/" + std::to_string(pid) + "/exe";
    // Waits up to 10 seconds for the child's exe link to name the executable, meaning the spawned
    // program is running from it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::read_symlink(link) != m_executable && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The install replaces the path while the process still runs from the old file.
    auto result = install(offer("/package", signature));
    EXPECT_TRUE(result) << (result ? "" : result.error());

    EXPECT_EQ(::kill(pid, 0), 0) << "the running program was disturbed";
    // The kernel appends " (deleted)" to the exe link of an image whose path was unlinked; the
    // process keeps running that old image.
    EXPECT_TRUE(fs::read_symlink(link).string().ends_with(" (deleted)"));
    // executable_from_link gives back the path without that marker; the path now holds the new
    // program.
    auto path = updater::executable_from_link(link);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, m_executable);
    // The new file is a copy of true, which exits with 0 right away, whereas sleep 60 would still
    // be waiting.
    EXPECT_EQ(run(quoted(*path) + " 60"), 0) << "the path now starts the new program";

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    // current_executable resolves to this test binary itself.
    auto self = updater::current_executable();
    ASSERT_TRUE(self) << self.error();
    EXPECT_EQ(self->filename(), "install_test");
}

// Started always carries contentLength, as null when the length is unknown; Progress carries
// chunkLength; Finished has no data member.
TEST(DownloadEvents, RenderForThePage) {
    using Kind = DownloadEvent::Kind;
    EXPECT_EQ(
        updater::download_event_json({.kind = Kind::Started, .content_length = 42, .chunk_length = 0}).dump(),
        R"({"event":"Started","data":{"contentLength":42}})");
    EXPECT_EQ(
        updater::download_event_json({.kind = Kind::Started, .content_length = {}, .chunk_length = 0}).dump(),
        R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(updater::download_event_json({.kind = Kind::Progress, .content_length = {}, .chunk_length = 7})
                  .dump(),
              R"({"event":"Progress","data":{"chunkLength":7}})");
    EXPECT_EQ(updater::download_event_json({.kind = Kind::Finished, .content_length = {}, .chunk_length = 0})
                  .dump(),
              R"({"event":"Finished"})");
}

} // namespace
