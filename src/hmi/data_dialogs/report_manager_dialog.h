#pragma once
// "Reports": the project's list of report pages, edited in place. Add, delete, rename, choose the
// name tag, trigger tag, page size and orientation; hand one report over for design or export it
// now through the main window's export.
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QComboBox;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

class ReportManagerDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;
    using ExportCallback = std::function<void(Json& report)>;

    static constexpr const char* _C_ACCENT = "#2563ab";
    static constexpr const char* _C_PANEL_BG = "#f0f2f7";
    static constexpr int _COL_NAME = 1;
    static constexpr int _COL_NAME_TAG = 2;
    static constexpr int _COL_PAGE_SIZE = 3;
    static constexpr int _COL_ORIENTATION = 4;
    static constexpr int _COL_TRIGGER_TAG = 5;

    // `reports` is the main window's live list; it must outlive the dialog.
    ReportManagerDialog(Json& reports, TagSource tag_source = {}, ExportCallback export_callback = {},
                        QWidget* parent = nullptr);

    bool changed = false;
    Json design_report_id;  // null until "Design…" picks a report
    LogicPrompts prompts = LogicPrompts::standard();

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _reports;
    TagSource _tag_source;
    ExportCallback _export_callback;
    QTableWidget* _table = nullptr;

    void _refresh_table();
    QComboBox* _make_combo(int row, const std::string& key, const std::vector<std::string>& options);
    void _on_combo_changed(int row, const std::string& key, const QString& text);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_cell_double_clicked(int row, int col);
    std::vector<int> _selected_rows() const;
    void _add();
    void _delete();
    void _design();
    void _export_now();
};

}  // namespace velquor
