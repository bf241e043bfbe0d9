// Math and date/time function tables.
#include "logic/st/stdlib_math_funcs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/datetime_value.h"
#include "stdlib_test_support.h"

namespace velquor::logic {
namespace {

using testing::fn;
using testing::fn_error;
using testing::r;

constexpr double INF = std::numeric_limits<double>::infinity();

// The kind of each argument is part of the case: 2, 2.0, "2" and true reach the function as
// different StValue kinds. Since expected is a repr, it pins the result's kind as well, so "8.0"
// does not match an integer 8 and "'a'" is a text.
struct Case {
    const char* name;
    std::vector<StValue> args;
    const char* expected;  // repr of the result, or "failed: " + text
};

// Runs a table through fn and turns a result or a thrown std::exception into one text, so failures
// are compared like values and a call that throws unexpectedly does not stop the cases after it.
void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string got;
        try {
            got = r(fn(c.name, c.args));
        } catch (const std::exception& e) {
            got = std::string("failed: ") + e.what();
        }
        // All cases share one EXPECT line, so the message has to carry the function name and
        // arguments to show which one failed.
        std::string args;
        for (const StValue& a : c.args) args += r(a) + " ";
        EXPECT_EQ(got, c.expected) << c.name << "(" << args << ")";
    }
}

TEST(MathFunctionTest, TablesHoldTheirNamesInOrder) {
    const char* math[] = {"EXPT", "ABS", "SQRT", "LN",  "LOG",  "EXP",  "MIN",  "MAX",  "LIMIT",
                          "SCALE", "TRUNC", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "ATAN2"};
    // Must be an ASSERT: the loop indexes the expected names by the table's size, and a longer
    // table would read past their end.
    ASSERT_EQ(MATH_FUNCS.size(), std::size(math));
    for (std::size_t i = 0; i < MATH_FUNCS.size(); ++i) EXPECT_EQ(MATH_FUNCS[i].name, math[i]);
    const char* dt[] = {"NOW",     "MAKE_DT", "DT_TO_STRING", "STRING_TO_DT", "DT_YEAR",   "DT_MONTH",
                        "DT_DAY",  "DT_HOUR", "DT_MINUTE",    "DT_SECOND",    "DT_WEEKDAY"};
    ASSERT_EQ(DATETIME_FUNCS.size(), std::size(dt));
    for (std::size_t i = 0; i < DATETIME_FUNCS.size(); ++i) EXPECT_EQ(DATETIME_FUNCS[i].name, dt[i]);
    // Lookup ignores case and returns the address of the table entry itself. The indexes follow
    // the order checked above, so an entry inserted before SQRT or DT_YEAR shifts them.
    EXPECT_EQ(find_function("sqrt"), &MATH_FUNCS[2]);
    EXPECT_EQ(find_function("Dt_Year"), &DATETIME_FUNCS[4]);
}

TEST(MathFunctionTest, PowersRootsAndLogarithms) {
    // EXPT gives a real even for integer operands. Overflow and underflow differ: 10 to the 400
    // exceeds the range of a double and fails, while 10 to the -400 becomes 0.0. An infinite
    // operand is no overflow and yields inf. EXP changes over between 709 and 710, because the
    // logarithm of the largest double is about 709.78.
    check_cases({
        {"EXPT", {2, 3}, "8.0"},
        {"EXPT", {"2", 0.5}, "1.4142135623730951"},
        {"EXPT", {0, -1}, "failed: 0.0 cannot be raised to a negative power"},
        {"EXPT", {0, 0}, "1.0"},
        {"EXPT", {-8, 3}, "-512.0"},
        {"EXPT", {-8, 1.0 / 3}, "failed: negative number cannot be raised to a fractional power"},
        {"EXPT", {10, 400}, "failed: Numerical result out of range"},
        {"EXPT", {INF, 2}, "inf"},
        {"EXPT", {0, -INF}, "inf"},
        {"EXPT", {10, -400}, "0.0"},
        {"EXPT", {std::nan(""), 0}, "1.0"},
        {"SQRT", {16}, "4.0"},
        {"SQRT", {"16"}, "4.0"},
        {"SQRT", {-1}, "failed: math domain error"},
        {"SQRT", {-0.0}, "-0.0"},
        {"SQRT", {"abc"}, "failed: could not convert string to float: 'abc'"},
        {"SQRT", {}, "failed: expected 1 argument, got 0"},
        {"LN", {1}, "0.0"},
        {"LN", {0}, "failed: math domain error"},
        {"LN", {INF}, "inf"},
        {"LOG", {1000}, "3.0"},
        {"LOG", {-1}, "failed: math domain error"},
        {"EXP", {0}, "1.0"},
        {"EXP", {709.0}, "8.218407461554972e+307"},
        {"EXP", {710}, "failed: math range error"},
        {"EXP", {-INF}, "0.0"},
    });
}

