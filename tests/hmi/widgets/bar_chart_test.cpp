// BarChartWidget: live values on a real canvas, the bar list, the record and the painting.
#include <cmath>
#include <limits>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/bar_chart.h"
#include "hmi/widgets/display_support.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {
namespace {

// Follows BarChartWidget from a value to the screen: a tag update sets the value and the no-value
// mark of the matching bars, and painting turns the value into a share of the axis. Records are
// checked for key order, defaults and refusal of bad input. Where Python's behaviour is the
// measure, a python3 run supplies the expected result. The painting tests work out the layout
// again by its rules and sample single pixels, so a changed margin or colour in the widget has to
// be changed here too.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Reads the stored numbers in bar order. A bar without a usable value gives 0.0 here, so
// _has_value has to be checked beside it.
std::vector<double> values_of(const BarChartWidget& c) {
    std::vector<double> v;
    for (const BarItem& b : c.bars) v.push_back(b._value);
    return v;
}

// Same doubles, NaN matching NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A chart of bars tagged A, A, B and untagged, on a shown canvas.
struct ShownBars {
    Canvas canvas;
    BarChartWidget* chart = new BarChartWidget();

    ShownBars() {
        // A new chart already has one bar, so three calls of add_bar() make four.
        chart->bars[0].tag_name = "A";
        chart->add_bar().tag_name = "A";
        chart->add_bar().tag_name = "B";
        chart->add_bar();
        canvas.add_widget(chart);
        canvas.set_edit_mode(false);
        canvas.resize(400, 300);
    }
};

TEST(BarChart, NewChartDefaults) {
    BarChartWidget c;
    ASSERT_EQ(c.bars.size(), 1u);
    // The record of a bar has three keys; its live value is not among them.
    EXPECT_EQ(c.bars[0].to_dict(), Json::parse(R"({"tag_name": "", "label": "", "color": "#1a56b0"})"));
    EXPECT_EQ(c.bars[0]._value, 0.0);
    EXPECT_EQ(c.widget_label, "Bar Chart");
    EXPECT_EQ(c.font_size(), 8);
    EXPECT_EQ(c.orientation, "Vertical");
    EXPECT_EQ(c.value_min.value(), 0.0);
    EXPECT_EQ(c.value_max.value(), 100.0);
    EXPECT_TRUE(c.show_grid);
    EXPECT_TRUE(c.show_values);
    EXPECT_EQ(c.size(), QSize(220, 160));
    EXPECT_EQ(c.single_tag(), "");
    EXPECT_TRUE(c.all_tags().empty());
    EXPECT_TRUE(WIDGET_REGISTRY().contains("BarChartWidget"));
    EXPECT_EQ(c.to_dict()["type"], "BarChartWidget");
}

TEST(BarChart, LiveValuesReachEveryBarOnTheTag) {
    ShownBars s;
    // Qt paints a visible widget only, so without a shown window the paint counts below would mean
    // nothing.
    ASSERT_TRUE(show_window(s.canvas));
    BarChartWidget& c = *s.chart;
    // Two bars share A and one has no tag, which leaves two names.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"A", "B"}));

    struct Case {
        Json value;
        std::optional<double> reads;  // nullopt: no number, the bar empty with the no-value look
    };
    // Texts read as Python's float() would: outer blanks are dropped, "1_0" is 10, but "1__0" and
    // "1,5" are no numbers. The JSON value true counts as 1, while the text "true" does not.
    const Case cases[] = {
        {7, 7.0},           {true, 1.0},         {false, 0.0},      {" 12.5 ", 12.5},  {"1e3", 1000.0},
        {"1_0", 10.0},      {"inf", kInf},       {"-Infinity", -kInf}, {"nan", kNaN},  {2.75, 2.75},
        {"abc", {}},        {"", {}},            {"1,5", {}},       {"true", {}},      {nullptr, {}},
        {Json::array({1}), {}}, {"1__0", {}},    {Json::object(), {}},
    };
    for (const Case& k : cases) {
        // Sets both tags to numbers that no case expects, so an update that was ignored, or that
        // reached bar B, shows up.
        s.canvas.update_tag("A", 3.0);
        s.canvas.update_tag("B", 4.0);
        const int paints = paints_from(&c, [&] { s.canvas.update_tag("A", k.value); });
        const std::vector<double> got = values_of(c);
        // A value that is no number is stored as 0.0, the same as for false; _has_value tells the
        // two apart.
        const double want = k.reads.value_or(0.0);
        EXPECT_TRUE(same(got[0], want) && same(got[1], want)) << k.value.dump() << " gave " << got[0];
        EXPECT_EQ(c.bars[0]._has_value, k.reads.has_value()) << k.value.dump();
        EXPECT_EQ(c.bars[1]._has_value, k.reads.has_value()) << k.value.dump();
        EXPECT_EQ(got[2], 4.0) << k.value.dump();
        EXPECT_EQ(got[3], 0.0) << "an untagged bar is fed by nothing";
        // Two bars change, yet the chart repaints once.
        EXPECT_EQ(paints, 1) << k.value.dump();
    }

    // The same value again repaints again; another tag, or one differing in case, touches nothing.
    s.canvas.update_tag("A", 12.5);
    EXPECT_EQ(paints_from(&c, [&] { s.canvas.update_tag("A", 12.5); }), 1);
    // Calls the chart directly, so it is the chart's own comparison of names that turns these
    // away.
    EXPECT_EQ(paints_from(&c, [&] { c.receive_tag("a", 99); }), 0);
    EXPECT_EQ(paints_from(&c, [&] { c.receive_tag("Other", 99); }), 0);
    EXPECT_EQ(values_of(c), (std::vector<double>{12.5, 12.5, 4.0, 0.0}));
}

TEST(BarChart, SetValueFeedsTheFirstBar) {
    BarChartWidget c;
    c.add_bar()._value = 5;
    c.add_bar()._value = 6;
    // None of the three bars has a tag: set_value() goes by position and not by name.
    c.set_value(7);
    EXPECT_EQ(values_of(c), (std::vector<double>{7.0, 5.0, 6.0}));
    c.set_value("x");
    EXPECT_EQ(values_of(c), (std::vector<double>{0.0, 5.0, 6.0}));
    EXPECT_FALSE(c.bars[0]._has_value) << "a value that is no number: the no-value look";
    c.bars.clear();
    c.set_value(1);  // no bar: nothing to feed
    EXPECT_EQ(c.single_tag(), "");
    c.set_single_tag("T");
    EXPECT_EQ(c.single_tag(), "") << "with no bars the write has no effect";
}

TEST(BarChart, BarListEdits) {
    BarChartWidget c;
    c.set_single_tag("First");
    EXPECT_EQ(c.bars[0].tag_name, "First");
    c.remove_bar(0);
    EXPECT_EQ(c.bars.size(), 1u) << "the last bar stays";

    c.bars[0].color = "#1a56b0";
    // Giving the second bar another colour sets "#e53935" free again. The next bar takes it,
    // although two bars already exist, so the choice goes by colours in use and not by count.
    c.add_bar().color = "#43a047";
    EXPECT_EQ(c.add_bar().color, "#e53935") << "the first free palette colour";
    c.add_bar().tag_name = "Third";
    c.bars[1].tag_name = "Second";
    // One below the first index, one past the last and far outside: the four bars stay.
    for (long long bad : {-1LL, 4LL, 99LL}) {
        c.remove_bar(bad);
        EXPECT_EQ(c.bars.size(), 4u) << bad;
    }
    c.remove_bar(0);
    EXPECT_EQ(c.single_tag(), "Second") << "the next bar stands for the tag";
    EXPECT_EQ(c.to_dict()["tag_name"], "Second");

    BarChartWidget full;
    // Colours are compared as text, so the capitals leave the first palette entry free.
    full.bars[0].color = "#1A56B0";  // upper case is another text
    EXPECT_EQ(full._next_bar_color(), "#1a56b0");
    full.bars[0].color = "#1a56b0";
    while (full.bars.size() < 8) full.add_bar();
    EXPECT_EQ(full.add_bar().color, "#1a56b0") << "all eight in use: count 8 mod 8";
    // Nine bars now, all eight colours still in use: 9 mod 8 = 1 gives the second palette entry.
    EXPECT_EQ(full.add_bar().color, "#e53935");
}

TEST(BarChart, RecordKeysInOrderAndRoundTrip) {
    BarChartWidget c;
    c.bars[0].tag_name = "Level1";
    c.bars[0].label = "Tank 1";
    BarItem& second = c.add_bar();
    second.tag_name = "Level2";
    // A live value that must not turn up again in the loaded copy.
    second._value = 42;
    c.orientation = "Horizontal";
    c.value_min = -50;
    c.show_values = false;
    const Json d = c.to_dict();
    // Python's dict keeps the order of the JSON text, which makes the key order itself testable.
    // The chart's own keys start at place 22 and tag_name is at place 7, so a key added earlier in
    // the record moves both numbers.
    const Json keys = python_json(R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(json.dumps([list(d)[22:], [list(b) for b in d["bars"]], list(d)[7], d["tag_name"]]))
)PY",
                                  d);
    // Stops here when python3 gave no list, because the lines below index into it.
    ASSERT_TRUE(keys.is_array());
    EXPECT_EQ(keys[0], Json::parse(R"(["orientation", "value_min", "value_max", "show_grid", "show_values", "bars"])"));
    EXPECT_EQ(keys[1], Json::parse(R"([["tag_name", "label", "color"], ["tag_name", "label", "color"]])"));
    EXPECT_EQ(keys[2], "tag_name");
    EXPECT_EQ(keys[3], "Level1");
    // Compares the text, so that -50, set as an integer, is seen to be written with its ".0".
    EXPECT_EQ(json_dumps(d["value_min"]), "-50.0");

    BarChartWidget back;
    back.from_dict(d);
    EXPECT_EQ(back.to_dict(), d);
    EXPECT_EQ(values_of(back), (std::vector<double>{0.0, 0.0})) << "values are never saved";
}

TEST(BarChart, LoadingPartialAndBadRecords) {
    BarChartWidget c;
    for (const char* rec : {R"({"tag_name": "T", "bars": []})", R"({"tag_name": "T"})"}) {
        // Gives the chart more than one bar before loading, so the single bar found afterwards
        // must come from the load.
        c.add_bar().tag_name = "old";
        c.from_dict(Json::parse(rec));
        ASSERT_EQ(c.bars.size(), 1u) << rec;
        // The record's top-level "T" is not carried over to the bar; the tag comes from the list
        // of bars.
        EXPECT_EQ(c.bars[0].to_dict(), BarItem().to_dict()) << rec << ": one untagged bar";
        // A loaded record without a label gives "Widget", not the "Bar Chart" of a new chart.
        EXPECT_EQ(c.widget_label, "Widget") << "no label in the record";
        EXPECT_EQ(c.font_size(), 8) << "no font_size keeps the chart's own";
    }

    // Faults inside the list are tolerated: the entry 7 still makes a bar, with defaults, so four
    // entries give four bars. A minimum above the maximum is kept as it is.
    c.from_dict(Json::parse(R"({"orientation": "vertical", "value_min": 50, "value_max": 10, "bars": [
        {"tag_name": "A", "color": "#43a047"}, {"tag_name": "B", "label": "Bee"}, 7,
        {"tag_name": 3, "label": null}]})"));
    EXPECT_EQ(c.orientation, "vertical") << "stored unchanged";
    EXPECT_EQ(c.value_min.value(), 50.0);
    EXPECT_EQ(c.value_max.value(), 10.0);
    ASSERT_EQ(c.bars.size(), 4u);
    EXPECT_EQ(c.bars[1].color, "#1a56b0") << "a bar without a colour takes the first, not the next free";
    EXPECT_EQ(c.bars[1].label, "Bee");
    EXPECT_EQ(c.bars[2].to_dict(), BarItem().to_dict()) << "an entry that is not a map";
    EXPECT_EQ(c.bars[3].to_dict(), BarItem().to_dict()) << "keys of the wrong kind";
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"A", "B"})) << "at once after loading";

    // At the level of the chart a wrong kind is refused instead: a map for the list, a text for a
    // number, 1 for a boolean, a number for a text, or a record that is no map.
    for (const char* bad : {R"({"bars": {"tag_name": "X"}})", R"({"value_max": "high"})", R"({"show_grid": 1})",
                            R"({"orientation": 2})", R"([1])"}) {
        EXPECT_THROW(c.from_dict(Json::parse(bad)), WidgetRecordError) << bad;
        // A refusal has to come before anything is changed; bars and minimum are still those of
        // the record loaded above.
        EXPECT_EQ(c.bars.size(), 4u) << bad << " leaves the chart as it was";
        EXPECT_EQ(c.value_min.value(), 50.0) << bad;
    }
}

