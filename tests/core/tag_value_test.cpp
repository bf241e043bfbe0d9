/*
 * Checks the conversions between text, JSON values and numbers, with Python's behaviour as the
 * yardstick. Most tests compare fixed inputs with fixed answers, while the float test sends its
 * texts to a live Python process and compares the replies line by line. Parsers report unusable
 * input as an empty optional, so refusal and a result of zero stay distinct.
 */
#include "core/tag_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>

using namespace velquor;

namespace {

// Runs python3 with `script` on stdin-free argv and returns its stdout.
std::string run_python_peer(const std::string& script) {
    // The shell takes everything between single quotes literally, so newlines and double quotes
    // reach Python unchanged; a script holding a single quote would end the argument early.
    const std::string cmd = std::string(VELQUOR_PYTHON) + " -c '" + script + "'";
    // The deleter runs pclose on each way out, which closes the pipe and waits for the child. When
    // popen fails the result is empty text, and the caller's first getline then fails.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    return out;
}

}  // namespace

TEST(TagValueText, IntFromTextReadsWholeDecimalNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // with a minus sign and refused without it.
    const Case cases[] = {
        {"12", 12},
        {"  -7 \t", -7},
        {"+5", 5},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},  // beyond the signed 64-bit range
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(int_from_text(c.text), c.expected) << "text: '" << c.text << "'";
}

TEST(TagValueText, FloatFromTextMatchesPythonFloat) {
    const std::vector<std::string> texts = {
        "0",     "-0",     "1.5",   " 2.5 ",  "1e3",   "1E-3",   ".5",    "5.",      "+.5e+2", "1e500", "-1e500",
        "1e-500", "inf",   "-Infinity", "nan", "NaN",   "0.1",   "123456789012345678901234567890", "4.9e-324",
        "abc",   "1e",     "e5",    ".",      "1.2.3", "0x10",   "nan(1)", "",        "1_0x",  "--1",  "1e+"};
    // Python reads the same list; "ERR" where float() raises.
    std::string list;
    // Each text lands in a double-quoted Python literal, so a new entry must not contain a single
    // quote, double quote or backslash without escaping. The trailing comma is legal in a Python
    // list.
    for (const auto& t : texts) list += "\"" + t + "\",";
    // One line is printed per text, in list order, even when float() raises; the loop below pairs
    // answers with texts by position alone.
    const std::string out = run_python_peer(
        "import sys\n"
        "for t in [" + list + "]:\n"
        "  try:\n"
        "    print(repr(float(t)))\n"
        "  except ValueError:\n"
        "    print(\"ERR\")\n");
    std::istringstream lines(out);
    for (const auto& t : texts) {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << "python gave no answer for '" << t << "'";
        const auto got = float_from_text(t);
        if (expected == "ERR") {
            EXPECT_FALSE(got.has_value()) << t;
        } else {
            ASSERT_TRUE(got.has_value()) << t;
            // Comparing texts instead of numbers lets nan match nan, which == would reject, and
            // tells -0.0 from 0.0. For "1e3" both sides read 1000.0.
            EXPECT_EQ(value_to_text(*got), expected) << t;
        }
    }
}

TEST(TagValueText, ValueToIntFollowsTheWholeNumberRules) {
    EXPECT_EQ(value_to_int(Json(42)), 42);
    EXPECT_EQ(value_to_int(Json(true)), 1);
    EXPECT_EQ(value_to_int(Json(false)), 0);
    // Fractions are cut toward zero: -3.9 gives -3, where rounding down would give -4.
    EXPECT_EQ(value_to_int(Json(3.9)), 3);
    EXPECT_EQ(value_to_int(Json(-3.9)), -3);
    EXPECT_EQ(value_to_int(Json(" 12 ")), 12);
    // This is 2^64 - 1; a plain cast to signed would turn it into -1 instead of reporting no
    // value.
    EXPECT_EQ(value_to_int(Json(std::uint64_t{18446744073709551615ULL})), std::nullopt);
    // The signed limit is about 9.22e18, so this finite double is already out of range.
    EXPECT_EQ(value_to_int(Json(9.3e18)), std::nullopt);
    EXPECT_EQ(value_to_int(Json(std::nan(""))), std::nullopt);
    EXPECT_EQ(value_to_int(Json(std::numeric_limits<double>::infinity())), std::nullopt);
    // Text follows the stricter whole-number rule: "1.5" is refused, although the number 3.9 is
    // cut to 3.
    EXPECT_EQ(value_to_int(Json("1.5")), std::nullopt);
    EXPECT_EQ(value_to_int(Json()), std::nullopt);
    EXPECT_EQ(value_to_int(Json::array({1})), std::nullopt);
}

TEST(TagValueText, ValueToTextIsPythonStrWithNoValueEmpty) {
    EXPECT_EQ(value_to_text(Json()), "");
    EXPECT_EQ(value_to_text(Json(true)), "True");
    EXPECT_EQ(value_to_text(Json(false)), "False");
    EXPECT_EQ(value_to_text(Json(42)), "42");
    EXPECT_EQ(value_to_text(Json(-7)), "-7");
    EXPECT_EQ(value_to_text(Json(2.5)), "2.5");
    // A whole float keeps its ".0", which separates it from the integer 3.
    EXPECT_EQ(value_to_text(Json(3.0)), "3.0");
    EXPECT_EQ(value_to_text(Json(-0.0)), "-0.0");
    // Python's repr uses an exponent below 1e-4 and from 1e16 upwards, with at least two exponent
    // digits.
    EXPECT_EQ(value_to_text(Json(1e-05)), "1e-05");
    EXPECT_EQ(value_to_text(Json(1e16)), "1e+16");
    EXPECT_EQ(value_to_text(Json(std::numeric_limits<double>::infinity())), "inf");
    EXPECT_EQ(value_to_text(Json("text")), "text");
}

TEST(TagValueText, TruthIsPythons) {
    for (const Json& v : {Json(), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
        EXPECT_FALSE(is_truthy(v)) << v.dump();
    }
    // The string "0" and the array [0] count as true because they are not empty, whatever they
    // hold; nan does because it is not equal to zero.
    for (const Json& v : {Json(true), Json(-1), Json(0.5), Json(std::nan("")), Json("0"), Json::array({0})}) {
        EXPECT_TRUE(is_truthy(v)) << v.dump();
    }
}

// A type's name in a message takes the article it is read with: "an" before a vowel sound (the
// long types' L is read "el"), "a" before any other; the letter case of the name is kept.
TEST(TagValueText, ATypeNameTakesTheArticleItIsReadWith) {
    // The first letter alone cannot decide: UINT takes "a" but INT takes "an", and LINT takes "an"
    // but DINT takes "a".
    const std::pair<const char*, const char*> rows[] = {
        {"INT", "an INT"},     {"LINT", "an LINT"},   {"LREAL", "an LREAL"},   {"UINT", "a UINT"},     {"UDINT", "a UDINT"},
        {"ULINT", "a ULINT"}, {"USINT", "a USINT"}, {"DINT", "a DINT"},      {"SINT", "a SINT"},      {"REAL", "a REAL"},
        {"BOOL", "a BOOL"},    {"STRING", "a STRING"}, {"WORD", "a WORD"},     {"DWORD", "a DWORD"},    {"TIME", "a TIME"},
        {"DATE_TIME", "a DATE_TIME"}, {"int", "an int"}};
    for (const auto& [type, said] : rows) EXPECT_EQ(type_with_article(type), said) << type;
}
