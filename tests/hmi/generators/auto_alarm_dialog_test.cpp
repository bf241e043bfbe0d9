// The Auto Alarms window: routines, alarm rows, the shared conditions editor and the checks of
// "Generate & Save".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

#include "core/json_codec.h"
#include "hmi/generators/auto_alarm_dialog.h"

namespace velquor::test {
namespace {

// Stands in for the dialog's message boxes, which would otherwise wait for a click: warnings are
// collected in order and each yes-or-no question is answered with yes. The message hook keeps a
// pointer to this object, so it must live for as long as the dialog may still warn.
struct AlarmBoxes {
    QStringList warnings;
    void attach(AutoAlarmDialog& d) {
        d.prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text) {
            EXPECT_EQ(title, "Auto Alarms");
            warnings << text;
        };
        d.prompts.ask_yes_no = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, const QString&,
                                  const QString&) { return true; };
    }
};

// Columns of the conditions table are 0 for the join, 1 for the type, 2 for the value and 3 for ON
// or OFF. Column 2 is a plain item, not a box. The result is null where a cell holds no combo box.
QComboBox* cond_box(AutoAlarmDialog& d, int r, int c) { return qobject_cast<QComboBox*>(d._cond_table->cellWidget(r, c)); }

TEST(AutoAlarmDialog, ScriptedRunGivesTheRoutineRecord) {
    AutoAlarmDialog d;
    AlarmBoxes boxes;
    boxes.attach(d);
    // A dialog opened without sources starts with one routine, which cannot be deleted, and with
    // one alarm row that already has the start ID.
    EXPECT_EQ(d._routine_combo->count(), 1);
    EXPECT_FALSE(d._btn_rt_del->isEnabled());
    ASSERT_EQ(d._table->rowCount(), 1);
    EXPECT_EQ(d._table->item(0, 0)->text(), "501");
    d._table->item(0, 1)->setText("Door open");
    d._add_cond_row();
    d._cond_table->item(0, 2)->setText("Door_Closed");
    cond_box(d, 0, 3)->setCurrentText("OFF");
    // The spy has to exist before the click, since it records only signals sent after its
    // creation.
    QSignalSpy accepted(&d, &QDialog::accepted);
    d._btn_generate->click();
    EXPECT_TRUE(boxes.warnings.isEmpty()) << boxes.warnings.join("\n").toStdString();
    EXPECT_EQ(accepted.count(), 1);
    // The ID typed as table text comes out as a number, and the first condition has no join
    // because there is nothing before it to join to. The name and target tag are the dialog's
    // defaults.
    EXPECT_EQ(json_dumps(d.result), json_dumps(json_loads(
        R"({"routines": [{"name": "Auto_Alarms", "target_tag": "Auto_Cycle.Alarm_ID", "start_id": 501,
            "alarms": [{"id": 501, "message": "Door open",
                        "conditions": [{"type": "BOOL Tag", "value": "Door_Closed", "onoff": "OFF"}]}]}]})")));
}

// The alarms are passed as JSON text, so a case can hold IDs of the wrong kind, such as "12a", or
// leave keys out. The start ID is the same for every routine built here.
Json source(const char* name, const char* target, const char* alarms) {
    Json s = {{"name", name}, {"target_tag", target}, {"start_id", 501}};
    s["alarms"] = json_loads(alarms);
    return s;
}

// A complete alarm that passes the checks on its own, so a case using it fails only for what it
// changes around it.
const char* kOneAlarm = R"([{"id": 501, "message": "m", "conditions": [{"type": "BOOL Tag", "value": "A", "onoff": "ON"}]}])";

