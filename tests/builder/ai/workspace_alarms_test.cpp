// Regenerating Auto_Alarms and the alarm banners from the ALARMS group: numbering kept across
// runs, banners following the members, and the routine list coming back whole on a refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builder/ai/tools_dispatch.h"
#include "builder/ai/workspace.h"
#include "logic/codegen/generated_routine.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// Runs ws.regenerate_alarms on the plant project and checks the three places it writes: the
// Auto_Alarms routine with its stored configuration, the call in the main routine, and the rows of
// the alarm banners. Numbers are carried from run to run by the stored configuration, so tests of
// later runs first make one plain run and then edit what it left. The refusal tests compare
// messages and project state, some by calling the workspace directly and some through run_tool.
// Tests change ws.p in place, so the order of steps within a test matters.
class WorkspaceAlarms : public PlantWorkspaceTest {
protected:
    // Relies on the fixture placing the alarm banner as the first widget of the first master and
    // of the first screen. The reference points into ws.p, so fetch it again after a run.
    const Json& banner(const char* section) const { return ws.p[section][0]["canvas"]["widgets"][0]; }
    std::string main_source() const { return ws.p["logic_routines"][ws._main()]["source"].get<std::string>(); }
    void remove_tag(const std::string& name) {
        Json& tags = ws.p["tags"];
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (tags[i]["name"] == name) {
                // Erasing shifts the later tags down and changes the size, so the loop stops here.
                // A name that is not found leaves the list as it is.
                tags.erase(i);
                return;
            }
    }
};

// Without overrides, the message for E_Stop is "E Stop", its name with the underscore turned into
// a space. "Door open" differs in case from Door_Open, so it does not come from that rule.
TEST_F(WorkspaceAlarms, FirstRunNumbersTheMembersAndFillsEveryBanner) {
    const Json out = ws.regenerate_alarms();
    EXPECT_EQ(out, (Json{{"alarms", Json::array({Json{{"id", 1}, {"tag", "ALARMS.Door_Open"}, {"message", "Door open"}},
                                                 Json{{"id", 2}, {"tag", "ALARMS.E_Stop"}, {"message", "E Stop"}}})},
                         {"new", Json::array({"Door_Open", "E_Stop"})},
                         {"banners_updated", 2}}));
    const Json& r = ws.p["logic_routines"][ws._routine("Auto_Alarms")];
    // The project starts with four routines, and the new one takes id 5.
    EXPECT_EQ(r["routine_id"], 5);
    EXPECT_EQ(r["is_main"], false);
    EXPECT_EQ(r["auto_alarm_source"]["target_tag"], "Active_Alarm_ID");
    EXPECT_EQ(r["auto_alarm_source"]["alarms"][1]["conditions"],
              Json::array({Json{{"type", "BOOL Tag"}, {"value", "ALARMS.E_Stop"}, {"onoff", "ON"}}}));
    // The new call goes in just ahead of Output_Program and after the calls already there, so the
    // alarms are evaluated before the output routine runs.
    EXPECT_EQ(main_source(), "CALL Permissives;\nCALL Alarms;\nCALL Auto_Alarms;\nCALL Output_Program;\n");
    EXPECT_TRUE(ws.compile_errors().empty());
    for (const char* section : {"masters", "screens"}) {
        EXPECT_EQ(banner(section)["alarms"],
                  Json::array({Json{{"tag", "ALARMS.Door_Open"}, {"condition", "1"}, {"message", "Door open"}, {"priority", "Med"}, {"group", ""}},
                               Json{{"tag", "ALARMS.E_Stop"}, {"condition", "1"}, {"message", "E Stop"}, {"priority", "Med"}, {"group", ""}}}));
    }
    EXPECT_EQ(ws.changes, std::vector<std::string>{"regenerated Auto_Alarms (2 alarms, 2 new) and 2 alarm banners"});
}

