#include "encoding.hpp"

#include "platform/http_client.hpp"

#include <openssl/evp.h>
#include <sodium.h>
#include <vector>

namespace dev_api {

std::string base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    randombytes_buf(bytes.data(), bytes.size());
    std::string text(byte_count * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
    text.pop_back();
    return text;
}

std::string reason_phrase(int status) {
    std::string_view phrase = platform::reason_phrase(status);
    return phrase.empty() ? "Unknown" : std::string(phrase);
}

} // namespace dev_api
