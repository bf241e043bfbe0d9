/*
 * Builds a form over a JSON array of entries and writes widget edits straight into the current
 * one, whose index is _cur. Selecting a list row reloads the form through _on_select with _loading
 * raised, so that the signals fired by the filling are not taken for edits. Real edits go through
 * _set or the mapping handlers, which store the value and raise changed. Table lists, column lists
 * and test reads are sent with probe and come back through _watcher to an _on_ handler, by which
 * time the selection may have moved. Cell mode and row mode share the form and differ in the parts
 * shown.
 */
#include "hmi/sql/sql_cell_access_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "session/sql/sql_cell_access.h"
#include "hmi/tags/tag_browser_dialog.h"
#include "hmi/qt_text.h"

namespace velquor::sql {

namespace sca = sql_cell_access;

namespace {

const QString NO_CONNECTION_TEXT = QStringLiteral("Pick a connection first (Project → SQL Connections…).");

QString q(const std::string& s) { return QString::fromStdString(s); }

// A missing member reads as empty text, so callers need no separate check for a key that an entry
// lacks.
std::string member_text(const Json& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : value_to_text(*it);
}

// Only a JSON true counts: a missing member, the number 1 and the text "true" give false.
bool member_true(const Json& map, const char* key) {
    auto it = map.find(key);
    return it != map.end() && *it == true;
}

void show_status(QLabel* label, const char* style, const QString& text) {
    label->setStyleSheet(QString::fromUtf8(style));
    label->setText(text);
}

// The drop-down list of an editable box replaced, its typed text kept.
void refill_keeping_text(QComboBox* box, const QStringList& names) {
    // Clearing the box also clears its edit text, and adding names to an empty box selects the
    // first one. The typed text is therefore saved before and put back after, and the blocker
    // keeps these passing values from reaching the currentTextChanged handlers.
    const QSignalBlocker block(box);
    const QString typed = box->currentText();
    box->clear();
    box->addItems(names);
    box->setEditText(typed);
}

// An entry's mappings, an empty list when there is no entry or no list.
const Json& mappings_of(const Json* entry) {
    // The function returns a reference, so the empty list has to outlive the call; a local array
    // would leave the caller with a dangling one.
    static const Json none = Json::array();
    if (!entry) return none;
    auto it = entry->find("mappings");
    return it != entry->end() && it->is_array() ? *it : none;
}

// The key does double duty: it is the entry member that the row edits and the name under which
// _tag_row files the row's widgets.
struct TagRowSpec {
    const char* label;
    const char* key;
    const char* tooltip;
};
// The array order is the display order. column_tag is absent because its row sits in the database
// group, next to the column that it overrides.
const std::array<TagRowSpec, 7> PLC_TAG_ROWS = {{
    {"Row ID Tag:", "row_id_tag", "Its value selects the row (Key Column = value)."},
    {"Value Tag:", "value_tag", "Read puts the cell here; Write stores this tag's value."},
    {"Read Trigger Tag:", "read_trigger_tag", "Rising edge (FALSE -> TRUE) = read the cell."},
    {"Write Trigger Tag:", "write_trigger_tag", "Rising edge (FALSE -> TRUE) = write the cell."},
    {"Read ACK Tag:", "read_ack_tag", "Optional. TRUE after a successful read."},
    {"Write ACK Tag:", "write_ack_tag", "Optional. TRUE after a successful write."},
    {"Error Tag:", "error_tag", "Optional BOOL. TRUE when the last read/write failed."},
}};

}  // namespace

// Takes 92 % of the free screen area, capped at 1040 x 900. On a 1366 x 768 area the width would
// be 1256 and is cut to 1040, while the height becomes 706. Without a screen the full size is
// used.
QSize cell_access_start_size(const std::optional<QSize>& available) {
    QSize size(1040, 900);
    if (available) {
        size.setWidth(std::min(1040, static_cast<int>(0.92 * available->width())));
        size.setHeight(std::min(900, static_cast<int>(0.92 * available->height())));
    }
    return size;
}

// Gives a cell value the form shown in the test status. Null becomes NULL, so that it can't be
// mistaken for an empty string, and booleans become True or False.
std::string test_value_form(const Json& v) {
    if (v.is_null()) return "NULL";
    if (v.is_string()) return py_repr_str(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // Floats must be caught before the is_number test, which is true for them as well and would
    // send them to dump instead.
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    if (v.is_number()) return v.dump();
    return v.dump();
}

// Cleans up the entries, builds the widgets, and only then calls _refresh_list. That order is
// needed because _refresh_list ends in _on_select, which touches widgets from each group of the
// form. The height is settled last, when the form has its content and its mode.
SqlCellAccessDialog::SqlCellAccessDialog(Json& entries, const Json& connections, TagSource tag_source,
                                         QWidget* parent)
    : QDialog(parent), _entries(entries), _conns(connections), _tag_source(std::move(tag_source)), _watcher(this) {
    setWindowTitle(QStringLiteral("SQL Cell / Row Access"));
    setMinimumSize(900, 560);
    std::optional<QSize> available;
    if (QScreen* s = screen()) available = s->availableGeometry().size();
    resize(cell_access_start_size(available));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setStyleSheet(panel_style());

    // Anything other than an array is replaced by an empty one, since the rest of the class
    // indexes, appends and erases by position. Neither this nor the normalising below raises
    // changed.
    if (!_entries.is_array()) _entries = Json::array();
    for (Json& entry : _entries) sca::normalize(entry);

    auto* root = new QVBoxLayout(this);
    root->addWidget(hint(QStringLiteral(
        "Read or write a SQL Server table from the PLC. The row is the one whose Key Column equals the Row ID "
        "Tag's value. Single cell: one column <-> the Value Tag. Whole row: every mapped column <-> its own tag, in "
        "one query. A rising edge on Read Trigger reads; on Write Trigger it writes. The ACK tag goes TRUE when it "
        "worked and back to FALSE when the trigger drops; the Error tag goes TRUE when it didn't.")));

    auto* split = new QSplitter(Qt::Horizontal);
    // The buttons come back in the order of the captions, which is what the indices 0 to 2 in the
    // connections rely on.
    auto [column, list, buttons] =
        side_list({QStringLiteral("Add"), QStringLiteral("Duplicate"), QStringLiteral("Delete")});
    _list = list;
    connect(buttons[0], &QPushButton::clicked, this, [this] { _add(); });
    connect(buttons[1], &QPushButton::clicked, this, [this] { _duplicate(); });
    connect(buttons[2], &QPushButton::clicked, this, [this] { _delete(); });
    connect(_list, &QListWidget::currentItemChanged, this, [this] { _on_select(); });
    // This signal reports changes to an item's text as well as its tick, so code here that alters
    // items blocks the list's signals first.
    connect(_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { _on_item_checked(item); });
    split->addWidget(column);

    _right = new QWidget;
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(_right);
    split->addWidget(scroll);
    split->setSizes({230, 790});
    root->addWidget(split, 1);

    root->addLayout(close_row(this));

    // 1. Database
    auto* box_db = new QGroupBox(QStringLiteral("1. Database"));
    _f_db = new QFormLayout(box_db);
    _name = new QLineEdit;
    _name->setStyleSheet(QString::fromUtf8(EDIT_SS));
    connect(_name, &QLineEdit::textChanged, this, [this](const QString& t) { _on_name_changed(t); });
    _f_db->addRow(QStringLiteral("Name:"), _name);
    _enabled = new QCheckBox(QStringLiteral("Enabled"));
    connect(_enabled, &QCheckBox::toggled, this, [this](bool on) { _on_enabled_toggled(on); });
    _f_db->addRow(QString(), _enabled);
    _conn = new QComboBox;
    connect(_conn, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { _set("connection", t.toStdString()); });
    _f_db->addRow(QStringLiteral("Connection:"), _conn);
    _table = _editable_combo(QStringLiteral("e.g. dbo.Orders"));
    _btn_tables = new QPushButton(QStringLiteral("Load Tables"));
    connect(_btn_tables, &QPushButton::clicked, this, [this] { _load_tables(); });
    _f_db->addRow(QStringLiteral("Table:"), _with_button(_table, _btn_tables));
    _key = _editable_combo(QStringLiteral("column that identifies the row, e.g. OrderID"));
    _btn_cols = new QPushButton(QStringLiteral("Load Columns"));
    connect(_btn_cols, &QPushButton::clicked, this, [this] { _load_columns(); });
    _f_db->addRow(QStringLiteral("Key Column:"), _with_button(_key, _btn_cols));
    // The items are added before the signal is connected. The first addItem moves the index from
    // -1 to 0, and a handler running then would reach _box_map and _f_tags before they exist.
    _mode = new QComboBox;
    // The item data holds the mode constant that is stored in the entry. _on_select picks the item
    // by position, though, so cell must stay at index 0 and row at index 1.
    _mode->addItem(QStringLiteral("Single cell (one column <-> Value Tag)"), q(std::string(sca::MODE_CELL)));
    _mode->addItem(QStringLiteral("Whole row (map columns to tags)"), q(std::string(sca::MODE_ROW)));
    connect(_mode, &QComboBox::currentIndexChanged, this, [this] { _on_mode_changed(); });
    _f_db->addRow(QStringLiteral("Access:"), _mode);
    _column = _editable_combo(QStringLiteral("column to read/write, e.g. Qty"));
    _f_db->addRow(QStringLiteral("Column:"), _column);
    // The three boxes store trimmed text in the entry, while the box itself keeps what was typed,
    // blanks included.
    for (auto [box, key] : {std::pair{_table, "table"}, std::pair{_key, "key_column"}, std::pair{_column, "column"}}) {
        connect(box, &QComboBox::currentTextChanged, this,
                [this, key = std::string(key)](const QString& t) { _set(key, t.trimmed().toStdString()); });
    }
    _tag_row(_f_db, QStringLiteral("Column Tag:"), "column_tag",
             QStringLiteral("Optional. A STRING tag holding the column name -- overrides Column, so the PLC can "
                            "choose the column at run time."));
    _insert = new QCheckBox(QStringLiteral("Write adds a new row when the Row ID isn't found"));
    connect(_insert, &QCheckBox::toggled, this, [this](bool on) { _set("insert_if_missing", on); });
    _f_db->addRow(QString(), _insert);
    _db_status = new QLabel;
    _db_status->setWordWrap(true);
    _f_db->addRow(_db_status);

    // Column mapping (whole row)
    _box_map = new QGroupBox(QStringLiteral("Column Mapping (whole row)"));
    auto* map_layout = new QVBoxLayout(_box_map);
    _map_table = new QTableWidget(0, 4);
    _map_table->setHorizontalHeaderLabels(
        {QStringLiteral("SQL Column"), QStringLiteral("Tag"), QStringLiteral("Read"), QStringLiteral("Write")});
    QHeaderView* header = _map_table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    _map_table->verticalHeader()->setVisible(false);
    _map_table->verticalHeader()->setDefaultSectionSize(24);
    _map_table->setStyleSheet(QStringLiteral("background:#ffffff;"));
    _map_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _map_table->setMinimumHeight(200);
    _map_table->setToolTip(QStringLiteral(
        "Double-click a Tag cell to browse tags. Read = the column's value goes into the tag; Write = the tag's "
        "value goes into the column (never for the Key Column)."));
    // Filling the table changes items too; _on_map_item_changed tells that from a user's edit by
    // the _loading flag.
    connect(_map_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { _on_map_item_changed(item); });
    connect(_map_table, &QTableWidget::cellDoubleClicked, this,
            [this](int r, int c) { _on_map_double_clicked(r, c); });
    map_layout->addWidget(_map_table, 1);
    auto* map_buttons = new QHBoxLayout;
    const std::array<std::tuple<QString, QString, std::function<void()>>, 4> map_actions = {{
        {QStringLiteral("Map All Columns"),
         QStringLiteral("Add a row for every column of the table not mapped yet (loads the columns if needed)."),
         [this] { _map_all_columns(); }},
        {QStringLiteral("Match Tags…"),
         QStringLiteral("Fill empty Tag cells with existing tags named <prefix><column>, e.g. prefix Recipe1. + "
                        "column Qty = Recipe1.Qty."),
         [this] { _match_tags(); }},
        {QStringLiteral("Add"), QStringLiteral("Add an empty mapping row."), [this] { _map_add(); }},
        {QStringLiteral("Remove"), QStringLiteral("Remove the selected mapping rows."), [this] { _map_remove(); }},
    }};
    for (const auto& [text, tip, action] : map_actions) {
        auto* b = new QPushButton(text);
        b->setToolTip(tip);
        // map_actions is a local of the constructor, so the connection holds its own copy of the
        // action to call later.
        connect(b, &QPushButton::clicked, this, [action] { action(); });
        map_buttons->addWidget(b);
    }
    map_buttons->addStretch();
    map_layout->addLayout(map_buttons);

    // 2. PLC Tags
    auto* box_tags = new QGroupBox(QStringLiteral("2. PLC Tags"));
    _f_tags = new QFormLayout(box_tags);
    for (const TagRowSpec& row : PLC_TAG_ROWS)
        _tag_row(_f_tags, QString::fromUtf8(row.label), row.key, QString::fromUtf8(row.tooltip));

    // 3. Test
    auto* box_test = new QGroupBox(QStringLiteral("3. Test (no PLC needed)"));
    auto* test_row = new QHBoxLayout(box_test);
    test_row->addWidget(new QLabel(QStringLiteral("Row ID:")));
    _test_id = new QLineEdit;
    _test_id->setStyleSheet(QString::fromUtf8(EDIT_SS));
    _test_id->setPlaceholderText(QStringLiteral("a Key Column value"));
    test_row->addWidget(_test_id, 1);
    _btn_test = new QPushButton(QStringLiteral("Test Read"));
    connect(_btn_test, &QPushButton::clicked, this, [this] { _test_read(); });
    test_row->addWidget(_btn_test);
    _test_status = new QLabel;
    _test_status->setWordWrap(true);
    test_row->addWidget(_test_status, 2);

    _rl = new QVBoxLayout(_right);
    _rl->setContentsMargins(0, 0, 0, 0);
    _rl->addWidget(box_db, 0);
    _rl->addWidget(_box_map, 1);
    _rl->addWidget(box_tags, 0);
    _rl->addWidget(box_test, 0);
    // Four widgets occupy the indices 0 to 3, so the count taken here, 4, is the index of the
    // stretch added next. _apply_mode_visibility needs it to switch that stretch on and off.
    _stretch_index = _rl->count();
    _rl->addStretch();

    _refresh_list();
    // No taller than the form needs: a single cell's form is short, and the rest would stand
    // empty below it. The scroll area's own hint is capped, so the form's is taken instead.
    const int form_height = std::max(_right->sizeHint().height(), column->sizeHint().height());
    // Swaps the splitter's capped hint for the real form height. With a dialog hint of 500, of
    // which the splitter takes 300, and a form of 640, the result is 840.
    const int needed = root->sizeHint().height() - split->sizeHint().height() + form_height;
    // The dialog can shrink here but not grow, as the upper bound is its present height. The
    // minimum size was set before the first resize, so height() is at least 560 and the bounds of
    // clamp stay in order.
    resize(width(), std::clamp(needed, minimumHeight(), height()));
}

// ---- Widget makers -------------------------------------------------------------------------------

QComboBox* SqlCellAccessDialog::_editable_combo(const QString& placeholder) {
    auto* box = new QComboBox;
    box->setEditable(true);
    // Pressing Enter on typed text must not add it to the drop-down, which is meant to hold just
    // the names loaded from the database.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->lineEdit()->setPlaceholderText(placeholder);
    box->setStyleSheet(QStringLiteral("QComboBox { background:#ffffff; }"));
    return box;
}

// Returns the wrapping widget, and it is this wrapper that QFormLayout knows as the row's field.
// Hiding a row therefore takes the wrapper, not the edit inside it. The layout reparents both
// widgets to the wrapper.
QWidget* SqlCellAccessDialog::_with_button(QWidget* widget, QWidget* button) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget, 1);
    layout->addWidget(button);
    return row;
}

