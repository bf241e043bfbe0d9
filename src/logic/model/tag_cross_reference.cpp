#include "logic/model/tag_cross_reference.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "logic/model/tag_cross_reference_walk.h"

namespace velquor {

// ---- Free-text tokens ----------------------------------------------------------------------------

namespace {

constexpr bool is_name_char(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == ':';
}


// The next whole-token occurrence of name at or after `from`; npos when there is none.
std::size_t find_token(std::string_view text, std::string_view name, std::size_t from) noexcept {
    for (std::size_t pos = text.find(name, from); pos != std::string_view::npos; pos = text.find(name, pos + 1))
        if (_token_starts_at(text, pos) && _token_ends_at(text, pos + name.size())) return pos;
    return std::string_view::npos;
}

// True when optional white space and then ":=" follow `pos` on the line.
bool assignment_follows(std::string_view line, std::size_t pos) noexcept {
    while (pos < line.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(line, pos, cp);
        if (n == 0 || !is_py_whitespace(cp)) break;
        pos += n;
    }
    return line.substr(pos, 2) == ":=";
}

}  // namespace

bool _token_starts_at(std::string_view text, std::size_t pos) noexcept {
    return pos == 0 || !is_name_char(text[pos - 1]);
}

// A ":" that begins ":=" is the assignment, not part of a device-prefixed name.
bool _token_ends_at(std::string_view text, std::size_t end) noexcept {
    if (end >= text.size() || !is_name_char(text[end])) return true;
    return text[end] == ':' && end + 1 < text.size() && text[end + 1] == '=';
}

bool _token_in_text(std::string_view text, std::string_view name) {
    if (text.empty() || name.empty()) return false;
    return find_token(text, name, 0) != std::string_view::npos;
}

std::string _replace_token(std::string_view text, std::string_view old_name, std::string_view new_name) {
    if (text.empty() || old_name.empty()) return std::string(text);
    std::string out;
    std::size_t done = 0;
    for (std::size_t pos = find_token(text, old_name, 0); pos != std::string_view::npos;
         pos = find_token(text, old_name, done)) {
        out.append(text.substr(done, pos - done)).append(new_name);
        done = pos + old_name.size();
    }
    out.append(text.substr(done));
    return out;
}

bool _writes_tag(std::string_view text, std::string_view name) {
    if (text.empty() || name.empty()) return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::string_view line = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        for (std::size_t pos = find_token(line, name, 0); pos != std::string_view::npos;
             pos = find_token(line, name, pos + 1))
            if (assignment_follows(line, pos + name.size())) return true;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return false;
}

// ---- Widget tag slots ----------------------------------------------------------------------------

namespace {

enum class Writes { Never, Always, ByType };
struct Field {
    const char* key;
    Writes writes;
};

// The 25 classic slots, then the fields the camera, the alarm banner and the twins keep outside
// them (the twins' outputs and the banner's message output are written by the widget).
constexpr std::array<Field, 48> FIELDS{{
    {"tag_name", Writes::ByType},
    {"color_tag", Writes::Never},
    {"message_tag", Writes::Never},
    {"x_tag_name", Writes::Never},
    {"y_tag_name", Writes::Never},
    {"y2_tag_name", Writes::Never},
    {"bg_color_tag", Writes::Never},
    {"visibility_tag", Writes::Never},
    {"write_tag_name", Writes::Always},
    {"tag_forward", Writes::Never},
    {"tag_reverse", Writes::Never},
    {"text_tag_name", Writes::Always},
    {"color_coverage_tag", Writes::Always},
    {"color_match_tag", Writes::Always},
    {"color_name_tag", Writes::Always},
    {"count_tag", Writes::Always},
    {"distance_tag", Writes::Always},
    {"teach_active_program_name_tag", Writes::Always},
    {"ocr_text_tag", Writes::Always},
    {"ocr_match_tag", Writes::Always},
    {"barcode_data_tag", Writes::Always},
    {"barcode_type_tag", Writes::Always},
    {"barcode_count_tag", Writes::Always},
    {"vision_trigger_tag", Writes::Never},
    {"teach_program_select_tag", Writes::Never},
    {"keep_running_tag", Writes::Never},
    {"active_message_out_tag", Writes::Always},
    {"pressure_tag", Writes::Never},
    {"current_tag", Writes::Never},
    {"temp_tag", Writes::Never},
    {"evac_tag", Writes::Never},
    {"pumpdown_pressure_tag", Writes::Never},
    {"hold_tag", Writes::Never},
    {"part_pressure_tag", Writes::Never},
    {"cycle_type_tag", Writes::Never},
    {"baseline_activated_tag", Writes::Never},
    {"pumpdown_baseline_activated_tag", Writes::Never},
    {"p_ultimate_tag", Writes::Never},
    {"pass_fail_out_tag", Writes::Always},
    {"tau_out_tag", Writes::Always},
    {"current_out_tag", Writes::Always},
    {"temp_out_tag", Writes::Always},
    {"z_tau_out_tag", Writes::Always},
    {"z_current_out_tag", Writes::Always},
    {"z_temp_out_tag", Writes::Always},
    {"fused_z_out_tag", Writes::Always},
    {"leak_chamber_out_tag", Writes::Always},
    {"leak_part_out_tag", Writes::Always},
}};

}  // namespace

const std::vector<const char*> _WIDGET_TAG_FIELDS = [] {
    std::vector<const char*> keys;
    for (const Field& f : FIELDS) keys.push_back(f.key);
    return keys;
}();

const std::vector<const char*> _WIDGET_WRITE_TAG_FIELDS = [] {
    std::vector<const char*> keys;
    for (const Field& f : FIELDS)
        if (f.writes == Writes::Always) keys.push_back(f.key);
    return keys;
}();

const std::vector<const char*> _WRITE_CAPABLE_WIDGET_TYPES{
    "PushButton",          "ToggleSwitchWidget", "RotarySwitchWidget", "StaticLabel",
    "DateTimeEntryWidget", "ComboBoxWidget",     "SliderWidget",       "NumericDisplay"};

namespace {

enum class SlotKind { Top, Curve, Bar, Alarm, Program, Region, Cell };
// Where a slot sits, enough to label it and to tell whether it writes.
struct Slot {
    SlotKind kind;
    const char* key;
    std::size_t field = 0;           // Top: index into _WIDGET_TAG_FIELDS
    const Json* entry = nullptr;     // the curve, bar, alarm, teach program or cell
    const Json* region = nullptr;    // Region
    std::size_t row = 0, col = 0;    // Cell, from 0
};

enum Nested { Curves, Bars, Alarms, TeachPrograms, Cells, NestedCount };

std::size_t field_index(std::string_view key) {
    static const std::unordered_map<std::string_view, std::size_t> index = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        for (std::size_t i = 0; i < _WIDGET_TAG_FIELDS.size(); ++i) m.emplace(_WIDGET_TAG_FIELDS[i], i);
        return m;
    }();
    const auto it = index.find(key);
    return it == index.end() ? std::string_view::npos : it->second;
}

int nested_index(std::string_view key) {
    if (key == "curves") return Curves;
    if (key == "bars") return Bars;
    if (key == "alarms") return Alarms;
    if (key == "teach_programs") return TeachPrograms;
    if (key == "cells") return Cells;
    return -1;
}

// Visits every text slot of the record that `wanted` accepts, in slot order, as visit(value, slot).
// The record's keys are read once, whatever their order, so a widget costs one pass.
template <class J, class Wanted, class Visit>
void walk_widget(J& wd, Wanted&& wanted, Visit&& visit) {
    if (!wd.is_object()) return;
    constexpr std::size_t field_count = FIELDS.size();
    std::array<J*, field_count> top{};
    std::array<J*, NestedCount> nested{};
    bool any_top = false;
    for (auto it = wd.begin(); it != wd.end(); ++it) {
        J& value = it.value();
        if (value.is_string()) {
            if (!wanted(value)) continue;
            if (const std::size_t f = field_index(it.key()); f != std::string_view::npos) {
                top[f] = &value;
                any_top = true;
            }
        } else if (value.is_array()) {
            if (const int n = nested_index(it.key()); n >= 0) nested[static_cast<std::size_t>(n)] = &value;
        }
    }
    if (any_top)
        for (std::size_t f = 0; f < field_count; ++f)
            if (top[f]) visit(*top[f], Slot{SlotKind::Top, _WIDGET_TAG_FIELDS[f], f});
    const auto slot = [&](J& map, const char* key, Slot where) {
        J* value = tag_walk::member(map, key);
        if (value && value->is_string() && wanted(*value)) {
            where.key = key;
            visit(*value, where);
        }
    };
    const auto entry_slot = [&](Nested n, SlotKind kind, const char* key) {
        tag_walk::each_map(nested[n], [&](J& e) { slot(e, key, Slot{kind, key, 0, &e}); });
    };
    entry_slot(Curves, SlotKind::Curve, "tag_name");
    entry_slot(Bars, SlotKind::Bar, "tag_name");
    entry_slot(Alarms, SlotKind::Alarm, "tag");
    tag_walk::each_map(nested[TeachPrograms], [&](J& program) {
        for (const char* key : {"result_tag", "score_tag"}) slot(program, key, Slot{SlotKind::Program, key, 0, &program});
        tag_walk::each_map(tag_walk::member(program, "regions"), [&](J& region) {
            for (const char* key : {"score_tag", "match_tag"})
                slot(region, key, Slot{SlotKind::Region, key, 0, &program, &region});
        });
    });
    if (J* rows = nested[Cells]) {
        std::size_t r = 0;
        for (J& row : *rows) {
            if (row.is_array()) {
                std::size_t c = 0;
                for (J& cell : row) {
                    if (cell.is_object())
                        for (const char* key : {"tag_name", "color_tag", "bg_color_tag"})
                            slot(cell, key, Slot{SlotKind::Cell, key, 0, &cell, nullptr, r, c});
                    ++c;
                }
            }
            ++r;
        }
    }
}

// A display text: the value's text when it is truthy, else the fallback.
std::string text_or(const Json& value, std::string fallback) {
    return is_truthy(value) ? value_to_text(value) : std::move(fallback);
}

bool main_tag_writes(const Json& wd) {
    const std::string type = value_to_text(json_member(wd, "type"));
    if (type == "ValveWidget") {
        const Json& mode = json_member(wd, "write_mode");
        const bool writes_mode = !mode.is_null() && value_to_text(mode) != "none";
        return writes_mode && value_to_text(json_member(wd, "write_tag_name")).empty();
    }
    return std::find(_WRITE_CAPABLE_WIDGET_TYPES.begin(), _WRITE_CAPABLE_WIDGET_TYPES.end(), type) !=
           _WRITE_CAPABLE_WIDGET_TYPES.end();
}

std::string program_name(const Json& program) { return text_or(json_member(program, "name"), "(unnamed)"); }

WidgetTagHit hit_of(const Json& wd, const Slot& s) {
    switch (s.kind) {
    case SlotKind::Top: {
        const Writes w = FIELDS[s.field].writes;
        const bool writes = w == Writes::Always || (w == Writes::ByType && main_tag_writes(wd));
        return {s.key, writes};
    }
    case SlotKind::Curve:
    case SlotKind::Bar: {
        const std::string shown = text_or(json_member(*s.entry, "label"), value_to_text(json_member(*s.entry, "tag_name")));
        return {std::string(s.kind == SlotKind::Curve ? "curve '" : "bar '") + shown + "'", false};
    }
    case SlotKind::Alarm: return {"alarm (" + value_to_text(json_member(*s.entry, "condition")) + ")", false};
    case SlotKind::Program: return {"Teach program '" + program_name(*s.entry) + "' " + s.key, true};
    case SlotKind::Region:
        return {"Teach program '" + program_name(*s.entry) + "' region '" +
                    text_or(json_member(*s.region, "name"), "(unnamed)") + "' " + s.key,
                true};
    case SlotKind::Cell: {
        const bool writes = std::string_view(s.key) == "tag_name" &&
                            (value_to_text(json_member(*s.entry, "cell_type")) == "Button" ||
                             value_to_text(json_member(*s.entry, "access")) == "Write");
        return {"cell (row " + std::to_string(s.row + 1) + ", col " + std::to_string(s.col + 1) + "): " + s.key,
                writes};
    }
    }
    return {};
}

void add_names(const Json& wd, std::vector<std::string>& out, std::unordered_set<std::string>& seen) {
    walk_widget(
        wd, [](const Json&) { return true; },
        [&](const Json& value, const Slot&) {
            const std::string name(py_strip(value.get_ref<const std::string&>()));
            if (!name.empty() && seen.insert(name).second) out.push_back(name);
        });
}

std::string widget_label(const Json& wd) {
    if (const Json& label = json_member(wd, "label"); is_truthy(label)) return value_to_text(label);
    if (const Json& id = json_member(wd, "widget_id"); is_truthy(id)) return value_to_text(id);
    if (wd.contains("type")) return value_to_text(wd["type"]);
    return "widget";
}

}  // namespace

