/*
 * Shows a JSON array of transfer records as table rows, row i being element i, and writes each
 * edit back into its record. Names and tags are item text and reach the record through itemChanged
 * or the tag browser; direction, trigger mode and enabled are cell widgets whose handlers keep the
 * row number they were built with. Adding and deleting therefore end in a full rebuild by
 * _refresh_table, which also renews the status text below the table. That text is worked out from
 * the tag names and two optional callables. No tag value is copied here.
 */
#include "hmi/data_dialogs/data_transfer_manager_dialog.h"

#include <algorithm>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/tag_value.h"
#include "logic/st/routine_calls.h"
#include "hmi/header_fit.h"
#include "hmi/qt_text.h"
#include "session/data/trigger_state.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

const char* const kTagTooltip = "Double-click to browse available tags";
const char* const kTriggerTooltip =
    "Double-click to browse available tags -- only used when Trigger Mode is \"Tag Trigger\"";


// The record key a tag column edits; null for the other columns.
const char* tag_key(int col) {
    if (col == DataTransferManagerDialog::_COL_TAG_A) return "tag_a";
    if (col == DataTransferManagerDialog::_COL_TAG_B) return "tag_b";
    if (col == DataTransferManagerDialog::_COL_TRIGGER_TAG) return "trigger_tag";
    return nullptr;
}

bool clearable(int col) {
    const auto& cols = DataTransferManagerDialog::_CLEARABLE_COLS;
    return std::find(cols.begin(), cols.end(), col) != cols.end();
}

// A source that is not set and an answer that is not an array both become an empty array, so
// callers loop over the result without testing it. The caller owns the returned list and may move
// elements out of it.
Json as_list(const DataTransferManagerDialog::TagSource& source) {
    Json list = source ? source() : Json::array();
    return list.is_array() ? list : Json::array();
}

}  // namespace

DataTransferManagerDialog::DataTransferManagerDialog(Json& transfers, TagSource tag_source, QWidget* parent,
                                                     TagSource structure_source, PairInfo pair_info)
    : QDialog(parent),
      _transfers(transfers),
      _tag_source(std::move(tag_source)),
      _structure_source(std::move(structure_source)),
      _pair_info(std::move(pair_info)) {
    setWindowTitle(QStringLiteral("Data Transfers"));
    setMinimumSize(760, 380);
    setStyleSheet(QStringLiteral("background:%1; color:#1e2d4a;").arg(QLatin1String(_C_PANEL_BG)));
    // Has to come before _refresh_table at the end of the constructor, which reads the size and
    // the elements as those of an array.
    if (!_transfers.is_array()) _transfers = Json::array();
    // Kept as a callable so that the blocking exec can be replaced by a direct choice. Whatever
    // replaces it must return one of the menu's own actions or null, because the caller compares
    // pointers.
    run_menu = [](QMenu* menu, const QPoint& global) { return menu->exec(global); };

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(manager_help_label(QString::fromUtf8(
        "Each row copies a value between two tags. On Update fires continuously, whenever the source tag(s) "
        "change; Tag Trigger fires only on the Trigger Tag's rising edge (0 → nonzero) -- for a Bidirectional "
        "+ Tag Trigger row, that swaps A and B's current values.")));

    _table = manager_table({QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Tag A"),
                            QStringLiteral("Direction"), QStringLiteral("Tag B"), QStringLiteral("Trigger Mode"),
                            QStringLiteral("Trigger Tag"), QStringLiteral("Enabled")},
                           _COL_NAME);
    connect(_table, &QTableWidget::itemChanged, this, &DataTransferManagerDialog::_on_item_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &DataTransferManagerDialog::_on_cell_double_clicked);
    // The filter sits on the table itself and so sees key presses before the table's own key
    // handling does.
    _table->installEventFilter(this);
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QWidget::customContextMenuRequested, this, &DataTransferManagerDialog::_show_table_context_menu);
    lay->addWidget(_table, 1);

    _lbl_pairs = new QLabel;
    _lbl_pairs->setWordWrap(true);
    _lbl_pairs->setStyleSheet(QStringLiteral("color:#4a5d80; font-size:9pt;"));
    _lbl_pairs->hide();
    lay->addWidget(_lbl_pairs);

    auto* row = new QHBoxLayout;
    auto* add_btn = new QPushButton(QStringLiteral("+ Add Transfer"));
    connect(add_btn, &QPushButton::clicked, this, &DataTransferManagerDialog::_add);
    row->addWidget(add_btn);
    auto* del_btn = new QPushButton(QStringLiteral("Delete"));
    connect(del_btn, &QPushButton::clicked, this, &DataTransferManagerDialog::_delete);
    row->addWidget(del_btn);
    add_close_button(row, this)->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;padding:4px 14px;border-radius:4px;}")
                                 .arg(QLatin1String(_C_ACCENT)));
    lay->addLayout(row);

    _refresh_table();
}

