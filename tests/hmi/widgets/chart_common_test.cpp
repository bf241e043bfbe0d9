// What the charts share: the bounded sample buffer, the palette rule, relative-time labels and
// Python's fixed-point texts, the legend layout and the store host seam.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QProcess>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/json_codec.h"
#include "hmi/widgets/chart_common.h"
#include "hmi/widgets/display_support.h"

namespace velquor::test {
namespace {

std::vector<double> contents(const SampleRing<double>& r) { return r.to_vector(); }

// Capacity 3 is overrun by two: after 1 to 5 the ring holds 3, 4, 5, while appended() counts all
// five values, including those pushed out.
TEST(ChartCommon, SampleRingKeepsTheNewestOldestFirst) {
    SampleRing<double> r(3);
    EXPECT_TRUE(r.empty());
    for (double v : {1.0, 2.0}) r.append(v);
    EXPECT_EQ(contents(r), (std::vector<double>{1, 2}));
    for (double v : {3.0, 4.0, 5.0}) r.append(v);
    EXPECT_EQ(contents(r), (std::vector<double>{3, 4, 5}));
    EXPECT_EQ(r.newest(), 5.0);
    EXPECT_EQ(r.appended(), 5u);

    // Shrinking a wrapped buffer keeps the newest in order; growing keeps all of them.
    r.resize(2);
    EXPECT_EQ(contents(r), (std::vector<double>{4, 5}));
    // From {4, 5} in a capacity of 5, three appends fill the ring exactly, so nothing is lost yet.
    // Only the 9 that follows pushes out the oldest value, 4.
    r.resize(5);
    for (double v : {6.0, 7.0, 8.0}) r.append(v);
    EXPECT_EQ(contents(r), (std::vector<double>{4, 5, 6, 7, 8}));
    r.append(9.0);
    EXPECT_EQ(contents(r), (std::vector<double>{5, 6, 7, 8, 9}));
    EXPECT_EQ(r.appended(), 9u) << "a resize keeps the counter";

    // The second argument is both how many values to take and the capacity of the copy. Taking 3
    // of {5, 6, 7, 8, 9} gives {7, 8, 9}.
    const SampleRing<double> copy = SampleRing<double>::copy_newest(r, 3);
    EXPECT_EQ(contents(copy), (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_EQ(contents(r).size(), 5u) << "the source is unchanged";
    // slice() takes positions counted from the oldest value, with the end left out: 1 to 3 of {5,
    // 6, 7, 8, 9} gives 6 and 7. A start past the end gives an empty result, not an error.
    EXPECT_EQ(r.slice(1, 3), (std::vector<double>{6, 7}));
    EXPECT_TRUE(r.slice(4, 2).empty());

    // A ring of capacity 0 keeps nothing but still counts what was appended, so a caller can tell
    // that samples arrived.
    SampleRing<double> none(0);
    none.append(1.0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.appended(), 1u);
}

TEST(ChartCommon, SampleRingWithAHugeCapacityAllocatesOnlyWhatIsAppended) {
    // A capacity from a damaged record: preallocating it would throw bad_alloc.
    SampleRing<double> r(std::numeric_limits<std::size_t>::max() / 16);
    for (double v : {1.0, 2.0, 3.0}) r.append(v);
    EXPECT_EQ(contents(r), (std::vector<double>{1, 2, 3}));
    const SampleRing<double> copy = SampleRing<double>::copy_newest(r, std::numeric_limits<std::size_t>::max() / 16);
    EXPECT_EQ(contents(copy), (std::vector<double>{1, 2, 3}));
    // Growing moves only the limit. The three values stay, and no storage may be reserved for the
    // new capacity.
    r.resize(std::numeric_limits<std::size_t>::max() / 8);
    EXPECT_EQ(contents(r), (std::vector<double>{1, 2, 3}));
}

TEST(ChartCommon, PaletteTakesTheFirstUnusedColourThenCountModEight) {
    const std::vector<std::string> all(SERIES_PALETTE.begin(), SERIES_PALETTE.end());
    struct Case {
        std::vector<std::string> used;
        std::string next;
    };
    // With no palette colour free, the number of used entries decides, repeats included: 8 % 8 = 0
    // gives the first colour, 9 % 8 = 1 the second. A colour from outside the palette, such as
    // #ffffff, does not block a palette entry.
    std::vector<std::string> nine = all;
    nine.push_back("#1a56b0");
    const Case cases[] = {
        {{}, "#1a56b0"},
        {{"#1a56b0", "#e53935", "#43a047"}, "#fb8c00"},
        {{"#e53935"}, "#1a56b0"},
        {{"#1A56B0"}, "#1a56b0"},  // case matters
        {{"#1a56b0", "#ffffff", "#43a047"}, "#e53935"},
        {all, "#1a56b0"},
        {nine, "#e53935"},
    };
    for (const Case& c : cases) EXPECT_EQ(next_series_color(c.used), c.next) << c.used.size();
}

TEST(ChartCommon, FormatAgo) {
    // Up to 0.05 s, and for times in the future, the text is "now"; below 120 s it is whole
    // seconds, from there on minutes with one decimal. The unit is chosen before rounding, so
    // 119.6 reads "-120s" and not "-2.0m". Ties go to the even digit: 2.5 gives 2, 3.5 gives 4,
    // and 735 / 60 = 12.25 gives 12.2. The last case comes out just under 120 in floating point
    // and so stays in seconds.
    const std::pair<double, const char*> cases[] = {
        {0.05, "now"},   {0.06, "-0s"},   {119.6, "-120s"}, {120, "-2.0m"},  {3600, "-60.0m"}, {-3, "now"},
        {150, "-2.5m"},  {80, "-80s"},    {2.5, "-2s"},     {3.5, "-4s"},    {100, "-100s"},   {735, "-12.2m"},
        {600 * (1 - 4 / 5.0), "-120s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(format_ago(seconds), text) << seconds;
}

// python3's format(x, '.1f'), format(x, '.0f') and round(x) of each value.
const char* const kPythonFixed = R"PY(
import json, sys
print(json.dumps([[format(v, '.1f'), format(v, '.0f'), round(v)] for v in json.loads(sys.stdin.read())]))
)PY";

// Two kinds of value are hard here: exact ties such as 0.25 and 2.5, which go to the even digit,
// and decimals that binary cannot hold, such as 0.15, which is stored slightly low and prints as
// 0.1. Rounding by adding a half would fail on both.
TEST(ChartCommon, FixedTextsAndRoundingMatchPython) {
    Json values = Json::array();
    for (double v : {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 10.5, 11.5, 22.5, 0.05, 0.15, 0.25, 0.35, 12.25, 12.35, 119.6,
                     119.5, 2.45, 9.5, 12.2, 17.75, 20.5, -0.05, 1e15 + 0.5, 99.95, 1234.5678, 3.75, -7.25})
        values.push_back(v);
    // Adds an even sweep from 0.025 to 2.975. The whole list goes to Python in one call, as
    // starting an interpreter for each value would be slow.
    for (int i = 0; i < 60; ++i) values.push_back(i * 0.05 + 0.025);
    const Json expected = python_json(kPythonFixed, values);
    // Must stop the test, since the loop below reads both lists by the same position.
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i].get<double>();
        EXPECT_EQ(format_fixed(v, 1), expected[i][0].get<std::string>()) << v;
        EXPECT_EQ(format_fixed(v, 0), expected[i][1].get<std::string>()) << v;
        EXPECT_EQ(round_count(v), expected[i][2].get<std::int64_t>()) << v;
    }
}

TEST(ChartCommon, LegendRowsWrapAtThePlotWidth) {
    const QFont font(QStringLiteral("Tahoma"), 7);
    const QFontMetrics fm(font);
    const int fs = 7;
    EXPECT_EQ(legend_text("Flow", "T1").toStdString(), "Flow");
    EXPECT_EQ(legend_text("", "T1").toStdString(), "T1");
    // With neither a name nor a tag the legend shows a long dash, and the suffix is still added
    // after it.
    EXPECT_EQ(legend_text("", "", " (R)"), QStringLiteral("\u2014 (R)"));

    // The indexes 0, 2, 3 leave a gap on purpose: a row must carry the caller's series index, not
    // the position in the entry list.
    const auto entry = [](std::size_t i, const char* text) { return LegendEntry{i, QString::fromUtf8(text), Qt::red}; };
    const std::vector<LegendEntry> entries{entry(0, "A"), entry(2, "BB"), entry(3, "CCC")};
    // Widths are measured at run time and the cases are built from them, so they hold for whatever
    // font Qt puts in place of a missing Tahoma.
    const int wa = legend_entry_width(fm, fs, QStringLiteral("A"));
    const int wb = legend_entry_width(fm, fs, QStringLiteral("BB"));
    const int wc = legend_entry_width(fm, fs, QStringLiteral("CCC"));
    EXPECT_EQ(wa, fs + 2 + 6 + fm.horizontalAdvance(QStringLiteral("A")) + 14);

    struct Case {
        double pw;
        std::vector<std::vector<std::size_t>> rows;
    };
    // An entry needs its full width, the trailing space included, even at the end of a row: a plot
    // one pixel narrower than the sum sends the last entry to a new row.
    const Case cases[] = {
        {static_cast<double>(wa + wb + wc), {{0, 2, 3}}},      // exactly fits
        {static_cast<double>(wa + wb + wc - 1), {{0, 2}, {3}}},
        {static_cast<double>(wa + wb), {{0, 2}, {3}}},
        {1.0, {{0}, {2}, {3}}},  // each wider than the plot, each alone
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::size_t>> got;
        for (const auto& row : legend_rows(fm, fs, c.pw, entries)) {
            got.emplace_back();
            for (const LegendEntry& e : row) got.back().push_back(e.index);
        }
        EXPECT_EQ(got, c.rows) << c.pw;
    }
    EXPECT_TRUE(legend_rows(fm, fs, 500, {}).empty());
    EXPECT_EQ(legend_height(fs, 0), fs + 4) << "an empty legend keeps one row";
    EXPECT_EQ(legend_height(fs, 3), 3 * (fs + 4));
}

// An axis's labels are thinned, never stacked: the first stays, each next one only when it keeps
// the gap from the last one drawn, and the last one stands in for its neighbour.
TEST(ChartCommon, AxisLabelsThatWouldCollideAreLeftOut) {
    struct Case {
        const char* what;
        std::vector<double> centres;
        std::vector<bool> shown;
    };
    // Labels 10 tall, 2 apart at least.
    const Case cases[] = {
        {"room for all", {100, 75, 50, 25, 0}, {true, true, true, true, true}},
        {"every other one", {40, 30, 20, 10, 0}, {true, false, true, false, true}},
        {"only the ends", {20, 15, 10, 5, 0}, {true, false, false, false, true}},
        {"too short for two", {8, 6, 4, 2, 0}, {true, false, false, false, false}},
        {"the last replaces its neighbour", {0, 12, 24, 36, 44}, {true, true, true, false, true}},
        {"one label", {5}, {true}},
    };
    // Centres must be 10 + 2 = 12 apart. In the fifth case 44 is only 8 from 36, so 36 gives way
    // to the last label, which is then 20 from 24. At a length of 8 the two ends cannot both fit,
    // and the first wins.
    for (const Case& c : cases) EXPECT_EQ(spaced_tick_labels(c.centres, 10), c.shown) << c.what;
    // Whatever the axis, no two labels drawn overlap, and both ends are labelled when they can be.
    for (double length = 0; length <= 120; length += 0.5) {
        std::vector<double> centres;
        for (int i = 0; i <= 4; ++i) centres.push_back(length * (1 - i / 4.0));
        const std::vector<bool> shown = spaced_tick_labels(centres, 10);
        std::vector<double> drawn;
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i]) drawn.push_back(centres[i]);
        // Centres run downwards here, so the difference is positive; the 1e-9 allows for rounding
        // in the computed positions.
        for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i - 1] - drawn[i], 12 - 1e-9) << length;
        EXPECT_TRUE(shown.front());
        // The last label appears exactly when the axis has room for both ends. Below 12 only the
        // first is drawn, even at length 0.
        EXPECT_EQ(shown.back(), length >= 12) << length;
    }
}

