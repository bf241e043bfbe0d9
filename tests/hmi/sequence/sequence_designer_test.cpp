// The sequence designer: its window, the properties panel, the step operations with their six
// tags, and the popups, over a main window's real tag hooks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include "hmi/sequence/sequence_step_editors.h"
#include "sequence_designer_test_support.h"

namespace velquor {
namespace {

using test::click_card;
using test::DesignerHarness;
using test::project_tag;

// Step 20 is the target of both others, of step 10 through a transition and of step 30 through its
// timeout. Deleting or renumbering it therefore has to touch two steps in two different ways.
Json designer_fill_record() {
    return Json::parse(R"({"sequence_id": 1, "name": "Fill", "start_condition": [], "steps": [
        {"step_number": 10, "name": "A", "transitions": [{"terms": [], "target_step": 20}]},
        {"step_number": 20, "name": "B", "canvas_x": 250},
        {"step_number": 30, "name": "C", "canvas_x": 460, "timeout_next_step": 20}]})");
}

TEST(SequenceDesigner, WindowShowsTheRecordAndSwitchesSequences) {
    DesignerHarness h;
    // The second sequence has no `steps` member at all, so opening it also shows that the window
    // copes with a record that lacks the list.
    h.w._project.sequences = Json::array({designer_fill_record(), {{"sequence_id", 2}, {"name", "Drain"}}});
    auto d = h.open(1);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Sequence Designer — Drain"));
    ASSERT_NE(d->_combo_sequence, nullptr);
    EXPECT_EQ(d->_combo_sequence->currentIndex(), 1);
    // No step is selected yet, so the panel is disabled and has no record to write to.
    EXPECT_FALSE(d->_props_widget->isEnabled());

    d->_e_seq_name->setText("Drain2");
    // The name goes into the project and the title as soon as the text changes, with no need to
    // leave the field.
    EXPECT_EQ(h.w._project.sequences[1]["name"], "Drain2");
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Sequence Designer — Drain2"));
    EXPECT_GE(h.marks, 1);

    // Both spies are set up before the index changes, because the signals are sent during that
    // call.
    QSignalSpy switched(d.get(), &SequenceDesignerDialog::switch_sequence_requested);
    QSignalSpy finished(d.get(), &QDialog::finished);
    d->_combo_sequence->setCurrentIndex(0);
    ASSERT_EQ(switched.count(), 1);
    // The window does not load the other sequence itself: it asks for the switch and closes. The
    // reference names the entry in the project's own list, so the receiver can open that record
    // directly.
    EXPECT_TRUE(switched.at(0).at(0).value<JsonRef>().refers_to(h.w._project.sequences[0]));
    EXPECT_EQ(finished.count(), 1);
}

TEST(SequenceDesigner, AddStepCreatesSixTagsAndPasteGivesTheCopyItsOwn) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({Json::parse(R"({"sequence_id": 1, "name": "Fill", "steps": []})")});
    auto d = h.open();
    d->_add_step();
    // This reference is used just until the paste: adding to a JSON array may move its elements,
    // so the pasted step is fetched afresh below.
    const Json& step = h.w._project.sequences[0]["steps"][0];
    const char* types[] = {"REAL", "REAL", "REAL", "DINT", "DINT", "DINT"};
    // Each name is the sequence name, one of six group names and, after the dot, the step name,
    // which for a new step numbered 10 is Step10. The order matches the types above.
    const std::vector<std::string> names = {"Fill_Settings_Min.Step10",   "Fill_Settings_Max.Step10",
                                            "Fill_Report_Values.Step10",  "Fill_Report_Status.Step10",
                                            "Fill_Settings_Time.Step10",  "Fill_Settings_Time_Max.Step10"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Json* tag = project_tag(h.w, names[i]);
        // A missing tag ends the test here, since the next line dereferences the pointer.
        ASSERT_NE(tag, nullptr) << names[i];
        EXPECT_EQ((*tag)["data_type"], types[i]) << names[i];
    }
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Step10");
    EXPECT_EQ(step["timeout_tag"], "Fill_Settings_Time_Max.Step10");
    // Initial values are kept as text, so the comparison is with "0" and not with a number.
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time.Step10"))["initial_value"], "0");
    // The new step is selected, and its time row shows the new tag names.
    EXPECT_TRUE(d->_props_widget->isEnabled());
    EXPECT_EQ(d->_time_row->_e_time_tag->text(), "Fill_Settings_Time.Step10");

    // Time tags hold whole seconds: the edit writes through, the paste creates them so.
    d->_time_row->_spin_time->setValue(2.5);
    // A half goes to the even neighbour: 2.5 seconds are written as 2, while the 7.5 of the
    // timeout becomes 8.
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time.Step10"))["initial_value"], "2");
    d->_time_row->_spin_timeout->setValue(7.5);
    // The step clipboard is shared by all canvases of the process and may still hold steps from
    // another test.
    SequenceCanvas::reset_clipboard_for_tests();
    d->_copy_step();
    d->_paste_step();
    ASSERT_EQ(h.w._project.sequences[0]["steps"].size(), 2u);
    const Json& pasted = h.w._project.sequences[0]["steps"][1];
    EXPECT_EQ(pasted["name"], "Step10_Copy");
    // The copy must not go on naming the time tag of the step it came from, or editing one step's
    // time would change the other's.
    EXPECT_EQ(pasted["time_tag"], "Fill_Settings_Time.Step10_Copy");
    // The values are taken over from the copied step's 2.5 and 7.5 seconds, with the same rounding
    // as for an edit, so both paths agree on 2 and 8.
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time.Step10_Copy"))["initial_value"], "2");
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time_Max.Step10_Copy"))["initial_value"], "8");
}

