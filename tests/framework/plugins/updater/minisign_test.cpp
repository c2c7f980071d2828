/*
 * Checks minisign public-key and signature parsing, and verification of a package against them,
 * using keys and signatures made by the minisign tool through the shared fixtures. Each test gets
 * a fresh temporary folder, a generated key pair and a package file written in SetUp. The test
 * signs that file, parses the signature text, and then verifies the expected contents through the
 * `verify` helper. The helper runs both the in-memory and the file-descriptor paths and requires
 * them to agree. Tampering tests edit the signature text line by line and re-encode it before
 * parsing.
 */
#include "update_fixtures.hpp"
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace update_fixtures;
using updater::PublicKey;
using updater::Signature;

// Views the string's characters as bytes without copying, so the span is only valid while `text`
// lives; in `verify` the referenced `contents` outlives the call.
std::span<const std::byte> bytes_of(const std::string& text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests sign this file but verify `m_contents` or an edited copy, so the file on disk
        // fixes what the signature covers.
        m_package = m_dir.path() / "package.bin";
        // The 17-character first line plus 100,000 'x' bytes gives 100,017 bytes, enough to span
        // more than one read chunk.
        m_contents = "the new launcher\n" + std::string(100'000, 'x');
        write_file(m_package, m_contents);
    }

    PublicKey key_of(const KeyPair& pair) {
        auto key = updater::parse_public_key(pair.pubkey_setting());
        // EXPECT rather than ASSERT lets the test go on with an empty PublicKey, which then fails
        // verification instead of crashing.
        EXPECT_TRUE(key) << key.error();
        return key.value_or(PublicKey{});
    }

    Signature signature_of(const std::string& text) {
        auto signature = updater::parse_signature(base64(text));
        EXPECT_TRUE(signature) << signature.error();
        return signature.value_or(Signature{});
    }

    // Verifies both through memory and through the file on disk; both must agree.
    std::expected<void, std::string> verify(const std::string& contents, const Signature& signature,
                                            const PublicKey& key) {
        auto in_memory = updater::verify_bytes(bytes_of(contents), signature, key);
        fs::path file = m_dir.path() / "verified.bin";
        write_file(file, contents);
        // The descriptor is opened only for reading and closed right after the call, so
        // `verify_file` must finish with it before returning.
        int fd = ::open(file.c_str(), O_RDONLY);
        auto on_disk = updater::verify_file(fd, signature, key);
        ::close(fd);
        // Only pass or fail must match; the error text comes from the on-disk result, and that is
        // what the tests compare against.
        EXPECT_EQ(in_memory.has_value(), on_disk.has_value());
        return on_disk;
    }

    TempDir m_dir;
    // Initialized after `m_dir` because members are built in declaration order; the keys are
    // written into that folder.
    KeyPair m_keys = KeyPair::generate(m_dir.path(), "release");
    fs::path m_package;
    std::string m_contents;
};

TEST_F(MinisignTest, ReadsThePublicKeySetting) {
    PublicKey key = key_of(m_keys);
    // The key file's comment line names the key id as minisign prints it.
    EXPECT_EQ(lines_of(read_text(m_keys.public_file)).at(0),
              "untrusted comment: minisign public key " + updater::key_id_text(key.key_id));
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    PublicKey key = key_of(m_keys);
    Signature prehashed = signature_of(m_keys.sign(m_package, KeyPair::Form::Prehashed));
    Signature legacy = signature_of(m_keys.sign(m_package, KeyPair::Form::Legacy));
    EXPECT_EQ(prehashed.algorithm, updater::SignatureAlgorithm::Prehashed);
    EXPECT_EQ(legacy.algorithm, updater::SignatureAlgorithm::Legacy);
    // The trusted comment is the default passed by `KeyPair::sign`.
    EXPECT_EQ(prehashed.trusted_comment, "orvik 0.0.9");

    EXPECT_TRUE(verify(m_contents, prehashed, key));
    EXPECT_TRUE(verify(m_contents, legacy, key));
}

TEST_F(MinisignTest, SignsAnEmptyPackage) {
    // The file is rewritten before signing, so the signature covers zero bytes.
    write_file(m_package, "");
    PublicKey key = key_of(m_keys);
    EXPECT_TRUE(verify("", signature_of(m_keys.sign(m_package, KeyPair::Form::Prehashed)), key));
    EXPECT_TRUE(verify("", signature_of(m_keys.sign(m_package, KeyPair::Form::Legacy)), key));
}

