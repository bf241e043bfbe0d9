/*
 * Shows the rows of one recipe database in a table and writes each cell edit to the database as
 * soon as it is made. Reads go through refresh or _do_lookup into _show_rows, which stamps every
 * cell with its database row id; edits, deletes and duplicates later find their row by that id or
 * by the selected table row. The window is not modal, so its profile can be deleted meanwhile:
 * methods that need the profile fetch it through _profile each time and stop when it returns null.
 * Optional hooks check a value against its tag before it is stored.
 */
#include "hmi/data_dialogs/recipe_editor_dialog.h"

#include <set>

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "hmi/app/file_to_write.h"
#include "core/address_utils.h"
#include "core/tag_value.h"
#include "logic/stores/recipe_db.h"
#include "hmi/qt_text.h"
#include "hmi/whole_text.h"
#include "hmi/run_mode/text_keyboard_dialog.h"
#include "hmi/run_mode/touch_file_dialog.h"

namespace velquor {

namespace {

constexpr const char* RECIPE_PANEL_BG = "#f0f2f7";
constexpr const char* RECIPE_ACCENT = "#2563ab";
// Both hints hold a character outside ASCII, so they must be turned into text with fromUtf8. The
// constructor shows the first one and _on_kb_toggled switches between them.
const char* const HINT_EDIT = "Double-click a cell to edit it — changes save immediately.";
const char* const HINT_KEYBOARD = "Click a cell to edit it via the on-screen keyboard — changes save immediately.";

// A missing key or a value that is not a string reads as empty text, so callers need no type
// checks of their own.
QString editor_text_at(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? to_qstring(it->get<std::string>()) : QString();
}

}  // namespace

// Finds the first free name for a duplicate. With base "Mix" and "Mix_Copy" taken, the loop tries
// "Mix_Copy2", then "Mix_Copy3", until one is free. An empty base counts as "Recipe". A copy of a
// copy gets a second suffix: "Mix_Copy" becomes "Mix_Copy_Copy". The loop ends because the set of
// taken names is finite.
std::string copy_name(const std::string& base, const std::set<std::string>& taken) {
    const std::string b = base.empty() ? std::string("Recipe") : base;
    std::string candidate = b + "_Copy";
    for (long long n = 2; taken.count(candidate); ++n) candidate = b + "_Copy" + std::to_string(n);
    return candidate;
}

// The returned function holds a reference to recipes, which must outlive it. The pointer it yields
// points into that array and may dangle once the array changes, so use it at once and look it up
// again next time. Ids are compared as JSON values: the number 1 does not match the string "1".
RecipeEditorDialog::ProfileLookup profile_lookup_in(const Json& recipes) {
    return [&recipes](const Json& recipe_id) -> const Json* {
        if (!recipes.is_array()) return nullptr;
        for (const Json& p : recipes)
            if (p.is_object() && p.contains("recipe_id") && p["recipe_id"] == recipe_id) return &p;
        return nullptr;
    };
}

RecipeEditorDialog::RecipeEditorDialog(const Json& profile, std::string db_path, bool read_only_mode,
                                       QWidget* parent, ProfileLookup lookup)
    : QDialog(parent),
      read_only(read_only_mode),
      _recipe_id(profile.contains("recipe_id") ? profile["recipe_id"] : Json()),
      _lookup(std::move(lookup)),
      _db_path(std::move(db_path)) {
    // Without a lookup the dialog keeps its own copy of the profile, so _profile always succeeds
    // and later changes to the original are not seen.
    if (!_lookup) _own_profile = profile;
    // Read by name by whoever must tell a live view from an editor (Replace Tag's blockers).
    setProperty("read_only", read_only);
    // The keyboard and the file chooser are held as replaceable functions; these are the defaults,
    // and the handlers below call them only through these members.
    keyboard = [](QWidget* p, const QString& title, const QString& current) {
        return TextKeyboardDialog::get_text(p, title, current);
    };
    save_file_name = [](QWidget* p, const QString& caption, const QString& name, const QString& filter, bool kb,
                        QFileDialog::Options options) { return get_save_file_name(p, caption, name, filter, kb, options);
    };

    QString title = QStringLiteral("Recipe Editor — ") + shown_name(to_std(editor_text_at(profile, "name")));
    if (read_only) title += QStringLiteral(" (Read Only)");
    setWindowTitle(title);
    // The rest of the program stays usable while this window is open, which is why the profile may
    // change or vanish between two clicks.
    setModal(false);
    setMinimumSize(640, 360);
    setStyleSheet(QStringLiteral("background:%1; color:#1e2d4a;").arg(QLatin1String(RECIPE_PANEL_BG)));
    auto* lay = new QVBoxLayout(this);

    // In read-only mode the checkbox is not created, so _on_kb_toggled is never connected.
    if (!read_only) {
        auto* kb_row = new QHBoxLayout;
        _cb_kb = new QCheckBox(QStringLiteral("On-Screen Keyboard"));
        _cb_kb->setToolTip(QStringLiteral(
            "When enabled, clicking the lookup box or any editable cell opens the on-screen keyboard instead of "
            "typing directly -- for touchscreen panels with no physical keyboard attached."));
        connect(_cb_kb, &QCheckBox::toggled, this, &RecipeEditorDialog::_on_kb_toggled);
        kb_row->addWidget(_cb_kb);
        kb_row->addStretch();
        lay->addLayout(kb_row);
    }

    const QString unique = editor_text_at(profile, "unique_tag");
    // The lookup row exists only if a unique tag was configured when the window opened, so
    // _e_lookup may stay null and its users check for that.
    if (!unique.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Look up by ") + unique + QStringLiteral(":")));
        _e_lookup = new QLineEdit;
        _e_lookup->setStyleSheet(QStringLiteral("background:#ffffff; padding:3px;"));
        // The filter lets eventFilter catch a mouse press on the box and open the on-screen
        // keyboard in its place.
        _e_lookup->installEventFilter(this);
        connect(_e_lookup, &QLineEdit::returnPressed, this, &RecipeEditorDialog::_do_lookup);
        row->addWidget(_e_lookup, 1);
        auto* find = new QPushButton(QStringLiteral("Find"));
        connect(find, &QPushButton::clicked, this, &RecipeEditorDialog::_do_lookup);
        row->addWidget(find);
        auto* all = new QPushButton(QStringLiteral("Show All"));
        connect(all, &QPushButton::clicked, this, &RecipeEditorDialog::refresh);
        row->addWidget(all);
        lay->addLayout(row);
    }

    _lbl_hint = new QLabel(read_only ? QStringLiteral("View only — this operator isn't authorized to edit this recipe.")
                                     : QString::fromUtf8(HINT_EDIT));
    _lbl_hint->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt;"));
    lay->addWidget(_lbl_hint);

    _table = new QTableWidget(0, 0);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    take_whole_texts(_table);
    // Read-only mode switches off cell editing and also leaves the handlers that write to the
    // database unconnected. A new handler that writes belongs in the else branch, or it would act
    // in the view as well.
    if (read_only) {
        _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else {
        _table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        connect(_table, &QTableWidget::itemChanged, this, &RecipeEditorDialog::_on_item_changed);
        connect(_table, &QTableWidget::cellClicked, this, &RecipeEditorDialog::_on_cell_clicked);
    }
    lay->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    // The slot parameter is generic because each handler is passed as a member function pointer.
    // The button is returned so that a caller can keep it, as is done for the three editing
    // buttons.
    auto button = [&](const char* text, auto slot) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    if (!read_only) {
        _btn_add = button("+ Add Recipe", &RecipeEditorDialog::_add_row);
        _btn_delete = button("Delete", &RecipeEditorDialog::_delete_selected);
        _btn_duplicate = button("Duplicate", &RecipeEditorDialog::_duplicate_selected);
        _btn_duplicate->setToolTip(QStringLiteral(
            "Add a new recipe with the same values as the selected one.\n"
            "When a unique tag is configured, the copy gets its own value\n"
            "ending in _Copy (_Copy2, _Copy3 … when that is taken),\n"
            "so it never clashes with the original.\n"
            "Double-click that cell afterwards to give it its proper name."));
    }
    button("Refresh", &RecipeEditorDialog::refresh);
    button("Export CSV…", &RecipeEditorDialog::_export_csv);
    buttons->addStretch();
    auto* close_btn = new QPushButton(QStringLiteral("Close"));
    close_btn->setStyleSheet(QStringLiteral("background:%1; color:white; padding:5px 16px; border-radius:4px;")
                                 .arg(QLatin1String(RECIPE_ACCENT)));
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close_btn);
    lay->addLayout(buttons);

    // Comes last because filling the table needs _table and the profile set up above.
    refresh();
}

// Gives the profile as it is now, or null after closing the window because it was deleted. Callers
// must test for null and stop before writing, and should not keep the pointer across a prompt,
// since the lookup may point into live data.
const Json* RecipeEditorDialog::_profile() {
    if (!_lookup) return &_own_profile;
    if (const Json* p = _lookup(_recipe_id)) return p;
    // The profile went away while the editor was open: write nothing more to its database.
    if (status_message)
        status_message(QStringLiteral("Recipe editor closed — its recipe profile was deleted."));
    close();
    return nullptr;
}

// Empty text can mean an unset key or a deleted profile. Where the difference matters, the caller
// also tests _profile, as _duplicate_selected does.
std::string RecipeEditorDialog::_text_of(const char* key) {
    const Json* p = _profile();
    return p ? to_std(editor_text_at(*p, key)) : std::string();
}

Json RecipeEditorDialog::_descriptions() {
    const Json* p = _profile();
    if (!p) return Json::object();
    const auto it = p->find("tag_descriptions");
    return it != p->end() && it->is_object() ? *it : Json::object();
}

// Reloads from the database, up to FETCH_LIMIT rows. It also serves as Show All, as it replaces
// the single row left by a lookup, and as the undo for a refused cell edit, as it brings back the
// stored text.
void RecipeEditorDialog::refresh() {
    if (!_profile()) return;
    _show_rows(recipe_db::fetch_rows(_db_path, FETCH_LIMIT));
}

void RecipeEditorDialog::_show_rows(const std::vector<Json>& rows) {
    const std::vector<std::string> cols = recipe_db::column_names(_db_path);
    const Json descriptions = _descriptions();
    QStringList headings;
    for (const std::string& c : cols) headings << editor_text_at(descriptions, c.c_str());
    // The column name stands in only when the tag has no description entry at all; an entry that
    // exists but is empty leaves the heading blank.
    for (int i = 0; i < headings.size(); ++i)
        if (headings[i].isEmpty() && !descriptions.contains(cols[static_cast<std::size_t>(i)]))
            headings[i] = shown_name(cols[static_cast<std::size_t>(i)]);

    // Filling cells emits itemChanged, and _on_item_changed would then check and write back every
    // value just read. The blocker must stay in force until the last cell is set.
    const QSignalBlocker block(_table);
    const BulkTableUpdate bulk(_table);
    _table->setColumnCount(static_cast<int>(cols.size()));
    _table->setHorizontalHeaderLabels(headings);
    if (!cols.empty())
        _table->horizontalHeader()->setSectionResizeMode(static_cast<int>(cols.size()) - 1, QHeaderView::Stretch);
    _table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Json& row = rows[static_cast<std::size_t>(r)];
        const auto id_it = row.find("_recipe_row_id");
        // A row without an integer id gets an invalid QVariant. Its cells are shown, but edits and
        // deletes skip it.
        const QVariant id = id_it != row.end() && id_it->is_number_integer()
                                ? QVariant(static_cast<qlonglong>(id_it->get<std::int64_t>()))
                                : QVariant();
        for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
            const auto v = row.find(cols[static_cast<std::size_t>(c)]);
            auto* item = new QTableWidgetItem(v == row.end() ? QString() : to_qstring(recipe_db::value_text(*v)));
            // Every cell carries the id, so _on_item_changed can use whichever cell was edited and
            // _delete_selected can simply read column 0.
            item->setData(_ROW_ID_ROLE, id);
            _table->setItem(r, c, item);
        }
    }
}

