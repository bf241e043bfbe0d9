/*
 * Checks import_sequence_from_excel with workbooks from the exporter, from rows laid out by hand
 * and from an exported file that was edited afterwards. Expected records start from step_defaults,
 * are changed through with and transition, and are mostly compared as dumped text, so key order
 * and the difference between 0 and 0.0 count. Rejected workbooks go through
 * sequence_import_error_of, which turns the outcome into a text to compare. The cell conversions
 * _str, _num and _int_or_none are also tested directly, and the last test covers the notes the
 * import can hand back about cells it did not take as written.
 */
#include <gtest/gtest.h>

#include "logic/exchange/sequence_excel.h"
#include "logic/exchange/xlsx_writer.h"
#include "peers/xlsx_peer.h"
#include "sequence_excel_fixtures.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;
using test_seq::header_row;
using test_seq::sheet_row;
using test_seq::term;

// A successful import returns its result behind "no error: ", so a comparison with an expected
// message fails and shows what was read. Exceptions of a type other than WorkbookError pass
// through and fail the test.
std::string sequence_import_error_of(const std::filesystem::path& file) {
    try {
        const Json got = import_sequence_from_excel(file);
        return "no error: " + got.dump();
    } catch (const WorkbookError& e) {
        return e.what();
    }
}

// The record the import gives a step when its cells are empty. The keys stand in the import's own
// order, because the dumps are compared as text. The whole 0 of the times means an empty cell: a 0
// written in the sheet comes back as 0.0, so tests on exported files must override both times.
Json step_defaults(std::int64_t n) {
    return Json{{"step_number", n},      {"name", ""},          {"description", ""},     {"time_secs", 0},
                {"timeout_secs", 0},     {"timeout_next_step", nullptr}, {"time_tag", ""}, {"timeout_tag", ""},
                {"transitions", Json::array()}, {"on_activate", Json::array()}, {"while_active", Json::array()},
                {"on_deactivate", Json::array()}, {"canvas_x", 0}, {"canvas_y", 0}};
}

// Works on its own copy of base. Assigning to a key that exists keeps its place, so the changes
// may be listed in any order; a key that base lacks would be added at the end and alter the dump.
Json with(Json base, const Json& changes) {
    for (const auto& [k, v] : changes.items()) base[k] = v;
    return base;
}

// terms has to come before target_step, as in the import's output. A null target builds a
// transition that the exporter skips.
Json transition(Json terms, Json target) { return Json{{"terms", std::move(terms)}, {"target_step", std::move(target)}}; }

TEST(SequenceExcelImport, FillComesBackWithRealTimesAndNoIdentity) {
    TempDir dir;
    // The sheet has no place for the sequence_id of 7, the waypoints, the linked routine or the
    // watch tags, so the expected record has a null id and none of the others. The number 5 in the
    // sheet becomes 5.0 because times are read as reals, while canvas positions stay whole.
    export_sequence_to_excel(test_seq::fill_sequence(), dir / "fill.xlsx");
    const Json got = import_sequence_from_excel(dir / "fill.xlsx");
    const Json expected = Json{
        {"sequence_id", nullptr},
        {"name", "Fill"},
        {"start_condition", Json::array({term("Start_PB", "=", "1")})},
        {"steps", Json::array({with(step_defaults(10), {{"name", "Open Valve"}, {"time_secs", 5.0}, {"timeout_secs", 30.0},
                                                        {"transitions", Json::array({transition(
                                                            Json::array({term("Level", ">=", "80"), term("Pump_Run", "=", "1", "AND")}), 20)})},
                                                        {"on_activate", Json::array({term("Valve", "=", "1")})},
                                                        {"canvas_x", 40}, {"canvas_y", 60}}),
                               with(step_defaults(20), {{"name", "Done"}, {"time_secs", 0.0}, {"timeout_secs", 0.0}})})},
    };
    // The dump tells 5 from 5.0 and keeps the key order.
    EXPECT_EQ(got.dump(), expected.dump());
    // Checks the type apart from the dump, since a JSON comparison treats 5 and 5.0 as equal.
    EXPECT_TRUE(got["steps"][0]["time_secs"].is_number_float());
}

