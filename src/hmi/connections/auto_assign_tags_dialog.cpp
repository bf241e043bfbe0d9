// The automatic tag assignment window: its rows, the table and the editing aids (completer, tag
// browser on double-click, context menu, Delete and Backspace, clearing). Auto-Fill and Apply
// are in auto_assign_tags_apply.cpp.
#include "hmi/connections/auto_assign_tags_dialog.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "comms/device_io_manager.h"
#include "hmi/connections/device_io_dialog.h"
#include "hmi/connections/device_io_dialog_byte_table.h"
#include "session/project/device_io_dialog_records.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

const QString ASSIGN_TOOLTIP = QStringLiteral(
    "Which way IO_Mapping copies THIS mapped tag: Input reflects the device value INTO the Mapped Tag (device -> "
    "tag); Output writes the Mapped Tag's value OUT to the device address instead (tag -> device). Defaults from "
    "this row's own Direction (Write -> Output, Read/Read-Write -> Input) but can be changed here -- needed for a "
    "Read/Write field (e.g. a Holding Register) whose own Direction can't say which way by itself.");

const QString HINT = QStringLiteral(
    "Maps each Process/Configuration Byte field below to a plain project tag (a \"bridge\" tag) \u2014 generating an "
    "IO_Mapping routine then copies its value every scan: Read fields \u2192 tag, tag \u2192 Write fields, so "
    "Screens/Sequences/other routines can use a meaningful name instead of this device's own raw field. A packed-bit "
    "BOOL field (several bits sharing one field, e.g. a 16/32-bit word) lists one row per bit; a non-BOOL array field "
    "(Length > 1) lists one row per element. \"Assign As\" picks which way that copy runs for THIS mapped tag -- "
    "Input (device \u2192 tag) or Output (tag \u2192 device address) -- defaulting from the field's own Direction but "
    "overridable per row, since a Read/Write field (e.g. a Holding Register) can't say which way on its own. "
    "\"Auto-Fill Unassigned\" proposes a name for any blank row; every row can still be edited by hand -- "
    "double-click a Mapped Tag cell to pick an existing tag from the Tag Browser instead of typing it.");

// Setting the flags outright leaves out Qt::ItemIsEditable, so the cell can be selected but
// neither F2 nor typing opens an editor on it.
QTableWidgetItem* read_only_item(const std::string& text) {
    auto* item = new QTableWidgetItem(to_qstring(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The entry of a per-bit or per-element map under `key`; nullopt when there is none.
std::optional<std::string> map_entry(const Json& field, const char* map_key, const std::string& key) {
    // The maps are keyed by the bit or element number as decimal text, such as "3". A field
    // without the map, or with something other than an object there, counts as having no entry.
    const Json& map = json_member(field, map_key);
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return value_to_text(*it);
}

}  // namespace

// Only a null value gives way to the fallback. A stored empty text comes back empty, so a caller
// that passes "Read" can still receive "".
std::string auto_assign::field_text(const Json& field, const char* key, const std::string& fallback) {
    const Json& v = json_member(field, key);
    return v.is_null() ? fallback : value_to_text(v);
}

// Lists the process fields first and then the config fields, each in list order with its bits or
// elements ascending. The rows hold pointers into the module's own JSON, through which Apply
// writes, so nothing may add, remove or move fields in those two lists while the rows are in use.
std::vector<AutoAssignRow> auto_assign::build_rows(Json& module) {
    std::vector<AutoAssignRow> rows;
    const std::string protocol = field_text(module, "protocol", "");
    const std::string prefix = device_tag_prefix(module);
    const auto visit = [&](const char* list_key, const char* table_name, std::string_view kind) {
        // The contains test comes before the subscript because operator[] on a mutable JSON object
        // would insert a null member under a missing key and so alter the module.
        if (!module.is_object() || !module.contains(list_key) || !module[list_key].is_array()) return;
        for (Json& field : module[list_key]) {
            if (!field.is_object()) continue;
            // The same expansion as the device's tag generation, so each row names a real tag.
            const FieldTagNaming naming = field_tag_naming(protocol, prefix, field, kind);
            // A field that makes one tag gets one row without a sub_index; the other methods take
            // that absence to mean the plain "mapped_tag" and "assign_direction" members.
            if (naming.shape == FieldTagNaming::Shape::Single) {
                rows.push_back({table_name, &field, std::nullopt, std::string()});
                continue;
            }
            const char* sub_kind = naming.shape == FieldTagNaming::Shape::Bits ? "bit" : "elem";
            // Sub-indexes start at 0, so a Bits field with a count of 16 gives rows 0 to 15. A
            // count of 0 gives no row at all.
            for (std::int64_t i = 0; i < naming.count; ++i) rows.push_back({table_name, &field, i, sub_kind});
        }
    };
    visit("process_bytes", "Process", "PB");
    visit("config_bytes", "Config", "CB");
    return rows;
}

// Draws the cell as a closed combo box without creating a widget for it; a real one exists only
// while the cell is edited. The item panel is painted first so that the selection background lies
// beneath the box.
void AssignAsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, option.widget);
    QStyleOptionComboBox combo;
    combo.rect = option.rect.adjusted(1, 1, -1, -1);
    // The enabled state is forced, so the box does not look greyed out even when the view's option
    // lacks that flag.
    combo.state = option.state | QStyle::State_Enabled;
    combo.currentText = index.data(Qt::DisplayRole).toString();
    combo.palette = option.palette;
    combo.frame = true;
    style->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, option.widget);
    style->drawControl(QStyle::CE_ComboBoxLabel, &combo, painter, option.widget);
}

