// The data logging dialog: which sequences and steps it offers, the data log's name and the
// results it leaves for the opener.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include "core/json_codec.h"
#include "hmi/generators/auto_data_logging_dialog.h"
#include "hmi/generators/generator_dialog_test_support.h"

namespace velquor::test {
namespace {

using LoggingDialog = AutoDataLoggingDialog;
const QString kLoggingTitle = QStringLiteral("Auto Data Logging Generation");

// Only entries with a non-empty steps array are offered, so combo positions differ from array
// positions: combo rows 0, 1 and 2 stand for array entries 1, 4 and 5. Tests that compare the
// selected sequence depend on this shift.
const char* kSequences = R"([
  {"name": "Idle", "steps": []},
  {"name": "Fill", "steps": [{"name": " Open valve ", "step_number": 1}, {"name": "", "step_number": 4},
                             {"step_number": 5}, {"name": "   "}]},
  {"name": "NoSteps"},
  {"name": "Drain", "steps": null},
  {"name": "", "steps": [{"name": "Wait", "step_number": 1}, {"name": "Wait", "step_number": 2}]},
  {"name": "Rinse", "steps": [{"name": "Spray", "step_number": 1}]}
])";

QStringList combo_items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// Covers the initial fill of the dialog and the refill that follows a change of sequence.
TEST(AutoDataLoggingDialog, OffersSteppedSequencesAndListsStepsByDisplayName) {
    const Json seqs = json_loads(kSequences);
    LoggingDialog d(seqs, Json::array());
    // The count is the length of the steps array, unnamed steps included, and the wording stays
    // "steps" even for one.
    EXPECT_EQ(combo_items(d._combo), (QStringList{"Fill (4 steps)", " (2 steps)", "Rinse (1 steps)"}));
    EXPECT_EQ(d._name_edit->text(), "DataLog_Fill");
    // A step name is trimmed, and a blank or missing one becomes "Step " plus the step number. The
    // last step has neither, so just "Step " with its trailing space is left.
    EXPECT_EQ(list_texts(d._steps_list), (QStringList{"Open valve", "Step 4", "Step 5", "Step "}));
    // Equal lists mean that every step starts out checked.
    EXPECT_EQ(list_texts(d._steps_list, true), list_texts(d._steps_list));
    EXPECT_EQ(d._steps_list->dragDropMode(), QAbstractItemView::NoDragDrop);

    // Edits the name and unchecks a step so that the switch below has something to discard.
    d._name_edit->setText("Mine");
    d._steps_list->item(0)->setCheckState(Qt::Unchecked);
    d._combo->setCurrentIndex(1);
    EXPECT_EQ(d._name_edit->text(), "DataLog_");
    EXPECT_EQ(list_texts(d._steps_list, true), (QStringList{"Wait", "Wait"}));
    d._combo->setCurrentIndex(0);
    EXPECT_EQ(d._name_edit->text(), "DataLog_Fill");
    // Returning to Fill rebuilds its list with all four steps checked; the earlier uncheck is not
    // remembered.
    EXPECT_EQ(list_texts(d._steps_list, true).size(), 4);
}

TEST(AutoDataLoggingDialog, GenerateReturnsTheCallersSequenceAndTheCheckedSteps) {
    const Json seqs = json_loads(kSequences);
    LoggingDialog d(seqs, json_loads(R"([{"name": "DataLog_Fill"}])"));
    Boxes boxes(kLoggingTitle);
    boxes.attach(d.prompts);
    d._steps_list->item(1)->setCheckState(Qt::Unchecked);
    QSignalSpy accepted(&d, &QDialog::accepted);
    d._btn_generate->click();
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_EQ(accepted.count(), 1);
    // Compares addresses, not contents: the result points into the caller's array, which must
    // therefore outlive any use of it. Combo row 0 leads to array entry 1.
    EXPECT_EQ(d.selected_sequence, &seqs[1]);
    EXPECT_EQ(d.data_log_name, "DataLog_Fill");  // an existing log of that name is the one updated
    // The result carries the display names, so unnamed steps come back as their "Step" texts, in
    // list order.
    EXPECT_EQ(d.selected_step_names, (QStringList{"Open valve", "Step 5", "Step "}));

    // Equal display names stay two entries.
    LoggingDialog twins(seqs, Json());
    twins._combo->setCurrentIndex(1);
    twins._on_generate();
    // Combo row 1 leads to array entry 4, the sequence with the empty name.
    EXPECT_EQ(twins.selected_sequence, &seqs[4]);
    EXPECT_EQ(twins.selected_step_names, (QStringList{"Wait", "Wait"}));
}

