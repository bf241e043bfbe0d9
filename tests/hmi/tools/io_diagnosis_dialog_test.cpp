// IO Diagnosis: the window, the tag list with its filter, live values and their colours, the
// staleness shading and the drag from the tag list onto the Watch Window.
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <cmath>
#include <limits>

#include "hmi/tags/cross_reference_dialog.h"
#include "io_diagnosis_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

using IoDiagnosis = IoDiagnosisFixture;

// Looks the name up in the dialog's own map, so it finds shown rows only. A tag that is filtered
// out or unknown gives -1, which is no valid row.
int row_of(const IODiagnosisDialog& d, const std::string& name) {
    const auto it = d._row_by_name.find(name);
    return it == d._row_by_name.end() ? -1 : it->second;
}

// Drops `text` on the Watch Window's viewport; whether the drop was accepted.
bool drop_text(IODiagnosisDialog& d, QMimeData* data) {
    // Item views receive drag and drop through their viewport, so the events go there and not to
    // the table. sendEvent delivers at once, which allows the accepted flag to be read straight
    // afterwards. The mime data stays with the caller.
    QWidget* vp = d._watch_table->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    // Qt sends no drop to a widget that refused the drag on entry, so the helper stops here as
    // well.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drop);
    return drop.isAccepted();
}

}  // namespace

TEST_F(IoDiagnosis, TheWindowIsANonModalPairOfTablesOverTheHandedList) {
    open();
    EXPECT_EQ(dlg->windowTitle(), "IO Diagnosis");
    EXPECT_FALSE(dlg->isModal());
    EXPECT_EQ(dlg->minimumSize(), QSize(760, 440));
    QStringList left, watch;
    for (int c = 0; c < dlg->_left_table->columnCount(); ++c) left << dlg->_left_table->horizontalHeaderItem(c)->text();
    for (int c = 0; c < dlg->_watch_table->columnCount(); ++c)
        watch << dlg->_watch_table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(left, QStringList({"Name", "Type", "Value", "Description"}));
    EXPECT_EQ(watch, QStringList({"Name", "Value", "Updated"}));
    // The rows keep the handed order, unsorted; the later of two records of a name owns it.
    ASSERT_EQ(dlg->_left_table->rowCount(), 10);
    EXPECT_EQ(to_std(left_cell(0, 0)->text()), "Valve");
    EXPECT_EQ(to_std(left_cell(8, 3)->text()), "second");
    // Rows 7 and 8 both carry the name Dup. The map holds one row per name, and the later one
    // wins.
    EXPECT_EQ(row_of(*dlg, "Dup"), 8);
    EXPECT_TRUE(dlg->_stale_timer->isActive());
    // One pass a second, so a row turns grey up to about a second after its value has become
    // stale.
    EXPECT_EQ(dlg->_stale_timer->interval(), 1000);
}

// The value is rounded to three decimals, then trailing zeros and a bare point go: 12.3456 gives
// 12.346, and 100.0 gives 100 because zeros before the point stay. -0.0004 rounds to -0.000 and
// keeps its sign as "-0". 1.0005 gives "1" because the nearest double lies just below it, while
// the double for 0.0005 lies just above and rounds up. Text passes through untouched, blanks
// included.
TEST_F(IoDiagnosis, ValuesAreWrittenInThreeDecimalsWithoutTrailingZeros) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<Json, std::string>> cases{
        {Json(), ""},           {2.50, "2.5"},        {1.0, "1"},           {100.0, "100"},
        {12.3456, "12.346"},    {0.0004, "0"},        {-0.0004, "-0"},      {0.0005, "0.001"},
        {1.0005, "1"},          {2.675, "2.675"},     {nan, "nan"},         {inf, "inf"},
        {-inf, "-inf"},         {1e20, "100000000000000000000"},           {true, "True"},
        {false, "False"},       {42, "42"},           {-7, "-7"},           {"on", "on"},
        {" 1 ", " 1 "},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fmt_io_value(value), text) << value.dump();
}

