// Popup and report design on the main canvas: the screen waits in its record with its own undo
// history, the design is stored into the popup's record (also by a project save), and the ways
// in and out (manager, explorer, screen tabs, master edit, Run mode).
#include <QAction>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

#include "core/json_codec.h"
#include "session/project/clip_store.h"
#include "hmi/canvas/dialog_manager.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/vision/camera_widget.h"
#include "main_window_test_support.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// At x = 40 the widget spans 40 to 100 across and 20 to 50 down, so it fits inside the 120 by 80
// popup that uses it.
Json popup_probe_record(int x) {
    return Json{{"type", "ProbeWidget"}, {"x", x}, {"y", 20}, {"w", 60}, {"h", 30}};
}

// Fixture with two popups of different sizes. Alarm has no canvas key yet, as for a popup never
// designed, while Setup already holds one widget; both starting points are needed by the tests.
struct PopupDesignWindow : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_project.dialogs = Json::array({Json{{"dialog_id", 1}, {"name", "Alarm"}, {"width", 400}, {"height", 300}},
                                   Json{{"dialog_id", 2}, {"name", "Setup"}, {"width", 120}, {"height", 80},
                                        {"canvas", Json{{"widgets", Json::array({popup_probe_record(40)})}}}}});
        w->_refresh_shell_panels();
    }
    std::string status() const { return to_std(w->statusBar()->currentMessage()); }
};

// Follows the longest route: screen, popup A, popup B, then Done. It checks at each stop which
// record was stored, whose grid is shown and whose undo history is active.
TEST_F(PopupDesignWindow, AToBToDoneGivesTheScreenBackItsOwnHistory) {
    place(*w, 20, 20);
    place(*w, 100, 20);
    ASSERT_GE(w->_canvas->_undo_stack.size(), 2u);
    // This copy is for comparing the contents later; the pointer on the next line is for telling
    // whether the entries themselves came back.
    const UndoStack screen_history = w->_canvas->_undo_stack;
    const UndoSnapshot* first_snapshot = &w->_canvas->_undo_stack.front();

    w->_enter_dialog_edit(1);
    EXPECT_EQ(w->_canvas->zone_cols, 18);
    EXPECT_EQ(w->_canvas->zone_rows, 13);
    EXPECT_EQ(w->_canvas->_widgets.size(), 0u);
    EXPECT_EQ(w->_canvas->_undo_stack.size(), 1u) << "the design starts its own history";
    // While a popup is on the canvas no screen owns it, so its widgets cannot be taken for those
    // of a screen.
    EXPECT_TRUE(w->_canvas_screen_id.is_null());
    // The popup's size determines its grid, 400 x 300 giving 18 by 13 here, so the controls for
    // the screen's grid are locked until the design ends.
    EXPECT_FALSE(w->_shell.act_grid_cfg->isEnabled());
    EXPECT_FALSE(w->_shell.spin_cols->isEnabled());
    // The screen's minimum of 600 x 400 would be larger than either popup, so it is lifted during
    // the design and put back on return.
    EXPECT_EQ(w->_canvas->min_canvas_size, QSize(0, 0));
    EXPECT_EQ(status(), "Editing Dialog \"Alarm\" (400 x 300) \u2014 click \"Done\" in the screen bar, or any screen "
                        "tab, to return.");
    // Undo right after entering has nothing to go back to.
    w->_undo();
    EXPECT_EQ(w->_canvas->_widgets.size(), 0u);
    // Gives Alarm something to store, so that the switch to the second popup can be seen to save
    // it.
    place(*w, 40, 40);

    w->_enter_dialog_edit(2);
    // Alarm started without a canvas, so storing it has to create that key and not just update it.
    EXPECT_EQ(json_member(w->_project.dialogs[0], "canvas")["widgets"].size(), 1u) << "A was stored on the way to B";
    EXPECT_EQ(w->_canvas->zone_cols, 4);
    EXPECT_EQ(w->_canvas->zone_rows, 2);
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u);
    EXPECT_EQ(w->_canvas->_undo_stack.size(), 1u) << "B gets a fresh history, none of A's";

    // This signal is how the screen bar's Done reaches the window.
    emit w->_screen_bar->dialog_exit_requested();
    EXPECT_FALSE(w->_content.popup_design());
    // The two widgets placed at the start come back from the screen's record, where they waited
    // during both designs.
    EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_EQ(w->_canvas->zone_cols, 21);
    EXPECT_TRUE(w->_shell.act_grid_cfg->isEnabled());
    EXPECT_TRUE(w->_shell.spin_rows->isEnabled());
    EXPECT_EQ(w->_canvas->min_canvas_size, QSize(600, 400));
    EXPECT_EQ(status(), "Returned to screen editing");
    // The waiting slot is empty once the history is back on the canvas, so there is a single owner
    // at any time.
    ASSERT_FALSE(w->_screen_undo_stack);
    // The very history object, not a copy: its entries never moved.
    EXPECT_EQ(&w->_canvas->_undo_stack.front(), first_snapshot);
    // The sizes must match before std::equal runs, because its three-iterator form reads as many
    // entries from the second range as the first one has.
    ASSERT_EQ(w->_canvas->_undo_stack.size(), screen_history.size());
    EXPECT_TRUE(std::equal(screen_history.begin(), screen_history.end(), w->_canvas->_undo_stack.begin()));
    w->_undo();
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u) << "undo acts on the screen's history";
}

