// StoredXYChartWidget: the pull from the X-Y store and its append detection, clearing, the
// refresh timer, the record and the painting of one and two traces.
#include <algorithm>
#include <cmath>
#include <limits>

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/stored_xy_chart.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {
namespace {

constexpr double kStoredInf = std::numeric_limits<double>::infinity();
const double kStoredNaN = std::nan("");

// An entry of `capacity` with the points x = y1 = start, start + 1, ... (count of them).
XyChartEntry xy_entry_of(std::size_t count, std::size_t capacity = 200, double start = 0) {
    // With the default start, xy_entry_of(3) holds x = 0, 1, 2. The third member stays empty, so
    // these points carry no second value. The callers keep count at or below capacity; a larger
    // count would push out the oldest points.
    XyChartEntry e(capacity);
    for (std::size_t i = 0; i < count; ++i) e.append({start + static_cast<double>(i), start + static_cast<double>(i), {}});
    return e;
}

// Index 0 is the oldest point, so the result lists the x values in the order they were appended.
std::vector<double> xs(const XyChartEntry& points) {
    std::vector<double> out;
    for (std::size_t i = 0; i < points.size(); ++i) out.push_back(points[i].x);
    return out;
}

// Both ends are included: range(150, 199) gives 50 values. Stepping by 1 is exact for the whole
// numbers used here.
std::vector<double> range(double from, double to) {
    std::vector<double> out;
    for (double v = from; v <= to; v += 1) out.push_back(v);
    return out;
}

// A chart on a real canvas inside a fake store host window, in Edit mode until told.
struct HostedChart {
    // Must stay the first member: members are initialised in declaration order, and the canvas
    // takes the address of host as its parent.
    FakeStoreHost host;
    Canvas* canvas = new Canvas(&host);
    StoredXYChartWidget* chart = new StoredXYChartWidget();

    HostedChart() {
        // The names are set before the chart joins the canvas. A test that changes them afterwards
        // has to call invalidate_tag_index() itself.
        chart->x_tag_name = "X";
        chart->y_tag_name = "Y";
        canvas->add_widget(chart);
    }
    // Indexing the store creates a missing entry, so merely calling this ends the "no entry"
    // state. Tests of a missing entry must pull, or use count(), before the first call. The
    // reference must not be kept across a clear() of the store.
    XyChartEntry& entry() { return host.xy_store[chart->widget_id]; }
};

TEST(StoredXYChart, NewChartDefaults) {
    StoredXYChartWidget c;
    EXPECT_TRUE(c.edit_mode());
    EXPECT_FALSE(c._refresh_timer->isActive());
    EXPECT_TRUE(c._points.empty());
    EXPECT_EQ(c._points.capacity(), 200u);
    // -1 stands for "no pull yet" and differs from the 0 left by a pull that found a store but no
    // entry.
    EXPECT_EQ(c._last_pulled_len, -1);
    EXPECT_EQ(c.widget_label, "Stored X-Y Chart");
    EXPECT_EQ(c.font_size(), 8);
    EXPECT_EQ(c.size(), QSize(220, 180));
    EXPECT_EQ(c.sample_interval_ms, 500);
    EXPECT_EQ(c.point_color2, "#e53935");
    EXPECT_TRUE(c.all_tags().empty());
    c.tag_name = "Base";
    c.x_tag_name = "X";
    c.y2_tag_name = "X";
    // X is named for both the x and the y2 series and appears once; the y name is still empty and
    // is left out.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"X"})) << "each name once; the base tag plays no part";
    EXPECT_TRUE(WIDGET_REGISTRY().contains("StoredXYChartWidget"));
}

TEST(StoredXYChart, PullLoadsEachChangeOfTheEntry) {
    HostedChart h;
    StoredXYChartWidget& c = *h.chart;
    // Put straight into the chart's buffer, never into the store. A load replaces the whole
    // buffer, so a sentinel that survives a pull proves that nothing was loaded, and one that is
    // gone proves a load.
    const XyPoint sentinel{-1, -1, {}};

    // No entry: the first pull empties the buffer; later ones load nothing.
    c._points.append(sentinel);
    // Nothing has called entry() yet, so the store really has no key for this chart. The change of
    // the recorded length from -1 to 0 is what makes this first pull act.
    c._pull_points();
    EXPECT_TRUE(c._points.empty());
    EXPECT_EQ(c._last_pulled_len, 0);
    c._points.append(sentinel);
    c._pull_points();
    EXPECT_EQ(c._points.size(), 1u) << "nothing appended yet: no load";

    // The entry grows: every pull after a new sample loads it.
    h.entry() = xy_entry_of(3);
    c._pull_points();
    EXPECT_EQ(xs(c._points), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(c._last_pulled_len, 3);

    // Full (200 of 200): one more sample keeps the length and is loaded all the same.
    h.entry() = xy_entry_of(200);
    c._pull_points();
    ASSERT_EQ(c._points.size(), 200u);
    // The entry drops x = 0 and takes 500, staying at 200 points. Comparing lengths alone would
    // see 200 against 200 and miss the sample.
    h.entry().append({500, 500, {}});
    c._pull_points();
    ASSERT_EQ(c._points.size(), 200u);
    EXPECT_EQ(c._points.newest().x, 500);
    EXPECT_EQ(c._points[0].x, 1) << "the buffer holds the entry's newest points";

    // Unchanged: no copy and no repaint.
    c._points.append(sentinel);
    // The window has to be on screen before paints are counted; on a hidden chart the zero
    // expected next would prove nothing.
    ASSERT_TRUE(show_window(h.host));
    EXPECT_EQ(paints_from(&c, [&] { c._pull_points(); }), 0);
    EXPECT_EQ(c._points.newest().x, -1);

    // A new store whose entry reaches the old length is loaded too.
    h.host.xy_store.clear();
    // The replacement entry has 200 points, just like the old one, so the length cannot reveal the
    // change. The generation number marks the store as a new one.
    h.host.xy_generation++;
    h.entry() = xy_entry_of(200, 200, 1000);
    EXPECT_EQ(paints_from(&c, [&] { c._pull_points(); }), 1);
    EXPECT_EQ(c._points[0].x, 1000);

    // The copy is the chart's own.
    h.entry().append({9, 9, {}});
    // The entry's newest x is now 9, while the buffer still ends at 1000 + 199 = 1199.
    EXPECT_EQ(c._points.newest().x, 1199);
}

TEST(StoredXYChart, EntryBeyondTheChartsCapacity) {
    HostedChart h;
    StoredXYChartWidget& c = *h.chart;
    c.from_dict(Json::parse(R"({"max_points": 1, "x_tag_name": "X", "y_tag_name": "Y"})"));
    h.entry() = xy_entry_of(2, 2);
    c._pull_points();
    EXPECT_EQ(xs(c._points), (std::vector<double>{1}));
    // The recorded length is what the buffer kept, 1, and not the entry's 2. Change detection that
    // simply compared it with the entry's size would reload at every pull, which the paint count
    // below rules out.
    EXPECT_EQ(c._last_pulled_len, 1);
    ASSERT_TRUE(show_window(h.host));
    EXPECT_EQ(paints_from(&c, [&] { c._pull_points(); }), 0) << "an unchanged entry is not loaded again";

    // Loading a record does not apply the limits of set_max_points(), which would turn 5000 into
    // 1000. The buffer therefore has to cope with any stored capacity, including the negative one
    // further down.
    c.from_dict(Json::parse(R"({"max_points": 5000})"));
    EXPECT_EQ(c.max_points, 5000) << "taken as stored";
    EXPECT_EQ(c._points.capacity(), 5000u);
    h.entry() = xy_entry_of(1000, 1000);
    c._pull_points();
    EXPECT_EQ(c._points.size(), 1000u);

    c.from_dict(Json::parse(R"({"max_points": -3})"));
    c._pull_points();
    EXPECT_TRUE(c._points.empty()) << "a negative capacity keeps nothing";
}

TEST(StoredXYChart, TagBroadcastsPullInEitherMode) {
    HostedChart h;
    StoredXYChartWidget& c = *h.chart;
    // The fixture's X and Y are blanked so that Y2 is the only name the chart can answer to.
    c.x_tag_name = "";
    c.y_tag_name = "";
    c.y2_tag_name = "Y2";
    // The names changed after add_widget(), so the canvas must rebuild its index before a
    // broadcast of Y2 can reach the chart.
    h.canvas->invalidate_tag_index();
    h.entry() = xy_entry_of(2);
    h.canvas->update_tag("Other", 1);
    EXPECT_TRUE(c._points.empty());
    // This call bypasses the canvas index and shows that the chart itself also turns away names it
    // does not use.
    c.receive_tag("Other", 1);
    EXPECT_TRUE(c._points.empty());
    // The broadcast only triggers the pull: the text sent as its value appears nowhere, and the
    // points come from the store entry.
    h.canvas->update_tag("Y2", "ignored");
    EXPECT_EQ(xs(c._points), (std::vector<double>{0, 1})) << "in Edit mode too";
}

TEST(StoredXYChart, ModeSwitchDrivesTheRefreshTimer) {
    HostedChart h;
    StoredXYChartWidget& c = *h.chart;
    h.entry() = xy_entry_of(2);
    h.canvas->set_edit_mode(false);
    EXPECT_EQ(xs(c._points), (std::vector<double>{0, 1})) << "entering Run mode pulls at once";
    EXPECT_TRUE(c._refresh_timer->isActive());
    EXPECT_EQ(c._refresh_timer->interval(), 300);

    h.entry().append({2, 2, {}});
    // Raises the timer's signal within this call, so the test checks the connection without
    // waiting out the 300 ms interval.
    QMetaObject::invokeMethod(c._refresh_timer, "timeout", Qt::DirectConnection);
    EXPECT_EQ(xs(c._points), (std::vector<double>{0, 1, 2})) << "the timer's tick is the pull";

    h.canvas->set_edit_mode(true);
    EXPECT_FALSE(c._refresh_timer->isActive());
    EXPECT_EQ(c._points.size(), 3u) << "Edit mode keeps the trace";

    // A chart added to a canvas in Run mode starts at once.
    h.canvas->set_edit_mode(false);
    auto* late = new StoredXYChartWidget();
    // The entry is stored before add_widget(), because the chart pulls as it joins a canvas in Run
    // mode. The four points checked below arrive without any tick.
    h.host.xy_store[late->widget_id] = xy_entry_of(4);
    h.canvas->add_widget(late);
    EXPECT_TRUE(late->_refresh_timer->isActive());
    EXPECT_EQ(late->_points.size(), 4u);
}

TEST(StoredXYChart, ClearEmptiesTheEntryInPlace) {
    HostedChart h;
    StoredXYChartWidget& c = *h.chart;
    // The entry's capacity of 50 differs from the buffer's 200 on purpose: clearing must leave
    // both capacities as they were, and equal numbers would hide a mix-up.
    h.entry() = xy_entry_of(5, 50);
    h.host.xy_store["other"] = xy_entry_of(3);
    c._pull_points();
    c.clear_points();
    EXPECT_TRUE(c._points.empty());
    EXPECT_EQ(c._points.capacity(), 200u);
    EXPECT_EQ(c._last_pulled_len, 0);
    // Has to come before the next entry() call, which would silently create a key that clearing
    // had removed.
    ASSERT_EQ(h.host.xy_store.count(c.widget_id), 1u) << "the entry stays";
    EXPECT_TRUE(h.entry().empty());
    EXPECT_EQ(h.entry().capacity(), 50u);
    EXPECT_EQ(h.host.xy_store["other"].size(), 3u);

    c._pull_points();
    EXPECT_TRUE(c._points.empty());
    h.entry().append({7, 7, {}});
    // The recorded length is 0 after the clear, so the entry's growth from 0 to 1 counts as a
    // change.
    c._pull_points();
    EXPECT_EQ(xs(c._points), (std::vector<double>{7})) << "the next sample is loaded";
}

TEST(StoredXYChart, ChartsOnPopupsFindTheStoreAndReportCanvasesNone) {
    FakeStoreHost host;
    auto* inside = new QWidget(&host);
    // A QDialog is a window of its own even with a parent, so window() called from the canvas
    // stops at the dialog. The host is only reached by going on through the parents: canvas,
    // dialog, inner widget, host.
    auto* popup = new QDialog(inside);
    auto* popup_canvas = new Canvas(popup);
    auto* chart = new StoredXYChartWidget();
    popup_canvas->add_widget(chart);
    host.xy_store[chart->widget_id] = xy_entry_of(3);
    popup_canvas->set_edit_mode(false);
    EXPECT_EQ(xs(chart->_points), (std::vector<double>{0, 1, 2})) << "a popup is a window inside the host";

    Canvas report;  // never shown, its own window
    auto* on_report = new StoredXYChartWidget();
    // Shares the id of a chart that does have an entry, so the empty result below can only come
    // from the store being out of reach and not from an unknown id.
    on_report->widget_id = chart->widget_id;
    report.add_widget(on_report);
    report.set_edit_mode(false);
    EXPECT_TRUE(on_report->_refresh_timer->isActive());
    EXPECT_TRUE(on_report->_points.empty());
    // Compare the 0 recorded when a store exists but lacks the entry: without a store the pull
    // leaves even the recorded length alone.
    EXPECT_EQ(on_report->_last_pulled_len, -1) << "no store: nothing changes";
    // The report generator hands the entry over itself.
    on_report->load_points(host.xy_store.at(chart->widget_id));
    EXPECT_EQ(on_report->_points.size(), 3u);
    on_report->clear_points();
    EXPECT_TRUE(on_report->_points.empty());
    EXPECT_EQ(host.xy_store.at(chart->widget_id).size(), 3u) << "only the buffer";
}

TEST(StoredXYChart, SetMaxPointsClampsAndKeepsTheNewest) {
    StoredXYChartWidget c;
    c.load_points(xy_entry_of(200));
    c.set_max_points(50);
    EXPECT_EQ(xs(c._points), range(150, 199));
    EXPECT_EQ(c._last_pulled_len, 200) << "left for the next pull to compare";
    // Pairs of requested and resulting capacity; the setter holds it within 2 to 1000.
    for (auto [n, got] : std::initializer_list<std::pair<long long, long long>>{{0, 2}, {5000, 1000}, {-7, 2}, {300, 300}}) {
        c.set_max_points(n);
        EXPECT_EQ(c.max_points, got) << n;
        EXPECT_EQ(c._points.capacity(), static_cast<std::size_t>(got)) << n;
    }
    // The first case, 0, cut the 50 points to 2. Raising the capacity afterwards makes room but
    // brings no dropped points back.
    EXPECT_EQ(c._points.size(), 2u);
}

TEST(StoredXYChart, RecordKeysInOrderAndRoundTrip) {
    StoredXYChartWidget c;
    c.x_tag_name = "Flow";
    c.y_tag_name = "Pressure";
    c.y2_tag_name = "Power";
    c.y2_max = 1000;
    c.y2_label = "kW";
    c.show_lines = false;
    c.set_max_points(300);
    c.sample_interval_ms = 250;
    c.load_points(xy_entry_of(4));
    const Json d = c.to_dict();
    // Python's dict keeps the order of the JSON text, so this checks the order as written. The cut
    // at 22 separates the keys shared with the base, type to auth_mode, from the chart's own 19.
    const Json keys = python_json(R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(json.dumps([list(d)[:22], list(d)[22:]]))
)PY",
                                  d);
    ASSERT_TRUE(keys.is_array());
    EXPECT_EQ(keys[0][0], "type");
    EXPECT_EQ(keys[0][21], "auth_mode");
    EXPECT_EQ(keys[1], Json::parse(R"(["x_tag_name", "y_tag_name", "y2_tag_name", "x_min", "x_max", "y_min", "y_max",
        "y2_min", "y2_max", "x_label", "y_label", "y2_label", "point_color", "point_color2", "show_lines", "show_grid",
        "max_points", "sample_interval_ms", "bg_color"])"));
    EXPECT_EQ(d["type"], "StoredXYChartWidget");
    // Assigned from C++, the limit is written as a floating-point number. Below, the same limit
    // read from a record as the integer 1000 is written back without the ".0".
    EXPECT_EQ(json_dumps(d["y2_max"]), "1000.0");

    StoredXYChartWidget back;
    back.from_dict(d);
    EXPECT_EQ(back.to_dict(), d);
    EXPECT_TRUE(back._points.empty()) << "points are never saved";
    EXPECT_EQ(back._points.capacity(), 300u);
    EXPECT_EQ(back._last_pulled_len, -1);

    back.from_dict(Json::parse(R"({"y2_max": 1000, "x_min": -5})"));
    EXPECT_EQ(json_dumps(back.to_dict()["y2_max"]), "1000") << "a stored integer stays one";
    EXPECT_EQ(json_dumps(back.to_dict()["x_min"]), "-5");
    back.from_dict(Json::parse(R"({"type": "StoredXYChartWidget"})"));
    // A record without a label gets the base's "Widget" and not the caption of a newly made chart,
    // which is why label is erased before the comparison with the defaults.
    EXPECT_EQ(back.widget_label, "Widget");
    EXPECT_EQ(back.font_size(), 8);
    Json defaults = StoredXYChartWidget().to_dict();
    Json loaded = back.to_dict();
    for (const char* base : {"widget_id", "label", "w", "h"}) {
        defaults.erase(base);
        loaded.erase(base);
    }
    EXPECT_EQ(loaded, defaults) << "every missing key at its default";

    // None of the bad records has an x_tag_name, and a missing key loads as its default. The name
    // would be wiped if from_dict() applied anything before it finished checking, so its survival
    // shows that a rejected record changes nothing.
    back.x_tag_name = "Kept";
    for (const char* bad : {R"({"max_points": 2.5})", R"({"x_min": "low"})", R"({"y2_tag_name": 3})",
                            R"({"show_grid": "yes"})", R"({"sample_interval_ms": null})"}) {
        EXPECT_THROW(back.from_dict(Json::parse(bad)), WidgetRecordError) << bad;
        EXPECT_EQ(back.x_tag_name, "Kept") << bad;
    }
}

// The default chart's plot as laid out, measured with the chart's own font.
TEST(StoredXYChart, LayoutOfTheDefaultChart) {
    StoredXYChartWidget c;
    const QFont f(QStringLiteral("Tahoma"), 8);
    // The default axes end at 100, and its width sets the left margin. It is measured at run time
    // because it depends on the fonts installed.
    const int adv100 = QFontMetrics(f).horizontalAdvance(QStringLiteral("100"));
    XyPlot single(c.width(), c.height(), 8, f, f, c, &c);
    EXPECT_FALSE(single.dual());
    EXPECT_EQ(single.mt(), 14);
    EXPECT_EQ(single.mb(), 14);
    EXPECT_EQ(single.mr(), 8);
    // The height of 180 less the two margins of 14.
    EXPECT_EQ(single.ph(), 152);
    EXPECT_EQ(single.ml(), adv100 + 8);
    EXPECT_EQ(single.pw(), 212 - single.ml());

    c.y_label = "P";
    c.x_label = "Q";
    c.y2_tag_name = "Y2";
    c.y2_max = 1000;
    c.y2_label = "kW";
    XyPlot dual(c.width(), c.height(), 8, f, f, c, &c);
    EXPECT_TRUE(dual.dual());
    EXPECT_EQ(dual.ml(), 10 + adv100 + 8);
    // The right margin now holds the "1000" tick text and a 10 pixel strip for the y2 label, with
    // a gap of 4 beside each.
    EXPECT_EQ(dual.mr(), QFontMetrics(f).horizontalAdvance(QStringLiteral("1000")) + 4 + 10 + 4);
    EXPECT_EQ(dual.mb(), 24);

    // A tiny widget keeps a 10 x 10 plot.
    XyPlot tiny(20, 20, 8, f, f, c, &c);
    EXPECT_EQ(tiny.pw(), 10);
    EXPECT_EQ(tiny.ph(), 10);
}

TEST(StoredXYChart, ValuesMapToPixelsHeldInsideThePlot) {
    StoredXYChartWidget c;
    c.y2_tag_name = "Y2";
    c.y2_min = -10;
    c.y2_max = 10;
    const QFont f(QStringLiteral("Tahoma"), 8);
    const XyPlot p(c.width(), c.height(), 8, f, f, c, &c);
    // Values at or beyond a limit land 2 pixels inside the plot's edge, so their markers are not
    // centred on the frame.
    const double left = p.ml() + 2, right = p.ml() + p.pw() - 2;
    const double top = p.mt() + 2, bottom = p.mt() + p.ph() - 2;
    struct Case {
        double v, px, py, py2;
    };
    // X and Y run over 0 to 100, y2 over -10 to 10. For -5 that means below the range on X and Y,
    // hence the inset, but a quarter of the way up on y2: (-5 + 10) / 20 = 0.25, or 0.75 of the
    // height from the top. NaN takes the larger pixel coordinate on each axis: right on X, bottom
    // on Y.
    const Case cases[] = {
        {50, p.ml() + p.pw() / 2.0, p.mt() + p.ph() / 2.0, top},
        {0, left, bottom, p.mt() + p.ph() / 2.0},
        {-5, left, bottom, p.mt() + p.ph() * 0.75},
        {1e9, right, top, top},
        {kStoredNaN, right, bottom, bottom},
        {kStoredInf, right, top, top},
        {-kStoredInf, left, bottom, bottom},
    };
    for (const Case& k : cases) {
        EXPECT_DOUBLE_EQ(p.to_px(k.v), k.px) << k.v;
        EXPECT_DOUBLE_EQ(p.to_py(k.v), k.py) << k.v;
        EXPECT_DOUBLE_EQ(p.to_py2(k.v), k.py2) << k.v;
    }
    // A reversed X range is not swapped: at or below x_min left, above it right.
    c.x_min = 10;
    c.x_max = 5;
    const XyPlot r(c.width(), c.height(), 8, f, f, c, &c);
    EXPECT_EQ(r.to_px(10), r.ml() + 2);
    EXPECT_EQ(r.to_px(10.001), r.ml() + r.pw() - 2);
}

// The name comes back as lower-case #rrggbb, so expected colours have to be written that way.
QString stored_pixel(const QImage& img, double x, double y) {
    return img.pixelColor(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))).name();
}