// Builds one tag row and registers it under its key in two maps. _on_select walks _tag_edits to
// fill the edits, so a row made here needs no loading code of its own. Text changes are stored by
// way of name_shown_in, the counterpart of show_stored_name, instead of the raw text.
void SqlCellAccessDialog::_tag_row(QFormLayout* form, const QString& label, const std::string& key,
                                   const QString& tooltip) {
    auto* edit = new QLineEdit;
    edit->setStyleSheet(QString::fromUtf8(EDIT_SS));
    edit->setToolTip(tooltip);
    edit->setPlaceholderText(tag_placeholder(key));
    connect(edit, &QLineEdit::textChanged, this, [this, key, edit] { _set(key, name_shown_in(*edit, true)); });
    auto* browse = new QPushButton(QStringLiteral("…"));
    browse->setFixedWidth(28);
    connect(browse, &QPushButton::clicked, this, [this, edit] { _browse(edit); });
    _tag_edits[key] = edit;
    QWidget* row = _with_button(edit, browse);
    // _apply_mode_visibility fetches "column_tag" and "value_tag" from this map with at(), which
    // throws if a key was not registered.
    _tag_row_widgets[key] = row;
    form->addRow(label, row);
}

// Asks the source anew on each call, so tags created while the dialog is open can be picked up. No
// source, or a source that returns something other than an array, counts as no tags.
Json SqlCellAccessDialog::_tags() const {
    if (!_tag_source) return Json::array();
    Json tags = _tag_source();
    return tags.is_array() ? tags : Json::array();
}