std::vector<WidgetTagHit> _widget_tag_hits(const Json& wd, std::string_view tag_name) {
    std::vector<WidgetTagHit> hits;
    if (tag_name.empty()) return hits;
    walk_widget(
        wd, [&](const Json& v) { return v.get_ref<const std::string&>() == tag_name; },
        [&](const Json&, const Slot& s) { hits.push_back(hit_of(wd, s)); });
    return hits;
}

namespace tag_walk {

template <class J>
int widget_rename(J& wd, std::string_view old_name, std::string_view new_name) {
    if (old_name.empty()) return 0;
    int changed = 0;
    walk_widget(
        wd, [&](const Json& v) { return v.get_ref<const std::string&>() == old_name; },
        [&](J& value, const Slot&) { changed += rename_value(value, old_name, new_name); });
    return changed;
}

template <class J>
int canvas_rename(J& canvas, std::string_view old_name, std::string_view new_name) {
    J* widgets = member(canvas, "widgets");
    if (!widgets || !widgets->is_array() || old_name.empty()) return 0;
    int changed = 0;
    for (J& wd : *widgets) changed += widget_rename(wd, old_name, new_name);
    return changed;
}

template int widget_rename<Json>(Json&, std::string_view, std::string_view);
template int widget_rename<const Json>(const Json&, std::string_view, std::string_view);
template int canvas_rename<Json>(Json&, std::string_view, std::string_view);
template int canvas_rename<const Json>(const Json&, std::string_view, std::string_view);

}  // namespace tag_walk