TEST(SequenceExcelImport, RoundTripKeepsWhatTheSheetCarries) {
    TempDir dir;
    // Much of this record is meant to be lost or changed. The blanks around the name are trimmed.
    // The first start term's join is not exported, and the term without an operator is dropped on
    // import. Of step 1's transitions, the first has no target and is skipped, the second is
    // written as TRANSITION2 and comes back as the only one, and the third is beyond the two
    // slots. The action without an operator returns with '='.
    const Json seq = Json{
        {"name", "  Mix  "},
        {"start_condition", Json::array({Json{{"raw_st", "NOT Stop"}, {"join", "OR"}}, term("A", "<", "B", "OR"),
                                         Json{{"tag1", "NoOpr"}}})},
        {"steps", Json::array({
                      Json{{"step_number", 1},
                           {"time_secs", 0.1 + 0.2},
                           {"timeout_secs", 5},
                           {"timeout_next_step", -1},
                           {"canvas_x", 40.7},
                           {"canvas_y", -12.5},
                           {"time_tag", "T_1"},
                           {"transitions", Json::array({transition(Json::array(), nullptr), transition(Json::array({term("X", "=", "1")}), 2),
                                                        transition(Json::array({term("Y", "=", "1")}), 3)})},
                           {"while_active", Json::array({Json{{"raw_st", "N := N + 1;"}}})},
                           {"on_deactivate", Json::array({Json{{"tag1", "Out"}, {"tag2", "0"}}})}},
                      Json{{"step_number", 2}, {"transitions", Json::array({transition(Json::array(), 1)})}},
                      Json{{"step_number", 1}, {"name", "again"}, {"on_activate", Json::array({term("M", "=", "1")})}},
                  })},
    };
    export_sequence_to_excel(seq, dir / "trip.xlsx");
    const Json got = import_sequence_from_excel(dir / "trip.xlsx");
    // Step 1's second STEP row wins its fields; its transitions and actions are gathered from both.
    // 0.1 + 0.2 passes through 16 significant digits and comes back as 0.3.
    const Json expected = Json{
        {"sequence_id", nullptr},
        {"name", "Mix"},
        {"start_condition", Json::array({Json{{"raw_st", "NOT Stop"}}, term("A", "<", "B", "OR")})},
        {"steps", Json::array({with(step_defaults(1), {{"name", "again"}, {"time_secs", 0.0}, {"timeout_secs", 0.0},
                                                       {"transitions", Json::array({transition(Json::array({term("X", "=", "1")}), 2)})},
                                                       {"on_activate", Json::array({term("M", "=", "1")})},
                                                       {"while_active", Json::array({Json{{"raw_st", "N := N + 1;"}}})},
                                                       {"on_deactivate", Json::array({term("Out", "=", "0")})}}),
                               with(step_defaults(2), {{"time_secs", 0.0}, {"timeout_secs", 0.0},
                                                       {"transitions", Json::array({transition(Json::array(), 1)})}})})},
    };
    // Also fixes the order of the steps: 1 stands before 2, as its first row does, although the
    // row that supplies its fields is the last of the three STEP rows.
    EXPECT_EQ(got.dump(), expected.dump());

    // Without the duplicate, step 1's own fields come back as reals and truncated positions.
    Json single = seq;
    // Index 2 is the third entry, the second step numbered 1. With it gone the fields of the first
    // are no longer replaced and can be checked.
    single["steps"].erase(2);
    export_sequence_to_excel(single, dir / "single.xlsx");
    const Json s1 = import_sequence_from_excel(dir / "single.xlsx")["steps"][0];
    EXPECT_EQ(s1["time_secs"].dump(), "0.3");
    EXPECT_EQ(s1["timeout_secs"].dump(), "5.0");
    EXPECT_EQ(s1["timeout_next_step"], -1);
    // Positions are cut toward zero, so 40.7 gives 40 and -12.5 gives -12, where rounding down
    // would give -13. The dumps also show that the results are whole numbers.
    EXPECT_EQ(s1["canvas_x"].dump(), "40");
    EXPECT_EQ(s1["canvas_y"].dump(), "-12");
    EXPECT_EQ(s1["time_tag"], "T_1");
}

