// MainWindow: the project tree's way into the logic items, and the function blocks' editor.
#include <QAction>

#include "core/error_log.h"
#include "hmi/canvas/canvas.h"
#include "hmi/logic_ui/function_block_manager.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/project_explorer.h"

namespace velquor {

void MainWindow::_wire_project_tree_routines() {
    connect(_project_explorer, &ProjectExplorerPanel::routine_activated, this,
            [this](qint64 id) { _items._jump_to_routine(Json(id)); });
    connect(_project_explorer, &ProjectExplorerPanel::routine_add_requested, this,
            [this] { _items._add_routine_from_explorer(); });
    connect(_project_explorer, &ProjectExplorerPanel::sequence_activated, this,
            [this](qint64 id) { _items._jump_to_sequence(Json(id), std::nullopt); });
    connect(_project_explorer, &ProjectExplorerPanel::sequence_add_requested, this,
            [this] { _items._add_sequence_from_explorer(); });
    connect(_project_explorer, &ProjectExplorerPanel::ladder_activated, this,
            [this](qint64 id) { _items._jump_to_ladder(Json(id)); });
    connect(_project_explorer, &ProjectExplorerPanel::ladder_add_requested, this,
            [this] { _items._add_ladder_from_explorer(); });
    connect(_project_explorer, &ProjectExplorerPanel::function_block_activated, this,
            &MainWindow::_jump_to_function_block);
    connect(_project_explorer, &ProjectExplorerPanel::function_block_add_requested, this,
            &MainWindow::_add_function_block_from_explorer);
}

void MainWindow::_jump_to_function_block(qint64 fb_id) {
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
    LogicFunctionBlockEditorDialog editor(edited, &_project.logic_function_blocks, this);
    if (editor.exec() != QDialog::Accepted) return;
    Json* target = find();
    if (!target || *target == edited) return;
    *target = std::move(edited);
    _mark_unsaved();
    _refresh_project_explorer();
}

void MainWindow::_add_function_block_from_explorer() {
    if (!_project.logic_function_blocks.is_array()) _project.logic_function_blocks = Json::array();
    const std::size_t before = _project.logic_function_blocks.size();
    // The manager's own add: a free id, the block template, and the record taken out again when
    // its editor is cancelled. Only the editor is shown.
    LogicFunctionBlockManagerDialog manager(_project.logic_function_blocks, this);
    manager._add();
    if (_project.logic_function_blocks.size() == before) return;
    _mark_unsaved();
    _refresh_project_explorer();
}

}  // namespace velquor