// Cancelling and accepting without a selection both give nullopt, which callers take as "leave the
// tag as it is".
std::optional<QString> SqlCellAccessDialog::_pick_tag(const QString& current) {
    TagBrowserDialog browser(_tags(), this, {}, current);
    if (prompts.run_modal(&browser) != QDialog::Accepted || browser.selected().isEmpty()) return std::nullopt;
    return browser.selected();
}

// Nothing is stored here directly: the new text fires the edit's textChanged, and the connection
// made in _tag_row passes it to _set.
void SqlCellAccessDialog::_browse(QLineEdit* edit) {
    if (auto picked = _pick_tag(to_qstring(name_shown_in(*edit, true)))) show_stored_name(*edit, to_std(*picked));
}

// ---- Entry list ----------------------------------------------------------------------------------

Json* SqlCellAccessDialog::_current_entry() {
    // Null when nothing is selected or the index has run past the array. The pointer refers into
    // _entries, so it must not be used after an entry is added or erased.
    if (!_cur || *_cur >= _entries.size()) return nullptr;
    return &_entries[*_cur];
}

const Json* SqlCellAccessDialog::_current_entry() const {
    if (!_cur || *_cur >= _entries.size()) return nullptr;
    return &_entries[*_cur];
}

// Rebuilds the list from _entries so that list row i stands for entry i, a match that the
// row-based handlers depend on. The given row is then selected, or the first one if none is given.
void SqlCellAccessDialog::_refresh_list(std::optional<int> select_index) {
    {
        // Blocked for the rebuild alone: clearing the list would otherwise report a new current
        // item while rows and entries don't match.
        const QSignalBlocker block(_list);
        _list->clear();
        for (const Json& entry : _entries) {
            auto* item = new QListWidgetItem(q(member_text(entry, "name")));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(member_true(entry, "enabled") ? Qt::Checked : Qt::Unchecked);
            _list->addItem(item);
        }
    }
    if (!_entries.empty()) {
        const int last = static_cast<int>(_entries.size()) - 1;
        // The clamp covers a row that no longer exists. After the last of five entries is deleted,
        // row 4 is asked for and row 3 is selected.
        _list->setCurrentRow(std::clamp(select_index.value_or(0), 0, last));
    }
    // An empty list fires no selection signal, so the form has to be reset by hand. When
    // setCurrentRow has fired one, this merely loads the same entry again.
    _on_select();
}

