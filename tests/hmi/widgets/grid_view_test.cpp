// GridView: row and column counts, live tag values, the tag-chosen background, the widget record
// (read by python3, partial and damaged records), a grid on a real screen canvas, and painting.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "hmi/canvas/canvas.h"
#include "hmi/widgets/grid_view.h"
#include "hmi/widgets/widgets.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "value_display_test_support.h"

namespace velquor::test {
namespace {

using M = GridMergeRecord;

// Turns the stored record numbers into plain doubles so that a whole share list can be compared
// with one EXPECT_EQ. The comparison is exact, with no tolerance.
std::vector<double> view_fracs(const std::vector<RecordNumber>& v) { return {v.begin(), v.end()}; }

TEST(GridView, CountSettersClampAndKeepSurvivingCells) {
    GridView g;
    // Each pair is a requested count and the count expected after clamping to 1..20: 0 and -3 give
    // 1, 25 gives 20, 7 passes unchanged. One grid goes through all the pairs, so it shrinks and
    // grows between extremes along the way.
    for (const auto& [set, want] : std::vector<std::pair<int, int>>{{0, 1}, {-3, 1}, {25, 20}, {7, 7}}) {
        g.set_grid_rows(set);
        g.set_grid_cols(set);
        EXPECT_EQ(g.grid_rows(), want);
        EXPECT_EQ(g.grid_cols(), want);
        ASSERT_EQ(g.cells.size(), static_cast<std::size_t>(want));
        for (const auto& row : g.cells) EXPECT_EQ(row.size(), static_cast<std::size_t>(want));
        // The share lists must always be as long as the counts, otherwise rows or columns would
        // have no share or a stale one.
        EXPECT_EQ(g._row_fracs.size(), static_cast<std::size_t>(want));
        EXPECT_EQ(g._col_fracs.size(), static_cast<std::size_t>(want));
    }

    g.set_grid_rows(2);
    g.set_grid_cols(3);
    // The shares are set after the counts because a changed count resets the shares of its own
    // direction. Uneven values make such a reset visible.
    g._col_fracs = {0.5, 0.25, 0.25};
    g._row_fracs = {0.7, 0.3};
    g.cell(0, 0).label = "kept";
    g.cell(1, 2).label = "dropped";
    g.set_grid_cols(3);  // the same count: nothing changes
    EXPECT_EQ(view_fracs(g._col_fracs), (std::vector<double>{0.5, 0.25, 0.25}));
    // Going 3 to 2 to 3 discards the last column and its "dropped" label. The column shares come
    // back as equal thirds, not as the old 0.5, 0.25, 0.25, while the rows were never touched.
    g.set_grid_cols(2);
    g.set_grid_cols(3);
    EXPECT_EQ(view_fracs(g._col_fracs), (std::vector<double>(3, 1.0 / 3)));
    EXPECT_EQ(view_fracs(g._row_fracs), (std::vector<double>{0.7, 0.3})) << "the other direction keeps its shares";
    EXPECT_EQ(g.cell(0, 0).label, "kept");
    EXPECT_EQ(g.cell(1, 2), GridCell{}) << "a column grown back holds default cells";

    // The selection follows into the smaller grid, onto a master cell; the anchor goes.
    g.set_grid_rows(4);
    // The merge fields are first row, first column, row count and column count, so this range
    // covers rows 1 to 2 and columns 0 to 1. Its master is (1, 0).
    g._merges = {M{1, 0, 2, 2}};
    g._selected_cell = CellPos{3, 1};
    g._sel_anchor = CellPos{0, 0};
    // Row 3 disappears, so the selection at (3, 1) moves up to (2, 1). That cell is covered by the
    // merge, so the selection ends on the master (1, 0). The range itself still fits in three
    // rows.
    g.set_grid_rows(3);
    EXPECT_EQ(g._selected_cell, (CellPos{1, 0}));
    EXPECT_FALSE(g._sel_anchor);
}

TEST(GridView, TagValuesReachEveryBoundRole) {
    // Tag A is bound in a different role in each of three cells, tag B in all three roles of one
    // cell. Lower-case "a" is there to catch a lookup that ignores case.
    GridView g;
    g.cell(0, 0).tag_name = "A";
    g.cell(0, 1).bg_color_tag = "A";
    g.cell(0, 2).color_tag = "A";
    g.cell(1, 0).tag_name = "B";
    g.cell(1, 0).color_tag = "B";
    g.cell(1, 0).bg_color_tag = "B";
    g.cell(1, 1).tag_name = "a";
    EXPECT_EQ(g.all_tags(), (std::set<std::string>{"A", "B", "a"}));
    EXPECT_TRUE(GridView().all_tags().empty());

    // One delivery is kept in two forms. The value and colour roles get the parsed number 12.5,
    // spaces ignored, while the raw value and the background role keep the text exactly as
    // received, because the colour map may have to match text.
    g.receive_tag("A", Json(" 12.5 "));
    EXPECT_EQ(g.cell(0, 0)._value, 12.5);
    EXPECT_EQ(*g.cell(0, 0)._raw_value, " 12.5 ");
    EXPECT_EQ(*g.cell(0, 1)._bg_color_tag_value, " 12.5 ");
    EXPECT_EQ(g.cell(0, 2)._color_value, 12.5);
    EXPECT_FALSE(g.cell(1, 1)._raw_value) << "names are compared exactly";

    // The two numeric roles treat an unreadable text differently: the cell's value falls back to
    // 0.0 and is marked as absent, but the colour value keeps its last good number, 12.5.
    g.receive_tag("A", Json("abc"));
    EXPECT_EQ(g.cell(0, 0)._value, 0.0) << "a text that is no number: no number kept";
    EXPECT_FALSE(g.cell(0, 0)._has_value) << "a text that is no number shows the no-value look";
    EXPECT_EQ(*g.cell(0, 0)._raw_value, "abc");
    EXPECT_EQ(g.cell(0, 2)._color_value, 12.5);

    // An underscore between digits is accepted, as in Python's float(), so "1_0" reads as 10.
    g.receive_tag("B", Json("1_0"));
    EXPECT_EQ(g.cell(1, 0)._value, 10.0);
    EXPECT_EQ(g.cell(1, 0)._color_value, 10.0);
    // A boolean counts as 1.0 in the numeric roles but stays a boolean in the background role.
    g.receive_tag("B", Json(true));
    EXPECT_EQ(g.cell(1, 0)._value, 1.0);
    EXPECT_EQ(*g.cell(1, 0)._bg_color_tag_value, true);
}

TEST(GridView, ColourMapChoosesTheBackground) {
    // A missing value means the tag was never delivered. A missing colour means that the map
    // chooses nothing and the cell keeps its ordinary background.
    struct Case {
        const char* map;
        std::optional<Json> value;
        std::optional<std::string> colour;
    };
    // The first matching entry decides, even if it yields no colour: with value 1 the entry with a
    // blank colour ends the search and "#00ff00" is not reached. Numbers match by value, so 2.0
    // meets "2" before "2.0" and true meets "1". An entry without a value key is passed over, and
    // a matching entry without a color key gives no colour.
    const Case cases[] = {
        {R"([{"value": "1", "color": "#ff0000"}])", Json(true), "#ff0000"},
        {R"([{"value": "1", "color": "#ff0000"}])", std::nullopt, std::nullopt},
        {R"([{"value": "1", "color": "#ff0000"}])", Json(0), std::nullopt},
        {R"([{"value": "1", "color": ""}, {"value": "1", "color": "#00ff00"}])", Json(1), std::nullopt},
        {R"([{"value": "2", "color": "#ff0000"}, {"value": "2.0", "color": "#00ff00"}])", Json(2.0), "#ff0000"},
        {R"([{"color": "#ff0000"}, {"value": "RUN", "color": "#0000ff"}])", Json("RUN"), "#0000ff"},
        {R"([{"value": "RUN"}])", Json("RUN"), std::nullopt},
    };
    for (const Case& c : cases) {
        GridView g;
        GridCell& cell = g.cell(0, 0);
        cell.bg_color_tag = "B";
        cell.color_map = json_loads(c.map);
        // Skipping the delivery leaves the cell in its never-received state, which is not the same
        // as receiving a null.
        if (c.value) g.receive_tag("B", *c.value);
        EXPECT_EQ(g._matched_bg_color(cell), c.colour) << c.map;
    }
    GridView g;
    g.cell(0, 0).color_map = json_loads(R"([{"value": "1", "color": "#ff0000"}])");
    // The value is put in directly because no tag is bound to deliver it. It would match the map's
    // "1", so only the unset bg_color_tag holds the colour back.
    g.cell(0, 0)._bg_color_tag_value = Json(1);
    EXPECT_FALSE(g._matched_bg_color(g.cell(0, 0))) << "no background tag, no tag-chosen background";
}

// The keys a grid adds to the base widget's record, in the order they are written. The test joins
// them into one string, so a reordered key fails just like a missing one.
const char* kGridKeys[] = {"grid_rows", "grid_cols",   "col_fracs",  "row_fracs",   "header_color", "header_text_color",
                           "cell_bg",   "alt_cell_bg", "grid_color", "show_label",  "cells",        "merges"};

TEST(GridView, SavedRecordReadByPython) {
    GridView g;
    TempDir dir;
    write_json_file(dir / "grid.json", g.to_dict());
    // The script prints one line with the record's keys, then one line per cell with its keys and
    // font_bold. Python dictionaries keep the order of the file, so the output also shows the
    // order in which the keys were saved.
    write_file(dir / "keys.py",
               "import json, sys\n"
               "d = json.load(open(sys.argv[1]))\n"
               "print(' '.join(d.keys()))\n"
               "for row in d['cells']:\n"
               "    for c in row:\n"
               "        print(' '.join(c.keys()), c['font_bold'])\n");
    std::istringstream out(run_python_script((dir / "keys.py").string(), {(dir / "grid.json").string()}));
    std::string line;
    ASSERT_TRUE(std::getline(out, line));
    std::string base;
    // The record is held in a named variable because items() only refers to it. Before C++23,
    // looping straight over the items() of a temporary record would read a destroyed object.
    const Json base_record = HMIWidget().to_dict();
    for (const auto& [k, v] : base_record.items()) base += k + " ";
    std::string own;
    for (const char* k : kGridKeys) own += std::string(k) + " ";
    // The trailing space goes because Python's join puts none after the last key. The one at the
    // end of base stays, as it separates the two groups of keys.
    own.pop_back();
    EXPECT_EQ(line, base + own);
    std::string cell_keys;
    const Json cell_record = GridCell{}.to_dict();
    for (const auto& [k, v] : cell_record.items()) cell_keys += k + " ";
    int cells = 0;
    while (std::getline(out, line)) {
        // A JSON false prints as False in Python, so this also shows that a default cell is saved
        // as not bold. The trailing space in cell_keys matches the separator print() puts between
        // its arguments.
        EXPECT_EQ(line, cell_keys + "False");
        ++cells;
    }
    // A new grid has 2 rows and 3 columns, hence 6 cell lines.
    EXPECT_EQ(cells, 6);
    // A new saved cell field changes this count, and the same number is expected of every cell in
    // the generated-record test.
    EXPECT_EQ(GridCell{}.to_dict().size(), 19u);

    const Json d = g.to_dict();
    EXPECT_EQ(d["type"], "GridView");
    EXPECT_EQ(d["label"], "Grid View");
    EXPECT_EQ(d["font_size"], 9);
    EXPECT_EQ(json_dumps(d["col_fracs"]), "[0.3333333333333333, 0.3333333333333333, 0.3333333333333333]");
    EXPECT_EQ(json_dumps(d["merges"]), "[]");
}

// A settings screen's grid as the settings-screen generator writes it: no colours, no row shares,
// no merges, Text cells of three keys and Value cells of seven.
const char* kGeneratedGrid = R"({
  "type": "GridView", "widget_id": "0123456789abcdef0123456789abcdef", "x": 10, "y": 20, "w": 300, "h": 120,
  "label": "Step 1", "show_label": true, "font_size": 10, "grid_rows": 2, "grid_cols": 3,
  "col_fracs": [0.5, 0.25, 0.25],
  "cells": [
    [{"cell_type": "Text", "label": "Values Setting", "access": "Read"},
     {"cell_type": "Value", "tag_name": "S1_Min", "label": "Min", "access": "Write", "decimals": 2,
      "value_min": -3.4028235e+38, "value_max": 3.4028235e+38},
     {"cell_type": "Value", "tag_name": "S1_Max", "label": "Max", "access": "Write", "decimals": 2,
      "value_min": -3.4028235e+38, "value_max": 3.4028235e+38}],
    [{"cell_type": "Text", "label": "Time Setting", "access": "Read"},
     {"cell_type": "Value", "tag_name": "S1_Time", "label": "Dwell Time", "access": "Write", "decimals": 0,
      "value_min": 0, "value_max": 999999},
     {"cell_type": "Value", "tag_name": "S1_Time_Max", "label": "Max Time", "access": "Write", "decimals": 0,
      "value_min": 0, "value_max": 999999}]
  ]
})";

TEST(GridView, GeneratedPartialRecordLoadsAndSavesFullCells) {
    GridView g;
    g.from_dict(json_loads(kGeneratedGrid));
    EXPECT_EQ(g.widget_label, "Step 1");
    EXPECT_EQ(g.font_size(), 10);
    // The record has no row_fracs, so its two rows share the height equally.
    EXPECT_EQ(view_fracs(g._row_fracs), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(view_fracs(g._col_fracs), (std::vector<double>{0.5, 0.25, 0.25}));
    EXPECT_EQ(g.header_color, "#2563ab");
    EXPECT_TRUE(g._merges.empty());
    // The record gives no font_bold, so the cell type decides on loading: Text cells become plain
    // and Value cells bold. This differs from a default-constructed cell, which is a plain Value
    // cell.
    EXPECT_FALSE(g.cell(0, 0).font_bold);
    EXPECT_TRUE(g.cell(0, 1).font_bold);
    EXPECT_TRUE(g.cell(1, 2).font_bold);
    EXPECT_EQ(g.cell(1, 1).value_max.value(), 999999.0);
    EXPECT_EQ(g.all_tags(), (std::set<std::string>{"S1_Min", "S1_Max", "S1_Time", "S1_Time_Max"}));

    const Json saved = g.to_dict();
    for (const Json& row : saved["cells"])
        for (const Json& c : row) EXPECT_EQ(c.size(), 19u);
    // The limit is used as a double but keeps its integer form when saved, as 999999 and not
    // 999999.0.
    EXPECT_EQ(saved["cells"][1][1]["value_max"].dump(), "999999");
    EXPECT_EQ(saved["cells"][0][1]["value_min"], -3.4028235e+38);
    EXPECT_TRUE(saved["cells"][0][1]["font_bold"].get<bool>());
    // Read back, the saved record gives the same grid.
    GridView again;
    // The first save writes out everything that loading filled in, such as font_bold, so a second
    // load has nothing left to derive and must give the same text.
    again.from_dict(saved);
    EXPECT_EQ(json_dumps(again.to_dict()), json_dumps(saved));
}

TEST(GridView, PartialAndOddRecords) {
    struct Case {
        const char* record;
        int rows, cols;
        std::vector<double> col_fracs;
        std::vector<M> merges;
    };
    // The first four cases are about counts and shares. Missing shares become equal ones, and so
    // does a list of the wrong length, such as two shares for three columns. Counts are clamped,
    // so 0 by 50 becomes 1 by 20, and a whole float such as 2.0 is accepted. A missing grid_rows
    // leaves the default of 2.
    const Case cases[] = {
        {R"({"grid_rows": 2, "grid_cols": 3})", 2, 3, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {}},
        {R"({"grid_cols": 3, "col_fracs": [0.5, 0.5]})", 2, 3, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {}},
        {R"({"grid_rows": 0, "grid_cols": 50})", 1, 20, std::vector<double>(20, 1.0 / 20), {}},
        {R"({"grid_rows": -4, "grid_cols": 2.0})", 1, 2, {0.5, 0.5}, {}},
        {R"({"grid_rows": 3, "grid_cols": 3, "merges": [{"row": "1", "col": 0, "rows": 2.0, "cols": 2}]})", 3, 3,
         {1.0 / 3, 1.0 / 3, 1.0 / 3}, {M{1, 0, 2, 2}}},
        {R"({"grid_rows": 3, "grid_cols": 3, "merges": [{"row": "1.5", "col": 0, "rows": 2, "cols": 2},
            {"row": 0, "col": 0, "rows": 2}, 7, {"row": null, "col": 0, "rows": 2, "cols": 2}]})", 3, 3,
         {1.0 / 3, 1.0 / 3, 1.0 / 3}, {}},
        {R"({"grid_rows": 3, "grid_cols": 3, "merges": [{"row": " +1 ", "col": true, "rows": "1_0", "cols": 1.9},
            {"row": 0, "col": 0, "rows": 1e300, "cols": 2}]})", 3, 3, {1.0 / 3, 1.0 / 3, 1.0 / 3},
         {M{1, 1, 2, 1}}},
        {R"({"grid_rows": 3, "grid_cols": 3, "merges": [{"row": -1, "col": 0, "rows": 2, "cols": 2},
            {"row": 0, "col": 0, "rows": 0, "cols": 5}, {"row": 0, "col": 0, "rows": -2, "cols": -2},
            {"row": 0, "col": 1, "rows": 2, "cols": 2}, {"row": 0, "col": 0, "rows": 3, "cols": 3},
            {"row": 5, "col": 0, "rows": 2, "cols": 2}]})", 3, 3, {1.0 / 3, 1.0 / 3, 1.0 / 3},
         {M{0, 1, 2, 2}, M{0, 0, 3, 3}}},
    };
    for (const Case& c : cases) {
        GridView g;
        // A selection is set beforehand so that the check below shows that loading clears it.
        g._selected_cell = CellPos{0, 0};
        g.from_dict(json_loads(c.record));
        EXPECT_EQ(g.grid_rows(), c.rows) << c.record;
        EXPECT_EQ(g.grid_cols(), c.cols) << c.record;
        EXPECT_EQ(g.cells.size(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(g.cells.back().size(), static_cast<std::size_t>(c.cols));
        EXPECT_EQ(view_fracs(g._col_fracs), c.col_fracs) << c.record;
        // Merge entries are read leniently and one by one. In the case with " +1 ", that text and
        // true both read as 1, "1_0" as 10 and 1.9 as 1; ten rows from row 1 of a 3-row grid are
        // cut to 2, giving M{1, 1, 2, 1}. An entry is dropped on its own if a field is missing,
        // null, "1.5" or 1e300, if its start lies outside the grid, or if its size is zero or
        // negative. The others keep their order.
        EXPECT_EQ(g._merges, c.merges) << c.record;
        EXPECT_FALSE(g._selected_cell);
        EXPECT_EQ(g.header_color, "#2563ab");
        EXPECT_TRUE(g.show_label);
    }

    // Loaded overlapping ranges stay; the first answers for the shared cell.
    GridView overlap;
    // The ranges cover (1, 1) to (2, 2) and (0, 0) to (1, 1), so only (1, 1) is shared. Cell (0,
    // 1) lies in the second range alone and answers with that range's master.
    overlap.from_dict(json_loads(R"({"grid_rows": 3, "grid_cols": 3, "merges": [
        {"row": 1, "col": 1, "rows": 2, "cols": 2}, {"row": 0, "col": 0, "rows": 2, "cols": 2}]})"));
    EXPECT_EQ(overlap._merges.size(), 2u);
    EXPECT_EQ(overlap._master(1, 1), (CellPos{1, 1}));
    EXPECT_EQ(overlap._master(0, 1), (CellPos{0, 0}));

    // A missing row is default cells; an empty cell record a bold Value cell.
    GridView g;
    g.from_dict(json_loads(R"({"grid_rows": 2, "grid_cols": 2, "cells": [[{"label": "x"}, {}]]})"));
    EXPECT_EQ(g.cell(0, 0).label, "x");
    // The empty record goes through the cell reader, which fills in bold for a Value cell. Row 1
    // has no record at all, so its cells are default-constructed and not bold.
    EXPECT_TRUE(g.cell(0, 1).font_bold);
    EXPECT_EQ(g.cell(1, 0), GridCell{});
    EXPECT_EQ(g.cell(1, 1), GridCell{});
}

