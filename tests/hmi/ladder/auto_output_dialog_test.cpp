// Auto-Generate Output Program: the rows filled from the project's OUTPUTS group, the result of
// Generate, reopening, checking and duplicating a saved program, the per-row interlocks and the
// row clipboard; then the ladder manager and the main window storing the result as a routine.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QTableWidget>

#include <deque>
#include <tuple>

#include "core/json_codec.h"
#include "hmi/app/window_fit.h"
#include "hmi/ladder/auto_output_dialog.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "ladder_designer_test_support.h"

namespace {

using namespace velquor;

// Two members of the OUTPUTS group and one input. The input is there to be passed over: tests that
// autofill from these tags expect exactly two rows.
Json output_tags() {
    return Json::array({{{"name", "Soft_PLC:OUTPUTS.Valve_1"}, {"data_type", "BOOL"}, {"plc_address", "Q0.0"}},
                        {{"name", "Soft_PLC:OUTPUTS.Pump_2"}, {"data_type", "BOOL"}, {"plc_address", "Q0.1"}},
                        {{"name", "Soft_PLC:INPUTS.Start"}, {"data_type", "BOOL"}, {"plc_address", "I0.0"}}});
}

// Builds a contact in the form the dialog stores, so that expected interlocks can be compared as
// whole Json values. XIC is the "ON (NO)" choice of the editor and XIO the "OFF (NC)" one.
Json contact(const std::string& tag, const char* op = "XIC") { return Json{{"type", "contact"}, {"op", op}, {"tag", tag}}; }

// The result of the golden Generate below, key order included.
const char* const GOLDEN_RESULT = R"({
  "name": "Auto_Output_Program",
  "rungs": [
    {"comment": "Soft_PLC:OUTPUTS.Valve_1",
     "condition": {"type": "series", "items": [
       {"type": "contact", "op": "XIC", "tag": "EStop_OK"},
       {"type": "parallel", "items": [
         {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "STATUS.Auto_Mode"},
                                      {"type": "contact", "op": "XIC", "tag": "SEQ_OUT.Valve_1"}]},
         {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "STATUS.Man_Mode"},
                                      {"type": "contact", "op": "XIC", "tag": "Soft_PLC:MAN_CMD.Valve_1"}]}]}]},
     "outputs": [{"type": "coil", "op": "OTE", "tag": "Soft_PLC:OUTPUTS.Valve_1"}]},
    {"comment": "Soft_PLC:OUTPUTS.Pump_2",
     "condition": {"type": "series", "items": [
       {"type": "contact", "op": "XIC", "tag": "EStop_OK"},
       {"type": "parallel", "items": [
         {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "STATUS.Auto_Mode"}]},
         {"type": "series", "items": [{"type": "contact", "op": "XIC", "tag": "STATUS.Man_Mode"}]}]}]},
     "outputs": [{"type": "coil", "op": "OTE", "tag": "Soft_PLC:OUTPUTS.Pump_2"}]}],
  "auto_output_source": {
    "name": "Auto_Output_Program",
    "system_tags": {"comm1": "EStop_OK", "comm2": "", "comm3": "", "auto_mode": "STATUS.Auto_Mode",
                    "man_mode": "STATUS.Man_Mode"},
    "rows": [
      {"output": "Soft_PLC:OUTPUTS.Valve_1", "man_cmd": "Soft_PLC:MAN_CMD.Valve_1", "man_cmd_enabled": true,
       "extras": [["auto", "AND", {"type": "contact", "op": "XIC", "tag": "SEQ_OUT.Valve_1"}]],
       "seq_condition": {"sequence": "", "rows": []}},
      {"output": "Soft_PLC:OUTPUTS.Pump_2", "man_cmd": "Soft_PLC:MAN_CMD.Pump_2", "man_cmd_enabled": false,
       "extras": [], "seq_condition": {"sequence": "", "rows": []}}]}
})";

using Row = std::tuple<std::string, std::string, bool>;

// Reads the outputs table as the user sees it: output tag, MAN_CMD tag, and whether Use MAN_CMD is
// checked. The three cells of a row must hold items, since they are dereferenced without a test.
std::vector<Row> rows_of(const AutoOutputLadderDialog& d) {
    std::vector<Row> rows;
    for (int r = 0; r < d._table->rowCount(); ++r)
        rows.emplace_back(to_std(d._table->item(r, 0)->text()), to_std(d._table->item(r, 1)->text()),
                          d._table->item(r, 2)->checkState() == Qt::Checked);
    return rows;
}

// Gives null where the cell has no combo box. Tests rely on that to tell that a Raw ST interlock
// has no join or ON/OFF selector.
QComboBox* combo_at(const QTableWidget* table, int row, int col) {
    return qobject_cast<QComboBox*>(table->cellWidget(row, col));
}

// Selects single cells instead of whole rows, so copying and deleting are shown to work on the
// rows the cells lie in. The cells must hold items.
void select_cells(QTableWidget* table, std::initializer_list<std::pair<int, int>> cells) {
    table->clearSelection();
    for (const auto& [r, c] : cells) table->item(r, c)->setSelected(true);
}

// The fields come in the order of the saved system_tags: 0 to 2 are comm1 to comm3, 3 is auto_mode
// and 4 is man_mode. The blanks around EStop_OK must be trimmed, and the field of blanks must
// count as empty, or the golden result does not match.
void set_common_tags(AutoOutputLadderDialog& d) {
    d._sys_fields[0].second->edit->setText(QStringLiteral(" EStop_OK "));
    d._sys_fields[1].second->edit->setText(QStringLiteral("   "));
    d._sys_fields[3].second->edit->setText(QStringLiteral("STATUS.Auto_Mode"));
    d._sys_fields[4].second->edit->setText(QStringLiteral("STATUS.Man_Mode"));
}

// The golden Generate: an AUTO interlock on Valve_1, Use MAN_CMD off on Pump_2, a blank name.
void golden_generate(AutoOutputLadderDialog& d) {
    set_common_tags(d);
    // Has to come before _add_extra_row, which adds to the interlocks of the current output row.
    // Here that is Valve_1.
    d._table->selectRow(0);
    d._add_extra_row();
    combo_at(d._extra_table, 0, 0)->setCurrentText(QStringLiteral("Auto"));
    // The blanks around the tag are typed on purpose: the golden rung and the saved interlock both
    // hold the trimmed tag.
    d._extra_table->item(0, 3)->setText(QStringLiteral("  SEQ_OUT.Valve_1 "));
    // Takes the MAN_CMD contact out of Pump_2's rung, but its tag stays in the saved row so that
    // it can be switched on again later.
    d._table->item(1, 2)->setCheckState(Qt::Unchecked);
    // A name of blanks makes Generate fall back to Auto_Output_Program, the name in the golden
    // result.
    d._name_edit->setText(QStringLiteral("  "));
    d._generate();
}

// Holds the project data that the dialog works on. The request carries pointers to these members,
// so a test can change them while the dialog is open and see how it reacts; they must live as long
// as the dialog does.
struct AutoOutputDialog : test::IsolatedSettings {
    Json tags = output_tags();
    Json udts = Json::array();
    Json sequences = Json::array();
    Json routines = Json::array();
    Json ladders = Json::array();
    test::ScriptedPrompts script;
    std::vector<QString> browsed;  // the preselected name of each tag browser opened
    // Answers for the tag browsers to come, used from the front. An empty optional, or a queue
    // that has run out, stands for a cancelled browser.
    std::deque<std::optional<QString>> picks;

