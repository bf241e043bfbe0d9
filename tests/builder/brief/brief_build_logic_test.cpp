// The build's logic: the routine collector and the declarations of hand-built routines, the
// exact bodies of Modes, Permissives, Actuators and Alarms, one routine per sequence with the
// sequences' output requests, the output program as a ladder, Main's scan order and the system
// routines; then the full fixture's logic in the real engine, scanned on the virtual clock.
#include <gtest/gtest.h>

#include <map>

#include "brief_build_logic_fixture.h"
#include "logic/st/logic_engine.h"
#include "logic/st/logic_simulation.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;
using Decl = BuildState::Decl;
using Scalar = BuildState::Scalar;

// The order of the two IF blocks decides a tie: if both buttons rise in one scan, the first block
// sets AUTO and the second overwrites it, so MANUAL wins. The second block also covers power-up,
// when both status bits are still FALSE and NOT (FALSE OR FALSE) selects MANUAL. Mode_No is worked
// out last, from the settled bits: 2 for AUTO, 1 for MANUAL.
const char* const MODES_BODY =
    "// AUTO / MANUAL from the HMI buttons (MANUAL after power-up).\n"
    "// STOP and MANUAL send every sequence back to its first step (Sequence Designer overrides).\n"
    "Md_Auto(CLK := HMI_CMD.Auto_Mode);\n"
    "Md_Man(CLK := HMI_CMD.Man_Mode);\n"
    "IF Md_Auto.Q THEN\n"
    "    STATUS.Auto_Mode := TRUE;\n"
    "    STATUS.Man_Mode := FALSE;\n"
    "END_IF;\n"
    "IF Md_Man.Q OR NOT (STATUS.Auto_Mode OR STATUS.Man_Mode) THEN\n"
    "    STATUS.Man_Mode := TRUE;\n"
    "    STATUS.Auto_Mode := FALSE;\n"
    "END_IF;\n"
    "IF STATUS.Auto_Mode THEN\n"
    "    STATUS.Mode_No := 2;\n"
    "ELSE\n"
    "    STATUS.Mode_No := 1;\n"
    "END_IF;\n";

const char* const READY_HEAD = "// STATUS.Ready: the brief's 'Conditions to start an AUTO cycle'.\n";

// A brief with two DOs and a DI on one Modbus TCP device, plus the given sections.
Json cell(const Json& more = Json::object()) {
    // The I/O rows name the same device that the device list defines. That match is what gives the
    // build an IO_Mapping routine; rows naming an unlisted device, as in a test further down,
    // produce none.
    return small_brief(Json::array({io("DI", "Guard", "RIO"), io("DO", "Pump", "RIO"), io("DO", "Horn", "RIO")}),
                       Json::array({dev("RIO", "Modbus TCP", {{"address", "127.0.0.1"}})}), more);
}

// ---- The collector ------------------------------------------------------------------------------

TEST(BriefBuildLogic, CollectorDeclaresBlocksInOrderAndBindsEveryMemberOfADeclaredGroup) {
    auto pb = logic_to(cell(), Upto::tags);
    BuildState& s = pb->state();
    // A new collector on the state's own tag list and type map, so numbering starts at 1 whatever
    // the stages before it added. It holds pointers to both, so they have to outlive it.
    s.Rt = BuildState::Routines(&s.T, &s.udt_of);

    EXPECT_EQ(s.Rt.add("Bare", "X := 1;\n"), 1);
    Decl d;
    d.local = {{"Tmr", "TON"}};
    d.inouts = {"STATUS"};
    // Two scalars share a name on purpose. Both declarations are written out, but the bindings are
    // a map keyed by the variable name, so the second tag replaces the first.
    d.scalars = {{"Screen_No", "VAR_OUTPUT", "DINT", "HMI.Screen_No"}, {"Screen_No", "VAR_OUTPUT", "DINT", "Other"}};
    // A group that does not exist is dropped without an error: it appears neither in the
    // declarations nor in the bindings checked below.
    d.inputs = {"NO_SUCH_GROUP", "INPUTS"};
    EXPECT_EQ(s.Rt.add("Mixed", "Tmr(IN := TRUE, PT := T#1S);\n", d, false, "startup", Json{{"marker", 7}}), 2);
    // The record arrives with id 0 and leaves with 3. The collector owns the numbering, so a
    // ready-made record cannot collide with the routines around it.
    EXPECT_EQ(s.Rt.add_raw(routine(0, "Raw", "Y := 2;\n", Json::object())), 3);
    Decl only_local;
    only_local.local = {{"E", "R_TRIG"}};
    EXPECT_EQ(s.Rt.add("Locals", "E(CLK := TRUE);\n", only_local), 4);

    const Json& items = s.Rt.items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], routine(1, "Bare", "X := 1;\n", Json::object()));
    EXPECT_FALSE(items[0].contains("system_role"));
    // The blocks always come out as input, output, in-out, local, although the test filled the
    // Decl in another order. A block without entries is not written, as the later "Locals" routine
    // shows, and one blank line parts the declarations from the body.
    EXPECT_EQ(items[1]["source"],
              "VAR_INPUT\n    INPUTS : INPUTS_UDT;\nEND_VAR\n"
              "VAR_OUTPUT\n    Screen_No : DINT;\n    Screen_No : DINT;\nEND_VAR\n"
              "VAR_IN_OUT\n    STATUS : STATUS_UDT;\nEND_VAR\n"
              "VAR\n    Tmr : TON;\nEND_VAR\n\nTmr(IN := TRUE, PT := T#1S);\n");
    std::vector<std::string> keys;
    for (const auto& [k, v] : items[1].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"routine_id", "name", "is_main", "enabled", "source", "var_bindings",
                                              "system_role", "marker"}));
    const Json& bind = items[1]["var_bindings"];
    EXPECT_EQ(bind["INPUTS.Guard"], "INPUTS.Guard");
    EXPECT_EQ(bind["Screen_No"], "Other") << "a later scalar of the same name rebinds it";
    std::size_t status_members = 0;
    for (const auto& [var, tag] : bind.items()) {
        EXPECT_EQ(var.rfind("NO_SUCH_GROUP", 0), std::string::npos);
        if (var.rfind("STATUS.", 0) == 0) {
            EXPECT_EQ(tag, var);
            ++status_members;
        }
    }
    // Passing a whole group as in-out binds each of its members to the tag of the same name.
    // Comparing the count with the size of the group catches a member left out, which the loop
    // alone would not notice.
    EXPECT_EQ(status_members, s.T.group("STATUS")->size());
    EXPECT_EQ(items[2]["routine_id"], 3) << "a raw record is renumbered in the same sequence";
    EXPECT_EQ(items[3]["source"], "VAR\n    E : R_TRIG;\nEND_VAR\n\nE(CLK := TRUE);\n");
    EXPECT_EQ(items[3]["var_bindings"], Json::object());
}

