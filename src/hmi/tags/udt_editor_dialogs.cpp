/*
 * Runs two modal dialogs that edit a list of structured data types held as JSON records, one for
 * the elements of a single type and one for the list itself. The element editor parses a record's
 * source text into rows, shows them in a table, reads the table back before it changes rows, and
 * on Save generates new source, parses it and expands it before writing to the record. The manager
 * adds, edits and deletes records by list position, so its table rows must stay in the order of
 * the list. After an edit it compares the list with a copy taken beforehand, puts the record back
 * if referenced tags would disappear, and otherwise folds the renames into running maps. Both
 * dialogs work on the caller's live JSON, so an accepted change is in place as soon as the element
 * editor closes.
 */
#include "hmi/tags/udt_editor_dialogs.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_renames.h"
#include "hmi/logic_ui/udt_manager.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

constexpr const char* TABLE_SS = "background:#ffffff; color:#1e2d4a;";
constexpr const char* ERROR_SS = "color:#c53030; font-weight:bold;";

std::string udt_in_quotes(const std::string& s) { return "\"" + visible_name(s) + "\""; }

std::string trimmed(const QString& s) { return std::string(py_strip(to_std(s))); }

// QTableWidget returns null for a cell that was not given an item, and such a cell reads as empty
// text here. It suits the text columns; a column filled with cell widgets has to be read through
// cellWidget instead.
std::string cell_text(const QTableWidget* table, int row, int col) {
    const QTableWidgetItem* item = table->item(row, col);
    return item ? trimmed(item->text()) : std::string();
}

// Type names and element names pass the same test, so a reserved word is refused for both.
bool valid_name(const std::string& name) { return logic::is_udt_identifier(name) && !logic::is_reserved_udt_word(name); }

// The same document with every map's keys in sorted order, so key order never counts as an edit.
Json sorted_keys(const Json& j) {
    if (j.is_object()) {
        std::vector<std::string> keys;
        for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        Json out = Json::object();
        for (const std::string& k : keys) out[k] = sorted_keys(j.at(k));
        return out;
    }
    if (j.is_array()) {
        // Elements keep their places, because the order of an array is data: [2,1] and [1,2] still
        // count as different, while {"b":1,"a":2} and {"a":2,"b":1} come out the same.
        Json out = Json::array();
        for (const Json& e : j) out.push_back(sorted_keys(e));
        return out;
    }
    return j;
}

// Turns a record into text that can be compared with ==. The manager takes it before and after an
// edit to tell a real change from a Save that changed nothing.
std::string canonical(const Json& j) { return json_dumps(sorted_keys(j)); }

// The button is created without a parent. The caller has to put it in a layout that ends up on the
// dialog, which then owns and deletes it.
QPushButton* styled_button(const char* text, const char* style) {
    auto* b = new QPushButton(QString::fromUtf8(text));
    b->setStyleSheet(QString::fromUtf8(style));
    return b;
}

}  // namespace

// ---- Member editor ------------------------------------------------------------------------------

