// The project's data transfers at run time and their manager. The rules live in DataTransfers;
// this object hands it the list, the cache and the operator-write path.
#include "hmi/main_window/project_data_services.h"

#include <QAction>

#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/tag_io.h"
#include "session/project/project_document.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/qt_text.h"
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

void ProjectDataServices::init_transfers() {
    transfers = std::make_unique<DataTransfers>(DataTransfers::Links{
        _project.data_transfers, _tag_io.tag_values(),
        [this](const std::string& name, const Json& value) { _tag_io.on_widget_write(to_qstring(name), value); },
        [this] { return _hooks.all_browsable_tags(); },
        [this] { return std::pair<std::uint64_t, std::size_t>(available_tags_generation, _project.tags.size()); }});
    _tag_io.router->set_consumer(TagConsumer::DataTransfers, [this](const std::string& name, const Json& value) {
        transfers->check_triggers(name, value);
    });
    _shell.controls.act_data_transfers->setEnabled(true);
    connect(_shell.controls.act_data_transfers, &QAction::triggered, this, [this] { on_manage_transfers(); });
}

void ProjectDataServices::run_all_transfers_once() {
    transfers->run_all_once();
    if (run_all_transfers_once_hook) run_all_transfers_once_hook();
}

void ProjectDataServices::on_manage_transfers() {
    DataTransferManagerDialog dlg(
        _project.data_transfers, [this] { return _hooks.all_browsable_tags(); }, &_shell.window,
        [this] { return logic::structure_browse_entries(_project.tags); },
        [this](const std::string& a, const std::string& b) {
            logic::TransferPairing p = logic::data_transfer_pairs(a, b, _hooks.all_browsable_tags());
            return std::make_tuple(std::move(p.pairs), std::move(p.only_in_a), std::move(p.only_in_b));
        });
    // Run-mode copying reads the list as the dialog edits it.
    transfers->set_live_edit(true);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    dlg.exec();
    transfers->set_live_edit(false);
    transfers->invalidate_pairs();
    if (dlg.changed) _open.mark_unsaved();
}

}  // namespace velquor