void RecipeEditorDialog::_do_lookup() {
    const std::string unique = _text_of("unique_tag");
    const QString key = _e_lookup ? _e_lookup->text().trimmed() : QString();
    // An empty key does nothing and leaves the present rows in view. The unique tag is also empty
    // here when the profile was deleted, in which case the window has already been closed.
    if (unique.empty() || key.isEmpty()) return;
    const Json row = recipe_db::fetch_by_key(_db_path, unique, to_std(key));
    if (row.is_null()) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Not Found"),
                        QStringLiteral("No recipe found for ") + shown_name(unique) + QStringLiteral(" = \"") + key +
                            QStringLiteral("\"."));
        // The table is emptied so that rows from an earlier search are not taken for the result of
        // this one.
        _show_rows({});
        return;
    }
    _show_rows({row});
}

// Stores one edited cell, in this order: row id, profile, column, fit with the tag's type, fit
// with the tag's address, then the write. Each refusal shows a message and reloads the table. That
// reload replaces the cells and deletes item, so nothing may touch item after refresh(); the text
// is copied beforehand for that reason.
void RecipeEditorDialog::_on_item_changed(QTableWidgetItem* item) {
    const QVariant id = item->data(_ROW_ID_ROLE);
    if (!id.isValid()) return;
    if (!_profile()) return;
    const std::vector<std::string> cols = recipe_db::column_names(_db_path);
    // The columns are read afresh from the database, so the index is checked against them before
    // it is used.
    if (item->column() < 0 || item->column() >= static_cast<int>(cols.size())) return;
    const QString text = item->text();
    const std::string& column = cols[static_cast<std::size_t>(item->column())];
    // A cell its tag cannot take would refuse the whole recipe at its next load: not stored.
    if (tag_data_type) {
        const std::string type = tag_data_type(column);
        const CellFit fit = cell_fit_for_tag(type, Json(to_std(text)));
        if (fit != CellFit::Ok) {
            const QString tag = QStringLiteral("\"") + to_qstring(column) + QStringLiteral("\"");
            QString why;
            if (fit == CellFit::TooLong) {
                why = QStringLiteral("The text for %1 is %2 bytes long, longer than the %3 bytes a tag takes.")
                          .arg(tag)
                          .arg(text.toUtf8().size())
                          .arg(MAX_WRITTEN_TEXT_BYTES);
            } else if (fit == CellFit::Empty) {
                why = QStringLiteral("The cell of %1 cannot be empty: its tag is %2.").arg(tag, to_qstring(type_with_article(type)));
            } else if (fit == CellFit::NotOfType) {
                why = QStringLiteral("\"%1\" is not %2 value for %3.").arg(text, to_qstring(type_with_article(type)), tag);
            } else {
                const std::string upper = upper_ascii(type);
                // A TIME is measured against the limits of DINT, while the message still names the
                // tag's own type. If no range is known for the type, the message leaves the
                // numbers out.
                const std::optional<TypeRange> range = type_range(upper == "TIME" ? "DINT" : upper);
                // The texts are passed to a single arg() call, which replaces all markers in one
                // pass; a typed "%2" therefore appears as typed and is not filled in.
                why = QStringLiteral("\"%1\" is outside the %2 range%3 for %4.")
                          .arg(text, to_qstring(type),
                               range ? to_qstring(" " + value_to_text(range->min_value()) + ".." +
                                                  value_to_text(range->max_value()))
                                     : QString(),
                               tag);
            }
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Cannot Save"), why);
            refresh();
            return;
        }
    }
    // A second, separate test: a value may suit the data type and still be refused for the tag's
    // address. The hook returns the reason, or nothing when the value is accepted.
    if (tag_write_refusal) {
        if (const std::optional<std::string> refused = tag_write_refusal(column, Json(to_std(text)))) {
            prompts.message(this, QMessageBox::Warning, QStringLiteral("Cannot Save"),
                            QStringLiteral("\"%1\" does not fit the address of \"%2\" (%3).")
                                .arg(text, to_qstring(column), to_qstring(*refused)));
            refresh();
            return;
        }
    }
    Json values = Json::object();
    // Only the edited column is passed on, so the other cells of the row play no part in this
    // write.
    values[column] = to_std(text);
    try {
        recipe_db::update_row(_db_path, id.toLongLong(), values);
    } catch (const recipe_db::RecipeConstraintError&) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Cannot Save"),
                        QStringLiteral("\"") + text +
                            QStringLiteral("\" is already used by another recipe in the Unique column."));
        // The cell still shows the rejected text at this point; reloading puts the stored value
        // back.
        refresh();
    }
}

