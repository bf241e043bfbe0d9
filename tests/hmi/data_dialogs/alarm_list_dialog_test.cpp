// The alarm list editor: edits go straight into the banner's list, priorities are shown migrated
// but stored only when picked, and rows travel between editors through one clipboard.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>

#include "core/json_codec.h"
#include "hmi/data_dialogs/alarm_list_dialog.h"
#include "hmi/widgets/alarm_banner.h"

namespace velquor::test {
namespace {

// Runs the alarm list editor on a shared Json array and checks that array straight after each
// action, as no save step lies between the table and the list. Adding, deleting, cell edits,
// priority picks and pastes all write through the same shared pointer and set the dialog's changed
// flag. Modal steps are replaced by the prompts and pick_tag hooks, so no test waits for a user.
// Copied rows sit in a clipboard outside the dialogs, which is why one editor can paste what
// another copied.
class AlarmListDialogTest : public ::testing::Test {
protected:
    // The clipboard outlives each dialog; rows left by another test would break the checks that
    // expect it empty and Paste disabled.
    void SetUp() override { _alarm_clipboard() = Json::array(); }
    void TearDown() override { _alarm_clipboard() = Json::array(); }

    static std::shared_ptr<Json> rows(const char* text) { return std::make_shared<Json>(json_loads(text)); }
    // Swaps the delete question for a fixed answer. The counter is held by pointer, so it must
    // outlive the dialog's use of the hook, and passing the same one again keeps the total
    // running.
    static void answer_yes(AlarmListDialog& dlg, bool yes, int* asked = nullptr) {
        dlg.prompts.ask_yes_no = [yes, asked](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                              const QString&, const QString&) {
            EXPECT_EQ(title, "Delete Alarm");
            EXPECT_EQ(text, "Delete the selected alarm(s)?");
            if (asked) ++*asked;
            return yes;
        };
    }
    // Select without a clear flag adds to the current selection, so calls accumulate until
    // clearSelection. Only the one cell is selected, not its row.
    static void select_cell(AlarmListDialog& dlg, int r, int c) {
        dlg._table->selectionModel()->select(dlg._table->model()->index(r, c), QItemSelectionModel::Select);
    }
    // Looks the box up afresh at each call, so no pointer is kept across a delete that may replace
    // it.
    static QComboBox* combo(AlarmListDialog& dlg, int r) {
        return qobject_cast<QComboBox*>(dlg._table->cellWidget(r, _COL_PRIORITY));
    }
};

TEST_F(AlarmListDialogTest, AddNumbersByRowCountAndDeleteAsksFirst) {
    auto list = rows("[]");
    AlarmListDialog dlg(list);
    EXPECT_FALSE(dlg.changed);
    dlg._add();
    EXPECT_EQ(json_dumps((*list)[0]),
              json_dumps(json_loads(R"({"tag":"","condition":"1","message":"Alarm 1","priority":"Med","group":""})")));
    dlg._add();
    dlg._add();
    int asked = 0;
    answer_yes(dlg, false, &asked);
    select_cell(dlg, 0, 2);
    dlg._delete();
    EXPECT_EQ(list->size(), 3u) << "a No keeps every row";
    answer_yes(dlg, true, &asked);
    // No new selection is made: row 0 must still be selected after the No, or this call would ask
    // nothing and the count would stay at 1.
    dlg._delete();
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(list->size(), 2u);
    dlg._add();
    // The count, not the highest number: the new row repeats an existing message.
    const std::vector<std::string> want{"Alarm 2", "Alarm 3", "Alarm 3"};
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(json_text((*list)[i], "message"), want[i]);
    EXPECT_EQ(dlg._table->rowCount(), 3);
    EXPECT_TRUE(dlg.changed);

    // Cells in rows 0 and 2 of five: both go after one question, the rest keep their order.
    dlg._add();
    // The messages are now 2, 3, 3, 4, 5. Removing rows 0 and 2 leaves 3, 4, 5; removing 0 first
    // and then 2 without allowing for the shift would leave 3, 3, 5.
    dlg._add();
    dlg._table->clearSelection();
    select_cell(dlg, 0, 1);
    select_cell(dlg, 2, 4);
    dlg._delete();
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(json_text((*list)[0], "message"), "Alarm 3");
    EXPECT_EQ(json_text((*list)[1], "message"), "Alarm 4");
    EXPECT_EQ(json_text((*list)[2], "message"), "Alarm 5");

    dlg._table->clearSelection();
    dlg._delete();
    EXPECT_EQ(asked, 3) << "nothing selected asks nothing";
}

TEST_F(AlarmListDialogTest, CellEditsTrimAllButTheMessage) {
    auto list = rows(R"([{"tag":"A","condition":"1","message":"m","priority":"Med","group":""}])");
    AlarmListDialog dlg(list);
    // setText on an item raises the same change signal as a finished edit, so the handler runs
    // without opening an editor.
    dlg._table->item(0, 0)->setText("  Tank_Hi  ");
    dlg._table->item(0, 1)->setText(" 2 ");
    dlg._table->item(0, 2)->setText("  Hot  ");
    dlg._table->item(0, 4)->setText(" Safety ");
    EXPECT_EQ(json_dumps((*list)[0]), json_dumps(json_loads(
        R"({"tag":"Tank_Hi","condition":"2","message":"  Hot  ","priority":"Med","group":"Safety"})")));
    EXPECT_EQ(dlg._table->item(0, 0)->text(), "  Tank_Hi  ") << "the cell shows what was typed";
    EXPECT_TRUE(dlg.changed);
}

TEST_F(AlarmListDialogTest, PriorityShownMigratedAndStoredOnlyWhenPicked) {
    // Three cases: an old name shown as High, a missing key shown as Med, and a padded value
    // matched after trimming.
    auto list = rows(R"([{"tag":"A","priority":"Critical"},{"tag":"B"},{"tag":"C","priority":" Low "}])");
    AlarmListDialog dlg(list);
    EXPECT_EQ(combo(dlg, 0)->currentText(), "High");
    EXPECT_EQ(combo(dlg, 1)->currentText(), "Med");
    EXPECT_EQ(combo(dlg, 2)->currentText(), "Low");
    EXPECT_EQ(json_text((*list)[0], "priority"), "Critical");
    // Filling the boxes must not write back: the default shown for B may not create the key, nor
    // mark the list as changed.
    EXPECT_FALSE((*list)[1].contains("priority"));
    EXPECT_FALSE(dlg.changed);
    combo(dlg, 1)->setCurrentText("High");
    EXPECT_EQ(json_text((*list)[1], "priority"), "High");
    EXPECT_EQ(json_text((*list)[0], "priority"), "Critical");
    EXPECT_TRUE(dlg.changed);

    // After a delete the boxes act on the rows they now show.
    answer_yes(dlg, true);
    // Deleting A moves C from row 2 to row 1. A box still bound to its old row number would write
    // to an index the two-row list no longer has.
    select_cell(dlg, 0, 0);
    dlg._delete();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(combo(dlg, 1)->currentText(), "Low");
    combo(dlg, 1)->setCurrentText("Med");
    EXPECT_EQ(json_text((*list)[1], "tag"), "C");
    EXPECT_EQ(json_text((*list)[1], "priority"), "Med");
    EXPECT_EQ(json_text((*list)[0], "priority"), "High");
}

TEST_F(AlarmListDialogTest, TagCellBrowsesAndOtherCellsEditWithTheCursorAtTheEnd) {
    auto list = rows(R"([{"tag":"Old","condition":"15","message":"Motor","priority":"Med","group":"G"}])");
    int calls = 0;
    AlarmListDialog dlg(list, [&calls] { ++calls; return json_loads(R"([{"name":"Pump_Run"}])"); });
    // Captured by reference, so each assignment below steers the next browse: no value means
    // cancelled, a null string means accepted without a choice.
    std::optional<QString> answer;
    QString seen_current;
    dlg.pick_tag = [&](QWidget*, const Json& tags, const TagBrowserDialog::AddTags&, const QString& current) {
        EXPECT_EQ(tags.size(), 1u);
        seen_current = current;
        return answer;
    };
    dlg._on_cell_double_clicked(0, _COL_TAG);  // cancelled
    EXPECT_EQ(seen_current, "Old");
    EXPECT_FALSE(dlg.changed);
    answer = QString();  // accepted with nothing chosen
    dlg._on_cell_double_clicked(0, _COL_TAG);
    EXPECT_FALSE(dlg.changed);
    answer = QStringLiteral("Pump_Run");
    dlg._on_cell_double_clicked(0, _COL_TAG);
    EXPECT_EQ(calls, 3) << "the source is asked at each browse";
    EXPECT_EQ(json_text((*list)[0], "tag"), "Pump_Run");
    EXPECT_EQ(dlg._table->item(0, 0)->text(), "Pump_Run");
    EXPECT_TRUE(dlg.changed);
    // Neither call may reach the tag source: the first is not the tag column, and the second names
    // a row that this one-row table lacks.
    dlg._on_cell_double_clicked(0, _COL_PRIORITY);
    dlg._on_cell_double_clicked(7, 1);
    EXPECT_EQ(calls, 3);

    // Real mouse events need a shown, laid-out window, or the cell rectangle below would not be
    // dependable.
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not to the
    // table.
    const QRect cell = dlg._table->visualItemRect(dlg._table->item(0, 2));
    // A double-click is press, release, double-click on the same cell.
    QTest::mouseClick(dlg._table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(dlg._table->viewport(), Qt::LeftButton, {}, cell.center());
    QLineEdit* editor = dlg._table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Motor");
    // Position 5 is the end of "Motor". With nothing selected, the typed " hot" is appended; had
    // the text been selected, it would be replaced.
    EXPECT_EQ(editor->cursorPosition(), 5);
    EXPECT_FALSE(editor->hasSelectedText());
    QTest::keyClicks(editor, " hot");
    EXPECT_EQ(editor->text(), "Motor hot");
    dlg._table->setCurrentCell(0, 4);  // moving on commits the editor
    EXPECT_EQ(json_text((*list)[0], "message"), "Motor hot");

    // Typing on a selected cell replaces its whole text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed editor
    // A closed editor is removed by deferred deletion. Without the flush above, findChild could
    // return the old message editor instead of the new one.
    dlg._table->setCurrentCell(0, 1);
    // The key goes to the table, which opens the editor and passes it on. The condition was "15",
    // so "7" shows replacement where appending would give "157".
    QTest::keyClick(dlg._table, Qt::Key_7);
    QLineEdit* typed = dlg._table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->text(), "7");
    dlg._table->setCurrentCell(0, 4);
    EXPECT_EQ(json_text((*list)[0], "condition"), "7");
}

TEST_F(AlarmListDialogTest, CopyPasteBetweenEditorsMakesIndependentRows) {
    auto a_rows = rows(R"([{"tag":"X","condition":"1","message":"One","priority":"High","group":""},
                          {"tag":"Y","condition":"1","message":"Two","priority":"Low","group":""}])");
    auto b_rows = rows("[]");
    AlarmListDialog b(b_rows);
    EXPECT_FALSE(b._btn_paste->isEnabled());
    AlarmListDialog a(a_rows);
    a._copy();  // nothing selected
    EXPECT_TRUE(_alarm_clipboard().empty());
    // One cell in each row, in different columns, is enough: the copy takes whole rows.
    select_cell(a, 0, 0);
    select_cell(a, 1, 2);
    a._copy();
    EXPECT_TRUE(a._btn_paste->isEnabled());
    EXPECT_FALSE(b._btn_paste->isEnabled()) << "another editor refreshes its button only itself";
    EXPECT_FALSE(a.changed);

