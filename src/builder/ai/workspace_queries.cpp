// The read-only queries of the workspace: tag lines, one routine, one screen, a widget type's
// properties and the run's to-do list, each as the model reads it. None changes the copy.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_queries.h"
#include "builder/brief/core_widgets.h"

namespace velquor::ai_builder {

namespace {

// Texts longer than this reach the model as their first LONG_TEXT_KEEP characters and a mark:
// an embedded picture or a style sheet would otherwise fill its context.
constexpr std::size_t LONG_TEXT_LIMIT = 200;
constexpr std::int64_t LONG_TEXT_KEEP = 40;

// The member is joined to a device's prefix with a dot to form the status name, and the meaning
// goes into the text after the "//" of the line.
struct StatusMember {
    std::string_view member;
    std::string_view meaning;
};
// write_routine binds <prefix>_Connected and <prefix>_Reconnect to these same two members, so a
// member renamed or added here has to be matched in its aliases.
constexpr std::array<StatusMember, 2> STATUS_MEMBERS{{
    {"Connected", "TRUE while the device communicates (read-only)"},
    {"Reconnect", "write TRUE to force a new session"},
}};

// The name comes in separately because the caller has already read it for its filters. A full line
// reads "STATUS.Ready : BOOL (retentive)  // Line may start"; the mark and the description drop
// out when the tag has none.
std::string tag_line(const Json& tag, const std::string& name) {
    std::string line = name + " : " + text_of(need(tag, "data_type"), "data_type");
    if (const Json* r = find(tag, "retentive"); r && is_truthy(*r)) line += " (retentive)";
    const std::string desc = optional_text(tag, "description");
    if (!desc.empty()) line += "  // " + desc;
    return line;
}

}  // namespace

// Takes the record by value, so the caller's own copy keeps its full texts unless it is moved in.
// Only the record's direct entries are looked at: text inside a nested object or list stays whole.
Json cut_long_texts(Json record) {
    for (auto& entry : record.items()) {
        Json& value = entry.value();
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        // Bytes bound the characters from above: most texts skip the count.
        if (text.size() <= LONG_TEXT_LIMIT || py_len(text) <= LONG_TEXT_LIMIT) continue;
        // The right side is built as a new string before the assignment, so `text`, which refers
        // into `value`, is still intact while it is read. A text of 201 characters comes out as 40
        // plus the 9 of the mark, 49 in all.
        value = py_slice(text, 0, LONG_TEXT_KEEP) + "...(long)";
    }
    return record;
}

// Both filters are optional and an empty one lets everything through. `group` is compared with its
// letter case, `contains` without it, and a tag has to pass both.
std::vector<std::string> Workspace::list_tags(const std::string& group, const std::string& contains,
                                              std::int64_t limit) const {
    // The dot keeps groups with a common beginning apart: "STATUS" takes "STATUS.Ready" but not
    // "STATUS2.Ready".
    const std::string prefix = group + ".";
    const std::string needle = py_lower(contains);
    std::vector<std::string> lines;
    const Json& tags = need(p, "tags");
    if (!tags.is_array()) throw BadInputError("the project's tags must be a list");
    for (const Json& tag : tags) {
        const std::string name = text_of(need(tag, "name"), "name");
        if (!group.empty() && name.compare(0, prefix.size(), prefix) != 0) continue;
        if (!needle.empty() && py_lower(name).find(needle) == std::string::npos) continue;
        lines.push_back(tag_line(tag, name));
        // Tested after the push, so with a limit of 2 and five matching tags the result is two tag
        // lines and the mark. Returning here also leaves out the device status lines below.
        if (static_cast<std::int64_t>(lines.size()) >= limit) {
            lines.emplace_back("... (more -- narrow with group/contains)");
            return lines;
        }
    }
    // Reached when the tags stayed under the limit; the status lines themselves are not counted
    // against it. Here `group` must equal the whole device prefix, as a status name is built from
    // exactly that.
    for (const auto& [dev_prefix, device] : _device_prefixes()) {
        if (!group.empty() && group != dev_prefix) continue;
        for (const StatusMember& m : STATUS_MEMBERS) {
            const std::string status = dev_prefix + "." + std::string(m.member);
            // The search runs over the joined name, so "connect" finds both members, and a
            // device's prefix finds both of its lines.
            if (!needle.empty() && py_lower(status).find(needle) == std::string::npos) continue;
            lines.push_back(status + " : BOOL  // device " + device + ": " + std::string(m.meaning) +
                            "  [device status, not in the tag list]");
        }
    }
    return lines;
}

Json Workspace::get_routine(const std::string& name) const {
    const Json& rec = need(p, "logic_routines")[_routine(name)];
    // Only the number of bindings is reported, not the map. The type is checked because size() of
    // a JSON text or number is 1, which would show up as one binding.
    const Json& bindings = need(rec, "var_bindings");
    return Json{{"name", need(rec, "name")},
                {"source", need(rec, "source")},
                {"bindings", bindings.is_object() || bindings.is_array() ? bindings.size() : 0},
                {"role", optional_text(rec, "system_role")},
                {"generated_by", name == "Output_Program" ? "Ladder Designer" : ""}};
}

// Cuts each widget down to its type, its rectangle and those SHOWN properties that are set, so
// that a full screen stays short enough to read.
Json Workspace::get_screen(const std::string& name) const {
    static constexpr std::array<std::string_view, 6> SHOWN{"label",     "tag_name",  "button_mode",
                                                           "message_tag", "color_tag", "visibility_tag"};
    const Json& screen = need(p, "screens")[_screen(name)];
    const Json& widgets = need(need(screen, "canvas"), "widgets");
    if (!widgets.is_array()) throw BadInputError("a screen's widgets must be a list");
    Json views = Json::array();
    for (const Json& w : widgets) {
        Json view{{"type", need(w, "type")}, {"x", need(w, "x")}, {"y", need(w, "y")}, {"w", need(w, "w")},
                  {"h", need(w, "h")}};
        // A property that is absent or not truthy leaves no key in the view, so a missing key
        // means "not set" to the reader.
        for (std::string_view key : SHOWN)
            if (const Json* v = find(w, key); v && is_truthy(*v)) view[std::string(key)] = *v;
        views.push_back(std::move(view));
    }
    // A screen without groups is reported with an empty list, so the "access" key is there in both
    // cases.
    const Json* access = find(screen, "allowed_groups");
    return Json{{"name", need(screen, "name")},
                {"access", access && is_truthy(*access) ? *access : Json::array()},
                {"widgets", std::move(views)},
                {"master_header_height", 116},
                {"note", "y < ~120 is covered by the header and tab bar (master)."}};
}

// Builds a sample widget of the type and strips what belongs to one placement; what remains are
// the properties with their default values.
Json Workspace::widget_properties(const std::string& widget_type) const {
    // The families are those of the default table, which the studio filled on the GUI thread.
    if (!brief::has_widget_defaults(widget_type)) {
        std::vector<std::string> types = brief::widget_types();
        // Sorted so that the message does not depend on the order in which widget_types gives the
        // names.
        std::sort(types.begin(), types.end());
        throw ToolError("Unknown widget type " + widget_type + ". Types: " + py_join(", ", types));
    }
    // The position and size are placeholders: they are erased again on the next line together with
    // the id and the type. Erasing a key the record lacks does nothing.
    Json record = brief::W(widget_type, 0, 0, 10, 10);
    for (const char* key : {"widget_id", "x", "y", "w", "h", "type"}) record.erase(key);
    return cut_long_texts(std::move(record));
}

// The index given out is the zero-based position in the list, the same number that mark_todo takes
// back.
Json Workspace::get_todo() const {
    // A copy, so the whole loop reads one state of the list.
    const Json items = todo.items();
    Json out = Json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = items[i];
        out.push_back(Json{{"index", i}, {"done", need(item, "done")}, {"text", need(item, "text")},
                           {"note", need(item, "note")}});
    }
    return out;
}

}  // namespace velquor::ai_builder
