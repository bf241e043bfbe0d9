// The Auto Alarms command: the non-modal dialog over the project's Auto Alarms routines, and the
// apply of its result, which generates every routine before it changes anything, so that one
// bad routine applies nothing. Also the starting alarms of a newly placed Alarm Banner.
#include "hmi/main_window/generator_commands.h"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QMessageBox>
#include <QStatusBar>

#include "core/tag_value.h"
#include "hmi/generators/auto_alarm_dialog.h"
#include "logic/codegen/auto_alarm_codegen.h"
#include "logic/st/routine_calls.h"
#include "logic/codegen/sequence_codegen.h"
#include "hmi/main_window/editor_hook_source.h"
#include "hmi/main_window/open_project.h"
#include "session/project/project_document.h"
#include "hmi/main_window/generator_commands_autogen.h"
#include "hmi/main_window/project_panel_hosts.h"
#include "hmi/panels/tag_browser_panel.h"
#include "hmi/qt_text.h"
#include "hmi/tools/unsaved_work.h"
#include "core/error_log.h"
#include "core/json_codec.h"

namespace velquor {

namespace {

const char* const MARKER = "auto_alarm_source";

bool has_marker(const Json& routine) {
    const Json& m = json_member(routine, MARKER);
    return m.is_object() && !m.empty();
}

// The generated routines by routine_id, in list order; a later routine of an id takes its place.
std::vector<std::pair<Json, std::size_t>> generated_by_id(const Json& routines) {
    std::vector<std::pair<Json, std::size_t>> out;
    for (std::size_t i = 0; i < routines.size(); ++i) {
        if (!has_marker(routines[i])) continue;
        const Json id = json_member(routines[i], "routine_id");
        bool replaced = false;
        for (auto& [key, index] : out) {
            if (key == id) {
                index = i;
                replaced = true;
            }
        }
        if (!replaced) out.emplace_back(id, i);
    }
    return out;
}

// The window edits the project's alarm routines only through "Generate & Save": alarms typed and
// never generated have no place in the project (a draft may not pass the generator yet). A close
// of the project, Run mode or a signal drops them as before, but never silently: the log keeps
// them as typed, so the user finds them again.
class AutoAlarmDraft : public QObject, public UnsavedWorkEditor {
public:
    explicit AutoAlarmDraft(AutoAlarmDialog* dlg) : QObject(dlg), _dlg(dlg), _opened(typed()) {
        setObjectName(QStringLiteral("auto_alarm_draft"));
    }
    bool has_unsaved_work() const override { return _dlg && !_said && typed() != _opened; }
    // Asks nothing, as before: the window goes with the project, and `say` names what it held.
    bool settle_unsaved_work() override { return true; }
    void keep_unsaved_work() override { say("the studio was ended"); }
    const QWidget* work_window() const override { return _dlg; }

    void say(const char* why) {
        if (!has_unsaved_work()) return;
        _dlg->_store_current_routine();
        get_logger("auto_alarms")
            .warning("Auto Alarms: {}: the alarms typed since it opened were never generated and are not in the "
                     "project; as typed: {}",
                     why, json_dumps(_dlg->_routines));
        _said = true;
    }

private:
    QString typed() const { return form_fields(_dlg) + to_qstring(json_dumps(_dlg->_routines)); }

