// IO Diagnosis: the Watch Window's rows, forcing a value and the CSV export.
#include <algorithm>
#include <set>
#include <sstream>

#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "core/csv_writer.h"
#include "hmi/header_fit.h"
#include "core/datetime_value.h"
#include "core/json_codec.h"
#include "core/tag_value.h"
#include "hmi/qt_text.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/tools/io_diagnosis_dialog.h"

namespace velquor {

namespace {

// Stands in the Updated column for a tag without an update time; the CSV export leaves that field
// empty instead.
constexpr const char* NOT_UPDATED = "\u2014";

}  // namespace

// Without rows the text is the header record alone.
std::string watch_csv_text(const std::vector<std::array<std::string, 3>>& rows) {
    std::ostringstream out;
    CsvWriter csv(out);
    for (const char* h : {"Name", "Value", "Updated"}) csv.field(h);
    csv.end_row();
    for (const auto& row : rows) {
        for (const std::string& f : row) csv.field(f);
        csv.end_row();
    }
    return out.str();
}

// Sends the whole list in row order, not just the change, so a receiver can replace what it holds.
// It has to run after _watch has its final content.
void IODiagnosisDialog::_emit_watch_list() {
    QStringList names;
    names.reserve(static_cast<qsizetype>(_watch.size()));
    for (const std::string& n : _watch) names.push_back(to_qstring(n));
    emit watch_list_changed(names);
}

void IODiagnosisDialog::add_watch(const QString& tag_name) {
    const std::string name = to_std(tag_name);
    if (name.empty() || std::find(_watch.begin(), _watch.end(), name) != _watch.end() || !_tag_names.count(name))
        return;
    // The new name goes to the end of both the list and the table, so table row i keeps showing
    // _watch[i]. The signal leaves only once both agree.
    _watch.push_back(name);
    const int row = _watch_table->rowCount();
    _watch_table->insertRow(row);
    _set_watch_row(row, name);
    _emit_watch_list();
}

// Rebuilds the rows from _watch. The map is cleared first because names that were unpinned would
// otherwise keep an old row number, and the remaining ones may have moved: with A, B, C pinned and
// A removed, B becomes row 0 and C row 1.
void IODiagnosisDialog::_populate_watch() {
    _watch_table->setRowCount(static_cast<int>(_watch.size()));
    _watch_row_by_name.clear();
    for (int i = 0; i < static_cast<int>(_watch.size()); ++i) _set_watch_row(i, _watch[static_cast<std::size_t>(i)]);
}

// Fills one existing row with new items; the table owns them and deletes those they replace. The
// first cell's UserRole holds the tag's real name, which the menu, the double click and the
// removal read back, since the visible text may be escaped.
void IODiagnosisDialog::_set_watch_row(int row, const std::string& name) {
    const QString qname = to_qstring(name);
    auto* name_item = new QTableWidgetItem(shown_name(name));  // escaped; the item keeps the stored name
    name_item->setData(Qt::UserRole, qname);
    auto* value_item = new QTableWidgetItem;
    _show_value(value_item, _shown(name));
    const auto stamp = _updated_str.find(name);
    auto* time_item = new QTableWidgetItem(stamp == _updated_str.end() ? QString::fromUtf8(NOT_UPDATED)
                                                                         : to_qstring(stamp->second));
    _watch_table->setItem(row, 0, name_item);
    _watch_table->setItem(row, 1, value_item);
    _watch_table->setItem(row, 2, time_item);
    _watch_row_by_name[name] = row;
    // The name column only grows here: at 120 pixels, a hint of 150 widens it, while one of 90
    // leaves it alone. The cast is needed because QTableView makes sizeHintForColumn protected,
    // while its base class has it public; the virtual call still reaches the table's own version.
    if (_watch_table->horizontalHeader()->sectionSize(0) <
        static_cast<const QAbstractItemView*>(_watch_table)->sizeHintForColumn(0))
        _watch_table->resizeColumnToContents(0);
    // Before the first showing the sections have no widths of their own yet: the whole table is measured.
    look::keep_columns_whole(_watch_table, WATCH_TABLE_MAX_WIDTH);
    _room_for_tables();
}

// Takes the first record with this name and returns its type in upper case, so "bool" matches the
// "BOOL" tests below. An unknown name gives an empty text, which _prompt_force_value treats as a
// numeric type.
std::string IODiagnosisDialog::_data_type_of(const std::string& name) const {
    for (const Json& t : _tags)
        if (json_text(t, "name") == name) return upper_ascii(json_text(t, "data_type"));
    return {};
}

// Picks the picker in the same order as _prompt_force_value, the dialog's own before the
// registered one, so the menu entry is enabled exactly when the prompt has one to open.
bool IODiagnosisDialog::_can_force(const std::string& name) const {
    const std::string type = _data_type_of(name);
    if (!datetime_value::is_date_time_type(type)) return true;
    return bool(datetime_picker ? datetime_picker : touch_input().datetime_picker);
}

void IODiagnosisDialog::_watch_context_menu(const QPoint& pos) {
    const QTableWidgetItem* under = _watch_table->itemAt(pos);
    if (!under) return;
    const int row = under->row();
    const QTableWidgetItem* name_item = _watch_table->item(row, 0);
    if (!name_item) return;
    // Copied out of the item before the menu runs, so the chosen action does not depend on that
    // item still existing.
    const std::string name = to_std(name_item->data(Qt::UserRole).toString());
    QMenu menu(this);
    QAction* force = menu.addAction(QString::fromUtf8("Force Value\u2026"));
    force->setEnabled(_can_force(name));
    QAction* remove = menu.addAction("Remove from Watch");
    QAction* xref = menu.addAction(to_qstring("Cross Reference '" + name + "'\u2026"));
    xref->setEnabled(bool(_find_cross_references));
    // A null choice matches none of the three actions, so a dismissed menu changes nothing.
    QAction* chosen = _exec_menu(&menu, pos, _watch_table->viewport());
    if (chosen == force) _prompt_force_value(name);
    else if (chosen == remove) _remove_watch_rows({row});
    else if (chosen == xref) _open_cross_reference(name);
}

// Only the value column starts a force; double clicks on the name or the time are ignored.
void IODiagnosisDialog::_on_watch_double_clicked(int row, int col) {
    if (col != 1) return;
    const QTableWidgetItem* name_item = _watch_table->item(row, 0);
    if (name_item) _prompt_force_value(to_std(name_item->data(Qt::UserRole).toString()));
}

namespace {

// Both answers share AcceptRole, so the result is read from the clicked button and not from
// exec(). Cancel and Escape end in nullopt, which is different from FALSE. An unknown current
// value counts as false, which makes TRUE the default button.
std::optional<bool> ask_true_or_false(QWidget* parent, const QString& title, std::optional<bool> current) {
    QMessageBox box(QMessageBox::Question, title, QStringLiteral("Force the BOOL to:"), QMessageBox::Cancel, parent);
    QPushButton* on = box.addButton(QStringLiteral("TRUE"), QMessageBox::AcceptRole);
    QPushButton* off = box.addButton(QStringLiteral("FALSE"), QMessageBox::AcceptRole);
    // The opposite of the value shown is the likely wish.
    box.setDefaultButton(current.value_or(false) ? off : on);
    box.exec();
    if (box.clickedButton() == on) return true;
    if (box.clickedButton() == off) return false;
    return std::nullopt;
}

}  // namespace

// The tag's type selects the prompt: text, date and time, BOOL, and a number for all the rest. An
// accepted entry leaves through write_requested; a cancelled one emits nothing, and _values is not
// touched here.
void IODiagnosisDialog::_prompt_force_value(const std::string& name) {
    // The name is the key from here on: values keep arriving and rows may change under the prompt.
    const QString qname = to_qstring(name);
    const std::string type = _data_type_of(name);
    const QString title = to_qstring("Force Value \u2014 " + name);
    const auto known = _values.find(name);
    // A copy, because an update arriving while the prompt is open may change or move the stored
    // value. A tag without a value yet gives null.
    const Json current = known == _values.end() ? Json() : known->second;

    if (type == "STRING") {
        const QString text = to_qstring(fmt_io_value(current));
        const auto [entered, ok] = keyboard ? keyboard(this, title, text) : TextKeyboardDialog::get_text(this, title, text);
        // Only ok decides: an accepted empty text is written as "".
        if (ok) emit write_requested(qname, Json(to_std(entered)));
        return;
    }
    if (datetime_value::is_date_time_type(type)) {
        const TouchInput::DateTimePicker picker = datetime_picker ? datetime_picker : touch_input().datetime_picker;
        if (!picker) return;
        std::optional<std::int64_t> ms;
        // A boolean is not read as a time; the picker then gets no current value.
        if (!current.is_boolean()) ms = value_to_int(current);
        const DateTimeEntryResult picked =
            picker(this, title, ms, std::string(datetime_value::MODES[0]),
                   std::string(datetime_value::DEFAULT_DATE_FORMAT), std::string(datetime_value::DEFAULT_TIME_FORMAT),
                   std::nullopt, std::nullopt, QString());
        if (picked.accepted && picked.value) emit write_requested(qname, Json(*picked.value));
        return;
    }
    if (type == "BOOL") {
        // Any number but 0 counts as TRUE, so 2 preselects like 1. A text or a missing value
        // leaves the state unknown.
        std::optional<bool> shown;
        if (current.is_boolean()) shown = current.get<bool>();
        else if (current.is_number()) shown = current.get<double>() != 0;
        const std::optional<bool> chosen = bool_choice ? bool_choice(this, title, shown) : ask_true_or_false(this, title, shown);
        if (chosen) emit write_requested(qname, Json(*chosen));
        return;
    }
    // Prefills the entry: true becomes 1, the text "12.5" becomes 12.5 and a text that is no
    // number becomes 0. Without a value, request.current keeps its default.
    NumericEntryRequest request;
    request.title = title;
    if (current.is_boolean()) request.current = current.get<bool>() ? 1.0 : 0.0;
    else if (current.is_number()) request.current = current.get<double>();
    else if (current.is_string()) request.current = float_from_text(current.get_ref<const std::string&>()).value_or(0.0);
    request.decimals = type == "INT" || type == "DINT" ? 0 : 3;
    request.minimum = FORCE_VAL_MIN;
    request.maximum = FORCE_VAL_MAX;
    const std::optional<double> number = keypad ? keypad(this, request) : ask_number(this, request);
    // The number leaves as a floating-point value for every type handled here, INT and DINT
    // included.
    if (number) emit write_requested(qname, Json(*number));
}

// Selected cells are reduced to distinct rows: three selected cells of row 2 give one entry.
// _remove_watch_rows relies on this, as a repeated number would remove the following row too.
void IODiagnosisDialog::_remove_watch_selected() {
    std::set<int> rows;
    for (const QModelIndex& index : _watch_table->selectionModel()->selectedIndexes()) rows.insert(index.row());
    _remove_watch_rows({rows.rbegin(), rows.rend()});
}

void IODiagnosisDialog::_remove_watch_rows(std::vector<int> rows) {
    if (rows.empty()) return;
    // Highest row first, so a removal does not shift the ones still to come. For rows 1 and 3,
    // removing 1 first would turn row 3 into row 2, and the wrong tag would go.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows) {
        if (const QTableWidgetItem* name_item = _watch_table->item(row, 0)) {
            const std::string name = to_std(name_item->data(Qt::UserRole).toString());
            const auto it = std::find(_watch.begin(), _watch.end(), name);
            if (it != _watch.end()) _watch.erase(it);
        }
        _watch_table->removeRow(row);
    }
    // The rows below a removed one have moved up, so the name-to-row map has to be rebuilt before
    // the new list is announced.
    _populate_watch();
    _emit_watch_list();
}

