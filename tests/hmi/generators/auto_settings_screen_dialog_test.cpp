// The settings screen dialog: the sequence and its steps in drag order, the screen name proposal,
// the zone grid fields and the checks of Generate.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include "core/json_codec.h"
#include "hmi/generators/auto_settings_screen_dialog.h"
#include "hmi/generators/generator_dialog_test_support.h"

namespace velquor::test {
namespace {

using SettingsDialog = AutoSettingsScreenDialog;
// Both the message box title that Boxes expects and the name the tests give the dialog's prompts
// to carry; a box with another title fails inside the recorder, not at the assertion that reads
// its text.
const QString kSettingsTitle = QStringLiteral("Auto Settings Screen");

// Idle has no steps, so the dialog does not offer it: combo index 0 is Fill at seqs[1] and index 1
// is Drain at seqs[2]. The third step of Fill has a blank name and shows as "Step 3", a label made
// from its number.
const char* kSettingsSequences = R"([
  {"name": "Idle"},
  {"name": "Fill", "steps": [{"name": "Open", "step_number": 1}, {"name": "Heat", "step_number": 2},
                             {"name": " ", "step_number": 3}, {"name": "Hold", "step_number": 4}]},
  {"name": "Drain", "steps": [{"name": "Pump", "step_number": 1}]}
])";

// The spin boxes count from 1 and the result members from 0. Start column 3, start row 2 and
// bottom end 12 therefore come out as 2, 1 and 11, while spans and font size are passed on as they
// are.
TEST(AutoSettingsScreenDialog, GridFieldsBecomeZeroBasedZoneMembers) {
    const Json seqs = json_loads(kSettingsSequences);
    SettingsDialog d(seqs, Json::array(), json_loads(R"({"zone_rows": 12, "zone_cols": 21})"));
    EXPECT_EQ(d._bottom_row_spin->value(), 12);
    d._start_col_spin->setValue(3);
    d._start_row_spin->setValue(2);
    QSignalSpy accepted(&d, &QDialog::accepted);
    d._btn_generate->click();
    ASSERT_EQ(accepted.count(), 1);
    // Compares addresses, not contents: the result points into the caller's own array and is not a
    // copy of the sequence.
    EXPECT_EQ(d.selected_sequence, &seqs[1]);
    EXPECT_EQ(std::make_tuple(d.start_zone_col, d.start_zone_row, d.bottom_end_zone_row, d.col_spans, d.rows_span,
                              d.font_size, d.generate_recipe),
              std::make_tuple(2, 1, 11, std::array<int, 3>{2, 2, 1}, 2, 6, false));
    EXPECT_EQ(d.screen_name, "Fill Settings");
    EXPECT_EQ(d.selected_step_names, (QStringList{"Open", "Heat", "Step 3", "Hold"}));

    SettingsDialog changed(seqs, Json(), Json());
    // The values differ from the defaults (2, 2, 1 for the columns, 2 rows, font 6) and from one
    // another, so a field that is not read, or is stored in another's place, shows up.
    changed._col1_spin->setValue(4);
    changed._col2_spin->setValue(3);
    changed._col3_spin->setValue(5);
    changed._rows_spin->setValue(1);
    changed._font_spin->setValue(9);
    changed._recipe_check->setChecked(true);
    changed._on_generate();
    EXPECT_EQ(std::make_tuple(changed.col_spans, changed.rows_span, changed.font_size, changed.generate_recipe),
              std::make_tuple(std::array<int, 3>{4, 3, 5}, 1, 9, true));
}

TEST(AutoSettingsScreenDialog, BottomEndDefaultsToTheGridsRowCount) {
    const Json seqs = json_loads(kSettingsSequences);
    // Wanted values are zero-based. Without a usable zone_rows the result is 16, also when
    // zone_cols alone is given. 1500 rows end at 998, so the one-based field stops at 999. A whole
    // number written as 8.0 counts as 8 and gives 7.
    for (const auto& [grid, want] : std::vector<std::pair<const char*, int>>{
             {"null", 16}, {"{}", 16}, {R"({"zone_cols": 30})", 16}, {R"({"zone_rows": 1500})", 998},
             {R"({"zone_rows": 8.0})", 7}}) {
        SettingsDialog d(seqs, Json(), json_loads(grid));
        d._on_generate();
        EXPECT_EQ(d.bottom_end_zone_row, want) << grid;
    }
}

