// The analog scaling dialog: its rows, the scaled-tag proposal, the checks of "Generate & Save"
// and the round trip of a stored configuration.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "core/json_codec.h"
#include "hmi/generators/auto_analog_scale_dialog.h"
#include "hmi/generators/generator_dialog_test_support.h"

namespace velquor::test {
namespace {

using D = AutoAnalogScaleDialog;
// The tests that capture message boxes build their Boxes with this title, attach it to the
// dialog's prompts and then read the captured texts.
const QString kScaleTitle = QStringLiteral("Auto-Generation Analog Program");

// Looks the widget up on each call, so a test never holds a pointer across a row deletion. A row
// outside the table, or a cell with another widget type, gives null, and raw_edit would then
// dereference it; call these helpers only for rows that exist.
TagField* raw_field(D& d, int r) { return qobject_cast<TagField*>(d._table->cellWidget(r, D::COL_RAW_TAG)); }
QLineEdit* raw_edit(D& d, int r) { return raw_field(d, r)->edit; }
// Here the cell widget is the line edit itself, unlike the raw tag cell, whose TagField holds an
// edit and a browse button.
QLineEdit* scaled_edit(D& d, int r) { return qobject_cast<QLineEdit*>(d._table->cellWidget(r, D::COL_SCALED_TAG)); }
QDoubleSpinBox* bound(D& d, int r, int c) { return qobject_cast<QDoubleSpinBox*>(d._table->cellWidget(r, c)); }
// The check box is a child of the cell's widget, so it has to be searched for; casting the cell
// widget would not find it.
QCheckBox* include_box(D& d, int r) { return d._table->cellWidget(r, D::COL_INCLUDE)->findChild<QCheckBox*>(); }

// Sends real key events instead of calling setText, because QLineEdit emits textEdited only for
// user edits. The keys insert at the cursor, so text already in the field is extended, not
// replaced.
void type_into(QLineEdit* edit, const QString& text) { QTest::keyClicks(edit, text); }

// Drives a single row the way a user would, from the Add button to Generate, and compares the
// whole resulting spec.
TEST(AutoAnalogScaleDialog, ScriptedRowGivesTheSpec) {
    D d;
    Boxes boxes(kScaleTitle);
    boxes.attach(d.prompts);
    EXPECT_EQ(d._table->rowCount(), 0);
    EXPECT_EQ(d._name_edit->text(), "Auto_Analog_Scaling");
    d._btn_add->click();
    ASSERT_EQ(d._table->rowCount(), 1);
    // A new row starts unchecked, so the include box has to be ticked below before Generate will
    // take the row.
    EXPECT_FALSE(d._row_included(0));
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MAX)->value(), 100.0);
    // Three decimals and limits of plus and minus 1e9 decide how any number put into a bound is
    // rounded and clamped, which the lenient loading test relies on.
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MAX)->decimals(), 3);
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MAX)->maximum(), 1e9);
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MAX)->minimum(), -1e9);
    type_into(raw_edit(d, 0), "PT_101");
    EXPECT_EQ(scaled_edit(d, 0)->text(), "PT_101_Scaled");
    include_box(d, 0)->setChecked(true);
    bound(d, 0, D::COL_RAW_MIN)->setValue(4000);
    bound(d, 0, D::COL_RAW_MAX)->setValue(20000);
    bound(d, 0, D::COL_EU_MIN)->setValue(-1.5);
    bound(d, 0, D::COL_EU_MAX)->setValue(10.25);
    // The surrounding spaces must be gone from the name in the result.
    d._name_edit->setText("  Tank_Scaling ");
    QSignalSpy accepted(&d, &QDialog::accepted);
    d._btn_generate->click();
    // Checked before the accepted count, so that a refusal shows its message text in the test
    // output.
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("\n").toStdString();
    EXPECT_EQ(accepted.count(), 1);
    // Both sides pass through json_dumps, so serialized texts are compared and not just numeric
    // values.
    EXPECT_EQ(json_dumps(d.result), json_dumps(json_loads(R"({"name": "Tank_Scaling", "inputs": [
        {"raw_tag": "PT_101", "raw_min": 4000.0, "raw_max": 20000.0, "eu_min": -1.5, "eu_max": 10.25,
         "scaled_tag": "PT_101_Scaled"}]})")));
}

