// Generated ladder routines running in the logic engine under virtual time, bound to a map of
// tag values through their generated bindings.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ladder_codegen_support.h"
#include "ladder_run_support.h"
#include "seq_codegen_support.h"

namespace {

using namespace velquor;
using namespace velquor::laddergen;
using ladder_test::LadderRun;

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
