// The tag picker and the New Tag form: filling, filtering, the remembered filter, single and
// multiple picks, pre-selection, and tags created on the spot.
#include <deque>
#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {
namespace {

using test::IsolatedSettings;

// Answers the modal widgets that open, one answer each, in order.
class ModalScript {
public:
    // The timer keeps ticking inside the nested event loop of a modal dialog, which is how an
    // answer gets in while the call that opened the dialog still blocks. So the script has to
    // exist before that call and live until it returns, and it needs an answer for each modal that
    // opens: with none left, the modal stays up and the call never comes back.
    explicit ModalScript(std::deque<std::function<void(QWidget*)>> answers) : _answers(std::move(answers)) {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // A modal can still be the active one at the next tick. Comparing with _last stops it
            // from using up the answer meant for the window after it.
            if (!modal || modal == _last || _answers.empty()) return;
            _last = modal;
            // The answer leaves the queue before it runs, so whatever it sets off already finds
            // the next answer at the front.
            auto answer = std::move(_answers.front());
            _answers.pop_front();
            // The title is noted before the answer runs, so a window is listed even when an
            // assertion ends its answer early.
            seen.push_back(modal->windowTitle());
            answer(modal);
        });
        _timer.start();
    }
    // Titles of the answered windows in the order they came up. Comparing the whole list shows
    // that the expected window opened and that no second one was answered.
    QStringList seen;

private:
    std::deque<std::function<void(QWidget*)>> _answers;
    // Used only for comparing addresses and never dereferenced, so the dialog it points to may be
    // gone by the next tick.
    QWidget* _last = nullptr;
    QTimer _timer;
};

// Fills the New Tag form and presses OK.
std::function<void(QWidget*)> fill_new_tag(const QString& name, const QString& type = "BOOL",
                                           const QString& address = {}, const QString& description = {}) {
    // Captures by copy, because the function runs from a timer tick after the arguments of
    // fill_new_tag, often temporaries, are gone. It returns void, as ASSERT_NE and ASSERT_EQ
    // require.
    return [=](QWidget* w) {
        auto* dlg = qobject_cast<QDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        ASSERT_EQ(dlg->windowTitle(), "New Tag");
        // The fields are found by object name. These names must match the ones the form sets,
        // since findChild returns null for a name it doesn't know.
        dlg->findChild<QLineEdit*>("name")->setText(name);
        // If the combo box is not editable, a type missing from its list changes nothing and the
        // form keeps the type it had.
        dlg->findChild<QComboBox*>("data_type")->setCurrentText(type);
        dlg->findChild<QLineEdit*>("plc_address")->setText(address);
        dlg->findChild<QLineEdit*>("description")->setText(description);
        dlg->accept();
    };
}
// Plays the cancelled form: reject() is also what Escape triggers in a QDialog.
const std::function<void(QWidget*)> reject_modal = [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };

// Eight records, each with its own gap or extra: an empty or missing description, no type, a bit
// with and without its index, no name at all. The tests address them by position (Counter is row
// 2, Mode row 4) and by what "pum" finds: Pump_Run by name and Status_b3 by its description.
// Reordering or rewording records therefore breaks expectations further down.
Json some_tags() {
    return Json::array({
        Json{{"name", "Pump_Run"}, {"data_type", "BOOL"}, {"description", "Pump running"}},
        Json{{"name", "Tank_Level"}, {"data_type", "REAL"}, {"description", ""}},
        Json{{"name", "Counter"}, {"data_type", "DINT"}},
        Json{{"name", "Recipe"}},
        Json{{"name", "Mode"}, {"data_type", "STRING"}, {"description", "Print mode"}},
        Json{{"name", "Status_b3"}, {"data_type", "BOOL"}, {"description", "Pump run"}, {"bit_of_tag", "Status"},
             {"bit_index", 3}},
        Json{{"name", "Status_b0"}, {"bit_of_tag", "Status"}},
        Json{{"data_type", "SINT"}},
    });
}