// Each step acts on a fresh row; the scaled field's text after it.
TEST(AutoAnalogScaleDialog, ScaledProposalFollowsTypingButKeepsTheUsersText) {
    struct Step {
        // TypeRaw and TypeScaled append at the cursor, ClearRaw and Backspace remove characters by
        // key, and Pick goes through the browse button.
        enum Kind { TypeRaw, TypeScaled, ClearRaw, Backspace, Pick } kind;
        QString text;
        QString scaled_after;
    };
    // The field what names the case in failure output; initial_scaled is in the row before the
    // first step runs.
    struct Case {
        const char* what;
        QString initial_scaled;
        std::vector<Step> steps;
    };
    // In the edited proposal case, PT proposes PT_Scaled, the typed X turns it into PT_ScaledX,
    // and the raw tag PT_1 then no longer changes it. In the clearing case the empty raw tag
    // proposes nothing, so FT_Scaled stays, yet it still counts as a proposal and LT replaces it.
    // A pick is stricter than typing: the second pick leaves PT_101_Scaled alone although that
    // text was itself proposed.
    const std::vector<Case> cases{
        {"typed key by key", "", {{Step::TypeRaw, "PT_101", "PT_101_Scaled"}}},
        {"blank scaled text is replaced", "   ", {{Step::TypeRaw, "T", "T_Scaled"}}},
        {"the user's scaled text is kept", "Level", {{Step::TypeRaw, "PT_101", "Level"}}},
        {"an edited proposal is the user's",
         "",
         {{Step::TypeRaw, "PT", "PT_Scaled"}, {Step::TypeScaled, "X", "PT_ScaledX"}, {Step::TypeRaw, "_1", "PT_ScaledX"}}},
        {"clearing the raw tag keeps the proposal, retyping renews it",
         "",
         {{Step::TypeRaw, "FT", "FT_Scaled"}, {Step::ClearRaw, "", "FT_Scaled"}, {Step::TypeRaw, "LT", "LT_Scaled"}}},
        {"backspacing follows the shorter text", "", {{Step::TypeRaw, "AB", "AB_Scaled"}, {Step::Backspace, "", "A_Scaled"}}},
        {"a pick fills only a blank field",
         "",
         {{Step::Pick, "PT_101", "PT_101_Scaled"}, {Step::Pick, "PT_102", "PT_101_Scaled"}}},
        {"a pick keeps the user's text", "Level", {{Step::Pick, "PT_101", "Level"}}},
    };
    for (const Case& c : cases) {
        D d;
        QString next_pick;
        // Stands in for the tag browser, so a click on the browse button returns at once. It reads
        // next_pick by reference, which is why a Pick step sets that variable before clicking.
        d.pick_tag = [&](QWidget*, const Json&, const TagBrowserDialog::AddTags&, const QString&) {
            return std::optional<QString>(next_pick);
        };
        // The raw tag starts empty in every case, so the first proposal can only come from a step.
        d._add_row({}, 0, 100, 0, 100, c.initial_scaled);
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::TypeRaw: type_into(raw_edit(d, 0), s.text); break;
            case Step::TypeScaled: type_into(scaled_edit(d, 0), s.text); break;
            // Deletes by key press so that the change counts as a user edit, like the typing
            // steps; clearing the field from code would not emit textEdited.
            case Step::ClearRaw:
                raw_edit(d, 0)->selectAll();
                QTest::keyClick(raw_edit(d, 0), Qt::Key_Delete);
                EXPECT_TRUE(raw_edit(d, 0)->text().isEmpty());
                break;
            case Step::Backspace: QTest::keyClick(raw_edit(d, 0), Qt::Key_Backspace); break;
            case Step::Pick:
                next_pick = s.text;
                raw_field(d, 0)->browse_button->click();
                // The raw tag takes the picked name even in the cases where the scaled text is
                // kept.
                EXPECT_EQ(raw_edit(d, 0)->text(), s.text) << c.what;
                break;
            }
            // Checked after each step, not just the last, so a wrong intermediate proposal is
            // caught too.
            EXPECT_EQ(scaled_edit(d, 0)->text(), s.scaled_after) << c.what;
        }
    }
}

