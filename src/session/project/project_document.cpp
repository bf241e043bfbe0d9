/*
 * Turns a project's JSON document into a ProjectState and back, and builds the state of a new
 * project. Loading checks counts and element kinds first, then fills the state section by section,
 * upgrading older layouts and completing records with default keys, and at the end settles the
 * grid. A document that cannot be used raises ProjectDocumentError; a value that can be replaced
 * or ignored is logged and listed in the result's warnings instead. Both load entry points share
 * one routine and differ only in whether sections are copied or moved out of the document. The
 * order of steps matters, because later ones read what earlier ones put into the state.
 */
#include "session/project/project_document.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "core/error_log.h"
#include "core/json_codec.h"
#include "core/version.h"
#include "logic/model/project_limits.h"
#include "logic/st/routine_calls.h"
#include "logic/st/system_routines.h"

namespace velquor {

namespace {

// The canvas defaults; the canvas header is a Qt one, so they are repeated here and checked
// against it in the tests.
constexpr int GRID_COLS = 21;
constexpr int GRID_ROWS = 17;
// Zone sizes are in pixels: the default grid of 21 by 17 zones covers 735 by 425.
constexpr int GRID_ZONE_W = 35;
constexpr int GRID_ZONE_H = 25;
// These caps apply only when blank_grid_settings derives a grid from a panel model; a grid read
// from a file is not held to them.
constexpr int MODEL_MAX_COLS = 52;
constexpr int MODEL_MAX_ROWS = 100;

// As this never returns, the code after a check may rely on the checked condition without an else
// branch.
[[noreturn]] void fail(const std::string& message) { throw ProjectDocumentError(message); }

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

// The pointer refers into doc and is valid only while doc is neither changed nor destroyed. A key
// stored as null gives a pointer to a null value, not nullptr, so callers test for both. A doc
// that is no map has no keys and gives nullptr.
const Json* find(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    return it == doc.end() ? nullptr : &*it;
}

// A section of the document: moved out of it when `movable` is set (the caller gave the
// document up, and `movable` is the document itself, so the section is no constant), else copied.
Json take_section(const Json& section, Json* movable) {
    // Moving leaves null under the key in the document, so a section taken this way must not be
    // read from the document again; later steps have to use the copy in the state.
    if (movable) return std::move(const_cast<Json&>(section));
    return section;
}

// Null and absent both give the empty value: an editor handed null where it expects its list
// would fail on first use.
Json document_list_of(const Json& doc, const char* key, Json* movable = nullptr) {
    // A value of any other type than list or null fails the load rather than being dropped, so a
    // damaged section is not lost unseen at the next save.
    const Json* v = find(doc, key);
    if (!v || v->is_null()) return Json::array();
    if (!v->is_array()) fail("The project's " + quoted(key) + " is not a list.");
    return take_section(*v, movable);
}

// The counterpart of document_list_of for maps, with the same treatment of null, absent and
// wrongly typed values.
Json map_of(const Json& doc, const char* key, Json* movable = nullptr) {
    const Json* v = find(doc, key);
    if (!v || v->is_null()) return Json::object();
    if (!v->is_object()) fail("The project's " + quoted(key) + " is not a map.");
    return take_section(*v, movable);
}

// False and 0 do not count as empty, only null, {}, [] and "". The string needs its own test
// because Json's empty() reports false for any string, even one without characters.
bool is_empty_value(const Json& v) {
    return v.is_null() || ((v.is_object() || v.is_array() || v.is_string()) && v.empty()) ||
           (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Adds the missing default keys to every record of the list, after the record's own keys.
void fill_defaults(Json& list, const Json& defaults, const char* key) {
    // A key that is present with a null value counts as present and keeps its null. An entry that
    // is no map stops the load, since keys cannot be added to it.
    for (Json& record : list) {
        if (!record.is_object()) fail("An entry of the project's " + quoted(key) + " is not a map.");
        for (const auto& [k, v] : defaults.items())
            if (!record.contains(k)) record[k] = v;
    }
}

// The single data log or recipe of older files: the defaults, the stored keys over them, then
// the fixed id and name.
Json upgrade_single(const Json& doc, const char* old_key, Json defaults, const char* id_key, const char* name) {
    // For example {"data_logging": {"enabled": true}} gives a list of one record with enabled
    // true, the other defaults, data_log_id 1 and the name "Data Log 1". Without an old map the
    // list is empty, not one default record.
    const Json* old = find(doc, old_key);
    if (!old || !old->is_object()) return Json::array();
    for (const auto& [k, v] : old->items()) defaults[k] = v;
    // Set after the stored keys, so that an id or name in the old map cannot replace them.
    defaults[id_key] = 1;
    defaults["name"] = name;
    return Json::array({std::move(defaults)});
}

// Null and absent read as the empty text; a number is refused, not converted.
std::string document_text_of(const Json& doc, const char* key) {
    const Json* v = find(doc, key);
    if (!v || v->is_null()) return "";
    if (!v->is_string()) fail("The project's " + quoted(key) + " is not a text.");
    return v->get<std::string>();
}

// A map that counts as absent when empty, completed with the default's keys.
Json config_with_defaults(const Json& doc, const char* key, const Json& defaults) {
    // Always returns a copy, so the section stays in the document even when the document may be
    // moved from. Keys without a default are kept as well.
    const Json* v = find(doc, key);
    if (!v || is_empty_value(*v)) return defaults;
    if (!v->is_object()) fail("The project's " + quoted(key) + " is not a map.");
    Json config = *v;
    for (const auto& [k, d] : defaults.items())
        if (!config.contains(k)) config[k] = d;
    return config;
}

// Accepts 3 and 3.0 but not 3.5. Infinity and NaN are ruled out by isfinite, as trunc alone would
// let infinity pass as equal to itself.
bool whole_number(const Json& v) {
    if (v.is_number_integer()) return true;
    return v.is_number_float() && std::isfinite(v.get<double>()) && v.get<double>() == std::trunc(v.get<double>());
}

// The type of the fallback decides which type the stored value must have, so changing a default
// from 1.0 to 1 would also make the setting refuse fractions.
Json grid_value(const Json& source, const char* key, const Json& fallback) {
    const Json* v = find(source, key);
    if (!v || v->is_null()) return fallback;
    // Integers are tested before numbers in general, since is_number is true for both. With the
    // fallback 21 a stored 21.5 fails; with the fallback 1.0 both 2 and 1.5 pass.
    if (fallback.is_number_integer()) {
        if (!whole_number(*v)) fail("The grid's " + quoted(key) + " is not a whole number: " + json_dumps(*v));
    } else if (fallback.is_boolean()) {
        if (!v->is_boolean()) fail("The grid's " + quoted(key) + " is not true or false: " + json_dumps(*v));
    } else if (fallback.is_number()) {
        if (!v->is_number()) fail("The grid's " + quoted(key) + " is not a number: " + json_dumps(*v));
    } else if (!v->is_string()) {
        fail("The grid's " + quoted(key) + " is not a text: " + json_dumps(*v));
    }
    // The value is returned as stored: a column count written as 21.0 stays a floating-point
    // number.
    return *v;
}

Json empty_security() { return Json{{"enabled", false}, {"groups", Json::array()}, {"users", Json::array()}}; }

// Only a blank project gets this routine here; loading a file does not add it to a list that lacks
// it.
Json main_routine() {
    return Json{{"routine_id", 1},   {"name", "Main"},
                {"is_main", true},   {"enabled", true},
                {"source", _DEFAULT_ROUTINE_SOURCE}, {"var_bindings", Json::object()}};
}

// The canvas the window shows first is loaded whole or not at all: its lists must be lists.
void check_canvas(const Json& canvas, const char* what) {
    // The helpers in project_limits report a problem as text, empty when there is none. This
    // wrapper and the three below turn such a text into the load error.
    if (std::string problem = canvas_problem(canvas, what); !problem.empty()) fail(problem);
}

// Counts and element kinds of the large lists, checked before anything is copied: a few bytes of
// file per entry must not become a row, a widget or a routine to build.
void check_count(const Json* list, std::size_t most, const std::string& what) {
    if (std::string problem = list_count_problem(list, most, "The project", what); !problem.empty()) fail(problem);
}

void check_entries_are_maps(const Json* list, const std::string& what) {
    if (std::string problem = non_map_entry_problem(list, what); !problem.empty()) fail(problem);
}

void check_widgets(const Json& canvas, const std::string& where) {
    if (std::string problem = widget_list_problem(canvas, "The project", where); !problem.empty()) fail(problem);
}

// Runs on the untouched document, before load_document copies or moves a section. Entries and
// sections of the wrong type are partly skipped here, because the steps that read them raise their
// own errors.
void check_sizes(const Json& doc) {
    if (std::string problem = tag_list_problem(find(doc, "tags"), "The project", "An entry of the project's \"tags\"");
        !problem.empty())
        fail(problem);
    const Json* screens = find(doc, "screens");
    check_count(screens, MAX_PROJECT_SCREENS, "screens");
    if (screens && screens->is_array())
        for (std::size_t i = 0; i < screens->size(); ++i)
            if (const Json* canvas = (*screens)[i].is_object() ? find((*screens)[i], "canvas") : nullptr)
                check_widgets(*canvas, "screen " + std::to_string(i));
    const Json* dialogs = find(doc, "dialogs");
    check_count(dialogs, MAX_PROJECT_SCREENS, "popup screens");
    if (dialogs && dialogs->is_array())
        for (std::size_t i = 0; i < dialogs->size(); ++i)
            if (const Json* canvas = (*dialogs)[i].is_object() ? find((*dialogs)[i], "canvas") : nullptr)
                check_widgets(*canvas, "popup screen " + std::to_string(i));
    for (const char* key : {"logic_routines", "ladder_routines", "sequences"}) {
        const Json* list = find(doc, key);
        check_count(list, MAX_PROJECT_ROUTINES, std::string("entries in ") + quoted(key));
        check_entries_are_maps(list, "An entry of the project's " + quoted(key));
    }
}

// Steps both document shapes share once their own attributes are filled.
void finish_common(const Json& doc, ProjectState& s, Json* movable = nullptr) {
    // Must come after the older master canvas was turned into a master, which gives screens
    // without this key the id 1. Done earlier, every screen would already hold null and none would
    // be linked to that master.
    for (Json& screen : s.screens)
        if (!screen.contains("master_id")) screen["master_id"] = nullptr;

    const Json* grid = find(doc, "screen_grid");
    if (grid && !grid->is_null()) {
        if (!grid->is_object()) fail("The project's \"screen_grid\" is not a map.");
        s.grid_settings = grid_settings_from(*grid);
    } else {
        // Without a "screen_grid" the settings are looked up in the first screen's canvas. The
        // canvas is taken from the state, not from doc, because the screens may already have been
        // moved out of doc.
        const Json* canvas = s.screens.empty() ? nullptr : find(s.screens[0], "canvas");
        s.grid_settings = grid_settings_from(canvas && canvas->is_object() ? *canvas : Json::object());
    }

    const Json* path = find(doc, "label_project_path");
    // An empty path leaves the optional unset. project_to_document writes an unset path as "", so
    // the two forms come back as the same state.
    if (path && !is_empty_value(*path)) {
        if (!path->is_string()) fail("The project's \"label_project_path\" is not a text.");
        s.label_project_path = path->get<std::string>();
    }
    const Json* label = find(doc, "label_project");
    if (label && !is_empty_value(*label)) {
        if (!label->is_object()) fail("The project's \"label_project\" is not a map.");
        s.label_project_data = take_section(*label, movable);
    }
    s.label_project_name = document_text_of(doc, "label_project_name");
}

}  // namespace

// Tells whether after holds a change other than default keys having been added. With the default b
// = 0, going from {a: 1} to {a: 1, b: 0} is no difference, but {a: 1, b: 5} is one. A key that
// before has and after lacks also counts as a difference.
bool differs_beyond_defaults(const Json& before, const Json& after, const Json& defaults) {
    if (!before.is_object() || !after.is_object() || !defaults.is_object()) return before != after;
    Json filled = before;
    // A default is filled in only where after holds exactly that value; if after lacks the key
    // too, nothing is added and the two stay equal in that respect.
    for (const auto& [key, value] : defaults.items())
        if (!filled.contains(key) && after.contains(key) && after[key] == value) filled[key] = value;
    return filled != after;
}

Json default_opcua_server_config() { return Json{{"enabled", false}, {"port", 4840}, {"tags", Json::array()}}; }
Json default_web_viewer_config() { return Json{{"enabled", false}, {"port", 8642}}; }

// Used for new records, for upgrading the single older log and for completing loaded ones, so a
// key added here reaches all three. It must hold no "name" or id key, which new_list_record would
// let overwrite the generated ones.
Json default_data_logging() {
    Json d = Json::object();
    d["enabled"] = false;
    d["tags"] = Json::array();
    for (const char* k : {"log_trigger_tag", "retrieve_trigger_tag", "get_data_trigger_tag", "db_path", "unique_tag"})
        d[k] = "";
    d["tag_descriptions"] = Json::object();
    d["tag_decimals"] = Json::object();
    for (const char* k : {"write_ack_tag", "read_ack_tag", "db_file_tag", "cell_id_tag", "cell_column_tag",
                          "cell_value_tag", "cell_read_trigger_tag", "cell_write_trigger_tag"})
        d[k] = "";
    return d;
}

namespace {

// A new entry of a list of records: the smallest free id under `id_key`, the name `prefix` and
// that id, then `defaults` in their order.
Json new_list_record(const Json& records, const char* id_key, const char* prefix, const Json& defaults) {
    // With the ids 1 and 3 in use a new data log gets id 2 and the name "Data Log 2". An id freed
    // by deleting a record is thus given out again.
    const long long id = smallest_free_id(records, id_key);
    Json record = Json::object();
    record[id_key] = id;
    record["name"] = prefix + std::to_string(id);
    // update overwrites keys that exist already, so defaults must not contain the id key or
    // "name".
    record.update(defaults);
    return record;
}

}  // namespace

// Only builds the record; adding it to the list is left to the caller.
Json new_data_log_config(const Json& configs) {
    return new_list_record(configs, "data_log_id", "Data Log ", default_data_logging());
}

// The same three uses as default_data_logging, and the same rule: no "name" and no id key.
Json default_recipe_fields() {
    Json d = Json::object();
    d["enabled"] = false;
    d["tags"] = Json::array();
    for (const char* k : {"save_trigger_tag", "load_trigger_tag", "edit_trigger_tag", "db_path", "unique_tag"}) d[k] = "";
    d["tag_descriptions"] = Json::object();
    for (const char* k : {"db_file_tag", "write_ack_tag", "read_ack_tag"}) d[k] = "";
    return d;
}

Json new_recipe_profile(const Json& recipes) {
    return new_list_record(recipes, "recipe_id", "Recipe ", default_recipe_fields());
}

Json new_report_record(const Json& reports) {
    return new_list_record(reports, "report_id", "Report ",
                           Json{{"name_tag", ""}, {"page_size", "A4"}, {"orientation", "Portrait"}, {"trigger_tag", ""},
                                {"canvas", Json::object()}});
}

// Fills gaps in loaded routines: one without "enabled" is on, and one without "is_main" is not the
// main routine.
Json default_logic_routine_fields() {
    return Json{{"is_main", false}, {"enabled", true}, {"source", ""}, {"var_bindings", Json::object()}};
}

// Holds an empty "name", unlike the log and recipe defaults. That suits fill_defaults, which keeps
// a stored name, but through new_list_record it would wipe the generated one.
Json default_data_transfer_fields() {
    return Json{{"name", ""},           {"tag_a", ""},   {"tag_b", ""},     {"direction", "A to B"},
                {"trigger_mode", "On Update"}, {"trigger_tag", ""}, {"enabled", true}};
}

// The result always has exactly these seven keys, whatever else source contains. settle_grid
// relies on this to recognise settings the grid does not know, so a new setting has to be added
// here to be kept and not reported. An empty map gives the plain defaults.
Json grid_settings_from(const Json& source) {
    if (!source.is_object()) fail("The grid settings are not a map.");
    Json g = Json::object();
    g["zone_cols"] = grid_value(source, "zone_cols", GRID_COLS);
    g["zone_rows"] = grid_value(source, "zone_rows", GRID_ROWS);
    g["zone_w"] = grid_value(source, "zone_w", GRID_ZONE_W);
    g["zone_h"] = grid_value(source, "zone_h", GRID_ZONE_H);
    g["auto_display_sizing"] = grid_value(source, "auto_display_sizing", false);
    g["manual_scale"] = grid_value(source, "manual_scale", 1.0);
    g["hmi_model_name"] = grid_value(source, "hmi_model_name", "");
    return g;
}

Json blank_grid_settings(const Json* panel_model) {
    Json g = grid_settings_from(Json::object());
    if (!panel_model) return g;
    // Width and height are required once a panel model is given; a missing or non-numeric one
    // raises an error instead of falling back to the default grid.
    const auto size = [&](const char* key) {
        const Json* v = find(*panel_model, key);
        if (!v || !v->is_number()) fail("The panel model's " + quoted(key) + " is not a number.");
        return v->get<double>();
    };
    // Nearest whole number, an exact half to the even one (the default rounding mode).
    const auto zones = [](double pixels, int zone, int most) {
        // A panel of 800 by 480 gives 800 / 35 = 22.86, so 23 columns, and 480 / 25 = 19.2, so 19
        // rows. A width of 1920 gives 55, which is cut to 52. A quotient of 2.5 becomes 2 and 3.5
        // becomes 4.
        const double n = std::nearbyint(pixels / zone);
        return static_cast<int>(std::clamp(n, 1.0, static_cast<double>(most)));
    };
    // Only the zone counts follow the panel; the zone size keeps its default of 35 by 25.
    g["zone_cols"] = zones(size("width"), GRID_ZONE_W, MODEL_MAX_COLS);
    g["zone_rows"] = zones(size("height"), GRID_ZONE_H, MODEL_MAX_ROWS);
    const Json* name = find(*panel_model, "name");
    g["hmi_model_name"] = name && name->is_string() ? *name : Json("");
    return g;
}

std::optional<std::string> format_compat_warning(const Json& doc, const std::string& file_name) {
    // The older form, a bare canvas without "screens", is not checked for a version.
    if (!doc.is_object() || !doc.contains("screens")) return std::nullopt;
    const Json* v = find(doc, "version");
    // A document without a version counts as format 1.
    const Json version = v ? *v : Json(1);
    if (!version.is_number()) fail("The project's \"version\" is not a number: " + json_dumps(version));
    const bool newer = version.is_number_float() ? version.get<double>() > PROJECT_FORMAT_VERSION
                       : version.is_number_unsigned() ? true
                                                       : version.get<long long>() > PROJECT_FORMAT_VERSION;
    if (!newer) return std::nullopt;
    std::string saved_by = "an unknown version";
    if (const Json* by = find(doc, "saved_by_devtool_version"))
        saved_by = by->is_string() ? by->get<std::string>() : json_dumps(*by);
    return "\"" + file_name + "\" was saved by a newer version of Velquor (project format v" + json_dumps(version) +
           ", Dev Tool v" + saved_by + ") than this app supports (format v" + std::to_string(PROJECT_FORMAT_VERSION) +
           "). Some newer features may not load or display correctly \u2014 consider updating.";
}

// Takes the devices with the protocol "soft_plc" out of the device list and, if no main connection
// is set, turns one of them into that connection. Returns the message for the user, or nothing
// when there was no such device. It changes plc_connection, tags and device_io_modules, so all
// three must be filled before the call.
std::optional<std::string> migrate_legacy_soft_plc_devices(ProjectState& s) {
    std::vector<const Json*> legacy;
    std::set<std::string> ids;  // device ids compared by their JSON text: any type may be stored
    for (const Json& d : s.device_io_modules) {
        if (d.is_object() && d.value("protocol", Json()) == "soft_plc") {
            // These pointers refer into s.device_io_modules, which therefore must not change until
            // the last use of them.
            legacy.push_back(&d);
            // By JSON text the number 1 and the string "1" are different ids.
            ids.insert(json_dumps(d.value("device_id", Json())));
        }
    }
    if (legacy.empty()) return std::nullopt;

    std::optional<Json> promoted;
    const Json* driver = find(s.plc_connection, "driver_type");
    // A driver_type that is null, empty or false means there is no main connection. An existing
    // connection is never replaced by an old device.
    const bool has_main = driver && !is_empty_value(*driver) && !(driver->is_boolean() && !driver->get<bool>());
    if (!has_main) {
        for (const Json* d : legacy) {
            const Json enabled = d->value("enabled", Json(true));
            const Json* imported = find(*d, "imported_tags");
            // A missing "enabled" counts as on; false, null and 0 count as off.
            const bool truthy = !(enabled.is_boolean() && !enabled.get<bool>()) && !enabled.is_null() &&
                                !(enabled.is_number() && enabled.get<double>() == 0.0);
            // The first enabled device with imported tags wins, and a later one is not considered.
            // It is copied, so it outlives the replacement of the device list.
            if (truthy && imported && imported->is_array() && !imported->empty()) {
                promoted = *d;
                break;
            }
        }
    }

    Json kept = Json::array();
    for (const Json& d : s.device_io_modules)
        if (!(d.is_object() && d.contains("device_id") && ids.count(json_dumps(d["device_id"]))) &&
            !(d.is_object() && d.value("protocol", Json()) == "soft_plc"))
            kept.push_back(d);

    std::optional<std::string> message;
    if (promoted) {
        Json conn = Json::object();
        conn["driver_type"] = "soft_plc";
        conn["kwargs"] = Json::object();
        const Json* file = find(*promoted, "imported_file_path");
        conn["imported_file_path"] = file && file->is_string() ? *file : Json("");
        const Json* name = find(*promoted, "name");
        conn["plc_name"] = name && name->is_string() && !name->get_ref<const std::string&>().empty() ? *name
                                                                                                    : Json("Soft_PLC");
        s.plc_connection = std::move(conn);
        // Tags of all the removed devices lose their device_id, not just those of the promoted
        // one. When nothing is promoted the tags keep it, as the message says.
        for (Json& tag : s.tags)
            if (tag.is_object() && tag.contains("device_id") && ids.count(json_dumps(tag["device_id"])))
                tag.erase("device_id");
        message = "Soft-PLC moved to Project \u2192 Connect\u2026 \u2014 reconnect there and Save.";
    } else {
        message =
            "This project's old Data Exchange Soft-PLC device was removed (Soft-PLC is now configured from "
            "Project \u2192 Connect\u2026) -- its tags are unchanged but inactive until you reconnect Soft-PLC there.";
    }
    // Replaced last, since legacy points into the old list until here.
    s.device_io_modules = std::move(kept);
    return message;
}

namespace {

using Say = std::function<void(std::string)>;

// A port of no TCP port (0, negative, past 65535, a fraction) would leave the server without a
// socket at Run entry: the default port is used, and said.
void settle_port(Json& config, const char* section, const Json& defaults, const Say& say) {
    // Changes config in place, so that the state, and with it the next save, holds the port really
    // used.
    Json& port = config["port"];
    if (!port.is_number()) return;
    // 4840 and 4840.0 pass; 0, 70000 and 80.5 are replaced by the default with a warning.
    if (whole_number(port) && port.get<double>() >= 1 && port.get<double>() <= 65535) return;
    say("The project's \"" + std::string(section) + "\" port " + json_dumps(port) +
        " is no TCP port (1 to 65535): " + json_dumps(defaults["port"]) + " is used");
    port = defaults["port"];
}

// A grid of no column or row cannot lay out a screen: one is used. A setting the grid has no use
// for is said, not silently dropped. (A wide grid a brief made is kept as it is.)
void settle_grid(const Json& doc, ProjectState& s, const Say& say) {
    if (const Json* grid = find(doc, "screen_grid"); grid && grid->is_object())
        for (const auto& [key, value] : grid->items())
            if (!s.grid_settings.contains(key))
                say("The project's \"screen_grid\" has no setting \"" + key + "\": its " + json_dumps(value) +
                    " is not used");
    // Zone width and height are not adjusted here, only the counts. A count of 0 or -3 becomes 1
    // and is reported; 60 columns stay 60.
    for (const char* key : {"zone_cols", "zone_rows"}) {
        Json& v = s.grid_settings[key];
        if (!v.is_number() || v.get<double>() >= 1) continue;
        say("The project's grid \"" + std::string(key) + "\" is " + json_dumps(v) + ", less than 1: 1 is used");
        v = 1;
    }
}

}  // namespace

// Both forms: `movable` is the document when its sections may be moved out (each is read once,
// after every check of the whole document has passed).
namespace {

// Builds the whole result locally, so a failure part way leaves the caller with an exception and
// no half-filled state. With movable set, however, the document may by then have lost the sections
// already taken.
ProjectLoadResult load_document(const Json& doc, Json* movable, const std::string& file_name,
                                const ProjectLoadOptions& options) {
    if (!doc.is_object()) fail("The file is not a Velquor project: its top level is not a map.");
    ProjectLoadResult result;
    result.format_warning = format_compat_warning(doc, file_name);
    const auto say = [&result](std::string line) {
        // Logged before the line is moved into the result, after which its text would be gone.
        get_logger("project").warning("{}", line);
        result.setting_warnings.push_back(std::move(line));
    };
    // Size checks come before any section is copied, so an oversized list is refused without first
    // being duplicated.
    if (doc.contains("screens")) check_sizes(doc);
    else check_widgets(doc, "the screen");
    ProjectState& s = result.state;

    if (!doc.contains("screens")) {
        // An older file holds one screen's canvas as the whole document.
        check_canvas(doc, "The screen");
        // The whole document becomes the canvas of screen 1. It is copied even if movable is set,
        // and finish_common gets no movable, because the steps below still read from doc.
        s.screens = Json::array({Json{{"screen_id", 1}, {"name", "Screen 1"}, {"canvas", doc}, {"master_id", nullptr}}});
        s.security = empty_security();
        ensure_system_routines(s.logic_routines);
        s.custom_colors = options.custom_colors;
        finish_common(doc, s);
        settle_grid(doc, s, say);
        return result;
    }

    // From here on the screens are read from the state only; in doc they may already be null.
    s.screens = document_list_of(doc, "screens", movable);
    if (s.screens.empty()) fail("The project has no screens.");
    for (const Json& screen : s.screens) {
        if (!screen.is_object()) fail("An entry of the project's \"screens\" is not a map.");
    }
    // Of the screens only the first is checked this way, whereas every master canvas is checked
    // further down. A first screen without a canvas passes.
    if (const Json* canvas = find(s.screens[0], "canvas")) check_canvas(*canvas, "The first screen's canvas");
    s.screen_nav_tag = document_text_of(doc, "screen_nav_tag");
    s.dialogs = document_list_of(doc, "dialogs", movable);
    s.tags = document_list_of(doc, "tags", movable);
    s.security = doc.contains("security") && !doc["security"].is_null() ? map_of(doc, "security", movable) : empty_security();

    // The presence of the new key decides, even if its value is null: then the list is empty and
    // an older "data_logging" is ignored. The recipes below follow the same rule.
    s.data_logging_configs = doc.contains("data_logging_configs")
                                 ? document_list_of(doc, "data_logging_configs", movable)
                                 : upgrade_single(doc, "data_logging", default_data_logging(), "data_log_id", "Data Log 1");
    // An upgraded record has all the defaults already; this completes lists of the current form
    // and refuses entries that are no maps.
    fill_defaults(s.data_logging_configs, default_data_logging(), "data_logging_configs");
    s.io_diag_watch = document_list_of(doc, "io_diagnosis_watch", movable);
    s.recipes = doc.contains("recipes") ? document_list_of(doc, "recipes", movable)
                                        : upgrade_single(doc, "recipe", default_recipe_fields(), "recipe_id", "Recipe 1");
    fill_defaults(s.recipes, default_recipe_fields(), "recipes");

    s.logic_routines = document_list_of(doc, "logic_routines", movable);
    fill_defaults(s.logic_routines, default_logic_routine_fields(), "logic_routines");
    // Comes after the defaults are filled in, so the stored routines are complete maps when the
    // system routines are ensured.
    ensure_system_routines(s.logic_routines);
    s.logic_udt_defs = document_list_of(doc, "logic_udt_defs", movable);
    s.logic_function_blocks = document_list_of(doc, "logic_function_blocks", movable);
    if (const Json* scan = find(doc, "logic_scan_ms"); scan && !scan->is_null()) {
        if (!whole_number(*scan))
            fail("The project's \"logic_scan_ms\" is not a whole number of milliseconds: " + json_dumps(*scan));
        // The clamp happens on the double, so even a huge stored number is within range before it
        // is cast to int.
        const double asked = scan->get<double>();
        const double used = std::clamp(asked, double{LOGIC_SCAN_MS_MIN}, double{LOGIC_SCAN_MS_MAX});
        // A scan period nobody could have chosen in the editor (a hand-edited file, a brief): the
        // nearest one it offers, said once, so that the run and the editor agree on it.
        if (used != asked)
            say("The project's \"logic_scan_ms\" is " + json_dumps(*scan) + " ms, outside " +
                std::to_string(LOGIC_SCAN_MS_MIN) + " to " + std::to_string(LOGIC_SCAN_MS_MAX) + ": " +
                std::to_string(static_cast<int>(used)) + " ms is used");
        s.logic_scan_ms = static_cast<int>(used);
    }
    // Null keeps the state's initial value and is reported. Any other value that is not a boolean,
    // such as 1 or "true", stops the load.
    if (const Json* on = find(doc, "logic_engine_enabled"); on && on->is_null()) {
        say(std::string("The project's \"logic_engine_enabled\" is null, not true or false: ") +
            (s.logic_engine_enabled ? "true" : "false") + " is used");
    } else if (on) {
        if (!on->is_boolean()) fail("The project's \"logic_engine_enabled\" is not true or false.");
        s.logic_engine_enabled = on->get<bool>();
    }
    s.ladder_routines = document_list_of(doc, "ladder_routines", movable);
    s.sequences = document_list_of(doc, "sequences", movable);
    s.reports = document_list_of(doc, "reports", movable);
    s.data_transfers = document_list_of(doc, "data_transfers", movable);
    fill_defaults(s.data_transfers, default_data_transfer_fields(), "data_transfers");
    try {
        s.alarm_log_store = alarm_log_store_from_json(map_of(doc, "alarm_log_store", movable));
    } catch (const AlarmLogFormatError& e) {
        // Rethrown as the load error, so that callers meet the same exception type as for other
        // unusable sections.
        fail(std::string("The project's \"alarm_log_store\" cannot be read: ") + e.what() + ".");
    }
    s.plc_connection = map_of(doc, "plc_connection", movable);
    s.device_io_modules = document_list_of(doc, "device_io_modules", movable);

    s.opcua_server_config = config_with_defaults(doc, "opcua_server", default_opcua_server_config());
    s.web_viewer_config = config_with_defaults(doc, "web_viewer", default_web_viewer_config());
    // Has to follow the completion with defaults, which supplies a missing port.
    settle_port(s.opcua_server_config, "opcua_server", default_opcua_server_config(), say);
    settle_port(s.web_viewer_config, "web_viewer", default_web_viewer_config(), say);
    if (const Json* sql = find(doc, "sql_connections"); sql && !is_empty_value(*sql)) {
        if (!sql->is_object()) fail("The project's \"sql_connections\" is not a map.");
        s.sql_connections = *sql;
    }
    if (const Json* cells = find(doc, "sql_cell_access"); cells && !is_empty_value(*cells)) {
        if (!cells->is_array()) fail("The project's \"sql_cell_access\" is not a list.");
        // Entries that are no maps are left out without a message. The normalizing callback is
        // optional; without it entries are stored as they are.
        for (const Json& entry : *cells)
            if (entry.is_object())
                s.sql_cell_access.push_back(options.normalize_sql_cell ? options.normalize_sql_cell(entry) : entry);
    }

    // Runs before the check for "device_id", so an old Soft-PLC entry without an id is removed
    // rather than stopping the load.
    std::optional<std::string> message = migrate_legacy_soft_plc_devices(s);
    for (const Json& d : s.device_io_modules)
        if (!d.is_object() || !d.contains("device_id"))
            fail("An entry of the project's \"device_io_modules\" has no \"device_id\".");
    // In runtime mode the migration still takes effect; only its message is withheld.
    if (!options.runtime_mode) result.status_message = std::move(message);
    s.custom_colors = document_list_of(doc, "custom_colors", movable);

    if (doc.contains("masters")) {
        s.masters = document_list_of(doc, "masters", movable);
    } else {
        const Json* old = find(doc, "master_canvas");
        if (old && !old->is_null() && !old->is_object()) fail("The project's \"master_canvas\" is not a map.");
        const Json legacy = old && old->is_object() ? *old : Json::object();
        const Json* enabled = find(doc, "master_enabled");
        const Json* widgets = find(legacy, "widgets");
        // Either sign is enough: a switched-off master with two widgets is still carried over, and
        // so is an enabled one without widgets.
        const bool has_master = (enabled && enabled->is_boolean() && enabled->get<bool>()) ||
                                (widgets && widgets->is_array() && !widgets->empty());
        if (has_master) {
            s.masters = Json::array({Json{{"master_id", 1}, {"name", "Master 1"}, {"canvas", legacy}}});
            for (Json& screen : s.screens)
                if (!screen.contains("master_id")) screen["master_id"] = 1;
        }
    }
    for (const Json& m : s.masters) {
        if (!m.is_object()) fail("An entry of the project's \"masters\" is not a map.");
        if (const Json* canvas = find(m, "canvas")) check_canvas(*canvas, "A master's canvas");
    }
    // These two stay last and in this order: finish_common needs the final masters and screens and
    // sets the grid that settle_grid then corrects.
    finish_common(doc, s, movable);
    settle_grid(doc, s, say);
    return result;
}

}  // namespace

// Leaves doc untouched; its sections are copied into the state.
ProjectLoadResult project_from_document(const Json& doc, const std::string& file_name,
                                        const ProjectLoadOptions& options) {
    return load_document(doc, nullptr, file_name, options);
}

ProjectLoadResult project_from_document(Json&& doc, const std::string& file_name, const ProjectLoadOptions& options) {
    // Within this function doc is an ordinary non-const object, which is what makes the const_cast
    // in take_section valid. The caller should treat the document as used up, also after an
    // exception.
    return load_document(doc, &doc, file_name, options);
}

// Writes the current layout only: the older keys "data_logging", "recipe" and "master_canvas" do
// not appear, and their replacements are written even when empty, so a saved file no longer takes
// the upgrade branches. Each key must match the one load_document reads, and a new field of the
// state needs a line in both.
Json project_to_document(const ProjectState& s) {
    Json d = Json::object();
    d["version"] = PROJECT_FORMAT_VERSION;
    d["saved_by_devtool_version"] = DEVTOOL_VERSION;
    d["screen_nav_tag"] = s.screen_nav_tag;
    d["screens"] = s.screens;
    d["masters"] = s.masters;
    d["dialogs"] = s.dialogs;
    d["tags"] = s.tags;
    d["security"] = s.security;
    d["data_logging_configs"] = s.data_logging_configs;
    d["io_diagnosis_watch"] = s.io_diag_watch;
    d["recipes"] = s.recipes;
    d["logic_routines"] = s.logic_routines;
    d["logic_udt_defs"] = s.logic_udt_defs;
    d["logic_function_blocks"] = s.logic_function_blocks;
    d["logic_scan_ms"] = s.logic_scan_ms;
    d["logic_engine_enabled"] = s.logic_engine_enabled;
    d["ladder_routines"] = s.ladder_routines;
    d["sequences"] = s.sequences;
    d["reports"] = s.reports;
    d["data_transfers"] = s.data_transfers;
    d["alarm_log_store"] = alarm_log_store_to_json(s.alarm_log_store);
    d["custom_colors"] = s.custom_colors;
    d["screen_grid"] = s.grid_settings;
    d["plc_connection"] = s.plc_connection;
    d["device_io_modules"] = s.device_io_modules;
    d["opcua_server"] = s.opcua_server_config;
    d["web_viewer"] = s.web_viewer_config;
    d["sql_connections"] = s.sql_connections;
    d["sql_cell_access"] = s.sql_cell_access;
    // The optional path is written as an empty text when unset, which finish_common reads back as
    // unset.
    d["label_project_path"] = s.label_project_path.value_or("");
    d["label_project"] = s.label_project_data;
    d["label_project_name"] = s.label_project_name;
    return d;
}

// Does not pass through load_document, so whatever a new project needs has to be set here; the
// other fields keep the initial values of ProjectState. A null panel_model gives the default grid.
ProjectState blank_project_state(const Json* panel_model, const Json& custom_colors) {
    ProjectState s;
    s.screens = Json::array({Json{{"screen_id", 1}, {"name", "Screen 1"}, {"canvas", Json::object()}, {"master_id", nullptr}}});
    s.grid_settings = blank_grid_settings(panel_model);
    s.security = empty_security();
    s.logic_routines = Json::array({main_routine()});
    // Called after the main routine is in the list, as the assignment above replaces the whole
    // list and would discard routines added before it.
    ensure_system_routines(s.logic_routines);
    s.custom_colors = custom_colors;
    return s;
}

}  // namespace velquor