QWidget* AssignAsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* combo = new QComboBox(parent);
    for (const auto d : device_io::ASSIGN_DIRECTIONS) combo->addItem(to_qstring(d));
    // A choice is final at once, as with a drop-down in the cell.
    connect(combo, &QComboBox::activated, this, [this, combo] {
        // createEditor is const while the delegate's signals are not, hence the cast before
        // emitting them.
        auto* self = const_cast<AssignAsDelegate*>(this);
        // The commit must come before the close: it makes the view call setModelData, which reads
        // the choice from the combo while that still exists.
        emit self->commitData(combo);
        emit self->closeEditor(combo);
    });
    // Open, once it is placed in its cell.
    QMetaObject::invokeMethod(combo, &QComboBox::showPopup, Qt::QueuedConnection);
    return combo;
}

void AssignAsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) combo->setCurrentText(index.data(Qt::DisplayRole).toString());
}

// A QTableWidgetItem keeps one value for the edit and display roles, so the choice written here is
// what paint draws and what _row_assign_direction reads on Apply.
void AssignAsDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) model->setData(index, combo->currentText(), Qt::EditRole);
}

AutoAssignTagsDialog::AutoAssignTagsDialog(Json& module, const std::set<std::string>& existing_tag_names,
                                           QWidget* parent, std::optional<Json> available_tags)
    : QDialog(parent), _module(module), _existing_tag_names(existing_tag_names) {
    // Rows first: a field that cannot be listed refuses the dialog before any widget exists.
    _build_rows();
    // A supplied list is used even when it is empty, and a value that is no array becomes an empty
    // list. Only when no list is supplied are records made from the existing names, with nothing
    // but a name in them.
    if (available_tags) {
        _available_tags = available_tags->is_array() ? std::move(*available_tags) : Json::array();
    } else {
        for (const auto& name : _existing_tag_names) _available_tags.push_back(Json{{"name", name}});
    }

    setWindowTitle(QStringLiteral("Auto Assign Tags \u2014 ") + shown_name(auto_assign::field_text(_module, "name", "")));
    setStyleSheet(DeviceIODialog::SS_BASE);
    resize(760, 500);

    // The widgets below are created without a parent. The layouts hand them to the dialog, which
    // then deletes them.
    auto* root = new QVBoxLayout(this);
    auto* hint = new QLabel(HINT);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    root->addWidget(hint);

    auto* tools = new QHBoxLayout;
    auto* auto_fill = DeviceIODialog::styled_button(QStringLiteral("Auto-Fill Unassigned"), DeviceIODialog::BTN_ACTION);
    auto* clear = DeviceIODialog::styled_button(QStringLiteral("Clear Selected"), DeviceIODialog::BTN_NEUTRAL);
    clear->setToolTip(
        QStringLiteral("Clear the Mapped Tag of every selected row (also: Delete key, or right-click a cell)."));
    tools->addWidget(auto_fill);
    tools->addWidget(clear);
    tools->addStretch();
    root->addLayout(tools);

    _table = new AutoAssignTable(0, 6);
    _table->setHorizontalHeaderLabels({QStringLiteral("Table"), QStringLiteral("Field"), QStringLiteral("Direction"),
                                       QStringLiteral("Data Type"), QStringLiteral("Assign As"),
                                       QStringLiteral("Mapped Tag")});
    _table->horizontalHeader()->setSectionResizeMode(MAPPED_TAG, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    QStringList names;
    for (const auto& name : _existing_tag_names) names << to_qstring(name);
    _tag_completer_delegate = new MappedTagCompleterDelegate(names, _table);
    _table->setItemDelegateForColumn(MAPPED_TAG, _tag_completer_delegate);
    _assign_delegate = new AssignAsDelegate(_table);
    _table->setItemDelegateForColumn(ASSIGN_AS, _assign_delegate);
    // F2 or typing edits a Mapped Tag; a double-click opens the tag browser instead.
    _table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // The filter lets the dialog see Delete and Backspace before the table does, where the any-key
    // trigger could start an edit instead.
    _table->installEventFilter(this);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(_table, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* cancel = DeviceIODialog::styled_button(QStringLiteral("Cancel"), DeviceIODialog::BTN_NEUTRAL);
    auto* apply = DeviceIODialog::styled_button(QStringLiteral("Apply"), DeviceIODialog::BTN_PRIMARY);
    bottom->addWidget(cancel);
    bottom->addWidget(apply);
    root->addLayout(bottom);

    connect(auto_fill, &QPushButton::clicked, this, [this] { _auto_fill_unassigned(); });
    connect(clear, &QPushButton::clicked, this, [this] { _clear_selected_mapped_tags(); });
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) { _open_tag_browser(row, col); });
    // One click opens an Assign As choice, as it would a drop-down.
    connect(_table, &QTableWidget::cellClicked, this, [this](int row, int col) {
        // The edit triggers set above do not include a click, so the editor has to be opened
        // explicitly for this column.
        if (col == ASSIGN_AS) _table->editItem(_table->item(row, col));
    });
    connect(_table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _show_table_context_menu(pos); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, [this] { _apply(); });

    _populate();
    // Read back from the filled cells, so this must follow _populate; the loop ends at the first
    // row that has a tag. _apply uses the answer to tell a user who removed every mapping, which
    // it accepts, from one who never set any, who gets a message.
    for (int r = 0; r < _table->rowCount() && !_had_mappings_on_open; ++r)
        _had_mappings_on_open = !_row_mapped_tag(r).empty();
}