TEST(AutoAlarmDialog, GenerateRefusesWithOneWarningAndKeepsTheDialogOpen) {
    struct Case {
        Json sources;
        QString warning;
    };
    // Names and target tags are compared after trimming, names also without regard to case, and a
    // blank name counts as "Auto_Alarms". That is why "X " clashes with "X", "Line" with "line",
    // and "" with " ".
    const std::vector<Case> cases{
        {Json::array({source("A", "X ", kOneAlarm), source("B", "X", kOneAlarm)}),
         QStringLiteral("Routine \"B\" uses the same Target Tag (X) as routine \"A\" \u2014 each routine needs its own "
                        "Target Tag, or they'd overwrite each other's alarm ID.")},
        {Json::array({source("Line", "X", kOneAlarm), source("line", "Y", kOneAlarm)}),
         QStringLiteral("Two routines are both named \"line\" \u2014 routine names must be unique.")},
        {Json::array({source("", "X", kOneAlarm), source(" ", "Y", kOneAlarm)}),
         QStringLiteral("Two routines are both named \"Auto_Alarms\" \u2014 routine names must be unique.")},
        {Json::array({source("A", "X", R"([{"id": 501, "message": " ", "conditions": [{"type": "Raw ST", "value": "1"}]}])")}),
         QStringLiteral("Routine \"A\": Alarm #1 needs a Message before generating ST.")},
        {Json::array({source("A", "X", R"([{"id": 501, "message": "m", "conditions": []}])")}),
         QStringLiteral("Routine \"A\": Alarm #1 needs at least one condition row before generating ST.")},
        {Json::array({source("A", "X", R"([{"id": "", "message": "", "conditions": []}, {"id": "12a", "message": "m"}])")}),
         QStringLiteral("Routine \"A\": row 2's ID (\"12a\") must be a whole number.")},
        {Json::array({source("A", "X", R"([{"id": "99999999999999999999", "message": "m"}])")}),
         QStringLiteral("Routine \"A\": row 1's ID (\"99999999999999999999\") must be a whole number.")},
        {Json::array({source("A", "X", R"([{"id": "007", "message": "m", "conditions": [{"type": "BOOL Tag", "value": "A"}]},
                                            {"id": 7, "message": "n"}])")}),
         QStringLiteral("Routine \"A\": Alarm ID 7 is used by more than one row \u2014 IDs must be unique.")},
        {Json::array({source("A", "  ", kOneAlarm)}), QStringLiteral("Routine \"A\": set a Target Tag first.")},
        // A Tag condition on a word no routine can declare is refused with its reason.
        {Json::array({source("A", "X", R"([{"id": 501, "message": "m", "conditions": [{"type": "BOOL Tag", "value": "AND"}]}])")}),
         QStringLiteral("Routine \"A\": Alarm #1's condition row 1 names AND, whose first part is a reserved word, not a "
                        "tag name -- choose a project tag or use a Raw ST row.")},
        {Json::array({source("A", "X", R"([{"id": 501, "message": "m", "conditions": [{"type": "BOOL Tag", "value": "A"},
                                            {"type": "BOOL Tag", "value": "Q.Running"}]}])")}),
         QStringLiteral("Routine \"A\": Alarm #1's condition row 2 names Q.Running, whose first part is a reserved word, "
                        "not a tag name -- choose a project tag or use a Raw ST row.")},
        {Json::array({source("A", "X", "[]")}),
         QStringLiteral("Routine \"A\": Alarm #1 needs a Message before generating ST.")},
    };
    // Several cases hold more than one fault, which fixes the order of the checks. The row with ID
    // "12a" has no conditions either, yet its ID is reported. "007" and 7 are the same number, and
    // this comes before the second row's missing conditions. A fully blank row is passed over but
    // still counts, so the row after it is row 2.
    for (const Case& c : cases) {
        AutoAlarmDialog d({}, {}, c.sources);
        AlarmBoxes boxes;
        boxes.attach(d);
        QSignalSpy accepted(&d, &QDialog::accepted);
        d._generate();
        // Comparing the whole list proves that exactly one warning appeared; the checks stop at
        // the first fault.
        EXPECT_EQ(boxes.warnings, QStringList{c.warning}) << c.warning.toStdString();
        EXPECT_TRUE(d.result.is_null());
        EXPECT_EQ(accepted.count(), 0);
    }
}