TEST(StoredXYChart, TracesAreDrawnAtTheirMappedPoints) {
    StoredXYChartWidget c;
    // Grid lines could run through the sampled pixels and change their colours.
    c.show_grid = false;
    c.point_color = "#ff0000";
    c.point_color2 = "#00a000";
    XyChartEntry e(10);
    e.append({20, 30, 90});
    e.append({60, 70, {}});  // no second value: left out of the second trace
    e.append({80, kStoredNaN, 40});
    c.load_points(e);
    const QFont f(QStringLiteral("Tahoma"), 8);

    // Single axis: the second values are ignored.
    XyPlot p(c.width(), c.height(), 8, f, f, c, &c);
    QImage img = c.grab().toImage();
    EXPECT_EQ(stored_pixel(img, p.to_px(20), p.to_py(30)), "#ff0000");
    EXPECT_EQ(stored_pixel(img, p.to_px(80), p.to_py(kStoredNaN)), "#ff0000") << "NaN on the bottom inset";
    EXPECT_NE(stored_pixel(img, p.to_px(20), p.to_py(90)), "#00a000");
    EXPECT_EQ(stored_pixel(img, 0, 90), "#b0bcd4") << "the widget frame";
    EXPECT_EQ(stored_pixel(img, p.ml(), p.mt() + 40), "#b0bcd4") << "the plot frame";

    c.y2_tag_name = "Y2";
    c.show_lines = false;
    // Naming a y2 tag adds the right-hand axis and narrows the plot, so positions taken from the
    // earlier layout no longer fit.
    const XyPlot d(c.width(), c.height(), 8, f, f, c, &c);
    img = c.grab().toImage();
    EXPECT_EQ(stored_pixel(img, d.to_px(20), d.to_py2(90)), "#00a000");
    EXPECT_EQ(stored_pixel(img, d.to_px(80), d.to_py2(40)), "#00a000");
    EXPECT_EQ(stored_pixel(img, d.to_px(60), d.to_py(70)), "#ff0000");
    // Without lines nothing lies between two markers.
    const double mx = (d.to_px(20) + d.to_px(80)) / 2;
    const double my = (d.to_py2(90) + d.to_py2(40)) / 2;
    EXPECT_EQ(stored_pixel(img, mx, my), "#f8faff");
    c.show_lines = true;
    img = c.grab().toImage();
    EXPECT_NE(stored_pixel(img, mx, my), "#f8faff") << "one segment bridges the gap of the second trace";
}

