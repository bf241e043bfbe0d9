// Offline simulation of the workspace's logic in the real engine on the virtual clock: forcing,
// input feeds with the scaling undone, device status, the step table of the simulate tool, its
// computing-time limit, and SQL blocks that never reach a server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "builder/ai/workspace.h"
#include "builder/ai/workspace_simulation.h"
#include "logic/st/sql_client.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::SimRunner;
using ai_builder::ToolError;

// Each test gets its own workspace built from plant_project(), so a test may edit ws.p freely
// without touching the others.
class WorkspaceSimulation : public ::testing::Test {
protected:
    // Only a ToolError counts as a refusal and yields its text. An exception of an unrelated type
    // escapes and fails the calling test, so an unexpected kind of error cannot pass as a refusal.
    std::string refusal(const Json& steps, const Json& watch) {
        try {
            ws.simulate(steps, watch);
        } catch (const ToolError& e) {
            return e.what();
        }
        // ADD_FAILURE records the failure but does not leave the function, hence the return. The
        // empty text then also fails the caller's comparison with the expected message.
        ADD_FAILURE() << "not refused";
        return {};
    }
    // A device whose Raw field feeds AI_RAW.Speed through IO_Mapping, scaled 0..10 -> 0..4 into
    // Motor.Speed.
    void add_scaled_input() {
        // The tag, the UDT that declares its Speed member, the device field mapped to it and the
        // scaling entry all have to spell this path alike. Rename one and the chain from
        // Pump_1.Raw to Motor.Speed breaks.
        ws.p["tags"].push_back(plant_tag("AI_RAW.Speed", "INT", "", "AI_RAW_UDT"));
        ws.p["logic_udt_defs"].push_back(Json{{"udt_id", 9}, {"name", "AI_RAW_UDT"},
                                              {"source", "TYPE AI_RAW_UDT :\nSTRUCT\n    Speed : INT;\nEND_STRUCT\nEND_TYPE"},
                                              {"descriptions", Json::object()}});
        ws.add_device("Pump 1", "modbus_tcp", "", Json::array({Json{{"name", "Raw"}, {"data_type", "INT"}, {"map", "AI_RAW.Speed"}}}));
        // The routine's own source is empty. The scaling exists only as the data attached below,
        // so a derived raw value must come from that data and not from running code.
        Json scaling = plant_routine(20, "Analog_Scaling", "", Json::object());
        // The raw limits are texts and the engineering limits are numbers, so both forms have to
        // be accepted. With 0..10 to 0..4, undoing the scaling multiplies by 10/4 = 2.5.
        scaling["auto_analog_scale_source"] =
            Json{{"inputs", Json::array({Json{{"raw_tag", "AI_RAW.Speed"}, {"scaled_tag", "Motor.Speed"}, {"raw_min", "0"},
                                              {"raw_max", "10"}, {"eu_min", 0}, {"eu_max", 4}}})}};
        ws.p["logic_routines"].push_back(std::move(scaling));
    }
    ai_builder::Workspace ws{plant_project()};
};

