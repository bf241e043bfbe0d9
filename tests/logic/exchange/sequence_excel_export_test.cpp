/*
 * Runs export_sequence_to_excel on small sequence records in a temporary directory and checks the
 * workbooks it writes. Files are read back in two ways: test::dump_xlsx reports cell types, styles
 * and sheet settings, while data_lines turns each row below the header into one short text through
 * row_line. The row rules are a table of such texts, so a new rule needs one more entry and no new
 * code. The last tests cover a long sequence and failed exports, which must leave the directory as
 * it was.
 */
#include <gtest/gtest.h>

#include "core/py_text.h"
#include "logic/exchange/sequence_excel.h"
#include "logic/exchange/xlsx_reader.h"
#include "peers/xlsx_peer.h"
#include "sequence_excel_fixtures.h"
#include "support/temp_dir.h"

namespace velquor::logic {
namespace {

using test::TempDir;
using test_seq::fill_sequence;
using test_seq::term;

// A data row as one line: Row_Type, then each filled cell as its column letter and value, texts
// quoted and numbers bare, so a number written as text shows.
std::string row_line(const XlsxRow& row) {
    // The size test has to come first, because a row without cells has no row[0] to read; such a
    // row becomes an empty text.
    std::string out = row.empty() ? "" : xlsx_value_str(row[0]);
    for (std::size_t c = 1; c < row.size(); ++c) {
        // Empty cells are left out, so a row padded with blanks to the last column gives the same
        // text as one that ends earlier.
        if (std::holds_alternative<std::monostate>(row[c])) continue;
        out += " ";
        // Index 9 gives 'J'. The sum yields a letter only up to index 25, which is enough for
        // columns A to S.
        out += static_cast<char>('A' + c);
        out += "=";
        // get_if gives null unless the cell holds a text, so a text 1 prints as O='1' and a number
        // 1 as O=1.
        const std::string* s = std::get_if<std::string>(&row[c]);
        out += s ? py_repr_str(*s) : xlsx_value_str(row[c]);
    }
    return out;
}

// Starts at index 1 to pass over the header, so the first line returned is sheet row 2. A sheet
// without rows gives an empty list.
std::vector<std::string> data_lines(const std::filesystem::path& file) {
    const XlsxSheet sheet = read_xlsx_sheet(file);
    std::vector<std::string> out;
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) out.push_back(row_line(sheet.rows[r]));
    return out;
}

TEST(SequenceExcelExport, FillSequenceAsOpenpyxlReadsIt) {
    TempDir dir;
    const Json seq = fill_sequence();
    export_sequence_to_excel(seq, dir / "fill.xlsx");
    // Compared with a newly built fixture, so an export that altered its argument would show here.
    EXPECT_EQ(seq, fill_sequence());

    const Json dump = test::dump_xlsx(dir / "fill.xlsx");
    EXPECT_EQ(dump["sheets"], Json::array({"Sequence"}));
    const Json& ws = dump["data"]["Sequence"];
    // The header, SEQUENCE, one START_COND, the STEP of 10, two TRANSITION1 rows for its two
    // terms, ON_ACTIVATE and the STEP of 20 make eight.
    EXPECT_EQ(ws["max_row"], 8);
    // Every data cell with its Python type: texts stay texts ("1"), numbers are numbers.
    const Json expected = Json{
        {"A2", "SEQUENCE"}, {"C2", "Fill"},
        {"A3", "START_COND"}, {"J3", 1}, {"K3", 1}, {"M3", "Start_PB"}, {"N3", "="}, {"O3", "1"}, {"Q3", 10},
        {"A4", "STEP"}, {"B4", 10}, {"C4", "Open Valve"}, {"E4", 5}, {"F4", 30}, {"H4", 40}, {"I4", 60},
        {"A5", "TRANSITION1"}, {"B5", 10}, {"J5", 1}, {"K5", 1}, {"M5", "Level"}, {"N5", ">="}, {"O5", "80"}, {"Q5", 20},
        {"A6", "TRANSITION1"}, {"B6", 10}, {"J6", 2}, {"K6", 2}, {"L6", "AND"}, {"M6", "Pump_Run"}, {"N6", "="},
        {"O6", "1"}, {"Q6", 20},
        {"A7", "ON_ACTIVATE"}, {"B7", 10}, {"J7", 1}, {"K7", 1}, {"M7", "Valve"}, {"N7", "="}, {"O7", "1"},
        {"A8", "STEP"}, {"B8", 20}, {"C8", "Done"}, {"E8", 0}, {"F8", 0}, {"H8", 0}, {"I8", 0},
    };
    Json got = Json::object();
    for (const auto& [ref, cell] : ws["cells"].items()) {
        // Taking off one letter leaves the row number, so A1 is dropped as header and A11 would
        // stay. This relies on column names of a single letter. Styled or blank cells without a
        // value are passed over, as the expected map lists filled cells only.
        if (ref.substr(1) == "1" || cell["value"].is_null()) continue;
        got[ref] = cell["value"];
        // Number cells must arrive as int, including the time of step 10, which the fixture holds
        // as 5.0.
        EXPECT_EQ(cell["type"], cell["value"].is_string() ? "str" : "int") << ref;
        EXPECT_FALSE(cell["bold"].get<bool>()) << ref;
        EXPECT_EQ(cell["number_format"], "General") << ref;
    }
    // Compared as sorted maps; the dump keeps 5 and 5.0 apart.
    EXPECT_EQ(nlohmann::json::parse(got.dump()).dump(), nlohmann::json::parse(expected.dump()).dump());
}

TEST(SequenceExcelExport, HeaderStyleWidthsPanesAndDropDowns) {
    TempDir dir;
    // An empty object still gives a full header and the sheet settings, so the layout is tested
    // apart from any step data.
    export_sequence_to_excel(Json::object(), dir / "empty.xlsx");
    const Json ws = test::dump_xlsx(dir / "empty.xlsx")["data"]["Sequence"];
    for (std::size_t c = 0; c < sequence_excel::COLUMNS.size(); ++c) {
        const std::string ref = std::string(1, static_cast<char>('A' + c)) + "1";
        const Json& cell = ws["cells"][ref];
        EXPECT_EQ(cell["value"], std::string(sequence_excel::COLUMNS[c]));
        EXPECT_TRUE(cell["bold"].get<bool>()) << ref;
        EXPECT_EQ(cell["font_colour"], "FFFFFFFF") << ref;
        EXPECT_EQ(cell["fill"], "solid") << ref;
        EXPECT_EQ(cell["fill_start"], "FF1E3A5F") << ref;
        EXPECT_EQ(cell["fill_end"], "FF1E3A5F") << ref;
        EXPECT_EQ(cell["horizontal"], "center") << ref;
        EXPECT_EQ(cell["vertical"], "center") << ref;
        EXPECT_TRUE(cell["wrap"].get<bool>()) << ref;
    }
    // Equality with the whole map also shows that no row besides the header has a height of its
    // own.
    EXPECT_EQ(ws["row_heights"], Json({{"1", 26.0}}));
    EXPECT_EQ(ws["freeze_panes"], "A2");
    Json widths = Json::object();
    for (const auto& [col, w] : ws["column_widths"].items()) widths[col] = w;
    // libxlsxwriter stores Excel's padded width; openpyxl shows it as stored.
    EXPECT_EQ(widths.size(), 8u) << widths.dump();
    // The table holds the nominal widths; for column A, 14 is expected in the file as 14.7109375.
    for (const auto& [col, w] : std::vector<std::pair<const char*, double>>{
             {"A", 14}, {"C", 18}, {"D", 24}, {"L", 8}, {"M", 14}, {"N", 8}, {"O", 14}, {"P", 32}})
        EXPECT_NEAR(widths[col].get<double>(), w + 0.7109375, 1e-9) << col;
    // Stops the test on a wrong count, since the loop below indexes the validations by position.
    ASSERT_EQ(ws["validations"].size(), 3u);
    // The ranges begin below the header. The inner quotes belong to the value: Excel stores a list
    // typed into the rule itself as one quoted text with commas, whereas an unquoted text would be
    // a reference.
    const std::vector<std::pair<std::string, std::string>> lists{
        {"A2:A2000", "\"SEQUENCE,START_COND,STEP,TRANSITION1,TRANSITION2,ON_ACTIVATE,WHILE_ACTIVE,ON_DEACTIVATE\""},
        {"L2:L2000", "\"AND,OR\""},
        {"N2:N2000", "\"<,=,>,<>,<=,>=\""},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const Json& dv = ws["validations"][i];
        EXPECT_EQ(dv["type"], "list");
        EXPECT_EQ(dv["sqref"], lists[i].first);
        EXPECT_EQ(dv["formula1"], lists[i].second);
        EXPECT_TRUE(dv["allow_blank"].get<bool>());
    }
}

// One export with its expected rows in the notation of row_line, header left out; what is printed
// when the comparison fails.
struct RowCase {
    const char* what;
    Json sequence;
    std::vector<std::string> rows;
};

TEST(SequenceExcelExport, RowRules) {
    const Json t1 = term("A", "=", "1"), t2 = term("B", "<>", "2", "OR");
    // A step with nothing but its number unless extra adds fields, so each case shows just the
    // fields its rule depends on.
    const auto step = [](int n, Json extra = Json::object()) {
        Json s = Json{{"step_number", n}};
        for (auto& [k, v] : extra.items()) s[k] = v;
        return s;
    };
    // Absent and null fields differ. A bare step gets E=0 F=0 H=0 I=0 for its times and position,
    // but a timeout_secs of null leaves F empty, and an absent or null timeout_next_step leaves G
    // empty. An empty name writes no C cell either. J and K count the terms or actions within one
    // group and start again at 1 for the next group, as the two placeholder transitions show.
    const std::vector<RowCase> cases{
        {"nothing but the SEQUENCE row", Json::object(), {"SEQUENCE"}},
        {"start terms without steps have no target",
         Json{{"name", "S"}, {"start_condition", Json::array({t1, t2})}},
         {"SEQUENCE C='S'", "START_COND J=1 K=1 M='A' N='=' O='1'", "START_COND J=2 K=2 L='OR' M='B' N='<>' O='2'"}},
        {"a join on the first term is not written; a later term without one has none",
         Json{{"start_condition", Json::array({term("A", "=", "1", "OR"), term("B", "=", "2")})},
              {"steps", Json::array({step(5)})}},
         {"SEQUENCE", "START_COND J=1 K=1 M='A' N='=' O='1' Q=5", "START_COND J=2 K=2 M='B' N='=' O='2' Q=5",
          "STEP B=5 E=0 F=0 H=0 I=0"}},
        {"a transition without a target is skipped whole; the second keeps its slot; a third is never written",
         Json{{"steps", Json::array({step(1, {{"transitions", Json::array({
                                                  Json{{"terms", Json::array({t1})}, {"target_step", nullptr}},
                                                  Json{{"terms", Json::array({t1, t2})}, {"target_step", 3}},
                                                  Json{{"terms", Json::array({t1})}, {"target_step", 4}}})}})})}},
         {"SEQUENCE", "STEP B=1 E=0 F=0 H=0 I=0", "TRANSITION2 B=1 J=1 K=1 M='A' N='=' O='1' Q=3",
          "TRANSITION2 B=1 J=2 K=2 L='OR' M='B' N='<>' O='2' Q=3"}},
        {"a transition with a target and no terms is one placeholder row",
         Json{{"steps", Json::array({step(1, {{"transitions", Json::array({Json{{"target_step", 2}},
                                                                            Json{{"terms", Json::array()}, {"target_step", 9}}})}})})}},
         {"SEQUENCE", "STEP B=1 E=0 F=0 H=0 I=0", "TRANSITION1 B=1 J=1 K=1 Q=2", "TRANSITION2 B=1 J=1 K=1 Q=9"}},
        {"step fields: -1 and reals written as numbers, texts as texts, null as nothing",
         Json{{"steps", Json::array({step(2, {{"name", "N"}, {"description", "D"}, {"time_secs", 1.5},
                                               {"timeout_secs", nullptr}, {"timeout_next_step", -1}, {"canvas_x", 40.7},
                                               {"canvas_y", -3}, {"time_tag", "T_Time"}, {"timeout_tag", "T_Out"}}),
                                     step(3, {{"timeout_next_step", nullptr}, {"name", ""}, {"time_secs", "7"}})})}},
         {"SEQUENCE", "STEP B=2 C='N' D='D' E=1.5 G=-1 H=40.7 I=-3 R='T_Time' S='T_Out'", "STEP B=3 E='7' F=0 H=0 I=0"}},
        {"actions in list order, '=' for a missing operator, RAW_ST alone when given",
         Json{{"steps", Json::array({step(4, {{"on_deactivate", Json::array({Json{{"tag1", "Z"}}})},
                                              {"while_active", Json::array({Json{{"raw_st", "X := X + 1;"}, {"tag1", "Q"}, {"opr", "="}}})},
                                              {"on_activate", Json::array({Json{{"tag1", "V"}, {"tag2", "1"}},
                                                                           Json{{"tag1", "W"}, {"opr", "="}, {"tag2", 0}}})}})})}},
         {"SEQUENCE", "STEP B=4 E=0 F=0 H=0 I=0", "ON_ACTIVATE B=4 J=1 K=1 M='V' N='=' O='1'",
          "ON_ACTIVATE B=4 J=2 K=2 M='W' N='=' O=0", "WHILE_ACTIVE B=4 J=1 K=1 P='X := X + 1;'",
          "ON_DEACTIVATE B=4 J=1 K=1 M='Z' N='='"}},
        {"a condition term: no operator stays empty, RAW_ST replaces the operands but keeps the join",
         Json{{"start_condition", Json::array({Json{{"tag1", "A"}}, Json{{"raw_st", "X > 1"}, {"tag1", "B"}, {"opr", "="}, {"join", "AND"}},
                                               Json{{"raw_st", ""}, {"tag1", "C"}, {"opr", "<"}, {"tag2", "D"}}})}},
         {"SEQUENCE", "START_COND J=1 K=1 M='A'", "START_COND J=2 K=2 L='AND' P='X > 1'",
          "START_COND J=3 K=3 M='C' N='<' O='D'"}},
        {"two steps with the same number give two STEP rows",
         Json{{"steps", Json::array({step(1, {{"name", "a"}}), step(1, {{"name", "b"}})})}},
         {"SEQUENCE", "STEP B=1 C='a' E=0 F=0 H=0 I=0", "STEP B=1 C='b' E=0 F=0 H=0 I=0"}},
    };
    TempDir dir;
    for (const RowCase& c : cases) {
        // All cases share one path, so each export must replace the previous workbook completely;
        // a row left from a longer case would appear in the next comparison.
        export_sequence_to_excel(c.sequence, dir / "rows.xlsx");
        EXPECT_EQ(data_lines(dir / "rows.xlsx"), c.rows) << c.what;
    }
}

TEST(SequenceExcelExport, LongSequencesAreWrittenWhole) {
    TempDir dir;
    Json steps = Json::array();
    // Each step gives a STEP row and one placeholder transition row: 2 * 1100 + 1 for SEQUENCE =
    // 2201. The rows run past row 2000, where the drop-down lists end. The last target, 1101,
    // belongs to no step and is still written.
    for (int n = 1; n <= 1100; ++n)
        steps.push_back(Json{{"step_number", n}, {"transitions", Json::array({Json{{"target_step", n + 1}}})}});
    export_sequence_to_excel(Json{{"name", "Long"}, {"steps", steps}}, dir / "long.xlsx");
    const std::vector<std::string> rows = data_lines(dir / "long.xlsx");
    // Must be fatal, because back() on an empty list is undefined.
    ASSERT_EQ(rows.size(), 2201u);
    EXPECT_EQ(rows.back(), "TRANSITION1 B=1100 J=1 K=1 Q=1101");
}

TEST(SequenceExcelExport, FailuresLeaveNoFile) {
    TempDir dir;
    Json seq = fill_sequence();
    // Index 1 is the step numbered 20. With its number gone the message can only name its place in
    // the list, counted from 1, hence "Step 2".
    seq["steps"][1].erase("step_number");
    const Json before = seq;
    try {
        export_sequence_to_excel(seq, dir / "bad.xlsx");
        // Reached only when nothing was thrown; without it a successful export would pass the test
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
        EXPECT_EQ(std::string(e.what()), "Step 2 of the sequence has no step_number");
    }
    EXPECT_EQ(seq, before);
    // A null number would write a sheet that cannot be read back either.
    seq["steps"][1]["step_number"] = nullptr;
    // From here on seq holds a null step number, and the kept.xlsx check below reuses it as the
    // input that fails.
    EXPECT_THROW(export_sequence_to_excel(seq, dir / "bad.xlsx"), XlsxError);
    // A list is no cell value.
    Json listy = fill_sequence();
    listy["steps"][0]["name"] = Json::array({"a"});
    EXPECT_THROW(export_sequence_to_excel(listy, dir / "bad.xlsx"), XlsxError);
    // Looks at the whole directory, so a leftover under a different name counts too. It has to
    // stand before the first export that succeeds.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A failed export keeps an earlier file as it was.
    export_sequence_to_excel(fill_sequence(), dir / "kept.xlsx");
    const std::string kept = test::read_file(dir / "kept.xlsx");
    EXPECT_THROW(export_sequence_to_excel(seq, dir / "kept.xlsx"), XlsxError);
    // Compares the file's content rather than its cells, so even a rewrite with equal data but
    // different bytes would fail.
    EXPECT_EQ(test::read_file(dir / "kept.xlsx"), kept);
    EXPECT_THROW(export_sequence_to_excel(fill_sequence(), dir / "no" / "such" / "dir.xlsx"), XlsxError);
    // One entry, kept.xlsx: the export into a path without its folders neither created them nor
    // left a partial file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace velquor::logic
