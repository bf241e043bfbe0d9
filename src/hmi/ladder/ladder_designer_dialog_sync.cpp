// The designer's linked ST routine: regenerated, checked and bound after every edit, created on
// the first sync and called from Main, renamed with its ladder routine; the AXIS_REF type motion
// boxes need; and the viewer of the generated text.
// The standard library's blocks name members "slots": it comes before any Qt header.
#include "logic/st/stdlib_motion.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>
#include <stdexcept>
#include <string>

#include "core/py_text.h"
#include "hmi/ladder/ladder_designer_dialog.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/routine_calls.h"
#include "logic/codegen/sequence_codegen.h"
#include "logic/st/st_parse_error.h"
#include "logic/st/st_parser.h"
#include "hmi/qt_text.h"

namespace velquor {

namespace {

std::string linked_name(const Json& ladder) {
    std::string name = json_text(ladder, "name");
    return name.empty() ? "Ladder" : name;
}

// A name the project's tags answer: a tag itself, a member of one ("Motor1.Run", "Buf[2]") or
// a structure whose members are listed.
bool names_a_project_tag(const std::string& name, const std::set<std::string>& tags) {
    if (tags.count(name)) return true;
    for (std::size_t cut = name.find_first_of(".["); cut != std::string::npos; cut = name.find_first_of(".[", cut + 1))
        if (tags.count(name.substr(0, cut))) return true;
    for (const char* sep : {".", "["}) {
        const auto it = tags.lower_bound(name + sep);
        if (it != tags.end() && it->starts_with(name + sep)) return true;
    }
    return false;
}

// The first contact or coil, in rung order, bound to a name that is no project tag, with its
// place ("Rung 2 output 1"), and how many there are in all.
struct UnknownTags {
    std::string place, name;
    int count = 0;
};

void find_unknown_in_condition(const Json& node, const std::string& where, const std::set<std::string>& tags,
                               UnknownTags& found) {
    if (!node.is_object()) return;
    const std::string type = json_text(node, "type");
    if (type == "series" || type == "parallel") {
        const Json& items = json_member(node, "items");
        if (items.is_array())
            for (const Json& item : items) find_unknown_in_condition(item, where, tags, found);
        return;
    }
    if (type != "contact") return;
    const std::string name(py_strip(json_text(node, "tag")));
    if (name.empty() || names_a_project_tag(name, tags)) return;
    if (found.count++ == 0) {
        found.place = where + " contact";
        found.name = name;
    }
}

UnknownTags unknown_tags(const Json& ladder, const std::set<std::string>& tags) {
    UnknownTags found;
    const Json& rungs = json_member(ladder, "rungs");
    if (!rungs.is_array()) return found;
    for (std::size_t r = 0; r < rungs.size(); ++r) {
        const std::string where = "Rung " + std::to_string(r + 1);
        find_unknown_in_condition(json_member(rungs[r], "condition"), where, tags, found);
        const Json& outputs = json_member(rungs[r], "outputs");
        if (!outputs.is_array()) continue;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            if (json_text(outputs[o], "type") != "coil") continue;
            const std::string name(py_strip(json_text(outputs[o], "tag")));
            if (name.empty() || names_a_project_tag(name, tags)) continue;
            if (found.count++ == 0) {
                found.place = where + " output " + std::to_string(o + 1);
                found.name = name;
            }
        }
    }
    return found;
}

}  // namespace

void LadderDesignerDialog::_set_status(const QString& text, const char* colour) {
    if (!_status_lbl) return;
    _status_lbl->setText(text);
    _status_lbl->setStyleSheet(ladder_status_style(colour));
}

Json* LadderDesignerDialog::_linked_routine() const {
    const Json* ladder = routine();
    if (!ladder) return nullptr;
    // An unset link never matches: a routine without an id is not this one.
    const Json& linked = json_member(*ladder, "linked_routine_id");
    if (linked.is_null()) return nullptr;
    const auto at = record_index(_logic_routines, "routine_id", linked);
    return at ? &_logic_routines[*at] : nullptr;
}

Json& LadderDesignerDialog::_find_or_create_linked_routine() {
    Json& ladder = *routine();
    const std::string name = linked_name(ladder);
    if (Json* found = _linked_routine()) {
        const std::string old = json_text(*found, "name");
        (*found)["name"] = name;
        // Main keeps reaching the routine under its new name; a CALL of the old name that
        // another routine still answers to stays.
        if (old != name && !old.empty()) {
            bool old_name_taken = false;
            for (const Json& r : _logic_routines)
                if (&r != found && json_text(r, "name") == old) old_name_taken = true;
            Json* main = find_main_routine(_logic_routines);
            if (!old_name_taken && main && main != found)
                (*main)["source"] = rename_calls(json_text(*main, "source"), old, name);
        }
        return *found;
    }
    if (!_logic_routines.is_array()) _logic_routines = Json::array();
    const long long id = smallest_free_id(_logic_routines, "routine_id");
    Json record = Json::object();
    record["routine_id"] = id;
    record["name"] = name;
    record["is_main"] = _logic_routines.empty();
    record["enabled"] = true;
    record["source"] = "";
    record["var_bindings"] = Json::object();
    _logic_routines.push_back(std::move(record));
    _set_record_member(ladder, "linked_routine_id", id);
    add_call_to_main(_logic_routines, name);
    // add_call_to_main adds no routine, so the new one is still the last.
    return _logic_routines.back();
}