// Removes two rows that are not adjacent, where shifting indexes and handlers tied to a row number
// would show up.
TEST(AutoAnalogScaleDialog, DeletingSelectedRowsKeepsEveryFieldOnItsOwnRow) {
    D d;
    for (const char* tag : {"A", "B", "C", "D"}) d._add_row(tag, 0, 100, 0, 100, {}, true);
    d._table->selectRow(0);
    // The Select flag adds the third row to the selection without clearing the first, so A and C
    // are selected together.
    d._table->selectionModel()->select(d._table->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    d._btn_delete->click();
    // Removing index 0 and then index 2 in ascending order would leave B and C, since the rows
    // move up after the first removal. B and D prove that the intended rows went.
    ASSERT_EQ(d._table->rowCount(), 2);
    EXPECT_EQ(raw_field(d, 0)->value(), "B");
    EXPECT_EQ(raw_field(d, 1)->value(), "D");
    // The former third row's fields are gone; the remaining ones still drive their own row.
    type_into(raw_edit(d, 1), "x");
    // D was at index 3 and is now at index 1. A handler that remembered the old index would miss
    // this field or change another row's.
    EXPECT_EQ(scaled_edit(d, 1)->text(), "Dx_Scaled");
    EXPECT_EQ(scaled_edit(d, 0)->text(), "");
    type_into(raw_edit(d, 0), "y");
    EXPECT_EQ(scaled_edit(d, 0)->text(), "By_Scaled");
    EXPECT_EQ(scaled_edit(d, 1)->text(), "Dx_Scaled");

    d._table->clearSelection();
    // With nothing selected the deletion must leave both rows in place.
    d._delete_rows();
    EXPECT_EQ(d._table->rowCount(), 2);
}

// One set of _add_row arguments, in the order in which that method takes them.
struct Row {
    QString raw;
    double raw_min, raw_max, eu_min, eu_max;
    QString scaled;
    bool include;
};

TEST(AutoAnalogScaleDialog, GenerateRefusesWithTheFirstFailingCheck) {
    const Row ok{"PT_1", 0, 100, 0, 100, "PT_1_S", true};
    // Row numbers in the messages are one-based table positions that count unchecked rows, so a
    // fault in the second row reads "Row 2" even when the first is skipped. Unchecked rows are not
    // validated: the equal limits 5 and 5 raise no complaint of their own. A tag of only spaces
    // counts as missing. The last case shows that one row gets all its checks before the next: the
    // equal limits in row 1 are reported ahead of the missing tag in row 2.
    const std::vector<std::pair<std::vector<Row>, QString>> cases{
        {{}, "Check at least one Analog Input row before generating."},
        {{{"", 0, 0, 0, 0, "", false}, {"PT_2", 5, 5, 0, 1, "", false}},
         "Check at least one Analog Input row before generating."},
        {{ok, ok, {"", 0, 100, 0, 100, "S3", true}}, "Row 3: set a Raw Input Tag before generating."},
        {{{"  ", 0, 100, 0, 100, "", true}}, "Row 1: set a Raw Input Tag before generating."},
        {{{"", 0, 100, 0, 100, "", false}, {"PT_2", 0, 100, 0, 100, " ", true}},
         "Row 2: set a Scaled Output Tag before generating."},
        {{ok, {"PT_2", 50, 50, 0, 100, "S", true}}, "Row 2: Raw Max must be different from Raw Min."},
        {{{"PT_2", 50, 50, 0, 100, "S", true}, {"", 0, 100, 0, 100, "", true}},
         "Row 1: Raw Max must be different from Raw Min."},
    };
    for (const auto& [rows, want] : cases) {
        D d;
        Boxes boxes(kScaleTitle);
        boxes.attach(d.prompts);
        for (const Row& r : rows) d._add_row(r.raw, r.raw_min, r.raw_max, r.eu_min, r.eu_max, r.scaled, r.include);
        QSignalSpy accepted(&d, &QDialog::accepted);
        d._generate();
        // Exactly one message is expected, so checking stops at the first failure.
        EXPECT_EQ(boxes.texts, QStringList{want});
        // A refusal leaves the result null, does not accept the dialog and keeps the entered rows
        // for correction.
        EXPECT_TRUE(d.result.is_null()) << want.toStdString();
        EXPECT_EQ(accepted.count(), 0);
        EXPECT_EQ(d._table->rowCount(), static_cast<int>(rows.size()));
    }
}

// Only equal raw limits are refused, as the raw span is the divisor in linear scaling. A falling
// raw range, 4095 to 0, and a flat engineering range, 7 to 7, both pass.
TEST(AutoAnalogScaleDialog, GenerateTakesOnlyCheckedRowsAndAcceptsFlatAndFallingRanges) {
    D d;
    Boxes boxes(kScaleTitle);
    boxes.attach(d.prompts);
    // A name of only spaces falls back to the default name in the result.
    d._name_edit->setText("   ");
    d._add_row("", 0, 0, 0, 0, "", false);  // unchecked and incomplete: neither checked nor stored
    // Both tags lose their outer spaces and are stored as ADC_1 and Level.
    d._add_row("  ADC_1 ", 4095, 0, 0, 10, " Level ", true);
    d._add_row("ADC_2", 0, 100, 7, 7, "Fixed", true);
    d._generate();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("\n").toStdString();
    EXPECT_EQ(d.result, json_loads(R"({"name": "Auto_Analog_Scaling", "inputs": [
        {"raw_tag": "ADC_1", "raw_min": 4095.0, "raw_max": 0.0, "eu_min": 0.0, "eu_max": 10.0, "scaled_tag": "Level"},
        {"raw_tag": "ADC_2", "raw_min": 0.0, "raw_max": 100.0, "eu_min": 7.0, "eu_max": 7.0, "scaled_tag": "Fixed"}]})"));
}