    QPointer<AutoAlarmDialog> _dlg;
    QString _opened;
    bool _said = false;
};

}  // namespace

void GeneratorCommands::on_auto_alarms() {
    if (auto_alarm_dialog) {
        auto_alarm_dialog->raise();
        auto_alarm_dialog->activateWindow();
        return;
    }
    Json existing = Json::array();
    if (_project.logic_routines.is_array()) {
        for (const Json& r : _project.logic_routines) {
            if (!has_marker(r)) continue;
            Json source = r[MARKER];
            source.erase("routine_id");
            source["routine_id"] = json_member(r, "routine_id");
            existing.push_back(std::move(source));
        }
    }
    auto* dlg = new AutoAlarmDialog([this] { return _hooks.all_browsable_tags(); },
                                    [this](const Json& entries) { return Json(_shell.panes.tag_panel()->add_tags(entries)); },
                                    existing, &_shell.window);
    connect(dlg, &QDialog::accepted, this,
            [this, dlg] { autogen::run_guarded([&] { on_auto_alarm_dialog_accepted(dlg); }); });
    connect(dlg, &QDialog::finished, this, [this, dlg](int) {
        if (auto_alarm_dialog == dlg) auto_alarm_dialog = nullptr;
        dlg->deleteLater();
    });
    new AutoAlarmDraft(dlg);
    auto_alarm_dialog = dlg;
    dlg->show();
}

void GeneratorCommands::close_auto_alarm_dialog() {
    if (!auto_alarm_dialog) return;
    QPointer<AutoAlarmDialog> dlg = auto_alarm_dialog;
    if (auto* draft = dynamic_cast<AutoAlarmDraft*>(dlg->findChild<QObject*>(QStringLiteral("auto_alarm_draft"))))
        draft->say("the window was closed by the studio");
    dlg->close();
    auto_alarm_dialog = nullptr;
}

void GeneratorCommands::on_auto_alarm_dialog_accepted(AutoAlarmDialog* dlg) {
    if (!dlg || !is_truthy(dlg->result)) return;
    const Json& listed = json_member(dlg->result, "routines");
    const Json entries = listed.is_array() ? listed : Json::array();
    if (!_project.logic_routines.is_array()) _project.logic_routines = Json::array();

    // What the apply will do, worked out before anything changes.
    const std::vector<std::pair<Json, std::size_t>> generated = generated_by_id(_project.logic_routines);
    std::map<std::size_t, bool> kept_index;
    std::vector<std::optional<std::size_t>> targets;
    for (const Json& entry : entries) {
        std::optional<std::size_t> target;
        const Json& id = json_member(entry, "routine_id");
        if (!id.is_null())
            for (const auto& [key, index] : generated)
                if (key == id) target = index;
        if (target) kept_index[*target] = true;
        targets.push_back(target);
    }
    std::vector<std::size_t> removed;
    for (const auto& [key, index] : generated)
        if (!kept_index.count(index)) removed.push_back(index);

    // Generation: each routine keeps apart from the locals of the routines that stay and of the
    // routines generated before it in this apply.
    const seqgen::KnownTags known = seqgen::known_tags_from_tag_list(_project.tags, "BOOL");
    std::vector<codegen::GeneratedRoutine> routines;
    routines.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<std::size_t> skip = removed;
        for (std::size_t j = 0; j <= i; ++j)
            if (targets[j]) skip.push_back(*targets[j]);
        std::vector<const Json*> others = autogen::other_bindings(_project.logic_routines, skip);
        for (const codegen::GeneratedRoutine& earlier : routines) others.push_back(&earlier.var_bindings);
        try {
            routines.push_back(codegen::generate_apart(others, [&](const seqgen::NameSet& taken) {
                return auto_alarm_codegen::generate_st(entries[i], known, taken);
            }));
        } catch (const codegen::ValidationError& e) {
            _shell.prompts.message(&_shell.window, QMessageBox::Warning, QStringLiteral("Auto Alarms"),
                                to_qstring("Routine \"" + visible_name(json_text(entries[i], "name")) + "\": " + e.what()));
            return;
        }
    }

    // A Target Tag the project lacks is made (DINT), and a routine that would still write a tag
    // that does not exist (one the tag list refused) is refused, naming it: nothing is applied.
    const std::vector<std::string> made = make_missing_target_tags(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::vector<std::string> missing = codegen::missing_written_tags(routines[i], _project.tags);
        if (missing.empty()) continue;
        _shell.prompts.message(&_shell.window, QMessageBox::Warning, QStringLiteral("Auto Alarms"),
                               to_qstring("Routine \"" + visible_name(json_text(entries[i], "name")) + "\": " +
                                          codegen::missing_tags_message(missing)));
        return;
    }

    // Removal of the routines the dialog no longer lists, with their call lines in Main. Every
    // index is moved past the erased records, since the list shifts under them.
    std::optional<std::size_t> main;
    for (std::size_t i = 0; i < _project.logic_routines.size(); ++i) {
        if (is_truthy(json_member(_project.logic_routines[i], "is_main"))) {
            main = i;
            break;
        }
    }
    const std::set<std::size_t> gone(removed.begin(), removed.end());
    if (main && !gone.count(*main)) {
        Json& record = _project.logic_routines[*main];
        std::string source = json_text(record, "source");
        for (std::size_t index : removed) source = remove_call_lines(source, json_text(_project.logic_routines[index], "name"));
        if (!removed.empty()) record["source"] = source;
    }
    const auto shifted = [&gone](std::size_t index) {
        return index - static_cast<std::size_t>(std::distance(gone.begin(), gone.lower_bound(index)));
    };
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        _project.logic_routines.erase(_project.logic_routines.begin() + static_cast<std::ptrdiff_t>(*it));
    if (main) main = gone.count(*main) ? std::nullopt : std::optional<std::size_t>(shifted(*main));
    for (auto& target : targets)
        if (target) target = shifted(*target);

