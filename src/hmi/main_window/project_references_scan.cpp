// The Delete Tag check: which of the tags about to be deleted are still used, and where. A use
// found here would read or write nothing once its tag is gone, so the tag list refuses those.
#include "hmi/main_window/project_references.h"

#include <cfenv>
#include <cmath>
#include <set>

#include "hmi/canvas/canvas.h"
#include "logic/model/sequence_reference_scan.h"
#include "logic/model/udt_editor_types.h"
#include "hmi/main_window/canvas_screens.h"
#include "session/project/project_document.h"
#include "session/tags/display_support_values.h"
#include "hmi/widgets/widgets.h"
#include "core/name_characters.h"

namespace velquor {

namespace {

// Tag fields that their widget classes keep out of all_tags(): the visibility tag, the valve's
// separate command tag, the camera's vision and teach fields and the twins' and banner's outputs.
constexpr const char* EXTRA_WIDGET_TAG_FIELDS[] = {
    "visibility_tag",       "write_tag_name",    "color_coverage_tag",
    "color_match_tag",      "color_name_tag",    "count_tag",
    "vision_trigger_tag",   "teach_active_program_name_tag", "teach_program_select_tag",
    "pass_fail_out_tag",    "tau_out_tag",       "leak_chamber_out_tag",
    "leak_part_out_tag",    "current_out_tag",   "temp_out_tag",
    "z_tau_out_tag",        "z_current_out_tag", "z_temp_out_tag",
    "fused_z_out_tag",      "active_message_out_tag"};

// Record key and the label shown for it. The loop over this table is the only place that reads
// these keys of a data log, so a tag field added to data logs needs a row here or the check misses
// its use. The row order is the order of the texts.
constexpr std::pair<const char*, const char*> DATA_LOG_FIELDS[] = {
    {"log_trigger_tag", "Log Trigger Tag"},
    {"retrieve_trigger_tag", "Retrieve Trigger Tag"},
    {"get_data_trigger_tag", "Get Data Trigger Tag"},
    {"write_ack_tag", "Write ACK Tag"},
    {"read_ack_tag", "Read ACK Tag"},
    {"db_file_tag", "Database File Tag"},
    {"cell_id_tag", "Cell Row ID Tag"},
    {"cell_column_tag", "Cell Column Tag"},
    {"cell_value_tag", "Cell Value Tag"},
    {"cell_read_trigger_tag", "Read Cell Trigger Tag"},
    {"cell_write_trigger_tag", "Write Cell Trigger Tag"},
    {"unique_tag", "Unique Tag"}};

// The same kind of table for recipes. It is kept apart because keys such as db_file_tag occur in
// both, while the set of fields and their order differ.
constexpr std::pair<const char*, const char*> RECIPE_FIELDS[] = {
    {"save_trigger_tag", "Save Trigger Tag"}, {"load_trigger_tag", "Load Trigger Tag"},
    {"edit_trigger_tag", "Edit Trigger Tag"}, {"db_file_tag", "Database File Tag"},
    {"unique_tag", "Unique Tag"},             {"write_ack_tag", "Write ACK Tag"},
    {"read_ack_tag", "Read ACK Tag"}};

// A missing key or a value that is no array reads as an empty list, so callers can loop without a
// check. The result is a reference into the record or to the static empty array: the record has to
// outlive it.
const Json& list_of(const Json& record, const char* key) {
    static const Json empty = Json::array();
    const Json& v = json_member(record, key);
    return v.is_array() ? v : empty;
}

std::string in_quotes(const std::string& text) { return "\"" + visible_name(text) + "\""; }

// A whole float loses its fraction, so step_number 3.0 gives 3 while 2.5 stays 2.5. Text comes
// back without JSON quotes; anything else is its JSON form, so a null value prints as null.
std::string number_text(const Json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d)) return std::to_string(static_cast<long long>(d));
    }
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The record as the widget class loads it: coordinates rounded half to even, as a whole-number
// field is read; a value that cannot be made whole is passed on unchanged.
Json with_whole_geometry(const Json& wd) {
    Json copy = wd;
    for (const char* key : {"x", "y", "w", "h"}) {
        const auto it = copy.find(key);
        if (it == copy.end() || !it->is_number_float()) continue;
        const double v = it->get<double>();
        if (!std::isfinite(v)) continue;
        // The rounding mode belongs to the whole thread, so it is put back right after the call.
        // To nearest even, 2.5 becomes 2 and 3.5 becomes 4.
        const int mode = std::fegetround();
        std::fesetround(FE_TONEAREST);
        const double r = std::nearbyint(v);
        std::fesetround(mode);
        // A 64-bit integer ends near 9.22e18, and casting a larger double is undefined; such a
        // value stays a float.
        if (std::fabs(r) < 9.0e18) *it = static_cast<std::int64_t>(r);
    }
    return copy;
}

