#pragma once
// The design-time editor of one Alarm Banner's alarm rows. It edits the banner's own list (shared
// with the banner, so an edit is never lost to a copy) and closes itself when the banner goes, so
// no edit is made that nothing would save. Rows move between editors through one process-wide
// alarm clipboard.
#include <array>
#include <memory>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/logic_ui/tag_field.h"
#include "hmi/tools/unsaved_work.h"

class QComboBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace velquor {

inline constexpr std::array<const char*, 5> _ALARM_COLS{"Tag", "Condition", "Message", "Priority", "Group"};
inline constexpr int _COL_TAG = 0;
inline constexpr int _COL_PRIORITY = 3;
inline constexpr std::array<int, 5> _ALARM_COL_WIDTHS{150, 90, 240, 90, 110};

// The rows last copied in any editor; GUI thread only.
Json& _alarm_clipboard();

class AlarmListDialog : public QDialog, public UnsavedWorkEditor {
    Q_OBJECT
public:
    // `alarms` is the banner's list itself (an array of row maps); `owner`, when given, is the
    // banner: the editor closes when it is destroyed.
    AlarmListDialog(std::shared_ptr<Json> alarms, TagSourceFn tag_source = {}, QWidget* parent = nullptr,
                    const Json& column_widths = Json(), QObject* owner = nullptr);

    std::vector<int> column_widths() const;
    // Every edit is in the banner's list at once and reported as made: nothing is held back.
    bool has_unsaved_work() const override { return false; }
    const QWidget* work_window() const override { return this; }

    bool changed = false;
    QTableWidget* _table = nullptr;
    QPushButton* _btn_paste = nullptr;
    LogicPrompts prompts = LogicPrompts::standard();
    PickTagFn pick_tag = standard_tag_picker();

    void _refresh_table();
    QComboBox* _make_priority_combo(int row);
    void _on_priority_changed(int row, const QString& value);
    void _on_item_changed(QTableWidgetItem* item);
    void _on_cell_double_clicked(int row, int col);
    void _edit_in_place(int row, int col);
    std::vector<int> _selected_rows() const;
    void _add();
    void _delete();
    void _update_paste_enabled();
    void _copy();
    void _paste();

    Json& alarms() { return *_alarms; }

private:
    bool _in_list(int row) const;
    // An edit went into the banner's list.
    void _edited();

    std::shared_ptr<Json> _alarms;
    TagSourceFn _tag_source;
    QPointer<QObject> _owner;
};

}  // namespace velquor