TEST(SequenceExcelImport, HandTypedSheet) {
    TempDir dir;
    Json header = header_row();
    // The added title lands in column T, after the nineteen known ones, and must not make the
    // header check fail.
    header.push_back("Comment");  // columns after S are never read
    // The rows are deliberately out of order: actions and transitions stand before the STEP row of
    // their step, and a blank row lies between them. Step numbers come as 10.9 and "10" for the
    // same step. Step_Number holds texts on the SEQUENCE and START_COND rows, where it is not
    // used, and the row with an empty Row_Type carries a bad operator that must not raise an
    // error.
    Json rows = Json::array({
        header,
        sheet_row({{"Row_Type", "ON_ACTIVATE"}, {"Step_Number", 20}, {"TAG_1", "Motor"}, {"TAG_2", "1"}}),
        nullptr,
        sheet_row({{"Row_Type", " STEP "}, {"Step_Number", 20}, {"Step_Name", " Run "}, {"Time_Secs", "2.5"},
                   {"TimeOut_Secs", 10}, {"TimeOut_Next_Step", "-1"}, {"Canvas_X", 40.7}, {"Canvas_Y", "40.7"},
                   {"Time_Tag", "T1"}}),
        sheet_row({{"Row_Type", "SEQUENCE"}, {"Step_Name", "Mix"}, {"Step_Number", "ignored"}}),
        sheet_row({{"Row_Type", "START_COND"}, {"TAG_1", "Start"}, {"OPR", "="}, {"TAG_2", 1}, {"Step_Number", "x"}}),
        sheet_row({{"Row_Type", "START_COND"}, {"JOIN", "or"}, {"RAW_ST", "NOT Stop"}, {"OPR", "??"}, {"TAG_1", "ignored"}}),
        sheet_row({{"Row_Type", "START_COND"}, {"TAG_1", "Dropped"}, {"TAG_2", "1"}}),
        sheet_row({{"Row_Type", ""}, {"Step_Number", 99}, {"OPR", "bad"}}),
        sheet_row({{"Row_Type", "TRANSITION2"}, {"Step_Number", 10.9}, {"TAG_1", "Level"}, {"OPR", ">="}, {"TAG_2", 80.5},
                   {"Target_Step", 30}}),
        sheet_row({{"Row_Type", "TRANSITION2"}, {"Step_Number", "10"}, {"JOIN", "and"}, {"TAG_1", "Temp"}, {"OPR", "<>"},
                   {"TAG_2", "x"}}),
        sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 20}, {"Target_Step", 10}}),
        sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 20}, {"TAG_1", "Done_PB"}, {"OPR", "="},
                   {"TAG_2", Json{{"formula", "=1+1"}}}}),
        sheet_row({{"Row_Type", "WHILE_ACTIVE"}, {"Step_Number", 30}, {"RAW_ST", "Count := Count + 1;"}, {"OPR", ":="}}),
        sheet_row({{"Row_Type", "ON_DEACTIVATE"}, {"Step_Number", 30}}),
        sheet_row({{"Row_Type", "STEP"}, {"Step_Number", 10}, {"Step_Name", "Fill"}, {"Canvas_X", "12"}}),
        sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 30}, {"TAG_1", "a"}, {"OPR", "<="}, {"TAG_2", true},
                   {"Target_Step", "12.9"}}),
        sheet_row({{"Row_Type", "TRANSITION2"}, {"Step_Number", 30}}),
    });
    // Index 3 is the " STEP " row, counting the header and the blank row, so its twentieth cell
    // falls under the added Comment title.
    rows[3].push_back("a comment");
    // This sheet comes first and is the active one. Its header is valid and it has no data, so
    // reading it by mistake would give an empty sequence instead of an error, and the comparison
    // below would show it.
    const Json notes = Json{{"title", "Notes"}, {"rows", Json::array({header_row()})}};
    test::make_xlsx(Json{{"sheets", Json::array({notes, Json{{"title", "Sequence"}, {"rows", rows}}})}, {"active", 0}},
                    dir / "typed.xlsx");
    const Json got = import_sequence_from_excel(dir / "typed.xlsx");
    // Steps appear in the order their numbers first occur in any row: 20, 10, 30. A target may
    // stand on either row of a transition, so step 20 joins the target 10 from one row with the
    // term from the next. Canvas_Y is 0 because the text "40.7" is no whole number, while the
    // number 40.7 gives 40. A RAW_ST row ignores its operands and operator. The last TRANSITION2
    // has neither terms nor a target and leaves nothing, but the bare ON_DEACTIVATE row becomes an
    // action with empty tags.
    const Json expected = Json{
        {"sequence_id", nullptr},
        {"name", "Mix"},
        {"start_condition", Json::array({term("Start", "=", "1"), Json{{"raw_st", "NOT Stop"}, {"join", "OR"}}})},
        {"steps",
         Json::array({with(step_defaults(20), {{"name", "Run"}, {"time_secs", 2.5}, {"timeout_secs", 10.0}, {"timeout_next_step", -1},
                                               {"time_tag", "T1"},
                                               {"transitions", Json::array({transition(Json::array({term("Done_PB", "=", "")}), 10)})},
                                               {"on_activate", Json::array({term("Motor", "=", "1")})},
                                               {"canvas_x", 40}, {"canvas_y", 0}}),
                      with(step_defaults(10), {{"name", "Fill"},
                                               {"transitions", Json::array({transition(
                                                   Json::array({term("Level", ">=", "80.5"), term("Temp", "<>", "x", "AND")}), 30)})},
                                               {"canvas_x", 12}}),
                      with(step_defaults(30), {{"transitions", Json::array({transition(Json::array({term("a", "<=", "True")}), 12)})},
                                               {"while_active", Json::array({Json{{"raw_st", "Count := Count + 1;"}}})},
                                               {"on_deactivate", Json::array({term("", "=", "")})}})})},
    };
    EXPECT_EQ(got.dump(), expected.dump());
}

