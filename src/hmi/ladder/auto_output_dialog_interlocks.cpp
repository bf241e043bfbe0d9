// The Additional Interlocks pane: the interlocks of the selected output row, written back into
// that row's store on every edit. Rebuilds run with the table's signals blocked and selectors are
// connected only after their initial value is set, so a rebuild never writes back.
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "hmi/ladder/auto_output_dialog.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

// Column order of the interlocks table, which has to match the header labels set in
// _build_interlocks_pane. POSITION and TYPE hold combo boxes as cell widgets and VALUE holds a
// table item. JOIN and ONOFF hold combo boxes on a BOOL Tag row and blank items on a Raw ST row.
enum ExtraColumn { POSITION = 0, TYPE = 1, JOIN = 2, VALUE = 3, ONOFF = 4 };

// Row types are told apart by comparing the type selector's text with these two strings, so they
// must stay equal to the entries of _INTERLOCK_TYPES.
const char* const BOOL_TAG = "BOOL Tag";
const char* const RAW_ST = "Raw ST";

// Label shown in the selector, then the key stored as the first element of an entry. A label in
// EXTRA_INTERLOCK_POSITIONS without a pair here would be saved as "common".
const std::pair<const char*, const char*> POSITION_KEYS[] = {{"Common Interlock", "common"}, {"Auto", "auto"}, {"MAN", "man"}};
const std::pair<const char*, const char*> ONOFF_TO_OP[] = {{"ON (NO)", "XIC"}, {"OFF (NC)", "XIO"}};

using Names = std::pair<const char*, const char*>;

// The other name of `name` in a table of (label, key) pairs, looked up by label or by key; the
// fallback when no pair has it.
template <std::size_t N>
const char* other_name(const Names (&pairs)[N], std::string_view name, bool by_key, const char* fallback) {
    // The comparison is by content and case-sensitive, and the first match wins. By key, "man"
    // gives "MAN"; by label, "MAN" gives "man".
    for (const auto& [label, key] : pairs)
        if (name == (by_key ? key : label)) return by_key ? label : key;
    return fallback;
}

// An unknown key is shown as Common Interlock. Because write-back reads the selector, the next
// edit of that output row then stores "common" in its place.
QString position_label(const std::string& key) {
    return QString::fromLatin1(other_name(POSITION_KEYS, key, true, EXTRA_INTERLOCK_POSITIONS[0]));
}
// The converted label is a temporary, but the lookup returns a pointer into the static table or to
// the fallback literal, so nothing refers to the temporary afterwards.
std::string position_key(const QString& label) { return other_name(POSITION_KEYS, to_std(label), false, "common"); }
// "XIO" gives "OFF (NC)"; "XIC" and every unknown op give "ON (NO)".
QString onoff_label(const std::string& op) { return QString::fromLatin1(other_name(ONOFF_TO_OP, op, true, _ONOFF_LABELS[0])); }
std::string op_of(const QString& label) { return other_name(ONOFF_TO_OP, to_std(label), false, "XIC"); }

// A node value as the cell shows it: text as it is, anything else as JSON.
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Builds a selector without a parent or any connection; setCellWidget later hands its ownership to
// the table.
template <std::size_t N> QComboBox* combo_of(const char* const (&items)[N], const QString& initial) {
    auto* combo = new QComboBox;
    for (const char* item : items) combo->addItem(QString::fromLatin1(item));
    // A text that is not in the list leaves the first item selected, which is how an empty initial
    // label comes to mean the first choice.
    if (const int at = combo->findText(initial); at >= 0) combo->setCurrentIndex(at);
    return combo;
}

// A cell without a combo box yields the fallback, so callers need not check first whether the row
// has a selector in that column.
QString combo_text(const QTableWidget* table, int row, int col, const char* fallback) {
    const auto* combo = qobject_cast<const QComboBox*>(table->cellWidget(row, col));
    return combo ? combo->currentText() : QString::fromLatin1(fallback);
}

}  // namespace