TEST_F(WorkspaceAlarms, LaterRunsKeepNumbersEditedRowsAndDropRemovedMembers) {
    ws.regenerate_alarms();
    Json& rows = ws.p["screens"][0]["canvas"]["widgets"][0]["alarms"];
    rows[1]["message"] = "Emergency stop pressed";
    rows[1]["group"] = "Safety";
    rows.push_back(Json{{"tag", "Other.Tag"}, {"condition", "1"}, {"message", "kept"}, {"priority", "Low"}, {"group", ""}});
    // A copy, because `rows` refers to the live list that the next run may rewrite.
    const Json rows_before = rows;
    const Json again = ws.regenerate_alarms();
    // Both members already have numbers, so none is reported as new, and the hand-edited message
    // and group survive a run that gives no overrides.
    EXPECT_EQ(again["new"], Json::array());
    EXPECT_EQ(ws.p["screens"][0]["canvas"]["widgets"][0]["alarms"], rows_before);

    // Number 1 goes with its member and is not reused.
    remove_tag("ALARMS.Door_Open");
    ws.p["tags"].push_back(plant_tag("ALARMS.Jam", "BOOL", "", "ALARMS_UDT"));
    // Shows both forms of an override: an object that sets message and priority, and a bare text
    // that is the message alone.
    const Json third = ws.regenerate_alarms(Json{{"E_Stop", Json{{"message", "E-stop"}, {"priority", "High"}}}, {"Jam", "Jammed"}});
    // E_Stop keeps 2 and Jam gets 3, one past the highest number, although 1 is free again.
    EXPECT_EQ(third["alarms"], Json::array({Json{{"id", 2}, {"tag", "ALARMS.E_Stop"}, {"message", "E-stop"}},
                                            Json{{"id", 3}, {"tag", "ALARMS.Jam"}, {"message", "Jammed"}}}));
    EXPECT_EQ(third["new"], Json::array({"Jam"}));
    const Json& now = ws.p["screens"][0]["canvas"]["widgets"][0]["alarms"];
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0]["tag"], "ALARMS.E_Stop");
    EXPECT_EQ(now[0]["message"], "E-stop");
    EXPECT_EQ(now[0]["priority"], "High");
    // The override named only message and priority, so the group typed into the banner stays.
    EXPECT_EQ(now[0]["group"], "Safety");
    EXPECT_EQ(now[1]["tag"], "Other.Tag");
    // New rows go to the end, after the row for Other.Tag, which is outside ALARMS and so is
    // neither dropped nor moved behind them.
    EXPECT_EQ(now[2], (Json{{"tag", "ALARMS.Jam"}, {"condition", "1"}, {"message", "Jammed"}, {"priority", "Med"}, {"group", ""}}));
    EXPECT_EQ(ws.changes.back(), "regenerated Auto_Alarms (2 alarms, 1 new) and 2 alarm banners");
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceAlarms, StoredConfigurationKeepsItsKeysAndDropsForeignAlarms) {
    ws.regenerate_alarms();
    Json& cfg = ws.p["logic_routines"][ws._routine("Auto_Alarms")]["auto_alarm_source"];
    cfg["start_id"] = 501;
    // Replaces the stored alarms, and with them the numbers of the first run. The one left tests a
    // raw expression and matches no ALARMS member.
    cfg["alarms"] = Json::array({Json{{"id", 40}, {"message", "x"}, {"conditions", Json::array({Json{{"type", "Raw ST"}, {"value", "Motor.Speed > 1.0"}}})}}});
    const Json out = ws.regenerate_alarms();
    // Numbering starts over at 1: neither the dropped alarm's 40 nor start_id 501 has a say in it.
    EXPECT_EQ(out["alarms"][0]["id"], 1);
    EXPECT_EQ(out["alarms"].size(), 2u);
    const Json& now = ws.p["logic_routines"][ws._routine("Auto_Alarms")]["auto_alarm_source"];
    EXPECT_EQ(now["start_id"], 501);
    EXPECT_EQ(now["alarms"].size(), 2u);
}

TEST_F(WorkspaceAlarms, ACommentedCallIsNoCall) {
    ws.p["logic_routines"][0]["source"] = "// CALL Auto_Alarms;\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n";
    ws.regenerate_alarms();
    // The commented line stays untouched and a real call is added. A plain text search for the
    // call would have found the comment and left the routine uncalled.
    EXPECT_EQ(main_source(), "// CALL Auto_Alarms;\nCALL Permissives;\nCALL Alarms;\nCALL Auto_Alarms;\nCALL Output_Program;\n");
}

