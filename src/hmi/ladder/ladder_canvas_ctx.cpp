// The editing context of a ladder canvas: selection, hooks and queries over the routine.
#include <algorithm>

#include <QWidget>

#include "core/py_text.h"
#include "hmi/ladder/ladder_canvas.h"
#include "logic/model/ladder_record.h"

namespace velquor::ladder {

namespace {

using laddergen::MAX_CONDITION_DEPTH;

const Json& key_of(const Json& node, const char* key) { return laddergen::member(node, key); }

std::string text_of(const Json& node, const char* key) {
    const Json& v = key_of(node, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

void add_once(std::vector<std::string>& names, const std::string& name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

// The lists of a condition tree: the items of every series and parallel node.
bool tree_holds_list(Json& node, const Json::array_t* list, int depth) {
    if (depth > MAX_CONDITION_DEPTH || !node.is_object()) return false;
    const auto it = node.find("items");
    if (it == node.end() || !it->is_array()) return false;
    if (it->get_ptr<const Json::array_t*>() == list) return true;
    for (Json& item : *it)
        if (tree_holds_list(item, list, depth + 1)) return true;
    return false;
}

void walk_edge_instances(const Json& node, std::vector<std::string>& names, int depth) {
    if (depth > MAX_CONDITION_DEPTH || !node.is_object()) return;
    const std::string type = text_of(node, "type");
    if (type == "contact") {
        const std::string op = text_of(node, "op");
        if (op == "OSR" || op == "OSF") add_once(names, text_of(node, "instance"));
    } else if (type == "series" || type == "parallel") {
        const Json& items = key_of(node, "items");
        if (items.is_array())
            for (const Json& item : items) walk_edge_instances(item, names, depth + 1);
    }
}

// The outputs of every rung, in rung and output order.
template <class Each>
void each_output(const Json& routine, Each&& each) {
    const Json& rungs = key_of(routine, "rungs");
    if (!rungs.is_array()) return;
    for (const Json& rung : rungs) {
        const Json& outputs = key_of(rung, "outputs");
        if (!outputs.is_array()) continue;
        for (const Json& out : outputs) each(out);
    }
}

}  // namespace

bool routine_holds_list(Json& routine, const Json::array_t* list) {
    if (!list || !routine.is_object()) return false;
    const auto rungs = routine.find("rungs");
    if (rungs == routine.end() || !rungs->is_array()) return false;
    if (rungs->get_ptr<const Json::array_t*>() == list) return true;
    for (Json& rung : *rungs) {
        if (!rung.is_object()) continue;
        if (const auto c = rung.find("condition"); c != rung.end() && tree_holds_list(*c, list, 1)) return true;
        const auto outputs = rung.find("outputs");
        if (outputs == rung.end() || !outputs->is_array()) continue;
        if (outputs->get_ptr<const Json::array_t*>() == list) return true;
        for (Json& out : *outputs) {
            if (!out.is_object()) continue;
            if (const auto r = out.find("reset_condition"); r != out.end() && tree_holds_list(*r, list, 1)) return true;
        }
    }
    return false;
}

Json* held_element(Json& routine, Json::array_t* list, int index) {
    if (!routine_holds_list(routine, list) || index < 0 || static_cast<std::size_t>(index) >= list->size()) return nullptr;
    return &(*list)[static_cast<std::size_t>(index)];
}

bool edit_element_copy(Ctx& ctx, ListHandle list, int index, const std::function<bool(Json&)>& open) {
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->size()) return false;
    const Json before = (*list)[static_cast<std::size_t>(index)];
    Json edited = before;
    if (!open(edited)) return false;
    // The editor ran its own event loop: `list` may be freed, or another list now.
    Json* element = held_element(ctx.canvas.routine(), list, index);
    if (!element || *element != before) return false;
    *element = std::move(edited);
    ctx.refresh();
    return true;
}

Ctx::Ctx(CanvasHost& canvas, TagSource tag_source, AddTags add_tags, bool read_only,
         FindTagReferences find_tag_references, CrossReferenceJump jump_to_tag_reference)
    : canvas(canvas),
      tag_source(std::move(tag_source)),
      add_tags(std::move(add_tags)),
      find_tag_references(std::move(find_tag_references)),
      jump_to_tag_reference(std::move(jump_to_tag_reference)),
      read_only(read_only) {}

void Ctx::select(const std::string& kind, const std::string& zone, ListHandle items, int index) {
    _selection = Selection{kind, zone, items, index};
    if (QWidget* w = canvas.canvas_widget()) w->setFocus();
    refresh();
}

bool Ctx::is_selected(const Json::array_t* items, int index) {
    // The cheap test first; the walk only for the one widget that matches.
    if (!_selection || _selection->items != items || _selection->index != index) return false;
    return selection().has_value();
}

std::optional<Selection> Ctx::selection() {
    if (_selection && !routine_holds_list(canvas.routine(), _selection->items)) _selection.reset();
    return _selection;
}

std::set<std::string> Ctx::known_tag_names() const {
    std::set<std::string> names;
    if (!tag_source) return names;
    const Json tags = tag_source();
    if (!tags.is_array()) return names;
    for (const Json& tag : tags) {
        const std::string name = text_of(tag, "name");
        if (!name.empty()) names.insert(name);
    }
    return names;
}

bool Ctx::can_cross_reference() const {
    return static_cast<bool>(find_tag_references) && static_cast<bool>(cross_reference_viewer());
}

void Ctx::open_cross_reference(const std::string& tag_name) {
    if (tag_name.empty() || !can_cross_reference()) return;
    const Json rows = find_tag_references(tag_name);
    QWidget* w = canvas.canvas_widget();
    cross_reference_viewer()(tag_name, rows, jump_to_tag_reference, w ? w->window() : nullptr);
}

std::vector<std::string> Ctx::instance_names() const {
    std::vector<std::string> names;
    const Json& rungs = key_of(canvas.routine(), "rungs");
    if (!rungs.is_array()) return names;
    for (const Json& rung : rungs) {
        walk_edge_instances(key_of(rung, "condition"), names, 1);
        const Json& outputs = key_of(rung, "outputs");
        if (!outputs.is_array()) continue;
        for (const Json& out : outputs) {
            const std::string type = text_of(out, "type");
            if (type != "timer" && type != "counter" && type != "motion") continue;
            add_once(names, text_of(out, "instance"));
            if (type == "counter") walk_edge_instances(key_of(out, "reset_condition"), names, 1);
        }
    }
    return names;
}

std::vector<std::string> Ctx::axis_names() const {
    std::vector<std::string> names;
    each_output(canvas.routine(), [&names](const Json& out) {
        if (text_of(out, "type") == "motion") add_once(names, text_of(out, "axis_name"));
    });
    return names;
}

Json Ctx::axis_tags_for(const Json& axis_name) const {
    Json result = Json::object();
    const std::string name(axis_name.is_string() ? py_strip(axis_name.get_ref<const std::string&>()) : "");
    if (name.empty()) return result;
    each_output(canvas.routine(), [&](const Json& out) {
        if (text_of(out, "type") != "motion" || text_of(out, "axis_name") != name) return;
        const Json& tags = key_of(out, "axis_tags");
        if (!tags.is_object()) return;
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (!it->is_string()) continue;
            const std::string tag(py_strip(it->get_ref<const std::string&>()));
            if (!tag.empty() && !result.contains(it.key())) result[it.key()] = tag;
        }
    });
    return result;
}

}  // namespace velquor::ladder