TEST(AutoAlarmDialog, FailingRoutineIsShownAndEditsOfTheShownOneAreKept) {
    // Both routines are to fail in turn: A by the ID typed below, B by its missing target tag.
    AutoAlarmDialog d({}, {}, Json::array({source("A", "X", kOneAlarm), source("B", "", kOneAlarm)}));
    AlarmBoxes boxes;
    boxes.attach(d);
    d._table->item(0, 0)->setText("12a");
    d._generate();
    ASSERT_EQ(boxes.warnings.size(), 1);
    EXPECT_EQ(boxes.warnings[0], "Routine \"A\": row 1's ID (\"12a\") must be a whole number.");
    d._table->item(0, 0)->setText("12a");
    // Switching away stores the shown table in its routine and switching back loads it again. The
    // text has to survive as typed, since turning it into a number at this point would lose "12a".
    d._routine_combo->setCurrentIndex(1);
    d._routine_combo->setCurrentIndex(0);
    EXPECT_EQ(d._table->item(0, 0)->text(), "12a") << "a half-typed ID survives a routine switch";
    d._table->item(0, 0)->setText("12");
    // With A corrected, the checks get as far as B. The dialog then moves to B by itself, so the
    // target field edited next belongs to the routine the warning named.
    d._generate();
    EXPECT_EQ(boxes.warnings.last(), "Routine \"B\": set a Target Tag first.");
    EXPECT_EQ(d._cur_routine, 1);
    d._target_field->edit->setText("Y");
    d._generate();
    ASSERT_TRUE(d.result.is_object());
    EXPECT_EQ(d.result["routines"][0]["alarms"][0]["id"], 12);
}

TEST(AutoAlarmDialog, AddRoutineNamesAndStartIds) {
    struct Case {
        Json sources;
        std::string name;
        int start;
    };
    // The number in the name starts at the count of routines plus one and moves on while the name
    // is taken in either case: with two routines "_3" is tried first, clashes with
    // "AUTO_ALARMS_3", and "_4" is used.
    const std::vector<Case> cases{
        {Json::array({source("Auto_Alarms", "X", R"([{"id": 501}, {"id": 502}, {"id": 503}])")}), "Auto_Alarms_2", 601},
        {Json::array({source("Auto_Alarms", "X", R"([{"id": 600}])"), source("AUTO_ALARMS_3", "Y", R"([{"id": "12a"}])")}),
         "Auto_Alarms_4", 701},
        {Json::array({source("A", "X", R"([{"id": 599}])")}), "Auto_Alarms_2", 601},
        {Json::array({source("A", "X", R"([{"id": "x"}])")}), "Auto_Alarms_2", 501},
        {Json::array({source("A", "X", R"([{"id": 999950}])")}), "Auto_Alarms_2", 999999},
        {Json::array({source("A", "X", R"([{"id": 9223372036854775807}])")}), "Auto_Alarms_2", 999999},
        {Json::array({source("A", "X", R"([{"id": -5}])")}), "Auto_Alarms_2", 1},
    };
    // The start ID is the first of the next hundred above the highest ID: 503 and 599 give 601,
    // 600 gives 701 and -5 gives 1. It is capped at 999999, also for the largest 64-bit number,
    // where adding first would overflow. IDs that are not numbers are ignored, and 501 is used if
    // none is left.
    for (const Case& c : cases) {
        AutoAlarmDialog d({}, {}, c.sources);
        d._add_routine();
        const Json& added = d._routines.back();
        EXPECT_EQ(json_text(added, "name"), c.name);
        EXPECT_EQ(added["start_id"], c.start) << c.name;
        EXPECT_EQ(d._start_id_spin->value(), c.start);
        EXPECT_EQ(d._table->item(0, 0)->text(), QString::number(c.start));
        // The target tag stays empty because two routines may not share one. The proposed name is
        // selected, so typing replaces it.
        EXPECT_EQ(d._target_field->edit->text(), "");
        EXPECT_EQ(d._name_edit->selectedText(), QString::fromStdString(c.name));
        EXPECT_TRUE(d._btn_rt_del->isEnabled());
    }
}

