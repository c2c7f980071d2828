/*
 * Checks the SHA-256 helpers against the well-known digests of the empty string and "abc", and
 * checks that feeding data in pieces gives the one-shot result.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Sha256, KnownDigestsInLowercaseHex) {
    EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(platform::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShot) {
    // 1,000,003 bytes fed in 4093-byte pieces, which never line up with the 64-byte blocks. The
    // 244 full pieces cover 998,692 bytes, and substr clamps the last piece to the remaining
    // 1,311.
    std::string data(1'000'003, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + 3);
    platform::Sha256 digest;
    for (std::size_t at = 0; at < data.size(); at += 4093)
        digest.update(std::string_view(data).substr(at, 4093));
    EXPECT_EQ(digest.hex_digest(), platform::sha256_hex(data));
}

} // namespace