UdtMemberEditorDialog::UdtMemberEditorDialog(Json& udt_defs, std::size_t index, QWidget* parent, LogicPrompts p)
    : QDialog(parent), _udt_defs(udt_defs), _index(index), prompts(std::move(p)) {
    setWindowTitle(QStringLiteral("UDT \u2014 ") + shown_name(json_text(_def(), "name")));
    resize(640, 420);
    setStyleSheet(QString::fromUtf8(UDT_SS));
    auto* root = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    _e_name = new QLineEdit;
    // The field is filled through show_stored_name and read back through name_shown_in, both here
    // and in the text form's round trip. Keep the two paired rather than reading the field's text
    // directly.
    show_stored_name(*_e_name, json_text(_def(), "name"));
    _e_name->setObjectName(QStringLiteral("e_type_name"));
    _e_name->setStyleSheet(QStringLiteral("background:#ffffff; border:1px solid #c8d0e0; padding:3px;"));
    form->addRow(QStringLiteral("Type Name:"), _e_name);
    root->addLayout(form);

    // The column numbers are fixed knowledge shared with _rebuild_table and _collect: 0 and 3 are
    // text items, 1 holds a combo box and 2 a spin box. Moving a column means changing all three
    // places.
    _table = new QTableWidget(0, 4);
    _table->setHorizontalHeaderLabels({QStringLiteral("Element"), QStringLiteral("Data Type"), QStringLiteral("Array Dim"),
                                       QStringLiteral("Description")});
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    _table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    _table->setColumnWidth(0, 150);
    _table->setColumnWidth(1, 150);
    _table->setColumnWidth(2, 80);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setStyleSheet(QString::fromUtf8(TABLE_SS));
    root->addWidget(_table, 1);

    auto* row_buttons = new QHBoxLayout;
    QPushButton* add = styled_button("+ Add Element", UDT_BTN_SS);
    QPushButton* remove = styled_button("Remove", UDT_BTN_SS);
    QPushButton* up = styled_button("Move Up", UDT_BTN_SS);
    QPushButton* down = styled_button("Move Down", UDT_BTN_SS);
    QPushButton* as_text = styled_button("Edit as Text\u2026", UDT_BTN_SS);
    as_text->setToolTip(QStringLiteral("Open the IEC Structured Text source (TYPE \u2026 STRUCT \u2026 END_STRUCT)."));
    for (QPushButton* b : {add, remove, up, down}) row_buttons->addWidget(b);
    row_buttons->addStretch();
    row_buttons->addWidget(as_text);
    root->addLayout(row_buttons);

    _lbl_status = new QLabel;
    _lbl_status->setWordWrap(true);
    root->addWidget(_lbl_status);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    QPushButton* save = styled_button("Save", UDT_OK_SS);
    bottom->addWidget(cancel);
    bottom->addWidget(save);
    root->addLayout(bottom);

    connect(add, &QPushButton::clicked, this, [this] { _add_row(); });
    connect(remove, &QPushButton::clicked, this, [this] { _remove_row(); });
    connect(up, &QPushButton::clicked, this, [this] { _move_row(-1); });
    connect(down, &QPushButton::clicked, this, [this] { _move_row(1); });
    connect(as_text, &QPushButton::clicked, this, [this] { _edit_as_text(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The lambda drops the checked flag that clicked carries. Connected straight to _save, that
    // bool would land in `keeping`.
    connect(save, &QPushButton::clicked, this, [this] { _save(); });

    // The rows must be loaded before their names are recorded. The original names are set here and
    // not inside _load_from_source, because that method also runs when edited text comes back, and
    // names typed there are not original ones. If the stored source does not parse, there are no
    // original names, so elements added afterwards count as new and produce no renames.
    _load_from_source(json_text(_def(), "source"));
    for (Row& r : _rows) {
        _original_names.insert(r.member.name);
        r.orig = r.member.name;
    }
    // The table typed into is the user's work: every close and a signal keep it as Save would,
    // with the text typed into an open "Edit as Text…" form taken first.
    _draft = new FormDraft(this, [this] {
        if (_text_draft) _text_draft->keep_unsaved_work();
        _save(true);
    });
}

// Replaces the rows with what the source declares, taking descriptions from the stored record. The
// rows are cleared before parsing, so a syntax error leaves an empty table and a message in the
// status line. Each loaded row starts with an empty orig, which the caller has to fill in where
// the element already existed.
void UdtMemberEditorDialog::_load_from_source(const std::string& source) {
    _rows.clear();
    try {
        const logic::UdtDecl decl = logic::parse_udt(source);
        for (logic::UdtMemberRow& m : logic::udt_rows(decl, json_member(_def(), "descriptions")))
            _rows.push_back(Row{std::move(m), {}, 1});
        _lbl_status->setText(QString());
    } catch (const logic::ParseError& e) {
        _lbl_status->setStyleSheet(QString::fromUtf8(ERROR_SS));
        _lbl_status->setText(to_qstring("The saved source has a syntax error (" + e.message() +
                                         ") -- fix it with Edit as Text\u2026, or add elements here to replace it."));
    }
    _rebuild_table();
}

// Lists the built-in scalar types in their given order, then the project's other types sorted by
// name. The type being edited is left out both by position and by stored name, so the list does
// not offer a type as an element of itself. The combo box stays editable, so this is a set of
// suggestions and not a check.
std::vector<std::string> UdtMemberEditorDialog::_type_choices() const {
    std::vector<std::string> out(logic::MEMBER_SCALAR_TYPES.begin(), logic::MEMBER_SCALAR_TYPES.end());
    const std::string own = json_text(_def(), "name");
    std::vector<std::string> others;
    if (_udt_defs.is_array())
        for (std::size_t i = 0; i < _udt_defs.size(); ++i) {
            const std::string name = json_text(_udt_defs[i], "name");
            if (i != _index && !name.empty() && name != own) others.push_back(name);
        }
    std::sort(others.begin(), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

void UdtMemberEditorDialog::_rebuild_table() {
    QStringList choices;
    for (const std::string& c : _type_choices()) choices << to_qstring(c);
    // Dropping to zero rows deletes the old items and cell widgets together with whatever was
    // typed into them. A caller that wants to keep typed values has to run _collect first.
    _table->setRowCount(0);
    for (Row& r : _rows) {
        const int i = _table->rowCount();
        _table->insertRow(i);
        _table->setItem(i, 0, new QTableWidgetItem(to_qstring(r.member.name)));
        auto* combo = new QComboBox;
        combo->setEditable(true);
        combo->addItems(choices);
        combo->setCurrentText(to_qstring(r.member.type));
        _table->setCellWidget(i, 1, combo);
        auto* spin = new QSpinBox;
        spin->setRange(1, UDT_MAX_ARRAY_DIM);
        // The stored dim is 64 bits wide and is clamped before the cast, so a huge value cannot
        // wrap in an int. A dim of 0 shows as 1 and one of 2,000,000 shows as 1,000,000; shown_dim
        // then remembers the displayed figure so that _collect can tell whether the user changed
        // it.
        spin->setValue(static_cast<int>(std::clamp<std::int64_t>(r.member.dim, 1, UDT_MAX_ARRAY_DIM)));
        spin->setToolTip(QStringLiteral("1 = single value; >1 = array of that many elements."));
        r.shown_dim = spin->value();
        _table->setCellWidget(i, 2, spin);
        _table->setItem(i, 3, new QTableWidgetItem(to_qstring(r.member.description)));
    }
}

// Rebuilds _rows from the table, pairing table row i with _rows[i]. That pairing holds because the
// methods that add, remove or move rows change _rows and then redraw the whole table from it.
// Sorting or inserting directly in the table would attach orig and the hidden array data to the
// wrong element.
void UdtMemberEditorDialog::_collect() {
    std::vector<Row> rows;
    for (int i = 0; i < _table->rowCount(); ++i) {
        const Row source = static_cast<std::size_t>(i) < _rows.size() ? _rows[i] : Row{};
        Row r;
        r.member.name = cell_text(_table, i, 0);
        const auto* combo = qobject_cast<QComboBox*>(_table->cellWidget(i, 1));
        r.member.type = combo ? trimmed(combo->currentText()) : std::string();
        const auto* spin = qobject_cast<QSpinBox*>(_table->cellWidget(i, 2));
        const int shown = spin ? spin->value() : 1;
        // A dim the cell could not show (an empty range, or more than it spans) is kept until the
        // user changes that cell, so an untouched Save never reshapes an array.
        if (shown == source.shown_dim && static_cast<std::size_t>(i) < _rows.size()) {
            // Also keeps an array of one element as it is: dim 1 with is_array set shows 1, and
            // the branch below would turn it into a single value because 1 is not greater than 1.
            r.member.dim = source.member.dim;
            r.member.is_array = source.member.is_array;
        } else {
            r.member.dim = shown;
            r.member.is_array = shown > 1;
        }
        r.shown_dim = shown;
        // The table has no cell for this value or for orig, so both are carried over from the old
        // row; otherwise a redraw would lose them.
        r.member.lower = source.member.lower;
        r.member.description = cell_text(_table, i, 3);
        r.orig = source.orig;
        rows.push_back(std::move(r));
    }
    _rows = std::move(rows);
}

std::optional<int> UdtMemberEditorDialog::_selected() const {
    const std::vector<int> rows = selected_rows(_table);
    return rows.empty() ? std::nullopt : std::optional<int>(rows.front());
}

// Collecting first saves what is typed in the other rows and lets those names count in the search
// for a free one. The search starts at the row count plus one and ignores case: with Member1 and
// member3 present it starts at 3, finds MEMBER3 taken and settles on Member4. The name cell is
// then opened for typing.
void UdtMemberEditorDialog::_add_row() {
    _collect();
    std::set<std::string> upper;
    for (const Row& r : _rows) upper.insert(py_upper(r.member.name));
    std::size_t n = _rows.size() + 1;
    while (upper.contains("MEMBER" + std::to_string(n))) ++n;
    Row r;
    r.member.name = "Member" + std::to_string(n);
    r.member.type = "BOOL";
    _rows.push_back(std::move(r));
    _rebuild_table();
    const int last = _table->rowCount() - 1;
    _table->selectRow(last);
    _table->editItem(_table->item(last, 0));
}

void UdtMemberEditorDialog::_remove_row() {
    const std::optional<int> r = _selected();
    if (!r) return;
    _collect();
    // The row's orig goes with it, so a removed element is not reported as a rename. The selection
    // is cleared afterwards, so a second click on Remove does nothing until the user picks another
    // row.
    _rows.erase(_rows.begin() + *r);
    _rebuild_table();
    _table->clearSelection();
}

void UdtMemberEditorDialog::_move_row(int delta) {
    const std::optional<int> r = _selected();
    if (!r) return;
    const int to = *r + delta;
    // The top row moved up gives -1 and the bottom row moved down gives the row count; both are
    // ignored.
    if (to < 0 || to >= _table->rowCount()) return;
    _collect();
    // Whole rows are swapped, so orig and an array size the cell cannot show travel with the
    // element. Selecting the new position lets repeated clicks keep moving the same one.
    std::swap(_rows[*r], _rows[to]);
    _rebuild_table();
    _table->selectRow(to);
}

// Opens the type as source text on a scratch record and takes the result back into the table. The
// project's record is not touched here; the change reaches it when the table itself is saved.
void UdtMemberEditorDialog::_edit_as_text() {
    _collect();
    std::string name(py_strip(name_shown_in(*_e_name, true)));
    if (name.empty()) name = _def().contains("name") ? json_text(_def(), "name") : "Type1";
    std::vector<logic::UdtMemberRow> members;
    // The text shows a description only as a comment: what the table held, typed or stored, stays
    // with the element of that name when the text comes back.
    std::map<std::string, std::string> described;
    for (const Row& r : _rows) {
        members.push_back(r.member);
        if (!r.member.description.empty()) described[r.member.name] = r.member.description;
    }
    // With no rows the stored source is passed on unchanged, which lets the user repair text that
    // did not parse instead of starting from a generated declaration.
    Json scratch{{"name", name},
                 {"source", _rows.empty() ? json_text(_def(), "source") : logic::build_udt_source(name, members)}};
    LogicUdtEditorDialog editor(scratch, this);
    editor.prompts = prompts;
    const auto take = [&] {
        show_stored_name(*_e_name, json_text(scratch, "name"));
        // The load resets every orig and uses the stored descriptions, so both are set again from
        // the maps gathered before the form opened, and the table is drawn a second time to show
        // them.
        _load_from_source(json_text(scratch, "source"));
        for (Row& r : _rows) {
            // The name is the link back to an existing element. If Speed was there at the start
            // and the text now calls it Rpm, Rpm counts as a new element and no rename is
            // recorded.
            r.orig = _original_names.contains(r.member.name) ? r.member.name : std::string();
            if (const auto it = described.find(r.member.name); it != described.end()) r.member.description = it->second;
        }
        _rebuild_table();
    };
    // The typed text is the user's work: kept without a question, it is taken as OK takes it when
    // it parses; text that does not leaves the table as it was.
    _text_draft = new FormDraft(&editor, [&] {
        const std::string text = to_std(editor._editor->toPlainText());
        try {
            // The parse throws before anything is assigned, so text that does not parse leaves the
            // scratch record as it was. The source is stored after this line for the same reason.
            scratch["name"] = logic::parse_udt(text).name;
        } catch (const logic::ParseError& e) {
            get_logger("udt_editor").warning("The typed text of the type does not parse and is not kept: {}", e.message());
            return;
        }
        scratch["source"] = text;
        take();
        if (_draft) _draft->keep_unsaved_work();
    });
    const int result = prompts.run_modal(&editor);
    // A draft that has already been applied is skipped here, so that text taken by its callback is
    // not loaded over the table a second time.
    if (result == QDialog::Accepted && !_text_draft->applied()) take();
}

void UdtMemberEditorDialog::_error(const std::string& message) {
    _lbl_status->setStyleSheet(QString::fromUtf8(ERROR_SS));
    _lbl_status->setText(to_qstring(message));
}

// Validates from cheap to costly: the type name, the rows, the generated source, then its
// expansion against the other types. The record is written after the last possible refusal, so a
// refused Save leaves it exactly as it was and the dialog stays open with the reason shown.
void UdtMemberEditorDialog::_save(bool keeping) {
    _collect();
    // Kept without a question (the studio is closed or ended with the editor open): what Save
    // would refuse keeps what it had, a name its stored one and a row its first name, or is left
    // out; a type that still does not build is logged and left as it was.
    const auto refuse = [this, keeping](const std::string& message) {
        if (keeping) get_logger("udt_editor").warning("{} (the edit of the type is not kept)", message);
        else _error(message);
    };
    std::string name(py_strip(name_shown_in(*_e_name, true)));
    // Ignores case and skips the record being edited: "motor" is taken if another type is called
    // "Motor", but a type may change the case of its own name.
    const auto name_taken = [this](const std::string& n) {
        for (std::size_t i = 0; i < _udt_defs.size(); ++i)
            if (i != _index && py_upper(json_text(_udt_defs[i], "name")) == py_upper(n)) return true;
        return false;
    };
    if (keeping && (!valid_name(name) || name_taken(name))) name = json_text(_def(), "name");
    if (!valid_name(name))
        return refuse(udt_in_quotes(name) +
                      " is not a valid type name (letters, digits, _ ; must not start with a digit or be a reserved word).");
    // Looks again instead of calling name_taken because the message needs the other type's own
    // spelling. It also covers the stored name that the fallback above may have brought back.
    for (std::size_t i = 0; i < _udt_defs.size(); ++i) {
        if (i == _index) continue;
        const std::string other = json_text(_udt_defs[i], "name");
        if (py_upper(other) == py_upper(name)) return refuse("Another data type is already named " + udt_in_quotes(other) + ".");
    }
    if (keeping) {
        std::set<std::string> used;
        std::vector<Row> rows;
        for (Row& r : _rows) {
            // Rows are settled from top to bottom, so the earlier one wins a clash. If Speed comes
            // first and Temp was retyped as "speed", the second row goes back to Temp; a row whose
            // name still fails is dropped.
            if (!valid_name(r.member.name) || used.contains(py_upper(r.member.name))) r.member.name = r.orig;
            if (!valid_name(r.member.name) || used.contains(py_upper(r.member.name)) || r.member.type.empty()) continue;
            // An array with no elements would make the checks below refuse the whole type, so when
            // keeping work this one row is given up instead.
            if (r.member.is_array && r.member.dim < 1) continue;
            used.insert(py_upper(r.member.name));
            rows.push_back(std::move(r));
        }
        _rows = std::move(rows);
    }
    if (_rows.empty()) return refuse("Add at least one element.");
    // Upper-cased names catch Speed and speed as the same element. Rows that came through the
    // keeping pass above already meet the four conditions tested here, so in practice these
    // messages answer a click on Save.
    std::set<std::string> seen;
    for (const Row& r : _rows) {
        const std::string& n = r.member.name;
        if (!valid_name(n)) return refuse(udt_in_quotes(n) + " is not a valid element name.");
        if (!seen.insert(py_upper(n)).second) return refuse("Element " + udt_in_quotes(n) + " is listed twice.");
        if (r.member.type.empty()) return refuse("Element " + udt_in_quotes(n) + " has no data type.");
        if (r.member.is_array && r.member.dim < 1)
            return refuse("Element " + udt_in_quotes(n) + " has an empty array range; set its Array Dim to 1 or more.");
    }
    std::vector<logic::UdtMemberRow> members;
    for (const Row& r : _rows) members.push_back(r.member);
    const std::string source = logic::build_udt_source(name, members);
    try {
        // The result is not used; the call is the check. The data type cell takes free text, which
        // goes into the generated source, so a type that does not fit the grammar shows up here.
        logic::parse_udt(source);
    } catch (const logic::ParseError& e) {
        return refuse("Invalid definition: " + e.message());
    }
    // The registry is built from a copy of the list with the old record left out and the new
    // source added. The expansion therefore sees the type as it would be after Save, while the
    // live list is still unchanged.
    Json others = Json::array();
    for (std::size_t i = 0; i < _udt_defs.size(); ++i)
        if (i != _index) others.push_back(_udt_defs[i]);
    others.push_back(Json{{"source", source}});
    UdtExpansion expansion;
    try {
        expansion = logic::expand_udt_members(name, logic::parse_udt_registry(others));
    } catch (const UdtValueError& e) {
        return refuse(e.what());
    }
    // Kept, the elements that become no tags are kept too, as "Save anyway" keeps them.
    if (!expansion.skipped.empty() && !keeping) {
        std::string text = "These elements use a type that isn't a basic type or a project UDT (e.g. a TON timer, usable "
                           "only in Logic Editor routines), so they won't become HMI tags:\n\n";
        // The message names at most 20 elements, which keeps the box readable for a large type.
        for (std::size_t i = 0; i < expansion.skipped.size() && i < 20; ++i)
            text += (i ? "\n" : "") + expansion.skipped[i];
        text += "\n\nSave anyway?";
        if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Not a Tag Type"), to_qstring(text), QString(),
                                QString()))
            return;
    }
    // From here on nothing is refused. Three keys are replaced and the others, such as udt_id,
    // stay as they were.
    Json& def = _def();
    def["name"] = name;
    def["source"] = source;
    // Built afresh under the current names, so an element that was renamed or removed leaves no
    // entry behind. Empty descriptions are not stored.
    Json descriptions = Json::object();
    for (const Row& r : _rows)
        if (!r.member.description.empty()) descriptions[r.member.name] = r.member.description;
    def["descriptions"] = std::move(descriptions);
    // Must be filled before accept, because the manager reads it once the dialog has returned.
    // Renaming Speed to Rpm gives {"Speed":"Rpm"}, and exchanging two names gives
    // {"A":"B","B":"A"}; new elements have no orig and are left out.
    member_renames = Json::object();
    for (const Row& r : _rows)
        if (!r.orig.empty() && r.orig != r.member.name) member_renames[r.orig] = r.member.name;
    accept();
}

// ---- Types manager ------------------------------------------------------------------------------

UdtTypesManagerDialog::UdtTypesManagerDialog(Json& udt_defs, Json& tags, QWidget* parent, FindReferences find_references,
                                             LogicPrompts p)
    : QDialog(parent), _udt_defs(udt_defs), _tags(tags), _find_references(std::move(find_references)),
      prompts(std::move(p)) {
    // Anything other than an array is replaced in the caller's own data, since the methods below
    // index, append to and erase from both lists without checking again.
    if (!_udt_defs.is_array()) _udt_defs = Json::array();
    if (!_tags.is_array()) _tags = Json::array();
    setWindowTitle(QStringLiteral("UDT Types"));
    setMinimumSize(460, 360);
    setStyleSheet(QString::fromUtf8(UDT_SS));
    auto* root = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Structured data types. A tag created with one of these types gets one tag "
                                            "per element (e.g. Motor1.Speed). Also usable in Logic Editor routines."));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("color:#4a5d80;"));
    root->addWidget(intro);

    _table = new QTableWidget(0, 3);
    _table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Elements"), QStringLiteral("Tag Instances")});
    _table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setStyleSheet(QString::fromUtf8(TABLE_SS));
    // Cells cannot be edited in place, which leaves the double click free to open the element
    // editor.
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { _edit(); });
    root->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    QPushButton* add = styled_button("+ New Type", UDT_BTN_SS);
    QPushButton* edit = styled_button("Edit\u2026", UDT_BTN_SS);
    QPushButton* del = styled_button("Delete", UDT_BTN_SS);
    QPushButton* close = styled_button("Close", UDT_OK_SS);
    for (QPushButton* b : {add, edit, del}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(close);
    root->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    connect(edit, &QPushButton::clicked, this, [this] { _edit(); });
    connect(del, &QPushButton::clicked, this, [this] { _delete(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    _refresh();
}

// Draws record r in row r, and _edit and _delete use the selected row directly as a list index.
// Turning on sorting in this table would make them act on the wrong type.
void UdtTypesManagerDialog::_refresh(const std::string& select_name) {
    _table->setRowCount(static_cast<int>(_udt_defs.size()));
    const logic::UdtRegistry registry = logic::parse_udt_registry(_udt_defs);
    const auto item = [](const std::string& text) {
        auto* it = new QTableWidgetItem(to_qstring(text));
        it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        return it;
    };
    for (int r = 0; r < static_cast<int>(_udt_defs.size()); ++r) {
        const std::string name = json_text(_udt_defs[r], "name");
        const auto found = registry.find(name);
        _table->setItem(r, 0, item(name));
        // A type whose name is not found in the parsed registry is shown as a syntax error instead
        // of with an element count.
        _table->setItem(r, 1, item(found == registry.end() ? "syntax error" : std::to_string(found->second.members.size())));
        _table->setItem(r, 2, item(std::to_string(logic::udt_instances(_tags, name).size())));
        if (name == select_name) _table->selectRow(r);
    }
}

std::optional<int> UdtTypesManagerDialog::_selected() const {
    const std::vector<int> rows = selected_rows(_table);
    return rows.empty() ? std::nullopt : std::optional<int>(rows.front());
}

void UdtTypesManagerDialog::_add() {
    std::set<std::int64_t> ids;
    std::set<std::string> names;
    for (const Json& rec : _udt_defs) {
        const Json& id = json_member(rec, "udt_id");
        // A missing or non-integer id counts as 0, which cannot block a number because the search
        // starts at 1.
        ids.insert(id.is_number_integer() ? id.get<std::int64_t>() : 0);
        names.insert(py_upper(json_text(rec, "name")));
    }
    std::int64_t n = 1;
    while (ids.contains(n) || names.contains("TYPE" + std::to_string(n))) ++n;
    const std::string name = "Type" + std::to_string(n);
    logic::UdtMemberRow first;
    first.name = "Member1";
    first.type = "BOOL";
    // The record joins the list before the editor opens, because the editor finds its type by
    // position. If the dialog is not accepted, the entry is erased again.
    _udt_defs.push_back(Json{{"udt_id", n}, {"name", name}, {"source", logic::build_udt_source(name, {first})}});
    const std::size_t index = _udt_defs.size() - 1;
    UdtMemberEditorDialog editor(_udt_defs, index, this, prompts);
    if (prompts.run_modal(&editor) == QDialog::Accepted) {
        // The name is read back from the record, since the user may have replaced the suggested
        // one.
        _refresh(json_text(_udt_defs[index], "name"));
    } else {
        _udt_defs.erase(_udt_defs.begin() + static_cast<std::ptrdiff_t>(index));
        _table->clearSelection();
        _refresh();
    }
}

void UdtTypesManagerDialog::_edit() {
    const std::optional<int> row = _selected();
    if (!row) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Edit Type"), QStringLiteral("Select a type to edit."));
        return;
    }
    const auto index = static_cast<std::size_t>(*row);
    // These copies have to be taken before the editor runs, because Save writes into the live
    // list. The single record serves to undo the edit, its canonical text to detect a change, and
    // the full list to work out which instance tags would go.
    const std::string old_name = json_text(_udt_defs[index], "name");
    const Json old_record = _udt_defs[index];
    const std::string old_snapshot = canonical(old_record);
    const Json before = _udt_defs;

    UdtMemberEditorDialog editor(_udt_defs, index, this, prompts);
    if (prompts.run_modal(&editor) != QDialog::Accepted) return;
    const std::string new_name = json_text(_udt_defs[index], "name");
    // The check needs the saved record, so it runs after Save and undoes it on refusal. It comes
    // before the rename maps and the other types are touched, so putting back this one record is
    // enough.
    if (!_removal_allowed(before, old_name, new_name, editor.member_renames)) {
        _udt_defs[index] = old_record;
        return;
    }

    // Earlier renames are stored under the type's current name. They are lifted out under the old
    // name and stored again under the new one, so they follow the type when it is renamed too.
    Json merged = json_member(member_renames, old_name.c_str()).is_object() ? member_renames[old_name] : Json::object();
    member_renames.erase(old_name);
    std::map<std::string, std::string> first_name_of;  // current member name -> its name before the first rename
    for (auto it = merged.begin(); it != merged.end(); ++it)
        if (it.value().is_string()) first_name_of[it.value().get<std::string>()] = it.key();
    // Joins this session's renames to earlier ones. After Speed became Rpm, renaming Rpm to Rate
    // finds Speed as the first name and stores Speed -> Rate; a name without a history becomes its
    // own key. The lookup is complete before the loop starts, so exchanging two names in one
    // session does not mix them up.
    for (auto it = editor.member_renames.begin(); it != editor.member_renames.end(); ++it) {
        const auto f = first_name_of.find(it.key());
        merged[f == first_name_of.end() ? it.key() : f->second] = it.value();
    }
    Json kept = Json::object();
    // An element that is back at its first name, such as Speed -> Rpm -> Speed, has no rename left
    // to report and is dropped.
    for (auto it = merged.begin(); it != merged.end(); ++it)
        if (it.value() != it.key()) kept[it.key()] = it.value();
    if (!kept.empty()) member_renames[new_name] = std::move(kept);

    if (new_name != old_name) _rename_references(old_name, new_name);
    if (canonical(_udt_defs[index]) != old_snapshot) {
        // The set holds current names, so the old name has to leave when the new one enters. If
        // the name did not change, this simply puts it back.
        edited.erase(old_name);
        edited.insert(new_name);
    }
    _refresh(new_name);
}

bool UdtTypesManagerDialog::_removal_allowed(const Json& before_defs, const std::string& old_name,
                                             const std::string& new_name, const Json& editor_renames) {
    // Without a search function there is nothing to check against, so the edit is allowed.
    if (!_find_references) return true;
    const std::vector<std::string> removed =
        logic::removed_instance_tags(_tags, before_defs, _udt_defs, old_name, new_name, editor_renames);
    // The reference search is skipped when the edit removes no tags.
    const TagReferenceMap refs = removed.empty() ? TagReferenceMap{} : _find_references(removed);
    std::vector<std::string> blocked;
    for (const std::string& t : removed)
        if (refs.contains(t)) blocked.push_back(t);
    if (blocked.empty()) return true;
    std::vector<std::string> lines;
    // Lists up to ten tags with five uses each and counts the rest: 12 blocked tags show ten and
    // "2 more", and 7 uses show five and "2 more". The lookup with at cannot fail, because blocked
    // holds just the names found in refs.
    for (std::size_t i = 0; i < blocked.size() && i < 10; ++i) {
        lines.push_back(udt_in_quotes(blocked[i]) + ":");
        const std::vector<std::string>& uses = refs.at(blocked[i]);
        for (std::size_t k = 0; k < uses.size() && k < 5; ++k) lines.push_back("    \u2022 " + uses[k]);
        if (uses.size() > 5) lines.push_back("    \u2026 and " + std::to_string(uses.size() - 5) + " more");
    }
    if (blocked.size() > 10) lines.push_back("\u2026 and " + std::to_string(blocked.size() - 10) + " more referenced tag(s)");
    std::string listing;
    for (std::size_t i = 0; i < lines.size(); ++i) listing += (i ? "\n" : "") + lines[i];
    const std::string text = "Can't save " + udt_in_quotes(new_name) + ": the removed element(s) would delete " +
                             std::to_string(blocked.size()) + " tag" + (blocked.size() == 1 ? "" : "s") +
                             " still referenced elsewhere in the project:\n\n" + listing +
                             "\n\nRemove or repoint those references first, then edit the type again. The type was "
                             "left unchanged.";
    prompts.message(this, QMessageBox::Warning, QStringLiteral("Edit Type"), to_qstring(text));
    return false;
}

// Keeps one entry per type from its first name to its current one. After A became B, renaming B to
// C finds the entry whose value is B and turns it into A -> C, so a later reader does not have to
// follow a chain. A type without an entry starts one under its old name.
void UdtTypesManagerDialog::_rename_references(const std::string& old_name, const std::string& new_name) {
    std::string key = old_name;
    for (auto it = renamed.begin(); it != renamed.end(); ++it)
        if (it.value() == old_name) {
            key = it.key();
            break;
        }
    renamed.erase(key);
    renamed[key] = new_name;
    logic::rename_type_in_udts(_udt_defs, old_name, new_name);
}

void UdtTypesManagerDialog::_delete() {
    const std::optional<int> row = _selected();
    if (!row) return;
    const std::string name = json_text(_udt_defs[*row], "name");
    std::vector<std::string> users;
    // The name must stand alone as a word, so Motor is not found in Motor2 or MyMotor. This
    // searches plain text, so a mention inside a comment in another type's source counts as a use
    // as well.
    const PyRegex word("(?<![A-Za-z0-9_])" + py_re_escape(name) + "(?![A-Za-z0-9_])");
    for (const Json& rec : _udt_defs) {
        const std::string other = json_text(rec, "name");
        // An empty name is excluded because its pattern would match between any two characters
        // that are not part of a word.
        if ((!rec.contains("name") || other != name) && !name.empty() && word.search(json_text(rec, "source")))
            users.push_back("type " + udt_in_quotes(other));
    }
    const std::vector<std::string> instances = logic::udt_instances(_tags, name);
    if (!instances.empty()) {
        std::string entry = std::to_string(instances.size()) + " tag instance(s): ";
        // Shows the first eight names, while the count in front gives the full number; an ellipsis
        // marks that there are more.
        for (std::size_t i = 0; i < instances.size() && i < 8; ++i) entry += (i ? ", " : "") + instances[i];
        if (instances.size() > 8) entry += "\u2026";
        users.push_back(entry);
    }
    std::string text = "Delete data type " + udt_in_quotes(name) + "?";
    if (!users.empty()) {
        text += "\n\nIt is used by:";
        for (const std::string& u : users) text += "\n  " + u;
        text += "\n\nExisting tags are kept as ordinary tags.";
    }
    // Being in use is a warning and not a refusal. If the user agrees, other types that mention
    // the deleted one keep their source unchanged.
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Type"), to_qstring(text), QString(),
                            QString()))
        return;
    _udt_defs.erase(_udt_defs.begin() + *row);
    // The tags themselves stay; they lose the three keys that tie them to the type and so become
    // ordinary tags.
    for (Json& t : _tags)
        if (t.is_object() && json_text(t, "udt_type") == name && t.contains("udt_type")) {
            t.erase("udt_type");
            t.erase("udt_instance");
            t.erase("udt_base_address");
        }
    edited.erase(name);
    // Shrinking the table leaves the selection on the same row, which now shows the next type.
    // Clearing it keeps a second click on Delete from aiming at a type the user did not pick.
    _table->clearSelection();
    _refresh();
}

}  // namespace velquor
