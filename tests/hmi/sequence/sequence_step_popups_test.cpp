// The step popups (step actions, transition, time-out) and the step override dialog.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "hmi/main_window/main_window.h"
#include "hmi/sequence/sequence_step_editors.h"
#include "hmi/sequence/sequence_editor_support.h"

namespace velquor {
namespace {

using test::button;

TEST(StepPopups, StepActionsRenameOnceWhenTheNameIsComplete) {
    Json step = Json::parse(R"({"step_number": 7, "name": "Open", "time_tag": "Fill_Settings_Time.Open",
                                "timeout_tag": "Fill_Settings_Time_Max.Open"})");
    std::vector<TagRenamePairs> renames;
    StepActionsDialog d(step, {}, [&](const TagRenamePairs& m) {
        renames.push_back(m);
        return static_cast<int>(m.size());
    });
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Step #7 — Action Settings"));
    for (const char* key : {"on_activate", "while_active", "on_deactivate"}) EXPECT_EQ(step[key], Json::array()) << key;
    QSignalSpy changed(&d, &StepActionsDialog::changed);
    d._e_name->setText("Ope");
    d._e_name->setText("Opening ");
    EXPECT_EQ(step["name"], "Opening ");
    EXPECT_TRUE(renames.empty());
    emit d._e_name->editingFinished();
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].size(), 6u);
    EXPECT_EQ(renames[0][4], (std::pair<std::string, std::string>{"Fill_Settings_Time.Open", "Fill_Settings_Time.Opening "}));
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Opening ");
    EXPECT_EQ(d._time_row->_e_timeout_tag->text(), "Fill_Settings_Time_Max.Opening ");
    EXPECT_EQ(changed.count(), 3);
    emit d._e_name->editingFinished();
    EXPECT_EQ(renames.size(), 1u);

    // Closing with a name still being edited renames it too.
    d._e_name->setText("");
    d.reject();
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Step7");

    // Every action table edit is one `changed`.
    const int before = changed.count();
    d._action_tables[1]->_add_row();
    EXPECT_EQ(step["while_active"].size(), 1u);
    EXPECT_EQ(changed.count(), before + 1);
    d._e_desc->setText("Opens the valve");
    EXPECT_EQ(step["description"], "Opens the valve");
}

TEST(StepPopups, TransitionTargetAndTerms) {
    Json transition = Json::parse(R"({"target_step": null, "waypoint": {"x": 1, "y": 2}})");
    TransitionSettingsDialog d(transition, QString::fromUtf8("Transition 1 (\"T1\")"), {}, {}, {},
                               [] { return std::vector<std::int64_t>{1, 2, 3, 4}; });
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Transition 1 (\"T1\") — Transition Settings"));
    EXPECT_EQ(transition["terms"], Json::array());
    EXPECT_EQ(d._spin_target->text(), "(none)");
    EXPECT_TRUE(d._lbl_target_hint->isHidden());
    QSignalSpy changed(&d, &TransitionSettingsDialog::changed);
    d._spin_target->setValue(3);
    EXPECT_EQ(transition["target_step"], 3);
    EXPECT_TRUE(d._lbl_target_hint->isHidden());
    d._spin_target->setValue(5);
    EXPECT_FALSE(d._lbl_target_hint->isHidden());
    d._spin_target->setValue(-1);
    EXPECT_EQ(transition["target_step"], Json(nullptr));
    d._table->_add_row();
    EXPECT_EQ(transition["terms"].size(), 1u);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(transition["waypoint"], Json::parse(R"({"x": 1, "y": 2})"));
}

