// The batch mixer's brief built and scanned by the real logic engine against a simulated mixer:
// two inlets fill a tank, a heater interlocked on the level probe above its element, an agitator
// interlocked on the lid, a timed agitation, and a drain briefed as interlocked on the heater
// being off (listed before the heater, so its rung would come first in I/O order). Outputs are
// sampled at the devices every scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "brief_plant_fixture.h"

namespace velquor::brief_test {
namespace {

Json mixer_brief() { return brief::load_brief(build_folder("batch mixer")); }

Json mixer_project(const Json& b) { return brief::build_project(b, build_folder("batch mixer")).project; }

const PlantSession::DeviceIo MIXER_IO{
    {"Mixer_IO",
     {"INPUTS.Estop_OK", "INPUTS.Level_Ok", "INPUTS.Level_High", "INPUTS.Lid_Closed", "OUTPUTS.Inlet_A",
      "OUTPUTS.Inlet_B", "OUTPUTS.Drain_Valve", "OUTPUTS.Agitator"}},
    {"Heater_RIO", {"INPUTS.Temp_Ok", "OUTPUTS.Heater"}}};

// The tank: each inlet fills 25 % a second, the drain empties 20 %; the probe above the heating
// element reads from 30 %, the full probe from 80 %. The heater warms a covered batch 20 degrees
// a second, an uncovered or unheated one cools 2 a second; 60 degrees is the batch temperature.
struct Mixer {
    PlantSession& s;
    bool estop_ok = true, lid_closed = true, probe_lifted = false;
    double level = 0.0, temp = 20.0, agitated = 0.0;