// The user can tick an item that isn't selected, so the entry is found from the item's own row and
// not from _cur.
void SqlCellAccessDialog::_on_item_checked(QListWidgetItem* item) {
    const int row = _list->row(item);
    if (row < 0 || row >= static_cast<int>(_entries.size())) return;
    const bool on = item->checkState() == Qt::Checked;
    Json& entry = _entries[static_cast<std::size_t>(row)];
    auto it = entry.find("enabled");
    // itemChanged also arrives for changes other than the tick; without this test they would mark
    // the entries as changed.
    if (it != entry.end() && *it == on) return;
    entry["enabled"] = on;
    changed = true;
    // The form shows the current entry, so its checkbox follows only when that entry was ticked.
    // _loading keeps the toggled signal from writing the value back and touching the list again.
    if (_cur && *_cur == static_cast<std::size_t>(row)) {
        _loading = true;
        _enabled->setChecked(on);
        _loading = false;
    }
}

void SqlCellAccessDialog::_on_enabled_toggled(bool on) {
    _set("enabled", on);
    const int row = _list->currentRow();
    // During loading the list already shows the right tick. After a real edit it is updated with
    // signals blocked, or _on_item_checked would run in turn.
    if (_loading || row < 0 || row >= _list->count()) return;
    const QSignalBlocker block(_list);
    _list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// ---- Entry editing -------------------------------------------------------------------------------

void SqlCellAccessDialog::_on_select() {
    // _cur is renewed from the list first, because the code below and the setters it triggers find
    // the entry through it.
    const int row = _list->currentRow();
    _cur = (row >= 0 && row < static_cast<int>(_entries.size())) ? std::optional<std::size_t>(row) : std::nullopt;
    _right->setEnabled(_cur.has_value());
    // A copy, so the fields are filled from one fixed state. With nothing selected, a fresh entry
    // supplies defaults and the form is shown disabled.
    const Json shown = _cur ? _entries[*_cur] : sca::new_entry(0);

    // Setting the widgets fires the same signals as typing. Until the flag drops, _set ignores
    // them; without it, the clearing of _conn alone would overwrite the stored connection with an
    // empty name.
    _loading = true;
    _name->setText(_cur ? q(member_text(shown, "name")) : QString());
    _enabled->setChecked(member_true(shown, "enabled"));
    _conn->clear();
    for (auto it = _conns.begin(); it != _conns.end(); ++it) _conn->addItem(q(it.key()));
    const std::string conn = member_text(shown, "connection");
    // A stored connection that has since been removed or renamed is still added to the box, so
    // that opening the entry neither hides nor replaces its name.
    if (!conn.empty() && _conn->findText(q(conn), Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) _conn->addItem(q(conn));
    if (!conn.empty()) _conn->setCurrentIndex(_conn->findText(q(conn), Qt::MatchExactly | Qt::MatchCaseSensitive));
    else _conn->setCurrentIndex(_conn->count() > 0 ? 0 : -1);
    for (auto [box, key] : {std::pair{_table, "table"}, std::pair{_key, "key_column"}, std::pair{_column, "column"}}) {
        // This also drops the names loaded while another entry was shown, as they may belong to a
        // different table or connection.
        box->clear();
        box->setEditText(q(member_text(shown, key)));
    }
    _insert->setChecked(member_true(shown, "insert_if_missing"));
    for (auto& [key, edit] : _tag_edits) show_stored_name(*edit, member_text(shown, key.c_str()));
    _mode->setCurrentIndex(sca::is_row_mode(shown) ? 1 : 0);
    _fill_map_table();
    // With connections present the text is empty, which wipes the message left by the previous
    // entry.
    show_status(_db_status, ERR_SS,
                _conns.empty() ? QStringLiteral("No SQL connections yet -- add one in Project → SQL Connections…")
                               : QString());
    _test_status->clear();
    _loading = false;
    // Called explicitly because setCurrentIndex fires nothing when the mode is the same as before,
    // as on the first load of a single cell entry.
    _apply_mode_visibility();

    // The box shows the first connection for an entry that has none, so that name is stored to
    // match what the user sees. It has to follow the lowering of _loading, or _set would drop it,
    // and it does raise changed.
    if (_cur && conn.empty() && !_conns.empty()) _set("connection", _conn->currentText().toStdString());
}

// The common way in for plain fields. It does nothing while loading or without a current entry,
// and an equal value leaves changed alone. A member that is missing is created, even when the new
// value is empty.
void SqlCellAccessDialog::_set(const std::string& key, const Json& value) {
    Json* entry = _current_entry();
    if (_loading || !entry) return;
    auto it = entry->find(key);
    if (it != entry->end() && *it == value) return;
    (*entry)[key] = value;
    changed = true;
}

void SqlCellAccessDialog::_on_name_changed(const QString& text) {
    _set("name", text.toStdString());
    const int row = _list->currentRow();
    if (_loading || row < 0 || row >= _list->count()) return;
    // The list item is renamed with signals blocked, since itemChanged would otherwise call
    // _on_item_checked for a mere change of text.
    const QSignalBlocker block(_list);
    _list->item(row)->setText(text);
}

// One more than the highest id in use: ids 3 and 7 and an entry without one give 8, and an empty
// list gives 1. Gaps are not filled, but the id of a deleted entry is given out again if it was
// the highest.
std::int64_t SqlCellAccessDialog::_next_id() const {
    std::optional<std::int64_t> top;
    for (const Json& entry : _entries) {
        auto it = entry.find("cell_id");
        // An id that reads as no number counts as 0, like a missing one.
        const std::int64_t id = it == entry.end() ? 0 : value_to_int(*it).value_or(0);
        // The first id seeds the maximum in place of 0, so a list holding just -5 yields -5 here
        // and -4 as the next id.
        top = std::max(top.value_or(id), id);
    }
    return top.value_or(0) + 1;
}

void SqlCellAccessDialog::_add() {
    Json entry = sca::new_entry(_next_id());
    // Takes the first connection up front, the same one that _on_select would otherwise fill in
    // for an entry without a connection.
    if (!_conns.empty()) entry["connection"] = _conns.begin().key();
    _entries.push_back(std::move(entry));
    changed = true;
    _refresh_list(static_cast<int>(_entries.size()) - 1);
    _name->setFocus();
    _name->selectAll();
}

void SqlCellAccessDialog::_duplicate() {
    const Json* source = _current_entry();
    if (!source) return;
    // Copied before the array grows, because push_back may move the entries and leave source
    // pointing at freed memory.
    Json copy = *source;
    copy["cell_id"] = _next_id();
    copy["name"] = member_text(*source, "name") + " (copy)";
    // Trigger and ACK tags are blanked so that the copy doesn't act on the same edges as its
    // source or report into the same ACK tags. The other tags, the error tag among them, are
    // carried over.
    for (const char* key : {"read_trigger_tag", "write_trigger_tag", "read_ack_tag", "write_ack_tag"}) copy[key] = "";
    _entries.push_back(std::move(copy));
    changed = true;
    _refresh_list(static_cast<int>(_entries.size()) - 1);
}

void SqlCellAccessDialog::_delete() {
    const int row = _list->currentRow();
    if (row < 0 || row >= static_cast<int>(_entries.size())) return;
    const std::string name = member_text(_entries[static_cast<std::size_t>(row)], "name");
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete SQL Cell Access"),
                            QStringLiteral("Delete \"%1\"?").arg(shown_name(name)), {}, {}))
        return;
    _entries.erase(static_cast<std::size_t>(row));
    changed = true;
    // The entry after the deleted one has moved up into this row, so the selection passes to it,
    // or to the new last entry at the end of the list.
    _refresh_list(row);
}