TEST(SequenceExcelImport, FormulaCellsGiveTheirStoredResults) {
    TempDir dir;
    {
        // The block ends the writer's life before the file is opened for the import.
        XlsxWriter book(dir / "formula.xlsx");
        XlsxSheetWriter ws = book.add_sheet("Sequence");
        // The header has to be complete, or the import stops there before it reaches a formula.
        // Rows and columns count from 0 in these calls, so (1, 1) is B2, Step_Number, and (1, 4)
        // is E2, Time_Secs.
        for (std::size_t c = 0; c < sequence_excel::COLUMNS.size(); ++c)
            ws.write_string(0, static_cast<int>(c), sequence_excel::COLUMNS[c]);
        ws.write_string(1, 0, "STEP");
        ws.write_formula(1, 1, "=5*2", 10);
        // A9 is empty, so calculating the formula could not give 2.5. Only the result stored
        // beside it can, which shows that the import reads that and does not calculate.
        ws.write_formula(1, 4, "=A9", 2.5);
        book.save();
    }
    const Json step = import_sequence_from_excel(dir / "formula.xlsx")["steps"][0];
    EXPECT_EQ(step["step_number"], 10);
    EXPECT_EQ(step["time_secs"].dump(), "2.5");
}

TEST(SequenceExcelImport, SheetChoice) {
    TempDir dir;
    // Only the header: nothing to read, nothing wrong.
    test::make_sheet(Json::array({header_row()}), dir / "header.xlsx", "Sequence");
    // The whole dump is compared: an empty sequence still has all four keys, with a null id and
    // empty lists.
    EXPECT_EQ(import_sequence_from_excel(dir / "header.xlsx").dump(),
              R"({"sequence_id":null,"name":"","start_condition":[],"steps":[]})");
    // Without a "Sequence" sheet the active one is read, whatever its title.
    const Json seq_rows = Json::array({header_row(), sheet_row({{"Row_Type", "SEQUENCE"}, {"Step_Name", "Mine"}})});
    // Its only cell is no valid header, so an import that reads this sheet fails visibly. The
    // cases below use that to tell which sheet was chosen.
    const Json other = Json{{"title", "Other"}, {"rows", Json::array({Json::array({"x"})})}};
    test::make_xlsx(Json{{"sheets", Json::array({other, Json{{"title", "Mine"}, {"rows", seq_rows}}})}, {"active", 1}},
                    dir / "active.xlsx");
    // active counts sheets from 0, so 1 selects "Mine", which is read although its title is not
    // "Sequence".
    EXPECT_EQ(import_sequence_from_excel(dir / "active.xlsx")["name"], "Mine");
    test::make_xlsx(Json{{"sheets", Json::array({other, Json{{"title", "Mine"}, {"rows", seq_rows}}})}, {"active", 0}},
                    dir / "other.xlsx");
    // The same two sheets with the other one active: the import does not search for a sheet whose
    // header would fit. rfind with position 0 finds the text only at the very start, so comparing
    // with 0 tests a prefix.
    EXPECT_EQ(sequence_import_error_of(dir / "other.xlsx").rfind("Unexpected header row -- expected columns ['Row_Type', ", 0), 0u);
    // The title is matched exactly.
    test::make_xlsx(Json{{"sheets", Json::array({Json{{"title", "sequence"}, {"rows", seq_rows}}, other})}, {"active", 1}},
                    dir / "case.xlsx");
    // The sheet titled "sequence" has usable rows, but the lower-case s keeps it from being picked
    // by title. The active sheet is read in its place and its header is refused.
    EXPECT_EQ(sequence_import_error_of(dir / "case.xlsx").rfind("Unexpected header row", 0), 0u);
}

