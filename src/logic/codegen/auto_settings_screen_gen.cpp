// The settings screen, recipe and data log generated for a sequence's chosen steps.
#include "logic/codegen/auto_settings_screen_gen.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "core/py_number.h"
#include "core/py_text.h"
#include "logic/model/sequence_step_tags.h"
#include "logic/model/sequence_steps.h"

namespace velquor::logic {

namespace {

// Turns a sequence's chosen steps into JSON records: a screen of Grid Views, a recipe profile, a
// data log, and the tag entries these need. The sequence name and the chosen steps are worked out
// first, and step_settings_tags then gives each step's tag names, so screen, recipe and log agree
// on them. The build functions return new JSON, while the two apply functions edit the caller's
// list in place and can be run again. On such a run they find the entry by name, fill in blank
// fields and add columns that are not there yet.
constexpr const char* REAL = "REAL";
constexpr const char* DINT = "DINT";
// The single-precision range, the limits of the Min and Max cells.
constexpr double FLOAT_MAX = 3.4028235e+38;

// 32 lower-case hexadecimal digits, as every widget id is.
std::string random_widget_id() {
    // One generator per thread, so no lock is needed. Two 32-bit draws are joined to seed all 64
    // bits.
    thread_local std::mt19937_64 gen{[] {
        std::random_device rd;
        return (std::uint64_t(rd()) << 32) ^ rd();
    }()};
    // Room for 32 digits and the terminating zero. The %016 padding keeps leading zeros, so the
    // length does not vary with the numbers drawn.
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen()));
    return buf;
}

// A value that is not a string counts as blank too, so a null or a number in a trigger field is
// replaced by the generated tag name.
bool blank(const Json& v) {
    return !v.is_string() || py_strip(v.get<std::string>()).empty();
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The project list under edit: null becomes an empty list; anything else but a list is refused
// rather than replaced, so nothing stored is lost.
Json& live_list(Json& list, const char* what) {
    if (list.is_null()) list = Json::array();
    if (!list.is_array()) throw std::invalid_argument(std::string("the project's ") + what + " must be a list");
    return list;
}

// The index of the first map in `list` whose "name" is exactly `name`.
std::optional<std::size_t> find_named(const Json& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (const Json& n = json_member(list[i], "name"); n.is_string() && n.get<std::string>() == name) return i;
    return std::nullopt;
}

// The smallest whole number from 1 up that no entry's `id_key` holds (an entry without one holds 0).
std::int64_t next_free_id(const Json& list, const char* id_key) {
    std::set<std::int64_t> used;
    for (const Json& entry : list) {
        const Json& id = json_member(entry, id_key);
        // An id stored as 3.0 takes up the number 3, while 2.5 takes up none. The 9e18 limit keeps
        // the cast inside the range of a 64-bit integer, where a larger double would be undefined
        // behaviour.
        if (id.is_number_integer())
            used.insert(id.get<std::int64_t>());
        else if (id.is_number_float() && std::floor(id.get<double>()) == id.get<double>() &&
                 std::fabs(id.get<double>()) < 9e18)
            used.insert(static_cast<std::int64_t>(id.get<double>()));
    }
    // With the ids 1, 2 and 4 in use this gives 3, so a gap left by a deleted entry is filled
    // before the numbering grows.
    std::int64_t n = 1;
    while (used.count(n)) ++n;
    return n;
}

// The index of the entry named `name`; a new one is appended when there is none, starting with
// the next free id, the name, enabled and an empty column list, then whatever `fill` adds.
template <class Fill>
std::size_t find_or_add(Json& list, const std::string& name, const char* id_key, Fill&& fill) {
    // An entry that is already there comes back untouched and `fill` does not run. Callers must
    // therefore complete missing fields themselves afterwards.
    if (const auto found = find_named(list, name)) return *found;
    Json entry = Json::object();
    entry[id_key] = next_free_id(list, id_key);
    entry["name"] = name;
    entry["enabled"] = true;
    entry["tags"] = Json::array();
    fill(entry);
    list.push_back(std::move(entry));
    // An index rather than a reference, because a later push_back may move the list's entries.
    return list.size() - 1;
}

// The field `key` of `entry` as a list or map: added empty when absent or null; any other value is
// refused, naming the entry and the field.
Json& ensure_field(Json& entry, const char* key, bool list) {
    // Looking up an absent key adds it as null, which the next line turns into the empty list or
    // map. Since that can move the entry's other values, a reference from an earlier call must not
    // be used after this one.
    Json& v = entry[key];
    if (v.is_null()) v = list ? Json::array() : Json::object();
    if (list ? !v.is_array() : !v.is_object())
        throw std::invalid_argument("'" + json_text(entry, "name") + "': '" + key + "' must be a " +
                                    (list ? "list" : "map") + ", not " + v.dump());
    return v;
}

// Appends each missing column tag to "tags" and sets every column's description.
void merge_columns(Json& entry, const std::vector<std::pair<std::string, std::string>>& columns) {
    // Both fields first: adding a key to an ordered map moves its other values.
    ensure_field(entry, "tags", true);
    ensure_field(entry, "tag_descriptions", false);
    Json& tags = entry["tags"];
    Json& descriptions = entry["tag_descriptions"];
    // Holds the tags already listed as well as those added below, so a step chosen twice still
    // yields one column.
    std::set<std::string, std::less<>> present;
    for (const Json& t : tags)
        if (t.is_string()) present.insert(t.get<std::string>());
    // An existing column keeps its place and new ones go to the end. The description is written in
    // either case, so a renamed step updates its text, and of two columns with one tag the later
    // description stays.
    for (const auto& [tag, description] : columns) {
        if (present.insert(tag).second) tags.push_back(tag);
        descriptions[tag] = description;
    }
}

}  // namespace

