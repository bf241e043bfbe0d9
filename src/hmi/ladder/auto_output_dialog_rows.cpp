// The output rows of the Auto-Generate Output Program dialog: the table and the stores that travel
// with its rows, the fill from the project's OUTPUTS group, and the row clipboard.
#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "hmi/ladder/auto_output_dialog.h"
#include "logic/codegen/auto_output_rungs.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Keeps the output table and two per-row stores, _row_extras and _row_seq_conditions, in step:
// entry i of each store belongs to table row i, so every path here that adds or removes rows
// changes all three. Rows come from autofill, by hand or from the clipboard. One row at a time,
// _current_output_row, is open in the interlock editor, and a selection change writes the editor
// back before it loads another row. Deleting and copying write back first too, so pending edits
// are not lost. Cell edits reach _on_item_changed, which suggests MAN_CMD names and greys those
// not in use.
const QColor IN_USE(QStringLiteral("#1e2d4a"));
const QColor NOT_IN_USE(QStringLiteral("#9aa7ba"));

// A row's own copy of a step condition: only "sequence" and "rows", with new row maps.
Json own_condition(const Json& condition) {
    // Anything but a list under "rows" turns into an empty list, so code that walks a stored
    // condition need not test its type.
    const Json& rows = json_member(condition, "rows");
    return Json{{"sequence", json_text(condition, "sequence")}, {"rows", rows.is_array() ? rows : Json::array()}};
}

// One process-wide list for every dialog, so rows copied in one program can be pasted into the
// next one opened. Value copies only; touched on the GUI thread alone.
std::vector<Json>& row_clipboard() {
    static std::vector<Json> rows;
    return rows;
}

}  // namespace

void AutoOutputLadderDialog::_build_outputs_pane(QWidget* pane) {
    auto* lay = new QVBoxLayout(pane);
    auto* about = new QLabel(QStringLiteral(
        "One rung per output row below: Comm1 \u00b7 Comm2 \u00b7 Comm3 \u00b7 (Auto_Mode OR (Man_Mode \u00b7 MAN_CMD)) "
        "\u2192 Output -- any blank Common Input Tag above is simply left out of every rung. Uncheck \"Use MAN_CMD\" on "
        "a row to drop that row's MAN_CMD contact entirely (its MAN branch becomes just Man_Mode, or gets dropped too "
        "if Man_Mode is also blank) -- the cell's own text is kept, greyed out, so re-checking it restores the same "
        "tag. Double-click a cell to browse tags."));
    about->setWordWrap(true);
    lay->addWidget(about);
    _outputs_status = new QLabel(pane);
    _outputs_status->setStyleSheet(QStringLiteral("color:#6080a8; font-size:9pt;"));
    lay->addWidget(_outputs_status);
    _table = new QTableWidget(0, 3, pane);
    _table->setHorizontalHeaderLabels(
        {QStringLiteral("Output Tag"), QStringLiteral("MAN_CMD Tag"), QStringLiteral("Use MAN_CMD")});
    QHeaderView* header = _table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    // Double-click is not among the edit triggers because _on_cell_double_clicked opens the tag
    // picker for it; with both, a cell editor would open under the dialog.
    _table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    lay->addWidget(_table, 1);
    connect(_table, &QTableWidget::itemChanged, this, &AutoOutputLadderDialog::_on_item_changed);
    connect(_table, &QTableWidget::cellDoubleClicked, this, &AutoOutputLadderDialog::_on_cell_double_clicked);
    connect(_table, &QTableWidget::itemSelectionChanged, this, &AutoOutputLadderDialog::_on_output_selection_changed);
}

namespace {

// A cell that shows a stored tag name as shown_name gives it, the name kept beside it.
QTableWidgetItem* name_item(const std::string& stored) {
    auto* item = new QTableWidgetItem;
    show_stored_name(*item, stored);
    return item;
}

}  // namespace

QTableWidgetItem* AutoOutputLadderDialog::_make_man_cmd_check_item(bool enabled) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(enabled ? Qt::Checked : Qt::Unchecked);
    item->setToolTip(QStringLiteral("Uncheck to drop this row's MAN_CMD contact from the generated rung without losing "
                                    "the tag name typed into the cell to its left."));
    return item;
}