TEST(BriefBuildLogic, DeclGroupsInputsOnceAndKeepsOnlyKnownUngroupedTags) {
    Json b = cell({{"tags", {{"tags", Json::array({Json{{"name", "Tank_Level"}, {"data_type", "REAL"}},
                                                   Json{{"name", ".Odd"}, {"data_type", "INT"}}})}}}});
    const auto pb = logic_to(b, Upto::tags);
    struct Case {
        std::vector<std::string> refs, inouts, inputs;
        std::vector<Scalar> scalars;
    };
    // Each reference is cut at its dot and the group before it is listed once, in order of first
    // use. A group already passed as in-out is not repeated as an input. Only the group is
    // checked, not the member: INPUTS.Not_A_Member still brings in INPUTS. Tank_Level.Raw is
    // dropped because Tank_Level is a plain tag and not a group, while Tank_Level by itself
    // becomes a scalar input with the type of its tag.
    const std::vector<Case> cases{
        {{}, {}, {}, {}},
        {{}, {"STATUS"}, {}, {}},
        {{"STATUS.Auto_Mode", "INPUTS.Guard", "STATUS.Man_Mode", "INPUTS.Guard"}, {}, {"STATUS", "INPUTS"}, {}},
        {{"STATUS.Auto_Mode", "INPUTS.Guard", "STATUS.Man_Mode"}, {"STATUS"}, {"INPUTS"}, {}},
        {{"Tank_Level", "Tank_Level"}, {}, {}, {{"Tank_Level", "VAR_INPUT", "REAL", "Tank_Level"}}},
        {{"No_Such_Tag", "Tank_Level.Raw", "INPUTS.Not_A_Member"}, {}, {"INPUTS"}, {}},
        // A name without a group is one ST name.
        {{"_Odd", ".Missing"}, {}, {}, {{"_Odd", "VAR_INPUT", "INT", "_Odd"}}},
        // Device tags enter the list as raw records, outside every group.
        {{"RIO.Connected"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const Decl d = pb->decl(c.refs, c.inouts);
        EXPECT_EQ(d.inputs, c.inputs) << ::testing::PrintToString(c.refs);
        EXPECT_EQ(d.inouts, c.inouts);
        EXPECT_EQ(d.scalars, c.scalars) << ::testing::PrintToString(c.refs);
        EXPECT_TRUE(d.outputs.empty());
    }
}

// ---- IO_Mapping, scaling, modes, permissives -------------------------------------------------------

TEST(BriefBuildLogic, ModesBodyDeclaresWhatTheBriefHas) {
    struct Case {
        Json brief;
        std::string source;
    };
    // The first brief has no digital output, so there is no MAN_CMD to declare or clear. The
    // second has two, and the routine then ends with a block that forces each manual command to
    // FALSE whenever the mode is not MANUAL or a stopping alarm is active. It comes after the mode
    // logic, so it already sees the mode chosen in the same scan.
    const std::vector<Case> cases{
        {small_brief(Json::array({io("DI", "Guard", "")})),
         std::string("VAR_IN_OUT\n    HMI_CMD : HMI_CMD_UDT;\n    STATUS : STATUS_UDT;\nEND_VAR\n"
                     "VAR\n    Md_Auto : R_TRIG;\n    Md_Man : R_TRIG;\nEND_VAR\n\n") +
             MODES_BODY},
        {cell(), std::string("VAR_IN_OUT\n    HMI_CMD : HMI_CMD_UDT;\n    STATUS : STATUS_UDT;\n"
                             "    MAN_CMD : OUTPUTS_UDT;\nEND_VAR\n"
                             "VAR\n    Md_Auto : R_TRIG;\n    Md_Man : R_TRIG;\nEND_VAR\n\n") +
                     MODES_BODY +
                     "IF NOT STATUS.Man_Mode OR STATUS.Alarm_Stop THEN\n    MAN_CMD.Pump := FALSE;\n    MAN_CMD.Horn := FALSE;\nEND_IF;\n"},
    };
    for (const Case& c : cases) {
        const auto pb = logic_to(c.brief, Upto::io_modes);
        EXPECT_EQ(source_of(pb->state().Rt.items(), "Modes"), c.source);
    }
}

TEST(BriefBuildLogic, FirstRoutinesFollowTheDevicesAndScaling) {
    // No device maps a tag and no analog input: Modes is routine 1.
    auto pb = logic_to(small_brief(Json::array({io("DI", "Guard", "Nowhere")})), Upto::io_modes);
    EXPECT_EQ(routine_names(pb->state().Rt.items()), (std::vector<std::string>{"Modes", "Permissives"}));
    EXPECT_EQ(pb->state().main_calls, (std::vector<std::string>{"Modes", "Permissives"}));

    pb = logic_to(full_brief(), Upto::io_modes);
    const Json& items = pb->state().Rt.items();
    EXPECT_EQ(routine_names(items), (std::vector<std::string>{"IO_Mapping", "Analog_Scaling", "Modes", "Permissives"}));
    // Ids are positions plus one. Other tests and the ladder link rely on this when they look up
    // items[id - 1].
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]["routine_id"], i + 1);
    EXPECT_EQ(items[1]["auto_analog_scale_source"]["name"], "Analog_Scaling");
    EXPECT_EQ(items[1]["auto_analog_scale_source"]["inputs"][0]["raw_tag"], pb->state().scale_in[0].raw_tag);
    // Length-1 fields carry their mapping in the single-value keys once IO_Mapping is made.
    bool single = false;
    for (const Json& m : pb->state().modules)
        for (const Json& f : m["process_bytes"]) single = single || f.contains("mapped_tag");
    EXPECT_TRUE(single);
}

TEST(BriefBuildLogic, PermissivesFromTheStartConditions) {
    struct Case {
        std::string conditions;
        std::string body;  // after the header line; empty: built from the parse
        bool ready;
    };
    const std::vector<Case> cases{
        {"", "// None given in the brief.\nSTATUS.Ready := TRUE;\n", false},
        {"  wait for the operator  ", "// TODO (brief, plain text): wait for the operator\nSTATUS.Ready := TRUE;\n", false},
        // Every line of a plain text stays inside the comment.
        {"guard shut\nair on", "// TODO (brief, plain text): guard shut air on\nSTATUS.Ready := TRUE;\n", false},
        {"Tank_Level > 10 AND INPUTS.Guard AND STATUS.Auto_Mode", "", true},
    };
    // Only text that parses as an expression becomes logic. An empty text or plain prose leaves
    // STATUS.Ready at TRUE, so an unreadable condition does not block the cycle; it survives as a
    // comment, and the ready flag in the built counters stays false. The line break in the prose
    // becomes a space, since "air on" on a line of its own would be read as ST code.
    for (const Case& c : cases) {
        Json b = cell({{"control", {{"start_conditions", c.conditions}}},
                       {"tags", {{"tags", Json::array({Json{{"name", "Tank_Level"}, {"data_type", "REAL"}}})}}}});
        const auto pb = logic_to(b, Upto::io_modes);
        const BuildState& s = pb->state();
        EXPECT_EQ(s.built["ready"], c.ready) << c.conditions;
        const std::string src = source_of(s.Rt.items(), "Permissives");
        if (c.ready) {
            // The condition also reads STATUS.Auto_Mode, yet STATUS is not among the inputs: the
            // routine writes STATUS.Ready, so the group is already in-out and must not be declared
            // twice. The expected expression is taken from the parse result, so this check covers
            // how the routine is put together and leaves the parser's own form of the text open.
            EXPECT_EQ(src, "VAR_INPUT\n    INPUTS : INPUTS_UDT;\n    Tank_Level : REAL;\nEND_VAR\n"
                           "VAR_IN_OUT\n    STATUS : STATUS_UDT;\nEND_VAR\n\n" +
                               std::string(READY_HEAD) + "STATUS.Ready := " + s.rdy->resolved + ";\n");
            EXPECT_EQ(routine_named(s.Rt.items(), "Permissives")["var_bindings"]["Tank_Level"], "Tank_Level");
        } else {
            EXPECT_EQ(src, "VAR_IN_OUT\n    STATUS : STATUS_UDT;\nEND_VAR\n\n" + std::string(READY_HEAD) + c.body)
                << c.conditions;
        }
        // Whatever the text, the build's logic compiles.
        EXPECT_NO_THROW(build_project(b)) << c.conditions;
    }
}

