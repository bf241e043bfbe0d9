/*
 * Lists the logic routines in a table and opens the editors and managers that change them. Routine
 * editors come from a registered factory and stay open beside the dialog, tracked by routine id.
 * When one finishes, _on_closed drops its entry, keeps or removes the record and redraws the
 * table. Prompts and managers run event loops in which the routine list can change, so a record is
 * found again by its id, not by its old row. The changed flag collects whether there is anything
 * to save, while the scan rate and engine switch are read from their widgets only on Save &&
 * Close.
 */
#include "hmi/logic_ui/logic_editor_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "hmi/header_fit.h"
#include "hmi/logic_ui/function_block_manager.h"
#include "logic/st/routine_calls.h"
#include "logic/st/st_vocabulary.h"
#include "logic/st/system_routines.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_manager_dialog.h"
#include "session/project/project_document.h"

namespace velquor {

namespace {

// A static inside the function is built on first use, so a factory can be registered during
// program start, whatever the order in which other static objects are built.
RoutineEditorFactory& factory_slot() {
    static RoutineEditorFactory factory;
    return factory;
}


// Goes by the stored role and not by the name, so renaming a built-in routine does not make it
// deletable.
bool is_system_routine(const Json& r) {
    const std::string role = json_text(r, "system_role");
    for (const SystemRoutine& sys : SYSTEM_ROUTINES)
        if (role == sys.role) return true;
    return false;
}

// Null stands for a record without an id, and callers test for it before they search by id. The id
// stays in its JSON type, so the number 3 and the text "3" are different keys.
Json routine_id_of(const Json& r) {
    if (!r.is_object()) return nullptr;
    const auto it = r.find("routine_id");
    return it == r.end() ? Json() : *it;
}

const QString NO_EDITOR = QStringLiteral("The routine editor is not available in this build.");

}  // namespace

// Register the factory before a dialog is built: the constructor looks at it once to decide
// whether Add and Edit are enabled.
void set_routine_editor_factory(RoutineEditorFactory factory) { factory_slot() = std::move(factory); }
const RoutineEditorFactory& routine_editor_factory() { return factory_slot(); }

// Without a sequence list from the caller, the dialog points at an empty one of its own. The
// Sequence Designer then still opens, but its sequences do not reach the caller.
LogicEditorDialog::LogicEditorDialog(Json& routines, Json& udt_defs, Json& function_blocks, int scan_ms_,
                                     Json* sequences, bool logic_engine_enabled_, LogicEditorContext context,
                                     QWidget* parent)
    : QDialog(parent), scan_ms(scan_ms_), logic_engine_enabled(logic_engine_enabled_), _routines(routines),
      _udt_defs(udt_defs), _function_blocks(function_blocks), _sequences(sequences ? sequences : &_own_sequences),
      _ctx(std::move(context)) {
    setWindowTitle(QStringLiteral("Logic Editor"));
    setMinimumSize(560, 420);
    setStyleSheet(to_qstring(st_vocab::dialog_style()));
    auto* root = new QVBoxLayout(this);

    auto* info = new QLabel(QStringLiteral(
        "Structured Text routines run inside Velquor itself, reading/writing the same tags your screens use. One "
        "routine must be marked Main \u2014 it runs every scan and can CALL the others. STARTUP runs once when the "
        "Runtime launches, SHUTDOWN once when it exits."));
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("color:#6680aa; font-size:9pt;"));
    root->addWidget(info);

    _cb_engine_enabled = new QCheckBox(QStringLiteral("Enable Logic Engine"));
    _cb_engine_enabled->setChecked(logic_engine_enabled);
    _cb_engine_enabled->setToolTip(QStringLiteral(
        "Uncheck once a real PLC connection already runs this logic itself (e.g. after a Studio 5000 export) -- the "
        "HMI stops running its own copy on every scan, while widgets/screens keep reading and writing tags exactly as "
        "before. Routines and their Enabled flags are left untouched, so re-checking this picks up right where it left "
        "off."));
    root->addWidget(_cb_engine_enabled);