TEST(AutoAlarmDialog, IdProposalsWithStart501) {
    struct Case {
        std::vector<const char*> ids;
        int start;
        QString next;
    };
    // The proposal is the highest ID plus one, but never below the start ID: 3 and 7 with a start
    // of 501 give 501. Blanks around an ID are ignored and text that is not a number is skipped,
    // so " 510 ", "abc" and an empty cell give 511.
    const std::vector<Case> cases{
        {{}, 501, "501"},         {{"501", "502"}, 501, "503"}, {{"501", "900"}, 501, "901"},
        {{"3", "7"}, 501, "501"}, {{" 510 ", "abc", ""}, 501, "511"}, {{"600"}, 700, "700"},
    };
    for (const Case& c : cases) {
        AutoAlarmDialog d;
        d._start_id_spin->setValue(c.start);
        // The condition lists are kept beside the table, one for each row in the same order. Rows
        // set up by hand must change both, or the lists would no longer match their alarms.
        d._table->setRowCount(0);
        d._alarm_conditions.clear();
        for (const char* id : c.ids) {
            const int r = d._table->rowCount();
            d._table->insertRow(r);
            d._table->setItem(r, 0, new QTableWidgetItem(id));
            d._alarm_conditions.push_back(Json::array());
        }
        d._add_row();
        EXPECT_EQ(d._table->item(d._table->rowCount() - 1, 0)->text(), c.next);
    }
    AutoAlarmDialog d;
    d._add_row();
    d._add_row();
    // The rows are now 501, 502 and 503.
    EXPECT_EQ(d._table->item(2, 0)->text(), "503");
    // Setting the current cell adds a selection of its own; clearing the old one first makes sure
    // that only the row of 502 is deleted.
    d._table->clearSelection();
    d._table->setCurrentCell(1, 0);
    d._delete_rows();
    d._add_row();
    // The gap left by 502 is not filled again, since the proposal follows the highest ID, 503.
    EXPECT_EQ(d._table->item(2, 0)->text(), "504");
}

// The heading names the alarm row it edits once its message is typed, in an empty cell or over
// another message, as the user types into the table.
TEST(AutoAlarmDialog, TheConditionsHeadingFollowsTheMessageTypedIntoItsRow) {
    AutoAlarmDialog d;
    ASSERT_GE(d._current_alarm_row, 0);
    const int row = d._current_alarm_row;
    EXPECT_EQ(d._cond_target_lbl->text(), "Editing conditions for: (unnamed alarm)");
    QAbstractItemModel* model = d._table->model();
    // Writing through the model takes the path of a cell editor. The cell may have had no item
    // before, and the heading shows the message without its outer blanks.
    model->setData(model->index(row, 1), QStringLiteral(" Tank high "));
    EXPECT_EQ(d._cond_target_lbl->text(), "Editing conditions for: Tank high");
    d._table->item(row, 1)->setText(QStringLiteral("Tank overflow"));
    EXPECT_EQ(d._cond_target_lbl->text(), "Editing conditions for: Tank overflow");
    // Another row's message leaves the heading alone.
    d._add_row();
    const int second = d._current_alarm_row;
    ASSERT_NE(second, row);
    model->setData(model->index(row, 1), QStringLiteral("Pump tripped"));
    EXPECT_EQ(d._cond_target_lbl->text(), "Editing conditions for: (unnamed alarm)");
}

