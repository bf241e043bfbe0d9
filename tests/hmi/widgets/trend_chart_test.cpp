// TrendChart: history sizing, the store pull and clear, navigation, the record and the painting.
#include <cmath>
#include <limits>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/trend.h"
#include "hmi/widgets/widgets.h"

namespace velquor::test {
namespace {

// Copies the samples out, oldest first, so the result stays valid when the buffer changes later.
std::vector<double> contents(const TrendCurve& c) { return c.data().to_vector(); }

// A chart in Run mode on a real canvas inside a store host window.
struct RunChart {
    // Has to come before canvas: members are initialised in this order, and canvas takes the
    // address of host. The two plain pointers have no delete here because those widgets live in
    // the tree under host.
    FakeStoreHost host;
    Canvas* canvas = new Canvas(&host);
    TrendChart* chart = new TrendChart();

    RunChart() {
        canvas->add_widget(chart);
        // A new chart starts in Edit mode, so the switch comes after the chart has been added and
        // reaches it. Entering Run mode also pulls from the store, which is still empty at this
        // point.
        canvas->set_edit_mode(false);
    }
};

void send_trend_mouse(QWidget* w, QEvent::Type type, double x, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF pos(x, 50);
    // Qt reports the buttons held after the event: none on a release, the button itself on a press
    // or move. sendEvent handles the event before it returns, so a caller can check the chart at
    // once.
    QMouseEvent ev(type, pos, w->mapToGlobal(pos), button,
                   type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
}

bool send_wheel(QWidget* w, int dy) {
    const QPointF pos(50, 50);
    QWheelEvent ev(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                   false);
    // Qt events start out accepted. Clearing the flag first makes a true result mean that a
    // handler really took the wheel.
    ev.ignore();
    QApplication::sendEvent(w, &ev);
    return ev.isAccepted();
}

TEST(TrendChart, NewChartDefaults) {
    TrendChart c;
    EXPECT_EQ(c.x_samples, 200);
    EXPECT_EQ(c.time_span_sec.value(), 100.0);
    EXPECT_EQ(c.history_samples(), 400);
    ASSERT_EQ(c.curves.size(), 1u);
    EXPECT_EQ(c.curves[0].color, "#1a56b0");
    EXPECT_EQ(c.curves[0].tag_name, "");
    // The first buffer of a new chart has room up to the full limit, not the 400 of
    // history_samples; a resize, a setter or a load applies the history size. Tests that append
    // 800 values straight away depend on this room.
    EXPECT_EQ(c.curves[0].data().capacity(), TrendCurve::MAX_SAMPLES);
    EXPECT_EQ(c.size(), QSize(300, 160));
    EXPECT_EQ(c.font_size(), 7);
    EXPECT_EQ(c.widget_label, "Trend");
    EXPECT_TRUE(c.edit_mode());
    EXPECT_FALSE(c._refresh_timer->isActive());
    EXPECT_TRUE(c.styleSheet().isEmpty()) << "the frame is painted";
    EXPECT_TRUE(WIDGET_REGISTRY().contains("TrendChart"));
}

TEST(TrendChart, HistorySizing) {
    struct Case {
        long long x;
        double mult;
        long long history;
    };
    // The history is the window times the multiplier, rounded, never below the window and cut at
    // 1000 unless the window itself is larger. Halves round to the even number: 10 x 2.25 = 22.5
    // gives 22, and 10 x 2.35 = 23.5 gives 24. A multiplier that is not a number leaves the plain
    // window, 200.
    const Case cases[] = {{200, 2.0, 400}, {200, 0.5, 200}, {600, 2.0, 1000}, {10, 2.25, 22}, {10, 2.35, 24},
                          {1500, 2.0, 1500}, {1500, 0.1, 1500}, {200, std::nan(""), 200}};
    for (const Case& k : cases) {
        TrendChart c;
        c.x_samples = k.x;
        c.history_multiplier = k.mult;
        EXPECT_EQ(c.history_samples(), k.history) << k.x << " x " << k.mult;
    }
    TrendChart c;
    // The setter corrects the stored multiplier itself and resizes the buffers, whereas the rows
    // above assign the field and leave the correction to history_samples.
    c.set_history_multiplier(0.5);
    EXPECT_EQ(c.history_multiplier.value(), 1.0);
    EXPECT_EQ(c.curves[0].data().capacity(), 200u);
}

TEST(TrendChart, SetTimeSpanDerivesTheWindow) {
    struct Case {
        double seconds;
        long long interval;
        double span;
        long long samples;
    };
    // The window is the span divided by the interval, rounded half to even and kept within 10 to
    // 1000: 10.5 s at 1000 ms gives 10, and 11.5 s gives 12. Cutting the sample count leaves the
    // span alone, so 3600 s stays 3600 with 1000 samples. Spans below one second become 1.0, and
    // an interval of zero or less ends at the upper limit instead of dividing by zero.
    const Case cases[] = {{0.2, 250, 1.0, 10},   {100, 250, 100, 400},    {100, 1000, 100, 100}, {100, 20, 100, 1000},
                          {100, 0, 100, 1000},   {100, -5, 100, 1000},    {10.5, 1000, 10.5, 10}, {11.5, 1000, 11.5, 12},
                          {3600, 250, 3600, 1000}, {-4, 250, 1.0, 10}};
    for (const Case& k : cases) {
        TrendChart c;
        c.sample_interval_ms = k.interval;
        c.set_time_span(k.seconds);
        EXPECT_EQ(c.time_span_sec.value(), k.span) << k.seconds << " at " << k.interval;
        EXPECT_EQ(c.x_samples, k.samples) << k.seconds << " at " << k.interval;
        EXPECT_EQ(c.curves[0].data().capacity(), static_cast<std::size_t>(c.history_samples()));
    }
}

TEST(TrendChart, ResizingKeepsTheNewestAndLowersThePan) {
    TrendChart c;
    for (double v : ramp(400)) c.curves[0].append(v);
    c._resize_curve_buffers();  // 400
    c._pan_samples = 190;
    // The pan limit is the history minus the window, 300 - 200 = 100, so the lag of 190 has to
    // come down together with the buffer. Growing again later brings back neither the dropped
    // samples nor the old lag.
    c.set_history_multiplier(1.5);  // 300: at most 100 behind live
    EXPECT_EQ(contents(c.curves[0]), ramp(300, 100));
    EXPECT_EQ(c._pan_samples, 100);
    c.set_history_multiplier(3.0);
    EXPECT_EQ(contents(c.curves[0]), ramp(300, 100)) << "growing keeps all";
    EXPECT_EQ(c._pan_samples, 100);
}

TEST(TrendChart, PanIsBoundedByTheLongestBuffer) {
    TrendChart c;
    c.add_curve();
    for (double v : ramp(400)) c.curves[0].append(v);
    for (double v : ramp(350)) c.curves[1].append(v);
    c.curves[0].visible = false;  // still counts
    // The longest buffer minus the window of 200: 400 - 200 = 200, then 350 - 200 = 150 once the
    // first is cleared. With no samples left the result is 0, not -200.
    EXPECT_EQ(c._max_pan(), 200);
    c.curves[0]._data.clear();
    EXPECT_EQ(c._max_pan(), 150);
    c.curves[1]._data.clear();
    EXPECT_EQ(c._max_pan(), 0);
}

TEST(TrendChart, DragAndWheelPanInRunMode) {
    struct Drag {
        double plot_w;
        long long x_samples;
        double dx;
        long long pan;
    };
    // The pan is the distance dragged as a share of the plot width, times the window: 100 of 400
    // pixels with 200 samples gives 50. Dragging right goes back in time. The result is held
    // between 0 and the 200 samples that lie behind the window.
    const Drag drags[] = {{400, 200, 100, 50}, {400, 200, 1000, 200}, {400, 200, -30, 0}, {1.0, 200, 1, 200},
                          {400, 200, 3, 2} /* 1.5 rounds to 2 */, {400, 200, 5, 2} /* 2.5 rounds to 2 */};
    for (const Drag& k : drags) {
        RunChart r;
        r.chart->x_samples = k.x_samples;
        for (double v : ramp(400)) r.chart->curves[0].append(v);
        // Painting normally records this width. Setting it by hand lets the drag be checked
        // without a paint.
        r.chart->_last_plot_w = k.plot_w;
        send_trend_mouse(r.chart, QEvent::MouseButtonPress, 100);
        send_trend_mouse(r.chart, QEvent::MouseMove, 100 + k.dx);
        EXPECT_EQ(r.chart->_pan_samples, k.pan) << k.plot_w << " " << k.dx;
        send_trend_mouse(r.chart, QEvent::MouseButtonRelease, 100 + k.dx);
        EXPECT_FALSE(r.chart->_drag_start_x.has_value());
        send_trend_mouse(r.chart, QEvent::MouseMove, 500);
        EXPECT_EQ(r.chart->_pan_samples, k.pan) << "no drag after the release";
    }

    struct Wheel {
        long long x_samples;
        int delta;
        long long start;
        long long pan;
    };
    // One notch of 120 moves a twentieth of the window, so 200 samples give 10. Fractions are cut
    // off, not rounded as in a drag: a window of 30 gives 1.5 and moves 1. The pan stops at 0 and
    // at 800 - 200 = 600.
    const Wheel wheels[] = {{200, 120, 0, 10},  {200, -120, 50, 40}, {30, 120, 0, 1},    {200, 15, 0, 1},
                            {39, 15, 0, 0},     {200, 360, 0, 30},   {200, -240, 5, 0},  {200, 12000, 0, 600}};
    for (const Wheel& k : wheels) {
        RunChart r;
        r.chart->x_samples = k.x_samples;
        for (double v : ramp(800)) r.chart->curves[0].append(v);
        r.chart->_pan_samples = k.start;
        // The event counts as taken even where the pan does not move, as with a window of 39 and a
        // delta of 15.
        EXPECT_TRUE(send_wheel(r.chart, k.delta));
        EXPECT_EQ(r.chart->_pan_samples, k.pan) << k.x_samples << " " << k.delta;
    }

    // Double-click returns to live; Edit mode hands everything to the base.
    RunChart r;
    for (double v : ramp(400)) r.chart->curves[0].append(v);
    r.chart->_pan_samples = 120;
    // The right button works here as well, and the pan drops to 0 in one step.
    send_trend_mouse(r.chart, QEvent::MouseButtonDblClick, 100, Qt::RightButton);
    EXPECT_EQ(r.chart->_pan_samples, 0);
    r.canvas->set_edit_mode(true);
    EXPECT_FALSE(send_wheel(r.chart, 120));
    int browse = 0;
    QObject::connect(r.chart, &HMIWidget::tag_browse_requested, [&browse] { ++browse; });
    send_trend_mouse(r.chart, QEvent::MouseButtonDblClick, 100);
    EXPECT_EQ(browse, 1);
    send_trend_mouse(r.chart, QEvent::MouseButtonPress, 100);
    EXPECT_FALSE(r.chart->_drag_start_x.has_value());
}

TEST(TrendChart, PullLoadsOnlyWhenTheEntryChanged) {
    RunChart r;
    TrendChart& c = *r.chart;
    c.curves[0].tag_name = "T1";
    c.add_curve().tag_name = "T2";
    // A tag the store does not know must leave its curve empty and not disturb the loading of the
    // others.
    c.add_curve().tag_name = "Missing";
    r.host.store[c.widget_id] = entry_of({{"T1", ramp(500)}, {"T2", {7, 8}}}, 5);

    c._pull_curves();
    EXPECT_EQ(contents(c.curves[0]), ramp(400, 100)) << "the newest history_samples values";
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{7, 8}));
    EXPECT_TRUE(c.curves[2].data().empty());
    EXPECT_EQ(c._last_pulled_sig, 5);