    auto* scan_row = new QHBoxLayout;
    scan_row->addWidget(new QLabel(QStringLiteral("Scan rate (ms):")));
    _spin_scan = new QSpinBox;
    // The range must be set before the value. A new spin box ends at 99, so a scan time of 500 set
    // first would be cut to 99.
    _spin_scan->setRange(LOGIC_SCAN_MS_MIN, LOGIC_SCAN_MS_MAX);
    _spin_scan->setValue(scan_ms);
    scan_row->addWidget(_spin_scan);
    scan_row->addStretch();
    _btn_udts = new QPushButton(QStringLiteral("Data Types\u2026"));
    _btn_fbs = new QPushButton(QStringLiteral("Function Blocks\u2026"));
    _btn_fbs->setToolTip(QStringLiteral(
        "Author your own reusable FUNCTION_BLOCK logic (VAR_INPUT/VAR_OUTPUT), then declare and call multiple "
        "independent instances of it from any routine, each with its own state and its own tag arguments per call."));
    _btn_sequences = new QPushButton(QStringLiteral("Sequence Designer\u2026"));
    _btn_sequences->setToolTip(QStringLiteral(
        "Build a step-sequence on a flowchart canvas and generate its ST into a routine here \u2014 same "
        "Validate/Save gate as any other routine."));
    connect(_btn_sequences, &QPushButton::clicked, this, &LogicEditorDialog::_open_sequence_manager);
    scan_row->addWidget(_btn_udts);
    scan_row->addWidget(_btn_fbs);
    scan_row->addWidget(_btn_sequences);
    root->addLayout(scan_row);

    _table = new QTableWidget(0, 4);
    _table->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Runs"), QStringLiteral("Enabled")});
    _table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    _table->setStyleSheet(QStringLiteral("background:#ffffff; color:#1e2d4a;"));
    // With cell editing off, a double-click is free to open the routine editor. _edit works from
    // the selection and not from the clicked cell, so it still asks for exactly one row.
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(_table, &QTableWidget::cellDoubleClicked, this, [this] { _edit(); });
    root->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    _btn_add = new QPushButton(QStringLiteral("+ Add Routine"));
    _btn_edit = new QPushButton(QStringLiteral("Edit\u2026"));
    _btn_delete = new QPushButton(QStringLiteral("Delete"));
    _btn_export = new QPushButton(QStringLiteral("Export\u2026"));
    _btn_export->setToolTip(QStringLiteral(
        "Export the selected routine plus every tag it uses (full tag definitions), and any Function Blocks / Data "
        "Types it declares, to one .hmiroutine file ready to import into another project."));
    _btn_import = new QPushButton(QStringLiteral("Import\u2026"));
    _btn_import->setToolTip(QStringLiteral(
        "Import a .hmiroutine file: adds the routine, creates any of its tags this project doesn't have yet, and "
        "flags tags that exist here with a different definition."));
    // The doubled ampersand shows as one; a single one would be taken as a shortcut marker.
    _btn_save = new QPushButton(QStringLiteral("Save && Close"));
    _btn_save->setStyleSheet(to_qstring(st_vocab::primary_button_style()));
    for (QPushButton* b : {_btn_add, _btn_edit, _btn_delete, _btn_export, _btn_import}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(_btn_save);
    root->addLayout(buttons);
    // Without a factory the rest of the dialog stays usable; only the two buttons that need an
    // editor are turned off, with the reason as their tooltip.
    if (!routine_editor_factory()) {
        for (QPushButton* b : {_btn_add, _btn_edit}) {
            b->setEnabled(false);
            b->setToolTip(NO_EDITOR);
        }
    }

    connect(_btn_udts, &QPushButton::clicked, this, [this] { _open_udt_manager(); });
    connect(_btn_fbs, &QPushButton::clicked, this, [this] { _open_fb_manager(); });
    connect(_btn_add, &QPushButton::clicked, this, [this] { _add(); });
    connect(_btn_edit, &QPushButton::clicked, this, [this] { _edit(); });
    connect(_btn_delete, &QPushButton::clicked, this, [this] { _delete(); });
    connect(_btn_export, &QPushButton::clicked, this, [this] { _export_routine(); });
    connect(_btn_import, &QPushButton::clicked, this, [this] { _import_routine(); });
    connect(_btn_save, &QPushButton::clicked, this, [this] { _save_and_close(); });
    _refresh();
}

// Rebuilds every row from the records, so it can be called after any change to the list. A value
// that is not an array shows as an empty table.
void LogicEditorDialog::_refresh() {
    const int n = _routines.is_array() ? static_cast<int>(_routines.size()) : 0;
    _table->setRowCount(n);
    for (int r = 0; r < n; ++r) {
        const Json& rec = _routines[static_cast<std::size_t>(r)];
        const Json id = routine_id_of(rec);
        // A record without an id shows its position, 1 for the first row. This is for display only
        // and never serves as a key. A text id is shown without the quotes that dump() would add.
        const QString id_text = id.is_null() ? QString::number(r + 1)
                                             : to_qstring(id.is_string() ? id.get<std::string>() : id.dump());
        // A missing flag counts as enabled. A stored value must be the boolean true to show Yes;
        // the number 1 shows No.
        const Json enabled = rec.is_object() && rec.contains("enabled") ? rec["enabled"] : Json(true);
        _table->setItem(r, 0, new QTableWidgetItem(id_text));
        _table->setItem(r, 1, new QTableWidgetItem(shown_name(json_text(rec, "name"))));
        _table->setItem(r, 2, new QTableWidgetItem(to_qstring(routine_runs_text(rec))));
        _table->setItem(r, 3, new QTableWidgetItem(enabled == Json(true) ? QStringLiteral("Yes") : QStringLiteral("No")));
    }
    look::keep_columns_whole(_table);
}

std::optional<int> LogicEditorDialog::_selected_row() const { return single_selected_row(_table); }

// The record goes into the list before its editor opens, because the editor is given the list and
// a position in it. Until that editor is saved the record is provisional: _on_closed takes it out
// again on Cancel, and changed is not set here. The factory is tested first so that no record is
// added that nothing could edit.
void LogicEditorDialog::_add() {
    if (!routine_editor_factory()) return;
    _routines.push_back(new_routine_record(_routines));
    _refresh();
    _open_routine_editor(_routines.size() - 1, true);
}

void LogicEditorDialog::_edit() {
    const auto row = _selected_row();
    if (!row) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Edit Routine"),
                        QStringLiteral("Select exactly one routine to edit."));
        return;
    }
    // A double-click on the table gets here even while the Edit button is disabled, so the missing
    // editor is reported again.
    if (!routine_editor_factory()) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Edit Routine"), NO_EDITOR);
        return;
    }
    _open_routine_editor(static_cast<std::size_t>(*row));
}

