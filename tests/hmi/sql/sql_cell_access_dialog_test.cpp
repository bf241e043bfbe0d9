// The SQL cell / row access dialog: the entry list, the form's write-back, the access modes, the
// mapping table, catalogue loads and test reads through probes completed by hand, and one run
// against the TDS simulator.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QAbstractItemView>
#include <QTest>

#include <memory>
#include <set>
#include <stdexcept>

#include "session/sql/sql_cell_access.h"
#include "hmi/sql/sql_cell_access_dialog.h"
#include "session/sql/sql_client.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/logic_ui/logic_editor_test_support.h"
#include "peers/tds_sim.h"

using namespace velquor;
using namespace velquor::sql;
using logic::SqlFuture;
using logic::SqlResult;
using logic::SqlValue;

namespace {

// Builds an entry from the stock defaults and then lays `extra` over it, so a key in `extra`
// replaces the default and an unknown key is simply added. A test names just the fields it cares
// about. Tests that need keys to be absent write the Json by hand or erase them afterwards.
Json entry(std::int64_t id, const char* name, Json extra = Json::object()) {
    Json e = sql_cell_access::new_entry(id, name);
    for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
    return e;
}

// "A" comes first, which makes it the connection an entry without one is given. The two server
// values differ so that a test can tell from a probe's `cfg` which connection was used.
Json conns_ab() { return {{"A", {{"server", "a"}}}, {"B", {{"server", "b"}}}}; }

// Every probe the dialog starts, each answered by the test.
struct ProbeLog {
    // The arguments of one probe, kept as copies, plus the future the dialog is waiting on. The
    // future is shared, so the test can complete it at the moment it chooses and put other edits
    // between request and answer.
    struct Call {
        Json cfg;
        std::string query;
        std::vector<SqlValue> params;
        std::shared_ptr<SqlFuture> future;
    };
    // In start order. `answer` and `fail` complete the last element, so an earlier probe has to be
    // answered before the next one starts. The size also shows when a refused action started
    // nothing.
    std::vector<Call> calls;

    // The returned function holds `this`, so the log has to stay at its address and outlive the
    // dialog that calls it.
    Probe probe() {
        return [this](const Json& cfg, const std::string& query, std::vector<SqlValue> params) {
            calls.push_back({cfg, query, std::move(params), std::make_shared<SqlFuture>()});
            return calls.back().future;
        };
    }
    // Needs at least one recorded call, because `back()` on an empty vector is undefined. Setting
    // the result does not update the dialog at once: the watcher delivers it through the event
    // loop, so `settle()` follows before the outcome is checked.
    void answer(std::vector<std::vector<SqlValue>> rows) {
        SqlResult r;
        r.rows = std::move(rows);
        calls.back().future->set_result(std::move(r));
    }
    // Completes the newest probe with an exception. Its text is what the dialog appends to "Load
    // Tables failed: ", "Load Columns failed: " or "Failed: ".
    void fail(const std::string& text) {
        calls.back().future->set_failure(std::make_exception_ptr(std::runtime_error(text)));
    }
};

// The names differ in letter case on purpose: "Recipe1.Qty" beside "recipe1.name", and a bare
// "Qty" beside the prefixed one. The Match Tags test depends on this to show that the prefix
// decides and that case does not.
Json cell_tag_list() {
    Json tags = Json::array();
    for (const char* n : {"Recipe1.Qty", "recipe1.name", "Qty", "Pump.Run"}) tags.push_back({{"name", n}});
    return tags;
}

// Holds the dialog together with everything it refers to. The dialog edits `entries` in place and
// reads `conns` live, so a test can change either behind its back and look at the effect. The
// scripted prompts and the probe log replace message boxes and the database.
struct Dialog {
    // The lambdas set up here capture `this`, so the object must stay where it was constructed.
    // `entries` and `conns` are initialised before the body runs, which the dialog needs since it
    // gets references to them.
    explicit Dialog(Json initial, Json connections = conns_ab()) : entries(std::move(initial)), conns(std::move(connections)) {
        d = std::make_unique<SqlCellAccessDialog>(entries, conns, [] { return cell_tag_list(); });
        d->prompts = script.prompts();
        d->probe = probes.probe();
        // Stands in for running the tag browser modally: it works on the browser's list directly
        // and returns the dialog result at once. Any other kind of dialog arriving here fails the
        // test and counts as rejected.
        script.modal = [this](QDialog* dialog) {
            auto* b = dynamic_cast<TagBrowserDialog*>(dialog);
            EXPECT_TRUE(b);
            if (!b) return 0;
            // Has to be read before the loop below changes the selection, as it records what the
            // browser offered by itself.
            preselected = b->_list->currentItem() ? b->_list->currentItem()->data(Qt::UserRole).toString() : QString();
            // An empty `pick` plays the user who cancels.
            if (pick.isEmpty()) return static_cast<int>(QDialog::Rejected);
            // Every item is set, not just the wanted one, so a tag that was preselected is
            // deselected unless it is the pick.
            for (int i = 0; i < b->_list->count(); ++i)
                b->_list->item(i)->setSelected(b->_list->item(i)->data(Qt::UserRole).toString() == pick);
            b->_accept_selection();
            return b->result();
        };
    }
    // A button's own state, whatever the pane around it.
    static bool usable(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }
    // Waits until the watcher has delivered every answered probe.
    void settle() {
        // Polls for at most 100 × 20 ms, about two seconds. Each button is disabled while its own
        // request runs, so all three being usable means that no answer is outstanding. Running out
        // of time is not reported here; the expectations after the call then see the old state.
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(20);
            if (usable(d->_btn_tables) && usable(d->_btn_cols) && usable(d->_btn_test)) return;
        }
    }
    QString db_status() const { return d->_db_status->text(); }
    QString db_style() const { return d->_db_status->styleSheet(); }

    // Declared before `d`, and so destroyed after it. The same holds for `conns`, `script` and
    // `probes`, which the dialog's references and callbacks reach into.
    Json entries;
    Json conns;
    test::ScriptedPrompts script;
    ProbeLog probes;
    // The tag the scripted browser chooses; empty means cancel.
    QString pick;
    // The tag that was current when the browser last opened, or empty if none was.
    QString preselected;
    std::unique_ptr<SqlCellAccessDialog> d;
};

// A status is compared by its whole style sheet, so a test can tell success, error and progress
// apart even where the wording would not.
const QString OK = QString::fromUtf8(OK_SS);
const QString ERR = QString::fromUtf8(ERR_SS);
const QString INFO = QString::fromUtf8(INFO_SS);

