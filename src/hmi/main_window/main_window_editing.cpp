// MainWindow: signal wiring, editing commands, selection feedback and the editing keys.
#include <cmath>

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/widgets/grid_view.h"

namespace velquor {

// Joins the menu actions and canvas signals to the window's editing commands, most of which pass
// straight on to _canvas. Property edits and nudges start _undo_debounce instead of saving a
// snapshot at once; a selection change calls _flush_undo_debounce, so a pending edit is saved
// before work moves to other widgets. The _run_mode_active flag bars deleting, nudging and the
// editing keys while the panel is running. The actions must exist before _wire_signals runs,
// because it connects them without a null check.
void MainWindow::_wire_signals() {
    connect(_shell.act_edit, &QAction::toggled, this, &MainWindow::_on_toggle_edit);
    _wire_popups();
    _wire_shell_panels();
    _items._wire_logic_editor();
    _zone_grid.wire();
    _items._wire_project_tree_routines();
    _users.wire();

    const std::pair<QAction*, const char*> alignments[] = {
        {_shell.act_align_l, "left"},      {_shell.act_align_r, "right"},     {_shell.act_align_t, "top"},
        {_shell.act_align_b, "bottom"},    {_shell.act_align_ch, "center_h"}, {_shell.act_align_cv, "center_v"},
        {_shell.act_space_h, "space_h"},   {_shell.act_space_v, "space_v"},
    };
    for (const auto& [action, mode] : alignments) {
        // The lambda keeps its own string because the local alignments array is gone by the time
        // an action is triggered.
        const std::string m = mode;
        connect(action, &QAction::triggered, this, [this, m] { _canvas->align_widgets(m); });
    }

    connect(_canvas, &Canvas::widget_selected, this, &MainWindow::_on_widget_selected);
    connect(_canvas, &Canvas::modified, this, &MainWindow::_mark_unsaved);
    connect(_canvas, &Canvas::zone_hovered, this, &MainWindow::_on_zone_hovered);
    connect(_canvas, &Canvas::connect_feedback, this, [this](const QString& text) { statusBar()->showMessage(text, 4000); });
    connect(_canvas, &Canvas::zoom_changed, this, [this](double z) {
        // Nearest whole percent, an exact half to the even neighbour (the default rounding mode).
        const long long n = std::llrint(z * 100.0);
        // A zoom of 0.625 gives 62.5 and shows 62%, while 0.375 gives 37.5 and shows 38%.
        _shell.lbl_zoom->setText(QStringLiteral("Zoom: %1%").arg(n));
    });
    _wire_properties_panel();
}

void MainWindow::_set_editing_actions_enabled(bool enabled) {
    for (QAction* a : {_shell.act_undo, _shell.act_copy, _shell.act_paste, _shell.act_dup, _shell.act_select_all, _shell.act_group, _shell.act_ungroup, _shell.act_del})
        if (a) a->setEnabled(enabled);
}

// An active timer means an edit has not been saved as a snapshot yet. Stopping it first keeps the
// same edit from being saved a second time by the timeout; with no edit pending, nothing is saved.
void MainWindow::_flush_undo_debounce() {
    if (!_undo_debounce->isActive()) return;
    _undo_debounce->stop();
    _canvas->save_snapshot();
}

void MainWindow::_on_widget_selected(HMIWidget*) {
    _flush_undo_debounce();
    const std::size_t n = _canvas->_selected_widgets.size();
    // Aligning needs a second widget to align with, and even spacing needs a third, since two
    // widgets have just one gap between them. With two selected, the six align actions are on and
    // both spacing actions are off.
    for (QAction* a : {_shell.act_align_l, _shell.act_align_r, _shell.act_align_t, _shell.act_align_b, _shell.act_align_ch, _shell.act_align_cv})
        a->setEnabled(n >= 2);
    _shell.act_space_h->setEnabled(n >= 3);
    _shell.act_space_v->setEnabled(n >= 3);
}

void MainWindow::_on_zone_hovered(const QString& label) {
    _shell.lbl_zone->setText(QStringLiteral("Zone: ") + (label.isEmpty() ? QString::fromUtf8("\u2014") : label));
}

void MainWindow::_on_properties_changed() {
    // A tag newly bound in the panel is subscribed at once, without restarting the main polling.
    if (_conn.driver || _device_io->any_connected()) {
        const std::set<std::string> tags = _canvas->all_tags();
        _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()), false);
    }
    // Starting a running QTimer begins its wait again, so quick edits in a row push the timeout
    // back instead of each setting off its own.
    _undo_debounce->start();
}

