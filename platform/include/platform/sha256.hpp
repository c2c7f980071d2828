#pragma once

// SHA-256 digests, computed piece by piece as data streams in.

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// An incremental SHA-256 digest (OpenSSL, which uses the processor's SHA instructions).
class Sha256 {
  public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const char> bytes);
    void update(std::string_view bytes) { update(std::span<const char>(bytes.data(), bytes.size())); }
    void update(const std::string& bytes) { update(std::string_view(bytes)); }

    // The digest of everything added so far as 64 lowercase hexadecimal digits. Ends the digest:
    // call it once.
    [[nodiscard]] std::string hex_digest();

  private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

// The digest of `bytes` as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

} // namespace platform
