// The shipped demo project in Run mode on the simulator: what its screens show is what its logic
// does. The simulator's clock is the test's, so the tank level is chosen, not waited for.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "core/tag_value.h"
#include "core/user_docs.h"
#include "hmi/canvas/canvas.h"
#include "comms/driver_registry.h"
#include "comms/drivers/simulator.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/widgets/conveyor_widget.h"
#include "hmi/widgets/indicator.h"
#include "hmi/widgets/label.h"
#include "hmi/widgets/numeric_display.h"
#include "hmi/widgets/trend.h"
#include "hmi/widgets/motor_widget.h"
#include "hmi/widgets/pipe_widget.h"
#include "hmi/widgets/piston_widget.h"
#include "hmi/widgets/scale_widget.h"
#include "hmi/widgets/tank_widget.h"
#include "hmi/widgets/valve_widget.h"
#include "run_mode_test_support.h"

namespace velquor::test {
namespace {

namespace fs = std::filesystem;

struct DemoInRunMode : RunWindow {
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(0.0);
    DriverRegistry registry;

    void SetUp() override {
        RunWindow::SetUp();
        registry.register_driver("simulator", [c = clock] { return std::make_shared<SimulatorDriver>([c] { return c->load(); }); });
        const fs::path project = dir.path() / DEMO_FILE;
        fs::copy_file(fs::path(VELQUOR_SOURCE_DIR) / "docs" / DEMO_DIR / DEMO_FILE, project);
        make_window();
        use_fake_prompter();
        w->_conn.driver_registry = &registry;
        w->_files.open_project_path(project.string());
        ASSERT_EQ(w->current_file(), project.string());
    }
    // The demo's tank level is "sim:sine:0:100:60", started at the connect (clock 0): the clock
    // at which it reads `percent` on its way up.
    static double rising_to(double percent) {
        return std::asin(percent / 50.0 - 1.0) / (2.0 * std::numbers::pi) * 60.0;
    }
    Json cached(const std::string& name) const {
        const auto it = w->_tag_value_cache.find(name);
        return it == w->_tag_value_cache.end() ? Json() : it->second;
    }
    // The simulator hands an address never written as 0: a BOOL tag is read by its truth.
    bool on(const std::string& name) const { return is_truthy(cached(name)); }
    template <class W> W* find_widget(const std::string& tag) const {
        for (HMIWidget* h : w->_canvas->_widgets)
            if (auto* x = qobject_cast<W*>(h); x && x->tag_name == tag) return x;
        return nullptr;
    }
    Indicator* high_level_lamp() const {
        for (HMIWidget* h : w->_canvas->_widgets)
            if (auto* lamp = qobject_cast<Indicator*>(h); lamp && lamp->tag_name == "Tank1_HighAlarm") return lamp;
        return nullptr;
    }
};

TEST_F(DemoInRunMode, TheHighLevelAlarmAndTheBatchCountFollowTheTank) {
    w->_shell.act_edit->setChecked(true);  // the simulator starts its sine at 50 %
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDriver>(w->_conn.driver)) << "no connection is stored: the simulator";
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("Pump1_Start"); }, 5000));
    EXPECT_FALSE(on("Tank1_HighAlarm"));
    EXPECT_EQ(cached("Batch_Count"), Json(0));
    ASSERT_NE(high_level_lamp(), nullptr);
    EXPECT_FALSE(high_level_lamp()->_value);

    // Above the 85 % limit: the alarm comes on, on the screen too, and the pump is stopped.
    clock->store(rising_to(93.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("Tank1_HighAlarm"); }, 5000));
    EXPECT_TRUE(high_level_lamp()->_value);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !on("Pump1_Start"); }, 5000));
    EXPECT_EQ(cached("Batch_Count"), Json(0));

    // Back below the limit minus the hysteresis: the alarm goes off and one batch is counted.
    clock->store(30.0);  // the sine's middle, 50 %
    ASSERT_TRUE(QTest::qWaitFor([&] { return !on("Tank1_HighAlarm"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Batch_Count") == Json(1); }, 5000)) << cached("Batch_Count");
    EXPECT_FALSE(high_level_lamp()->_value);
    QTest::qWait(300);
    EXPECT_EQ(cached("Batch_Count"), Json(1)) << "one falling edge, one batch";
}

TEST_F(DemoInRunMode, TheTankFarmEquipmentFollowsTheSimulator) {
    w->_shell.act_edit->setChecked(true);
    w->_switch_to_screen_by_id(2);
    auto* tank = find_widget<TankWidget>("Tank1_Level");
    auto* valve = find_widget<ValveWidget>("Valve1_Open");
    auto* motor = find_widget<MotorWidget>("Pump1_Running");
    auto* pipe = find_widget<PipeWidget>("Pump1_Running");
    auto* conveyor = find_widget<ConveyorWidget>("Conveyor1_Running");
    auto* piston = find_widget<PistonWidget>("Piston1_Extend");
    auto* scale = find_widget<ScaleWidget>("Scale1_Weight");
    ASSERT_TRUE(tank && valve && motor && pipe && conveyor && piston && scale);
    EXPECT_FALSE(tank->edit_mode());

    // Clock 12 s: the tank's sine and the scale's are past their middles, the boolean patterns
    // are at known halves (5 s pump: off, 8 s conveyor: on, 3 s press: off).
    clock->store(12.0);
    const auto settled = [&] {
        return tank->_value > 50.0 && scale->_value > 60.0 && cached("Tank1_Level").is_number() && tank->_value == cached("Tank1_Level").get<double>() &&
               cached("Scale1_Weight").is_number() && scale->_value == cached("Scale1_Weight").get<double>() &&
               motor->_state == (on("Pump1_Running") ? 1 : 0) && pipe->_flowing == on("Pump1_Running") &&
               conveyor->_running == on("Conveyor1_Running") &&
               piston->_target == (on("Piston1_Extend") ? 1.0 : 0.0);
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 5000)) << tank->_value << " " << scale->_value;
    EXPECT_TRUE(scale->_overloaded) << "117 kg on a 100 kg scale";

    // The inlet valve is the operator's: a click opens it through the simulator, another closes it.
    EXPECT_EQ(valve->_value, 0.0);
    const QPoint mid = valve->rect().center();
    QTest::mouseClick(valve, Qt::LeftButton, Qt::NoModifier, mid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return valve->_value == 1.0; }, 5000));
    EXPECT_TRUE(on("Valve1_Open"));
    QTest::mouseClick(valve, Qt::LeftButton, Qt::NoModifier, mid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return valve->_value == 0.0; }, 5000));
}