TEST(SequenceDesigner, DeleteReportsClearedTargetsAndKeepsTagsStillInUse) {
    DesignerHarness h;
    Json fill = designer_fill_record();
    fill["steps"][0]["time_tag"] = "Fill_Settings_Time.B";  // step A reads B's time tag
    h.w._project.sequences = Json::array({fill});
    // Two of the six tags of step B are put into the project: one that should disappear with the
    // step and one that step A still needs.
    h.w._hooks.editor_hooks().add_tags(Json::parse(R"([{"name": "Fill_Settings_Min.B", "data_type": "REAL"},
                                                  {"name": "Fill_Settings_Time.B", "data_type": "DINT"}])"));
    auto d = h.open();

    d->_delete_step();
    ASSERT_EQ(h.script.seen.size(), 1u);
    // Without a selected step nothing is deleted and no question is asked; the single box is this
    // hint.
    EXPECT_EQ(h.script.seen[0].text, "Select at least one step card first.");

    click_card(*d, 20);
    // The scripted answer stands in for the user's choice. A No has to leave the record as it was.
    h.script.yes_no = {false};
    d->_delete_step();
    EXPECT_EQ(h.w._project.sequences[0]["steps"].size(), 3u);
    EXPECT_EQ(h.script.seen.back().text, "Delete step #20?");

    h.script.yes_no = {true};
    d->_delete_step();
    EXPECT_EQ(h.w._project.sequences[0]["steps"].size(), 2u);
    // The message names the steps whose targets were cleared: 10, which led to 20 by a transition,
    // and 30, which did so by its timeout.
    EXPECT_EQ(h.script.seen.back().text,
              "Step #20 deleted. Cleared a dangling transition/timeout target on: #10, #30");
    ASSERT_EQ(h.removed.size(), 1u);
    // Six names belong to the step, less the one still in use. The list is made from names, so it
    // also holds tags that the project did not contain.
    EXPECT_EQ(h.removed[0].size(), 5u);  // the time tag that step A names stays
    EXPECT_EQ(h.removed[0][0], "Fill_Settings_Min.B");
    EXPECT_EQ(project_tag(h.w, "Fill_Settings_Min.B"), nullptr);
    EXPECT_NE(project_tag(h.w, "Fill_Settings_Time.B"), nullptr);
    // The target is set to null, while the transition entry itself remains in its slot.
    EXPECT_TRUE(h.w._project.sequences[0]["steps"][0]["transitions"][0]["target_step"].is_null());
}