    explicit Mixer(PlantSession& session) : s(session) {
        s.model = [this](double dt) { step(dt); };
        s.plant(0.0);
    }
    void step(double dt) {
        level += ((s.out("OUTPUTS.Inlet_A") ? 25.0 : 0.0) + (s.out("OUTPUTS.Inlet_B") ? 25.0 : 0.0) -
                  (s.out("OUTPUTS.Drain_Valve") ? 20.0 : 0.0)) * dt;
        level = std::clamp(level, 0.0, 100.0);
        temp = s.out("OUTPUTS.Heater") && level >= 30.0 ? temp + 20.0 * dt : std::max(20.0, temp - 2.0 * dt);
        if (s.out("OUTPUTS.Agitator")) agitated += dt;
        s.in("INPUTS.Estop_OK", estop_ok);
        s.in("INPUTS.Lid_Closed", lid_closed);
        s.in("INPUTS.Level_Ok", level >= 30.0 && !probe_lifted);
        s.in("INPUTS.Level_High", level >= 80.0);
        s.in("INPUTS.Temp_Ok", temp >= 60.0);
    }
    // The operator empties the tank by hand between batches.
    void empty() {
        level = 0.0;
        temp = 20.0;
        agitated = 0.0;
    }
};

// How a batch whose output an interlock dropped ends before the next one is started.
enum class End { Stop, StepTimeout, Estop, Complete };

struct HoldCase {
    const char* what;
    const char* output;  // the output the interlock drops
    std::int64_t step;   // the step in which it drops
    End end;
};

// The interlock of the case's output goes FALSE (true) or TRUE again (false).
void trip(Mixer& m, const std::string& output, bool tripped) {
    if (output == "OUTPUTS.Heater")
        m.probe_lifted = tripped;
    else
        m.lid_closed = !tripped;
}

// A hold belongs to the cycle in which the interlock dropped the output: within it the output
// stays off once the interlock is TRUE again, and once the cycle has ended (STOP, a stopping
// alarm and RESET, the batch run to its end) the next START begins without it, even though the
// interlock is FALSE when START is pressed. The next batch then gets its heat and its mixing.
TEST(BatchMixerHolds, NoHoldOutlivesTheCycleInWhichTheInterlockDroppedTheOutput) {
    const HoldCase cases[] = {
        {"heater tripped in Heat, STOP", "OUTPUTS.Heater", 30, End::Stop},
        {"heater tripped in Heat, Heat times out, RESET", "OUTPUTS.Heater", 30, End::StepTimeout},
        {"heater tripped in Heat, E-stop, RESET", "OUTPUTS.Heater", 30, End::Estop},
        {"lid opened in Heat, STOP", "OUTPUTS.Agitator", 30, End::Stop},
        {"lid opened in Heat, E-stop, RESET", "OUTPUTS.Agitator", 30, End::Estop},
        {"lid opened in Mix, the batch runs to its end", "OUTPUTS.Agitator", 40, End::Complete},
    };
    const Json project = mixer_project(mixer_brief());
    for (const bool machine_code : {false, true}) {
        for (const HoldCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (machine_code ? ", machine code" : ", interpreted"));
            PlantSession s(project, MIXER_IO, machine_code);
            Mixer m(s);
            s.scans(5);
            s.pulse("HMI_CMD.Auto_Mode");
            s.pulse("HMI_CMD.Start");
            ASSERT_TRUE(s.run_until([&] { return s.number("Batch.Step") == c.step && s.out(c.output); }, 10000));
            s.scans(2);
            trip(m, c.output, true);
            ASSERT_TRUE(s.run_until([&] { return !s.out(c.output); }, 500)) << "the interlock drops the output";
            s.scans(6);
            trip(m, c.output, false);
            s.scans(10);
            if (s.number("Batch.Step") == c.step) {
                EXPECT_FALSE(s.out(c.output)) << "the interlock TRUE again restarts nothing in its cycle";
            }

            switch (c.end) {
                case End::Stop:
                    s.pulse("HMI_CMD.Stop");
                    break;
                case End::StepTimeout:
                    ASSERT_TRUE(s.run_until([&] { return s.on("STATUS.Alarm_Stop"); }, 20000));
                    break;
                case End::Estop:
                    m.estop_ok = false;
                    ASSERT_TRUE(s.run_until([&] { return s.on("STATUS.Alarm_Stop"); }, 500));
                    m.estop_ok = true;
                    s.scans(2);
                    break;
                case End::Complete:
                    // Mix's time stands still while its agitator is held: it does not run out,
                    // and START with the lid closed runs it on to its end.
                    s.scans(80);
                    EXPECT_EQ(s.number("Batch.Step"), c.step) << "the held step ran out";
                    s.pulse("HMI_CMD.Start");
                    break;
            }
            ASSERT_TRUE(s.run_until([&] { return s.number("Batch.Step") == 0; }, 20000)) << "the cycle ends";
            m.empty();
            if (std::string(c.output) == "OUTPUTS.Agitator") m.lid_closed = false;
            s.scans(5);
            if (c.end == End::StepTimeout || c.end == End::Estop) s.pulse("HMI_CMD.Reset");
            ASSERT_FALSE(s.on("STATUS.Alarm_Stop")) << ::testing::PrintToString(s.alarms());

            // The next batch, with the interlock FALSE as START is pressed: an empty tank leaves the
            // heater's probe dry; the lid is still open and is closed a moment later.
            int heated = 0;
            s.samplers.push_back([&] {
                if (s.out("OUTPUTS.Heater")) ++heated;
            });
            ASSERT_FALSE(s.on(std::string(c.output) == "OUTPUTS.Heater" ? "INPUTS.Level_Ok" : "INPUTS.Lid_Closed"));
            s.v["HMI_CMD.Start"] = true;
            s.scans(3);
            m.lid_closed = true;
            s.v["HMI_CMD.Start"] = false;
            EXPECT_TRUE(s.run_until([&] { return s.number("Batch.Step") == 0; }, 20000)) << "the next batch runs to its end";
            s.samplers.clear();
            EXPECT_FALSE(s.on("STATUS.Alarm_Stop")) << ::testing::PrintToString(s.alarms());
            EXPECT_GE(heated, 20) << "the next batch is heated";
            EXPECT_GE(m.agitated, 3.0) << "the next batch is mixed through Heat and Mix";
            EXPECT_LT(m.level, 30.0) << "and drained";
        }
    }
}

// A timed step does not count its time while an interlock holds the output it switches on: the
// lid opened 0.6 s into the 3 s Mix keeps the step in Mix, with the agitator off, for as long as
// the lid is open and until START brings the agitator back; then Mix counts on from where it
// stood, and the batch is drained only once it has been agitated for the step's 3 s. The
// agitator is sampled at its device every scan. Interpreted and as machine code.
TEST(BatchMixerHolds, ATimedStepCountsItsTimeOnlyWhileTheInterlockLetsItsOutputRun) {
    const Json project = mixer_project(mixer_brief());
    for (const bool machine_code : {false, true}) {
        SCOPED_TRACE(machine_code ? "machine code" : "interpreted");
        PlantSession s(project, MIXER_IO, machine_code);
        Mixer m(s);
        std::int64_t mix_scans = 0, agitated_in_mix = 0, drained_before = -1;
        s.samplers.push_back([&] {
            if (s.number("Batch.Step") == 40) {
                ++mix_scans;
                agitated_in_mix += s.out("OUTPUTS.Agitator");
            }
            if (drained_before < 0 && s.out("OUTPUTS.Drain_Valve")) drained_before = agitated_in_mix;
        });
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.number("Batch.Step") == 40; }, 20000));
        s.scans(12);  // 0.6 s into Mix
        m.lid_closed = false;
        s.scans(80);  // 4 s, longer than the step's time
        EXPECT_EQ(s.number("Batch.Step"), 40) << "Mix ran out with the lid open";
        EXPECT_FALSE(s.out("OUTPUTS.Agitator"));
        m.lid_closed = true;
        s.scans(40);
        EXPECT_EQ(s.number("Batch.Step"), 40) << "Mix ran out with its agitator held";
        EXPECT_FALSE(s.out("OUTPUTS.Agitator")) << "closing the lid restarted the agitator by itself";
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.number("Batch.Step") == 0; }, 20000)) << "the batch runs to its end";
        EXPECT_FALSE(s.on("STATUS.Alarm_Stop")) << ::testing::PrintToString(s.alarms());
        // 3 s of agitation is 60 scans; a scan either way for the lid's and START's edges.
        EXPECT_GE(drained_before, 59) << "the batch was drained after " << drained_before * 50 << " ms of agitation";
        EXPECT_LE(agitated_in_mix, 64);
        EXPECT_GE(mix_scans, 60 + 80 + 40) << "Mix's held time was counted";
        EXPECT_LT(m.level, 30.0) << "and drained";
    }
}

