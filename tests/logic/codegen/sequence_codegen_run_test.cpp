// Generated sequence routines running in the logic engine under virtual time: the step register,
// the dwell timer, time-outs, entry actions and the step overrides, scan by scan.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "logic/st/logic_engine.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/stdlib_clock.h"
#include "logic/logic_test_support.h"
#include "seq_codegen_support.h"

namespace {

using namespace velquor;
using namespace velquor::seqgen;

// One write of the engine: scan number (from 1), tag, value.
using Write = std::tuple<int, std::string, Json>;

// A generated routine loaded as Main, with the step register and the alarm id bound to StepNo and
// AlarmId, scanned every 50 ms of virtual time.
class SequenceRun {
public:
    explicit SequenceRun(const Json& sequence, const KnownTags& known = {}, std::map<std::string, Json> initial = {})
        : values(std::move(initial)) {
        const GeneratedRoutine gen = generate_st(sequence, known);
        const std::string p = _sanitize_name(json_text(sequence, "name"));
        Json bindings = gen.var_bindings;
        bindings[p + "_Auto_Seq_Step"] = "StepNo";
        bindings[p + "_Alarm_ID"] = "AlarmId";
        bindings[p + "_Auto_Seq_Desc"] = "Desc";
        const auto messages =
            engine.load(Json::array({logic::testing::routine("Main", gen.source, true, bindings)}), Json::array());
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front()) << "\n" << gen.source;
    }

    void run(int scans) {
        for (int i = 0; i < scans; ++i) {
            clock.advance_us(50'000);
            ++scan;
            engine.tick([this](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                        [this](const std::string& tag, const Json& value) {
                            writes.emplace_back(scan, tag, value);
                            values[tag] = value;
                        });
            ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
        }
    }
    // (scan, value) of every write of `tag`.
    std::vector<std::pair<int, Json>> writes_of(const std::string& tag) const {
        std::vector<std::pair<int, Json>> out;
        for (const auto& [s, t, value] : writes)
            if (t == tag) out.emplace_back(s, value);
        return out;
    }

    logic::VirtualClock clock;
    logic::LogicEngine engine;
    std::map<std::string, Json> values;
    std::vector<Write> writes;
    int scan = 0;
};

using Trace = std::vector<std::pair<int, Json>>;

TEST(SeqCodegenRun, FixedTimeAndTimeout) {
    const Json seq = Json::parse(R"({"name": "Fill", "steps": [
        {"step_number": 20, "name": "Hold", "time_secs": 0, "timeout_secs": 1, "timeout_next_step": 9999},
        {"step_number": 10, "name": "Open", "time_secs": 2,
         "transitions": [{"target_step": 20, "terms": []}]}]})");
    SequenceRun run(seq);
    run.run(65);
    EXPECT_EQ(run.writes_of("StepNo"), (Trace{{1, 10}, {42, 20}, {63, 9999}, {64, 0}, {65, 10}}));
    EXPECT_EQ(run.writes_of("AlarmId"), (Trace{{63, 20}}));  // untouched until the time-out stores it
}

// Step 10 counts its entries and shows its text; a one-time override on Stop sends the register
// back to Idle, whose start condition always holds.
TEST(SeqCodegenRun, StopAndRestart) {
    const Json seq = Json::parse(R"({"name": "Mix", "steps": [
        {"step_number": 10, "name": "Open", "time_secs": 1,
         "on_activate": [{"raw_st": "Entries := Entries + 1"}],
         "transitions": [{"target_step": 20, "terms": []}]},
        {"step_number": 20, "name": "Hold"}],
        "step_overrides": [{"trigger": [{"tag1": "Stop", "opr": "=", "tag2": "TRUE"}], "destination_step": 0}]})");
    SequenceRun run(seq, seq_test::known_of({{"Entries", "DINT"}, {"Stop", "BOOL"}}),
                    {{"Entries", 0}, {"Stop", false}});
    run.run(3);
    run.values["Stop"] = true;
    run.run(30);
    // Stopped at scan 4: the restart enters step 10 again, shows its text and dwells a full second.
    EXPECT_EQ(run.writes_of("Entries"), (Trace{{2, 1}, {5, 2}}));
    EXPECT_EQ(run.writes_of("Desc"), (Trace{{1, "Idle"}, {2, "Open"}, {4, "Idle"}, {5, "Open"}, {26, "Hold"}}));
    EXPECT_EQ(run.writes_of("StepNo"), (Trace{{1, 10}, {25, 20}}));
}

// Step 20 counts its entries and goes straight back to step 10, which waits; a one-time override
// on Jump sends the register to 20.
TEST(SeqCodegenRun, OverrideOneTime) {
    const Json seq = Json::parse(R"({"name": "Mix", "steps": [
        {"step_number": 10, "name": "Wait"},
        {"step_number": 20, "name": "Kick", "on_activate": [{"raw_st": "Hits := Hits + 1;"}],
         "transitions": [{"target_step": 10}]}],
        "step_overrides": [{"trigger": [{"raw_st": "Jump"}], "destination_step": 20, "mode": "one_time"}]})");
    SequenceRun run(seq, seq_test::known_of({{"Hits", "DINT"}, {"Jump", "BOOL"}}), {{"Hits", 0}, {"Jump", false}});
    run.run(2);
    run.values["Jump"] = true;
    run.run(5);  // scans 3 to 7: one edge
    run.values["Jump"] = false;
    run.run(1);
    run.values["Jump"] = true;
    run.run(3);  // scans 9 to 11: a second edge
    EXPECT_EQ(run.writes_of("Hits"), (Trace{{3, 1}, {9, 2}}));
    const auto snap = run.engine.snapshot();
    EXPECT_EQ(logic::repr(snap.at("Mix_Ovr0_Active")), "True");
}

// Times from tags, in seconds: the dwell comes from Dwell and the time-out from Limit; the timer's
// preset is the larger of the two, and a transition that holds when the time-out fires wins.
TEST(SeqCodegenRun, TagDrivenTimes) {
    const Json seq = Json::parse(R"({"name": "Dose", "steps": [
        {"step_number": 10, "name": "Pump", "time_tag": "Dwell", "timeout_tag": "Limit", "timeout_next_step": 9999,
         "transitions": [{"target_step": 20, "terms": [{"tag1": "Go", "opr": "=", "tag2": "TRUE"}]}]},
        {"step_number": 20, "name": "Done"}]})");
    struct Case {
        bool go;
        Trace step_no, alarm;
    };
    for (const Case& c : {Case{false, {{1, 10}, {22, 9999}, {23, 0}, {24, 10}}, {{22, 10}}},
                          Case{true, {{1, 10}, {22, 20}}, {}}}) {
        SCOPED_TRACE(c.go);
        SequenceRun run(seq, seq_test::known_of({{"Dwell", "REAL"}, {"Limit", "REAL"}, {"Go", "BOOL"}}),
                        {{"Dwell", 1.0}, {"Limit", 0.5}, {"Go", c.go}});
        run.run(24);
        EXPECT_EQ(run.writes_of("StepNo"), c.step_no);
        EXPECT_EQ(run.writes_of("AlarmId"), c.alarm);
    }
}

}  // namespace