TEST(AutoAlarmDialog, ConditionListsFollowTheirAlarmRows) {
    const char* alarms = R"([{"id": 1, "message": "a", "conditions": [{"type": "BOOL Tag", "value": "T0"}]},
        {"id": 2, "message": "b", "conditions": [{"type": "BOOL Tag", "value": "T1"}]},
        {"id": 3, "message": "c", "conditions": [{"type": "BOOL Tag", "value": "T2"}]},
        {"id": 4, "message": "d", "conditions": [{"type": "BOOL Tag", "value": "T3"}]},
        {"id": 5, "message": "e", "conditions": [{"type": "Weird", "value": "T4", "join": "XOR"}]}])";
    AutoAlarmDialog d({}, {}, Json::array({source("A", "X", alarms)}));
    EXPECT_EQ(d._cond_target_lbl->text(), "Editing conditions for: a");
    d._table->clearSelection();
    // The two selected cells lie in different columns of rows 1 and 3, which do not touch.
    // Removing the lists by rising index would take T1 and then, after the shift, T4 in place of
    // T3; the checks below require T0, T2 and T4.
    auto* sel = d._table->selectionModel();
    sel->select(d._table->model()->index(1, 1), QItemSelectionModel::Select);
    sel->select(d._table->model()->index(3, 0), QItemSelectionModel::Select);
    d._delete_rows();
    // After the deletion no alarm is current, so the conditions editor has nothing to write to and
    // its add button is off.
    EXPECT_EQ(d._current_alarm_row, -1);
    EXPECT_EQ(d._cond_target_lbl->text(), "Select an Alarm row below to edit its conditions.");
    EXPECT_FALSE(d._btn_cond_add->isEnabled());
    ASSERT_EQ(d._alarm_conditions.size(), 3u);
    EXPECT_EQ(d._alarm_conditions[0][0]["value"], "T0");
    EXPECT_EQ(d._alarm_conditions[1][0]["value"], "T2");
    EXPECT_EQ(d._alarm_conditions[2][0]["value"], "T4");
    // Row 2 is now the alarm with ID 5, whose condition has a type the dialog does not know.
    d._table->setCurrentCell(2, 0);
    EXPECT_EQ(cond_box(d, 0, 1)->currentText(), "BOOL Tag") << "an unknown type loads as BOOL Tag";

    // Three condition rows; delete the first, then change the new first row's type.
    d._add_cond_row();
    d._cond_table->item(1, 2)->setText("U1");
    d._add_cond_row();
    d._cond_table->item(2, 2)->setText("U2");
    cond_box(d, 2, 0)->setCurrentText("OR");
    d._cond_table->clearSelection();
    // The rows are T4, U1 and U2; deleting the first moves U1 to the top.
    d._cond_table->setCurrentCell(0, 2);
    d._delete_cond_rows();
    // A first row has nothing to join to, so its join box is disabled and its record holds no
    // join, while U2 keeps its OR.
    EXPECT_FALSE(cond_box(d, 0, 0)->isEnabled());
    EXPECT_EQ(json_dumps(d._alarm_conditions[2]), json_dumps(json_loads(
        R"([{"type": "BOOL Tag", "value": "U1", "onoff": "ON"}, {"type": "BOOL Tag", "value": "U2", "join": "OR", "onoff": "ON"}])")));
    // Changing the type clears the value, because a tag name is no ST expression, and removes the
    // ON/OFF box. The row below has to stay as it is.
    cond_box(d, 0, 1)->setCurrentText("Raw ST");
    EXPECT_EQ(d._cond_table->item(0, 2)->text(), "");
    EXPECT_EQ(d._cond_table->cellWidget(0, 3), nullptr);
    EXPECT_EQ(d._cond_table->item(1, 2)->text(), "U2");
    // A row without a value is left out of the stored list. Table row 1 is therefore stored at
    // index 0 for now, and it keeps its join, as it is still the second row in the table.
    EXPECT_EQ(json_dumps(d._alarm_conditions[2]),
              json_dumps(json_loads(R"([{"type": "BOOL Tag", "value": "U2", "join": "OR", "onoff": "ON"}])")));

    // The Raw ST cell opens the bigger editor; its trimmed text is stored.
    d.edit_raw_condition = [](Json& node) {
        EXPECT_EQ(node["text"], "");
        node["type"] = "raw";
        node["text"] = "Tank_Level > 5";
        return true;
    };
    d._on_cond_cell_double_clicked(0, 2);
    // With a value the Raw ST row is stored again at index 0, and without an ON/OFF key, as that
    // belongs to tag conditions.
    EXPECT_EQ(json_dumps(d._alarm_conditions[2][0]), json_dumps(json_loads(R"({"type": "Raw ST", "value": "Tank_Level > 5"})")));
    // A BOOL Tag cell browses with its text as the current tag; cancelling changes nothing.
    QString current;
    // An empty optional means that the browser was cancelled.
    d.pick_tag = [&](QWidget*, const Json&, const TagBrowserDialog::AddTags&, const QString& cur) {
        current = cur;
        return std::optional<QString>();
    };
    d._on_cond_cell_double_clicked(1, 2);
    EXPECT_EQ(current, "U2");
    EXPECT_EQ(d._cond_table->item(1, 2)->text(), "U2");
}

