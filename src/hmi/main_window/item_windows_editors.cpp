// The item windows: the editors of one logic item (ST routine, sequence, ladder routine), each kept
// once per item id, and the project explorer's commands that add such items.
#include <QTimer>

#include "core/error_log.h"
#include "core/py_text.h"
#include "core/records_equal.h"
#include "logic/st/routine_calls.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/logic_ui/logic_routine_editor.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "session/project/project_document.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/tools/unsaved_work.h"

namespace velquor {

namespace {

// Opens, raises and tracks the editor windows of ST routines, sequences and ladder routines, and
// adds new items from the project explorer. Each opener first asks its registry to raise a window
// already held under the item id. Otherwise it looks up the record, builds a request of pointers
// into the project's lists plus hook callbacks, and lets a factory create the window. The window
// is then put in the registry and shown. Editors write straight into the project's records, so
// finish handlers decide whether the project becomes unsaved. Closing everything goes through the
// same registries, together with the diagnosis windows and live views.
Logger& editors_log() { return get_logger("logic"); }

// The window's record is compared with the one it opened on when it finishes: an editor that
// writes in place reports nothing, so a difference is what marks the project unsaved.
template <class W>
void hold_and_watch_edits(QWidget& window, OpenProject& open, WindowRegistry<W>& registry, W* dlg, Json& list,
                          const char* key_name, const Json& key) {
    // Records are found by id here and in both callbacks, never by a remembered position, because
    // other windows may add or erase entries while this one is open.
    const auto at = record_index(list, key_name, key);
    // A copy, not a reference: the editor changes the record in the list itself, so a reference
    // would compare equal to itself. The callbacks also keep the list by reference and key_name as
    // a bare pointer, so the list must outlive the window and the name must be a literal.
    const Json snapshot = at ? list[*at] : Json();
    new InPlaceEdits(dlg, [&list, key_name, key, snapshot] {
        const auto i = record_index(list, key_name, key);
        // A record deleted in the meantime counts as no pending edit, the same answer the finished
        // handler gives.
        return i && !records_equal(list[*i], snapshot);
    });
    QObject::connect(dlg, &QDialog::finished, &window, [&open, &list, key_name, key, snapshot](int) {
        const auto i = record_index(list, key_name, key);
        // Opening and closing without a change, or changing a value and setting it back, leaves
        // the project's saved state alone.
        if (!i || records_equal(list[*i], snapshot)) return;
        open.mark_unsaved();
        open.refresh_project_explorer();
    });
    registry.hold_until_finished(key, dlg, &window);
}

// The factory hands back a plain QDialog, so the cast decides: any editor other than
// LogicRoutineEditorDialog ignores the line request.
void goto_routine_line(QDialog* editor, int line) {
    if (auto* st = qobject_cast<LogicRoutineEditorDialog*>(editor)) st->goto_line(line);
}

}  // namespace

ItemWindows::ItemWindows(OpenProject& open, StudioShell& shell, EditorHookSource& hooks, LogicScan& scan, TagIO& tag_io,
                         DeviceIOManager& device_io, MainConnection& conn, IoDiagnosisHost& io_diagnosis_host)
    : _open(open), _project(open.project()), _shell(shell), _hooks(hooks), _scan(scan), _tag_io(tag_io),
      _device_io(device_io), _conn(conn), _io_diagnosis_host(io_diagnosis_host) {}

// ---- ST routine editors ---------------------------------------------------------------------------

namespace {

// What the main window's own routine editors are opened with.
struct RoutineEditorSpec {
    // The routine_id, which is also the key in the routine editor registry.
    Json key;
    bool references = true;  // the reference search, Go To and the function blocks
};

}  // namespace

// Returns null when no factory is set or the factory declines, so callers must check before
// registering. The index has to be the record's position at the time of the call;
// open_st_routine_editor looks the record up by id and falls back on the index only when the id is
// null.
static QDialog* make_routine_editor(ProjectState& project, StudioShell& shell, EditorHookSource& hook_source,
                                    const RoutineEditorSpec& spec, std::size_t index) {
    if (!routine_editor_factory()) return nullptr;
    RoutineEditorRequest request;
    request.routines = &project.logic_routines;
    request.routine_id = spec.key;
    request.index = index;
    request.udt_defs = &project.logic_udt_defs;
    EditorHooks hooks;
    // Both lambdas hold the hook source by reference, so it has to outlive every editor made here.
    hooks.add_tags = [&hook_source](const Json& entries) { return hook_source.add_tags(entries); };
    request.hooks = std::move(hooks);
    // Asked again on each call, so tags added after the editor opened are offered too.
    request.tag_source = [&hook_source] { return hook_source.all_browsable_tags(); };
    if (spec.references) {
        request.function_blocks = &project.logic_function_blocks;
        // The same receiver that IO Diagnosis uses for its plain Go To. The two callbacks are
        // copied into the request, so the local hooks object may go at the end of the block.
        const WindowHooks refs = hook_source.window_hooks(EditorHookSource::Receiver::LadderEditor);
        request.find_tag_references = refs.find_tag_references;
        request.jump_to_tag_reference = refs.jump_to_tag_reference;
    }
    request.parent = &shell.window;
    return routine_editor_factory()(request);
}

void ItemWindows::_jump_to_routine(const Json& routine_id, std::optional<int> line) {
    const bool at_line = line && *line != 0;
    if (QDialog* open = _routine_editors.raise(routine_id)) {
        if (at_line) goto_routine_line(open, *line);
        return;
    }
    const auto index = record_index(_project.logic_routines, "routine_id", routine_id);
    if (!index) {
        editors_log().info("no logic routine with id {} to open", routine_id.dump());
        return;
    }
    QDialog* editor = make_routine_editor(_project, _shell, _hooks, {routine_id, true}, *index);
    if (!editor) return;
    hold_and_watch_edits(_shell.window, _open, _routine_editors, editor, _project.logic_routines, "routine_id", routine_id);
    // Runs once control is back in the event loop, after show() below. The editor is the timer's
    // context, so the call is dropped if the editor is destroyed first. The line is copied because
    // the parameter is gone by then.
    if (at_line) QTimer::singleShot(0, editor, [editor, l = *line] { goto_routine_line(editor, l); });
    editor->show();
}

// Uses only the id of the record passed in; the editor works on the project's own entry. It shares
// the registry with _jump_to_routine, so a routine already open there is raised with its
// references, while a window created here has no function blocks, reference search or Go To.
void ItemWindows::_show_routine_editor(const Json& routine) {
    const Json key = json_member(routine, "routine_id");
    if (_routine_editors.raise(key)) return;
    const auto index = record_index(_project.logic_routines, "routine_id", key);
    if (!index) {
        editors_log().info("the routine {} to show is not in the project", json_text(routine, "name"));
        return;
    }
    QDialog* editor = make_routine_editor(_project, _shell, _hooks, {key, false}, *index);
    if (!editor) return;
    hold_and_watch_edits(_shell.window, _open, _routine_editors, editor, _project.logic_routines, "routine_id", key);
    editor->show();
}

void ItemWindows::_add_routine_from_explorer() {
    // Tested before the list is touched, so without a factory no record is added that would have
    // to be taken out again.
    if (!routine_editor_factory()) return;
    if (!_project.logic_routines.is_array()) _project.logic_routines = Json::array();
    Json record = new_routine_record(_project.logic_routines);
    // Copied before the record is moved into the list, since everything below finds the routine by
    // this id.
    const Json key = record["routine_id"];
    _project.logic_routines.push_back(std::move(record));
    // Listed while its editor is open; committed only when the editor saves.
    _open.refresh_project_explorer();
    // The new record was appended last: with three routines before, the size is now 4 and the
    // index 3.
    QDialog* editor = make_routine_editor(_project, _shell, _hooks, {key, true}, _project.logic_routines.size() - 1);
    if (!editor) {
        if (const auto i = record_index(_project.logic_routines, "routine_id", key)) _project.logic_routines.erase(*i);
        _open.refresh_project_explorer();
        return;
    }
    // Committed only when saved: the CALL is added then; a cancelled one is taken out.
    QObject::connect(editor, &QDialog::finished, &_shell.window, [this, key](int result) {
        // The routine may have been deleted meanwhile in the Logic Editor: then nothing is left to do.
        const auto i = record_index(_project.logic_routines, "routine_id", key);
        // Nonzero for an accepted dialog, 0 for a rejected one. A cancelled routine is erased
        // without marking the project unsaved.
        if (result) {
            // The name is read only now, so the call uses the name as it stands after editing.
            if (i) add_call_to_main(_project.logic_routines, json_text(_project.logic_routines[*i], "name"));
            _open.mark_unsaved();
        } else if (i) {
            _project.logic_routines.erase(*i);
        }
        _open.refresh_project_explorer();
    });
    // Registered directly instead of through hold_and_watch_edits, because the handler above
    // already settles the unsaved mark and the removal.
    _routine_editors.hold_until_finished(key, editor, &_shell.window);
    editor->show();
}

// ---- Sequence designers ---------------------------------------------------------------------------

void ItemWindows::_jump_to_sequence(const Json& sequence_id, std::optional<int> step_number) {
    if (SequenceDesignerWindow* open = _sequence_editors.raise(sequence_id)) {
        if (step_number) open->select_step(*step_number);
        return;
    }
    const auto index = record_index(_project.sequences, "sequence_id", sequence_id);
    if (!index) {
        editors_log().info("no sequence with id {} to open", sequence_id.dump());
        return;
    }
    if (!sequence_designer_factory()) return;
    SequenceDesignerRequest request;
    // A callable that yields the record's address, or null if there is none, so the request
    // carries no fixed pointer into a list that can grow or shrink.
    request.sequence = record_locator(_project.sequences, "sequence_id", sequence_id);
    request.sequences = &_project.sequences;
    request.editor_hooks = _hooks.editor_hooks();
    request.mark_changed = [this] { _open.mark_unsaved(); };
    request.routines = &_project.logic_routines;
    request.udt_defs = &_project.logic_udt_defs;
    request.hooks = _hooks.window_hooks(EditorHookSource::Receiver::SequenceEditor);
    request.parent = &_shell.window;
    SequenceDesignerWindow* dlg = sequence_designer_factory()(request);
    if (!dlg) return;
    // Works beside mark_changed: the comparison at the end also catches edits the designer did not
    // report.
    hold_and_watch_edits(_shell.window, _open, _sequence_editors, dlg, _project.sequences, "sequence_id", sequence_id);
    // The designer's sequence selector closes it and asks for the other record; open that one
    // once this designer has finished.
    if (auto* designer = qobject_cast<SequenceDesignerDialog*>(dlg))
        QObject::connect(designer, &SequenceDesignerDialog::switch_sequence_requested, &_shell.window, [this](const JsonRef& ref) {
            const Json* record = ref.resolve(std::as_const(_project.sequences));
            if (!record) return;
            // Only the id is carried over to the timer, because the record's address may no longer
            // hold when it fires.
            const Json id = json_member(*record, "sequence_id");
            // The main window is the context here, not the designer, so the pending call survives
            // the designer being closed and destroyed.
            QTimer::singleShot(0, &_shell.window, [this, id] { _jump_to_sequence(id, std::nullopt); });
        });
    if (step_number) QTimer::singleShot(0, dlg, [dlg, step = *step_number] { dlg->select_step(step); });
    dlg->show();
}

// The name typed into a new item's prompt, or the default for a blank one; none when cancelled.
static std::optional<std::string> prompt_new_name(StudioShell& shell, const char* title, const char* label,
                                                  const char* kind, const std::string& default_name) {
    // Spaces around the answer do not count: "  Pump " gives "Pump", and an answer of blanks gives
    // the default name.
    const auto answer = ask_name(shell.prompts, &shell.window, QString::fromUtf8(title), QString::fromUtf8(label),
                                 to_qstring(default_name), kind, [](const QString& a) { return std::string(py_strip(to_std(a))); });
    if (!answer) return std::nullopt;
    const std::string typed = to_std(*answer);
    // A view into typed, which is why the return below builds a new string from it.
    const std::string_view name = py_strip(typed);
    return name.empty() ? default_name : std::string(name);
}

// Unlike a new routine, a sequence is part of the project as soon as its name is confirmed:
// closing the designer does not take it out, and it stays even if no designer can be opened.
void ItemWindows::_add_sequence_from_explorer() {
    if (!_project.sequences.is_array()) _project.sequences = Json::array();
    // The number serves as id and in the suggested name, so 3 suggests "Sequence3".
    const long long n = smallest_free_id(_project.sequences, "sequence_id");
    const auto name = prompt_new_name(_shell, "New Sequence", "Sequence name:", "Sequence", "Sequence" + std::to_string(n));
    if (!name) return;
    _project.sequences.push_back(
        Json{{"sequence_id", n}, {"name", *name}, {"start_condition", Json::array()}, {"steps", Json::array()}});
    _open.mark_unsaved();
    _open.refresh_project_explorer();
    // Has to follow the push_back, because the jump finds the record by its id in the list.
    _jump_to_sequence(n, std::nullopt);
}

// ---- Ladder designers -----------------------------------------------------------------------------

void ItemWindows::_jump_to_ladder(const Json& ladder_id) {
    if (_ladder_editors.raise(ladder_id)) return;
    if (!record_index(_project.ladder_routines, "ladder_id", ladder_id)) {
        editors_log().info("no ladder routine with id {} to open", ladder_id.dump());
        return;
    }
    if (!ladder_designer_factory()) return;
    LadderDesignerRequest request;
    request.ladder = record_locator(_project.ladder_routines, "ladder_id", ladder_id);
    request.routines = &_project.logic_routines;
    request.udt_defs = &_project.logic_udt_defs;
    request.hooks = _hooks.window_hooks(EditorHookSource::Receiver::LadderEditor);
    request.mark_changed = [this] { _open.mark_unsaved(); };
    request.parent = &_shell.window;
    LadderDesignerWindow* dlg = ladder_designer_factory()(request);
    if (!dlg) return;
    // _on_closed: the designer has written its edits into the records already.
    new InPlaceEdits(dlg, [dlg] { return dlg->changed; });
    QObject::connect(dlg, &QDialog::finished, &_shell.window, [this, dlg](int) {
        // Relies on the designer's own flag, with no snapshot to compare. The dialog is still
        // alive here, as it is the one sending the signal.
        if (!dlg->changed) return;
        _open.mark_unsaved();
        _open.refresh_project_explorer();
    });
    _ladder_editors.hold_until_finished(ladder_id, dlg, &_shell.window);
    dlg->show();
}

// Follows the sequence add: cancelling the prompt leaves the project unmarked, while a confirmed
// name commits the record before its designer opens.
void ItemWindows::_add_ladder_from_explorer() {
    if (!_project.ladder_routines.is_array()) _project.ladder_routines = Json::array();
    const long long n = smallest_free_id(_project.ladder_routines, "ladder_id");
    const auto name = prompt_new_name(_shell, "New Ladder Routine", "Name:", "Routine", "Ladder" + std::to_string(n));
    if (!name) return;
    _project.ladder_routines.push_back(Json{{"ladder_id", n}, {"name", *name}, {"rungs", Json::array()}});
    _open.mark_unsaved();
    _open.refresh_project_explorer();
    _jump_to_ladder(n);
}

// The Logic Editor is not closed here; _close_logic_editor does that. Logic Diagnosis goes before
// the live views, since its signals can open them.
void ItemWindows::_close_item_windows() {
    _routine_editors.close_all();
    _ladder_editors.close_all();
    _sequence_editors.close_all();
    _close_auto_output_generation();
    if (_io_diagnosis) _io_diagnosis->close();
    // The window's finished handler normally empties this slot during close(). Clearing it here as
    // well covers a close that emits no finished signal, such as that of a dialog already hidden.
    _io_diagnosis = nullptr;
    if (_logic_diagnosis) _logic_diagnosis->close();
    _logic_diagnosis = nullptr;
    _sequence_views.close_all();
    _routine_views.close_all();
    _ladder_views.close_all();
}

}  // namespace velquor
