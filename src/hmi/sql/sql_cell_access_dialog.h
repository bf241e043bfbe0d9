// The dialog that edits the project's SQL cell / row access entries in place, loads table and
// column names from the server and tries a read before any PLC is involved.
#pragma once

#include <QDialog>
#include <QSize>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/sql_client.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/sql/sql_dialogs_common.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;

namespace velquor::sql {

// The opening size: 1040 x 900, at most 92 % of the screen's available area (the minimum size
// still applies on top of it).
QSize cell_access_start_size(const std::optional<QSize>& available);

// How a test read shows one value: NULL, or the value's Python literal ('Bolt', 5, 2.5, True).
std::string test_value_form(const Json& value);

class SqlCellAccessDialog : public QDialog {
public:
    // The tags the browse buttons offer (tag maps with a name); none gives an empty list.
    using TagSource = std::function<Json()>;

    // `entries` (the project's list) is completed and edited in place; `connections` is only
    // read. Both must outlive the dialog.
    SqlCellAccessDialog(Json& entries, const Json& connections, TagSource tag_source = {}, QWidget* parent = nullptr);

    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();
    Probe probe = studio_probe();

    static constexpr const char* TABLES_QUERY =
        "SELECT TABLE_SCHEMA, TABLE_NAME FROM INFORMATION_SCHEMA.TABLES ORDER BY TABLE_SCHEMA, TABLE_NAME";

    static QComboBox* _editable_combo(const QString& placeholder);
    static QWidget* _with_button(QWidget* widget, QWidget* button);

    // Reachable by tests, as the widgets' own handlers.
    void _refresh_list(std::optional<int> select_index = std::nullopt);
    void _on_select();
    void _set(const std::string& key, const Json& value);
    std::int64_t _next_id() const;
    void _add();
    void _duplicate();
    void _delete();
    void _load_tables();
    void _on_tables(const std::optional<logic::SqlResult>& result, const std::string& err);
    void _load_columns();
    void _test_read();
    void _on_mode_changed();
    void _apply_mode_visibility();
    void _fill_map_table();
    void _on_map_double_clicked(int row, int column);
    void _map_add();
    void _map_remove();
    void _map_all_columns();
    void _match_tags();
    // The prefix Match Tags… proposes, and how many mappings have no tag.
    std::string _suggested_prefix() const;
    int _untagged_count() const;

    // The entry shown in the form, looked up in the live list at each use.
    Json* _current_entry();
    const Json* _current_entry() const;

    // Sections of the project (members of the main window's state) or stand-ins: they never move.
    Json& _entries;
    const Json& _conns;
    TagSource _tag_source;
    std::optional<std::size_t> _cur;
    bool _loading = false;
    std::map<std::string, QLineEdit*> _tag_edits;
    std::map<std::string, QWidget*> _tag_row_widgets;
    std::vector<std::string> _loaded_columns;
    // The (connection, table) `_loaded_columns` came from.
    std::pair<std::string, std::string> _loaded_for;
    bool _map_after_load = false;

    QListWidget* _list = nullptr;
    QWidget* _right = nullptr;
    QVBoxLayout* _rl = nullptr;
    int _stretch_index = 0;
    QFormLayout* _f_db = nullptr;
    QFormLayout* _f_tags = nullptr;
    QLineEdit* _name = nullptr;
    QCheckBox* _enabled = nullptr;
    QComboBox* _conn = nullptr;
    QComboBox* _table = nullptr;
    QPushButton* _btn_tables = nullptr;
    QComboBox* _key = nullptr;
    QPushButton* _btn_cols = nullptr;
    QComboBox* _mode = nullptr;
    QComboBox* _column = nullptr;
    QCheckBox* _insert = nullptr;
    QLabel* _db_status = nullptr;
    QGroupBox* _box_map = nullptr;
    QTableWidget* _map_table = nullptr;
    QLineEdit* _test_id = nullptr;
    QPushButton* _btn_test = nullptr;
    QLabel* _test_status = nullptr;

private:
    void _tag_row(QFormLayout* form, const QString& label, const std::string& key, const QString& tooltip);
    void _browse(QLineEdit* edit);
    // The browse dialog's pick, when one was accepted.
    std::optional<QString> _pick_tag(const QString& current);
    Json _tags() const;
    void _on_item_checked(QListWidgetItem* item);
    void _on_enabled_toggled(bool on);
    void _on_name_changed(const QString& text);
    std::optional<Json> _conn_cfg(QLabel* status_label) const;
    static void _busy(QLabel* label, const QString& text);
    void _on_columns(const std::optional<logic::SqlResult>& result, const std::string& err,
                     const std::pair<std::string, std::string>& loaded_for);
    void _on_test_read(const std::optional<logic::SqlResult>& result, const std::string& err, const std::string& column,
                       const std::string& key);
    void _on_test_read_row(const std::optional<logic::SqlResult>& result, const std::string& err,
                           const std::vector<std::pair<std::string, std::string>>& maps, const std::string& key);
    QString _no_row_text(const std::string& key) const;
    void _append_map_row(const Json& m);
    void _on_map_item_changed(QTableWidgetItem* item);
    // The current entry's mappings, made an empty list first when missing.
    Json& _mappings();
    // The (connection, table) the form names now.
    std::pair<std::string, std::string> _columns_source() const;

    FutureWatcher _watcher;
};

}  // namespace velquor::sql
