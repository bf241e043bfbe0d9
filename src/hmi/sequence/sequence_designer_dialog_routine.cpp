// The designer's linked routine: Auto Sync, which keeps one routine regenerated from the sequence
// while the window is open, and Generate ST, which writes the sequence into a routine the user
// picks and opens it for review.
#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "logic/st/routine_calls.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/model/sequence_record.h"
#include "logic/st/st_editor_model.h"
#include "logic/st/st_parse_error.h"
#include "hmi/logic_ui/logic_editor_dialog.h"
#include "hmi/qt_text.h"
#include "hmi/sequence/sequence_designer_dialog.h"

namespace velquor {

namespace {

const QString ROUTINE_ERROR_COLOR = QStringLiteral("#cc2222");
const QString C_OK = QStringLiteral("#1a8a4a");
const QString NEW_ROUTINE = QStringLiteral("New Routine\u2026");

void show_status(QLabel* label, const QString& colour, const QString& text) {
    if (!label) return;
    label->setStyleSheet(QStringLiteral("color:") + colour + QStringLiteral(";"));
    label->setText(text);
}

// The routines as the choice lists them: each name shown escaped (a picked item is matched back
// to its routine the same way, so the stored name is what gets linked).
QStringList routine_choices(const Json& routines) {
    QStringList items;
    if (routines.is_array())
        for (const Json& r : routines) items << shown_name(json_text(r, "name"));
    items << NEW_ROUTINE;
    return items;
}

// A new routine for the sequence, appended to the list and called from Main.
Json& append_sequence_routine(Json& routines, const Json& sequence, const std::string& source,
                              const Json& var_bindings) {
    if (!routines.is_array()) routines = Json::array();
    const long long id = smallest_free_id(routines, "routine_id");
    std::string name = json_text(sequence, "name");
    if (name.empty()) name = "Routine" + std::to_string(id);
    Json routine = Json::object();
    routine["routine_id"] = id;
    routine["name"] = name;
    routine["is_main"] = routines.empty();
    routine["enabled"] = true;
    routine["source"] = source;
    routine["var_bindings"] = var_bindings.is_object() ? var_bindings : Json::object();
    routines.push_back(std::move(routine));
    add_call_to_main(routines, name);
    // add_call_to_main never adds or removes routines, so the new one is still the last.
    return routines.back();
}

}  // namespace

QString SequenceDesignerDialog::_prefix_clash_text() const {
    const Json* rec = sequence();
    const Json* other = rec ? logic::sequence_sharing_prefix(_sequences, *rec) : nullptr;
    if (!other) return {};
    const QString prefix = to_qstring(seqgen::_sanitize_name(json_text(*rec, "name")));
    return QStringLiteral("the sequence \"") + shown_name(json_text(*other, "name")) +
           QStringLiteral("\" would share this sequence's step register and outputs (") + prefix +
           QStringLiteral("_Step, ") + prefix + QStringLiteral("_Timer, \u2026) -- rename one of the two sequences.");
}

Json* SequenceDesignerDialog::_linked_routine() const {
    const Json* rec = sequence();
    if (!rec || !_logic_routines.is_array()) return nullptr;
    const Json& linked = json_member(*rec, "linked_routine_id");
    if (linked.is_null()) return nullptr;
    for (Json& r : _logic_routines)
        if (json_member(r, "routine_id") == linked) return &r;
    return nullptr;
}

void SequenceDesignerDialog::_on_auto_sync_toggled(bool checked) {
    Json* rec = sequence();
    if (!rec) return;
    if (checked && !_ensure_linked_routine()) {
        const QSignalBlocker block(_cb_auto_sync);
        _cb_auto_sync->setChecked(false);
        return;
    }
    (*rec)["auto_sync"] = checked;
    _touched();
    if (checked) {
        _sync_input_hash.reset();
        _sync_timer->start();
        _sync_routine();
    } else {
        _sync_timer->stop();
        _lbl_sync_status->setText(QString());
    }
}

bool SequenceDesignerDialog::_ensure_linked_routine() {
    Json* rec = sequence();
    if (!rec) return false;
    if (_linked_routine()) return true;
    const std::optional<QString> picked =
        choose_item(this, QStringLiteral("Auto Sync"), QStringLiteral("Keep which routine synced with this sequence?"),
                    routine_choices(_logic_routines), 0);
    if (!picked) return false;
    const Json* target = nullptr;
    if (*picked == NEW_ROUTINE) {
        target = &append_sequence_routine(_logic_routines, *rec, std::string(), Json::object());
    } else {
        for (const Json& r : _logic_routines)
            if (shown_name(json_text(r, "name")) == *picked) {
                target = &r;
                break;
            }
    }
    if (!target) return false;
    (*rec)["linked_routine_id"] = json_member(*target, "routine_id");
    _touched();
    return true;
}

void SequenceDesignerDialog::_sync_routine() {
    Json* rec = sequence();
    if (read_only || !rec || json_member(*rec, "auto_sync") != Json(true)) return;
    Json* routine = _linked_routine();
    if (!routine) {
        if (_sync_timer) _sync_timer->stop();
        if (_cb_auto_sync) {
            const QSignalBlocker block(_cb_auto_sync);
            _cb_auto_sync->setChecked(false);
        }
        (*rec)["auto_sync"] = false;
        _touched();
        show_status(_lbl_sync_status, ROUTINE_ERROR_COLOR,
                    QStringLiteral("Auto Sync: linked routine no longer exists -- re-enable Auto Sync to pick another."));
        return;
    }
    if (const QString clash = _prefix_clash_text(); !clash.isEmpty()) {
        _sync_input_hash.reset();
        show_status(_lbl_sync_status, ROUTINE_ERROR_COLOR, QStringLiteral("Auto Sync: ") + clash);
        return;
    }
    const seqgen::KnownTags known = seqgen::known_tags_from_tag_list(_tags(), "BOOL");
    // Everything the pass reads: the same input gives the same routine and status, so an idle
    // sequence costs one hash per tick instead of a generate and a parse.
    const auto input_hash = [&] {
        std::string input = rec->dump();
        for (const auto& [name, type] : known) {
            input += '\n';
            input += name;
            input += '\t';
            input += type;
        }
        input += '\n' + json_member(*routine, "source").dump() + json_member(*routine, "var_bindings").dump() +
                 _logic_udt_defs.dump();
        return std::hash<std::string>{}(input);
    };
    const std::size_t hash = input_hash();
    if (_sync_input_hash == hash) return;
    _sync_input_hash = hash;

    logic::SyncResult result;
    try {
        const seqgen::GeneratedRoutine generated = seqgen::generate_st(*rec, known);
        const Json& device_id = json_member(*rec, "device_id");
        const logic::AddTagsFn add_tags = _ctx.hooks.add_tags ? logic::AddTagsFn(_ctx.hooks.add_tags) : logic::AddTagsFn();
        result = logic::sync_routine_bindings(*routine, generated.source, generated.var_bindings, _logic_udt_defs,
                                              add_tags, device_id);
    } catch (const std::exception& e) {
        // The generator's and the parser's refusals, and any other failure of the pass: shown in
        // the status line, since a box from a timer would come back every tick.
        show_status(_lbl_sync_status, ROUTINE_ERROR_COLOR, QStringLiteral("Auto Sync: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!result.changed) return;
    // The routine now holds what this input generates; tags the pass created change the next
    // input, which then runs once more.
    _sync_input_hash = input_hash();
    _touched();
    QString text = QStringLiteral("Auto Sync: synced '") + shown_name(json_text(*routine, "name")) +
                   QStringLiteral("' at ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    if (result.filled > 0)
        text += QStringLiteral(" (+%1 new tag%2 auto-created & bound)")
                    .arg(result.filled)
                    .arg(result.filled == 1 ? QString() : QStringLiteral("s"));
    show_status(_lbl_sync_status, C_OK, text);
}

void SequenceDesignerDialog::_generate_st() {
    Json* rec = sequence();
    if (!rec) return;
    if (const QString clash = _prefix_clash_text(); !clash.isEmpty()) {
        QString text = clash;
        text[0] = text[0].toUpper();
        prompts.message(this, QMessageBox::Critical, QStringLiteral("Generate ST"), text);
        return;
    }
    seqgen::GeneratedRoutine generated;
    try {
        generated = seqgen::generate_st(*rec, seqgen::known_tags_from_tag_list(_tags(), "BOOL"));
    } catch (const seqgen::SequenceCodegenError& e) {
        prompts.message(this, QMessageBox::Critical, QStringLiteral("Generate ST"), QString::fromUtf8(e.what()));
        return;
    }
    const QStringList items = routine_choices(_logic_routines);
    // The linked routine is preselected, else a new one: a hurried Enter must never replace the
    // whole source of Main, STARTUP or SHUTDOWN.
    int current = static_cast<int>(items.size()) - 1;
    if (const Json* linked = _linked_routine(); linked && json_member(*linked, "is_main") != true &&
                                                 json_text(*linked, "system_role").empty())
        for (std::size_t i = 0; i < _logic_routines.size(); ++i)
            if (&_logic_routines[i] == linked) current = static_cast<int>(i);
    const std::optional<QString> picked =
        choose_item(this, QStringLiteral("Generate ST"), QStringLiteral("Write generated ST into:"), items, current);
    if (!picked) return;
    Json* target = nullptr;
    if (*picked == NEW_ROUTINE) {
        target = &append_sequence_routine(_logic_routines, *rec, generated.source, generated.var_bindings);
    } else {
        for (Json& r : _logic_routines)
            if (shown_name(json_text(r, "name")) == *picked) {
                target = &r;
                break;
            }
        if (!target) return;
        try {
            logic::sync_routine_bindings(*target, generated.source, generated.var_bindings, _logic_udt_defs);
        } catch (const logic::ParseError&) {
            // The routine editor shows the source and its own validation names the fault.
            (*target)["source"] = generated.source;
            (*target)["var_bindings"] = generated.var_bindings;
        }
    }
    const Json rid = json_member(*target, "routine_id");
    (*rec)["linked_routine_id"] = rid;
    _touched();

    for (auto& [key, editor] : _routine_editors)
        if (key == rid && editor) {
            editor->raise();
            editor->activateWindow();
            return;
        }
    if (!routine_editor_factory()) return;
    RoutineEditorRequest request;
    request.routines = &_logic_routines;
    request.routine_id = rid;
    request.index = static_cast<std::size_t>(target - &_logic_routines[0]);
    request.udt_defs = &_logic_udt_defs;
    request.function_blocks = _ctx.function_blocks;
    request.hooks = _ctx.hooks;
    request.find_tag_references = _ctx.find_tag_references;
    request.jump_to_tag_reference = _ctx.jump_to_tag_reference;
    request.parent = this;
    QDialog* editor = routine_editor_factory()(request);
    if (!editor) return;
    std::erase_if(_routine_editors, [&](const auto& entry) { return entry.first == rid || !entry.second; });
    _routine_editors.emplace_back(rid, editor);
    connect(editor, &QDialog::finished, this, [this, rid, editor](int) {
        std::erase_if(_routine_editors,
                      [&](const auto& entry) { return entry.first == rid && entry.second == editor; });
    });
    editor->show();
}

}  // namespace velquor