TEST(SequenceDesigner, StepNumberFieldRenumbersOnceAndRefusesANumberInUse) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({designer_fill_record()});
    auto d = h.open();
    click_card(*d, 20);
    // With keyboard tracking off, the spin box reports a typed number once, when the entry is
    // finished. With it on, typing 30 would first report 3 and renumber the step to that.
    EXPECT_FALSE(d->_spin_step_number->keyboardTracking());
    EXPECT_EQ(d->_lbl_step_header->text(), "Editing Step #20");

    d->_spin_step_number->setValue(30);
    EXPECT_EQ(h.script.seen.back().text, "Step #30 already exists. Choose a different number.");
    // After a refusal the field shows the step's real number again, so panel and record do not
    // drift apart.
    EXPECT_EQ(d->_spin_step_number->value(), 20);
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["step_number"], 20);

    d->_spin_step_number->setValue(40);
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["step_number"], 40);
    // Renumbering carries the references along, so the connector from step 10 still ends at the
    // same card under its new number.
    EXPECT_EQ(h.w._project.sequences[0]["steps"][0]["transitions"][0]["target_step"], 40);
    EXPECT_EQ(h.script.seen.back().text,
              "Step #20 renumbered to #40. Updated the transition/timeout target on: #10, #30");
    EXPECT_EQ(d->_lbl_step_header->text(), "Editing Step #40");
}

TEST(SequenceDesigner, TypedNameRenamesTheSixTagsOnceWhenEditingFinishes) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({Json::parse(R"({"sequence_id": 1, "name": "Fill", "steps": []})")});
    // The sequence starts empty, so the step added next is number 10 and the tags to be renamed
    // are the six that were created with it.
    auto d = h.open();
    d->_add_step();
    // The dialog is shown because the test works with real focus and key events, which decide when
    // the edit counts as finished.
    d->show();
    d->_e_name->setFocus();
    d->_e_name->selectAll();
    // Each character changes the step's name at once, but the tags wait; renaming them per key
    // would run through Open letter by letter and rename six tags four times.
    QTest::keyClicks(d->_e_name, "Open");
    const Json& step = h.w._project.sequences[0]["steps"][0];
    EXPECT_EQ(step["name"], "Open");
    EXPECT_TRUE(h.renamed.empty());
    QTest::keyClick(d->_e_name, Qt::Key_Return);
    ASSERT_EQ(h.w._project.sequences[0]["steps"].size(), 1u);  // Return presses no button
    EXPECT_TRUE(d->isVisible());
    // The rename arrives as one batch with six pairs of old and new names, so whoever handles it
    // sees a single change.
    ASSERT_EQ(h.renamed.size(), 1u);
    EXPECT_EQ(h.renamed[0].size(), 6u);
    EXPECT_EQ(h.renamed[0][0], (std::pair<std::string, std::string>{"Fill_Settings_Min.Step10", "Fill_Settings_Min.Open"}));
    EXPECT_NE(project_tag(h.w, "Fill_Settings_Min.Open"), nullptr);
    EXPECT_EQ(project_tag(h.w, "Fill_Settings_Min.Step10"), nullptr);
    // The step's own reference to its time tag has to change with the tag, or it would name one
    // that no longer exists.
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Open");
    EXPECT_EQ(d->_time_row->_e_time_tag->text(), "Fill_Settings_Time.Open");

    // An emptied name goes back to the Step<n> tags, so a later name still finds them.
    d->_e_name->clear();
    // Clearing the field in code changes the text but does not finish the edit as Return or
    // leaving the field would, so the finishing step is called directly.
    d->_finish_name_edit();
    ASSERT_EQ(h.renamed.size(), 2u);
    EXPECT_EQ(step["time_tag"], "Fill_Settings_Time.Step10");
    EXPECT_NE(project_tag(h.w, "Fill_Settings_Min.Step10"), nullptr);
}

