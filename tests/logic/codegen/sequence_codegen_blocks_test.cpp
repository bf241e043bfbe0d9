// The sequence generator's building blocks: conditions and actions, step time presets, the
// referenced-tag collection with array groups, and the override selection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logic/codegen/sequence_codegen.h"
#include "seq_codegen_support.h"

namespace {

using namespace velquor;
using namespace velquor::seqgen;
using seq_test::expect_condition_parses;
using seq_test::expect_statements_parse;
using seq_test::join_lines;
using seq_test::known_of;
using seq_test::locals_of;

// A context over the tags of `known` (all of them referenced), with the prefix "Fill".
struct Context {
    explicit Context(KnownTags k, std::vector<std::string> more = {})
        : known(std::move(k)), groups(_array_groups_from_tags(known)), alloc("Fill") {
        std::vector<std::string> names;
        for (const auto& e : known) names.push_back(e.first);
        names.insert(names.end(), more.begin(), more.end());
        locals = locals_of(names);
    }
    Rendered terms(const Json& rows) { return _terms_to_expr(rows, locals, groups, known, alloc); }
    Lines action(const Json& row) { return _action_stmt_lines(row, locals, groups, known, alloc); }

    KnownTags known;
    ArrayGroups groups;
    LocalNameMap locals;
    TempAllocator alloc;
};

TEST(SeqCodegenBlocks, ConditionLists) {
    Context ctx(known_of({{"Inp_1", "INT"}, {"Inp_2", "INT"}, {"Bit_5", "BOOL"}, {"A", "BOOL"}, {"B", "BOOL"},
                          {"Tank.Level", "REAL"}}));
    struct Case {
        const char* rows;
        const char* expr;
    };
    const std::vector<Case> cases{
        {"null", "TRUE"},
        {"[]", "TRUE"},
        {R"([{"tag1": "Inp_1", "opr": "<", "tag2": "Inp_2"}, {"join": "OR", "tag1": "Bit_5", "opr": "=", "tag2": "0"}])",
         "(Inp_1 < Inp_2) OR (Bit_5 = 0)"},
        {R"([{"join": "OR", "tag1": "A", "opr": "=", "tag2": "TRUE"}, {"tag1": "B", "opr": "<>", "tag2": "FALSE"}])",
         "(A = TRUE) AND (B <> FALSE)"},
        {R"([{"raw_st": "A"}, {"join": " or", "raw_st": "B"}, {"join": "and ", "raw_st": "A"}])", "(A) OR (B) AND (A)"},
        {R"([{"raw_st": "A"}, {"join": "  ", "raw_st": "B"}])", "(A) AND (B)"},
        {R"([{"raw_st": "  A AND NOT B  ", "tag1": "Inp_1", "opr": "=", "tag2": "1"}])", "(A AND NOT B)"},
        {R"([{"raw_st": "   ", "tag1": " Tank.Level ", "opr": ">=", "tag2": "-2.5"}])", "(Tank__Level >= -2.5)"},
        {R"([{"tag1": "Tank.Level", "opr": ">", "tag2": "Inp_1"}])", "(Tank__Level > Inp_1)"},
        {R"j([{"raw_st": "Tank.Level > 3.0 (* high *)"}])j", "(Tank__Level > 3.0 (* high *))"},
        // A line comment ends the line, so the closing parenthesis and the next row go below it.
        {R"([{"raw_st": "Tank.Level > 80.0 // high"}, {"tag1": "A", "opr": "=", "tag2": "TRUE"}])",
         "(Tank__Level > 80.0 // high\n) AND (A = TRUE)"},
        {R"j([{"raw_st": "A = '//' (* // *)"}])j", "(A = '//' (* // *))"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const auto [expr, pre] = ctx.terms(Json::parse(c.rows));
        EXPECT_EQ(expr, c.expr);
        EXPECT_TRUE(pre.empty());
        expect_condition_parses(expr);
    }
    // A lone tag tests the tag itself.
    EXPECT_EQ(ctx.terms(Json::parse(R"([{"tag1": "A"}])")).first, "(A  )");
    expect_condition_parses("(A  )");
}

// A structured row with a side missing can make no expression: the editors mark it with the
// same reason the generator refuses it with.
TEST(SeqCodegenBlocks, HalfFilledConditionRows) {
    Context ctx(KnownTags{});
    const std::vector<std::pair<const char*, const char*>> cases{
        {R"({"tag1": "PumpRun", "opr": "=", "tag2": ""})",
         "the condition row 'PumpRun =' has no tag or value on the right of '='"},
        {R"({"tag1": " ", "opr": ">", "tag2": "3"})", "the condition row '> 3' has no tag on the left"},
        {R"({"tag1": "A", "tag2": "B"})", "the condition row 'A  B' has no operator"},
        {R"({"tag1": "", "opr": "", "tag2": ""})", "a condition row is empty -- fill it in or remove it"},
    };
    for (const auto& [row, reason] : cases) {
        SCOPED_TRACE(row);
        EXPECT_EQ(term_row_problem(Json::parse(row)), reason);
        try {
            ctx.terms(Json::array({Json::parse(row)}));
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), reason);
        }
    }
    for (const char* fine : {R"({"tag1": "A", "opr": "=", "tag2": "0"})", R"({"tag1": "A"})",
                             R"({"raw_st": "A", "opr": "=", "tag2": ""})"})
        EXPECT_EQ(term_row_problem(Json::parse(fine)), "") << fine;
    // The whole generator names the step and the transition's row.
    try {
        seqgen::generate_st(Json::parse(R"({"name": "S", "steps": [{"step_number": 10, "name": "Fill",
            "transitions": [{"target_step": 10, "terms": [{"tag1": "PumpRun", "opr": "=", "tag2": ""}]}]}]})"));
        ADD_FAILURE() << "no error";
    } catch (const SequenceCodegenError& e) {
        EXPECT_NE(std::string(e.what()).find("Step 10 (\"Fill\")"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("has no tag or value on the right of '='"), std::string::npos) << e.what();
    }
}

