// MainWindow: the project's data transfers at run time and their manager. The rules live in
// DataTransfers; the window hands it the list, the cache and the operator-write path.
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"

namespace velquor {

void MainWindow::_init_data_transfers() {
    _data_transfer_runner = std::make_unique<DataTransfers>(DataTransfers::Links{
        _data_transfers, _tag_value_cache,
        [this](const std::string& name, const Json& value) { _on_widget_write(to_qstring(name), value); },
        [this] { return _all_browsable_tags(); },
        [this] { return std::pair<std::uint64_t, std::size_t>(_available_tags_generation, _available_tags.size()); }});
    _tag_router->set_consumer(TagConsumer::DataTransfers, [this](const std::string& name, const Json& value) {
        _check_data_transfer_triggers(name, value);
    });
}

void MainWindow::_check_data_transfer_triggers(const std::string& tag_name, const Json& value) {
    _data_transfer_runner->check_triggers(tag_name, value);
}

std::shared_ptr<const DataTransfers::Pairs> MainWindow::_data_transfer_pairs(const Json& transfer) {
    return _data_transfer_runner->pairs(transfer);
}

void MainWindow::_invalidate_data_transfer_pairs() { _data_transfer_runner->invalidate_pairs(); }

void MainWindow::_run_all_data_transfers_once() {
    _data_transfer_runner->run_all_once();
    if (_run_all_data_transfers_once_hook) _run_all_data_transfers_once_hook();
}

}  // namespace velquor
