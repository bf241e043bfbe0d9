// The project summary: its sixteen keys, the collapsed numbered tables, Main's calls and the
// sections a project may lack or must hold.
#include <gtest/gtest.h>

#include "builder/ai/workspace_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::MissingKeyError;
using ai_builder::ToolError;

// The tests start from the base fixture's workspace and add only the tags or sections they are
// about.
class WorkspaceSummary : public WorkspaceTest {
protected:
    // Groups G_<label> of `type` (none: no UDT keys), one BOOL member each plus `extra` members.
    void add_groups(const std::string& part, const std::vector<std::string>& labels, const std::string& type, int extra = 0) {
        for (const auto& l : labels) {
            const std::string g = part + "_" + l;
            // The bound is inclusive: extra = 2 gives M0, M1 and M2, and the default of 0 gives M0
            // alone.
            for (int m = 0; m <= extra; ++m) {
                Json t{{"name", g + ".M" + std::to_string(m)}, {"data_type", "BOOL"}};
                if (!type.empty()) {
                    t["udt_type"] = type;
                    t["udt_instance"] = g;
                }
                ws.p["tags"].push_back(std::move(t));
            }
        }
    }
};

TEST_F(WorkspaceSummary, TheFixturesSummary) {
    const Json s = ws.project_summary();
    const Json expected = json_loads(R"({
      "tag_groups": {"STATUS": 2, "INPUTS": 2, "OUTPUTS": 1},
      "udt_types": {"STATUS": "SEQ_STATUS_UDT", "INPUTS": "INPUTS_UDT", "OUTPUTS": "OUTPUTS_UDT"},
      "device_status_tags": ["Press_1.Connected", "Press_1.Reconnect"],
      "plain_tags": ["Auto_Mode"],
      "devices": [{"name": "Press 1", "protocol": "modbus_tcp"}],
      "routines": [{"name": "Main", "main": true, "role": "", "lines": 2},
                   {"name": "Output_Program", "main": false, "role": "output_program", "lines": 10}],
      "main_calls": ["Output_Program"],
      "ladders": [], "sequences": [], "sequences_in_designer": false,
      "screens": [{"name": "MAIN", "widgets": 0, "access": "all"}],
      "screen_size": [1024, 600],
      "recipes": [], "data_logs": [],
      "security_groups": ["Operator", "Engineer"],
      "compile_errors": []})");
    // Comparing the dumped texts is stricter than comparing values, since 1024 and 1024.0 are
    // equal as JSON numbers but print differently.
    EXPECT_EQ(json_dumps(s), json_dumps(expected));
    EXPECT_EQ(s.size(), 16u);
    EXPECT_TRUE(s["screen_size"][0].is_number_integer());
    EXPECT_EQ(tool_text(s), python_dumps(tool_text(s), ""));
    // Building the summary only reads the project and must record no change.
    EXPECT_TRUE(ws.changes.empty());
}

