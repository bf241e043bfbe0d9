// MainWindow: the managers of the project's ladder routines, sequences, data logs and recipes,
// and the auto output program run by a hidden ladder manager.
#include <QAction>
#include <QInputDialog>
#include <QPushButton>

#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/exchange/studio5000_export.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/runtime/data_logger_dialog.h"
#include "hmi/runtime/data_logging_manager_dialog.h"
#include "hmi/runtime/recipe_manager_dialog.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/tools/io_diagnosis_dialog.h"

namespace velquor {

void MainWindow::_wire_item_window_commands() {
    _act_data_logging->setEnabled(true);
    connect(_act_data_logging, &QAction::triggered, this, &MainWindow::_on_manage_data_logging);
    _act_recipe->setEnabled(true);
    connect(_act_recipe, &QAction::triggered, this, &MainWindow::_on_manage_recipe);
    if (!sequence_designer_factory()) set_sequence_designer_factory(open_sequence_designer);
    // The designers' L5X export is the Studio 5000 export in its routine-context shape.
    const RoutineL5xExporter routine_l5x = [](const Json& project, const std::string& folder, const std::string& name) {
        studio5000::ExportParams params;
        params.project_name = name;
        params.export_as = "routine";
        studio5000::ExportResult result = studio5000::export_project(project, folder, params);
        return RoutineL5xExport{std::move(result.path), std::move(result.warnings)};
    };
    if (!sequence_l5x_exporter()) set_sequence_l5x_exporter(routine_l5x);
    if (!ladder_l5x_exporter()) set_ladder_l5x_exporter(routine_l5x);
    if (!ladder_designer_factory()) set_ladder_designer_factory(open_ladder_designer);
    if (!ladder_manager_factory()) {
        set_ladder_manager_factory(open_ladder_manager);
        // The built-in manager runs Auto-Generate Output Program.
        set_ladder_auto_output_available(true);
    }
    if (!logic_diagnosis_factory()) set_logic_diagnosis_factory(open_logic_diagnosis);
    if (!routine_live_view_factory()) set_routine_live_view_factory(open_routine_live_view);
    if (!io_diagnosis_factory()) set_io_diagnosis_factory(open_io_diagnosis);
    // The windows built elsewhere: each command is offered once its window can be made.
    const auto offer = [this](QAction* action, bool available, void (MainWindow::*slot)()) {
        action->setEnabled(available);
        if (available) connect(action, &QAction::triggered, this, slot);
    };
    offer(_act_sequence_designer, bool(sequence_designer_factory()), &MainWindow::_on_open_sequence_designer);
    offer(_act_ladder_designer, bool(ladder_manager_factory()), &MainWindow::_on_manage_ladder);
    offer(_act_auto_output_program, bool(ladder_manager_factory()) && ladder_auto_output_available(),
          &MainWindow::_on_auto_output_program);
    offer(_act_view_io_diag, bool(io_diagnosis_factory()), &MainWindow::_open_io_diagnosis);
    offer(_act_view_logic_diag, bool(logic_diagnosis_factory()), &MainWindow::_open_logic_diagnosis);
    // The Run-mode overlay's buttons are the same two commands.
    for (auto [button, action] : {std::pair{_btn_io_diag, _act_view_io_diag}, std::pair{_btn_logic_diag, _act_view_logic_diag}}) {
        if (!button) continue;
        button->setEnabled(action->isEnabled());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
    }
    _init_live_view_feeds();
    if (!_item_picker)
        _item_picker = [](QWidget* parent, const QString& title, const QString& label,
                          const QStringList& items) -> std::optional<QString> {
            bool ok = false;
            const QString chosen = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
            if (!ok) return std::nullopt;
            return chosen;
        };
}

namespace {

LadderManagerRequest ladder_manager_request(MainWindow& w) {
    LadderManagerRequest r;
    r.ladder_routines = &w._project.ladder_routines;
    r.routines = &w._project.logic_routines;
    r.udt_defs = &w._project.logic_udt_defs;
    r.sequences = &w._project.sequences;
    r.hooks = w._window_hooks(MainWindow::HookReceiver::LadderManager);
    r.windows = &w._ladder_windows;
    r.mark_changed = [&w] { w._mark_unsaved(); };
    r.parent = &w;
    return r;
}

}  // namespace

void MainWindow::_on_manage_ladder() {
    if (!ladder_manager_factory()) return;
    LadderManagerWindow* dlg = ladder_manager_factory()(ladder_manager_request(*this));
    if (!dlg) return;
    _prompts.run_modal(dlg);
    const bool changed = dlg->changed;
    delete dlg;
    if (!changed) return;
    _mark_unsaved();
    _refresh_project_explorer();
}

void MainWindow::_on_open_sequence_designer() {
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
        labels << to_qstring(!name.empty() ? name : "Sequence" + (id.is_string() ? id.get<std::string>() : id.dump()));
    }
    const auto chosen = _item_picker(this, QStringLiteral("Open Sequence"), QStringLiteral("Sequence:"), labels);
    if (!chosen) return;
    // Two sequences of one name: the first of them.
    const auto at = labels.indexOf(*chosen);
    if (at < 0) return;
    _jump_to_sequence(json_member(_project.sequences[static_cast<std::size_t>(at)], "sequence_id"), std::nullopt);
}