// Locks or unlocks the MAN_CMD cell without touching its text, which is how an unchecked row keeps
// its name. setFlags and setForeground each raise itemChanged for column 1; _on_item_changed
// ignores that column, so the call does not loop.
void AutoOutputLadderDialog::_apply_man_cmd_row_style(int row, bool enabled) {
    QTableWidgetItem* item = _table->item(row, 1);
    if (!item) return;
    item->setFlags(enabled ? item->flags() | Qt::ItemIsEditable : item->flags() & ~Qt::ItemIsEditable);
    item->setForeground(QBrush(enabled ? IN_USE : NOT_IN_USE));
}

QString AutoOutputLadderDialog::_row_output(int row) const {
    const QTableWidgetItem* item = _table->item(row, 0);
    return item ? to_qstring(name_shown_in(*item)).trimmed() : QString();
}

// Replaces all rows. The optional lists are read by the index of pairs, so each one given needs at
// least pairs.size() entries; a null one gives blank interlocks, a blank step condition or a
// checked box for every row.
void AutoOutputLadderDialog::_fill_output_rows(const std::vector<std::pair<std::string, std::string>>& pairs,
                                               const std::vector<Json>* extras, const std::vector<Json>* seq_conditions,
                                               const std::vector<bool>* man_cmd_enabled) {
    {
        // With signals on, dropping the old rows and setting cells would run the selection and
        // change handlers while the table and the stores disagree.
        const QSignalBlocker quiet(_table);
        const BulkTableUpdate bulk(_table);
        _table->setRowCount(0);
        _table->setRowCount(static_cast<int>(pairs.size()));
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const int r = static_cast<int>(i);
            const bool enabled = man_cmd_enabled ? (*man_cmd_enabled)[i] : true;
            _table->setItem(r, 0, name_item(pairs[i].first));
            _table->setItem(r, 1, name_item(pairs[i].second));
            _table->setItem(r, 2, _make_man_cmd_check_item(enabled));
            _apply_man_cmd_row_style(r, enabled);
        }
    }
    // The stores are rebuilt before selectRow(0) below, because the selection handler accepts a
    // row only if _row_extras already has an entry for it.
    _row_extras.clear();
    _row_seq_conditions.clear();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        _row_extras.push_back(extras && (*extras)[i].is_array() ? (*extras)[i] : Json::array());
        _row_seq_conditions.push_back(seq_conditions ? own_condition((*seq_conditions)[i]) : blank_step_condition());
    }
    // Reset before the editor is cleared, so that no write-back can land in a row.
    _current_output_row = -1;
    _load_extras_for_row(-1);
    if (!pairs.empty()) _table->selectRow(0);
}

void AutoOutputLadderDialog::_add_row() {
    const int r = _table->rowCount();
    _table->insertRow(r);
    _table->setItem(r, 0, new QTableWidgetItem);
    _table->setItem(r, 1, new QTableWidgetItem);
    _table->setItem(r, 2, _make_man_cmd_check_item(true));
    _apply_man_cmd_row_style(r, true);
    // Both entries go in before the row is selected; otherwise the handler would find nothing at r
    // and open no row in the editor.
    _row_extras.insert(_row_extras.begin() + r, Json::array());
    _row_seq_conditions.insert(_row_seq_conditions.begin() + r, blank_step_condition());
    _table->selectRow(r);
}

// Writes the open row's interlocks back first, since that row may survive the deletion. Afterwards
// no row is open, as the old index may by then name a different row.
void AutoOutputLadderDialog::_delete_rows() {
    _sync_current_row_extras();
    std::vector<int> rows = selected_rows(_table);
    // Given an ascending list, the highest row now goes first: with rows 1 and 3 selected,
    // removing 1 first would turn row 3 into row 2, and the second removal would hit the wrong
    // one.
    std::reverse(rows.begin(), rows.end());
    // Between removeRow and the erases the table is one row shorter than the stores, so a
    // selection change in that gap must not load the editor.
    _deleting_rows = true;
    for (const int r : rows) {
        _table->removeRow(r);
        if (r >= 0 && r < static_cast<int>(_row_extras.size())) _row_extras.erase(_row_extras.begin() + r);
        if (r >= 0 && r < static_cast<int>(_row_seq_conditions.size()))
            _row_seq_conditions.erase(_row_seq_conditions.begin() + r);
    }
    _deleting_rows = false;
    _current_output_row = -1;
    _load_extras_for_row(-1);
}

