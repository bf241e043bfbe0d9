// The press line's brief built and run in the studio's Run mode against its simulated plant:
// pymodbus on 127.0.0.1 plays the line's remote I/O (press_line_plant.py), whose presses and
// conveyor move on the coils the logic writes and which samples the coils every 5 ms. Operator
// commands take the widgets' write path.
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "builder/brief/brief_build_fixture.h"
#include "hmi/brief_import/brief_run_mode_support.h"
#include "peers/modbus_peer.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

using Clock = std::chrono::steady_clock;

// The plant: its pymodbus server, its commands and its samples.
class PressPlant {
public:
    explicit PressPlant(const std::filesystem::path& samples)
        : _samples(samples),
          _process({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/hmi/brief_import/press_line_plant.py",
                    samples.string()}) {
        while (auto line = _process.read_line(std::chrono::seconds(90)))
            if (line->rfind("READY ", 0) == 0) {
                _port = std::stoi(line->substr(6));
                return;
            }
        throw std::runtime_error("the press line plant did not start");
    }
    int port() const { return _port; }
    void command(const std::string& line) {
        _process.write_line(line);
        while (auto answer = _process.read_line(std::chrono::seconds(5)))
            if (*answer == "DONE " + line) return;
        throw std::runtime_error("the plant did not take: " + line);
    }
    struct Sample {
        double t;
        bool valve1, valve2, conveyor, guard;
        double press1, press2;
        bool coil3, coil4;
    };
    // The plant's clock (the same monotonic clock as the test's).
    static double now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
    // The samples taken since `from`, every 5 ms.
    std::vector<Sample> since(double from) const {
        std::vector<Sample> out;
        std::ifstream in(_samples);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            Sample s{};
            int v1 = 0, v2 = 0, c = 0, g = 0, c3 = 0, c4 = 0;
            if (fields >> s.t >> v1 >> v2 >> c >> g >> s.press1 >> s.press2 >> c3 >> c4 && s.t >= from) {
                s.coil3 = c3 != 0;
                s.coil4 = c4 != 0;
                s.valve1 = v1 != 0;
                s.valve2 = v2 != 0;
                s.conveyor = c != 0;
                s.guard = g != 0;
                out.push_back(s);
            }
        }
        return out;
    }

private:
    std::filesystem::path _samples;
    PeerProcess _process;
    int _port = 0;
};