    std::unique_ptr<AutoOutputLadderDialog> open(std::optional<LadderRoutineRef> existing = std::nullopt) {
        AutoOutputRequest r;
        // A function instead of a pointer: it hands out the tags as they are when it is called, so
        // a test can replace them and fill the rows again.
        r.tag_source = [this] { return tags; };
        r.logic_udt_defs = &udts;
        r.sequences = &sequences;
        r.logic_routines = &routines;
        r.ladder_routines = &ladders;
        r.existing_source = std::move(existing);
        r.prompts = script.prompts();
        auto d = std::make_unique<AutoOutputLadderDialog>(r);
        // Stands in for the tag browser, which would wait for a user. It notes the name it was
        // opened with before it answers, so cancelled browses are recorded too.
        d->pick_tag = [this](QWidget*, const Json&, const TagBrowserDialog::AddTags&, const QString& current) {
            browsed.push_back(current);
            std::optional<QString> answer;
            if (!picks.empty()) {
                answer = picks.front();
                picks.pop_front();
            }
            return answer;
        };
        return d;
    }
    // The generated routine of the golden Generate, stored as the manager would.
    void store_golden(int ladder_id, const std::string& name) {
        // The record gets its own name beside the one inside auto_output_source. With "Valves" the
        // two differ, as after a rename in the designer.
        Json result = Json::parse(GOLDEN_RESULT);
        ladders.push_back(Json{{"ladder_id", ladder_id}, {"name", name}, {"rungs", result["rungs"]},
                               {"auto_output_source", result["auto_output_source"]}});
    }
};

TEST_F(AutoOutputDialog, ANewDialogFillsItsRowsFromTheOutputsGroup) {
    // Auto_Output_Program is taken, and the second routine differs from Auto_Output_Program_2 in
    // case alone. As names compare exactly, _2 is still free and is proposed.
    ladders = Json::array({{{"ladder_id", 1}, {"name", "Auto_Output_Program"}},
                           {{"ladder_id", 2}, {"name", "auto_output_program_2"}}});
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Auto-Generate Output Program"));
    // The one entry is the choice of a new program. Neither ladder routine carries an
    // auto_output_source, so neither can be reopened here.
    EXPECT_EQ(d->_existing_combo->count(), 1) << "no generated routine to offer";
    EXPECT_FALSE(d->_btn_duplicate->isEnabled());
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Auto_Output_Program_2")) << "names compare exactly";
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u2714  2 member(s) auto-filled from existing \"Soft_PLC:OUTPUTS.*\" project tags."));
    EXPECT_EQ(rows_of(*d), (std::vector<Row>{{"Soft_PLC:OUTPUTS.Valve_1", "Soft_PLC:MAN_CMD.Valve_1", true},
                                             {"Soft_PLC:OUTPUTS.Pump_2", "Soft_PLC:MAN_CMD.Pump_2", true}}));
    // Interlocks and sequence conditions are kept in lists beside the table, one entry for each
    // output row, and start out empty. Row edits have to keep these lists in step with the table.
    EXPECT_EQ(d->_row_extras, (std::vector<Json>{Json::array(), Json::array()}));
    EXPECT_EQ(d->_row_seq_conditions[1], (Json{{"sequence", ""}, {"rows", Json::array()}}));
    EXPECT_EQ(d->_current_output_row, 0) << "the first row is selected";
    EXPECT_TRUE(d->_extra_table->isEnabled());
    EXPECT_EQ(d->_extra_target_lbl->text(), QStringLiteral("Editing interlocks for: Soft_PLC:OUTPUTS.Valve_1"));
    for (const auto& [key, field] : d->_sys_fields) EXPECT_TRUE(field->edit->text().isEmpty()) << key;

    // Nothing found: only the status line changes.
    tags = Json::array();
    // Filling again with no source must not clear the rows that are there, since the user may have
    // edited them.
    d->_autofill_from_outputs_udt();
    EXPECT_EQ(d->_table->rowCount(), 2);
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("No \"OUTPUTS\" tags or UDT found in this project \u2014 add rows manually with + Add Output "
                             "Row, or double-click a cell to browse tags."));
    // The OUTPUTS type, when no tag group is there; a definition that does not parse is passed over.
    udts = Json::array({{{"source", "TYPE OUTPUTS : STRUCT"}},
                        {{"source", "TYPE Outputs : STRUCT Fan : BOOL; Horn : BOOL; END_STRUCT END_TYPE"}}});
    // The type is found as "Outputs", so its name is matched without regard to case, and its
    // members are written under OUTPUTS and MAN_CMD. These rows replace the earlier two and carry
    // no Soft_PLC prefix, unlike those from project tags.
    d->_autofill_from_outputs_udt();
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u2714  2 member(s) auto-filled from the OUTPUTS UDT (Logic Editor Data Types)."));
    EXPECT_EQ(rows_of(*d), (std::vector<Row>{{"OUTPUTS.Fan", "MAN_CMD.Fan", true}, {"OUTPUTS.Horn", "MAN_CMD.Horn", true}}));
}