void LadderDesignerDialog::_find_or_create_axis_udt() {
    if (!_logic_udt_defs.is_array()) _logic_udt_defs = Json::array();
    for (const Json& def : _logic_udt_defs) {
        try {
            if (py_upper(logic::parse_udt(json_text(def, "source")).name) == "AXIS_REF") return;
        } catch (const logic::ParseError&) {
            // A definition that does not parse declares nothing.
        }
    }
    Json record = Json::object();
    record["udt_id"] = smallest_free_id(_logic_udt_defs, "udt_id");
    record["name"] = "AXIS_REF";
    record["source"] = std::string(logic::AXIS_REF_UDT_SOURCE);
    _logic_udt_defs.push_back(std::move(record));
}

bool LadderDesignerDialog::_reached_from_main(const std::string& name) const {
    Json& routines = const_cast<Json&>(_logic_routines);
    const Json* main = find_main_routine(routines);
    if (!main) return false;
    if (json_text(*main, "name") == name) return true;
    const std::string main_source = json_text(*main, "source");
    if (source_calls_routine(main_source, name)) return true;
    for (const Json& r : _logic_routines) {
        if (&r == main || !r.is_object()) continue;
        const std::string via = json_text(r, "name");
        if (!via.empty() && source_calls_routine(main_source, via) && source_calls_routine(json_text(r, "source"), name))
            return true;
    }
    return false;
}

void LadderDesignerDialog::_sync_generated_st() {
    if (read_only) return;
    Json* ladder = routine();
    if (!ladder || !ladder->is_object()) return;
    // What the sync may change: a project only opened and looked at stays saved.
    const std::size_t udt_count = _logic_udt_defs.is_array() ? _logic_udt_defs.size() : 0;
    const Json* before = _linked_routine();
    const std::optional<std::string> name_before = before ? std::optional(json_text(*before, "name")) : std::nullopt;
    if (laddergen::uses_motion_instructions(*ladder)) _find_or_create_axis_udt();
    const Json tags = _hooks.tag_source ? _hooks.tag_source() : Json::array();
    const seqgen::KnownTags known = seqgen::known_tags_from_tag_list(tags, "BOOL");
    std::string source;
    try {
        source = laddergen::generate_st(*ladder, known);
    } catch (const std::invalid_argument& e) {
        _set_status(QStringLiteral("\u26a0 ") + QString::fromUtf8(e.what()), LADDER_C_ERROR);
        return;
    }
    std::optional<std::string> parse_error;
    try {
        (void)logic::parse_routine(source);
    } catch (const logic::ParseError& e) {
        parse_error = e.message() + " (line " + std::to_string(e.line()) + ")";
    }
    Json& linked = _find_or_create_linked_routine();
    // The record that generated the text: the lookup above never moves the ladder list.
    Json bindings = laddergen::build_var_bindings(*routine());
    const bool same = name_before && *name_before == json_text(linked, "name") &&
                      json_member(linked, "source") == Json(source) && json_member(linked, "var_bindings") == bindings &&
                      udt_count == _logic_udt_defs.size();
    linked["source"] = source;
    linked["var_bindings"] = std::move(bindings);
    if (!same) _touched();
    if (parse_error) {
        _set_status(QStringLiteral("\u26a0 Generated ST has an error: ") + to_qstring(*parse_error), LADDER_C_ERROR);
        return;
    }
    std::set<std::string> tag_names;
    if (tags.is_array())
        for (const Json& tag : tags)
            if (const std::string n = json_text(tag, "name"); !n.empty()) tag_names.insert(n);
    if (const UnknownTags unknown = unknown_tags(*routine(), tag_names); unknown.count > 0) {
        QString text = QStringLiteral("\u26a0 ") + to_qstring(unknown.place) + QStringLiteral(": '") +
                       shown_name(unknown.name) + QStringLiteral("' is not a project tag -- create it in the tag list");
        if (unknown.count > 1) text += QStringLiteral(" (%1 more names are not tags either)").arg(unknown.count - 1);
        _set_status(text + QStringLiteral("."), LADDER_C_WARN);
        return;
    }
    const std::string name = json_text(linked, "name");
    if (!_reached_from_main(name)) {
        _set_status(QStringLiteral("\u26a0 Synced to Logic Editor routine \"") + shown_name(name) +
                        QStringLiteral("\", but nothing in the scan calls it -- add \"CALL ") + shown_name(name) +
                        QStringLiteral(";\" to Main so it runs on the scan engine."),
                    LADDER_C_WARN);
        return;
    }
    _set_status(QStringLiteral("\u2713 Synced automatically to Logic Editor routine \"") + shown_name(name) +
                    QStringLiteral("\" \u2014 runs on the scan engine."),
                LADDER_C_OK);
}

void LadderDesignerDialog::_view_generated_st() {
    const Json* linked = _linked_routine();
    const Json* ladder = routine();
    const std::string text(linked ? py_strip(json_text(*linked, "source")) : std::string_view());
    const std::string name = linked ? json_text(*linked, "name")
                                    : (ladder ? json_text(*ladder, "name") : std::string()) + " (not yet generated)";
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Generated ST \u2014 ") + shown_name(name));
    dlg.resize(720, 520);
    auto* layout = new QVBoxLayout(&dlg);
    auto* editor = new QPlainTextEdit(&dlg);
    editor->setPlainText(text.empty() ? QStringLiteral("(no rungs yet -- nothing generated)") : to_qstring(text));
    editor->setReadOnly(true);
    editor->setFont(QFont(QStringLiteral("Consolas"), 10));
    layout->addWidget(editor);
    auto* close = new QPushButton(QStringLiteral("Close"), &dlg);
    QObject::connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
    layout->addWidget(close);
    prompts.run_modal(&dlg);
}

}  // namespace velquor