// While a popup is designed, the waiting screen's history alone keeps the clip of its camera (the
// design took the camera down), and undo after the design gives the clip back.
TEST_F(PopupDesignWindow, TheWaitingHistoryKeepsTheScreensClip) {
    // 96 KiB of bytes become 128 KiB of base64 text, since every 3 bytes turn into 4 characters.
    const std::string clip = QByteArray(96 * 1024, 'v').toBase64().toStdString();
    const std::string digest = clip_store::digest_of(clip);
    auto* cam = new CameraWidget;
    cam->source_type = "Video File";
    cam->video_data = clip;
    w->_canvas->add_widget(cam, QPoint(20, 20));
    // Placed after the camera so that the later undo takes this widget away and restores a state
    // that still contains the camera.
    place(*w, 200, 20);
    ASSERT_NE(clip_store::find(digest), nullptr);

    w->_enter_dialog_edit(1);
    // Qt carries out deleteLater() when the deferred delete event is handled. Forcing it here
    // makes sure the camera widget is really gone and is not what keeps the clip in the store.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(w->_screen_undo_stack);
    EXPECT_EQ(w->_canvas->_widgets.size(), 0u);
    EXPECT_NE(clip_store::find(digest), nullptr);

    emit w->_screen_bar->dialog_exit_requested();
    w->_undo();
    ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
    auto* back = dynamic_cast<CameraWidget*>(w->_canvas->_widgets[0]);
    ASSERT_NE(back, nullptr);
    // The restored camera must carry the full clip text again, not just its digest.
    EXPECT_EQ(back->video_data, clip);
}

TEST_F(PopupDesignWindow, SaveDuringDesignWritesThePopupNotTheScreen) {
    TempDir dir;
    place(*w, 20, 20);
    // The screen is stored first, so its record is complete and can be compared unchanged after
    // the save.
    w->_save_current_screen();
    const Json screen_before = w->_project.screens[0]["canvas"];
    w->_enter_dialog_edit(1);
    place(*w, 60, 60);
    place(*w, 140, 60);
    const std::string path = (dir.path() / "p.json").string();
    w->_files.save_project(path);
    const Json doc = read_json_file(path);
    EXPECT_EQ(doc["dialogs"][0]["canvas"]["widgets"].size(), 2u);
    // The design's grid goes into the record along with its widgets.
    EXPECT_EQ(doc["dialogs"][0]["canvas"]["zone_cols"], 18);
    // If the save had treated the canvas as the current screen, the popup's two widgets would now
    // be in the screen's record.
    EXPECT_EQ(doc["screens"][0]["canvas"], screen_before);
    EXPECT_TRUE(w->_content.popup_design()) << "saving does not end the design";
}

// The canvas is ahead of the record here: two widgets against one stored. Entering again must
// neither reload, which would lose the new widget, nor store, which would alter the record.
TEST_F(PopupDesignWindow, DesigningTheSameRecordAgainChangesNothing) {
    w->_enter_dialog_edit(2);
    place(*w, 60, 40);
    const std::size_t history = w->_canvas->_undo_stack.size();
    const Json stored = w->_project.dialogs[1]["canvas"];
    w->_enter_dialog_edit(2);
    EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_EQ(w->_canvas->_undo_stack.size(), history);
    EXPECT_EQ(w->_project.dialogs[1]["canvas"], stored) << "nothing stored";
}