TEST_F(MinisignTest, RefusesATamperedPackageInEitherForm) {
    PublicKey key = key_of(m_keys);
    std::string tampered = m_contents;
    // Flips the lowest bit of one byte: with 100,017 bytes the index is 50,008, an 'x' that
    // becomes 'y'.
    tampered[tampered.size() / 2] ^= 0x01;
    for (auto form : {KeyPair::Form::Prehashed, KeyPair::Form::Legacy}) {
        auto result = verify(tampered, signature_of(m_keys.sign(m_package, form)), key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "The update package's signature does not verify");
        // A single extra byte at the end must also fail, in both signature forms.
        EXPECT_FALSE(verify(m_contents + "!", signature_of(m_keys.sign(m_package, form)), key));
    }
}

TEST_F(MinisignTest, RefusesASignatureOfAnotherKey) {
    KeyPair other = KeyPair::generate(m_dir.path(), "other");
    Signature signature = signature_of(other.sign(m_package));
    PublicKey key = key_of(m_keys);

    auto result = verify(m_contents, signature, key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update package was signed with another key (key id " +
                                  updater::key_id_text(signature.key_id) + ", expected " +
                                  updater::key_id_text(key.key_id) + ")");

    // The other key's bytes under the configured key id: the id matches, the signatures don't.
    PublicKey impostor = key_of(other);
    // The impostor keeps the other key's bytes but takes the configured id, so the id check passes
    // and only the signature check can refuse it.
    impostor.key_id = key.key_id;
    Signature relabelled = signature;
    relabelled.key_id = key.key_id;
    EXPECT_FALSE(verify(m_contents, relabelled, key));
    EXPECT_FALSE(verify(m_contents, signature_of(m_keys.sign(m_package)), impostor));
}

TEST_F(MinisignTest, RefusesAnAlteredKeyIdOrTrustedComment) {
    PublicKey key = key_of(m_keys);
    auto lines = lines_of(m_keys.sign(m_package));
    // The four lines are the untrusted comment, the base64 signature line, the trusted comment and
    // the global signature over that comment.
    ASSERT_EQ(lines.size(), 4u);

    // The key id inside the signature line, changed by one bit.
    std::string signature_line = unbase64(lines[1]);
    // In minisign's layout the first two decoded bytes name the algorithm, so byte 2 is the first
    // byte of the key id.
    signature_line[2] ^= 0x01;
    auto wrong_id = lines;
    wrong_id[1] = base64(signature_line);
    auto result = verify(m_contents, signature_of(join_lines(wrong_id)), key);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("The update package was signed with another key"))
        << result.error();

    auto new_comment = lines;
    // The global signature covers the trusted comment, so any new text there fails, even though
    // the package signature still matches.
    new_comment[2] = "trusted comment: timestamp:1800000000\tfile:orvik";
    result = verify(m_contents, signature_of(join_lines(new_comment)), key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update signature's trusted comment does not verify");

    // The untrusted comment is not signed and may say anything.
    auto new_untrusted = lines;
    new_untrusted[0] = "untrusted comment: anything at all";
    EXPECT_TRUE(verify(m_contents, signature_of(join_lines(new_untrusted)), key));
}

TEST_F(MinisignTest, RefusesMalformedKeysAndSignatures) {
    std::string key_text = read_text(m_keys.public_file);
    std::string signature_text = m_keys.sign(m_package);
    auto signature_lines = lines_of(signature_text);

    std::string unknown_algorithm = unbase64(signature_lines[1]);
    unknown_algorithm[1] = 'X';
    auto bad_algorithm = signature_lines;
    bad_algorithm[1] = base64(unknown_algorithm);

    // Each is missing something the parser needs: valid base64, a key line, a comment line, full
    // length, or the expected comment prefix.
    for (const std::string& bad_key :
         {std::string("not base64!"), base64("untrusted comment: x\n"), base64(lines_of(key_text)[1]),
          base64(key_text.substr(0, key_text.size() - 8)),
          base64("comment\n" + lines_of(key_text)[1] + "\n")}) {
        EXPECT_FALSE(updater::parse_public_key(bad_key)) << bad_key;
    }
    // Not base64, missing the last two lines, a trusted-comment line without its prefix, a
    // too-short global signature, and an unknown algorithm byte.
    for (const std::string& bad_signature :
         {std::string("%%%"), base64(signature_lines[0] + "\n" + signature_lines[1] + "\n"),
          base64(join_lines({signature_lines[0], signature_lines[1], "comment: x", signature_lines[3]})),
          base64(join_lines({signature_lines[0], signature_lines[1], signature_lines[2], "AAAA"})),
          base64(join_lines(bad_algorithm))}) {
        EXPECT_FALSE(updater::parse_signature(bad_signature)) << bad_signature;
    }
    // Line ends written on another system still read.
    std::string crlf;
    for (const auto& line : signature_lines)
        crlf += line + "\r\n";
    EXPECT_TRUE(updater::parse_signature(base64(crlf)));
}

} // namespace
