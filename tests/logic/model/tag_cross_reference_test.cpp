#include "logic/model/tag_cross_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "tag_refs_fixture.h"

namespace velquor {
namespace {

using Hits = std::vector<WidgetTagHit>;
using Names = std::vector<std::string>;

// ---- Whole-token matching ------------------------------------------------------------------------

TEST(TokenMatch, AgreesWithPythonReOnEveryCase) {
    const Json table = read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/token_match_cases.json");
    ASSERT_GT(table.size(), 40u);
    for (const Json& row : table) {
        const std::string text = row["text"], name = row["name"], repl = row["new"];
        const Json& want = row["mended"];
        SCOPED_TRACE("text " + json_dumps(row["text"]) + " name " + json_dumps(row["name"]));
        EXPECT_EQ(_token_in_text(text, name), want["found"].get<bool>());
        EXPECT_EQ(_replace_token(text, name, repl), want["replaced"].get<std::string>());
        EXPECT_EQ(_writes_tag(text, name), want["writes"].get<bool>());
    }
}

TEST(TokenMatch, AssignmentWrittenAgainstTheNameIsTheOnlyDepartureFromTheStrictBoundary) {
    const Json table = read_json_file(std::string(VELQUOR_SOURCE_DIR) + "/tests/logic/data/token_match_cases.json");
    for (const Json& row : table) {
        if (row["strict"] == row["mended"]) continue;
        const std::string text = row["text"], name = row["name"];
        EXPECT_NE(text.find(name + ":="), std::string::npos) << text;
    }
    // "Dev1:Motor" stays one name under either rule.
    EXPECT_FALSE(_token_in_text("Dev1:Motor:=1", "Dev1"));
    EXPECT_FALSE(_token_in_text("Dev1:Motor:=1", "Motor"));
}

// ---- Widget slots --------------------------------------------------------------------------------

struct HitCase {
    const char* what;
    const char* widget;
    const char* tag;
    Hits hits;
};

TEST(TagCrossReference, WidgetHitsFollowSlotOrderWithTheirWriteFlags) {
    const std::vector<HitCase> cases = {
        {"button main and colour", R"({"type": "PushButton", "color_tag": "T", "tag_name": "T"})", "T",
         {{"tag_name", true}, {"color_tag", false}}},
        {"indicator reads", R"({"type": "Indicator", "tag_name": "T", "color_tag": "T"})", "T",
         {{"tag_name", false}, {"color_tag", false}}},
        {"no type reads", R"({"tag_name": "T"})", "T", {{"tag_name", false}}},
        {"valve toggle without write tag", R"({"type": "ValveWidget", "write_mode": "toggle", "write_tag_name": "", "tag_name": "T"})",
         "T", {{"tag_name", true}}},
        {"valve with write tag", R"({"type": "ValveWidget", "write_mode": "toggle", "write_tag_name": "W", "tag_name": "T"})",
         "T", {{"tag_name", false}}},
        {"valve write mode none", R"({"type": "ValveWidget", "write_mode": "none", "tag_name": "T"})", "T",
         {{"tag_name", false}}},
        {"valve without write mode", R"({"type": "ValveWidget", "tag_name": "T"})", "T", {{"tag_name", false}}},
        {"valve write tag", R"({"type": "ValveWidget", "write_mode": "none", "write_tag_name": "T"})", "T",
         {{"write_tag_name", true}}},
        {"camera results and triggers",
         R"({"type": "Tank", "vision_trigger_tag": "T", "barcode_count_tag": "T", "ocr_text_tag": "T",
             "teach_program_select_tag": "T", "count_tag": "T"})",
         "T",
         {{"count_tag", true}, {"ocr_text_tag", true}, {"barcode_count_tag", true}, {"vision_trigger_tag", false},
          {"teach_program_select_tag", false}}},
        {"fields outside the classic table",
         R"({"type": "LeakTestTwinWidget", "leak_part_out_tag": "T", "pressure_tag": "T", "keep_running_tag": "T",
             "active_message_out_tag": "T", "fused_z_out_tag": "T", "p_ultimate_tag": "T"})",
         "T",
         {{"keep_running_tag", false}, {"active_message_out_tag", true}, {"pressure_tag", false},
          {"p_ultimate_tag", false}, {"fused_z_out_tag", true}, {"leak_part_out_tag", true}}},
        {"curves, bars, alarms",
         R"({"type": "TrendChart", "alarms": [{"tag": "T"}, {"tag": "T", "condition": "> 5"}],
             "bars": [{"label": "B1", "tag_name": "T"}], "curves": [7, {"label": "", "tag_name": "T"},
             {"label": "Flow", "tag_name": "T"}, null]})",
         "T",
         {{"curve 'T'", false}, {"curve 'Flow'", false}, {"bar 'B1'", false}, {"alarm ()", false},
          {"alarm (> 5)", false}}},
        {"teach programs and regions",
         R"({"type": "CameraWidget", "teach_programs": [
             {"name": "", "score_tag": "T", "regions": [{"match_tag": "T", "score_tag": "T"}, {"name": "Hole", "match_tag": "T"}],
              "result_tag": "T"},
             {"name": "P2", "regions": [{"name": "R", "score_tag": "T"}]}]})",
         "T",
         {{"Teach program '(unnamed)' result_tag", true},
          {"Teach program '(unnamed)' score_tag", true},
          {"Teach program '(unnamed)' region '(unnamed)' score_tag", true},
          {"Teach program '(unnamed)' region '(unnamed)' match_tag", true},
          {"Teach program '(unnamed)' region 'Hole' match_tag", true},
          {"Teach program 'P2' region 'R' score_tag", true}}},
        {"grid cells",
         R"({"type": "GridView", "cells": [null, [{"tag_name": "T", "access": "Write"}, null,
             {"bg_color_tag": "T", "color_tag": "T", "tag_name": "T", "cell_type": "Button"}],
             [{"tag_name": "T", "access": "Read"}, "x", {"tag_name": "T", "cell_type": "Value"}]]})",
         "T",
         {{"cell (row 2, col 1): tag_name", true},
          {"cell (row 2, col 3): tag_name", true},
          {"cell (row 2, col 3): color_tag", false},
          {"cell (row 2, col 3): bg_color_tag", false},
          {"cell (row 3, col 1): tag_name", false},
          {"cell (row 3, col 3): tag_name", false}}},
        {"exact values only", R"({"type": "PushButton", "tag_name": "t", "color_tag": "T ", "x_tag_name": "T.Level",
             "y_tag_name": 5, "message_tag": null})",
         "T", {}},
        {"empty name", R"({"type": "PushButton", "tag_name": "", "color_tag": ""})", "", {}},
        {"not a map", R"(["T"])", "T", {}},
    };
    for (const HitCase& c : cases) EXPECT_EQ(_widget_tag_hits(json_loads(c.widget), c.tag), c.hits) << c.what;
}

