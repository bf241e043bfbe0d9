// MainWindow: SQL cell and row access driven by PLC trigger tags, and the two SQL editors of the
// Project menu. The rules live in SqlCellJobs; the window hands it the entries, the tag cache,
// the operator-write path, the acknowledge writer and the SQL client.
#include <QStatusBar>
#include <QTimer>

#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "hmi/sql/sql_cell_access_dialog.h"
#include "hmi/sql/sql_client.h"
#include "hmi/sql/sql_connections_dialog.h"

namespace velquor {

void MainWindow::_init_sql_cells() {
    _sql_cells = std::make_unique<SqlCellJobs>(SqlCellJobs::Links{
        _project.sql_cell_access,
        _tag_value_cache,
        [this](const std::string& name, const Json& value) { _on_widget_write(to_qstring(name), value); },
        [this](const Json& record, const std::string& key, bool state) { _data_services->write_data_log_ack(record, key, state); },
        [this](const std::string& name) { return _tag_router->tag_data_type(name); },
        [this](const std::string& text, int ms) { statusBar()->showMessage(to_qstring(text), ms); },
        [this](std::function<void()> op) { QTimer::singleShot(0, this, std::move(op)); },
        [this](const std::string& conn, const std::string& query, std::vector<logic::SqlValue> params, bool fetch) {
            // Never buffered: the PLC waits for this answer, not for a later delivery.
            if (_sql_cell_client) return _sql_cell_client->submit(conn, query, std::move(params), fetch, false);
            return sql::client().submit(conn, query, std::move(params), fetch, false);
        },
        [this](bool run) {
            if (run) _sql_cell_timer->start();
            else _sql_cell_timer->stop();
        }});
    connect(_sql_cell_timer, &QTimer::timeout, this, [this] { _sql_cells->poll(); });
    _tag_router->set_consumer(TagConsumer::SqlCells,
                              [this](const std::string& name, const Json& value) { _sql_cells->check_triggers(name, value); });
    _shell.act_sql_connections->setEnabled(true);
    connect(_shell.act_sql_connections, &QAction::triggered, this, &MainWindow::_on_manage_sql_connections);
    _shell.act_sql_cell_access->setEnabled(true);
    connect(_shell.act_sql_cell_access, &QAction::triggered, this, &MainWindow::_on_manage_sql_cell_access);
}


void MainWindow::_on_manage_sql_connections() {
    sql::SqlConnectionsDialog dlg(_project.sql_connections, &_project.sql_cell_access, this);
    dlg.exec();
    if (!dlg.changed) return;
    _reconfigure_sql_client(_project.sql_connections, _current_file_path);
    _mark_unsaved();
}

void MainWindow::_on_manage_sql_cell_access() {
    sql::SqlCellAccessDialog dlg(_project.sql_cell_access, _project.sql_connections, [this] { return _all_browsable_tags(); }, this);
    dlg.exec();
    if (!dlg.changed) return;
    _sql_cells->reset_trigger_state();
    _mark_unsaved();
    if (_is_run_mode() && _canvas) {
        const std::set<std::string> tags = _canvas->all_tags();
        _tag_router->subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    }
}

}  // namespace velquor