TEST_F(WorkspaceSimulation, TimerStepsAndUntilBudgets) {
    const Json watch = Json::array({"OUTPUTS.Lamp", "INPUTS.Go"});
    // The wait is shared among the scans, not repeated for each: 4 scans over 1000 ms end at 1000,
    // not 4000, which is just enough for the lamp's timer.
    const Json lamp = ws.simulate(Json::parse(R"([{"set":{"INPUTS.Go":true},"scans":4,"wait_ms":1000,"note":"go"}])"), watch);
    EXPECT_EQ(lamp, Json::parse(R"({"results":[{"step":0,"note":"go","values":{"OUTPUTS.Lamp":true,"INPUTS.Go":true},"sim_time_ms":1000}]})"));

    // A new call starts from fresh state. Had the second that passed in the first call been kept,
    // the lamp would already be on here; instead 200 ms is too little and the step ends unmet with
    // the lamp off.
    const Json budget = ws.simulate(Json::parse(R"([{"set":{"INPUTS.Go":true},"until":{"OUTPUTS.Lamp":true},"max_ms":200}])"), watch);
    EXPECT_EQ(budget["results"][0]["until_met"], false);
    EXPECT_EQ(budget["results"][0]["after_ms"], 200);
    EXPECT_EQ(budget["results"][0]["values"]["OUTPUTS.Lamp"], false);

    // Both conditions are kept as JSON text because they are pasted into the step, which lets a
    // row pass max_ms as a quoted number too.
    struct Case {
        const char* until;
        const char* max_ms;
        bool met;
        std::int64_t after;
    };
    // An until scan takes 50 ms and another one starts as long as the time used is below the
    // budget. So 120 runs three scans (50, 100, 150) and reports 150, while 0 runs none and cannot
    // be met.
    const Case cases[] = {
        {R"({"OUTPUTS.Lamp":true})", "5000", true, 1000},
        {R"({"OUTPUTS.Lamp":1})", "5000", true, 1000},  // 1 equals true
        {R"({"OUTPUTS.Lamp":"TRUE"})", "300", false, 300},  // a text equals only the same text
        {R"({"OUTPUTS.Lamp":true})", "0", false, 0},
        {R"({"OUTPUTS.Lamp":true})", "120", false, 150},
        {R"({"INPUTS.Go":true})", "\"1000\"", true, 50},  // holds at once, still one scan
    };
    for (const Case& c : cases) {
        const Json steps = Json::parse(std::string(R"([{"set":{"INPUTS.Go":true},"until":)") + c.until + R"(,"max_ms":)" + c.max_ms + "}]");
        const Json row = ws.simulate(steps, watch)["results"][0];
        EXPECT_EQ(row["until_met"], c.met) << steps.dump();
        EXPECT_EQ(row["after_ms"], c.after) << steps.dump();
    }
    // Forcing values in a simulation is not an edit of the project, so it must leave no entry
    // among the recorded changes.
    EXPECT_TRUE(ws.changes.empty());
}

TEST_F(WorkspaceSimulation, ASharedWaitAddsUpToTheTimeAskedFor) {
    // Permissives' TON of 1 s turns the lamp on exactly when a second has passed since Go.
    const Json watch = Json::array({"OUTPUTS.Lamp"});
    // The splits are chosen to be awkward: 1000 ms over 3 or 7 scans has no whole share, and 2000
    // scans over 1 ms get less than a millisecond each. Rounding every share down would end short
    // of the total and leave the lamp off; 999 ms checks the other side of the timer's edge.
    const struct {
        std::int64_t scans;
        std::int64_t wait_ms;
        bool lamp;
    } cases[] = {
        {1, 1000, true}, {3, 1000, true}, {7, 1000, true}, {3, 999, false}, {2000, 1, false}, {2000, 1000, true},
    };
    for (const auto& c : cases) {
        Json step{{"set", Json{{"INPUTS.Go", true}}}, {"scans", c.scans}, {"wait_ms", c.wait_ms}};
        // The second step repeats the split without a set. Its time must come to exactly twice the
        // first, so no remainder of a share may be lost or added between steps.
        const Json out = ws.simulate(Json::array({step, Json{{"scans", c.scans}, {"wait_ms", c.wait_ms}}}), watch);
        const Json& first = out["results"][0];
        EXPECT_EQ(first["sim_time_ms"], c.wait_ms) << c.scans << " x " << c.wait_ms;
        EXPECT_EQ(first["values"]["OUTPUTS.Lamp"], c.lamp) << c.scans << " x " << c.wait_ms;
        EXPECT_EQ(out["results"][1]["sim_time_ms"], 2 * c.wait_ms) << c.scans << " x " << c.wait_ms;
    }

    // The direct runner: 2000 scans sharing 1 ms advance it by 1 ms, not 0.
    SimRunner runner(ws);
    // The runner is driven by hand between enter() and leave(), and is closed before simulate()
    // below starts a run of its own.
    runner.enter();
    runner.scan(2000, 1);
    EXPECT_EQ(runner.elapsed_ms(), 1);
    runner.scan(7, 1000);
    EXPECT_EQ(runner.elapsed_ms(), 1001);
    runner.leave();

    // An until after an uneven split needs no scan more than the timer's time.
    const Json until = ws.simulate(
        Json::parse(R"([{"set":{"INPUTS.Go":true},"scans":3,"wait_ms":100},{"until":{"OUTPUTS.Lamp":true},"max_ms":2000}])"),
        watch);
    // The first step uses 100 ms, leaving 900 ms of the timer's second, which is 18 scans of 50
    // ms. Had the three uneven shares summed to slightly less than 100, a nineteenth scan would be
    // needed and this would read 950.
    EXPECT_EQ(until["results"][1]["until_met"], true);
    EXPECT_EQ(until["results"][1]["after_ms"], 900);
    EXPECT_EQ(until["results"][1]["sim_time_ms"], 1000);
}