std::string settings_sequence_name(const Json& sequence) {
    return std::string(py_strip(json_text(sequence, "name")));
}

// The pointers refer to steps inside `sequence`, which must outlive them and must not be changed
// while they are in use.
std::vector<const Json*> selected_steps(const Json& sequence, const StepChoice& names) {
    std::vector<const Json*> steps;
    const Json& all = json_member(sequence, "steps");
    if (all.is_array())
        for (const Json& step : all)
            if (step.is_object()) steps.push_back(&step);
    if (!names) return steps;
    // emplace leaves an existing key alone, so the first of several steps with the same display
    // name wins.
    std::map<std::string, const Json*, std::less<>> by_name;
    for (const Json* step : steps) by_name.emplace(step_display_name(*step), step);
    std::vector<const Json*> chosen;
    // The order comes from `names`, not from the sequence. A name given twice puts the same
    // pointer in the result twice.
    for (const auto& name : *names)
        if (const auto it = by_name.find(name); it != by_name.end()) chosen.push_back(it->second);
    return chosen;
}

// The one place where a step's tag names are decided. Screen cells, tag entries, recipe columns
// and log columns all come through here, so a change to a name reaches all of them together.
StepSettingsTags step_settings_tags(std::string_view seq_name, const Json& step) {
    // Only the sequence name, the step name and the step number are passed on, so the resulting
    // names cannot depend on other fields of the step.
    const Json seq_view{{"name", std::string(seq_name)}};
    const Json step_view{{"name", json_text(step, "name")}, {"step_number", json_member(step, "step_number")}};
    const StepTagNames names = sequence_tag_names_for(seq_view, step_view);
    StepSettingsTags tags;
    tags.min = step_min_tag(names.seq_name, names.step_name);
    tags.max = step_max_tag(names.seq_name, names.step_name);
    tags.report_value = step_tag_names(names.seq_name, names.step_name)[2];
    // The routine reads the stored tags; the screen must edit the same ones.
    const std::string time(py_strip(json_text(step, "time_tag")));
    const std::string timeout(py_strip(json_text(step, "timeout_tag")));
    // A stored tag of nothing but white space counts as unset and gets the generated name. Only
    // the two time tags can be overridden this way; min, max and report value come from the names
    // alone.
    tags.time = time.empty() ? step_time_tag(names.seq_name, names.step_name) : time;
    tags.time_max = timeout.empty() ? step_timeout_tag(names.seq_name, names.step_name) : timeout;
    return tags;
}

// ---- Settings screen ------------------------------------------------------------------------