void AutoOutputLadderDialog::_on_item_changed(QTableWidgetItem* item) {
    const int col = item->column();
    const int row = item->row();
    if (col == 2) {
        _apply_man_cmd_row_style(row, item->checkState() == Qt::Checked);
        return;
    }
    if (col != 0) return;
    const QString output = _row_output(row);
    const QTableWidgetItem* cmd = _table->item(row, 1);
    // Only a blank MAN_CMD cell is filled: naming the output Pump_1 gives MAN_CMD.Pump_1, while
    // renaming it later to Pump_2 leaves MAN_CMD.Pump_1 alone, as the cell is no longer blank.
    if (!output.isEmpty() && (!cmd || cmd->text().trimmed().isEmpty())) {
        const QTableWidgetItem* use = _table->item(row, 2);
        const bool enabled = !use || use->checkState() == Qt::Checked;
        {
            const QSignalBlocker quiet(_table);
            _table->setItem(row, 1, name_item("MAN_CMD." + to_std(output)));
        }
        // The suggested name sits in a new item with default flags and colour, so an unchecked row
        // has to be greyed and locked again.
        _apply_man_cmd_row_style(row, enabled);
    }
    if (row == _current_output_row)
        _extra_target_lbl->setText(QStringLiteral("Editing interlocks for: ") +
                                   (output.isEmpty() ? QStringLiteral("(unnamed output row)") : shown_name(to_std(output))));
}

void AutoOutputLadderDialog::_on_cell_double_clicked(int row, int col) {
    if (col == 2) return;
    if (col == 1) {
        const QTableWidgetItem* use = _table->item(row, 2);
        if (use && use->checkState() != Qt::Checked) return;
    }
    const QTableWidgetItem* cell = _table->item(row, col);
    const QString current = cell ? to_qstring(name_shown_in(*cell)) : QString();
    const std::optional<QString> picked = pick_tag(this, _tags(), _add_tags, current);
    if (!picked || picked->isEmpty()) return;
    QTableWidgetItem* chosen = name_item(to_std(*picked));
    {
        const QSignalBlocker quiet(_table);
        _table->setItem(row, col, chosen);
    }
    // setItem ran with signals blocked, so an output pick calls the handler once by hand. A
    // MAN_CMD pick needs no restyling: an unchecked row has already returned, and a new item is
    // editable and takes the table's text colour, the same as IN_USE.
    if (col == 0) _on_item_changed(chosen);
}

void AutoOutputLadderDialog::_on_output_selection_changed() {
    // Removing rows moves the selection; the editor was written back before and is cleared after.
    if (_deleting_rows) return;
    // The write-back goes to the row that _current_output_row still names, so it has to come
    // before that index moves on.
    _sync_current_row_extras();
    const int row = _table->currentRow();
    _current_output_row = row >= 0 && row < static_cast<int>(_row_extras.size()) ? row : -1;
    _load_extras_for_row(_current_output_row);
}