AutoAssignTagsDialog::~AutoAssignTagsDialog() = default;

void AutoAssignTagsDialog::_build_rows() { _rows = auto_assign::build_rows(_module); }

// Bit 3 of a field named Status reads "Status.Bit3" and element 2 of Temps reads "Temps[2]".
// Auto-Fill also builds its proposed names from this label, so a change here changes those names
// too.
std::string AutoAssignTagsDialog::_row_field_label(const AutoAssignRow& row) const {
    const std::string name = auto_assign::field_text(*row.field, "name", "");
    if (!row.sub_index) return name;
    const std::string index = std::to_string(*row.sub_index);
    return row.sub_kind == "bit" ? name + ".Bit" + index : name + "[" + index + "]";
}

// Reads from the same members that _apply writes: "mapped_tag" for a whole field, otherwise the
// bit or array map under the sub-index. An empty result means the row is unassigned.
std::string AutoAssignTagsDialog::_row_current_mapped_tag(const AutoAssignRow& row) const {
    if (!row.sub_index) return auto_assign::field_text(*row.field, "mapped_tag", "");
    const char* map_key = row.sub_kind == "bit" ? "bit_mapped_tags" : "array_mapped_tags";
    return map_entry(*row.field, map_key, std::to_string(*row.sub_index)).value_or(std::string());
}