TEST(AutoAlarmDialog, RoutinesAreCopiesAndKeepTheirIds) {
    Json sources = Json::array({source("A", "X", kOneAlarm), source("", "Y", kOneAlarm)});
    sources[0]["routine_id"] = "r-1";
    sources[0]["extra"] = true;
    // The copy is compared after the run: the dialog must work on its own routines and leave the
    // caller's array alone.
    const Json before = sources;
    AutoAlarmDialog d({}, {}, sources);
    AlarmBoxes boxes;
    boxes.attach(d);
    d._routine_combo->setCurrentIndex(1);
    EXPECT_EQ(d._name_edit->text(), "") << "a routine without a name does not inherit the one shown before";
    d._name_edit->setText("B");
    // Setting the text from code does not count as typing in Qt, so the handler is called by hand.
    // It changes only the entry in the routine list; the generated name comes from the field,
    // which still holds "B".
    d._on_name_edited("  ");
    EXPECT_EQ(d._routine_combo->itemText(1), "(unnamed)");
    d._generate();
    EXPECT_EQ(sources, before);
    ASSERT_TRUE(d.result.is_object()) << boxes.warnings.join("\n").toStdString();
    // A stored routine_id is handed back so that the routine can be recognised, unknown keys such
    // as "extra" are dropped, and a routine without an ID does not get an invented one.
    EXPECT_EQ(d.result["routines"][0]["routine_id"], "r-1");
    EXPECT_FALSE(d.result["routines"][0].contains("extra"));
    EXPECT_FALSE(d.result["routines"][1].contains("routine_id"));
    EXPECT_EQ(d.result["routines"][1]["name"], "B");
}

TEST(AutoAlarmDialog, DeleteRoutineShowsThePreviousOne) {
    Json sources = Json::array({source("A", "X", kOneAlarm), source("B", "Y", kOneAlarm), source("C", "Z", kOneAlarm)});
    // Only this routine has an ID, and only its question below mentions a generated ST routine to
    // be removed; the question for A ends after the name.
    sources[2]["routine_id"] = 7;
    AutoAlarmDialog d({}, {}, sources);
    QString asked;
    d.prompts.ask_yes_no = [&](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                               const QString&, const QString&) {
        EXPECT_EQ(title, "Delete Routine");
        asked = text;
        return true;
    };
    d._routine_combo->setCurrentIndex(2);
    d._delete_routine();
    EXPECT_EQ(asked, "Delete Auto Alarm routine \"C\"?\n\nIts generated ST routine will be removed from the project "
                     "when you click Generate & Save.");
    // Deleting the last of three shows the one before it.
    EXPECT_EQ(d._cur_routine, 1);
    EXPECT_EQ(d._name_edit->text(), "B");
    // The first routine has none before it, so the one that takes its place, B, is shown.
    d._routine_combo->setCurrentIndex(0);
    d._delete_routine();
    EXPECT_EQ(asked, "Delete Auto Alarm routine \"A\"?");
    EXPECT_EQ(d._name_edit->text(), "B");
    EXPECT_FALSE(d._btn_rt_del->isEnabled());
    // With one routine left the call does nothing, even when it bypasses the disabled button.
    d._delete_routine();
    EXPECT_EQ(d._routines.size(), 1u);
}

}  // namespace
}  // namespace velquor::test