TEST(GridView, DamagedRecordIsRefusedAndChangesNothing) {
    // Unlike an odd merge entry, which is merely dropped, a wrong type or shape here rejects the
    // whole record. The count keys are stricter than the merge fields: text "2" and 2.5 are
    // refused. The last case is a base-widget key, so a failure in that part must leave the grid
    // untouched too.
    const char* cases[] = {
        R"({"cells": {"0": []}})",
        R"({"cells": [{"cell_type": "Value"}]})",
        R"({"cells": [[{"decimals": "two"}]]})",
        R"({"cells": [[{}, ["Value"]]]})",
        R"({"merges": {"row": 0}})",
        R"({"col_fracs": "0.5"})",
        R"({"row_fracs": [0.5, "0.5"]})",
        R"({"grid_rows": "2"})",
        R"({"grid_rows": 2.5})",
        R"({"show_label": "yes"})",
        R"({"cell_bg": 0})",
        R"({"w": "wide"})",
    };
    for (const char* c : cases) {
        GridView g;
        // The grid is moved away from its defaults first, with a fourth row and a label in it. A
        // load that reset or half-filled the grid before throwing would then change the saved
        // text.
        g.set_grid_rows(4);
        g.cell(3, 2).label = "mine";
        const std::string before = json_dumps(g.to_dict());
        EXPECT_THROW(g.from_dict(json_loads(c)), WidgetRecordError) << c;
        EXPECT_EQ(json_dumps(g.to_dict()), before) << c;
    }
    GridView g;
    try {
        // The first cell is valid and the second is not, so the message has to name the position
        // (row 0, column 1) and the offending key, not just report a failure.
        g.from_dict(json_loads(R"({"cells": [[{}, {"font_size": "big"}]]})"));
        ADD_FAILURE() << "no error";
    } catch (const WidgetRecordError& e) {
        EXPECT_NE(std::string(e.what()).find("(0, 1)"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("font_size"), std::string::npos) << e.what();
    }
}

// Gives each test its own canvas that is really on screen, for checks that need the grid to work
// inside its parent.
class GridViewOnCanvas : public ::testing::Test {
protected:
    void SetUp() override {
        canvas.show();
        // Showing a window is asynchronous, so the test waits until it is exposed. A fatal failure
        // in SetUp makes googletest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }
    Canvas canvas;
};

TEST_F(GridViewOnCanvas, DroppedGridSavesAndReloadsUnchanged) {
    ASSERT_TRUE(WIDGET_REGISTRY().contains("GridView"));
    std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create("GridView");
    auto* grid = dynamic_cast<GridView*>(made.get());
    ASSERT_NE(grid, nullptr);
    // release() ends the unique_ptr's ownership, so the widget is not destroyed a second time when
    // the test ends. The grid pointer obtained before it stays usable for the setup below.
    canvas.add_widget(made.release(), QPoint(40, 60));
    grid->set_grid_rows(3);
    grid->cell(2, 1) = GridCell{.cell_type = "Button", .tag_name = "Pump.Run", .write_mode = "Toggle"};
    // The extra "blink" key plays no part in choosing a colour. It is there so that the final
    // comparison shows whole map entries surviving a save and a load.
    grid->cell(0, 0).color_map = json_loads(R"([{"value": "1", "color": "#ff0000", "blink": true}])");
    grid->_merges = {M{0, 1, 2, 2}};
    const Json first = canvas.to_dict();
    canvas.load_dict(first);
    ASSERT_EQ(canvas._widgets.size(), 1u);
    // Loading replaces the canvas's widgets, so the grid is looked up again and the earlier
    // pointer is not used after load_dict.
    auto* loaded = dynamic_cast<GridView*>(canvas._widgets.front());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->cell(2, 1).write_mode, "Toggle");
    EXPECT_EQ(json_dumps(canvas.to_dict()), json_dumps(first));

    // Tag values reach the cells through the canvas.
    canvas.update_tag("Pump.Run", Json(1));
    EXPECT_EQ(loaded->cell(2, 1)._value, 1.0);
    EXPECT_TRUE(canvas.all_tags().count("Pump.Run"));
}

// ---------------------------------------------------------------------------------------------
// Painting

// The pixel 3 px in from the cell's bottom-left corner, clear of the badge and the centred text.
QColor corner_pixel(const QImage& img, const GridView& g, int r, int c) {
    const QRectF rc = g._cell_rect(r, c);
    return pixel_at(img, static_cast<int>(rc.x() + 3), static_cast<int>(rc.y() + rc.height() - 3));
}

TEST_F(GridViewOnCanvas, RunModeBackgroundsAlternateAndFollowWritesAndTags) {
    auto* g = new GridView;
    canvas.add_widget(g);
    g->set_grid_rows(2);
    g->set_grid_cols(2);
    canvas.set_edit_mode(false);
    ASSERT_FALSE(g->edit_mode());
    QImage img = grab_image(g);
    // The backgrounds form a checkerboard: a cell whose row plus column is even gets the main
    // colour, an odd one the alternate. Cells (0, 0) and (1, 1) are therefore white.
    EXPECT_EQ(corner_pixel(img, *g, 0, 0), QColor("#FFFFFF"));
    EXPECT_EQ(corner_pixel(img, *g, 0, 1), QColor("#F4F7FC"));
    EXPECT_EQ(corner_pixel(img, *g, 1, 0), QColor("#F4F7FC"));
    EXPECT_EQ(corner_pixel(img, *g, 1, 1), QColor("#FFFFFF"));
    // The title band.
    EXPECT_EQ(pixel_at(img, 3, 3), QColor("#2563ab"));

    g->cell(0, 0).access = "Write";
    g->cell(0, 0).tag_name = "SP";
    g->cell(1, 1).access = "Write";  // no tag: plain
    g->cell(0, 1) = GridCell{.cell_type = "Button", .tag_name = "P", .access = "Write"};
    g->cell(1, 0).access = "Write";
    g->cell(1, 0).tag_name = "T";
    // An image is a snapshot, so each change to the cells needs a new grab before it can be
    // checked.
    img = grab_image(g);
    // The writable tint needs both Write access and a tag, and it alternates like the plain
    // background: (0, 0) gets the main tint and (1, 0) the alternate. Cell (1, 1) has access but
    // no tag and stays white.
    EXPECT_EQ(corner_pixel(img, *g, 0, 0), QColor("#FFF8E8"));
    EXPECT_EQ(corner_pixel(img, *g, 1, 0), QColor("#FEF3D8"));
    EXPECT_EQ(corner_pixel(img, *g, 1, 1), QColor("#FFFFFF"));
    EXPECT_NE(corner_pixel(img, *g, 0, 1), QColor("#FEF3D8")) << "a button never takes the writable tint";

    g->cell(0, 0).bg_color_tag = "B";
    g->cell(0, 0).color_map = json_loads(R"([{"value": "1", "color": "#ff0000"}])");
    // A colour chosen by the tag takes precedence over the writable tint. True matches the map's
    // "1"; the later false matches nothing, so the tint returns.
    canvas.update_tag("B", Json(true));
    img = grab_image(g);
    EXPECT_EQ(corner_pixel(img, *g, 0, 0), QColor("#FF0000"));
    canvas.update_tag("B", Json(false));
    EXPECT_EQ(corner_pixel(grab_image(g), *g, 0, 0), QColor("#FFF8E8"));
}

TEST(GridViewPaint, MergedRangeIsOneCellWithoutInnerLines) {
    GridView g;
    g.set_edit_mode(false);
    g.set_grid_rows(3);
    g.set_grid_cols(3);
    g.grid_color = "#000000";
    g.cell(0, 1).bg_color_tag = "B";  // a covered cell's settings stay hidden
    g.cell(0, 1).color_map = json_loads(R"([{"value": "1", "color": "#ff0000"}])");
    g.receive_tag("B", Json(1));
    // This image is the control: it shows the red cell and the divider before merging, so their
    // absence afterwards can only come from the merge.
    const QImage before = grab_image(&g);
    EXPECT_EQ(corner_pixel(before, g, 0, 1), QColor("#FF0000"));
    g._merges = {M{0, 0, 2, 2}};
    const QImage img = grab_image(&g);
    // Where the dividers of the covered cells were, the master's background runs through.
    const int x1 = static_cast<int>(g._col_edges()[1]);
    const int y1 = static_cast<int>(g._row_edges()[1]);
    // The first point lies on the divider between columns 0 and 1, 20 px above the bottom of row
    // 0. The next lies on the divider between rows 0 and 1, inside column 0. Both are inside the 2
    // by 2 range.
    EXPECT_EQ(pixel_at(img, x1, y1 - 20), QColor("#FFFFFF"));
    EXPECT_EQ(pixel_at(img, 20, y1), QColor("#FFFFFF"));
    EXPECT_EQ(corner_pixel(img, g, 1, 1), QColor("#FFFFFF")) << "the range is painted from its master";
    EXPECT_NE(pixel_at(before, x1, y1 - 20), QColor("#FFFFFF")) << "an unmerged divider is drawn";
    // The range's border to the right is still drawn.
    const int x2 = static_cast<int>(g._col_edges()[2]);
    EXPECT_NE(pixel_at(img, x2, y1 - 20), QColor("#FFFFFF"));
}

TEST(GridViewPaint, EditModeMarksTheSelectedCellsInsteadOfTheWidgetFrame) {
    GridView g;
    g.set_selected(true);
    const QImage widget_selected = grab_image(&g);
    // No cell selected: the widget's own frame (2 px blue) at its edge.
    EXPECT_EQ(pixel_at(widget_selected, 0, 80), QColor(0x25, 0x63, 0xab));

    // With a cell selected, the same edge pixel must lose the widget's blue and the amber frame
    // must appear just inside the cell's left side.
    g._selected_cell = CellPos{1, 1};
    QImage img = grab_image(&g);
    const QRectF rc = g._cell_rect(1, 1);
    EXPECT_NE(pixel_at(img, 0, 80), QColor(0x25, 0x63, 0xab));
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(rc.x() + 1.5), static_cast<int>(rc.center().y())),
                            QColor(0xf5, 0x9e, 0x0b), 40));
    EXPECT_EQ(pixel_at(img, static_cast<int>(rc.x() + 8), static_cast<int>(rc.bottom() - 8)), QColor("#FFFFFF"))
        << "a single cell is framed, not filled";

    // An anchor at (0, 0) with the selection at (1, 1) makes a range of four cells, which is
    // filled as well as framed. The probe is the point that was white for the single cell. Over
    // white, more red than blue means an amber tint.
    g._sel_anchor = CellPos{0, 0};
    img = grab_image(&g);
    const QColor filled = pixel_at(img, static_cast<int>(rc.x() + 8), static_cast<int>(rc.bottom() - 8));
    EXPECT_NE(filled, QColor("#FFFFFF"));
    EXPECT_GT(filled.red(), filled.blue()) << "amber tint";

    // Run mode with a remembered cell: no frame.
    g.set_edit_mode(false);
    img = grab_image(&g);
    EXPECT_EQ(pixel_at(img, static_cast<int>(rc.x() + 8), static_cast<int>(rc.bottom() - 8)), QColor("#FFFFFF"));
}

// The darkest pixel inside the rectangle, as a quick "something is drawn here" probe.
int darkest(const QImage& img, const QRect& r) {
    // QColor::value() is the largest of the three colour channels, so pure red or blue counts as
    // fully bright. The probe only finds dark grey or black drawing, which is why the cells tested
    // with it use "#000000". The rectangle is clipped to the image, and one with no pixels gives
    // 255.
    int v = 255;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            v = std::min(v, QColor::fromRgb(img.pixel(x, y)).value());
    return v;
}

TEST(GridViewPaint, CellContentByType) {
    GridView g;
    g.resize(400, 217);
    g.set_edit_mode(false);
    g.set_grid_rows(2);
    g.set_grid_cols(2);
    g.cell_bg = "#ffffff";
    g.alt_cell_bg = "#ffffff";
    // Indicator lit at the middle of its range.
    g.cell(0, 0) = GridCell{.cell_type = "Indicator", .tag_name = "L", .color = "#00ff00"};
    // Bar half full.
    g.cell(0, 1) = GridCell{.cell_type = "Bar", .tag_name = "L", .color = "#0000ff"};
    // Button active on its colour tag.
    g.cell(1, 0) = GridCell{.cell_type = "Button", .color_on = "#ff0000", .color_tag = "C"};
    g.cell(1, 1) = GridCell{.cell_type = "Button", .color = "#00ffff"};
    // One value drives both the indicator and the bar. It lies halfway in the default range, so it
    // lights the first and fills half of the second.
    g.receive_tag("L", Json(50));
    g.receive_tag("C", Json(1));
    const QImage img = grab_image(&g);
    const QRectF ind = g._cell_rect(0, 0);
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(ind.center().x()), static_cast<int>(ind.center().y())),
                            QColor(0, 255, 0), 10));
    const QRectF bar = g._cell_rect(0, 1);
    // The probe height is 4 px of margin plus 42.5% of the inner height. For a cell 108 px high
    // the inner height is 100, so it lies 46.5 px below the cell's top.
    const double bar_y = bar.y() + 4 + (bar.height() - 8) * 0.2 + (bar.height() - 8) * 0.225;
    // With the bar half full, a point a quarter of the way along is in the filled part, and one
    // three quarters along shows the empty track.
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(bar.x() + 4 + (bar.width() - 8) * 0.25), static_cast<int>(bar_y)),
                            QColor(0, 0, 255), 10));
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(bar.x() + 4 + (bar.width() - 8) * 0.75), static_cast<int>(bar_y)),
                            QColor(0xe2, 0xe8, 0xf0), 10));
    const QRectF on = g._cell_rect(1, 0);
    // The point 20 px right and 16 px down from the cell's corner lies on the button face. Tag C
    // is 1, so this button shows color_on; the one beside it has no colour tag and shows its
    // normal colour.
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(on.x() + 20), static_cast<int>(on.y() + 16)),
                            QColor(255, 0, 0), 10));
    const QRectF off = g._cell_rect(1, 1);
    EXPECT_TRUE(near_colour(pixel_at(img, static_cast<int>(off.x() + 20), static_cast<int>(off.y() + 16)),
                            QColor(0, 255, 255), 10));

    // A Value cell draws its number; a tagged Text cell without a value draws nothing.
    GridView t;
    t.set_edit_mode(false);
    t.set_grid_rows(1);
    t.set_grid_cols(2);
    t.cell_bg = t.alt_cell_bg = "#ffffff";
    t.cell(0, 0) = GridCell{.cell_type = "Text", .tag_name = "X", .label = "never shown", .color = "#000000"};
    t.cell(0, 1) = GridCell{.cell_type = "Value", .color = "#000000"};
    const QImage ti = grab_image(&t);
    // Shrinking by 6 px on each side keeps the dividers out of the probe, so a dark pixel can only
    // come from the cell's content.
    const QRect inner0 = t._cell_rect(0, 0).adjusted(6, 6, -6, -6).toRect();
    const QRect inner1 = t._cell_rect(0, 1).adjusted(6, 6, -6, -6).toRect();
    // Above 200 means nothing dark was drawn: a tagged Text cell does not fall back to its label
    // while it waits for a value. The untagged Value cell beside it draws text even without data.
    EXPECT_GT(darkest(ti, inner0), 200);
    EXPECT_LT(darkest(ti, inner1), 100);
    t.receive_tag("X", Json(70.0));
    EXPECT_LT(darkest(grab_image(&t), inner0), 100);
}