// A step name that is refused stays in the Name field with the step it was typed for, as every
// refused entry stays open on what was typed: a click on another card keeps that step selected,
// tells the refusal again and leaves the text as typed; the panel moves once the name is mended.
// Real boxes, keys and clicks, so that the focus each of them moves ends the edit as it does for a
// user: on the display users have, where a closed box gives the focus back to the window.
TEST(SequenceDesignerOnScreen, ARefusedStepNameKeepsItsStepWhenAnotherCardIsClicked) {
    DesignerHarness h;
    h.w._project.sequences = Json::parse(R"([{"sequence_id": 1, "name": "Fill", "steps": [
        {"step_number": 10, "name": "Start", "canvas_x": 40, "canvas_y": 40},
        {"step_number": 20, "name": "Next", "canvas_x": 40, "canvas_y": 320}]}])");
    auto d = h.open();
    // Puts real message boxes in place of the scripted answers, since this test depends on the
    // focus that a box takes and gives back.
    d->prompts = LogicPrompts::standard();
    std::vector<std::string> boxes;
    // A modal box blocks the code that opened it in an event loop of its own. The timer keeps
    // firing inside that loop and is what closes the box; without it the test would hang.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(t); box && box->isVisible() && !box->property("seen").toBool()) {
                // A box can still be found by a later tick, so it is marked on first sight and its
                // text is recorded once. The number of boxes is what the test checks.
                box->setProperty("seen", true);
                boxes.push_back(to_std(box->text()));
                box->accept();
            }
    });
    answer.start();
    d->show();
    d->activateWindow();
    // Focus changes reach the fields just while the window is active, so the test cannot go on
    // without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(d.get()));
    const auto settle = [] {
        // Gives the event loop about 100 ms, five times the interval of the answering timer, so
        // that a box which opens late is still seen and counted.
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    };
    const auto click_on = [&](std::int64_t number) {
        QTest::mouseClick(d->_canvas->card(number), Qt::LeftButton, {}, QPoint(12, 12));
        settle();
    };
    const Json& steps = h.w._project.sequences[0]["steps"];
    const auto selected = [&] { return d->selected_step() ? json_text(*d->selected_step(), "name") : std::string(); };
    click_on(10);
    ASSERT_EQ(selected(), "Start");
    // The name has a right-to-left override in its middle, an invisible character that turns the
    // display order of the text after it, so the name on screen differs from the one stored.
    const QString rlo = QStringLiteral("Rt") + QChar(0x202E) + QStringLiteral("enim");
    // Typed a character at a time, as a keyboard layout or an input method delivers each one.
    const auto type = [&](const QString& text) {
        for (const QChar c : text) {
            // The event carries key code 0 and just the text; a line edit inserts the text of a
            // key event, so characters without a key of their own can be typed this way.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(d->_e_name, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(d->_e_name, &release);
        }
    };

    // Typed and left with Tab: refused once, the text kept.
    d->_e_name->setFocus();
    d->_e_name->selectAll();
    type(rlo);
    // While typed, the step never holds it: Auto Sync makes tags of what the step holds.
    EXPECT_FALSE(hidden_character_in(json_text(steps[0], "name"))) << json_text(steps[0], "name");
    // Tab moves the focus away and so ends the edit, which is the moment when the name is judged.
    QTest::keyClick(d->_e_name, Qt::Key_Tab);
    settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("U+202E RIGHT-TO-LEFT OVERRIDE"), std::string::npos) << boxes[0];
    EXPECT_EQ(d->_e_name->text(), rlo);
    // The field and the record differ on purpose here: the refused text stays open for mending,
    // while the step keeps its last accepted name.
    EXPECT_EQ(steps[0]["name"], "Start");

    // Another card clicked: told again, the step and its text kept, the field given the focus.
    click_on(20);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(selected(), "Start");
    // The canvas must show the same step as the panel. If the click had moved the card selection
    // alone, the user would edit one step while another looks selected.
    EXPECT_EQ(d->_canvas->_selected_steps, std::vector<std::int64_t>{10});
    EXPECT_EQ(d->_e_name->text(), rlo);
    // With the focus back in the field, the user can mend the name right away.
    EXPECT_EQ(QApplication::focusWidget(), d->_e_name);
    EXPECT_EQ(steps[0]["name"], "Start");
    EXPECT_EQ(steps[1]["name"], "Next");

    // Typed on, then another card clicked at once: one box, whatever focus the click moved.
    d->_e_name->end(false);
    QTest::keyClicks(d->_e_name, QStringLiteral("2"));
    click_on(20);
    // The click ends the edit both by taking the focus and by asking for another step. These count
    // as one refusal, so one box is added and not two.
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(selected(), "Start");
    EXPECT_EQ(d->_e_name->text(), rlo + QStringLiteral("2"));
    // Nothing of the project changed: it is not marked as changed either.
    EXPECT_EQ(h.marks, 0);

    // Mended, the step takes the name and the panel moves.
    d->_e_name->setFocus();
    d->_e_name->selectAll();
    // The accepted name is not confirmed with Return or Tab; the click on the other card below has
    // to finish the edit by itself and then move the panel.
    QTest::keyClicks(d->_e_name, QStringLiteral("Run"));
    click_on(20);
    // No further box: the count is still that of the three refusals above.
    EXPECT_EQ(boxes.size(), 3u);
    EXPECT_EQ(steps[0]["name"], "Run");
    EXPECT_EQ(selected(), "Next");
    EXPECT_EQ(d->_e_name->text(), QStringLiteral("Next"));
    EXPECT_GE(h.marks, 1);
    d->reject();
}