    // Update or create, in the dialog's order.
    Json last_id;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        Json marker = entry;
        marker.erase("routine_id");
        const std::string wanted = json_text(entry, "name");
        const std::string name = autogen::free_routine_name(_project.logic_routines, wanted, targets[i]);
        codegen::GeneratedRoutine& routine = routines[i];
        if (targets[i]) {
            Json& record = _project.logic_routines[*targets[i]];
            autogen::follow_rename_in_main(main ? &_project.logic_routines[*main] : nullptr, &record, json_text(record, "name"),
                                           name);
            record["name"] = name;
            record["source"] = std::move(routine.source);
            record["var_bindings"] = std::move(routine.var_bindings);
            record[MARKER] = std::move(marker);
            last_id = json_member(record, "routine_id");
        } else {
            Json record = autogen::new_generated_routine(_project.logic_routines, name, std::move(routine));
            record[MARKER] = std::move(marker);
            last_id = record["routine_id"];
            _project.logic_routines.push_back(std::move(record));
            add_call_to_main(_project.logic_routines, name);
        }
    }

    _open.mark_unsaved();
    // What was added: the routines, and the tags made for them.
    std::string said;
    if (entries.size() == 1) {
        const Json& alarms = json_member(entries[0], "alarms");
        const std::size_t n = alarms.is_array() ? alarms.size() : 0;
        said = "Auto Alarms: generated routine " + visible_name(json_text(entries[0], "name")) + " (" + std::to_string(n) +
               (n == 1 ? " alarm" : " alarms") + " into " + visible_name(json_text(entries[0], "target_tag")) + ").";
    } else {
        std::string names;
        for (const Json& entry : entries) names += (names.empty() ? "" : ", ") + visible_name(json_text(entry, "name"));
        said = "Auto Alarms: generated " + std::to_string(entries.size()) + " routines (" + names + ").";
    }
    if (!made.empty()) {
        std::string list;
        for (const std::string& t : made) list += (list.empty() ? "" : ", ") + visible_name(t);
        said += std::string(" Added tag") + (made.size() == 1 ? " " : "s ") + list + " (DINT).";
    }
    if (entries.size() == 1)
        show_generated_routine(last_id);
    else
        refresh_routine_views();
    _shell.show_status(to_qstring(said), 8000);
}

std::vector<std::string> GeneratorCommands::make_missing_target_tags(const Json& entries) {
    std::set<std::string> known;
    if (_project.tags.is_array())
        for (const Json& t : _project.tags) known.insert(json_text(t, "name"));
    Json wanted = Json::array();
    for (const Json& entry : entries) {
        const std::string target = json_text(entry, "target_tag");
        if (target.empty() || !known.insert(target).second) continue;
        wanted.push_back(Json{{"name", target}, {"data_type", auto_alarm_codegen::DEFAULT_TARGET_TYPE}});
    }
    if (wanted.empty()) return {};
    std::vector<std::string> made = _shell.panes.tag_panel()->add_tags(wanted);
    if (!made.empty()) _open.reload_tag_panel();
    return made;
}

Json ProjectPanelHosts::_auto_alarm_default_alarms() const {
    std::vector<const Json*> configs;
    if (_project.logic_routines.is_array())
        for (const Json& r : _project.logic_routines)
            if (has_marker(r)) configs.push_back(&r[MARKER]);
    Json rows = Json::array();
    for (const Json* config : configs) {
        for (Json& row : auto_alarm_codegen::default_alarm_entries(*config)) {
            // With several routines the banner groups each row under its routine's name.
            if (configs.size() > 1) row["group"] = json_text(*config, "name");
            rows.push_back(std::move(row));
        }
    }
    for (Json& row : auto_alarm_codegen::step_timeout_alarm_entries(_project.sequences, _project.logic_routines))
        rows.push_back(std::move(row));
    return rows.empty() ? Json() : rows;
}

}  // namespace velquor
