/*
 * Lists the master templates held in a JSON array and adds, deletes, exports and imports them,
 * with export, import and screen assignment done by callbacks. A table row is the index of its
 * master in the array, so each change to the array is followed by _refresh. changed and
 * deleted_ids record what was done, whichever way the dialog closes. Editing does not happen here:
 * _edit puts the master's id in result and accepts.
 */
#include "hmi/canvas/master_manager_dialog.h"

#include <set>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "hmi/app/dialog_look.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const char* const MASTER_ACCENT = "#2563ab";
const char* const MASTER_PANEL_BG = "#f0f2f7";

}  // namespace

// Returns the smallest positive id not in use: ids 1, 2 and 4 give 3, while an empty array or a
// value that is no array gives 1. Entries whose id does not convert to an integer are passed over.
std::int64_t next_master_id(const Json& masters) {
    std::set<std::int64_t> used;
    if (masters.is_array())
        for (const Json& m : masters)
            if (const auto id = value_to_int(json_member(m, "master_id"))) used.insert(*id);
    // The set is finite, so the search ends after at most one step more than it has entries.
    std::int64_t n = 1;
    while (used.count(n)) ++n;
    return n;
}

MasterManagerDialog::MasterManagerDialog(Json& masters, IdCallback export_master_cb, ImportCallback import_master_cb,
                                         std::string current_screen_name, bool current_screen_has_master,
                                         IdCallback assign_to_current_cb, QWidget* parent)
    : QDialog(parent),
      _masters(masters),
      _export_master_cb(std::move(export_master_cb)),
      _import_master_cb(std::move(import_master_cb)),
      _assign_to_current_cb(std::move(assign_to_current_cb)),
      _current_screen_name(std::move(current_screen_name)),
      _current_screen_has_master(current_screen_has_master) {
    setWindowTitle(QStringLiteral("Master Templates"));
    setMinimumSize(420, 320);
    setStyleSheet(QStringLiteral("background:%1; color:#1e2d4a;").arg(QString::fromUtf8(MASTER_PANEL_BG)));
    auto* layout = new QVBoxLayout(this);

    _table = new QTableWidget(0, 2, this);
    _table->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("Name")});
    _table->setColumnWidth(0, 50);
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be marked at once, so Edit, Delete and Export go through _selected_row and
    // act on a single row only.
    _table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The lambda drops the row and column of the signal; _edit takes the selected row, as it does
    // for its button.
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this] { _edit(); });
    layout->addWidget(_table);

    auto* row = new QHBoxLayout;
    // Creates a button, connects it to a member function and appends it to the row. The pointer is
    // returned so that the bundle commands below can be disabled on the spot.
    const auto button = [this, row](const QString& text, void (MasterManagerDialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    button(QStringLiteral("+ Add Master"), &MasterManagerDialog::_add);
    button(QString::fromUtf8("Edit\u2026"), &MasterManagerDialog::_edit);
    button(QStringLiteral("Delete"), &MasterManagerDialog::_delete);
    // Without its callback a bundle command has nothing to do: its button is greyed.
    button(QString::fromUtf8("Export\u2026"), &MasterManagerDialog::_export)->setEnabled(bool(_export_master_cb));
    button(QString::fromUtf8("Import\u2026"), &MasterManagerDialog::_import)->setEnabled(bool(_import_master_cb));
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setStyleSheet(QStringLiteral("background:%1; color:white; padding:5px 16px; border-radius:4px;")
                             .arg(QString::fromUtf8(MASTER_ACCENT)));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);

    _refresh();
}

// Rebuilds the rows from _masters; a value that is no array shows as an empty table.
void MasterManagerDialog::_refresh() {
    const int n = _masters.is_array() ? static_cast<int>(_masters.size()) : 0;
    _table->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const Json& m = _masters[static_cast<std::size_t>(i)];
        const Json& id = json_member(m, "master_id");
        // A master without an id shows its position counted from 1, so the third row reads 3. This
        // is for display alone and is not written into the master.
        const QString id_text = id.is_null() ? QString::number(i + 1) : to_qstring(value_to_text(id));
        // The table owns its items and deletes the one replaced, so repeated refreshes do not pile
        // them up.
        _table->setItem(i, 0, new QTableWidgetItem(id_text));
        _table->setItem(i, 1, new QTableWidgetItem(shown_name(json_text(m, "name"))));
    }
}