TEST(SequenceExcelImport, CellValueRules) {
    using sequence_excel::NumCast;
    // empty holds no value at all, while blank holds a text of two blanks; the number conversions
    // must treat both as missing.
    const XlsxValue empty, blank = std::string("  "), date = XlsxDateTime{2024, 3, 5, 14, 7, 9};
    // These helpers choose the held type outright, because the text "5", the whole 5 and the real
    // 5.0 take different paths through the conversions.
    const auto s = [](const char* t) { return XlsxValue(std::string(t)); };
    const auto i = [](std::int64_t v) { return XlsxValue(v); };
    const auto d = [](double v) { return XlsxValue(v); };
    const std::vector<std::pair<XlsxValue, std::string>> strs{
        {empty, ""}, {s("  a b \t"), "a b"}, {i(5), "5"}, {d(5.0), "5.0"}, {d(1.5), "1.5"}, {d(1e-05), "1e-05"},
        {XlsxValue(true), "True"}, {date, "2024-03-05 14:07:09"},
    };
    // A real keeps its Python form, so 5.0 gives "5.0" and not "5", and true gives "True". Texts
    // lose the blanks at both ends but keep those inside.
    for (const auto& [v, want] : strs) EXPECT_EQ(sequence_excel::_str(v), want) << want;
    // Results as their dumps, so 0 and 0.0 differ.
    const std::vector<std::tuple<XlsxValue, NumCast, std::string>> nums{
        {empty, NumCast::Real, "0"},       {blank, NumCast::Real, "0"},      {s(" 2.5 "), NumCast::Real, "2.5"},
        {s("3"), NumCast::Real, "3.0"},    {i(5), NumCast::Real, "5.0"},     {d(0.25), NumCast::Real, "0.25"},
        {s("abc"), NumCast::Real, "0"},    {s("inf"), NumCast::Real, "0"},   {s("nan"), NumCast::Real, "0"},
        {XlsxValue(true), NumCast::Real, "1.0"}, {date, NumCast::Real, "0"},
        {d(40.7), NumCast::Whole, "40"},   {d(-40.7), NumCast::Whole, "-40"}, {s("40.7"), NumCast::Whole, "0"},
        {s(" -12 "), NumCast::Whole, "-12"}, {i(7), NumCast::Whole, "7"},    {s("1e3"), NumCast::Whole, "0"},
        {d(1e300), NumCast::Whole, "0"},   {s("99999999999999999999"), NumCast::Whole, "0"}, {empty, NumCast::Whole, "0"},
    };
    // A plain 0 is the fallback for a cell that gives no number, whereas a converted real prints
    // with its point, as "3" gives 3.0. For Whole, the real 40.7 is cut to 40, but the text "40.7"
    // falls back to 0 because a text must itself be a whole number. Infinities, nan, 1e300 and a
    // text of twenty digits fall back as well, since none of them fits the result.
    for (const auto& [v, cast, want] : nums)
        EXPECT_EQ(sequence_excel::_num(v, cast).dump(), want) << sequence_excel::_str(v) << " -> " << want;
    // The fallback is returned as given: the whole 7 stays 7 and does not become 7.0, even with
    // the Real cast.
    EXPECT_EQ(sequence_excel::_num(s("x"), NumCast::Real, 7).dump(), "7");
    const std::vector<std::pair<XlsxValue, std::string>> refs{
        {empty, "null"}, {blank, "null"}, {s("12.9"), "12"}, {s(" -1 "), "-1"}, {d(10.9), "10"}, {d(-0.5), "0"},
        {s("ten"), "null"}, {s("nan"), "null"}, {s("-inf"), "null"}, {d(1e300), "null"},
        {i(9007199254740993), "9007199254740993"}, {XlsxValue(true), "1"}, {date, "null"},
    };
    // Step references are looser with texts than Whole is: "12.9" gives 12. A cell that is no
    // number gives null instead of 0, so it stays apart from -0.5, which is cut to 0. The whole
    // number 9007199254740993 is 2^53 + 1, which a double cannot hold; passing it through one
    // would change its last digit.
    for (const auto& [v, want] : refs) EXPECT_EQ(sequence_excel::_int_or_none(v).dump(), want) << sequence_excel::_str(v);
}