    // The same counter: no load, so a change in the store's values stays unseen.
    r.host.store[c.widget_id].buffers.at("T2").append(9);
    c._pull_curves();
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{7, 8}));
    // A live value of a curve tag pulls; one of another tag does not.
    r.host.store[c.widget_id].seq = 6;
    // The store is already ahead at counter 6, so the unchanged curve shows that an unrelated tag
    // does not even start a pull.
    r.canvas->update_tag("Other", 1);
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{7, 8}));
    // The value passed here is not plotted. The update is just the cue to pull, and the 9 comes
    // from the store.
    r.canvas->update_tag("T2", "anything");
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{7, 8, 9}));

    // A replaced store that reaches the same counter still loads.
    r.host.store.clear();
    // The counter stays at 6, the number already pulled, so the new generation is what tells the
    // chart that this is other data.
    r.host.generation++;
    r.host.store[c.widget_id] = entry_of({{"T2", {1}}}, 6);
    c._pull_curves();
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{1}));

    // The copies are the chart's own.
    r.host.store[c.widget_id].buffers.at("T2").append(2);
    EXPECT_EQ(contents(c.curves[1]), (std::vector<double>{1}));
}

TEST(TrendChart, EntryWithoutSeqLoadsOnce) {
    RunChart r;
    r.chart->curves[0].tag_name = "T1";
    r.host.store[r.chart->widget_id] = entry_of({{"T1", {1, 2}}}, std::nullopt);
    r.chart->_pull_curves();
    EXPECT_EQ(contents(r.chart->curves[0]), (std::vector<double>{1, 2}));
    // A missing counter is remembered as 0, which differs from the -1 of a chart that has pulled
    // nothing. The first pull therefore loads, and the next one sees 0 again and skips the
    // appended 3.
    EXPECT_EQ(r.chart->_last_pulled_sig, 0);
    r.host.store[r.chart->widget_id].buffers.at("T1").append(3);
    r.chart->_pull_curves();
    EXPECT_EQ(contents(r.chart->curves[0]), (std::vector<double>{1, 2}));
}