TEST(SeqCodegenBlocks, ConditionsReadGroupsThroughScratchVariables) {
    Context ctx(known_of({{"Level[0]", "REAL"}, {"Level[1]", "REAL"}, {"Sel", "INT"}, {"Lim[0]", "REAL"},
                          {"Lim[1]", "REAL"}, {"Pos", "INT"}}));
    const auto [expr, pre] = ctx.terms(Json::parse(
        R"([{"tag1": "Level[Sel]", "opr": ">", "tag2": "Lim[Pos]"}, {"raw_st": "Level[Pos] < 2.0"}])"));
    EXPECT_EQ(expr, "(Fill_Idx_Level_1 > Fill_Idx_Lim_2) AND (Fill_Idx_Level_3 < 2.0)");
    ASSERT_EQ(pre.size(), 18u);
    EXPECT_EQ(pre[0], "CASE Sel OF");
    EXPECT_EQ(pre[6], "CASE Pos OF");
    EXPECT_EQ(pre[7], "    0: Fill_Idx_Lim_2 := Lim_0;");
    EXPECT_EQ(pre[13], "    0: Fill_Idx_Level_3 := Level_0;");
    expect_condition_parses(expr, pre);
}

TEST(SeqCodegenBlocks, ActionRows) {
    Context ctx(known_of({{"Count", "DINT"}, {"Motor", "BOOL"}, {"Arr[0]", "DINT"}, {"Arr[1]", "DINT"}, {"Sel", "INT"},
                          {"Speed", "DINT"}, {"Buf[0]", "DINT"}, {"Buf[1]", "DINT"}, {"Pos", "INT"},
                          {"Out.Run", "BOOL"}}));
    struct Case {
        const char* row;
        const char* lines;
    };
    const std::vector<Case> cases{
        {R"({"raw_st": "Count := Count + 1"})", "Count := Count + 1;"},
        {R"({"raw_st": "  Count := Count + 1;  "})", "Count := Count + 1;"},
        {R"({"raw_st": "IF Motor THEN\n    Count := 0;\nEND_IF"})", "IF Motor THEN\n    Count := 0;\nEND_IF;"},
        // The ";" goes after the last code, in front of a trailing comment, which would swallow it.
        {R"({"raw_st": "Count := 1; // reset"})", "Count := 1; // reset"},
        {R"({"raw_st": "Count := 1 // reset"})", "Count := 1; // reset"},
        {R"j({"raw_st": "Count := 1 (* reset *)"})j", "Count := 1; (* reset *)"},
        {R"j({"raw_st": "(* nothing yet *)"})j", "(* nothing yet *)"},
        {R"({"raw_st": "Arr[Sel] := Speed * 2;"})",
         "CASE Sel OF\n    0: Arr_0 := Speed * 2;\n    1: Arr_1 := Speed * 2;\nEND_CASE;"},
        {R"({"tag1": "Motor", "opr": "=", "tag2": "TRUE"})", "Motor := TRUE;"},
        {R"({"tag1": " Out.Run ", "tag2": "Motor"})", "Out__Run := Motor;"},
        {R"({"raw_st": " ", "tag1": "Count", "tag2": "'x'"})", "Count := 'x';"},
        {R"({"tag1": "Arr[Sel]", "tag2": "Buf[Pos]"})",
         "CASE Pos OF\n    0: Fill_Idx_Buf_1 := Buf_0;\n    1: Fill_Idx_Buf_1 := Buf_1;\n    ELSE\n"
         "        Fill_Idx_Buf_1 := 0;\nEND_CASE;\n"
         "CASE Sel OF\n    0: Arr_0 := Fill_Idx_Buf_1;\n    1: Arr_1 := Fill_Idx_Buf_1;\nEND_CASE;"},
        {R"({"tag1": "Nope[Sel]", "tag2": "1"})", "Nope[Sel] := 1;"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        TempAllocator fresh("Fill");
        const Lines lines = _action_stmt_lines(Json::parse(c.row), ctx.locals, ctx.groups, ctx.known, fresh);
        EXPECT_EQ(join_lines(lines), c.lines);
    }
    // The caller's indentation goes in front of every line, preamble included.
    const Lines indented = _action_lines(
        Json::parse(R"j([{"raw_st": "Count := 0;\nMotor := FALSE\n  (* done *)"}, {"tag1": "Count", "tag2": "Buf[Pos]"}])j"),
        "        ", ctx.locals, ctx.groups, ctx.known, ctx.alloc);
    ASSERT_EQ(indented.size(), 10u);
    EXPECT_EQ(indented[0], "        Count := 0;");
    EXPECT_EQ(indented[1], "        Motor := FALSE;");
    EXPECT_EQ(indented[2], "          (* done *)");
    EXPECT_EQ(indented[3], "        CASE Pos OF");
    EXPECT_EQ(indented[9], "        Count := Fill_Idx_Buf_1;");
    expect_statements_parse(join_lines(indented));
    EXPECT_TRUE(_action_lines(Json(), "  ", ctx.locals, ctx.groups, ctx.known, ctx.alloc).empty());
    EXPECT_THROW(ctx.action(Json::array()), std::invalid_argument);
    EXPECT_THROW(ctx.action(Json{{"tag1", 5}}), std::invalid_argument);
}

TEST(SeqCodegenBlocks, StepTimePresets) {
    const LocalNameMap locals = locals_of({"Fill_Time", "Line.Time"});
    struct Case {
        const char* step;
        bool tag_driven;
        const char* expr;
    };
    const std::vector<Case> cases{
        {R"({"time_secs": 2.5})", false, "T#2500MS"},
        {R"({})", false, "T#0MS"},
        {R"({"time_secs": null, "time_tag": null})", false, "T#0MS"},
        {R"({"time_secs": -3})", false, "T#0MS"},
        {R"({"time_secs": "1.5", "time_tag": ""})", false, "T#1500MS"},
        {R"({"time_secs": 0.0004})", false, "T#0MS"},
        {R"({"time_secs": 0.0006})", false, "T#1MS"},
        {R"({"time_secs": 5, "time_tag": "Fill_Time"})", true, "(Fill_Time * 1000)"},
        {R"({"time_tag": " Line.Time "})", true, "(Line__Time * 1000)"},
        {R"({"time_tag": "Unknown"})", true, "(Unknown * 1000)"},
        {R"({"time_tag": "   ", "time_secs": 1})", false, "T#1000MS"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto [tagged, expr] = _ms_literal_or_expr(Json::parse(c.step), "time_secs", "time_tag", locals);
        EXPECT_EQ(tagged, c.tag_driven);
        EXPECT_EQ(expr, c.expr);
        expect_statements_parse(std::string("Preset := ") + expr + ";");
    }
    EXPECT_EQ(_ms_literal_or_expr(Json::parse(R"({"timeout_secs": 30, "time_secs": 1})"), "timeout_secs", "timeout_tag",
                                  locals)
                  .second,
              "T#30000MS");

    const std::vector<std::pair<const char*, std::int64_t>> presets{
        {R"({"time_secs": 5})", 86400000},
        {R"({"time_secs": 5, "timeout_secs": 30, "timeout_next_step": 20})", 30000},
        {R"({"time_secs": 40, "timeout_secs": 30, "timeout_next_step": 20})", 40000},
        {R"({"time_secs": 5, "timeout_secs": 30})", 86400000},
        {R"({"time_secs": 5, "timeout_secs": 30, "timeout_next_step": null})", 86400000},
        {R"({"time_secs": 100000})", 100000000},
        {R"({"time_secs": 1, "timeout_secs": -30, "timeout_next_step": 0})", 86400000},
        {R"({"time_secs": 1, "timeout_secs": 0.5, "timeout_next_step": 0})", 1000}};
    for (const auto& [step, ms] : presets) {
        SCOPED_TRACE(step);
        EXPECT_EQ(_effective_pt_ms(Json::parse(step)), ms);
    }
    EXPECT_THROW(_effective_pt_ms(Json::parse(R"({"time_secs": "1e400"})")), std::out_of_range);
}

std::vector<std::string> collect(const char* sequence, const std::vector<std::string>& project_tags = {},
                                 const NameSet& internal = {}) {
    return _collect_referenced_tags(Json::parse(sequence), internal, _array_groups_from_tags(project_tags));
}
using Names = std::vector<std::string>;

TEST(SeqCodegenBlocks, ReferencedTagsInOrderOfFirstUse) {
    EXPECT_EQ(collect("{}"), Names{});
    EXPECT_EQ(collect(R"({"start_condition": null, "steps": [], "step_overrides": null})"), Names{});
    EXPECT_EQ(collect(R"({"start_condition": [{"tag1": "Start_PB", "opr": "=", "tag2": "TRUE"}],
                          "steps": [{"step_number": 1, "while_active": [{"tag1": "Motor", "tag2": "TRUE"}]}]})"),
              (Names{"Start_PB", "Motor"}));
    // The visiting order: start condition, each step's time tags, transitions (all of them),
    // actions, then every override's trigger, valid or not.
    EXPECT_EQ(collect(R"({
        "step_overrides": [{"trigger": [{"tag1": "Ovr_A"}], "destination_step": null}],
        "steps": [
          {"step_number": 1, "time_tag": "T1", "timeout_tag": " T2 ",
           "on_deactivate": [{"tag1": "Deact"}], "on_activate": [{"tag1": "Act"}], "while_active": [{"tag1": "Hold"}],
           "transitions": [{"terms": [{"tag1": "Tr1"}]}, {"terms": [{"tag1": "Tr2"}]}, {"terms": [{"tag1": "Tr3"}]}]},
          {"step_number": 2, "time_tag": "T1", "on_activate": [{"tag1": " Act", "tag2": "motor"}]}],
        "start_condition": [{"tag1": "Start", "tag2": "Motor"}]})"),
              (Names{"Start", "Motor", "T1", "T2", "Tr1", "Tr2", "Tr3", "Act", "Hold", "Deact", "motor", "Ovr_A"}));
}

// A tag field naming a reserved word or a block pin names a project tag all the same (a tag
// called Q), so it is collected; in free text such a word is the language's own.
TEST(SeqCodegenBlocks, ReferencedTagsLeaveOutLiteralsAndOwnNames) {
    const char* seq = R"({"steps": [{"step_number": 1, "while_active": [
        {"tag1": "TRUE", "tag2": "false"}, {"tag1": "0", "tag2": "-2.5"}, {"tag1": "T#500ms", "tag2": "'Done'"},
        {"tag1": "", "tag2": "  "}, {"tag1": "ton", "tag2": "Q"}, {"tag1": "IN.Value", "tag2": "Timer1.Q"},
        {"tag1": "Fill_Step", "tag2": "fill_step"}, {"tag1": "Fill_Timer.ET", "tag2": "Fill_Timer_2.ET"}]}]})";
    EXPECT_EQ(collect(seq, {}, NameSet{"Fill_Step", "Fill_Timer"}),
              (Names{"ton", "Q", "IN.Value", "Timer1.Q", "fill_step", "Fill_Timer_2.ET"}));
}