TEST(TagCrossReference, WidgetRenameChangesEverySlotOnceAndNothingElse) {
    Json wd = json_loads(R"({"zeta": "T", "type": "TrendChart", "tag_name": "T", "label": "T",
        "curves": [{"label": "T", "tag_name": "T"}, "T", {"tag_name": "T", "color": "T"}], "extra": {"tag_name": "T"},
        "color_tag": "T2", "teach_programs": [{"name": "T", "regions": [{"match_tag": "T"}]}]})");
    Json want = wd;
    want["tag_name"] = "P";
    want["curves"][0]["tag_name"] = "P";
    want["curves"][2]["tag_name"] = "P";
    want["teach_programs"][0]["regions"][0]["match_tag"] = "P";
    EXPECT_EQ(_widget_tag_rename(wd, "T", "P"), 4);
    EXPECT_EQ(json_dumps(wd), json_dumps(want));
    EXPECT_TRUE(_widget_tag_hits(wd, "T").empty());
    EXPECT_EQ(_widget_tag_rename(wd, "", "P"), 0);
    Json bare = json_loads(R"({"type": "PushButton"})");
    EXPECT_EQ(_widget_tag_rename(bare, "T", "P"), 0);
    EXPECT_EQ(json_dumps(bare), R"({"type": "PushButton"})");
}