TEST(BarChart, FillRatio) {
    struct Case {
        double value, lo, hi, ratio;
    };
    // The ratio is (value - lo) / span, held to 0..1, with NaN counted as full. For equal or
    // reversed limits the span is 1e-09: 1e-8 on 0..0 would be 10 and becomes 1, and 51 on 50..10
    // is full while 50 is empty.
    const Case cases[] = {
        {25, 0, 100, 0.25}, {kNaN, 0, 100, 1.0}, {kInf, 0, 100, 1.0}, {-kInf, 0, 100, 0.0}, {-10, 0, 100, 0.0},
        {150, 0, 100, 1.0}, {0, -50, 50, 0.5},   {0, 0, 0, 0.0},       {1e-8, 0, 0, 1.0},    {50, 50, 10, 0.0},
        {51, 50, 10, 1.0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(bar_ratio(k.value, k.lo, axis_span(k.lo, k.hi)), k.ratio) << k.value << " on " << k.lo << ".." << k.hi;
}

// python3's ".0f" of the five grid values lo + span * i / 4 (span at least 1e-09).
const char* const kPythonTicks = R"PY(
import json, sys
out = []
for lo, hi in json.loads(sys.stdin.read()):
    span = max(hi - lo, 1e-09)
    out.append([format(lo + span * i / 4, '.0f') for i in range(5)])
print(json.dumps(out))
)PY";

TEST(BarChart, TickTexts) {
    // Halves go to the even neighbour: 12.5 gives "12" and 37.5 gives "38".
    EXPECT_EQ(axis_tick_texts(0, 50), (std::array<std::string, 5>{"0", "12", "25", "38", "50"}));
    // -0.5 rounds to zero but keeps its sign, hence "-0".
    EXPECT_EQ(axis_tick_texts(-1, 1), (std::array<std::string, 5>{"-1", "-0", "0", "0", "1"}));
    EXPECT_EQ(axis_tick_texts(0, 10), (std::array<std::string, 5>{"0", "2", "5", "8", "10"}));
    Json ranges = Json::array();
    // Includes equal and reversed limits, where the five texts come out the same, and 1e15, where
    // steps of 2.5 are still exact in a double.
    for (auto [lo, hi] : std::initializer_list<std::pair<double, double>>{
             {0, 100}, {0, 1}, {-1000, 100}, {0.1, 0.3}, {5, 5}, {50, 10}, {-2.5, 2.5}, {1e15, 1e15 + 10},
             {-0.3, 0.1}, {0, 0.000001}, {7, 9}, {-100, -20}, {12.5, 37.5}, {1.0 / 3, 2.0 / 3}})
        ranges.push_back(Json::array({lo, hi}));
    const Json want = python_json(kPythonTicks, ranges);
    // The loop takes want by the index of ranges, so the sizes have to agree first.
    ASSERT_EQ(want.size(), ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto got = axis_tick_texts(ranges[i][0].get<double>(), ranges[i][1].get<double>());
        EXPECT_EQ(Json(std::vector<std::string>(got.begin(), got.end())), want[i]) << ranges[i].dump();
    }
}

// The vertical layout's plot rectangle, from the layout rules.
QRectF vertical_plot(const BarChartWidget& c) {
    // Font sizes below 6 are laid out as 6.
    const int fs = std::max(6, c.font_size());
    const QFontMetrics fm(QFont(QStringLiteral("Tahoma"), fs));
    // The left margin fits the text of value_max, so it changes when the maximum gets more or
    // fewer digits.
    const double ml = fm.horizontalAdvance(to_qstring(format_fixed(c.value_max, 0))) + 6;
    // Room for the names, for the values if shown, and a gap of 4. At font size 8 that is 12 + 11
    // + 4 = 27.
    const int mb = (fs + 4) + (c.show_values ? fs + 3 : 0) + 4;
    // On the default 220 x 160 chart the plot starts at y = 14 and is 160 - 14 - 27 = 119 high.
    // The floors of 10 keep it from vanishing on a tiny widget.
    return QRectF(ml, fs + 6, std::max(10.0, c.width() - ml - 8), std::max(10, c.height() - (fs + 6) - mb));
}

// Cuts the coordinates down to whole pixels. The colour comes back as "#rrggbb" in lower case, so
// expected values must be written that way.
QString pixel(const QImage& img, double x, double y) {
    return img.pixelColor(static_cast<int>(x), static_cast<int>(y)).name();
}

TEST(BarChart, VerticalBarsStandOnTheSharedAxis) {
    BarChartWidget c;
    c.add_bar();
    c.add_bar();
    c.bars[0]._value = 25;
    c.bars[1]._value = kNaN;
    c.bars[2]._value = -kInf;
    const QRectF plot = vertical_plot(c);
    const double slot = plot.width() / 3;
    // A bar covers 15 % to 85 % of its slot; 0.15 plus half of 0.7 leads to the middle.
    const auto bar_x = [&](int i) { return plot.left() + slot * i + slot * 0.15 + slot * 0.35; };  // centre
    // An eighth below the top, far above the 25 % bar, so colour here means a bar that is nearly
    // full.
    const double top_quarter = plot.top() + plot.height() / 8;
    QImage img = c.grab().toImage();
    EXPECT_EQ(pixel(img, bar_x(1), top_quarter), "#e53935") << "NaN fills the bar";
    EXPECT_EQ(pixel(img, bar_x(2), top_quarter), "#ffffff") << "minus infinity leaves it empty";
    EXPECT_EQ(pixel(img, bar_x(0), top_quarter), "#ffffff");
    // Half way up a bar of 25 %.
    EXPECT_EQ(pixel(img, bar_x(0), plot.bottom() - plot.height() * 0.125), "#1a56b0") << "25 % high";
    EXPECT_EQ(pixel(img, bar_x(0), plot.bottom() - plot.height() * 0.6), "#ffffff");
    EXPECT_EQ(pixel(img, plot.left() + slot * 0.05, plot.bottom() - 5), "#ffffff") << "15 % of the slot is free";
    EXPECT_EQ(pixel(img, plot.left(), plot.top() + plot.height() / 2), "#b0bcd4") << "the plot frame";
    EXPECT_EQ(pixel(img, 0, 80), "#b0bcd4") << "the widget frame";
    EXPECT_EQ(pixel(img, 3, 80), "#f8faff") << "the background";

    // The baseline is value_min, not zero; the range may reach below zero.
    c.value_min = -50;
    c.value_max = 50;
    c.bars[0]._value = 0;
    // The maximum "50" is shorter than "100", so the left margin shrinks and the plot has to be
    // worked out again.
    const QRectF p2 = vertical_plot(c);
    img = c.grab().toImage();
    // Value 0 on -50..50 fills half: coloured at 45 %, white at 55 %. bar_x still uses the old
    // slot width, but the small difference stays well inside the bar.
    EXPECT_EQ(pixel(img, bar_x(0) - plot.left() + p2.left(), p2.bottom() - p2.height() * 0.45), "#1a56b0");
    EXPECT_EQ(pixel(img, bar_x(0) - plot.left() + p2.left(), p2.bottom() - p2.height() * 0.55), "#ffffff");
}

TEST(BarChart, HorizontalBarsGrowFromTheLeft) {
    BarChartWidget c;
    c.orientation = "vertical";  // anything but exactly "Vertical"
    c.bars[0].label = "Flow";
    c.bars[0]._value = 50;
    // This bar has no label, so its tag name is drawn and takes part in the width of the left
    // margin.
    c.add_bar().tag_name = "Pressure_Long_Name";
    c.bars[1]._value = 100;
    const int fs = 8;
    const QFontMetrics fm(QFont(QStringLiteral("Tahoma"), fs));
    // The margin follows the longest name but stops at 40 % of the width, here 88.
    const double ml = std::min(fm.horizontalAdvance(QStringLiteral("Pressure_Long_Name")) + 6.0, 220 * 0.4);
    // Room for the value texts right of the bars, as wide as "100".
    const double mr = 8 + fm.horizontalAdvance(QStringLiteral("100")) + 6;
    const double pw = 220 - ml - mr;
    const double ph = 160 - (fs + 6) - (fs + 6);
    // Two bars share 160 - 14 - 14 = 132 pixels, 66 each, so their middles lie at y = 47 and 113.
    const double slot = ph / 2;
    const auto mid_y = [&](int i) { return (fs + 6) + slot * i + slot / 2; };
    QImage img = c.grab().toImage();
    EXPECT_EQ(pixel(img, ml + pw * 0.25, mid_y(0)), "#1a56b0");
    EXPECT_EQ(pixel(img, ml + pw * 0.65, mid_y(0)), "#ffffff");
    EXPECT_EQ(pixel(img, ml + pw * 0.95, mid_y(1)), "#e53935");
    EXPECT_EQ(pixel(img, ml + pw * 0.4, fs + 6 + slot * 0.05), "#ffffff") << "15 % of the slot is free";

    // Two pixels inside and two outside the right edge: a bar at 100 % ends there and does not run
    // under its value.
    EXPECT_EQ(pixel(img, ml + pw - 2, mid_y(1)), "#e53935");
    EXPECT_NE(pixel(img, ml + pw + 2, mid_y(1)), "#e53935") << "the value column";
    c.show_values = false;
    img = c.grab().toImage();
    // Without values the plot ends at 220 - 8 = 212, so x = 205 is still bar and 215 is
    // background.
    EXPECT_EQ(pixel(img, 205, mid_y(1)), "#e53935") << "the right margin shrinks to 8";
    EXPECT_EQ(pixel(img, 215, mid_y(1)), "#f8faff");
}

TEST(BarChart, OddRecordsPaintWithoutFailing) {
    BarChartWidget c;
    // Smaller than the margins together, with a font below the floor and limits that give no
    // usable span.
    c.resize(12, 12);
    c.set_font_size(2);
    c.value_min = kInf;
    c.value_max = kNaN;
    c.bars[0]._value = kNaN;
    // grab() runs the paint code; getting a picture at all is the test, not what it shows.
    EXPECT_FALSE(c.grab().isNull());
    // With no bars there is no count to divide the plot by, and painting still has to finish.
    c.bars.clear();
    c.orientation = "Horizontal";
    EXPECT_FALSE(c.grab().isNull());
}

}  // namespace
}  // namespace velquor::test
