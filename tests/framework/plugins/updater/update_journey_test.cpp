/*
 * Runs the updater end to end against the local development API server. The test offers a signed
 * launcher package, checks for an update as version 0.0.8, then downloads it and installs it over
 * a temporary executable. Keys and the server come from `dev_api` in SetUp. `offer` must run
 * before `check` for an update to appear.
 */
#include "dev_api/minisign.hpp"
#include "dev_api/server.hpp"
#include "update_fixtures.hpp"
#include "updater/updater.hpp"

#include <gtest/gtest.h>

namespace {

using namespace update_fixtures;

// The whole road against the local API server: check, then download and install.
class UpdateJourneyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT failing in SetUp stops the test before its body runs.
        auto keys = dev_api::MinisignKeys::generate(m_dir.path());
        ASSERT_TRUE(keys) << keys.error();
        m_keys = std::make_unique<dev_api::MinisignKeys>(std::move(*keys));
        auto server = dev_api::Server::start();
        ASSERT_TRUE(server) << server.error();
        m_server = std::move(*server);

        // Stands in as the installed launcher: old contents, made executable so the installer
        // replaces a runnable file.
        m_executable = m_dir.path() / "orvik";
        write_file(m_executable, "launcher 0.0.8");
        fs::permissions(m_executable, fs::perms(0755));
    }

    updater::UpdaterConfig config() const {
        // The placeholders in braces are left for the updater to fill. The key setting is the
        // base64 of the public-key file's text.
        return {.endpoints = {m_server->base_url() +
                              "/api/launcher/update/{{target}}/{{arch}}/{{current_version}}"},
                .pubkey = base64(m_keys->public_key_file())};
    }

    void offer(dev_api::SignatureAlgorithm algorithm) {
        // Signs the package contents with the release's trusted comment in the chosen minisign
        // form.
        auto signature = m_keys->sign(m_package, "orvik 0.1.0", algorithm);
        ASSERT_TRUE(signature) << signature.error();
        m_server->offer_launcher_update({.version = "0.1.0",
                                         .notes = "Faster downloads",
                                         .pub_date = "2026-01-31T12:00:00Z",
                                         .package = m_package,
                                         .signature = *signature});
    }

    std::optional<updater::Update> check() {
        auto found = updater::check(config(), "0.0.8");
        EXPECT_TRUE(found) << found.error();
        // Both a failed check and "no update" return nullopt; the EXPECT above tells the two apart
        // in the test log.
        return found ? *found : std::nullopt;
    }

    TempDir m_dir;
    std::unique_ptr<dev_api::MinisignKeys> m_keys;
    std::unique_ptr<dev_api::Server> m_server;
    fs::path m_executable;
    std::string m_package = "launcher 0.1.0 " + std::string(200'000, 'p');
};

TEST_F(UpdateJourneyTest, NoOfferMeansNoUpdate) {
    EXPECT_FALSE(check());
}

TEST_F(UpdateJourneyTest, InstallsTheOfferedLauncher) {
    for (auto algorithm : {dev_api::SignatureAlgorithm::Prehashed, dev_api::SignatureAlgorithm::Legacy}) {
        // Resets the executable so the second form installs over the old launcher again, not over
        // the first form's result.
        write_file(m_executable, "launcher 0.0.8");
        offer(algorithm);
        auto update = check();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->version, "0.1.0");
        EXPECT_EQ(update->notes, "Faster downloads");
        EXPECT_EQ(update->pub_date, "2026-01-31T12:00:00Z");

        auto installed =
            updater::download_and_install(config(), *update, {.executable = m_executable, .on_event = {}});
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read_file(m_executable), m_package);
    }
}

TEST_F(UpdateJourneyTest, ACorruptedPackageIsNotInstalled) {
    offer(dev_api::SignatureAlgorithm::Prehashed);
    auto update = check();
    ASSERT_TRUE(update);
    // Strips the server's base URL to get the route to corrupt; for a URL of base plus "/p" the
    // path is "/p".
    std::string package_path = update->url.substr(m_server->base_url().size());
    m_server->inject(package_path, {.corrupt = true});

    auto installed =
        updater::download_and_install(config(), *update, {.executable = m_executable, .on_event = {}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "The update package's signature does not verify");
    // A refused package must leave the existing executable untouched.
    EXPECT_EQ(read_file(m_executable), "launcher 0.0.8");
}

} // namespace