TEST_F(DemoInRunMode, TheLogicDiagButtonOpensTheWindowAndItFollowsTheScans) {
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("Pump1_Start"); }, 5000));
    w->_shell.btn_logic_diag->click();
    auto* dlg = qobject_cast<LogicDiagnosisDialog*>(w->_items._logic_diagnosis.data());
    ASSERT_NE(dlg, nullptr);
    const auto shown = [dlg](const std::string& name) {
        for (int r = 0; r < dlg->_table->rowCount(); ++r)
            if (dlg->_table->item(r, 0)->text().toStdString() == name) return dlg->_table->item(r, 1)->text().toStdString();
        return std::string("<absent>");
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("PumpStart") == "TRUE"; }, 5000)) << shown("PumpStart");
    EXPECT_EQ(shown("HighAlarm"), "FALSE");
    EXPECT_EQ(dlg->_lbl_status->styleSheet().toStdString(), "color:#1a8a4a;");
    EXPECT_TRUE(dlg->_lbl_status->text().endsWith(QString::fromUtf8(" ms  \u2014  no errors")));

    clock->store(rising_to(93.0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("HighAlarm") == "TRUE"; }, 5000)) << shown("HighAlarm");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("PumpStart") == "FALSE"; }, 5000));
}

// Each value display of the overview is named by a label beside it, and the Trends screen draws
// the demo's simulated values.
TEST_F(DemoInRunMode, TheDisplaysAreNamedAndTheTrendScreenFollowsTheSimulator) {
    w->_shell.act_edit->setChecked(true);
    for (const char* tag : {"Tank1_Level", "Tank1_Temp", "Batch_Count"}) {
        SCOPED_TRACE(tag);
        auto* display = find_widget<NumericDisplay>(tag);
        ASSERT_NE(display, nullptr);
        const QRect box = display->geometry();
        const StaticLabel* caption = nullptr;
        for (HMIWidget* h : w->_canvas->_widgets)
            if (auto* l = qobject_cast<StaticLabel*>(h); l && l->widget_label == display->widget_label) caption = l;
        ASSERT_NE(caption, nullptr) << "no label says \"" << display->widget_label << "\"";
        // Beside the display: touching its box or within a few pixels of it, overlapping it nowhere.
        EXPECT_FALSE(caption->geometry().intersects(box));
        EXPECT_TRUE(caption->geometry().adjusted(-5, -5, 5, 5).intersects(box));
    }

    w->_switch_to_screen_by_id(3);
    TrendChart* trend = nullptr;
    for (HMIWidget* h : w->_canvas->_widgets)
        if (auto* t = qobject_cast<TrendChart*>(h)) trend = t;
    ASSERT_NE(trend, nullptr) << "the Trends screen holds a trend";
    clock->store(10.0);
    const auto sampled = [&](const char* tag) {
        const auto it = w->_stores.trend.find(trend->widget_id);
        if (it == w->_stores.trend.end()) return false;
        const SampleRing<double>* ring = it->second.buffer(tag);
        return ring && ring->size() >= 2;
    };
    for (const char* tag : {"Tank1_Level", "Tank1_Temp", "Line_Speed"}) {
        SCOPED_TRACE(tag);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sampled(tag); }, 5000));
    }
    // The curve holds the simulated value the cache holds.
    clock->store(20.0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const SampleRing<double>* ring = w->_stores.trend[trend->widget_id].buffer("Tank1_Level");
            return ring && cached("Tank1_Level").is_number() && ring->newest() == cached("Tank1_Level").get<double>() &&
                   ring->newest() > 50.0;
        },
        5000));
}

}  // namespace
}  // namespace velquor::test