std::string AutoAssignTagsDialog::_row_current_assign_direction(const AutoAssignRow& row) const {
    std::optional<std::string> saved;
    if (!row.sub_index) {
        const Json& v = json_member(*row.field, "assign_direction");
        if (!v.is_null()) saved = value_to_text(v);
    } else {
        const char* map_key = row.sub_kind == "bit" ? "bit_assign_direction" : "array_assign_direction";
        saved = map_entry(*row.field, map_key, std::to_string(*row.sub_index));
    }
    // Any other saved text is ignored rather than shown. A saved "output" in lower case on a field
    // whose direction is "Read" therefore yields "Input".
    if (saved && (*saved == "Input" || *saved == "Output")) return *saved;
    // Never overridden: the same way the IO_Mapping generator resolves an unset override.
    return auto_assign::field_text(*row.field, "direction", "") == "Write" ? "Output" : "Input";
}

// Table row r shows _rows[r], and Auto-Fill and Apply rely on that pairing to get from a cell to
// its field. Sorting the table or inserting rows on one side only would write tags to the wrong
// fields.
void AutoAssignTagsDialog::_populate() {
    // The earlier setting is remembered and put back at the end, so a caller that had already
    // switched repainting off keeps it off.
    const bool updates = _table->updatesEnabled();
    _table->setUpdatesEnabled(false);
    _table->setRowCount(static_cast<int>(_rows.size()));
    for (int r = 0; r < _table->rowCount(); ++r) {
        const AutoAssignRow& row = _rows[static_cast<std::size_t>(r)];
        _table->setItem(r, TABLE, read_only_item(row.table_name));
        _table->setItem(r, FIELD, read_only_item(_row_field_label(row)));
        _table->setItem(r, DIRECTION, read_only_item(auto_assign::field_text(*row.field, "direction", "Read")));
        _table->setItem(r, DATA_TYPE, read_only_item(auto_assign::field_text(*row.field, "data_type", "BOOL")));
        // Made directly instead of through read_only_item, because this cell has to keep the
        // editable flag for its drop-down to open.
        auto* assign = new QTableWidgetItem(to_qstring(_row_current_assign_direction(row)));
        assign->setToolTip(ASSIGN_TOOLTIP);
        _table->setItem(r, ASSIGN_AS, assign);
        _set_mapped_tag_cell(r, _row_current_mapped_tag(row));
    }
    _table->setUpdatesEnabled(updates);
}

// Puts in a fresh item each time, so no stored name from the previous one stays behind. setItem
// deletes the item it replaces, so a pointer to the old cell must not be kept across this call.
void AutoAssignTagsDialog::_set_mapped_tag_cell(int row, const std::string& text) {
    auto* cell = new QTableWidgetItem;
    show_stored_name(*cell, text);  // shown as the tag panel shows it, the name kept beside
    _table->setItem(row, MAPPED_TAG, cell);
}

