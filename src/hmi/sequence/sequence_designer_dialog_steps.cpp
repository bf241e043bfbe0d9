// The designer's step operations (add, delete, copy, paste, connect), its popups, and the six
// project tags each step owns.
#include <algorithm>
#include <set>
#include <unordered_set>

#include <QDialog>

#include "logic/model/sequence_record.h"
#include "logic/model/sequence_step_tags.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_canvas.h"
#include "hmi/sequence/sequence_designer_dialog.h"
#include "hmi/sequence/sequence_step_editors.h"

namespace velquor {

namespace {

std::optional<std::int64_t> number_of(const Json& step) {
    const Json& n = json_member(step, "step_number");
    if (!n.is_number_integer()) return std::nullopt;
    return n.get<std::int64_t>();
}

}  // namespace

// ---- Popups ----------------------------------------------------------------------------------

void SequenceDesignerDialog::_open_step_actions_popup(const JsonRef& ref) {
    Json* steps = _steps();
    Json* step = steps ? ref.resolve(*steps) : nullptr;
    if (!step || !step->is_object()) return;
    // The popup renames the step's tags itself; the panel must not rename them a second time. A
    // refused name keeps its step: no other step's popup opens over it.
    if (!_finish_name_edit() && step != selected_step()) return;
    // The popup finds its step again at every edit: what its edits set off (a sync of the
    // routine, a panel reload) may move the step's storage.
    const JsonLocator locate = [this, ref] { return _steps() ? ref.resolve(*_steps()) : nullptr; };
    StepActionsDialog dlg(locate, [this]() -> const Json& { return _tags(); }, _ctx.hooks.rename_tags,
                          _ctx.hooks.set_tag_initial_value, _add_tags_json(),
                          [this] { return _current_tag_name_prefix(); }, this);
    connect(&dlg, &StepActionsDialog::changed, this, [this, ref] {
        Json* s = _steps() ? ref.resolve(*_steps()) : nullptr;
        if (const auto n = s ? number_of(*s) : std::nullopt) _on_popup_changed(*n);
    });
    prompts.run_modal(&dlg);
}

void SequenceDesignerDialog::_open_waypoint_popup(std::int64_t step_number, const QString& kind) {
    Json* rec = sequence();
    Json* step = rec ? logic::find_step(*rec, step_number) : nullptr;
    if (!step || !step->is_object()) return;
    const SeqTagSource tag_source = [this]() -> const Json& { return _tags(); };
    const NamePrefixSource prefix = [this] { return _current_tag_name_prefix(); };
    const ValidStepsSource valid = [this] { return _valid_step_numbers(); };
    const auto on_change = [this, step_number] { _on_popup_changed(step_number); };
    // The popups find the step again by its number at every edit.
    const JsonLocator locate = [this, step_number]() -> Json* {
        Json* r = sequence();
        return r ? logic::find_step(*r, step_number) : nullptr;
    };
    if (kind == QStringLiteral("A")) {
        TimeoutSettingsDialog dlg(locate, tag_source, _add_tags_json(), prefix, valid, _ctx.hooks.set_tag_initial_value,
                                  this);
        connect(&dlg, &TimeoutSettingsDialog::changed, this, on_change);
        prompts.run_modal(&dlg);
        return;
    }
    const std::size_t slot = kind == QStringLiteral("T1") ? 0 : kind == QStringLiteral("T2") ? 1 : 2;
    if (slot > 1) return;
    logic::pad_transitions(*step, slot + 1);
    if (!(*step)["transitions"][slot].is_object()) return;  // a foreign entry in that slot stays as it is
    _touched();
    TransitionSettingsDialog dlg(transition_locator(locate, slot),
                                 slot == 0 ? QStringLiteral("Transition 1 (\"T1\")") : QStringLiteral("Transition 2 (\"T2\")"),
                                 tag_source, _add_tags_json(), prefix, valid, this);
    connect(&dlg, &TransitionSettingsDialog::changed, this, on_change);
    prompts.run_modal(&dlg);
}

void SequenceDesignerDialog::_on_popup_changed(std::int64_t step_number) {
    _canvas->refresh_card(step_number);
    _touched();
    const Json* shown = selected_step();
    if (shown && number_of(*shown) == step_number) _on_step_selected(_selected_step);
}

void SequenceDesignerDialog::_open_step_override_dialog() {
    Json* rec = sequence();
    if (!rec) return;
    StepOverrideDialog dlg(JsonLocator([this] { return sequence(); }), [this]() -> const Json& { return _tags(); },
                           _add_tags_json(),
                           [this] { return _current_tag_name_prefix(); }, this);
    connect(&dlg, &StepOverrideDialog::changed, this, [this] {
        _on_canvas_data_changed();
        _touched();
    });
    prompts.run_modal(&dlg);
}

// ---- Step operations -------------------------------------------------------------------------

void SequenceDesignerDialog::_add_step() {
    const JsonRef ref = _canvas->add_step();
    Json* steps = _steps();
    Json* step = steps ? ref.resolve(*steps) : nullptr;
    if (!step) return;
    _touched();
    _auto_create_step_tags(*step);
}

void SequenceDesignerDialog::_delete_step() {
    const std::vector<std::int64_t> numbers = _canvas->selected_step_numbers();
    if (numbers.empty()) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Delete Step"),
                        QStringLiteral("Select at least one step card first."));
        return;
    }
    const std::string label = logic::delete_label(numbers);
    if (!prompts.ask_yes_no(this, QMessageBox::Question, QStringLiteral("Delete Step"),
                            QStringLiteral("Delete ") + to_qstring(label) + QStringLiteral("?"), QString(), QString()))
        return;
    // The names come from the current names, gathered before the steps go.
    _finish_name_edit();
    std::vector<std::string> names;
    if (Json* rec = sequence()) {
        for (const std::int64_t n : numbers)
            if (const Json* step = logic::find_step(*rec, n)) {
                const auto six = logic::step_auto_tag_names(*rec, *step);
                names.insert(names.end(), six.begin(), six.end());
            }
    }
    std::vector<std::int64_t> cleared;
    for (const std::int64_t n : numbers) {
        const std::vector<std::int64_t> c = _canvas->delete_step(n);
        cleared.insert(cleared.end(), c.begin(), c.end());
    }
    _touched();
    // A remaining step (of any sequence) that derives or names one of them still needs it.
    const std::vector<std::string> unused = logic::tags_no_longer_used(names, _sequences);
    if (!unused.empty() && _ctx.hooks.remove_tags) _ctx.hooks.remove_tags(unused);
    if (!cleared.empty())
        prompts.message(this, QMessageBox::Information, QStringLiteral("Delete Step"),
                        to_qstring(logic::delete_report(label, cleared)));
}

