// Generated ladder routines running in the logic engine under virtual time, bound to a map of
// tag values through their generated bindings.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hmi/logic/ladder_codegen.h"
#include "hmi/logic/logic_engine.h"
#include "hmi/logic/stdlib_clock.h"
#include "ladder_codegen_support.h"
#include "logic_test_support.h"
#include "seq_codegen_support.h"

namespace {

using namespace velquor;
using namespace velquor::laddergen;

// A generated routine loaded as Main with its own bindings, scanned every 50 ms of virtual time.
class LadderRun {
public:
    LadderRun(const Json& ladder, const KnownTags& known, std::map<std::string, Json> initial)
        : values(std::move(initial)) {
        const std::string source = ladder_test::generated(ladder, known);
        const auto messages = engine.load(
            Json::array({logic::testing::routine("Main", source, true, build_var_bindings(ladder))}), Json::array());
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front()) << "\n" << source;
    }

    void run(int scans) {
        for (int i = 0; i < scans; ++i) {
            clock.advance_us(50'000);
            engine.tick([this](const std::string& tag) { return values.count(tag) ? values[tag] : Json(); },
                        [this](const std::string& tag, const Json& value) { values[tag] = value; });
            ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
        }
    }
    // An output of a block instance of the routine, as repr() prints it.
    std::string fb_output(const std::string& instance, const char* member) {
        const auto snap = engine.snapshot();
        const logic::StValue* v = snap.at(instance).as_fb().member_ptr(member);
        return v ? logic::repr(*v) : "<absent>";
    }

    logic::VirtualClock clock;
    logic::LogicEngine engine;
    std::map<std::string, Json> values;
};

TEST(LadderCodegenRun, PumpControl) {
    LadderRun run(ladder_test::pump_control(), seq_test::known_of({{"Batch_Count", "DINT"}}),
                  {{"Start_PB", false},
                   {"Motor.Fault", false},
                   {"Pump_Run", false},
                   {"Count_PB", false},
                   {"Reset_PB", false},
                   {"Batch_Count", 0}});
    run.run(2);
    EXPECT_EQ(run.values["Pump_Run"], false);

    // The pump follows Start_PB and not Motor.Fault; the delay runs out 2,500 ms after the start.
    run.values["Start_PB"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Pump_Run"], true);
    run.run(49);  // 2,450 ms after the start
    EXPECT_EQ(run.fb_output("RunDelay", "Q"), "False");
    run.run(1);
    EXPECT_EQ(run.fb_output("RunDelay", "Q"), "True");
    run.values["Motor.Fault"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Pump_Run"], false);
    EXPECT_EQ(run.fb_output("RunDelay", "Q"), "False");

    // One count per rising edge of Count_PB, however long it is held; Reset_PB clears the count.
    EXPECT_EQ(run.values["Batch_Count"], 0);
    run.values["Count_PB"] = true;
    run.run(3);
    EXPECT_EQ(run.values["Batch_Count"], 1);
    run.values["Count_PB"] = false;
    run.run(1);
    run.values["Count_PB"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Batch_Count"], 2);
    EXPECT_EQ(run.fb_output("Batch", "CV"), "2");
    run.values["Reset_PB"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Batch_Count"], 0);
}

// Text from a bundle or an AI rung that would read as code after a line break stays a comment.
TEST(LadderCodegenRun, CommentIsNoCode) {
    Json ladder = ladder_test::one_rung(ladder_test::contact("Go"),
                                        Json::array({{{"type", "coil"}, {"op", "OTL"}, {"tag", "X"}}}),
                                        "a\nX := 1;");
    ladder["name"] = "Name\r\nX := 1;";
    LadderRun run(ladder, {}, {{"Go", false}, {"X", false}});
    run.run(3);
    EXPECT_EQ(run.values, (std::map<std::string, Json>{{"Go", false}, {"X", false}}));
    run.values["Go"] = true;
    run.run(1);
    run.values["Go"] = false;
    run.run(1);
    EXPECT_EQ(run.values["X"], true);  // latched
}

}  // namespace