TEST(MathFunctionTest, AbsMinMaxAndLimitKeepTheirOperandsKinds) {
    // MIN and MAX return one of their operands unconverted, and the first one on a tie: MIN(2,
    // 2.0) is 2 and MAX(2.0, 2) is 2.0. LIMIT takes lower bound, input, upper bound. Its results
    // match applying the upper bound first and the lower one last, each bound winning a tie: with
    // crossed bounds, LIMIT(10, 5, 0) goes to 0 and then to 10. NaN compares false with
    // everything, so the upper bound stays. ABS of the smallest 64-bit integer fails because its
    // positive counterpart does not fit.
    check_cases({
        {"ABS", {-3}, "3"},
        {"ABS", {-3.5}, "3.5"},
        {"ABS", {true}, "1"},
        {"ABS", {"-3"}, "failed: bad operand type for abs(): 'str'"},
        {"ABS", {std::numeric_limits<std::int64_t>::min()}, "failed: integer result out of the 64-bit range"},
        {"MIN", {3, 2.5}, "2.5"},
        {"MIN", {2, 2.0}, "2"},
        {"MAX", {2.0, 2}, "2.0"},
        {"MIN", {"b", "a"}, "'a'"},
        {"MAX", {true, 0}, "True"},
        {"MIN", {"a", 1}, "failed: '<' not supported between instances of 'int' and 'str'"},
        {"MAX", {9007199254740993LL, 9007199254740992.0}, "9007199254740993"},  // exact comparison
        {"LIMIT", {0, 150, 100}, "100"},
        {"LIMIT", {0, -5, 100}, "0"},
        {"LIMIT", {10, 5, 0}, "10"},
        {"LIMIT", {0, 100, 100.0}, "100.0"},
        {"LIMIT", {0.0, 0, 5}, "0.0"},
        {"LIMIT", {0, std::nan(""), 10}, "10"},
        {"LIMIT", {0, "x", 10}, "failed: '<' not supported between instances of 'str' and 'int'"},
    });
}

TEST(MathFunctionTest, ScaleTruncAndAngles) {
    // SCALE takes the input, its range and the output range, and does not clamp: 150 on 0..100 to
    // 4..20 gives 4 + 1.5 * 16 = 28. TRUNC cuts toward zero, so -2.9 gives -2 and not -3. A text
    // is parsed as an integer, which is why "1.5" fails although the real 2.9 is accepted.
    check_cases({
        {"SCALE", {50, 0, 100, 4, 20}, "12.0"},
        {"SCALE", {150, 0, 100, 4, 20}, "28.0"},
        {"SCALE", {13824, 0, 27648, -10, 100}, "45.0"},
        {"SCALE", {1, 5, 5, 0, 10}, "failed: float division by zero"},
        {"SCALE", {1, 5, 5}, "failed: expected 5 arguments, got 3"},
        {"TRUNC", {2.9}, "2"},
        {"TRUNC", {-2.9}, "-2"},
        {"TRUNC", {-2.7}, "-2"},
        {"TRUNC", {"12"}, "12"},
        {"TRUNC", {"1.5"}, "failed: invalid literal for int() with base 10: '1.5'"},
        {"TRUNC", {INF}, "failed: cannot convert float infinity to integer"},
        {"ATAN2", {0, -1}, "3.141592653589793"},
        {"ATAN2", {0, 0}, "0.0"},
        {"ATAN2", {1, -1}, "2.356194490192345"},
        {"ATAN", {INF}, "1.5707963267948966"},
        {"SIN", {0}, "0.0"},
        {"COS", {0}, "1.0"},
        {"SIN", {INF}, "failed: math domain error"},
        {"COS", {-INF}, "failed: math domain error"},
        {"TAN", {1e300}, "1.4214488238747245"},
        {"SIN", {std::nan("")}, "nan"},
        {"ASIN", {1}, "1.5707963267948966"},
        {"ASIN", {1.5}, "failed: math domain error"},
        {"ACOS", {-1.0001}, "failed: math domain error"},
        {"ACOS", {1}, "0.0"},
    });
}