Json step_grid_cells(const StepSettingsTags& tags) {
    const auto text_cell = [](const char* label) {
        return Json{{"cell_type", "Text"}, {"label", label}, {"access", "Read"}};
    };
    const auto value_cell = [](const std::string& tag, const char* label, int decimals, Json min, Json max) {
        return Json{{"cell_type", "Value"},       {"tag_name", tag},      {"label", label},
                    {"access", "Write"},          {"decimals", decimals}, {"value_min", std::move(min)},
                    {"value_max", std::move(max)}};
    };
    // Two rows of three cells, which must match the grid_rows, grid_cols and three col_fracs set
    // in build_step_widget. The limits follow the tag types: the REAL pair takes the whole
    // single-precision range with two decimals, the DINT pair whole numbers from 0 to 999999.
    return Json::array({Json::array({text_cell("Values Setting"), value_cell(tags.min, "Min", 2, -FLOAT_MAX, FLOAT_MAX),
                                     value_cell(tags.max, "Max", 2, -FLOAT_MAX, FLOAT_MAX)}),
                        Json::array({text_cell("Time Setting"), value_cell(tags.time, "Dwell Time", 0, 0, 999999),
                                     value_cell(tags.time_max, "Max Time", 0, 0, 999999)})});
}

Json build_step_widget(std::string_view seq_name, const Json& step, double zone_col, double zone_row,
                       const SettingsScreenLayout& layout) {
    const auto& spans = layout.col_spans;
    const int cols_span = spans[0] + spans[1] + spans[2];
    // Checked before the sum is used as a divisor below.
    if (cols_span == 0) throw std::invalid_argument("the Grid View columns must span at least one zone");
    Json fracs = Json::array();
    // Each column's share of the width: spans of 2, 2 and 1 give 0.4, 0.4 and 0.2. Without the
    // cast this would be integer division and give 0.
    for (const int span : spans) fracs.push_back(static_cast<double>(span) / cols_span);
    Json w = Json::object();
    w["type"] = "GridView";
    // Drawn anew on each call, so a step placed twice gets two widgets with different ids.
    w["widget_id"] = random_widget_id();
    // Half-way positions go to the even pixel.
    w["x"] = layout.row_header_w + py_round_to_int(zone_col * layout.zone_w);
    // The header size is added after rounding. With the default layout, zone row 2.5 is 62.5
    // pixels down, which goes to 62, and y becomes 26 + 62 = 88.
    w["y"] = layout.col_header_h + py_round_to_int(zone_row * layout.zone_h);
    w["w"] = cols_span * layout.zone_w;
    w["h"] = layout.rows_span * layout.zone_h;
    w["label"] = step_display_name(step);
    w["show_label"] = true;
    w["font_size"] = layout.font_size;
    w["grid_rows"] = 2;
    w["grid_cols"] = 3;
    w["col_fracs"] = std::move(fracs);
    w["cells"] = step_grid_cells(step_settings_tags(seq_name, step));
    return w;
}

Json build_settings_screen(const Json& sequence, const SettingsScreenLayout& layout, const StepChoice& names) {
    const std::string seq_name = settings_sequence_name(sequence);
    const int cols_span = layout.col_spans[0] + layout.col_spans[1] + layout.col_spans[2];
    // The end row is itself usable, hence the + 1: rows 0 to 16 are 17 rows.
    const int avail_rows = layout.bottom_end_zone_row - layout.start_zone_row + 1;
    // n Grid Views need n heights but only n - 1 gaps, so one gap is added to the space before
    // dividing. By default that is 17.5 / 2.5 = 7 per column, filling exactly 7 * 2 + 6 * 0.5 = 17
    // rows. The lower limit of 1 still places a Grid View where none fits, and keeps the division
    // by per_col below from dividing by zero.
    const auto per_col =
        static_cast<std::int64_t>(std::max(1.0, std::floor((avail_rows + GAP_ZONES) / (layout.rows_span + GAP_ZONES))));
    Json widgets = Json::array();
    std::int64_t i = 0;
    for (const Json* step : selected_steps(sequence, names)) {
        // With 7 per column, the eighth step (i = 7) gets c = 1 and r = 0. It starts at the top of
        // the second column, at zone column 5 + 0.5 = 5.5.
        const std::int64_t c = i / per_col;
        const std::int64_t r = i - c * per_col;
        widgets.push_back(
            build_step_widget(seq_name, *step, layout.start_zone_col + static_cast<double>(c) * (cols_span + GAP_ZONES),
                              layout.start_zone_row + static_cast<double>(r) * (layout.rows_span + GAP_ZONES), layout));
        ++i;
    }
    return Json{{"widgets", std::move(widgets)},
                {"connections", Json::array()},
                {"background_color", std::string(SCREEN_BACKGROUND_COLOR)}};
}