// The outputs the interlocks keep apart at the devices, sampled every scan.
struct Apart {
    PlantSession& s;
    int both = 0, drain = 0, heater = 0;
    explicit Apart(PlantSession& session) : s(session) {
        s.samplers.push_back([this] {
            const bool d = s.out("OUTPUTS.Drain_Valve"), h = s.out("OUTPUTS.Heater");
            both += d && h;
            drain += d;
            heater += h;
        });
    }
};

// In MANUAL the drain, briefed as interlocked on the heater being off, and the heater are never
// both on in a scan, whichever is pressed first or both at once: the heater's command wins and
// the drain drops in the scan the heater comes on.
TEST(BatchMixerInterlocks, TwoOutputsKeptApartAreNeverBothOnInManual) {
    const Json project = mixer_project(mixer_brief());
    const struct {
        const char* what;
        const char* first;
        const char* second;  // pressed 10 scans after the first, or with it when empty
    } orders[] = {{"drain, then heater", "MAN_CMD.Drain_Valve", "MAN_CMD.Heater"},
                  {"heater, then drain", "MAN_CMD.Heater", "MAN_CMD.Drain_Valve"},
                  {"both at once", "MAN_CMD.Drain_Valve", ""}};
    for (const auto& o : orders) {
        SCOPED_TRACE(o.what);
        // The second press falls 1 to 10 scans after the first.
        for (int press = 0; press < (*o.second == '\0' ? 1 : 10); ++press) {
            PlantSession s(project, MIXER_IO);
            Mixer m(s);
            m.level = 100.0;  // the heater's probe stays covered while the drain runs
            s.scans(5);
            ASSERT_TRUE(s.on("STATUS.Man_Mode"));
            Apart a(s);
            s.v[o.first] = true;
            if (*o.second == '\0') {
                s.v["MAN_CMD.Heater"] = true;
            } else {
                s.scans(press + 1);
                s.v[o.second] = true;
            }
            s.scans(6);
            EXPECT_EQ(a.both, 0) << "drain and heater both on in " << a.both << " scans";
            EXPECT_GT(a.heater, 0) << "the heater comes on";
            EXPECT_TRUE(s.out("OUTPUTS.Heater"));
            EXPECT_FALSE(s.out("OUTPUTS.Drain_Valve"));
            if (std::string(o.first) == "MAN_CMD.Drain_Valve" && *o.second != '\0') {
                EXPECT_GT(a.drain, 0) << "the drain ran before the heater was pressed";
            }
        }
    }
}