void DataTransferManagerDialog::_refresh_table() {
    {
        // Keeps the fill from reaching _on_item_changed, which would write every cell back as an
        // edit. The block ends with this scope, before the column widths and the status text are
        // renewed.
        const QSignalBlocker block(_table);
        _table->setRowCount(static_cast<int>(_transfers.size()));
        for (int i = 0; i < _table->rowCount(); ++i) {
            const Json& r = _transfers[static_cast<std::size_t>(i)];
            _table->setItem(i, 0, record_id_item(r, "transfer_id"));
            auto* name = new QTableWidgetItem;
            show_stored_name(*name, json_text(r, "name"));
            _table->setItem(i, _COL_NAME, name);
            // tag_key must know every column listed in _CLEARABLE_COLS; a column added there alone
            // would pass a null key to json_text.
            for (const int col : _CLEARABLE_COLS) {
                auto* item = new QTableWidgetItem;
                show_stored_name(*item, json_text(r, tag_key(col)));
                item->setToolTip(QString::fromUtf8(col == _COL_TRIGGER_TAG ? kTriggerTooltip : kTagTooltip));
                _table->setItem(i, col, item);
            }
            // The table takes ownership of a cell widget and deletes the one that was in the cell
            // before, so a rebuild leaves no old combo boxes with outdated row numbers.
            _table->setCellWidget(i, _COL_DIRECTION, _make_combo(i, "direction", choice_list(DIRECTIONS)));
            _table->setCellWidget(i, _COL_TRIGGER_MODE, _make_combo(i, "trigger_mode", choice_list(TRIGGER_MODES)));
            _table->setCellWidget(i, _COL_ENABLED, _make_enabled_checkbox(i));
        }
    }
    look::keep_columns_whole(_table);
    _update_pair_status();
}

// Rebuilds the whole text, with at most one line for each transfer. A transfer without both tags
// is passed over; a mix of a structure and a plain tag is reported first, as that needs no pair
// information; the remaining cases depend on what _pair_info returns.
void DataTransferManagerDialog::_update_pair_status() {
    // Serves as the test for "is a UDT instance". Without a structure source the set is empty,
    // both sides count as plain tags and the mixed-pair warning cannot appear.
    std::set<std::string> udts;
    for (const Json& entry : as_list(_structure_source)) {
        const std::string name = json_text(entry, "name");
        if (!name.empty()) udts.insert(name);
    }
    QStringList lines;
    for (const Json& r : _transfers) {
        const std::string a = json_text(r, "tag_a");
        const std::string b = json_text(r, "tag_b");
        if (a.empty() || b.empty()) continue;
        std::string label = visible_name(json_text(r, "name"));
        // A record with no visible name is labelled by its number: with transfer_id 3 the line
        // starts with "Transfer 3".
        if (label.empty()) {
            const auto id = r.find("transfer_id");
            label = "Transfer " + (id == r.end() ? std::string() : value_to_text(*id));
        }
        const bool a_udt = udts.count(a) > 0, b_udt = udts.count(b) > 0;
        if (a_udt != b_udt) {
            lines << to_qstring("⚠ " + label + ": \"" + visible_name(a_udt ? a : b) +
                                "\" is a UDT instance -- the other side must be a UDT instance too.");
            continue;
        }
        if (!_pair_info) continue;
        const auto [pairs, only_a, only_b] = _pair_info(a, b);
        // An ordinary tag-to-tag copy needs no explanation. With Tag A "Speed" and Tag B
        // "Setpoint", the single pair ("Speed", "Setpoint") adds no line; the same result for a
        // UDT instance still gets its summary.
        if (pairs.size() == 1 && pairs[0].first == a && pairs[0].second == b && !a_udt) continue;
        if (pairs.empty()) {
            lines << to_qstring("⚠ " + label + ": no matching elements between \"" + visible_name(a) + "\" and \"" + visible_name(b) + "\".");
            continue;
        }
        std::string line = label + ": UDT transfer -- " + std::to_string(pairs.size()) + " element(s) move together.";
        std::vector<std::string> missing;
        // The suffixes are joined to the tag name with nothing in between, so they must bring
        // their own separator: "Pump1" and ".Speed" give "Pump1.Speed". Elements of Tag A come
        // before those of Tag B.
        for (const std::string& s : only_a) missing.push_back(a + s);
        for (const std::string& s : only_b) missing.push_back(b + s);
        if (!missing.empty()) {
            line += " Not transferred (no match on the other side): ";
            // Lists six names at most to keep the line short. Eight missing elements show the
            // first six and an ellipsis; exactly six show no ellipsis.
            for (std::size_t i = 0; i < missing.size() && i < 6; ++i) line += (i ? ", " : "") + missing[i];
            if (missing.size() > 6) line += "…";
        }
        lines << to_qstring(line);
    }
    _lbl_pairs->setText(lines.join(QLatin1Char('\n')));
    _lbl_pairs->setVisible(!lines.isEmpty());
}

