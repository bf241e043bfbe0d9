/*
 * Shows a project's to-do items in a four-column table where the user ticks them off, writes
 * notes, adds items and removes those added by hand. Edits go straight into items, while _orig
 * keeps the state at opening or at the last save, and comparing the two tells whether there is
 * anything to save. Each refill of the table stores the item's index in the row's first cell, and
 * later edits find their item through it even while done items are hidden. Saving stamps the
 * changed items, writes the file and closes the dialog; closing with changes asks first. Read-only
 * mode offers no editing, adding, removing or saving.
 */
#include "hmi/tools/todo_dialog.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "core/file_trust.h"
#include "core/json_codec.h"
#include "core/tag_value.h"
#include "logic/model/project_todo.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

namespace todo = project_todo;

const QString REMOVE_REFUSED = QStringLiteral(
    "This item comes from the brief import. Tick it off (Done) instead -- or add a note why it isn't needed.");

// A missing member or one that is not a text shows as an empty cell.
QString todo_text_of(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? to_qstring(it->get_ref<const std::string&>()) : QString();
}

// Goes by truthiness, so the member need not be a real boolean; an item without it counts as open.
bool done_of(const Json& item) {
    const auto it = item.find("done");
    return it != item.end() && is_truthy(*it);
}

// A member as it is, no value when missing: `changed` tells a missing key from "" and false.
Json todo_member(const Json& item, const char* key) {
    const auto it = item.find(key);
    return it == item.end() ? Json() : *it;
}

}  // namespace

// The order is fixed by the column numbers used elsewhere: _fill writes cells 0 to 3 in this
// order, and _on_changed takes 0 as the tick and 2 as the note.
const std::vector<QString>& ProjectTodoDialog::COLS() {
    static const std::vector<QString> cols = {QStringLiteral("Done"), QStringLiteral("To do"),
                                              QStringLiteral("Note (what was built)"), QStringLiteral("Updated")};
    return cols;
}

// Builds the widgets from top to bottom and fills the table last, because _fill needs the check
// box, the table and the head label to exist.
ProjectTodoDialog::ProjectTodoDialog(Json& items_, const std::string& project_path_, QWidget* parent,
                                     bool read_only_, const QString& title)
    : QDialog(parent), items(items_), project_path(project_path_), read_only(read_only_), _orig(items_) {
    setWindowTitle(title);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    resize(1000, 560);
    if (!project_path.empty()) _file_problem = todo::file_problem(project_path);

    auto* lay = new QVBoxLayout(this);
    head = new QLabel;
    head->setWordWrap(true);
    lay->addWidget(head);

    auto* filter_row = new QHBoxLayout;
    show_done = new QCheckBox(QStringLiteral("Show done items"));
    // Ticked before the signal is connected; the other way round, _fill would run here while the
    // table does not exist yet.
    show_done->setChecked(true);
    connect(show_done, &QCheckBox::toggled, this, [this] { _fill(); });
    filter_row->addWidget(show_done);
    filter_row->addStretch();
    lay->addLayout(filter_row);

    tbl = new QTableWidget(0, static_cast<int>(COLS().size()));
    QStringList labels;
    for (const QString& c : COLS()) labels << c;
    tbl->setHorizontalHeaderLabels(labels);
    tbl->verticalHeader()->setVisible(false);
    tbl->setWordWrap(true);
    auto* hh = tbl->horizontalHeader();
    hh->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(1, QHeaderView::Stretch);
    hh->setSectionResizeMode(2, QHeaderView::Stretch);
    hh->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    if (read_only) tbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This signal also fires for cells that the program sets, which is why _fill raises _filling
    // while it works.
    connect(tbl, &QTableWidget::itemChanged, this, &ProjectTodoDialog::_on_changed);
    lay->addWidget(tbl, 1);

    auto* buttons = new QHBoxLayout;
    if (!read_only) {
        auto* add = new QPushButton(QStringLiteral("+ Add item"));
        connect(add, &QPushButton::clicked, this, [this] { _add(); });
        buttons->addWidget(add);
        btn_remove = new QPushButton(QStringLiteral("Remove item"));
        btn_remove->setToolTip(
            QStringLiteral("Only items you added yourself can be removed; tick import items off instead."));
        connect(btn_remove, &QPushButton::clicked, this, [this] { _remove(); });
        buttons->addWidget(btn_remove);
    }
    buttons->addStretch();
    _notes_path = todo::join_folder(todo::folder_of(project_path), "PROJECT_NOTES.md");
    // With the error code, exists() answers false for a path it cannot examine instead of throwing
    // out of the constructor.
    std::error_code ec;
    // Notes that are not this user's own are not offered for opening.
    if (!project_path.empty() && std::filesystem::exists(_notes_path, ec) &&
        refused_side_file(SideFile::ProjectNotes, _notes_path).empty()) {
        auto* notes = new QPushButton(QStringLiteral("Open PROJECT_NOTES.md"));
        connect(notes, &QPushButton::clicked, this, [this] { _open_notes(); });
        buttons->addWidget(notes);
    }
    if (!read_only) {
        btn_save = new QPushButton(QStringLiteral("Save"));
        btn_save->setDefault(true);
        connect(btn_save, &QPushButton::clicked, this, [this] { _save(); });
        buttons->addWidget(btn_save);
    }
    auto* close = new QPushButton(QStringLiteral("Close"));
    // Goes through reject(), as Escape does, so both ask about unsaved changes.
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(close);
    lay->addLayout(buttons);

    _fill();
}

