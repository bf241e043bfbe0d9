// The item windows: the Logic Editor, one non-modal instance over the project's logic lists with
// the read-back of its settings when it finishes, and the project tree's way into the logic
// items, with the function blocks' editor.
#include <QAction>
#include <QCheckBox>
#include <QSpinBox>

#include "core/error_log.h"
#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/tag_picker.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "session/project/project_document.h"
#include "hmi/panels/project_explorer.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {
namespace {

// The Logic Editor's routines open in the ST routine editor. The record is found again by its id
// (or, for a record without one, by its position) each time the editor reads or saves it.
QDialog* open_st_routine_editor(const RoutineEditorRequest& r) {
    if (!r.routines) return nullptr;
    RoutineLocator locator;
    if (!r.routine_id.is_null()) {
        locator = routine_by_id(*r.routines, r.routine_id);
    } else {
        locator = [routines = r.routines, index = r.index]() -> Json* {
            return routines->is_array() && index < routines->size() ? &(*routines)[index] : nullptr;
        };
    }
    RoutineEditorHooks hooks;
    if (r.tag_source) hooks.tag_source = r.tag_source;
    else if (r.hooks.tag_source) hooks.tag_source = [source = r.hooks.tag_source] { return source(); };
    hooks.add_tags = r.hooks.add_tags;
    hooks.find_tag_references = r.find_tag_references;
    hooks.jump_to_tag_reference = r.jump_to_tag_reference;
    hooks.tag_picker = std::make_shared<DialogTagPicker>();
    hooks.cross_reference = std::make_shared<DialogCrossReference>();
    hooks.function_blocks = r.function_blocks;
    static const Json no_types = Json::array();
    return new LogicRoutineEditorDialog(std::move(locator), r.udt_defs ? *r.udt_defs : no_types, std::move(hooks),
                                        r.parent);
}

}  // namespace

void ItemWindows::_wire_logic_editor() {
    if (!routine_editor_factory()) set_routine_editor_factory(open_st_routine_editor);
    _shell.controls.act_logic_editor->setEnabled(true);
    QObject::connect(_shell.controls.act_logic_editor, &QAction::triggered, &_shell.window, [this] { _on_manage_logic(); });
}

void ItemWindows::_on_manage_logic() {
    if (_logic_editor) {
        _logic_editor->raise();
        _logic_editor->activateWindow();
        return;
    }
    LogicEditorContext context;
    context.hooks = _hooks.editor_hooks();
    context.mark_changed = [this] { _open.mark_unsaved(); };
    WindowHooks hooks = _hooks.window_hooks(EditorHookSource::Receiver::LogicEditor);
    context.device_source = [source = hooks.device_source] { return source(); };
    context.udt_tools = udt_type_layer_rename_tools();
    context.udt_renamed = std::move(hooks.udt_renamed);
    context.browsable_tags = std::move(hooks.tag_source);
    context.find_tag_references = std::move(hooks.find_tag_references);
    context.jump_to_tag_reference = std::move(hooks.jump_to_tag_reference);
    auto* dlg = new LogicEditorDialog(_project.logic_routines, _project.logic_udt_defs, _project.logic_function_blocks, _project.logic_scan_ms,
                                      &_project.sequences, _project.logic_engine_enabled, std::move(context), &_shell.window);
    QObject::connect(dlg, &QDialog::finished, &_shell.window, [this, dlg](int) {
        if (_logic_editor == dlg) _logic_editor = nullptr;
        _project.logic_scan_ms = dlg->scan_ms;
        _project.logic_engine_enabled = dlg->logic_engine_enabled;
        if (dlg->changed) {
            _open.mark_unsaved();
            _open.refresh_project_explorer();
        }
        // Routine editors it still owns stay usable; the dialog goes once none is left.
        if (dlg->_open_routine_editors.empty() && dlg->findChildren<SequenceDesignerDialog*>().isEmpty())
            dlg->deleteLater();
    });
    // The scan time and the engine switch reach the project with Save && Close; a close of the
    // project or a signal meanwhile takes them as the editor shows them.
    new InPlaceEdits(
        dlg,
        [this, dlg] {
            return dlg->changed || dlg->_spin_scan->value() != _project.logic_scan_ms ||
                   dlg->_cb_engine_enabled->isChecked() != _project.logic_engine_enabled;
        },
        [this, dlg] {
            _project.logic_scan_ms = dlg->scan_ms = dlg->_spin_scan->value();
            _project.logic_engine_enabled = dlg->logic_engine_enabled = dlg->_cb_engine_enabled->isChecked();
        });
    _logic_editor = dlg;
    dlg->show();
}

