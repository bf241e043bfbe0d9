/*
 * Edits one logic routine: its name, its flags, its structured text and the tags bound to its
 * variables. The dialog works on `_record`, a copy of the stored routine, and looks the live
 * record up through the locator again at the moment of writing. A successful validate() turns the
 * text into the bindable rows that the binding table and the AI panel use. Saving and keeping both
 * end in write_into_record(), while closing goes through reject(), which asks about open edits
 * first. The flags `_discarding`, `_saved` and `_kept` record how the edits were settled, so that
 * they are neither asked about nor written twice.
 */
#include "hmi/logic_ui/logic_routine_editor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "hmi/logic_ui/find_replace_bar.h"
#include "hmi/logic_ui/instruction_palette.h"
#include "hmi/logic_ui/logic_ai_panel.h"
#include "core/tag_value.h"
#include "logic/st/routine_name_check.h"
#include "logic/st/st_editor_vocabulary.h"
#include "logic/st/st_parser.h"
#include "hmi/qt_text.h"
#include "hmi/logic_ui/st_code_editor.h"
#include "hmi/logic_ui/st_highlighter.h"

namespace velquor {

namespace {

// Run notes of the two system routines, by role.
const std::map<std::string, std::string>& system_run_notes() {
    // The keys double as the list of system roles: is_system_routine() tests against them, and
    // build_ui() relies on that test before it calls at(), which throws for an unknown key.
    static const std::map<std::string, std::string> notes{{"startup", "Once at Runtime launch"},
                                                          {"shutdown", "Once at Runtime exit"}};
    return notes;
}


QString accent_button_style() {
    return "QPushButton{background:" + to_qstring(logic::C_ACCENT) + ";color:white;padding:5px 16px;border-radius:4px;}";
}

}  // namespace

// Returns a function that searches anew on every call, because a pointer into the array goes stale
// when routines are added or removed. The id is copied but the list is held by reference, so the
// list must outlive the locator. With a duplicate id the first record wins.
RoutineLocator routine_by_id(Json& routines, const Json& routine_id) {
    return [&routines, routine_id]() -> Json* {
        if (!routines.is_array()) return nullptr;
        for (Json& r : routines)
            if (r.is_object() && r.contains("routine_id") && r["routine_id"] == routine_id) return &r;
        // Null tells the caller that the routine is gone, for example deleted while its editor was
        // open.
        return nullptr;
    };
}

LogicRoutineEditorDialog::LogicRoutineEditorDialog(RoutineLocator routine, const Json& udt_defs,
                                                   RoutineEditorHooks hooks, QWidget* parent)
    : QDialog(parent), _locate(std::move(routine)), _udt_defs(udt_defs), _hooks(std::move(hooks)) {
    // Calling an empty std::function throws, hence the test before the call. Without a locator or
    // a record the dialog opens on an empty object, so the code below can read fields without
    // asking again.
    if (const Json* live = _locate ? _locate() : nullptr) _record = *live;
    if (!_record.is_object()) _record = Json::object();
    if (_hooks.tag_source) {
        Json tags = _hooks.tag_source();
        if (tags.is_array()) _tag_source = std::move(tags);
    }
    // An empty or malformed list becomes null before build_ui() hands the pointer to the
    // completer, the highlighter and the palette, so these see either a filled array or nothing.
    if (_hooks.function_blocks && (!_hooks.function_blocks->is_array() || _hooks.function_blocks->empty()))
        _hooks.function_blocks = nullptr;
    // The order matters: validate() reads the editor and writes the status label that build_ui()
    // creates, and it fills the binding table. The bindings are noted last, as the state that
    // has_unsaved_edits() compares with; taken before the table was filled, they would make an
    // untouched routine look edited.
    build_ui();
    validate(false);
    _opened_bindings = current_var_bindings();
}

LogicRoutineEditorDialog::~LogicRoutineEditorDialog() = default;

bool LogicRoutineEditorDialog::is_system_routine() const {
    // "startup" and "shutdown" give true; an empty or any other role gives false and leaves the
    // name and the main flag editable.
    return system_run_notes().contains(json_text(_record, "system_role"));
}

// Creates the widgets from top to bottom and connects most signals at the end, when the widgets
// their handlers use exist. The editor comes before the find bar and the highlighter, which are
// both attached to it.
void LogicRoutineEditorDialog::build_ui() {
    setWindowTitle(QString::fromUtf8("Logic Routine \u2014 ") + shown_name(json_text(_record, "name")));
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(1180, 680);
    setStyleSheet("background:" + to_qstring(logic::C_PANEL_BG) + "; color:#1e2d4a;");

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal);
    outer->addWidget(splitter);
    auto* column_w = new QWidget;
    auto* column = new QVBoxLayout(column_w);
    splitter->addWidget(column_w);