TEST(ChartCommon, PolylineDropsOnlyPointsWithinTheTolerance) {
    std::vector<QPointF> line;
    // The points follow y = 2x with every odd one raised by 0.05, which is about 0.02 from the
    // line when measured at right angles. That is well within 0.2, so only the two ends remain.
    for (int i = 0; i <= 100; ++i) line.emplace_back(i, 2 * i + (i % 2 ? 0.05 : 0.0));
    EXPECT_EQ(simplify_polyline(line, 0.2), (std::vector<QPointF>{line.front(), line.back()}));
    line[40].setY(line[40].y() + 3);  // a spike
    // On slope 2 a vertical offset of 0.5 is 0.5 / sqrt(5) = 0.22 at right angles, just beyond the
    // tolerance of 0.2, so this point must survive.
    line[70].setY(line[70].y() - 0.5);
    const std::vector<QPointF> kept = simplify_polyline(line, 0.2);
    EXPECT_NE(std::find(kept.begin(), kept.end(), line[40]), kept.end());
    EXPECT_NE(std::find(kept.begin(), kept.end(), line[70]), kept.end());
    // Every point left out lies within the tolerance of the kept line at its x.
    for (const QPointF& pt : line) {
        // The search relies on the kept points staying in rising x order. It finds the kept
        // segment around pt; a point that was itself kept needs no check.
        auto hi = std::lower_bound(kept.begin(), kept.end(), pt, [](QPointF a, QPointF b) { return a.x() < b.x(); });
        if (hi == kept.begin() || hi->x() == pt.x()) continue;
        const QPointF a = *(hi - 1), b = *hi;
        const double y = a.y() + (b.y() - a.y()) * (pt.x() - a.x()) / (b.x() - a.x());
        // The tolerance is a perpendicular distance, while this compares heights. On a line of
        // slope 2 the height difference is larger by sqrt(1 + 2 * 2) = sqrt(5).
        EXPECT_LT(std::fabs(y - pt.y()), 0.2 * std::sqrt(5.0)) << pt.x();
    }
    const std::vector<QPointF> two{{0, 0}, {1, 1}};
    EXPECT_EQ(simplify_polyline(two, 0.2), two);
}

TEST(ChartCommon, StoreHostIsFoundThroughTheWindowsOutward) {
    FakeStoreHost host;
    auto* inner = new QWidget(&host);
    auto* leaf = new QWidget(inner);
    EXPECT_EQ(find_chart_store_host(leaf), &host);

    // A popup is a window of its own; its parent sits in the host's window.
    auto* popup = new QDialog(inner);
    auto* on_popup = new QWidget(popup);
    // Makes sure the popup really is a separate window; otherwise the lookup would reach the host
    // directly and the step outward through the parent would go untested.
    ASSERT_EQ(on_popup->window(), popup);
    EXPECT_EQ(find_chart_store_host(on_popup), &host);
    // A dialog opened from a dialog: the search has to leave two windows before it reaches the
    // host.
    auto* nested = new QDialog(on_popup);
    EXPECT_EQ(find_chart_store_host(new QWidget(nested)), &host);

    // A canvas that is never shown is its own window and sits in none.
    QWidget report;
    EXPECT_EQ(find_chart_store_host(new QWidget(&report)), nullptr);
    EXPECT_EQ(find_chart_store_host(nullptr), nullptr);
}

}  // namespace
}  // namespace velquor::test