TEST(SqlCellAccessDialog, OpeningCompletesEntriesWithoutChangingAndShowsTheFirst) {
    // Written by hand and not through `entry()`, because the missing keys are what is tested:
    // opening has to supply them in the caller's Json without reporting a change.
    Json raw = Json::array({{{"cell_id", 1}, {"name", "Pump A"}, {"connection", "B"}, {"table", "dbo.Orders"}},
                            {{"cell_id", 2}, {"name", "Pump B"}, {"connection", "A"}, {"enabled", false}},
                            {{"cell_id", 3}, {"name", "Pump C"}, {"connection", "A"}}});
    Dialog t(raw);
    EXPECT_FALSE(t.d->changed);
    EXPECT_EQ(t.entries[0]["mode"], "cell");  // completed in place
    EXPECT_EQ(t.entries[0]["row_id_tag"], "");
    EXPECT_EQ(t.d->_list->count(), 3);
    EXPECT_EQ(t.d->_list->currentRow(), 0);
    EXPECT_EQ(t.d->_list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(t.d->_name->text(), QStringLiteral("Pump A"));
    EXPECT_EQ(t.d->_conn->currentText(), QStringLiteral("B"));
    EXPECT_EQ(t.d->_table->currentText(), QStringLiteral("dbo.Orders"));
    EXPECT_TRUE(t.d->_right->isEnabled());
    EXPECT_EQ(t.db_status(), QString());
    EXPECT_EQ(t.d->windowTitle(), QStringLiteral("SQL Cell / Row Access"));
    EXPECT_EQ(t.d->minimumSize(), QSize(900, 560));

    // An index out of range is pulled to the nearest end: 7 with three rows selects row 2, and -1
    // selects row 0.
    t.d->_refresh_list(7);
    EXPECT_EQ(t.d->_list->currentRow(), 2);
    t.d->_refresh_list(-1);
    EXPECT_EQ(t.d->_list->currentRow(), 0);
    t.d->_list->setCurrentRow(1);
    t.d->_list->setCurrentRow(0);
    EXPECT_FALSE(t.d->changed);  // selecting back and forth changes nothing

    // With neither entries nor connections the form has nothing to write to. It is disabled, shows
    // defaults, and the status points to the place where a connection is added.
    Dialog empty(Json::array(), Json::object());
    EXPECT_EQ(empty.d->_list->currentRow(), -1);
    EXPECT_FALSE(empty.d->_right->isEnabled());
    EXPECT_TRUE(empty.d->_enabled->isChecked());  // a new entry's defaults, greyed out
    EXPECT_EQ(empty.db_status(), QStringLiteral("No SQL connections yet -- add one in Project → SQL Connections…"));
    EXPECT_EQ(empty.db_style(), ERR);
    empty.d->reject();
    EXPECT_FALSE(empty.d->changed);
}

TEST(SqlCellAccessDialog, StartSizeFollowsTheScreen) {
    // The size is 92 % of the screen, capped at 1040 × 900. A 1000 × 700 screen gives 920 × 644,
    // while 2560 × 1440 would give about 2355 × 1325 and is capped on both sides. Without a screen
    // the cap itself is used. For 900 × 600 the result is 828 × 552, below the dialog's own
    // minimum, so this function does not apply that minimum.
    const std::vector<std::pair<std::optional<QSize>, QSize>> cases = {
        {std::nullopt, {1040, 900}}, {QSize(1000, 700), {920, 644}}, {QSize(900, 600), {828, 552}},
        {QSize(2560, 1440), {1040, 900}}};
    for (const auto& [screen, size] : cases) EXPECT_EQ(cell_access_start_size(screen), size);
}

TEST(SqlCellAccessDialog, ListChecksAndTheEnabledBoxStayInStep) {
    Dialog t(Json::array({entry(1, "a", {{"connection", "A"}}), entry(2, "b", {{"connection", "A"}})}));
    // Row 1 is ticked off while row 0 is selected. The write has to go to the entry of the clicked
    // row, and the form must not follow it.
    t.d->_list->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(t.entries[1]["enabled"], false);
    EXPECT_TRUE(t.d->changed);
    EXPECT_TRUE(t.d->_enabled->isChecked());  // the form shows entry 0

    // Reset so that the next expectation proves the second click set the flag again.
    t.d->changed = false;
    t.d->_list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(t.entries[0]["enabled"], false);
    EXPECT_FALSE(t.d->_enabled->isChecked());
    EXPECT_TRUE(t.d->changed);
    // Changing an item's text raises the same item signal as changing its check mark, so the
    // handler must not take this as an edit of the entry.
    t.d->_list->item(0)->setText(QStringLiteral("renamed in the list"));  // not a check change
    EXPECT_EQ(t.entries[0]["name"], "a");

    // The opposite direction: the form's box writes the entry and also updates the check mark in
    // the list.
    t.d->_enabled->setChecked(true);
    EXPECT_EQ(t.entries[0]["enabled"], true);
    EXPECT_EQ(t.d->_list->item(0)->checkState(), Qt::Checked);
}

TEST(SqlCellAccessDialog, FieldEditsAreStoredTrimmedAndOnlyWhenTheyDiffer) {
    Dialog t(Json::array({entry(1, "Pump A", {{"connection", "A"}})}));
    // The surrounding blanks are dropped on the way into the entry, for the editable combo boxes
    // as for the tag fields below.
    t.d->_table->setEditText(QStringLiteral("  dbo.Orders "));
    EXPECT_EQ(t.entries[0]["table"], "dbo.Orders");
    EXPECT_TRUE(t.d->changed);
    t.d->_tag_edits.at("value_tag")->setText(QStringLiteral(" Qty "));
    EXPECT_EQ(t.entries[0]["value_tag"], "Qty");
    t.d->_insert->setChecked(true);
    EXPECT_EQ(t.entries[0]["insert_if_missing"], true);

    t.d->changed = false;
    // `_set` compares before it writes, so storing an equal value leaves the `changed` flag alone.
    t.d->_set("table", "dbo.Orders");  // the value it already holds
    EXPECT_FALSE(t.d->changed);
    // Absent and empty are kept apart: the empty string is written and counted as a change,
    // although the form would look the same either way.
    t.entries[0].erase("column");
    t.d->_set("column", "");  // an absent key differs from every value
    EXPECT_TRUE(t.d->changed);
    EXPECT_EQ(t.entries[0]["column"], "");

    // Unlike the other fields, the name is not trimmed, and the list item repeats it exactly, even
    // when it is empty.
    t.d->_name->setText(QStringLiteral(" Pump 1 "));  // names are kept as typed
    EXPECT_EQ(t.entries[0]["name"], " Pump 1 ");
    EXPECT_EQ(t.d->_list->item(0)->text(), QStringLiteral(" Pump 1 "));
    t.d->_name->clear();
    EXPECT_EQ(t.entries[0]["name"], "");
    EXPECT_EQ(t.d->_list->item(0)->text(), QString());

    t.pick = QStringLiteral("Pump.Run");
    // Typed first so that the browser has a current tag to open on. The pick then replaces it
    // through the same write path as typing.
    t.d->_tag_edits.at("read_trigger_tag")->setText(QStringLiteral("Qty"));
    t.d->_tag_row_widgets.at("read_trigger_tag")->findChild<QPushButton*>()->click();
    EXPECT_EQ(t.preselected, QStringLiteral("Qty"));  // the field's tag is offered first
    EXPECT_EQ(t.entries[0]["read_trigger_tag"], "Pump.Run");
    t.pick.clear();  // cancelled
    t.d->_tag_row_widgets.at("read_trigger_tag")->findChild<QPushButton*>()->click();
    EXPECT_EQ(t.entries[0]["read_trigger_tag"], "Pump.Run");
}

TEST(SqlCellAccessDialog, SelectingGivesAnEntryWithoutConnectionTheFirstOne) {
    // "Gone" is not among the project's connections. It is appended after "A" and "B" as a third
    // item, so showing the entry does not silently move it to another server.
    Dialog t(Json::array({entry(1, "a", {{"connection", "Gone"}}), entry(2, "b")}));
    EXPECT_EQ(t.d->_conn->count(), 3);
    EXPECT_EQ(t.d->_conn->itemText(2), QStringLiteral("Gone"));
    EXPECT_EQ(t.d->_conn->currentText(), QStringLiteral("Gone"));
    EXPECT_EQ(t.entries[0]["connection"], "Gone");
    EXPECT_FALSE(t.d->changed);
    // Entry 2 has no connection, so selecting it stores the first one, "A". That is a real write
    // and therefore sets `changed`, unlike the unknown name above, which is kept.
    t.d->_list->setCurrentRow(1);
    EXPECT_EQ(t.entries[1]["connection"], "A");
    EXPECT_TRUE(t.d->changed);

    // With no connections there is no first one to give, so the field stays empty and nothing
    // counts as changed.
    Dialog bare(Json::array({entry(1, "a")}), Json::object());
    EXPECT_EQ(bare.entries[0]["connection"], "");
    EXPECT_FALSE(bare.d->changed);
}

TEST(SqlCellAccessDialog, NextIdTakesTheLargestStoredId) {
    // The next id is the largest stored id plus one, not the number of entries plus one: 1, 5, 3
    // gives 6. Text holding a number counts, so "7" beside 2.9 gives 8, and fractions are cut, so
    // 2.9 counts as 2 and gives 3. Values that are no number do not raise the result, which starts
    // at 1.
    const std::vector<std::pair<Json, std::int64_t>> cases = {
        {Json::array(), 1},
        {Json::array({{{"cell_id", 1}}, {{"cell_id", 5}}, {{"cell_id", 3}}}), 6},
        {Json::array({{{"cell_id", "7"}}, {{"cell_id", 2.9}}}), 8},
        {Json::array({{{"cell_id", -4.5}}, {{"cell_id", 2.9}}}), 3},
        {Json::array({{{"cell_id", "x"}}, {{"cell_id", nullptr}}}), 1},
    };
    for (const auto& [ids, next] : cases) {
        Dialog t(ids, Json::object());
        EXPECT_EQ(t.d->_next_id(), next) << ids.dump();
    }
}

TEST(SqlCellAccessDialog, AddDuplicateAndDelete) {
    Dialog t(Json::array());
    t.d->_add();
    ASSERT_EQ(t.entries.size(), 1u);
    EXPECT_EQ(t.entries[0]["cell_id"], 1);
    EXPECT_EQ(t.entries[0]["name"], "SQL Cell 1");
    EXPECT_EQ(t.entries[0]["connection"], "A");
    // The new name is fully selected, so typing replaces it straight away.
    EXPECT_EQ(t.d->_name->selectedText(), QStringLiteral("SQL Cell 1"));
    EXPECT_TRUE(t.d->_right->isEnabled());

    // These writes bypass the dialog, so `_refresh_list(0)` below is needed before the form shows
    // them. Each tag gets a value naming its own key, which makes a cleared or swapped tag in the
    // copy easy to see.
    t.entries[0]["name"] = "Pump A";
    for (std::string_view key : sql_cell_access::TAG_KEYS) t.entries[0][std::string(key)] = "T." + std::string(key);
    t.entries[0]["mappings"] = Json::array({sql_cell_access::new_mapping("Qty", "Q")});
    t.d->_refresh_list(0);
    t.d->_duplicate();
    ASSERT_EQ(t.entries.size(), 2u);
    const Json& copy = t.entries[1];
    EXPECT_EQ(copy["cell_id"], 2);
    EXPECT_EQ(copy["name"], "Pump A (copy)");
    // The trigger and acknowledge tags come out blank in the copy, while the other four tags are
    // carried over.
    for (const char* key : {"read_trigger_tag", "write_trigger_tag", "read_ack_tag", "write_ack_tag"})
        EXPECT_EQ(copy[key], "") << key;
    for (const char* key : {"row_id_tag", "value_tag", "column_tag", "error_tag"})
        EXPECT_EQ(copy[key], std::string("T.") + key) << key;
    EXPECT_EQ(t.d->_list->currentRow(), 1);
    // Duplicating selected the copy, so this edit goes to entry 1. The mappings must be copied in
    // depth, or the source's column would change as well.
    t.d->_map_table->item(0, 0)->setText(QStringLiteral("Other"));
    EXPECT_EQ(t.entries[1]["mappings"][0]["column"], "Other");
    EXPECT_EQ(t.entries[0]["mappings"][0]["column"], "Qty");  // the source keeps its own

    // Adding also selects the new entry, which is why the question below names "SQL Cell 3".
    t.d->_add();  // three entries, ids 1, 2, 3
    t.d->changed = false;
    // Scripted answers to the yes/no questions: first a refusal, which must leave both the list
    // and `changed` as they were.
    t.script.yes_no = {false};
    t.d->_delete();
    EXPECT_EQ(t.entries.size(), 3u);
    EXPECT_FALSE(t.d->changed);
    EXPECT_EQ(t.script.seen.back().title, "Delete SQL Cell Access");
    EXPECT_EQ(t.script.seen.back().text, "Delete \"SQL Cell 3\"?");
    t.script.yes_no = {true};
    t.d->_delete();
    EXPECT_EQ(t.entries.size(), 2u);
    // The deleted row was the last one, so the selection falls back to the new last row and the
    // form shows that entry.
    EXPECT_EQ(t.d->_list->currentRow(), 1);
    EXPECT_EQ(t.d->_name->text(), QStringLiteral("Pump A (copy)"));
    // Ids 1 and 2 are left, so the largest plus one is 3 again.
    t.d->_add();
    EXPECT_EQ(t.entries[2]["cell_id"], 3);  // the freed id is given out again

    Dialog one(Json::array({entry(1, "only")}));
    one.script.yes_no = {true};
    one.d->_delete();
    EXPECT_TRUE(one.entries.empty());
    EXPECT_EQ(one.d->_list->currentRow(), -1);
    EXPECT_FALSE(one.d->_right->isEnabled());
    // With nothing selected both actions do nothing.
    one.d->_duplicate();
    one.d->_delete();
    EXPECT_TRUE(one.entries.empty());
}

TEST(SqlCellAccessDialog, AccessModeSwitchesTheForm) {
    // The third entry has "Row" with a capital letter. The comparison is exact, so it gets the
    // cell layout, and its stored text stays as it is.
    Json rows = Json::array({entry(1, "row", {{"connection", "A"}, {"mode", "row"}, {"column_tag", "CT"}}),
                             entry(2, "cell", {{"connection", "A"}}),
                             entry(3, "odd", {{"connection", "A"}, {"mode", "Row"}})});
    Dialog t(rows);
    // Takes the mapping box as the sign of row mode and checks that every other part of the form
    // agrees with it. `isHidden()` is used because the dialog is never shown here, and
    // `isVisible()` would then be false in both modes.
    auto layout_is_row = [&] {
        const bool row = !t.d->_box_map->isHidden();
        EXPECT_EQ(t.d->_f_db->isRowVisible(t.d->_column), !row);
        EXPECT_EQ(t.d->_f_db->isRowVisible(t.d->_tag_row_widgets.at("column_tag")), !row);
        EXPECT_EQ(t.d->_f_tags->isRowVisible(t.d->_tag_row_widgets.at("value_tag")), !row);
        EXPECT_EQ(t.d->_f_tags->isRowVisible(t.d->_tag_row_widgets.at("row_id_tag")), true);
        EXPECT_EQ(t.d->_btn_test->text(), row ? QStringLiteral("Test Read Row") : QStringLiteral("Test Read"));
        // The spacer takes the spare height only in cell mode, when the mapping box is hidden.
        EXPECT_EQ(t.d->_rl->stretch(t.d->_stretch_index), row ? 0 : 1);
        return row;
    };
    EXPECT_TRUE(layout_is_row());
    t.d->_list->setCurrentRow(1);
    EXPECT_FALSE(layout_is_row());
    t.d->_list->setCurrentRow(2);
    EXPECT_FALSE(layout_is_row());
    EXPECT_EQ(t.entries[2]["mode"], "Row");
    EXPECT_FALSE(t.d->changed);

    // Index 0 is cell mode and index 1 is row mode. A choice by the user is what replaces the odd
    // "Row" with "row".
    t.d->_mode->setCurrentIndex(1);
    EXPECT_EQ(t.entries[2]["mode"], "row");
    EXPECT_TRUE(t.d->changed);
    EXPECT_TRUE(layout_is_row());

    t.d->_list->setCurrentRow(0);
    t.d->_mode->setCurrentIndex(0);
    EXPECT_EQ(t.d->_tag_edits.at("column_tag")->text(), QStringLiteral("CT"));  // hidden fields keep their value
    EXPECT_EQ(t.entries[0]["column_tag"], "CT");
}

TEST(SqlCellAccessDialog, MappingTableShowsAndWritesBackByRow) {
    // The arguments are column, tag, read and write; both flags are true when left out, as in the
    // second mapping.
    Json mappings = Json::array({sql_cell_access::new_mapping("Qty", "", true, false),
                                 sql_cell_access::new_mapping("Name", "T.Name")});
    Dialog t(Json::array({entry(1, "r", {{"connection", "A"}, {"mode", "row"}, {"mappings", mappings}})}));
    QTableWidget* table = t.d->_map_table;
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Qty"));
    EXPECT_EQ(table->item(0, 1)->text(), QString());
    EXPECT_EQ(table->item(0, 2)->checkState(), Qt::Checked);
    EXPECT_EQ(table->item(0, 3)->checkState(), Qt::Unchecked);
    EXPECT_EQ(table->item(0, 2)->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    EXPECT_TRUE(table->item(0, 0)->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(t.d->changed);

    // The edit is trimmed before it is compared, so " Name " equals the stored "Name" and nothing
    // is written.
    table->item(1, 0)->setText(QStringLiteral(" Name "));  // the same value once trimmed
    EXPECT_FALSE(t.d->changed);
    table->item(0, 0)->setText(QStringLiteral(" Qty2 "));
    EXPECT_EQ(t.entries[0]["mappings"][0]["column"], "Qty2");
    // Just the stored value is trimmed; the cell keeps the text as typed.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral(" Qty2 "));
    EXPECT_TRUE(t.d->changed);
    table->item(0, 3)->setCheckState(Qt::Checked);
    EXPECT_EQ(t.entries[0]["mappings"][0]["write"], true);
    // The box on screen is still checked, so unchecking it does raise a signal. The stored flag is
    // now absent, and the handler has to write an explicit false and not treat absent as already
    // false.
    t.entries[0]["mappings"][1].erase("write");
    table->item(1, 3)->setCheckState(Qt::Unchecked);  // a missing flag differs from false too
    EXPECT_EQ(t.entries[0]["mappings"][1]["write"], false);

    t.pick = QStringLiteral("Recipe1.Qty");
    // Only the tag column, 1, opens the browser. `pick` is set beforehand, so a browser opened
    // from one of these columns would leave a visible tag behind.
    for (int column : {0, 2, 3}) t.d->_on_map_double_clicked(0, column);
    EXPECT_EQ(t.entries[0]["mappings"][0]["tag"], "");
    t.d->_on_map_double_clicked(1, 1);
    EXPECT_EQ(t.entries[0]["mappings"][1]["tag"], "Recipe1.Qty");
    EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("Recipe1.Qty"));
    t.pick.clear();
    t.d->_on_map_double_clicked(1, 1);
    EXPECT_EQ(t.entries[0]["mappings"][1]["tag"], "Recipe1.Qty");
}

TEST(SqlCellAccessDialog, MappingAddAndRemove) {
    Dialog t(Json::array({entry(1, "r", {{"connection", "A"}, {"mode", "row"}})}));
    // An entry without the key is accepted: adding a mapping has to create the array first.
    t.entries[0].erase("mappings");
    t.d->_map_add();
    EXPECT_EQ(t.entries[0]["mappings"], Json::array({sql_cell_access::new_mapping()}));
    EXPECT_TRUE(t.d->changed);
    ASSERT_EQ(t.d->_map_table->rowCount(), 1);
    // An open cell editor is a child of the table's viewport, so finding a line edit there proves
    // that the new row is ready for typing.
    EXPECT_NE(t.d->_map_table->viewport()->findChild<QLineEdit*>(), nullptr);  // the column cell is open
    EXPECT_EQ(t.d->_map_table->currentRow(), 0);
    EXPECT_EQ(t.d->_map_table->currentColumn(), 0);

    // Taken after `_map_add()`, which is what put the member back. The array is then replaced
    // behind the dialog, so the table must be refilled by hand before its row numbers match again.
    Json& maps = t.entries[0]["mappings"];
    maps = Json::array();
    for (const char* c : {"m0", "m1", "m2", "m3"}) maps.push_back(sql_cell_access::new_mapping(c));
    t.d->_fill_map_table();
    t.d->changed = false;
    t.d->_map_table->clearSelection();
    // Removal follows the selected rows, so without a selection it must not fall back on some
    // current row.
    t.d->_map_remove();  // nothing selected
    EXPECT_EQ(t.entries[0]["mappings"].size(), 4u);
    EXPECT_FALSE(t.d->changed);
    t.d->_map_table->selectRow(1);
    // Adds row 3 to the selected row 1, leaving a gap between them. Deleting row 1 first would
    // move "m3" to index 2, so the removal must allow for the shift; "m0" and "m2" are what must
    // remain.
    t.d->_map_table->selectionModel()->select(t.d->_map_table->model()->index(3, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.d->_map_remove();
    EXPECT_EQ(t.entries[0]["mappings"], Json::array({sql_cell_access::new_mapping("m0"), sql_cell_access::new_mapping("m2")}));
    EXPECT_EQ(t.d->_map_table->rowCount(), 2);
    EXPECT_TRUE(t.d->changed);

    // Rebuilding leaves the guard as it found it.
    t.d->_loading = true;
    // Filling the table sets the flag for its own time and then restores the former value. If it
    // ended by clearing the flag, a caller that is itself still loading would lose its guard
    // halfway.
    t.d->_fill_map_table();
    EXPECT_TRUE(t.d->_loading);
    t.d->_loading = false;
    t.d->_fill_map_table();
    EXPECT_FALSE(t.d->_loading);
}

TEST(SqlCellAccessDialog, MapAllColumnsLoadsFirstAndKeepsTheKeyReadOnly) {
    Dialog t(Json::array({entry(1, "r", {{"connection", "A"}, {"mode", "row"}, {"table", "dbo.Orders"},
                                         {"key_column", "orderid"}})}));
    // No columns are known yet, so this call starts a load and notes in `_map_after_load` that the
    // mapping is to follow. The rows are added when the answer arrives.
    t.d->_map_all_columns();
    ASSERT_EQ(t.probes.calls.size(), 1u);  // no columns yet: load them first
    EXPECT_TRUE(t.d->_map_after_load);
    EXPECT_FALSE(t.d->_btn_cols->isEnabled());
    t.probes.answer({{std::string("OrderID"), std::string("int")}, {std::string("Qty"), std::string("decimal")}});
    t.settle();
    EXPECT_FALSE(t.d->_map_after_load);
    // The key column was typed as "orderid" and the server says "OrderID". They are matched
    // without regard to case, so this column gets write = false while "Qty" may be written.
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(t.entries[0]["mappings"].dump(),
              R"([{"column":"OrderID","tag":"","read":true,"write":false},{"column":"Qty","tag":"","read":true,"write":true}])");
    EXPECT_EQ(t.d->_map_table->rowCount(), 2);
    EXPECT_TRUE(t.d->changed);
    EXPECT_EQ(t.db_status(), QStringLiteral("Added 2 column(s) to the mapping. Now fill in the tags (Match Tags… does it by name)."));

    t.d->changed = false;
    // The mapping now says "QTY" where the loaded column is "Qty". That counts as mapped already,
    // so nothing is added, and since the columns still belong to this table no second probe
    // starts.
    t.entries[0]["mappings"][1]["column"] = "QTY";
    t.d->_map_all_columns();  // the loaded columns are mapped, whatever their letter case
    EXPECT_EQ(t.probes.calls.size(), 1u);
    EXPECT_EQ(t.entries[0]["mappings"].size(), 2u);
    EXPECT_FALSE(t.d->changed);
    EXPECT_EQ(t.db_status(), QStringLiteral("Added 0 column(s) to the mapping. Now fill in the tags (Match Tags… does it by name)."));
    EXPECT_EQ(t.db_style(), OK);
}

TEST(SqlCellAccessDialog, MapAllColumnsNeverMapsAnotherTablesColumns) {
    Dialog t(Json::array({entry(1, "orders", {{"connection", "A"}, {"mode", "row"}, {"table", "dbo.Orders"}}),
                          entry(2, "parts", {{"connection", "A"}, {"mode", "row"}, {"table", "dbo.Parts"}})}));
    // A plain load, without the wish to map. It leaves columns of dbo.Orders in the dialog, which
    // must not be used for the entry selected next.
    t.d->_load_columns();
    t.probes.answer({{std::string("OrderID"), std::string("int")}});
    t.settle();
    t.d->_list->setCurrentRow(1);
    t.d->_map_all_columns();
    ASSERT_EQ(t.probes.calls.size(), 2u);  // loads the columns of dbo.Parts instead
    // The table name comes first and the schema second, in the order of the placeholders in the
    // query.
    EXPECT_EQ(t.probes.calls[1].params, (std::vector<SqlValue>{std::string("Parts"), std::string("dbo")}));
    EXPECT_TRUE(t.entries[1]["mappings"].empty());
    t.probes.answer({{std::string("PartNo"), std::string("nvarchar")}});
    t.settle();
    ASSERT_EQ(t.entries[1]["mappings"].size(), 1u);
    EXPECT_EQ(t.entries[1]["mappings"][0]["column"], "PartNo");
    // The first entry stays unmapped, because loading columns alone does not add mappings.
    EXPECT_TRUE(t.entries[0]["mappings"].empty());
}

TEST(SqlCellAccessDialog, PendingMapAllColumnsEndsWithTheNextCompletedLoad) {
    Dialog t(Json::array({entry(1, "r", {{"connection", "A"}, {"mode", "row"}})}));
    // The wish is recorded before the table name is checked, so it outlives this refusal and is
    // carried out by the ordinary load further down.
    t.d->_map_all_columns();  // no table: nothing starts, the wish stays
    EXPECT_TRUE(t.probes.calls.empty());
    EXPECT_EQ(t.db_status(), QStringLiteral("Enter or pick a Table first."));
    EXPECT_TRUE(t.d->_map_after_load);
    t.d->_table->setEditText(QStringLiteral("Orders"));
    t.d->_load_columns();  // the Load Columns button
    t.probes.answer({{std::string("Qty"), std::string("int")}});
    t.settle();
    EXPECT_EQ(t.entries[0]["mappings"].size(), 1u);
    EXPECT_FALSE(t.d->_map_after_load);

    // Another table name makes the loaded columns unusable, so the next call has to load again. A
    // failed answer ends the wish too; otherwise some later plain load would add mappings
    // unexpectedly.
    t.d->_table->setEditText(QStringLiteral("Other"));
    t.d->_map_all_columns();
    t.probes.fail("Connection test: timed out");
    t.settle();
    EXPECT_FALSE(t.d->_map_after_load);
    EXPECT_EQ(t.db_status(), QStringLiteral("Load Columns failed: Connection test: timed out"));
    t.d->_map_all_columns();
    // An answer without rows is a completed load as well: it clears the wish, reports an error and
    // leaves the existing mapping in place.
    t.probes.answer({});
    t.settle();
    EXPECT_FALSE(t.d->_map_after_load);
    EXPECT_EQ(t.db_status(), QStringLiteral("No columns found -- check the Table name."));
    EXPECT_EQ(t.entries[0]["mappings"].size(), 1u);
}

TEST(SqlCellAccessDialog, MatchTagsFillsOnlyEmptyTags) {
    auto with = [](std::vector<std::pair<const char*, const char*>> pairs) {
        Json maps = Json::array();
        for (auto [column, tag] : pairs) maps.push_back(sql_cell_access::new_mapping(column, tag));
        return Json::array({entry(1, "r", {{"connection", "A"}, {"mode", "row"}, {"mappings", maps}})});
    };
    // The first mapping with both a column and a tag decides; if its tag ends with the column
    // name, the part before it is the prefix. In case one the unnamed row is passed over and "QTY"
    // against "Recipe1.Qty" leaves "Recipe1.". In case two "Qty_Recipe1" does not end in "Qty",
    // and the second mapping is not consulted. Case four shows that letters outside ASCII are
    // handled whole.
    const std::vector<std::pair<Json, std::string>> prefixes = {
        {with({{"", "X"}, {"QTY", "Recipe1.Qty"}}), "Recipe1."},
        {with({{"Qty", "Qty_Recipe1"}, {"Name", "Recipe1.Name"}}), ""},
        {with({{"Qty", "QtySet"}}), ""},
        {with({{"Grüße", "Ä.grüße"}}), "Ä."},
        {with({{"Qty", ""}}), ""},
    };
    for (const auto& [entries, prefix] : prefixes) {
        Dialog t(entries);
        EXPECT_EQ(t.d->_suggested_prefix(), prefix) << entries.dump();
    }

    Dialog t(with({{"Qty", ""}, {"Name", "Kept"}, {"Note", ""}, {"", ""}}));
    // "recipe1." plus "Qty" finds the tag "Recipe1.Qty", and the tag's own spelling is stored.
    // "Name" would match "recipe1.name" but already has a tag, so it is left alone.
    t.script.texts = {QStringLiteral("recipe1.")};
    t.d->_match_tags();
    EXPECT_EQ(t.script.seen.back().title, "Match Tags");
    EXPECT_EQ(t.script.seen.back().text,
              "Tag name = prefix + column name (case-insensitive).\nE.g. prefix  Recipe1.  matches column Qty to tag "
              "Recipe1.Qty.\nLeave empty to match tags named exactly like the columns.\n\nPrefix:");
    const Json& maps = t.entries[0]["mappings"];
    EXPECT_EQ(maps[0]["tag"], "Recipe1.Qty");
    EXPECT_EQ(maps[1]["tag"], "Kept");
    EXPECT_EQ(t.d->_map_table->item(0, 1)->text(), QStringLiteral("Recipe1.Qty"));
    EXPECT_TRUE(t.d->changed);
    // The two left over are "Note", for which no tag exists, and the row without a column name,
    // which is counted too.
    EXPECT_EQ(t.db_status(), QStringLiteral("Matched 1 tag(s). 2 column(s) still have no tag."));
    EXPECT_EQ(t.db_style(), OK);

    t.d->changed = false;
    // No match at all is shown as an error and is not a change, although the same two rows are
    // still open.
    t.script.texts = {QStringLiteral("Nope.")};
    t.d->_match_tags();
    EXPECT_EQ(t.db_status(), QStringLiteral("Matched 0 tag(s). 2 column(s) still have no tag."));
    EXPECT_EQ(t.db_style(), ERR);
    EXPECT_FALSE(t.d->changed);
    // The scripted texts are used up, so the next prompt is cancelled. It still adds one to
    // `seen`, hence `asked + 1` at the end, where the call with an empty mapping must add none.
    const std::size_t asked = t.script.seen.size();
    t.d->_match_tags();  // cancelled
    EXPECT_EQ(t.db_status(), QStringLiteral("Matched 0 tag(s). 2 column(s) still have no tag."));

    t.entries[0]["mappings"] = Json::array();
    t.d->_match_tags();  // nothing to match: no question
    EXPECT_EQ(t.script.seen.size(), asked + 1);
}

TEST(SqlCellAccessDialog, LoadTablesFillsTheListAndKeepsTheEntry) {
    Dialog t(Json::array({entry(1, "a", {{"connection", "B"}, {"table", "dbo.Orders"}})}));
    t.d->changed = false;
    t.d->_load_tables();
    ASSERT_EQ(t.probes.calls.size(), 1u);
    // The entry uses "B", so the probe has to get that server and not the first connection's.
    EXPECT_EQ(t.probes.calls[0].cfg, Json({{"server", "b"}}));
    EXPECT_EQ(t.probes.calls[0].query, SqlCellAccessDialog::TABLES_QUERY);
    EXPECT_TRUE(t.probes.calls[0].params.empty());
    EXPECT_EQ(t.db_status(), QStringLiteral("Loading tables…"));
    EXPECT_EQ(t.db_style(), INFO);
    EXPECT_FALSE(t.d->_btn_tables->isEnabled());
    t.probes.answer({{std::string("dbo"), std::string("Orders")}, {std::string("mes"), std::string("Parts")}});
    t.settle();
    ASSERT_EQ(t.d->_table->count(), 2);
    EXPECT_EQ(t.d->_table->itemText(1), QStringLiteral("mes.Parts"));
    // Filling a combo box can change its edit text. The table already chosen has to survive that,
    // both on screen and in the entry.
    EXPECT_EQ(t.d->_table->currentText(), QStringLiteral("dbo.Orders"));
    // The list opens by itself only when no table has been entered; the simulator test covers that
    // other case.
    EXPECT_FALSE(t.d->_table->view()->isVisible());
    EXPECT_EQ(t.db_status(), QStringLiteral("2 tables -- pick one from the Table list."));
    EXPECT_EQ(t.db_style(), OK);
    EXPECT_EQ(t.entries[0]["table"], "dbo.Orders");
    EXPECT_FALSE(t.d->changed);

    t.d->_load_tables();
    t.probes.fail("Connection test: login failed");
    t.settle();
    EXPECT_EQ(t.db_status(), QStringLiteral("Load Tables failed: Connection test: login failed"));
    EXPECT_EQ(t.db_style(), ERR);
    EXPECT_EQ(t.d->_table->count(), 2);  // a failure keeps what was loaded
    EXPECT_TRUE(t.d->_btn_tables->isEnabled());

    t.d->_load_tables();
    // An empty catalogue is reported as zero tables, not as a failure.
    t.probes.answer({});
    t.settle();
    EXPECT_EQ(t.db_status(), QStringLiteral("0 tables -- pick one from the Table list."));

    // Connections are looked up at each request. The missing one is noticed before a probe starts,
    // so the count stays at 3 and the button is not left disabled.
    t.conns.erase("B");  // the entry names a connection the project no longer has
    t.d->_load_tables();
    EXPECT_EQ(t.probes.calls.size(), 3u);
    EXPECT_EQ(t.db_status(), QStringLiteral("Pick a connection first (Project → SQL Connections…)."));
    EXPECT_TRUE(t.d->_btn_tables->isEnabled());
}

TEST(SqlCellAccessDialog, LoadColumnsSendsNamesOnlyAsParameters) {
    Dialog t(Json::array({entry(1, "a", {{"connection", "A"}, {"table", "dbo.Orders"}, {"key_column", "Id"}})}));
    t.d->changed = false;
    t.d->_load_columns();
    ASSERT_EQ(t.probes.calls.size(), 1u);
    // The names appear as placeholders in the query, and the values travel separately in `params`.
    // The schema condition is there because the table name has a schema part.
    EXPECT_EQ(t.probes.calls[0].query,
              "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ? AND TABLE_SCHEMA = ? "
              "ORDER BY ORDINAL_POSITION");
    EXPECT_EQ(t.probes.calls[0].params, (std::vector<SqlValue>{std::string("Orders"), std::string("dbo")}));
    EXPECT_EQ(t.db_status(), QStringLiteral("Loading columns…"));
    // "Qty" comes twice with different types. Both columns are kept, but the type is looked up by
    // name and the later one wins, so the status shows (int) for both.
    t.probes.answer({{std::string("OrderID"), std::string("int")},
                     {std::string("Qty"), std::string("decimal")},
                     {std::string("Qty"), std::string("int")}});
    t.settle();
    EXPECT_EQ(t.db_status(), QStringLiteral("Columns: OrderID (int), Qty (int), Qty (int)"));
    EXPECT_EQ(t.d->_loaded_columns, (std::vector<std::string>{"OrderID", "Qty", "Qty"}));
    EXPECT_EQ(t.d->_key->count(), 3);
    EXPECT_EQ(t.d->_column->count(), 3);
    EXPECT_EQ(t.d->_key->currentText(), QStringLiteral("Id"));  // typed texts stay
    EXPECT_EQ(t.entries[0]["key_column"], "Id");
    EXPECT_FALSE(t.d->changed);

    // One bracketed name: the outer brackets go and "]]" stands for a single "]", giving "Order
    // ]s". Without a schema part the query drops that condition and its parameter.
    t.d->_table->setEditText(QStringLiteral("[Order ]]s]"));
    t.d->_load_columns();
    EXPECT_EQ(t.probes.calls.back().query,
              "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ? ORDER BY ORDINAL_POSITION");
    EXPECT_EQ(t.probes.calls.back().params, (std::vector<SqlValue>{std::string("Order ]s")}));
    t.probes.fail("boom");
    t.settle();
    EXPECT_EQ(t.d->_loaded_columns.size(), 3u);  // a failure keeps the last load

    // Empty, blank, an empty part between dots, and four parts: none of them yields a table name,
    // so they are refused before a probe starts.
    for (const char* bad : {"", "  ", "a..b", "a.b.c.d"}) {
        t.d->_table->setEditText(QString::fromUtf8(bad));
        t.d->_load_columns();
        EXPECT_EQ(t.db_status(), QStringLiteral("Enter or pick a Table first.")) << bad;
    }
    EXPECT_EQ(t.probes.calls.size(), 2u);
}

TEST(SqlCellAccessDialog, TestReadOfOneCell) {
    Dialog t(Json::array({entry(1, "a", {{"connection", "A"}, {"table", "dbo.Orders"}, {"key_column", "OrderID"},
                                         {"column", "Qty"}, {"column_tag", "ColTag"}})}));
    QLabel* status = t.d->_test_status;
    // A blank id is refused before any probe starts.
    t.d->_test_id->setText(QStringLiteral("   "));
    t.d->_test_read();
    EXPECT_EQ(status->text(), QStringLiteral("Enter a Row ID value."));
    EXPECT_EQ(status->styleSheet(), ERR);

    // Sent trimmed and as text, so the parameter is the string "42". The table, key and column
    // names cannot be parameters and are put into the query in brackets.
    t.d->_test_id->setText(QStringLiteral(" 42 "));
    t.d->_test_read();
    ASSERT_EQ(t.probes.calls.size(), 1u);
    EXPECT_EQ(t.probes.calls[0].query, "SELECT TOP 1 [Qty] FROM [dbo].[Orders] WHERE [OrderID] = ?");
    EXPECT_EQ(t.probes.calls[0].params, (std::vector<SqlValue>{std::string("42")}));
    EXPECT_EQ(status->text(), QStringLiteral("Reading…"));
    EXPECT_EQ(status->styleSheet(), INFO);
    EXPECT_FALSE(t.d->_btn_test->isEnabled());
    // The answer is labelled with the column that was asked for, "Qty", although the form says
    // "Other" by the time it arrives.
    t.d->_column->setEditText(QStringLiteral("Other"));  // the pending read keeps its own column
    t.probes.answer({{std::monostate{}}});
    t.settle();
    EXPECT_EQ(status->text(), QStringLiteral("Qty = NULL"));
    EXPECT_EQ(status->styleSheet(), OK);
    EXPECT_TRUE(t.d->_btn_test->isEnabled());

    // How values are written: text in single quotes, or in double quotes if it contains an
    // apostrophe; a whole floating-point number keeps its ".0"; a decimal loses trailing zeros, so
    // "12.50" shows as 12.5. The label is now "Other" because of the edit above.
    const std::vector<std::pair<SqlValue, const char*>> values = {
        {std::string("Bolt"), "Other = 'Bolt'"},   {std::string(""), "Other = ''"},
        {std::string("it's"), "Other = \"it's\""}, {std::int64_t{5}, "Other = 5"},
        {2.5, "Other = 2.5"},                     {3.0, "Other = 3.0"},
        {true, "Other = True"},                   {logic::SqlDecimal{"12.50"}, "Other = 12.5"},
    };
    for (const auto& [value, text] : values) {
        t.d->_test_read();
        t.probes.answer({{value}});
        t.settle();
        EXPECT_EQ(status->text(), QString::fromUtf8(text));
    }

    t.d->_test_read();
    t.probes.answer({});
    t.settle();
    EXPECT_EQ(status->text(), QStringLiteral("No row with OrderID = \"42\""));
    EXPECT_EQ(status->styleSheet(), ERR);
    t.d->_test_read();
    t.probes.fail("Connection test: login failed for user 'sa'");
    t.settle();
    EXPECT_EQ(status->text(), QStringLiteral("Failed: Connection test: login failed for user 'sa'"));

    // The entry does have a Column Tag, but a test read needs a column typed into the form.
    t.d->_column->setEditText(QString());  // the Column Tag does not stand in
    t.d->_test_read();
    EXPECT_EQ(status->text(), QStringLiteral("Table, Key Column and Column must all be set."));
    // The column is still empty here, yet the message is about the connection, so the connection
    // is checked first.
    t.d->_conn->setCurrentIndex(-1);
    t.d->_test_read();
    EXPECT_EQ(status->text(), QStringLiteral("Pick a connection first (Project → SQL Connections…)."));
    // One read giving NULL, eight values, one without a row and one failure make 11. The refused
    // reads started nothing.
    EXPECT_EQ(t.probes.calls.size(), 11u);
    EXPECT_EQ(t.entries[0]["column_tag"], "ColTag");
}

TEST(SqlCellAccessDialog, TestReadOfAWholeRow) {
    // "Skip" has read = false, so it must be missing from both the query and the answer, while the
    // order of the others is kept.
    Json maps = Json::array({sql_cell_access::new_mapping("Qty", "T.Qty"), sql_cell_access::new_mapping("Name", "T.Name"),
                             sql_cell_access::new_mapping("Skip", "T.Skip", false, true),
                             sql_cell_access::new_mapping("Note", "T.Note")});
    Dialog t(Json::array({entry(1, "a", {{"connection", "A"}, {"mode", "row"}, {"table", "Orders"}, {"key_column", "Id"},
                                         {"mappings", maps}}),
                          entry(2, "b", {{"connection", "A"}, {"mode", "row"}, {"table", "Orders"}, {"key_column", "Id"}})}));
    QLabel* status = t.d->_test_status;
    t.d->_test_id->setText(QStringLiteral("7"));
    t.d->_test_read();
    ASSERT_EQ(t.probes.calls.size(), 1u);
    EXPECT_EQ(t.probes.calls[0].query, "SELECT TOP 1 [Qty], [Name], [Note] FROM [Orders] WHERE [Id] = ?");
    // The answer is matched to columns by position, so the dialog has to keep the list it asked
    // with; otherwise the first value would be labelled "Changed".
    t.entries[0]["mappings"][0]["column"] = "Changed";  // the answer uses the pairs of the request
    t.probes.answer({{std::int64_t{5}, std::string("Bolt"), std::monostate{}}});
    t.settle();
    EXPECT_EQ(status->text(), QStringLiteral("Qty = 5  ·  Name = 'Bolt'  ·  Note = NULL"));
    EXPECT_EQ(status->styleSheet(), OK);

    t.d->_list->setCurrentRow(1);
    // The second entry has a table and a key but no mapping to read, so the query would have no
    // columns and no probe starts.
    t.d->_test_read();
    EXPECT_EQ(status->text(), QStringLiteral("Table and Key Column must be set (no columns are mapped for Read)."));
    EXPECT_EQ(t.probes.calls.size(), 1u);

    // An answer after its entry was deleted is still shown once.
    t.d->_list->setCurrentRow(0);
    t.d->_test_read();
    // Two confirmations, one for each of the deletions that follow while the read is still
    // pending.
    t.script.yes_no = {true, true};
    t.d->_delete();
    t.d->_delete();
    t.probes.answer({});
    t.settle();
    // With no entry left to take the key's name from, the message uses the general words "the Key
    // Column". The id is that of the request.
    EXPECT_EQ(status->text(), QStringLiteral("No row with the Key Column = \"7\""));
    // The pane around the button is disabled because no entry is left, so `isEnabled()` would be
    // false here. What counts is that the button's own state was restored.
    EXPECT_TRUE(Dialog::usable(t.d->_btn_test));
}

TEST(SqlCellAccessDialog, AgainstTheSimulator) {
    // Each rule pairs a pattern for the query text with the rows to return. The third one matches
    // any read from [dbo].[Orders], whatever id is asked for.
    const Json rules = Json::parse(R"j({"rules": [
      {"match": "INFORMATION_SCHEMA\\.TABLES",
       "columns": [{"name": "TABLE_SCHEMA", "type": "nvarchar"}, {"name": "TABLE_NAME", "type": "nvarchar"}],
       "rows": [["dbo", "Orders"], ["dbo", "Parts"], ["mes", "Batches"]]},
      {"match": "INFORMATION_SCHEMA\\.COLUMNS",
       "columns": [{"name": "COLUMN_NAME", "type": "nvarchar"}, {"name": "DATA_TYPE", "type": "nvarchar"}],
       "rows": [["OrderID", "int"], ["Qty", "decimal"]]},
      {"match": "FROM \\[dbo\\]\\.\\[Orders\\]",
       "columns": [{"name": "Qty", "type": "decimal(10,2)"}], "rows": [[12.5]]}]})j");
    test::TdsSim sim(rules);
    // Declared after the simulator and before the dialog, so the dialog goes first, then the
    // client, and the server it talks to last.
    SqlClientService svc;
    Json conns = {{"Plant", {{"server", "127.0.0.1"}, {"port", sim.port()}, {"database", "plant"}, {"user", "sa"},
                             {"password", "secret"}, {"login_timeout_s", 2}}}};
    // No table is given, which is what makes the list open after the tables are loaded.
    Json entries = Json::array({entry(1, "orders", {{"connection", "Plant"}, {"key_column", "OrderID"}, {"column", "Qty"}})});
    SqlCellAccessDialog d(entries, conns);
    // Takes the place of the hand-completed probe: requests now go through the real client over a
    // socket, and the answers arrive in their own time.
    d.probe = [&](const Json& cfg, const std::string& q, std::vector<SqlValue> p) { return svc.probe(cfg, q, std::move(p)); };

    d._load_tables();
    // Keeps the event loop running until the button is enabled again, which marks the delivery of
    // the answer, for at most ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(d._btn_tables->isEnabled(), 10000);
    ASSERT_EQ(d._table->count(), 3) << d._db_status->text().toStdString();
    EXPECT_EQ(d._table->itemText(0), QStringLiteral("dbo.Orders"));
    EXPECT_EQ(d._table->itemText(2), QStringLiteral("mes.Batches"));
    EXPECT_EQ(d._db_status->text(), QStringLiteral("3 tables -- pick one from the Table list."));
    EXPECT_TRUE(d._table->view()->isVisible());  // nothing typed yet: the list opens
    d._table->hidePopup();

    // Picking from the list writes the entry just as typing does, and the column load below
    // depends on it.
    d._table->setCurrentIndex(0);
    EXPECT_EQ(entries[0]["table"], "dbo.Orders");
    d._load_columns();
    QTRY_VERIFY_WITH_TIMEOUT(d._btn_cols->isEnabled(), 10000);
    EXPECT_EQ(d._db_status->text(), QStringLiteral("Columns: OrderID (int), Qty (decimal)"));
    // Seen from the server's side: the query with parameters arrives as an RPC request, with the
    // table and schema as separate values in placeholder order.
    const auto rpcs = sim.requests("rpc");
    ASSERT_FALSE(rpcs.empty());
    const Json& values = rpcs.back()["values"];
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]["value"], "Orders");
    EXPECT_EQ(values[1]["value"], "dbo");

    d._test_id->setText(QStringLiteral("1001"));
    d._test_read();
    QTRY_VERIFY_WITH_TIMEOUT(d._btn_test->isEnabled(), 10000);
    // The column is decimal(10,2), so this also checks that a decimal from the wire is shown
    // without its trailing zero.
    EXPECT_EQ(d._test_status->text(), QStringLiteral("Qty = 12.5"));
    // Stops the client while the simulator and the dialog still exist.
    svc.shutdown();
}

}  // namespace