// ---- Table and column loading --------------------------------------------------------------------

std::optional<Json> SqlCellAccessDialog::_conn_cfg(QLabel* status_label) const {
    // Looks up the name shown in the box. A name kept from a removed connection has no match here,
    // in which case the message goes to the label of the action that asked and the caller stops.
    auto it = _conns.find(_conn->currentText().toStdString());
    if (it != _conns.end()) return *it;
    show_status(status_label, ERR_SS, NO_CONNECTION_TEXT);
    return std::nullopt;
}

void SqlCellAccessDialog::_busy(QLabel* label, const QString& text) { show_status(label, INFO_SS, text); }

void SqlCellAccessDialog::_load_tables() {
    std::optional<Json> cfg = _conn_cfg(_db_status);
    if (!cfg) return;
    _busy(_db_status, QStringLiteral("Loading tables…"));
    // Stays disabled until _on_tables runs, so a second click can't start another load while one
    // is under way.
    _btn_tables->setEnabled(false);
    _watcher.watch(probe(*cfg, TABLES_QUERY, {}),
                   [this](std::optional<logic::SqlResult> result, std::string err) { _on_tables(result, err); });
}

void SqlCellAccessDialog::_on_tables(const std::optional<logic::SqlResult>& result, const std::string& err) {
    // Comes before the error return, or a failed load would leave the button disabled.
    _btn_tables->setEnabled(true);
    if (!err.empty()) {
        show_status(_db_status, ERR_SS, QStringLiteral("Load Tables failed: ") + q(err));
        return;
    }
    QStringList names;
    if (result) {
        names.reserve(static_cast<qsizetype>(result->rows.size()));
        for (const std::vector<logic::SqlValue>& row : result->rows) {
            // The first two columns are joined as schema and table, so "dbo" and "Orders" become
            // "dbo.Orders". A row that is too short gives an empty part instead of an access past
            // its end.
            const std::string schema = row.size() > 0 ? sql_value_text(row[0]) : std::string();
            const std::string table = row.size() > 1 ? sql_value_text(row[1]) : std::string();
            names << q(schema + "." + table);
        }
    }
    const bool was_empty = _table->currentText().isEmpty();
    _loading = true;
    refill_keeping_text(_table, names);
    _loading = false;
    show_status(_db_status, OK_SS, QStringLiteral("%1 tables -- pick one from the Table list.").arg(names.size()));
    // The list opens by itself only if no table was entered yet; an existing choice is not
    // disturbed.
    if (was_empty) _table->showPopup();
}

// Names where a set of columns comes from: connection and trimmed table text. _load_columns
// records it with the request, and _map_all_columns compares it with the form's present state.
std::pair<std::string, std::string> SqlCellAccessDialog::_columns_source() const {
    return {_conn->currentText().toStdString(), _table->currentText().trimmed().toStdString()};
}