// The list holds guarded pointers, so an editor that was destroyed without finishing gives null
// here and counts as not open.
QDialog* LogicEditorDialog::_editor_for(const Json& key) const {
    for (const auto& [k, editor] : _open_routine_editors)
        if (k == key) return editor.data();
    return nullptr;
}

void LogicEditorDialog::_open_routine_editor(std::size_t index, bool is_new) {
    if (index >= _routines.size() || !routine_editor_factory()) return;
    const Json key = routine_id_of(_routines[index]);
    // One editor per routine: a second one would work on the same record, and the later save would
    // overwrite the earlier. The open window is brought to the front instead.
    if (QDialog* open = _editor_for(key)) {
        open->raise();
        open->activateWindow();
        return;
    }
    RoutineEditorRequest request;
    // The editor gets pointers to the lists and outlives this call, so the lists must stay in
    // place until it closes. The index holds only for the moment of opening; the id is what finds
    // the record later.
    request.routines = &_routines;
    request.routine_id = key;
    request.index = index;
    request.udt_defs = &_udt_defs;
    request.function_blocks = &_function_blocks;
    request.hooks = _ctx.hooks;
    request.tag_source = _ctx.browsable_tags;
    request.find_tag_references = _ctx.find_tag_references;
    request.jump_to_tag_reference = _ctx.jump_to_tag_reference;
    request.parent = this;
    QDialog* editor = routine_editor_factory()(request);
    if (!editor) return;
    // The capture copies the record as it is now, before the editor can write to it, so that
    // _on_closed can tell a real edit from a save that changed nothing. With this dialog as the
    // connection's context, the call is dropped once the dialog is destroyed.
    connect(editor, &QDialog::finished, this,
            [this, key, is_new, before = _routines[index]](int result) { _on_closed(key, is_new, result, before); });
    _open_routine_editors.emplace_back(key, editor);
    // Shown without blocking, so several editors can be open while the list behind them goes on
    // changing.
    editor->show();
}