void SequenceDesignerDialog::_copy_step() { _canvas->copy_selected_steps(); }

void SequenceDesignerDialog::_paste_step() { _canvas->paste_steps(); }

void SequenceDesignerDialog::_on_steps_pasted(const QList<JsonRef>& refs) {
    _touched();
    for (const JsonRef& ref : refs) {
        Json* steps = _steps();
        if (Json* step = steps ? ref.resolve(*steps) : nullptr) _auto_create_step_tags(*step);
    }
}

void SequenceDesignerDialog::_auto_connect_transition() {
    const std::vector<std::int64_t> numbers = _canvas->selected_step_numbers();
    if (numbers.size() != 2) {
        prompts.message(this, QMessageBox::Information, QStringLiteral("Connect Transition"),
                        QStringLiteral("Select exactly two step cards first: click the source step, then Ctrl+click "
                                       "the target step. The transition line will point from the first-clicked step "
                                       "to the second."));
        return;
    }
    Json* rec = sequence();
    Json* source = rec ? logic::find_step(*rec, numbers[0]) : nullptr;
    if (!source || !source->is_object()) return;
    logic::pad_transitions(*source);
    Json& transitions = (*source)["transitions"];
    Json* free_slot = nullptr;
    for (std::size_t i = 0; i < 2 && !free_slot; ++i)
        if (transitions[i].is_object() && json_member(transitions[i], "target_step").is_null()) free_slot = &transitions[i];
    if (!free_slot) {
        prompts.message(this, QMessageBox::Warning, QStringLiteral("Connect Transition"),
                        QStringLiteral("Step #%1 already has both T1 and T2 targets set. Clear one first (double-click "
                                       "its T box) before adding another.")
                            .arg(numbers[0]));
        return;
    }
    (*free_slot)["target_step"] = numbers[1];
    _canvas->refresh_card(numbers[0]);
    _touched();
    const Json* shown = selected_step();
    if (shown && shown == source) _on_step_selected(_selected_step);
    _canvas->deselect();
}