void ItemWindows::_close_logic_editor() {
    if (QDialog* dlg = _logic_editor) {
        dlg->close();
        _logic_editor = nullptr;
    }
    // Routine editors outlive a finished Logic Editor, but not the project they edit: a later
    // Save && Close would write into whatever project is open by then.
    for (LogicEditorDialog* dlg : _shell.window.findChildren<LogicEditorDialog*>(Qt::FindDirectChildrenOnly)) {
        for (const auto& [key, editor] : std::vector(dlg->_open_routine_editors))
            if (editor) editor->reject();
        dlg->deleteLater();
    }
}

// ---- The project tree's logic entries ----------------------------------------------------------

void ItemWindows::_wire_project_tree_routines() {
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::routine_activated, &_shell.window,
                     [this](qint64 id) { _jump_to_routine(Json(id)); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::routine_add_requested, &_shell.window,
                     [this] { _add_routine_from_explorer(); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::sequence_activated, &_shell.window,
                     [this](qint64 id) { _jump_to_sequence(Json(id), std::nullopt); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::sequence_add_requested, &_shell.window,
                     [this] { _add_sequence_from_explorer(); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::ladder_activated, &_shell.window,
                     [this](qint64 id) { _jump_to_ladder(Json(id)); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::ladder_add_requested, &_shell.window,
                     [this] { _add_ladder_from_explorer(); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::function_block_activated, &_shell.window,
                     [this](qint64 id) { _jump_to_function_block(id); });
    QObject::connect(_shell.panes.project_explorer, &ProjectExplorerPanel::function_block_add_requested, &_shell.window,
                     [this] { _add_function_block_from_explorer(); });
}

void ItemWindows::_jump_to_function_block(qint64 fb_id) {
    const Json wanted(fb_id);
    auto find = [this, &wanted]() -> Json* {
        for (Json& fb : _project.logic_function_blocks)
            if (fb.is_object() && fb.contains("fb_id") && fb["fb_id"] == wanted) return &fb;
        return nullptr;
    };
    const Json* record = _project.logic_function_blocks.is_array() ? find() : nullptr;
    if (!record) {
        get_logger("logic").warning("no function block with id {} to open", fb_id);
        return;
    }
    // The editor works on a copy: a cancelled edit leaves nothing behind (not even the name a
    // successful check writes), and the project's list is only touched once it is accepted.
    Json edited = *record;
    LogicFunctionBlockEditorDialog editor(edited, &_project.logic_function_blocks, &_shell.window);
    if (editor.exec() != QDialog::Accepted) return;
    Json* target = find();
    if (!target || *target == edited) return;
    *target = std::move(edited);
    _open.mark_unsaved();
    _open.refresh_project_explorer();
}

void ItemWindows::_add_function_block_from_explorer() {
    if (!_project.logic_function_blocks.is_array()) _project.logic_function_blocks = Json::array();
    const std::size_t before = _project.logic_function_blocks.size();
    // The manager's own add: a free id, the block template, and the record taken out again when
    // its editor is cancelled. Only the editor is shown.
    LogicFunctionBlockManagerDialog manager(_project.logic_function_blocks, &_shell.window);
    manager._add();
    if (_project.logic_function_blocks.size() == before) return;
    _open.mark_unsaved();
    _open.refresh_project_explorer();
}

}  // namespace velquor
