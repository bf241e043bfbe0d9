// A built sequence's routine: its own outputs bound to the sequence's tags, run in the logic
// engine under virtual time; and the output requests with the Seq_Outputs text.
#include <gtest/gtest.h>

#include <map>

#include "brief_seq_fixture.h"
#include "logic/st/stdlib_clock.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using brief_test::build;
using brief_test::sequence_item;
using brief_test::step;

TEST(BriefSequenceRoutines, OwnOutputsAreBound) {
    const SeqBuild b = build(sequence_item("Fill Cycle", Json::array({step("Open Valve", "", "", 2), step("Drain")})));
    const auto tags = brief_test::project_tags(b);
    const auto known = brief_test::known_tags(tags);
    const auto gen = sequence_routine(b.sequence, known);
    const auto plain = seqgen::generate_st(b.sequence, known);
    EXPECT_EQ(gen.source, plain.source);
    // The generator's own bindings first, then the declared outputs in declaration order.
    Json expected = plain.var_bindings;
    expected["Fill_Cycle_Auto_Seq_Desc"] = "Fill_Cycle.Desc";
    expected["Fill_Cycle_Auto_Seq_Step"] = "Fill_Cycle.Step";
    expected["Fill_Cycle_Alarm_ID"] = "Fill_Cycle.Alarm_ID";
    expected["STEP_Fill_Cycle_Open_Valve"] = "Fill_Cycle_STEP.Open_Valve";
    expected["STEP_Fill_Cycle_Drain"] = "Fill_Cycle_STEP.Drain";
    EXPECT_EQ(gen.var_bindings.dump(), expected.dump());
    // The Json overload reads the same tag types.
    Json known_map = Json::object();
    for (const auto& [name, type] : known) known_map[name] = type;
    EXPECT_EQ(sequence_routine(b.sequence, known_map).var_bindings, gen.var_bindings);
}

TEST(BriefSequenceRoutines, NamesTheGeneratorAltersStayUnbound) {
    // Records made by hand: the generator makes identifiers of these names, so no rule matches.
    for (const char* name : {"Fill-Cycle", "1Fill"}) {
        const Json seq{{"name", name},
                       {"steps", Json::array({Json{{"step_number", 10}, {"name", "Open"}}})}};
        const auto gen = sequence_routine(seq, seqgen::KnownTags{});
        EXPECT_EQ(gen.var_bindings, seqgen::generate_st(seq).var_bindings) << name;
    }
}

TEST(BriefSequenceRoutines, FailuresPassThrough) {
    const Json no_steps{{"name", "Empty"}, {"steps", Json::array()}};
    try {
        sequence_routine(no_steps, seqgen::KnownTags{});
        ADD_FAILURE() << "no error";
    } catch (const seqgen::SequenceCodegenError& e) {
        EXPECT_STREQ(e.what(), "Sequence has no steps -- add at least one step before generating ST.");
    }
    EXPECT_THROW(sequence_routine(Json{{"steps", Json::array({Json{{"step_number", 10}}})}}, seqgen::KnownTags{}),
                 BriefKeyError);
}