// Reads the name stored under Qt::UserRole, not the row text, which also carries the type, as in
// "Pump_Run  [BOOL]". Only rows that passed the filter are in the list, so the result is the
// filtered view in display order.
QStringList shown(const TagBrowserDialog& dlg) {
    QStringList names;
    for (int i = 0; i < dlg._list->count(); ++i) names << dlg._list->item(i)->data(Qt::UserRole).toString();
    return names;
}

// Sends a real mouse click to the viewport, so that Ctrl and Shift act on the selection as they do
// for a user. visualItemRect gives viewport coordinates, and the tests show the dialog first so
// that the rows are laid out.
void click_row(TagBrowserDialog& dlg, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QListWidgetItem* item = dlg._list->item(row);
    QTest::mouseClick(dlg._list->viewport(), Qt::LeftButton, mods, dlg._list->visualItemRect(item).center());
}

using TagBrowserDialogTest = IsolatedSettings;

// Expects all eight rows without typing anything, so it depends on starting with no remembered
// filter in the settings.
TEST_F(TagBrowserDialogTest, FillsRowsWithTextsStoredNamesAndTooltips) {
    TagBrowserDialog dlg(some_tags());
    EXPECT_EQ(dlg.windowTitle(), "Browse Tags");
    EXPECT_EQ(dlg.minimumSize(), QSize(380, 420));
    EXPECT_EQ(dlg.styleSheet(), QString::fromLatin1(_SS));
    EXPECT_EQ(dlg._search->placeholderText(), "type to filter\u2026");
    ASSERT_EQ(dlg._list->count(), 8);
    EXPECT_EQ(dlg._list->item(0)->text(), "Pump_Run  [BOOL]");
    EXPECT_EQ(dlg._list->item(3)->text(), "Recipe");       // no data type: the name alone
    EXPECT_EQ(dlg._list->item(7)->text(), "  [SINT]");     // a record without a name reads it as empty
    EXPECT_EQ(dlg._list->item(0)->toolTip(), "Pump running");
    EXPECT_EQ(dlg._list->item(1)->toolTip(), "Tank_Level");  // empty description: the name
    EXPECT_EQ(dlg._list->item(5)->toolTip(), "Pump run\n(bit 3 of Status)");
    // This record has no bit_index, and the missing index reads as 0. With no description either,
    // the first line falls back to the name and the bit line still follows.
    EXPECT_EQ(dlg._list->item(6)->toolTip(), "Status_b0\n(bit 0 of Status)");
    EXPECT_EQ(dlg._count_lbl->text(), "8 tags");
    EXPECT_EQ(dlg._ok_btn->text(), "Select");
    EXPECT_EQ(dlg._new_btn, nullptr);  // no hook, no "+ New Tag…"
    EXPECT_TRUE(dlg._ok_btn->isDefault());
}