// ---- Actuators ------------------------------------------------------------------------------------

Json actuator_cell(const Json& actuators, bool outputs = true) {
    Json rows = Json::array({io("DI", "Guard", "RIO"), io("DI", "Extended", "RIO"), io("DI", "Retracted", "RIO")});
    // Leaving out the digital outputs lets a test run actuators whose command tags do not exist in
    // the project.
    if (outputs)
        for (const char* t : {"Extend", "Retract", "Lamp"}) rows.push_back(io("DO", t, "RIO"));
    return small_brief(rows, Json::array({dev("RIO", "Modbus TCP", {{"address", "127.0.0.1"}})}),
                       {{"actuators", {{"items", actuators}}}});
}

TEST(BriefBuildLogic, ActuatorsRoutineWritesInterlocksExclusionAndTimeouts) {
    // Three shapes of actuator: Clamp has two commanded sides with feedback, an interlock and a
    // timeout; Beacon has a single output, so there is nothing to exclude and nothing to time;
    // Ghost commands nothing. The timeout is given in seconds and written in milliseconds, so 1.5
    // becomes T#1500MS.
    const Json acts = Json::array({
        Json{{"name", "Clamp"}, {"type", "Cylinder"}, {"out_a", "OUTPUTS.Extend"}, {"out_b", "OUTPUTS.Retract"},
             {"fb_a", "INPUTS.Extended"}, {"fb_b", "INPUTS.Retracted"}, {"manual_interlock", "INPUTS.Guard"},
             {"timeout_s", 1.5}},
        Json{{"name", "Beacon"}, {"out_a", "OUTPUTS.Lamp"}, {"manual_interlock", "INPUTS.Guard"}},
        // Feedback alone: nothing to command and no timeout, so no trace.
        Json{{"name", "Ghost"}, {"fb_a", "INPUTS.Guard"}, {"manual_interlock", "INPUTS.Guard"}, {"timeout_s", 2}},
    });
    const auto pb = logic_to(actuator_cell(acts), Upto::actuators);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.acts.size(), 3u);
    const ActuatorRecord& clamp = s.acts[0];
    ASSERT_EQ(clamp.timeouts.size(), 2u);
    const std::string lock = clamp.interlock->resolved;
    // Order matters inside the Clamp block. The interlock clears the commands first, so a blocked
    // command never produces an edge. Both edges are then evaluated before either is acted on: a
    // new command on one side switches the other off, and if both rise in the same scan they clear
    // each other and neither side moves. Each side has its own timer and alarm, and both timers
    // run only while Al_Read_1 is TRUE.
    const std::string expected =
        "VAR_INPUT\n    INPUTS : INPUTS_UDT;\n    OUTPUTS : OUTPUTS_UDT;\nEND_VAR\n"
        "VAR_IN_OUT\n    MAN_CMD : OUTPUTS_UDT;\n    ALARMS : ALARMS_UDT;\nEND_VAR\n"
        "VAR\n    Clamp_A_Edge : R_TRIG;\n    Clamp_B_Edge : R_TRIG;\n    Clamp_A_Tmr : TON;\n    Clamp_B_Tmr : TON;\n"
        "    Al_Read_1 : BOOL;\nEND_VAR\n\n"
        "// Generated from the brief's Actuators table.\n"
        "// \u2500\u2500 Clamp \u2500\u2500\n"
        "IF NOT (" + lock + ") THEN      // manual interlock\n"
        "    MAN_CMD.Extend := FALSE;\n"
        "    MAN_CMD.Retract := FALSE;\n"
        "END_IF;\n"
        "Clamp_A_Edge(CLK := MAN_CMD.Extend);\n"
        "Clamp_B_Edge(CLK := MAN_CMD.Retract);\n"
        "IF Clamp_A_Edge.Q THEN\n"
        "    MAN_CMD.Retract := FALSE;\n"
        "END_IF;\n"
        "IF Clamp_B_Edge.Q THEN\n"
        "    MAN_CMD.Extend := FALSE;\n"
        "END_IF;\n"
        "Clamp_A_Tmr(IN := Al_Read_1 AND (" + clamp.timeouts[0].condition + "), PT := T#1500MS);\n"
        "IF Clamp_A_Tmr.Q THEN\n"
        "    ALARMS." + clamp.timeouts[0].member + " := TRUE;\n"
        "END_IF;\n"
        "Clamp_B_Tmr(IN := Al_Read_1 AND (" + clamp.timeouts[1].condition + "), PT := T#1500MS);\n"
        "IF Clamp_B_Tmr.Q THEN\n"
        "    ALARMS." + clamp.timeouts[1].member + " := TRUE;\n"
        "END_IF;\n"
        "\n"
        "// \u2500\u2500 Beacon \u2500\u2500\n"
        "IF NOT (" + s.acts[1].interlock->resolved + ") THEN      // manual interlock\n"
        "    MAN_CMD.Lamp := FALSE;\n"
        "END_IF;\n";
    EXPECT_EQ(source_of(s.Rt.items(), "Actuators"), expected);
    EXPECT_EQ(s.main_calls.back(), "Actuators");
    // Three records stay in the state but only two are counted, for actuators and interlocks
    // alike: Ghost's interlock is not counted because no code was written for it.
    EXPECT_EQ(s.built["actuators"], 2);
    EXPECT_EQ(s.built["interlocks"], 2);
    EXPECT_EQ(s.built["actuator_timeouts"], 2);
    EXPECT_NO_THROW(build_project(actuator_cell(acts)));
}

TEST(BriefBuildLogic, ActuatorsRoutineNeedsOutputsAndACommandedSideOrTimeout) {
    const Json clamp = Json::array({Json{{"name", "Clamp"}, {"out_a", "OUTPUTS.Extend"}, {"fb_a", "INPUTS.Extended"},
                                         {"timeout_s", 1}}});
    // Clamp has a command, feedback and a timeout, but the project has no outputs at all, so no
    // routine is written and the counter stays at zero. The text looked for is what source_of
    // returns when a name is not found.
    auto pb = logic_to(actuator_cell(clamp, false), Upto::actuators);
    EXPECT_TRUE(source_of(pb->state().Rt.items(), "Actuators").starts_with("(no routine"));
    EXPECT_EQ(pb->state().built["actuators"], 0);

    const Json ghost = Json::array({Json{{"name", "Ghost"}, {"fb_a", "INPUTS.Guard"}}});
    pb = logic_to(actuator_cell(ghost), Upto::actuators);
    EXPECT_TRUE(source_of(pb->state().Rt.items(), "Actuators").starts_with("(no routine"));
    // The scan list has to agree with the routines: with no Actuators routine, the last call is
    // still the one added before it.
    EXPECT_EQ(pb->state().main_calls.back(), "Permissives");
}

TEST(BriefBuildLogic, AnActuatorNameWithALeadingDigitStillCompiles) {
    const Json acts = Json::array({Json{{"name", "2 way valve"}, {"out_a", "OUTPUTS.Extend"}, {"out_b", "OUTPUTS.Retract"},
                                        {"fb_a", "INPUTS.Extended"}, {"timeout_s", 1}}});
    const BuildResult r = build_project(actuator_cell(acts));
    const std::string src = source_of(r.project["logic_routines"], "Actuators");
    // ST names cannot start with a digit, so the local edge and timer names get a leading
    // underscore. The to-do line checked below still uses the name without it.
    EXPECT_NE(src.find("    _2_way_valve_A_Edge : R_TRIG;"), std::string::npos) << src;
    EXPECT_NE(src.find("_2_way_valve_A_Tmr(IN := "), std::string::npos) << src;
    bool told = false;
    for (const std::string& l : todo_lines(r.report)) told = told || l.starts_with("Actuator 2_way_valve: its timer");
    EXPECT_TRUE(told);
}

