// The SQL client service following the open project.
#include "core/app_paths.h"
#include "hmi/main_window/main_window.h"
#include "hmi/run_mode/run_side_files.h"
#include "hmi/sql/sql_client.h"

namespace velquor {

void MainWindow::_reconfigure_sql_client(const Json& connections, const std::optional<std::string>& project_path) {
    std::string outbox;
    if (project_path && !project_path->empty()) {
        try {
            outbox = run_side_file_path(project_path, "_sql_outbox.db", _side_files().fallback_dir);
        } catch (const std::exception&) {
            // No writable place for the outbox: the connections still work, without one.
        }
    }
    sql::client().configure(connections, outbox);
}

}  // namespace velquor