void RecipeEditorDialog::_on_kb_toggled(bool on) {
    _kb_enabled = on;
    if (read_only) return;
    // With the on-screen keyboard on, in-place editing is turned off, because a single click
    // already opens the keyboard and a double-click would open a cell editor as well.
    _table->setEditTriggers(on ? QAbstractItemView::NoEditTriggers
                               : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    _lbl_hint->setText(QString::fromUtf8(on ? HINT_KEYBOARD : HINT_EDIT));
}

void RecipeEditorDialog::_on_cell_clicked(int row, int column) {
    if (!_kb_enabled) return;
    QTableWidgetItem* item = _table->item(row, column);
    if (!item) return;
    const QTableWidgetItem* head = _table->horizontalHeaderItem(column);
    // The column heading serves as the keyboard's title, so the operator sees the description
    // where one is set.
    const auto [text, ok] = keyboard(this, head ? head->text() : QString(), item->text());
    if (ok) item->setText(text);  // fires itemChanged, which writes the cell
}

bool RecipeEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _e_lookup && _e_lookup && _kb_enabled && event->type() == QEvent::MouseButtonPress) {
        const auto [text, ok] = keyboard(this, QStringLiteral("Look up Recipe"), _e_lookup->text());
        if (ok) _e_lookup->setText(text);
        // Returning true consumes the press, so the box does not handle it too. While the keyboard
        // option is off, events pass through and the box works as usual.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void RecipeEditorDialog::_add_row() {
    if (!_profile()) return;
    // Checked up front, so nothing is built or inserted when the database is not open.
    if (!recipe_db::is_open(_db_path)) return;
    // A new recipe holds the value each tag starts with, so that it loads as it stands; its key
    // stays empty (no key is taken from another recipe) until the engineer names it.
    const std::string unique = _text_of("unique_tag");
    Json values = Json::object();
    for (const std::string& column : recipe_db::column_names(_db_path))
        if (column != unique) values[column] = first_tag_value(tag_data_type ? tag_data_type(column) : std::string());
    // With no column apart from the unique one there is nothing to fill, so a blank row is
    // inserted instead. Either way the table reloads only when the call reports success.
    if (values.empty() ? recipe_db::insert_blank_row(_db_path) >= 0 : recipe_db::save_values(_db_path, values)) refresh();
}

