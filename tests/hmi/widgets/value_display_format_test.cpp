// The value display widgets' number texts against python3, which defines them, and the shared
// value-matching rules.
#include <cmath>
#include <limits>

#include <QLabel>
#include <QProcess>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/gauge.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/numeric_display.h"

namespace velquor::test {
namespace {

// For each [value, decimals]: the fixed and exponent texts, the gauge reading, int() and the
// label's value text, as the Python original computes them.
const char* const kPythonTable = R"PY(
import json, math, sys
out = []
for v, d in json.loads(sys.stdin.read()):
    label = str(int(v)) if math.isfinite(v) and v == int(v) else str(v)
    out.append(["%.*f" % (d, v), "%.*E" % (d, v), "%.1f" % v,
                str(int(v)) if math.isfinite(v) else None, label])
sys.stdout.write(json.dumps(out))
)PY";

// Runs the script once for the whole batch: the cases go to Python's stdin as JSON and one row of
// texts comes back for each, in the same order, so the caller pairs the two by index.
Json python_table(const Json& cases) {
    QProcess p;
    p.start(QStringLiteral(VELQUOR_PYTHON), {QStringLiteral("-c"), QString::fromUtf8(kPythonTable)});
    const std::string in = json_dumps(cases);
    p.write(in.data(), static_cast<qint64>(in.size()));
    // The script reads stdin to its end before it computes anything. With the channel left open
    // Python would go on waiting for input and the wait below would use up its 30 seconds.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    const QByteArray out = p.readAllStandardOutput();
    return json_loads(std::string(out.constData(), static_cast<std::size_t>(out.size())));
}

TEST(ValueDisplayFormat, TextsMatchPython) {
    const double inf = std::numeric_limits<double>::infinity();
    // Chosen for rounding and range. 2.5 and 3.5 are exact ties that "%.0f" takes to the even
    // digit, "2" and "4"; 2.675 is stored slightly below its decimal form, so two decimals give
    // "2.67"; -0.04 keeps its sign as "-0.0" at one decimal. 5e-324 and 1.7976931348623157e308 are
    // the smallest and largest positive doubles.
    const double values[] = {0.0,   -0.0,     2.5,     3.5,      0.5,        1.5,       2.675,       1.005,
                             0.125, 0.35,     2.25,    99.95,    -0.04,      -0.001,    3.14159,     0.000456,
                             1.32e-10, 1e20,  1e22,    123456789.125, -1.5,  70.0,      70.5,        1e-05,
                             0.1,   5e-324,   1.7976931348623157e308, -2.5e-7, 12345.6789, std::nan(""), inf, -inf};
    Json cases = Json::array();
    for (double v : values)
        for (int d : {0, 1, 2, 3, 6, 17}) cases.push_back(Json::array({v, d}));
    const Json expected = python_table(cases);
    ASSERT_TRUE(expected.is_array());
    // The loop below indexes both arrays with the same i, so a short answer has to stop the test
    // here.
    ASSERT_EQ(expected.size(), cases.size());

    NumericDisplay display;
    Gauge gauge;
    // With infinite limits no number of the table, the infinities included, lies outside the
    // gauge's range.
    gauge.tag_min = -inf;
    gauge.tag_max = inf;
    StaticLabel label;
    label.tag_name = "T";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const double v = cases[i][0].get<double>();
        const int d = cases[i][1].get<int>();
        const Json& want = expected[i];
        const std::string where = json_dumps(cases[i]);
        display.decimals = d;
        display.notation = "fixed";
        display.set_value(Json(v));
        EXPECT_EQ(to_std(display._lbl_value->text()), want[0].get<std::string>()) << where;
        // The value is not set again: the exponent text has to follow from the value already held
        // and the notation alone.
        display.notation = "scientific";
        EXPECT_EQ(display._format_value(), want[1].get<std::string>()) << where;
        // The gauge, integer and label texts do not depend on the decimals, so they are the same
        // in all six rows of a value and are checked in its first one.
        if (d != 0) continue;
        gauge.set_value(Json(v));
        if (!std::isnan(v)) {
            EXPECT_EQ(gauge._reading_text(), want[2].get<std::string>()) << where;
        }
        // Null stands for NaN and the infinities, which Python's int() refuses.
        if (!want[3].is_null()) {
            EXPECT_EQ(truncated_integer_text(v), want[3].get<std::string>()) << where;
        }
        label.receive_tag("T", Json(v));
        EXPECT_EQ(to_std(label._full_text()), want[4].get<std::string>()) << where;
        // What a box too small for the whole number shows is its start and an ellipsis, never a
        // number broken over lines.
        const std::string shown = to_std(label._label->text());
        if (shown != want[4].get<std::string>()) {
            // The ellipsis is three bytes in UTF-8, and the sizes below count bytes. Number texts
            // are ASCII, so cutting those three bytes off leaves whole characters.
            const std::string ellipsis = "\xE2\x80\xA6";
            ASSERT_GT(shown.size(), ellipsis.size()) << where;
            EXPECT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis) << where;
            // rfind with position 0 can match only at the very start, so a result of 0 means that
            // the shown part is a prefix of the full number.
            EXPECT_EQ(want[4].get<std::string>().rfind(shown.substr(0, shown.size() - ellipsis.size()), 0), 0u)
                << shown << " at " << where;
        }
    }
}