TEST(TrendChart, ClearRemovesTheStoreEntry) {
    RunChart r;
    TrendChart& c = *r.chart;
    c.curves[0].tag_name = "T1";
    r.host.store[c.widget_id] = entry_of({{"T1", ramp(300)}}, 5);
    r.host.store["other"] = entry_of({{"T1", {1}}}, 1);
    c._pull_curves();
    c._pan_samples = 50;
    c.clear_curves();
    EXPECT_TRUE(c.curves[0].data().empty());
    // Clearing empties the buffer but keeps its history size.
    EXPECT_EQ(c.curves[0].data().capacity(), 400u);
    EXPECT_EQ(c._pan_samples, 0);
    // Back to -1, so that a fresh entry loads whatever its counter is. If the 5 had stayed, an
    // entry that climbed to 5 again could be taken for the one already loaded.
    EXPECT_EQ(c._last_pulled_sig, -1);
    EXPECT_EQ(r.host.store.count(c.widget_id), 0u);
    EXPECT_EQ(r.host.store.count("other"), 1u);
    // The sampler's fresh entry starts again at 1 and is loaded.
    r.host.store[c.widget_id] = entry_of({{"T1", {42}}}, 1);
    c._pull_curves();
    EXPECT_EQ(contents(c.curves[0]), (std::vector<double>{42}));
}