// The five hits for "int" come from different fields: Motor_Int by its name, A, B and C by INT,
// DINT and SINT, and D by "PRINTER" in its description. The match is a plain substring, which is
// why DINT and SINT count as well.
TEST_F(TagBrowserDialogTest, FilterMatchesNameTypeOrDescriptionInAnyCase) {
    Json tags = Json::array({Json{{"name", "Motor_Int"}, {"data_type", "BOOL"}},
                             Json{{"name", "A"}, {"data_type", "INT"}}, Json{{"name", "B"}, {"data_type", "DINT"}},
                             Json{{"name", "C"}, {"data_type", "SINT"}}, Json{{"name", "D"}, {"description", "PRINTER"}},
                             Json{{"name", "E"}, {"data_type", "REAL"}, {"description", "flow rate"}},
                             Json{{"name", "F G"}, {"data_type", "REAL"}}});
    struct Case {
        const char* filter;
        QStringList names;
        // The expected label, with "tag" in the singular for one row. With no rows the label shows
        // the long hint, even when tags exist and the filter has merely hidden them.
        const char* count;
    };
    const Case cases[] = {
        {"int", {"Motor_Int", "A", "B", "C", "D"}, "5 tags"},
        {"INT", {"Motor_Int", "A", "B", "C", "D"}, "5 tags"},
        {"flow", {"E"}, "1 tag"},
        {"real", {"E", "F G"}, "2 tags"},
        {" g", {"F G"}, "1 tag"},   // not trimmed: the space must be there
        {" int", {}, "No tags available. Connect to a PLC or import an L5X file."},
        {"*", {}, "No tags available. Connect to a PLC or import an L5X file."},  // no wildcards
        {"", {"Motor_Int", "A", "B", "C", "D", "E", "F G"}, "7 tags"},
    };
    TagBrowserDialog dlg(tags);
    // One dialog runs through all the cases, so each filter has to start again from the full tag
    // list. Narrowing the previous result would leave nothing for the last case, which expects
    // seven rows right after "*" emptied the list.
    for (const Case& c : cases) {
        dlg._search->setText(QString::fromUtf8(c.filter));
        EXPECT_EQ(shown(dlg), c.names) << c.filter;
        EXPECT_EQ(dlg._count_lbl->text(), QString::fromUtf8(c.count)) << c.filter;
    }

    TagBrowserDialog empty(Json::array());
    EXPECT_EQ(empty._count_lbl->text(), "No tags available. Connect to a PLC or import an L5X file.");
    QSignalSpy spy(&empty, &TagBrowserDialog::tag_selected);
    empty._ok_btn->click();  // nothing to accept: the dialog stays open
    EXPECT_EQ(spy.count(), 0);
    // A QDialog reports Rejected before it has been closed at all, so this shows only that
    // accept() did not run. The signal count above covers the other half.
    EXPECT_EQ(empty.result(), QDialog::Rejected);
    EXPECT_TRUE(empty._ok_btn->isEnabled());
}

TEST_F(TagBrowserDialogTest, TypedFilterIsRememberedAcrossPickersEvenAfterCancel) {
    {
        TagBrowserDialog first(some_tags());
        first.show();
        first._search->setFocus();
        // Types real keys and reads the settings while the picker is still open, which shows that
        // the filter is stored on each change and not on closing. That is why cancelling can't
        // lose it.
        QTest::keyClicks(first._search, "pu");
        EXPECT_EQ(QSettings().value("TagBrowser/last_filter").toString(), "pu");  // every keystroke
        QTest::keyClick(first._search, 'm');
        EXPECT_EQ(shown(first), (QStringList{"Pump_Run", "Status_b3"}));
        first.reject();
    }
    EXPECT_EQ(QSettings().value("TagBrowser/last_filter").toString(), "pum");
    TagBrowserDialog second(some_tags());
    EXPECT_EQ(second._search->text(), "pum");
    EXPECT_EQ(second._search->selectedText(), "pum");  // typing replaces it
    EXPECT_EQ(shown(second), (QStringList{"Pump_Run", "Status_b3"}));
    second._search->clear();
    EXPECT_EQ(_load_last_filter(), "");  // clearing is stored too

    QSettings().setValue("TagBrowser/last_filter", QVariantList{1, 2});  // not text: read as empty
    EXPECT_EQ(_load_last_filter(), "");
    // QVariant could turn 42 into the text "42". The expected empty filter shows that the stored
    // type decides, not whether the value converts to text.
    QSettings().setValue("TagBrowser/last_filter", 42);
    TagBrowserDialog third(some_tags());
    EXPECT_EQ(third._search->text(), "");
    EXPECT_EQ(third._list->count(), 8);
}

TEST_F(TagBrowserDialogTest, PreselectsCurrentOnlyWhenShownWithTheExactName) {
    TagBrowserDialog hit(some_tags(), nullptr, {}, "Counter");
    EXPECT_EQ(hit._list->currentRow(), 2);
    EXPECT_TRUE(hit._list->item(2)->isSelected());

    // Pre-selection compares names exactly, unlike the filter, which ignores case.
    TagBrowserDialog other_case(some_tags(), nullptr, {}, "counter");
    EXPECT_TRUE(other_case._list->selectedItems().isEmpty());
    TagBrowserDialog unknown(some_tags(), nullptr, {}, "Nope");
    EXPECT_TRUE(unknown._list->selectedItems().isEmpty());

    // Stores the filter without a dialog, so the next picker opens already narrowed to Pump_Run
    // and Status_b3. Counter exists but has no row to select, and the restored filter is not
    // dropped to reveal it.
    _save_last_filter("pump");
    TagBrowserDialog hidden(some_tags(), nullptr, {}, "Counter");  // filtered out by the restored filter
    EXPECT_TRUE(hidden._list->selectedItems().isEmpty());
}

