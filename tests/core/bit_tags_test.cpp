/*
 * Checks reading and writing single bits of a tag value held as JSON. extract_bit gives false for
 * values that are no number, while apply_bit counts them as 0 and returns the whole new number.
 * With a source type, that number is also wrapped to the type's signed width, the job that
 * wrap_signed does on its own in the last test.
 */
#include "core/bit_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace velquor;

TEST(TagBits, ExtractReadsTwosComplementOfTheWholeNumber) {
    struct Case {
        Json value;
        std::int64_t bit;
        bool expected;
    };
    // -32768 has bit 15 set and the 15 bits below it clear. Text 12 is binary 1100, so bits 2 and
    // 3 are set. Fractions are cut toward zero: -3.9 becomes -3, which is odd, while rounding down
    // would give -4 with bit 0 clear.
    const Case cases[] = {
        {-32768, 15, true},
        {-32768, 14, false},
        {-1, 31, true},
        {-1, 200, true},  // the sign extends without limit
        {5, 40, false},
        {5, 0, true},
        {5, 1, false},
        {"12", 2, true},
        {" 12 ", 3, true},
        {3.9, 1, true},  // 3.9 counts as 3
        {-3.9, 0, true},  // -3
        {true, 0, true},
        {"abc", 0, false},
        {"1.5", 0, false},
        {Json(), 0, false},
        {std::nan(""), 0, false},
        {Json::array({1}), 0, false},
        {1, -1, false},  // a negative bit index
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_bit(c.value, c.bit), c.expected) << c.value.dump() << " bit " << c.bit;
    }
}

TEST(TagBits, ApplySetsAndClearsOneBit) {
    EXPECT_EQ(apply_bit(Json(), 4, true), 16);  // no value counts as 0
    EXPECT_EQ(apply_bit(255, 0, false), 254);
    EXPECT_EQ(apply_bit(0, 31, true), 2147483648LL);
    EXPECT_EQ(apply_bit(0, 15, true), 32768);  // unmasked without a source type
    EXPECT_EQ(apply_bit(-1, 0, false), -2);
    EXPECT_EQ(apply_bit("abc", 1, true), 2);
    EXPECT_EQ(apply_bit(10, 1, true), 10);  // already set
    EXPECT_EQ(apply_bit(10, 0, false), 10);  // already clear
}

TEST(TagBits, ApplyWrapsToTheSourceWordsSignedWidth) {
    struct Case {
        Json current;
        std::int64_t bit;
        bool value;
        const char* type;
        std::int64_t expected;
    };
    // Setting bit 0 of 70000 gives 70001, and 70001 - 65536 = 4465. Setting bit 7 of 127 gives
    // 255, which is -1 in eight signed bits.
    const Case cases[] = {
        {0, 15, true, "INT", -32768},
        {-32768, 15, false, "INT", 0},
        {-1, 15, false, "INT", 32767},
        {0, 7, true, "SINT", -128},
        {127, 7, true, "SINT", -1},
        {0, 31, true, "DINT", -2147483648LL},
        {0, 3, true, "INT", 8},
        {70000, 0, true, "INT", 4465},  // a value beyond the width is wrapped too
        {0, 15, true, "REAL", 32768},   // no width for other types
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_bit(c.current, c.bit, c.value, c.type), c.expected)
            << c.current.dump() << " bit " << c.bit << " of " << c.type;
    }
}

TEST(TagBits, ApplyRefusesBitsOutsideTheWord) {
    EXPECT_THROW(apply_bit(0, -1, true), std::out_of_range);
    EXPECT_THROW(apply_bit(0, 16, true, "INT"), std::out_of_range);
    EXPECT_THROW(apply_bit(0, 8, true, "SINT"), std::out_of_range);
    // Without a type, bit 62 is the highest allowed; bit 63 is the sign of the 64-bit result.
    EXPECT_THROW(apply_bit(0, 63, true), std::out_of_range);
    EXPECT_NO_THROW(apply_bit(0, 62, true));
}

TEST(TagBits, WrapSigned) {
    EXPECT_EQ(wrap_signed(0xFFFF, 16), -1);
    EXPECT_EQ(wrap_signed(0x7FFF, 16), 32767);
    // Only the low 8 bits count: 0x1FF becomes 0xFF, which is -1.
    EXPECT_EQ(wrap_signed(0x1FF, 8), -1);
    EXPECT_EQ(wrap_signed(INT64_MIN, 64), INT64_MIN);
    EXPECT_THROW(wrap_signed(1, 0), std::out_of_range);
}
