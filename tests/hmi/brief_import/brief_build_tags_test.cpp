// The build's tag stages: the I/O groups in I/O-list order with their descriptions and scaling
// rows, the operator command, status and alarm tags, and the alarm member rule.
#include <gtest/gtest.h>

#include "brief_build_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

// The expected list is one exact order, and the index checks below rely on it. A digital output
// brings three tags: its own, then its MAN_CMD and SEQ_OUT partners. An analog input puts the raw
// tag before the scaled one and an analog output does the reverse, so each pair stands in the
// direction its signal travels.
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
    // The engineering unit ends up as a suffix of the scaled tag's description, so just the ending
    // is compared.
    EXPECT_TRUE(t[6]["description"].get<std::string>().ends_with(" (bar)"));
    // I/O tags are not retentive, in contrast to the alarm bits checked in AlarmMemberRule.
    for (const Json& tag : t) EXPECT_EQ(tag["retentive"], false) << tag["name"];

    ASSERT_EQ(s.scale_in.size(), 1u);
    // For an input, the raw side is the source: 0..32767 from the device becomes 0..250.
    EXPECT_EQ(s.scale_in[0].to_json(), (Json{{"raw_tag", "AI_RAW.Tank_Level"}, {"scaled_tag", "INPUTS_ANALOG.Tank_Level"},
                                             {"include", true}, {"raw_min", 0.0}, {"raw_max", 32767.0},
                                             {"eu_min", 0.0}, {"eu_max", 250.0}}));
    ASSERT_EQ(s.scale_out.size(), 1u);
    // For an output the field names stay but the sides swap: raw_min and raw_max hold the
    // operator's 0..20, eu_min and eu_max the device's 5530..27648. A value of 5, a quarter of the
    // range, lands near 11060.
    EXPECT_EQ(s.scale_out[0].to_json(),
              (Json{{"raw_tag", "OUTPUTS_ANALOG.Valve_Position"}, {"scaled_tag", "AO_RAW.Valve_Position"},
                    {"include", true}, {"raw_min", 0.0}, {"raw_max", 20.0}, {"eu_min", 5530.0}, {"eu_max", 27648.0}}));
    for (const auto& line : todo_lines(s.report)) EXPECT_EQ(line.find("no scaling"), std::string::npos) << line;
}

// Covers how incomplete analog rows are filled in and which bounds stop the build. Level has a
// zero raw_max and a text eng_max, Flow and Spare 1 have no ranges, and Door has an empty
// description.
TEST(BriefBuildTags, AnalogDefaultsAndBoundTexts) {
    const Json rows = Json::array({io("AI", "Level", "D", {{"raw_max", 0}, {"eng_max", "10"}}),
                                   io("AI", "Flow", "D"), io("AI", "Spare 1", "D"), io("DI", "Door", "D", {{"description", ""}})});
    Json b = small_brief(rows);
    b["tags"] = {{"descriptions", false}};
    const auto pb = built_to(b, 3);
    const BuildState& s = pb->state();
    ASSERT_EQ(s.scale_in.size(), 3u);
    // A raw_max of 0 counts as not given and becomes 27648, while the text "10" for eng_max is
    // converted to a number.
    EXPECT_EQ(s.scale_in[0].raw_max, 27648.0);
    EXPECT_EQ(s.scale_in[0].eu_max, 10.0);
    EXPECT_EQ(s.scale_in[1].eu_max, 100.0);
    // With no description text only the suffix is left, its leading blank included. The same holds
    // for Door below, whose tag comes last because its row is last in the list.
    EXPECT_EQ(s.T.tags()[1]["description"], " (EU)");
    EXPECT_EQ(s.T.tags().back()["description"], "  [D DI 1]");
    const auto todo = todo_lines(s.report);
    // raw_max 0 takes the default without the line; no row and a spare row both give it.
    EXPECT_EQ(std::count_if(todo.begin(), todo.end(), [](const std::string& l) { return l.find("no scaling") != std::string::npos; }), 2);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "INPUTS_ANALOG.Flow: no scaling in the brief -- 0..27648 raw -> 0..100 assumed."),
              todo.end());

    // Reduces a build to one string, so refused and accepted rows are compared alike: the error
    // text, or "(built)". An exception of another type is not caught and fails the test.
    const auto refused = [](const Json& bad) -> std::string {
        try {
            build_project(small_brief(Json::array({bad})));
        } catch (const BriefBuildError& e) {
            return e.what();
        }
        return "(built)";
    };
    // The message names the scaled tag and the brief's own field. A bad text is quoted in it; a
    // value that is no text, such as the array in the next check, is left out.
    EXPECT_EQ(refused(io("AI", "Level", "D", {{"raw_max", "bar"}})), "INPUTS_ANALOG.Level: raw_max 'bar' is not a number");
    EXPECT_EQ(refused(io("AO", "Valve", "D", {{"eng_min", Json::array({1})}})), "OUTPUTS_ANALOG.Valve: eng_min is not a number");
    // Blanks around a number do not make it invalid.
    EXPECT_EQ(refused(io("AI", "Level", "D", {{"raw_max", " 4095 "}})), "(built)");
}