// Two steps run to the end: step 10 dwells for the seconds its Settings_Time tag holds, step 20
// waits for input A, then Complete and back to Idle. The step flags follow the active step.
TEST(BriefSequenceRoutines, TwoStepsRunToTheEnd) {
    const SeqBuild b = build(sequence_item("Fill", Json::array({step("Open", "Pump_Run", "", 1), step("Drain", "", "A")})));
    const auto tags = brief_test::project_tags(b);
    logic::VirtualClock clock;
    logic::LogicEngine engine;
    const auto messages = brief_test::load_sequence(engine, b, tags);
    ASSERT_TRUE(messages.empty()) << messages.front();

    logic::testing::TagStore store;
    for (const Json& rec : tags.list.tags()) {
        const std::string init = rec["initial_value"].get<std::string>();
        if (!init.empty()) store.values[rec["name"].get<std::string>()] = std::stoll(init);
    }
    for (const char* on : {"STATUS.Auto_Mode", "HMI_CMD.Start", "STATUS.Ready"}) store.values[on] = true;
    for (const char* off : {"STATUS.Man_Mode", "HMI_CMD.Stop", "STATUS.Alarm_Stop", "INPUTS.A"}) store.values[off] = false;

    std::vector<std::pair<int, Json>> steps;  // (scan, value) of each write of the step number
    std::map<std::string, std::vector<int>> flags_on;
    int scan = 0;
    auto run = [&](int scans) {
        for (int i = 0; i < scans; ++i) {
            clock.advance_us(50'000);
            ++scan;
            store.writes.clear();
            store.tick(engine);
            ASSERT_TRUE(engine.last_scan_faults().empty()) << engine.last_scan_faults().front();
            for (const auto& [tag, value] : store.writes) {
                if (tag == "Fill.Step") steps.emplace_back(scan, value);
                if (tag.rfind("Fill_STEP.", 0) == 0 && value == true) flags_on[tag].push_back(scan);
            }
        }
    };
    run(1);
    store.values["HMI_CMD.Start"] = false;  // one cycle only
    run(30);
    store.values["INPUTS.A"] = true;
    run(4);
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(steps[0], (std::pair<int, Json>{1, 10}));
    EXPECT_EQ(steps[1].second, 20);
    // The dwell timer starts on the scan after entry: 20 scans of 50 ms later the step moves on.
    EXPECT_EQ(steps[1].first, 22);
    EXPECT_EQ(steps[2], (std::pair<int, Json>{32, 9999}));
    EXPECT_EQ(steps[3], (std::pair<int, Json>{33, 0}));
    EXPECT_EQ(store.values["Fill.Step"], 0);
    EXPECT_EQ(store.values["Fill.Desc"], "Idle");
    EXPECT_FALSE(flags_on["Fill_STEP.Open"].empty());
    EXPECT_FALSE(flags_on["Fill_STEP.Drain"].empty());
    EXPECT_EQ(store.values["Fill_STEP.Open"], false);
    EXPECT_EQ(store.values["Fill_STEP.Drain"], false);
}

TEST(BriefSequenceRoutines, OutputRequestsAndBody) {
    const SeqBuild fill = build(
        sequence_item("Fill Cycle", Json::array({step("Fill", "Pump_Run; Clamp_Close"), step("Hold", "Pump_Run, Pump_Run")})));
    const SeqBuild drain = build(sequence_item("Drain Cycle", Json::array({step("Empty", "Pump_Run"), step("Rest")})), 2);
    const Json req = seq_output_requests(Json::array({fill.sequence, drain.sequence}));
    EXPECT_EQ(req.dump(), Json::parse(R"({"Pump_Run": ["Fill_Cycle_STEP.Fill", "Fill_Cycle_STEP.Hold",
        "Fill_Cycle_STEP.Hold", "Drain_Cycle_STEP.Empty"], "Clamp_Close": ["Fill_Cycle_STEP.Fill"]})").dump());
    const std::string head =
        "// AUTO output requests from the sequences' step actions: ON while a step that\n"
        "// lists the output is active (Output_Program passes SEQ_OUT in AUTO).\n";
    EXPECT_EQ(seq_outputs_body(req),
              head +
                  "SEQ_OUT.Pump_Run := Fill_Cycle_STEP.Fill OR Fill_Cycle_STEP.Hold OR Fill_Cycle_STEP.Hold OR "
                  "Drain_Cycle_STEP.Empty;\nSEQ_OUT.Clamp_Close := Fill_Cycle_STEP.Fill;\n");
    EXPECT_EQ(seq_outputs_body(Json::object()), head);

    // Steps without requests, or without a steps list, request nothing.
    const Json quiet = Json::array({Json{{"name", "Q"}}, Json{{"name", "R"}, {"steps", nullptr}},
                                    Json{{"name", "S"}, {"steps", Json::array({Json{{"name", "A"}, {"seq_outputs", nullptr}}})}}});
    EXPECT_EQ(seq_output_requests(quiet), Json::object());
    EXPECT_THROW(seq_output_requests(Json::array({Json{{"steps", Json::array({Json{{"name", "A"}, {"seq_outputs", Json::array({"X"})}}})}}})),
                 BriefKeyError);
}

}  // namespace
