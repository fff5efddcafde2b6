/*
 * Checks the SHA-256 functions against known digests, then for consistency between the byte and
 * hex forms, across message lengths and with null arguments. Most checks go through hex_of, which
 * turns a byte vector into digest text, so they exercise the hashing and the hex formatting
 * together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

std::string hex_of(const std::vector<uint8_t>& data) {
    // 64 hex digits plus the terminator that the conversion to std::string relies on.
    char out[65];
    quarn_sha256_hex(data.data(), data.size(), out);
    return out;
}

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct Vector {
    std::string message;
    // Times the message is repeated, so that a million-byte input needs no literal of that size.
    size_t repeat;
    const char* digest;
};

// Published FIPS 180-4 example digests, plus lengths around the padding boundaries (55, 56 and
// 64 bytes change how many blocks the tail needs).
const Vector kVectors[] = {
    {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"a", 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"a", 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"a", 64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

TEST(Sha256, PublishedAndBoundaryVectors) {
    for (const Vector& v : kVectors) {
        std::string text;
        for (size_t i = 0; i < v.repeat; ++i)
            text += v.message;
        EXPECT_EQ(hex_of(bytes_of(text)), v.digest) << v.message.size() * v.repeat << " bytes";
    }
}

TEST(Sha256, DigestBytesMatchTheHexForm) {
    const std::vector<uint8_t> data = bytes_of("abc");
    uint8_t digest[QUARN_SHA256_SIZE];
    quarn_sha256(data.data(), data.size(), digest);
    // The first and last bytes of the "abc" digest, ba78...15ad, which catch a reversed or shifted
    // byte order.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

// Each length from 0 to 200 gives a digest of its own; a slip in the padding arithmetic makes
// neighbouring lengths collide or the hex form lose its terminator.
TEST(Sha256, OddLengthsAreAllDistinct) {
    std::vector<std::string> seen;
    std::vector<uint8_t> data;
    for (int length = 0; length <= 200; ++length) {
        // Hashed before the append below, so data holds exactly length bytes here, starting with
        // none.
        const std::string digest = hex_of(data);
        ASSERT_EQ(digest.size(), 64u);
        for (const std::string& other : seen)
            ASSERT_NE(digest, other) << "length " << length;
        seen.push_back(digest);
        data.push_back(uint8_t(length * 7));
    }
}

TEST(Sha256, NullArgumentsWriteNothing) {
    uint8_t digest[QUARN_SHA256_SIZE];
    std::memset(digest, 0x5A, sizeof digest);
    // Null data with a nonzero length must leave the 0x5A fill untouched.
    quarn_sha256(nullptr, 3, digest);
    for (uint8_t byte : digest)
        EXPECT_EQ(byte, 0x5A);
    quarn_sha256(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr); // must not crash

    char text[65];
    // Null data with length 0 is a valid empty message, so the text receives the first vector's
    // digest.
    quarn_sha256_hex(nullptr, 0, text);
    EXPECT_STREQ(text, kVectors[0].digest);
}

} // namespace