// ---- Sequences ------------------------------------------------------------------------------------

TEST(BriefBuildLogic, SequencesLinkTheirRoutinesAndRequestOutputsInBriefOrder) {
    // Fill and Drain both ask for the pump, only Drain asks for the horn, and the third sequence
    // has no steps. That covers a shared output, a single request and a sequence that requests
    // nothing.
    const Json seqs = Json::array(
        {Json{{"name", "Fill"}, {"steps", Json::array({Json{{"name", "Open"}, {"actions", "OUTPUTS.Pump = TRUE"}}})}},
         Json{{"name", "Drain"},
              {"steps", Json::array({Json{{"name", "Empty"}, {"actions", "OUTPUTS.Pump = TRUE, OUTPUTS.Horn = TRUE"}}})}},
         Json{{"name", "Idle only"}}});
    const auto pb = logic_to(cell({{"sequences", {{"items", seqs}}}}), Upto::sequences);
    const BuildState& s = pb->state();
    const Json& items = s.Rt.items();
    for (const Json& seq : s.sequences) {
        const std::int64_t id = seq["linked_routine_id"].get<std::int64_t>();
        // An id below 1 would make items[id - 1] read outside the list, so this check has to stop
        // the test instead of only noting the failure.
        ASSERT_GE(id, 1);
        EXPECT_EQ(items[id - 1]["name"], seq["name"]);
        EXPECT_EQ(items[id - 1]["routine_id"], id);
    }
    EXPECT_EQ(s.main_calls, (std::vector<std::string>{"IO_Mapping", "Modes", "Permissives", "Cycle_Start", "Fill", "Drain",
                                                       "Idle_Only", "Seq_Outputs"}));
    // The step flags are listed by name, so Drain comes before Fill here and in the declarations
    // below. The terms of each request keep the order of the brief instead, which is why Pump
    // reads Fill_STEP.Open OR Drain_STEP.Empty.
    EXPECT_EQ(s.flags, (std::vector<std::string>{"Drain_STEP.Empty", "Fill_STEP.Open"}));
    // Each output gets exactly one assignment that joins all its steps with OR. Separate
    // assignments per sequence would let the later one overwrite the earlier. Since the value is
    // assigned anew in each scan, a request ends by itself when its step is no longer active.
    EXPECT_EQ(source_of(items, "Seq_Outputs"),
              "VAR_INPUT\n    Drain_STEP : " + s.udt_of["Drain_STEP"].get<std::string>() + ";\n    Fill_STEP : " +
                  s.udt_of["Fill_STEP"].get<std::string>() +
                  ";\nEND_VAR\nVAR_IN_OUT\n    SEQ_OUT : OUTPUTS_UDT;\nEND_VAR\n\n"
                  "// AUTO output requests from the sequences' step actions: ON while a step that\n"
                  "// lists the output is active (Output_Program passes SEQ_OUT in AUTO).\n"
                  "SEQ_OUT.Pump := Fill_STEP.Open OR Drain_STEP.Empty;\n"
                  "SEQ_OUT.Horn := Drain_STEP.Empty;\n");

    // No output requests: no Seq_Outputs; no sequences: the alarms follow the permissives.
    auto quiet = logic_to(cell({{"sequences", {{"items", Json::array({Json{{"name", "Wait"}}})}}}}), Upto::sequences);
    // Seq_Outputs would come after the last sequence, so finding the sequence itself at the end
    // shows that the routine was not made.
    EXPECT_EQ(quiet->state().main_calls.back(), "Wait");
    quiet = logic_to(cell(), Upto::alarms);
    EXPECT_EQ(quiet->state().main_calls,
              (std::vector<std::string>{"IO_Mapping", "Modes", "Permissives", "Alarms", "Auto_Alarms"}));
}

TEST(BriefBuildLogic, CommunicationLinesPerDeviceWithStSafeNames) {
    const Json devices = Json::array({dev("RIO 1", "Modbus TCP", {{"address", "127.0.0.1"}}),
                                      dev("9 Drive", "Modbus TCP", {{"address", "127.0.0.1"}})});
    const Json b = small_brief(Json::array({io("DI", "Guard", "RIO 1"), io("DI", "Ready", "9 Drive")}), devices);
    const auto pb = logic_to(b, Upto::sequences);
    // A tag such as 9_Drive.Connected cannot be written in ST because of its leading digit. The
    // routine therefore uses a flat variable, _9_Drive_Connected, and the link to the real tag
    // exists only in the bindings, which the end of this test checks. The alarm member gets the
    // same underscore.
    EXPECT_EQ(pb->state().comm,
              "IF NOT RIO_1_Connected THEN\n    ALARMS.RIO_1_Comm_Fail := TRUE;\nEND_IF;\n"
              "IF NOT _9_Drive_Connected THEN\n    ALARMS._9_Drive_Comm_Fail := TRUE;\nEND_IF;");
    // With no devices the text is empty, so the Alarms routine has nothing to insert at that
    // place.
    EXPECT_TRUE(logic_to(small_brief(Json::array()), Upto::sequences)->state().comm.empty());

    const BuildResult r = build_project(b);
    const Json alarms = routine_named(r.project["logic_routines"], "Alarms");
    EXPECT_EQ(alarms["var_bindings"]["_9_Drive_Connected"], "9_Drive.Connected");
    EXPECT_EQ(alarms["var_bindings"]["RIO_1_Connected"], "RIO_1.Connected");
}

// ---- Alarms ----------------------------------------------------------------------------------------

TEST(BriefBuildLogic, AlarmsOfAnEmptyBriefOnlyReset) {
    const auto pb = logic_to(small_brief(Json::array()), Upto::alarms);
    // Nothing to latch still has to give valid ST. The reset block keeps its edge and an empty
    // body, and both summaries are assigned FALSE, since an OR over no alarms would leave an
    // assignment without a right side.
    EXPECT_EQ(source_of(pb->state().Rt.items(), "Alarms"),
              "VAR_IN_OUT\n    HMI_CMD : HMI_CMD_UDT;\n    STATUS : STATUS_UDT;\nEND_VAR\n"
              "VAR\n    Al_Reset : R_TRIG;\nEND_VAR\n\n"
              "// Alarms latch until RESET.\n"
              "\n"
              "\n"
              "\n"
              "Al_Reset(CLK := HMI_CMD.Reset);\n"
              "IF Al_Reset.Q THEN\n"
              "\n"
              "END_IF;\n"
              "STATUS.Any_Alarm := FALSE;\n"
              "// alarms that stop the cycle (brief reaction not 'Warning only' / 'Stop at end of cycle')\n"
              "STATUS.Alarm_Stop := FALSE;\n");
    EXPECT_EQ(pb->state().main_calls.back(), "Alarms");
    // routine_named returns an empty map for an unknown name, so this says that no Auto_Alarms
    // routine exists when there is nothing to number.
    EXPECT_TRUE(routine_named(pb->state().Rt.items(), "Auto_Alarms").empty());
}