TEST_F(TagBrowserDialogTest, AcceptsOnePickByButtonEnterOrDoubleClick) {
    // Each way gets a fresh dialog, so the result and the signal count start from nothing and
    // can't be left over from the way before.
    for (int way = 0; way < 3; ++way) {
        TagBrowserDialog dlg(some_tags());
        dlg.show();
        QSignalSpy spy(&dlg, &TagBrowserDialog::tag_selected);
        if (way == 0) {
            click_row(dlg, 1);
            dlg._ok_btn->click();
        } else if (way == 1) {
            click_row(dlg, 1);
            // The key goes to the dialog and not to the button: QDialog answers Return by clicking
            // its default button, so this way depends on the Select button being the default.
            QTest::keyClick(&dlg, Qt::Key_Return);
        } else {
            click_row(dlg, 1);  // a real double-click starts with a press on the row
            QTest::mouseDClick(dlg._list->viewport(), Qt::LeftButton, Qt::NoModifier,
                               dlg._list->visualItemRect(dlg._list->item(1)).center());
        }
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << way;
        EXPECT_EQ(dlg.selected(), "Tank_Level") << way;
        EXPECT_EQ(dlg.selected_names(), QStringList{"Tank_Level"}) << way;
        // Exactly one signal per pick. For the double-click this also rules out that the click
        // before it had already accepted. The assertion guards spy.at(0) on the next line.
        ASSERT_EQ(spy.count(), 1) << way;
        EXPECT_EQ(spy.at(0).at(0).toString(), "Tank_Level");
    }

    TagBrowserDialog cancelled(some_tags());
    // Row 0 is selected before the cancel, so the empty results below show that an existing
    // selection is not reported unless the dialog was accepted.
    cancelled._list->setCurrentRow(0);
    cancelled.reject();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.selected().isEmpty());
    EXPECT_TRUE(cancelled.selected_names().isEmpty());

    TagBrowserDialog refilter(some_tags(), nullptr, {}, "Mode");
    // Mode itself contains an "m" and stays in the list, so its selection is lost through the
    // rebuild and not because its row was filtered out.
    refilter._search->setText("m");  // the list is rebuilt: the selection is gone
    EXPECT_TRUE(refilter._list->selectedItems().isEmpty());
}

TEST_F(TagBrowserDialogTest, MultiSelectionGivesNamesInListOrder) {
    // The last argument switches on multiple selection. The hook before it is empty, so this
    // picker offers no new tags.
    TagBrowserDialog dlg(some_tags(), nullptr, {}, {}, {}, true);
    dlg.show();
    EXPECT_EQ(dlg._ok_btn->text(), "Add Selected");
    bool hint = false;
    for (QLabel* l : dlg.findChildren<QLabel*>()) hint |= l->text() == "Ctrl+click / Shift+click to select several tags.";
    EXPECT_TRUE(hint);

    // The rows are clicked in the order 2, 0, 1, yet the names are expected in the order 0, 1, 2.
    // selected() follows the same rule and gives the topmost picked row, Pump_Run, not the first
    // one clicked. The button shows a number only from the second row on.
    click_row(dlg, 2);
    EXPECT_EQ(dlg._ok_btn->text(), "Add Selected");
    click_row(dlg, 0, Qt::ControlModifier);
    EXPECT_EQ(dlg._ok_btn->text(), "Add Selected (2)");
    click_row(dlg, 1, Qt::ControlModifier);
    EXPECT_EQ(dlg._ok_btn->text(), "Add Selected (3)");
    dlg._ok_btn->click();
    EXPECT_EQ(dlg.selected_names(), (QStringList{"Pump_Run", "Tank_Level", "Counter"}));
    EXPECT_EQ(dlg.selected(), "Pump_Run");

    TagBrowserDialog range(some_tags(), nullptr, {}, {}, {}, true);
    range.show();
    // The range runs upwards, from row 4 to row 1 with both ends included: four rows, still
    // reported from top to bottom.
    click_row(range, 4);
    click_row(range, 1, Qt::ShiftModifier);
    EXPECT_EQ(range._ok_btn->text(), "Add Selected (4)");
    range._ok_btn->click();
    EXPECT_EQ(range.selected_names(), (QStringList{"Tank_Level", "Counter", "Recipe", "Mode"}));

    TagBrowserDialog single(some_tags());
    single.show();
    click_row(single, 0);
    // Without the multiple mode, Ctrl can't add a second row to the selection.
    click_row(single, 1, Qt::ControlModifier);
    EXPECT_EQ(single._list->selectedItems().size(), 1);
}

