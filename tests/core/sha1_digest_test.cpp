/*
 * Checks sha1_hex against known digests, among them a 56-byte text whose padding no longer fits
 * into one 64-byte block and a million-byte input.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/sha1_digest.h"

namespace velquor {
namespace {

TEST(Sha1Digest, KnownVectorsAsLowerCaseHex) {
    struct Case {
        // A std::string with an explicit length keeps the bytes after an embedded NUL.
        std::string text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.text), c.hex) << c.text.size() << " bytes";
}

}  // namespace
}  // namespace velquor