// Creates the widgets that the other methods of this pane use without checking, so it must run
// before any of them. The table and both buttons start disabled and stay so until
// _load_extras_for_row gets a valid output row.
void AutoOutputLadderDialog::_build_interlocks_pane(QWidget* pane) {
    auto* lay = new QVBoxLayout(pane);
    auto* about = new QLabel(QStringLiteral(
        "Extra interlock conditions for whichever Output row is selected below -- each output row has its own list. "
        "Position picks where each is ANDed in for that row's rung: Common Interlock (alongside Comm1/2/3 -- applies "
        "in both AUTO and MAN), Auto (only in the Auto_Mode branch), or MAN (only in the Man_Mode \u00b7 MAN_CMD "
        "branch). Type picks the input: \"BOOL Tag\" checks one tag's ON/OFF state (becomes a Normally Open or "
        "Normally Closed contact in the ladder, per the ON/OFF column -- double-click the Tag cell to browse); "
        "\"Raw ST\" is a free-form ST boolean expression for anything a plain tag check can't express (e.g. "
        "\"Tank_Level > 50\") -- double-click a Raw ST cell for a bigger editor with tag-name autocomplete. AND/OR "
        "(BOOL Tag rows only) says how a row combines with the row above it that shares the SAME Position -- AND "
        "binds tighter than OR (e.g. rows A AND B OR C, all same Position, become (A AND B) OR C). Ignored on a row "
        "that's first/alone in its Position group. Raw ST rows are always ANDed in -- write \"OR\" directly into the "
        "expression if a Raw ST row needs one."));
    about->setWordWrap(true);
    lay->addWidget(about);
    _extra_target_lbl = new QLabel(QStringLiteral("Select an output row below to edit its additional interlocks."), pane);
    _extra_target_lbl->setStyleSheet(QStringLiteral("color:#2563ab; font-weight:bold;"));
    lay->addWidget(_extra_target_lbl);
    _extra_table = new QTableWidget(0, 5, pane);
    _extra_table->setHorizontalHeaderLabels({QStringLiteral("Position"), QStringLiteral("Type"), QStringLiteral("AND/OR"),
                                             QStringLiteral("Tag / Raw ST"), QStringLiteral("ON/OFF")});
    QHeaderView* header = _extra_table->horizontalHeader();
    for (int c : {POSITION, TYPE, JOIN, ONOFF}) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(VALUE, QHeaderView::Stretch);
    _extra_table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _extra_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Double-click is left out of the triggers because it opens the tag browser or the Raw ST
    // editor; typing on a selected cell still edits it in place.
    _extra_table->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    _extra_table->setEnabled(false);
    // Room for a few interlocks under the header, however much the long note above takes.
    _extra_table->setMinimumHeight(_extra_table->horizontalHeader()->sizeHint().height() +
                                   4 * _extra_table->verticalHeader()->defaultSectionSize() +
                                   2 * _extra_table->frameWidth());
    lay->addWidget(_extra_table, 1);
    // This signal covers text typed into cells. The selectors are cell widgets and do not raise
    // it, so each of them gets a connection of its own.
    connect(_extra_table, &QTableWidget::itemChanged, this, [this] { _on_extra_table_changed(); });
    connect(_extra_table, &QTableWidget::cellDoubleClicked, this, &AutoOutputLadderDialog::_on_extra_cell_double_clicked);
    auto* buttons = new QHBoxLayout;
    _btn_extra_add = new QPushButton(QStringLiteral("+ Row"), pane);
    _btn_extra_del = new QPushButton(QStringLiteral("- Row"), pane);
    _btn_extra_add->setEnabled(false);
    _btn_extra_del->setEnabled(false);
    connect(_btn_extra_add, &QPushButton::clicked, this, &AutoOutputLadderDialog::_add_extra_row);
    connect(_btn_extra_del, &QPushButton::clicked, this, &AutoOutputLadderDialog::_delete_extra_rows);
    buttons->addWidget(_btn_extra_add);
    buttons->addWidget(_btn_extra_del);
    buttons->addStretch(1);
    lay->addLayout(buttons);
}