TEST(TrendChart, ModeSwitchDrivesTheRefreshTimer) {
    RunChart r;
    TrendChart& c = *r.chart;
    EXPECT_TRUE(c._refresh_timer->isActive());
    EXPECT_EQ(c._refresh_timer->interval(), TrendChart::REFRESH_MS);
    c.curves[0].tag_name = "T1";
    r.host.store[c.widget_id] = entry_of({{"T1", {1, 2, 3}}}, 1);
    // The timer's tick is the pull.
    QMetaObject::invokeMethod(c._refresh_timer, "timeout", Qt::DirectConnection);
    // The entry was stored after the switch to Run mode, so these values can only have come
    // through the tick.
    EXPECT_EQ(contents(c.curves[0]), (std::vector<double>{1, 2, 3}));

    c._pan_samples = 3;
    r.canvas->set_edit_mode(true);
    EXPECT_FALSE(c._refresh_timer->isActive());
    EXPECT_EQ(c._pan_samples, 0);
    EXPECT_EQ(contents(c.curves[0]), (std::vector<double>{1, 2, 3})) << "Edit mode keeps the last load";
    r.host.store[c.widget_id] = entry_of({{"T1", {4}}}, 2);
    r.canvas->set_edit_mode(false);
    EXPECT_EQ(contents(c.curves[0]), (std::vector<double>{4})) << "entering Run mode pulls at once";
    EXPECT_TRUE(c._refresh_timer->isActive());
}