    // Header row.
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel("Name:"));
    _e_name = new QLineEdit;
    show_stored_name(*_e_name, json_text(_record, "name"));
    _e_name->setStyleSheet("background:#ffffff; padding:3px;");
    header->addWidget(_e_name);
    _cb_main = new QCheckBox("Main routine (runs every scan)");
    _cb_main->setChecked(_record.value("is_main", false) == true);
    header->addWidget(_cb_main);
    // The name and the main flag of a system routine are fixed. has_unsaved_edits() and
    // write_into_record() skip both fields for the same reason, so the three places must agree.
    if (is_system_routine()) {
        _e_name->setReadOnly(true);
        _e_name->setStyleSheet("background:#e8ebf2; padding:3px;");
        _cb_main->hide();
        auto* note = new QLabel("Runs " + to_qstring(system_run_notes().at(json_text(_record, "system_role"))).toLower());
        note->setStyleSheet("color:" + to_qstring(logic::C_ACCENT) + "; font-weight:bold;");
        header->addWidget(note);
    }
    _cb_enabled = new QCheckBox("Enabled");
    // A missing flag counts as enabled, and only a stored false clears the box.
    // has_unsaved_edits() repeats this rule; if the two differed, an old record without the flag
    // would look edited as soon as it opened.
    _cb_enabled->setChecked(!_record.contains("enabled") || _record["enabled"] != false);
    header->addWidget(_cb_enabled);
    header->addStretch();
    _btn_ai = new QPushButton("AI Assist");
    _btn_ai->setCheckable(true);
    // Built on first use: its status check may ask the AI gateway, which opening the editor should not wait for.
    connect(_btn_ai, &QPushButton::toggled, this, [this, splitter](bool on) {
        // The panel is created the first time the button goes on. Later clicks just show or hide
        // it, so it keeps its contents while hidden.
        if (!_ai_panel && on) {
            _ai_panel = new LogicAiPanel(ai_hooks(), this);
            splitter->addWidget(_ai_panel);
        }
        if (_ai_panel) _ai_panel->setVisible(on);
    });
    header->addWidget(_btn_ai);
    column->addLayout(header);

    // Editor with find bar and palette.
    const Json* fbs = _hooks.function_blocks;
    // The names come from the text at the time of the call, so a variable typed a moment ago is
    // offered too. The callback reads `_editor`, which is assigned after the constructor returns,
    // so it must not be called during construction.
    _editor = new StCompletingEditor(to_qstring(json_text(_record, "source")), [this, fbs] {
        QStringList out;
        for (const auto& c : logic::declared_var_names_with_members(to_std(_editor->toPlainText()), &_udt_defs, fbs))
            out << to_qstring(c);
        return out;
    });
    _find_bar = new FindReplaceBar(_editor);
    _find_bar->install(this, column);
    auto* editor_row = new QHBoxLayout;
    QFont mono("Consolas", 10);
    _editor->setFont(mono);
    _editor->setStyleSheet("background:#ffffff; color:#1e2d4a; border:1px solid #c8d0e0;");
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Without this policy Qt does not send customContextMenuRequested, and the menu connected
    // below would never open. The binding table needs the same setting.
    _editor->setContextMenuPolicy(Qt::CustomContextMenu);
    _highlighter = new StHighlighter(_editor->document(), fbs);
    editor_row->addWidget(_editor, 1);
    auto* palette_col = new QVBoxLayout;
    auto* palette_head = new QHBoxLayout;
    palette_head->addWidget(new QLabel("Functions (double-click or drag):"));
    palette_head->addStretch();
    auto* help = new QPushButton("Help");
    help->setToolTip("Open the searchable ST Instruction Help reference.");
    help->setAutoDefault(false);
    palette_head->addWidget(help);
    palette_col->addLayout(palette_head);
    _palette = new FunctionPaletteList(nullptr, fbs);
    _palette->setFixedWidth(260);
    palette_col->addWidget(_palette);
    editor_row->addLayout(palette_col);
    column->addLayout(editor_row, 2);

    // Actions and status.
    auto* actions = new QHBoxLayout;
    auto* validate_btn = new QPushButton("Validate");
    auto* bind_btn = new QPushButton("Auto-bind by Name");
    bind_btn->setToolTip(
        "For every unbound variable: a name that matches a tag exactly, ignoring case/separators (e.g. 'MotorStart' = "
        "'Motor_Start'), binds automatically. A close-but-not-exact name (e.g. 'MtrStart') shows up as a reviewable "
        "suggestion instead of binding blindly. Never overwrites an existing binding.");
    _btn_fill = new QPushButton("Auto-Fill Tags");
    QString fill_tip =
        "For every variable still unbound after Auto-bind by Name: creates a brand-new project tag named exactly after "
        "the variable (typed from its own declared type) and binds it immediately. Unlike Auto-bind, this creates new "
        "tags -- run Auto-bind by Name first if a matching tag might already exist under a different-looking name.";
    if (!_hooks.device_name.empty()) fill_tip += " New tags are created under device \"" + shown_name(_hooks.device_name) + "\".";
    _btn_fill->setToolTip(fill_tip);
    for (QPushButton* b : {validate_btn, bind_btn, _btn_fill}) {
        // Qt makes push buttons in a dialog auto-default, which lets Enter press them. Switched
        // off, so that Enter in the name field does not start one of these actions.
        b->setAutoDefault(false);
        actions->addWidget(b);
    }
    _lbl_status = new QLabel("Not validated yet.");
    _lbl_status->setWordWrap(true);
    actions->addWidget(_lbl_status, 1);
    column->addLayout(actions);

    column->addWidget(new QLabel("Tag bindings (VAR_INPUT / VAR_OUTPUT / VAR_IN_OUT only):"));
    _tbl = new QTableWidget(0, 3);
    _tbl->setHorizontalHeaderLabels({"Variable", "Type", "Tag"});
    _tbl->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _tbl->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _tbl->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    _tbl->setStyleSheet("background:#ffffff; color:#1e2d4a;");
    // Cells cannot be typed into, so a double click goes to browse_tag_for_row() and does not open
    // a text field.
    _tbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tbl->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(_tbl, 1);
    column->addWidget(new QLabel("Double-click a Tag cell to browse/assign a tag."));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    auto* save = new QPushButton("Save && Close");
    save->setStyleSheet(accent_button_style());
    for (QPushButton* b : {cancel, save}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);

    connect(_editor, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The position is relative to the viewport and not to the whole widget, so the viewport
        // has to map it. A new menu is built for each request and is released once exec() returns;
        // a null menu means there is nothing to show.
        if (QMenu* menu = make_editor_context_menu(pos)) {
            menu->exec(_editor->viewport()->mapToGlobal(pos));
            menu->deleteLater();
        }
    });
    connect(help, &QPushButton::clicked, this, [this] { open_help_dialog(_st_help_dialog, this); });
    connect(_palette, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { insert_palette_item(_editor, item); });
    connect(validate_btn, &QPushButton::clicked, this, [this] { validate(true); });
    connect(bind_btn, &QPushButton::clicked, this, &LogicRoutineEditorDialog::auto_bind_by_name);
    connect(_btn_fill, &QPushButton::clicked, this, &LogicRoutineEditorDialog::auto_fill_tags);
    connect(_tbl, &QTableWidget::cellDoubleClicked, this, &LogicRoutineEditorDialog::browse_tag_for_row);
    connect(_tbl, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = make_bindings_context_menu(pos)) {
            menu->exec(_tbl->viewport()->mapToGlobal(pos));
            menu->deleteLater();
        }
    });
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Cancel drops the edits without a question. Escape and the window's close button reach
        // reject() with the flag unset, so there the user is asked.
        _discarding = true;
        reject();
    });
    connect(save, &QPushButton::clicked, this, &LogicRoutineEditorDialog::save_and_close);
}