// Settles a finished editor. The entry is removed first, so the routine counts as closed and can
// be opened again, whatever the result.
void LogicEditorDialog::_on_closed(const Json& key, bool is_new, int result, const Json& before) {
    for (auto it = _open_routine_editors.begin(); it != _open_routine_editors.end(); ++it) {
        if (it->first == key) {
            _open_routine_editors.erase(it);
            break;
        }
    }
    auto find_record = [&]() -> std::optional<std::size_t> {
        // A null key would match any record without an id, so nothing is looked up for it.
        if (key.is_null()) return std::nullopt;
        for (std::size_t i = 0; i < _routines.size(); ++i)
            if (routine_id_of(_routines[i]) == key) return i;
        return std::nullopt;
    };
    if (result) {
        const auto i = find_record();
        // Main gets its CALL only once the new routine is saved, under the name it was saved with;
        // a cancelled one leaves no CALL behind.
        if (is_new && i) add_call_to_main(_routines, json_text(_routines[*i], "name"));
        // A Save && Close that changed nothing leaves the project saved.
        if (is_new || !i || _routines[*i] != before) changed = true;
        _refresh();
    } else if (is_new) {
        // Cancel on a new routine removes the record _add put in. Cancel on an existing one needs
        // nothing, so the table is not even redrawn.
        if (const auto i = find_record()) _routines.erase(*i);
        _refresh();
    }
}

void LogicEditorDialog::_delete() {
    const auto row = _selected_row();
    if (!row || static_cast<std::size_t>(*row) >= _routines.size()) return;
    // A copy: the question below runs an event loop, in which a designer's first sync may add a
    // routine to the list and move every record.
    const Json removed = _routines[static_cast<std::size_t>(*row)];
    const std::string name = json_text(removed, "name");
    // Tested before the question, so the user is not asked to confirm a deletion that is then
    // refused.
    if (is_system_routine(removed)) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Delete Routine"),
                        shown_name(name) + QStringLiteral(" is a default routine and can't be deleted. Leave it empty "
                                                          "or untick Enabled if you don't need it."));
        return;
    }
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Routine"),
                            QStringLiteral("Delete the selected routine?"), QString(), QString()))
        return;
    const Json key = routine_id_of(removed);
    // An editor left open would write the deleted routine back on its Save && Close.
    if (QDialog* open = _editor_for(key)) open->reject();
    // Found again, by its id: the list may have changed meanwhile, and the closed editor of a new
    // routine has taken its record out already. A record without an id is known by its content.
    std::optional<std::size_t> at;
    const auto here = static_cast<std::size_t>(*row);
    // Among records without an id that are equal in content, the selected row wins as long as it
    // still holds that content.
    if (key.is_null() && here < _routines.size() && _routines[here] == removed) at = here;
    // If a routine was inserted at the top while the question was open, the record chosen at row 2
    // is now found at 3 by its id. When nothing matches, at stays empty and nothing is erased.
    for (std::size_t i = 0; i < _routines.size() && !at; ++i)
        if (key.is_null() ? _routines[i] == removed : routine_id_of(_routines[i]) == key) at = i;
    if (at) _routines.erase(*at);
    changed = true;
    _refresh();
    // Main no longer compiles while it CALLs a routine that is gone.
    const int calls = name.empty() ? 0 : count_calls_in_main(_routines, name);
    if (calls > 0 &&
        prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Routine"),
                           QStringLiteral("Main still CALLs \"%1\" (%2 CALL line(s)). Main won't compile while it "
                                          "CALLs a routine that doesn't exist.\n\nRemove those CALL lines from Main?")
                               .arg(shown_name(name))
                               .arg(calls),
                           QString(), QString()))
        remove_calls_from_main(_routines, name);
}

