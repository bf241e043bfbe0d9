// The shipped demo project in Run mode on the simulator: what its screens show is what its logic
// does. The simulator's clock is the test's, so the tank level is chosen, not waited for.
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "core/tag_value.h"
#include "core/user_docs.h"
#include "hmi/canvas/canvas.h"
#include "hmi/comms/driver_registry.h"
#include "hmi/comms/simulator.h"
#include "hmi/widgets/indicator.h"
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
        w->_driver_registry = &registry;
        w->_open_project_path(project.string());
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
    Indicator* high_level_lamp() const {
        for (HMIWidget* h : w->_canvas->_widgets)
            if (auto* lamp = qobject_cast<Indicator*>(h); lamp && lamp->tag_name == "Tank1_HighAlarm") return lamp;
        return nullptr;
    }
};

TEST_F(DemoInRunMode, TheHighLevelAlarmAndTheBatchCountFollowTheTank) {
    w->_act_edit->setChecked(true);  // the simulator starts its sine at 50 %
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDriver>(w->_driver)) << "no connection is stored: the simulator";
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

}  // namespace
}  // namespace velquor::test
