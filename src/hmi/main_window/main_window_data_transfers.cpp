// MainWindow: the project's data transfers at run time and their manager. The rules live in
// DataTransfers; the window hands it the list, the cache and the operator-write path.
#include "hmi/main_window/main_window.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/qt_text.h"
#include "hmi/runtime/data_transfer_manager_dialog.h"

namespace velquor {

void MainWindow::_init_data_transfers() {
    _data_transfer_runner = std::make_unique<DataTransfers>(DataTransfers::Links{
        _project.data_transfers, _tag_value_cache,
        [this](const std::string& name, const Json& value) { _on_widget_write(to_qstring(name), value); },
        [this] { return _all_browsable_tags(); },
        [this] { return std::pair<std::uint64_t, std::size_t>(_available_tags_generation, _project.tags.size()); }});
    _tag_router->set_consumer(TagConsumer::DataTransfers, [this](const std::string& name, const Json& value) {
        _data_transfer_runner->check_triggers(name, value);
    });
    _shell.act_data_transfers->setEnabled(true);
    connect(_shell.act_data_transfers, &QAction::triggered, this, &MainWindow::_on_manage_data_transfers);
}




void MainWindow::_run_all_data_transfers_once() {
    _data_transfer_runner->run_all_once();
    if (_run_all_data_transfers_once_hook) _run_all_data_transfers_once_hook();
}

void MainWindow::_on_manage_data_transfers() {
    DataTransferManagerDialog dlg(
        _project.data_transfers, [this] { return _all_browsable_tags(); }, this,
        [this] { return logic::structure_browse_entries(_project.tags); },
        [this](const std::string& a, const std::string& b) {
            logic::TransferPairing p = logic::data_transfer_pairs(a, b, _all_browsable_tags());
            return std::make_tuple(std::move(p.pairs), std::move(p.only_in_a), std::move(p.only_in_b));
        });
    // Run-mode copying reads the list as the dialog edits it.
    _data_transfer_runner->set_live_edit(true);
    dlg.exec();
    _data_transfer_runner->set_live_edit(false);
    _data_transfer_runner->invalidate_pairs();
    if (dlg.changed) _mark_unsaved();
}

}  // namespace velquor