TEST_F(TagBrowserDialogTest, NewTagJoinsTheOwnListAndIsSelectedWhenItMatches) {
    Json hook_calls = Json::array();
    // The hook stands for whoever owns the tags. It gets an array of entries and returns the names
    // it really added. A non-empty answer means the tag was created, and only then does the picker
    // take it into its own list.
    auto hook = [&hook_calls](const Json& entries) {
        hook_calls.push_back(entries);
        return Json::array({entries[0]["name"]});
    };
    const Json callers = some_tags();
    TagBrowserDialog dlg(callers, nullptr, hook, {}, "Soft_PLC:Auto_Cycle.");
    ASSERT_NE(dlg._new_btn, nullptr);
    EXPECT_EQ(dlg._new_btn->text(), "+ New Tag\u2026");
    {
        // The script is scoped to the one blocking click, so its timer is gone before the next
        // script starts.
        ModalScript script({fill_new_tag("Test_ID", "INT")});
        dlg._new_btn->click();
    }
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0][0]["name"], "Soft_PLC:Auto_Cycle.Test_ID");
    EXPECT_EQ(callers.size(), 8u);  // the caller's list is not touched
    ASSERT_EQ(dlg._all_tags.size(), 9u);
    // The appended record has two keys more than the entry the form builds: array_dim 1 and an
    // empty initial_value. Index 8 is the first place after the eight original tags.
    EXPECT_EQ(dlg._all_tags[8], (Json{{"name", "Soft_PLC:Auto_Cycle.Test_ID"}, {"data_type", "INT"},
                                       {"plc_address", ""}, {"description", ""}, {"array_dim", 1},
                                       {"initial_value", ""}}));
    EXPECT_EQ(dlg._list->currentItem()->data(Qt::UserRole).toString(), "Soft_PLC:Auto_Cycle.Test_ID");
    // The picker is never shown in this test, so the second half of the condition decides:
    // creating a tag must not accept the dialog.
    EXPECT_TRUE(dlg.isVisible() || dlg.result() != QDialog::Accepted);  // the picker stays open

    // Neither the name "Soft_PLC:Auto_Cycle.Other" nor its type BOOL contains "pump". The tag
    // still joins _all_tags, making ten, but gets no row, and the filter stays as typed.
    dlg._search->setText("pump");
    {
        ModalScript script({fill_new_tag("Other")});
        dlg._new_tag();
    }
    EXPECT_EQ(dlg._all_tags.size(), 10u);
    EXPECT_EQ(shown(dlg), (QStringList{"Pump_Run", "Status_b3"}));  // not shown, not selected
    EXPECT_TRUE(dlg._list->selectedItems().isEmpty());
}

using PromptNewTag = IsolatedSettings;