TEST(SequenceDesigner, LoadingAStepPadsItsListsAndLeavesForeignEntries) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({Json::parse(R"({"sequence_id": 1, "name": "Fill", "steps": [
        {"step_number": 10, "name": "A", "transitions": [7], "on_activate": "x"},
        {"step_number": 20, "name": "B", "transitions": "bad", "timeout_next_step": 99}]})")});
    auto d = h.open();
    click_card(*d, 10);
    const Json& a = h.w._project.sequences[0]["steps"][0];
    // The entry 7 is no transition but stays where it is, and the list is filled up to two slots,
    // so that T1 and T2 both have a place.
    EXPECT_EQ(a["transitions"].dump(), R"([7,{"terms":[],"target_step":null}])");
    // One of the lists held text and the other two were missing; each becomes an empty list that
    // the action tables can work on.
    for (const char* key : {"on_activate", "while_active", "on_deactivate"}) EXPECT_EQ(a[key], Json::array()) << key;
    click_card(*d, 20);
    // Text in place of the whole list cannot be kept beside transitions, so a new list with two
    // slots replaces it.
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["transitions"].size(), 2u);
    // Step 99 does not exist, yet its number is shown and kept with a hint beside it, so loading a
    // step does not silently drop a target.
    EXPECT_EQ(d->_spin_timeout_next->value(), 99);
    // isHidden looks at the label's own state. isVisible would also require the dialog to be on
    // screen, which it need not be here.
    EXPECT_FALSE(d->_lbl_timeout_next_hint->isHidden());

    d->_e_desc->setText("fills");
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["description"], "fills");
    d->_spin_timeout_next->setValue(-1);
    // In the field -1 stands for no target, and the record stores that as null, not as a number.
    EXPECT_TRUE(h.w._project.sequences[0]["steps"][1]["timeout_next_step"].is_null());
}

TEST(SequenceDesigner, PopupsRunThroughTheSeamAndReloadThePanel) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({designer_fill_record()});
    auto d = h.open();
    click_card(*d, 20);
    std::vector<QString> opened;
    // This function runs in place of the modal loop, so each popup is edited while it is open and
    // then returns at once. The casts pick the edit that fits the popup.
    h.script.modal = [&](QDialog* dlg) {
        opened.push_back(dlg->windowTitle());
        if (auto* s = qobject_cast<StepActionsDialog*>(dlg)) s->_e_desc->setText("from popup");
        if (auto* t = qobject_cast<TransitionSettingsDialog*>(dlg)) t->_spin_target->setValue(10);
        return 0;
    };
    d->_open_step_actions_popup(d->_canvas->card(20)->step_ref());
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["description"], "from popup");
    EXPECT_EQ(d->_e_desc->text(), "from popup");  // the panel showed that step, so it reloaded

    d->_open_waypoint_popup(20, "T2");
    ASSERT_EQ(opened.size(), 2u);
    // T2 is the second transition, index 1. Loading the step had padded its list, so the slot was
    // there to be written.
    EXPECT_EQ(h.w._project.sequences[0]["steps"][1]["transitions"][1]["target_step"], 10);
    EXPECT_EQ(d->_t2->_spin_target->value(), 10);
    d->_open_waypoint_popup(55, "T1");  // no such step: nothing opens
    EXPECT_EQ(opened.size(), 2u);
}