TEST_F(PopupDesignWindow, AReloadShowsTheRewrittenRecordAndKeepsTheHistory) {
    w->_enter_dialog_edit(2);
    place(*w, 60, 40);
    // The reload reads the record, so the placed widget has to be stored first; without this step
    // it would be lost and one widget would remain.
    w->_flush_dialog_edit();
    const std::size_t history = w->_canvas->_undo_stack.size();
    // What a tag rename does to the stored record before it asks for the reload.
    w->_project.dialogs[1]["canvas"]["widgets"][0]["tag_name"] = "Renamed";
    w->_reload_edited_dialog();
    ASSERT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_EQ(w->_canvas->_widgets[0]->tag_name, "Renamed");
    EXPECT_EQ(w->_canvas->zone_cols, 4) << "the popup's own grid again";
    // A reload is not an edit: it must neither add an undo step nor start the history afresh.
    EXPECT_EQ(w->_canvas->_undo_stack.size(), history);
    // A record that is gone is neither stored into nor reloaded.
    w->_project.dialogs.erase(1);
    w->_reload_edited_dialog();
    w->_flush_dialog_edit();
    // With its record gone the canvas keeps what it shows, and the design can still be ended
    // normally below.
    EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
    w->_exit_dialog_edit();
    EXPECT_FALSE(w->_content.popup_design());
    // Ending the design must not bring the removed popup back into the list.
    EXPECT_EQ(w->_project.dialogs.size(), 1u);
}

TEST_F(PopupDesignWindow, ReportsAreDesignedOnTheirPage) {
    w->_project.reports = Json::array({Json{{"report_id", 5}, {"name", "Shift"}, {"page_size", "A4"}, {"orientation", "Landscape"}}});
    // The kind selects the list in which the id is looked up; no dialog has id 5.
    w->_enter_dialog_edit(5, "report");
    EXPECT_EQ(w->_editing_popup_kind, "report");
    // A report has no width or height of its own. Its grid comes from the page size and
    // orientation, and A4 Landscape gives 54 columns by 38 rows.
    EXPECT_EQ(w->_canvas->zone_cols, 54);
    EXPECT_EQ(w->_canvas->zone_rows, 38);
    EXPECT_EQ(status(), "Editing Report \"Shift\" (A4 Landscape) \u2014 click \"Done\" in the screen bar, or any screen "
                        "tab, to return.");
    EXPECT_EQ(w->_screen_bar->_dialog_btn->toolTip(),
              QString::fromUtf8("Editing Report \"Shift\" \u2014 click to finish and return to the screen"));
    place(*w, 40, 40);
    w->_exit_dialog_edit();
    // The kind falls back to its default when the design ends, so the next popup is not looked up
    // among the reports.
    EXPECT_EQ(w->_editing_popup_kind, "dialog");
    EXPECT_EQ(w->_project.reports[0]["canvas"]["widgets"].size(), 1u);
    EXPECT_EQ(w->_project.reports[0]["canvas"]["zone_rows"], 38);
}

TEST_F(PopupDesignWindow, RefusedOutsideEditModeAndForUnknownIds) {
    w->_canvas->set_edit_mode(false);
    w->_enter_dialog_edit(1);
    EXPECT_FALSE(w->_content.popup_design());
    EXPECT_EQ(status(), "Switch to Edit mode to design a Dialog.");
    // The report shares id 1 with a dialog, so the message has to follow the kind asked for and
    // not the id.
    w->_project.reports = Json::array({Json{{"report_id", 1}}});
    w->_enter_dialog_edit(1, "report");
    EXPECT_EQ(status(), "Switch to Edit mode to design a Report.");
    w->_canvas->set_edit_mode(true);
    // Clears the earlier refusal, so the empty status below proves that an unknown id is ignored
    // without a message.
    w->statusBar()->clearMessage();
    w->_enter_dialog_edit(99);
    EXPECT_FALSE(w->_content.popup_design());
    EXPECT_EQ(status(), "");
}