// Green and bold need a value of exactly 1, grey a value of exactly 0. 1.0000001 is displayed as
// "1" but stays in the plain colour. Text counts when it reads as a number, so " +1e0 " is on and
// "0.0" is off, while the words "on" and "True" are neither. The boolean true does count as on.
TEST_F(IoDiagnosis, ColoursFollowTheValueNotItsText) {
    struct Case {
        Json value;
        const char* text;
        const char* colour;
        bool bold;
    };
    const std::vector<Case> cases{
        {1, "1", "#16a34a", true},
        {0, "0", "#94a3b8", false},
        {2, "2", "#1e2d4a", false},
        {true, "True", "#16a34a", true},
        {"1", "1", "#16a34a", true},
        {"on", "on", "#1e2d4a", false},
        {1.0000001, "1", "#1e2d4a", false},
        {1.0, "1", "#16a34a", true},
        {false, "False", "#94a3b8", false},
        {"True", "True", "#1e2d4a", false},
        {" +1e0 ", " +1e0 ", "#16a34a", true},
        {"0.0", "0.0", "#94a3b8", false},
        {-0.0, "-0", "#94a3b8", false},
        {std::numeric_limits<double>::quiet_NaN(), "nan", "#1e2d4a", false},
        {"", "", "#1e2d4a", false},
        {Json(), "", "#1e2d4a", false},
    };
    // Motor_1 is the only pinned tag, so its Watch Window row is 0, and both tables can be checked
    // after each update.
    open(Json::object(), Json::array({"Motor_1"}));
    const int row = row_of(*dlg, "Motor_1");
    // One cell goes through every case in turn: each value sets colour and weight afresh.
    for (const Case& c : cases) {
        dlg->update_tag("Motor_1", c.value);
        for (QTableWidgetItem* cell : {left_cell(row, 2), watch_cell(0, 1)}) {
            EXPECT_EQ(to_std(cell->text()), c.text) << c.value.dump();
            EXPECT_EQ(cell->foreground().color(), QColor(c.colour)) << c.value.dump();
            EXPECT_EQ(cell->font().bold(), c.bold) << c.value.dump();
        }
    }
}

// The number is milliseconds since 1970. 86400000 + 3723000 is one day plus 1 h 2 min 3 s, shown
// day first as 02/01/1970 01:02:03. 0 and 1 look the same because fractions of a second are
// dropped. Numbers too large for a date fall back to their plain form, and booleans and text are
// not treated as times.
TEST_F(IoDiagnosis, DateTimeTagsShowTheirDateAndOtherwiseTheirPlainNumber) {
    const std::vector<std::pair<Json, std::string>> cases{
        {0, "01/01/1970 00:00:00"},
        {1, "01/01/1970 00:00:00"},
        {86400000 + 3723000, "02/01/1970 01:02:03"},
        {Json(std::int64_t{300000000000000000}), "300000000000000000"},
        {1e300, "1e+300"},
        {true, "True"},
        {"soon", "soon"},
    };
    open();
    const int row = row_of(*dlg, "Started");
    for (const auto& [value, text] : cases) {
        dlg->update_tag("Started", value);
        EXPECT_EQ(to_std(left_cell(row, 2)->text()), text) << value.dump();
        // The cases include 0, 1 and true, which would be grey or green on any other tag.
        EXPECT_EQ(left_cell(row, 2)->foreground().color(), QColor("#1e2d4a")) << "never an on/off state";
    }
}

// The filter is trimmed and ignores case, so "  MoToR " works like "motor". It finds Speed too,
// whose name doesn't contain the word, so another field matched. "comma" finds B,1 in the same
// way.
TEST_F(IoDiagnosis, TheFilterMatchesNameDescriptionOrTypeAndTheCountFollowsTheTotal) {
    struct Case {
        const char* filter;
        std::vector<std::string> rows;
        const char* count;
    };
    const std::vector<Case> cases{
        {"  MoToR ", {"Motor_1", "Speed"}, "2 of 10 tags"},
        {"rea", {"Speed", "Level"}, "2 of 10 tags"},
        {"comma", {"B,1"}, "1 of 10 tags"},
        {"nothing like it", {}, "0 of 10 tags"},
    };
    open();
    EXPECT_EQ(to_std(dlg->_count_lbl->text()), "10 of 10 tags");
    for (const Case& c : cases) {
        dlg->_filter->setText(c.filter);
        std::vector<std::string> shown;
        for (int r = 0; r < dlg->_left_table->rowCount(); ++r) shown.push_back(to_std(left_cell(r, 0)->text()));
        EXPECT_EQ(shown, c.rows) << c.filter;
        EXPECT_EQ(to_std(dlg->_count_lbl->text()), c.count) << c.filter;
        // Each filter rebuilds the table and renumbers its rows. A hidden tag left in the map
        // would point at a row that now belongs to another tag, and its next value would be
        // written there.
        EXPECT_EQ(dlg->_row_by_name.size(), c.rows.size()) << "only shown rows are mapped";
    }

    // Singular or plural follows the total, not the number shown: "0 of 1 tag", but "1 of 10 tags"
    // above.
    const std::vector<std::tuple<Json, const char*, const char*>> totals{
        {Json::array({{{"name", "Only"}}}), "", "1 of 1 tag"},
        {Json::array({{{"name", "Only"}}}), "x", "0 of 1 tag"},
        {Json::array(), "", "0 of 0 tags"},
    };
    for (const auto& [tags, filter, count] : totals) {
        open(Json::object(), Json::array(), tags);
        dlg->_filter->setText(filter);
        EXPECT_EQ(to_std(dlg->_count_lbl->text()), count);
    }
}

