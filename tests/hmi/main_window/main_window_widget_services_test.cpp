// The widget services in the main window: a banner on a popup that is never opened keeps its
// log through a save, read back by python3; a trend chart on a screen that is not shown keeps
// sampling on the window's clock.
#include <QHeaderView>
#include <QTableWidget>
#include <QTest>

#include <fstream>

#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/widgets/alarm_banner.h"
#include "hmi/widgets/trend.h"
#include "main_window_test_support.h"
#include "peers/modbus_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

struct WidgetServicesWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    double now = 1000.0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_scan.monotonic_clock = [this] { return now; };
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        w.reset();
        IsolatedSettings::TearDown();
    }
};

Json screen(int id, Json widgets) {
    return Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json{{"widgets", std::move(widgets)}}}};
}

}  // namespace

TEST_F(WidgetServicesWindow, ABannerOnAPopupNeverOpenedLogsAndTheLogIsSaved) {
    AlarmBannerWidget banner;
    *banner.alarms = Json::array({Json{{"tag", "T"}, {"condition", "1"}, {"message", "Door open"},
                                       {"priority", "High"}, {"group", "Line 1"}}});
    w->_project.dialogs = Json::array({Json{{"dialog_id", 1}, {"name", "P"}, {"canvas", Json{{"widgets", Json::array({banner.to_dict()})}}}}});
    w->_shell.act_edit->setChecked(true);
    ASSERT_FALSE(w->_canvas->edit_mode());
    for (int v : {1, 0, 1}) w->_tag_io.router->logic_write_tag("T", v);
    w->_shell.act_edit->setChecked(false);

    TempDir dir;
    const std::string path = (dir.path() / "p.hmi").string();
    w->_files.save_project(path);
    // Read from stdout: a file polled for existence can be seen before python3 has written it.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))['alarm_log_store'][sys.argv[2]]\n"
        "print(len(d), [list(e.keys()) for e in d][0], [e['active'] for e in d], flush=True)\n";
    PeerProcess py({VELQUOR_PYTHON, "-c", script, path, banner.widget_id});
    const std::string line = py.read_line(std::chrono::seconds(20)).value_or("");
    py.stop();
    EXPECT_EQ(line, "2 ['message', 'occurred_at', 'active', 'priority', 'group', 'ack'] [False, True]");
}

// A banner in "Fixed" mode on the shown screen lists the alarm that becomes active in Run mode,
// and one already active when Run mode starts, in its table from the start.
TEST_F(WidgetServicesWindow, AFixedBannerOnTheShownScreenListsActiveAlarmsInRunMode) {
    AlarmBannerWidget banner;
    banner.resize(640, 220);
    banner.set_display_mode("Fixed");
    *banner.alarms = Json::array({Json{{"tag", "T"}, {"condition", "1"}, {"message", "Door open"},
                                       {"priority", "High"}, {"group", ""}},
                                  Json{{"tag", "U"}, {"condition", "1"}, {"message", "Tank high"},
                                       {"priority", "High"}, {"group", ""}}});
    w->_project.screens = Json::array({screen(1, Json::array({banner.to_dict()}))});
    w->_refresh_shell_panels();
    w->_current_screen = 0;
    w->_load_screen();
    w->show();
    w->_tag_io.router->logic_write_tag("U", 1);
    w->_shell.act_edit->setChecked(true);
    ASSERT_FALSE(w->_canvas->edit_mode());
    ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
    auto* shown = dynamic_cast<AlarmBannerWidget*>(w->_canvas->_widgets[0]);
    ASSERT_NE(shown, nullptr);
    w->_tag_io.router->logic_write_tag("T", 1);
    QTest::qWait(50);
    QTableWidget* table = shown->_fixed_table;
    EXPECT_TRUE(table->isVisible());
    EXPECT_GT(table->viewport()->height(), 3 * table->verticalHeader()->defaultSectionSize());
    QStringList messages;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 1)) messages << table->item(r, 1)->text();
    EXPECT_TRUE(messages.contains("Door open")) << messages.join(", ").toStdString();
    EXPECT_TRUE(messages.contains("Tank high")) << messages.join(", ").toStdString();
}

TEST_F(WidgetServicesWindow, ATrendOnAScreenNotShownSamplesOnTheWindowsClock) {
    TrendChart chart;
    chart.curves[0].tag_name = "A";
    chart.sample_interval_ms = 250;
    w->_project.screens = Json::array({screen(1, Json::array()), screen(2, Json::array({chart.to_dict()}))});
    w->_refresh_shell_panels();
    w->_shell.act_edit->setChecked(true);
    ASSERT_EQ(w->_current_screen, 0);
    w->_tag_io.router->logic_write_tag("A", 42.5);
    for (int i = 1; i <= 30; ++i) {
        now = 1000.0 + 0.1 * i;
        w->_tag_io.widget_services->on_trend_tick();
    }
    const TrendStoreEntry& e = w->_stores.trend.at(chart.widget_id);
    EXPECT_EQ(e.seq, std::optional<std::int64_t>(10));
    ASSERT_NE(e.buffer("A"), nullptr);
    EXPECT_EQ(e.buffer("A")->size(), 10u);
    EXPECT_EQ(e.buffer("A")->newest(), 42.5);

    // Run exit keeps the samples; the next Run entry starts from empty stores.
    w->_shell.act_edit->setChecked(false);
    EXPECT_EQ(w->_stores.trend.count(chart.widget_id), 1u);
    w->_shell.act_edit->setChecked(true);
    EXPECT_TRUE(w->_stores.trend.empty());
    EXPECT_TRUE(w->_tag_io.widget_services->_trend_last_sample.empty());
}