// At its opening size, below the long note on how interlocks combine, the interlocks table
// shows a few rows, not one or two (also on the X11 screen, at scale 1.0 and 1.25).
using AutoOutputDialogOnScreen = AutoOutputDialog;
// Measured on a window that is really shown, because the heights depend on layout and style. The
// checks that need a desktop-sized screen come last, after the platform test.
TEST_F(AutoOutputDialogOnScreen, TheInterlocksTableOpensWithRoomForSeveralRows) {
    auto d = open();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QApplication::processEvents();
    const int row = d->_extra_table->verticalHeader()->defaultSectionSize();
    QScrollArea* pane = nullptr;
    // Climbs the parents to the nearest scroll area, the pane whose visible part decides whether
    // the table can be seen without scrolling.
    for (QWidget* up = d->_extra_table->parentWidget(); up && !pane; up = up->parentWidget())
        pane = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(pane, nullptr);
    const auto table_in_pane = [&] {
        // Puts the table's rectangle into viewport coordinates, where it can be compared with the
        // visible part. It is a function because the layout may still move while the wait below
        // polls it.
        return QRect(d->_extra_table->mapTo(pane->viewport(), QPoint(0, 0)), d->_extra_table->size());
    };
    // A dialog that grows for its rows does so through the window manager, a round trip later.
    (void)QTest::qWaitFor([&] { return pane->viewport()->rect().contains(table_in_pane()); }, 3000);
    // The viewport height leaves out the header, so four times the default row height means four
    // whole rows of interlocks.
    EXPECT_GE(d->_extra_table->viewport()->height(), 4 * row)
        << d->_extra_table->viewport()->height() << " px for rows of " << row;
    // Shown whole in its pane, not below the pane's fold.
    const QRect table = table_in_pane();
    EXPECT_TRUE(pane->viewport()->rect().contains(table)) << "the pane shows " << pane->viewport()->height() << " px";
    // The outputs table below keeps room of its own (it scrolls its rows; on a screen scaled to
    // 125% the dialog cannot grow tall enough for more than two).
    EXPECT_GE(d->_table->viewport()->height(), 2 * d->_table->verticalHeader()->defaultSectionSize());
    // The interlocks' row buttons and every Common Input Tags row are whole in their panes, with
    // no scrolling (the rows grow once the dialog is styled on the screen). The test platform's
    // own screen is lower than the dialog opens: only a desktop's holds it.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // Lets the rows take the size they get from the style before they are measured, as a
    // measurement taken too early would see smaller fields.
    QTest::qWait(50);
    std::vector<QWidget*> whole = {d->_btn_extra_add, d->_btn_extra_del};
    for (const auto& [key, field] : d->_sys_fields) whole.push_back(field);
    for (QWidget* part : whole) {
        QScrollArea* area = nullptr;
        // The buttons and the tag fields need not share one pane, so the scroll area is looked up
        // again for each of them.
        for (QWidget* up = part->parentWidget(); up && !area; up = up->parentWidget()) area = qobject_cast<QScrollArea*>(up);
        ASSERT_NE(area, nullptr);
        const QRect r(part->mapTo(area->viewport(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(area->viewport()->rect().contains(r))
            << part->metaObject()->className() << " at " << r.y() << ".." << r.bottom() << " in a pane of "
            << area->viewport()->height() << " px";
    }
}

// Opened as the studio opens it (every window fitted to its screen), the dialog that grows for
// its outputs table's rows ends within the screen, its title bar and frame included, at scale 1.0
// and 1.25.
TEST_F(AutoOutputDialogOnScreen, ItOpensWithinTheScreen) {
    // The frame and title bar come from a window manager. On another platform the frame geometry
    // would say nothing about them, so the test is skipped instead of passing without meaning.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "measures the window as the X11 desktop frames it; run under Xvfb with QT_QPA_PLATFORM=xcb";
    // Installed before the dialog is made, so that its first showing is already fitted to the
    // screen.
    install_window_fit();
    auto d = open();
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // Framed by the window manager, fitted once more then, and grown for its rows.
    QTest::qWait(800);
    const QRect avail = d->screen()->availableGeometry(), frame = d->frameGeometry();
    // Proves that there is a frame to measure. Without it the frame and the window could have the
    // same height, and the next check would pass without covering the title bar.
    EXPECT_GT(frame.height(), d->height()) << "the window manager frames it";
    EXPECT_TRUE(avail.contains(frame)) << "its frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                       << frame.height() << " on a screen of " << avail.width() << "x" << avail.height();
}

TEST_F(AutoOutputDialog, GenerateLeavesTheRoutineAndItsInputsInResult) {
    auto d = open();
    golden_generate(*d);
    // Compares the printed text because that includes the order of the keys, which an equality of
    // Json objects does not have to reflect. On a failure the two texts can also be read side by
    // side.
    EXPECT_EQ(d->result.dump(2), Json::parse(GOLDEN_RESULT).dump(2));
    // The dialog has a data member called result, which hides the method of QDialog. The qualified
    // name reaches the dialog code.
    EXPECT_EQ(d->QDialog::result(), QDialog::Accepted);
    EXPECT_TRUE(script.seen.empty());
}

TEST_F(AutoOutputDialog, WithoutAnOutputTagGenerateWarnsAndStaysOpen) {
    tags = Json::array();
    auto d = open();
    d->show();
    // Generates once with no rows at all and, further down, once with a row whose output is only
    // blanks. Both count as having no output and give the same warning.
    d->_generate();
    d->_add_row();
    d->_table->item(0, 0)->setText(QStringLiteral("   "));
    d->_generate();
    ASSERT_EQ(script.seen.size(), 2u);
    for (const auto& seen : script.seen) {
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.title, "No Outputs");
        EXPECT_EQ(seen.text, "Add at least one output row first.");
    }
    // A refused Generate leaves result null, which tells a caller that there is nothing to store.
    EXPECT_TRUE(d->result.is_null());
    EXPECT_TRUE(d->isVisible());
}

TEST_F(AutoOutputDialog, CellEditsNameTheManCmdTagAndGreyItWhenUnused) {
    tags = Json::array();
    auto d = open();
    d->_add_row();
    QTableWidget* t = d->_table;
    // Typing an output names an empty MAN_CMD cell after the trimmed text, while the output cell
    // itself keeps its blanks. The interlock label follows the edit as well and shows the trimmed
    // name.
    t->item(0, 0)->setText(QStringLiteral(" Valve_1 "));
    EXPECT_EQ(t->item(0, 0)->text(), QStringLiteral(" Valve_1 ")) << "the cell keeps what was typed";
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("MAN_CMD.Valve_1"));
    EXPECT_EQ(d->_extra_target_lbl->text(), QStringLiteral("Editing interlocks for: Valve_1"));
    // The MAN_CMD cell already holds a name, so renaming the output leaves it alone. Otherwise a
    // name chosen by hand would be lost with a later edit of the output.
    t->item(0, 0)->setText(QStringLiteral("Valve_2"));
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("MAN_CMD.Valve_1")) << "a named MAN_CMD tag is never overwritten";

    // Unchecking keeps the tag but locks and greys the cell, and checking it again restores both.
    // A double click on the locked cell, or on the check cell, must not open a browser.
    t->item(0, 2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(t->item(0, 1)->text(), QStringLiteral("MAN_CMD.Valve_1"));
    EXPECT_FALSE(t->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(t->item(0, 1)->foreground().color(), QColor(QStringLiteral("#9aa7ba")));
    d->_on_cell_double_clicked(0, 1);
    d->_on_cell_double_clicked(0, 2);
    EXPECT_TRUE(browsed.empty()) << "an unused MAN_CMD tag and the check cell browse nothing";
    t->item(0, 2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(t->item(0, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(t->item(0, 1)->foreground().color(), QColor(QStringLiteral("#1e2d4a")));

    // A browsed output tag names an empty MAN_CMD tag as typing does; a cancelled browse changes nothing.
    d->_add_row();
    // The first browse is cancelled and the second gives a tag. Both open with an empty
    // preselection, because the cell is still empty after the cancel.
    picks = {std::nullopt, QStringLiteral("Soft_PLC:OUTPUTS.Fan")};
    d->_on_cell_double_clicked(1, 0);
    EXPECT_TRUE(t->item(1, 0)->text().isEmpty());
    d->_on_cell_double_clicked(1, 0);
    EXPECT_EQ(t->item(1, 0)->text(), QStringLiteral("Soft_PLC:OUTPUTS.Fan"));
    // The prefix is put in front of the whole tag, group included. The autofilled form
    // Soft_PLC:MAN_CMD.<member> belongs to rows filled from project tags.
    EXPECT_EQ(t->item(1, 1)->text(), QStringLiteral("MAN_CMD.Soft_PLC:OUTPUTS.Fan"));
    EXPECT_EQ(browsed, (std::vector<QString>{QString(), QString()}));

    // A MAN_CMD cell emptied by hand stands for MAN_CMD.<output> when generating.
    t->item(1, 1)->setText(QString());
    d->_generate();
    ASSERT_TRUE(d->result.is_object());
    EXPECT_EQ(d->result["auto_output_source"]["rows"][1]["man_cmd"], "MAN_CMD.Soft_PLC:OUTPUTS.Fan");
    // No common tags, mode tags or interlocks are set, so the MAN_CMD contact is the whole
    // condition: it stands alone in the items, with no parallel branch around it.
    EXPECT_EQ(d->result["rungs"][1]["condition"]["items"], Json::array({contact("MAN_CMD.Soft_PLC:OUTPUTS.Fan")}));
}

// A browsed output tag whose name holds an override, a tab and a line break: the rung binds the
// stored name, and its comment, the one the Ladder Designer and the generated "// Rung" line
// show, is the name as the tag panel shows it.
TEST_F(AutoOutputDialog, TheRungCommentOfAHiddenCharacterOutputShowsItEscaped) {
    // The literal is split after the escaped bytes because a hex escape takes in as many hex
    // digits as follow, and the "e" of "evil" is one. The three bytes are the UTF-8 form of the
    // right-to-left override.
    const std::string evil = "Mix\tRtl\xe2\x80\xae" "evil\nx";
    tags = Json::array({Json{{"name", evil}, {"data_type", "BOOL"}}});
    auto d = open();
    d->_add_row();
    picks = {QString::fromStdString(evil)};
    d->_on_cell_double_clicked(0, 0);
    // The cell shows a readable form of the name, yet the checks on the rung want the raw tag.
    // Generate therefore cannot simply take the displayed text as the tag.
    ASSERT_EQ(d->_table->item(0, 0)->text(), shown_name(evil));
    d->_generate();
    ASSERT_TRUE(d->result.is_object());
    const Json& rung = d->result["rungs"][0];
    EXPECT_EQ(rung["outputs"][0]["tag"], evil);
    EXPECT_EQ(rung["comment"], visible_name(evil));
    EXPECT_EQ(d->result["auto_output_source"]["rows"][0]["output"], evil);
}

TEST_F(AutoOutputDialog, ReopeningLoadsTheSavedProgramUnderTheRoutinesCurrentName) {
    sequences = Json::array({{{"name", "Fill"}, {"linked_routine_id", 5}}});
    routines = Json::array({{{"routine_id", 5}, {"var_bindings", {{"Fill_Auto_Seq_Step", " Fill_Step "}}}}});
    ladders.push_back(Json{{"ladder_id", 1}, {"name", "Hand"}, {"rungs", Json::array()}});
    // Renamed in the designer after it was generated under the default name.
    store_golden(3, "Valves");
    // Index 1, because the hand-made routine was pushed first and offers no saved source. The
    // reference is taken after the last push, as a push may move the elements.
    Json& rows = ladders[1]["auto_output_source"]["rows"];
    // Row 1 of the output list gets a condition in a loose form. Loading keeps the sequence Fill
    // and the value 3, turns the join "or" into AND and the operator "<>" into "=", and drops the
    // unknown key.
    rows[0]["seq_condition"] = {{"sequence", "Fill"},
                                {"rows", Json::array({{{"join", "or"}, {"op", "<>"}, {"value", "3"}}})},
                                {"note", "dropped"}};
    // No sequence is called Gone, so this condition loads as the blank one: an empty sequence and
    // no rows.
    rows[1]["seq_condition"] = {{"sequence", "Gone"}, {"rows", Json::array({{{"join", "OR"}, {"op", "<"}, {"value", "1"}}})}};

    // Names the routine by its id 3 and its place 1 in the ladder list. The combo box has two
    // entries, the new-program choice and Valves, since Hand was not generated.
    auto d = open(LadderRoutineRef{3, 1});
    ASSERT_EQ(d->_existing_combo->count(), 2);
    EXPECT_EQ(d->_existing_combo->currentText(), QStringLiteral("Valves"));
    EXPECT_TRUE(d->_btn_duplicate->isEnabled());
    EXPECT_EQ(d->loaded_routine(), std::optional<std::size_t>(1));
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u2714  Loaded the previously generated program \u2014 2 output(s). Edit whatever's needed, "
                             "then Generate to update it."));
    // The saved source still says Auto_Output_Program. Were that name loaded, Generate would save
    // under it and not under the name the routine has now.
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Valves")) << "the routine's name, not the stale saved one";
    EXPECT_EQ(d->_sys_fields[0].second->edit->text(), QStringLiteral("EStop_OK"));
    EXPECT_EQ(d->_sys_fields[3].second->edit->text(), QStringLiteral("STATUS.Auto_Mode"));
    EXPECT_EQ(rows_of(*d), (std::vector<Row>{{"Soft_PLC:OUTPUTS.Valve_1", "Soft_PLC:MAN_CMD.Valve_1", true},
                                             {"Soft_PLC:OUTPUTS.Pump_2", "Soft_PLC:MAN_CMD.Pump_2", false}}));
    EXPECT_FALSE(d->_table->item(1, 1)->flags() & Qt::ItemIsEditable) << "kept, greyed";
    ASSERT_EQ(d->_extra_table->rowCount(), 1);
    EXPECT_EQ(combo_at(d->_extra_table, 0, 0)->currentText(), QStringLiteral("Auto"));
    EXPECT_EQ(d->_extra_table->item(0, 3)->text(), QStringLiteral("SEQ_OUT.Valve_1"));
    EXPECT_EQ(d->_row_seq_conditions[0],
              (Json{{"sequence", "Fill"}, {"rows", Json::array({{{"join", "AND"}, {"op", "="}, {"value", "3"}}})}}));
    EXPECT_EQ(d->_row_seq_conditions[1], (Json{{"sequence", ""}, {"rows", Json::array()}}));

    // Carried, never rendered: Generate saves the blank condition and the same rungs.
    d->_generate();
    ASSERT_TRUE(d->result.is_object());
    EXPECT_EQ(d->result["name"], "Valves");
    // The same rungs as the golden ones, so neither the loading of the form nor the sequence
    // conditions changed what is generated.
    EXPECT_EQ(d->result["rungs"], Json::parse(GOLDEN_RESULT)["rungs"]);
    for (const Json& row : d->result["auto_output_source"]["rows"])
        EXPECT_EQ(row["seq_condition"], (Json{{"sequence", ""}, {"rows", Json::array()}}));
}

TEST_F(AutoOutputDialog, AProgramRemovedMeanwhileLoadsNothing) {
    store_golden(3, "Valves");
    auto d = open();
    d->_existing_combo->setCurrentIndex(1);
    EXPECT_EQ(d->loaded_routine(), std::optional<std::size_t>(0));
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Valves"));

    // "+ New Output Program": a fresh form, the loaded routine untouched; without OUTPUTS tags, no rows.
    const Json saved = ladders;
    tags = Json::array();
    // Goes back to combo index 0 and clears the name and the common tags. The rows come from the
    // project's outputs again, and as the tags were just emptied, there are none.
    d->_start_new_output_program();
    EXPECT_EQ(d->_existing_combo->currentIndex(), 0);
    EXPECT_FALSE(d->_btn_duplicate->isEnabled());
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Auto_Output_Program"));
    EXPECT_TRUE(d->_sys_fields[0].second->edit->text().isEmpty());
    EXPECT_EQ(d->_table->rowCount(), 0);
    EXPECT_EQ(ladders, saved);
    tags = output_tags();
    d->_existing_combo->setCurrentIndex(1);
    d->_table->item(0, 0)->setText(QStringLiteral("Edited"));
    // The loaded routine goes, and another one with the same name but id 4 comes. The combo box
    // still lists the old entry, and the dialog must find its routine by more than the name.
    ladders.erase(0);
    ladders.push_back(Json{{"ladder_id", 4}, {"name", "Valves"}});
    // Moves away and back because setting the index it already has would emit no change signal,
    // and nothing would be loaded.
    d->_existing_combo->setCurrentIndex(0);
    d->_existing_combo->setCurrentIndex(1);
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u26a0  The output program \"Valves\" is no longer in the project -- nothing was loaded."));
    EXPECT_FALSE(d->loaded_routine()) << "a routine of the same name is another routine";
    EXPECT_EQ(d->_table->rowCount(), 2);
}

TEST_F(AutoOutputDialog, ASavedSourceIsCheckedWholeBeforeTheFormChanges) {
    auto d = open();
    d->_name_edit->setText(QStringLiteral("Mine"));
    // Taken after the name was edited, so the form has content that a failed load could destroy.
    const std::vector<Row> before = rows_of(*d);
    struct Case {
        Json source;
        const char* why;
    };
    const Json good_rows = Json::array({{{"output", "X"}}});
    for (const Case& c : {Case{Json::array(), "it is not a map"},
                          Case{Json{{"name", "N"}, {"system_tags", Json::array({"a"})}, {"rows", good_rows}},
                               "its common input tags are not a map"},
                          Case{Json{{"name", "N"}, {"system_tags", {{"comm1", "A"}}}, {"rows", {{"output", "X"}}}},
                               "its output rows are not a list"}}) {
        SCOPED_TRACE(c.why);
        // The second and third source have a good name, and the third has good common tags as
        // well. None of that may reach the form, so the structure is checked in full before the
        // first field is written.
        EXPECT_FALSE(d->_load_existing_source(c.source));
        EXPECT_EQ(d->_outputs_status->text(), QStringLiteral("\u26a0  The saved program could not be read: ") +
                                                  QString::fromUtf8(c.why) + QStringLiteral(". Nothing was loaded."));
        EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Mine"));
        EXPECT_TRUE(d->_sys_fields[0].second->edit->text().isEmpty());
        EXPECT_EQ(rows_of(*d), before);
    }

    // Entries that cannot be read are left out and named; older entry shapes load as saved.
    const Json source{
        {"system_tags", {{"comm2", "Guard_OK"}, {"auto_mode", 7}}},
        {"rows", Json::array({"junk",
                              {{"output", "O1"},
                               {"extras", Json::array({Json::array({"auto"}),
                                                       Json::array({"man", {{"type", "compare"}, {"tag1", "Tank_Level"},
                                                                            {"opr", ">"}, {"tag2", 50}}}),
                                                       Json::array({"auto", "and", contact("T", "XIO")}),
                                                       Json::array({"AUTO", "OR", contact("U", "XIC")})})}}})}};
    // Bad entries inside a sound structure do not stop the load. The junk row and the one-element
    // interlock are left out, and the message counts places from 1 in the saved lists: the good
    // output is "row 2" there although it becomes the first row of the table.
    ASSERT_TRUE(d->_load_existing_source(source));
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Mine")) << "no saved name";
    EXPECT_EQ(d->_sys_fields[1].second->edit->text(), QStringLiteral("Guard_OK"));
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u2714  Loaded the previously generated program \u2014 1 output(s). Edit whatever's needed, "
                             "then Generate to update it. Skipped what could not be read: TAG_Auto_Mode (not text); "
                             "row 1 (not a map); row 2 interlock 1 (fewer than two elements)."));
    // The saved row has neither a MAN_CMD tag nor a flag: the tag stays empty and is not made from
    // the output name, and use of it defaults to on.
    EXPECT_EQ(rows_of(*d), (std::vector<Row>{{"O1", "", true}}));
    ASSERT_EQ(d->_extra_table->rowCount(), 3);
    struct Shown {
        const char* position;
        const char* type;
        const char* value;
        const char* join;   // null: no selector
        const char* onoff;  // null: no selector
    };
    // How the older shapes come out: the pair without a join holds a comparison and becomes Raw
    // ST, "and" is read as AND, and XIO as OFF (NC). The position "AUTO" in capitals is not
    // recognised and falls back to Common Interlock.
    const Shown shown[] = {{"MAN", "Raw ST", "Tank_Level > 50", nullptr, nullptr},
                           {"Auto", "BOOL Tag", "T", "AND", "OFF (NC)"},
                           {"Common Interlock", "BOOL Tag", "U", "OR", "ON (NO)"}};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const Shown& s = shown[r];
        EXPECT_EQ(combo_at(d->_extra_table, r, 0)->currentText(), QString::fromUtf8(s.position));
        EXPECT_EQ(combo_at(d->_extra_table, r, 1)->currentText(), QString::fromUtf8(s.type));
        EXPECT_EQ(d->_extra_table->item(r, 3)->text(), QString::fromUtf8(s.value));
        QComboBox* join = combo_at(d->_extra_table, r, 2);
        QComboBox* onoff = combo_at(d->_extra_table, r, 4);
        // A missing combo box compares as an empty string, so a row that should have no selector
        // fails when it has one, and the other way round.
        EXPECT_EQ(join ? join->currentText().toStdString() : "", s.join ? s.join : "");
        EXPECT_EQ(onoff ? onoff->currentText().toStdString() : "", s.onoff ? s.onoff : "");
    }
    // Loading changes nothing saved; the first write-back stores the editor's own form.
    EXPECT_EQ(d->_row_extras[0][0][2]["type"], "compare");
    // Writes the editor's rows back over the saved ones. From here on the comparison is raw text,
    // the two-element entry has its join, and the position and join words are in the one spelling
    // the editor uses.
    d->_sync_current_row_extras();
    EXPECT_EQ(d->_row_extras[0], (Json::array({Json::array({"man", "AND", {{"type", "raw"}, {"text", "Tank_Level > 50"}}}),
                                               Json::array({"auto", "AND", contact("T", "XIO")}),
                                               Json::array({"common", "OR", contact("U")})})));
}