int _widget_tag_rename(Json& wd, std::string_view old_name, std::string_view new_name) {
    return tag_walk::widget_rename(wd, old_name, new_name);
}

std::vector<std::string> _widget_tag_names(const Json& wd) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    add_names(wd, out, seen);
    return out;
}

std::vector<WidgetReference> _scan_canvas_widgets(const Json& canvas, std::string_view tag_name) {
    std::vector<WidgetReference> out;
    const Json& widgets = json_member(canvas, "widgets");
    if (!widgets.is_array() || tag_name.empty()) return out;
    for (const Json& wd : widgets) {
        std::vector<WidgetTagHit> hits = _widget_tag_hits(wd, tag_name);
        if (hits.empty()) continue;
        WidgetReference ref;
        ref.widget_id = json_member(wd, "widget_id");
        ref.widget_type = value_to_text(json_member(wd, "type"));
        ref.label = widget_label(wd);
        for (WidgetTagHit& h : hits) {
            ref.destructive = ref.destructive || h.destructive;
            ref.hits.push_back(std::move(h.label));
        }
        out.push_back(std::move(ref));
    }
    return out;
}

int _rename_canvas_widgets(Json& canvas, std::string_view old_name, std::string_view new_name) {
    return tag_walk::canvas_rename(canvas, old_name, new_name);
}