// A change of position rewrites the whole list of the current output row, not just this entry.
QComboBox* AutoOutputLadderDialog::_make_position_combo(const QString& initial_label) {
    QComboBox* combo = combo_of(EXTRA_INTERLOCK_POSITIONS, initial_label);
    connect(combo, &QComboBox::currentTextChanged, this, [this] { _on_extra_table_changed(); });
    return combo;
}

// Unlike the other selectors it is returned unconnected, because its handler has to find the row
// it sits in. The caller places it in the table and then calls _connect_type_combo.
QComboBox* AutoOutputLadderDialog::_make_type_combo(const QString& initial) { return combo_of(_INTERLOCK_TYPES, initial); }

QComboBox* AutoOutputLadderDialog::_make_onoff_combo(const QString& initial) {
    QComboBox* combo = combo_of(_ONOFF_LABELS, initial);
    connect(combo, &QComboBox::currentTextChanged, this, [this] { _on_extra_table_changed(); });
    return combo;
}

QComboBox* AutoOutputLadderDialog::_make_join_combo(const QString& initial) {
    // These texts are both the labels and the stored join values, so they need no key table.
    static const char* const joins[] = {"AND", "OR"};
    QComboBox* combo = combo_of(joins, initial);
    connect(combo, &QComboBox::currentTextChanged, this, [this] { _on_extra_table_changed(); });
    return combo;
}

void AutoOutputLadderDialog::_connect_type_combo(QComboBox* combo) {
    // Rows above may have been deleted since: the row is the one holding this selector now.
    connect(combo, &QComboBox::currentTextChanged, this, [this, combo] {
        // Stays -1 when the selector is in no row; _on_extra_type_changed then rebuilds nothing
        // and only writes the table back.
        int row = -1;
        for (int r = 0; r < _extra_table->rowCount() && row < 0; ++r)
            if (_extra_table->cellWidget(r, TYPE) == combo) row = r;
        _on_extra_type_changed(row);
    });
}

// Fills the VALUE, JOIN and ONOFF cells of an existing row to suit its type; the position and type
// selectors are the caller's to set. The onoff and join arguments have no effect on a Raw ST row.
void AutoOutputLadderDialog::_set_extra_row_fields(int r, const QString& itype, const QString& value,
                                                   const QString& onoff, const QString& join) {
    auto* cell = new QTableWidgetItem(value);
    // A tag term shows its stored name as shown_name gives it; a Raw ST term is its text.
    if (itype == QLatin1String(BOOL_TAG)) show_stored_name(*cell, to_std(value));
    _extra_table->setItem(r, VALUE, cell);
    if (itype == QLatin1String(BOOL_TAG)) {
        _extra_table->setCellWidget(r, JOIN, _make_join_combo(join));
        _extra_table->setCellWidget(r, ONOFF, _make_onoff_combo(onoff));
        return;
    }
    for (int c : {JOIN, ONOFF}) {
        // A selector left from the row's time as a BOOL Tag would stay on top of the blank item,
        // so it is removed first. The blank item is made non-editable so that nothing can be typed
        // where no choice applies.
        _extra_table->removeCellWidget(r, c);
        auto* blank = new QTableWidgetItem;
        blank->setFlags(blank->flags() & ~Qt::ItemIsEditable);
        _extra_table->setItem(r, c, blank);
    }
}