TEST_F(PromptNewTag, BuildsTheEntryItHandsToTheHook) {
    Json given;
    // Keeps what the prompt hands over and answers with a name, so that the prompt counts the tag
    // as created and returns the entry.
    auto hook = [&given](const Json& entries) {
        given = entries;
        return Json::array({"x"});
    };
    struct Case {
        QString prefix, typed, type, address, description;
        Json expected;
    };
    // The first case checks that blanks around name, address and description are cut off, the
    // second that the prefix goes straight in front of the typed name with nothing inserted
    // between them.
    const Case cases[] = {
        {"", "  Tank_Level  ", "REAL", " DB1.DBD0 ", "  level ",
         Json{{"name", "Tank_Level"}, {"data_type", "REAL"}, {"plc_address", "DB1.DBD0"}, {"description", "level"}}},
        {"Soft_PLC:Auto_Cycle.", "Test_ID", "BOOL", "", "",
         Json{{"name", "Soft_PLC:Auto_Cycle.Test_ID"}, {"data_type", "BOOL"}, {"plc_address", ""}, {"description", ""}}},
    };
    for (const Case& c : cases) {
        ModalScript script({fill_new_tag(c.typed, c.type, c.address, c.description)});
        const auto made = prompt_new_tag(nullptr, hook, c.prefix);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->dump(), c.expected.dump());  // exactly four keys, in order
        EXPECT_EQ(given, Json::array({c.expected}));
    }
}

TEST_F(PromptNewTag, ShowsItsFormFields) {
    // Set only inside the answer. Without it the test would also pass if no form opened, since the
    // prompt returns nothing in that case too.
    bool checked = false;
    ModalScript script({[&checked](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "New Tag");
        EXPECT_GE(w->minimumWidth(), 300);
        EXPECT_EQ(w->findChild<QLabel*>("name_prefix")->text(), "Seq.");
        auto* name = w->findChild<QLineEdit*>("name");
        EXPECT_EQ(name->text(), "Word");
        EXPECT_EQ(name->selectedText(), "Word");
        EXPECT_EQ(name->placeholderText(), "e.g. Test_ID");
        auto* types = w->findChild<QComboBox*>("data_type");
        QStringList items;
        for (int i = 0; i < types->count(); ++i) items << types->itemText(i);
        EXPECT_EQ(items, (QStringList{"BOOL", "SINT", "INT", "DINT", "REAL", "LREAL", "STRING", "DATE_TIME", "UDT"}));
        EXPECT_EQ(types->currentText(), "BOOL");
        EXPECT_EQ(w->findChild<QLineEdit*>("plc_address")->placeholderText(), "optional \u2014 defaults to Name");
        EXPECT_EQ(w->findChild<QLineEdit*>("description")->placeholderText(), "optional");
        checked = true;
        qobject_cast<QDialog*>(w)->reject();
    }});
    // This hook would accept the tag, so the missing result can come only from the rejected form.
    EXPECT_FALSE(prompt_new_tag(nullptr, [](const Json&) { return Json::array({"x"}); }, "Seq.", "Word").has_value());
    EXPECT_TRUE(checked);
}