// An already empty list returns early, so no change is announced when there is none.
void IODiagnosisDialog::_clear_watch() {
    if (_watch.empty()) return;
    _watch.clear();
    _watch_table->setRowCount(0);
    _watch_row_by_name.clear();
    _emit_watch_list();
}

void IODiagnosisDialog::_export_watch_csv() {
    if (_watch.empty()) {
        prompts.message(this, QMessageBox::Information, "Export CSV", "The Watch Window is empty.");
        return;
    }
    const QString path = prompts.save_file(this, "Export Watch List", QString(), "CSV Files (*.csv)", {});
    if (path.isEmpty()) return;
    // Collected after the file prompt closes, so the export holds the values known then, not those
    // from when it was opened. Names go out as stored, without the escaping used in the table.
    std::vector<std::array<std::string, 3>> rows;
    rows.reserve(_watch.size());
    for (const std::string& name : _watch) {
        const auto stamp = _updated_str.find(name);
        rows.push_back({name, fmt_io_value(_shown(name)), stamp == _updated_str.end() ? std::string() : stamp->second});
    }
    // The file is replaced whole or not at all: a failed write leaves no partial export behind.
    try {
        replace_file_text(to_std(path), watch_csv_text(rows));
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Warning, "Export CSV", to_qstring(e.what()));
    }
}

}  // namespace velquor