TEST(AutoSettingsScreenDialog, ScreenNameProposalSkipsTakenNames) {
    const Json seqs = json_loads(kSettingsSequences);
    // Counting starts at (2) and takes the first free number, so a gap is filled: with the plain
    // name and (3) taken, (2) is proposed. Names compare exactly, with case and trailing blanks,
    // and a screen without a name takes none. The j delimiter is needed because the text holds a
    // bracket followed by a quote, which would end a plain raw string.
    const std::vector<std::pair<const char*, QString>> cases{
        {"[]", "Fill Settings"},
        {R"j([{"name": "Fill Settings"}, {"name": "Fill Settings (2)"}])j", "Fill Settings (3)"},
        {R"j([{"name": "Fill Settings"}, {"name": "Fill Settings (3)"}])j", "Fill Settings (2)"},
        {R"j([{"name": "Fill Settings (2)"}])j", "Fill Settings"},
        {R"([{"name": "fill settings"}, {"name": "Fill Settings "}])", "Fill Settings"},
        {R"([{"name": "Main"}, {}])", "Fill Settings"},
    };
    for (const auto& [screens, want] : cases) {
        SettingsDialog d(seqs, json_loads(screens), Json());
        EXPECT_EQ(d._name_edit->text(), want) << screens;
    }
    // Without a sequence name the proposal is the bare suffix, leading blank included. It is
    // compared untrimmed, so the screen " Settings" takes it and the next one is " Settings (2)".
    SettingsDialog nameless(json_loads(R"([{"steps": [{"name": "A"}]}])"), json_loads(R"([{"name": " Settings"}])"), Json());
    EXPECT_EQ(nameless._name_edit->text(), " Settings (2)");
}