TEST(TagCrossReference, NameListingTrimsAndKeepsFirstSeenOrder) {
    const Json camera = json_loads(R"({"type": "CameraWidget", "teach_programs": [{"result_tag": " R ", "score_tag": 3,
        "regions": [{"score_tag": "S", "match_tag": "R"}]}], "vision_trigger_tag": "Trig", "tag_name": "Vis ",
        "keep_running_tag": "Run"})");
    EXPECT_EQ(_widget_tag_names(camera), (Names{"Vis", "Trig", "Run", "R", "S"}));
    const Json canvas = json_loads(R"({"widgets": [{"tag_name": "T"}, {"tag_name": "U", "color_tag": "T"}, {"tag_name": "T"}],
        "pipes": [{"tag_name": "X"}]})");
    EXPECT_EQ(referenced_tag_names_in_canvas(canvas), (Names{"T", "U"}));
}

TEST(TagCrossReference, CanvasScanLabelsEachWidgetOnce) {
    const Json canvas = json_loads(R"({"widgets": [
        {"type": "PushButton", "widget_id": "w1", "label": "Start", "tag_name": "T", "color_tag": "T"},
        {"type": "Indicator", "widget_id": "w2", "label": "", "tag_name": "T"},
        {"type": "", "tag_name": "T"},
        {"tag_name": "T"},
        {"type": "Indicator", "widget_id": "w5", "tag_name": "U"},
        "not a widget"]})");
    const std::vector<WidgetReference> refs = _scan_canvas_widgets(canvas, "T");
    ASSERT_EQ(refs.size(), 4u);
    EXPECT_EQ(refs[0].to_json(), json_loads(R"({"widget_id": "w1", "widget_type": "PushButton", "label": "Start",
        "hits": ["tag_name", "color_tag"], "destructive": true})"));
    EXPECT_EQ(refs[1].label, "w2");
    EXPECT_FALSE(refs[1].destructive);
    EXPECT_EQ(refs[2].label, "");
    EXPECT_EQ(refs[3].to_json(), json_loads(R"({"widget_id": null, "widget_type": "", "label": "widget",
        "hits": ["tag_name"], "destructive": false})"));
    for (const char* absent : {"null", "{}", R"({"widgets": null})", R"({"widgets": []})"}) {
        Json c = json_loads(absent);
        EXPECT_TRUE(_scan_canvas_widgets(c, "T").empty()) << absent;
        EXPECT_EQ(_rename_canvas_widgets(c, "T", "P"), 0) << absent;
        EXPECT_TRUE(referenced_tag_names_in_canvas(c).empty()) << absent;
    }
}

// ---- Area searches -------------------------------------------------------------------------------

std::vector<Json> rows_json(const CrossReferenceRows& rows) {
    std::vector<Json> out;
    for (const CrossReferenceRow& r : rows) out.push_back(r.to_json());
    return out;
}

std::vector<std::string> details(const CrossReferenceRows& rows) {
    std::vector<std::string> out;
    for (const CrossReferenceRow& r : rows) out.push_back(r.category + " | " + r.location + " | " + r.detail + " | " +
                                                          (r.destructive ? "W" : "R") + " | " + json_dumps(r.target.to_json()));
    return out;
}

