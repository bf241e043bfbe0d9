// The routine editor's binding table: rebuilds, browsing, the two context menus, auto-bind by
// name with its review dialog, and auto-fill of new tags.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "logic/st/st_editor_vocabulary.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/logic_ui/logic_editor_common.h"
#include "hmi/qt_text.h"
#include "hmi/logic_ui/st_code_editor.h"

namespace velquor {


namespace {

// Leaving out Qt::ItemIsEditable makes the cell read-only, while it can still be selected. Both
// tables in this file use it for their text columns.
QTableWidgetItem* cell(const std::string& text) {
    auto* item = new QTableWidgetItem(to_qstring(text));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QString ellipsis() { return QString::fromUtf8("\u2026"); }

}  // namespace

// Returns one entry per bindable row, in row order, with an empty string where the tag cell has no
// item. Callers index the result with a _bindable_rows index, so a row without an item must still
// add its entry.
std::vector<std::string> LogicRoutineEditorDialog::row_tags() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < _bindable_rows.size(); ++i) {
        const QTableWidgetItem* item = _tbl->item(static_cast<int>(i), 2);
        out.push_back(item ? name_shown_in(*item) : std::string());
    }
    return out;
}

// setItem takes ownership of the new item and deletes the one it replaces, so a pointer fetched
// earlier from this cell dangles after the call.
void LogicRoutineEditorDialog::set_tag_cell(int row, const std::string& tag) {
    auto* item = new QTableWidgetItem;
    show_stored_name(*item, tag);
    _tbl->setItem(row, 2, item);
}

// Reads the bindings from the table as it stands now, edits not yet saved included. A cell holding
// nothing but spaces counts as unbound and gets no entry, so a variable missing from the map means
// it has no tag.
std::map<std::string, std::string, std::less<>> LogicRoutineEditorDialog::current_var_bindings() const {
    std::map<std::string, std::string, std::less<>> out;
    const std::vector<std::string> tags = row_tags();
    for (std::size_t i = 0; i < _bindable_rows.size(); ++i) {
        std::string t = to_std(to_qstring(tags[i]).trimmed());
        if (!t.empty()) out.emplace(_bindable_rows[i].path, std::move(t));
    }
    return out;
}

// Rebuilds the table for the current _bindable_rows without losing tags set on screen. Tags are
// carried over by variable path, not by row number: a variable that moves from row 2 to row 5
// keeps its tag. A path that is no longer bindable gets no row.
void LogicRoutineEditorDialog::refresh_binding_table() {
    std::map<std::string, std::string, std::less<>> seed;
    // The opened record goes in first as the base layer. A value that is not a string is kept as
    // its JSON text, so a number 5 shows as "5". A missing or non-object var_bindings gives an
    // empty base.
    if (auto it = _record.find("var_bindings"); it != _record.end() && it->is_object())
        for (auto b = it->begin(); b != it->end(); ++b)
            seed[b.key()] = b.value().is_string() ? b.value().get<std::string>() : b.value().dump();
    // The old rows overlay the record's entries, so a tag chosen since opening wins over the
    // stored one. This has to run before the row count changes below, because shrinking the table
    // deletes the items read here. A cell that reads as empty leaves the record's entry in place.
    for (int r = 0; r < _tbl->rowCount(); ++r) {
        const QTableWidgetItem* var = _tbl->item(r, 0);
        const QTableWidgetItem* tag = _tbl->item(r, 2);
        if (!var || !tag) continue;
        const std::string t = name_shown_in(*tag, true);
        if (!t.empty()) seed[to_std(var->text())] = t;
    }
    BulkTableUpdate guard(_tbl);
    _tbl->setRowCount(static_cast<int>(_bindable_rows.size()));
    for (std::size_t i = 0; i < _bindable_rows.size(); ++i) {
        const auto& leaf = _bindable_rows[i];
        const int r = static_cast<int>(i);
        _tbl->setItem(r, 0, cell(leaf.path));
        _tbl->setItem(r, 1, cell(leaf.type_label));
        auto it = seed.find(leaf.path);
        QTableWidgetItem* tag = cell(std::string());
        show_stored_name(*tag, it == seed.end() ? std::string() : it->second);
        _tbl->setItem(r, 2, tag);
    }
}

// The row is checked again here because a menu entry holds a plain row number. The column is
// ignored, since the tag cell is the target wherever the click landed. A dismissed picker or an
// empty pick leaves the binding as it was.
void LogicRoutineEditorDialog::browse_tag_for_row(int row, int /*column*/) {
    if (row < 0 || row >= static_cast<int>(_bindable_rows.size()) || !_hooks.tag_picker) return;
    const QTableWidgetItem* item = _tbl->item(row, 2);
    const std::string current = item ? name_shown_in(*item) : std::string();
    const auto picked = _hooks.tag_picker->pick_tag(this, _tag_source, current);
    if (picked && !picked->empty()) set_tag_cell(row, *picked);
}