TEST_F(WorkspaceSummary, NumberedTablesOfOneTypeCollapse) {
    // Two groups of one type stay separate while three collapse, so this pair and the next mark
    // the threshold. Gap also shows that the numbers need not be consecutive.
    add_groups("Two", {"01", "02"}, "T");
    add_groups("Gap", {"01", "05", "09"}, "T");
    // Three numbered groups, but without a type they are not taken for a table and stay separate.
    add_groups("Untyped", {"01", "02", "03"}, "");
    std::vector<std::string> twelve;
    // Added from 12 down to 1, without leading zeros. The label 1..12 therefore needs sorting by
    // number: insertion order would give 12..1, and text order would end at 9.
    for (int i = 12; i >= 1; --i) twelve.push_back(std::to_string(i));
    add_groups("Num", twelve, "T");
    // Cnt_03 comes first and has three members, the other two have one each. The collapsed entry
    // shows 1, so it is neither the sum of 5 nor the count of the group added first.
    add_groups("Cnt", {"03"}, "C", 2);
    add_groups("Cnt", {"02", "01"}, "C");
    // One name and one run of numbers, but two types: the table is split into 1..3 and 4..6.
    add_groups("Mixed", {"1", "2", "3"}, "A");
    add_groups("Mixed", {"4", "5", "6"}, "B");
    // If the middle label were not read as 4, only two numbered groups would remain, too few to
    // collapse.
    add_groups("Op_Step", {"03", "٠٤", "10"}, "S");  // Unicode digits count as numbers
    // Added last, yet expected ahead of Two_01 and the collapsed tables: numbered groups with a
    // type come after the rest, even when they are too few to collapse.
    ws.p["tags"].push_back(Json{{"name", "Plain_After.X"}, {"data_type", "BOOL"}});
    const Json groups = ws.project_summary()["tag_groups"];
    EXPECT_EQ(json_dumps(groups), json_dumps(Json{{"STATUS", 2},
                                                  {"INPUTS", 2},
                                                  {"OUTPUTS", 1},
                                                  {"Untyped_01", 1},
                                                  {"Untyped_02", 1},
                                                  {"Untyped_03", 1},
                                                  {"Plain_After", 1},
                                                  {"Two_01", 1},
                                                  {"Two_02", 1},
                                                  {"Gap_01..09 (3 groups of T)", 1},
                                                  {"Num_1..12 (12 groups of T)", 1},
                                                  {"Cnt_01..03 (3 groups of C)", 1},
                                                  {"Mixed_1..3 (3 groups of A)", 1},
                                                  {"Mixed_4..6 (3 groups of B)", 1},
                                                  {"Op_Step_03..10 (3 groups of S)", 1}}));
    // The uncollapsed instances are all still listed.
    EXPECT_EQ(ws.project_summary()["udt_types"].size(), 3u + 2 + 3 + 12 + 3 + 6 + 3);
}

TEST_F(WorkspaceSummary, DevicesTagsScreensAndOptionalSections) {
    // This name differs from the fixture's device only in the character before the number. Both
    // devices are listed, but the Press_1 status tags must appear once, not once per device.
    ws.p["device_io_modules"].push_back(Json{{"name", "Press-1"}, {"protocol", "ethernet_ip"}});
    // A device_id alone does not make a tag a device tag: with no group in its name it is still
    // listed as plain.
    ws.p["tags"].push_back(Json{{"name", "Loose"}, {"data_type", "BOOL"}, {"device_id", "dev_x"}});
    ws.p["screens"].push_back(Json{{"name", "SETUP"}, {"allowed_groups", Json::array({"Engineer"})},
                                   {"canvas", Json{{"widgets", Json::array({Json::object(), Json::object()})}}}});
    ws.p["screens"].push_back(Json{{"name", "OPEN"}, {"canvas", Json{{"widgets", Json::array()}}}});
    ws.p["ladder_routines"] = Json::array({Json{{"name", "Ladder_A"}}});
    // A section that is null rather than absent must also read as an empty list.
    ws.p["sequences"] = Json();
    ws.p["recipes"] = Json::array({Json{{"name", "R1"}}});
    ws.p["security"].erase("groups");
    // Lines are counted as line breaks plus one, so the two statements with a final break give 3
    // and the empty source below gives 1.
    ws.p["logic_routines"][1]["source"] = "a := 1;\nb := 2;\n";
    ws.p["logic_routines"].push_back(Json{{"name", "Empty"}, {"source", ""}});
    // The flag sequences_in_designer is taken from the brief, not from the project, which has no
    // sequences here.
    ws.brief = Json{{"sequences", Json{{"build_in", "Sequence Designer (linked routines)"}}}};
    const Json s = ws.project_summary();
    EXPECT_EQ(s["device_status_tags"], Json::array({"Press_1.Connected", "Press_1.Reconnect"}));
    EXPECT_EQ(s["devices"].size(), 2u);
    EXPECT_EQ(s["plain_tags"], Json::array({"Auto_Mode", "Loose"}));
    EXPECT_FALSE(s["tag_groups"].contains("Press_1"));
    EXPECT_EQ(s["screens"][1], (Json{{"name", "SETUP"}, {"widgets", 2}, {"access", Json::array({"Engineer"})}}));
    // A screen without allowed_groups is open to all, while SETUP passes on its own list.
    EXPECT_EQ(s["screens"][2]["access"], "all");
    EXPECT_EQ(s["ladders"], Json::array({"Ladder_A"}));
    EXPECT_EQ(s["sequences"], Json::array());
    EXPECT_EQ(s["recipes"], Json::array({"R1"}));
    EXPECT_EQ(s["security_groups"], Json::array());
    EXPECT_EQ(s["routines"][1]["lines"], 3);
    EXPECT_EQ(s["routines"][2], (Json{{"name", "Empty"}, {"main", false}, {"role", ""}, {"lines", 1}}));
    EXPECT_TRUE(s["sequences_in_designer"].get<bool>());

    // The Press_1 tags are still in the project, but status tags are found through the devices, so
    // without devices none are listed.
    ws.p["device_io_modules"] = Json::array();
    const Json none = ws.project_summary();
    EXPECT_EQ(none["devices"], Json::array());
    EXPECT_EQ(none["device_status_tags"], Json::array());
}