TEST(TagCrossReference, EveryAreaListsItsRowsInTheProjectOrder) {
    Json project = every_area_project();
    const ProjectReferenceView view = project_reference_view(project);
    const std::vector<std::string> want = {
        R"(Screen | Main | PushButton "Start" (tag_name, color_tag) | W | {"kind": "screen_widget", "screen_id": "s1", "widget_id": "w1"})",
        R"(Screen | Second | Indicator "w9" (tag_name) | R | {"kind": "screen_widget", "screen_id": null, "widget_id": "w9"})",
        R"(Dialog | Popup | Auto-Open Tag | R | {"kind": "dialog_widget", "dialog_id": 4, "widget_id": null})",
        R"(Dialog | Popup | NumericDisplay "Set" (tag_name) | W | {"kind": "dialog_widget", "dialog_id": 4, "widget_id": "d1"})",
        R"(Master Template | Master | Indicator "m1" (visibility_tag) | R | {"kind": "master_widget", "master_id": "M1", "widget_id": "m1"})",
        R"(Sequence | Fill | Start Condition | R | {"kind": "sequence", "sequence_id": 7, "step_number": null})",
        R"(Sequence | Fill | Step 20: Time Tag | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: TimeOut Tag | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: Transition T1 condition | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: Transition T2 condition | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: ON ACTIVATE | W | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: ON ACTIVATE (Raw ST) | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: WHILE ON | R | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Step 20: ON DEACTIVATE (Raw ST) | W | {"kind": "sequence", "sequence_id": 7, "step_number": 20})",
        R"(Sequence | Fill | Watch Window | R | {"kind": "sequence", "sequence_id": 7, "step_number": null})",
        R"(Logic Routine | Calc | line 1: out := 1;  (var: out) | W | {"kind": "routine", "routine_id": "r1", "line": 1})",
        R"(Logic Routine | Calc | line 2: x := out + in2;  (var: out) | R | {"kind": "routine", "routine_id": "r1", "line": 2})",
        R"(Logic Routine | Calc | line 2: x := out + in2;  (var: in2) | R | {"kind": "routine", "routine_id": "r1", "line": 2})",
        R"(Ladder Routine | Main Ladder | rung 1: contact, compare, coil, raw ST action | W | {"kind": "ladder", "ladder_id": 3})",
        R"(Ladder Routine | Main Ladder | rung 3: contact | R | {"kind": "ladder", "ladder_id": 3})",
        R"(Recipe | Batch | Recipe Tag | W | {"kind": "recipe", "recipe_id": 1})",
        R"(Recipe | Batch | Save Trigger | R | {"kind": "recipe", "recipe_id": 1})",
        R"(Recipe | Batch | Load Trigger | R | {"kind": "recipe", "recipe_id": 1})",
        R"(Recipe | Batch | Tag Descriptions | R | {"kind": "recipe", "recipe_id": 1})",
        R"(Data Logging | Log | Logged Tag | R | {"kind": "data_logging", "data_log_id": 2})",
        R"(Data Logging | Log | Cell Value | R | {"kind": "data_logging", "data_log_id": 2})",
        R"(Data Logging | Log | Tag Decimals | R | {"kind": "data_logging", "data_log_id": 2})",
        R"(Data Transfer | Copy | Tag B | W | {"kind": "data_transfer", "transfer_id": 5})",
        R"(Data Transfer | Copy | Trigger Tag | R | {"kind": "data_transfer", "transfer_id": 5})",
        R"(SQL Cell Access | Cell | Value Tag | W | {"kind": "sql_cell_access", "cell_id": 6})",
        R"(SQL Cell Access | Cell | Column "Qty" Tag | W | {"kind": "sql_cell_access", "cell_id": 6})",
        R"(SQL Cell Access | Cell | Column "Price" Tag | R | {"kind": "sql_cell_access", "cell_id": 6})",
        R"(Report | Shift | Name Tag | R | {"kind": "report", "report_id": 8, "widget_id": null})",
        R"(Report | Shift | StaticLabel "Count" (tag_name) | W | {"kind": "report", "report_id": 8, "widget_id": "p1"})",
    };
    EXPECT_EQ(details(find_all_references(view, "Motor")), want);
    EXPECT_EQ(json_dumps(rows_json(find_all_references(view, "Motor"))[0]),
              R"~({"category": "Screen", "location": "Main", "detail": "PushButton \"Start\" (tag_name, color_tag)", )~"
              R"("target": {"kind": "screen_widget", "screen_id": "s1", "widget_id": "w1"}, "destructive": true})");
    EXPECT_TRUE(find_all_references(view, "").empty());
    EXPECT_TRUE(find_all_references(ProjectReferenceView{}, "Motor").empty());
}

