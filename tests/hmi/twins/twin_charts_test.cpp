// The twin charts widget over a real history file: which panels it builds for the source's type,
// what each panel is fed, the summary line, and the failures that end a pass.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "core/py_number.h"
#include "logic/stores/pump_health_db.h"
#include "hmi/twins/twin_chart_panels.h"
#include "hmi/twins/twin_charts.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "twin_widget_fixture.h"

using namespace velquor;
using namespace velquor::test;
namespace phdb = pump_health_db;

namespace {

// Runs the charts widget against a real SQLite history file in a temporary directory. The tests
// insert rows through pump_health_db, while host.twins holds each twin's configuration and
// host.paths its database file. refresh() finds both through source_widget_id, builds the panels
// for the configured type and fills them from the file. The checks read the series and curves
// handed to the panels, not pixels. Some tests start Python to read or change the same file from
// outside.
struct TwinChartsWidgetTest : ::testing::Test {
    TempDir dir;
    std::string db;
    TwinHostWindow host;
    TwinChartsWidget* charts = nullptr;

    void SetUp() override {
        db = (dir / "line_digitaltwin.db").string();
        phdb::open_database(db);
        // Neither configuration sets an alarm level or a reject limit, so the references seen in
        // the tests are defaults: 2.5 for the fused series and 1.0 for the part's leak.
        host.twins->put("pump", Json{{"type", "DigitalTwinWidget"}, {"widget_id", "pump"}, {"label", "Pump A"},
                                     {"pressure_tag", "P"}, {"evac_tag", "E"}});
        // Both label keys are empty, which makes the summary fall back to "Digital Twin".
        host.twins->put("leak", Json{{"type", "LeakTestTwinWidget"}, {"widget_id", "leak"}, {"label", ""},
                                     {"widget_label", ""}, {"pressure_tag", "P"}, {"evac_tag", "E"}});
        // Both twins share one file, so only the widget id keeps their rows apart.
        host.paths = {{"pump", db}, {"leak", db}};
        charts = new TwinChartsWidget(&host);
    }
    void TearDown() override {
        // The timer has to stop before the database is closed, and the file's directory goes last,
        // with the fixture.
        charts->set_edit_mode(true);
        phdb::close_database(db);
    }
    std::string summary() const { return charts->_lbl_summary->text().toStdString(); }
    std::vector<std::optional<double>> values(const char* panel, std::size_t series = 0) const {
        // at() throws for a panel or series that was not built, so a wrong key ends the test
        // instead of adding an empty entry.
        return charts->_trend_charts.at(panel)->series.at(series).values;
    }
};

}  // namespace

TEST_F(TwinChartsWidgetTest, SevenHundredFiftyCyclesShowTheNewestFiveHundredAndTheSummaryCountsThemAll) {
    for (int i = 0; i < 750; ++i)
        phdb::insert_cycle(db, "pump", {.tau = 1.0 + i * 0.001, .fused_z = i % 7 == 0 ? std::nullopt : std::optional(0.1)});
    // A row of another twin in the same file; its tau of 99 must appear neither in the trend nor
    // in the count.
    phdb::insert_cycle(db, "other", {.tau = 99.0});
    charts->source_widget_id = "pump";
    charts->refresh();
    EXPECT_EQ(summary(), "Pump A \u2014 750 cycle(s) since last baseline reset");
    ASSERT_EQ(charts->_trend_charts.size(), 4u);
    ASSERT_EQ(charts->_curve_charts.size(), 1u);
    EXPECT_EQ(charts->_tabs->currentIndex(), 0);

    // The tau trend is the newest 500 of this twin, oldest first, as the file holds them.
    const std::string stored = command_output(
        shell_word(VELQUOR_PYTHON) + " -c " +
        shell_word("import sqlite3,sys\n"
                   "rows=sqlite3.connect(sys.argv[1]).execute(\"SELECT tau FROM pump_health_cycles WHERE "
                   "widget_id='pump' ORDER BY id DESC LIMIT 500\").fetchall()\n"
                   "print(' '.join(repr(r[0]) for r in reversed(rows)))") +
        " " + shell_word(db));
    std::string shown;
    // Written in the form of Python's repr, which is exact for a double, so equal text means equal
    // values.
    for (const auto& v : values("tau")) shown += (shown.empty() ? "" : " ") + py_float_repr(*v);
    EXPECT_EQ(shown + "\n", stored);
    // Absent values keep their place in the fused series; its reference is the alarm level.
    const auto fused = charts->_trend_charts.at("fused")->series.at(3);
    EXPECT_EQ(fused.label, "fused");
    EXPECT_EQ(fused.style, "line");
    EXPECT_EQ(fused.ref, std::optional<double>(2.5));
    ASSERT_EQ(fused.values.size(), 500u);
    // The newest 500 are cycles 250 to 749. Up to 749 there are 107 positive multiples of 7, up to
    // 249 there are 35, which leaves 72 absent values.
    EXPECT_EQ(std::count(fused.values.begin(), fused.values.end(), std::nullopt), 72);
    // 750 eligible cycles make a baseline: the tau reference is their mean.
    ASSERT_TRUE(charts->_trend_charts.at("tau")->series.at(0).ref);
    // 1.0 + 0.001 * 749 / 2 = 1.3745, the mean of all 750 cycles; the 500 on display would give
    // 1.4995.
    EXPECT_NEAR(*charts->_trend_charts.at("tau")->series.at(0).ref, 1.3745, 1e-9);
}