void MainWindow::_on_connect_pipe_toggled(bool checked) { _canvas->set_connect_mode(checked); }

void MainWindow::_copy_selected() { _canvas->copy_selected(); }

void MainWindow::_paste_widget() { _canvas->paste_clipboard(); }

void MainWindow::_on_delete() {
    if (_run_mode_active) return;
    // This is a copy, because remove_widget may change the canvas's own selection while the loop
    // below is still walking through it.
    const std::vector<HMIWidget*> selection = _canvas->_selected_widgets;
    // A lone grid view with selected cells clears those cells and stays.
    if (selection.size() == 1)
        if (auto* grid = dynamic_cast<GridView*>(selection.front()); grid && grid->_selected_cell) {
            grid->_request_delete();
            return;
        }
    for (HMIWidget* w : selection) _canvas->remove_widget(w);
    if (_canvas->_selected_connection) {
        // The connection is copied before the call, so the argument stays valid even if removing
        // it clears _selected_connection.
        const Json conn = *_canvas->_selected_connection;
        _canvas->remove_connection(conn);
    }
}

void MainWindow::_nudge_selected(int key, bool big_step) {
    // An operator in Run mode must not be able to rearrange the panel.
    if (_run_mode_active) return;
    _canvas->nudge_selected(key, big_step);
    _undo_debounce->start();
}

void MainWindow::_mark_unsaved() {
    _unsaved = true;
    const QString title = windowTitle();
    // The star is added once: "Panel" becomes "*Panel", and further edits leave that title as it
    // is.
    if (!title.startsWith('*')) setWindowTitle(QStringLiteral("*") + title);
}

void MainWindow::_undo() {
    _canvas->undo();
    _tag_io.connect_write_signals();
}

// Keys are tried in a fixed order: Escape, the Ctrl combinations, the arrows, then the base class.
// Each handled case returns, so one press of Escape has one effect: in full screen with Connect
// Pipe checked, the first press leaves full screen and the next unchecks the action.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);

    // Full screen is left first; Connect Pipe stays checked until the next Escape.
    if (key == Qt::Key_Escape && isFullScreen()) {
        _mode.perform_escape_exit();
        return;
    }
    if (key == Qt::Key_Escape && _shell.act_connect_pipe->isChecked()) {
        _shell.act_connect_pipe->setChecked(false);
        return;
    }
    // The editing keys act in Edit mode only; in Run mode they reach no canvas operation.
    const bool editing = !_run_mode_active;
    // Enabled Edit menu actions with the same shortcuts normally take these keys first, so this
    // branch sees what they leave over. The event is accepted in Run mode as well, which stops the
    // key from travelling on to a parent although nothing is done with it.
    if (ctrl && (key == Qt::Key_Z || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_D ||
                 key == Qt::Key_A || key == Qt::Key_G)) {
        if (editing) {
            switch (key) {
            case Qt::Key_Z: _undo(); break;
            case Qt::Key_C: _copy_selected(); break;
            case Qt::Key_V: _paste_widget(); break;
            case Qt::Key_D:
                _copy_selected();
                _paste_widget();
                break;
            case Qt::Key_A: _canvas->select_all(); break;
            case Qt::Key_G:
                if (shift)
                    _canvas->ungroup_widgets();
                else
                    _canvas->group_widgets();
                break;
            default: break;
            }
        }
        event->accept();
        return;
    }
    // With nothing selected, or in Run mode, the arrows fall through to the base class and keep
    // their default handling. Shift is passed on as the big step.
    if ((key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) &&
        !_canvas->_selected_widgets.empty() && editing) {
        _nudge_selected(key, shift);
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

}  // namespace velquor