// Whether any pixel of the rectangle is mostly of that colour's hue.
bool has_hue(const QImage& img, const QRect& r, bool red) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // The lead of 80 tells coloured text from grey or pale blue, even where smoothing
            // blends it with the background. Pure red half mixed with white is about (255, 127,
            // 127) and still counts; at a quarter, (255, 191, 191), it no longer does.
            if (red ? c.red() > c.green() + 80 && c.red() > c.blue() + 80
                    : c.green() > c.red() + 80 && c.green() > c.blue() + 80)
                return true;
        }
    return false;
}

TEST(StoredXYChart, DualAxisColoursTheTickLabelsBySeries) {
    StoredXYChartWidget c;
    c.point_color = "#ff0000";
    c.point_color2 = "#00c000";
    const QFont f(QStringLiteral("Tahoma"), 8);
    XyPlot p(c.width(), c.height(), 8, f, f, c, &c);
    const QRect left_ticks(0, p.mt(), p.ml() - 2, p.ph());
    QImage img = c.grab().toImage();
    EXPECT_FALSE(has_hue(img, left_ticks, true)) << "single axis: the tick colour";

    c.y2_tag_name = "Y2";
    const XyPlot d(c.width(), c.height(), 8, f, f, c, &c);
    // The width makes the rectangle end at column width - 2, just short of the widget's outermost
    // column.
    const QRect right_ticks(d.ml() + d.pw() + 2, d.mt(), c.width() - d.ml() - d.pw() - 3, d.ph());
    img = c.grab().toImage();
    EXPECT_TRUE(has_hue(img, QRect(0, d.mt(), d.ml() - 2, d.ph()), true));
    // No points were loaded at all: the tag name alone switches the second axis on.
    EXPECT_TRUE(has_hue(img, right_ticks, false)) << "drawn while no point has a second value";
}