TEST(SequenceDesigner, ConnectTransitionFillsTheFirstFreeSlot) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({designer_fill_record()});
    auto d = h.open();
    // With Ctrl reported as held, the second card joins the selection instead of replacing the
    // first. The order of the clicks gives the direction, from 10 to 30.
    d->_canvas->set_modifier_source([] { return Qt::KeyboardModifiers(Qt::ControlModifier); });
    d->_canvas->_on_card_selected(d->_canvas->card(10)->step_ref());
    d->_canvas->_on_card_selected(d->_canvas->card(30)->step_ref());
    d->_auto_connect_transition();
    // Slot 0 already leads to step 20, so the new target goes into slot 1.
    EXPECT_EQ(h.w._project.sequences[0]["steps"][0]["transitions"][1]["target_step"], 30);
    // The selection is cleared after a connection, so the next pair starts afresh. Otherwise the
    // cards picked below would add to the old pair.
    EXPECT_TRUE(d->_canvas->selected_step_numbers().empty());

    d->_canvas->_on_card_selected(d->_canvas->card(10)->step_ref());
    d->_canvas->_on_card_selected(d->_canvas->card(20)->step_ref());
    d->_auto_connect_transition();
    EXPECT_EQ(h.script.seen.back().text, "Step #10 already has both T1 and T2 targets set. Clear one first "
                                         "(double-click its T box) before adding another.");
    // With both slots taken nothing is appended and neither target is replaced; the user gets a
    // message that says what to do first.
    EXPECT_EQ(h.w._project.sequences[0]["steps"][0]["transitions"].size(), 2u);
}

TEST(SequenceDesigner, RegenerateCreatesOnlyMissingTagsAndSyncWritesWholeSeconds) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({Json::parse(R"({"sequence_id": 1, "name": "Fill", "steps": []})")});
    auto d = h.open();
    d->_regenerate_missing_tags();
    EXPECT_EQ(h.script.seen.back().text, "This sequence has no steps yet.");
    d->_add_step();
    d->_regenerate_missing_tags();
    EXPECT_EQ(h.script.seen.back().text,
              "Every step's auto tags already exist in the project -- nothing to regenerate.");

    // Two tags are taken out through the same hooks that the designer uses. The value 99 on a
    // third one marks it, so that rewriting an existing tag would show.
    h.w._hooks.editor_hooks().remove_tags({"Fill_Settings_Max.Step10", "Fill_Report_Status.Step10"});
    h.w._hooks.editor_hooks().set_tag_initial_value("Fill_Settings_Time.Step10", "99");
    d->_regenerate_missing_tags();
    // The names are listed in alphabetical order, Report before Settings, and not in the order in
    // which a step's tags are created.
    EXPECT_EQ(h.script.seen.back().text,
              "Created 2 missing tag(s):\n\nFill_Report_Status.Step10\nFill_Settings_Max.Step10");
    EXPECT_NE(project_tag(h.w, "Fill_Settings_Max.Step10"), nullptr);
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time.Step10"))["initial_value"], "99");  // existing ones untouched

    // Written past the panel, so the tag still holds 99 and the step and its tag disagree until
    // they are synchronised.
    h.w._project.sequences[0]["steps"][0]["time_secs"] = 3.5;
    d->_sync_all_time_tags();
    EXPECT_EQ(h.script.seen.back().text, "Updated Initial Value on 2 tag(s) from their steps' Time/TimeOut.");
    // 3.5 seconds become 4. The count of 2 in the message stands for the step's Time and TimeOut
    // tags; the sync overwrites them, unlike the regeneration above.
    EXPECT_EQ((*project_tag(h.w, "Fill_Settings_Time.Step10"))["initial_value"], "4");
}

TEST(SequenceDesigner, ZoomLabelFollowsTheCanvas) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({designer_fill_record()});
    auto d = h.open();
    EXPECT_EQ(d->_lbl_zoom->text(), "100%");
    d->_btn_zoom_in->click();
    EXPECT_EQ(d->_lbl_zoom->text(), "115%");
    // Back to 1.0 first, so the step out starts from there: 1 / 1.15 = 0.8696, shown as 87%.
    d->_canvas->zoom_reset();
    d->_btn_zoom_out->click();
    EXPECT_EQ(d->_lbl_zoom->text(), "87%");
}

TEST(SequenceDesigner, ClosingAfterACanvasOnlyEditStillMarksTheProject) {
    DesignerHarness h;
    h.w._project.sequences = Json::array({designer_fill_record()});
    auto d = h.open();
    h.w._project.sequences[0]["steps"][0]["canvas_x"] = 300;  // as a card drag writes it
    // Writing to the record alone marks nothing, so the mark counted after closing comes from the
    // close itself.
    EXPECT_EQ(h.marks, 0);
    d->reject();
    EXPECT_EQ(h.marks, 1);
}

