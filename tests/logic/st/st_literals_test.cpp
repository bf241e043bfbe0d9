// Literal values: durations and numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "logic/st/st_literals.h"

namespace {

using namespace velquor::logic;

// Each run of digits directly followed by a unit adds to the sum, in any order and with repeats,
// and other characters are skipped. So T#1H_30M gives 3600000 + 1800000 = 5400000, T#1.5S counts
// only its 5S, and T#12, with no unit, gives 0.
TEST(StLiterals, DurationMillis) {
    const struct {
        const char* text;
        std::int64_t millis;
    } cases[] = {
        {"T#5S", 5000}, {"T#250MS", 250}, {"T#5MS", 5}, {"T#1H30M", 5400000}, {"T#90M", 5400000},
        {"T#30M1H", 5400000}, {"T#1M5S", 65000}, {"T#1S1S", 2000}, {"T#1D", 86400000}, {"T#0MS", 0},
        {"t#5s", 5000}, {"T#1d2h3m4s5ms", 93784005}, {"T#5mS", 5},
        // Texts the lexer never hands over: the rule still reads them.
        {"5S", 5000}, {"TIME#5S", 5000}, {"T#", 0}, {"T#1H_30M", 5400000}, {"T#1.5S", 5000},
        {"", 0}, {"T#12", 0}, {"T#1MX5S", 65000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time_lit_to_millis(c.text), c.millis);
    }
    // The most whole days that fit: 9223372036828800000 ms, which leaves 25975807 ms below the
    // 64-bit limit, less than the 86400000 of one more day.
    EXPECT_EQ(time_lit_to_millis("T#106751991167D"), std::int64_t{106751991167} * 86400000);
    EXPECT_THROW(time_lit_to_millis("T#106751991168D"), std::out_of_range);
    // Each part fits in 64 bits here; only their sum passes the limit.
    EXPECT_THROW(time_lit_to_millis("T#9223372036854775807MS1MS"), std::out_of_range);
    // The digits alone pass 64 bits, before any unit is applied.
    EXPECT_THROW(time_lit_to_millis("T#99999999999999999999MS"), std::out_of_range);
}

TEST(StLiterals, Numbers) {
    EXPECT_EQ(integer_literal_value("007"), 7);
    EXPECT_EQ(integer_literal_value("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    // One past the maximum gives no value, where a duration out of range throws.
    EXPECT_EQ(integer_literal_value("9223372036854775808"), std::nullopt);
    // The sign has to be read with the digits, since 9223372036854775808 without it does not fit.
    EXPECT_EQ(integer_literal_value("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());

    EXPECT_EQ(real_literal_value("4.85E-08"), 4.85e-08);
    EXPECT_EQ(real_literal_value("1e-05"), 1e-05);
    EXPECT_EQ(real_literal_value("100.0"), 100.0);
    // Beyond the double range: infinity; below the smallest subnormal: zero (as Python's float()).
    EXPECT_EQ(real_literal_value("1e400"), std::numeric_limits<double>::infinity());
    // The exponent is in range but the value, 1.235e309, is not.
    EXPECT_EQ(real_literal_value("123.5e307"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(real_literal_value("1e-400"), 0.0);
    // This is 1e-324, under half the smallest subnormal (about 4.94e-324), so it rounds to zero.
    EXPECT_EQ(real_literal_value("0.0001e-320"), 0.0);
    EXPECT_EQ(real_literal_value("4.9e-324"), 5e-324);
    // The exponent itself is too large for a 64-bit integer.
    EXPECT_EQ(real_literal_value("1e99999999999999999999"), std::numeric_limits<double>::infinity());
}

}  // namespace