TEST(AutoDataLoggingDialog, DataLogNameIsTrimmedOrTheProposal) {
    struct Case {
        const char* sequence_name;
        QString typed;
        QString want;
    };
    // Typed text is trimmed and, if nothing remains, replaced by the proposal. The sequence name
    // inside the proposal is not trimmed, so " Fill " gives "DataLog_ Fill ".
    const std::vector<Case> cases{
        {"Fill", "", "DataLog_Fill"},
        {"Fill", "   ", "DataLog_Fill"},
        {"Fill", "  Line 1 log ", "Line 1 log"},
        {"", "", "DataLog_"},
        {" Fill ", "", "DataLog_ Fill "},
    };
    for (const Case& c : cases) {
        // One sequence with one unnamed step is enough for the dialog to offer and preselect it.
        // The array is a named variable because the dialog keeps pointing into it.
        const Json seqs = Json::array({{{"name", c.sequence_name}, {"steps", json_loads(R"([{"step_number": 1}])")}}});
        LoggingDialog d(seqs, Json());
        d._name_edit->setText(c.typed);
        d._on_generate();
        EXPECT_EQ(d.data_log_name, c.want) << c.sequence_name << "/" << c.typed.toStdString();
    }
    // A sequence without a name key is treated like one with an empty name.
    const Json nameless = json_loads(R"([{"steps": [{"name": "A"}]}])");
    LoggingDialog d(nameless, Json());
    EXPECT_EQ(combo_items(d._combo), QStringList{" (1 steps)"});
    EXPECT_EQ(d._name_edit->text(), "DataLog_");
}

TEST(AutoDataLoggingDialog, NoCheckedStepIsRefusedAndSelectAllChecksAgain) {
    const Json seqs = json_loads(kSequences);
    LoggingDialog d(seqs, Json());
    Boxes boxes(kLoggingTitle);
    boxes.attach(d.prompts);
    QSignalSpy accepted(&d, &QDialog::accepted);
    button(d, "Select None")->click();
    EXPECT_TRUE(list_texts(d._steps_list, true).isEmpty());
    d._btn_generate->click();
    EXPECT_EQ(boxes.texts, QStringList{"Select at least one step to log."});
    EXPECT_EQ(accepted.count(), 0);
    // After a refusal all three results are still in their initial state, so the opener cannot
    // mistake it for a selection.
    EXPECT_EQ(d.selected_sequence, nullptr);
    EXPECT_TRUE(d.data_log_name.isEmpty());
    EXPECT_TRUE(d.selected_step_names.isEmpty());
    // Select All brings back the full list after the refusal, in the same open dialog.
    button(d, "Select All")->click();
    EXPECT_EQ(list_texts(d._steps_list, true), list_texts(d._steps_list));
    EXPECT_EQ(list_texts(d._steps_list).size(), 4);
}

TEST(AutoDataLoggingDialog, WithoutSequencesGenerateDoesNothingAndCancelKeepsNoResult) {
    // Covers a null list, an empty one and one in which no sequence has steps; each leaves nothing
    // to choose.
    for (const char* seqs : {"null", "[]", R"([{"name": "A", "steps": []}, {"name": "B"}])"}) {
        const Json list = json_loads(seqs);
        LoggingDialog d(list, Json());
        Boxes boxes(kLoggingTitle);
        boxes.attach(d.prompts);
        EXPECT_EQ(d._combo->count(), 0) << seqs;
        EXPECT_TRUE(d._name_edit->text().isEmpty());
        EXPECT_EQ(d._steps_list->count(), 0);
        QSignalSpy accepted(&d, &QDialog::accepted);
        d._btn_generate->click();
        // With no sequence, Generate is silent: it neither accepts nor shows the message about
        // selecting a step.
        EXPECT_EQ(accepted.count(), 0);
        EXPECT_TRUE(boxes.texts.isEmpty());
    }
    const Json list = json_loads(kSequences);
    LoggingDialog d(list, Json());
    // The edit makes sure that cancelling does not carry the typed name over into data_log_name.
    d._name_edit->setText("Edited");
    QSignalSpy rejected(&d, &QDialog::rejected);
    button(d, "Cancel")->click();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(d.selected_sequence, nullptr);
    EXPECT_TRUE(d.data_log_name.isEmpty());
    EXPECT_TRUE(d.selected_step_names.isEmpty());
}

}  // namespace
}  // namespace velquor::test