TEST_F(IoDiagnosis, TheKeyboardSetsTheFilterAndACancelLeavesIt) {
    open();
    dlg->_filter->setText("mot");
    // No answer has been set yet, so this first call acts as a cancel. The second call below
    // returns "valve".
    dlg->_open_filter_keyboard();  // cancelled
    EXPECT_EQ(dlg->_filter->text(), "mot");
    keyboard_answer = "valve";
    dlg->_open_filter_keyboard();
    ASSERT_EQ(keyboard_asks.size(), 2u);
    // The keyboard is handed the current filter as its starting text. That this is still "mot"
    // also confirms that the cancel changed nothing.
    EXPECT_EQ(keyboard_asks[1], std::pair(QString("Filter"), QString("mot")));
    EXPECT_EQ(dlg->_filter->text(), "valve");
    EXPECT_EQ(dlg->_left_table->rowCount(), 1);
}

TEST_F(IoDiagnosis, LiveValuesReachOnlyListedTagsAndHiddenRowsCatchUpWhenShown) {
    // The first argument is the cache of values known before the window opens. Ghost is in no tag
    // record, so its cached value has nowhere to show.
    open(Json{{"Speed", 12.5}, {"Ghost", 1}});
    EXPECT_EQ(to_std(left_cell(row_of(*dlg, "Speed"), 2)->text()), "12.5") << "the cache shows at once";
    EXPECT_TRUE(dlg->_updated_at.empty()) << "a cached value carries no time";

    dlg->update_tag("Nobody", 5);
    // Values for unlisted names are dropped, not stored, so names the window doesn't list can't
    // pile up in it.
    EXPECT_FALSE(dlg->_values.count("Nobody"));

    // Only the later of two rows of one name follows updates.
    dlg->update_tag("Dup", 3);
    EXPECT_EQ(to_std(left_cell(7, 2)->text()), "");
    EXPECT_EQ(to_std(left_cell(8, 2)->text()), "3");

    dlg->_filter->setText("Motor");
    // Valve has no row under this filter, but its value is still stored. Clearing the filter below
    // rebuilds the rows from the stored values, so True appears without another update.
    dlg->update_tag("Valve", true);
    for (int r = 0; r < dlg->_left_table->rowCount(); ++r)
        EXPECT_NE(to_std(left_cell(r, 2)->text()), "True") << "a hidden tag changes no visible cell";
    dlg->_filter->clear();
    EXPECT_EQ(to_std(left_cell(row_of(*dlg, "Valve"), 2)->text()), "True");

    // A value sent before a tag joins the list is not kept.
    dlg->update_tag("Pump", 4);
    Json tags = io_sample_tags();
    tags.push_back({{"name", "Pump"}, {"data_type", "INT"}});
    // The value 4 came before Pump was listed and was dropped, so the new row starts out empty and
    // fills with the next update.
    dlg->set_tags(tags);
    EXPECT_EQ(to_std(left_cell(row_of(*dlg, "Pump"), 2)->text()), "");
    dlg->update_tag("Pump", 4);
    EXPECT_EQ(to_std(left_cell(row_of(*dlg, "Pump"), 2)->text()), "4");
}