// ---- Date and time -------------------------------------------------------------------------------

TEST(DateTimeFunctionTest, MakeDtBuildsLocalDatesAndRefusesImpossibleOnes) {
    const std::int64_t leap = fn("MAKE_DT", {2024, 2, 29}).as_int();
    EXPECT_EQ(datetime_value::to_string(Json(leap)), "29/02/2024 00:00:00");
    // Counting starts at midnight of this date as written; a time zone offset mixed into the value
    // would make it differ from 0.
    EXPECT_EQ(r(fn("MAKE_DT", {1970, 1, 1})), "0");
    EXPECT_EQ(r(fn("DT_TO_STRING", {fn("MAKE_DT", {2024, 1, 1, 12, 30, 15, 250})})), "'01/01/2024 12:30:15'");
    EXPECT_EQ(fn("MAKE_DT", {2024, 1, 2}).as_int() - fn("MAKE_DT", {2024, 1, 1}).as_int(), 86400000);
    // Fields are converted as integers: the text is parsed and 3.9 is cut to March, not rounded to
    // April.
    EXPECT_EQ(r(fn("MAKE_DT", {"2024", 3.9, 1})), r(fn("MAKE_DT", {2024, 3, 1})));
    check_cases({
        {"MAKE_DT", {2023, 2, 29}, "failed: day is out of range for month"},
        {"MAKE_DT", {2024, 1, 1, 0, 0, 0, 1000}, "failed: millisecond must be in 0..999"},
        {"MAKE_DT", {2024, 13, 1}, "failed: month must be in 1..12"},
        {"MAKE_DT", {2024, 1}, "failed: expected 3 to 7 arguments, got 2"},
        {"MAKE_DT", {2024, 1, 1, 0, 0, 0, 0, 0}, "failed: expected 3 to 7 arguments, got 8"},
        {"MAKE_DT", {2024, "x", 1}, "failed: invalid literal for int() with base 10: 'x'"},
    });
}

