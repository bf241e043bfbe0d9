/*
 * Builds the settings form for one recipe profile and writes each edit straight into the JSON map
 * that was passed in. The constructor adds missing keys, creates the fields, and connects a
 * field's signal only after its stored value is loaded, so opening the form does not count as an
 * edit. The field handlers store under their own key and set changed. The tag list runs the other
 * way round: _add_tag and _delete_tag alter the JSON first, then _refresh_table rebuilds the rows
 * from it, so the table is a view and never the source.
 */
#include "hmi/data_dialogs/recipe_config_dialog.h"

#include <algorithm>
#include <set>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "hmi/tags/tag_browser_dialog.h"

namespace velquor {

namespace {

// Each line is decoded as UTF-8 because some tooltips hold characters outside Latin-1, such as the
// long dash. The separator goes between lines only: {"a", "b"} gives two lines with no trailing
// break.
QString joined(std::initializer_list<const char*> lines) {
    QStringList out;
    for (const char* l : lines) out << QString::fromUtf8(l);
    return out.join(QLatin1Char('\n'));
}

// A missing key and a value that is not a string both give an empty text, so a malformed entry
// shows as a blank field instead of throwing. The stored value itself stays as it was until the
// field is edited.
QString text_at(const Json& map, const std::string& key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? to_qstring(it->get<std::string>()) : QString();
}

}  // namespace

RecipeConfigDialog::RecipeConfigDialog(Json& recipe, TagSource tag_source, QWidget* parent)
    : QDialog(parent), _r(recipe), _tag_source(std::move(tag_source)) {
    // Only absent keys are filled; a key that is present keeps its value even when its type is
    // unexpected, so the readers below still check types. changed stays false here, although the
    // map may have grown. The loop walks the local defaults, so inserting into _r cannot disturb
    // its iterator.
    const Json defaults = default_recipe_fields();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!_r.contains(it.key())) _r[it.key()] = it.value();

    setWindowTitle(QStringLiteral("Recipe"));
    setMinimumSize(480, 620);
    setStyleSheet(QStringLiteral("background:#f0f2f7; color:#1e2d4a;"));
    auto* lay = new QVBoxLayout(this);

    _cb_enabled = new QCheckBox(QStringLiteral("Enable Recipe"));
    // The type test comes first because get<bool>() throws on anything but a boolean; a stored 1
    // therefore shows as unchecked. The state is set before the connect below, otherwise loading
    // an enabled recipe would already mark it as changed.
    _cb_enabled->setChecked(_r["enabled"].is_boolean() && _r["enabled"].get<bool>());
    connect(_cb_enabled, &QCheckBox::toggled, this, &RecipeConfigDialog::_on_enabled_toggled);
    lay->addWidget(_cb_enabled);

    auto* form = new QFormLayout;
    form->setSpacing(8);
    _trigger_row(form, QStringLiteral("Save Trigger Tag:"), "save_trigger_tag",
                 QStringLiteral("Rising edge (0 -> nonzero) of this tag saves one recipe row, recording the current "
                                "value of every tag listed below."));
    _trigger_row(form, QStringLiteral("Load Trigger Tag:"), "load_trigger_tag",
                 joined({"Rising edge of this tag looks up the row whose Unique tag matches",
                         "its current value, and writes every other stored value back out",
                         "to its matching live tag — loading a saved recipe."}));
    _trigger_row(form, QStringLiteral("Edit Trigger Tag:"), "edit_trigger_tag",
                 joined({"Rising edge of this tag opens (or refreshes) the Recipe Editor,",
                         "where existing recipes can be viewed and directly edited."}));
    _trigger_row(form, QStringLiteral("Recipe ID Tag:"), "unique_tag",
                 joined({"This tag's current value identifies a single recipe row (e.g. a",
                         "batch/product ID) — saving with the same value again updates that",
                         "row instead of adding a new one, and it's what Load Trigger and",
                         "the Recipe Editor look records up by. A standalone control field,",
                         "same as the trigger tags above — it does NOT need to also be",
                         "listed in Recipe Tags below."}));
    _trigger_row(form, QStringLiteral("Write ACK Tag (BOOL):"), "write_ack_tag",
                 joined({"Set TRUE when a Save Trigger's recipe write to the database",
                         "succeeds. Reset FALSE when the Save Trigger goes back to FALSE."}));
    _trigger_row(form, QStringLiteral("Read ACK Tag (BOOL):"), "read_ack_tag",
                 joined({"Set TRUE when a Load Trigger's recipe read from the database",
                         "succeeds and its values are written to the tags. Reset FALSE",
                         "when the Load Trigger goes back to FALSE."}));

