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
        [this](const Json& record, const std::string& key, bool state) { _write_data_log_ack(record, key, state); },
        [this](const std::string& name) { return _tag_data_type(name); },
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
    connect(_sql_cell_timer, &QTimer::timeout, this, &MainWindow::_poll_sql_cell_jobs);
    _tag_router->set_consumer(TagConsumer::SqlCells,
                              [this](const std::string& name, const Json& value) { _check_sql_cell_triggers(name, value); });
    _act_sql_connections->setEnabled(true);
    connect(_act_sql_connections, &QAction::triggered, this, &MainWindow::_on_manage_sql_connections);
    _act_sql_cell_access->setEnabled(true);
    connect(_act_sql_cell_access, &QAction::triggered, this, &MainWindow::_on_manage_sql_cell_access);
}

void MainWindow::_check_sql_cell_triggers(const std::string& tag_name, const Json& value) {
    _sql_cells->check_triggers(tag_name, value);
}
void MainWindow::_start_sql_cell_op(const Json& entry, const std::string& op) { _sql_cells->start_cell_op(entry, op); }
void MainWindow::_start_sql_row_op(const Json& entry, const std::string& op, const std::string& label, const Json& key) {
    _sql_cells->start_row_op(entry, op, label, key);
}
void MainWindow::_sql_cell_fail(const Json& entry, const std::string& label, const std::string& message) {
    _sql_cells->fail(entry, label, message);
}
void MainWindow::_poll_sql_cell_jobs() { _sql_cells->poll(); }
Json MainWindow::_sql_null_for_tag(const std::string& tag) const { return _sql_cells->null_for_tag(tag); }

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
        _subscribe_tags(std::vector<std::string>(tags.begin(), tags.end()));
    }
}

}  // namespace velquor