TEST_F(WorkspaceSummary, MainCallsAreReadAsTheModelReadsThem) {
    // The calls are found by plain text search. Repeats are kept, any blank space or line break
    // may follow CALL, and capitals matter. Comments and the letters before CALL are not looked
    // at, so Commented and Glued count as calls.
    ws.p["logic_routines"][0]["source"] =
        "CALL Valves;\nCALL  Valves;\ncall Lower;\n// CALL Commented;\nCALL\n  Next_Line;\nXCALL Glued;";
    EXPECT_EQ(ws.project_summary()["main_calls"], Json::array({"Valves", "Valves", "Commented", "Next_Line", "Glued"}));
}

TEST_F(WorkspaceSummary, CompileProblemsAreReportedInsideTheSummary) {
    // A routine that does not compile must not make the summary fail; its problems become part of
    // the result.
    ws.p["logic_routines"][1]["source"] = "IF THEN";
    const Json s = ws.project_summary();
    const auto errors = ws.compile_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(s["compile_errors"], Json(errors));
    // Each problem starts with the quoted name of its routine, which tells the reader where to
    // look.
    EXPECT_EQ(s["compile_errors"][0].get<std::string>().rfind("'Output_Program': ", 0), 0u);
}

TEST_F(WorkspaceSummary, RequiredSectionsAndTheMainRoutine) {
    const struct {
        const char* section;
        const char* key;  // inside the section, or null for the section itself
    } cases[] = {{"tags", nullptr},         {"device_io_modules", nullptr}, {"logic_routines", nullptr},
                 {"screens", nullptr},      {"screen_grid", nullptr},       {"security", nullptr},
                 {"logic_udt_defs", nullptr}, {"screen_grid", "zone_h"}};
    for (const auto& c : cases) {
        // A new copy for each case, so that the sections erased so far do not add up and hide
        // which one was reported.
        Workspace w(original);
        if (c.key)
            w.p[c.section].erase(c.key);
        else
            w.p.erase(c.section);
        try {
            w.project_summary();
            ADD_FAILURE() << c.section;
        } catch (const MissingKeyError& e) {
            // The error names the innermost missing key: for screen_grid without zone_h that is
            // zone_h, not the section.
            EXPECT_EQ(e.key(), c.key ? c.key : c.section);
        }
    }
    Workspace w(original);
    // The flag may be missing from a routine, as with Empty above. Here the refusal comes from no
    // routine being left as the main one.
    w.p["logic_routines"][0].erase("is_main");
    EXPECT_THROW(w.project_summary(), ToolError);
}

}  // namespace
}  // namespace velquor::ai_builder_test
