/*
 * Parses minisign public keys and signatures, each given as base64 of the whole text file, and
 * verifies data against them with libsodium's Ed25519. check_signature_envelope must pass first:
 * it matches the key ids and checks the global signature over the file signature plus the trusted
 * comment. verify_bytes and verify_file then check the file signature. For the "Ed" (legacy)
 * algorithm it covers the raw bytes; for "ED" (prehashed) it covers a BLAKE2b-512 digest.
 * verify_file streams a prehashed file in 64 KiB reads and maps a legacy file whole.
 */
#include "updater/minisign.hpp"

#include "platform/file_handles.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

namespace updater {
namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Base64 yields at most 3 bytes per 4 characters; the extra 3 bytes cover a final unpadded
    // group. For example, 10 characters get 10/4*3+3 = 9 bytes of room for the 7 they decode to.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Whitespace inside the text is skipped, and end must reach the last character, so junk after
    // valid base64 is rejected rather than ignored.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A trailing line end adds no empty line: "a\nb\n" gives two lines. The exact line counts
    // checked below depend on this.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
    std::memcpy(target.data(), source, N);
}

bool verify_ed25519(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                    std::size_t length, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

std::expected<void, std::string> check_file_signature(const Signature& signature, const PublicKey& key,
                                                      const std::uint8_t* message, std::size_t length) {
    if (!verify_ed25519(signature.signature, message, length, key))
        return std::unexpected(std::string("The update package's signature does not verify"));
    return {};
}

// Incremental BLAKE2b with the library's largest output, 64 bytes, which is the digest the
// prehashed algorithm signs.
class Blake2b512 {
  public:
    Blake2b512() { crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX); }
    void update(const std::uint8_t* data, std::size_t length) {
        crypto_generichash_update(&m_state, data, length);
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> finish() {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&m_state, digest.data(), digest.size());
        return digest;
    }

  private:
    crypto_generichash_state m_state{};
};

std::string read_failure(const platform::SystemError& cause) {
    return "Failed to read the update package: " + cause.text();
}

std::expected<void, std::string> verify_prehashed_file(int fd, const Signature& signature,
                                                       const PublicKey& key) {
    Blake2b512 hash;
    std::vector<std::byte> buffer(64 * 1024);
    // Reads until a read returns 0 bytes. The offset advances by what was actually read, so short
    // reads still cover the whole file.
    for (std::uint64_t offset = 0;;) {
        auto got = platform::read_at(fd, offset, buffer);
        if (!got)
            return std::unexpected(read_failure(got.error()));
        if (*got == 0)
            break;
        hash.update(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got);
        offset += *got;
    }
    // Here the Ed25519 signature covers the 64-byte digest, not the file itself.
    auto digest = hash.finish();
    return check_file_signature(signature, key, digest.data(), digest.size());
}

} // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded) {
    auto text = decode_base64(encoded);
    if (!text)
        return std::unexpected(std::string("Invalid public key: not standard base64"));
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    // A key file is exactly a comment line and a key line. The text after the comment prefix is
    // not used.
    if (lines.size() != 2 || !lines[0].starts_with(k_untrusted_prefix))
        return std::unexpected(std::string("Invalid public key: not a minisign public key file"));
    auto key_bytes = decode_base64(lines[1]);
    // 42 decoded bytes: 2 algorithm bytes, an 8-byte key id at offset 2, and the key from offset
    // 10.
    if (!key_bytes || key_bytes->size() != 42)
        return std::unexpected(std::string("Invalid public key: the key line is not a minisign key"));
    // Keys carry only "Ed"; the signature, not the key, selects the prehashed variant.
    if ((*key_bytes)[0] != 'E' || (*key_bytes)[1] != 'd')
        return std::unexpected(std::string("Invalid public key: unsupported signature algorithm"));
    PublicKey key;
    copy_into(key.key_id, key_bytes->data() + 2);
    copy_into(key.key, key_bytes->data() + 10);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view encoded) {
    auto text = decode_base64(encoded);
    if (!text)
        return std::unexpected(std::string("Invalid signature: not standard base64"));
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    // Four lines are required: untrusted comment, file signature, trusted comment, global
    // signature.
    if (lines.size() != 4 || !lines[0].starts_with(k_untrusted_prefix) ||
        !lines[2].starts_with(k_trusted_prefix))
        return std::unexpected(std::string("Invalid signature: not a minisign signature file"));

    auto signature_bytes = decode_base64(lines[1]);
    // 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
    if (!signature_bytes || signature_bytes->size() != 74)
        return std::unexpected(
            std::string("Invalid signature: the signature line is not a minisign signature"));
    Signature signature;
    std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
    if (algorithm == "Ed")
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if (algorithm == "ED")
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        return std::unexpected(std::string("Invalid signature: unsupported signature algorithm"));
    copy_into(signature.key_id, signature_bytes->data() + 2);
    copy_into(signature.signature, signature_bytes->data() + 10);

    // Kept without its prefix, because this text, appended to the file signature, is what the
    // global signature covers.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("Invalid signature: the global signature is malformed"));
    copy_into(signature.global_signature, global->data());
    return signature;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // Bytes are taken from last to first, so the id is read as a little-endian number. At most 16
    // hex digits plus the terminator fit in 17 characters.
    std::uint64_t number = 0;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it)
        number = number << 8 | *it;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%" PRIX64, number);
    return digits;
}

