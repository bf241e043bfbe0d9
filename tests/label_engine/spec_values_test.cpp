/*
 * Checks how a JSON value becomes a whole number and how both label generators use that
 * conversion. The table runs through whole(), which turns a SpecError into an empty optional, so
 * accepted and refused inputs can share one list. The wording of the error is checked apart, and
 * the last test sends such texts through generate_zpl and generate_tspl.
 */
#include "label_engine/spec_values.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "label_engine/label_errors.h"
#include "label_engine/tspl.h"
#include "label_engine/zpl.h"

using namespace velquor::label;
using velquor::Json;

namespace {

// Only SpecError counts as a refusal; an exception of another type still escapes and fails the
// test.
std::optional<std::int64_t> whole(const Json& v) {
    try {
        return whole_number(v, "copies");
    } catch (const SpecError&) {
        return std::nullopt;
    }
}

}  // namespace

TEST(LabelSpecValues, WholeNumberConvention) {
    struct Case {
        Json value;
        std::optional<std::int64_t> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are cut toward zero, so -7.9 gives -7, but a text must be a whole number as it
    // stands: "1.5" is refused although 7.9 passes.
    const Case cases[] = {
        {7.9, 7},
        {-7.9, -7},
        {-0.5, 0},
        {12, 12},
        {"8", 8},
        {true, 1},
        {false, 0},
        {" -5\t", -5},
        {"+3", 3},
        {"0000000000000000000012", 12},
        {"\u00a012\u00a0", 12},
        {"\u3000\u2003 7\n", 7},
        {"1_000", 1000},
        {"\u0661\u0662", 12},  // Arabic-Indic digits, as int() reads them
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"0x10", std::nullopt},
        {"+-1", std::nullopt},
        {"\u200b12", std::nullopt},  // a zero-width space is no white space
        {"99999999999999999999", std::nullopt},
        {inf, std::nullopt},
        {1e19, std::nullopt},
        {Json::array({1}), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(whole(c.value), c.expected) << c.value.dump();
}

TEST(LabelSpecValues, WholeNumberFailureNamesFieldAndValue) {
    try {
        whole_number(Json("12 pcs"), "copies");
        FAIL();
    } catch (const SpecError& e) {
        EXPECT_STREQ(e.what(), "Invalid value for 'copies': '12 pcs'");
    }
}

TEST(LabelSpecValues, GeneratorsReadWholeNumberTextsAsPython) {
    const Json spec = {{"width_mm", 50}, {"height_mm", 30}, {"copies", "0000000000000000000012"},
                       {"darkness", "\u00a012\u00a0"}};
    const std::string zpl = generate_zpl(spec);
    // The newline in the search text keeps a longer count such as ^PQ120 from matching.
    EXPECT_NE(zpl.find("^PQ12\n"), std::string::npos) << zpl;
    EXPECT_NE(zpl.find("~SD12"), std::string::npos) << zpl;
    const std::string tspl = generate_tspl(spec);
    EXPECT_NE(tspl.find("PRINT 12"), std::string::npos) << tspl;
    EXPECT_NE(tspl.find("DENSITY 12"), std::string::npos) << tspl;
}