// A sheet that must be refused, with the complete message expected for it; what tells which case
// failed.
struct ErrorCase {
    const char* what;
    // A null entry stands for a blank row, which still counts in the row numbers of the messages.
    Json rows;  // after the header
    std::string message;
};

// (openpyxl stores a text that starts with "=" and is longer as a formula, so the bad operators
// here start otherwise.)
TEST(SequenceExcelImport, StructuralErrorsNameTheRowOrStep) {
    // Row numbers are those of the sheet, so the first row of a case is row 2. The join is put in
    // upper case before it is tested, hence 'xor' is reported as 'XOR', while Row_Type must match
    // in its case. A transition without a target is reported by step and not by row, since its
    // target may stand on another of its rows; it can be judged only when all rows are read, so a
    // fault in a later row is reported first.
    const std::vector<ErrorCase> cases{
        {"lower-case row type", Json::array({sheet_row({{"Row_Type", "start_cond"}})}), "Row 2: unknown Row_Type 'start_cond'"},
        {"no step number, counted with the blank row above",
         Json::array({nullptr, sheet_row({{"Row_Type", "STEP"}, {"Step_Name", "x"}})}), "Row 3: STEP row is missing Step_Number"},
        {"a step number that is no number", Json::array({sheet_row({{"Row_Type", "ON_ACTIVATE"}, {"Step_Number", "ten"}})}),
         "Row 2: ON_ACTIVATE row is missing Step_Number"},
        {"a bad join", Json::array({sheet_row({{"Row_Type", "START_COND"}, {"JOIN", "xor"}, {"OPR", "="}})}),
         "Row 2: invalid JOIN 'XOR' (expected AND or OR)"},
        {"the join is tested before the operator",
         Json::array({sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 1}, {"JOIN", "nand"}, {"OPR", "!="}})}),
         "Row 2: invalid JOIN 'NAND' (expected AND or OR)"},
        {"a bad condition operator",
         Json::array({sheet_row({{"Row_Type", "TRANSITION2"}, {"Step_Number", 1}, {"OPR", "!="}, {"Target_Step", 2}})}),
         "Row 2: invalid condition OPR '!='"},
        {"an action's operator", Json::array({sheet_row({{"Row_Type", "WHILE_ACTIVE"}, {"Step_Number", 1}, {"OPR", ":="}})}),
         "Row 2: action rows only support OPR '=' (or a RAW_ST value), got ':='"},
        {"a transition with terms and no target",
         Json::array({sheet_row({{"Row_Type", "STEP"}, {"Step_Number", 3}}),
                      sheet_row({{"Row_Type", "TRANSITION2"}, {"Step_Number", 7}, {"TAG_1", "A"}, {"OPR", "="}})}),
         "Step 7: a transition has no Target_Step"},
        {"a row fault comes before the target check",
         Json::array({sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 7}, {"TAG_1", "A"}, {"OPR", "="}}),
                      sheet_row({{"Row_Type", "STEP"}, {"Step_Number", 7}}), sheet_row({{"Row_Type", "Step"}})}),
         "Row 4: unknown Row_Type 'Step'"},
        {"the first failing row decides",
         Json::array({sheet_row({{"Row_Type", "START_COND"}, {"OPR", "<<"}}), sheet_row({{"Row_Type", "BOGUS"}})}),
         "Row 2: invalid condition OPR '<<'"},
    };
    TempDir dir;
    for (const ErrorCase& c : cases) {
        // Each case starts from a valid header, so the error can only come from its own rows.
        Json rows = Json::array({header_row()});
        for (const Json& r : c.rows) rows.push_back(r);
        test::make_sheet(rows, dir / "bad.xlsx", "Sequence");
        // The message is compared whole, and each case replaces the file of the one before.
        EXPECT_EQ(sequence_import_error_of(dir / "bad.xlsx"), c.message) << c.what;
    }
}