TEST_F(AutoOutputDialog, DuplicateStagesACopyUnderAFreeName) {
    store_golden(1, "Valves");
    ladders.push_back(Json{{"ladder_id", 2}, {"name", "Valves_Copy"}});
    // The routine has id 1 and lies at index 0. It has to be loaded first, since Duplicate is
    // disabled while a new program is shown.
    auto d = open(LadderRoutineRef{1, 0});
    // An edit that was never generated. It must survive the failed attempts and must not get into
    // the copy.
    d->_table->item(0, 0)->setText(QStringLiteral("Unsaved edit"));
    const std::optional<QString> cancelled;
    // The three attempts: the prompt is cancelled, the name is blank, the name is taken. The empty
    // optional has a name of its own so that the list can be built from optionals and strings
    // together.
    script.texts = {cancelled, QStringLiteral("   "), QStringLiteral("Valves_Copy")};
    for (int i = 0; i < 3; ++i) d->_duplicate_output_program();
    ASSERT_EQ(script.seen.size(), 5u) << "three prompts and two boxes";
    // The cancelled prompt shows nothing after it, while the other two are followed by an error
    // box. The prompts are therefore at 0, 1 and 3, and the boxes at 2 and 4.
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(script.seen[static_cast<std::size_t>(i)].title, "Duplicate Output Program");
        EXPECT_EQ(script.seen[static_cast<std::size_t>(i)].text, "New name for a copy of \"Valves\":");
        // The proposal is the name with _Copy, and as Valves_Copy is taken the next one is
        // Valves_Copy2.
        EXPECT_EQ(script.seen[static_cast<std::size_t>(i)].informative, "Valves_Copy2");
    }
    EXPECT_EQ(script.seen[2].icon, QMessageBox::Critical);
    EXPECT_EQ(script.seen[2].text, "Enter a name for the copy.");
    EXPECT_EQ(script.seen[4].icon, QMessageBox::Critical);
    EXPECT_EQ(script.seen[4].text, "A routine named \"Valves_Copy\" already exists -- pick a different name.");
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("Valves"));
    EXPECT_EQ(d->_existing_combo->currentIndex(), 1);
    EXPECT_EQ(d->_table->item(0, 0)->text(), QStringLiteral("Unsaved edit"));

    // Trimmed, this differs from the taken Valves_Copy in case alone and is accepted, since
    // routine names compare exactly.
    script.texts = {QStringLiteral("  valves_copy  ")};
    d->_duplicate_output_program();
    EXPECT_EQ(d->_name_edit->text(), QStringLiteral("valves_copy"));
    EXPECT_EQ(d->_existing_combo->currentIndex(), 0);
    EXPECT_FALSE(d->_btn_duplicate->isEnabled());
    // The copy belongs to no stored routine, so Generate adds a new one and does not update
    // Valves. Until then nothing is written to the project.
    EXPECT_FALSE(d->loaded_routine());
    EXPECT_EQ(d->_table->item(0, 0)->text(), QStringLiteral("Soft_PLC:OUTPUTS.Valve_1")) << "copied from what was saved";
    EXPECT_EQ(d->_outputs_status->text(),
              QStringLiteral("\u2714  Duplicated \"Valves\" as \"valves_copy\" -- edit whatever's needed, then Generate "
                             "to save it as a new routine."));
    EXPECT_EQ(ladders[0]["name"], "Valves");
}