Json sequence_settings_tag_entries(const Json& sequence, const StepChoice& names) {
    const std::string seq_name = settings_sequence_name(sequence);
    Json entries = Json::array();
    for (const Json* step : selected_steps(sequence, names)) {
        const StepSettingsTags tags = step_settings_tags(seq_name, *step);
        // The order min, max, time, time_max is the reading order of the cells on the screen, and
        // recipe_columns takes it over. The pairs point at the strings in `tags`, which lives
        // through the loop.
        for (const auto& [name, type] : {std::pair{&tags.min, REAL}, std::pair{&tags.max, REAL},
                                         std::pair{&tags.time, DINT}, std::pair{&tags.time_max, DINT}})
            entries.push_back(Json{{"name", *name}, {"data_type", type}});
    }
    return entries;
}

// ---- Settings recipe ------------------------------------------------------------------------

namespace {

// `field` is the key in the recipe profile, `tag` the name stored there when the profile has none,
// and `description` the text for that tag.
struct Trigger {
    const char* field;
    std::string tag;
    const char* description;
};

// Used both for the control tag entries and for the profile, so the tags to be created and the
// tags the profile refers to have the same names.
std::vector<Trigger> recipe_triggers(const std::string& s) {
    return {{"save_trigger_tag", "Recipe_" + s + "_Save_Trigger", "Save Trigger"},
            {"load_trigger_tag", "Recipe_" + s + "_Load_Trigger", "Load Trigger"},
            {"edit_trigger_tag", "Recipe_" + s + "_Edit_Trigger", "Edit Trigger"}};
}

std::string recipe_id_tag(const std::string& s) {
    return "Recipe_ID_" + s;
}

constexpr const char* ID_DESCRIPTION = "Assigned Unique ID";

}  // namespace

std::vector<std::pair<std::string, std::string>> recipe_columns(const Json& sequence, const StepChoice& names) {
    const std::string prefix = settings_sequence_name(sequence) + "_";
    std::vector<std::pair<std::string, std::string>> columns;
    for (const Json& entry : sequence_settings_tag_entries(sequence, names)) {
        std::string tag = entry["name"].get<std::string>();
        // For a sequence named Mix, a tag Mix_A is described as A, while a stored time tag T1
        // lacks the prefix and keeps its full name. The description has to be taken before the tag
        // is moved away on the next line.
        std::string description = starts_with(tag, prefix) ? tag.substr(prefix.size()) : tag;
        columns.emplace_back(std::move(tag), std::move(description));
    }
    return columns;
}

Json recipe_control_tag_entries(const Json& sequence) {
    const std::string s = settings_sequence_name(sequence);
    Json entries =
        Json::array({Json{{"name", recipe_id_tag(s)}, {"data_type", "STRING"}, {"description", ID_DESCRIPTION}}});
    for (const Trigger& t : recipe_triggers(s))
        entries.push_back(Json{{"name", t.tag}, {"data_type", "BOOL"}, {"description", t.description}});
    return entries;
}

