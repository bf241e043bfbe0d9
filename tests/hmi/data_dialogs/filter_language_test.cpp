// The viewer's filter language without a window: what each box text accepts, and its number
// reading against python3's float().
#include "hmi/data_dialogs/data_log_viewer_dialog.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

struct Case {
    const char* box;
    std::vector<std::string> accepts;
    std::vector<std::string> rejects;
};

TEST(FilterLanguage, BoxTextsAcceptAndRejectCells) {
    const Case cases[] = {
        // What an operator types, and what it lets through.
        {"pump", {"Pump 2", "sump pump"}, {"pmp", ""}},
        {"=ok", {"OK", "ok"}, {" ok", "okay"}},
        {"=5", {"5", "5.0", "05", " 5"}, {"50", "5 V"}},
        {"=", {""}, {" ", "0", "x"}},
        {"!alarm", {"ok", ""}, {"Alarm High"}},
        {"!", {}, {"", "x"}},
        {">5", {"9", "10", "1e3", "abc"}, {"5", "-1", ""}},
        {">=10 & <20", {"10", "15"}, {"9", "20", "abc", ""}},
        {">=2026-09-01", {"2026-09-01 08:00:00.000"}, {"2026-08-31 23:59:59.999"}},
        {">=2026-09-01 & <2026-09-02", {"2026-09-01 23:59:59.999"}, {"2026-09-02 00:00:00.000", "2026-08-31 23:59:59.999"}},
        {"<=2026-09-01", {"2026-08-31 23:59:59.999"}, {"2026-09-01 08:00:00.000", "2026-09-01 00:00:00.000"}},
        {"5 & !50", {"5", "15", "x=5"}, {"50", "9"}},
        // Empty operands, and operators that do not exist.
        {">", {"a", "0"}, {""}},
        {">=", {"a"}, {""}},
        {"<", {}, {"a", "0", ""}},
        {"<=", {}, {"a", ""}},
        {"!=5", {"5", ""}, {"x=5"}},
        {"<>5", {"5"}, {"abc", ""}},
        {"==5", {"=5"}, {"5"}},
        // Numbers as Python reads them; an operand that is no number compares everything as text.
        {">1,5", {"10", "5"}, {"1"}},
        {">=1_000", {"1e3", "1000.5"}, {"999"}},
        {"=nan", {}, {"nan", "NaN", ""}},
        {"<inf", {"1e308", "-5", "abc"}, {"pump", "inf", "nan", ""}},
        {"=123", {"\u0661\u0662\u0663", "\uff11\uff12\uff13"}, {"1 23"}},
        // Leading, trailing and doubled "&", and white space (Unicode's too) around operands.
        {"&>5&", {"9"}, {"5"}},
        {"a&&b", {"ab", "b a"}, {"a", "b"}},
        {"> 5", {"9"}, {"5"}},
        {"\u3000pump\u2003", {"PUMP"}, {"pum"}},
        {"x y", {"x y z"}, {"xy"}},
        // Full lower case: dotted capital I becomes i and a combining dot, a final sigma its own letter.
        {"\u0130", {"\u0130STANBUL", "i\u0307"}, {"istanbul"}},
        {"=\u03b1\u03c2", {"\u0391\u03a3"}, {"\u03b1\u03c3"}},
        {"=\u03c3", {"\u03a3"}, {"\u03c2"}},
        {"\u00e9cole", {"\u00c9COLE"}, {"ecole"}},
        // Code point order: U+FF5E sorts before U+1F600 (in UTF-16 it would not).
        {"<\U0001F600", {"\uff5e", "zzz"}, {"\U0001F601"}},
        {">\uff5e", {"\U0001F600"}, {"~"}},
        // Cells that are no UTF-8 text still filter.
        {"pump", {"PUMP\xff"}, {"\xfe"}},
    };
    for (const Case& c : cases) {
        const auto predicate = _compile_filter(c.box);
        ASSERT_TRUE(predicate.has_value()) << c.box;
        for (const auto& cell : c.accepts) EXPECT_TRUE((*predicate)(cell)) << c.box << " should accept [" << cell << "]";
        for (const auto& cell : c.rejects) EXPECT_FALSE((*predicate)(cell)) << c.box << " should reject [" << cell << "]";
    }
    for (const char* none : {"", "   ", "&", " & \u00a0&\u3000", "&&"}) EXPECT_FALSE(_compile_filter(none)) << none;
}

TEST(FilterLanguage, ConditionsAreCompiledOnceAndStopAtTheFirstFalse) {
    // One compiled predicate serves many cells with the same answer each time.
    const auto p = _compile_filter(">=10 & <20 & !5");
    ASSERT_TRUE(p);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE((*p)("12"));
        EXPECT_FALSE((*p)("15"));
        EXPECT_FALSE((*p)("25"));
    }
    // A single condition is a predicate of its own.
    EXPECT_TRUE(_compile_condition("  =OK ")("ok"));
    EXPECT_FALSE(_compile_condition("=OK")(" ok"));
}

TEST(FilterLanguage, NumbersReadAsPythonsFloat) {
    const Json table = Json::parse(test::read_file(VELQUOR_SOURCE_DIR "/tests/hmi/data_dialogs/data/filter_numbers.json"));
    ASSERT_GT(table.size(), 8u);
    for (const Json& row : table) {
        const std::string text = row[0];
        const auto got = _as_number(text);
        if (row[1].is_null()) {
            EXPECT_FALSE(got.has_value()) << "[" << text << "] read as " << *got;
            continue;
        }
        const double want = std::strtod(row[1].get<std::string>().c_str(), nullptr);
        ASSERT_TRUE(got.has_value()) << "[" << text << "]";
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(*got)) << text;
        } else {
            EXPECT_EQ(*got, want) << text;
            EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text;
        }
    }
}

}  // namespace
}  // namespace velquor
