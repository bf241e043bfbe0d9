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

// Two rungs: Start latches Run, Stop unlatches it; the latch holds with both released.
TEST(LadderCodegenRun, LatchAndUnlatch) {
    Json ladder = ladder_test::one_rung(ladder_test::contact("Start"),
                                        Json::array({{{"type", "coil"}, {"op", "OTL"}, {"tag", "Run"}}}));
    ladder["rungs"].push_back({{"condition", ladder_test::contact("Stop")},
                               {"outputs", Json::array({{{"type", "coil"}, {"op", "OTU"}, {"tag", "Run"}}})}});
    LadderRun run(ladder, {}, {{"Start", false}, {"Stop", false}, {"Run", false}});
    run.run(2);
    EXPECT_EQ(run.values["Run"], false);
    run.values["Start"] = true;
    run.run(1);
    run.values["Start"] = false;
    run.run(3);
    EXPECT_EQ(run.values["Run"], true);
    run.values["Stop"] = true;
    run.run(1);
    run.values["Stop"] = false;
    run.run(3);
    EXPECT_EQ(run.values["Run"], false);
    // Both pressed: the later rung wins.
    run.values["Start"] = true;
    run.values["Stop"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Run"], false);
}

// An off-delay keeps its output 1 s after the input drops; the coil reads the block's Q.
TEST(LadderCodegenRun, OffDelay) {
    Json ladder = ladder_test::one_rung(
        ladder_test::contact("Fan_Req"),
        Json::array({{{"type", "timer"}, {"fb_type", "TOF"}, {"instance", "FanOff"}, {"preset_ms", 1000}}}));
    ladder["rungs"].push_back(
        {{"condition", {{"type", "fb_bit"}, {"instance", "FanOff"}, {"field", "Q"}}},
         {"outputs", Json::array({{{"type", "coil"}, {"tag", "Fan"}}})}});
    LadderRun run(ladder, {}, {{"Fan_Req", false}, {"Fan", false}});
    run.run(2);
    EXPECT_EQ(run.values["Fan"], false);
    run.values["Fan_Req"] = true;
    run.run(1);
    EXPECT_EQ(run.values["Fan"], true);
    run.values["Fan_Req"] = false;
    run.run(19);  // 950 ms after the drop
    EXPECT_EQ(run.values["Fan"], true);
    run.run(2);
    EXPECT_EQ(run.values["Fan"], false);
}

// A down counter loads its preset, counts rising edges down, and its Q drives a coil at zero.
TEST(LadderCodegenRun, CountDown) {
    Json ladder = ladder_test::one_rung(
        ladder_test::contact("Part", "OSR", "PartEdge"),
        Json::array({{{"type", "counter"},
                      {"fb_type", "CTD"},
                      {"instance", "Left"},
                      {"preset", 3},
                      {"reset_condition", ladder_test::contact("Load")},
                      {"acc_tag", "Parts_Left"}}}));
    ladder["rungs"].push_back({{"condition", {{"type", "fb_bit"}, {"instance", "Left"}, {"field", "Q"}}},
                               {"outputs", Json::array({{{"type", "coil"}, {"tag", "Empty"}}})}});
    LadderRun run(ladder, seq_test::known_of({{"Parts_Left", "DINT"}}),
                  {{"Part", false}, {"Load", true}, {"Parts_Left", 0}, {"Empty", false}});
    run.run(1);
    EXPECT_EQ(run.values["Parts_Left"], 3);
    run.values["Load"] = false;
    for (int left = 2; left >= 0; --left) {
        run.values["Part"] = true;
        run.run(2);
        run.values["Part"] = false;
        run.run(1);
        EXPECT_EQ(run.values["Parts_Left"], left);
    }
    EXPECT_EQ(run.values["Empty"], true);
}

// Compares of every operator, in their ST spellings and the C spellings older rungs hold.
TEST(LadderCodegenRun, Compare) {
    const struct {
        const char* opr;
        int level;
        bool out;
    } cases[] = {{"=", 80, true},   {"==", 80, true}, {"<>", 80, false}, {"!=", 79, true},
                 {">", 81, true},   {">", 80, false}, {">=", 80, true},  {"<", 79, true},
                 {"<=", 81, false}, {"<=", 80, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.opr) + " level " + std::to_string(c.level));
        const Json ladder = ladder_test::one_rung({{"type", "compare"}, {"tag1", "Level"}, {"opr", c.opr}, {"tag2", "80"}},
                                                  Json::array({{{"type", "coil"}, {"tag", "High"}}}));
        LadderRun run(ladder, seq_test::known_of({{"Level", "DINT"}}), {{"Level", c.level}, {"High", !c.out}});
        run.run(1);
        EXPECT_EQ(run.values["High"], c.out);
    }
    // What is no comparison stops the generator with the operator named.
    const Json bad = ladder_test::one_rung({{"type", "compare"}, {"tag1", "Level"}, {"opr", "=>"}, {"tag2", "80"}},
                                           Json::array({{{"type", "coil"}, {"tag", "High"}}}));
    try {
        generate_st(bad);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'=>'"), std::string::npos) << e.what();
    }
}

