// The batch mixer built from its brief as New Project from Brief builds it, saved as its project
// folder, and run by the runtime program in a process of its own against the simulated mixer on
// two Modbus TCP remote I/O units. The test drives it and reads its tags over the runtime's OPC UA
// server (a node-opcua client, reading every 5 ms), and watches the outputs at the units.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builder/brief/brief_build_fixture.h"
#include "core/json_codec.h"
#include "hmi/brief_import/mixer_plant.h"
#include "protocols/opcua/node_client.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace velquor::test {
namespace {

const std::vector<std::string> COMM_ALARMS = {"ALARMS.Mixer_IO_Comm_Fail", "ALARMS.Heater_RIO_Comm_Fail", "STATUS.Alarm_Stop"};

std::string node(const std::string& tag) { return "ns=2;s=" + tag; }

// The mixer's project on the plant's units, its OPC UA server on `ua_port` serving the tags the
// test reads and writes, written as the brief dialog writes it; the project file's path.
fs::path build_mixer(Mixer& plant, int ua_port, const fs::path& out) {
    const std::string folder = brief_test::build_folder("batch mixer");
    Json b = brief::load_brief(folder);
    b["io"]["devices"][0]["port_unit"] = std::to_string(plant.mixer_io.port()) + " / 1";
    b["io"]["devices"][1]["port_unit"] = std::to_string(plant.heater_rio.port()) + " / 1";
    brief::BuildResult r = brief::build_project(b, folder);
    Json served = Json::array();
    for (const Json& t : r.project["tags"]) {
        const std::string name = t["name"].get<std::string>();
        for (const char* group : {"ALARMS.", "STATUS.", "HMI_CMD.", "MAN_CMD.", "INPUTS.", "OUTPUTS."})
            if (name.rfind(group, 0) == 0) served.push_back(name);
    }
    r.project["opcua_server"] = Json{{"enabled", true}, {"port", ua_port}, {"tags", served}};
    return brief::write_project(r.project, r.report, r.applied, b, out.string(), "Batch_Mixer");
}

// One run of the runtime on the mixer's project, in a folder of its own, with its client.
struct RuntimeOnMixer {
    TempDir dir;
    int ua_port = free_loopback_port();
    std::optional<ChildProcess> runtime;
    std::optional<NodePeer> peer;
    std::optional<NodeClient> ua;

    RuntimeOnMixer() = default;
    RuntimeOnMixer(const RuntimeOnMixer&) = delete;
    RuntimeOnMixer& operator=(const RuntimeOnMixer&) = delete;
    ~RuntimeOnMixer() {
        ua.reset();
        peer.reset();
        if (runtime && runtime->running()) {
            runtime->signal(SIGTERM);
            wait_until([&] { return !runtime->running(); }, std::chrono::seconds(30));
        }
    }
    std::string logs() const { return read_file(dir / "bin" / "error.log") + read_file(dir / "stderr.txt"); }