TEST(TrendChart, ChartOnAPopupFindsTheStoreAndAReportCanvasNone) {
    FakeStoreHost host;
    auto* inside = new QWidget(&host);
    // A dialog is a window of its own, so the search for the store cannot stop at the chart's
    // window. It has to go on through the parents: dialog, inner widget, host.
    auto* popup = new QDialog(inside);
    auto* popup_canvas = new Canvas(popup);
    auto* chart = new TrendChart();
    popup_canvas->add_widget(chart);
    chart->curves[0].tag_name = "T1";
    host.store[chart->widget_id] = entry_of({{"T1", {5, 6}}}, 3);
    popup_canvas->set_edit_mode(false);
    EXPECT_EQ(contents(chart->curves[0]), (std::vector<double>{5, 6}));

    Canvas report;  // never shown, no parent
    auto* on_report = new TrendChart();
    report.add_widget(on_report);
    // The same id as the popup's chart, so an entry would match if the host could be found. The
    // empty curve therefore comes from the missing host and not from an unknown id.
    on_report->widget_id = chart->widget_id;
    on_report->curves[0].tag_name = "T1";
    report.set_edit_mode(false);
    EXPECT_TRUE(on_report->curves[0].data().empty());
    on_report->clear_curves();
    EXPECT_EQ(host.store.count(chart->widget_id), 1u);
    // The report generator hands the entry over itself.
    on_report->load_curves(host.store.at(chart->widget_id));
    EXPECT_EQ(contents(on_report->curves[0]), (std::vector<double>{5, 6}));
}

TEST(TrendChart, SingleTagIsTheFirstCurve) {
    TrendChart c;
    c.set_single_tag("A");
    EXPECT_EQ(c.curves[0].tag_name, "A");
    c.add_curve().tag_name = "B";
    c.add_curve().tag_name = "A";
    c.add_curve();
    EXPECT_EQ(c.single_tag(), "A");
    // The second A is merged and the curve without a tag is left out, so four curves give two
    // tags.
    EXPECT_EQ(c.all_tags(), (std::set<std::string>{"A", "B"}));
    EXPECT_EQ(c.to_dict()["tag_name"], "A");

    // An index outside the list, below or above, is ignored: with four curves, 4 is one past the
    // last.
    c.remove_curve(-1);
    c.remove_curve(4);
    EXPECT_EQ(c.curves.size(), 4u);
    c.remove_curve(0);
    EXPECT_EQ(c.single_tag(), "B");
    while (c.curves.size() > 1) c.remove_curve(0);
    c.remove_curve(0);
    EXPECT_EQ(c.curves.size(), 1u) << "the last curve stays";
}

TEST(TrendChart, AddCurveTakesThePaletteRuleAndTheHistorySize) {
    TrendChart c;
    c.add_curve();
    c.add_curve();
    TrendCurve& fourth = c.add_curve();
    EXPECT_EQ(fourth.color, "#fb8c00");
    EXPECT_EQ(fourth.data().capacity(), 400u);
    while (c.curves.size() < 8) c.add_curve();
    // The colour goes by the number of curves already there and starts over after eight, so the
    // ninth takes the first colour again and the tenth the second.
    EXPECT_EQ(c.add_curve().color, "#1a56b0");
    EXPECT_EQ(c.add_curve().color, "#e53935");
}

// The keys of the record's text, in order, as python3 reads them.
Json python_keys(const Json& record) {
    // Python dicts keep the order of the text, so a moved key shows up as a difference. The result
    // is a pair: the keys of the record, then one key list per curve.
    const char* script = R"PY(
import json, sys
d = json.loads(sys.stdin.read())
print(json.dumps([list(d), [list(c) for c in d["curves"]]]))
)PY";
    return python_json(script, record);
}