std::vector<std::string> referenced_tag_names_in_canvas(const Json& canvas) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const Json& widgets = json_member(canvas, "widgets");
    if (!widgets.is_array()) return out;
    for (const Json& wd : widgets) add_names(wd, out, seen);
    return out;
}

// ---- Records -------------------------------------------------------------------------------------

Json WidgetReference::to_json() const {
    Json j = Json::object();
    j["widget_id"] = widget_id;
    j["widget_type"] = widget_type;
    j["label"] = label;
    j["hits"] = hits;
    j["destructive"] = destructive;
    return j;
}

Json ReferenceTarget::to_json() const {
    Json j = Json::object();
    j["kind"] = kind;
    for (const auto& [key, value] : ids.items()) j[key] = value;
    return j;
}

Json CrossReferenceRow::to_json() const {
    Json j = Json::object();
    j["category"] = category;
    j["location"] = location;
    j["detail"] = detail;
    j["target"] = target.to_json();
    j["destructive"] = destructive;
    return j;
}

Json rows_to_json(const CrossReferenceRows& rows) {
    Json out = Json::array();
    for (const CrossReferenceRow& r : rows) out.push_back(r.to_json());
    return out;
}

int RenameCounts::operator[](std::string_view category) const {
    for (std::size_t i = 0; i < CATEGORIES.size(); ++i)
        if (category == CATEGORIES[i]) return _counts[i];
    return 0;
}