TEST(SequenceExcelImport, HeaderAndOpenErrors) {
    TempDir dir;
    // The nineteen titles written as a Python list, which is how the message prints them. It
    // serves as the expected part of each header message and is reused for the rest of the list
    // that was found.
    const std::string expected =
        "['Row_Type', 'Step_Number', 'Step_Name', 'Description', 'Time_Secs', 'TimeOut_Secs', 'TimeOut_Next_Step', "
        "'Canvas_X', 'Canvas_Y', 'Seq_No', 'ACTN', 'JOIN', 'TAG_1', 'OPR', 'TAG_2', 'RAW_ST', 'Target_Step', "
        "'Time_Tag', 'TimeOut_Tag']";
    Json lower = header_row();
    lower[0] = "row_type";
    // This title is accepted, so the lower-case one above is the sole reason for the refusal.
    lower[5] = " TimeOut_Secs ";  // blanks around a title do not count
    test::make_sheet(Json::array({lower}), dir / "lower.xlsx", "Sequence");
    // The opening bracket and 'Row_Type' in its quotes take 11 characters, so substr(11) continues
    // with ", 'Step_Number'". The rest equals the expected list, which shows that " TimeOut_Secs "
    // is printed without its blanks.
    EXPECT_EQ(sequence_import_error_of(dir / "lower.xlsx"),
              "Unexpected header row -- expected columns " + expected + ", got ['row_type'" + expected.substr(11));
    // A short header is listed with its empty cells; a quote in a title is quoted as Python does.
    test::make_sheet(Json::array({Json::array({"Row_Type", "Step's", nullptr, 4})}), dir / "short.xlsx", "Sequence");
    // The four cells given are filled up with fifteen empty titles to nineteen. The number 4 is
    // listed as the text '4', and the title with an apostrophe is put in double quotes.
    EXPECT_EQ(sequence_import_error_of(dir / "short.xlsx"), "Unexpected header row -- expected columns " + expected +
                                                ", got ['Row_Type', \"Step's\", '', '4', '', '', '', '', '', '', '', '', '', "
                                                "'', '', '', '', '', '']");
    test::make_sheet(Json::array(), dir / "empty.xlsx", "Sequence");
    // A sheet without any row is refused like a wrong header, with empty titles listed, and does
    // not count as an empty sequence.
    EXPECT_EQ(sequence_import_error_of(dir / "empty.xlsx").rfind("Unexpected header row -- expected columns " + expected + ", got [''", 0), 0u);

    // Only the start is compared, because the text goes on after "Cannot read ". A file that
    // cannot be opened is reported as a WorkbookError too, so callers have one type to catch.
    EXPECT_EQ(sequence_import_error_of(dir / "absent.xlsx").rfind("Could not open workbook: Cannot read ", 0), 0u);
    // The content decides and not the file name: plain text under an .xlsx name is refused because
    // a workbook is a zip archive.
    test::write_file(dir / "text.xlsx", "Row_Type,Step_Number\n");
    EXPECT_EQ(sequence_import_error_of(dir / "text.xlsx"), "Could not open workbook: File is not a zip file");
}

}  // namespace
}  // namespace velquor::logic