void SqlCellAccessDialog::_load_columns() {
    std::optional<Json> cfg = _conn_cfg(_db_status);
    if (!cfg) return;
    std::string schema, table;
    try {
        // split_table throws when it can't get a table from the text. That ends the action with a
        // message before anything is sent.
        std::tie(schema, table) = sca::split_table(_table->currentText().toStdString());
    } catch (const sca::SqlCellAccessError&) {
        show_status(_db_status, ERR_SS, QStringLiteral("Enter or pick a Table first."));
        return;
    }
    std::string query = "SELECT COLUMN_NAME, DATA_TYPE FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = ?";
    std::vector<logic::SqlValue> params{table};
    // The schema narrows the search only when one was typed. "dbo.Orders" binds Orders and then
    // dbo, in the order of the two question marks, while "Orders" alone matches on the table name
    // in whichever schema.
    if (!schema.empty()) {
        query += " AND TABLE_SCHEMA = ?";
        params.emplace_back(schema);
    }
    query += " ORDER BY ORDINAL_POSITION";
    _busy(_db_status, QStringLiteral("Loading columns…"));
    _btn_cols->setEnabled(false);
    // The source is captured now and not read when the reply arrives, since the user may have
    // picked another table or connection by then.
    _watcher.watch(probe(*cfg, query, std::move(params)),
                   [this, source = _columns_source()](std::optional<logic::SqlResult> result, std::string err) {
                       _on_columns(result, err, source);
                   });
}

void SqlCellAccessDialog::_on_columns(const std::optional<logic::SqlResult>& result, const std::string& err,
                                      const std::pair<std::string, std::string>& loaded_for) {
    _btn_cols->setEnabled(true);
    if (!err.empty()) {
        // The pending mapping request is dropped on failure; otherwise a later click on Load
        // Columns would add mappings that nobody asked for.
        _map_after_load = false;
        show_status(_db_status, ERR_SS, QStringLiteral("Load Columns failed: ") + q(err));
        return;
    }
    std::vector<std::string> names;
    std::unordered_map<std::string, std::string> types;
    if (result) {
        for (const std::vector<logic::SqlValue>& row : result->rows) {
            if (row.empty()) continue;
            names.push_back(sql_value_text(row[0]));
            types[names.back()] = row.size() > 1 ? sql_value_text(row[1]) : std::string();
        }
    }
    if (names.empty()) {
        _map_after_load = false;
        show_status(_db_status, ERR_SS, QStringLiteral("No columns found -- check the Table name."));
        return;
    }
    QStringList shown;
    QStringList listed;
    for (const std::string& n : names) {
        shown << q(n);
        listed << q(n + " (" + types[n] + ")");
    }
    _loading = true;
    refill_keeping_text(_key, shown);
    refill_keeping_text(_column, shown);
    _loading = false;
    // The names are moved out here, so the two display lists have to be built from them
    // beforehand. Together with _loaded_for they form the cache that _map_all_columns uses.
    _loaded_columns = std::move(names);
    _loaded_for = loaded_for;
    show_status(_db_status, OK_SS, QStringLiteral("Columns: ") + listed.join(QStringLiteral(", ")));
    if (_map_after_load) {
        // Lowered before the call, because _map_all_columns raises it again and starts a new load
        // if the table or connection has changed since the request.
        _map_after_load = false;
        _map_all_columns();
    }
}

// ---- Test read -----------------------------------------------------------------------------------

void SqlCellAccessDialog::_test_read() {
    // Runs the entry's read statement straight against the database, with the typed Row ID in
    // place of the tag's value. Row mode and cell mode build different statements and have
    // separate reply handlers.
    std::optional<Json> cfg = _conn_cfg(_test_status);
    if (!cfg) return;
    const Json* entry = _current_entry();
    if (!entry) return;
    const std::string key = _test_id->text().trimmed().toStdString();
    const std::string column = member_text(*entry, "column");
    if (key.empty()) {
        show_status(_test_status, ERR_SS, QStringLiteral("Enter a Row ID value."));
        return;
    }
    if (sca::is_row_mode(*entry)) {
        sca::SqlRowRead read;
        try {
            read = sca::build_row_read(*entry, Json(key));
        } catch (const sca::SqlCellAccessError& e) {
            show_status(_test_status, ERR_SS, QStringLiteral("Table and Key Column must be set (%1).").arg(q(e.what())));
            return;
        }
        _busy(_test_status, QStringLiteral("Reading…"));
        _btn_test->setEnabled(false);
        // The column list and the Row ID travel with the request, so the reply is labelled with
        // what was asked even if the mappings are edited in the meantime.
        _watcher.watch(probe(*cfg, read.text, std::move(read.params)),
                       [this, maps = std::move(read.columns), key](std::optional<logic::SqlResult> result,
                                                                   std::string err) {
                           _on_test_read_row(result, err, maps, key);
                       });
        return;
    }
    sca::SqlStatement read;
    try {
        // The column is the one stored in the entry's Column field, so a name supplied at run time
        // by the Column Tag plays no part in this test.
        read = sca::build_read(*entry, Json(key), column);
    } catch (const sca::SqlCellAccessError&) {
        show_status(_test_status, ERR_SS, QStringLiteral("Table, Key Column and Column must all be set."));
        return;
    }
    _busy(_test_status, QStringLiteral("Reading…"));
    _btn_test->setEnabled(false);
    _watcher.watch(probe(*cfg, read.text, std::move(read.params)),
                   [this, column, key](std::optional<logic::SqlResult> result, std::string err) {
                       _on_test_read(result, err, column, key);
                   });
}

QString SqlCellAccessDialog::_no_row_text(const std::string& key) const {
    // With the entry deleted meanwhile there is no Key Column to name.
    const Json* entry = _current_entry();
    const std::string key_column = entry ? member_text(*entry, "key_column") : std::string("the Key Column");
    // For key column OrderID and Row ID 42 this reads: No row with OrderID = "42".
    return q("No row with " + key_column + " = \"" + key + "\"");
}

void SqlCellAccessDialog::_on_test_read(const std::optional<logic::SqlResult>& result, const std::string& err,
                                        const std::string& column, const std::string& key) {
    _btn_test->setEnabled(true);
    // A missing result counts as a failure even without an error text, and the test also guards
    // the dereference below.
    if (!err.empty() || !result) {
        show_status(_test_status, ERR_SS, QStringLiteral("Failed: ") + q(err));
        return;
    }
    // "Not found" is kept apart from the value: a row that exists but holds null in the cell still
    // counts as a success and shows as "Qty = NULL".
    const auto [found, value] = sca::read_value(*result);
    if (!found) {
        show_status(_test_status, ERR_SS, _no_row_text(key));
        return;
    }
    show_status(_test_status, OK_SS, q(column + " = " + test_value_form(value)));
}