void MainWindow::_on_auto_output_program() {
    if (_auto_output_ladder_mgr) {
        if (QDialog* open = _auto_output_ladder_mgr->auto_output_dialog()) {
            open->raise();
            open->activateWindow();
        }
        return;
    }
    if (!ladder_manager_factory()) return;
    LadderManagerWindow* mgr = ladder_manager_factory()(ladder_manager_request(*this));
    if (!mgr) return;
    _auto_output_ladder_mgr = mgr;
    connect(mgr, &LadderManagerWindow::auto_generate_finished, this, [this, mgr] {
        if (_auto_output_ladder_mgr == mgr) _auto_output_ladder_mgr = nullptr;
        mgr->deleteLater();
        if (!mgr->changed) return;
        _mark_unsaved();
        _refresh_project_explorer();
    });
    mgr->auto_generate();
}

void MainWindow::_close_auto_output_generation() {
    LadderManagerWindow* mgr = _auto_output_ladder_mgr;
    _auto_output_ladder_mgr = nullptr;
    if (!mgr) return;
    // Its choices and lists belong to the outgoing project: nothing it would still write may
    // reach the next one.
    disconnect(mgr, &LadderManagerWindow::auto_generate_finished, this, nullptr);
    if (QDialog* open = mgr->auto_output_dialog()) open->close();
    mgr->deleteLater();
}

void MainWindow::_on_manage_data_logging() {
    const WindowHooks hooks = _window_hooks(HookReceiver::TagPicker);
    DataLoggingManagerDialog dlg(
        _project.data_logging_configs, hooks.tag_source, [this](Json& record) { _configure_data_logging(record); },
        [this](Json& record) { _open_data_log_viewer_for(record); }, this);
    _prompts.run_modal(&dlg);
    if (dlg.changed) _mark_unsaved();
}

void MainWindow::_configure_data_logging(Json& dl_data) {
    // It writes every edit into the map at once; the manager counts the call as a change.
    DataLoggerConfigDialog dlg(dl_data, _window_hooks(HookReceiver::TagPicker).tag_source, this);
    _prompts.run_modal(&dlg);
}

void MainWindow::_on_manage_recipe() {
    RecipeManagerDialog dlg(
        _project.recipes, _window_hooks(HookReceiver::TagPicker).tag_source,
        [this](Json& recipe) { _configure_recipe(recipe); }, [this](Json& recipe) { _open_recipe_editor_for(recipe); },
        this);
    _prompts.run_modal(&dlg);
    if (dlg.changed) _mark_unsaved();
}

}  // namespace velquor