TEST_F(TwinChartsWidgetTest, ChangingTheSourceToALeakTestTwinRebuildsSixPanelsAndShowsTheCurveTab) {
    phdb::insert_cycle(db, "leak", {.tau = 2.0, .z_tau = 0.7});
    phdb::insert_leak_cycle(db, "leak", {.leak_chamber = 0.2, .leak_part = 1.4, .pass_fail = false});
    phdb::insert_leak_cycle(db, "leak", {.leak_chamber = 9.0, .is_calibration = true});
    // The latest curve has three samples and the baseline two; each must reach the panel at its
    // own length.
    phdb::save_curve(db, "leak", "latest_test", "part_drop", Json{{"values", {1.0, 2.0, 3.0}}});
    phdb::save_curve(db, "leak", "baseline_frozen", "part_drop", Json{{"mean", {1.0, 2.0}}, {"std", {0.1, 0.1}}});
    charts->source_widget_id = "pump";
    charts->refresh();
    HistoryPanel* old_tau = charts->_trend_charts.at("tau");
    // A QPointer becomes null when its object is deleted, so it can show that the old panel is
    // really destroyed and not just dropped from the map.
    QPointer<HistoryPanel> watch(old_tau);

    charts->source_widget_id = "leak";
    charts->refresh();
    EXPECT_EQ(charts->_trend_charts.size(), 3u);
    EXPECT_EQ(charts->_curve_charts.size(), 3u);
    // Three trends and three curves: any panel left over from the pump's set would raise the sum.
    EXPECT_EQ(charts->_trend_layout->count() + charts->_curve_layout->count(), 6);
    EXPECT_EQ(charts->_tabs->currentIndex(), 1);
    EXPECT_EQ(summary(), "Digital Twin \u2014 1 cycle(s) since last baseline reset");
    EXPECT_EQ(values("z_tau"), (std::vector<std::optional<double>>{0.7}));
    EXPECT_EQ(values("leak_chamber"), (std::vector<std::optional<double>>{0.2}));  // no calibration cycle
    EXPECT_EQ(charts->_trend_charts.at("leak_part")->series.at(0).ref, std::optional<double>(1.0));
    CurvePanel* drop = charts->_curve_charts.at("part_drop");
    EXPECT_EQ(drop->latest, Curve(std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(drop->baseline_std, Curve(std::vector<double>{0.1, 0.1}));
    // No calibration curve was saved, so the panel gets an empty optional and not an empty list.
    EXPECT_FALSE(drop->calibration);
    EXPECT_FALSE(charts->_curve_charts.at("pumpdown")->latest);
    // Objects given to deleteLater() go only when their deferred delete event is delivered; no
    // event loop runs here, so it is sent by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());

    // Back to a pump: the pump set again, the chosen tab left alone.
    charts->source_widget_id = "pump";
    charts->refresh();
    EXPECT_EQ(charts->_trend_charts.size(), 4u);
    EXPECT_EQ(charts->_tabs->currentIndex(), 1);
    // Same type again keeps the panel objects.
    HistoryPanel* tau = charts->_trend_charts.at("tau");
    charts->refresh();
    // The same pointer proves that a refresh for an unchanged type fills the existing panels and
    // does not rebuild them.
    EXPECT_EQ(charts->_trend_charts.at("tau"), tau);
}

TEST_F(TwinChartsWidgetTest, TheSummarySaysWhyNothingIsShown) {
    charts->refresh();
    EXPECT_EQ(summary(), "No source widget selected.");
    const struct {
        const char* id;
        bool drop_path;
    } cases[] = {{"deadbeef", false}, {"pump", true}};
    // An unknown id and a known twin without a database path give the same message, and neither
    // builds a panel.
    for (const auto& c : cases) {
        charts->source_widget_id = c.id;
        if (c.drop_path) host.paths.erase("pump");
        charts->refresh();
        EXPECT_EQ(summary(), "Source Digital Twin isn't active \u2014 start Run mode.") << c.id;
        EXPECT_TRUE(charts->_trend_charts.empty());
    }
    // Without a host the chosen id cannot be looked up, and the summary reads as if none had been
    // chosen.
    TwinChartsWidget lone;
    lone.source_widget_id = "pump";
    lone.refresh();
    EXPECT_EQ(lone._lbl_summary->text().toStdString(), "No source widget selected.");
}

TEST_F(TwinChartsWidgetTest, ATextReferenceIsReadAsANumberAndAnUnreadableOneOrFileEndsThePass) {
    phdb::insert_leak_cycle(db, "leak", {.leak_chamber = 0.2});
    Json cfg = *host.twins->find("leak");
    cfg["reject_limit"] = "1.5";
    host.twins->put("leak", cfg);
    charts->source_widget_id = "leak";
    charts->refresh();
    EXPECT_EQ(charts->_trend_charts.at("leak_part")->series.at(0).ref, std::optional<double>(1.5));

    // A limit that is no number ends the pass with a message that names the key, instead of an
    // exception out of refresh().
    cfg["reject_limit"] = "tight";
    host.twins->put("leak", cfg);
    charts->refresh();
    EXPECT_NE(summary().find("reject_limit"), std::string::npos) << summary();

    // The limit is made readable again first, so the next failure can come only from the dropped
    // table.
    cfg["reject_limit"] = 2;
    host.twins->put("leak", cfg);
    command_output(shell_word(VELQUOR_PYTHON) + " -c " +
                   shell_word("import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                              "c.execute('DROP TABLE pump_health_leak_cycles'); c.commit()") +
                   " " + shell_word(db));
    charts->refresh();
    EXPECT_NE(summary().find("could not be read"), std::string::npos) << summary();
    // The timer's slot goes on without throwing.
    charts->set_edit_mode(false);
    QTest::qWait(50);
    EXPECT_NE(summary().find("could not be read"), std::string::npos);
}

TEST_F(TwinChartsWidgetTest, RunModeRefreshesOnTheNextPassThenEverySecondAndTheRecordKeepsTheSource) {
    charts->source_widget_id = "pump";
    charts->set_edit_mode(false);
    EXPECT_TRUE(charts->_trend_charts.empty());  // not before the event loop runs
    // Enough for the queued first pass, but far less than the timer's interval.
    QTest::qWait(20);
    EXPECT_EQ(charts->_trend_charts.size(), 4u);
    EXPECT_EQ(charts->_refresh_timer->interval(), TwinChartsWidget::REFRESH_MS);
    charts->set_edit_mode(true);
    EXPECT_FALSE(charts->_refresh_timer->isActive());

    const Json d = charts->to_dict();
    EXPECT_EQ(d["type"], "TwinChartsWidget");
    EXPECT_EQ(d["source_widget_id"], "pump");
    TwinChartsWidget back;
    // A record without a label loads as "Widget", whereas a newly made widget starts as "Twin
    // Charts".
    Json bare = d;
    bare.erase("source_widget_id");
    bare.erase("label");
    back.from_dict(bare);
    EXPECT_EQ(back.source_widget_id, "");
    EXPECT_EQ(back.widget_label, "Widget");
    EXPECT_EQ(TwinChartsWidget().widget_label, "Twin Charts");
}

TEST_F(TwinChartsWidgetTest, InEditModeAPressOnTheTabsSelectsTheWidgetAndInRunModeTheTabsAnswer) {
    host.resize(500, 400);
    charts->move(10, 10);
    host.show();
    HMIWidget* picked = nullptr;
    QObject::connect(charts, &HMIWidget::selected_changed, [&](HMIWidget* w) { picked = w; });
    const QPoint on_tabs = charts->_tabs->geometry().center();
    // childAt() skips children that are transparent for the mouse, so it shows who would receive a
    // real press. The simulated press below goes straight to the charts widget and could not show
    // that.
    QWidget* hit = charts->childAt(on_tabs);
    EXPECT_TRUE(hit == nullptr || hit == charts);  // nothing inside takes the press
    QTest::mousePress(charts, Qt::LeftButton, Qt::NoModifier, on_tabs);
    QTest::mouseRelease(charts, Qt::LeftButton, Qt::NoModifier, on_tabs);
    EXPECT_EQ(picked, charts);

    charts->set_edit_mode(false);
    // In Run mode the tabs take the mouse again, so the operator can switch between them.
    EXPECT_FALSE(charts->_tabs->testAttribute(Qt::WA_TransparentForMouseEvents));
}
