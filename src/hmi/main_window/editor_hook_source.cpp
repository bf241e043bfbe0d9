// The hooks editors, generators and item windows get: which receiver is given which, and what
// each forwards to (the tag panel, the tag-value cache, the project references, the project's
// lists).
#include "hmi/main_window/editor_hook_source.h"

#include "hmi/main_window/project_references.h"
#include "hmi/main_window/studio_shell.h"
#include "hmi/panels/tag_browser_panel.h"
#include "session/data/device_status_tags.h"
#include "session/project/project_document.h"
#include "session/tags/system_data.h"

namespace velquor {

namespace {

// One bit per hook: a receiver's set is an OR of these, and window_hooks() tests each bit on its
// own. JUMP_PLAIN and JUMP_LIVE fill the same member, so a set should hold one of them; with both,
// the live jump would win because it is assigned last.
enum Hook : unsigned {
    TAG_SOURCE = 1u << 0, ADD_TAGS = 1u << 1, REMOVE_TAGS = 1u << 2, RENAME_TAGS = 1u << 3,
    SET_INITIAL_VALUE = 1u << 4, LIVE_TAG_VALUE = 1u << 5, FIND_REFERENCES = 1u << 6,
    JUMP_PLAIN = 1u << 7, JUMP_LIVE = 1u << 8, UDT_RENAMED = 1u << 9, DEVICE_SOURCE = 1u << 10,
    FUNCTION_BLOCKS = 1u << 11,
};

// Which hooks each receiver is given.
unsigned hooks_of(EditorHookSource::Receiver receiver) {
    using R = EditorHookSource::Receiver;
    constexpr unsigned tag_list = TAG_SOURCE | ADD_TAGS | REMOVE_TAGS | RENAME_TAGS | SET_INITIAL_VALUE;
    constexpr unsigned view = TAG_SOURCE | LIVE_TAG_VALUE | FIND_REFERENCES | JUMP_LIVE;
    switch (receiver) {
    case R::LogicEditor:
        return tag_list | LIVE_TAG_VALUE | FIND_REFERENCES | JUMP_PLAIN | UDT_RENAMED | DEVICE_SOURCE;
    case R::SequenceEditor:
        return tag_list | LIVE_TAG_VALUE | FUNCTION_BLOCKS | FIND_REFERENCES | JUMP_PLAIN;
    case R::LadderEditor:
    case R::LadderManager:
        return TAG_SOURCE | ADD_TAGS | FIND_REFERENCES | JUMP_PLAIN;
    case R::SequenceView:
    case R::LadderView:
    case R::RoutineView:
        return view;
    case R::TagPicker:
        return TAG_SOURCE;
    }
    // Reached only by a value outside the enumerators, which gets no hooks at all.
    return 0;
}

}  // namespace

EditorHookSource::EditorHookSource(ProjectState& project, const ShellPanes& panes,
                                   const std::unordered_map<std::string, Json>& tag_values, ProjectReferences& refs)
    : _project(project), _panes(panes), _tag_values(tag_values), _refs(refs) {}

// The callables capture `this` and look up the panel, cache and project on each call, so they
// follow later changes, but this object must outlive every receiver that still holds them. A hook
// whose bit is not set stays empty, so a receiver has to test it before calling.
WindowHooks EditorHookSource::window_hooks(Receiver receiver) {
    const unsigned given = hooks_of(receiver);
    WindowHooks h;
    if (given & TAG_SOURCE) h.tag_source = [this] { return all_browsable_tags(); };
    if (given & ADD_TAGS) h.add_tags = [this](const Json& entries) { return add_tags(entries); };
    if (given & REMOVE_TAGS)
        h.remove_tags = [this](const std::vector<std::string>& names) { return _panes.tag_panel()->remove_tags(names); };
    if (given & RENAME_TAGS)
        h.rename_tags = [this](const TagRenamePairs& mapping) { return _panes.tag_panel()->rename_tags(mapping); };
    if (given & SET_INITIAL_VALUE)
        h.set_tag_initial_value = [this](const std::string& name, const Json& value) {
            return _panes.tag_panel()->set_initial_value(name, value);
        };
    if (given & LIVE_TAG_VALUE)
        h.live_tag_value = [this](const std::string& name) {
            // A name missing from the cache gives a null Json, which differs from a tag whose
            // value is 0 or false.
            const auto it = _tag_values.find(name);
            return it == _tag_values.end() ? Json() : it->second;
        };
    if (given & FIND_REFERENCES)
        h.find_tag_references = [this](const std::string& tag) {
            return rows_to_json(_refs.find_tag_cross_references(tag));
        };
    // Editors pass the target alone, so the mode at the moment of the jump decides; live views
    // always go to live views again.
    if (given & JUMP_PLAIN)
        h.jump_to_tag_reference = [this](const Json& target) { _refs.jump_to_tag_reference(target); };
    if (given & JUMP_LIVE)
        h.jump_to_tag_reference = [this](const Json& target) { _refs.jump_to_tag_reference(target, true); };
    if (given & UDT_RENAMED)
        h.udt_renamed = [this](const Json& type_renames, const Json& member_renames) {
            return _refs.apply_udt_renames(type_renames, member_renames);
        };
    // The explicit `Json&` hands out the project's own list, so a receiver's edits land in the
    // project directly; without it the lambda would return a copy and those edits would be lost.
    if (given & DEVICE_SOURCE) h.device_source = [this]() -> Json& { return _project.device_io_modules; };
    if (given & FUNCTION_BLOCKS) h.function_blocks = [this]() -> Json& { return _project.logic_function_blocks; };
    return h;
}

std::vector<std::string> EditorHookSource::add_tags(const Json& entries) {
    const Json& conn = _project.plc_connection;
    const std::string driver = conn.is_object() ? json_text(conn, "driver_type") : std::string();
    // A missing or non-object connection leaves `driver` empty, so it counts like "simulator" and
    // gives false; any other driver name gives true, and the entries then go to the panel
    // unchanged.
    const bool main_keeps_values = !driver.empty() && driver != "simulator";
    if (main_keeps_values || !entries.is_array()) return _panes.tag_panel()->add_tags(entries);
    // Marked on a copy, because the caller's entries are const and stay as they were.
    Json placed = entries;
    // The test is for the key's presence, not its value: an entry with just a name and a type
    // gains `internal` = true, while one that carries `internal` = false, or any of the other
    // keys, is left as it is. Items that are not objects pass through for the panel to deal with.
    for (Json& e : placed)
        if (e.is_object() && !e.contains("device_id") && !e.contains("plc_address") && !e.contains("internal") &&
            !e.contains("bit_of_tag") && !e.contains("udt_instance"))
            e["internal"] = true;
    return _panes.tag_panel()->add_tags(placed);
}

// Unlike window_hooks(), this fills the same set for every caller. Adding still goes through
// add_tags() above, so the Internal rule holds here too.
EditorHooks EditorHookSource::editor_hooks() {
    EditorHooks hooks;
    hooks.add_tags = [this](const Json& entries) { return add_tags(entries); };
    hooks.remove_tags = [this](const std::vector<std::string>& names) { return _panes.tag_panel()->remove_tags(names); };
    hooks.rename_tags = [this](const TagRenamePairs& mapping) { return _panes.tag_panel()->rename_tags(mapping); };
    hooks.set_tag_initial_value = [this](const std::string& name, const Json& value) {
        return _panes.tag_panel()->set_initial_value(name, value);
    };
    hooks.live_tag_value = [this](const std::string& name) {
        const auto it = _tag_values.find(name);
        return it == _tag_values.end() ? Json() : it->second;
    };
    // Only the project's own tags, by reference, without the system and device tags that the
    // window hooks' `tag_source` adds. The explicit return type keeps the lambda from copying the
    // whole list on each call.
    hooks.tag_source = [this]() -> const Json& { return _project.tags; };
    hooks.find_tag_references = [this](const std::vector<std::string>& names) {
        return _refs.find_tag_references(names);
    };
    return hooks;
}

Json EditorHookSource::device_connection_tags() const {
    // The namespace must be spelled out: the bare name would find this member, which takes no
    // argument.
    return velquor::device_connection_tags(_project.device_io_modules);
}

// Builds a new list on every call, so changing the result never touches the project. Names are not
// checked for duplicates across the three sources.
Json EditorHookSource::all_browsable_tags() const {
    Json out = _project.tags.is_array() ? _project.tags : Json::array();
    for (const Json& t : system_tags()) out.push_back(t);
    for (Json& t : device_connection_tags()) out.push_back(std::move(t));
    return out;
}

}  // namespace velquor
