#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace updater {

// A minisign Ed25519 public key.
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
    Legacy,    // "Ed": Ed25519 over the file itself
    Prehashed, // "ED": Ed25519 over the file's BLAKE2b-512 digest
};

// A parsed minisign signature file.
struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The updater's `pubkey` setting: the standard base64 of a minisign public-key file's text.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view encoded);

// An update's `signature`: the standard base64 of a minisign signature file's text.
[[nodiscard]] std::expected<Signature, std::string> parse_signature(std::string_view encoded);

// Key id as minisign prints it: the little-endian 64-bit number in upper-case hex, no leading zeros.
[[nodiscard]] std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks what can be checked without the file: the key id matches the key's, and the global
// signature over the signature and the trusted comment verifies.
[[nodiscard]] std::expected<void, std::string> check_signature_envelope(const Signature& signature,
                                                                        const PublicKey& key);

// Verifies `data` against the signature: the envelope first, then the data's own signature.
[[nodiscard]] std::expected<void, std::string> verify_bytes(std::span<const std::byte> data,
                                                            const Signature& signature, const PublicKey& key);

// Verifies the file open at `fd` from its start, in bounded memory (the legacy form maps it).
[[nodiscard]] std::expected<void, std::string> verify_file(int fd, const Signature& signature,
                                                           const PublicKey& key);

} // namespace updater