TEST_F(AutoOutputDialog, InterlocksStayWithTheirRowThroughEditsAndDeletions) {
    tags = Json::array();
    auto d = open();
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<Json> extras;
    for (int i = 0; i < 6; ++i) {
        pairs.emplace_back("O" + std::to_string(i), "");
        extras.push_back(Json::array({Json::array({"common", "AND", contact("I" + std::to_string(i))})}));
    }
    // Fills six rows, O0 to O5, whose interlocks I0 to I5 carry the same number. After any change
    // it can be seen whether an interlock still belongs to its output.
    d->_fill_output_rows(pairs, &extras);
    EXPECT_EQ(d->_current_output_row, 0);

    d->_table->selectRow(1);
    ASSERT_EQ(d->_extra_table->rowCount(), 1);
    // Editing the cell or a selector writes to the entry of the current row at once, with no
    // separate save.
    d->_extra_table->item(0, 3)->setText(QStringLiteral("J1"));
    combo_at(d->_extra_table, 0, 4)->setCurrentText(QStringLiteral("OFF (NC)"));
    EXPECT_EQ(d->_row_extras[1], Json::array({Json::array({"common", "AND", contact("J1", "XIO")})}));
    EXPECT_EQ(extras[1][0][2]["tag"], "I1") << "the caller's lists are not the rows' own";

    // An interlock left without a tag is not stored.
    d->_add_extra_row();
    // The new row is in the interlocks table but has no tag yet, so the stored list still holds
    // the one complete interlock.
    EXPECT_EQ(d->_row_extras[1].size(), 1u);

    // The row being edited stays, below the rows that go: the current row moves while they go.
    d->_table->selectRow(4);
    // Selecting cells this way leaves the current row at 4, outside the rows to be deleted. Row 3
    // is chosen by its second column: one cell is enough for the row to go.
    select_cells(d->_table, {{1, 0}, {3, 1}});
    ASSERT_EQ(d->_current_output_row, 4);
    d->_delete_rows();
    // After a deletion no row is being edited: the index is -1 and the interlocks table is
    // disabled. An old index of 4 would now be past the end of the four rows that are left.
    EXPECT_EQ(d->_current_output_row, -1);
    EXPECT_FALSE(d->_extra_table->isEnabled());
    EXPECT_EQ(d->_extra_target_lbl->text(), QStringLiteral("Select an output row below to edit its additional interlocks."));
    // Rows 1 and 3 are gone. Removing row 1 first would turn the old row 3 into row 2, so a
    // deletion that ignored the shift would take O4 instead of O3.
    EXPECT_EQ(rows_of(*d), (std::vector<Row>{{"O0", "", true}, {"O2", "", true}, {"O4", "", true}, {"O5", "", true}}));
    EXPECT_EQ(d->_row_extras, (std::vector<Json>{Json::array({Json::array({"common", "AND", contact("I0")})}),
                                                 Json::array({Json::array({"common", "AND", contact("I2")})}),
                                                 Json::array({Json::array({"common", "AND", contact("I4")})}),
                                                 Json::array({Json::array({"common", "AND", contact("I5")})})}));
    EXPECT_EQ(d->_row_seq_conditions.size(), 4u);

    // A type switch re-lays out the row that holds the selector now, and only that one.
    d->_table->selectRow(2);
    d->_add_extra_row();
    d->_extra_table->item(1, 3)->setText(QStringLiteral("Level > 5"));
    combo_at(d->_extra_table, 0, 0)->setCurrentText(QStringLiteral("MAN"));
    // Moves the second interlock from table row 1 to row 0, under selectors that were made for row
    // 1. A handler that remembered its row number would now change the wrong place.
    d->_extra_table->removeRow(0);
    // The row was removed on the table directly and not through the dialog's own button, so the
    // stored list is brought up to date by hand.
    d->_sync_current_row_extras();
    combo_at(d->_extra_table, 0, 1)->setCurrentText(QStringLiteral("Raw ST"));
    // Raw ST has neither a join nor an ON/OFF selector. It is stored with the join AND.
    EXPECT_EQ(combo_at(d->_extra_table, 0, 2), nullptr);
    EXPECT_TRUE(d->_extra_table->item(0, 3)->text().isEmpty()) << "a type switch empties the cell";
    d->_extra_table->item(0, 3)->setText(QStringLiteral(" Level > 5 "));
    EXPECT_EQ(d->_row_extras[2], Json::array({Json::array({"common", "AND", {{"type", "raw"}, {"text", "Level > 5"}}})}));
    // Switching back creates both selectors with their defaults and empties the text again. With
    // no tag the interlock counts as incomplete, and the stored list becomes empty.
    combo_at(d->_extra_table, 0, 1)->setCurrentText(QStringLiteral("BOOL Tag"));
    EXPECT_EQ(combo_at(d->_extra_table, 0, 2)->currentText(), QStringLiteral("AND"));
    EXPECT_EQ(combo_at(d->_extra_table, 0, 4)->currentText(), QStringLiteral("ON (NO)"));
    EXPECT_EQ(d->_row_extras[2], Json::array());

    // Column 3 browses: a tag for a BOOL row, the raw editor for a Raw ST row.
    picks = {QStringLiteral("Guard_OK")};
    // Column 2 holds the join, where a double click must open nothing.
    d->_on_extra_cell_double_clicked(0, 2);
    EXPECT_TRUE(browsed.empty());
    d->_on_extra_cell_double_clicked(0, 3);
    EXPECT_EQ(d->_row_extras[2], Json::array({Json::array({"common", "AND", contact("Guard_OK")})}));
    combo_at(d->_extra_table, 0, 1)->setCurrentText(QStringLiteral("Raw ST"));
    d->_extra_table->item(0, 3)->setText(QStringLiteral("A > 1"));
    std::string edited;
    // Plays the user in the raw editor: it notes the text the editor opened with, types a new one
    // and accepts. For another dialog it returns 0, the value of a rejected one.
    script.modal = [&edited](QDialog* dlg) {
        auto* raw = qobject_cast<RawConditionEditDialog*>(dlg);
        if (!raw) return 0;
        edited = to_std(raw->editor->toPlainText());
        raw->editor->setPlainText(QStringLiteral("  A > 2 "));
        raw->accept();
        return raw->result();
    };
    // The modal hook was set after the dialog had been given its prompts, so they are handed over
    // again.
    d->prompts = script.prompts();
    d->_on_extra_cell_double_clicked(0, 3);
    EXPECT_EQ(edited, "A > 1");
    // The edited text comes back trimmed and is stored at once, as if it had been typed into the
    // cell.
    EXPECT_EQ(d->_row_extras[2], Json::array({Json::array({"common", "AND", {{"type", "raw"}, {"text", "A > 2"}}})}));
}