int RenameCounts::total() const {
    int sum = 0;
    for (int n : _counts) sum += n;
    return sum;
}

std::vector<std::pair<std::string, int>> RenameCounts::entries() const {
    std::vector<std::pair<std::string, int>> out;
    for (std::size_t i = 0; i < CATEGORIES.size(); ++i)
        if (_counts[i] != 0) out.emplace_back(CATEGORIES[i], _counts[i]);
    return out;
}

Json RenameCounts::to_json() const {
    Json j = Json::object();
    for (const auto& [category, n] : entries()) j[category] = n;
    return j;
}

RenameCounts& RenameCounts::operator+=(const RenameCounts& other) {
    for (std::size_t i = 0; i < _counts.size(); ++i) _counts[i] += other._counts[i];
    return *this;
}

// ---- The project -------------------------------------------------------------------------------

const std::array<std::pair<const char*, Json* ProjectReferenceView::*>, 13> ProjectReferenceView::SECTIONS{{
    {"screens", &ProjectReferenceView::screens},
    {"dialogs", &ProjectReferenceView::dialogs},
    {"masters", &ProjectReferenceView::masters},
    {"sequences", &ProjectReferenceView::sequences},
    {"logic_routines", &ProjectReferenceView::logic_routines},
    {"ladder_routines", &ProjectReferenceView::ladder_routines},
    {"recipes", &ProjectReferenceView::recipes},
    {"data_logging_configs", &ProjectReferenceView::data_logging_configs},
    {"data_transfers", &ProjectReferenceView::data_transfers},
    {"sql_cell_access", &ProjectReferenceView::sql_cell_access},
    {"reports", &ProjectReferenceView::reports},
    {"tags", &ProjectReferenceView::tags},
    {"io_diag_watch", &ProjectReferenceView::io_diag_watch},
}};

ProjectReferenceView project_reference_view(Json& project) {
    ProjectReferenceView view;
    for (const auto& [key, section] : ProjectReferenceView::SECTIONS) view.*section = tag_walk::member(project, key);
    view.screen_nav_tag = json_member(project, "screen_nav_tag");
    return view;
}

ProjectReferenceCopy::ProjectReferenceCopy(const ProjectReferenceView& source) {
    for (std::size_t i = 0; i < ProjectReferenceView::SECTIONS.size(); ++i) {
        Json* ProjectReferenceView::*section = ProjectReferenceView::SECTIONS[i].second;
        if (const Json* list = source.*section) {
            _sections[i] = *list;
            view.*section = &_sections[i];
        }
    }
    view.screen_nav_tag = source.screen_nav_tag;
}

}  // namespace velquor