TEST(StepPopups, TimeoutEditWritesThroughSoReselectKeepsIt) {
    MainWindow w;
    EditorHooks hooks = w._hooks.editor_hooks();
    hooks.add_tags(Json::parse(R"([{"name": "Fill_Settings_Time_Max.Open", "data_type": "DINT"}])"));
    hooks.set_tag_initial_value("Fill_Settings_Time_Max.Open", "30");
    Json step = Json::parse(R"({"step_number": 2, "name": "Open", "timeout_secs": 30,
                                "timeout_tag": "Fill_Settings_Time_Max.Open", "timeout_next_step": -1})");
    {
        TimeoutSettingsDialog d(step, hooks.tag_source, {}, {}, {}, hooks.set_tag_initial_value);
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Step #2 — Timeout (\"A\") Settings"));
        EXPECT_EQ(d._spin_target->text(), "(none)");
        d._spin_timeout->setValue(7);
        d._spin_target->setValue(20);
        EXPECT_EQ(step["timeout_next_step"], 20);
        EXPECT_FALSE(d._lbl_target_hint->isHidden());
        d._spin_target->setValue(-1);
        EXPECT_EQ(step["timeout_next_step"], Json(nullptr));
        d.accept();
    }
    // Reselecting the step loads the row from the tag, which now holds the edit.
    TimeTimeoutRow row(hooks.tag_source, hooks.set_tag_initial_value);
    row.set_step(&step);
    EXPECT_EQ(step["timeout_secs"], 7.0);
    for (const Json& t : hooks.tag_source())
        if (json_text(t, "name") == "Fill_Settings_Time_Max.Open") {
            EXPECT_EQ(t["initial_value"], "7");
        }

    // A typed tag name is stored trimmed; a cancelled browse changes nothing.
    TimeoutSettingsDialog d(step, hooks.tag_source, {}, {}, {}, hooks.set_tag_initial_value);
    d._e_timeout_tag->setText("  Other  ");
    EXPECT_EQ(step["timeout_tag"], "Other");
    d.browse_tag = [](auto&&...) { return std::optional<QString>(); };
    d._browse_timeout_tag();
    EXPECT_EQ(step["timeout_tag"], "Other");
}

TEST(StepOverrideDialog, AddEditAndDeleteByIdentity) {
    Json sequence = Json::parse(R"({"name": "Fill"})");
    StepOverrideDialog d(sequence);
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Step Override — Fill"));
    EXPECT_EQ(sequence["step_overrides"], Json::array());
    QSignalSpy changed(&d, &StepOverrideDialog::changed);
    button(&d, "+ Add Override")->click();
    button(&d, "+ Add Override")->click();
    EXPECT_EQ(sequence["step_overrides"][0],
              Json::parse(R"({"trigger": [], "destination_step": null, "mode": "one_time"})"));
    std::vector<StepOverrideRow*> rows = d.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->title(), QString::fromUtf8("Override → (no destination set)  [One Time]"));
    EXPECT_EQ(changed.count(), 2);

    // Separate trigger lists.
    rows[0]->_table->_add_row();
    EXPECT_EQ(sequence["step_overrides"][0]["trigger"].size(), 1u);
    EXPECT_TRUE(sequence["step_overrides"][1]["trigger"].empty());
    rows[0]->_table->_delete_row();
    rows[0]->_table->table()->setCurrentCell(0, 1);
    rows[0]->_table->_delete_row();

    rows[1]->_spin_dest->setValue(5);
    rows[1]->_combo_mode->setCurrentIndex(1);
    EXPECT_EQ(rows[1]->title(), QString::fromUtf8("Override → Step 5  [Continuous]"));
    EXPECT_EQ(sequence["step_overrides"][1]["mode"], "continuous");
    rows[1]->_spin_dest->setValue(-1);
    rows[1]->_combo_mode->setCurrentIndex(0);
    EXPECT_EQ(sequence["step_overrides"][0], sequence["step_overrides"][1]);

    // Equal content, yet deleting the second removes the second.
    const int before = changed.count();
    emit rows[1]->delete_requested(rows[1]);
    EXPECT_EQ(changed.count(), before + 1);
    ASSERT_EQ(sequence["step_overrides"].size(), 1u);
    rows[0]->_spin_dest->setValue(9);
    EXPECT_EQ(sequence["step_overrides"][0]["destination_step"], 9);
    EXPECT_EQ(d.rows().size(), 1u);
}

TEST(StepOverrideDialog, StoredRulesShowWithoutBeingRewritten) {
    const Json stored = Json::parse(R"({"name": "Fill", "step_overrides": [
      {"trigger": [{"tag1": "Stop", "opr": "=", "tag2": "TRUE"}], "destination_step": 0, "mode": "sometimes"},
      {"destination_step": 30, "mode": "continuous"}]})");
    Json sequence = stored;
    StepOverrideDialog d(sequence);
    const std::vector<StepOverrideRow*> rows = d.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->title(), QString::fromUtf8("Override → Step 0  [One Time]"));
    EXPECT_EQ(rows[0]->_combo_mode->currentIndex(), 0);
    EXPECT_EQ(rows[1]->title(), QString::fromUtf8("Override → Step 30  [Continuous]"));
    EXPECT_EQ(sequence["step_overrides"][0], stored["step_overrides"][0]);
    EXPECT_EQ(sequence["step_overrides"][1]["trigger"], Json::array());  // a missing trigger list is added
}

}  // namespace
}  // namespace velquor