// Needs both the reference search and the window to show its rows; with either absent it does
// nothing. The jump callback is handed on as it is, even when the opener left it empty.
void LogicRoutineEditorDialog::open_cross_reference(const std::string& tag_name) {
    if (!_hooks.find_tag_references || !_hooks.cross_reference) return;
    const Json refs = _hooks.find_tag_references(tag_name);
    _hooks.cross_reference->show_cross_reference(tag_name, refs, _hooks.jump_to_tag_reference, this);
}

namespace {

// The cross-reference entry of one tag, after a separator when the menu has entries. Without a
// cross-reference window to open it stays disabled.
void add_cross_reference_entry(QMenu* menu, const std::string& tag, bool window_available,
                               const std::function<void()>& open) {
    // Checked before the separator is added, so an unbound row does not end up with a dangling
    // separator at the bottom of its menu.
    if (tag.empty()) return;
    if (!menu->actions().isEmpty()) menu->addSeparator();
    QAction* a = menu->addAction("Cross Reference '" + shown_name(tag) + "'" + ellipsis());
    a->setEnabled(window_available);
    // The menu is the connection's context object, so the callback is dropped together with the
    // menu.
    QObject::connect(a, &QAction::triggered, menu, open);
}

}  // namespace

QMenu* LogicRoutineEditorDialog::make_bindings_context_menu(const QPoint& pos) {
    const int row = _tbl->rowAt(pos.y());
    // rowAt gives -1 for a position below the last row, and there is no row to build a menu for.
    if (row < 0) return nullptr;
    const QTableWidgetItem* item = _tbl->item(row, 2);
    // The tag is copied into the menu action, so the entry opens the tag named in its label even
    // if the cell changes while the menu is up.
    const std::string tag = item ? name_shown_in(*item, true) : std::string();
    auto* menu = new QMenu(this);
    QAction* browse = menu->addAction("Browse Tag" + ellipsis());
    browse->setEnabled(static_cast<bool>(_hooks.tag_picker));
    connect(browse, &QAction::triggered, this, [this, row] { browse_tag_for_row(row, 2); });
    // Without a reference search the entry is left out altogether; with a search but no window to
    // show the result it appears disabled.
    if (_hooks.find_tag_references)
        add_cross_reference_entry(menu, tag, static_cast<bool>(_hooks.cross_reference),
                                  [this, tag] { open_cross_reference(tag); });
    return menu;
}

// Looks the word up against the table's present bindings rather than the record's, so a binding
// made a moment ago already counts.
std::string LogicRoutineEditorDialog::tag_for_word(const std::string& word) const {
    return logic::tag_for_word(word, current_var_bindings(), _tag_source);
}

QMenu* LogicRoutineEditorDialog::make_editor_context_menu(const QPoint& pos) {
    // Qt builds a new standard menu on each call and leaves its ownership to the caller.
    QMenu* menu = _editor->createStandardContextMenu();
    const std::string word = to_std(word_at_position(_editor, pos));
    const std::string tag = tag_for_word(word);
    if (!tag.empty() && _hooks.find_tag_references)
        add_cross_reference_entry(menu, tag, static_cast<bool>(_hooks.cross_reference),
                                  [this, tag] { open_cross_reference(tag); });
    // Creation is offered when the word could be a tag name, the opener can add tags, and the tag
    // list has no such tag yet.
    if (!word.empty() && logic::looks_like_new_tag_name(word) && _hooks.add_tags &&
        !logic::has_tag_named(_tag_source, word)) {
        menu->addSeparator();
        QAction* a = menu->addAction("Create New Tag \"" + to_qstring(word) + "\"" + ellipsis());
        a->setEnabled(static_cast<bool>(_hooks.tag_picker));  // the New Tag form lives with the tag browser
        connect(a, &QAction::triggered, this, [this, word] { create_new_tag(word); });
    }
    return menu;
}

void LogicRoutineEditorDialog::create_new_tag(const std::string& word) {
    if (!_hooks.add_tags || !_hooks.tag_picker) return;
    const auto made = _hooks.tag_picker->prompt_new_tag(this, _hooks.add_tags, word);
    // _tag_source is loaded once, at construction, so the new tag has to be appended here for
    // later lookups, pickers and auto-binding to find it. The table is not touched: creating a tag
    // does not bind it.
    if (made && made->is_object()) _tag_source.push_back(*made);
}

// ---- Auto-bind by name ------------------------------------------------------------------------------

