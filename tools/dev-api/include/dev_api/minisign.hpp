#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace dev_api {

// Prehashed ("ED", BLAKE2b-512 of the file) is what minisign writes by default; Legacy ("Ed")
// signs the file's bytes themselves.
enum class SignatureAlgorithm { Prehashed, Legacy };

// A minisign key pair made by the minisign tool in a folder of the caller's (a temporary
// one in tests): the secret key is never part of the source tree.
class MinisignKeys {
  public:
    // Runs `minisign -G` without a password; the folder must exist.
    [[nodiscard]] static std::expected<MinisignKeys, std::string>
    generate(const std::filesystem::path& folder);

    // The text of the public key file (comment line and key line) and its key line alone.
    [[nodiscard]] const std::string& public_key_file() const { return m_public_key_file; }
    [[nodiscard]] std::string public_key() const;
    [[nodiscard]] const std::filesystem::path& secret_key_path() const { return m_secret_key_path; }

    // The text of the signature file that `minisign -S` writes for these bytes.
    [[nodiscard]] std::expected<std::string, std::string>
    sign(const std::string& bytes, const std::string& trusted_comment = {},
         SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed) const;

  private:
    MinisignKeys(std::filesystem::path secret_key_path, std::string public_key_file)
        : m_secret_key_path(std::move(secret_key_path)), m_public_key_file(std::move(public_key_file)) {}

    std::filesystem::path m_secret_key_path;
    std::string m_public_key_file;
};

// Signs bytes with an existing secret key file (made without a password).
[[nodiscard]] std::expected<std::string, std::string>
minisign_sign(const std::filesystem::path& secret_key, const std::string& bytes,
              const std::string& trusted_comment = {},
              SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed);

} // namespace dev_api
