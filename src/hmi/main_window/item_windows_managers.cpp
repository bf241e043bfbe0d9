// The item windows: the ladder manager, the sequence designer's picker and the auto output program
// run by a hidden ladder manager.
#include <QStringList>

#include "hmi/ladder/ladder_manager_dialog.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// Both ways of running a ladder manager build their request here, from pointers into the open
// project's own lists, so the windows edit the project itself and nothing is copied back. What
// remains afterwards is to mark the project unsaved and refresh the explorer, and only if the
// window's `changed` flag is set. The manual run blocks in a modal loop and deletes its window
// itself. The automatic run ends in a signal handler, and `_auto_output_ladder_mgr` holds its
// manager until then: it bars a second run and lets a closing project end this one.
LadderManagerRequest ladder_manager_request(OpenProject& open, EditorHookSource& hook_source, LadderWindows& windows,
                                            QWidget& parent) {
    ProjectState& project = open.project();
    LadderManagerRequest r;
    r.ladder_routines = &project.ladder_routines;
    r.routines = &project.logic_routines;
    r.udt_defs = &project.logic_udt_defs;
    r.sequences = &project.sequences;
    r.hooks = hook_source.window_hooks(EditorHookSource::Receiver::LadderManager);
    r.windows = &windows;
    r.mark_changed = [&open] { open.mark_unsaved(); };
    r.parent = &parent;
    return r;
}

}  // namespace

void ItemWindows::_on_manage_ladder() {
    if (!ladder_manager_factory()) return;
    LadderManagerWindow* dlg = ladder_manager_factory()(ladder_manager_request(_open, _hooks, _ladder_windows, _shell.window));
    if (!dlg) return;
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(dlg, [dlg] { return dlg->changed; });
    _shell.prompts.run_modal(dlg);
    // Copied out first, because the flag lives in the window that the next line deletes.
    const bool changed = dlg->changed;
    delete dlg;
    if (!changed) return;
    _open.mark_unsaved();
    _open.refresh_project_explorer();
}

void ItemWindows::_on_open_sequence_designer() {
    if (!_project.sequences.is_array() || _project.sequences.empty()) {
        _add_sequence_from_explorer();
        return;
    }
    if (_project.sequences.size() == 1) {
        _jump_to_sequence(json_member(_project.sequences[0], "sequence_id"), std::nullopt);
        return;
    }
    QStringList labels;
    for (const Json& s : _project.sequences) {
        const std::string name = json_text(s, "name");
        const Json& id = json_member(s, "sequence_id");
        // An unnamed sequence with the number 3 as its id is listed as "Sequence3". A string id is
        // taken as it is, since dump() would put quotes round it.
        labels << to_qstring(!name.empty() ? name : "Sequence" + (id.is_string() ? id.get<std::string>() : id.dump()));
    }
    const auto chosen = _item_picker(&_shell.window, QStringLiteral("Open Sequence"), QStringLiteral("Sequence:"), labels);
    if (!chosen) return;
    // Two sequences of one name: the first of them.
    const auto at = labels.indexOf(*chosen);
    if (at < 0) return;
    // The labels were added one per sequence in list order, so a label's index is also its
    // sequence's index.
    _jump_to_sequence(json_member(_project.sequences[static_cast<std::size_t>(at)], "sequence_id"), std::nullopt);
}

void ItemWindows::_on_auto_output_program() {
    // One run at a time: asking again only brings the running one's dialog to the front, if it has
    // one open.
    if (_auto_output_ladder_mgr) {
        if (QDialog* open = _auto_output_ladder_mgr->auto_output_dialog()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    if (!ladder_manager_factory()) return;
    LadderManagerWindow* mgr = ladder_manager_factory()(ladder_manager_request(_open, _hooks, _ladder_windows, _shell.window));
    if (!mgr) return;
    // Stored and connected before auto_generate(), so that a finish emitted from inside that call
    // is still handled.
    _auto_output_ladder_mgr = mgr;
    QObject::connect(mgr, &LadderManagerWindow::auto_generate_finished, &_shell.window, [this, mgr] {
        if (_auto_output_ladder_mgr == mgr) _auto_output_ladder_mgr = nullptr;
        // The manager is still emitting this signal, so it may not be deleted directly. Deletion
        // waits for the event loop, which also keeps `changed` readable on the next line.
        mgr->deleteLater();
        if (!mgr->changed) return;
        _open.mark_unsaved();
        _open.refresh_project_explorer();
    });
    mgr->auto_generate();
}

void ItemWindows::_close_auto_output_generation() {
    LadderManagerWindow* mgr = _auto_output_ladder_mgr;
    _auto_output_ladder_mgr = nullptr;
    if (!mgr) return;
    // Its choices and lists belong to the outgoing project: nothing it would still write may
    // reach the next one.
    QObject::disconnect(mgr, &LadderManagerWindow::auto_generate_finished, &_shell.window, nullptr);
    if (QDialog* open = mgr->auto_output_dialog()) open->close();
    // The handler that would have deleted the manager is disconnected by now, so it is done here.
    mgr->deleteLater();
}

}  // namespace velquor