// Returns an index valid in _masters, or -1 when there is no single selected row within the array.
// Callers must test for a negative value before the cast to size_t, which would turn -1 into a
// huge index.
int MasterManagerDialog::_selected_row() const {
    const auto row = single_selected_row(_table);
    return row && *row < static_cast<int>(_masters.size()) ? *row : -1;
}

// Asks for a name, appends a master with an empty widget list, and may then offer to assign it to
// the current screen. The master stays in the array whatever the answer to that offer.
void MasterManagerDialog::_add() {
    // Anything but an array is replaced by an empty one, so that the new master can be appended.
    if (!_masters.is_array()) _masters = Json::array();
    const std::int64_t n = next_master_id(_masters);
    const QString proposed = QStringLiteral("Master %1").arg(n);
    const std::optional<QString> typed = ask_name(prompts, this, QStringLiteral("New Master Template"),
                                                  QStringLiteral("Name:"), proposed, "Master", [](const QString& a) { return std::string(py_strip(to_std(a))); });
    if (!typed) return;
    const std::string raw = to_std(*typed);
    std::string name(py_strip(raw));
    // A name that is blank after stripping falls back to the proposal, for example "Master 3" when
    // the free id is 3.
    if (name.empty()) name = to_std(proposed);
    _masters.push_back(Json{{"master_id", n}, {"name", name}, {"canvas", Json{{"widgets", Json::array()}}}});
    changed = true;
    _refresh();

    // The offer is made only if the screen has no master yet and there is a callback to carry it
    // out.
    if (_current_screen_has_master || !_assign_to_current_cb) return;
    const std::string target =
        _current_screen_name.empty() ? std::string("the current screen") : "\"" + visible_name(_current_screen_name) + "\"";
    const bool yes = prompts.ask_yes_no(
        this, QMessageBox::Question, QStringLiteral("New Master Template"),
        to_qstring("Assign \"" + visible_name(name) + "\" to " + target +
                   " now, so it is actually visible somewhere? (Change this anytime in Screen Settings' \"Master\" "
                   "column.)"),
        QString(), QString());
    if (!yes) return;
    _assign_to_current_cb(Json(n));
    // Remembered so that adding another master in the same dialog does not ask about this screen
    // again.
    _current_screen_has_master = true;
}

void MasterManagerDialog::_edit() {
    const int row = _selected_row();
    if (row < 0) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Edit Master"),
                        QStringLiteral("Select exactly one master to edit."));
        return;
    }
    // The id is handed out rather than the row, as a row number means nothing once the array
    // changes.
    result = json_member(_masters[static_cast<std::size_t>(row)], "master_id");
    accept();
}

// Without a single selected row the command does nothing, and unlike Edit and Export it shows no
// message.
void MasterManagerDialog::_delete() {
    const int row = _selected_row();
    if (row < 0) return;
    const std::string name = json_text(_masters[static_cast<std::size_t>(row)], "name");
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Master"),
                            to_qstring("Delete master \"" + visible_name(name) +
                                       "\"? Any screen currently assigned to it will show no master."),
                            QString(), QString()))
        return;
    // The id must be read before the erase: removing row 1 moves the former row 2 into its place,
    // and the same index would then name another master.
    deleted_ids.push_back(json_member(_masters[static_cast<std::size_t>(row)], "master_id"));
    _masters.erase(static_cast<std::size_t>(row));
    changed = true;
    _refresh();
}

void MasterManagerDialog::_export() {
    const int row = _selected_row();
    if (row < 0) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Export Master"),
                        QStringLiteral("Select exactly one master to export."));
        return;
    }
    // Passes on the id alone and leaves the array and changed as they were.
    if (_export_master_cb) _export_master_cb(json_member(_masters[static_cast<std::size_t>(row)], "master_id"));
}

// The callback reports no result here, so changed is set after every call, and the table is
// rebuilt to show whatever masters the array now holds.
void MasterManagerDialog::_import() {
    if (!_import_master_cb) return;
    _import_master_cb();
    changed = true;
    _refresh();
}

}  // namespace velquor