TEST(SequenceDesigner, OpensFromTheMainWindowAtTheStepAndSwitchesSequencesThere) {
    MainWindow w;
    w._project.sequences = Json::array({designer_fill_record(), {{"sequence_id", 2}, {"name", "Drain"}, {"steps", Json::array()}}});
    ASSERT_TRUE(w._shell.act_sequence_designer->isEnabled());
    // The arguments are the sequence's id and a step number, not positions in the lists; the open
    // editors are looked up by the same id.
    w._items._jump_to_sequence(1, 20);
    auto* d = qobject_cast<SequenceDesignerDialog*>(w._items._sequence_editors.find(1));
    ASSERT_NE(d, nullptr);
    // Lets pending events run before the selection is checked, since the jump may finish after the
    // window has opened.
    QCoreApplication::processEvents();
    ASSERT_NE(d->selected_step(), nullptr);
    EXPECT_EQ((*d->selected_step())["step_number"], 20);

    // Cleared so that the next check sees the mark of this one edit and not an earlier one.
    w._unsaved = false;
    d->_e_seq_name->setText("Fill2");
    EXPECT_EQ(w._project.sequences[0]["name"], "Fill2");
    EXPECT_TRUE(w._unsaved) << "an edit marks the project at once";

    d->_combo_sequence->setCurrentIndex(1);
    // The old window closes and the new one opens from inside the combo box's own signal, so the
    // event loop gets a few rounds to finish both.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(w._items._sequence_editors.find(1), nullptr);
    auto* other = qobject_cast<SequenceDesignerDialog*>(w._items._sequence_editors.find(2));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->windowTitle(), QString::fromUtf8("Sequence Designer — Drain"));
}

// What may happen to the sequence record while the designer and its popups are open: a map
// above the steps gains members (a generator writing the routine link), which copies every list
// below it, or the whole list of sequences is loaded again.
struct RecordChange {
    const char* name;
    // Changes the list of sequences in place, behind the back of any window that is open on it.
    std::function<void(Json& sequences)> apply;
};

std::vector<RecordChange> record_changes() {
    return {{"grown",
             [](Json& sequences) {
                 // The address of the steps' storage is the measure: once it differs, pointers
                 // taken into the old list no longer hold.
                 const void* before = sequences[0]["steps"].get_ptr<const Json::array_t*>();
                 sequences[0]["linked_routine_id"] = 7;
                 // Adds members until the storage has moved. How many that takes depends on the
                 // spare room in the map, so it is not assumed; the bound of 4096 members ends the
                 // loop in any case.
                 while (sequences[0]["steps"].get_ptr<const Json::array_t*>() == before && sequences[0].size() < 4096)
                     sequences[0]["extra" + std::to_string(sequences[0].size())] = 0;
                 // If the list had not moved, the test would pass without having tried anything,
                 // so this is checked here.
                 ASSERT_NE(sequences[0]["steps"].get_ptr<const Json::array_t*>(), before);
             }},
            {"reloaded", [](Json& sequences) { sequences = Json::parse(sequences.dump()); }}};
}

// Walks down from the project on each call instead of keeping a reference, since the changes above
// replace the objects that one would point to.
const Json& step_20(const DesignerHarness& h) { return h.w._project.sequences[0]["steps"][1]; }