// Returns positions in items, not table rows. With three items of which the second is done and
// done items hidden, the result is 0 and 2.
std::vector<int> ProjectTodoDialog::_visible() const {
    std::vector<int> rows;
    const bool all = show_done->isChecked();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (all || !done_of(items[i])) rows.push_back(static_cast<int>(i));
    return rows;
}

// Rebuilds every row from items. While _filling is set, _on_changed ignores the itemChanged
// signals the new cells cause, which would otherwise write back into items and start another fill.
void ProjectTodoDialog::_fill() {
    _filling = true;
    const std::vector<int> rows = _visible();
    // Column widths that follow the contents are measured once after the fill, not at every cell.
    auto* hh = tbl->horizontalHeader();
    hh->setSectionResizeMode(0, QHeaderView::Fixed);
    hh->setSectionResizeMode(3, QHeaderView::Fixed);
    tbl->setRowCount(static_cast<int>(rows.size()));
    const Qt::ItemFlags fixed = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const int i = rows[static_cast<std::size_t>(r)];
        const Json& item = items[static_cast<std::size_t>(i)];
        const bool done = done_of(item);

        auto* tick = new QTableWidgetItem;
        // Without the checkable flag the box still shows its state, but a click cannot change it.
        tick->setFlags(read_only ? fixed : fixed | Qt::ItemIsUserCheckable);
        tick->setCheckState(done ? Qt::Checked : Qt::Unchecked);
        // The link from row to item, read by _index: with done items hidden, row 1 may well be
        // item 2.
        tick->setData(Qt::UserRole, i);
        tbl->setItem(r, 0, tick);

        QString what = todo_text_of(item, "text");
        // The suffix is for display only. This cell is not editable, so the added words cannot get
        // back into the item's text.
        if (todo_member(item, "source") == "user") what += QStringLiteral("   (added by you)");
        auto* text = new QTableWidgetItem(what);
        text->setFlags(fixed);
        if (done) text->setForeground(QBrush(QColor(QStringLiteral("#64748b"))));
        tbl->setItem(r, 1, text);

        // Keeps the default flags, which include editing, unless the dialog is read-only; this is
        // the one column where text can be typed.
        auto* note = new QTableWidgetItem(todo_text_of(item, "note"));
        if (read_only) note->setFlags(fixed);
        tbl->setItem(r, 2, note);

        auto* updated = new QTableWidgetItem(todo_text_of(item, "updated"));
        updated->setFlags(fixed);
        tbl->setItem(r, 3, updated);
    }
    hh->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    hh->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    // Done after the column modes are restored, because the height of a wrapped text depends on
    // its column's width.
    tbl->resizeRowsToContents();
    _filling = false;
    _update_head();
}

// Counts all items, also those the filter hides, so the numbers do not change with the check box.
void ProjectTodoDialog::_update_head() {
    const auto [open, total] = todo::counts(items);
    // The path is shown as text: a folder named "R&D" or "<old>" is no markup.
    const QString place = project_path.empty() ? QStringLiteral("not saved yet")
                                               : to_qstring(todo::todo_path(project_path)).toHtmlEscaped();
    QString html = QStringLiteral("<b>%1 open</b> of %2 items &nbsp;\u00b7&nbsp; ").arg(open).arg(total);
    html += read_only ? QStringLiteral("<span style='color:#475569'>read-only here; the AI ticks items off as it builds "
                                       "them</span>")
                      : QStringLiteral("<span style='color:#475569'>tick items off and note what you built</span>");
    // The path is joined on with + and not passed to arg(), so a folder name containing "%1" stays
    // as it is.
    html += QStringLiteral("<br><span style='color:#94a3b8'>") + place + QStringLiteral("</span>");
    if (!_file_problem.empty()) {
        // Both texts go into one arg() call, which fills the places in a single pass: a "%2"
        // inside the problem text is not replaced by the path.
        html += QStringLiteral("<br><span style='color:#b91c1c'>The to-do file could not be read (%1); it is kept as "
                               "%2 when the list is saved.</span>")
                    .arg(to_qstring(_file_problem).toHtmlEscaped(),
                         to_qstring(todo::bad_path(project_path)).toHtmlEscaped());
    }
    head->setText(html);
}

// Needs an existing row whose first cell _fill has set; there is no check for a missing one.
int ProjectTodoDialog::_index(int row) const { return tbl->item(row, 0)->data(Qt::UserRole).toInt(); }