// Holds the requested names and gathers the result. Every source of names is filtered against
// _requested before it reaches add, so the result has keys for requested names only, and a name
// without a use gets no key at all.
class DeleteScan {
public:
    explicit DeleteScan(const std::vector<std::string>& names) : _requested(names.begin(), names.end()) {}

    bool idle() const { return _requested.empty(); }
    // Moves the result out, so it is the last call on a scan.
    TagReferenceMap take() { return std::move(_result); }

    // The names must already be filtered: operator[] creates an entry for whatever is passed. An
    // empty list leaves the result as it was.
    void add(const std::vector<std::string>& tags, const std::string& description) {
        for (const std::string& t : tags) _result[t].push_back(description);
    }
    // Every requested name of the source, once, under one description.
    void add_together(const std::vector<std::string>& source, const std::string& description) {
        // Hits keep the order of the source. With T1 and T2 requested, the source T2, X, T1, T2
        // gives T2, T1, and each gets the description once.
        std::vector<std::string> hits;
        std::set<std::string> seen;
        for (const std::string& name : source)
            if (_requested.count(name) && seen.insert(name).second) hits.push_back(name);
        add(hits, description);
    }
    void add_value(const Json& value, const std::string& description) {
        // The whole text has to equal a requested name; a value that is no string is passed over.
        if (value.is_string() && _requested.count(value.get<std::string>())) add({value.get<std::string>()}, description);
    }
    // A field that is missing reads as empty text, which only an empty request matches.
    void add_text_field(const Json& record, const char* key, const std::string& description) {
        const Json& v = json_member(record, key);
        add_value(v.is_null() ? Json("") : v, description);
    }

    // Loads the record into a throwaway widget of its class, so the class itself tells which tags
    // it uses. Returns the requested ones without repeats: those from all_tags() first, then the
    // extra fields in table order. A type the registry doesn't know gives no hits.
    std::vector<std::string> widget_hits(const Json& wd) const {
        const std::string type = json_text(wd, "type");
        const WidgetType* cls = WIDGET_REGISTRY().find(type);
        if (!cls) return {};
        std::unique_ptr<HMIWidget> widget = cls->create();
        widget->from_dict(with_whole_geometry(wd));
        std::vector<std::string> names;
        for (const std::string& t : widget->all_tags()) names.push_back(t);
        // The named fields are read back from the loaded instance: a class without one has no key.
        const Json loaded = widget->to_dict();
        for (const char* key : EXTRA_WIDGET_TAG_FIELDS) {
            const Json& v = json_member(loaded, key);
            // A field that is present but empty has no tag set and is left out.
            if (v.is_string() && !v.get<std::string>().empty()) names.push_back(v.get<std::string>());
        }
        std::vector<std::string> out;
        std::set<std::string> seen;
        // One tag can be both in all_tags() and in an extra field, or in two extra fields; seen
        // keeps it to one text per widget.
        for (const std::string& n : names)
            if (_requested.count(n) && seen.insert(n).second) out.push_back(n);
        return out;
    }

    // The type, then the name in quotes; without a name the widget_id stands in, and without that
    // the word widget. Type Gauge with no name and widget_id 7 gives Gauge "7".
    static std::string widget_label(const Json& wd) {
        const Json& type = json_member(wd, "type");
        std::string name = json_text(wd, "name");
        if (name.empty()) {
            const Json& id = json_member(wd, "widget_id");
            name = id.is_string() ? id.get<std::string>() : id.is_number() ? number_text(id) : std::string();
        }
        if (name.empty()) name = "widget";
        return (type.is_string() ? type.get<std::string>() : std::string("Widget")) + " " + in_quotes(name);
    }

