// The build's tag stages: the I/O groups in I/O-list order with their descriptions and scaling
// rows, the operator command, status and alarm tags, and the alarm member rule.
#include <gtest/gtest.h>

#include "brief_build_fixture.h"
#include "logic/logic_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

TEST(BriefBuildTags, IoGroupsFollowTheIoListInStageOrder) {
    const auto pb = built_to(full_brief(), 3);
    const BuildState& s = pb->state();
    EXPECT_EQ(tag_names(s.T),
              (std::vector<std::string>{"INPUTS.Start_PB", "INPUTS.Guard_Closed", "OUTPUTS.Pump", "MAN_CMD.Pump",
                                        "SEQ_OUT.Pump", "AI_RAW.Tank_Level", "INPUTS_ANALOG.Tank_Level",
                                        "OUTPUTS_ANALOG.Valve_Position", "AO_RAW.Valve_Position"}));
    const Json& t = s.T.tags();
    EXPECT_EQ(t[0]["description"], "Start push button  [RIO 1 DI 1]");
    EXPECT_EQ(t[2]["description"], "Filling pump  [RIO 2 DO 1]");
    EXPECT_EQ(t[3]["description"], "Manual command: Filling pump");
    EXPECT_EQ(t[4]["description"], "AUTO request (set by the sequence): Filling pump");
    EXPECT_EQ(t[5]["data_type"], "INT");
    EXPECT_EQ(t[6]["data_type"], "REAL");
    EXPECT_TRUE(t[6]["description"].get<std::string>().ends_with(" (bar)"));
    for (const Json& tag : t) EXPECT_EQ(tag["retentive"], false) << tag["name"];

    ASSERT_EQ(s.scale_in.size(), 1u);
    EXPECT_EQ(s.scale_in[0].to_json(), (Json{{"raw_tag", "AI_RAW.Tank_Level"}, {"scaled_tag", "INPUTS_ANALOG.Tank_Level"},
                                             {"include", true}, {"raw_min", 0.0}, {"raw_max", 32767.0},
                                             {"eu_min", 0.0}, {"eu_max", 250.0}}));
    ASSERT_EQ(s.scale_out.size(), 1u);
    EXPECT_EQ(s.scale_out[0].to_json(),
              (Json{{"raw_tag", "OUTPUTS_ANALOG.Valve_Position"}, {"scaled_tag", "AO_RAW.Valve_Position"},
                    {"include", true}, {"raw_min", 0.0}, {"raw_max", 20.0}, {"eu_min", 5530.0}, {"eu_max", 27648.0}}));
    for (const auto& line : todo_lines(s.report)) EXPECT_EQ(line.find("no scaling"), std::string::npos) << line;
}

TEST(BriefBuildTags, AnalogDefaultsAndBoundTexts) {
    const Json rows = Json::array({io("AI", "Level", "D", {{"raw_max", 0}, {"eng_max", "10"}}),
                                   io("AI", "Flow", "D"), io("AI", "Spare 1", "D"), io("DI", "Door", "D", {{"description", ""}})});
    Json b = small_brief(rows);
    b["tags"] = {{"descriptions", false}};
    const auto pb = built_to(b, 3);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.scale_in.size(), 3u);
    EXPECT_EQ(s.scale_in[0].raw_max, 27648.0);
    EXPECT_EQ(s.scale_in[0].eu_max, 10.0);
    EXPECT_EQ(s.scale_in[1].eu_max, 100.0);
    // The digital input opens the list; its empty description keeps the two blanks.
    EXPECT_EQ(s.T.tags()[0]["description"], "  [D DI 1]");
    EXPECT_EQ(s.T.tags()[2]["description"], " (EU)");
    const auto todo = todo_lines(s.report);
    // raw_max 0 takes the default without the line; no row and a spare row both give it.
    EXPECT_EQ(std::count_if(todo.begin(), todo.end(), [](const std::string& l) { return l.find("no scaling") != std::string::npos; }), 2);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "INPUTS_ANALOG.Flow: no scaling in the brief -- 0..27648 raw -> 0..100 assumed."),
              todo.end());

    const auto refused = [](const Json& bad) -> std::string {
        try {
            build_project(small_brief(Json::array({bad})));
        } catch (const BriefBuildError& e) {
            return e.what();
        }
        return "(built)";
    };
    EXPECT_EQ(refused(io("AI", "Level", "D", {{"raw_max", "bar"}})), "INPUTS_ANALOG.Level: raw_max 'bar' is not a number");
    EXPECT_EQ(refused(io("AO", "Valve", "D", {{"eng_min", Json::array({1})}})), "OUTPUTS_ANALOG.Valve: eng_min is not a number");
    EXPECT_EQ(refused(io("AI", "Level", "D", {{"raw_max", " 4095 "}})), "(built)");
}