TEST(ValueDisplayFormat, DecimalsOutsideWhatADoubleCarriesAreHeldAt0To17) {
    // -3 counts as 0 decimals, and the tie 2.5 then goes to the even 2.
    EXPECT_EQ(format_fixed(2.5, -3), "2");
    EXPECT_EQ(format_fixed(0.1, 40), "0.10000000000000001");
    // 17 decimals after the leading digit make 18 significant digits, one more than the fixed text
    // of 0.1 above shows.
    EXPECT_EQ(format_scientific(0.1, 1000000), "1.00000000000000006E-01");
    EXPECT_EQ(format_scientific(-0.1, -1), "-1E-01");
    // The infinities and NaN, whose sign Python never shows for NaN.
    EXPECT_EQ(format_fixed(-std::nan(""), 2), "nan");
    // The exponent form writes the special values in capitals, as Python's "%E" does; the fixed
    // form keeps them small.
    EXPECT_EQ(format_scientific(-std::numeric_limits<double>::infinity(), 2), "-INF");
    EXPECT_EQ(truncated_integer_text(std::nan("")), "nan");
}

TEST(ValueMatchRule, NumbersByValueOtherwiseTextExactly) {
    struct Case {
        Json value;
        Json target;
        bool matches;
    };
    // Two sides that both read as numbers compare by value, with outer blanks ignored: " 1 "
    // matches "+1". Otherwise the texts must be identical, so "Idle " does not match "Idle". A
    // boolean counts as 1 or 0 and also matches by Python's spelling, "True" but not "true". Hex,
    // digit separators and thousands commas are not numbers here, an empty target matches nothing,
    // and NaN does not match even its own text.
    const Case cases[] = {
        {1, "1", true},          {1.0, "1", true},        {true, "1", true},      {"1", "1.0", true},
        {" 1 ", "+1", true},     {1, "1e0", true},        {true, "True", true},   {true, "true", false},
        {false, "0", true},      {"Running", "running", false}, {"Running", "Running", true},
        {"ON", "ON", true},      {"ON", "on", false},     {1, "", false},         {"", "", false},
        {std::nan(""), "nan", false}, {"nan", "nan", false}, {"inf", "Infinity", true},
        {"1,000", "1000", false}, {"0x10", "16", false},  {"1_0", "10", false},   {2, 2, true},
        {"2.0", 2, true},        {"abc", 2, false},       {Json(nullptr), "1", false}, {"1 ", "1", true},
        {1.5, "1.5", true},      {"Idle ", "Idle", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_matches(c.value, c.target), c.matches) << json_dumps(c.value) << " vs " << json_dumps(c.target);
}

TEST(ValueMatchRule, ColourRangesAreInclusiveAndOpenWhenBlank) {
    struct Case {
        Json entry;
        Json value;
        bool matches;
    };
    // A missing, null or blank bound leaves its side open, but a bound that is text and no number,
    // such as "ten", makes the entry match nothing. Crossed bounds are not swapped: 7 is below the
    // minimum 10 and so fails 10 to 5. A value may be numeric text or a boolean, true counting as
    // 1.
    const Case cases[] = {
        {Json{{"min", 0}, {"max", 50}}, 50, true},
        {Json{{"min", 0}, {"max", 50}}, 0, true},
        {Json{{"min", 0}, {"max", 50}}, 50.5, false},
        {Json{{"min", 0}, {"max", 50}}, -0.1, false},
        {Json{{"min", ""}, {"max", ""}}, -1e300, true},
        {Json{{"min", nullptr}}, "12", true},
        {Json::object(), true, true},
        {Json{{"min", "10"}, {"max", " 20 "}}, 15, true},
        {Json{{"min", 10}, {"max", 5}}, 7, false},
        {Json{{"min", "ten"}}, 7, false},
        {Json{{"min", 0}, {"max", 100}}, "abc", false},
        {Json{{"min", 0}, {"max", 100}}, std::nan(""), false},
        {Json{{"min", 1}, {"max", 1}}, "1.0", true},
        {Json{{"min", 1}, {"max", 1}}, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(color_range_matches(c.entry, c.value), c.matches) << json_dumps(c.entry) << " " << json_dumps(c.value);
}

TEST(ValueMatchRule, TagValuesCompareAsPythonDoes) {
    EXPECT_TRUE(values_equal(1, 1.0));
    EXPECT_TRUE(values_equal(true, 1));
    // Stricter than value_matches, which takes the number 1 and the text "1" as a match.
    EXPECT_FALSE(values_equal(1, "1"));
    EXPECT_FALSE(values_equal(std::nan(""), std::nan("")));
    EXPECT_TRUE(values_equal("a", "a"));
    EXPECT_FALSE(values_equal(Json(nullptr), 0));
    EXPECT_TRUE(values_equal(Json(9007199254740993LL), Json(9007199254740993LL)));
    // 9007199254740993 is 2^53 + 1, which no double can hold. Compared as doubles, both sides
    // would become 9007199254740992 and look equal, so integers have to be compared as integers.
    EXPECT_FALSE(values_equal(Json(9007199254740993LL), Json(9007199254740992LL)));
}

}  // namespace
}  // namespace velquor::test