// The combo box receives its value before the signal is connected, so building it does not count
// as an edit. The lambda holds its own copy of `key`, because the string passed in may be a
// temporary that is gone when the user picks an entry. `row` is fixed as well, so the widget is
// only right until records shift.
QComboBox* DataTransferManagerDialog::_make_combo(int row, const std::string& key, const std::vector<std::string>& opts) {
    auto* combo = choice_combo(opts, json_text(_transfers[static_cast<std::size_t>(row)], key.c_str()));
    connect(combo, &QComboBox::currentTextChanged, this,
            [this, row, key](const QString& text) { _on_combo_changed(row, key, text); });
    return combo;
}

// A cell widget fills its cell, so the check box sits in a holder whose layout centres it.
QWidget* DataTransferManagerDialog::_make_enabled_checkbox(int row) {
    auto* holder = new QWidget;
    auto* lay = new QHBoxLayout(holder);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setAlignment(Qt::AlignCenter);
    auto* box = new QCheckBox;
    const Json& r = _transfers[static_cast<std::size_t>(row)];
    const auto it = r.find("enabled");
    // A record without the key counts as enabled; otherwise trigger_state decides how the stored
    // value reads. The box is set before `toggled` is connected, so showing the state writes
    // nothing.
    box->setChecked(it == r.end() || trigger_state(*it));
    lay->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this, row](bool on) { _on_enabled_toggled(row, on); });
    return holder;
}

// The range check keeps a widget whose row no longer exists from indexing past the array. The
// status text is left as it is, since it does not depend on direction or trigger mode.
void DataTransferManagerDialog::_on_combo_changed(int row, const std::string& key, const QString& value) {
    if (row < 0 || row >= static_cast<int>(_transfers.size())) return;
    _transfers[static_cast<std::size_t>(row)][key] = to_std(value);
    changed = true;
}

void DataTransferManagerDialog::_on_enabled_toggled(int row, bool value) {
    if (row < 0 || row >= static_cast<int>(_transfers.size())) return;
    _transfers[static_cast<std::size_t>(row)]["enabled"] = value;
    changed = true;
}

// Writes a Name or tag cell into its record. The cell's text is first turned back into a real
// name, then a changed transfer name may be refused, which leaves the record untouched. Tag names
// do not pass through that refusal. `changed` is raised only when the result differs from the
// stored name, although the key is written in either case.
void DataTransferManagerDialog::_on_item_changed(QTableWidgetItem* item) {
    const int r = item->row();
    if (r < 0 || r >= static_cast<int>(_transfers.size())) return;
    const int col = item->column();
    const char* key = col == _COL_NAME ? "name" : tag_key(col);
    if (!key) return;
    // Left as shown, a cell names the stored name and not its escapes.
    Json& record = _transfers[static_cast<std::size_t>(r)];
    const std::string stored = json_text(record, key);
    const std::string name = name_shown_in(*item, true);
    if (col == _COL_NAME && name != stored &&
        refuse_hidden_cell_name(prompts, *item, QStringLiteral("Transfer Name"), "Transfer", name, shown_name(stored)))
        return;
    record[key] = name;
    {
        // setData and setText emit itemChanged themselves and would call this method again from
        // within.
        const QSignalBlocker block(_table);
        // The cell names the new stored name from now on; a tag name that holds a character that
        // would show it as another is shown as the other tag views show it.
        item->setData(STORED_NAME_ROLE, to_qstring(name));
        if (hidden_character_in(name)) item->setText(shown_name(name));
    }
    if (name != stored) changed = true;
    // The trigger tag plays no part in pairing, so only the two transfer sides renew the status
    // text.
    if (col == _COL_TAG_A || col == _COL_TAG_B) _update_pair_status();
}