TEST_F(AutoOutputDialog, CopiedRowsPasteAsIndependentRows) {
    auto d = open();
    d->_add_extra_row();
    d->_extra_table->item(0, 3)->setText(QStringLiteral("Door_Closed"));
    d->_table->item(1, 2)->setCheckState(Qt::Unchecked);
    // Selected out of order and with two cells of row 0. The copy must still hold each row once
    // and in table order, Valve_1 before Pump_2.
    select_cells(d->_table, {{1, 0}, {0, 1}, {0, 0}});
    d->_copy_rows();
    EXPECT_TRUE(d->_btn_paste_rows->isEnabled());
    // Later edits are not in the copy.
    d->_table->selectRow(0);
    // Changes an interlock and a MAN_CMD tag after the copy. The pasted rows below still have
    // Door_Closed and the old Pump_2 tag, so the clipboard holds values and not references to
    // rows.
    d->_extra_table->item(0, 3)->setText(QStringLiteral("Changed"));
    d->_table->item(1, 1)->setText(QStringLiteral("Edited"));

    // Two pastes of two rows onto the two that were there: rows 2 and 3, then rows 4 and 5, six in
    // all.
    d->_paste_rows();
    d->_paste_rows();
    ASSERT_EQ(d->_table->rowCount(), 6);
    EXPECT_EQ(selected_rows(d->_table), (std::vector<int>{4, 5})) << "only the last paste's rows";
    for (int r : {2, 4}) {
        EXPECT_EQ(d->_table->item(r, 0)->text(), QStringLiteral("Soft_PLC:OUTPUTS.Valve_1"));
        EXPECT_EQ(d->_row_extras[static_cast<std::size_t>(r)],
                  Json::array({Json::array({"common", "AND", contact("Door_Closed")})}));
    }
    for (int r : {3, 5}) {
        EXPECT_EQ(d->_table->item(r, 1)->text(), QStringLiteral("Soft_PLC:MAN_CMD.Pump_2"));
        EXPECT_EQ(d->_table->item(r, 2)->checkState(), Qt::Unchecked);
        // The unchecked Use MAN_CMD comes along with its effect: the pasted tag cell is locked, as
        // it is after unchecking by hand.
        EXPECT_FALSE(d->_table->item(r, 1)->flags() & Qt::ItemIsEditable);
    }
    d->_table->selectRow(2);
    d->_extra_table->item(0, 3)->setText(QStringLiteral("Only_Row_2"));
    // Rows 2 and 4 come from the same copied row. An edit of one must not show in the other, so
    // each paste needs interlock lists of its own.
    EXPECT_EQ(d->_row_extras[4][0][2]["tag"], "Door_Closed");

    // The clipboard outlives the dialog; an empty selection leaves it as it was.
    d.reset();
    // The second dialog fills its own two rows from the tags. Copying with nothing selected keeps
    // the old clipboard, so the paste adds the two copied rows and makes four.
    auto other = open();
    other->_table->clearSelection();
    other->_copy_rows();
    EXPECT_TRUE(other->_btn_paste_rows->isEnabled());
    other->_paste_rows();
    EXPECT_EQ(other->_table->rowCount(), 4);
    EXPECT_EQ(other->_row_extras[2], Json::array({Json::array({"common", "AND", contact("Door_Closed")})}));
}