TEST(BriefBuildTags, CommandStatusAndSystemTagsFrameTheAlarmBits) {
    const auto pb = built_to(small_brief(Json::array()), 4);
    const BuildState& s = pb->state();
    EXPECT_EQ(tag_names(s.T),
              (std::vector<std::string>{"HMI_CMD.Auto_Mode", "HMI_CMD.Man_Mode", "HMI_CMD.Start", "HMI_CMD.Stop",
                                        "HMI_CMD.Reset", "STATUS.Auto_Mode", "STATUS.Man_Mode", "STATUS.Any_Alarm",
                                        "STATUS.Ready", "STATUS.Mode_No", "STATUS.Alarm_Stop", "Active_Alarm_ID",
                                        "HMI.Screen_No"}));
    EXPECT_TRUE(s.alarm_defs.empty());
    const Json& last = s.T.tags().back();
    EXPECT_EQ(last["initial_value"], "1");
    EXPECT_EQ(last["data_type"], "DINT");
    EXPECT_EQ(s.T.tags()[9]["description"], "1 MANUAL, 2 AUTO");
    // Every name the expression context offers as a standard tag is one of these.
    for (const char* name : {"HMI_CMD.Start", "STATUS.Ready", "STATUS.Mode_No"})
        EXPECT_NE(s.ctx.lookup(name).entry, nullptr) << name;
}

TEST(BriefBuildTags, AlarmMemberRule) {
    struct Case {
        const char* message;
        const char* member;
    };
    const std::vector<Case> cases{{"Door open", "Door_Open"},
                                  {"Air pressure low", "Air_Pressure_Low"},
                                  {"E-stop pressed!", "E_stop_Pressed"},
                                  {"Hydraulic oil temperature too high on pump 2", "Hydraulic_Oil_Temperature_Too_Hi"},
                                  {"***", "Item"},
                                  {"* * *", "Item_2"},
                                  {"!!", "Item_2_2"},
                                  {"2nd guard open", "_2nd_Guard_Open"},
                                  {"Or", "_Or"},
                                  {"door open", "Door_Open_2"}};
    Json items = Json::array();
    for (const Case& c : cases) items.push_back(Json{{"message", c.message}});
    const auto pb = built_to(small_brief(Json::array(), Json::array(), {{"alarms", {{"items", items}}}}), 4);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.alarm_defs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(s.alarm_defs[i].member, cases[i].member) << cases[i].message;
        EXPECT_EQ(s.alarm_defs[i].priority, "Med");
    }
    const auto todo = todo_lines(s.report);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Alarm '2nd guard open': ALARMS.2nd_Guard_Open would not compile in ST (leading digit or "
                        "reserved word) -- named ALARMS._2nd_Guard_Open instead."),
              todo.end());
    EXPECT_EQ(std::count_if(todo.begin(), todo.end(), [](const std::string& l) { return l.find("_Or instead") != std::string::npos; }), 1);
    for (const AlarmDef& a : s.alarm_defs) {
        const Json* rec = nullptr;
        for (const Json& t : s.T.tags())
            if (t["name"] == "ALARMS." + a.member) rec = &t;
        ASSERT_NE(rec, nullptr) << a.member;
        EXPECT_EQ((*rec)["retentive"], true);
        EXPECT_EQ((*rec)["description"], a.message);
    }
}