    // Called directly because b's button is still disabled; the paste reads the shared clipboard
    // all the same. Two pastes of two rows make four, the second pair at rows 2 and 3.
    b._paste();
    b._paste();
    ASSERT_EQ(b_rows->size(), 4u);
    EXPECT_EQ((*b_rows)[2], (*a_rows)[0]);
    EXPECT_EQ((*b_rows)[3], (*a_rows)[1]);
    std::set<int> selected;
    // selectedRows reports only rows selected across every column, so a partly selected row would
    // be missing here.
    for (const QModelIndex& i : b._table->selectionModel()->selectedRows()) selected.insert(i.row());
    EXPECT_EQ(selected, (std::set<int>{2, 3})) << "exactly the rows just pasted";
    // Editing the pasted row must reach neither the source list nor the clipboard, or a later
    // paste would carry the change.
    b._table->item(2, 2)->setText("Changed");
    EXPECT_EQ(json_text((*a_rows)[0], "message"), "One");
    EXPECT_EQ(json_text(_alarm_clipboard()[0], "message"), "One");
    EXPECT_TRUE(b.changed);
}

TEST_F(AlarmListDialogTest, ColumnWidthsTakeFiveEntriesOnly) {
    auto list = rows("[]");
    const std::vector<int> defaults(_ALARM_COL_WIDTHS.begin(), _ALARM_COL_WIDTHS.end());
    // Four widths or none are rejected as a whole; the entries given are not merged with the
    // defaults.
    EXPECT_EQ(AlarmListDialog(list, {}, nullptr, json_loads("[10,20,30,40]")).column_widths(), defaults);
    EXPECT_EQ(AlarmListDialog(list, {}, nullptr, json_loads("[]")).column_widths(), defaults);
    EXPECT_EQ(AlarmListDialog(list, {}, nullptr, json_loads("[100,80,300,70,60]")).column_widths(),
              (std::vector<int>{100, 80, 300, 70, 60}));
    AlarmListDialog dlg(list);
    // The widths are read from the live header, so a user's resize shows up without any further
    // step.
    dlg._table->horizontalHeader()->resizeSection(2, 400);
    EXPECT_EQ(dlg.column_widths()[2], 400);
}

TEST_F(AlarmListDialogTest, ClosesWhenItsBannerIsDestroyed) {
    // Allocated with new because the test deletes it while the dialog is still open.
    auto* banner = new AlarmBannerWidget;
    AlarmListDialog dlg(banner->alarms, {}, nullptr, banner->config_column_widths, banner);
    dlg.show();
    dlg._add();
    // This second owner keeps the list readable after the banner is gone. Its size is 2 after one
    // add, so a new banner starts with one alarm.
    const std::shared_ptr<Json> kept = banner->alarms;
    EXPECT_EQ(kept->size(), 2u) << "the banner's own list is edited";
    QSignalSpy finished(&dlg, &QDialog::finished);
    delete banner;
    // No event loop runs between the delete and this check, so the dialog must close during the
    // banner's destruction, and just once.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(dlg.isVisible());
}

}  // namespace
}  // namespace velquor::test