TEST(GridViewPaint, EditModeBadgeMarksAccess) {
    GridView g;
    g.set_grid_rows(1);
    g.set_grid_cols(3);
    g.cell(0, 0).access = "Write";
    g.cell(0, 2).cell_type = "Button";
    const QImage img = grab_image(&g);
    const int fs = 9;
    // This gives max(5, 9 - 2) = 7, so the probe lies 9 px below the cell's top. The 9 is a fixed
    // copy and does not follow the grid's font size; a changed default would move the badge away
    // from the probe.
    const int badge_fs = std::max(5, fs - 2);
    const auto badge_pixel = [&](int c) {
        const QRectF rc = g._cell_rect(0, c);
        // Clear of the divider highlight that runs along the cell's right edge.
        return pixel_at(img, static_cast<int>(rc.right() - 4), static_cast<int>(rc.y() + badge_fs + 2));
    };
    // Write access has an amber badge, the default access a grey-blue one, and a button does not
    // get the grey-blue one.
    EXPECT_EQ(badge_pixel(0), QColor("#f59e0b"));
    EXPECT_EQ(badge_pixel(1), QColor("#6680aa"));
    EXPECT_NE(badge_pixel(2), QColor("#6680aa"));
    g.set_edit_mode(false);
    const QImage run = grab_image(&g);
    const QRectF rc = g._cell_rect(0, 1);
    // Cell (0, 1) is an odd position, so without a badge the pixel shows the alternate background.
    EXPECT_EQ(pixel_at(run, static_cast<int>(rc.right() - 4), static_cast<int>(rc.y() + badge_fs + 2)),
              QColor(g.alt_cell_bg.c_str()))
        << "no badge in Run mode";
}