TEST(BriefBuildTags, AlarmEntriesReactionsAndCommunicationFailures) {
    const Json items = Json::array({Json{{"message", "Door open"}, {"priority", "Low"}, {"reaction", "Warning only"}},
                                    Json{{"trigger", " INPUTS.Guard_Open "}, {"reaction", "Stop at end of cycle"}},
                                    Json{{"message", "   "}, {"trigger", "INPUTS.Guard_Open"}},
                                    Json{{"message", "Estop"}, {"reaction", "Stop immediately"}},
                                    Json{{"priority", "High"}}});
    const Json devices = Json::array({dev("RIO 1", "Modbus RTU"), dev("1RIO", "Modbus RTU")});
    const auto pb = built_to(small_brief(Json::array(), devices, {{"alarms", {{"items", items}}}}), 4);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.alarm_defs.size(), 5u);
    EXPECT_EQ(s.alarm_defs[0].priority, "Low");
    EXPECT_EQ(s.alarm_defs[1].member, "INPUTS_Guard_Open");
    EXPECT_EQ(s.alarm_defs[1].message, "INPUTS.Guard_Open");
    EXPECT_EQ(s.alarm_defs[1].trigger, "INPUTS.Guard_Open");
    EXPECT_EQ(s.alarm_defs[2].member, "Estop");
    EXPECT_EQ(s.no_stop, (std::set<std::string>{"Door_Open", "INPUTS_Guard_Open"}));
    EXPECT_EQ(s.alarm_defs[3].member, "RIO_1_Comm_Fail");
    EXPECT_EQ(s.alarm_defs[3].message, "RIO 1: no communication");
    EXPECT_EQ(s.alarm_defs[3].priority, "High");
    EXPECT_EQ(s.alarm_defs[4].member, "_1RIO_Comm_Fail");
    EXPECT_FALSE(s.used.contains("RIO_1_Comm_Fail"));
    const auto todo = todo_lines(s.report);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Alarm ALARMS.INPUTS_Guard_Open: 'stop at end of cycle' -- add it to the sequence's last step / "
                        "start condition (the importer only builds 'stop immediately')."),
              todo.end());
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Device 1RIO: ALARMS.1RIO_Comm_Fail would not compile in ST (leading digit) -- named "
                        "ALARMS._1RIO_Comm_Fail instead."),
              todo.end());
}

Json actuator_brief(bool auto_timeouts) {
    const Json rows = Json::array({io("DO", "Clamp 1 Extend", "RIO"), io("DI", "Clamp 1 Extended", "RIO"),
                                   io("DI", "Clamp 1 Retracted", "RIO"), io("DO", "Conveyor run", "RIO"),
                                   io("DI", "Conveyor running", "RIO"), io("DO", "Conveyor stop", "RIO"),
                                   io("DI", "Conveyor stopped", "RIO")});
    const Json acts = Json::array(
        {Json{{"name", "Clamp 1"}, {"type", "Double-acting cylinder"}, {"out_a", "OUTPUTS.Clamp_1_Extend"},
              {"fb_a", "INPUTS.Clamp_1_Extended"}, {"fb_b", "INPUTS.Clamp_1_Retracted"}, {"timeout_s", 2.5}},
         Json{{"name", "Conveyor"}, {"type", "Motor"}, {"out_a", "OUTPUTS.Conveyor_Run"},
              {"fb_a", "INPUTS.Conveyor_Running"}, {"out_b", "OUTPUTS.Conveyor_Stop"},
              {"fb_b", "INPUTS.Conveyor_Stopped"}, {"timeout_s", "5"}},
         Json{{"name", "  "}, {"out_a", "nothing"}},
         Json{{"name", "Bad fb"}, {"fb_a", "OUTPUTS.Conveyor_Run"}, {"manual_interlock", "guard is closed"},
              {"timeout_s", 0.0004}}});
    Json b = small_brief(rows, Json::array({dev("RIO", "Modbus RTU")}),
                         {{"actuators", {{"items", acts}}},
                          {"alarms", {{"auto_timeouts", auto_timeouts}, {"items", Json::array({Json{{"message", "Door open"}}})}}}});
    b["tags"] = {{"case_style", "Title_Snake"}};
    return b;
}