void SequenceDesignerDialog::_add_tag() {
    if (!_ctx.hooks.add_tags) return;
    prompt_new_tag(this, _add_tags_json(), _current_tag_name_prefix());
}

// ---- Step tags -------------------------------------------------------------------------------

void SequenceDesignerDialog::_auto_create_step_tags(Json& step) {
    if (!_ctx.hooks.add_tags || !step.is_object()) return;
    const Json* rec = sequence();
    if (!rec) return;
    const logic::StepTagNames names = logic::sequence_tag_names_for(*rec, step);
    _ctx.hooks.add_tags(logic::step_auto_tag_entries(*rec, step));
    step["time_tag"] = logic::step_time_tag(names.seq_name, names.step_name);
    step["timeout_tag"] = logic::step_timeout_tag(names.seq_name, names.step_name);
    _touched();
    if (const auto n = number_of(step)) _canvas->refresh_card(*n);
    if (selected_step() == &step && _time_row) {
        _time_row->set_step(JsonLocator([this] { return selected_step(); }));
        // The names just made are longer than the empty entries the panel was sized for.
        _widen_panel_by(_time_row->missing_tag_width());
    }
}

void SequenceDesignerDialog::_regenerate_missing_tags() {
    if (!_ctx.hooks.add_tags) return;
    const QString title = QStringLiteral("Re-Generate Missing Tags");
    Json* steps = _steps();
    if (!steps || steps->empty()) {
        prompts.message(this, QMessageBox::Information, title, QStringLiteral("This sequence has no steps yet."));
        return;
    }
    std::unordered_set<std::string> existing;
    const Json& tags = _tags();
    if (tags.is_array())
        for (const Json& t : tags) existing.insert(json_text(t, "name"));
    std::vector<std::string> missing;
    for (const Json& step : *steps)
        for (std::string& n : logic::step_auto_tag_names(*sequence(), step))
            if (!existing.count(n)) missing.push_back(std::move(n));
    if (missing.empty()) {
        prompts.message(this, QMessageBox::Information, title,
                        QStringLiteral("Every step's auto tags already exist in the project -- nothing to regenerate."));
        return;
    }
    for (Json& step : *steps)
        if (step.is_object() && !logic::step_auto_tag_names(*sequence(), step).empty()) _auto_create_step_tags(step);
    std::vector<std::string> sorted = missing;
    std::sort(sorted.begin(), sorted.end());
    QString text = QStringLiteral("Created %1 missing tag(s):\n").arg(missing.size());
    for (const std::string& n : sorted) text += QStringLiteral("\n") + to_qstring(n);
    prompts.message(this, QMessageBox::Information, title, text);
}

int SequenceDesignerDialog::_sync_time_tags_from_steps(const std::vector<Json*>& steps) {
    if (!_ctx.hooks.set_tag_initial_value) return 0;
    int count = 0;
    for (const Json* step : steps) {
        for (auto [tag_key, secs_key] : {std::pair{"time_tag", "time_secs"}, std::pair{"timeout_tag", "timeout_secs"}}) {
            const std::string tag = json_text(*step, tag_key);
            if (tag.empty()) continue;
            const std::optional<double> secs = seconds_of(json_member(*step, secs_key));
            if (_ctx.hooks.set_tag_initial_value(tag, whole_seconds(secs.value_or(0.0)))) ++count;
        }
    }
    return count;
}

void SequenceDesignerDialog::_sync_all_time_tags() {
    const QString title = QStringLiteral("Sync Tag Initial Values");
    Json* steps = _steps();
    if (!steps || steps->empty()) {
        prompts.message(this, QMessageBox::Information, title, QStringLiteral("This sequence has no steps yet."));
        return;
    }
    std::vector<Json*> all;
    for (Json& s : *steps)
        if (s.is_object()) all.push_back(&s);
    const int count = _sync_time_tags_from_steps(all);
    prompts.message(this, QMessageBox::Information, title,
                    count > 0 ? QStringLiteral("Updated Initial Value on %1 tag(s) from their steps' Time/TimeOut.").arg(count)
                              : QStringLiteral("No tags updated -- no step currently has both a Time/TimeOut Tag "
                                               "assigned and that tag already existing in the project."));
}

}  // namespace velquor