TEST(GridViewPaint, ACellThatCannotBePaintedIsSkipped) {
    GridView g;
    g.set_edit_mode(false);
    g.set_grid_rows(1);
    g.set_grid_cols(2);
    g.cell_bg = g.alt_cell_bg = "#ffffff";
    // A list holding bytes that are no UTF-8 has no text form: that cell cannot be painted.
    g.cell(0, 0) = GridCell{.cell_type = "Text", .tag_name = "X", .color = "#000000"};
    g.cell(0, 1) = GridCell{.cell_type = "Value", .color = "#000000"};
    // Delivering the value must succeed; the failure only comes when painting asks for its text.
    // It has to be caught within that cell, since Qt does not support exceptions leaving an event
    // handler.
    g.receive_tag("X", Json::array({std::string("\xff\xfe")}));
    const QImage img = grab_image(&g);
    EXPECT_LT(darkest(img, g._cell_rect(0, 1).adjusted(6, 6, -6, -6).toRect()), 100) << "the rest is painted";
    // The bad value is still stored, so a repaint meets the same failure again and must cope with
    // it as well.
    EXPECT_NO_THROW(grab_image(&g));
}

}  // namespace
}  // namespace velquor::test

namespace velquor::test {
namespace {

TEST(GridViewPaint, HandEditedExtremesPaintWithoutFailing) {
    GridView g;
    // NaN and Infinity are not standard JSON, but json_loads accepts them, as Python's reader
    // does. Both share lists have the right length, so they are kept instead of being replaced by
    // equal shares. The cells hold huge, negative and reversed numbers and an unknown type, none
    // of which may stop the load.
    g.from_dict(json_loads(R"({"grid_rows": 2, "grid_cols": 3, "col_fracs": [NaN, 0.5, Infinity],
        "row_fracs": [-1, 2], "cells": [[{"decimals": 400, "font_size": 1000000, "value_min": 5, "value_max": -5},
        {"cell_type": "Bar", "decimals": -3, "font_size": -40}, {"cell_type": "Indicator", "font_size": 3}],
        [{"cell_type": "Button", "font_size": 9223372036854775807}, {"cell_type": "Text", "label": "x"},
         {"cell_type": "Gauge", "label": "unknown type"}]]})"));
    g.receive_tag("", Json(std::numeric_limits<double>::quiet_NaN()));
    // The grid is painted in both modes because edit mode draws extra marks, such as the access
    // badges, from the same extreme font sizes.
    EXPECT_NO_THROW(grab_image(&g));
    g.set_edit_mode(false);
    EXPECT_NO_THROW(grab_image(&g));
    // Fractions are used as stored: the negative first row puts the second row's edge above it.
    EXPECT_EQ(g._cell_at(QPoint(5, 40)), (CellPos{1, 0}));
    // The saved record keeps what was loaded.
    EXPECT_EQ(g.to_dict()["cells"][0][0]["decimals"], 400);
}

}  // namespace
}  // namespace velquor::test
