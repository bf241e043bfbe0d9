// The ladder manager's Auto-Generate Output Program: the dialog it opens and how its result
// becomes a ladder routine of the project.
#include "hmi/ladder/auto_output_dialog.h"
#include "hmi/ladder/ladder_canvas_view.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "hmi/ladder/ladder_manager_dialog.h"
#include "logic/st/routine_calls.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

const QString AUTO_TITLE = QStringLiteral("Auto-Generate Output Program");

// The canvases still drawing the old rungs must rebuild before their next edit reaches them.
// One refresh does it: it rebuilds every other canvas of the same rung list at once, and the
// editor's own (queued) rebuild regenerates the routine's ST.
void redraw(LadderWindows& windows, const Json& ladder_id) {
    LadderDesignerWindow* window = windows.editors.find(ladder_id);
    if (!window) window = windows.views.find(ladder_id);
    if (auto* designer = qobject_cast<LadderDesignerDialog*>(window)) designer->_canvas->refresh();
}

}  // namespace

QDialog* LadderManagerDialog::auto_output_dialog() const { return _auto_output_dlg.data(); }

void LadderManagerDialog::_auto_generate() {
    if (_auto_output_dlg) {
        raise_and_activate(_auto_output_dlg);
        return;
    }
    AutoOutputRequest request;
    request.tag_source = _hooks.tag_source;
    if (_hooks.add_tags) request.add_tags = names_as_json(_hooks.add_tags);
    request.logic_udt_defs = &_logic_udt_defs;
    request.sequences = &_sequences;
    request.logic_routines = &_logic_routines;
    request.ladder_routines = &_ladder_routines;
    if (const auto row = _selected_row(); row && is_generated_output_program(_ladder_routines[static_cast<std::size_t>(*row)]))
        request.existing_source = ladder_routine_ref(_ladder_routines, static_cast<std::size_t>(*row));
    request.prompts = prompts;
    request.parent = this;
    auto* dialog = new AutoOutputLadderDialog(request);
    _auto_output_dlg = dialog;
    connect(dialog, &QDialog::finished, this, [this, dialog](int code) { _finish_auto_generate(dialog, code); });
    dialog->show();
}

void LadderManagerDialog::_finish_auto_generate(AutoOutputLadderDialog* dialog, int code) {
    _auto_output_dlg = nullptr;
    dialog->deleteLater();
    const Json result = dialog->result;
    if (code != QDialog::Accepted || !result.is_object() || result.empty()) {
        emit auto_generate_finished();
        return;
    }
    if (!_ladder_routines.is_array()) _ladder_routines = Json::array();
    const std::string name = json_text(result, "name");
    // The loaded program keeps its own routine even when another one shares its name.
    const std::optional<std::size_t> loaded = dialog->loaded_routine();
    std::optional<LadderRoutineRef> target;
    if (loaded && json_text(_ladder_routines[*loaded], "name") == name) {
        target = ladder_routine_ref(_ladder_routines, *loaded);
    } else {
        for (std::size_t i = 0; i < _ladder_routines.size() && !target; ++i)
            if (json_text(_ladder_routines[i], "name") == name) target = ladder_routine_ref(_ladder_routines, i);
    }
    std::size_t row = 0;
    if (target) {
        const std::size_t at = *find_ladder_routine(_ladder_routines, *target);
        // Only the program the dialog was loaded from is overwritten without asking.
        if (at != loaded) {
            const QString quoted = QStringLiteral("\"") + shown_name(name) + QStringLiteral("\"");
            const QString text =
                (is_generated_output_program(_ladder_routines[at])
                     ? QStringLiteral("A routine named ") + quoted +
                           QStringLiteral(" already exists: another program made by Auto-Generate Output Program.")
                     : QStringLiteral("A routine named ") + quoted +
                           QStringLiteral(" already exists and wasn't created by Auto-Generate Output Program.")) +
                QStringLiteral("\n\nOverwrite its rungs with the newly generated ones?");
            if (!prompts.ask_yes_no_default_no(this, QMessageBox::Question, AUTO_TITLE, text, QString(), QString())) {
                emit auto_generate_finished();
                return;
            }
        }
        // The question ran modally: the routine may have moved, or gone.
        const std::optional<std::size_t> now = find_ladder_routine(_ladder_routines, *target);
        if (!now) {
            emit auto_generate_finished();
            return;
        }
        row = *now;
        Json& routine = _ladder_routines[row];
        // Content only: an open designer's canvas names this very list.
        Json& rungs = routine["rungs"];
        if (!rungs.is_array()) rungs = Json::array();
        const auto& items = result["rungs"].get_ref<const Json::array_t&>();
        rungs.get_ref<Json::array_t&>().assign(items.begin(), items.end());
        routine["auto_output_source"] = result["auto_output_source"];
        redraw(_windows, json_member(routine, "ladder_id"));
    } else {
        _ladder_routines.push_back(Json{{"ladder_id", smallest_free_id(_ladder_routines, "ladder_id")},
                                        {"name", name},
                                        {"rungs", result["rungs"]},
                                        {"auto_output_source", result["auto_output_source"]}});
        row = _ladder_routines.size() - 1;
    }
    changed = true;
    _refresh();
    _open_designer(row);
    emit auto_generate_finished();
}

}  // namespace velquor