namespace velquor::logic {
namespace {

// An exported sequence edited with openpyxl: a second STEP row with a comma decimal, a formula
// without its result, and a transition of a step that has no STEP row to a step that does not
// exist. The import keeps what the format reads and says what it did with each cell.
TEST(SequenceExcelImport, AWorkbookEditedElsewhereImportsWithAReportOfEveryCellNotTakenAsWritten) {
    TempDir dir;
    export_sequence_to_excel(test_seq::fill_sequence(), dir / "fill.xlsx");
    // Read before the edit, so the row count and the places of the STEP rows are those of the
    // exported sheet.
    const XlsxSheet exported = read_xlsx_sheet(dir / "fill.xlsx");
    // The number of rows is also the number of the last one, counted from 1. The export fills 8
    // rows, so the appended ones are 9, 10 and 11, written below as last + 1 to last + 3.
    const std::int64_t last = static_cast<std::int64_t>(exported.rows.size());
    // Gives the sheet row, counted from 1, of the first STEP row with this number: 4 for step 10
    // and 8 for step 20. The number is passed as text because the cells are compared in their
    // printed form.
    const auto step_row = [&](const char* number) -> std::int64_t {
        for (std::size_t i = 0; i < exported.rows.size(); ++i)
            if (xlsx_value_str(exported.rows[i][0]) == "STEP" && xlsx_value_str(exported.rows[i][1]) == number)
                return static_cast<std::int64_t>(i) + 1;
        // No sheet row has the number 0, so it can mean that nothing was found.
        return 0;
    };
    const std::int64_t first10 = step_row("10"), first20 = step_row("20");
    // The product is 0 as soon as one of the rows was not found, so a single check covers both and
    // ends the test before the edit.
    ASSERT_NE(first10 * first20, 0);
    const auto append = [](Json row) { return Json{{"sheet", "Sequence"}, {"row", std::move(row)}}; };
    // Each appended row carries one or two irregular cells. openpyxl stores "=1+1" as a formula
    // and does not calculate it, so that cell reaches the import without a result.
    test::edit_xlsx(
        Json{{"append", Json::array({append(sheet_row({{"Row_Type", "STEP"}, {"Step_Number", 10}, {"Step_Name", "Refill"},
                                                       {"Time_Secs", "5,5"}})),
                                     append(sheet_row({{"Row_Type", "STEP"}, {"Step_Number", 20}, {"Step_Name", "Done"},
                                                       {"Canvas_X", "=1+1"}})),
                                     append(sheet_row({{"Row_Type", "TRANSITION1"}, {"Step_Number", 30}, {"TAG_1", "X"},
                                                       {"OPR", "="}, {"TAG_2", "1"}, {"Target_Step", 42}}))})}},
        dir / "fill.xlsx");
    // The list is an optional second argument; the other tests leave it out and get the sequence
    // alone.
    CellNotes notes;
    const Json got = import_sequence_from_excel(dir / "fill.xlsx", &notes);
    // Steps 10 and 20 keep their places despite their second STEP rows, and step 30 exists only
    // because a transition row names it.
    ASSERT_EQ(got["steps"].size(), 3u);
    EXPECT_EQ(got["steps"][0]["name"], "Refill");
    // The second STEP row replaces the time even though its own cannot be read: "5,5" gives 0, and
    // the 5 seconds of the first row are not kept.
    EXPECT_EQ(got["steps"][0]["time_secs"], 0);
    EXPECT_EQ(got["steps"][2]["transitions"][0]["target_step"], 42);
    // Builds the start of a note from a row and a column title. col_idx counts from 1 and
    // xlsx_cell_ref takes the column from 0, hence the - 1. Row 10 with "Canvas_X" gives
    // "Sequence!H10: ".
    const auto at = [](std::int64_t row, std::string_view column) {
        return "Sequence!" + xlsx_cell_ref(row, static_cast<std::size_t>(sequence_excel::col_idx(column) - 1)) + ": ";
    };
    std::vector<std::string> texts;
    for (const CellNote& n : notes) texts.push_back(n.text());
    // The order is part of the check. The note on the formula comes first although its row is the
    // second one appended; the others follow the rows from top to bottom. The first STEP rows are
    // named by the numbers found before the edit, since appending does not move them.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         at(last + 2, "Canvas_X") +
                             "a formula saved without its result (the program that saved it did not calculate it); read as empty",
                         at(last + 1, "Row_Type") + "a second STEP row for step 10 (the first is row " + std::to_string(first10) +
                             "); its name, times and description replace the first's",
                         at(last + 1, "Time_Secs") + "text \"5,5\" is no number; read as 0",
                         at(last + 2, "Row_Type") + "a second STEP row for step 20 (the first is row " + std::to_string(first20) +
                             "); its name, times and description replace the first's",
                         at(last + 3, "Step_Number") + "step 30 has no STEP row; it was made with an empty name and no times",
                         at(last + 3, "Target_Step") + "step 42 is no step of the sheet; kept as written",
                     }));
}

}  // namespace
}  // namespace velquor::logic