void LogicRoutineEditorDialog::auto_bind_by_name() {
    // Runs before any row is read, because the plan and the suggestions below hold indexes into
    // _bindable_rows. The result is ignored, so binding goes ahead with whatever rows there are.
    validate(false);
    const std::vector<std::string> tag_names = logic::tag_names_of(_tag_source);
    // Runs parallel to tag_names: norm[i] is the normalized form of tag_names[i]. Both matchers
    // take the pair, so the two must keep the same length and order.
    std::vector<std::string> norm;
    norm.reserve(tag_names.size());
    for (const auto& t : tag_names) norm.push_back(logic::normalize_name(t));

    std::vector<std::string> cells = row_tags();
    for (std::string& c : cells) c = to_std(to_qstring(c).trimmed());  // blank by the table's own rule
    const logic::AutoBindPlan plan = logic::plan_exact_binds(_bindable_rows, cells, tag_names, norm);
    {
        // The block ends the guard before the search and the review dialog below, which let events
        // run. Exact matches are written at this point, so stopping the search or declining the
        // review does not undo them.
        BulkTableUpdate guard(_tbl);
        for (const auto& [row, tag] : plan.exact) set_tag_cell(static_cast<int>(row), tag);
    }

    std::vector<AutoBindSuggestion> suggestions;
    std::unique_ptr<QProgressDialog> progress;
    const int total = static_cast<int>(plan.unmatched.size());
    // Up to 50 unmatched variables are searched without a progress window. With 120, events are
    // processed and Stop is checked at n = 0, 10, and so on up to 110, which is 12 times.
    if (total > 50) {
        progress = std::make_unique<QProgressDialog>(QString::fromUtf8("Looking for similar tag names\u2026"), "Stop", 0,
                                                     total, this);
        progress->setWindowTitle("Auto-bind by Name");
        // Blocks input to the editor while processEvents runs, so the user cannot change the table
        // under the row indexes held in the plan.
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    for (int n = 0; n < total; ++n) {
        if (progress && n % 10 == 0) {
            progress->setValue(n);
            QApplication::processEvents();
            // Stopping ends the search but keeps the suggestions found so far, and these still go
            // to the review.
            if (progress->wasCanceled()) break;
        }
        const std::size_t row = plan.unmatched[static_cast<std::size_t>(n)];
        const logic::BindableLeaf& leaf = _bindable_rows[row];
        const logic::FuzzyMatch m = logic::best_fuzzy_match(leaf.path, tag_names, &norm);
        // The table row travels with the suggestion, because the review lists matches under its
        // own row numbers. A variable without a close match is skipped.
        if (m.tag) suggestions.push_back({row, leaf.path, leaf.type_label, *m.tag, m.score});
    }
    if (progress) progress->close();

    QStringList parts;
    if (!plan.exact.empty())
        parts << QString("Auto-bound %1 variable(s) by name (case/separator-insensitive).").arg(plan.exact.size());
    if (!suggestions.empty()) {
        LogicAutoBindSuggestionsDialog dlg(suggestions, this);
        if (dlg.exec() == QDialog::Accepted) {
            // Taken after exec() has returned, so it covers just the writes and not the time the
            // dialog is open.
            BulkTableUpdate guard(_tbl);
            for (const auto& [row, tag] : dlg.accepted) set_tag_cell(static_cast<int>(row), tag);
            if (!dlg.accepted.empty()) parts << QString("Applied %1 suggested binding(s).").arg(dlg.accepted.size());
        }
    }
    if (parts.isEmpty()) {
        // After a review the user declined, "nothing matched closely" would be wrong: stay quiet.
        if (suggestions.empty())
            QMessageBox::information(this, "Auto-bind by Name",
                                     "No unbound variables matched an existing tag, exactly or closely.");
        return;
    }
    set_status(parts.join(' '), true);
}

LogicAutoBindSuggestionsDialog::LogicAutoBindSuggestionsDialog(std::vector<AutoBindSuggestion> suggestions,
                                                               QWidget* parent)
    : QDialog(parent), _suggestions(std::move(suggestions)) {
    setWindowTitle("Suggested Bindings");
    setMinimumSize(540, 360);
    setStyleSheet("background:" + to_qstring(logic::C_PANEL_BG) + "; color:#1e2d4a;");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("These variable names are close to an existing tag but not an exact match. Review each "
                             "one and check the box to apply it.");
    intro->setWordWrap(true);
    intro->setStyleSheet("color:#6680aa; font-size:9pt;");
    layout->addWidget(intro);
    // Dialog row r shows _suggestions[r], and apply() depends on that, so the rows must not be
    // sorted or removed. The table gets its parent when it is added to the layout.
    _table = new QTableWidget(static_cast<int>(_suggestions.size()), 5);
    _table->setHorizontalHeaderLabels({"Bind?", "Variable", "Type", "Suggested Tag", "Similarity"});
    _table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    _table->setStyleSheet("background:#ffffff; color:#1e2d4a;");
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (std::size_t i = 0; i < _suggestions.size(); ++i) {
        const auto& s = _suggestions[i];
        const int r = static_cast<int>(i);
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Rows start unticked, so a merely similar name is bound only after the user picks it.
        check->setCheckState(Qt::Unchecked);
        _table->setItem(r, 0, check);
        char pct[32];
        // The score is a fraction that is shown as a whole percentage: 0.876 becomes "88%".
        std::snprintf(pct, sizeof pct, "%.0f%%", s.score * 100.0);
        const std::string texts[] = {s.path, s.type_label, s.tag, pct};
        // Column 0 holds the check box, so text c goes into column c + 1.
        for (int c = 0; c < 4; ++c) _table->setItem(r, c + 1, cell(texts[c]));
    }
    layout->addWidget(_table);
    auto* buttons = new QHBoxLayout;
    auto* all = new QPushButton("Select All");
    auto* none = new QPushButton("Select None");
    auto* cancel = new QPushButton("Cancel");
    auto* apply_btn = new QPushButton("Apply Selected");
    apply_btn->setStyleSheet("QPushButton{background:" + to_qstring(logic::C_ACCENT) +
                             ";color:white;padding:5px 16px;border-radius:4px;}");
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(apply_btn);
    layout->addLayout(buttons);
    connect(all, &QPushButton::clicked, this, [this] { set_all(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [this] { set_all(Qt::Unchecked); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_btn, &QPushButton::clicked, this, &LogicAutoBindSuggestionsDialog::apply);
}

// The constructor puts an item into column 0 of each row, so the items need no null check here or
// in apply().
void LogicAutoBindSuggestionsDialog::set_all(Qt::CheckState state) {
    for (int r = 0; r < _table->rowCount(); ++r) _table->item(r, 0)->setCheckState(state);
}

// Keys the result by the caller's row, not the dialog's: a tick on dialog row 0 whose suggestion
// came from binding row 7 is stored as accepted[7]. The map is filled before accept(), so it is
// complete when exec() returns. After Cancel it stays empty.
void LogicAutoBindSuggestionsDialog::apply() {
    accepted.clear();
    for (int r = 0; r < _table->rowCount(); ++r)
        if (_table->item(r, 0)->checkState() == Qt::Checked)
            accepted[_suggestions[static_cast<std::size_t>(r)].row_index] = _suggestions[static_cast<std::size_t>(r)].tag;
    accept();
}

// ---- Auto-fill tags ---------------------------------------------------------------------------------

void LogicRoutineEditorDialog::auto_fill_tags() {
    validate(false);
    if (!_hooks.add_tags) {
        QMessageBox::information(this, "Auto-Fill Tags", "Tag creation isn't available from here.");
        return;
    }
    // Collects the blank rows, with the same trimming as current_var_bindings(). rows and leaves
    // grow together, so leaves[k] is the variable shown in table row rows[k]. Rows that already
    // have a tag are left alone.
    const std::vector<std::string> tags = row_tags();
    std::vector<std::size_t> rows;
    std::vector<logic::BindableLeaf> leaves;
    for (std::size_t i = 0; i < _bindable_rows.size(); ++i)
        if (to_qstring(tags[i]).trimmed().isEmpty()) {
            rows.push_back(i);
            leaves.push_back(_bindable_rows[i]);
        }
    if (rows.empty()) {
        QMessageBox::information(this, "Auto-Fill Tags", "Every variable is already bound.");
        return;
    }
    const Json entries = logic::new_tag_entries(leaves, _hooks.device_id, _hooks.device_name);
    // The returned names decide what follows: an entry whose name is not among them is neither
    // added to the editor's tag list nor bound.
    const std::vector<std::string> added_list = _hooks.add_tags(entries);
    const std::set<std::string, std::less<>> added(added_list.begin(), added_list.end());
    for (const Json& e : entries)
        if (added.contains(e["name"].get<std::string>())) _tag_source.push_back(e);
    int count = 0;
    {
        BulkTableUpdate guard(_tbl);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // The name is derived again from the device name and the path, so it has to come out
            // the same as the one new_tag_entries put into the entry; otherwise the row stays
            // blank.
            const std::string name = logic::device_tag_name(_hooks.device_name, leaves[k].path);
            if (added.contains(name)) {
                set_tag_cell(static_cast<int>(rows[k]), name);
                ++count;
            }
        }
    }
    if (count == 0) {
        QMessageBox::information(this, "Auto-Fill Tags", "No new tags were created.");
        return;
    }
    set_status(QString("Auto-Fill Tags: created and bound %1 new tag(s).").arg(count), true);
}

}  // namespace velquor