    void widgets(const Json& records, const std::string& place) {
        if (!records.is_array()) return;
        for (const Json& wd : records) {
            if (!wd.is_object()) continue;
            const std::vector<std::string> hits = widget_hits(wd);
            // One text per widget, shared by all its hits. Two widgets with the same label in one
            // place give the same text twice.
            if (!hits.empty()) add(hits, place + ": " + widget_label(wd));
        }
    }

    const std::set<std::string>& requested() const { return _requested; }

private:
    // A set, so a name requested twice is searched and reported once.
    std::set<std::string> _requested;
    TagReferenceMap _result;
};

std::vector<std::string> text_list(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const Json& v : list)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// For records that are keyed by tag name, where the key is the reference and the value doesn't
// matter here.
std::vector<std::string> key_list(const Json& map) {
    std::vector<std::string> out;
    if (map.is_object())
        for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it.key());
    return out;
}

const Json& canvas_widgets(const Json& record) { return list_of(json_member(record, "canvas"), "widgets"); }

}  // namespace

// Walks the project's lists one after the other, so the texts of a tag come in that order, from
// screens to bit-of-tag sources. It changes nothing in the project. An empty request returns
// before the canvas is touched.
TagReferenceMap ProjectReferences::find_tag_references(const std::vector<std::string>& tag_names) {
    DeleteScan scan(tag_names);
    if (scan.idle()) return {};

    // Screens: the one on the canvas by its live widgets, unless a popup is designed over it.
    for (std::size_t i = 0; i < _project.screens.size(); ++i) {
        const Json& screen = _project.screens[i];
        const std::string place = "Screen " + in_quotes(json_text(screen, "name"));
        // The stored record of the shown screen can lag behind the canvas. While a popup is
        // designed the canvas holds the popup's widgets, so the screen is then read from its
        // record.
        if (static_cast<int>(i) == _screens.canvas_content().current_screen && _screens.canvas_content().editing_dialog_id.is_null()) {
            // Kept in a local because list_of returns a reference into it.
            const Json live = _shell.panes.canvas->to_dict();
            scan.widgets(list_of(live, "widgets"), place);
        } else {
            scan.widgets(canvas_widgets(screen), place);
        }
    }
    for (const Json& master : _project.masters) {
        const std::string place = "Master Template " + in_quotes(json_text(master, "name"));
        if (!_screens.canvas_content().live_master_id.is_null() && values_equal(json_member(master, "master_id"), _screens.canvas_content().live_master_id) &&
            !_shell.panes.canvas->_master_widgets.empty()) {
            // The live widgets are turned back into records so that they take the same path as
            // stored ones.
            Json live = Json::array();
            for (const HMIWidget* w : _shell.panes.canvas->_master_widgets) live.push_back(w->to_dict());
            scan.widgets(live, place);
        } else {
            scan.widgets(canvas_widgets(master), place);
        }
    }
    for (const Json& dialog : _project.dialogs) {
        const std::string place = "Dialog " + in_quotes(json_text(dialog, "name"));
        scan.widgets(canvas_widgets(dialog), place);
        scan.add_text_field(dialog, "auto_open_tag", place + ": Auto-Open Tag");
    }
    for (const Json& report : _project.reports) {
        const std::string place = "Report " + in_quotes(json_text(report, "name"));
        scan.widgets(canvas_widgets(report), place);
        scan.add_text_field(report, "trigger_tag", place + ": Trigger Tag");
        scan.add_text_field(report, "name_tag", place + ": Name Tag");
    }
    for (const Json& routine : _project.logic_routines) {
        const Json& bindings = json_member(routine, "var_bindings");
        if (!bindings.is_object()) continue;
        // Each variable has its own text: two variables of a routine bound to T1 give T1 two
        // entries.
        for (auto it = bindings.begin(); it != bindings.end(); ++it)
            scan.add_value(*it, "Logic Editor: routine " + in_quotes(json_text(routine, "name")) + " -- variable " +
                                    in_quotes(it.key()) + " bound to this tag");
    }
    for (const Json& sequence : _project.sequences) {
        const std::string seq_name = json_text(sequence, "name");
        // tag1 and tag2 of all rows go into one list, so a tag used in several rows is reported
        // once for the sequence.
        std::vector<std::string> start;
        for (const Json& row : list_of(sequence, "start_condition"))
            for (const char* key : {"tag1", "tag2"})
                if (const Json& v = json_member(row, key); v.is_string()) start.push_back(v.get<std::string>());
        scan.add_together(start, "Sequence Designer: sequence " + in_quotes(seq_name) + " -- Start Condition");
        for (const Json& step : list_of(sequence, "steps")) {
            const std::string place = "Sequence Designer: sequence " + in_quotes(seq_name) + ", step #" +
                                      number_text(json_member(step, "step_number")) + " " +
                                      in_quotes(json_text(step, "name"));
            scan.add_value(json_member(step, "time_tag"), place + " -- Time Tag");
            scan.add_value(json_member(step, "timeout_tag"), place + " -- TimeOut Tag");
            scan.add_together(logic::_step_referenced_tags(step),
                              place + " -- an action (ON ACTIVATE/WHILE ON/ON DEACTIVATE)");
            // Each transition is added separately, so a tag used in two transitions of a step gets
            // the text twice.
            for (const Json& transition : list_of(step, "transitions"))
                scan.add_together(logic::_transition_referenced_tags(transition), place + " -- a transition condition");
        }
    }
    for (const Json& log : _project.data_logging_configs) {
        const std::string place = "Data Logging: data log " + in_quotes(json_text(log, "name")) + " -- ";
        scan.add_together(text_list(json_member(log, "tags")), place + "tag list");
        for (const auto& [key, label] : DATA_LOG_FIELDS) scan.add_text_field(log, key, place + label);
        // A tag in the log's list that also has a description and decimals gets a text for each of
        // these.
        scan.add_together(key_list(json_member(log, "tag_descriptions")), place + "Tag Descriptions");
        scan.add_together(key_list(json_member(log, "tag_decimals")), place + "Tag Decimals");
    }
    for (const Json& recipe : _project.recipes) {
        const std::string place = "Recipes: recipe " + in_quotes(json_text(recipe, "name")) + " -- ";
        scan.add_together(text_list(json_member(recipe, "tags")), place + "tag list");
        for (const auto& [key, label] : RECIPE_FIELDS) scan.add_text_field(recipe, key, place + label);
        scan.add_together(key_list(json_member(recipe, "tag_descriptions")), place + "Tag Descriptions");
    }
    for (const Json& transfer : _project.data_transfers) {
        const std::string place = "Data Transfer " + in_quotes(json_text(transfer, "name"));
        const std::string tag_a = json_text(transfer, "tag_a");
        const std::string tag_b = json_text(transfer, "tag_b");
        scan.add_together({tag_a, tag_b}, place + ": Tag A/Tag B");
        // A transfer between UDT tags also uses their elements, which the record doesn't name;
        // data_transfer_pairs works them out from the project's tags. The two tags themselves are
        // skipped, as they were added just above.
        std::vector<std::string> elements;
        for (const auto& [a, b] : logic::data_transfer_pairs(tag_a, tag_b, _project.tags).pairs)
            for (const std::string& n : {a, b})
                if (n != tag_a && n != tag_b) elements.push_back(n);
        scan.add_together(elements, place + ": Tag A/Tag B (UDT element)");
        scan.add_text_field(transfer, "trigger_tag", place + ": Trigger Tag");
    }
    scan.add_value(Json(_project.screen_nav_tag), "Screen Navigation Tag (project settings)");
    scan.add_together(text_list(_project.io_diag_watch), "IO Diagnosis: watch list");
    // The reverse question: which tags take a bit of this one. A dependent counts even if it is in
    // the request too. add changes only the result, so the loop over the requested set stays
    // valid.
    for (const std::string& name : scan.requested()) {
        std::vector<std::string> dependents;
        for (const Json& tag : _project.tags)
            if (const Json& src = json_member(tag, "bit_of_tag"); src.is_string() && src.get<std::string>() == name)
                dependents.push_back(json_text(tag, "name"));
        if (dependents.empty()) continue;
        std::string joined;
        for (const std::string& d : dependents) joined += (joined.empty() ? "" : ", ") + d;
        // All dependents share one text: if B0 and B1 are bits of W1, W1 gets "Bit-of-tag source
        // for: B0, B1".
        scan.add({name}, "Bit-of-tag source for: " + joined);
    }
    return scan.take();
}

}  // namespace velquor
