// The dialog that edits the project's named SQL Server connections in place.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "core/json.h"
#include "logic/st/sql_client.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/sql/sql_dialogs_common.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace velquor::sql {

class SqlConnectionsDialog : public QDialog {
public:
    // `connections` (a map) and `cell_entries` (a list, may be null) are edited in place and
    // must outlive the dialog.
    SqlConnectionsDialog(Json& connections, Json* cell_entries = nullptr, QWidget* parent = nullptr);

    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();
    Probe probe = studio_probe();

    static constexpr const char* TEST_QUERY =
        "SELECT @@SERVERNAME, DB_NAME(), CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(64))";

    // The form's contents as a new record, keys in their fixed order.
    Json _form_config() const;

    // Reachable by tests, as the widgets' own handlers.
    void _add();
    void _rename();
    void _delete();
    void _test();
    void _apply_local_preset(const QString& server, int port);

    QListWidget* _list = nullptr;
    QGroupBox* _form_box = nullptr;
    QLineEdit* _server = nullptr;
    QSpinBox* _port = nullptr;
    QLineEdit* _database = nullptr;
    QComboBox* _auth = nullptr;
    QLineEdit* _user = nullptr;
    QLineEdit* _password = nullptr;
    QCheckBox* _show_pw = nullptr;
    QSpinBox* _timeout = nullptr;
    QSpinBox* _login_timeout = nullptr;
    QCheckBox* _saf = nullptr;
    QSpinBox* _retry = nullptr;
    QPushButton* _btn_local = nullptr;
    QPushButton* _btn_test = nullptr;
    QLabel* _status = nullptr;

private:
    void _refresh_list(const std::optional<std::string>& select = std::nullopt);
    void _on_select();
    void _update_auth_fields();
    void _store();
    // `keep_initial`: on Rename the connection may keep its own name.
    std::optional<std::string> _ask_name(const QString& title, const QString& initial = {}, bool keep_initial = false);
    void _on_test_done(const std::optional<logic::SqlResult>& result, const std::string& err);

    // Sections of the project (members of the main window's state) or `_own_cells`: they never move.
    Json& _conns;
    Json _own_cells = Json::array();
    Json& _cells;
    std::optional<std::string> _current;
    bool _loading = false;
    FutureWatcher _watcher;
};

}  // namespace velquor::sql
