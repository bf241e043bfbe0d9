// The item windows: those that watch a running project (IO Diagnosis, Logic Diagnosis and the
// read-only live views of one sequence, routine or ladder routine), once each, fed from the logic
// tick and the tag paths.
#include <set>
#include <tuple>

#include "hmi/canvas/canvas.h"
#include "comms/device_io_manager.h"
#include "hmi/main_window/item_windows.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/main_connection.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/run_mode/logic_scan.h"
#include "session/project/project_document.h"
#include "hmi/qt_text.h"
#include "session/tags/tag_router.h"

namespace velquor {

namespace {

// A live view counts as read-only wherever open windows are checked (a tag replace).
void mark_read_only(QWidget* w) { w->setProperty("read_only", true); }

}  // namespace

// Registers one consumer and one source that stay in place. Both test the window slot whenever
// they are called, so opening or closing IO Diagnosis needs no rewiring here.
void ItemWindows::_init_live_view_feeds() {
    // Every value that passes the tag paths reaches an open IO Diagnosis, and every project tag
    // is polled while one is open.
    _tag_io.router->set_consumer(TagConsumer::IoDiagnosis, [this](const std::string& name, const Json& value) {
        if (_io_diagnosis) _io_diagnosis->update_tag(name, value);
    });
    _tag_io.router->set_source(TagSource::IoDiagnosis, [this] {
        std::vector<std::string> names;
        // With no window open the source contributes no names, so a closed IO Diagnosis asks for
        // no extra tags.
        if (!_io_diagnosis || !_project.tags.is_array()) return names;
        for (const Json& t : _project.tags) {
            const std::string name = json_text(t, "name");
            // Entries without a name cannot be polled and are left out.
            if (!name.empty()) names.push_back(name);
        }
        return names;
    });
}

void ItemWindows::_open_io_diagnosis() {
    if (_io_diagnosis) {
        // The tag list may have changed since the window opened, so it is renewed before raising.
        // The values need no new seed, since the consumer has been passing them on.
        _io_diagnosis->set_tags(_hooks.all_browsable_tags());
        raise_and_activate(_io_diagnosis);
        return;
    }
    if (!io_diagnosis_factory()) return;
    IODiagnosisRequest request;
    request.tags = _hooks.all_browsable_tags();
    // Seeds the window with the values known now, so that a tag which does not change soon still
    // shows something.
    for (const auto& [name, value] : _tag_io.tag_values()) request.values[name] = value;
    request.watch = _project.io_diag_watch;
    request.parent = &_shell.window;
    IODiagnosisWindow* dlg = io_diagnosis_factory()(request);
    if (!dlg) return;
    QObject::connect(dlg, &IODiagnosisWindow::write_requested, &_shell.window,
                     [this](const QString& tag_name, const Json& value) { _io_diagnosis_host.io_diagnosis_write(tag_name, value); });
    QObject::connect(dlg, &IODiagnosisWindow::watch_list_changed, &_shell.window,
                     [this](const QStringList& tags) { _io_diagnosis_host.io_diag_watch_changed(tags); });
    const WindowHooks hooks = _hooks.window_hooks(EditorHookSource::Receiver::LadderEditor);  // the plain Go To
    dlg->set_cross_reference_finder(hooks.find_tag_references, hooks.jump_to_tag_reference);
    // Closing clears the slot only; the extra tags stay subscribed until the next subscription.
    QObject::connect(dlg, &QDialog::finished, &_shell.window, [this, dlg](int) {
        // Compared first, so that a finish from an older window cannot empty a slot that already
        // holds a newer one.
        if (_io_diagnosis == dlg) _io_diagnosis = nullptr;
        // Deferred deletion, because this runs inside a signal of the dialog itself.
        dlg->deleteLater();
    });
    // Must come before subscribe_tags: the IoDiagnosis source returns an empty list as long as
    // this slot is null.
    _io_diagnosis = dlg;
    dlg->show();
    // Without a main driver or a connected device there is nothing to subscribe to yet.
    if (_conn.driver || _device_io.any_connected()) {
        // Only the canvas tags are passed explicitly; the project's tags come from the source
        // registered in _init_live_view_feeds. The set also removes duplicates.
        const std::set<std::string> tags = _shell.panes.canvas->all_tags();
        _tag_io.router->subscribe_tags({tags.begin(), tags.end()});
    }
}

void ItemWindows::_open_logic_diagnosis() {
    if (_logic_diagnosis) {
        // Raising is enough, since _feed_logic_views keeps an open window up to date.
        raise_and_activate(_logic_diagnosis);
        return;
    }
    if (!logic_diagnosis_factory()) return;
    LogicDiagnosisRequest request;
    // Unpacks the same three values that _feed_logic_views passes to refresh(), so the first
    // picture matches the later ones.
    std::tie(request.snapshot, request.scan_ms, request.errors) = _scan.current_snapshot(true);
    // Pointers to the project's own lists, not copies, so these lists have to outlive the window.
    request.sequences = &_project.sequences;
    request.routines = &_project.logic_routines;
    request.ladder_routines = &_project.ladder_routines;
    request.parent = &_shell.window;
    LogicDiagnosisWindow* dlg = logic_diagnosis_factory()(request);
    if (!dlg) return;
    QObject::connect(dlg, &LogicDiagnosisWindow::view_sequence_requested, &_shell.window,
                     [this](const Json& record) { _open_sequence_view(record); });
    QObject::connect(dlg, &LogicDiagnosisWindow::view_routine_requested, &_shell.window,
                     [this](const Json& record) { _open_routine_view(record); });
    QObject::connect(dlg, &LogicDiagnosisWindow::view_ladder_requested, &_shell.window,
                     [this](const Json& record) { _open_ladder_view(record); });
    QObject::connect(dlg, &QDialog::finished, &_shell.window, [this, dlg](int) {
        if (_logic_diagnosis == dlg) _logic_diagnosis = nullptr;
        dlg->deleteLater();
    });
    // From here on _feed_logic_views reaches the window.
    _logic_diagnosis = dlg;
    dlg->show();
}

// Only the id of the record passed in is used. Views have a registry apart from the editors, so
// one sequence can be open for editing and as a live view at the same time.
void ItemWindows::_open_sequence_view(const Json& sequence) {
    const Json key = json_member(sequence, "sequence_id");
    if (_sequence_views.raise(key)) return;
    RecordLocator locate = record_locator(_project.sequences, "sequence_id", key);
    // The locator is called once to make sure the record still exists, and only then moved into
    // the request, after which it must not be used here.
    if (!locate() || !sequence_designer_factory()) return;
    SequenceDesignerRequest request;
    request.sequence = std::move(locate);
    request.sequences = &_project.sequences;
    request.routines = &_project.logic_routines;
    request.udt_defs = &_project.logic_udt_defs;
    request.hooks = _hooks.window_hooks(EditorHookSource::Receiver::SequenceView);
    // No mark_changed callback is set in this request, in contrast to the designer opened for
    // editing.
    request.read_only = true;
    request.parent = &_shell.window;
    SequenceDesignerWindow* dlg = sequence_designer_factory()(request);
    if (!dlg) return;
    mark_read_only(dlg);
    _sequence_views.hold_until_finished(key, dlg, &_shell.window);
    dlg->show();
    // A view opened with the engine off starts from the bound tags, not the idle engine.
    dlg->refresh_live(std::get<0>(_scan.current_snapshot()));
}

// Differs from the other two views: the window gets a locator and hooks but no snapshot, neither
// here nor in _feed_logic_views.
void ItemWindows::_open_routine_view(const Json& routine) {
    const Json key = json_member(routine, "routine_id");
    if (_routine_views.raise(key)) return;
    RecordLocator locate = record_locator(_project.logic_routines, "routine_id", key);
    if (!locate() || !routine_live_view_factory()) return;
    RoutineLiveViewRequest request;
    request.routine = std::move(locate);
    request.hooks = _hooks.window_hooks(EditorHookSource::Receiver::RoutineView);
    request.parent = &_shell.window;
    RoutineLiveViewWindow* dlg = routine_live_view_factory()(request);
    if (!dlg) return;
    _routine_views.hold_until_finished(key, dlg, &_shell.window);
    dlg->show();
}

// The ladder twin of _open_sequence_view, built on the designer that also edits ladders, here
// switched to read-only.
void ItemWindows::_open_ladder_view(const Json& ladder_routine) {
    const Json key = json_member(ladder_routine, "ladder_id");
    if (_ladder_views.raise(key)) return;
    RecordLocator locate = record_locator(_project.ladder_routines, "ladder_id", key);
    if (!locate() || !ladder_designer_factory()) return;
    LadderDesignerRequest request;
    request.ladder = std::move(locate);
    request.routines = &_project.logic_routines;
    request.udt_defs = &_project.logic_udt_defs;
    request.hooks = _hooks.window_hooks(EditorHookSource::Receiver::LadderView);
    request.read_only = true;
    request.parent = &_shell.window;
    LadderDesignerWindow* dlg = ladder_designer_factory()(request);
    if (!dlg) return;
    mark_read_only(dlg);
    _ladder_views.hold_until_finished(key, dlg, &_shell.window);
    dlg->show();
    dlg->refresh_live(std::get<0>(_scan.current_snapshot()));
}

void ItemWindows::_feed_logic_views() {
    if (_logic_diagnosis) {
        // Logic Diagnosis takes the snapshot asked for with true, while the views below take the
        // default one, so the two calls cannot be merged.
        const auto [shown, scan_ms, errors] = _scan.current_snapshot(true);
        _logic_diagnosis->refresh(shown, scan_ms, errors);
    }
    // Leaves early so that no second snapshot is fetched when no view would show it.
    if (_sequence_views.empty() && _ladder_views.empty()) return;
    // Fetched once and shared, so all views show the same state in one pass.
    const Json snapshot = std::get<0>(_scan.current_snapshot());
    for (SequenceDesignerWindow* view : _sequence_views.windows()) view->refresh_live(snapshot);
    for (LadderDesignerWindow* view : _ladder_views.windows()) view->refresh_live(snapshot);
}

void ItemWindows::_jump_to_live_view(const std::string& kind, const Json& target) {
    if (kind == "ladder") {
        const Json id = json_member(target, "ladder_id");
        if (const Json* r = record_locator(_project.ladder_routines, "ladder_id", id)()) _open_ladder_view(*r);
    } else if (kind == "routine") {
        const Json id = json_member(target, "routine_id");
        const Json* r = record_locator(_project.logic_routines, "routine_id", id)();
        if (!r) return;
        // Passes a copy, so the opener does not depend on the address of an entry in the list.
        _open_routine_view(Json(*r));
        const auto line = target_number(target, "line");
        if (RoutineLiveViewWindow* view = _routine_views.find(id))
            if (line && *line != 0) view->goto_line(*line);
    } else if (kind == "sequence") {
        const Json id = json_member(target, "sequence_id");
        const Json* s = record_locator(_project.sequences, "sequence_id", id)();
        if (!s) return;
        _open_sequence_view(Json(*s));
        const auto step = target_number(target, "step_number");
        // Here step 0 is a valid target and is passed on, as in _jump_to_sequence.
        if (SequenceDesignerWindow* view = _sequence_views.find(id))
            if (step) view->select_step(*step);
    }
}

}  // namespace velquor