    // The runtime started on the mixer's project, and the client connected to its server.
    void start(Mixer& plant) {
        const std::vector<std::string> env = runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path project = build_mixer(plant, ua_port, dir / "work");
        ASSERT_TRUE(fs::is_regular_file(project)) << project;
        runtime.emplace((dir / "bin" / "run_runtime").string(), std::vector<std::string>{project.string()}, env,
                        dir / "stderr.txt");
        ASSERT_TRUE(runtime->started());
        peer.emplace("opcua_client.js", std::vector<std::string>{"{pki}"});
        peer->wait_ready();
        ua.emplace(*peer);
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(ua_port) + "/velquor/server/";
        Json answer;
        ASSERT_TRUE(wait_until(
            [&] {
                answer = ua->call({{"op", "connect"}, {"url", url}});
                return answer.value("ok", false);
            },
            std::chrono::seconds(60)))
            << answer.dump() << "\n" << logs();
        ASSERT_TRUE(wait_until([&] { return on("STATUS.Man_Mode"); }, std::chrono::seconds(30)))
            << "the runtime never ran STARTUP\n" << logs();
    }
    Json read(const std::string& tag) {
        const Json r = ua->call({{"op", "read"}, {"nodeIds", Json::array({node(tag)})}});
        return r.value("ok", false) ? r["values"][0].value("value", Json()) : Json();
    }
    bool on(const std::string& tag) {
        const Json v = read(tag);
        return v == Json(true) || v == Json(1);
    }
    void press(const std::string& tag, bool value) {
        const Json r = ua->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", "Boolean"}, {"value", value}});
        EXPECT_TRUE(r.value("ok", false)) << tag << ": " << r.dump();
    }
    void pulse(const std::string& tag) {
        press(tag, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        press(tag, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The tags read every 5 ms for `ms`: in how many reads each was TRUE.
    std::vector<int> sample(const std::vector<std::string>& tags, int ms) {
        Json ids = Json::array();
        for (const std::string& t : tags) ids.push_back(node(t));
        const Json r = ua->call({{"op", "sample"}, {"nodeIds", ids}, {"ms", ms}, {"everyMs", 5}},
                                std::chrono::milliseconds(ms + 30000));
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        EXPECT_GT(r.value("reads", 0), ms / 40) << "too few reads: " << r.dump();
        std::vector<int> out(tags.size(), -1);
        if (r.contains("trueReads"))
            for (std::size_t i = 0; i < tags.size(); ++i) out[i] = r["trueReads"][i].get<int>();
        return out;
    }
};

bool settle(const std::function<bool()>& done, int seconds = 10) { return wait_until(done, std::chrono::seconds(seconds)); }

// A cold start (no retained values): with both units up no communication alarm is ever TRUE from
// the runtime's start on (the alarms latch until RESET, so one raised before the first read is
// still there), also with units slow to answer, whose first answers come long after the first
// scan could; with one unit absent its alarm comes and stops the machine, and the other's never.
TEST(MixerRuntime, AColdStartRaisesTheCommAlarmOnlyForAUnitThatIsAbsent) {
    struct Row {
        const char* name;
        std::string absent;
        int read_delay_ms;
    };
    const Row rows[] = {
        {"both units up", "", 0},
        {"both units up, each read answered 400 ms late", "", 400},
        {"Heater_RIO absent", "Heater_RIO", 0},
        {"Mixer_IO absent", "Mixer_IO", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mixer plant;
        plant.mixer_io.read_delay_ms = plant.heater_rio.read_delay_ms = row.read_delay_ms;
        if (row.absent == "Mixer_IO") plant.mixer_io.go_away();
        if (row.absent == "Heater_RIO") plant.heater_rio.go_away();
        RuntimeOnMixer rt;
        rt.start(plant);
        ASSERT_FALSE(HasFatalFailure());
        if (row.absent.empty()) {
            const std::vector<int> seen = rt.sample(COMM_ALARMS, 3000);
            for (std::size_t i = 0; i < COMM_ALARMS.size(); ++i)
                EXPECT_EQ(seen[i], 0) << COMM_ALARMS[i] << " TRUE with both units up\n" << rt.logs();
            plant.mixer_io.read_delay_ms = plant.heater_rio.read_delay_ms = 0;
            rt.pulse("HMI_CMD.Auto_Mode");
            rt.pulse("HMI_CMD.Start");
            EXPECT_TRUE(settle([&] { return plant.any_on(); })) << "START runs the batch";
        } else {
            EXPECT_TRUE(settle([&] { return rt.on("ALARMS." + row.absent + "_Comm_Fail"); }, 20)) << rt.logs();
            EXPECT_TRUE(rt.on("STATUS.Alarm_Stop"));
            const std::string other = row.absent == "Mixer_IO" ? "ALARMS.Heater_RIO_Comm_Fail" : "ALARMS.Mixer_IO_Comm_Fail";
            EXPECT_EQ(rt.sample({other}, 2000)[0], 0) << other << " TRUE with its unit up";
        }
    }
}

// START runs a whole batch with no alarm. Then, in MANUAL with outputs on both units held, the
// heater's unit is lost and answers again: no output comes back by itself, through RESET, until
// the operator commands anew.
TEST(MixerRuntime, ABatchRunsAndAUnitLostInManualBringsNoOutputBack) {
    Mixer plant;
    RuntimeOnMixer rt;
    rt.start(plant);
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("a batch in AUTO");
        rt.pulse("HMI_CMD.Auto_Mode");
        ASSERT_TRUE(rt.on("STATUS.Auto_Mode"));
        rt.pulse("HMI_CMD.Start");
        EXPECT_TRUE(settle([&] { return plant.heater(); }, 15)) << "the batch is heated";
        EXPECT_TRUE(settle([&] { return plant.drain(); }, 20)) << "and drained";
        EXPECT_TRUE(settle([&] { return !plant.any_on() && plant.current_level() < 30.0; }, 20)) << "the batch ends";
        const std::vector<int> after = rt.sample(COMM_ALARMS, 500);
        for (std::size_t i = 0; i < COMM_ALARMS.size(); ++i) EXPECT_EQ(after[i], 0) << COMM_ALARMS[i] << " after the batch";
    }
    {
        SCOPED_TRACE("Heater_RIO lost in MANUAL with Inlet_A, Agitator and Heater held");
        rt.pulse("HMI_CMD.Man_Mode");
        ASSERT_TRUE(rt.on("STATUS.Man_Mode"));
        plant.set_level(50.0);  // the heater's probe covered: a command against its interlock is dropped
        ASSERT_TRUE(settle([&] { return rt.on("INPUTS.Level_Ok"); }));
        const std::vector<std::string> commands = {"MAN_CMD.Inlet_A", "MAN_CMD.Agitator", "MAN_CMD.Heater"};
        for (const std::string& c : commands) rt.press(c, true);
        ASSERT_TRUE(settle([&] { return plant.heater() && plant.any_on(); }))
            << "the outputs on before the loss: MAN_CMD.Heater " << rt.read("MAN_CMD.Heater") << ", OUTPUTS.Heater "
            << rt.read("OUTPUTS.Heater") << ", OUTPUTS.Inlet_A " << rt.read("OUTPUTS.Inlet_A") << ", alarm stop "
            << rt.read("STATUS.Alarm_Stop") << ", level " << plant.current_level() << "\n" << rt.logs();
        plant.heater_rio.go_away();
        ASSERT_TRUE(settle([&] { return rt.on("ALARMS.Heater_RIO_Comm_Fail"); })) << "the loss is shown";
        EXPECT_TRUE(rt.on("STATUS.Alarm_Stop"));
        EXPECT_FALSE(rt.on("ALARMS.Mixer_IO_Comm_Fail"));
        plant.heater_rio.come_back();
        // The unit lost kept the coil it had until the runtime writes it off at its return.
        EXPECT_TRUE(settle([&] { return !plant.any_on(); })) << "every output off at its unit once the unit is back";
        plant.take();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Mixer::Seen seen = plant.take();
        EXPECT_EQ(seen.any_on, 0) << "an output came back by itself in " << seen.any_on << " of " << seen.samples
                                  << " samples after the unit answered again";
        EXPECT_GT(seen.samples, 100);
        rt.pulse("HMI_CMD.Reset");
        EXPECT_TRUE(settle([&] { return !rt.on("ALARMS.Heater_RIO_Comm_Fail") && !rt.on("STATUS.Alarm_Stop"); }))
            << "RESET clears the alarm";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        seen = plant.take();
        EXPECT_EQ(seen.any_on, 0) << "an output came on after RESET with no command, in " << seen.any_on << " samples";
        for (const std::string& c : commands) EXPECT_FALSE(rt.on(c)) << c << " still held";
        rt.press("MAN_CMD.Inlet_A", true);
        EXPECT_TRUE(settle([&] { return plant.any_on(); })) << "Inlet_A obeyed after RESET";
        rt.press("MAN_CMD.Inlet_A", false);
    }
}

// The drain is kept apart from the heater at the units. In MANUAL the heater's unit refuses the
// heater's ON and its OFF (exception replies): the heater never came on, so once the unit takes
// writes again the drain opens when commanded, with no further write of the heater.
TEST(MixerRuntime, AHeaterWriteItsUnitRefusedHoldsTheDrainBackNoLonger) {
    Mixer plant;
    plant.set_level(50.0);  // the heater's probe covered
    RuntimeOnMixer rt;
    rt.start(plant);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(settle([&] { return rt.on("INPUTS.Level_Ok"); }));
    plant.heater_rio.refuse_writes = true;
    rt.press("MAN_CMD.Heater", true);
    ASSERT_TRUE(settle([&] { return rt.on("OUTPUTS.Heater"); })) << "the logic switches the heater on";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    rt.press("MAN_CMD.Heater", false);
    ASSERT_TRUE(settle([&] { return !rt.on("OUTPUTS.Heater"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    plant.heater_rio.refuse_writes = false;
    EXPECT_FALSE(plant.heater());
    rt.press("MAN_CMD.Drain_Valve", true);
    EXPECT_TRUE(settle([&] { return plant.drain(); }, 8))
        << "the drain held back for a heater its unit never switched on; OUTPUTS.Drain_Valve "
        << rt.read("OUTPUTS.Drain_Valve") << "\n" << rt.logs();
    EXPECT_FALSE(plant.heater());
    rt.press("MAN_CMD.Drain_Valve", false);
}

// The heater's unit refuses the heater's ON for 3 s while the logic keeps it ON in MANUAL: the
// runtime asks it again about once a second (REFUSED_WRITE_RETRY_S), not at every scan, and
// logs the refusal once; when the unit takes writes again the heater comes on at the next ask.
TEST(MixerRuntime, AWriteItsUnitRefusesIsAskedAgainOnlyAboutOnceASecond) {
    Mixer plant;
    plant.set_level(50.0);  // the heater's probe covered
    RuntimeOnMixer rt;
    rt.start(plant);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(settle([&] { return rt.on("INPUTS.Level_Ok"); }));
    plant.heater_rio.refuse_writes = true;
    rt.press("MAN_CMD.Heater", true);
    ASSERT_TRUE(settle([&] { return plant.heater_rio.writes_refused.load() > 0; })) << rt.logs();
    const auto first = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int refused = plant.heater_rio.writes_refused.load();
    const double spell = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    // One ask a second after the first, and one more for a loaded machine's late scans; at the scan
    // rate it would be a hundred or more.
    EXPECT_LE(refused, 1 + static_cast<int>(spell) + 2) << "asks in " << spell << " s";
    EXPECT_GE(refused, 2) << "a refused ON is still asked again";
    EXPECT_TRUE(rt.on("OUTPUTS.Heater")) << "the logic keeps its output";
    plant.heater_rio.refuse_writes = false;
    EXPECT_TRUE(settle([&] { return plant.heater(); }, 5)) << "the heater comes on once its unit takes writes\n" << rt.logs();
    rt.press("MAN_CMD.Heater", false);
    EXPECT_TRUE(settle([&] { return !plant.heater(); }, 5));
    const std::string log = rt.logs();
    std::size_t lines = 0;
    for (std::size_t at = log.find("(value True) did not take"); at != std::string::npos;
         at = log.find("(value True) did not take", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "the refusal is logged once\n" << log;
}

// The heater's unit carries out the heater's OFF at the end of Heat and answers no write for 2 s
// after it, so that OFF is never confirmed; its polls are answered all along and read the heater
// off, and nothing writes the heater again. The drain, kept apart from the heater, waits only
// until a poll begun after that OFF ended has read the heater off, a poll or two past the write's
// time-out: this batch drains, and after
// RESET and START the next one runs whole; the drain and the heater are never both on at the units.
TEST(MixerRuntime, AHeaterOffItsUnitCarriedOutUnansweredHoldsTheDrainNoLonger) {
    Mixer plant;
    RuntimeOnMixer rt;
    rt.start(plant);
    ASSERT_FALSE(HasFatalFailure());
    plant.take();
    rt.pulse("HMI_CMD.Auto_Mode");
    ASSERT_TRUE(rt.on("STATUS.Auto_Mode"));
    rt.pulse("HMI_CMD.Start");
    ASSERT_TRUE(settle([&] { return plant.heater(); }, 15)) << "Heat begins\n" << rt.logs();
    plant.heater_rio.unanswered_writes = true;
    ASSERT_TRUE(settle([&] { return !plant.heater(); }, 20)) << "Heat ends\n" << rt.logs();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    plant.heater_rio.unanswered_writes = false;
    // The OFF's write time-out has passed: a poll or two of the unit (a coil read among them,
    // which otherwise comes every five seconds) frees the drain.
    EXPECT_TRUE(settle([&] { return plant.drain(); }, 2))
        << "the drain held back for a heater its unit reads off; OUTPUTS.Drain_Valve " << rt.read("OUTPUTS.Drain_Valve")
        << "\n" << rt.logs();
    settle([&] { return !plant.any_on() && (plant.current_level() < 30.0 || rt.on("STATUS.Alarm_Stop")); }, 20);
    rt.pulse("HMI_CMD.Reset");
    ASSERT_TRUE(settle([&] { return !rt.on("STATUS.Alarm_Stop"); })) << "RESET clears any alarm";
    rt.pulse("HMI_CMD.Auto_Mode");
    rt.pulse("HMI_CMD.Start");
    EXPECT_TRUE(settle([&] { return plant.heater(); }, 15)) << "the next batch is heated";
    EXPECT_TRUE(settle([&] { return plant.drain(); }, 20)) << "and drained\n" << rt.logs();
    EXPECT_TRUE(settle([&] { return !plant.any_on() && plant.current_level() < 30.0; }, 20)) << "the batch ends";
    const Mixer::Seen seen = plant.take();
    EXPECT_EQ(seen.overlaps, 0) << "the drain and the heater both on at the units, longest " << seen.longest_ms << " ms";
    EXPECT_EQ(seen.both_sampled, 0) << "of " << seen.samples << " samples";
    EXPECT_GT(seen.samples, 1000);
}

}  // namespace
}  // namespace velquor::test