    auto* db_row = new QWidget;
    auto* db_lay = new QHBoxLayout(db_row);
    db_lay->setContentsMargins(0, 0, 0, 0);
    // A path holding a character that would draw it as another (a right-to-left override) shows
    // escaped; while the field still shows it, it names the stored path.
    _e_db = new QLineEdit;
    // Filled before textChanged is connected, for the same reason as the checkbox:
    // _on_db_path_changed must react to later edits only.
    show_stored_name(*_e_db, to_std(text_at(_r, "db_path")));
    _e_db->setStyleSheet(QLatin1String(_EDIT_SS));
    _e_db->setPlaceholderText(QStringLiteral("(default: next to the project file)"));
    connect(_e_db, &QLineEdit::textChanged, this, &RecipeConfigDialog::_on_db_path_changed);
    db_lay->addWidget(_e_db, 1);
    auto* db_btn = new QPushButton(QStringLiteral("…"));
    db_btn->setFixedWidth(28);
    connect(db_btn, &QPushButton::clicked, this, &RecipeConfigDialog::_browse_db_path);
    db_lay->addWidget(db_btn);
    form->addRow(QStringLiteral("Database file:"), db_row);

    _trigger_row(form, QStringLiteral("Database File Tag (STRING):"), "db_file_tag",
                 joined({"Loaded with the current database file name at Run start.",
                         "Write a different name/path to it from the PLC to switch this",
                         "recipe to that file (created if it doesn't exist). A bare name goes",
                         "in the project's data folder; \".db\" is added if no extension is given."}));
    lay->addLayout(form);

    // Each call appends its label to the main layout at once, so where note() is called decides
    // where the text appears. It captures locals by reference and must not be kept beyond the
    // constructor.
    auto note = [&](const QString& text) {
        auto* l = new QLabel(text);
        l->setWordWrap(true);
        l->setStyleSheet(QStringLiteral("color:#6680aa; font-size:8pt;"));
        lay->addWidget(l);
    };
    note(QStringLiteral("Leave the database file blank to store recipes next to the saved project file "
                        "(<project>_recipe.db) — a separate file from the Data Logging database. No timestamp is "
                        "recorded; a recipe row is just its tag values. The project must be saved at least once "
                        "before saving/loading can start."));
    auto* heading = new QLabel(QStringLiteral("Recipe Tags:"));
    heading->setStyleSheet(QStringLiteral("font-weight:bold; margin-top:6px;"));
    lay->addWidget(heading);
    note(QStringLiteral("Each tag becomes its own column. Tag Description is optional — when set, it's used as that "
                        "column's heading in the Recipe Editor and CSV export instead of the raw tag name."));

    _table = new QTableWidget(0, 2);
    _table->setHorizontalHeaderLabels({QStringLiteral("Tag Name"), QStringLiteral("Tag Description")});
    _table->setColumnWidth(0, 180);
    _table->setColumnWidth(1, 180);
    _table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    _table->horizontalHeader()->setStretchLastSection(true);
    // Whole rows are selected because _delete_tag works on row numbers, each of which stands for
    // one entry of the tags array.
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    lay->addWidget(_table, 1);

    auto* tag_btns = new QHBoxLayout;
    auto* add_btn = new QPushButton(QStringLiteral("+ Add Tag"));
    connect(add_btn, &QPushButton::clicked, this, &RecipeConfigDialog::_add_tag);
    tag_btns->addWidget(add_btn);
    auto* del_btn = new QPushButton(QStringLiteral("Delete"));
    connect(del_btn, &QPushButton::clicked, this, &RecipeConfigDialog::_delete_tag);
    tag_btns->addWidget(del_btn);
    tag_btns->addStretch();
    lay->addLayout(tag_btns);

