/*
 * Tests the launcher-update endpoint and the minisign signing helpers. A fresh folder and server
 * are made for each test; check() asks whether a newer launcher exists for a target, arch x86_64
 * and a current version. Tests offer and withdraw updates and compare answer statuses across
 * version strings. They decode the served base64 signature, verify it with the minisign
 * command-line tool, and read the algorithm id from signature files.
 */
#include "client.hpp"
#include "dev_api/minisign.hpp"

#include <cstdlib>
#include <fstream>
#include <openssl/evp.h>

using dev_api_test::Client;
using dev_api_test::Json;
using dev_api_test::json_of;

namespace {

namespace fs = std::filesystem;

// EVP_DecodeBlock writes 3 bytes per 4 input characters and counts padding as zero bytes, so one
// byte is removed per '='. For example, 4 characters ending "==" give 3 − 2 = 1 byte.
std::string base64_decode(const std::string& text) {
    // The input length is more room than the 3/4 of it that decoding writes.
    std::string bytes(text.size(), '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    bytes.resize(static_cast<std::size_t>(length) - std::count(text.begin(), text.end(), '='));
    return bytes;
}

class LauncherUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep the folder apart between concurrent runs and tests.
        // TearDown removes it.
        m_folder =
            fs::temp_directory_path() / ("orvik-launcher-update-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
        m_server = dev_api_test::start_server();
        ASSERT_TRUE(m_server);
        m_client = std::make_unique<Client>(m_server->base_url());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    httplib::Result check(const std::string& current, const std::string& target = "linux") {
        return m_client->get("/api/launcher/update/" + target + "/x86_64/" + current);
    }

    fs::path m_folder;
    std::unique_ptr<dev_api::Server> m_server;
    std::unique_ptr<Client> m_client;
};

TEST_F(LauncherUpdate, AnswersNoContentUntilANewerVersionIsOffered) {
    // Before any offer, every check answers 204 No Content.
    EXPECT_EQ(check("0.0.8")->status, 204);
    m_server->offer_launcher_update({"0.1.0", "Faster downloads.", "2026-02-01T00:00:00Z", "package", "sig"});
    struct Case {
        const char* current;
        int status;
    };
    // Versions are compared as numbers. 0.0.10 is older than 0.1.0, and a pre-release of 0.1.0 is
    // older than 0.1.0, so both answer 200. Equal or newer versions answer 204. A two-part version
    // or a non-numeric one answers 400.
    const Case cases[] = {{"0.0.8", 200}, {"0.1.0-beta.2", 200}, {"0.1.0", 204}, {"0.1.1", 204},
                          {"1.0.0", 204}, {"0.0.10", 200},       {"0.1", 400},   {"x", 400}};
    for (const auto& c : cases) {
        auto result = check(c.current);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status) << c.current;
    }
    // The offer uses the default target "linux", so a windows check sees nothing.
    EXPECT_EQ(check("0.0.8", "windows")->status, 204) << "an update is for its own target";
    m_server->withdraw_launcher_update();
    EXPECT_EQ(check("0.0.8")->status, 204);
}

TEST_F(LauncherUpdate, OffersASignedPackageThatMinisignVerifies) {
    auto keys = dev_api::MinisignKeys::generate(m_folder);
    ASSERT_TRUE(keys) << keys.error();
    // The key line is the base64 of 42 bytes: a 2-byte algorithm id, an 8-byte key id and a
    // 32-byte key, which makes 56 characters.
    EXPECT_EQ(keys->public_key().size(), 56u);
    const std::string package = "the new launcher's bytes";
    auto signature = keys->sign(package, "orvik 0.1.0");
    ASSERT_TRUE(signature) << signature.error();
    m_server->offer_launcher_update({"0.1.0", "Notes", "2026-02-01T00:00:00Z", package, *signature});

    auto answer = json_of(check("0.0.8"));
    EXPECT_EQ(answer["version"], "0.1.0");
    EXPECT_EQ(answer["notes"], "Notes");
    EXPECT_EQ(answer["pub_date"], "2026-02-01T00:00:00Z");
    // The JSON carries the signature file's text base64-encoded.
    EXPECT_EQ(base64_decode(answer["signature"]), *signature);
    const auto url = answer["url"].get<std::string>();
    // The url is absolute. Stripping the base URL leaves the path that Client expects.
    ASSERT_TRUE(url.starts_with(m_server->base_url())) << url;
    auto downloaded = m_client->get(url.substr(m_server->base_url().size()));
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->body, package);

    // The real tool accepts what the endpoint serves, and refuses it once a byte changes.
    std::ofstream(m_folder / "package.bin", std::ios::binary) << downloaded->body;
    // minisign -V looks for the signature in the message file's name with .minisig appended.
    std::ofstream(m_folder / "package.bin.minisig", std::ios::binary) << base64_decode(answer["signature"]);
    const auto verify = "minisign -V -q -p " + (m_folder / "minisign.pub").string() + " -m " +
                        (m_folder / "package.bin").string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0);
    // One appended byte must make verification fail.
    std::ofstream(m_folder / "package.bin", std::ios::binary) << downloaded->body << "x";
    EXPECT_NE(std::system(verify.c_str()), 0);
}

TEST_F(LauncherUpdate, SignsInBothAlgorithmsAndWithAnyKeyFile) {
    auto keys = dev_api::MinisignKeys::generate(m_folder);
    ASSERT_TRUE(keys) << keys.error();
    auto prehashed = keys->sign("bytes");
    auto legacy = keys->sign("bytes", "", dev_api::SignatureAlgorithm::Legacy);
    ASSERT_TRUE(prehashed && legacy);
    // The second line of a signature file is the base64 of the algorithm id, key id and signature.
    auto algorithm = [](const std::string& file) {
        // The id is the first two decoded bytes of the second line.
        const auto begin = file.find('\n') + 1;
        return base64_decode(file.substr(begin, file.find('\n', begin) - begin)).substr(0, 2);
    };
    EXPECT_EQ(algorithm(*prehashed), "ED");
    EXPECT_EQ(algorithm(*legacy), "Ed");
    // Signing with the generated secret key file alone also defaults to the prehashed algorithm.
    auto same_key = dev_api::minisign_sign(keys->secret_key_path(), "bytes");
    ASSERT_TRUE(same_key) << same_key.error();
    EXPECT_EQ(algorithm(*same_key), "ED");
    // A missing key file gives an error instead of a signature.
    EXPECT_FALSE(dev_api::minisign_sign(m_folder / "missing.key", "bytes"));
}

} // namespace