TEST(DateTimeFunctionTest, FieldsAndTexts) {
    // 7 January 2024 is a Sunday, so weekdays count from Sunday as 0 and the Monday after it is 1.
    const StValue sunday = fn("MAKE_DT", {2024, 1, 7});
    EXPECT_EQ(r(fn("DT_WEEKDAY", {sunday})), "0");
    EXPECT_EQ(r(fn("DT_WEEKDAY", {fn("MAKE_DT", {2024, 1, 8})})), "1");
    // The 999 ms check that DT_SECOND cuts: rounding would give 59, not 58.
    const StValue t = fn("MAKE_DT", {2031, 11, 30, 23, 59, 58, 999});
    EXPECT_EQ(r(fn("DT_YEAR", {t})), "2031");
    EXPECT_EQ(r(fn("DT_MONTH", {t})), "11");
    EXPECT_EQ(r(fn("DT_DAY", {t})), "30");
    EXPECT_EQ(r(fn("DT_HOUR", {t})), "23");
    EXPECT_EQ(r(fn("DT_MINUTE", {t})), "59");
    EXPECT_EQ(r(fn("DT_SECOND", {t})), "58");
    EXPECT_EQ(r(fn("DT_YEAR", {StValue(static_cast<double>(t.as_int()) + 0.7)})), "2031");
    // The first millisecond past the supported range, 253402300800000 in the error text below.
    const std::int64_t above = datetime_value::MAX_MS + 1;
    // DT_TO_STRING answers an unusable value with an empty text, while DT_YEAR fails on the same
    // out-of-range number. A wrong argument count fails for both kinds of function. TRUE is not
    // taken as the number 1 here, unlike in ABS.
    check_cases({
        {"DT_TO_STRING", {0}, "'01/01/1970 00:00:00'"},
        {"DT_TO_STRING", {true}, "''"},
        {"DT_TO_STRING", {StValue(above)}, "''"},
        {"DT_TO_STRING", {"abc"}, "''"},
        {"DT_TO_STRING", {StValue(make_array({1}))}, "''"},
        {"DT_YEAR", {StValue(above)}, "failed: DATE_TIME value 253402300800000 is out of range"},
        {"DT_YEAR", {StValue(make_struct())}, "failed: int() argument must be a string, a bytes-like object or a real number, not 'StructValue'"},
        {"DT_TO_STRING", {}, "failed: expected 1 argument, got 0"},
    });
}

TEST(DateTimeFunctionTest, StringToDtReadsTheKnownForms) {
    // With slashes the day comes first: read month first, 01/05/2024 would be 5 January and the
    // two would differ.
    EXPECT_EQ(r(fn("STRING_TO_DT", {"2024-05-01 08:30"})), r(fn("STRING_TO_DT", {"01/05/2024 08:30"})));
    EXPECT_EQ(r(fn("STRING_TO_DT", {"DT#2024-05-01-08:30:00"})), r(fn("MAKE_DT", {2024, 5, 1, 8, 30})));
    // An integer passes through as a time already in milliseconds. Other kinds are read through
    // their text, so TRUE fails as 'True' and an array as its printed form.
    check_cases({
        {"STRING_TO_DT", {5000}, "5000"},
        {"STRING_TO_DT", {"abc"}, "failed: 'abc' is not a date/time"},
        {"STRING_TO_DT", {true}, "failed: 'True' is not a date/time"},
        {"STRING_TO_DT", {"2023-02-29"}, "failed: '2023-02-29' is not a date/time"},
        {"STRING_TO_DT", {StValue(make_array({1, 2}))}, "failed: '[1, 2]' is not a date/time"},
    });
}

TEST(DateTimeFunctionTest, NowIsVirtualOnAVirtualClockThreadWhileStringToDtNowStaysWall) {
    EXPECT_EQ(fn_error("NOW", {1}), "expected no arguments, got 1");
    // Wall readings on both sides bracket NOW, so the check does not depend on how long the calls
    // take.
    const std::int64_t before = datetime_value::now_ms();
    const std::int64_t wall = fn("NOW", {}).as_int();
    EXPECT_GE(wall, before);
    EXPECT_LE(wall, datetime_value::now_ms());
    {
        // The virtual clock applies to this thread until the end of the scope. Advancing it by
        // 3600 s must move NOW by exactly 3600000 ms, with no real time mixed in.
        VirtualClock vc;
        const std::int64_t start = fn("NOW", {}).as_int();
        vc.advance(3600.0);
        EXPECT_EQ(fn("NOW", {}).as_int(), start + 3600000);
        // "NOW" as a text is read by the date/time services: the wall clock.
        const std::int64_t text_now = fn("STRING_TO_DT", {"now"}).as_int();
        // Virtual time is now an hour ahead, so a text "now" that followed it would land at start
        // + 3600000; the one-second margin keeps the two apart.
        EXPECT_LT(text_now, start + 3600000 - 1000);
        EXPECT_GE(text_now, before);
    }
    // With the virtual clock gone NOW is back on wall time; a leftover virtual hour would leave a
    // difference near 3600000.
    EXPECT_LE(fn("NOW", {}).as_int() - datetime_value::now_ms(), 0);
}

}  // namespace
}  // namespace velquor::logic