std::expected<void, std::string> check_signature_envelope(const Signature& signature, const PublicKey& key) {
    // Called here because every verify path passes through this check first. Only a negative
    // result means the library failed to start.
    if (sodium_init() < 0)
        return std::unexpected(std::string("Failed to initialise the signature library"));
    if (signature.key_id != key.key_id)
        return std::unexpected("The update package was signed with another key (key id " +
                               key_id_text(signature.key_id) + ", expected " + key_id_text(key.key_id) + ")");
    // The signed message is the 64 signature bytes followed directly by the trusted comment, with
    // no separator.
    std::vector<std::uint8_t> message(signature.signature.begin(), signature.signature.end());
    message.insert(message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!verify_ed25519(signature.global_signature, message.data(), message.size(), key))
        return std::unexpected(std::string("The update signature's trusted comment does not verify"));
    return {};
}

std::expected<void, std::string> verify_bytes(std::span<const std::byte> data, const Signature& signature,
                                              const PublicKey& key) {
    if (auto envelope = check_signature_envelope(signature, key); !envelope)
        return envelope;
    auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Legacy signatures cover the raw bytes; otherwise the whole span is hashed in one call.
    if (signature.algorithm == SignatureAlgorithm::Legacy)
        return check_file_signature(signature, key, bytes, data.size());
    Blake2b512 hash;
    hash.update(bytes, data.size());
    auto digest = hash.finish();
    return check_file_signature(signature, key, digest.data(), digest.size());
}

std::expected<void, std::string> verify_file(int fd, const Signature& signature, const PublicKey& key) {
    if (auto envelope = check_signature_envelope(signature, key); !envelope)
        return envelope;
    // Prehashed files are read in chunks. Only legacy files are mapped whole, since their
    // signature needs the full message in one call.
    if (signature.algorithm == SignatureAlgorithm::Prehashed)
        return verify_prehashed_file(fd, signature, key);
    auto mapping = platform::MappedFile::map(fd);
    if (!mapping)
        return std::unexpected(read_failure(mapping.error()));
    // An empty file maps to no bytes. This static byte gives the verify call a non-null pointer,
    // and length 0 keeps it from being read.
    static const std::uint8_t k_empty = 0;
    std::span<const std::byte> bytes = mapping->bytes();
    return check_file_signature(
        signature, key, bytes.empty() ? &k_empty : reinterpret_cast<const std::uint8_t*>(bytes.data()),
        bytes.size());
}

} // namespace updater