// The manager and the main window around the dialog, on a real main window.
struct AutoOutputDialogHost : test::LadderProject {
    // Null while the manager has no dialog open. The pointer must be fetched again after each
    // auto_generate, as a finished dialog is gone from the manager.
    AutoOutputLadderDialog* dialog_of(LadderManagerWindow* m) const {
        return qobject_cast<AutoOutputLadderDialog*>(m->auto_output_dialog());
    }
};

TEST_F(AutoOutputDialogHost, TheManagerStoresTheResultAndFinishesOnceEachTime) {
    w->_project.tags = output_tags();
    Json hand_logic = new_routine_record(w->_project.logic_routines);
    hand_logic["routine_id"] = 9;
    hand_logic["name"] = "Hand_Logic";
    w->_project.logic_routines.push_back(std::move(hand_logic));
    // Hand has one rung and a linked routine with id 9, which makes it possible to see below what
    // an overwrite replaces and what it keeps.
    w->_project.ladder_routines = Json::array({{{"ladder_id", 1}, {"name", "Hand"}, {"linked_routine_id", 9},
                                        {"rungs", Json::array({test::start_motor_rung()})}},
                                       {{"ladder_id", 2}, {"name", "L2"}}});
    test::ScriptedPrompts script;
    auto m = manager(script);
    int finished = 0;
    QObject::connect(m.get(), &LadderManagerWindow::auto_generate_finished, [&finished] { ++finished; });

    m->auto_generate();
    AutoOutputLadderDialog* d = dialog_of(m.get());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    // A second call while the dialog is open brings the same one forward. Two open dialogs could
    // both write their result into the project.
    m->auto_generate();
    EXPECT_EQ(dialog_of(m.get()), d) << "raised, not opened twice";
    // Cancelling finishes the run too: the signal is emitted once, the manager lets go of the
    // dialog, and the project is left unchanged.
    d->reject();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(m->auto_output_dialog(), nullptr);
    EXPECT_FALSE(m->changed);
    EXPECT_EQ(w->_project.ladder_routines.size(), 2u);

    // A new name: a new routine with the next free id, opened in its designer.
    m->auto_generate();
    // The name is the proposed one and free, so a routine is added. Ids 1 and 2 are in use, which
    // makes its id 3.
    dialog_of(m.get())->_generate();
    EXPECT_EQ(finished, 2);
    ASSERT_EQ(w->_project.ladder_routines.size(), 3u);
    const Json& made = w->_project.ladder_routines[2];
    EXPECT_EQ(made["ladder_id"], 3);
    EXPECT_EQ(made["name"], "Auto_Output_Program");
    EXPECT_EQ(made["rungs"].size(), 2u);
    EXPECT_EQ(made["auto_output_source"]["rows"].size(), 2u);
    EXPECT_TRUE(m->changed);
    EXPECT_EQ(m->_table->rowCount(), 3);
    ASSERT_NE(editor(3), nullptr);
    EXPECT_NE(routine(json_member(w->_project.ladder_routines[2], "linked_routine_id")), nullptr) << "its ST was generated";

    // The name of a hand-made routine asks first, No by default.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        // First No, then Yes. The refusal leaves the one hand-made rung, and with Yes the routine
        // has the two generated ones and the saved source, which makes it a generated routine for
        // the steps further down.
        script.yes_no = {yes};
        m->auto_generate();
        dialog_of(m.get())->_name_edit->setText(QStringLiteral("Hand"));
        dialog_of(m.get())->_generate();
        ASSERT_FALSE(script.seen.empty());
        EXPECT_EQ(script.seen.back().title, "Auto-Generate Output Program");
        EXPECT_EQ(script.seen.back().text,
                  "A routine named \"Hand\" already exists and wasn't created by Auto-Generate Output Program.\n\n"
                  "Overwrite its rungs with the newly generated ones?");
        EXPECT_TRUE(script.seen.back().default_no);
        const Json& hand = w->_project.ladder_routines[0];
        EXPECT_EQ(hand["rungs"].size(), yes ? 2u : 1u);
        EXPECT_EQ(hand.contains("auto_output_source"), yes);
        // An overwrite changes the rungs and the source, not the identity: the id and the link to
        // the ST routine stay, so whatever refers to the routine still finds it.
        EXPECT_EQ(hand["ladder_id"], 1);
        EXPECT_EQ(hand["linked_routine_id"], 9);
    }
    // One cancel, one new routine and the two runs of the loop. The refused overwrite counts as
    // well, since a finished run is reported whether or not it stored something.
    EXPECT_EQ(finished, 4);
    ASSERT_NE(editor(1), nullptr);

    // Reopened on the selected generated routine, which Generate then updates without asking.
    const std::size_t asked = script.seen.size();
    m->_table->clearSelection();
    // Row 2 of the manager's table is the generated routine with id 3. The dialog opens on the
    // selected routine, and without a selection it starts a new program.
    m->_table->item(2, 1)->setSelected(true);
    m->auto_generate();
    d = dialog_of(m.get());
    EXPECT_EQ(d->_existing_combo->currentText(), QStringLiteral("Auto_Output_Program"));
    d->_table->item(1, 2)->setCheckState(Qt::Unchecked);
    d->_generate();
    // The routine being saved is the one that was loaded, so overwriting it is what the user asked
    // for. There is no question, and the number of routines stays at three.
    EXPECT_EQ(script.seen.size(), asked);
    EXPECT_EQ(w->_project.ladder_routines.size(), 3u);
    EXPECT_FALSE(w->_project.ladder_routines[2]["auto_output_source"]["rows"][1]["man_cmd_enabled"].get<bool>());

    // Another generated routine's name is not overwritten silently either.
    m->_table->clearSelection();
    m->auto_generate();
    d = dialog_of(m.get());
    // Nothing is loaded, so the name Hand belongs to a routine this dialog did not open. That it
    // was generated too changes the wording of the question but does not spare it.
    EXPECT_FALSE(d->loaded_routine());
    d->_name_edit->setText(QStringLiteral("Hand"));
    script.yes_no = {false};
    d->_generate();
    EXPECT_EQ(script.seen.back().text,
              "A routine named \"Hand\" already exists: another program made by Auto-Generate Output Program.\n\n"
              "Overwrite its rungs with the newly generated ones?");
    // Two more runs since the last count, the silent update and the refused overwrite, each
    // reported once.
    EXPECT_EQ(finished, 6);
    settle();
}