TEST(TagCrossReference, RawTextRowsDependOnTheWholeToken) {
    const Json sequences = json_loads(R"([{"name": "S", "steps": [{"step_number": 10, "on_activate": [
        {"tag1": "Motor", "raw_st": "Motor := 1;"},
        {"raw_st": "Motor2 := 1; x := Dev:Motor; y := Motor.Speed;"},
        {"raw_st": "a := Motor + Motor * Motor;"}]}],
        "start_condition": [{"raw_st": "Motor > 1"}]}])");
    EXPECT_EQ(details(find_sequence_references(sequences, "Motor")),
              (std::vector<std::string>{
                  R"(Sequence | S | Step 10: ON ACTIVATE | W | {"kind": "sequence", "sequence_id": null, "step_number": 10})",
                  R"(Sequence | S | Step 10: ON ACTIVATE (Raw ST) | W | {"kind": "sequence", "sequence_id": null, "step_number": 10})",
                  R"(Sequence | S | Step 10: ON ACTIVATE (Raw ST) | R | {"kind": "sequence", "sequence_id": null, "step_number": 10})"}));
    Json renamed = sequences;
    EXPECT_EQ(rename_sequence_references(renamed, "Motor", "Pump"), 3);
    EXPECT_EQ(renamed[0]["steps"][0]["on_activate"][2]["raw_st"], "a := Pump + Pump * Pump;");
    EXPECT_EQ(renamed[0]["steps"][0]["on_activate"][1], sequences[0]["steps"][0]["on_activate"][1]);
    EXPECT_EQ(renamed[0]["start_condition"], sequences[0]["start_condition"]);
}

TEST(TagCrossReference, TransferEndsNameWholeInstances) {
    const Json tags = json_loads(R"([{"name": "Motor1.Speed"}, {"name": "Motors[0].Speed"}, {"name": "Pump1"},
        {"name": "Pump1.Speed"}])");
    const Json transfers = json_loads(R"([
        {"transfer_id": 1, "name": "AB", "tag_a": "Motor1", "tag_b": "X", "trigger_tag": "Motor1"},
        {"transfer_id": 2, "name": "BA", "tag_a": "Motor1", "direction": "B to A"},
        {"transfer_id": 3, "name": "Bi", "tag_b": "Motors", "direction": "Bidirectional"},
        {"transfer_id": 4, "name": "Known", "tag_a": "Pump1"},
        {"transfer_id": 5, "name": "Longer", "tag_a": "Motor10", "tag_b": "Motor1_x"}])");
    const auto rows = [&](const char* tag) {
        std::vector<std::string> out;
        for (const CrossReferenceRow& r : find_data_transfer_references(transfers, tag, tags))
            out.push_back(r.location + " " + r.detail + (r.destructive ? " W" : " R"));
        return out;
    };
    EXPECT_EQ(rows("Motor1.Speed"), (std::vector<std::string>{"AB Tag A (UDT element) R", "BA Tag A (UDT element) W"}));
    EXPECT_EQ(rows("Motors[0].Speed"), (std::vector<std::string>{"Bi Tag B (UDT element) W"}));
    EXPECT_TRUE(rows("Pump1.Speed").empty());
    EXPECT_EQ(rows("Motor1"), (std::vector<std::string>{"AB Tag A R", "AB Trigger Tag R", "BA Tag A W"}));
    Json renamed = transfers;
    EXPECT_EQ(rename_data_transfer_references(renamed, "Motor1.Speed", "M"), 0);
    EXPECT_EQ(renamed, transfers);
}

