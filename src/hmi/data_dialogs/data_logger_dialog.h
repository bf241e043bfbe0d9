#pragma once
// The configuration dialog of one data log: triggers, handshake and database file, single-cell
// access, and the table of logged tags with their descriptions, decimals and the one Unique tag.
// Every edit lands in the live record at once; there is only Close.
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QStringList>
#include <QTableWidget>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QCheckBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QMenu;
class QSplitter;

namespace velquor {

inline const char* const _EDIT_SS = "background:#ffffff; border:1px solid #c8d0e0; padding:4px;";

// The tag table. Qt's own internal-move drop of whole rows copies item cells over the target
// rows and loses the cell widgets, so a drop reports the new row order instead and moves nothing.
class DataLogTagTable : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;

    // The row order after moving the selected rows before the row that `pos` (viewport
    // coordinates) drops onto: above a row's middle before it, below it after it, under the last
    // row to the end. Empty when nothing is selected or the order stays.
    std::vector<int> order_after_drop(const QPoint& pos) const;

    // Public so a test can hand it a drop without a platform drag in progress.
    void dropEvent(QDropEvent* event) override;

signals:
    void rows_reordered(const std::vector<int>& new_order);
};

class DataLoggerConfigDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;

    // What one pick of the tag browser asks for.
    struct TagPick {
        QString title;  // empty: the browser's own
        QString current;
        bool multi_select = false;
    };
    // The accepted names, or nothing when cancelled. The browser over `tags` unless a test
    // replaces it.
    std::function<std::optional<QStringList>(const Json& tags, const TagPick& pick)> pick_tags;
    LogicPrompts prompts = LogicPrompts::standard();

    // `data_logging` is the live record; missing keys are completed here.
    explicit DataLoggerConfigDialog(Json& data_logging, TagSource tag_source = {}, QWidget* parent = nullptr);

    QCheckBox* _cb_enabled = nullptr;
    QLineEdit* _e_db = nullptr;
    DataLogTagTable* _table = nullptr;
    QSplitter* _split_top = nullptr;
    QSplitter* _split_main = nullptr;
    QGroupBox* _tags_section = nullptr;
    // The tag fields by record key, for the tests.
    std::vector<std::pair<std::string, QLineEdit*>> _fields;

    static QLabel* _sub_heading(const QString& text);
    static QLabel* _hint(const QString& text);
    static QGroupBox* _section(const QString& title, QLayout* layout, bool scroll = true);

    void _on_enabled_toggled(bool ticked);
    void _trigger_row(QFormLayout* form, const QString& label, const std::string& key, const QString& tooltip);
    void _on_db_path_changed(const QString& text);
    void _on_tag_rows_moved(const std::vector<int>& new_order);
    void _browse_db_path();

    void _refresh_table();
    void _on_decimals_changed(const std::string& tag, int value);
    void _on_description_changed(const std::string& tag, const QString& text);
    void _on_unique_toggled(const std::string& tag, bool ticked);
    void _add_tag();
    void _on_tag_cell_double_clicked(int row, int column);
    void _show_row_context_menu(const QPoint& pos);
    // The context menu's choice; a test replaces it to pick an entry.
    std::function<QString(QMenu& menu, const QPoint& global)> run_menu;
    void _insert_tag_at(int index);
    void _duplicate_tag();
    void _delete_tag();

private:
    // Modal over the data-log manager, which is modal too: nothing changes the log list meanwhile.
    Json& _dl;
    TagSource _tag_source;

    Json& _tags();
    bool _listed(const std::string& name);
    std::optional<QString> _pick_one(const TagPick& pick);
    void _already_added(const QString& name);
    bool _refused(const QString& name);
    std::vector<int> _selected_tag_rows();
};

}  // namespace velquor