// Prefers OUTPUTS members found among the project's tags, then the OUTPUTS UDT definition. Either
// one replaces all rows, with blank interlocks and checked boxes; if neither gives a result, only
// the status text changes and the rows stay.
void AutoOutputLadderDialog::_autofill_from_outputs_udt() {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (const auto found = auto_output::find_outputs_tag_members(_tags())) {
        const std::string& base = found->base;
        const std::vector<std::string>& members = found->members;
        const std::string man_cmd_base = auto_output::_default_man_cmd_base(base);
        _outputs_status->setText(QStringLiteral("\u2714  ") + QString::number(members.size()) +
                                 QStringLiteral(" member(s) auto-filled from existing \"") + to_qstring(base) +
                                 QStringLiteral(".*\" project tags."));
        for (const std::string& m : members) pairs.emplace_back(base + "." + m, man_cmd_base + "." + m);
        _fill_output_rows(pairs);
        return;
    }
    const auto members = auto_output::find_outputs_udt_members(_logic_udt_defs);
    if (members && !members->empty()) {
        _outputs_status->setText(QStringLiteral("\u2714  ") + QString::number(members->size()) +
                                 QStringLiteral(" member(s) auto-filled from the OUTPUTS UDT (Logic Editor Data Types)."));
        for (const std::string& m : *members) pairs.emplace_back("OUTPUTS." + m, "MAN_CMD." + m);
        _fill_output_rows(pairs);
        return;
    }
    _outputs_status->setText(QStringLiteral("No \"OUTPUTS\" tags or UDT found in this project \u2014 add rows manually with "
                                            "+ Add Output Row, or double-click a cell to browse tags."));
}

// The list is shared, so the button can be enabled in a dialog that has copied nothing itself.
void AutoOutputLadderDialog::_update_paste_rows_enabled() { _btn_paste_rows->setEnabled(!row_clipboard().empty()); }

void AutoOutputLadderDialog::_copy_rows() {
    const std::vector<int> rows = selected_rows(_table);
    if (rows.empty()) return;
    // The open row may be among those copied, and its latest interlocks may still be only in the
    // editor. An empty selection has already returned, keeping what was copied earlier.
    _sync_current_row_extras();
    std::vector<Json>& clipboard = row_clipboard();
    clipboard.clear();
    for (const int r : rows) {
        const auto i = static_cast<std::size_t>(r);
        const QTableWidgetItem* out = _table->item(r, 0);
        const QTableWidgetItem* cmd = _table->item(r, 1);
        const QTableWidgetItem* use = _table->item(r, 2);
        clipboard.push_back(Json{{"output", out ? name_shown_in(*out) : std::string()},
                                 {"man_cmd", cmd ? name_shown_in(*cmd) : std::string()},
                                 {"man_cmd_enabled", !use || use->checkState() == Qt::Checked},
                                 {"extras", i < _row_extras.size() ? _row_extras[i] : Json::array()},
                                 {"seq_condition", i < _row_seq_conditions.size() ? own_condition(_row_seq_conditions[i])
                                                                                  : blank_step_condition()}});
    }
    _update_paste_rows_enabled();
}

// Appends the copied rows below the last one, whatever is selected. The clipboard is only read, so
// the same rows can be pasted again.
void AutoOutputLadderDialog::_paste_rows() {
    const std::vector<Json>& clipboard = row_clipboard();
    if (clipboard.empty()) return;
    const int first_new = _table->rowCount();
    {
        const QSignalBlocker quiet(_table);
        for (const Json& entry : clipboard) {
            const int r = _table->rowCount();
            _table->insertRow(r);
            _table->setItem(r, 0, name_item(json_text(entry, "output")));
            _table->setItem(r, 1, name_item(json_text(entry, "man_cmd")));
            // Anything but a JSON false counts as in use.
            _table->setItem(r, 2, _make_man_cmd_check_item(json_member(entry, "man_cmd_enabled") != false));
            const Json& extras = json_member(entry, "extras");
            _row_extras.insert(_row_extras.begin() + r, extras.is_array() ? extras : Json::array());
            _row_seq_conditions.insert(_row_seq_conditions.begin() + r,
                                       own_condition(json_member(entry, "seq_condition")));
        }
    }
    // Maps a table row back to its clipboard entry: with 4 rows before the paste, row 5 reads
    // entry 1.
    for (int r = first_new; r < _table->rowCount(); ++r)
        _apply_man_cmd_row_style(r, json_member(clipboard[static_cast<std::size_t>(r - first_new)], "man_cmd_enabled") != false);
    _table->clearSelection();
    QItemSelectionModel* selection = _table->selectionModel();
    // selectRow would start a new selection at each call, while the selection model adds row after
    // row. It does not move the current row either, so the editor stays on the row it showed.
    for (int r = first_new; r < _table->rowCount(); ++r)
        selection->select(_table->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace velquor
