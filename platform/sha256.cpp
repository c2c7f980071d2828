/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and renders them as lowercase hex. Any
 * failed OpenSSL step clears the context's ok flag, after which updates do nothing and the digest
 * comes out empty; sha256_hex hashes a whole buffer in one pass.
 */
#include "platform/sha256.hpp"

#include <array>
#include <openssl/evp.h>

namespace platform {

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool ok = false;
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    m_context->ok = m_context->ctx && EVP_DigestInit_ex(m_context->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
    if (m_context->ok && !bytes.empty())
        m_context->ok = EVP_DigestUpdate(m_context->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A digest that OpenSSL could not compute renders as an empty text, which matches no
    // expected digest.
    if (!m_context->ok || EVP_DigestFinal_ex(m_context->ctx.get(), digest.data(), &length) != 1)
        return {};
    // The context is finalized, so a second hex_digest call returns an empty text.
    m_context->ok = false;
    constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: a byte 0x3A renders as "3a".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex_digest();
}

} // namespace platform