TEST(BriefBuildLogic, AlarmsLatchBuiltTriggersAndListPlainOnes) {
    // One alarm for each kind of trigger: an expression on a device input, an expression on an
    // internal tag, plain text, and none at all. Only the first two become conditions, but all
    // four are declared, reset and counted in the summaries.
    const Json alarms = Json::array({
        Json{{"message", "Guard open"}, {"trigger", "NOT INPUTS.Guard"}},
        Json{{"message", "Low air"}, {"trigger", "Tank_Level < 2"}, {"reaction", "Warning only"}},
        Json{{"message", "Motor hot"}, {"trigger", "motor too hot"}},
        Json{{"message", "Door open"}},
    });
    Json b = cell({{"alarms", {{"items", alarms}}},
                   {"tags", {{"tags", Json::array({Json{{"name", "Tank_Level"}, {"data_type", "REAL"}}})}}}});
    const auto pb = logic_to(b, Upto::alarms);
    const BuildState& s = pb->state();
    const std::string src = source_of(s.Rt.items(), "Alarms");
    // Al_In_1_1_A and Al_In_1_1_B are a pair of inputs used to tell whether the device has been
    // read yet. The routine leaves them at FALSE and TRUE when it ends, so they can be equal in a
    // later scan only if a value from outside has replaced what was written.
    EXPECT_TRUE(src.starts_with("VAR_INPUT\n    INPUTS : INPUTS_UDT;\n    Tank_Level : REAL;\n    RIO_Connected : BOOL;\n"
                                "    Al_In_1_1_A : BOOL;\n    Al_In_1_1_B : BOOL;\nEND_VAR\nVAR_IN_OUT\n    ALARMS : ALARMS_UDT;\n    HMI_CMD : HMI_CMD_UDT;\n"
                                "    STATUS : STATUS_UDT;\n    MAN_CMD : OUTPUTS_UDT;\n    Links_OK : BOOL;\n    Auto_Run : BOOL;\nEND_VAR\n"))
        << src;
    const auto r0 = parse_condition("NOT INPUTS.Guard", s.ctx);
    const auto r1 = parse_condition("Tank_Level < 2", s.ctx);
    // The guard trigger reads a device input, so it is held back by Al_Read_1 until real data has
    // arrived; otherwise NOT INPUTS.Guard would raise an alarm on a value that is still FALSE from
    // start-up. Tank_Level does not come from the device and needs no such gate. Al_Read_1 is set
    // before Al_Got_1 is updated, so it follows one scan later. A device that is connected but
    // delivers nothing for 15 seconds raises the same alarm as a lost link.
    EXPECT_NE(src.find("// Alarms latch until RESET.\n"
                       "Al_Read_1 := Al_Got_1 AND RIO_Connected;\n"
                       "Al_Got_1 := Al_Got_1 OR (Al_Probing AND RIO_Connected AND (Al_In_1_1_A = Al_In_1_1_B));\n"
                       "Al_Wait_1(IN := RIO_Connected AND NOT Al_Got_1, PT := T#15S);\n"
                       "IF Al_Wait_1.Q THEN\n    ALARMS.RIO_Comm_Fail := TRUE;\nEND_IF;\n"
                       "IF NOT RIO_Connected THEN\n    ALARMS.RIO_Comm_Fail := TRUE;\nEND_IF;\n"
                       "IF Al_Read_1 AND (" + r0->resolved + ") THEN\n    ALARMS.Guard_Open := TRUE;\nEND_IF;\n"
                       "IF " + r1->resolved + " THEN\n    ALARMS.Low_Air := TRUE;\nEND_IF;\n"
                       "// TODO: 'motor too hot' -> ALARMS.Motor_Hot := TRUE;\n\n"
                       "Al_Reset(CLK := HMI_CMD.Reset);\nIF Al_Reset.Q THEN\n"
                       "    ALARMS.Guard_Open := FALSE;\n    ALARMS.Low_Air := FALSE;\n    ALARMS.Motor_Hot := FALSE;\n"
                       "    ALARMS.Door_Open := FALSE;\n    ALARMS.RIO_Comm_Fail := FALSE;\nEND_IF;\n"
                       "STATUS.Any_Alarm := ALARMS.Guard_Open OR ALARMS.Low_Air OR ALARMS.Motor_Hot OR ALARMS.Door_Open "
                       "OR ALARMS.RIO_Comm_Fail;\n"),
              std::string::npos)
        << src;
    // Low_Air is missing from the stop list because its reaction is "Warning only", while alarms
    // without a reaction do stop. The probe pair is written only after it was compared further up,
    // and Al_Probing turns TRUE last, so the first scan cannot take the start values for a
    // reading. Al_Stopped remembers the previous scan, so the manual commands are cleared once,
    // when the stop begins, and not in each scan while it lasts.
    EXPECT_TRUE(src.ends_with("STATUS.Alarm_Stop := ALARMS.Guard_Open OR ALARMS.Motor_Hot OR ALARMS.Door_Open OR "
                              "ALARMS.RIO_Comm_Fail;\n// Every device answers: the one contact of every output rung.\n"
                              "Links_OK := RIO_Connected;\nAl_In_1_1_A := FALSE;\nAl_In_1_1_B := TRUE;\nAl_Probing := TRUE;\n"
                              // The manual commands of the scan that raises a stopping alarm end here.
                              "Auto_Run := STATUS.Auto_Mode AND NOT STATUS.Alarm_Stop;\n"
                              "IF STATUS.Alarm_Stop AND NOT Al_Stopped THEN\n    MAN_CMD.Pump := FALSE;\n"
                              "    MAN_CMD.Horn := FALSE;\nEND_IF;\nAl_Stopped := STATUS.Alarm_Stop;\n"))
        << src;
    // Two of the four alarms had a trigger that parsed; the plain text shows up as a to-do line
    // instead.
    EXPECT_EQ(s.built["alarm_conditions"], 2);
    const auto todo = todo_lines(s.report);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Alarm ALARMS.Motor_Hot: add its condition in the Alarms routine -- brief trigger: 'motor too "
                        "hot' (plain text -- not a known tag: motor, too, hot)."),
              todo.end());

    // Auto_Alarms numbers every alarm in definition order.
    const Json acfg = routine_named(s.Rt.items(), "Auto_Alarms")["auto_alarm_source"];
    EXPECT_EQ(acfg["target_tag"], "Active_Alarm_ID");
    EXPECT_EQ(acfg["start_id"], 1);
    // The loop indexes both lists with the same i, so their sizes have to match first. Ids start
    // at 1, which leaves 0 free to mean that no alarm is active.
    ASSERT_EQ(acfg["alarms"].size(), s.alarm_defs.size());
    for (std::size_t i = 0; i < s.alarm_defs.size(); ++i) {
        EXPECT_EQ(acfg["alarms"][i]["id"], i + 1);
        EXPECT_EQ(acfg["alarms"][i]["message"], s.alarm_defs[i].message);
        EXPECT_EQ(acfg["alarms"][i]["conditions"],
                  Json::array({Json{{"type", "BOOL Tag"}, {"value", "ALARMS." + s.alarm_defs[i].member}, {"onoff", "ON"}}}));
    }
}

