#pragma once
// "Data Transfers": the project's tag-to-tag transfers, edited in place in the live list the
// Run-mode copying reads. Tag cells browse on double-click and clear with Delete or Backspace; a
// status line explains transfers between whole UDT instances.
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QDialog>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QAction;
class QComboBox;
class QMenu;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

inline constexpr std::array<const char*, 3> DIRECTIONS = {"A to B", "B to A", "Bidirectional"};
inline constexpr std::array<const char*, 2> TRIGGER_MODES = {"On Update", "Tag Trigger"};

class DataTransferManagerDialog : public QDialog {
    Q_OBJECT
public:
    using TagSource = std::function<Json()>;
    // (pairs moved, element suffixes only under Tag A, those only under Tag B)
    using PairInfo = std::function<std::tuple<std::vector<std::pair<std::string, std::string>>,
                                              std::vector<std::string>, std::vector<std::string>>(
        const std::string& tag_a, const std::string& tag_b)>;

    static constexpr const char* _C_ACCENT = "#2563ab";
    static constexpr const char* _C_PANEL_BG = "#f0f2f7";
    static constexpr int _COL_NAME = 1;
    static constexpr int _COL_TAG_A = 2;
    static constexpr int _COL_DIRECTION = 3;
    static constexpr int _COL_TAG_B = 4;
    static constexpr int _COL_TRIGGER_MODE = 5;
    static constexpr int _COL_TRIGGER_TAG = 6;
    static constexpr int _COL_ENABLED = 7;
    static constexpr std::array<int, 3> _CLEARABLE_COLS = {_COL_TAG_A, _COL_TAG_B, _COL_TRIGGER_TAG};

    // `transfers` is the main window's live list; it must outlive the dialog.
    DataTransferManagerDialog(Json& transfers, TagSource tag_source = {}, QWidget* parent = nullptr,
                              TagSource structure_source = {}, PairInfo pair_info = {});

    bool changed = false;
    LogicPrompts prompts = LogicPrompts::standard();

    // A section of the project (a member of the main window's state) or a stand-in: it never moves.
    Json& _transfers;
    TagSource _tag_source;
    TagSource _structure_source;
    PairInfo _pair_info;
    QTableWidget* _table = nullptr;
    QLabel* _lbl_pairs = nullptr;

    void _refresh_table();
    void _update_pair_status();
    QComboBox* _make_combo(int row, const std::string& key, const std::vector<std::string>& options);
    QWidget* _make_enabled_checkbox(int row);
    void _on_combo_changed(int row, const std::string& key, const QString& value);
    void _on_enabled_toggled(int row, bool value);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_cell_double_clicked(int row, int col);
    void _clear_selected_tag_cells();
    void _show_table_context_menu(const QPoint& pos);
    // Shows the menu at a global point and returns the chosen entry (null when none).
    std::function<QAction*(QMenu* menu, const QPoint& global)> run_menu;
    bool eventFilter(QObject* obj, QEvent* event) override;
    std::vector<int> _selected_rows() const;
    void _add();
    void _delete();
};

}  // namespace velquor