TEST(SeqCodegenBlocks, ReferencedTagsOfFreeFormText) {
    struct Case {
        const char* raw;
        Names names;
    };
    const std::vector<Case> cases{
        {"Start AND NOT Stop", {"Start", "Stop"}},
        {"Fill_Timer.ET > T#5S AND Msg = 'Done'", {"Msg"}},
        {"X := T#1h30m5s; Y := t#250MS; Z := DT#2024-03-05-14:07:09; W := TOD#12:30:00 + Off", {"X", "Y", "Z", "W", "Off"}},
        {"Mask := 16#FF AND 2#1010_0101 OR 8#17; Hex := 16#ABCDEF", {"Mask", "Hex"}},
        {"(* Pump ran *) Run := Level > 3 // Stop here\nAND Cnt >= 2", {"Run", "Level", "Cnt"}},
        {"Open := TRUE; (* unclosed Pump", {"Open"}},
        {"Msg := 'it''s Pump'; Next := 1", {"Msg", "Next"}},
        {"Out := ABS(In1) + LIMIT(0, Raw, 100) + MyFunc(Arg) + Max", {"Out", "In1", "Raw", "MyFunc", "Arg", "Max"}},
        {"Dev:Motor.Run := Valve[3] OR Valve [ 3 ]", {"Dev:Motor.Run", "Valve[3]", "Valve [ 3 ]"}},
        {"IF Tp THEN pt.x := Fill_Step; END_IF", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const Json seq{{"start_condition", {{{"raw_st", c.raw}, {"tag1", "Ignored"}}}}};
        EXPECT_EQ(_collect_referenced_tags(seq, NameSet{"Fill_Step", "Fill_Timer"}, {}), c.names);
    }
    // A blank raw_st reads the row's operands instead.
    EXPECT_EQ(collect(R"({"start_condition": [{"raw_st": "   ", "tag1": "A", "tag2": "B"}]})"), (Names{"A", "B"}));
}

TEST(SeqCodegenBlocks, ReferencedTagsOfArrayGroups) {
    const std::vector<std::string> project{"Pump[0]", "Pump[2]", "Pump[1]", "Sel", "Pump[3]x"};
    EXPECT_EQ(collect(R"({"start_condition": [{"tag1": "Pump[1]", "tag2": " Pump[Sel] "}, {"tag1": "Pump[3]"}]})",
                      project),
              (Names{"Pump[1]", "Sel", "Pump[0]", "Pump[2]", "Pump[3]"}));
    EXPECT_EQ(collect(R"({"start_condition": [{"raw_st": "Pump[ Sel ] > 1 AND Pump[Sel] < 9"}]})", project),
              (Names{"Sel", "Pump[0]", "Pump[1]", "Pump[2]"}));
    try {
        collect(R"({"steps": [{"step_number": 1, "on_activate": [{"tag1": " Valve[Sel] ", "tag2": "1"}]}]})", project);
        ADD_FAILURE() << "no error";
    } catch (const SequenceCodegenError& e) {
        EXPECT_STREQ(e.what(),
                     "'Valve[Sel]' indexes array tag group 'Valve[N]', but no 'Valve[N]' tags exist in the project.");
    }
    EXPECT_THROW(collect(R"({"steps": [5]})"), std::invalid_argument);
    EXPECT_THROW(collect(R"({"steps": {"a": 1}})"), std::invalid_argument);
    EXPECT_THROW(collect(R"({"start_condition": [{"tag1": 3}]})"), std::invalid_argument);
}

TEST(SeqCodegenBlocks, ArrayGroupsOfTheProject) {
    const auto groups_text = [](const std::vector<std::string>& names) {
        std::string s;
        for (const auto& [base, indices] : _array_groups_from_tags(names)) {
            s += base + ":";
            for (const auto& i : indices) s += " " + i;
            s += ";";
        }
        return s;
    };
    EXPECT_EQ(groups_text({"Pump[0]", "Pump[2]", "Pump[1]", "Motor"}), "Pump: 0 1 2;");
    EXPECT_EQ(groups_text({"Arr[1][2]", "P[01]", "P[1]", "Pump[1].Run", "[4]", "B [3]", "A[10]", "A[9]"}),
              "Arr[1]: 2;P: 1 1;B : 3;A: 9 10;");
    EXPECT_EQ(groups_text({"Big[18446744073709551616]", "Big[99999999999999999999999]", "Big[7]", "Big[000]"}),
              "Big: 0 7 18446744073709551616 99999999999999999999999;");
    EXPECT_EQ(groups_text({}), "");
    const KnownTags known = known_tags_from_tag_list(Json::parse(
        R"([{"name": "Z[1]", "data_type": "INT"}, {"name": "A[0]"}, {"data_type": "BOOL"}, {"name": "Z[0]"}])"));
    EXPECT_EQ(known.size(), 3u);
    EXPECT_EQ(known.begin()->first, "Z[1]");
    EXPECT_EQ(groups_text({"Z[1]", "A[0]", "Z[0]"}), "Z: 0 1;A: 0;");
    EXPECT_EQ(_array_groups_from_tags(known).begin()->second, (Names{"0", "1"}));
}

TEST(SeqCodegenBlocks, StepOverrideSelection) {
    Json seq = Json::parse(R"({"name": "Fill Tank", "step_overrides": [
        {"trigger": [{"tag1": "A"}], "destination_step": null},
        {"trigger": [{"tag1": "B"}], "destination_step": 4, "mode": "continuous"},
        {"trigger": [{"tag1": "C"}, {"tag1": "D"}], "destination_step": 0},
        {"trigger": [], "destination_step": 3},
        {"destination_step": 3},
        {"trigger": [{"tag1": "B"}], "destination_step": 4, "mode": "continuous"}]})");
    const Json& ovr = seq["step_overrides"];
    const auto valid = _valid_overrides(seq);
    ASSERT_EQ(valid.size(), 3u);
    EXPECT_EQ(valid[0], &ovr[1]);
    EXPECT_EQ(valid[1], &ovr[2]);
    EXPECT_EQ(override_active_var(seq, ovr[0]), "");
    EXPECT_EQ(override_active_var(seq, ovr[1]), "Fill_Tank_Ovr0_Active");
    EXPECT_EQ(override_active_var(seq, ovr[2]), "Fill_Tank_Ovr1_Active");
    EXPECT_EQ(override_active_var(seq, ovr[3]), "");
    // Equal content finds the first equal valid override, whatever the key order.
    EXPECT_EQ(override_active_var(seq, ovr[5]), "Fill_Tank_Ovr0_Active");
    EXPECT_EQ(override_active_var(seq, Json::parse(R"({"mode": "continuous", "destination_step": 4.0,
                                                      "trigger": [{"tag1": "B"}]})")),
              "Fill_Tank_Ovr0_Active");
    EXPECT_EQ(override_active_var(seq, Json::parse(R"({"trigger": [{"tag1": "B"}], "destination_step": 5,
                                                      "mode": "continuous"})")),
              "");
    // Numbers follow the configuration: completing the first one moves the others up.
    seq["step_overrides"][0]["destination_step"] = 2;
    EXPECT_EQ(override_active_var(seq, seq["step_overrides"][2]), "Fill_Tank_Ovr2_Active");

    EXPECT_TRUE(_valid_overrides(Json::object()).empty());
    EXPECT_EQ(override_active_var(Json::object(), ovr[1]), "");
    const Json unnamed{{"step_overrides", Json::array({ovr[1]})}};
    EXPECT_EQ(override_active_var(unnamed, ovr[1]), "Seq_Ovr0_Active");
    const Json digits{{"name", "2 Mix"}, {"step_overrides", Json::array({ovr[2]})}};
    EXPECT_EQ(override_active_var(digits, ovr[2]), "S_2_Mix_Ovr0_Active");

    EXPECT_TRUE(is_one_time_override(ovr[0]));
    EXPECT_FALSE(is_one_time_override(ovr[1]));
    EXPECT_TRUE(is_one_time_override(Json{{"mode", "Continuous"}}));
    EXPECT_TRUE(is_one_time_override(Json{{"mode", "one_time"}}));
}

}  // namespace