TEST_F(IoDiagnosis, SetTagsKeepsTheFilterTheValuesAndTheWatchWindow) {
    open(Json::object(), Json::array({"Valve", "Speed"}));
    dlg->update_tag("Valve", 1);
    dlg->_filter->setText("v");
    // The new list lacks Valve, which is pinned, and Started, the date tag. Of its two tags only
    // Vent contains a "v", hence one row of two.
    dlg->set_tags(Json::array({{{"name", "Speed"}, {"data_type", "REAL"}}, {{"name", "Vent"}, {"data_type", "BOOL"}}}));
    EXPECT_EQ(dlg->_filter->text(), "v");
    EXPECT_EQ(dlg->_left_table->rowCount(), 1);
    EXPECT_EQ(to_std(dlg->_count_lbl->text()), "1 of 2 tags");
    EXPECT_EQ(watch_names(), (std::vector<std::string>{"Valve", "Speed"})) << "a departed tag stays pinned";
    dlg->update_tag("Valve", 0);
    EXPECT_EQ(to_std(watch_cell(0, 1)->text()), "1") << "but receives no more values";
    // The set of date tags is rebuilt from the new list, which has none. Adding to the old set
    // would have left Started in it.
    EXPECT_TRUE(dlg->_dt_names.empty());
}

// A row is stale when its age is above 3 seconds: at exactly 3.0 it stays white, at 3.5 it is
// grey. A row that was never updated counts as stale.
TEST_F(IoDiagnosis, StaleRowsAreGreyedByTheAgeOfTheirLastUpdate) {
    const std::vector<std::tuple<const char*, std::optional<double>, const char*>> cases{
        {"Valve", 2.9, "#ffffff"},
        {"Motor_1", 3.0, "#ffffff"},
        {"Speed", 3.5, "#e8ecf3"},
        {"Level", std::nullopt, "#e8ecf3"},  // a cached value alone is no update
    };
    open(Json{{"Level", 4.0}}, Json::array({"Valve", "Motor_1", "Speed", "Level"}));
    // The clock is set by hand. Each tag is updated at the time of the pass minus its age, then
    // the clock moves to the pass itself, so the ages don't depend on how fast the test runs.
    const double pass = mono + 100.0;
    for (const auto& [name, age, colour] : cases) {
        if (!age) continue;
        mono = pass - *age;
        dlg->update_tag(name, 1);
    }
    mono = pass;
    dlg->_refresh_stale_styles();
    for (const auto& [name, age, colour] : cases) {
        const int row = dlg->_watch_row_by_name.at(name);
        for (int col = 0; col < 3; ++col) EXPECT_EQ(watch_cell(row, col)->background().color(), QColor(colour)) << name;
    }
    // An update edits the cells in place: the shading holds until the next pass.
    dlg->update_tag("Speed", 2);
    // Speed was pinned third, so it is watch row 2.
    EXPECT_EQ(watch_cell(2, 1)->background().color(), QColor("#e8ecf3"));
    dlg->_refresh_stale_styles();
    EXPECT_EQ(watch_cell(2, 1)->background().color(), QColor("#ffffff"));
    for (int r = 0; r < dlg->_left_table->rowCount(); ++r)
        EXPECT_EQ(left_cell(r, 2)->background().style(), Qt::NoBrush) << "the tag list is never greyed";
}

TEST_F(IoDiagnosis, EachUpdateCarriesTheTimeOfDayOfItsSecond) {
    open(Json::object(), Json::array({"Valve"}));
    EXPECT_EQ(to_std(watch_cell(0, 2)->text()), "\u2014");
    dlg->update_tag("Valve", 1);
    EXPECT_EQ(to_std(watch_cell(0, 2)->text()), "07:05:09");
    // 61 seconds after 07:05:09 is 07:06:10. The same value is sent again on purpose: the time
    // follows the arrival of an update, not a change of value.
    wall += 61;
    dlg->update_tag("Valve", 1);
    EXPECT_EQ(dlg->_updated_str.at("Valve"), "07:06:10");
    EXPECT_EQ(to_std(watch_cell(0, 2)->text()), "07:06:10");
    dlg->update_tag("Valve", Json());
    EXPECT_EQ(to_std(watch_cell(0, 1)->text()), "") << "no value still counts as an update";
}