    auto* close_row = new QHBoxLayout;
    close_row->addStretch();
    auto* close_btn = new QPushButton(QStringLiteral("Close"));
    close_btn->setStyleSheet(QStringLiteral("background:#2563ab; color:white; padding:5px 16px; border-radius:4px;"));
    // Nothing is committed here, since every edit is already in the map. Leaving with Escape keeps
    // the edits just the same, so changed, not the dialog's result code, tells whether the profile
    // was touched.
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    close_row->addWidget(close_btn);
    lay->addLayout(close_row);

    // Must come after _table is created, as the rebuild uses it directly.
    _refresh_table();
}

// The source is asked again each time a picker opens, so the picker gets the tags as they are at
// that moment. No source, or a result that is not an array, gives an empty array, so the picker
// can rely on the type.
Json RecipeConfigDialog::_browsable_tags() const {
    if (!_tag_source) return Json::array();
    Json tags = _tag_source();
    return tags.is_array() ? tags : Json::array();
}

// Adds one labelled row, an edit field plus a browse button, bound to a single key of the map.
// Despite the name it also serves the recipe ID, acknowledge and database file tags. The lambdas
// outlive this call, so they copy key and the edit pointer instead of referring to the parameters.
QLineEdit* RecipeConfigDialog::_trigger_row(QFormLayout* form, const QString& label, const std::string& key,
                                            const QString& tooltip) {
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit;
    show_stored_name(*edit, to_std(text_at(_r, key)));
    edit->setStyleSheet(QLatin1String(_EDIT_SS));
    edit->setToolTip(tooltip);
    connect(edit, &QLineEdit::textChanged, this, [this, key, edit] {
        // The name is read back through name_shown_in and not taken from the raw text, because the
        // field may show an escaped form of what is stored.
        _r[key] = name_shown_in(*edit, true);
        changed = true;
    });
    lay->addWidget(edit, 1);
    auto* btn = new QPushButton(QStringLiteral("…"));
    btn->setFixedWidth(28);
    connect(btn, &QPushButton::clicked, this, [this, edit, key] {
        TagBrowserDialog browser(_browsable_tags(), this, {}, to_qstring(name_shown_in(*edit)));
        // Cancelling, or accepting with nothing picked, leaves both field and map as they were. A
        // tag is cleared by emptying the field instead.
        if (prompts.run_modal(&browser) != QDialog::Accepted || browser.selected().isEmpty()) return;
        show_stored_name(*edit, to_std(browser.selected()));
        // Filling the field can fire textChanged, whose handler stores what it reads from the
        // field. Assigning afterwards makes the picked name the final value.
        _r[key] = to_std(browser.selected());
        changed = true;
    });
    lay->addWidget(btn);
    form->addRow(label, row);
    return edit;
}

// Rebuilds all rows from the map. Row i always stands for tags[i]: an entry that is not a string
// still gets a row, with an empty name, because skipping it would shift the rows below and make
// _delete_tag remove the wrong entries.
void RecipeConfigDialog::_refresh_table() {
    const QSignalBlocker block(_table);
    const Json& tags = _r["tags"];
    const Json& descriptions = _r["tag_descriptions"];
    _table->setRowCount(tags.is_array() ? static_cast<int>(tags.size()) : 0);
    for (int i = 0; i < _table->rowCount(); ++i) {
        const Json& t = tags[static_cast<std::size_t>(i)];
        const std::string name = t.is_string() ? t.get<std::string>() : std::string();
        const QString qname = shown_name(name);
        auto* item = new QTableWidgetItem(qname);
        item->setToolTip(qname);
        // The name is the key of the description, so changing it in the cell would part the two. A
        // tag is renamed by deleting it and adding another.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        _table->setItem(i, 0, item);
        // The stored description goes in through the constructor, before the connect, so a rebuild
        // never reports itself as an edit.
        auto* edit = new QLineEdit(descriptions.is_object() ? text_at(descriptions, name) : QString());
        edit->setStyleSheet(QLatin1String(_EDIT_SS));
        edit->setPlaceholderText(qname);
        edit->setToolTip(qname);
        // Bound to the tag's name, copied, and not to the row number, so a description still
        // reaches its own tag after rows have moved.
        connect(edit, &QLineEdit::textChanged, this,
                [this, name](const QString& text) { _on_description_changed(name, text); });
        _table->setCellWidget(i, 1, edit);
    }
}

