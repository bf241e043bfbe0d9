#pragma once
// The byte-map table of the Data Exchange dialog: one row per ByteMapField of a device's Process
// or Configuration Bytes, with the row's six bridge-tag mappings kept as hidden data on its Name
// cell, and the completer delegate that offers tag names while a bridge tag is typed.
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <functional>

#include "core/json.h"

namespace velquor {

class ByteTable : public QTableWidget {
public:
    // The column headers, in column order.
    static const QStringList BYTE_COLS;
    enum Column { NAME = 0, OFFSET, LENGTH, DATA_TYPE, REGISTER_KIND, DIRECTION, DESCRIPTION };

    explicit ByteTable(QWidget* parent = nullptr);

    // Appends a row showing `field` (null or an empty map: a new INT "Read" row at offset 0).
    void add_row(const Json& field = Json());
    // Removes every row that has a selected cell.
    void remove_selected();
    void set_register_kind_enabled(bool enabled);
    // The choice columns (Data Type, Register Kind, Direction) as wide as their longest choice.
    void fit_choice_columns();
    bool register_kind_enabled() const { return _register_kind_enabled; }
    // Whether a row reads the Coil space while the column counts.
    bool has_coil_rows() const;
    // Asked when a row's Name is edited to a name other than the one it showed: true when it is
    // refused (the hook then left the cell as it was), false to take it.
    std::function<bool(QTableWidgetItem& name, const std::string& typed, const QString& shown_before)> refuse_name;
    // Called whenever a row's Register Kind may have changed: a choice, a row added, removed or
    // loaded, the column switched on or off.
    std::function<void()> on_register_kinds_changed;
    // One record per row whose trimmed name is not empty, all thirteen keys, in row order.
    Json to_fields() const;
    void load_fields(const Json& fields);

    // Hidden mapping values of a row; a row without a Name cell is left alone.
    void set_mapped_tag(int row, const std::string& value);
    void set_bit_mapped_tags(int row, const Json& value);
    void set_array_mapped_tags(int row, const Json& value);
    void set_assign_direction(int row, const std::string& value);
    void set_bit_assign_direction(int row, const Json& value);
    void set_array_assign_direction(int row, const Json& value);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _fill_row(int row, const Json& field);
    void _set_hidden(int row, int role_offset, const Json& value);
    void _register_kinds_changed() const {
        if (on_register_kinds_changed && !_loading) on_register_kinds_changed();
    }

    bool _register_kind_enabled = true;
    bool _loading = false;  // a whole map being loaded tells once, at its end
    bool _filling = false;  // a row being filled from its field is no edit of its name
};

// A line editor with a case-insensitive "contains" completer over tag names; any text is kept.
class MappedTagCompleterDelegate : public QStyledItemDelegate {
public:
    explicit MappedTagCompleterDelegate(const QStringList& tag_names, QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    const QStringList& tag_names() const { return _tag_names; }

private:
    QStringList _tag_names;  // sorted by code point
};

}  // namespace velquor