// Gives an array in every case: without a device source, or when the source returns something
// else, it is empty, so callers can loop over it untested.
Json LogicEditorDialog::_devices() const {
    Json out = Json::array();
    if (!_ctx.device_source) return out;
    const Json devices = _ctx.device_source();
    if (devices.is_array())
        for (const Json& d : devices) out.push_back(d);
    return out;
}

void LogicEditorDialog::_open_udt_manager() {
    // Copies of both lists, because a rename can reach past the type definitions into the
    // routines. Comparing contents afterwards needs no report of single edits from the manager.
    const Json defs_before = _udt_defs, routines_before = _routines;
    LogicUdtManagerDialog manager(_udt_defs, this, _ctx.udt_renamed, _ctx.udt_tools);
    manager.prompts = prompts;
    // The manager lives on this function's stack and is read after the call, so run_modal must not
    // return before the dialog is finished.
    prompts.run_modal(&manager);
    // Closed without an edit, the manager leaves the project saved.
    if (_udt_defs != defs_before || _routines != routines_before || manager.renamed_any) changed = true;
    // The warning matters only after a rename with editors still open, since each of them goes on
    // showing the text it loaded earlier.
    if (!manager.renamed_any || _open_routine_editors.empty()) return;
    QString text = QStringLiteral("These routine editors were open during the rename and still show the old names:\n\n");
    for (const auto& [key, editor] : _open_routine_editors) {
        std::string name;
        for (const Json& r : _routines)
            if (routine_id_of(r) == key) {
                name = json_text(r, "name");
                break;
            }
        text += QStringLiteral("    ") + shown_name(name) + QStringLiteral("\n");
    }
    text += QStringLiteral("\nClose them with Cancel and reopen them -- Save && Close would put the old names back.");
    prompts.message(this, QMessageBox::Warning, QStringLiteral("Routine Editors Open"), text);
}

void LogicEditorDialog::_open_fb_manager() {
    // As with the data types, a copy compared after the modal run decides whether there is
    // anything to save.
    const Json before = _function_blocks;
    LogicFunctionBlockManagerDialog manager(_function_blocks, this);
    manager.prompts = prompts;
    prompts.run_modal(&manager);
    // Closed without an edit, the manager leaves the project saved.
    if (_function_blocks != before) changed = true;
}

// Each widget is compared with the stored value before that value is overwritten; the other way
// round, no difference could be seen. accept() comes last, so whoever acts on it already finds the
// new settings. Ending the dialog in another way leaves scan_ms and logic_engine_enabled as they
// were.
void LogicEditorDialog::_save_and_close() {
    if (_spin_scan->value() != scan_ms) changed = true;
    scan_ms = _spin_scan->value();
    if (_cb_engine_enabled->isChecked() != logic_engine_enabled) changed = true;
    logic_engine_enabled = _cb_engine_enabled->isChecked();
    accept();
}

Json LogicEditorDialog::_project_tags() const {
    if (_ctx.hooks.tag_source) return _ctx.hooks.tag_source();
    return Json::array();
}

void LogicEditorDialog::_open_sequence_manager() {
    // Managers of earlier presses stay only while designers they opened are still open.
    for (SequenceManagerDialog* old : findChildren<SequenceManagerDialog*>(Qt::FindDirectChildrenOnly))
        if (old->findChildren<SequenceDesignerDialog*>().isEmpty()) delete old;
    SequenceDesignerContext context;
    context.hooks = _ctx.hooks;
    context.function_blocks = &_function_blocks;
    // A designer writes routines while this list is shown (Generate ST makes one): the list
    // follows every change it reports.
    QPointer<LogicEditorDialog> self(this);
    // The designer may report a change after this dialog is gone. The caller's mark function is
    // therefore captured by value and runs regardless, while the table is redrawn only if the
    // dialog still exists.
    context.mark_changed = [self, mark = _ctx.mark_changed] {
        if (mark) mark();
        if (self) self->_refresh();
    };
    // Created on the heap, unlike the other managers, because it has to stay alive after run_modal
    // returns for the designers opened from it. Its parent deletes it at the latest.
    auto* manager = new SequenceManagerDialog(*_sequences, _routines, _udt_defs, std::move(context), this);
    prompts.run_modal(manager);
}

}  // namespace velquor