TEST(TrendChart, RecordKeysAndRoundTrip) {
    TrendChart c;
    c.curves[0].tag_name = "T1";
    TrendCurve& second = c.add_curve();
    second.label = "Flow";
    second.visible = false;
    c.y_auto = true;
    c.x_label = "t";
    c.set_time_span(30);
    const Json d = c.to_dict();
    const Json keys = python_keys(d);
    // The checks below index into this value, so the test has to stop if the script gave no array.
    ASSERT_TRUE(keys.is_array());
    const Json base_keys = Json::parse(R"(["type", "widget_id", "group_id", "x", "y", "w", "h", "tag_name", "tag_min",
        "tag_max", "label", "font_family", "font_size", "font_bold", "font_italic", "text_color",
        "visibility_enabled", "visibility_tag", "visibility_invert", "rotation", "allowed_groups", "auth_mode"])");
    Json want = base_keys;
    for (const char* k : {"time_span_sec", "sample_interval_ms", "x_samples", "history_multiplier", "x_label",
                          "show_x_grid", "show_x_labels", "y_min", "y_max", "y_auto", "y_label", "show_y_grid",
                          "show_y_labels", "show_legend", "bg_color", "curves"})
        want.push_back(k);
    EXPECT_EQ(keys[0], want);
    // A curve record holds settings and no samples, so a loaded chart stays empty until a pull or
    // load_curves fills it.
    EXPECT_EQ(keys[1], Json::parse(R"([["tag_name", "label", "color", "visible"], ["tag_name", "label", "color", "visible"]])"));
    EXPECT_EQ(d["type"], "TrendChart");

    TrendChart back;
    back.from_dict(d);
    EXPECT_EQ(back.to_dict(), d);
    // A span of 30 s at the default interval of 250 ms makes 120 samples.
    EXPECT_EQ(back.x_samples, 120);
    EXPECT_TRUE(back.curves[0].data().empty());
}