std::optional<std::size_t> apply_settings_recipe(const Json& sequence, const StepChoice& names, Json& recipes) {
    const std::string s = settings_sequence_name(sequence);
    // Comes before live_list, so that even a null recipe list is left as it is.
    if (s.empty()) return std::nullopt;
    Json& list = live_list(recipes, "recipe list");
    const std::string name = "Recipe_" + s;
    const std::string id_tag = recipe_id_tag(s);
    const auto triggers = recipe_triggers(s);
    const auto columns = recipe_columns(sequence, names);

    const std::size_t index = find_or_add(list, name, "recipe_id", [&](Json& profile) {
        // Only reserves the keys in a new profile. The loop after the lookup puts in the tag
        // names, for new and existing profiles alike.
        for (const Trigger& t : triggers) profile[t.field] = "";
        profile["db_path"] = name + ".db";
        profile["unique_tag"] = id_tag;
        profile["tag_descriptions"] = Json{{id_tag, ID_DESCRIPTION}};
    });
    // Taken only now, since appending a profile may have moved the list's entries.
    Json& profile = list[index];
    ensure_field(profile, "tags", true);
    ensure_field(profile, "tag_descriptions", false);
    // Only blank fields are filled, here and in the trigger loop below, so tags a user has chosen
    // survive another run.
    if (blank(json_member(profile, "unique_tag"))) profile["unique_tag"] = id_tag;
    for (const Trigger& t : triggers)
        if (blank(json_member(profile, t.field))) profile[t.field] = t.tag;
    // Every key is in place now, so these references stay valid.
    Json& tags = profile["tags"];
    Json& descriptions = profile["tag_descriptions"];
    // The id tag has a column of its own in the recipe database.
    for (auto it = tags.begin(); it != tags.end(); ++it)
        if (*it == id_tag) {
            // Erasing invalidates the iterator, so the loop has to stop here.
            tags.erase(it);
            break;
        }
    // These descriptions are written on each run and replace edited ones. They are keyed by the
    // generated names, even where the profile keeps a different id tag or trigger.
    descriptions[id_tag] = ID_DESCRIPTION;
    for (const Trigger& t : triggers) descriptions[t.tag] = t.description;
    merge_columns(profile, columns);
    return index;
}

// ---- Settings data log ----------------------------------------------------------------------

namespace {

// Pairs of a key in the log's record and the tag name for it, shared by the control tag entries
// and the record so that both use the same names.
std::vector<std::pair<const char*, std::string>> data_log_triggers(const std::string& s) {
    return {{"log_trigger_tag", s + "_Log_Trigger"},
            {"retrieve_trigger_tag", s + "_Report_Trigger"},
            {"get_data_trigger_tag", s + "_Get_Data_Trigger"}};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> data_log_columns(const Json& sequence, const StepChoice& names) {
    const std::string s = settings_sequence_name(sequence);
    // Unlike the recipe, the log has a single column per step, described by the step's display
    // name rather than by a shortened tag name.
    std::vector<std::pair<std::string, std::string>> columns;
    for (const Json* step : selected_steps(sequence, names))
        columns.emplace_back(step_settings_tags(s, *step).report_value, step_display_name(*step));
    return columns;
}

Json data_log_tag_entries(const Json& sequence, const StepChoice& names) {
    Json entries = Json::array();
    for (const auto& [tag, description] : data_log_columns(sequence, names))
        entries.push_back(Json{{"name", tag}, {"data_type", REAL}});
    return entries;
}

Json data_log_control_tag_entries(const Json& sequence) {
    Json entries = Json::array();
    for (const auto& [field, tag] : data_log_triggers(settings_sequence_name(sequence)))
        entries.push_back(Json{{"name", tag}, {"data_type", "BOOL"}});
    return entries;
}

std::optional<std::size_t> apply_settings_data_logging(const Json& sequence, const StepChoice& names,
                                                       std::string_view log_name, Json& configs) {
    const std::string s = settings_sequence_name(sequence);
    if (s.empty()) return std::nullopt;
    Json& list = live_list(configs, "data-logging list");
    std::string name(py_strip(log_name));
    // The log name decides which entry is found: the same name extends that log, another name
    // starts a new one. For a sequence named Mix the default is DataLog_Mix.
    if (name.empty()) name = "DataLog_" + s;
    const auto triggers = data_log_triggers(s);
    const auto columns = data_log_columns(sequence, names);

    const std::size_t index = find_or_add(list, name, "data_log_id", [&](Json& config) {
        for (const auto& [field, tag] : triggers) config[field] = "";
        // Built from the sequence name, not the log name, and set only when the log is created, so
        // a path changed later is kept.
        config["db_path"] = s + "_datalog.db";
        config["unique_tag"] = "";
        config["tag_descriptions"] = Json::object();
        config["tag_decimals"] = Json::object();
    });
    Json& config = list[index];
    ensure_field(config, "tags", true);
    ensure_field(config, "tag_descriptions", false);
    // The same rule as for recipes: a trigger that is already set stays, and one that is blank, as
    // in a log just added, gets the generated name.
    for (const auto& [field, tag] : triggers)
        if (blank(json_member(config, field))) config[field] = tag;
    merge_columns(config, columns);
    return index;
}

}  // namespace velquor::logic