TEST_F(PromptNewTag, CancelBlankAndDuplicateCreateNothing) {
    int calls = 0;
    // An empty array is the hook's way of saying that nothing was added. The counter tells a
    // refusal by the hook apart from a form that never got that far.
    auto refuses = [&calls](const Json&) {
        ++calls;
        return Json::array();
    };
    {
        ModalScript script({reject_modal});
        EXPECT_FALSE(prompt_new_tag(nullptr, refuses).has_value());
    }
    {
        ModalScript script({fill_new_tag("   ")});
        EXPECT_FALSE(prompt_new_tag(nullptr, refuses).has_value());
    }
    // Neither the cancelled form nor the name of three spaces, which is empty once trimmed, may
    // reach the hook.
    EXPECT_EQ(calls, 0);
    QString warning;
    {
        // Two windows in a row need two answers: the form, then the warning raised after the hook
        // refused. The prompt is given no tag list, so the hook's empty answer alone tells it
        // about the duplicate.
        ModalScript script({fill_new_tag("Pump_Run"), [&warning](QWidget* w) {
                                auto* box = qobject_cast<QMessageBox*>(w);
                                ASSERT_NE(box, nullptr);
                                warning = box->windowTitle() + "|" + box->text();
                                box->accept();
                            }});
        EXPECT_FALSE(prompt_new_tag(nullptr, refuses).has_value());
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(warning, "Duplicate Tag|A tag named \"Pump_Run\" already exists.");
}

TEST_F(PromptNewTag, PickerOverTheLiveTagListAddsTheTagOnce) {
    MainWindow window;
    TagBrowserPanel* panel = window._tag_panel();
    panel->add_tags(Json::array({Json{{"name", "Existing"}}}));
    // A reference to the project's own list, not a copy, so it grows when the panel adds a tag.
    // The picker is built over this same list and adds the new tag to its own rows as well. The
    // counts below check that each of the two holds it exactly once.
    const Json& live = window._project.tags;
    const std::size_t before = live.size();
    const auto hook = names_as_json([panel](const Json& entries) { return panel->add_tags(entries); });
    TagBrowserDialog dlg(live, &window, hook);
    {
        ModalScript script({fill_new_tag("Fresh", "DINT")});
        dlg._new_tag();
    }
    std::size_t fresh = 0;
    for (const Json& t : live) fresh += t.value("name", "") == "Fresh";
    EXPECT_EQ(fresh, 1u);
    EXPECT_EQ(live.size(), before + 1);
    EXPECT_EQ(shown(dlg).count("Fresh"), 1);
    EXPECT_EQ(dlg._list->currentItem()->data(Qt::UserRole).toString(), "Fresh");

    {
        // The name is already in the project, so the panel adds nothing and the duplicate warning
        // follows the form. The second answer closes it.
        ModalScript script({fill_new_tag("Existing"), [](QWidget* w) { qobject_cast<QMessageBox*>(w)->accept(); }});
        dlg._new_tag();
    }
    EXPECT_EQ(live.size(), before + 1);
}

// The routine editors the window opens browse and create tags through the picker and the form.
TEST_F(PromptNewTag, RoutineEditorOfTheWindowBrowsesAndCreatesTags) {
    MainWindow w;
    w._tag_panel()->add_tags(Json::array({Json{{"name", "Motor1_Start"}}, Json{{"name", "Other"}}}));
    // The single VAR_INPUT declaration gives the editor its one table row, which the browse step
    // below fills.
    w._project.logic_routines = Json::array({{{"routine_id", 1}, {"name", "Main"}, {"is_main", true},
                                      {"source", "VAR_INPUT Start : BOOL; END_VAR\nStart := Start;\n"}}});
    w._shell.act_logic_editor->trigger();
    auto* logic = static_cast<LogicEditorDialog*>(w._items._logic_editor.data());
    ASSERT_NE(logic, nullptr);
    logic->_table->setCurrentCell(0, 1);
    logic->_table->item(0, 1)->setSelected(true);
    logic->_edit();
    ASSERT_EQ(logic->_open_routine_editors.size(), 1u);
    auto* editor = qobject_cast<LogicRoutineEditorDialog*>(logic->_open_routine_editors[0].second.data());
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->table()->rowCount(), 1);

    {
        ModalScript script({[](QWidget* m) {
            auto* picker = qobject_cast<TagBrowserDialog*>(m);
            ASSERT_NE(picker, nullptr);
            const QStringList names = shown(*picker);
            // The row is looked up by name because the project may hold other tags before this
            // one. Making it current also selects it, which the Select button needs in order to
            // accept.
            picker->_list->setCurrentRow(static_cast<int>(names.indexOf("Motor1_Start")));
            picker->_ok_btn->click();
        }});
        // Blocks until the script has picked a tag. The chosen name then lands in column 2 of the
        // same row.
        editor->browse_tag_for_row(0, 1);
        EXPECT_EQ(script.seen, QStringList{"Browse Tags"});
    }
    EXPECT_EQ(editor->table()->item(0, 2)->text(), "Motor1_Start");

    const std::size_t before = w._project.tags.size();
    {
        ModalScript script({fill_new_tag("Fresh_Tag", "INT")});
        editor->create_new_tag("Fresh_Tag");
        EXPECT_EQ(script.seen, QStringList{"New Tag"});
    }
    EXPECT_EQ(w._project.tags.size(), before + 1);
    // A new tag is appended, so it is the last record of the project's list.
    EXPECT_EQ(w._project.tags.back().value("name", ""), "Fresh_Tag");
    logic->close();
}

}  // namespace
}  // namespace velquor