TEST_F(WorkspaceAlarms, RefusalsChangeNothing) {
    EXPECT_EQ(refusal([&] { ws.regenerate_alarms(Json{{"Nope", "x"}}); }),
              "alarms: ALARMS.Nope does not exist (add it with add_tags first).");
    remove_tag("Active_Alarm_ID");
    EXPECT_EQ(refusal([&] { ws.regenerate_alarms(); }), "Alarm target tag Active_Alarm_ID does not exist.");
    // Put back so that the next refusal comes from compiling and not from the missing target tag.
    ws.p["tags"].push_back(plant_tag("Active_Alarm_ID", "DINT"));

    // Seven broken routines: the message shows six, and the routine list comes back whole.
    for (int i = 0; i < 7; ++i)
        ws.p["logic_routines"].push_back(plant_routine(10 + i, "Broken_" + std::to_string(i), "X := ;\n", Json::object()));
    const std::string message = refusal([&] { ws.regenerate_alarms(); });
    // rfind with position 0 tests for a prefix; the compile errors follow it.
    EXPECT_EQ(message.rfind("Auto_Alarms would not compile (not changed): ", 0), 0u) << message;
    std::size_t bars = 0;
    for (std::size_t at = message.find(" | "); at != std::string::npos; at = message.find(" | ", at + 1)) ++bars;
    // Five separators join six errors, so the seventh broken routine is left out of the message.
    EXPECT_EQ(bars, 5u) << message;
    EXPECT_EQ(main_source().find("Auto_Alarms"), std::string::npos);

    // An existing routine that would not compile is put back as it was.
    ws.p["logic_routines"].get_ref<Json::array_t&>().resize(4);
    ws.regenerate_alarms();
    ws.p["logic_routines"][1]["source"] = "Y := ;\n";
    refusal([&] { ws.regenerate_alarms(Json{{"E_Stop", "changed"}}); });

    remove_tag("ALARMS.Door_Open");
    remove_tag("ALARMS.E_Stop");
    // ALARMS still has a member, but a DINT one, which does not count. Routine 1 is still broken
    // at this point, so this refusal also shows that members are looked for before anything is
    // compiled.
    ws.p["tags"].push_back(plant_tag("ALARMS.Count", "DINT", "", "ALARMS_UDT"));
    EXPECT_EQ(refusal([&] { ws.regenerate_alarms(); }), "There are no ALARMS.* BOOL tags.");
}

TEST_F(WorkspaceAlarms, BadValuesAreBadInputAndGeneratorRefusalsAreToolErrors) {
    const std::string before = ws.result_json();
    // An override must be a text or an object, and the overrides together must be an object keyed
    // by member name.
    EXPECT_THROW(ws.regenerate_alarms(Json{{"E_Stop", 5}}), BadInputError);
    EXPECT_THROW(ws.regenerate_alarms(Json::array()), BadInputError);
    // An empty target tag passes the existence test; the generator refuses it, and the agent
    // hears why through its tool while the run goes on.
    ws.regenerate_alarms();
    ws.p["logic_routines"][ws._routine("Auto_Alarms")]["auto_alarm_source"]["target_tag"] = "";
    const std::string with_routine = ws.result_json();
    const std::size_t change_count = ws.changes.size();
    const ai_builder::ToolResult r = ai_builder::run_tool(ws, "regenerate_alarms", Json::object());
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "Auto_Alarms cannot be generated (not changed): Set a Target Tag before generating ST.");
    EXPECT_EQ(ws.result_json(), with_routine);
    EXPECT_EQ(ws.changes.size(), change_count);
    // Shows that result_json does reflect the routine; otherwise the equality checks here would
    // prove nothing.
    EXPECT_NE(before, with_routine);

    // A stored alarm of two ALARMS rows gives both members its number: the generator refuses
    // the pair, and the agent hears it.
    Json& stored = ws.p["logic_routines"][ws._routine("Auto_Alarms")]["auto_alarm_source"];
    // Restores a valid target, so that the shared number is the only reason left for a refusal.
    stored["target_tag"] = "Active_Alarm_ID";
    // Entry 1 is E_Stop with number 2. With this second row, Door_Open is tied to number 2 as
    // well.
    stored["alarms"][1]["conditions"].push_back(Json{{"type", "BOOL Tag"}, {"value", "ALARMS.Door_Open"}, {"onoff", "ON"}});
    const std::string two_rows = ws.result_json();
    const ai_builder::ToolResult shared = ai_builder::run_tool(ws, "regenerate_alarms", Json::object());
    EXPECT_TRUE(shared.is_error);
    // Only the prefix is compared, since the rest is the generator's own wording.
    EXPECT_EQ(shared.content.get<std::string>().rfind("Auto_Alarms cannot be generated (not changed): ", 0), 0u)
        << shared.content;
    EXPECT_EQ(ws.result_json(), two_rows);
    EXPECT_EQ(ws.changes.size(), change_count);
}

}  // namespace
}  // namespace velquor::ai_builder_test