// The largest difference of any colour channel between two images of one size.
int max_channel_difference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // A single bad pixel decides the result, so a local fault cannot be averaged away.
            // Both images must have the same size, since b is read at a's coordinates.
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
        }
    return worst;
}

TEST(StoredXYChart, ManyMarkersLookAsIfDrawnOneByOne) {
    std::vector<QPointF> pts;
    // The fractional steps spread the markers over many sub-pixel positions, and the sine and
    // cosine terms make some overlap. All of them stay inside the 160 x 120 image, also after the
    // larger shift.
    for (int k = 0; k < 300; ++k) pts.emplace_back(10 + 0.37 * k + 3 * std::sin(k * 0.7), 20 + 0.23 * k + 5 * std::cos(k));
    const QColor colour("#1a56b0");
    for (const QPointF shift : {QPointF(0, 0), QPointF(3.3, 7.6)}) {
        QImage stamped(160, 120, QImage::Format_ARGB32_Premultiplied);
        // The two images share their data until the first fill() detaches one, so painting into
        // one leaves the other alone.
        QImage direct = stamped;
        stamped.fill(Qt::white);
        direct.fill(Qt::white);
        {
            // The inner block ends the painter before its image is read.
            QPainter p(&stamped);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(shift);
            draw_xy_trace(p, pts, colour, false);
        }
        {
            QPainter p(&direct);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(shift);
            // The reference look of a marker: radius 2.2 with a darker outline 1 pixel wide. A
            // change to the markers in draw_xy_trace() has to be repeated here.
            p.setPen(QPen(colour.darker(140), 1));
            p.setBrush(colour);
            for (const QPointF& pt : pts) p.drawEllipse(pt, 2.2, 2.2);
        }
        // Slight differences in edge smoothing are allowed for. The same limit must be exceeded by
        // the half-pixel move below, which proves that it is tight enough to notice misplaced
        // markers.
        EXPECT_LE(max_channel_difference(stamped, direct), 70) << shift.x() << " " << shift.y();
        // Markers half a pixel off already differ by more.
        QImage moved(160, 120, QImage::Format_ARGB32_Premultiplied);
        moved.fill(Qt::white);
        {
            QPainter p(&moved);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(shift + QPointF(0.5, 0));
            draw_xy_trace(p, pts, colour, false);
        }
        EXPECT_GT(max_channel_difference(moved, direct), 70);
    }
}

TEST(StoredXYChart, OddSettingsPaintWithoutFailing) {
    StoredXYChartWidget c;
    // Smaller than the margins plus the 10 x 10 minimum plot, so the plot reaches beyond the
    // widget.
    c.resize(15, 15);
    c.set_font_size(1);
    c.x_min = -kStoredInf;
    c.x_max = kStoredNaN;
    c.y2_tag_name = "Y2";
    c.y2_max = kStoredInf;
    XyChartEntry e(3);
    // Both points combine NaN and infinities with axis limits that are not finite either, so
    // scaling and tick labels meet them together. Only completion of the paint is checked, not its
    // look.
    e.append({kStoredNaN, kStoredInf, -kStoredInf});
    e.append({kStoredInf, kStoredNaN, kStoredNaN});
    c.load_points(e);
    EXPECT_FALSE(c.grab().isNull());
}

}  // namespace
}  // namespace velquor::test
