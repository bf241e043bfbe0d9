// Editing commands and keys: the key table in Edit and in Run mode, the nudge's undo debounce,
// selection feedback, the unsaved mark and the discard question.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>

#include "hmi/widgets/push_button.h"
#include "hmi/widgets/widgets.h"
#include "main_window_test_support.h"

using namespace velquor;
using velquor::test::IsolatedSettings;
using velquor::test::place;

namespace {
void press(MainWindow& w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent ev(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&w, &ev);
}

// What the key table can change on the canvas.
struct CanvasState {
    std::vector<QPoint> positions;
    std::vector<std::string> groups;
    std::size_t selected;
    std::size_t undo_depth;
    bool operator==(const CanvasState&) const = default;
};

CanvasState state_of(const MainWindow& w) {
    CanvasState s{{}, {}, w._canvas->_selected_widgets.size(), w._canvas->_undo_stack.size()};
    for (HMIWidget* h : w._canvas->_widgets) {
        s.positions.push_back(h->pos());
        s.groups.push_back(h->group_id);
    }
    return s;
}

// Answers the next question box with `button`, looking for it until it is open.
void answer_next_box(QMessageBox::StandardButton button, QString* title, QString* text) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMessageBox*>(top); m && m->isVisible()) box = m;
        if (!box || !box->button(button)) return;
        *title = box->windowTitle();
        *text = box->text();
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

struct MainWindowKeys : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    HMIWidget* a = nullptr;
    HMIWidget* b = nullptr;
    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        // Shown, as in use: a hidden widget's move reaches its record only once it is shown.
        w->show();
        a = velquor::test::place(*w, 100, 100);
        b = velquor::test::place(*w, 200, 150);
    }
};
}  // namespace

