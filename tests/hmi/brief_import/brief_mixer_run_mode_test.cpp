// The batch mixer's brief built and run in the studio's Run mode against a simulated mixer on two
// Modbus TCP remote I/O units: the drain valve on one, the heater on the other, the drain briefed
// as interlocked on the heater being off. One unit is slow to carry out writes, so the writes of a
// scan that switches one of the two off and the other on reach their units far apart. The coils
// of both units are watched at the units: every change as it is applied, and a sample every 2 ms.
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "builder/brief/brief_build_fixture.h"
#include "hmi/brief_import/brief_run_mode_support.h"
#include "hmi/brief_import/mixer_plant.h"

namespace velquor::test {
namespace {

// Longer than a scan (50 ms): the other unit has long taken its write when this one applies its own.
constexpr int SLOW_WRITE_MS = 120;

struct MixerRunMode : BriefRunWindow {
    void SetUp() override { IsolatedSettings::SetUp(); }
    // The mixer's project on the two units, in Run mode. The Mix step is left out, so the batch
    // goes from Heat straight to Drain: the heater off and the drain open in one scan.
    // `inputs_in`: wait for the mixer unit's inputs too (it is up).
    void enter(Mixer& plant, bool inputs_in = true) {
        make_window();
        use_fake_prompter();
        w->show();
        Json b = brief::load_brief(brief_test::build_folder("batch mixer"));
        b["io"]["devices"][0]["port_unit"] = std::to_string(plant.mixer_io.port()) + " / 1";
        b["io"]["devices"][1]["port_unit"] = std::to_string(plant.heater_rio.port()) + " / 1";
        Json& steps = b["sequences"]["items"][0]["steps"];
        ASSERT_EQ(steps[3]["name"], "Mix");
        steps.erase(3);
        run_project(brief::build_project(b, brief_test::build_folder("batch mixer")).project, "Batch_Mixer.hmi");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor([&] { return (!inputs_in || on("INPUTS.Estop_OK")) && on("STATUS.Man_Mode"); }, 15000));
    }
    void press(const char* tag, bool on) { w->_on_widget_write(tag, Json(on ? 1 : 0)); }
    void pulse(const char* tag) {
        press(tag, true);
        QTest::qWait(300);
        press(tag, false);
        QTest::qWait(300);
    }
    static bool settle(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }
};

// The drain and the heater are never both on at their units, whichever unit is slow: pressed in
// MANUAL drain first, heater first or both at once, and in AUTO at the step from Heat to Drain.
// The one switched on comes on only once the other's unit has taken its OFF, and it does come on.
TEST_F(MixerRunMode, TwoOutputsAnInterlockKeepsApartAreNeverBothOnAtTheirUnits) {
    Mixer plant;
    enter(plant);
    ASSERT_FALSE(HasFatalFailure());
    plant.set_level(100.0);  // the heater's probe stays covered while the drain runs
    const auto check = [&](const char* what) {
        const Mixer::Seen seen = plant.take();
        EXPECT_EQ(seen.overlaps, 0) << what << ": drain and heater both on at the units " << seen.overlaps
                                    << " times, the longest " << seen.longest_ms << " ms";
        EXPECT_EQ(seen.both_sampled, 0) << what << ": in " << seen.both_sampled << " of " << seen.samples << " samples";
        EXPECT_GT(seen.samples, 100) << what;
    };
    plant.take();

    {
        SCOPED_TRACE("MANUAL: drain, then heater; the drain's unit slow");
        plant.mixer_io.write_delay_ms = SLOW_WRITE_MS;
        press("MAN_CMD.Drain_Valve", true);
        ASSERT_TRUE(settle([&] { return plant.drain(); }));
        QTest::qWait(200);
        press("MAN_CMD.Heater", true);
        EXPECT_TRUE(settle([&] { return plant.heater(); })) << "the heater comes on";
        EXPECT_FALSE(plant.drain());
        press("MAN_CMD.Heater", false);
        press("MAN_CMD.Drain_Valve", false);
        EXPECT_TRUE(settle([&] { return !plant.heater() && !plant.drain(); }));
        QTest::qWait(300);
        plant.mixer_io.write_delay_ms = 0;
        check("drain, then heater");
    }
    {
        // The drain's command is cleared while the heater forbids it: it is pressed in the scan
        // after the one that let the heater go, long before the heater's unit has taken its OFF.
        SCOPED_TRACE("MANUAL: heater, then drain once the heater is let go; the heater's unit slow");
        plant.set_level(100.0);
        plant.heater_rio.write_delay_ms = SLOW_WRITE_MS;
        press("MAN_CMD.Heater", true);
        ASSERT_TRUE(settle([&] { return plant.heater(); }));
        QTest::qWait(200);
        press("MAN_CMD.Heater", false);
        ASSERT_TRUE(settle([&] { return !on("OUTPUTS.Heater"); }));
        press("MAN_CMD.Drain_Valve", true);
        EXPECT_TRUE(settle([&] { return plant.drain(); }))
            << "the drain opens once the heater is off; the logic's drain " << on("OUTPUTS.Drain_Valve");
        EXPECT_FALSE(plant.heater());
        press("MAN_CMD.Drain_Valve", false);
        EXPECT_TRUE(settle([&] { return !plant.drain(); }));
        QTest::qWait(300);
        plant.heater_rio.write_delay_ms = 0;
        check("heater, then drain");
    }
    {
        SCOPED_TRACE("MANUAL: both at once; the drain's unit slow");
        plant.mixer_io.write_delay_ms = SLOW_WRITE_MS;
        press("MAN_CMD.Drain_Valve", true);
        press("MAN_CMD.Heater", true);
        EXPECT_TRUE(settle([&] { return plant.heater(); })) << "the heater's command wins";
        QTest::qWait(300);
        EXPECT_FALSE(plant.drain());
        press("MAN_CMD.Heater", false);
        press("MAN_CMD.Drain_Valve", false);
        EXPECT_TRUE(settle([&] { return !plant.heater() && !plant.drain(); }));
        QTest::qWait(300);
        plant.mixer_io.write_delay_ms = 0;
        check("both at once");
    }
    {
        SCOPED_TRACE("AUTO: from Heat to Drain; the heater's unit slow");
        plant.set_level(0.0);
        plant.heater_rio.write_delay_ms = SLOW_WRITE_MS;
        pulse("HMI_CMD.Auto_Mode");
        ASSERT_TRUE(on("STATUS.Auto_Mode"));
        pulse("HMI_CMD.Start");
        EXPECT_TRUE(settle([&] { return plant.heater(); }, 10000)) << "the batch is heated";
        EXPECT_TRUE(settle([&] { return plant.drain(); }, 10000)) << "and drained";
        EXPECT_TRUE(settle([&] { return !plant.drain() && plant.current_level() < 30.0; }, 10000));
        plant.heater_rio.write_delay_ms = 0;
        check("Heat to Drain");
    }
}

// A remote I/O unit lost while the operator holds manual commands, each kind of output among them
// (plain outputs, an actuator's and an interlocked actuator's), on the unit lost and on the other:
// every output is off at its unit once the loss is shown, and stays off once the unit answers
// again (the runtime writes its coils off), through RESET, until the operator commands anew.
TEST_F(MixerRunMode, NoManualOutputComesBackByItselfAfterAUnitIsLost) {
    struct Row {
        const char* lost;
        std::vector<const char*> commands;
    };
    const Row rows[] = {
        {"Mixer_IO", {"MAN_CMD.Inlet_A", "MAN_CMD.Inlet_B", "MAN_CMD.Agitator", "MAN_CMD.Heater"}},
        {"Heater_RIO", {"MAN_CMD.Inlet_A", "MAN_CMD.Agitator", "MAN_CMD.Heater"}},
        {"Heater_RIO", {"MAN_CMD.Drain_Valve", "MAN_CMD.Inlet_B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lost) + " lost, " + row.commands.front() + " and others held");
        Mixer plant;
        plant.set_level(50.0);  // the heater's probe covered; the inlets fill it further
        enter(plant);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(settle([&] { return !on("STATUS.Alarm_Stop"); })) << "a stopping alarm before the loss";
        for (const char* c : row.commands) press(c, true);
        for (const char* c : row.commands) {
            const std::string out = std::string("OUTPUTS.") + (c + 8);
            EXPECT_TRUE(settle([&] { return on(out); })) << out << " on before the loss";
        }
        ASSERT_TRUE(settle([&] { return plant.any_on(); }));
        FramedServer& unit = std::string(row.lost) == "Mixer_IO" ? static_cast<FramedServer&>(plant.mixer_io)
                                                                 : static_cast<FramedServer&>(plant.heater_rio);
        unit.go_away();
        const std::string alarm = std::string("ALARMS.") + row.lost + "_Comm_Fail";
        ASSERT_TRUE(settle([&] { return on(alarm); }, 10000)) << "the loss is shown";
        EXPECT_TRUE(on("STATUS.Alarm_Stop"));
        unit.come_back();
        // The unit lost kept the coils it had until the runtime writes them off at its return.
        EXPECT_TRUE(settle([&] { return !plant.any_on(); }, 10000))
            << "every output off at its unit once the unit is back";
        plant.take();
        QTest::qWait(3000);
        Mixer::Seen seen = plant.take();
        EXPECT_EQ(seen.any_on, 0) << "an output came back by itself in " << seen.any_on << " of " << seen.samples
                                  << " samples after the unit answered again";
        EXPECT_GT(seen.samples, 100);
        pulse("HMI_CMD.Reset");
        EXPECT_TRUE(settle([&] { return !on(alarm) && !on("STATUS.Alarm_Stop"); })) << "RESET clears the alarm";
        QTest::qWait(1000);
        seen = plant.take();
        EXPECT_EQ(seen.any_on, 0) << "an output came on after RESET with no command, in " << seen.any_on << " samples";
        for (const char* c : row.commands) EXPECT_FALSE(on(c)) << c << " still held";
        // The operator's next command is obeyed.
        press(row.commands.front(), true);
        EXPECT_TRUE(settle([&] { return plant.any_on(); })) << row.commands.front() << " obeyed after RESET";
        press(row.commands.front(), false);
    }
}

// A cold start (no retained values) with both units up raises no alarm and START runs a batch;
// with one unit absent its communication alarm comes, and stops the machine.
TEST_F(MixerRunMode, AColdStartRaisesTheCommAlarmOnlyForAUnitThatIsAbsent) {
    for (const char* absent : {"", "Heater_RIO", "Mixer_IO"}) {
        SCOPED_TRACE(*absent ? std::string(absent) + " absent" : std::string("both units up"));
        Mixer plant;
        if (std::string(absent) == "Mixer_IO") plant.mixer_io.go_away();
        if (std::string(absent) == "Heater_RIO") plant.heater_rio.go_away();
        enter(plant, std::string(absent) != "Mixer_IO");
        ASSERT_FALSE(HasFatalFailure());
        if (!*absent) {
            // From the first scan on: sampled at every event loop turn for two seconds.
            int alarm_seen = 0;
            for (const auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
                alarm_seen += on("ALARMS.Mixer_IO_Comm_Fail") || on("ALARMS.Heater_RIO_Comm_Fail") || on("STATUS.Alarm_Stop");
                QTest::qWait(5);
            }
            EXPECT_EQ(alarm_seen, 0) << "a communication alarm with both units up";
            pulse("HMI_CMD.Auto_Mode");
            pulse("HMI_CMD.Start");
            EXPECT_TRUE(settle([&] { return plant.any_on(); })) << "START runs the batch";
        } else {
            EXPECT_TRUE(settle([&] { return on(std::string("ALARMS.") + absent + "_Comm_Fail"); }, 10000));
            EXPECT_TRUE(on("STATUS.Alarm_Stop"));
            const std::string other = std::string(absent) == "Mixer_IO" ? "Heater_RIO" : "Mixer_IO";
            EXPECT_FALSE(on("ALARMS." + other + "_Comm_Fail"));
        }
    }
}

}  // namespace
}  // namespace velquor::test