// Compares the widgets with `_record` and the bindings with those noted at opening. Each default
// must match the one build_ui() used to fill the widget.
bool LogicRoutineEditorDialog::has_unsaved_edits() const {
    if (_editor->toPlainText() != to_qstring(json_text(_record, "source"))) return true;
    if (!is_system_routine()) {
        // Both sides are trimmed, so a blank added before or after the name is no edit.
        if (to_qstring(name_shown_in(*_e_name, true)).trimmed() != to_qstring(json_text(_record, "name")).trimmed()) return true;
        if (_cb_main->isChecked() != (_record.value("is_main", false) == true)) return true;
    }
    if (_cb_enabled->isChecked() != (!_record.contains("enabled") || _record["enabled"] != false)) return true;
    return current_var_bindings() != _opened_bindings;
}

QMessageBox::StandardButton LogicRoutineEditorDialog::ask_about_edits() {
    // The question can come from outside this window, through settle_unsaved_work(), so the editor
    // is brought to the front to show which routine is meant.
    raise();
    activateWindow();
    return QMessageBox::question(this, "Unsaved Changes",
                                 "This routine has changes that are not saved.\n\nSave them before closing?",
                                 QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
}

// Work counts as unsaved until one of three things happened: it was dropped or the editor closed,
// it was saved, or it was kept. The flags are tested first, so the widgets are compared only while
// the matter is open.
bool LogicRoutineEditorDialog::has_unsaved_work() const {
    return !_discarding && !_saved && !_kept && has_unsaved_edits();
}

void LogicRoutineEditorDialog::reject() {
    // While studio_ending() holds there is no question and the dialog simply closes.
    if (has_unsaved_work() && !studio_ending()) {
        const auto answer = ask_about_edits();
        // A signal that came while the question was open has kept the edits: the close goes on.
        if (answer == QMessageBox::Cancel && !_kept) return;
        if (answer == QMessageBox::Save && !_kept) {
            save_and_close();  // stays open when the user declines to save a syntax error
            return;
        }
    }
    // Closed, the editor holds nothing: what it still shows was dropped, saved or kept already, and
    // must not come back from a close of the project or a signal while its list stays open.
    _discarding = true;
    QDialog::reject();
}

// True means the caller may go on, since nothing is pending any more; false means that the user
// cancelled, that the save did not go through, or that the edits were kept while the question was
// open.
bool LogicRoutineEditorDialog::settle_unsaved_work() {
    if (!has_unsaved_work()) return true;
    const auto answer = ask_about_edits();
    if (_kept) return false;
    if (answer == QMessageBox::Save) {
        save_and_close();
        if (_saved) report_saved_on_answer();
        // save_and_close() can return without saving, after a declined syntax error, a refused
        // name or a deleted record, so the flag decides and not the answer.
        return _saved;
    }
    if (answer != QMessageBox::Discard) return false;
    // Set before reject(), which would otherwise ask the same question a second time.
    _discarding = true;
    reject();
    return true;
}

// Stores the edits without asking and leaves the dialog open. There is no syntax check, so
// unfinished text is kept as well, and a refused new name falls back to the stored one.
void LogicRoutineEditorDialog::keep_unsaved_work() {
    if (!has_unsaved_work()) return;
    if (!write_into_record()) return;
    // Set only after the write succeeded; with the record gone the edits still count as unsaved.
    _kept = true;
    report_edit();
}

namespace {

// One sentence per variable of `ast` declared SINT (in any case) that the logic cannot hold as such.
std::vector<std::string> sint_declarations(const logic::RoutineAst& ast) {
    std::vector<std::string> out;
    for (const auto* group : {&ast.var_input, &ast.var_output, &ast.var_inout, &ast.var_local})
        for (const logic::VarDecl& d : *group) {
            // SINT arrives as a named type, like a user-defined one, because the logic has no such
            // type of its own. Other kinds of type give null here and are passed over, so an array
            // of SINT is not reported.
            const auto* named = std::get_if<logic::NamedType>(&d.type_spec);
            if (!named || upper_ascii(named->name) != "SINT") continue;
            out.push_back("Line " + std::to_string(d.line) + ": " + d.name +
                          " is declared SINT, which is no type of the logic, so it has no binding row and faults "
                          "in Run mode: declare it INT (a SINT tag such as _Sec binds to an INT variable).");
        }
    return out;
}

}  // namespace

void LogicRoutineEditorDialog::set_status(const QString& text, bool ok) {
    _lbl_status->setStyleSheet("color:" + to_qstring(ok ? logic::C_OK : logic::C_ERROR) + "; font-weight:bold;");
    _lbl_status->setText(text);
}

// Parses the text and, on success, renews the rows of the binding table. `show_success` is true
// when somebody asked for the check and false for the quiet one at opening. The result speaks of
// syntax alone: a text with warnings still returns true.
bool LogicRoutineEditorDialog::validate(bool show_success) {
    const std::string text = to_std(_editor->toPlainText());
    logic::RoutineAst ast;
    try {
        ast = logic::parse_routine(text);
    } catch (const logic::ParseError& e) {
        set_status(QString("Syntax error at line %1, column %2: ").arg(e.line()).arg(e.column()) +
                       to_qstring(e.message()),
                   false);
        highlight_error_line(_editor, e.line());
        // Leaves before `_bindable_rows` is replaced, so a typing error does not empty the binding
        // table; it keeps the rows of the last text that parsed.
        return false;
    }
    clear_error_highlight(_editor);
    set_status(show_success ? QString::fromUtf8("OK \u2014 no syntax errors.") : QString(), true);
    // A variable declared with the tag list's SINT has no binding row and faults at Run (the logic
    // has no SINT): said whenever the source is checked, never left out silently.
    const std::vector<std::string> sint = sint_declarations(ast);
    if (show_success || !sint.empty()) {
        // What parses may still fault on every scan; say so, but leave the save to the user.
        const std::vector<std::string> names = logic::tag_names_of(_tag_source);
        auto warnings =
            logic::unknown_name_warnings(ast, std::set<std::string, std::less<>>(names.begin(), names.end()));
        // The quiet check drops the unknown names and keeps the SINT sentences. With two unknown
        // names and one SINT variable, Validate reports 3 warnings and opening the editor reports
        // 1.
        if (!show_success) warnings.clear();
        for (const std::string& w : sint) warnings.push_back({0, w});
        if (!warnings.empty()) {
            QString text = QString::fromUtf8("No syntax errors, but %1 warning(s):").arg(warnings.size());
            for (const auto& w : warnings)
                text += (w.line ? QString("\nLine %1: ").arg(w.line) : QString("\n")) + to_qstring(w.message);
            _lbl_status->setStyleSheet("color:" + to_qstring(logic::C_WARNING) + "; font-weight:bold;");
            _lbl_status->setText(text);
        }
    }
    // The rows are replaced before the table is refreshed. `_ever_validated` stays true from here
    // on and allows write_into_record() to replace the stored bindings.
    _bindable_rows = logic::routine_bindable_rows(ast, logic::parse_udt_registry(_udt_defs));
    _ever_validated = true;
    refresh_binding_table();
    return true;
}

void LogicRoutineEditorDialog::goto_line(int line) {
    const QTextBlock block = _editor->document()->findBlockByNumber(std::max(0, line - 1));
    if (!block.isValid()) return;
    _editor->setTextCursor(QTextCursor(block));
    _editor->centerCursor();
    highlight_found_line(_editor, line);
}

// Three checks in turn: a syntax error, which the user may override; a refused name, which has to
// be corrected; and a record that no longer exists. Until all are passed nothing is written and
// the dialog stays open with the edits in it.
void LogicRoutineEditorDialog::save_and_close() {
    const QString text = _editor->toPlainText();
    try {
        logic::parse_routine(to_std(text));
    } catch (const logic::ParseError& e) {
        highlight_error_line(_editor, e.line());
        const auto answer = QMessageBox::warning(
            this, "Syntax Error",
            QString("line %1, column %2: ").arg(e.line()).arg(e.column()) + to_qstring(e.message()) +
                "\n\nSave anyway? (the routine will be skipped at Run mode until fixed)",
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    if (const std::optional<std::string> refused = refused_new_name()) {
        set_status(to_qstring(*refused), false);
        _e_name->setFocus(Qt::OtherFocusReason);
        _e_name->selectAll();
        return;
    }
    if (!write_into_record()) {
        QMessageBox::warning(this, "Save && Close",
                             "This routine no longer exists in the project (it was deleted while its editor was "
                             "open), so nothing was saved.");
        return;
    }
    // Set before accept(), so anything that runs while the dialog closes already finds the work
    // saved.
    _saved = true;
    accept();
}

// Gives the reason why a typed name cannot be taken, or nothing when it can. save_and_close()
// shows the reason, while write_into_record() quietly uses the stored name instead.
std::optional<std::string> LogicRoutineEditorDialog::refused_new_name() const {
    if (is_system_routine()) return std::nullopt;
    const std::string name = name_shown_in(*_e_name, true);
    // A name left as it was passes without a check, so an old routine whose name breaks the
    // character rules can still be saved.
    if (name == to_std(_e_name->property("stored_name").toString())) return std::nullopt;
    try {
        check_name_characters("Routine", name);
    } catch (const NameCharacterError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

namespace {
// Whether the record's stored bindings are `bindings`, key order aside: then they stay as stored,
// so a save that changed no binding changes no byte of the file.
bool binds_the_same(const Json& rec, const std::map<std::string, std::string, std::less<>>& bindings) {
    const auto it = rec.find("var_bindings");
    // With equal sizes it is enough that every stored path is found with the same tag. Without the
    // size test a newly added binding would go unnoticed, as the loop walks the stored ones alone.
    if (it == rec.end() || !it->is_object() || it->size() != bindings.size()) return false;
    for (const auto& [path, tag] : it->items()) {
        const auto b = bindings.find(path);
        if (b == bindings.end() || !tag.is_string() || tag.get<std::string>() != b->second) return false;
    }
    return true;
}
}  // namespace

// Writes the widgets into the live record and returns false, with nothing changed, when the record
// is gone. It neither asks nor checks the syntax; its callers do that where it is wanted.
bool LogicRoutineEditorDialog::write_into_record() {
    Json* live = _locate ? _locate() : nullptr;
    if (!live) return false;
    const QString text = _editor->toPlainText();
    Json bindings = Json::object();
    for (const auto& [path, tag] : current_var_bindings()) bindings[path] = tag;
    Json& rec = *live;
    if (!is_system_routine()) {
        // Left as shown, the field names the stored name and not its escapes.
        std::string name = name_shown_in(*_e_name, true);
        // A new name that would show as another one is not taken; the work beside it is.
        if (name.empty() || refused_new_name()) name = json_text(rec, "name");
        // The last resort when both the field and the stored record have no name, so an ordinary
        // routine is never stored nameless.
        if (name.empty()) name = "Routine";
        rec["name"] = name;
        rec["is_main"] = _cb_main->isChecked();
    }
    rec["enabled"] = _cb_enabled->isChecked();
    rec["source"] = to_std(text);
    // Without one successful validation the table never showed the routine's variables; replacing
    // the stored bindings with its empty contents would delete every binding.
    if (_ever_validated && !binds_the_same(rec, current_var_bindings())) rec["var_bindings"] = std::move(bindings);
    else if (!rec.contains("var_bindings")) rec["var_bindings"] = Json::object();
    // The copy follows what was stored, so later comparisons of text, name and flags start from
    // the new state.
    _record = rec;
    return true;
}

// Replaces the whole text and reports the result of the check with the status text, so the panel
// can show the error or the warnings. The new text stays in the editor even when it does not
// parse.
std::pair<bool, QString> LogicRoutineEditorDialog::apply_ai_source(const QString& source) {
    QTextCursor cursor = _editor->textCursor();
    cursor.select(QTextCursor::Document);
    cursor.insertText(source);  // one edit: one undo brings the previous text back
    const bool ok = validate(true);
    return {ok, _lbl_status->text()};
}

// The path must equal that of a row from the last successful validation, and the tag must be in
// the tag list. An empty tag is refused, so this call cannot clear a binding.
std::pair<bool, QString> LogicRoutineEditorDialog::bind_variable_from_ai(const QString& variable_path,
                                                                         const QString& tag_name) {
    const std::string path = to_std(variable_path);
    int row = -1;
    for (std::size_t i = 0; i < _bindable_rows.size(); ++i)
        if (_bindable_rows[i].path == path) {
            row = static_cast<int>(i);
            break;
        }
    if (row < 0) return {false, to_qstring(logic::not_bindable_message(path, _bindable_rows))};
    const std::string tag = to_std(tag_name);
    if (tag.empty() || !logic::has_tag_named(_tag_source, tag))
        return {false, "'" + shown_name(tag) + "' is not a known project tag."};
    // The index in `_bindable_rows` is used as the table row, so both must keep the same order and
    // length.
    set_tag_cell(row, tag);
    return {true, "Bound '" + variable_path + "' to tag '" + shown_name(tag) + "'."};
}

RoutineAiHooks LogicRoutineEditorDialog::ai_hooks() {
    // The functions read the dialog's members when called, so the panel sees the current text and
    // rows and not those from when it was built. They hold `this` and must not be called after the
    // dialog is gone.
    RoutineAiHooks h;
    h.get_source = [this] { return _editor->toPlainText(); };
    h.apply_source = [this](const QString& src) { return apply_ai_source(src); };
    h.bind_variable = [this](const QString& path, const QString& tag) { return bind_variable_from_ai(path, tag); };
    h.list_bindable_vars = [this] { return _bindable_rows; };
    h.tag_source = [this] { return _tag_source; };
    h.udt_source = [this] { return _udt_defs; };
    return h;
}

}  // namespace velquor