TEST_F(MainWindowKeys, EditModeKeyTable) {
    // Ctrl+A selects everything on the screen.
    press(*w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w->_canvas->_selected_widgets.size(), 2u);

    // Ctrl+G groups the selection, Ctrl+Shift+G ungroups it.
    press(*w, Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(a->group_id.empty());
    EXPECT_EQ(a->group_id, b->group_id);
    press(*w, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(a->group_id.empty());
    EXPECT_TRUE(b->group_id.empty());

    // Arrows nudge by 1, with Shift by 10, never below 0.
    const QPoint pa = a->pos();
    press(*w, Qt::Key_Left);
    EXPECT_EQ(a->pos(), pa + QPoint(-1, 0));
    press(*w, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(a->pos(), pa + QPoint(-1, 10));
    press(*w, Qt::Key_Up, Qt::ControlModifier);  // Ctrl is not looked at
    EXPECT_EQ(a->pos(), pa + QPoint(-1, 9));
    for (int i = 0; i < 20; ++i) press(*w, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(a->pos().x(), 0);

    // Ctrl+Z after the debounce's snapshot undoes the whole burst of nudges at once.
    w->_flush_undo_debounce();
    press(*w, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_EQ(w->_canvas->_widgets[0]->pos(), pa);
}

TEST_F(MainWindowKeys, DuplicateCopiesAndPastesThroughTheClipboard) {
    w->_canvas->_set_selection({a});
    press(*w, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w->_canvas->_widgets.size(), 3u);
    // An empty selection leaves the clipboard as it was and pastes its content again.
    w->_canvas->deselect();
    press(*w, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(w->_canvas->_widgets.size(), 4u);
    // Ctrl+Shift+C reaching the window copies like Ctrl+C; Ctrl+V pastes.
    w->_canvas->_set_selection({b});
    press(*w, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    press(*w, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w->_canvas->_widgets.size(), 5u);
}

TEST_F(MainWindowKeys, RunModeIgnoresEveryEditingKey) {
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(w->run_mode_active());
    EXPECT_FALSE(w->_canvas->edit_mode());
    const CanvasState before = state_of(*w);
    struct Key {
        int key;
        Qt::KeyboardModifiers mods;
    } keys[] = {
        {Qt::Key_A, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
        {Qt::Key_D, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier},
        {Qt::Key_G, Qt::ControlModifier}, {Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_Left, Qt::NoModifier},
        {Qt::Key_Down, Qt::ShiftModifier},
    };
    for (const Key& k : keys) {
        press(*w, k.key, k.mods);
        EXPECT_EQ(state_of(*w), before) << "key " << k.key;
    }
    // Even with a selection forced on the canvas, neither the nudge nor Delete moves or removes it.
    w->_canvas->_selected_widgets = {a};
    w->_nudge_selected(Qt::Key_Right, true);
    w->_on_delete();
    EXPECT_EQ(a->pos(), before.positions[0]);
    EXPECT_EQ(w->_canvas->_widgets.size(), 2u);
    EXPECT_FALSE(w->_undo_debounce->isActive());
    w->_canvas->_selected_widgets.clear();

    // The editing actions and their shortcuts are off in Run mode and back on in Edit mode.
    for (QAction* act : {w->_shell.act_undo, w->_shell.act_copy, w->_shell.act_paste, w->_shell.act_dup, w->_shell.act_select_all,
                         w->_shell.act_group, w->_shell.act_ungroup, w->_shell.act_del})
        EXPECT_FALSE(act->isEnabled()) << to_std(act->text());
    EXPECT_EQ(to_std(w->_shell.lbl_mode->text()), "RUN MODE");
    EXPECT_EQ(to_std(w->_shell.act_edit->text()), "\u23F9  Stop");
    w->_shell.act_edit->setChecked(false);
    for (QAction* act : {w->_shell.act_undo, w->_shell.act_copy, w->_shell.act_paste, w->_shell.act_dup, w->_shell.act_select_all,
                         w->_shell.act_group, w->_shell.act_ungroup, w->_shell.act_del})
        EXPECT_TRUE(act->isEnabled()) << to_std(act->text());
    EXPECT_EQ(to_std(w->_shell.lbl_mode->text()), "EDIT MODE");
    EXPECT_EQ(to_std(w->_shell.act_edit->text()), "\u25B6  Run");
    press(*w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w->_canvas->_selected_widgets.size(), 2u);
}

TEST_F(MainWindowKeys, EscapeEndsConnectPipeAndOtherwisePassesOn) {
    w->_shell.act_connect_pipe->setChecked(true);
    EXPECT_TRUE(w->_canvas->_connect_mode);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &esc);
    EXPECT_FALSE(w->_shell.act_connect_pipe->isChecked());
    EXPECT_FALSE(w->_canvas->_connect_mode);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &again);
    EXPECT_FALSE(again.isAccepted());
    // Every Edit/Run switch ends connect mode too.
    w->_shell.act_connect_pipe->setChecked(true);
    w->_shell.act_edit->setChecked(true);
    EXPECT_FALSE(w->_shell.act_connect_pipe->isChecked());
}

TEST_F(MainWindowKeys, EscapeInEditModeFullScreenLeavesItBeforeEndingConnectPipe) {
    w->_shell.act_connect_pipe->setChecked(true);
    w->_shell.act_fullscreen->setChecked(true);
    w->_mode.on_fullscreen(true);
    ASSERT_TRUE(w->isFullScreen());
    press(*w, Qt::Key_Escape);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_TRUE(w->_shell.act_connect_pipe->isChecked());
    EXPECT_TRUE(w->_canvas->_connect_mode);
    press(*w, Qt::Key_Escape);
    EXPECT_FALSE(w->_shell.act_connect_pipe->isChecked());
    EXPECT_FALSE(w->_canvas->_connect_mode);
}

TEST_F(MainWindowKeys, UndoneWidgetsStillWrite) {
    w->_project.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}}});
    w->_conn.connect_simulation_mode();
    std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create("PushButton");
    ASSERT_NE(made, nullptr);
    made->tag_name = "Speed";
    w->_canvas->add_widget(made.release(), QPoint(300, 300));
    w->_tag_io.connect_write_signals();
    const auto nudge_button = [&] {
        w->_canvas->select_all();
        press(*w, Qt::Key_Right);
        w->_flush_undo_debounce();
    };
    const auto written_by_the_restored_button = [&](int value) {
        for (HMIWidget* h : w->_canvas->_widgets)
            if (auto* button = qobject_cast<PushButton*>(h)) emit button->write_tag("Speed", value);
        return w->_tag_value_cache.count("Speed") ? w->_tag_value_cache.at("Speed") : Json();
    };
    // Ctrl+Z through the key handler, and through the Edit menu's action that owns the shortcut.
    nudge_button();
    press(*w, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(written_by_the_restored_button(5), Json(5));
    nudge_button();
    w->_shell.act_undo->trigger();
    EXPECT_EQ(written_by_the_restored_button(6), Json(6));
}

TEST_F(MainWindowKeys, ArrowsWithoutASelectionPassOn) {
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &left);
    EXPECT_FALSE(left.isAccepted());
    EXPECT_FALSE(w->_undo_debounce->isActive());
}

TEST_F(MainWindowKeys, ABurstOfNudgesBecomesOneUndoStep) {
    w->_canvas->_set_selection({a});
    const std::size_t depth = w->_canvas->_undo_stack.size();
    const QPoint start = a->pos();
    for (int i = 0; i < 3; ++i) {
        w->_nudge_selected(Qt::Key_Right, false);
        // Every nudge starts the 600 ms again. The sleep runs no events, so the
        // debounce cannot fire in it however busy the machine is.
        ASSERT_TRUE(w->_undo_debounce->isActive());
        EXPECT_GT(w->_undo_debounce->remainingTime(), 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_EQ(w->_canvas->_undo_stack.size(), depth);  // nothing taken during the burst
    QTRY_COMPARE_WITH_TIMEOUT(w->_canvas->_undo_stack.size(), depth + 1, 2000);
    QTest::qWait(700);
    EXPECT_EQ(w->_canvas->_undo_stack.size(), depth + 1);
    EXPECT_EQ(a->pos(), start + QPoint(3, 0));
    w->_shell.act_undo->trigger();
    EXPECT_EQ(w->_canvas->_widgets[0]->pos(), start);
}

TEST_F(MainWindowKeys, ASelectionChangeTakesThePendingSnapshotAtOnce) {
    w->_canvas->_set_selection({a});
    const std::size_t depth = w->_canvas->_undo_stack.size();
    w->_nudge_selected(Qt::Key_Down, false);
    ASSERT_TRUE(w->_undo_debounce->isActive());
    w->_canvas->_set_selection({b});
    EXPECT_FALSE(w->_undo_debounce->isActive());
    EXPECT_EQ(w->_canvas->_undo_stack.size(), depth + 1);
    // Flushing an idle debounce takes nothing.
    w->_flush_undo_debounce();
    EXPECT_EQ(w->_canvas->_undo_stack.size(), depth + 1);
}

TEST_F(MainWindowKeys, AlignmentActionsFollowTheSelectionSize) {
    const std::vector<QAction*> six{w->_shell.act_align_l, w->_shell.act_align_r, w->_shell.act_align_t,
                                    w->_shell.act_align_b, w->_shell.act_align_ch, w->_shell.act_align_cv};
    HMIWidget* c = place(*w, 300, 200);
    struct Case {
        std::vector<HMIWidget*> sel;
        bool six_on, spacing_on;
    } cases[] = {{{}, false, false}, {{a}, false, false}, {{a, b}, true, false}, {{a, b, c}, true, true}};
    for (const Case& cs : cases) {
        w->_canvas->_set_selection(cs.sel);
        for (QAction* act : six) EXPECT_EQ(act->isEnabled(), cs.six_on) << cs.sel.size();
        EXPECT_EQ(w->_shell.act_space_h->isEnabled(), cs.spacing_on) << cs.sel.size();
        EXPECT_EQ(w->_shell.act_space_v->isEnabled(), cs.spacing_on) << cs.sel.size();
    }
    // Align left edges moves both to the leftmost edge.
    w->_canvas->_set_selection({a, b});
    w->_shell.act_align_l->trigger();
    EXPECT_EQ(a->x(), b->x());
    EXPECT_EQ(a->x(), 100);
}

TEST_F(MainWindowKeys, DeleteRemovesTheSelectionWithoutAsking) {
    w->_canvas->_set_selection({a, b});
    w->_shell.act_del->trigger();
    EXPECT_TRUE(w->_canvas->_widgets.empty());
    // Nothing selected: nothing happens.
    w->_on_delete();
    EXPECT_TRUE(w->_canvas->_widgets.empty());
}

TEST_F(MainWindowKeys, FeedbackLabelsFollowTheCanvas) {
    emit w->_canvas->zone_hovered("C4");
    EXPECT_EQ(to_std(w->_shell.lbl_zone->text()), "Zone: C4");
    emit w->_canvas->zone_hovered("");
    EXPECT_EQ(to_std(w->_shell.lbl_zone->text()), "Zone: \u2014");
    struct Z {
        double factor;
        const char* text;
    } zooms[] = {{1.0, "Zoom: 100%"}, {0.25, "Zoom: 25%"}, {1.15, "Zoom: 115%"}, {4.0, "Zoom: 400%"},
                 {1.5, "Zoom: 150%"}, {0.125, "Zoom: 12%"}, {0.135, "Zoom: 14%"}};
    for (const Z& z : zooms) {
        emit w->_canvas->zoom_changed(z.factor);
        EXPECT_EQ(to_std(w->_shell.lbl_zoom->text()), z.text) << z.factor;
    }
    emit w->_canvas->connect_feedback("Pick a second symbol");
    EXPECT_EQ(w->statusBar()->currentMessage(), "Pick a second symbol");
}

TEST_F(MainWindowKeys, UnsavedMarkAndTheDiscardQuestion) {
    MainWindow fresh;
    EXPECT_TRUE(fresh._files.confirm_discard());  // nothing unsaved: no question
    w->_unsaved = false;  // as after a save
    w->setWindowTitle("Velquor Studio v1.20.517 \u2014 /p/line.hmi");
    const QString title = w->windowTitle();
    w->_mark_unsaved();
    w->_mark_unsaved();
    EXPECT_EQ(w->windowTitle(), "*" + title);
    EXPECT_TRUE(w->_unsaved);

    QString box_title, box_text;
    answer_next_box(QMessageBox::No, &box_title, &box_text);
    EXPECT_FALSE(w->_files.confirm_discard());
    EXPECT_EQ(box_title, "Unsaved changes");
    EXPECT_EQ(box_text, "Discard unsaved changes?");
    answer_next_box(QMessageBox::Yes, &box_title, &box_text);
    EXPECT_TRUE(w->_files.confirm_discard());
}

TEST_F(MainWindowKeys, CanvasEditsMarkTheProjectUnsaved) {
    EXPECT_TRUE(w->_unsaved);  // the two widgets placed by the fixture
    MainWindow fresh;
    EXPECT_FALSE(fresh._unsaved);
    place(fresh, 10, 10);
    EXPECT_TRUE(fresh._unsaved);
    EXPECT_TRUE(fresh.windowTitle().startsWith('*'));
}