TEST_F(WorkspaceSimulation, StepTableTimesAndCaps) {
    // Steps with missing, zero, oversized and empty settings, in one run so that their times add
    // up.
    Json steps = Json::parse(R"([{}, {"scans":0}, {"scans":5000}, {"scans":3,"wait_ms":100}, {"set":{"INPUTS.Stop":true}},
                                 {"until":{}}, {"note":0}])");
    const Json rows = ws.simulate(steps, Json::array({"ALARMS.E_Stop", "ALARMS.E_Stop", "", "System.CurrentUser"}))["results"];
    // The differences show the defaults. An empty step takes 100 ms, two scans of 50. Zero scans
    // still runs one (50), 5000 is cut to 2000 (100000), and 3 scans share their 100. An empty
    // until counts as none and takes the usual 100.
    const std::int64_t expected[] = {100, 150, 100150, 100250, 100350, 100450, 100550};
    ASSERT_EQ(rows.size(), 7u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["step"], i);
        EXPECT_EQ(rows[i]["sim_time_ms"], expected[i]) << i;
        // The only note given is 0, which is treated like an absent one.
        EXPECT_FALSE(rows[i].contains("note"));
    }
    // The name watched twice gives one entry. The empty name and System.CurrentUser read as null
    // here, whereas an unknown name such as Nope is refused.
    EXPECT_EQ(rows[3]["values"], (Json{{"ALARMS.E_Stop", false}, {"", nullptr}, {"System.CurrentUser", nullptr}}));
    EXPECT_EQ(rows[4]["values"]["ALARMS.E_Stop"], true);  // forced in step 4, seen by the logic
    EXPECT_EQ(rows[6]["values"]["ALARMS.E_Stop"], true);  // still forced

    // A run stops after 100 steps. The step at index 100 names an unknown tag, so getting 100 rows
    // and no refusal shows that later steps are not even checked.
    Json many = Json::array();
    for (int i = 0; i < 101; ++i) many.push_back(Json{{"scans", 1}});
    many[100] = Json{{"set", Json{{"Nope", 1}}}};  // never run, so never refused
    EXPECT_EQ(ws.simulate(many, Json::array())["results"].size(), 100u);
    EXPECT_EQ(ws.simulate(Json::array(), Json::array()), Json::parse(R"({"results":[]})"));
}