TEST(BriefBuildLogic, EveryAlarmStoppingNothingGivesFalseAndStepTimeoutsResetTheirSequences) {
    const Json alarms = Json::array({Json{{"message", "Low air"}, {"trigger", "INPUTS.Guard"}, {"reaction", "Warning only"}}});
    auto pb = logic_to(small_brief(Json::array({io("DI", "Guard", "")}), Json::array(), {{"alarms", {{"items", alarms}}}}),
                       Upto::alarms);
    // The only alarm is a warning, so the stop list is empty although an alarm exists, and the
    // summary is again a plain FALSE.
    EXPECT_TRUE(source_of(pb->state().Rt.items(), "Alarms").ends_with("STATUS.Alarm_Stop := FALSE;\n"));

    const BuildResult r = build_project(full_brief());
    const Json& defs = r.project["logic_routines"];
    const std::string src = source_of(defs, "Alarms");
    pb = logic_to(full_brief(), Upto::alarms);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.seq_timeout_alarms.size(), 2u);
    // A sequence reports a timed-out step through its Alarm_ID. The reset has to write that back
    // to 0 along with the alarm bit, because the bit is set whenever Alarm_ID is not 0 and would
    // come straight back in the next scan.
    for (const auto& [seq, m] : s.seq_timeout_alarms) {
        EXPECT_NE(src.find("IF " + seq + ".Alarm_ID <> 0 THEN      // a step of " + seq + " timed out\n    ALARMS." + m +
                           " := TRUE;\nEND_IF;\n"),
                  std::string::npos)
            << seq;
        EXPECT_NE(src.find("    " + seq + ".Alarm_ID := 0;\n"), std::string::npos) << seq;
    }
    EXPECT_NE(src.find("VAR_IN_OUT\n    ALARMS : ALARMS_UDT;\n    HMI_CMD : HMI_CMD_UDT;\n    STATUS : STATUS_UDT;\n"
                       "    Fill : SEQ_STATUS_UDT;\n    Drain : SEQ_STATUS_UDT;\n    MAN_CMD : OUTPUTS_UDT;\n    Links_OK : BOOL;\n"
                       "    Auto_Run : BOOL;\nEND_VAR\n"),
              std::string::npos)
        << src;
    EXPECT_EQ(src.find("    INPUTS : INPUTS_UDT;\n    STATUS"), std::string::npos);
    // Numbers: brief alarms, actuator timeouts, device alarms, step timeouts.
    std::vector<std::string> members;
    for (const AlarmDef& a : s.alarm_defs) members.push_back(a.member);
    std::vector<std::string> numbered;
    // The routine is kept in a variable because routine_named returns by value; looping directly
    // over a part of that temporary would read it after it was destroyed.
    const Json auto_alarms = routine_named(defs, "Auto_Alarms");
    for (const Json& a : auto_alarms["auto_alarm_source"]["alarms"])
        numbered.push_back(a["conditions"][0]["value"].get<std::string>().substr(7));
    EXPECT_EQ(numbered, members);
    EXPECT_EQ(members.front(), "Door_Open");
    // The fixture's brief alarms take the first three places, so index 3 is the first actuator
    // timeout and index 4 the first device alarm. The position decides the alarm's number, so a
    // change of this order would renumber the alarms.
    EXPECT_EQ(members[3], s.acts[0].timeouts[0].member);
    EXPECT_EQ(members[4], "RIO_1_Comm_Fail");
    EXPECT_EQ(members.back(), s.seq_timeout_alarms.back().second);
}

// A plant's thousand alarms: a chain of that many ORs is too deep for the ST parser, so the
// summaries are joined in groups; the logic compiles and STATUS follows every alarm.
TEST(BriefBuildLogic, AThousandAlarmsStillCompileAndEachOneCounts) {
    Json alarms = Json::array();
    // Odd alarms are warnings and even ones stop, so the two summaries have different lengths: all
    // 1100 in Any_Alarm, and 550 in Alarm_Stop, ending with number 1098.
    for (int a = 0; a < 1100; ++a)
        alarms.push_back(Json{{"message", "Alarm " + std::to_string(a)}, {"trigger", "INPUTS.Guard"},
                              {"reaction", a % 2 ? "Warning only" : "Stop"}});
    const BuildResult r =
        build_project(small_brief(Json::array({io("DI", "Guard", "")}), Json::array(), {{"alarms", {{"items", alarms}}}}));
    const std::string src = source_of(r.project["logic_routines"], "Alarms");
    // Returns the line from the given head up to its end, or an empty text when the head is
    // absent, so a missing summary fails the checks instead of throwing.
    const auto line = [&](const std::string& head) {
        const std::size_t at = src.find(head);
        return at == std::string::npos ? std::string() : src.substr(at, src.find('\n', at) - at);
    };
    const std::string any = line("STATUS.Any_Alarm := "), stop = line("STATUS.Alarm_Stop := ");
    EXPECT_TRUE(any.starts_with("STATUS.Any_Alarm := (ALARMS.Alarm_0 OR ALARMS.Alarm_1 OR ")) << any.substr(0, 80);
    // The first group ends at the 256th term, Alarm_255, and the next opens with Alarm_256. For
    // 1100 alarms that makes four full groups and a last one of 76.
    EXPECT_NE(any.find(" OR ALARMS.Alarm_255) OR (ALARMS.Alarm_256 OR "), std::string::npos);
    EXPECT_TRUE(any.ends_with(" OR ALARMS.Alarm_1099);")) << any.substr(any.size() - 80);
    EXPECT_TRUE(stop.starts_with("STATUS.Alarm_Stop := (ALARMS.Alarm_0 OR ALARMS.Alarm_2 OR ")) << stop.substr(0, 80);
    EXPECT_TRUE(stop.ends_with(" OR ALARMS.Alarm_1098);")) << stop.substr(stop.size() - 80);
    // Up to 256 terms stay one chain.
    alarms.erase(alarms.begin() + 256, alarms.end());
    const BuildResult few =
        build_project(small_brief(Json::array({io("DI", "Guard", "")}), Json::array(), {{"alarms", {{"items", alarms}}}}));
    EXPECT_NE(source_of(few.project["logic_routines"], "Alarms").find("STATUS.Any_Alarm := ALARMS.Alarm_0 OR "),
              std::string::npos);
}

// ---- Output program, Main, system routines ----------------------------------------------------------

TEST(BriefBuildLogic, OutputProgramHasOneAutoManualRungPerOutput) {
    // An input stands between the outputs to show that rungs follow the order of the outputs
    // alone: three rungs, without a gap for X.
    const Json b = small_brief(Json::array({io("DO", "A", ""), io("DI", "X", ""), io("DO", "B", ""), io("DO", "C", "")}));
    const auto pb = logic_to(b, Upto::outputs);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.ladders.size(), 1u);
    const Json& lad = s.ladders[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : lad.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ladder_id", "name", "rungs", "auto_output_source", "linked_routine_id"}));
    ASSERT_EQ(lad["rungs"].size(), 3u);
    const char* outs[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string m = outs[i];
        EXPECT_EQ(lad["rungs"][i]["comment"], "OUTPUTS." + m);
        // A manual command drives the output in MANUAL, and in AUTO the sequences' request SEQ_OUT
        // is added as a contact in series. The sequence condition stays empty because the requests
        // were already joined in SEQ_OUT.
        EXPECT_EQ(lad["auto_output_source"]["rows"][i],
                  (Json{{"output", "OUTPUTS." + m},
                        {"man_cmd", "MAN_CMD." + m},
                        {"man_cmd_enabled", true},
                        {"extras", Json::array({Json::array({"auto", "AND",
                                                             Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "SEQ_OUT." + m}}})})},
                        {"seq_condition", Json{{"sequence", ""}, {"rows", Json::array()}}}}));
    }
    // The AUTO side uses Auto_Run and not STATUS.Auto_Mode. The Alarms routine computes Auto_Run
    // as AUTO without a stopping alarm, so an alarm that stops the cycle also takes away the
    // automatic outputs while the mode itself stays AUTO.
    EXPECT_EQ(lad["auto_output_source"]["system_tags"],
              (Json{{"comm1", ""}, {"comm2", ""}, {"comm3", ""}, {"auto_mode", "Auto_Run"},
                    {"man_mode", "STATUS.Man_Mode"}}));
    // The ladder and its ST routine are two records tied together by this id; the position in the
    // list is the id minus one.
    const std::int64_t id = lad["linked_routine_id"].get<std::int64_t>();
    EXPECT_EQ(s.Rt.items()[id - 1]["name"], "Output_Program");
    // No device maps these outputs, so SHUTDOWN does not call IO_Mapping.
    EXPECT_EQ(source_of(s.Rt.items(), "SHUTDOWN"),
              "VAR_OUTPUT\n    OUTPUTS : OUTPUTS_UDT;\nEND_VAR\n\n"
              "// Runs once when the Runtime closes: all outputs OFF.\n"
              "OUTPUTS.A := FALSE;\nOUTPUTS.B := FALSE;\nOUTPUTS.C := FALSE;\n");
    EXPECT_EQ(routine_named(s.Rt.items(), "SHUTDOWN")["system_role"], "shutdown");
}

