// MainWindow: the item windows' commands, and the menu entries of the data logs' and recipes'
// managers, which the data services run.
#include <QAction>
#include <QInputDialog>
#include <QPushButton>

#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/exchange/studio5000_export.h"
#include "hmi/logic_ui/logic_diagnosis_dialog.h"
#include "hmi/logic_ui/routine_live_view_dialog.h"
#include "hmi/main_window/main_window.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/tools/io_diagnosis_dialog.h"

namespace velquor {

void MainWindow::_wire_item_window_commands() {
    _shell.act_data_logging->setEnabled(true);
    connect(_shell.act_data_logging, &QAction::triggered, this, [this] { _data.on_manage_data_logging(); });
    _shell.act_recipe->setEnabled(true);
    connect(_shell.act_recipe, &QAction::triggered, this, [this] { _data.on_manage_recipe(); });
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
    const auto offer = [this](QAction* action, bool available, void (ItemWindows::*command)()) {
        action->setEnabled(available);
        if (available) connect(action, &QAction::triggered, this, [this, command] { (_items.*command)(); });
    };
    offer(_shell.act_sequence_designer, bool(sequence_designer_factory()), &ItemWindows::_on_open_sequence_designer);
    offer(_shell.act_ladder_designer, bool(ladder_manager_factory()), &ItemWindows::_on_manage_ladder);
    offer(_shell.act_auto_output_program, bool(ladder_manager_factory()) && ladder_auto_output_available(),
          &ItemWindows::_on_auto_output_program);
    offer(_shell.act_view_io_diag, bool(io_diagnosis_factory()), &ItemWindows::_open_io_diagnosis);
    offer(_shell.act_view_logic_diag, bool(logic_diagnosis_factory()), &ItemWindows::_open_logic_diagnosis);
    // The Run-mode overlay's buttons are the same two commands.
    for (auto [button, action] : {std::pair{_shell.btn_io_diag, _shell.act_view_io_diag}, std::pair{_shell.btn_logic_diag, _shell.act_view_logic_diag}}) {
        if (!button) continue;
        button->setEnabled(action->isEnabled());
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
    }
    _items._init_live_view_feeds();
    if (!_items._item_picker)
        _items._item_picker = [](QWidget* parent, const QString& title, const QString& label,
                          const QStringList& items) -> std::optional<QString> {
            bool ok = false;
            const QString chosen = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
            if (!ok) return std::nullopt;
            return chosen;
        };
}

}  // namespace velquor