TEST(AutoAnalogScaleDialog, StoredSpecOpensCheckedAndReadsBackEqual) {
    const Json stored = json_loads(R"({"name": "Line_Scaling", "inputs": [
        {"raw_tag": "PT_101", "raw_min": 0.0, "raw_max": 27648.0, "eu_min": 0.0, "eu_max": 10.0, "scaled_tag": "PT_101_Scaled"},
        {"raw_tag": "TT_1", "raw_min": 4095.0, "raw_max": 0.0, "eu_min": -50.0, "eu_max": 150.0, "scaled_tag": "Temp"},
        {"raw_tag": "FT_7", "raw_min": -10.5, "raw_max": 10.5, "eu_min": 0.0, "eu_max": 3.25, "scaled_tag": "Flow"}]})");
    // The first two arguments, the tag source and the add hook, stay empty because nothing here
    // opens the browser.
    D d({}, {}, stored);
    ASSERT_EQ(d._table->rowCount(), 3);
    // The stored form has no include flag; loaded rows must come up checked, or generating at once
    // would drop them.
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(d._row_included(r));
    EXPECT_EQ(d._name_edit->text(), "Line_Scaling");
    // Loading sets the texts before the proposal is wired: the stored scaled names stay.
    EXPECT_EQ(scaled_edit(d, 1)->text(), "Temp");
    d._generate();
    // The round trip can be exact because each stored number has at most three decimals and lies
    // within the spin box limits.
    EXPECT_EQ(json_dumps(d.result), json_dumps(stored));
    // A stored scaled name is the user's, never a proposal to renew.
    type_into(raw_edit(d, 1), "X");
    // The raw tag is now TT_1X, but Temp does not become TT_1X_Scaled.
    EXPECT_EQ(scaled_edit(d, 1)->text(), "Temp");
}

