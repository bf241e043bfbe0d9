#pragma once
// AutoAssignTagsDialog: every Process and Configuration byte-map field of one Data Exchange
// device, one row per plain field, per bit of a packed-bit BOOL field and per element of an
// array field, each with the plain project tag (the "bridge" tag) that the IO_Mapping routine
// keeps in step with the device's own tag, and the direction of that copy. It proposes unique
// names, and Apply writes the rows back into the device's field maps and builds `mappings`; it
// creates no tag itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDialog>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "core/json.h"
#include "hmi/logic_ui/logic_editor_common.h"

class QMenu;

namespace velquor {

class MappedTagCompleterDelegate;

// One table row: a field and, for a packed-bit or array field, one bit or element of it.
struct AutoAssignRow {
    std::string table_name;  // "Process" or "Config"
    // The field map inside the device's own list, shared by every row of that field; fields are
    // told apart by this pointer. Valid while nothing resizes the device's byte lists, which no
    // one does during the modal run.
    Json* field = nullptr;
    std::optional<std::int64_t> sub_index;  // the bit number or element index
    std::string sub_kind;                   // "bit", "elem", or empty for a plain row
};

namespace auto_assign {
// A key of a field or record as text (numbers in decimal); `fallback` when it is absent.
std::string field_text(const Json& field, const char* key, const std::string& fallback);
// The rows of a device: its Process fields, then its Configuration fields, each expanded into
// bits or elements exactly where the device's tag generation makes one tag per bit or element.
// Throws InvalidDeviceInputError as that generation does.
std::vector<AutoAssignRow> build_rows(Json& module);
}  // namespace auto_assign

// The row table; it tells whether a cell editor is open.
class AutoAssignTable : public QTableWidget {
public:
    using QTableWidget::QTableWidget;
    bool editing() const { return state() == QAbstractItemView::EditingState; }
};

// The Assign As column: each cell is painted as a drop-down of the two directions and edited
// with a real one only while it is open; a widget per row would make a device of a few thousand
// rows take seconds to list.
class AssignAsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
};

class AutoAssignTagsDialog : public QDialog {
public:
    enum Column { TABLE = 0, FIELD, DIRECTION, DATA_TYPE, ASSIGN_AS, MAPPED_TAG };

    // `module` is the caller's own record, edited in place by Apply; its byte lists must keep
    // their size while the dialog exists. Without `available_tags` the tag browser lists the
    // existing names. Throws InvalidDeviceInputError for a field that cannot be listed (a length
    // that is no whole number or is above the expansion limit).
    AutoAssignTagsDialog(Json& module, const std::set<std::string>& existing_tag_names, QWidget* parent = nullptr,
                         std::optional<Json> available_tags = std::nullopt);
    ~AutoAssignTagsDialog() override;

    // Boxes and the tag browser (tests script them).
    LogicPrompts prompts = LogicPrompts::standard();

    // The result, set by an accepting Apply: raw_tag, bridge_tag, direction, data_type per row.
    Json mappings = Json::array();

    // Row readers.
    std::string _row_field_label(const AutoAssignRow& row) const;
    std::string _row_current_mapped_tag(const AutoAssignRow& row) const;
    std::string _row_current_assign_direction(const AutoAssignRow& row) const;
    std::string _row_mapped_tag(int row) const;
    std::string _row_assign_direction(int row) const;

    void _open_tag_browser(int row, int col);
    std::vector<int> _selected_rows() const;
    void _clear_selected_mapped_tags();
    void _show_table_context_menu(const QPoint& pos);
    // The menu for a right-click at `pos` (viewport coordinates), with the selection already
    // adjusted; null on empty space.
    std::unique_ptr<QMenu> _context_menu_at(const QPoint& pos);
    void _auto_fill_unassigned();
    void _apply();

    bool eventFilter(QObject* obj, QEvent* event) override;

    const std::vector<AutoAssignRow>& _row_entries() const { return _rows; }
    bool _opened_with_mappings() const { return _had_mappings_on_open; }
    const Json& _browser_tags() const { return _available_tags; }

    AutoAssignTable* _table = nullptr;
    MappedTagCompleterDelegate* _tag_completer_delegate = nullptr;
    AssignAsDelegate* _assign_delegate = nullptr;

private:
    void _build_rows();
    void _populate();
    void _set_mapped_tag_cell(int row, const std::string& text);

    // The device dialog's own copy of the record, which nothing else touches while this one runs.
    Json& _module;
    std::set<std::string> _existing_tag_names;
    Json _available_tags = Json::array();
    std::vector<AutoAssignRow> _rows;
    bool _had_mappings_on_open = false;
};

}  // namespace velquor