TEST_F(PopupDesignWindow, ExplorerManagerAndScreenTabsLeadInAndOut) {
    w->_project.screens = Json::array({Json{{"screen_id", 1}, {"name", "A"}, {"canvas", Json::object()}},
                               Json{{"screen_id", 2}, {"name", "B"}, {"canvas", Json::object()}}});
    // The tabs and the explorer nodes used below must be rebuilt after the screens list is
    // replaced.
    w->_refresh_shell_panels();
    // The explorer's popup node designs that popup.
    w->_project_explorer->_on_item_double_clicked(w->_project_explorer->_dialogs_node->child(1), 0);
    // child(1) is the second popup in the list, the one with id 2.
    EXPECT_EQ(w->_editing_dialog_id, Json(2));
    // The tab of the screen already shown ends the design and stays on it.
    w->_screen_bar->_tab_buttons[0]->click();
    EXPECT_FALSE(w->_content.popup_design());
    EXPECT_EQ(w->_current_screen, 0);

    // The manager's Design… ends any design first and starts the chosen one.
    w->_enter_dialog_edit(1);
    int runs = 0;
    // Stands in for the manager dialog. It captures locals by reference, which works because it
    // runs during the trigger below.
    w->_dialog_manager_runner = [&](DialogManagerDialog& dlg) {
        ++runs;
        EXPECT_FALSE(w->_content.popup_design()) << "no design while the list is edited";
        // The chosen id is left in the dialog, and the window starts the design after the runner
        // has returned.
        dlg.design_dialog_id = 2;
        return 1;
    };
    w->_shell.act_dialogs->trigger();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(w->_editing_dialog_id, Json(2));
    // Another tab ends the design, then switches.
    w->_screen_bar->_tab_buttons[1]->click();
    EXPECT_FALSE(w->_content.popup_design());
    EXPECT_EQ(w->_current_screen, 1);
}

TEST_F(PopupDesignWindow, DesignFromMasterEditStoresTheMasterFirst) {
    w->_project.masters = Json::array({Json{{"master_id", 3}, {"name", "Frame"}, {"canvas", Json{{"widgets", Json::array()}}}}});
    // The current screen uses the master being edited, so leaving the design has to bring the
    // master's layer back.
    w->_project.screens[0]["master_id"] = 3;
    w->_enter_master_edit(3);
    place(*w, 30, 30);  // into the master layer
    w->_enter_dialog_edit(1);
    EXPECT_FALSE(w->_content.master_edit());
    // The widget was placed in the master layer and must be stored before the popup takes over the
    // canvas.
    EXPECT_EQ(w->_project.masters[0]["canvas"]["widgets"].size(), 1u);
    EXPECT_TRUE(w->_canvas->_master_widgets.empty()) << "no master layer during the design";
    // The live id has to go along with the layer: an empty layer under a live id could be stored
    // as the master's new contents.
    EXPECT_TRUE(w->_live_master_id.is_null());
    w->_exit_dialog_edit();
    EXPECT_EQ(w->_canvas->_master_widgets.size(), 1u);
    EXPECT_EQ(w->_live_master_id, Json(3));
}

TEST_F(PopupDesignWindow, RunModeEndsTheDesignAndShowsTheStoredScreen) {
    place(*w, 20, 20);
    w->_enter_dialog_edit(1);
    place(*w, 60, 60);
    place(*w, 140, 60);
    // Checking this action switches to Run mode, and unchecking it at the end returns to Edit
    // mode.
    w->_shell.act_edit->setChecked(true);
    EXPECT_FALSE(w->_content.popup_design());
    EXPECT_EQ(w->_project.dialogs[0]["canvas"]["widgets"].size(), 2u) << "the design was stored before Run mode";
    EXPECT_EQ(w->_canvas->_widgets.size(), 1u) << "the screen is shown";
    // A design cannot be started in Run mode, so this call must leave the screen as it is.
    w->_enter_dialog_edit(1);
    EXPECT_FALSE(w->_content.popup_design());
    w->_shell.act_edit->setChecked(false);
}

TEST_F(PopupDesignWindow, NewProjectDropsTheDesignWithoutStoring) {
    w->_enter_dialog_edit(1);
    place(*w, 30, 30);
    w->_unsaved = false;
    w->_files.reset_to_blank_project(nullptr);
    EXPECT_FALSE(w->_content.popup_design());
    // The waiting history belongs to the screen of the old project and must not be given to the
    // blank one.
    EXPECT_FALSE(w->_screen_undo_stack);
    EXPECT_TRUE(w->_shell.act_grid_cfg->isEnabled());
    // The window is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() tells whether the button itself is hidden within its bar.
    EXPECT_FALSE(w->_screen_bar->_dialog_btn->isVisibleTo(w->_screen_bar));
}

}  // namespace