// Rebuilds the table from the stored interlocks of an output row; an index outside the store, such
// as -1, empties and disables the pane. It does not set _current_output_row, yet edits are written
// to the row that field names, so the two must agree before the user can edit.
void AutoOutputLadderDialog::_load_extras_for_row(int row) {
    const bool valid = row >= 0 && row < static_cast<int>(_row_extras.size());
    {
        const QSignalBlocker quiet(_extra_table);
        _extra_table->setRowCount(0);
        static const Json none = Json::array();
        // This refers to the stored list itself, not a copy. A write-back during the loop would
        // replace the list while it is being walked, which is one more reason for the blocked
        // signals above.
        const Json& entries = valid ? _row_extras[static_cast<std::size_t>(row)] : none;
        for (const Json& entry : entries) {
            // An entry of another shape gets no table row. The store is later rebuilt from the
            // table, so the next edit also drops it from the stored list.
            if (!entry.is_array() || entry.size() != 3) continue;
            const Json& condition = entry[2];
            const std::string kind = json_text(condition, "type");
            QString type = QString::fromLatin1(BOOL_TAG);
            QString value;
            QString onoff = QString::fromLatin1(_ONOFF_LABELS[0]);
            if (kind == "raw") {
                type = QString::fromLatin1(RAW_ST);
                value = to_qstring(json_text(condition, "text"));
            } else if (kind == "compare") {
                // Older programs saved comparisons as their own node; they edit as Raw ST now.
                const auto part = [&condition](const char* key, const char* missing) {
                    // A value that is not text is written as JSON, so tag1 "Level", opr ">" and
                    // the number 50 become "Level > 50". A missing operator reads as "=". The node
                    // itself stays a comparison in the store until the first write-back turns it
                    // into raw text.
                    const Json& v = json_member(condition, key);
                    return v.is_null() ? std::string(missing) : as_text(v);
                };
                type = QString::fromLatin1(RAW_ST);
                value = to_qstring(part("tag1", "") + " " + part("opr", "=") + " " + part("tag2", ""));
            } else {
                // Every other kind is read as a contact, and a missing op counts as XIC.
                value = to_qstring(json_text(condition, "tag"));
                const Json& op = json_member(condition, "op");
                onoff = onoff_label(op.is_null() ? std::string("XIC") : as_text(op));
            }
            // Only the exact text "OR" gives OR; any other value, whatever its type, loads as AND.
            const QString join = entry[1] == "OR" ? QStringLiteral("OR") : QStringLiteral("AND");
            const int r = _extra_table->rowCount();
            _extra_table->insertRow(r);
            _extra_table->setCellWidget(r, POSITION, _make_position_combo(position_label(as_text(entry[0]))));
            QComboBox* type_combo = _make_type_combo(type);
            _extra_table->setCellWidget(r, TYPE, type_combo);
            _connect_type_combo(type_combo);
            _set_extra_row_fields(r, type, value, onoff, join);
        }
    }
    _extra_table->setEnabled(valid);
    _btn_extra_add->setEnabled(valid);
    _btn_extra_del->setEnabled(valid);
    if (!valid) {
        _extra_target_lbl->setText(QStringLiteral("Select an output row below to edit its additional interlocks."));
        return;
    }
    const QString output = _row_output(row);
    _extra_target_lbl->setText(QStringLiteral("Editing interlocks for: ") +
                               (output.isEmpty() ? QStringLiteral("(unnamed output row)") : output));
}

// The inverse of _load_extras_for_row: turns the table into a list of [position, join, node]. Rows
// are read from top to bottom and keep that order, which matters because AND/OR joins a row to the
// one above it in the same position.
Json AutoOutputLadderDialog::_current_extra_pairs() const {
    Json entries = Json::array();
    for (int r = 0; r < _extra_table->rowCount(); ++r) {
        const std::string position = position_key(combo_text(_extra_table, r, POSITION, EXTRA_INTERLOCK_POSITIONS[0]));
        const QString type = combo_text(_extra_table, r, TYPE, BOOL_TAG);
        const QTableWidgetItem* cell = _extra_table->item(r, VALUE);
        // Raw ST is the trimmed cell text. A tag goes through name_shown_in instead, because
        // show_stored_name may have put a text in the cell that differs from the stored name.
        const std::string value = !cell                          ? std::string()
                                  : type == QLatin1String(RAW_ST) ? to_std(cell->text().trimmed())
                                                                  : name_shown_in(*cell, true);
        // A row without a value is left out of the store. A freshly added row is therefore visible
        // but unsaved, and is gone if the pane is reloaded before it gets a value.
        if (value.empty()) continue;
        if (type == QLatin1String(RAW_ST)) {
            // A Raw ST row has no AND/OR selector, so its join is fixed to AND.
            entries.push_back(Json::array({position, "AND", Json{{"type", "raw"}, {"text", value}}}));
            continue;
        }
        const std::string join = to_std(combo_text(_extra_table, r, JOIN, "AND"));
        const std::string op = op_of(combo_text(_extra_table, r, ONOFF, _ONOFF_LABELS[0]));
        // A row with MAN, OR, OFF (NC) and the tag Pump_Fault becomes ["man", "OR", {"type":
        // "contact", "op": "XIO", "tag": "Pump_Fault"}].
        entries.push_back(Json::array({position, join, Json{{"type", "contact"}, {"op", op}, {"tag", value}}}));
    }
    return entries;
}