TEST(AutoSettingsScreenDialog, DraggedOrderIsTheOrderOfTheCheckedSteps) {
    const Json seqs = json_loads(kSettingsSequences);
    SettingsDialog d(seqs, Json(), Json());
    EXPECT_EQ(d._steps_list->dragDropMode(), QAbstractItemView::InternalMove);
    EXPECT_EQ(d._steps_list->defaultDropAction(), Qt::MoveAction);
    // What an internal move does to the list: the third step moves to the top.
    ASSERT_TRUE(d._steps_list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
    ASSERT_EQ(list_texts(d._steps_list), (QStringList{"Step 3", "Open", "Heat", "Hold"}));
    // Item 1 is Open by now, since the move pushed it down from the top. Generate reads the list
    // from top to bottom and skips unchecked items, which leaves Step 3, Heat and Hold.
    d._steps_list->item(1)->setCheckState(Qt::Unchecked);
    d._on_generate();
    EXPECT_EQ(d.selected_step_names, (QStringList{"Step 3", "Heat", "Hold"}));
}

TEST(AutoSettingsScreenDialog, ChoosingASequenceRenewsNameAndStepsButKeepsTheFields) {
    const Json seqs = json_loads(kSettingsSequences);
    SettingsDialog d(seqs, Json(), Json());
    ASSERT_EQ(d._combo->count(), 2);
    // The count covers the blank-named step as well, and the word "steps" is not adapted to a
    // count of one.
    EXPECT_EQ(d._combo->itemText(0), "Fill (4 steps)");
    EXPECT_EQ(d._combo->itemText(1), "Drain (1 steps)");
    // Every kind of state is changed before the switch: the name and step checks belong to the
    // sequence and are rebuilt, even over typed text, while font size and recipe check belong to
    // the dialog and stay.
    d._name_edit->setText("Typed");
    d._steps_list->item(0)->setCheckState(Qt::Unchecked);
    d._font_spin->setValue(12);
    d._recipe_check->setChecked(true);
    d._combo->setCurrentIndex(1);
    EXPECT_EQ(d._name_edit->text(), "Drain Settings");
    EXPECT_EQ(list_texts(d._steps_list), QStringList{"Pump"});
    EXPECT_EQ(d._steps_list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(d._font_spin->value(), 12);
    EXPECT_TRUE(d._recipe_check->isChecked());
    d._on_generate();
    // Combo index 1 is not array index 1: Idle was left out of the combo, so the choice has to map
    // back to seqs[2].
    EXPECT_EQ(d.selected_sequence, &seqs[2]);
}

TEST(AutoSettingsScreenDialog, GenerateRefusalsKeepTheDialogOpen) {
    const Json seqs = json_loads(kSettingsSequences);
    {
        SettingsDialog d(seqs, Json(), Json());
        Boxes boxes(kSettingsTitle);
        boxes.attach(d.prompts);
        QSignalSpy accepted(&d, &QDialog::accepted);
        // With all steps unchecked the first refusal is about steps. The rows are still in order
        // here, so this box has a single cause.
        button(d, "Select None")->click();
        d._on_generate();
        EXPECT_EQ(boxes.texts, QStringList{"Select at least one step to generate a Grid View for."});
        button(d, "Select All")->click();
        // Steps are checked again, so the row order is what is left to refuse: a bottom end of 3
        // lies above a start row of 5.
        d._start_row_spin->setValue(5);
        d._bottom_row_spin->setValue(3);
        d._on_generate();
        EXPECT_EQ(boxes.texts.value(1), "Bottom End Grid Nr must be greater than or equal to Start Row (Grid Nr).");
        EXPECT_EQ(accepted.count(), 0);
        // Two refusals have passed and the results still hold their initial values: nothing is
        // written until the checks have succeeded.
        EXPECT_EQ(d.selected_sequence, nullptr);
        EXPECT_TRUE(d.selected_step_names.isEmpty());
        EXPECT_EQ(d.bottom_end_zone_row, 0);
        // Equal rows are allowed, since the check is "greater than or equal": 5 and 5 become zone
        // row 4 for both ends, and no third box appears.
        d._bottom_row_spin->setValue(5);
        d._on_generate();
        EXPECT_EQ(accepted.count(), 1);
        EXPECT_EQ(boxes.texts.size(), 2);
        EXPECT_EQ(std::make_pair(d.start_zone_row, d.bottom_end_zone_row), std::make_pair(4, 4));
    }
    // Three ways to have nothing to generate from: no list, an empty list, and a sequence whose
    // step list is empty. The dialog then stays open without a message and proposes no name.
    for (const char* empty : {"null", "[]", R"([{"name": "Idle", "steps": []}])"}) {
        SettingsDialog d(json_loads(empty), Json(), Json());
        Boxes boxes(kSettingsTitle);
        boxes.attach(d.prompts);
        QSignalSpy accepted(&d, &QDialog::accepted);
        d._btn_generate->click();
        EXPECT_EQ(accepted.count(), 0) << empty;
        EXPECT_TRUE(boxes.texts.isEmpty()) << empty;
        EXPECT_TRUE(d._name_edit->text().isEmpty());
    }
}

// A cleared name falls back to the sequence's own name without the " Settings" suffix of the
// proposal. Where that is absent or empty too, the result is "Settings".
TEST(AutoSettingsScreenDialog, ScreenNameIsTrimmedOrFallsBackToTheSequence) {
    struct Case {
        const char* sequences;
        QString typed;
        QString want;
    };
    const std::vector<Case> cases{
        {R"([{"name": "Fill", "steps": [{"name": "A"}]}])", "", "Fill"},
        {R"([{"name": "Fill", "steps": [{"name": "A"}]}])", "   ", "Fill"},
        {R"([{"name": "Fill", "steps": [{"name": "A"}]}])", "  Line A  ", "Line A"},
        {R"([{"steps": [{"name": "A"}]}])", "", "Settings"},
        {R"([{"name": "", "steps": [{"name": "A"}]}])", "", "Settings"},
    };
    for (const Case& c : cases) {
        const Json seqs = json_loads(c.sequences);
        // A screen called "Fill" exists already, yet the fallback "Fill" is accepted: only the
        // proposal steps around taken names, Generate does not.
        SettingsDialog d(seqs, json_loads(R"([{"name": "Fill"}])"), Json());
        d._name_edit->setText(c.typed);
        d._on_generate();
        EXPECT_EQ(d.screen_name, c.want) << c.sequences << " / " << c.typed.toStdString();
    }
}

TEST(AutoSettingsScreenDialog, CancelLeavesTheInitialResults) {
    const Json seqs = json_loads(kSettingsSequences);
    SettingsDialog d(seqs, Json(), Json());
    d._start_col_spin->setValue(4);
    d._col1_spin->setValue(7);
    d._recipe_check->setChecked(true);
    QSignalSpy rejected(&d, &QDialog::rejected);
    button(d, "Cancel")->click();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(d.selected_sequence, nullptr);
    EXPECT_TRUE(d.selected_step_names.isEmpty());
    EXPECT_TRUE(d.screen_name.isEmpty());
    // The edits to start column, first column span and recipe check stay in the widgets. The
    // results keep what they were constructed with, as the fields are copied over by Generate and
    // not while they change.
    EXPECT_EQ(std::make_tuple(d.start_zone_col, d.col_spans, d.generate_recipe),
              std::make_tuple(0, std::array<int, 3>{2, 2, 1}, false));
}

}  // namespace
}  // namespace velquor::test