TEST(TagCrossReference, RoutinesAndLaddersReadOnlyTheirOwnFields) {
    Json routines = json_loads(R"([{"routine_id": "r", "name": "R", "var_bindings": {"a": "T", "b": "T", "c": "U"},
        "source": "b := a;\nz := q.a + a_1;"}, {"var_bindings": {"x": "T"}, "source": "y := 1;"}])");
    EXPECT_EQ(details(find_routine_references(routines, "T")),
              (std::vector<std::string>{
                  R"(Logic Routine | R | line 1: b := a;  (var: a) | R | {"kind": "routine", "routine_id": "r", "line": 1})",
                  R"(Logic Routine | R | line 1: b := a;  (var: b) | W | {"kind": "routine", "routine_id": "r", "line": 1})"}));
    const std::string source = routines[0]["source"];
    EXPECT_EQ(rename_routine_references(routines, "T", "P"), 3);
    EXPECT_EQ(routines[0]["source"], source);
    EXPECT_EQ(json_dumps(routines[0]["var_bindings"]), R"({"a": "P", "b": "P", "c": "U"})");

    Json ladders = json_loads(R"~([{"ladder_id": 1, "name": "L", "rungs": [
        {"condition": {"type": "series", "items": [{"type": "compare", "tag1": "T", "tag2": "T"},
            {"type": "raw", "text": "T"}, {"type": "fb_bit", "tag": "T"}]},
         "outputs": [{"type": "counter", "reset_condition": {"type": "contact", "tag": "T"}, "acc_tag": "T"},
                     {"type": "timer", "tag": "T"}, {"type": "motion", "axis_tags": ["T"]}]},
        {"condition": null},
        {"outputs": [{"type": "raw_st", "text": "T := T + 1; (* T *)"}]}]}])~");
    EXPECT_EQ(details(find_ladder_references(ladders, "T")),
              (std::vector<std::string>{R"(Ladder Routine | L | rung 1: compare, contact | R | {"kind": "ladder", "ladder_id": 1})",
                                        R"(Ladder Routine | L | rung 3: raw ST action | W | {"kind": "ladder", "ladder_id": 1})"}));
    EXPECT_EQ(rename_ladder_references(ladders, "T", "P"), 4);
    EXPECT_EQ(ladders[0]["rungs"][2]["outputs"][0]["text"], "P := P + 1; (* P *)");
    EXPECT_EQ(ladders[0]["rungs"][0]["outputs"][0]["acc_tag"], "T");
    EXPECT_EQ(ladders[0]["rungs"][0]["condition"]["items"][2]["tag"], "T");
}

TEST(TagCrossReference, RecipeAndLogMapsMoveTheirKeyToTheEnd) {
    Json d = json_loads(R"({"A": "x", "B": "y"})");
    EXPECT_TRUE(_rename_dict_key(d, "A", "C"));
    EXPECT_EQ(json_dumps(d), R"({"B": "y", "C": "x"})");
    EXPECT_FALSE(_rename_dict_key(d, "Q", "C"));
    EXPECT_TRUE(_rename_dict_key(d, "C", "B"));
    EXPECT_EQ(json_dumps(d), R"({"B": "x"})");

    Json recipes = json_loads(R"([{"name": "R", "tags": ["T", "U", "T"], "save_trigger_tag": "T", "load_trigger_tag": "T",
        "tag_descriptions": {"T": "t", "U": "u"}}, "junk", {"tags": null}])");
    EXPECT_EQ(find_recipe_references(recipes, "T").size(), 4u);
    EXPECT_EQ(rename_recipe_references(recipes, "T", "P"), 5);
    EXPECT_EQ(json_dumps(recipes[0]), R"({"name": "R", "tags": ["P", "U", "P"], "save_trigger_tag": "P", )"
                                      R"("load_trigger_tag": "P", "tag_descriptions": {"U": "u", "P": "t"}})");
    Json logs = json_loads(R"([{"tag_descriptions": {"T": "t"}, "cell_value_tag": "T", "retrieve_trigger_tag": "T"}])");
    for (const CrossReferenceRow& r : find_data_logging_references(logs, "T")) EXPECT_FALSE(r.destructive) << r.detail;
    EXPECT_EQ(rename_data_logging_references(logs, "T", "P"), 3);
}

}  // namespace
}  // namespace velquor