void AutoAssignTagsDialog::_open_tag_browser(int row, int col) {
    // Double-clicks arrive here from every column, so all but Mapped Tag are turned away.
    if (col != MAPPED_TAG || row < 0 || row >= _table->rowCount()) return;
    TagBrowserDialog browser(_available_tags, this, {}, to_qstring(_row_mapped_tag(row)));
    if (prompts.run_modal(&browser) != QDialog::Accepted) return;
    // Accepting the browser without a choice leaves the cell as it was; clearing a tag is left to
    // the clear actions.
    if (browser.selected().isEmpty()) return;
    _set_mapped_tag_cell(row, to_std(browser.selected()));
}

// The selection lists cells, not rows, so duplicates must go: cells in rows 4, 2 and 2 become 2,
// 4. With nothing selected the current row stands in, and the result is empty only when there is
// no current row either.
std::vector<int> AutoAssignTagsDialog::_selected_rows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : _table->selectionModel()->selectedIndexes()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty() && _table->currentRow() >= 0) rows.push_back(_table->currentRow());
    return rows;
}

void AutoAssignTagsDialog::_clear_selected_mapped_tags() {
    // Only the table: the field maps change on Apply, as if the text had been erased by hand.
    for (const int r : _selected_rows()) _set_mapped_tag_cell(r, std::string());
}

// Builds the menu without showing it, and returns nullptr when the position is over no cell. A
// right-click inside the selection keeps all its rows, while one outside makes the clicked cell
// the selection first.
std::unique_ptr<QMenu> AutoAssignTagsDialog::_context_menu_at(const QPoint& pos) {
    const QModelIndex index = _table->indexAt(pos);
    if (!index.isValid()) return nullptr;
    const int row = index.row();
    std::vector<int> rows = _selected_rows();
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
        // The clicked cell alone, whatever modifier keys are down: a held Ctrl would add it.
        _table->setCurrentCell(row, index.column(), QItemSelectionModel::ClearAndSelect);
        // Read again because the selection has just changed; the menu text and the enabled state
        // below depend on the new rows.
        rows = _selected_rows();
    }
    // The table is the menu's parent, but the unique_ptr deletes it first, and a destroyed QObject
    // removes itself from its parent, so it is not deleted twice.
    auto menu = std::make_unique<QMenu>(_table);
    const QString clear_text = rows.size() <= 1 ? QStringLiteral("Clear Mapped Tag")
                                                : QStringLiteral("Clear Mapped Tag (%1 rows)").arg(rows.size());
    QAction* clear = menu->addAction(clear_text);
    // Clearing is offered when at least one of the rows has a tag; over blank rows alone the entry
    // is greyed out.
    clear->setEnabled(std::any_of(rows.begin(), rows.end(), [this](int r) { return !_row_mapped_tag(r).empty(); }));
    // This action reads the selection afresh when it is triggered, whereas Browse keeps the
    // clicked row and so fills just that one, however many are selected.
    connect(clear, &QAction::triggered, this, [this] { _clear_selected_mapped_tags(); });
    QAction* browse = menu->addAction(QStringLiteral("Browse Tag\u2026"));
    connect(browse, &QAction::triggered, this, [this, row] { _open_tag_browser(row, MAPPED_TAG); });
    return menu;
}

void AutoAssignTagsDialog::_show_table_context_menu(const QPoint& pos) {
    // The position is relative to the viewport, as indexAt expects, so the viewport also maps it
    // to the screen; mapping from the table itself would be off by the header. exec blocks until
    // the menu closes, which keeps the menu alive long enough.
    if (auto menu = _context_menu_at(pos)) menu->exec(_table->viewport()->mapToGlobal(pos));
}

// While a cell editor is open the keys are left alone, so that they erase characters there and not
// whole mappings. Returning true keeps a handled key from reaching the table.
bool AutoAssignTagsDialog::eventFilter(QObject* obj, QEvent* event) {
    if (obj == _table && event->type() == QEvent::KeyPress && !_table->editing()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            _clear_selected_mapped_tags();
            return true;
        }
    }
    return QDialog::eventFilter(obj, event);
}

}  // namespace velquor