TEST(BriefBuildTags, ActuatorsSidesTimeoutsAndTheirAlarmNumbers) {
    const auto pb = built_to(actuator_brief(true), 4);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.acts.size(), 3u) << "the blank name is skipped";
    const ActuatorRecord& clamp = s.acts[0];
    EXPECT_EQ(clamp.name, "Clamp_1");
    EXPECT_EQ(clamp.A.label, "Extend");
    EXPECT_EQ(clamp.B.label, "Retract");
    EXPECT_EQ(clamp.B.O, "");
    ASSERT_EQ(clamp.timeouts.size(), 2u);
    EXPECT_EQ(clamp.timeouts[0].condition, "OUTPUTS.Clamp_1_Extend AND NOT INPUTS.Clamp_1_Extended");
    EXPECT_EQ(clamp.timeouts[0].member, "Clamp_1_Extend_Timeout");
    EXPECT_EQ(clamp.timeouts[0].ms, 2500);
    EXPECT_EQ(clamp.timeouts[1].condition, "NOT OUTPUTS.Clamp_1_Extend AND NOT INPUTS.Clamp_1_Retracted");
    EXPECT_EQ(clamp.timeouts[1].member, "Clamp_1_Retract_Timeout");
    const ActuatorRecord& conv = s.acts[1];
    EXPECT_EQ(conv.A.label, "On");
    ASSERT_EQ(conv.timeouts.size(), 2u);
    EXPECT_EQ(conv.timeouts[1].condition, "OUTPUTS.Conveyor_Stop AND NOT INPUTS.Conveyor_Stopped");
    EXPECT_TRUE(s.acts[2].timeouts.empty()) << "0.4 ms cuts to 0";
    EXPECT_EQ(s.acts[2].A.I, "");
    EXPECT_FALSE(s.acts[2].interlock.has_value());

    std::vector<std::string> members, messages;
    for (const AlarmDef& a : s.alarm_defs) {
        members.push_back(a.member);
        messages.push_back(a.message);
    }
    EXPECT_EQ(members, (std::vector<std::string>{"Door_Open", "Clamp_1_Extend_Timeout", "Clamp_1_Retract_Timeout",
                                                 "Conveyor_On_Timeout", "Conveyor_Off_Timeout", "RIO_Comm_Fail"}));
    EXPECT_EQ(messages[1], "Clamp_1: extend not reached in 2.5 s");
    EXPECT_EQ(messages[3], "Conveyor: on not reached in 5 s");
    EXPECT_EQ(messages[4], "Conveyor: off not reached in 5 s");

    const auto todo = todo_lines(s.report);
    ASSERT_GE(todo.size(), 3u);
    EXPECT_EQ(todo[1].rfind("Actuator Bad_fb: OUTPUTS.Conveyor_Run is an output; expected an input", 0), 0u) << todo[1];
    EXPECT_TRUE(todo[1].ends_with(" -- fix the Feedback A cell in the brief's Actuators table.")) << todo[1];
    EXPECT_EQ(todo[2].rfind("Actuator Bad_fb: manual interlock 'guard is closed' is not written with tag names (", 0), 0u)
        << todo[2];
    EXPECT_TRUE(todo[2].ends_with(" -- add it to the Actuators routine by hand.")) << todo[2];

    const auto off = built_to(actuator_brief(false), 4);
    for (const ActuatorRecord& a : off->state().acts) EXPECT_TRUE(a.timeouts.empty()) << a.name;
    EXPECT_EQ(off->state().alarm_defs.size(), 2u);
}

TEST(BriefBuildTags, ActuatorTimeoutThatIsNoNumberEndsTheBuild) {
    Json b = actuator_brief(true);
    b["actuators"]["items"][0]["timeout_s"] = "soon";
    EXPECT_THROW(build_project(b), BriefBuildError);
}