// Takes a user's edit over into items. The item is looked up through the stored index, since the
// row number differs from it once done items are hidden.
void ProjectTodoDialog::_on_changed(QTableWidgetItem* cell) {
    if (_filling || read_only) return;
    Json& item = items[static_cast<std::size_t>(_index(cell->row()))];
    if (cell->column() == 0) {
        item["done"] = cell->checkState() == Qt::Checked;
        // The tick changes the text colour, the open count and perhaps whether the row is shown at
        // all, so the table is refilled. That deletes the old cells, including this one, so cell
        // must not be used afterwards.
        _fill();
    } else if (cell->column() == 2) {
        // No refill is needed here, as neither the head nor the filter depends on notes.
        item["note"] = to_std(cell->text());
    }
}

void ProjectTodoDialog::_add() {
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(this, QStringLiteral("Add to-do item"),
                                                        QStringLiteral("What still has to be done?"), QString(), &ok);
    // A text of nothing but blanks or line breaks counts as no entry.
    if (!ok || text.trimmed().isEmpty()) return;
    // The source "user" is what later lets _remove accept the item. The empty update time is
    // filled in by _save.
    items.push_back(Json{{"text", to_std(text.trimmed())}, {"done", false}, {"note", ""}, {"source", "user"},
                         {"updated", ""}});
    _fill();
}

// Removes the item of the current row, but only one whose source is "user"; an item with another
// source or none is refused with the message. No current row gives -1 and ends quietly.
void ProjectTodoDialog::_remove() {
    const int row = tbl->currentRow();
    if (row < 0) return;
    const int i = _index(row);
    if (todo_member(items[static_cast<std::size_t>(i)], "source") != "user") {
        QMessageBox::information(this, QStringLiteral("Remove item"), REMOVE_REFUSED);
        return;
    }
    // Later items move down by one, so the indexes stored in the cells are wrong until _fill
    // writes them anew.
    items.erase(static_cast<std::size_t>(i));
    _fill();
}

// Compares position by position, and the equal sizes checked first make _orig[n] valid for each n.
// Only text, done and note count, so adding an item and removing it again is no change. A missing
// note and an empty one differ here, unlike in _save.
bool ProjectTodoDialog::changed() const {
    if (items.size() != _orig.size()) return true;
    for (std::size_t n = 0; n < items.size(); ++n)
        for (const char* key : {"text", "done", "note"})
            if (todo_member(items[n], key) != todo_member(_orig[n], key)) return true;
    return false;
}

// Without a project path there is no place to write to, so the dialog stays open with its edits.
void ProjectTodoDialog::_save() {
    if (project_path.empty()) {
        QMessageBox::information(this, QStringLiteral("To-do list"), QStringLiteral("Save the project first."));
        return;
    }
    // Stamp by position: an item counts as the user's change unless the same position held the
    // same text with the same done flag and note when the dialog opened or last saved.
    for (std::size_t n = 0; n < items.size(); ++n) {
        Json& item = items[n];
        const bool has_counterpart = n < _orig.size() && todo_member(_orig[n], "text") == todo_member(item, "text");
        // Treats a missing note as "", so an item that merely gained an empty note gets no new
        // stamp.
        const auto note_of = [](const Json& it) {
            const Json note = todo_member(it, "note");
            return note.is_null() ? Json("") : note;
        };
        // The order of the tests matters: past the end of _orig, has_counterpart is false and the
        // rest, which reads _orig[n], is skipped.
        if (!has_counterpart || done_of(item) != done_of(_orig[n]) || note_of(item) != note_of(_orig[n]))
            item["updated"] = todo::stamp("you");
    }
    try {
        todo::save(project_path, items);
    } catch (const JsonFileError& e) {
        // After a failed save the dialog stays open and _orig keeps its old state, so closing
        // still asks about the changes.
        QMessageBox::critical(this, QStringLiteral("To-do list"),
                              QStringLiteral("Could not save the list: ") + to_qstring(e.what()));
        return;
    }
    _orig = items;
    accept();
}

// Cancel keeps the dialog open and Discard closes it without writing the file. Save leaves the
// closing to _save, which accepts only after a successful write, so a failure does not lose the
// edits.
void ProjectTodoDialog::reject() {
    if (!read_only && changed()) {
        const auto answer = QMessageBox::question(this, QStringLiteral("To-do list"),
                                                  QStringLiteral("Save your changes to the to-do list?"),
                                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return;
        if (answer == QMessageBox::Save) {
            _save();
            return;
        }
    }
    QDialog::reject();
}

// Run by the button that the constructor adds only if the notes existed then; the file may be gone
// by now, so a failed opening is reported.
void ProjectTodoDialog::_open_notes() {
    // Handed to the desktop's default application for the file, never to a shell.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(_notes_path))))
        QMessageBox::warning(this, QStringLiteral("To-do list"),
                             QStringLiteral("Could not open %1.").arg(shown_name(_notes_path)));
}

}  // namespace velquor