TEST(BriefBuildLogic, MainCallsEveryRoutineInScanOrderAndSystemRoutinesCloseTheList) {
    const BuildResult r = build_project(full_brief(), build_folder("build_full"));
    const Json& routines = r.project["logic_routines"];
    // The order is also the flow of data within one scan: inputs are mapped and scaled, then mode
    // and permissives are settled, then actuators and sequences make their requests, then alarms
    // are evaluated, and only after that are the outputs written. Moving a routine forward would
    // make it work on values from the scan before.
    EXPECT_EQ(routine_names(routines),
              (std::vector<std::string>{"IO_Mapping", "Analog_Scaling", "Modes", "Permissives", "Actuators",
                                        "Cycle_Start", "Fill", "Drain", "Seq_Outputs", "Alarms", "Auto_Alarms", "Output_Program",
                                        "Analog_Output_Scaling", "Main", "STARTUP", "SHUTDOWN"}));
    for (std::size_t i = 0; i < routines.size(); ++i) EXPECT_EQ(routines[i]["routine_id"], i + 1);
    // Main calls each routine listed before it. STARTUP and SHUTDOWN are absent because they run
    // once through their system role and not in the scan.
    EXPECT_EQ(source_of(routines, "Main"),
              "// Generated from the project brief -- scan order:\n"
              "CALL IO_Mapping;\nCALL Analog_Scaling;\nCALL Modes;\nCALL Permissives;\nCALL Actuators;\nCALL Cycle_Start;\n"
              "CALL Fill;\n"
              "CALL Drain;\nCALL Seq_Outputs;\nCALL Alarms;\nCALL Auto_Alarms;\nCALL Output_Program;\n"
              "CALL Analog_Output_Scaling;\n");
    EXPECT_EQ(routine_named(routines, "Main")["is_main"], true);
    EXPECT_EQ(routine_named(routines, "Main")["var_bindings"], Json::object());
    // Once the outputs are cleared, IO_Mapping has to run one more time, or the OFF values would
    // stay in the tags and never reach the devices. Here a device maps the output, so the call is
    // present.
    EXPECT_TRUE(source_of(routines, "SHUTDOWN").ends_with("OUTPUTS.Pump := FALSE;\nCALL IO_Mapping;\n"));
    EXPECT_EQ(r.project["ladder_routines"].size(), 1u);
    EXPECT_EQ(r.report["created"][3], "16 logic routines (IO_Mapping, Analog_Scaling, Modes, Permissives, Actuators, Cycle_Start, Fill, "
                                      "Drain, Seq_Outputs, Alarms, Auto_Alarms, Output_Program, Analog_Output_Scaling, "
                                      "Main, STARTUP, SHUTDOWN)");
    EXPECT_EQ(r.report["created"][4], "Output_Program as a Ladder Designer routine");

    // STARTUP is the same in every project; without outputs there is no SHUTDOWN or ladder.
    const BuildResult tiny = build_project(minimal_brief());
    Json startup = routine_named(tiny.project["logic_routines"], "STARTUP");
    Json full_startup = routine_named(routines, "STARTUP");
    // The id depends on how many routines the brief produced before STARTUP, so it is the one
    // field that may differ and is removed from both copies.
    startup.erase("routine_id");
    full_startup.erase("routine_id");
    EXPECT_EQ(startup, full_startup);
    EXPECT_EQ(startup["source"], "VAR_IN_OUT\n    STATUS : STATUS_UDT;\n    Screen_No : DINT;\nEND_VAR\n\n"
                                 "// Runs once when the Runtime starts: MANUAL, first screen.\nScreen_No := 1;\n"
                                 "STATUS.Man_Mode := TRUE;\nSTATUS.Auto_Mode := FALSE;\n");
    EXPECT_EQ(startup["system_role"], "startup");
    // The routine uses the short name Screen_No, and only the binding says which tag it writes.
    EXPECT_EQ(startup["var_bindings"]["Screen_No"], "HMI.Screen_No");
    EXPECT_EQ(routine_names(tiny.project["logic_routines"]).back(), "STARTUP");
    EXPECT_EQ(tiny.project["ladder_routines"], Json::array());
}

TEST(BriefBuildLogic, GeneratorRefusalsAndLogicThatWouldNotCompileEndTheBuild) {
    const auto message = build_refusal;
    // An analog output whose engineering limits are equal has no raw range to scale to.
    EXPECT_EQ(message(small_brief(Json::array({io("AO", "Speed", "", {{"eng_min", 5}, {"eng_max", 5}})}))),
              "Analog Input #1: Raw Max must be different from Raw Min.");
    // A sequence name with a leading digit is renamed before it reaches ST, so the build goes through.
    const Json seqs = Json::array({Json{{"name", "1st fill"}, {"steps", Json::array({Json{{"name", "Open"}}})}}});
    EXPECT_EQ(message(small_brief(Json::array(), Json::array(), {{"sequences", {{"items", seqs}}}})), "(built)");
}

TEST(BriefBuildLogic, ToDoLinesKeepTheStageOrder) {
    // One unparsed text for each stage that can leave a to-do: a step transition, an alarm trigger
    // and a control note. Their order in the report should follow the order of the stages and not
    // that of the brief's sections.
    const Json seqs = Json::array(
        {Json{{"name", "Fill"}, {"steps", Json::array({Json{{"name", "Open"}, {"transition", "when the tank is full"}}})}}});
    const Json alarms = Json::array({Json{{"message", "Hot"}, {"trigger", "motor feels hot"}}});
    const Json b = cell({{"sequences", {{"items", seqs}}},
                         {"alarms", {{"items", alarms}}},
                         {"control", {{"counters", "count bottles"}}}});
    const BuildResult r = build_project(b);
    const auto todo = todo_lines(r.report);
    // Gives the position of the first line with that beginning, or -1. Since the first position is
    // required to be at least 0 and each following one has to be larger, the comparisons below
    // also prove that all three lines exist.
    const auto at = [&](const std::string& head) {
        for (std::size_t i = 0; i < todo.size(); ++i)
            if (todo[i].starts_with(head)) return static_cast<long>(i);
        return -1L;
    };
    const long sequence = at("Sequence Fill"), alarm = at("Alarm ALARMS.Hot: add its condition"),
               note = at("Counters (brief)");
    ASSERT_GE(sequence, 0) << ::testing::PrintToString(todo);
    EXPECT_LT(sequence, alarm);
    EXPECT_LT(alarm, note);
    // The fallen-back transition stays a to-do and the sequence's routine still compiles.
    EXPECT_EQ(routine_named(r.project["logic_routines"], "Fill")["name"], "Fill");
}