TEST(BriefBuildTags, GroupsBecomeUdtInstancesThatTheLogicEngineCompiles) {
    const auto pb = built_to(full_brief(), 6);
    const BuildState& s = pb->state();
    EXPECT_EQ(s.udt_of["OUTPUTS"], "OUTPUTS_UDT");
    EXPECT_EQ(s.udt_of["MAN_CMD"], "OUTPUTS_UDT");
    EXPECT_EQ(s.udt_of["SEQ_OUT"], "OUTPUTS_UDT");
    EXPECT_EQ(s.udt_of["INPUTS"], "INPUTS_UDT");
    EXPECT_EQ(s.udt_of["Clamp_1"], "Clamp_1_UDT") << "the instance takes an ST name";
    EXPECT_EQ(s.udt_of.begin().key(), "Clamp_1") << "brief instances first";
    EXPECT_EQ(s.udt_of["Fill"], "SEQ_STATUS_UDT");
    EXPECT_EQ(s.udt_of["Drain"], "SEQ_STATUS_UDT");
    EXPECT_EQ(s.udt_of["Fill_STEP"], "Fill_STEP_UDT");
    EXPECT_EQ(s.udt_of["Fill_Settings_Min"], "Fill_STEP_REAL_UDT");
    EXPECT_EQ(s.udt_of["Fill_Report_Values"], "Fill_STEP_REAL_UDT");
    EXPECT_EQ(s.udt_of["Drain_Settings_Time_Max"], "Drain_STEP_DINT_UDT");
    EXPECT_EQ(s.udt_of["ALARMS"], "ALARMS_UDT");
    EXPECT_EQ(s.udt_of["RECIPE"], "RECIPE_UDT");
    int outputs_types = 0;
    for (const Json& u : s.udts) outputs_types += u["name"] == "OUTPUTS_UDT";
    EXPECT_EQ(outputs_types, 1);
    EXPECT_EQ(s.recipe_tags, (std::vector<std::string>{"RECIPE.Fill_Volume", "RECIPE._3rd_Stage_Time"}));
    EXPECT_TRUE(s.known.contains("RIO_1.Connected"));
    EXPECT_FALSE(s.T.types().contains("RIO_1.Connected"));

    // Every UDT source compiles, the ALARMS type with its "_2nd_Guard_Open" and "_Or" members too.
    logic::LogicEngine engine;
    const auto messages = engine.load(Json::array(), s.udts);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.front());
    std::string alarms_src;
    for (const Json& u : s.udts)
        if (u["name"] == "ALARMS_UDT") alarms_src = u["source"];
    EXPECT_NE(alarms_src.find("    _2nd_Guard_Open : BOOL;"), std::string::npos) << alarms_src;
    EXPECT_NE(alarms_src.find("    _Or : BOOL;"), std::string::npos) << alarms_src;
    // The same type with the member as the name rule alone makes it is refused by the engine.
    std::string unsafe = alarms_src;
    unsafe.replace(unsafe.find("_2nd_Guard_Open"), 15, "2nd_Guard_Open");
    logic::LogicEngine strict;
    EXPECT_FALSE(strict.load(Json::array(), Json::array({Json{{"udt_id", 1}, {"name", "ALARMS_UDT"}, {"source", unsafe}}})).empty());

    const BuildResult r = build_project(full_brief());
    EXPECT_EQ(r.project["recipes"][0]["tags"], (Json::array({"RECIPE.Fill_Volume", "RECIPE._3rd_Stage_Time"})));
    EXPECT_EQ(r.project["recipes"][0]["tag_descriptions"]["RECIPE.Fill_Volume"], "Fill volume (l)");
    EXPECT_EQ(r.project["io_diagnosis_watch"], (Json::array({"STATUS.Mode_No", "Active_Alarm_ID", "Fill.Step", "Drain.Step"})));
}

TEST(BriefBuildTags, SequenceTimeoutAlarmsComeLastAndRecipeTagsFollowTheirRules) {
    const std::string long_name = "Bottle filling and capping line";
    const Json seqs = Json::array(
        {Json{{"name", long_name + " A"}, {"steps", Json::array({Json{{"name", "Wait"}, {"timeout_s", 5}, {"on_timeout", "Idle"}}})}},
         Json{{"name", long_name + " B"}, {"steps", Json::array({Json{{"name", "Wait"}, {"timeout_s", 5}, {"on_timeout", "Idle"}}})}},
         Json{{"steps", Json::array({Json{{"name", "Run"}}})}}});
    const Json recipes{{"enabled", true},
                       {"params", Json::array({Json{{"name", "Fill volume"}, {"units", "ml"}},
                                               Json{{"name", "Speed"}, {"data_type", "DINT"}, {"default", 12.5},
                                                    {"description", "Line speed"}}})}};
    const Json alarms{{"items", Json::array({Json{{"message", "Door open"}}})}};
    const auto pb = built_to(small_brief(Json::array(), Json::array(),
                                         {{"sequences", {{"items", seqs}}}, {"recipes", recipes}, {"alarms", alarms}}),
                             5);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.seq_timeout_alarms.size(), 2u);
    EXPECT_EQ(s.seq_names.back(), "Sequence_3");
    ASSERT_EQ(s.alarm_defs.size(), 3u);
    EXPECT_EQ(s.alarm_defs[0].member, "Door_Open");
    // Both texts agree in their first 32 characters: the second member takes "_2".
    EXPECT_EQ(s.alarm_defs[2].member, s.alarm_defs[1].member + "_2");
    EXPECT_EQ(s.seq_timeout_alarms[1].second, s.alarm_defs[2].member);
    EXPECT_EQ(s.alarm_defs[1].message, s.seq_names[0] + ": a step timed out");

    const auto names = tag_names(s.T);
    const auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_EQ(s.recipe_tags, (std::vector<std::string>{"RECIPE.Fill_volume", "RECIPE.Speed"}));
    EXPECT_EQ(at("Recipe_ID"), at("RECIPE.Speed") + 1);
    EXPECT_EQ(names.back(), "Recipe_Edit_Trigger");
    const Json& fill = s.T.tags()[static_cast<std::size_t>(at("RECIPE.Fill_volume"))];
    EXPECT_EQ(fill["data_type"], "REAL");
    EXPECT_EQ(fill["description"], "Fill volume (ml)");
    EXPECT_EQ(fill["initial_value"], "0");
    EXPECT_EQ(fill["retentive"], true);
    EXPECT_EQ(s.T.tags()[static_cast<std::size_t>(at("RECIPE.Speed"))]["initial_value"], "12.5");

    const auto recipe_todo = [](const Json& r) {
        const auto p = built_to(small_brief(Json::array(), Json::array(), {{"recipes", r}}), 5);
        return std::make_pair(todo_lines(p->state().report), p->state().T.types().contains("Recipe_ID"));
    };
    EXPECT_EQ(recipe_todo(Json{{"enabled", true}}).first,
              std::vector<std::string>{"Recipes are enabled but no recipe parameters are listed -- add them in the brief."});
    EXPECT_EQ(recipe_todo(Json{{"enabled", false}, {"params", recipes["params"]}}),
              std::make_pair(std::vector<std::string>{}, false));
    EXPECT_EQ(recipe_todo(Json{{"enabled", true}, {"params", Json::array({Json{{"name", "  "}}})}}),
              std::make_pair(std::vector<std::string>{}, false));
}