// Malformed or partial input must still open the dialog, with a usable value in each field.
TEST(AutoAnalogScaleDialog, LenientLoadingFillsDefaultsClampsAndRounds) {
    D d({}, {}, json_loads(R"({"name": "", "inputs": [
        {"raw_tag": "A", "include": false},
        {"raw_tag": "B", "raw_min": 1.23456, "raw_max": 2e9, "eu_min": -3e9, "eu_max": "ten", "scaled_tag": "BS"},
        {"rawTag": "C", "raw_min": null}]})"));
    ASSERT_EQ(d._table->rowCount(), 3);
    EXPECT_EQ(d._name_edit->text(), "Auto_Analog_Scaling");
    // An include key in the input is ignored: the row is checked although it says false.
    EXPECT_TRUE(d._row_included(0));
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MIN)->value(), 0.0);
    EXPECT_EQ(bound(d, 0, D::COL_RAW_MAX)->value(), 100.0);
    EXPECT_EQ(bound(d, 0, D::COL_EU_MAX)->value(), 100.0);
    // Loading proposes nothing for a missing scaled tag; the field stays blank until the raw tag
    // is edited or picked.
    EXPECT_EQ(scaled_edit(d, 0)->text(), "");
    // 1.23456 is rounded to the three decimals of the spin box.
    EXPECT_DOUBLE_EQ(bound(d, 1, D::COL_RAW_MIN)->value(), 1.235);
    // Out-of-range numbers are clamped to the nearest limit: 2e9 becomes 1e9 and -3e9 becomes
    // -1e9.
    EXPECT_EQ(bound(d, 1, D::COL_RAW_MAX)->value(), 1e9);
    EXPECT_EQ(bound(d, 1, D::COL_EU_MIN)->value(), -1e9);
    // The text "ten" is not a number, so the default of 100 is used.
    EXPECT_EQ(bound(d, 1, D::COL_EU_MAX)->value(), 100.0);
    // The key rawTag is not recognized, yet the entry still gets a row, with an empty raw tag.
    EXPECT_EQ(raw_field(d, 2)->value(), "");
    EXPECT_EQ(bound(d, 2, D::COL_RAW_MIN)->value(), 0.0);

    // Documents without usable inputs, including ones that are not objects, open as an empty table
    // with the default name.
    for (const char* empty : {"{}", "null", "[]", R"({"inputs": null})"}) {
        D e({}, {}, json_loads(empty));
        EXPECT_EQ(e._table->rowCount(), 0) << empty;
        EXPECT_EQ(e._name_edit->text(), "Auto_Analog_Scaling") << empty;
    }
}

TEST(AutoAnalogScaleDialog, BrowseOffersTheSourcesTagsAndTheAddHook) {
    int source_calls = 0;
    int add_calls = 0;
    TagSourceFn source = [&] {
        ++source_calls;
        return json_loads(R"([{"name": "PT_101"}, {"name": "PT_102"}])");
    };
    TagBrowserDialog::AddTags add = [&](const Json&) {
        ++add_calls;
        return Json::array();
    };
    D d(source, add);
    d._add_row("PT_9");
    Json seen;
    QString seen_current;
    // Records what the dialog hands to the browser and calls the hook itself, so add_calls shows
    // that the hook arrived in working order. The empty optional it returns means the user
    // cancelled.
    d.pick_tag = [&](QWidget*, const Json& tags, const TagBrowserDialog::AddTags& hook, const QString& current) {
        seen = tags;
        seen_current = current;
        if (hook) hook(Json::array());
        return std::optional<QString>();
    };
    raw_field(d, 0)->browse_button->click();
    EXPECT_EQ(source_calls, 1);  // the dialog itself never calls it
    EXPECT_EQ(add_calls, 1);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen_current, "PT_9");
    EXPECT_EQ(raw_edit(d, 0)->text(), "PT_9");  // a cancelled browser changes nothing
}

// The row is complete and checked, so Generate would accept it; the null result therefore comes
// from leaving the dialog.
TEST(AutoAnalogScaleDialog, CancelAndEscapeKeepNoResult) {
    for (const bool escape : {false, true}) {
        D d;
        d._add_row("PT_1", 0, 100, 0, 100, "S", true);
        QSignalSpy rejected(&d, &QDialog::rejected);
        d.show();
        if (escape) {
            // The key goes to the dialog itself, where QDialog turns Escape into a rejection.
            QTest::keyClick(&d, Qt::Key_Escape);
        } else {
            for (QPushButton* b : d.findChildren<QPushButton*>())
                if (b->text() == "Cancel") b->click();
        }
        // Both ways out must emit rejected exactly once.
        EXPECT_EQ(rejected.count(), 1);
        EXPECT_TRUE(d.result.is_null());
    }
}

}  // namespace
}  // namespace velquor::test