void DataTransferManagerDialog::_on_cell_double_clicked(int row, int col) {
    const char* key = tag_key(col);
    if (!key || row < 0 || row >= static_cast<int>(_transfers.size())) return;
    Json tags = as_list(_tag_source);
    // Whole structures are offered for the two sides of a transfer but not for the trigger. They
    // are placed ahead of the plain tags, whose entries are moved out of `tags`; the list is then
    // replaced, so no emptied entry is left in it.
    if (col != _COL_TRIGGER_TAG && _structure_source) {
        Json offered = as_list(_structure_source);
        for (Json& t : tags) offered.push_back(std::move(t));
        tags = std::move(offered);
    }
    // This reference is held while the browser is open, so the list must not gain or lose records
    // until it closes.
    Json& record = _transfers[static_cast<std::size_t>(row)];
    TagBrowserDialog browser(tags, this, {}, to_qstring(json_text(record, key)));
    // Cancelling and accepting without a selection both leave the record as it was.
    if (prompts.run_modal(&browser) != QDialog::Accepted || browser.selected().isEmpty()) return;
    record[key] = to_std(browser.selected());
    changed = true;
    {
        // The record already holds the new name, so the cell is only brought into line with it.
        // With signals on, _on_item_changed would process the same edit a second time.
        const QSignalBlocker block(_table);
        if (QTableWidgetItem* item = _table->item(row, col)) show_stored_name(*item, to_std(browser.selected()));
    }
    _update_pair_status();
}

// Signals stay on here on purpose: setText triggers _on_item_changed, which writes the record,
// raises `changed` and renews the status text. Blocking them would empty the cells on screen only.
// Selected cells in the ID and Name columns are left alone.
void DataTransferManagerDialog::_clear_selected_tag_cells() {
    for (QTableWidgetItem* item : _table->selectedItems()) {
        if (clearable(item->column()) && !item->text().isEmpty()) item->setText(QString());
    }
}

void DataTransferManagerDialog::_show_table_context_menu(const QPoint& pos) {
    const QModelIndex index = _table->indexAt(pos);
    if (!index.isValid() || !clearable(index.column())) return;
    const int row = index.row(), col = index.column();
    // A right-click outside the selection moves it to the clicked cell, so that Clear acts on what
    // the user pointed at. A click inside a selection keeps all of it, and Clear then covers every
    // selected tag cell.
    if (!_table->selectionModel()->isSelected(index)) _table->setCurrentCell(row, col);
    bool any_text = false;
    for (QTableWidgetItem* item : _table->selectedItems()) {
        if (clearable(item->column()) && !item->text().isEmpty()) any_text = true;
    }
    QMenu menu(_table);
    QAction* clear = menu.addAction(QStringLiteral("Clear ") + _table->horizontalHeaderItem(col)->text());
    clear->setEnabled(any_text);
    QAction* browse = menu.addAction(QString::fromUtf8("Browse Tag…"));
    QAction* chosen = run_menu(&menu, _table->viewport()->mapToGlobal(pos));
    // Closing the menu without a choice gives null, which matches neither action. Browsing takes
    // the same path as a double-click on the cell.
    if (chosen == clear) _clear_selected_tag_cells();
    else if (chosen == browse) _on_cell_double_clicked(row, col);
}

bool DataTransferManagerDialog::eventFilter(QObject* obj, QEvent* event) {
    if (obj == _table && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // An open cell editor has focus inside the viewport; its keys stay its own.
        QWidget* focus = _table->focusWidget();
        // A combo box or check box in a row also lives inside the viewport, so Delete pressed
        // while one has the focus clears no tags either.
        const bool editing = focus && focus != _table && _table->viewport()->isAncestorOf(focus);
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !editing) {
            _clear_selected_tag_cells();
            // Returning true ends the key press here, so the table does not handle it as well.
            return true;
        }
    }
    return QDialog::eventFilter(obj, event);
}

std::vector<int> DataTransferManagerDialog::_selected_rows() const { return selected_rows(_table); }

// Writes every key the table shows, so a new row needs no fallback values. With both tags empty it
// stays out of the status text until they are filled in.
void DataTransferManagerDialog::_add() {
    const long long id = smallest_free_id(_transfers, "transfer_id");
    Json record = Json::object();
    record["transfer_id"] = id;
    record["name"] = "Transfer " + std::to_string(id);
    record["tag_a"] = "";
    record["tag_b"] = "";
    // The defaults are the first entries, "A to B" and "On Update"; reordering those arrays would
    // change what a new transfer does.
    record["direction"] = DIRECTIONS[0];
    record["trigger_mode"] = TRIGGER_MODES[0];
    record["trigger_tag"] = "";
    record["enabled"] = true;
    _transfers.push_back(std::move(record));
    changed = true;
    _refresh_table();
}

void DataTransferManagerDialog::_delete() {
    const std::vector<int> rows = _selected_rows();
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Transfer(s)"),
                            QStringLiteral("Delete the selected transfer(s)?"), QString(), QString()))
        return;
    erase_rows(_transfers, rows);
    changed = true;
    // The rebuild is needed for more than the display. When row 0 of three is deleted, record 1
    // becomes record 0, while its old combo boxes would still write to index 1.
    _refresh_table();
}

}  // namespace velquor