TEST(TrendChart, LoadingTakesValuesAsStoredAndBadEntriesAsDefaults) {
    TrendChart c;
    c.from_dict(Json::parse(R"({"type": "TrendChart", "tag_name": "Base", "curves": [], "x_samples": 120,
                                "sample_interval_ms": 1000, "history_multiplier": 3, "y_max": 50})"));
    ASSERT_EQ(c.curves.size(), 1u);
    EXPECT_EQ(c.curves[0].tag_name, "") << "the base tag_name does not survive the curve list";
    EXPECT_EQ(c.curves[0].color, "#1a56b0");
    // With no span in the record, it is worked out from the window: 120 samples at 250 ms make 30
    // s. The recorded interval of 1000 ms would have made it 120.
    EXPECT_EQ(c.time_span_sec.value(), 30.0) << "default span from POLL_INTERVAL_MS, not the record's interval";
    EXPECT_EQ(c.history_samples(), 360);
    EXPECT_EQ(c.curves[0].data().capacity(), 360u);
    const Json out = c.to_dict();
    // Numbers go back out in the form they came in, so 3 and 50 stay whole, while the derived span
    // is written as a decimal number.
    EXPECT_EQ(json_dumps(out["history_multiplier"]), "3");
    EXPECT_EQ(json_dumps(out["y_max"]), "50");
    EXPECT_EQ(json_dumps(out["time_span_sec"]), "30.0");

    c.from_dict(Json::parse(R"({"curves": [7, {"tag_name": 5, "label": "L", "color": null, "visible": "no"},
                                          {"tag_name": "T", "color": "#ABCDEF", "visible": false}]})"));
    // An entry that is no object still yields a curve, with defaults, so the following curves keep
    // their positions. Inside an object each bad field falls back alone: the label "L" survives
    // beside a bad tag and colour.
    ASSERT_EQ(c.curves.size(), 3u);
    EXPECT_EQ(c.curves[0].to_dict(), TrendCurve().to_dict());
    EXPECT_EQ(c.curves[1].to_dict(), Json::parse(R"({"tag_name": "", "label": "L", "color": "#1a56b0", "visible": true})"));
    EXPECT_EQ(c.curves[2].to_dict(), Json::parse(R"({"tag_name": "T", "label": "", "color": "#ABCDEF", "visible": false})"));
    // Keys absent from the record return to their defaults instead of keeping the 120 from the
    // previous load. The span follows as 200 x 250 ms = 50 s.
    EXPECT_EQ(c.x_samples, 200);
    EXPECT_EQ(c.time_span_sec.value(), 50.0);

    // A chart key of the wrong kind refuses the record and leaves the chart as it was.
    for (const char* bad : {R"({"curves": {"tag_name": "X"}})", R"({"x_samples": "many"})", R"({"y_auto": 1})",
                            R"({"x_samples": 2.5})"}) {
        // Chart keys are stricter than curve fields: 1 is not taken as a boolean, nor 2.5 as a
        // whole number.
        EXPECT_THROW(c.from_dict(Json::parse(bad)), WidgetRecordError) << bad;
        EXPECT_EQ(c.curves.size(), 3u) << bad;
    }
}

TEST(TrendChart, HugeRecordedWindowAllocatesNothingAhead) {
    TrendChart c;
    c.from_dict(Json::parse(R"({"x_samples": 4000000000000000, "curves": [{"tag_name": "T"}]})"));
    // The window itself is the lower bound of the history, so the usual cut at 1000 does not
    // apply. Memory has to follow the samples that arrive, as space for this many could not be
    // reserved.
    EXPECT_EQ(c.history_samples(), 4000000000000000LL);
    c.load_curves(entry_of({{"T", ramp(1000)}}, 1));
    EXPECT_EQ(c.curves[0].data().size(), 1000u);
    c.from_dict(Json::parse(R"({"x_samples": -5, "curves": [{"tag_name": "T"}]})"));
    c.load_curves(entry_of({{"T", ramp(10)}}, 1));
    EXPECT_TRUE(c.curves[0].data().empty()) << "a negative window keeps nothing";
    c.grab();  // paints without failing
}

TEST(TrendChart, TimeLabelsFollowTheSpanAndTheLag) {
    struct Case {
        double span;
        long long pan;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {100, 0, {"-100s", "-80s", "-60s", "-40s", "-20s", "now"}},
        {300, 0, {"-5.0m", "-4.0m", "-3.0m", "-2.0m", "-60s", "now"}},
        {600, 0, {"-10.0m", "-8.0m", "-6.0m", "-4.0m", "-120s", "now"}},
        {1, 0, {"-1s", "-1s", "-1s", "-0s", "-0s", "now"}},
        {100, 40, {"-110s", "-90s", "-70s", "-50s", "-30s", "-10s"}},
    };
    for (const Case& k : cases) {
        TrendChart c;
        c.time_span_sec = k.span;
        // 40 samples at 250 ms are a lag of 10 s, which is added to every label, so the right end
        // reads -10s instead of now.
        c._pan_samples = k.pan;
        // The six labels divide the span into five equal steps. The mark at 120 s reads -2.0m in
        // the 300 s row and -120s in the 600 s row, so the texts fix the unit at that border too.
        EXPECT_EQ(c._time_labels(), k.labels) << k.span;
    }
}

TEST(TrendChart, AutoRangeCoversTheVisibleHistory) {
    TrendChart c;
    c.y_auto = true;
    EXPECT_EQ(c._y_range(), (std::pair<double, double>{0.0, 100.0})) << "no samples: the fixed range";
    // The range is the smallest and largest sample plus 5 percent of their distance on both sides:
    // 10 to 20 gives 9.5 to 20.5. The NaN is skipped, and the hidden curve's 1000 does not count.
    for (double v : {10.0, 20.0, std::nan(""), 15.0}) c.curves[0].append(v);
    TrendCurve& hidden = c.add_curve();
    hidden.visible = false;
    hidden.append(1000.0);
    EXPECT_EQ(c._y_range(), (std::pair<double, double>{9.5, 20.5}));
    c.curves[0]._data.clear();
    // A single value has no distance to take a margin from, so the range is one unit either way, 6
    // to 8.
    c.curves[0].append(7.0);
    EXPECT_EQ(c._y_range(), (std::pair<double, double>{6.0, 8.0}));
    c.y_auto = false;
    EXPECT_EQ(c._y_range(), (std::pair<double, double>{0.0, 100.0}));
}

// The plot rectangle of a chart as painting lays it out (one legend row, no axis titles).
QRect plot_rect(const TrendChart& c, QFontMetrics fm) {
    // These margins repeat the chart's own layout, so a change to its painting needs the same
    // change here, or the pixel checks below look in the wrong place. With font size 7 the top
    // margin is 13 + 11 + 2 = 26 and the bottom one 11 + 2 = 13.
    const int fs = std::max(6, c.font_size());
    const int ml = fm.horizontalAdvance(QString::fromUtf8("\u2212999.9")) + 4 + 2;
    const int mt = (fs + 6) + (fs + 4) + 2;
    const int mb = (fs + 4) + 2;
    return QRect(ml, mt, std::max(10, c.width() - ml - 8), std::max(10, c.height() - mt - mb));
}

TEST(TrendChart, FrameTurnsAmberWhilePanned) {
    TrendChart c;
    c.curves[0].tag_name = "T1";
    c.add_curve().tag_name = "T2";
    c.load_curves(entry_of({{"T1", ramp(400)}, {"T2", ramp(400, 20)}}, 1));
    const QRect plot = plot_rect(c, QFontMetrics(QFont(QStringLiteral("Tahoma"), 7)));
    const QPoint mid(plot.left() + plot.width() / 2, plot.top());

    c._pan_samples = 40;
    QImage img = c.grab().toImage();
    EXPECT_EQ(img.pixelColor(mid).name(), "#e0a030");
    EXPECT_EQ(c._pan_samples, 40);
    // Painting stores the plot width that a later drag uses to turn pixels into samples.
    EXPECT_EQ(c._last_plot_w, plot.width());

    c._pan_samples = 0;
    img = c.grab().toImage();
    EXPECT_EQ(img.pixelColor(mid).name(), "#b0bcd4");

    // A lag beyond the history is cut back at the paint.
    c._pan_samples = 5000;
    img = c.grab().toImage();
    // 400 samples less the window of 200 leave 200 as the largest lag.
    EXPECT_EQ(c._pan_samples, 200);
    EXPECT_EQ(img.pixelColor(mid).name(), "#e0a030");
    EXPECT_EQ(img.pixelColor(0, 80).name(), "#b0bcd4") << "the widget's own frame";
}

TEST(TrendChart, CurvesAreMappedIntoThePlot) {
    TrendChart c;
    c.resize(300, 160);
    // Grid lines are turned off so that they cannot cross the pixels checked below.
    c.show_x_grid = false;
    c.show_y_grid = false;
    c.curves[0].tag_name = "T";
    c.curves[0].color = "#ff0000";
    // A flat line at 50 over the whole window: the plot's middle row, from edge to edge.
    c.load_curves(entry_of({{"T", std::vector<double>(200, 50.0)}}, 1));
    const QRect plot = plot_rect(c, QFontMetrics(QFont(QStringLiteral("Tahoma"), 7)));
    QImage img = c.grab().toImage();
    // With the fixed range of 0 to 100, the value 50 falls on the middle row.
    const int y = plot.top() + plot.height() / 2;
    for (int x : {plot.left() + 5, plot.left() + plot.width() / 2, plot.right() - 5})
        EXPECT_EQ(img.pixelColor(x, y).name(), "#ff0000") << x;
    EXPECT_NE(img.pixelColor(plot.left() + plot.width() / 2, plot.top() + 10).name(), "#ff0000");
    // Above the range: the top inset line, 2 px inside the frame.
    c.load_curves(entry_of({{"T", std::vector<double>(200, 1e9)}}, 2));
    // The counter in the new entry plays no part here: load_curves takes what it is given, without
    // the check that a pull makes.
    img = c.grab().toImage();
    const QColor top = img.pixelColor(plot.left() + plot.width() / 2, plot.top() + 2);
    // The line covers this row just partly, so its red is mixed with the background. The test asks
    // for strong red and little green instead of the exact colour.
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.green(), 120) << "the line half covers the inset row";
    EXPECT_NE(img.pixelColor(plot.left() + plot.width() / 2, plot.top() + 5).name(), "#ff0000");
}

}  // namespace
}  // namespace velquor::test