void SqlCellAccessDialog::_on_test_read_row(const std::optional<logic::SqlResult>& result, const std::string& err,
                                            const std::vector<std::pair<std::string, std::string>>& maps,
                                            const std::string& key) {
    _btn_test->setEnabled(true);
    if (!err.empty() || !result) {
        show_status(_test_status, ERR_SS, QStringLiteral("Failed: ") + q(err));
        return;
    }
    const auto [found, values] = sca::read_row(*result);
    if (!found) {
        show_status(_test_status, ERR_SS, _no_row_text(key));
        return;
    }
    std::string text;
    // Values are matched to columns by position, and min stops at the shorter list if the lengths
    // differ. Two columns give a line such as "Qty = 5 · Price = 2.5".
    for (std::size_t i = 0; i < std::min(maps.size(), values.size()); ++i) {
        if (i) text += "  \u00b7  ";
        text += maps[i].first + " = " + test_value_form(values[i]);
    }
    show_status(_test_status, OK_SS, q(text));
}

// ---- Access mode and mapping table ---------------------------------------------------------------

void SqlCellAccessDialog::_on_mode_changed() {
    _set("mode", _mode->currentData().toString().toStdString());
    _apply_mode_visibility();
}

// Row mode replaces the single column, its Column Tag and the Value Tag with the mapping table.
// Hiding a row leaves its stored value in the entry, so switching back brings it up again.
void SqlCellAccessDialog::_apply_mode_visibility() {
    const bool row = _mode->currentData().toString() == q(std::string(sca::MODE_ROW));
    _f_db->setRowVisible(_column, !row);
    _f_db->setRowVisible(_tag_row_widgets.at("column_tag"), !row);
    _f_tags->setRowVisible(_tag_row_widgets.at("value_tag"), !row);
    _box_map->setVisible(row);
    // In row mode the mapping table should get the spare height, so the trailing stretch is set to
    // 0. In cell mode that table is hidden and the stretch takes up the space, keeping the groups
    // at the top.
    _rl->setStretch(_stretch_index, row ? 0 : 1);
    _btn_test->setText(row ? QStringLiteral("Test Read Row") : QStringLiteral("Test Read"));
}

// Puts the flag back to what it was instead of lowering it. _on_select calls this in the middle of
// its own loading, and clearing the flag there would let the remaining fill count as edits.
void SqlCellAccessDialog::_fill_map_table() {
    const bool was_loading = _loading;
    _loading = true;
    _map_table->setRowCount(0);
    for (const Json& m : mappings_of(_current_entry())) _append_map_row(m);
    _loading = was_loading;
}

// Adds one table row for a mapping, including one that is not an object, which shows up blank.
// Skipping it would shift later rows away from their index in the array. Callers raise _loading
// first, as setting cells can fire itemChanged.
void SqlCellAccessDialog::_append_map_row(const Json& m) {
    const int r = _map_table->rowCount();
    _map_table->insertRow(r);
    // The conditional gives a temporary, either a copy of m or an empty object, and binding it to
    // the reference keeps it alive until the function ends.
    const Json& map = m.is_object() ? m : Json::object();
    _map_table->setItem(r, 0, new QTableWidgetItem(q(member_text(map, "column"))));
    auto* tag = new QTableWidgetItem;
    show_stored_name(*tag, member_text(map, "tag"));
    _map_table->setItem(r, 1, tag);
    for (auto [column, key] : {std::pair{2, "read"}, std::pair{3, "write"}}) {
        auto* item = new QTableWidgetItem;
        // Without the editable flag the cell can be ticked but not typed into, so a check state is
        // the sole thing a user can change in it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(member_true(map, key) ? Qt::Checked : Qt::Unchecked);
        _map_table->setItem(r, column, item);
    }
}

// Requires a current entry, which callers check first, as *_cur is used unchecked. A missing list
// is created without raising changed. A member of another type is left alone, which is why callers
// still test is_array.
Json& SqlCellAccessDialog::_mappings() {
    Json& entry = _entries[*_cur];
    if (!entry.contains("mappings")) entry["mappings"] = Json::array();
    return entry["mappings"];
}

void SqlCellAccessDialog::_on_map_item_changed(QTableWidgetItem* item) {
    if (_loading || !_current_entry()) return;
    const int r = item->row();
    const int c = item->column();
    Json& maps = _mappings();
    // Row and column come from the table and index the array directly, so both are checked first.
    // Columns run from 0 to 3, matching the keys below in header order.
    if (!maps.is_array() || r < 0 || r >= static_cast<int>(maps.size()) || c < 0 || c > 3) return;
    static const std::array<const char*, 4> keys = {"column", "tag", "read", "write"};
    // The cell decides the type stored: a boolean for Read and Write, the name from name_shown_in
    // for Tag, and trimmed text for SQL Column.
    const Json value = c >= 2   ? Json(item->checkState() == Qt::Checked)
                       : c == 1 ? Json(name_shown_in(*item, true))
                                : Json(item->text().trimmed().toStdString());
    Json& m = maps[static_cast<std::size_t>(r)];
    if (!m.is_object()) return;
    auto it = m.find(keys[static_cast<std::size_t>(c)]);
    if (it != m.end() && *it == value) return;
    m[keys[static_cast<std::size_t>(c)]] = value;
    changed = true;
}

void SqlCellAccessDialog::_on_map_double_clicked(int row, int column) {
    if (column != 1 || !_current_entry()) return;
    QTableWidgetItem* cell = _map_table->item(row, 1);
    auto picked = _pick_tag(cell ? to_qstring(name_shown_in(*cell, true)) : QString());
    if (!picked) return;
    // Changing an item that is already in the table fires itemChanged, so the existing cell is
    // stored by the usual handler.
    if (cell) {
        show_stored_name(*cell, to_std(*picked));
    } else {
        cell = new QTableWidgetItem;
        show_stored_name(*cell, to_std(*picked));
        _map_table->setItem(row, 1, cell);
        // The new item got its text before it joined the table, so it is stored explicitly. If
        // setItem has led to the handler as well, the second pass finds an equal value and does
        // nothing.
        _on_map_item_changed(cell);
    }
}