TEST(BriefBuildLogic, ARoutineThatDoesNotCompileEndsTheBuildNamingIt) {
    auto pb = logic_to(cell(), Upto::outputs);
    // The generated routines have to pass first, so that the refusal below can only come from the
    // routine added next.
    EXPECT_NO_THROW(pb->check_routines_compile());
    pb->state().Rt.add("Broken_Part", "IF THEN;\n");
    try {
        pb->check_routines_compile();
        // FAIL returns from the test and does not throw, so the catch block cannot take it for the
        // expected error.
        FAIL() << "compiled";
    } catch (const BriefBuildError& e) {
        EXPECT_NE(std::string(e.what()).find("'Broken_Part'"), std::string::npos) << e.what();
    }
}

// ---- The real engine ------------------------------------------------------------------------------

struct TagStore {
    std::map<std::string, Json> values;
    logic::TagReader reader() {
        // The reader gives null for a tag that was never written, which lets a test set only the
        // tags it cares about. Both functions capture this, so the store has to stay in place for
        // as long as the simulation uses them.
        return [this](const std::string& t) {
            const auto it = values.find(t);
            return it == values.end() ? Json() : it->second;
        };
    }
    logic::TagWriter writer() {
        return [this](const std::string& t, const Json& v) { values[t] = v; };
    }
};

TEST(BriefBuildLogic, FullFixtureLogicLoadsIntoAFreshEngine) {
    const BuildResult r = build_project(full_brief(), build_folder("build_full"));
    logic::LogicEngine engine;
    // load returns one entry per problem and not an exception, so the list is printed when it is
    // not empty. The start and shutdown routines are expected to be recognised from the same list
    // of routines.
    const auto errors = engine.load(r.project["logic_routines"], r.project["logic_udt_defs"],
                                    r.project["logic_function_blocks"]);
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_TRUE(engine.has_startup());
    EXPECT_TRUE(engine.has_shutdown());
}

// Power-up MANUAL, an AUTO pulse, MANUAL commands cleared outside MANUAL, a latched alarm with
// its number until a RESET pulse, and an actuator's movement timeout, all on the virtual clock.
TEST(BriefBuildLogic, FullFixtureScanFollowsModesAlarmsAndTimeouts) {
    const BuildResult r = build_project(full_brief(), build_folder("build_full"));
    logic::LogicEngine engine;
    ASSERT_TRUE(engine.load(r.project["logic_routines"], r.project["logic_udt_defs"]).empty());
    TagStore tags;
    auto& v = tags.values;
    // All four devices are reported as connected. A missing link would latch its communication
    // alarm at once and spoil the later checks that expect no active alarm.
    for (const char* d : {"RIO_1", "RIO_2", "Drive_1", "Scanner"}) v[std::string(d) + ".Connected"] = true;
    // The guard is closed; its INPUTS tag holds the value an earlier scan copied from the device.
    // The device's read brings every input of its field.
    v["RIO_1.DI.Bit0"] = false;
    v["RIO_1.DI.Bit1"] = true;
    v["INPUTS.Guard_Closed"] = true;
    logic::LogicSimulation sim(engine, tags.reader(), tags.writer());
    EXPECT_TRUE(sim.start().empty());
    sim.scan();
    // Nobody has pressed a button yet, so this is the power-up state: MANUAL, mode number 1.
    EXPECT_EQ(v["STATUS.Mode_No"], 1);
    EXPECT_EQ(v["STATUS.Man_Mode"], true);
    // The second scan with the tag back at FALSE is needed because the routines react to a rising
    // edge; without it the edge detector would still hold TRUE and a later pulse on the same tag
    // would go unnoticed.
    const auto pulse = [&](const char* tag) {
        v[tag] = true;
        sim.scan();
        v[tag] = false;
        sim.scan();
    };
    pulse("HMI_CMD.Auto_Mode");
    EXPECT_EQ(v["STATUS.Mode_No"], 2);
    EXPECT_EQ(v["STATUS.Auto_Mode"], true);
    // The command is written as if from the HMI while AUTO is active, and one scan of Modes is
    // enough to clear it.
    v["MAN_CMD.Pump"] = true;
    sim.scan();
    EXPECT_EQ(v["MAN_CMD.Pump"], false) << "manual commands are held off outside MANUAL";
    EXPECT_EQ(v["Active_Alarm_ID"], 0);
    EXPECT_TRUE(engine.last_scan_faults().empty()) << ::testing::PrintToString(engine.last_scan_faults());

    // The guard opens and closes again: the alarm stays latched with its number until RESET.
    // Each hop between routines through a tag takes a scan: device to INPUTS, INPUTS to
    // ALARMS, ALARMS to the alarm number.
    v["RIO_1.DI.Bit1"] = false;
    for (int i = 0; i < 3; ++i) sim.scan();
    EXPECT_EQ(v["ALARMS._2nd_Guard_Open"], true);
    // Numbers follow the order of definition, starting at 1, and the guard alarm is the second in
    // the brief, after Door_Open.
    EXPECT_EQ(v["Active_Alarm_ID"], 2);
    EXPECT_EQ(v["STATUS.Any_Alarm"], true);
    // Compared with "not true" instead of "false", so the check also holds if the tag has not been
    // written yet.
    EXPECT_NE(v["STATUS.Alarm_Stop"], true) << "its reaction is 'stop at end of cycle'";
    v["RIO_1.DI.Bit1"] = true;
    for (int i = 0; i < 5; ++i) sim.scan();
    EXPECT_EQ(v["ALARMS._2nd_Guard_Open"], true);
    EXPECT_EQ(v["Active_Alarm_ID"], 2);
    // The reset works because the guard has been closed again for several scans. With the trigger
    // still active, the latch would be set again.
    pulse("HMI_CMD.Reset");
    EXPECT_EQ(v["ALARMS._2nd_Guard_Open"], false);
    EXPECT_EQ(v["Active_Alarm_ID"], 0);
    EXPECT_EQ(v["STATUS.Any_Alarm"], false);

    // In MANUAL the pump runs on its command; with the feedback missing its timer runs out.
    pulse("HMI_CMD.Man_Mode");
    EXPECT_EQ(v["STATUS.Mode_No"], 1);
    // Opening the guard again raises alarm 2, but its reaction does not stop the machine, so the
    // pump may still run in MANUAL while its movement timer counts.
    v["RIO_1.DI.Bit1"] = false;
    v["MAN_CMD.Pump"] = true;
    // One scan takes the command to the OUTPUTS tag and IO_Mapping, which runs first in the scan,
    // passes it to the device in the next.
    sim.scan();
    sim.scan();
    EXPECT_EQ(v["OUTPUTS.Pump"], true);
    EXPECT_EQ(v["RIO_2.DO"], true) << "IO_Mapping carries the output to its device";
    // The time is taken after the two scans, when the output is already on, so the measured span
    // can be slightly shorter than the full time of the timer.
    const std::int64_t on_at = sim.elapsed_ms();
    EXPECT_TRUE(sim.scan_until([&] { return v["ALARMS.Fill_Valve_On_Timeout"] == true; }, 4000));
    const std::int64_t after = sim.elapsed_ms() - on_at;
    // The limits leave room for whole scans and for the hop through tags. Time is the simulation's
    // own, so a slow test machine does not stretch it; the 4000 ms above only ends the wait if the
    // alarm never comes.
    EXPECT_GE(after, 2500);
    EXPECT_LE(after, 2700);
    // Two alarms are active now. The timeout has number 4, after the three brief alarms, and the
    // lower number stays on display.
    EXPECT_EQ(v["Active_Alarm_ID"], 2) << "the guard alarm is still the first active one";
}

}  // namespace