TEST_F(AutoOutputDialogHost, TheProjectMenuCommandCreatesARoutineTheSavedProjectHolds) {
    w->_project.tags = output_tags();
    QAction* command = nullptr;
    // Searches the real menu bar for the Auto Generation menu that lies directly under Project.
    // Comparing the parent's title keeps a menu of the same name elsewhere from being taken for
    // it.
    for (QMenu* menu : w->menuBar()->findChildren<QMenu*>()) {
        const auto* parent = qobject_cast<const QMenu*>(menu->parent());
        if (menu->title() == QStringLiteral("Auto Generation") && parent && parent->title() == QStringLiteral("Project"))
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("Auto-Generate Output Program\u2026")) command = a;
    }
    // The menu holds the very action that the shell keeps, so enabling or triggering one is
    // enabling or triggering the other.
    ASSERT_EQ(command, w->_shell.act_auto_output_program);
    ASSERT_TRUE(command->isEnabled());
    command->trigger();
    // The main window holds a manager for this command while the generation runs. It is gone again
    // once the dialog has finished and the events are settled.
    ASSERT_TRUE(w->_items._auto_output_ladder_mgr);
    AutoOutputLadderDialog* d = dialog_of(w->_items._auto_output_ladder_mgr.data());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    golden_generate(*d);
    settle();
    EXPECT_TRUE(w->_items._auto_output_ladder_mgr.isNull());
    EXPECT_TRUE(w->_unsaved);
    ASSERT_EQ(w->_project.ladder_routines.size(), 1u);

    test::TempDir files;
    const std::string path = (files.path() / "outputs.hmi").string();
    // Goes through a real file, so the comparison covers what is written and read back and not
    // just what is in memory.
    w->_files.save_project(path);
    const Json saved = read_json_file(path);
    ASSERT_EQ(json_member(saved, "ladder_routines").size(), 1u);
    const Json golden = Json::parse(GOLDEN_RESULT);
    const Json& stored = saved["ladder_routines"][0];
    EXPECT_EQ(stored["name"], "Auto_Output_Program");
    EXPECT_EQ(stored["rungs"], golden["rungs"]);
    // The inputs of the dialog are saved along with the rungs. Without them the routine could not
    // be opened in the dialog again after loading the project.
    EXPECT_EQ(stored["auto_output_source"], golden["auto_output_source"]);
    EXPECT_FALSE(json_member(stored, "linked_routine_id").is_null()) << "its designer generated the ST routine";
}

TEST_F(AutoOutputDialogHost, OpeningAnotherProjectEndsTheGenerationOfTheOutgoingOne) {
    w->_project.tags = output_tags();
    w->_shell.act_auto_output_program->trigger();
    ASSERT_TRUE(w->_items._auto_output_ladder_mgr);
    // A guarded pointer turns null when the dialog is deleted, so it can be asked below without
    // touching freed memory.
    QPointer<QDialog> dialog = w->_items._auto_output_ladder_mgr->auto_output_dialog();
    ASSERT_TRUE(dialog);
    w->_files.on_new();
    settle();
    // Either outcome is accepted: the dialog is already deleted, or it is hidden and waits for its
    // deletion.
    EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
    EXPECT_TRUE(w->_items._auto_output_ladder_mgr.isNull());
    // The rows were filled from the old project's tags, so the generation must end without storing
    // a routine in the new project, and the new project must not count as changed.
    EXPECT_TRUE(w->_project.ladder_routines.empty());
    EXPECT_FALSE(w->_unsaved);
}

}  // namespace
