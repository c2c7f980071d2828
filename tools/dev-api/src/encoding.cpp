/*
 * Turns bytes into text for the server: a SHA-256 digest as lowercase hex and base64 through
 * OpenSSL's EVP calls, random bytes as hex through libsodium, and an HTTP status code as its
 * reason phrase.
 */
#include "encoding.hpp"

#include <array>
#include <openssl/evp.h>
#include <sodium.h>
#include <vector>

namespace dev_api {

std::string sha256_hex(std::string_view bytes) {
    // EVP_MAX_MD_SIZE is room enough for any digest; `length` receives the real size, 32 bytes for
    // SHA-256, so the loop writes 64 digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so the byte 0xa7 becomes "a7".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xf];
    }
    return text;
}

std::string base64(std::string_view bytes) {
    // Every 3 input bytes become 4 characters, with a partial group padded up to 4: 5 bytes give 4
    // * ((5 + 2) / 3) = 8 characters.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // Trims the text to the character count EVP_EncodeBlock reports, which does not count the NUL
    // it writes after the text.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    randombytes_buf(bytes.data(), bytes.size());
    // sodium_bin2hex needs two digits per byte plus a terminating NUL; the NUL is popped below, so
    // 8 bytes give 16 characters.
    std::string text(byte_count * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    text.pop_back();
    return text;
}

std::string reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A code not listed above, such as 418, gives "Unknown".
    default:
        return "Unknown";
    }
}

} // namespace dev_api