struct PressLineRunMode : BriefRunWindow {
    void SetUp() override { IsolatedSettings::SetUp(); }
    // A fresh window with the press line's project in Run mode, its remote I/O the plant.
    void enter(PressPlant& plant) {
        if (w) {
            if (w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
            QTest::qWait(20);
            w.reset();
        }
        make_window();
        use_fake_prompter();
        w->show();
        Json b = brief::load_brief(brief_test::build_folder("press line"));
        b["io"]["devices"][0]["port_unit"] = std::to_string(plant.port()) + " / 1";
        run_project(brief::build_project(b, brief_test::build_folder("press line")).project, "Press_Line.hmi");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Estop_OK") && on("INPUTS.Press_1_Up"); }, 15000));
    }
    std::int64_t step(int station) const {
        const Json v = value("Station_" + std::to_string(station) + ".Step");
        return v.is_number() ? v.get<std::int64_t>() : -1;
    }
    std::vector<std::string> alarms() const {
        std::vector<std::string> out;
        for (const Json& t : w->_project.tags)
            if (t.value("name", "").rfind("ALARMS.", 0) == 0 && on(t["name"])) out.push_back(t["name"]);
        return out;
    }
    void pulse(const char* tag) {
        w->_on_widget_write(tag, Json(1));
        QTest::qWait(300);
        w->_on_widget_write(tag, Json(0));
        QTest::qWait(300);
    }
    // The samples after the valve of press 1 first went off at or after `from`: the times it
    // came on again.
    static std::vector<double> valve1_back_on(const PressPlant& plant, double from) {
        bool off = false;
        std::vector<double> out;
        for (const PressPlant::Sample& s : plant.since(from)) {
            if (!s.valve1) {
                off = true;
            } else if (off) {
                out.push_back(s.t);
                off = false;
            }
        }
        return out;
    }
};

// STOP while station 1 presses: Idle, the press returns up under its part, which is its start
// condition rising, and the press does not stroke again. The same for the guard's alarm with
// RESET pressed while the press is still returning. START runs the next cycle.
TEST_F(PressLineRunMode, NothingRestartsAStationAfterAStopOrAStoppingAlarm) {
    PressPlant plant(dir / "samples.txt");
    enter(plant);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(alarms().empty()) << ::testing::PrintToString(alarms());
    pulse("HMI_CMD.Auto_Mode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("STATUS.Auto_Mode"); }, 5000));
    plant.command("part 1 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return step(1) == 20; }, 10000)) << "the part starts station 1: " << step(1);

    pulse("HMI_CMD.Stop");
    EXPECT_TRUE(QTest::qWaitFor([&] { return step(1) == 0; }, 5000)) << step(1);
    // Counted from the stop's being seen: on a busy machine the station may still take a step
    // of its cycle (and stroke) between the press of STOP and the scan that reads it.
    const double stop_at = PressPlant::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Press_1_Up"); }, 5000)) << "the press returns up";
    QTest::qWait(2000);
    EXPECT_EQ(step(1), 0) << "the condition's rise after STOP starts nothing";
    EXPECT_TRUE(valve1_back_on(plant, stop_at).empty()) << "the press stroked again after STOP";

    plant.command("travel 2");  // a slow return, for RESET while the press is on its way up
    pulse("HMI_CMD.Start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return step(1) == 20; }, 10000)) << step(1);
    plant.command("guard 0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return on("ALARMS.Guard_Open"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return step(1) == 0; }, 5000)) << step(1);
    const double alarm_at = PressPlant::now();
    plant.command("guard 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Guard_Closed"); }, 5000));
    EXPECT_FALSE(on("INPUTS.Press_1_Up")) << "RESET comes while the press is still on its way up";
    const double reset_at = PressPlant::now();
    pulse("HMI_CMD.Reset");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !on("ALARMS.Guard_Open"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Press_1_Up"); }, 5000));
    const double up_at = PressPlant::now();
    QTest::qWait(2000);
    EXPECT_EQ(step(1), 0) << "neither RESET nor the press's return starts the station";
    EXPECT_TRUE(valve1_back_on(plant, alarm_at).empty())
        << "the press stroked again after the alarm's RESET; seen at "
        << ::testing::PrintToString(valve1_back_on(plant, alarm_at)) << " s, the alarm seen at " << alarm_at
        << " s, RESET at " << reset_at << " s, the press up at " << up_at << " s";

    pulse("HMI_CMD.Start");
    EXPECT_TRUE(QTest::qWaitFor([&] { return step(1) >= 10; }, 5000)) << "START runs the next cycle";
}

// With the guard open, the presses' interlock is FALSE: ten manual commands of press 1 never
// switch its valve on in any of the plant's 5 ms samples. With the guard closed they do.
TEST_F(PressLineRunMode, AManualCommandAgainstAnOpenGuardNeverRunsThePress) {
    PressPlant plant(dir / "samples.txt");
    enter(plant);
    ASSERT_FALSE(HasFatalFailure());
    plant.command("guard 0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !on("INPUTS.Guard_Closed"); }, 5000));
    ASSERT_TRUE(on("STATUS.Man_Mode"));
    const double from = PressPlant::now();
    for (int press = 0; press < 10; ++press) {
        w->_on_widget_write("MAN_CMD.Press_1_Valve", Json(1));
        QTest::qWait(300);
        w->_on_widget_write("MAN_CMD.Press_1_Valve", Json(0));
        QTest::qWait(150);
    }
    const std::vector<PressPlant::Sample> samples = plant.since(from);
    ASSERT_GT(samples.size(), 500u) << "the plant samples every 5 ms";
    std::size_t on_samples = 0;
    for (const PressPlant::Sample& s : samples) on_samples += s.valve1 ? 1 : 0;
    EXPECT_EQ(on_samples, 0u) << "the valve was on in " << on_samples << " of " << samples.size() << " samples";

    plant.command("guard 1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Guard_Closed"); }, 5000));
    pulse("HMI_CMD.Reset");
    w->_on_widget_write("MAN_CMD.Press_1_Valve", Json(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Press_1_Down"); }, 5000)) << "the guard closed, the press runs";
    w->_on_widget_write("MAN_CMD.Press_1_Valve", Json(0));
}

// How a run's remote I/O answers: at once, or every answer 0.2 s late.
void answer_like(PressPlant& plant, int run) { plant.command(run % 2 ? "delay 0.2" : "delay 0"); }

// Run entry ten times, each in a fresh window, the remote I/O answering at once or slowly: a
// healthy line raises no alarm.
TEST_F(PressLineRunMode, RunEntryAgainAndAgainRaisesNoAlarm) {
    PressPlant plant(dir / "samples.txt");
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        answer_like(plant, run);
        enter(plant);
        ASSERT_FALSE(HasFatalFailure());
        QTest::qWait(800);
        EXPECT_TRUE(alarms().empty()) << ::testing::PrintToString(alarms());
    }
}

// Run entry of the unattended runtime, ten times, each a new process against the healthy line,
// which shows the logic's alarm state on a lamp output: the lamp stays dark from the first scan
// on. With the E-stop pressed it lights.
TEST(PressLineRuntime, RunEntryAgainAndAgainRaisesNoAlarm) {
    TempDir dir;
    PressPlant plant(dir / "samples.txt");
    Json b = brief::load_brief(brief_test::build_folder("press line"));
    b["io"]["devices"][0]["port_unit"] = std::to_string(plant.port()) + " / 1";
    for (const char* lamp : {"Alarm Lamp", "Beat"})
        b["io"]["io_list"].push_back(Json{{"kind", "DO"}, {"tag", lamp}, {"device", "RIO1"}});
    Json project = brief::build_project(b, brief_test::build_folder("press line")).project;
    // The lamp shows STATUS.Any_Alarm through the manual command of its output (MANUAL holds from
    // power-up); the beat output blinks while the logic scans.
    Json& routines = project["logic_routines"];
    routines.push_back(brief::routine(static_cast<std::int64_t>(routines.size()) + 1, "Lamp",
                                      "VAR_INPUT\n    Lamp_Alarm_On : BOOL;\nEND_VAR\nVAR_IN_OUT\n    Lamp_Out : BOOL;\n"
                                      "    Lamp_Beat : BOOL;\nEND_VAR\nVAR\n    Lamp_Beat_Tmr : TON;\nEND_VAR\n"
                                      "Lamp_Out := Lamp_Alarm_On;\nLamp_Beat_Tmr(IN := NOT Lamp_Beat_Tmr.Q, PT := T#300MS);\n"
                                      "IF Lamp_Beat_Tmr.Q THEN\n    Lamp_Beat := NOT Lamp_Beat;\nEND_IF;\n",
                                      Json{{"Lamp_Alarm_On", "STATUS.Any_Alarm"},
                                           {"Lamp_Out", "MAN_CMD.Alarm_Lamp"},
                                           {"Lamp_Beat", "MAN_CMD.Beat"}}));
    for (Json& r : routines)
        if (r["name"] == "Main") {
            std::string src = r["source"];
            src.insert(src.find("CALL Output_Program;"), "CALL Lamp;\n");
            r["source"] = src;
        }
    project["recipes"] = Json::array();
    const auto file = dir / "Press_Line.hmi";
    std::ofstream(file) << project.dump(2);

    // One run: the lamp's samples from the first beat on, for two seconds.
    const auto run = [&](int index) {
        const double started = PressPlant::now();
        PeerProcess runtime({VELQUOR_RUNTIME_EXE, file.string()});
        double first_beat = 0;
        for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && first_beat == 0;) {
            QTest::qWait(100);
            for (const PressPlant::Sample& s : plant.since(started))
                if (s.coil4) {
                    first_beat = s.t;
                    break;
                }
        }
        EXPECT_NE(first_beat, 0) << "run " << index << ": the runtime's logic never scanned";
        QTest::qWait(2000);
        std::vector<PressPlant::Sample> samples = plant.since(started);
        runtime.stop();
        return samples;
    };
    for (int i = 0; i < 10; ++i) {
        answer_like(plant, i);
        std::size_t lit = 0;
        const std::vector<PressPlant::Sample> samples = run(i);
        for (const PressPlant::Sample& s : samples) lit += s.coil3 ? 1 : 0;
        EXPECT_EQ(lit, 0u) << "run " << i << ": an alarm stood in " << lit << " of " << samples.size() << " samples";
    }
    answer_like(plant, 0);
    plant.command("estop 0");
    std::size_t lit = 0;
    for (const PressPlant::Sample& s : run(10)) lit += s.coil3 ? 1 : 0;
    EXPECT_GT(lit, 0u) << "the pressed E-stop's alarm shows on the lamp";
}

}  // namespace
}  // namespace velquor::test
