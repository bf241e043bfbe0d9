// Base64 decoding as python3's base64.b64decode answers it (the table was taken from python3).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/py_base64.h"

namespace velquor {
namespace {

struct Case {
    const char* text;
    std::optional<std::string> bytes;
};

TEST(PyBase64, DecodesLikePython) {
    const Case cases[] = {
        {"", ""},
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWJjZA==", "abcd"},
        // Characters outside the alphabet are skipped, wherever they stand.
        {"YW\nJj", "abc"},
        {"Y W J j", "abc"},
        {"!!!", ""},
        // Fill before any data is ignored; complete fill ends the data.
        {"=YWJj", "abc"},
        {"YWJj====", "abc"},
        {"YQ==YWJj", "a"},
        // Incomplete groups and misplaced fill fail.
        {"YQ", std::nullopt},
        {"YWJ", std::nullopt},
        {"Y", std::nullopt},
        {"YQ=", std::nullopt},
        {"YQ=YWJj", std::nullopt},
        {"Y=QWJj", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(py_b64decode(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(PyBase64, KeepsEveryByteValue) {
    // All 256 byte values, as base64.b64encode(bytes(range(256))) writes them.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const char* encoded =
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
        "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
        "8/T19vf4+fr7/P3+/w==";
    EXPECT_EQ(py_b64decode(encoded), all);
}

}  // namespace
}  // namespace velquor
