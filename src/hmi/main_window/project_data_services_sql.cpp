// SQL cell and row access driven by PLC trigger tags, the two SQL editors of the Project menu,
// and the SQL client service following the open project. The rules live in SqlCellJobs; this
// object hands it the entries, the tag cache, the operator-write path, the acknowledge writer and
// the SQL client.
#include "hmi/main_window/project_data_services.h"

#include <QAction>
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/run_mode_state.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "session/data/run_side_files.h"
#include "hmi/sql/sql_cell_access_dialog.h"
#include "session/sql/sql_client.h"
#include "hmi/sql/sql_connections_dialog.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

void ProjectDataServices::init_sql_cells() {
    sql_cells = std::make_unique<SqlCellJobs>(SqlCellJobs::Links{
        _project.sql_cell_access,
        _tag_io.tag_values(),
        [this](const std::string& name, const Json& value) { _tag_io.on_widget_write(to_qstring(name), value); },
        [this](const Json& record, const std::string& key, bool state) { services->write_data_log_ack(record, key, state); },
        [this](const std::string& name) { return _tag_io.router->tag_data_type(name); },
        [this](const std::string& text, int ms) { _shell.show_status(to_qstring(text), ms); },
        [this](std::function<void()> op) { QTimer::singleShot(0, &_shell.window, std::move(op)); },
        [this](const std::string& conn, const std::string& query, std::vector<logic::SqlValue> params, bool fetch) {
            // Never buffered: the PLC waits for this answer, not for a later delivery.
            if (sql_cell_client) return sql_cell_client->submit(conn, query, std::move(params), fetch, false);
            return sql::client().submit(conn, query, std::move(params), fetch, false);
        },
        [this](bool run) {
            if (run) sql_cell_timer->start();
            else sql_cell_timer->stop();
        }});
    connect(sql_cell_timer, &QTimer::timeout, this, [this] { sql_cells->poll(); });
    _tag_io.router->set_consumer(TagConsumer::SqlCells,
                                 [this](const std::string& name, const Json& value) { sql_cells->check_triggers(name, value); });
    _shell.controls.act_sql_connections->setEnabled(true);
    connect(_shell.controls.act_sql_connections, &QAction::triggered, this, [this] { on_manage_sql_connections(); });
    _shell.controls.act_sql_cell_access->setEnabled(true);
    connect(_shell.controls.act_sql_cell_access, &QAction::triggered, this, [this] { on_manage_sql_cell_access(); });
}

void ProjectDataServices::on_manage_sql_connections() {
    sql::SqlConnectionsDialog dlg(_project.sql_connections, &_project.sql_cell_access, &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    dlg.exec();
    if (!dlg.changed) return;
    reconfigure_sql_client(_project.sql_connections, _open.file_path());
    _open.mark_unsaved();
}

void ProjectDataServices::on_manage_sql_cell_access() {
    sql::SqlCellAccessDialog dlg(_project.sql_cell_access, _project.sql_connections,
                                 [this] { return _hooks.all_browsable_tags(); }, &_shell.window);
    // A signal while it is open finds its edits, made in place, reported.
    new InPlaceEdits(&dlg, [&dlg] { return dlg.changed; });
    dlg.exec();
    if (!dlg.changed) return;
    sql_cells->reset_trigger_state();
    _open.mark_unsaved();
    if (_run_mode.is_run_mode() && _shell.panes.canvas) {
        const std::set<std::string> tags = _shell.panes.canvas->all_tags();
        _tag_io.router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    }
}

void ProjectDataServices::reconfigure_sql_client(const Json& connections, const std::optional<std::string>& project_path) {
    std::string outbox;
    if (project_path && !project_path->empty()) {
        try {
            outbox = run_side_file_path(project_path, "_sql_outbox.db", side_files().fallback_dir);
        } catch (const std::exception&) {
            // No writable place for the outbox: the connections still work, without one.
        }
    }
    sql::client().configure(connections, outbox);
}

}  // namespace velquor