TEST_F(WorkspaceSimulation, ComputingLimitEndsAHugeUntilWithTheStopMarker) {
    // The limit is on real computing time, not on simulated time, and is shortened here to keep
    // the test quick.
    ws.sim_compute_limit = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const Json steps = Json::parse(R"([{"until":{"OUTPUTS.Lamp":true},"max_ms":1e9}, {"scans":1}])");
    const Json rows = ws.simulate(steps, Json::array({"OUTPUTS.Lamp"}))["results"];
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    // The interrupted step still gets its row, with the simulated time it reached rather than its
    // budget of 1e9 ms.
    EXPECT_EQ(rows[0]["until_met"], false);
    EXPECT_LT(rows[0]["after_ms"].get<std::int64_t>(), 1000000000);
    EXPECT_EQ(rows[0]["after_ms"], rows[0]["sim_time_ms"]);
    // The marker takes the place of the step that was not run. Its text is a fixed wording and
    // does not follow the limit set above.
    EXPECT_EQ(rows[1], (Json{{"stopped", "30 s computing-time limit"}}));
    // Well before the 2x10^7 scans of the budget.
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(WorkspaceSimulation, RefusalsAndBadInput) {
    // The watch list is checked even when there are no steps to run.
    EXPECT_EQ(refusal(Json::array(), Json::array({"OUTPUTS.Lamp", "Nope"})), "watch: no tag Nope");
    // Steps are numbered from 0 in messages, as in the result rows, so the third one is step 2.
    EXPECT_EQ(refusal(Json::parse(R"([{}, {}, {"set":{"INPUTS.Go":true,"Nope":1}}])"), Json::array()), "step 2: no tag Nope");
    EXPECT_EQ(refusal(Json::parse(R"([{"until":{"Nope":1}}])"), Json::array()), "step 0: until: no tag Nope");
    // Values of the wrong kind or size are a different error from an unknown tag. 1e30 does not
    // fit a 64-bit integer, and 18446744073709551615 is 2^64 - 1, beyond the signed range.
    for (const char* step : {R"({"until":{"INPUTS.Go":1},"max_ms":"abc"})", R"({"scans":"x"})", R"({"wait_ms":[1]})",
                             R"({"scans":1e30})", R"({"set":{"INPUTS.Go":18446744073709551615}})", R"({"set":[1]})"}) {
        EXPECT_THROW(ws.simulate(Json::array({Json::parse(step)}), Json::array()), BadInputError) << step;
    }
    // Seven broken routines, more than the message lists.
    for (int i = 0; i < 7; ++i)
        ws.p["logic_routines"].push_back(plant_routine(10 + i, "Broken_" + std::to_string(i), "X := ;\n", Json::object()));
    const std::string message = refusal(Json::array(), Json::array());
    EXPECT_EQ(message.rfind("Logic does not compile: ", 0), 0u);
    std::size_t bars = 0;
    // Five separators mean six listed problems, so the list is cut below the seven routines broken
    // above.
    for (std::size_t at = message.find(" | "); at != std::string::npos; at = message.find(" | ", at + 1)) ++bars;
    EXPECT_EQ(bars, 5u) << message;
    // The clock is real again after a refusal: a second runner starts at 0.
    ws.p["logic_routines"].get_ref<Json::array_t&>().resize(4);
    // An empty step takes 100 ms, so any time left over from the refused runs would show as a
    // larger number.
    EXPECT_EQ(ws.simulate(Json::array({Json::object()}), Json::array())["results"][0]["sim_time_ms"], 100);
    EXPECT_EQ(logic::VirtualClock::current(), nullptr);
}

TEST_F(WorkspaceSimulation, InitialValuesTable) {
    struct Case {
        const char* type;
        Json initial;
        Json expected;
    };
    // Number texts are cut toward zero for DINT (12.7 to 12, -2.5 to -2) and unreadable ones
    // become 0. For BOOL the text TRUE and the number 1 are true, but the texts yes and 1.0 are
    // not.
    const Case cases[] = {
        {"BOOL", "TRUE", true},  {"BOOL", "yes", false}, {"BOOL", "", false},    {"BOOL", 1, true},
        {"BOOL", "1.0", false},  {"DINT", "12.7", 12},   {"DINT", "-2.5", -2},   {"DINT", "abc", 0},
        {"DINT", "1e3", 1000},   {"INT", "", 0},         {"REAL", "", 0.0},      {"REAL", "abc", 0},
        {"REAL", "2.5", 2.5},    {"STRING", "", ""},     {"STRING", "hi", "hi"},
    };
    for (const Case& c : cases) {
        // A new workspace per row, because each row adds its own tag T.
        ai_builder::Workspace w{plant_project()};
        w.p["tags"].push_back(Json{{"name", "T"}, {"data_type", c.type}, {"initial_value", c.initial}});
        SimRunner r(w);
        const Json v = r.read("T");
        EXPECT_EQ(v, c.expected) << c.type << " " << c.initial.dump();
        // JSON numbers compare equal across integer and float, so the type needs its own check. It
        // tells the float 0.0 of an empty REAL from the integer 0 of an unreadable one.
        EXPECT_EQ(v.type(), c.expected.type()) << c.type << " " << c.initial.dump();
    }
    ai_builder::Workspace w{plant_project()};
    // Unreadable text falls back to 0, but a readable number too large for a DINT is refused,
    // already in the constructor. So is an array.
    w.p["tags"].push_back(Json{{"name", "T"}, {"data_type", "DINT"}, {"initial_value", "1e30"}});
    EXPECT_THROW(SimRunner r(w), BadInputError);
    w.p["tags"].back()["initial_value"] = Json::array({1});
    EXPECT_THROW(SimRunner r(w), BadInputError);
}

TEST_F(WorkspaceSimulation, ForcedInputsDeriveTheirDeviceSources) {
    add_scaled_input();
    // The streamed front() is evaluated only when the assertion fails, that is when the list has
    // an entry.
    ASSERT_TRUE(ws.compile_errors().empty()) << ws.compile_errors().front();
    SimRunner r(ws);
    r.enter();
    // The scaling undone, halves to even: 1 -> 2.5 -> 2, 3 -> 7.5 -> 8.
    r.set(Json{{"Motor.Speed", 1}});
    // One force works back through both links: the scaling gives the raw tag, and the mapping
    // gives the device field.
    EXPECT_EQ(r.read("AI_RAW.Speed"), 2);
    EXPECT_EQ(r.read("Pump_1.Raw"), 2);
    r.set(Json{{"Motor.Speed", 3}});
    EXPECT_EQ(r.read("Pump_1.Raw"), 8);
    r.scan(2);
    EXPECT_EQ(r.read("Motor.Speed"), 3);
    // Forcing the raw tag later decides the shared source.
    r.set(Json{{"AI_RAW.Speed", 5}});
    EXPECT_EQ(r.read("Pump_1.Raw"), 5);
    r.release({"AI_RAW.Speed"});
    // Motor.Speed is still forced to 3, so once the raw tag's force is gone its derived value 8
    // takes over again.
    EXPECT_EQ(r.read("Pump_1.Raw"), 8);
    // No number reading derives nothing; the force stands.
    r.set(Json{{"Motor.Speed", "abc"}});
    EXPECT_TRUE(r.read("Pump_1.Raw").is_null());
    EXPECT_EQ(r.read("Motor.Speed"), "abc");
    // A refused name leaves the pairs before it forced.
    EXPECT_THROW(r.set(Json{{"INPUTS.Go", true}, {"Nope", 1}}), ToolError);
    EXPECT_EQ(r.read("INPUTS.Go"), true);
    // Motor.Speed and INPUTS.Go. The refused name is not kept, and the derived sources are not
    // counted as forces.
    EXPECT_EQ(r.forced.size(), 2u);
}

TEST_F(WorkspaceSimulation, DeviceStatusFlasherAndReleasedOutputs) {
    ws.add_device("Pump 1", "modbus_tcp", "", Json::array({Json{{"name", "Run"}, {"data_type", "BOOL"}}}));
    {
        // With false the devices start offline: Connected reads false and the remaining fields
        // have no value yet. The block ends this runner before simulate() starts another.
        SimRunner r(ws, false);
        r.enter();
        EXPECT_EQ(r.read("Pump_1.Connected"), false);
        EXPECT_TRUE(r.read("Pump_1.Reconnect").is_null());
        EXPECT_TRUE(r.read("Pump_1.Run").is_null());
        r.write("Pump_1.Connected", true);
        EXPECT_EQ(r.read("Pump_1.Connected"), true);
    }
    const Json online = ws.simulate(Json::array({Json::object()}), Json::array({"Pump_1.Connected"}));
    EXPECT_EQ(online["results"][0]["values"]["Pump_1.Connected"], true);

    SimRunner r(ws);
    r.enter();
    struct Flash {
        double ms;
        bool on;
    };
    EXPECT_EQ(r.read("_1Hz_Flasher"), true);
    // The ticks stop 1 ms before each edge and then step onto it: still on at 499, off at 500,
    // still off at 999, on again at 1000.
    for (const Flash f : {Flash{499, true}, Flash{1, false}, Flash{499, false}, Flash{1, true}}) {
        r.tick(f.ms);
        EXPECT_EQ(r.read("_1Hz_Flasher"), f.on) << r.elapsed_ms();
    }
    r.set(Json{{"_1Hz_Flasher", false}});
    // At 1000 ms the flasher would be on by itself. A tick of zero length must not overwrite the
    // forced false.
    r.tick(0.0);
    EXPECT_EQ(r.read("_1Hz_Flasher"), false);
    // A negative tick is ignored, so the clock cannot run backwards.
    r.tick(-100.0);
    EXPECT_EQ(r.elapsed_ms(), 1000);

    // A forced output reads forced whatever the logic writes; after release the stored value.
    r.set(Json{{"OUTPUTS.Lamp", true}});
    r.scan(3);
    EXPECT_EQ(r.read("OUTPUTS.Lamp"), true);
    // Releasing a name that was not forced is harmless and raises no error.
    r.release({"OUTPUTS.Lamp", "never_forced"});
    EXPECT_EQ(r.read("OUTPUTS.Lamp"), false);  // the logic's own value, stored while forced

    // run_until calls its hook before every scan and never after the last one.
    int calls = 0;
    const auto answer = r.run_until([] { return false; }, 120, [&](SimRunner&) { ++calls; });
    EXPECT_EQ(answer, std::make_pair(false, std::int64_t{150}));
    EXPECT_EQ(calls, 3);
    // The condition is tested only after a scan, so with no budget even one that is true at once
    // counts as unmet.
    EXPECT_EQ(r.run_until([] { return true; }, 0), std::make_pair(false, std::int64_t{0}));
    r.scan(3, 100);
    // The time adds up from 1000: three scans of 50 make 1150, the 120 ms budget used 150 to make
    // 1300, the zero budget added nothing, and the last three scans share 100.
    EXPECT_EQ(r.elapsed_ms(), 1400);
}

// Takes every request and never answers: a simulation must never reach it.
class RecordingSqlClient final : public logic::SqlClient {
public:
    std::shared_ptr<logic::SqlFuture> submit(std::string_view, std::string_view, std::vector<logic::SqlValue>, bool,
                                             bool) override {
        ++submitted;
        return std::make_shared<logic::SqlFuture>();
    }
    std::int64_t pending_count(std::string_view) override { return 0; }
    // Atomic, so that a submit from another thread would be counted correctly as well.
    std::atomic<int> submitted{0};
};

TEST_F(WorkspaceSimulation, SqlBlocksFindNoClientWhileSimulating) {
    ws.p["tags"].push_back(plant_tag("Sql_Msg", "STRING"));
    ws.p["logic_routines"].push_back(plant_routine(
        5, "Logging",
        "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\nVAR_IN_OUT\n    Sql_Msg : STRING;\nEND_VAR\n"
        "VAR\n    Writer : SQL_WRITE;\nEND_VAR\n"
        "Writer(Execute := INPUTS.Go, Conn := 'Plant', Query := 'INSERT INTO T VALUES (1)');\n"
        "IF Writer.Error THEN\n    Sql_Msg := Writer.ErrorMsg;\nEND_IF;\n",
        Json{{"INPUTS.Go", "INPUTS.Go"}, {"INPUTS.Stop", "INPUTS.Stop"}, {"Sql_Msg", "Sql_Msg"}}));
    // Main has to call the new routine, or its SQL block would not run and the message would stay
    // empty.
    ws.p["logic_routines"][0]["source"] = "CALL Permissives;\nCALL Alarms;\nCALL Logging;\nCALL Output_Program;\n";
    ASSERT_TRUE(ws.compile_errors().empty()) << ws.compile_errors().front();
    const auto client = std::make_shared<RecordingSqlClient>();
    // A client is installed on purpose. The block's error then shows that the simulation hides it,
    // not that there was none.
    logic::set_sql_client(client);
    const Json rows = ws.simulate(Json::parse(R"([{"set":{"INPUTS.Go":true},"scans":2}])"), Json::array({"Sql_Msg"}))["results"];
    EXPECT_EQ(client->submitted, 0);
    EXPECT_NE(rows[0]["values"]["Sql_Msg"].get<std::string>().find("No SQL client is available"), std::string::npos)
        << rows.dump();
    // Outside the simulation the installed client is the one the blocks see.
    EXPECT_EQ(logic::sql_client(), client);
    // The client is set process-wide and would otherwise stay in place for later tests.
    logic::set_sql_client(nullptr);
}

}  // namespace
}  // namespace velquor::ai_builder_test