// Replaces the current output row's whole list with what the table shows. With no row selected, or
// an index beyond the store, nothing is written.
void AutoOutputLadderDialog::_sync_current_row_extras() {
    if (_current_output_row < 0 || _current_output_row >= static_cast<int>(_row_extras.size())) return;
    _row_extras[static_cast<std::size_t>(_current_output_row)] = _current_extra_pairs();
}

void AutoOutputLadderDialog::_on_extra_table_changed() { _sync_current_row_extras(); }

void AutoOutputLadderDialog::_on_extra_type_changed(int row) {
    if (row >= 0 && row < _extra_table->rowCount()) {
        const QString type = combo_text(_extra_table, row, TYPE, BOOL_TAG);
        // Blocked so that replacing the cells cannot write back a half-changed row; the one
        // write-back follows below.
        const QSignalBlocker quiet(_extra_table);
        // Only the type is passed, so switching it clears the value and resets the row to ON (NO)
        // and AND. The entry then leaves the store until a new value is entered.
        _set_extra_row_fields(row, type);
    }
    _sync_current_row_extras();
}

// Appends a blank BOOL Tag row at Common Interlock. Its value is empty, so the write-back at the
// end adds no entry for it yet.
void AutoOutputLadderDialog::_add_extra_row() {
    if (_current_output_row < 0) return;
    const int r = _extra_table->rowCount();
    _extra_table->insertRow(r);
    _extra_table->setCellWidget(r, POSITION, _make_position_combo());
    QComboBox* type_combo = _make_type_combo(QString::fromLatin1(BOOL_TAG));
    _extra_table->setCellWidget(r, TYPE, type_combo);
    _connect_type_combo(type_combo);
    _set_extra_row_fields(r, QString::fromLatin1(BOOL_TAG));
    _sync_current_row_extras();
}

void AutoOutputLadderDialog::_delete_extra_rows() {
    const std::vector<int> rows = selected_rows(_extra_table);
    // Removal runs from the last row to the first so that the remaining indexes stay valid: with
    // rows 1 and 3 selected, removing 1 first would move the old row 3 to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) _extra_table->removeRow(*it);
    _sync_current_row_extras();
}

// Only the value column reacts; a Raw ST row opens the text editor and a BOOL Tag row the tag
// browser, each starting from the present value.
void AutoOutputLadderDialog::_on_extra_cell_double_clicked(int row, int col) {
    if (col != VALUE) return;
    const QString type = combo_text(_extra_table, row, TYPE, BOOL_TAG);
    const QTableWidgetItem* cell = _extra_table->item(row, VALUE);
    const QString current = !cell ? QString() : type == QLatin1String(RAW_ST) ? cell->text() : to_qstring(name_shown_in(*cell));
    if (type == QLatin1String(RAW_ST)) {
        // The editor works on this temporary node, and its text is read back only after
        // acceptance. Cancelling leaves both the cell and the store as they were.
        Json node{{"type", "raw"}, {"text", to_std(current)}};
        RawConditionEditDialog editor(node, _tag_source, _add_tags, this);
        editor.prompts = prompts;
        if (prompts.run_modal(&editor) != QDialog::Accepted) return;
        _extra_table->setItem(row, VALUE, new QTableWidgetItem(to_qstring(json_text(node, "text"))));
        _sync_current_row_extras();
        return;
    }
    const std::optional<QString> picked = pick_tag(this, _tags(), _add_tags, current);
    // Cancelling the browser or picking an empty name keeps the present tag.
    if (!picked || picked->isEmpty()) return;
    auto* tag = new QTableWidgetItem;
    show_stored_name(*tag, to_std(*picked));
    _extra_table->setItem(row, VALUE, tag);
    _sync_current_row_extras();
}

}  // namespace velquor