TEST_F(IoDiagnosis, ADragCarriesTheCurrentRowsNameAndADropPinsItOnce) {
    open();
    QSignalSpy changed(dlg.get(), &IODiagnosisWindow::watch_list_changed);
    EXPECT_EQ(dlg->_left_table->drag_data(), nullptr) << "no current row, no drag";

    // Several rows selected: the current one alone, named by its user data.
    dlg->_left_table->selectRow(0);
    // Select together with Rows adds row 6 to the selection without clearing row 0. Two rows are
    // then selected, and only the current one may be dragged.
    dlg->_left_table->setCurrentCell(6, 1, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Makes the visible text differ from the stored name, so the drag can give "B,1" only if it
    // reads the user data.
    left_cell(6, 0)->setText("shown text");
    // drag_data() hands over a new object that the caller has to delete. The drops below only
    // borrow it.
    std::unique_ptr<QMimeData> data(dlg->_left_table->drag_data());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(data->text(), "B,1");

    EXPECT_TRUE(drop_text(*dlg, data.get()));
    // The second drop is accepted like the first but changes nothing: the tag stays pinned once
    // and the change signal is not sent again.
    EXPECT_TRUE(drop_text(*dlg, data.get()));
    EXPECT_EQ(watch_names(), std::vector<std::string>{"B,1"});
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(texts(changed[0][0]), std::vector<std::string>{"B,1"});

    // Any text is offered; only a listed tag's name pins anything.
    QMimeData foreign;
    foreign.setText("Not a tag");
    EXPECT_TRUE(drop_text(*dlg, &foreign));
    QMimeData no_text;
    // The bytes spell a listed tag, but under a format that is not text, so the drag is refused on
    // entry and the name is never looked at.
    no_text.setData("application/x-other", "Valve");
    EXPECT_FALSE(drop_text(*dlg, &no_text)) << "a drag without text is refused";
    EXPECT_EQ(dlg->_watch_table->rowCount(), 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(dlg->_left_table->acceptDrops());
}

TEST_F(IoDiagnosis, OnlyListedWatchNamesAreKeptAtConstruction) {
    open(Json::object(), Json::array({"Speed", "Gone", "Valve", "Speed"}));
    // Gone is not in the list and the second Speed is a repeat. Both are dropped and the rest keep
    // their order, which makes Valve row 1 and not row 2.
    EXPECT_EQ(dlg->_watch, (std::vector<std::string>{"Speed", "Valve"}));
    EXPECT_EQ(watch_names(), (std::vector<std::string>{"Speed", "Valve"}));
    EXPECT_EQ(dlg->_watch_row_by_name.at("Valve"), 1);
}

TEST_F(IoDiagnosis, TheTagListMenuPinsAndOpensTheCrossReference) {
    open(Json::object(), Json::array({"Valve"}));
    // Gives the centre of a cell in viewport coordinates, the ones the menu handler works with.
    // The window is shown next so that the cells have their final places.
    const auto pos_of = [&](int row, int col) { return dlg->_left_table->visualItemRect(left_cell(row, col)).center(); };
    dlg->show();

    dlg->_left_context_menu(pos_of(0, 3));  // on the Description of Valve, already pinned
    // Each pair is an entry's text and whether it is enabled. Adding is off because Valve is
    // already pinned, and the cross reference is off as long as no finder has been set.
    EXPECT_EQ(offered, (std::vector<std::pair<QString, bool>>{{"Add to Watch", false},
                                                               {QString::fromUtf8("Cross Reference 'Valve'\u2026"), false}}));
    choose = "Add to Watch";
    // Clicked in the Type column: the tag comes from the row, not from the text of the cell under
    // the pointer.
    dlg->_left_context_menu(pos_of(2, 1));
    EXPECT_EQ(watch_names(), (std::vector<std::string>{"Valve", "Speed"}));

    std::vector<std::string> asked;
    // Setting a finder is what enables the cross reference entry. It returns no hits here, and the
    // result dialog still opens.
    dlg->set_cross_reference_finder(
        [&](const std::string& tag) {
            asked.push_back(tag);
            return Json::array();
        },
        {});
    choose = QString::fromUtf8("Cross Reference 'Speed'\u2026");
    dlg->_left_context_menu(pos_of(2, 0));
    EXPECT_EQ(asked, std::vector<std::string>{"Speed"});
    EXPECT_EQ(dlg->findChildren<CrossReferenceDialog*>().size(), 1);

    offered.clear();
    // Leaves a single row, so a point near the bottom edge of the viewport lies below the last row
    // and belongs to no tag.
    dlg->_filter->setText("comma");
    dlg->_left_context_menu(QPoint(5, dlg->_left_table->viewport()->height() - 2));
    EXPECT_TRUE(offered.empty()) << "no menu below the rows";
}