// Two branches in parallel, one of them a series with a normally-closed contact: every row of
// the truth table.
TEST(LadderCodegenRun, ParallelBranches) {
    using ladder_test::contact;
    const Json ladder = ladder_test::one_rung(
        ladder_test::parallel(Json::array({contact("A"), ladder_test::series(Json::array({contact("B"), contact("C", "XIO")}))})),
        Json::array({{{"type", "coil"}, {"tag", "Out"}}}));
    for (int bits = 0; bits < 8; ++bits) {
        const bool a = bits & 1, b = bits & 2, c = bits & 4;
        LadderRun run(ladder, {}, {{"A", a}, {"B", b}, {"C", c}, {"Out", false}});
        run.run(1);
        EXPECT_EQ(run.values["Out"], a || (b && !c)) << a << b << c;
    }
}

// A rising and a falling one-shot each fire for exactly one scan per edge.
TEST(LadderCodegenRun, OneShots) {
    Json ladder = ladder_test::one_rung(ladder_test::contact("Btn", "OSR", "Up"),
                                        Json::array({{{"type", "coil"}, {"tag", "Pulse_Up"}}}));
    ladder["rungs"].push_back({{"condition", ladder_test::contact("Btn", "OSF", "Down")},
                               {"outputs", Json::array({{{"type", "coil"}, {"tag", "Pulse_Down"}}})}});
    LadderRun run(ladder, {}, {{"Btn", false}, {"Pulse_Up", false}, {"Pulse_Down", false}});
    run.run(2);
    int ups = 0, downs = 0;
    for (int scan = 0; scan < 20; ++scan) {
        run.values["Btn"] = (scan / 5) % 2 == 1;  // pressed in scans 5-9 and 15-19
        run.run(1);
        ups += run.values["Pulse_Up"] == true;
        downs += run.values["Pulse_Down"] == true;
        if (scan == 5) {
            EXPECT_EQ(run.values["Pulse_Up"], true);
        } else if (scan == 6) {
            EXPECT_EQ(run.values["Pulse_Up"], false);
        } else if (scan == 10) {
            EXPECT_EQ(run.values["Pulse_Down"], true);
        }
    }
    EXPECT_EQ(ups, 2);
    EXPECT_EQ(downs, 1);
}

// Tags named like block pins and keywords are real tags: they are declared under local names of
// their own and bound back, and the rung reads and writes them.
TEST(LadderCodegenRun, TagsNamedLikePinsAndKeywords) {
    using ladder_test::contact;
    const Json ladder = ladder_test::one_rung(
        ladder_test::series(Json::array({contact("R"), contact("IN"), contact("Q.Running"), contact("IF")})),
        Json::array({{{"type", "coil"}, {"tag", "AND"}},
                     {{"type", "coil"}, {"op", "OTL"}, {"tag", "CV"}},
                     // In free text the words stay the language's own.
                     {{"type", "raw_st"}, {"text", "IF Start THEN Lamp := TRUE; END_IF"}}}));
    LadderRun run(ladder, {},
                  {{"R", true}, {"IN", true}, {"Q.Running", true}, {"IF", true}, {"AND", false}, {"CV", false},
                   {"Start", true}, {"Lamp", false}});
    run.run(1);
    EXPECT_EQ(run.values["AND"], true);
    EXPECT_EQ(run.values["CV"], true);
    EXPECT_EQ(run.values["Lamp"], true);
    run.values["IN"] = false;
    run.run(1);
    EXPECT_EQ(run.values["AND"], false);
    EXPECT_EQ(run.values["CV"], true);
}

}  // namespace