TEST(SequenceDesigner, ThePanelFollowsItsStepWhenTheRecordIsCopiedOrReloaded) {
    for (const RecordChange& change : record_changes()) {
        SCOPED_TRACE(change.name);
        DesignerHarness h;
        h.w._project.sequences = Json::array({designer_fill_record()});
        auto d = h.open();
        click_card(*d, 20);
        // The panel was loaded before this change, so what it remembers of its step must lead to
        // the new place for the edits below to arrive.
        change.apply(h.w._project.sequences);

        // One edit for each kind of field in the panel: an action table, a transition's terms and
        // target, the time row and the description. Each has its own way to the record and could
        // go wrong on its own.
        d->_act_on_activate->_add_row();
        d->_act_on_activate->table()->item(0, d->_act_on_activate->col_tag1())->setText("Pump");
        d->_t1->_table->_add_row();
        d->_t1->_spin_target->setValue(30);
        d->_time_row->_e_time_tag->setText("Fill_Time");
        d->_e_desc->setText("after");
        const Json& step = step_20(h);
        EXPECT_EQ(step["step_number"], 20);
        ASSERT_EQ(step["on_activate"].size(), 1u);
        EXPECT_EQ(step["on_activate"][0]["tag1"], "Pump");
        EXPECT_EQ(step["transitions"][0]["target_step"], 30);
        EXPECT_EQ(step["transitions"][0]["terms"].size(), 1u);
        EXPECT_EQ(step["time_tag"], "Fill_Time");
        EXPECT_EQ(step["description"], "after");
        // The edits must not end up in a neighbouring step either.
        EXPECT_FALSE(h.w._project.sequences[0]["steps"][0].contains("description"));
    }
}

TEST(SequenceDesigner, PopupsFollowTheirStepWhenTheRecordChangesWhileTheyAreOpen) {
    for (const RecordChange& change : record_changes()) {
        SCOPED_TRACE(change.name);
        DesignerHarness h;
        h.w._project.sequences = Json::array({designer_fill_record()});
        auto d = h.open();
        click_card(*d, 20);
        h.script.modal = [&](QDialog* dlg) {
            // The change comes while the popup is open and before its first edit, so each popup
            // starts out with a reference from before the change.
            change.apply(h.w._project.sequences);
            if (auto* s = qobject_cast<StepActionsDialog*>(dlg)) {
                s->_e_desc->setText("from popup");
                // Index 1 is the second of the popup's action tables; the check after the popup
                // shows that its rows go to `while_active`.
                s->findChildren<TermRowTable*>().at(1)->_add_row();
            }
            if (auto* t = qobject_cast<TransitionSettingsDialog*>(dlg)) {
                t->_spin_target->setValue(10);
                t->_table->_add_row();
            }
            if (auto* a = qobject_cast<TimeoutSettingsDialog*>(dlg)) a->_e_timeout_tag->setText("Fill_TO");
            if (auto* o = qobject_cast<StepOverrideDialog*>(dlg)) {
                o->_add_override();
                // The row was added after the change, so this covers a new entry in a list that
                // the sequence did not have when it was opened.
                o->rows().back()->_spin_dest->setValue(30);
                o->rows().back()->_table->_add_row();
            }
            return 0;
        };
        d->_open_step_actions_popup(d->_canvas->card(20)->step_ref());
        // Read again from the project after the popup has closed, so the result is judged by the
        // present record and not by the copy the popup was opened on.
        EXPECT_EQ(step_20(h)["description"], "from popup");
        EXPECT_EQ(step_20(h)["while_active"].size(), 1u);

        d->_open_waypoint_popup(20, "T2");
        EXPECT_EQ(step_20(h)["transitions"][1]["target_step"], 10);
        EXPECT_EQ(step_20(h)["transitions"][1]["terms"].size(), 1u);

        d->_open_waypoint_popup(20, "A");
        EXPECT_EQ(step_20(h)["timeout_tag"], "Fill_TO");

        d->_open_step_override_dialog();
        const Json& overrides = h.w._project.sequences[0]["step_overrides"];
        ASSERT_EQ(overrides.size(), 1u);
        EXPECT_EQ(overrides[0]["destination_step"], 30);
        EXPECT_EQ(overrides[0]["trigger"].size(), 1u);

        // The watch window stays open across the change and stores into the record it finds.
        h.script.modal = [](QDialog*) { return 0; };
        // The script now edits nothing, because this window is changed after the call returns,
        // unlike the popups above.
        d->_open_watch_window();
        ASSERT_TRUE(d->_watch_window);
        change.apply(h.w._project.sequences);
        d->_watch_window->_table->item(0, 0)->setText("Level");
        // The list of watched tags belongs to the sequence and not to a step, so here it is the
        // reference to the sequence itself that must survive the change.
        EXPECT_EQ(h.w._project.sequences[0]["watch_tags"], Json::array({"Level"}));
        // Closed within the round, before the designer and the project it writes to are destroyed.
        d->_watch_window->reject();
    }
}

}  // namespace
}  // namespace velquor
