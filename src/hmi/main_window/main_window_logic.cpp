// The main window's side of the Logic Editor: one non-modal instance over the project's logic
// lists, and the read-back of its settings when it finishes.
#include <QAction>

#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/tag_picker.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/sequence/sequence_designer_dialog.h"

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

void MainWindow::_wire_logic_editor() {
    if (!routine_editor_factory()) set_routine_editor_factory(open_st_routine_editor);
    _shell.act_logic_editor->setEnabled(true);
    connect(_shell.act_logic_editor, &QAction::triggered, this, &MainWindow::_on_manage_logic);
}

void MainWindow::_on_manage_logic() {
    if (_logic_editor_dlg) {
        _logic_editor_dlg->raise();
        _logic_editor_dlg->activateWindow();
        return;
    }
    LogicEditorContext context;
    context.hooks = _hooks.editor_hooks();
    context.mark_changed = [this] { _mark_unsaved(); };
    WindowHooks hooks = _hooks.window_hooks(EditorHookSource::Receiver::LogicEditor);
    context.device_source = [source = hooks.device_source] { return source(); };
    context.udt_tools = udt_type_layer_rename_tools();
    context.udt_renamed = std::move(hooks.udt_renamed);
    context.browsable_tags = std::move(hooks.tag_source);
    context.find_tag_references = std::move(hooks.find_tag_references);
    context.jump_to_tag_reference = std::move(hooks.jump_to_tag_reference);
    auto* dlg = new LogicEditorDialog(_project.logic_routines, _project.logic_udt_defs, _project.logic_function_blocks, _project.logic_scan_ms,
                                      &_project.sequences, _project.logic_engine_enabled, std::move(context), this);
    connect(dlg, &QDialog::finished, this, [this, dlg](int) {
        if (_logic_editor_dlg == dlg) _logic_editor_dlg = nullptr;
        _project.logic_scan_ms = dlg->scan_ms;
        _project.logic_engine_enabled = dlg->logic_engine_enabled;
        if (dlg->changed) {
            _mark_unsaved();
            _refresh_project_explorer();
        }
        // Routine editors it still owns stay usable; the dialog goes once none is left.
        if (dlg->_open_routine_editors.empty() && dlg->findChildren<SequenceDesignerDialog*>().isEmpty())
            dlg->deleteLater();
    });
    _logic_editor_dlg = dlg;
    dlg->show();
}

void MainWindow::_close_logic_editor() {
    if (QDialog* dlg = _logic_editor_dlg) {
        dlg->close();
        _logic_editor_dlg = nullptr;
    }
    // Routine editors outlive a finished Logic Editor, but not the project they edit: a later
    // Save && Close would write into whatever project is open by then.
    for (LogicEditorDialog* dlg : findChildren<LogicEditorDialog*>(Qt::FindDirectChildrenOnly)) {
        for (const auto& [key, editor] : std::vector(dlg->_open_routine_editors))
            if (editor) editor->reject();
        dlg->deleteLater();
    }
}

}  // namespace velquor