// In AUTO, two sequences ask for the drain and the heater, one after the other in either order
// or in the same scan: the two are never both on; the drain waits while the heater is on.
TEST(BatchMixerInterlocks, TwoOutputsKeptApartAreNeverBothOnInAuto) {
    const struct {
        const char* what;
        double drain_after, heater_after;  // seconds from START to each request
    } orders[] = {{"drain, then heater", 0.0, 0.5}, {"heater, then drain", 0.5, 0.0}, {"at once", 0.0, 0.0}};
    for (const auto& o : orders) {
        SCOPED_TRACE(o.what);
        Json b = mixer_brief();
        const auto seq = [](const char* name, double after, const char* output) {
            Json steps = Json::array();
            if (after > 0) steps.push_back(Json{{"name", "Wait"}, {"time_s", after}});
            steps.push_back(Json{{"name", "Run"}, {"actions", std::string("OUTPUTS.") + output}, {"time_s", 2}});
            return Json{{"name", name}, {"steps", steps}};
        };
        b["sequences"]["items"] =
            Json::array({seq("Draining", o.drain_after, "Drain_Valve"), seq("Warming", o.heater_after, "Heater")});
        PlantSession s(mixer_project(b), MIXER_IO);
        Mixer m(s);
        m.level = 100.0;
        s.scans(5);
        s.pulse("HMI_CMD.Auto_Mode");
        Apart a(s);
        s.pulse("HMI_CMD.Start");
        ASSERT_TRUE(s.run_until([&] { return s.number("Draining.Step") == 0 && s.number("Warming.Step") == 0; }, 10000));
        EXPECT_EQ(a.both, 0) << "drain and heater both on in " << a.both << " scans";
        EXPECT_GT(a.heater, 20) << "the heater runs its step";
    }
}

}  // namespace
}  // namespace velquor::brief_test

namespace velquor::brief_test {
namespace {

// Interlocks that read each other in a loop: the first inlet only while the second is off, the
// second only while the drain is off, the drain only while the first inlet is off. Pressed all
// at once or one after the other in any order, no two an interlock keeps apart are on together
// in a scan, and the machine does not lock up: one of them runs.
TEST(BatchMixerInterlocks, OutputsWhoseInterlocksReadEachOtherInALoopAreNeverBothOn) {
    Json b = mixer_brief();
    Json& acts = b["actuators"]["items"];
    acts[2]["manual_interlock"] = "NOT OUTPUTS.Inlet_A";
    acts.push_back(Json{{"name", "Inlet A"}, {"type", "Valve"}, {"out_a", "OUTPUTS.Inlet_A"}, {"manual_interlock", "NOT OUTPUTS.Inlet_B"}});
    acts.push_back(Json{{"name", "Inlet B"}, {"type", "Valve"}, {"out_a", "OUTPUTS.Inlet_B"}, {"manual_interlock", "NOT OUTPUTS.Drain_Valve"}});
    const Json project = mixer_project(b);
    const std::pair<const char*, const char*> apart[] = {
        {"OUTPUTS.Inlet_A", "OUTPUTS.Inlet_B"}, {"OUTPUTS.Inlet_B", "OUTPUTS.Drain_Valve"}, {"OUTPUTS.Drain_Valve", "OUTPUTS.Inlet_A"}};
    const char* const members[] = {"Inlet_A", "Inlet_B", "Drain_Valve"};
    for (int first = 0; first < 3; ++first)
        for (const int gap : {0, 1, 4}) {
            SCOPED_TRACE(std::string(members[first]) + " first, the others " + std::to_string(gap) + " scans apart");
            PlantSession s(project, MIXER_IO);
            Mixer m(s);
            m.level = 50.0;
            s.scans(5);
            int both = 0;
            s.samplers.push_back([&] {
                for (const auto& [x, y] : apart) both += s.out(x) && s.out(y);
            });
            for (int k = 0; k < 3; ++k) {
                s.v[std::string("MAN_CMD.") + members[(first + k) % 3]] = true;
                s.scans(gap);
            }
            s.scans(10);
            EXPECT_EQ(both, 0) << "two outputs kept apart were on together in " << both << " scans";
            EXPECT_TRUE(s.out("OUTPUTS.Inlet_A") || s.out("OUTPUTS.Inlet_B") || s.out("OUTPUTS.Drain_Valve"));
        }
}

}  // namespace
}  // namespace velquor::brief_test