// Two sequences of one name, or a brief tag group named like a device's tags, are named apart
// with a to-do line each, and the logic compiles.
TEST(BriefBuildTags, ASequenceOrTagGroupThatMeetsAnotherIsNamedApart) {
    const Json seqs = Json::array({Json{{"name", "Fill"}}, Json{{"name", "fill"}}});
    Json b = small_brief(Json::array(), Json::array({dev("Scanner", "ascii", {{"address", "127.0.0.1"}})}),
                         {{"sequences", {{"items", seqs}}}});
    const auto pb = built_to(b, 2);
    const Json dev_tags = device_tags(pb->state().modules);
    ASSERT_FALSE(dev_tags.empty());
    const std::string taken = dev_tags[0]["name"];  // Scanner.RX
    b["tags"] = {{"tags", Json::array({Json{{"name", taken}, {"data_type", "DINT"}}})}};
    BuildResult r;
    ASSERT_NO_THROW(r = build_project(b)) << build_refusal(b);
    const std::vector<std::string> todo = todo_lines(r.report);
    const auto has = [&](const std::string& line) { return std::find(todo.begin(), todo.end(), line) != todo.end(); };
    EXPECT_TRUE(has("Sequence 2 'fill': Fill meets sequence 1 (Fill) -- named Fill_2 instead."))
        << ::testing::PrintToString(todo);
    EXPECT_TRUE(has("Tag group 'Scanner': Scanner meets device Scanner's tags -- named Scanner_2 instead."))
        << ::testing::PrintToString(todo);
    std::vector<std::string> names;
    for (const Json& t : r.project["tags"]) names.push_back(t["name"]);
    for (const char* tag : {"Fill.Step", "Fill_2.Step", "Scanner_2.RX"})
        EXPECT_NE(std::find(names.begin(), names.end(), tag), names.end()) << tag;
    std::vector<std::string> routines;
    for (const Json& rt : r.project["logic_routines"]) routines.push_back(rt["name"]);
    EXPECT_NE(std::find(routines.begin(), routines.end(), "Fill_2"), routines.end());
}

// Two devices of one prefix would make every device tag and the communication alarm twice: the
// second is named apart, with a to-do line, and the build goes on.
TEST(BriefBuildTags, TwoDevicesWithOnePrefixAreNamedApart) {
    const Json devices = Json::array({dev("RIO 1", "Modbus RTU"), dev("RIO-1", "Modbus RTU")});
    BuildResult r;
    ASSERT_NO_THROW(r = build_project(small_brief(Json::array(), devices)));
    std::vector<std::string> names;
    for (const Json& t : r.project["tags"]) names.push_back(t["name"]);
    for (const char* tag : {"ALARMS.RIO_1_Comm_Fail", "ALARMS.RIO_1_2_Comm_Fail"})
        EXPECT_NE(std::find(names.begin(), names.end(), tag), names.end()) << tag;
    EXPECT_EQ(r.project["device_io_modules"][1]["name"], "RIO-1_2");
}

}  // namespace