void RecipeConfigDialog::_on_enabled_toggled(bool on) {
    _r["enabled"] = on;
    changed = true;
}

// The signal's text is ignored in favour of name_shown_in, since the visible text can differ from
// the path it stands for.
void RecipeConfigDialog::_on_db_path_changed(const QString&) {
    _r["db_path"] = name_shown_in(*_e_db, true);
    changed = true;
}

void RecipeConfigDialog::_browse_db_path() {
    // The present path is offered as the starting point; with an empty field the suggestion is
    // recipe.db.
    const QString current = to_qstring(name_shown_in(*_e_db, true));
    const QString path = prompts.save_file(this, QStringLiteral("Choose Database File"),
                                           current.isEmpty() ? QStringLiteral("recipe.db") : current,
                                           QStringLiteral("SQLite Database (*.db)"), {});
    if (path.isEmpty()) return;
    show_stored_name(*_e_db, to_std(path));
    // Has to follow the line that fills the field, because the textChanged handler may store its
    // own reading of the path first.
    _r["db_path"] = to_std(path);  // as chosen, untrimmed
    changed = true;
}

// Blank text removes the entry instead of storing an empty one, which lets the column heading fall
// back to the tag name. For example " Oven temp " is stored as "Oven temp", while "   " erases the
// key. A value that is not an object is replaced by an empty object first.
void RecipeConfigDialog::_on_description_changed(const std::string& tag, const QString& text) {
    Json& descriptions = _r["tag_descriptions"];
    if (!descriptions.is_object()) descriptions = Json::object();
    const QString t = text.trimmed();
    if (t.isEmpty())
        descriptions.erase(tag);
    else
        descriptions[tag] = to_std(t);
    changed = true;
}

// Appends the picked tags in their picked order and leaves out those already listed. With tags [A,
// B] and a choice of [B, C] the list becomes [A, B, C], and B is named in the message.
void RecipeConfigDialog::_add_tag() {
    TagBrowserDialog browser(_browsable_tags(), this, {}, QString(), QString(), true);
    if (prompts.run_modal(&browser) != QDialog::Accepted) return;
    const QStringList chosen = browser.selected_names();
    if (chosen.isEmpty()) return;
    Json& tags = _r["tags"];
    if (!tags.is_array()) tags = Json::array();
    std::set<std::string> listed;
    for (const Json& t : tags)
        if (t.is_string()) listed.insert(t.get<std::string>());
    QStringList skipped;
    bool added = false;
    for (const QString& name : chosen) {
        const std::string n = to_std(name);
        if (listed.count(n)) {
            skipped << name;
            continue;
        }
        tags.push_back(n);
        // Recording the new name at once also catches a name that occurs twice within the same
        // choice.
        listed.insert(n);
        added = true;
    }
    // When every choice was a duplicate the map is untouched, so neither the flag nor the table
    // changes.
    if (added) {
        changed = true;
        _refresh_table();
    }
    if (!skipped.isEmpty())
        prompts.message(this, QMessageBox::Information, QStringLiteral("Already Added"),
                        QStringLiteral("Already recipe tags (skipped):\n") + skipped.join(QLatin1Char('\n')));
}

// Removes the selected tags along with their descriptions. For [A, B, C, D] with rows 1 and 3
// selected, D goes first, leaving [A, B, C], then B, leaving [A, C]; the other order would look
// for D at an index that no longer exists.
void RecipeConfigDialog::_delete_tag() {
    std::vector<int> rows = selected_rows(_table);
    if (rows.empty()) return;
    std::reverse(rows.begin(), rows.end());  // highest first keeps the lower row numbers valid
    Json& tags = _r["tags"];
    Json& descriptions = _r["tag_descriptions"];
    for (int r : rows) {
        if (!tags.is_array() || r >= static_cast<int>(tags.size())) continue;
        // Taken as a copy, since the erase on the next line would invalidate a reference, and the
        // name is still needed to drop the description.
        const Json name = tags[static_cast<std::size_t>(r)];
        tags.erase(static_cast<std::size_t>(r));
        if (descriptions.is_object() && name.is_string()) descriptions.erase(name.get<std::string>());
    }
    changed = true;
    _refresh_table();
}

}  // namespace velquor