void SqlCellAccessDialog::_map_add() {
    if (!_current_entry()) return;
    Json& maps = _mappings();
    if (!maps.is_array()) return;
    maps.push_back(sca::new_mapping());
    changed = true;
    // The mapping is already in the array at this point, so the cells being set must not be
    // treated as edits to it.
    _loading = true;
    _append_map_row(maps.back());
    _loading = false;
    // Opens the SQL Column cell of the new row for typing, as that is the first thing to fill in.
    QTableWidgetItem* cell = _map_table->item(_map_table->rowCount() - 1, 0);
    _map_table->setCurrentItem(cell);
    _map_table->editItem(cell);
}

void SqlCellAccessDialog::_map_remove() {
    if (!_current_entry()) return;
    std::vector<int> rows = selected_rows(_map_table);
    Json& maps = _mappings();
    if (!maps.is_array()) return;
    // Erases from the back so that the earlier indices stay valid: for rows 1 and 3, index 3 goes
    // first and 1 still means the same mapping. This relies on selected_rows giving ascending
    // numbers.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && *it < static_cast<int>(maps.size())) maps.erase(static_cast<std::size_t>(*it));
    if (rows.empty()) return;
    changed = true;
    _fill_map_table();
}

void SqlCellAccessDialog::_map_all_columns() {
    if (!_current_entry()) return;
    // Columns loaded for another table or connection would be mapped into the wrong entry.
    if (_loaded_columns.empty() || _loaded_for != _columns_source()) {
        // Columns arrive later, so the wish to map them is noted and _on_columns calls this method
        // again once they are there.
        _map_after_load = true;
        _load_columns();
        return;
    }
    Json& maps = _mappings();
    if (!maps.is_array()) return;
    std::vector<std::string> mapped;
    // Names are compared in lower case, so a mapping for "qty" keeps "Qty" from being added again.
    // A mapping that isn't an object adds an empty name, which keeps the positions simple and
    // matches no named column.
    for (const Json& m : maps) mapped.push_back(py_lower(m.is_object() ? member_text(m, "column") : std::string()));
    const std::string key = py_lower(member_text(_entries[*_cur], "key_column"));
    int added = 0;
    for (const std::string& column : _loaded_columns) {
        const std::string lower = py_lower(column);
        if (std::find(mapped.begin(), mapped.end(), lower) != mapped.end()) continue;
        // Reading is on for an added column, and writing too unless it is the key column. With key
        // OrderID, "qty" already mapped and the columns OrderID, Qty and Note loaded, OrderID is
        // added without write and Note with it, so added ends at 2.
        maps.push_back(sca::new_mapping(column, "", true, lower != key));
        ++added;
    }
    if (added > 0) {
        changed = true;
        _fill_map_table();
    }
    show_status(_db_status, OK_SS,
                QStringLiteral("Added %1 column(s) to the mapping. Now fill in the tags (Match Tags… does it by name).")
                    .arg(added));
}

// Guesses the prefix from the first mapping that has both a tag and a column. Tag "Recipe1.Qty"
// with column "qty" ends alike in lower case, so 11 - 3 = 8 characters remain: "Recipe1.". If that
// first tag doesn't end in its column name, later mappings are not tried and the result is empty.
std::string SqlCellAccessDialog::_suggested_prefix() const {
    for (const Json& m : mappings_of(_current_entry())) {
        if (!m.is_object()) continue;
        const std::string tag = member_text(m, "tag");
        const std::string column = member_text(m, "column");
        if (tag.empty() || column.empty()) continue;
        const std::string lower_tag = py_lower(tag);
        const std::string lower_column = py_lower(column);
        // The length test must come first: with a tag shorter than the column, the unsigned
        // subtraction would wrap round and compare would throw.
        if (lower_tag.size() < lower_column.size() ||
            lower_tag.compare(lower_tag.size() - lower_column.size(), lower_column.size(), lower_column) != 0)
            return {};
        // Cut as many characters (not bytes) as the column has, so the prefix keeps its own case.
        return py_slice(tag, 0, static_cast<std::int64_t>(py_len(tag)) - static_cast<std::int64_t>(py_len(column)));
    }
    return {};
}

// A mapping that is not an object counts as untagged as well, since it can't hold a tag.
int SqlCellAccessDialog::_untagged_count() const {
    int n = 0;
    for (const Json& m : mappings_of(_current_entry()))
        if (!m.is_object() || member_text(m, "tag").empty()) ++n;
    return n;
}

void SqlCellAccessDialog::_match_tags() {
    // A non-empty list also shows that there is a current entry with a mappings array, which the
    // use of *_cur further down depends on.
    if (mappings_of(_current_entry()).empty()) return;
    std::vector<std::string> names;
    // The source may deliver objects with a name or bare values; both are reduced to plain names
    // for matching.
    for (const Json& tag : _tags()) names.push_back(tag.is_object() ? member_text(tag, "name") : value_to_text(tag));
    std::optional<QString> prefix = prompts.get_text(
        this, QStringLiteral("Match Tags"),
        QStringLiteral("Tag name = prefix + column name (case-insensitive).\n"
                       "E.g. prefix  Recipe1.  matches column Qty to tag Recipe1.Qty.\n"
                       "Leave empty to match tags named exactly like the columns.\n\nPrefix:"),
        q(_suggested_prefix()));
    // Cancelling ends here, whereas an empty prefix goes on and matches tags named exactly like
    // the columns.
    if (!prefix) return;
    const int n = sca::match_tags(_entries[*_cur]["mappings"], names, prefix->toStdString());
    if (n > 0) {
        changed = true;
        _fill_map_table();
    }
    QString text = QStringLiteral("Matched %1 tag(s).").arg(n);
    // Counted after matching, so it gives what is still open. With five untagged mappings and
    // three matches, the text reports 3 matched and 2 without a tag.
    if (const int k = _untagged_count(); k > 0) text += QStringLiteral(" %1 column(s) still have no tag.").arg(k);
    show_status(_db_status, n > 0 ? OK_SS : ERR_SS, text);
}

}  // namespace velquor::sql