// Deletes by database id, not by table position, so the rows in view stay put until the final
// refresh and no index shifts during the loop.
void RecipeEditorDialog::_delete_selected() {
    const std::vector<int> rows = selected_rows(_table);
    if (rows.empty()) return;
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Recipe(s)"),
                            QStringLiteral("Delete the selected recipe(s)? This cannot be undone."), {}, {}))
        return;
    // Tested after the question, because the profile may be deleted while the prompt is open.
    if (!_profile()) return;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QTableWidgetItem* item = _table->item(*it, 0);
        if (!item) continue;
        const QVariant id = item->data(_ROW_ID_ROLE);
        if (id.isValid()) recipe_db::delete_row(_db_path, id.toLongLong());
    }
    refresh();
}

// Copies one row in two steps: insert a blank row to obtain an id, then write all values to it. If
// the second step fails the new row is removed again, so the user ends up with either a full copy
// or none.
void RecipeEditorDialog::_duplicate_selected() {
    const std::vector<int> rows = selected_rows(_table);
    if (rows.size() != 1) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Duplicate Recipe"),
                        rows.empty() ? QStringLiteral("Select a recipe row first.")
                                     : QStringLiteral("Select a single recipe row to duplicate."));
        return;
    }
    const std::string unique = _text_of("unique_tag");
    // Needed although the unique tag was just read: an empty result there may only mean that none
    // is configured, which is no reason to stop.
    if (!_profile()) return;
    const std::vector<std::string> cols = recipe_db::column_names(_db_path);
    Json values = Json::object();
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        const QTableWidgetItem* item = _table->item(rows.front(), c);
        // Values come from the cells as shown, so they are stored as text, in the same way as a
        // cell edit.
        values[cols[static_cast<std::size_t>(c)]] = item ? to_std(item->text()) : std::string();
    }
    // The name is changed only if the database really has the unique column. Without a unique tag
    // the copy is an exact duplicate.
    if (!unique.empty() && values.contains(unique))
        values[unique] = copy_name(values[unique].get<std::string>(), recipe_db::existing_values(_db_path, unique));

    const std::int64_t id = recipe_db::insert_blank_row(_db_path);
    if (id < 0) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Duplicate Recipe"),
                        QStringLiteral("Could not create a new row."));
        return;
    }
    try {
        recipe_db::update_row(_db_path, id, values);
    } catch (const recipe_db::RecipeConstraintError&) {
        recipe_db::delete_row(_db_path, id);
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Duplicate Recipe"),
                        QStringLiteral("Could not duplicate — the generated name is already in use. Try again."));
        return;
    } catch (...) {
        // No blank row may stay behind whatever the write's failure was.
        recipe_db::delete_row(_db_path, id);
        // The failure is passed on after the cleanup, since only a clash of names has a message of
        // its own here.
        throw;
    }
    refresh();
}

void RecipeEditorDialog::_export_csv() {
    const QString title = QStringLiteral("Export Recipes");
    // The chooser runs inside ask_file_to_write, which supplies the start name and options.
    // Passing _kb_enabled lets the file dialog follow the on-screen keyboard setting.
    const QString path = ask_file_to_write(prompts, this, title, QStringLiteral("recipes.csv"), QStringLiteral(".csv"),
                                           [&](const QString& start, QFileDialog::Options options) {
                                               return save_file_name(this, title, start,
                                                                     QStringLiteral("CSV Files (*.csv)"), _kb_enabled,
                                                                     options);
                                           });
    // An empty path means that no file was settled on, so nothing is written or reported.
    if (path.isEmpty()) return;
    // The rows are taken from the database and not from the table, so a lookup that narrowed the
    // view does not decide what is exported. The descriptions go along to supply the column
    // headings.
    recipe_db::export_csv(_db_path, to_std(path), 0, _descriptions());
    prompts.message(this, QMessageBox::Information, QStringLiteral("Export Complete"),
                    QStringLiteral("Recipes exported to:\n") + shown_name(to_std(path)));
}

}  // namespace velquor