// With an empty I/O list and no alarms, what remains are the tags that come from no row of the
// brief. Active_Alarm_ID and HMI.Screen_No close the list.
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

// The order of the cases matters: a name that is already taken gets a suffix, so each result
// depends on the messages before it.
TEST(BriefBuildTags, AlarmMemberRule) {
    struct Case {
        const char* message;
        const char* member;
    };
    // Words get a capital first letter and are joined with underscores, and the result is cut at
    // 32 characters, which ends the hydraulic message in "Too_Hi". A message with no usable
    // character becomes Item. The suffix goes on the name tried last instead of counting up, so
    // the third such message gives Item_2_2 and not Item_3.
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
    // The loop below indexes alarm_defs by case number, so the sizes must agree before it runs.
    ASSERT_EQ(s.alarm_defs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(s.alarm_defs[i].member, cases[i].member) << cases[i].message;
        // These items carry no priority, and Med is the default.
        EXPECT_EQ(s.alarm_defs[i].priority, "Med");
    }
    const auto todo = todo_lines(s.report);
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Alarm '2nd guard open': ALARMS.2nd_Guard_Open would not compile in ST (leading digit or "
                        "reserved word) -- named ALARMS._2nd_Guard_Open instead."),
              todo.end());
    // "Or" is refused because ST keywords ignore case. The count shows that the renaming is
    // reported once.
    EXPECT_EQ(std::count_if(todo.begin(), todo.end(), [](const std::string& l) { return l.find("_Or instead") != std::string::npos; }), 1);
    for (const AlarmDef& a : s.alarm_defs) {
        const Json* rec = nullptr;
        for (const Json& t : s.T.tags())
            if (t["name"] == "ALARMS." + a.member) rec = &t;
        ASSERT_NE(rec, nullptr) << a.member;
        EXPECT_EQ((*rec)["retentive"], true);
        // The description keeps the whole message, so text cut from the member name is still there
        // for the operator.
        EXPECT_EQ((*rec)["description"], a.message);
    }
}

// Five items give three alarms. An item without a message key takes its trigger as the message,
// but a message of blanks drops the item even though it has a trigger, and so does having neither.
// Each of the two devices then adds a communication failure alarm, which makes five definitions.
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
    // The trigger is trimmed first, then its dot becomes an underscore in the member name.
    EXPECT_EQ(s.alarm_defs[1].member, "INPUTS_Guard_Open");
    EXPECT_EQ(s.alarm_defs[1].message, "INPUTS.Guard_Open");
    EXPECT_EQ(s.alarm_defs[1].trigger, "INPUTS.Guard_Open");
    EXPECT_EQ(s.alarm_defs[2].member, "Estop");
    // Holds the alarms that do not stop the sequence at once. Estop and the two communication
    // failures are absent, so they do stop it.
    EXPECT_EQ(s.no_stop, (std::set<std::string>{"Door_Open", "INPUTS_Guard_Open"}));
    EXPECT_EQ(s.alarm_defs[3].member, "RIO_1_Comm_Fail");
    EXPECT_EQ(s.alarm_defs[3].message, "RIO 1: no communication");
    EXPECT_EQ(s.alarm_defs[3].priority, "High");
    EXPECT_EQ(s.alarm_defs[4].member, "_1RIO_Comm_Fail");
    // Communication failure names are not entered in the set of used names, so a clash between two
    // devices gets no suffix; the next test shows what happens instead.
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

// "RIO 1" and "RIO-1" both reduce to the prefix RIO_1. The build refuses the second tag rather
// than renaming it.
TEST(BriefBuildTags, TwoDevicesWithOnePrefixAreADuplicateTag) {
    const Json devices = Json::array({dev("RIO 1", "Modbus RTU"), dev("RIO-1", "Modbus RTU")});
    try {
        build_project(small_brief(Json::array(), devices));
        FAIL() << "built";
    } catch (const BriefBuildError& e) {
        EXPECT_STREQ(e.what(), "duplicate tag ALARMS.RIO_1_Comm_Fail");
    }
}

}  // namespace
