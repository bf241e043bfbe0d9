/*
 * Runs the data logs and recipes of a project in operation: it opens their database files, turns
 * changes of tag values into database reads and writes, and answers through acknowledge tags and
 * status messages. open_run_databases comes first, because it fills the maps from record id to
 * file path, and a record without an entry there is treated as not active. The trigger checks then
 * receive tag values, compare them with the remembered state of each trigger and start the
 * logging, recall, cell or recipe work. Records are the host's live JSON lists and a tag write can
 * lead back into the checks, so indexes are tested and records fetched again after such steps.
 * While hold_rows is in force, triggered rows wait as record ids until the last release.
 * close_run_databases closes the files and empties the maps.
 */
#include "session/data/data_services.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>

#include "core/address_utils.h"
#include "core/error_log.h"
#include "core/py_format.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/sqlite_db.h"
#include "core/name_characters.h"
#include "core/tag_value.h"
#include "logic/stores/data_logger.h"
#include "logic/stores/recipe_db.h"
#include "session/data/trigger_state.h"

namespace velquor {

namespace {

Logger& log_area() { return get_logger("data_logging"); }
Logger& recipe_area() { return get_logger("recipe"); }

// record_text returns a reference to this string when a field is missing or is not text, so it has
// to outlive the call.
const std::string EMPTY;
const char* const EM = " \xE2\x80\x94 ";  // " — "

std::string services_quoted(const std::string& s) { return "\"" + s + "\""; }
std::string heading(const Json& log) { return "Data Log " + services_quoted(record_text(log, "name")); }
std::string recipe_heading(const Json& recipe) { return "Recipe " + services_quoted(record_text(recipe, "name")); }

// A record without an "enabled" member counts as disabled, and so does one that is not an object.
bool record_enabled(const Json& record) {
    if (!record.is_object()) return false;
    const auto it = record.find("enabled");
    return it != record.end() && is_truthy(*it);
}

// The result is a copy, so it stays usable after the record it came from changes.
std::string trimmed_field(const Json& record, std::string_view key) {
    return std::string(py_strip(record_text(record, key)));
}

// Entries that are not text are skipped, and a missing or non-array member gives an empty list.
// open_run_databases relies on that: a record without tags is not opened.
std::vector<std::string> text_list(const Json& record, const char* key) {
    std::vector<std::string> out;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    for (const Json& t : *it)
        if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

// An unknown tag and a tag whose cached value is null look the same to the caller. The result is a
// reference into the cache, so a caller that needs the value across tag writes takes a copy.
const Json& cached_or_null(const std::unordered_map<std::string, Json>& cache, const std::string& name) {
    static const Json null_value;
    const auto it = cache.find(name);
    return it == cache.end() ? null_value : it->second;
}

// A null pointer means the record has no entry; an entry may also hold an empty path, which is why
// callers test both. Looking up with find keeps a mere question from adding an entry, as
// operator[] would. The pointer is valid as long as the entry stays in the map.
const std::string* path_of(const std::map<std::string, std::string>& paths, const std::string& id) {
    const auto it = paths.find(id);
    return it == paths.end() ? nullptr : &it->second;
}

// The key of a row in a log line: text quoted as Python's repr, a number as itself.
std::string key_literal(const Json& key) { return key.is_string() ? py_repr_str(key.get<std::string>()) : message_text(key); }

// The trigger and file fields of a record that one tag value can name, as bits.
enum Field : unsigned {
    // One tag may fill several fields of the same record, so the values are combined. A tag that
    // is both log_trigger_tag and get_data_trigger_tag gives F_LOG | F_GET_DATA = 2 | 8 = 10, and
    // the check then acts on both.
    F_DB_FILE = 1u << 0,
    F_LOG = 1u << 1,
    F_RETRIEVE = 1u << 2,
    F_GET_DATA = 1u << 3,
    F_CELL_READ = 1u << 4,
    F_CELL_WRITE = 1u << 5,
    F_SAVE = 1u << 6,
    F_LOAD = 1u << 7,
    F_EDIT = 1u << 8,
};

// Ties a record's member name to its bit, so matching_fields can serve data logs and recipes with
// different tables.
struct FieldName {
    std::string_view key;
    unsigned bit;
};
// A trigger field missing from its table is not noticed by the check, even if the check has a
// branch for its bit.
constexpr FieldName DATA_LOG_FIELD_NAMES[] = {
    {"db_file_tag", F_DB_FILE},           {"log_trigger_tag", F_LOG},
    {"retrieve_trigger_tag", F_RETRIEVE}, {"get_data_trigger_tag", F_GET_DATA},
    {"cell_read_trigger_tag", F_CELL_READ}, {"cell_write_trigger_tag", F_CELL_WRITE},
};
constexpr FieldName RECIPE_FIELD_NAMES[] = {
    {"db_file_tag", F_DB_FILE},
    {"save_trigger_tag", F_SAVE},
    {"load_trigger_tag", F_LOAD},
    {"edit_trigger_tag", F_EDIT},
};

// One pass over the record's members: whether it is enabled and which of `fields` name the tag.
// Polled values reach every check four times a second, so the record is read only once.
unsigned matching_fields(const Json& record, const std::string& tag, const FieldName* fields, std::size_t n) {
    // Zero stands for "nothing to do": not an object, disabled, or no listed field names the tag.
    // The callers skip the record on it.
    if (!record.is_object()) return 0;
    unsigned bits = 0;
    bool is_enabled = false;
    for (const auto& [key, value] : record.get_ref<const Json::object_t&>()) {
        if (!value.is_string()) {
            // "enabled" is looked for among the members that are not text; text members are
            // compared with the tag instead.
            if (key.size() == 7 && key == "enabled") is_enabled = is_truthy(value);
            continue;
        }
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() != tag.size() || text != tag) continue;
        for (std::size_t i = 0; i < n; ++i)
            if (key == fields[i].key) bits |= fields[i].bit;
    }
    // The bits can be judged only after the whole pass, because "enabled" may come after the
    // trigger fields in the member order.
    return is_enabled ? bits : 0;
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------------

std::string message_text(const Json& value) { return value.is_null() ? std::string("None") : value_to_text(value); }

// The reference points into the record or at EMPTY, so it must not be kept beyond a change of the
// record. Callers that write tags afterwards copy it first.
const std::string& record_text(const Json& record, std::string_view key) {
    if (!record.is_object()) return EMPTY;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get_ref<const std::string&>() : EMPTY;
}

// Ids are compared and used as map keys in text form, so a record whose id is stored as a number
// can be found too. A missing id gives the empty text.
std::string record_id(const Json& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : value_to_text(*it);
}

// Applies a configured number of decimals: 3.14159 with decimals 2 uses the format ".2f" and gives
// 3.14. Whatever cannot be formatted comes back unchanged, so a bad setting does not cost the
// value.
Json format_decimals(const Json& value, const Json& decimals) {
    if (value.is_null() || decimals.is_null()) return value;
    std::optional<double> number;
    // A boolean counts as 1 or 0 here, so true with one decimal gives 1.0.
    if (value.is_boolean()) number = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_number()) number = value.get<double>();
    else if (value.is_string()) {
        // Text that reads as a number is formatted like one; other text leaves number unset and is
        // returned as it came.
        try {
            number = py_float_from_text(value.get_ref<const std::string&>());
        } catch (const std::exception&) {
            number.reset();
        }
    }
    if (!number) return value;
    // The precision is the entry's text, as Python's f"{x:.{d}f}" reads it.
    const std::string precision = value_to_text(decimals);
    // The precision goes into a format string, so it is limited to one to four digits. "-1" and
    // "2.5" fail the digit test below and "10000" fails the length test; each leaves the value as
    // it is.
    if (precision.empty() || precision.size() > 4) return value;
    for (char c : precision)
        if (c < '0' || c > '9') return value;
    try {
        return py_format_value(*number, "." + precision + "f");
    } catch (const std::exception&) {
        return value;
    }
}

// The first recipe of that name wins when two share it. The pointer leads into the host's list and
// holds only until that list changes.
const Json* RuntimeDataServices::recipe_by_name(const std::string& name) const {
    const Json& list = _host.recipes();
    if (!list.is_array()) return nullptr;
    for (const Json& r : list)
        if (r.is_object() && r.contains("name") && r["name"].is_string() && r["name"].get_ref<const std::string&>() == name)
            return &r;
    return nullptr;
}

// Unlike a name, the id is what the path and trigger maps are keyed by, so work that was put off
// finds its record again through it.
const Json* RuntimeDataServices::recipe_by_id(const std::string& id) const {
    const Json& list = _host.recipes();
    if (!list.is_array()) return nullptr;
    for (const Json& r : list)
        if (r.is_object() && record_id(r, "recipe_id") == id) return &r;
    return nullptr;
}

const Json* RuntimeDataServices::data_log_by_id(const std::string& id) const {
    const Json& list = _host.data_logging_configs();
    if (!list.is_array()) return nullptr;
    for (const Json& r : list)
        if (r.is_object() && record_id(r, "data_log_id") == id) return &r;
    return nullptr;
}

// ---- Acknowledge and handshake -----------------------------------------------------------------

void RuntimeDataServices::write_data_log_ack(const Json& record, std::string_view key, bool state) {
    // An acknowledge tag is optional: a record without one, or with blanks alone, is handled
    // without any write.
    const std::string tag = trimmed_field(record, key);
    if (!tag.empty()) _host.widget_write(tag, state);
}

// Brings the handshake tags to their starting values: file tags get the file in use, acknowledge
// and error tags get false. in_pass picks the tags by their route, so the same walk serves the
// main driver, the devices together or one device.
void RuntimeDataServices::_handshake_pass(const std::function<bool(const TagRoute&)>& in_pass) {
    auto handle = [&](const std::string& name, const Json& value) {
        if (name.empty()) return;
        TagRoute route = _host.resolve_tag_driver(name);
        // Internal tags are treated like tags without a route, so they belong to the main driver's
        // pass and skip the connection test below.
        if (route && *route == INTERNAL_ROUTE) route.reset();
        if (!in_pass(route)) return;
        // A tag on a device that is not connected is left out; push_device_handshake_tags can
        // write that device's tags in a pass of its own.
        if (route && !_host.device_connected(*route)) return;
        _host.widget_write(name, value);
    };
    // Data logs, then recipe profiles: the Database File Tag, the Write ACK, the Read ACK.
    const auto records = [&](const Json& list, const char* id_key, const std::map<std::string, std::string>& paths,
                             std::unordered_map<std::string, std::string>& last) {
        if (!list.is_array()) return;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Json& record = list[i];
            // Disabled records keep their tags untouched, both the file tag and the acknowledge
            // tags.
            if (!record_enabled(record)) continue;
            const std::string id = record_id(record, id_key);
            const std::string* path = path_of(paths, id);
            const std::string file_tag = trimmed_field(record, "db_file_tag");
            // The file tag is written only for a record with a resolved path, that is, one whose
            // database was opened. The acknowledge tags below are reset even without it.
            if (!file_tag.empty() && path && !path->empty()) {
                const std::string v = data_log_db_file_tag_value(*path);
                // The value comes back through the trigger check as the file already in use.
                last[id] = db_file_tag_file_name(v);
                handle(file_tag, v);
            }
            // The write above may have led to a change of the live list, so the index is tested
            // and the record is taken from the list again instead of through the earlier
            // reference.
            if (i >= list.size()) return;
            handle(trimmed_field(list[i], "write_ack_tag"), false);
            if (i >= list.size()) return;
            handle(trimmed_field(list[i], "read_ack_tag"), false);
        }
    };
    records(_host.data_logging_configs(), "data_log_id", _data_log_resolved_paths, _data_log_db_file_last);
    records(_host.recipes(), "recipe_id", _host.recipe_resolved_paths(), _recipe_db_file_last);
    // SQL cell entries: Read ACK, Write ACK, Error Tag.
    const Json& sql = _host.sql_cell_access();
    if (!sql.is_array()) return;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (!record_enabled(sql[i])) continue;
        // The list is tested before each of the three tags for the same reason as above: every
        // write may have shortened it.
        for (const char* key : {"read_ack_tag", "write_ack_tag", "error_tag"}) {
            if (i >= sql.size()) return;
            handle(trimmed_field(sql[i], key), false);
        }
    }
}

// The two values of main_driver split the tags without overlap: true takes those without a device
// route, false those with one.
void RuntimeDataServices::push_data_log_handshake_tags(bool main_driver) {
    _handshake_pass([main_driver](const TagRoute& route) { return main_driver ? !route : route.has_value(); });
}

// Covers a single device, with the same records and values as the general pass. Tags of the main
// driver and of other devices are filtered out.
void RuntimeDataServices::push_device_handshake_tags(const std::string& device_id) {
    _handshake_pass([&device_id](const TagRoute& route) { return route && *route == device_id; });
}

// ---- Paths -----------------------------------------------------------------------------------------

std::string RuntimeDataServices::resolve_data_log_file_name(std::string_view name) const {
    return _host.side_files().resolve_file_name(name);
}

std::string RuntimeDataServices::resolve_data_log_db_path(const Json& log) const {
    // The default applies only if the member is missing. A name that is present but not text gives
    // the empty text, and side_files().db_path receives that along with the default "Data Log".
    const auto it = log.find("name");
    const std::string name = it == log.end() ? std::string("Data Log") : record_text(log, "name");
    return _host.side_files().db_path(record_text(log, "db_path"), name, "Data Log", "_datalog.db");
}

// Works like resolve_data_log_db_path, with its own default name and file ending, so a log and a
// recipe of the same name are given different endings.
std::string RuntimeDataServices::resolve_recipe_db_path(const Json& recipe) const {
    const auto it = recipe.find("name");
    const std::string name = it == recipe.end() ? std::string("Recipe") : record_text(recipe, "name");
    return _host.side_files().db_path(record_text(recipe, "db_path"), name, "Recipe", "_recipe.db");
}

std::string RuntimeDataServices::data_log_db_file_tag_value(const std::string& db_path) const {
    return _host.side_files().db_file_tag_value(db_path);
}

namespace {

// A write of the store: "" when it went through, else the database's or the file system's error.
template <class F> std::string store_error(F&& write) {
    // Only database and file system errors become text here; other exceptions pass on to the
    // caller. That is why the recipe opener below catches RecipeValueError itself.
    try {
        write();
    } catch (const SqliteError& e) {
        return e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        return e.what();
    }
    return {};
}

}  // namespace

// Holds what differs between data logs and recipes when a file is switched, so _switch_db_file
// keeps one order of steps for both. The maps are held by reference and the functions capture
// locals of the caller, so an instance is good only for the duration of that call.
struct RuntimeDataServices::FileSwitch {
    const char* kind;       // "Data Log", "Recipe"
    Logger& logger;
    const char* keep_text;  // the refusal's ending
    const char* now_text;   // the success message's verb
    // The live map of open files, keyed by record id; the switch writes the new path into it.
    std::map<std::string, std::string>& paths;
    // The file name last seen per record, which also covers names that were refused.
    std::unordered_map<std::string, std::string>& last;
    // Opens the file; the error's text, or "" when it opened.
    std::function<std::string(const std::string& path)> open;
    std::function<void(const std::string& path)> close;
    // After a switch: what showed the old file goes or reloads.
    std::function<void()> after;
};

// Moves one record to the file its tag names: ignore repeats, resolve the path, check that it is
// allowed, open the new file, record it, close the old one if nobody uses it, then refresh what
// was on screen. A refusal or a failed open leaves the record on its old file.
void RuntimeDataServices::_switch_db_file(const Json& record, const std::string& id, const Json& value,
                                          const FileSwitch& s) {
    const std::string name = record_text(record, "name");
    // A null value reads as the empty name, and an empty name is no request, so a cleared tag
    // leaves the current file in use.
    const std::string file = db_file_tag_file_name(value.is_null() ? std::string() : value_to_text(value));
    if (file.empty()) return;
    // The same name again (a polled driver resends it): no file is touched.
    auto [last, fresh] = s.last.try_emplace(id, file);
    if (!fresh && last->second == file) return;
    // The name is remembered before it is tried. A refused name that the driver sends again is
    // then dropped by the test above, so the message and the log line appear once until the tag
    // carries another name.
    last->second = file;

    const SideFiles files = _host.side_files();
    const std::string new_path = files.resolve_file_name(file);
    // operator[] is used only after path_of has found the entry, so reading the old path does not
    // create an empty one.
    const std::string old_path = path_of(s.paths, id) ? s.paths[id] : std::string();
    // A different spelling of the file already in use is no switch. Going on would open and then
    // close the same file.
    if (!old_path.empty() && same_side_file(old_path, new_path)) return;
    const std::string heading = std::string(s.kind) + " " + services_quoted(name);
    // The file as a PLC's tag named it, shown as every name is: no character in it draws it as another.
    const std::string shown_file = services_quoted(visible_name(file));
    const std::string refusal = heading + ": cannot open " + shown_file + EM + s.keep_text;
    // Any writer of the tag can name a path: outside the project's own folders nothing is created.
    const std::string configured(py_strip(record_text(record, "db_path")));
    // The path configured in the record is resolved like the tag's name and handed to the check as
    // well; it is empty when the record has none. The check comes before the open, because opening
    // may create the file.
    if (!files.tag_file_allowed(new_path, configured.empty() ? std::string() : files.resolve_file_name(configured))) {
        s.logger.warning("{}: Database File Tag -> {} refused: outside the project's folders", heading,
                         py_repr_str(new_path));
        _host.status_message(refusal, 6000);
        return;
    }
    // The new file opens before the old one closes, so the record always has one.
    if (const std::string error = s.open(new_path); !error.empty()) {
        s.logger.error("{}: Database File Tag -> {} failed: {}", heading, py_repr_str(new_path), error);
        _host.status_message(refusal, 6000);
        return;
    }
    // From here on the record belongs to the new file. The entry must be replaced before the
    // search below, or the record itself would count as a user of the old file.
    s.paths[id] = new_path;
    if (!old_path.empty()) {
        bool used = false;
        // Several records may share one file. If A and B both use x.db and A moves to y.db, B's
        // entry still equals the old path and x.db stays open; when B moves too, no entry is left
        // and it is closed.
        for (const auto& [other, p] : s.paths) used = used || p == old_path;
        if (!used) s.close(old_path);
    }
    // Runs after the maps and files have changed, so whatever reloads here finds the new file.
    s.after();
    s.logger.info("{}: database file switched to {}", heading, py_repr_str(new_path));
    _host.status_message(heading + " " + s.now_text + " " + shown_file, 3000);
}

// The log stays the one passed in for the whole call, since the opener reads its tags and unique
// tag by reference.
void RuntimeDataServices::apply_data_log_db_file_tag(const Json& log, const Json& value) {
    const std::string id = record_id(log, "data_log_id");
    _switch_db_file(log, id, value,
                    FileSwitch{"Data Log", log_area(), "still logging to the previous file", "now logging to",
                               _data_log_resolved_paths, _data_log_db_file_last,
                               [&log](const std::string& path) {
                                   // Every standard exception becomes a refusal text, so a file
                                   // that will not open leaves the log on its previous one instead
                                   // of ending the check.
                                   try {
                                       data_logger::open_database(path, text_list(log, "tags"), record_text(log, "unique_tag"));
                                   } catch (const std::exception& e) {
                                       return std::string(e.what());
                                   }
                                   return std::string();
                               },
                               [](const std::string& path) { data_logger::close_database(path); },
                               [this, &id] { _host.close_data_log_viewer(id); }});
}

void RuntimeDataServices::apply_recipe_db_file_tag(const Json& recipe, const Json& value) {
    const std::string id = record_id(recipe, "recipe_id");
    const std::string name = record_text(recipe, "name");
    // id and name are locals captured by reference; the switch calls the functions before it
    // returns, so they are still alive then.
    _switch_db_file(recipe, id, value,
                    FileSwitch{"Recipe", recipe_area(), "still using the previous file", "now using",
                               _host.recipe_resolved_paths(), _recipe_db_file_last,
                               [&recipe](const std::string& path) {
                                   // A RecipeValueError from the open is turned into the same kind
                                   // of refusal text as a database error.
                                   try {
                                       return store_error([&] {
                                           recipe_db::open_database(path, text_list(recipe, "tags"),
                                                                    record_text(recipe, "unique_tag"));
                                       });
                                   } catch (const recipe_db::RecipeValueError& e) {
                                       return std::string(e.what());
                                   }
                               },
                               [](const std::string& path) { recipe_db::close_database(path); },
                               [this, &id, &name] {
                                   // The editor still shows rows of the old file, so it is closed,
                                   // while the widgets of this profile are refreshed.
                                   _host.close_recipe_editor(id);
                                   _host.refresh_recipe_widgets(name);
                               }});
}

// ---- Data logs ----------------------------------------------------------------------------------------

void RuntimeDataServices::check_data_logging_triggers(const std::string& tag, const Json& value) {
    _check_data_logging(tag, value, true);
}

void RuntimeDataServices::check_data_logging_start_value(const std::string& tag, const Json& value) {
    // Its triggers only: the file a log starts with is the one its Database File Tag is loaded with.
    _check_data_logging(tag, value, false);
}

// Finds the logs that name the tag, works out which of their fields it fills and steps each
// trigger. A rising edge starts the work; a falling edge of a log, get-data or cell trigger takes
// its acknowledge back. The usual exchange is: trigger on, work done, acknowledge on, trigger off,
// acknowledge off.
void RuntimeDataServices::_check_data_logging(const std::string& tag, const Json& value, bool switch_files) {
    if (tag.empty()) return;
    const Json& list = _host.data_logging_configs();
    if (!list.is_array() || list.empty()) return;
    // The value is judged once, at the first log that matches, and is the same for the logs after
    // it. Tags that trigger nothing skip the conversion.
    bool on = false, state_known = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const unsigned bits = matching_fields(list[i], tag, DATA_LOG_FIELD_NAMES, std::size(DATA_LOG_FIELD_NAMES));
        if (!bits) continue;
        if (!state_known) {
            on = trigger_state(value);
            state_known = true;
        }
        // The record is looked up again after each step: a nested write cannot move it, but the
        // list is the live one.
        const std::string id = record_id(list[i], "data_log_id");
        // The file is switched before the triggers are stepped, so a tag that also fills a trigger
        // field works on the new file. A log without a resolved path is not active and does not
        // switch.
        if (switch_files && (bits & F_DB_FILE) && path_of(_data_log_resolved_paths, id))
            apply_data_log_db_file_tag(list[i], value);
        if (i >= list.size()) return;
        if (bits & F_LOG) {
            // The step is taken whether or not the log is open, so the remembered state follows
            // the tag.
            const TriggerEdge e = step_trigger(_data_log_log_trigger_prev, id, on);
            if (e.fell) write_data_log_ack(list[i], "write_ack_tag", false);
            if (e.rose) {
                // A rise while the log is not active is spent.
                const std::string* path = path_of(_data_log_resolved_paths, id);
                if (path && !path->empty() && data_logger::is_open(*path)) {
                    // During a hold the other values of the pass may still be old, so only the id
                    // is kept, with false marking a data log. hold_rows writes the row after the
                    // last release.
                    if (_row_holds > 0) _held_rows.push_back({id, false});
                    else _log_record(list[i], *path);
                }
            }
        }
        if (i >= list.size()) return;
        // The bit is tested first so that step_trigger does not run for a log whose retrieve
        // trigger is another tag; it would record this tag's state under that log.
        if ((bits & F_RETRIEVE) && step_trigger(_data_log_retrieve_trigger_prev, id, on).rose)
            _host.open_data_log_viewer(list[i]);
        if (i >= list.size()) return;
        if (bits & F_GET_DATA) {
            const TriggerEdge e = step_trigger(_data_log_get_data_trigger_prev, id, on);
            if (e.fell) write_data_log_ack(list[i], "read_ack_tag", false);
            // The acknowledge goes on only after a recall that delivered its row. The recall
            // writes tags, so the index is tested again before list[i] is used.
            if (e.rose && perform_data_recall(list[i]) && i < list.size()) write_data_log_ack(list[i], "read_ack_tag", true);
        }
        if (i >= list.size()) return;
        if (bits & F_CELL_READ) {
            // Both cell triggers share one map, so the key holds the field name beside the id.
            // With the id alone, the state of the read trigger would overwrite that of the write
            // trigger.
            const TriggerEdge e = step_trigger(_data_log_cell_trigger_prev, std::pair(id, std::string("cell_read_trigger_tag")), on);
            if (e.fell) write_data_log_ack(list[i], "read_ack_tag", false);
            // The operation is only queued here, and its acknowledge is set by the queued job once
            // the cell has been read.
            if (e.rose) _post_cell_op(list[i], "read", "read_ack_tag");
        }
        if (i >= list.size()) return;
        if (bits & F_CELL_WRITE) {
            const TriggerEdge e =
                step_trigger(_data_log_cell_trigger_prev, std::pair(id, std::string("cell_write_trigger_tag")), on);
            if (e.fell) write_data_log_ack(list[i], "write_ack_tag", false);
            if (e.rose) _post_cell_op(list[i], "write", "write_ack_tag");
        }
    }
}

// Delays triggered rows until a group of values is complete. With holds nested twice, the count
// goes 1, 2; the first release brings it to 1 and writes nothing, the second brings it to 0 and
// writes the rows.
void RuntimeDataServices::hold_rows(bool held) {
    // Holds nest: the start-up's read holds rows until its values are in, and each pass of
    // values it applies holds them too.
    if (held) {
        ++_row_holds;
        return;
    }
    // A release without a matching hold leaves the count at 0, so it cannot cancel a later hold.
    if (_row_holds > 0) --_row_holds;
    if (_row_holds > 0) return;
    // The values of the pass are all in: each row held back is written now, if its log or profile
    // is still active.
    std::vector<HeldRow> rows;
    // The list is emptied before the rows are written. Writing sets acknowledge tags, which may
    // cause new holds and new rows, and those must not change the list being walked.
    rows.swap(_held_rows);
    // Rows are written in the order in which they were triggered, with the tag values of this
    // moment. An id held twice gives two writes.
    for (const HeldRow& row : rows) {
        if (row.recipe) {
            // The record and its path are looked up afresh, because the record may have been
            // deleted or moved to another file while the row waited.
            const Json* record = recipe_by_id(row.id);
            const std::string* path = path_of(_host.recipe_resolved_paths(), row.id);
            if (record && path && !path->empty() && recipe_db::is_open(*path)) _save_recipe_from_trigger(*record, *path);
        } else {
            const Json* record = data_log_by_id(row.id);
            const std::string* path = path_of(_data_log_resolved_paths, row.id);
            if (record && path && !path->empty() && data_logger::is_open(*path)) _log_record(*record, *path);
        }
    }
}

// The job carries copies of the id, the operation and the acknowledge field, because the record
// passed in may be gone by the time it runs.
void RuntimeDataServices::_post_cell_op(const Json& log, const char* op, const char* ack_key) {
    // The operation runs outside this collection pass, with the tag values of that moment, on the
    // record as it is then.
    const std::string id = record_id(log, "data_log_id");
    const std::string label = std::string(op) == "read" ? "Read Cell" : "Write Cell";
    _host.post([this, id, op = std::string(op), ack = std::string(ack_key), label] {
        const Json* record = data_log_by_id(id);
        if (!record) {
            log_area().warning("Data Log {}: {} dropped, the log was deleted", id, label);
            return;
        }
        // The operation may write a tag or refresh a view, so the record is looked up once more
        // before its acknowledge is set. A failed operation leaves the acknowledge off.
        if (perform_data_log_cell_op(*record, op)) {
            if (const Json* again = data_log_by_id(id)) write_data_log_ack(*again, ack, true);
        }
    });
}

// Builds one row from the cached values of the log's tags and stores it. A failed write is logged
// and shown, and the acknowledge stays off, so the other side can tell a stored row from a lost
// one.
void RuntimeDataServices::_log_record(const Json& log, const std::string& path) {
    const auto& cache = _host.tag_values();
    const auto decimals_it = log.find("tag_decimals");
    const Json* decimals = decimals_it != log.end() && decimals_it->is_object() ? &*decimals_it : nullptr;
    Json record = Json::object();
    for (const std::string& name : text_list(log, "tags")) {
        // A tag without a known value is logged as null, so the row still has a member for each
        // listed tag.
        Json v = cached_or_null(cache, name);
        // Decimals are kept per tag name; a tag without an entry is stored with its value as
        // cached.
        if (decimals && !v.is_null()) {
            const auto d = decimals->find(name);
            if (d != decimals->end()) v = format_decimals(v, *d);
        }
        record[name] = std::move(v);
    }
    if (const std::string error = store_error([&] { data_logger::log_values(path, record, record_text(log, "unique_tag")); });
        !error.empty()) {
        log_area().error("{}: write to {} failed: {}", heading(log), py_repr_str(path), error);
        _host.status_message(heading(log) + ": write failed" + EM + error, 5000);
        return;
    }
    // Set only after the store has returned without an error, so the acknowledge stands for a
    // written row.
    write_data_log_ack(log, "write_ack_tag", true);
    _host.status_message(heading(log) + " logged", 1500);
}

// Reads the row whose unique tag has its current value and writes the stored columns back to the
// tags of the same names. True means the row was found and sent out; the caller sets the Read ACK
// on it.
bool RuntimeDataServices::perform_data_recall(const Json& log) {
    const std::string id = record_id(log, "data_log_id");
    const std::string* p = path_of(_data_log_resolved_paths, id);
    // A copy, because the pointer leads into a map that a file switch may change.
    const std::string path = p ? *p : std::string();
    const std::string unique = record_text(log, "unique_tag");
    if (unique.empty() || path.empty() || !data_logger::is_open(path)) {
        _host.status_message(heading(log) + " is not active", 3000);
        return false;
    }
    const auto& cache = _host.tag_values();
    const auto key_it = cache.find(unique);
    // A key tag that has no entry in the cache stops the recall with its own message, before the
    // database is asked.
    if (key_it == cache.end()) {
        _host.status_message("Get Data: " + services_quoted(unique) + " has no known value yet", 3000);
        return false;
    }
    const Json key = key_it->second;
    Json row;
    try {
        row = data_logger::fetch_by_key(path, unique, key);
    } catch (const SqliteError& e) {
        log_area().error("{}: read from {} failed: {}", heading(log), py_repr_str(path), e.what());
        _host.status_message(std::string("Get Data: read failed") + EM + e.what(), 5000);
        return false;
    }
    // A row that is not an object is how a missing record shows, which is not an error of the
    // database.
    if (!row.is_object()) {
        _host.status_message("Get Data: no record found for " + unique + " = " + services_quoted(message_text(key)), 3000);
        return false;
    }
    // The heading is built before the tags are written, so the closing message no longer needs the
    // record.
    const std::string head = heading(log);
    for (const auto& [column, stored] : row.items()) {
        // The row number and the time stamp are columns of the log, and the key tag already holds
        // the value that chose the row, so none of them is written back.
        if (column == "id" || column == "logged_at" || column == unique) continue;
        _host.widget_write(column, stored);
    }
    _host.status_message(head + " retrieved", 1500);
    return true;
}

// Turns what the operator or the PLC entered into a real column name, trying the exact name, then
// the name without regard to case, then the tag descriptions. With a column T1 described as
// "Oven", both "t1" and "oven" give T1. The empty text means no match.
std::string RuntimeDataServices::resolve_data_log_cell_column(const Json& log, const std::string& path, const Json& raw) {
    const std::string raw_text = raw.is_null() ? std::string() : value_to_text(raw);
    // Blanks go first, then NUL characters at the ends, so "Temp" followed by padding NULs still
    // matches. The length 1 is spelled out because a view made from the literal alone would end
    // before the NUL and be empty.
    const std::string text(py_strip(py_strip(raw_text), std::string_view("\0", 1)));
    if (text.empty()) return {};
    std::vector<std::string> candidates = data_logger::column_names(path);
    // Lets the time stamp be named like a tag column; perform_data_log_cell_op allows it for
    // reading and refuses it for writing.
    candidates.emplace_back("logged_at");
    for (const std::string& c : candidates)
        if (c == text) return c;
    // An exact match has been tried before this, so two columns that differ only in case can both
    // be reached by their exact names. Otherwise the first in column order wins.
    const std::string low = py_lower(text);
    for (const std::string& c : candidates)
        if (py_lower(c) == low) return c;
    const auto d = log.find("tag_descriptions");
    if (d != log.end() && d->is_object())
        for (const auto& [tag, description] : d->items()) {
            // A description counts only if its tag is a column of this file, since the name
            // returned goes into a database call.
            if (std::find(candidates.begin(), candidates.end(), tag) == candidates.end()) continue;
            const std::string desc = description.is_null() ? std::string("None") : value_to_text(description);
            if (py_lower(py_strip(desc)) == low) return tag;
        }
    return {};
}

// Reads or writes the one cell picked by the row id tag and the column tag. It returns true only
// when the cell was handled, and leaves the acknowledge to _post_cell_op. Each refusal has its own
// status message.
bool RuntimeDataServices::perform_data_log_cell_op(const Json& log, const std::string& op) {
    const std::string label = op == "read" ? "Read Cell" : "Write Cell";
    const std::string id = record_id(log, "data_log_id");
    const std::string* p = path_of(_data_log_resolved_paths, id);
    const std::string path = p ? *p : std::string();
    const std::string name = record_text(log, "name");
    const std::string unique = record_text(log, "unique_tag");
    const std::string id_tag = trimmed_field(log, "cell_id_tag");
    const std::string column_tag = trimmed_field(log, "cell_column_tag");
    const std::string value_tag = trimmed_field(log, "cell_value_tag");
    if (path.empty() || !data_logger::is_open(path)) {
        _host.status_message(heading(log) + " is not active", 3000);
        return false;
    }
    // The row is found through the unique tag's column, so a log without one has no addressable
    // cells, even if the three cell tags are set.
    if (unique.empty() || id_tag.empty() || column_tag.empty() || value_tag.empty()) {
        _host.status_message(label + ": Data Log " + services_quoted(name) + " needs a Unique tag plus Row ID, Column and Value tags",
                             5000);
        return false;
    }
    const auto& cache = _host.tag_values();
    // The key is copied, so the messages after the tag write still name the row that was asked
    // for.
    const Json key = cached_or_null(cache, id_tag);
    // Only null and blank text count as no row id; the number 0 is a valid one.
    if (key.is_null() || py_strip(value_to_text(key)).empty()) {
        _host.status_message(label + ": " + services_quoted(id_tag) + " has no Row ID value", 3000);
        return false;
    }
    const Json column_raw = cached_or_null(cache, column_tag);
    const std::string column = resolve_data_log_cell_column(log, path, column_raw);
    if (column.empty()) {
        _host.status_message(label + ": no column " + services_quoted(message_text(column_raw)) + " in Data Log " + services_quoted(name), 4000);
        return false;
    }
    const std::string key_text = message_text(key);
    try {
        if (op == "read") {
            // found tells a missing row from an existing row whose cell is empty: the first ends
            // in a message, the second is handled below.
            auto [found, stored] = data_logger::fetch_cell(path, unique, key, column);
            if (!found) {
                _host.status_message("Read Cell: no record found for " + unique + " = " + services_quoted(key_text), 3000);
                return false;
            }
            Json out = stored;
            // An empty cell still has to give the value tag something of its type: a REAL tag
            // receives 0 and a tag of a type outside the list receives empty text.
            if (out.is_null() || (out.is_string() && out.get_ref<const std::string&>().empty())) {
                const std::string type = py_upper(_host.tag_data_type(value_tag));
                static const char* const numeric[] = {"BOOL", "INT", "DINT", "SINT", "LINT", "TIME", "REAL", "LREAL"};
                bool is_numeric = false;
                for (const char* t : numeric) is_numeric = is_numeric || type == t;
                out = is_numeric ? Json(0) : Json("");
            }
            _host.widget_write(value_tag, out);
            _host.status_message("Read Cell: " + column + " @ " + key_text + " = " + services_quoted(message_text(out)), 2000);
            return true;
        }
        // Changing the key would turn the row into another record, and the time stamp says when it
        // was logged. Both can still be read.
        if (column == "logged_at" || column == unique) {
            _host.status_message("Write Cell: " + services_quoted(column) + " is read-only", 4000);
            return false;
        }
        Json v = cached_or_null(cache, value_tag);
        const auto d = log.find("tag_decimals");
        if (!v.is_null() && d != log.end() && d->is_object()) {
            // The decimals are those of the target column, not of the tag that supplies the value,
            // so the cell is written with the same precision as a logged row.
            const auto entry = d->find(column);
            if (entry != d->end() && !entry->is_null()) v = format_decimals(v, *entry);
        }
        // False means that no row has this key, so the viewer is not refreshed and the acknowledge
        // stays off.
        if (!data_logger::update_cell(path, unique, key, column, v)) {
            _host.status_message("Write Cell: no record found for " + unique + " = " + services_quoted(key_text), 3000);
            return false;
        }
        _host.refresh_data_log_viewer(id);
        _host.status_message("Write Cell: " + column + " @ " + key_text + " = " + services_quoted(message_text(v)), 2000);
        return true;
    } catch (const SqliteError& e) {
        // The full detail, with column and key, goes to the log, while the operator sees the
        // operation and the error text.
        log_area().error("{}: {} ({} @ {}) failed: {}", heading(log), label, column, key_literal(key), e.what());
        _host.status_message(label + ": database error" + EM + e.what(), 5000);
        return false;
    }
}

// ---- Recipes ---------------------------------------------------------------------------------------------

void RuntimeDataServices::check_recipe_triggers(const std::string& tag, const Json& value) {
    if (tag.empty()) return;
    const Json& list = _host.recipes();
    if (!list.is_array() || list.empty()) return;
    // A reference to the host's live map, so a file switched for this recipe is already seen by
    // the save and load steps below.
    auto& paths = _host.recipe_resolved_paths();
    bool on = false, state_known = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const unsigned bits = matching_fields(list[i], tag, RECIPE_FIELD_NAMES, std::size(RECIPE_FIELD_NAMES));
        if (!bits) continue;
        if (!state_known) {
            on = trigger_state(value);
            state_known = true;
        }
        // The id is copied at the start, as the key for the path and trigger maps in the steps
        // that follow.
        const std::string id = record_id(list[i], "recipe_id");
        if ((bits & F_DB_FILE) && path_of(paths, id)) apply_recipe_db_file_tag(list[i], value);
        if (i >= list.size()) return;
        if (bits & F_SAVE) {
            const TriggerEdge e = step_trigger(_recipe_save_trigger_prev, id, on);
            // A save answers through the Write ACK and a load through the Read ACK; each is taken
            // back when its own trigger falls.
            if (e.fell) write_data_log_ack(list[i], "write_ack_tag", false);
            if (e.rose) {
                // Looked up after the possible file switch, so a tag that names both the file and
                // the save trigger saves into the new file.
                const std::string* path = path_of(paths, id);
                if (path && !path->empty() && recipe_db::is_open(*path)) {
                    // True marks the held row as a recipe, which sends it through
                    // _save_recipe_from_trigger when the hold ends.
                    if (_row_holds > 0) _held_rows.push_back({id, true});
                    else _save_recipe_from_trigger(list[i], *path);
                }
            }
        }
        if (i >= list.size()) return;
        if (bits & F_LOAD) {
            const TriggerEdge e = step_trigger(_recipe_load_trigger_prev, id, on);
            if (e.fell) write_data_log_ack(list[i], "read_ack_tag", false);
            if (e.rose) {
                const std::string unique = record_text(list[i], "unique_tag");
                // A profile without a key tag and a key tag without a value both give null. The
                // rise is then spent without a load, and the trigger has to fall and rise again.
                const Json key = unique.empty() ? Json() : cached_or_null(_host.tag_values(), unique);
                if (!key.is_null()) {
                    _host.update_recipe_widget_status(record_text(list[i], "name"),
                                                      "Loading " + services_quoted(message_text(key)) + "\xE2\x80\xA6");
                    // The load writes tags and may change the list, so the index is tested before
                    // the acknowledge is set.
                    if (perform_recipe_load(list[i], key) && i < list.size()) write_data_log_ack(list[i], "read_ack_tag", true);
                }
            }
        }
        if (i >= list.size()) return;
        if ((bits & F_EDIT) && step_trigger(_recipe_edit_trigger_prev, id, on).rose) _host.open_recipe_editor(list[i], false);
    }
}

// Saves the current tag values as one recipe row under the key tag's value. The Write ACK and the
// "saved" message follow only a row that was really written; the other outcomes that say why also
// set the widget's status.
void RuntimeDataServices::_save_recipe_from_trigger(const Json& recipe, const std::string& path) {
    const auto& cache = _host.tag_values();
    Json values = Json::object();
    for (const std::string& t : text_list(recipe, "tags")) values[t] = cached_or_null(cache, t);
    const std::string unique = record_text(recipe, "unique_tag");
    // The key tag need not be among the listed tags, so it is added here; if it is listed, the
    // same cached value is set again.
    if (!unique.empty()) values[unique] = cached_or_null(cache, unique);
    const std::string name = record_text(recipe, "name");
    // A key never read would file the recipe under whatever stood in for it, over another one.
    if (!unique.empty() && (values[unique].is_null() || values[unique] == Json(""))) {
        const std::string why = "not saved: its key tag " + services_quoted(unique) + " has no value";
        recipe_area().warning("Recipe \"{}\": {}", name, why);
        _host.status_message(recipe_heading(recipe) + ": " + why, 5000);
        _host.update_recipe_widget_status(name, "Save failed");
        return;
    }
    bool saved = false;
    if (const std::string error = store_error([&] { saved = recipe_db::save_values(path, values, unique); });
        !error.empty()) {
        recipe_area().error("Recipe \"{}\": save to {} failed: {}", name, py_repr_str(path), error);
        _host.status_message(recipe_heading(recipe) + ": save failed" + EM + error, 5000);
        _host.update_recipe_widget_status(name, "Save failed");
        return;
    }
    // The store can also report that nothing was saved without raising an error. That case ends
    // without an acknowledge.
    if (!saved) return;
    write_data_log_ack(recipe, "write_ack_tag", true);
    _host.status_message(recipe_heading(recipe) + " saved", 1500);
    // A profile without a key tag has no key to show, so its widget reads plain "Saved".
    const Json key = unique.empty() ? Json() : values[unique];
    _host.update_recipe_widget_status(name, is_truthy(key) ? "Saved " + services_quoted(message_text(key)) : std::string("Saved"));
}

// Loads one recipe in three passes over its row: check the values, check the links, write the
// tags. Nothing goes out before both checks have passed for the whole row. The acknowledge is left
// to the caller, so a load requested from a widget sets none.
bool RuntimeDataServices::perform_recipe_load(const Json& recipe, const Json& key) {
    const std::string id = record_id(recipe, "recipe_id");
    const std::string* p = path_of(_host.recipe_resolved_paths(), id);
    const std::string path = p ? *p : std::string();
    const std::string unique = record_text(recipe, "unique_tag");
    // The names, the path and the id are copied first, so the messages after the tag writes do not
    // depend on the record.
    const std::string name = record_text(recipe, "name");
    if (unique.empty() || path.empty() || !recipe_db::is_open(path)) {
        _host.status_message(recipe_heading(recipe) + " is not active", 3000);
        _host.update_recipe_widget_status(name, "Not active");
        return false;
    }
    Json row;
    if (const std::string error = store_error([&] { row = recipe_db::fetch_by_key(path, unique, key); }); !error.empty()) {
        recipe_area().error("Recipe \"{}\": load from {} failed: {}", name, py_repr_str(path), error);
        _host.status_message(recipe_heading(recipe) + ": load failed" + EM + error, 5000);
        _host.update_recipe_widget_status(name, "Load failed");
        return false;
    }
    const std::string key_text = message_text(key);
    // No row for this key is an ordinary outcome: the operator is told and no tag changes.
    if (!row.is_object()) {
        _host.status_message(recipe_heading(recipe) + ": no recipe found for " + unique + " = " + services_quoted(key_text), 3000);
        _host.update_recipe_widget_status(name, "No recipe for " + services_quoted(key_text));
        return false;
    }
    // The whole recipe is checked before its first value goes out: a cell its tag's type cannot
    // take would leave the machine with half a recipe.
    for (const auto& [column, stored] : row.items()) {
        // These two columns are not written by the last pass, so they need no check. The three
        // loops must skip the same columns, or a column could be written unchecked.
        if (column == "_recipe_row_id" || column == unique) continue;
        const std::string type = _host.tag_data_type(column);
        const CellFit fit = cell_fit_for_tag(type, stored);
        // A value of the tag's type may still be more than its address holds (a DINT on one
        // 16-bit register): the device would refuse it part way through the recipe.
        const std::optional<std::string> refused = fit == CellFit::Ok ? _host.tag_write_refusal(column, stored) : std::nullopt;
        if (fit == CellFit::Ok && !refused) continue;
        std::string cell;
        // The length is tested first because its message names the size and leaves out the text.
        // refused can be set only when fit is Ok, so it does not hide another reason.
        if (fit == CellFit::TooLong) {
            cell = "the value of " + services_quoted(column) + " is " + std::to_string(text_bytes(stored)) +
                   " bytes long, longer than the " + std::to_string(MAX_WRITTEN_TEXT_BYTES) + " bytes a tag takes";
        } else if (refused) {
            cell = "the value " + services_quoted(message_text(stored)) + " of " + services_quoted(column) +
                   " does not fit its address (" + *refused + ")";
        } else if (fit == CellFit::Empty) {
            cell = "the cell of " + services_quoted(column) + " is empty, not " + type_with_article(type) + " value";
        } else {
            cell = "the value " + services_quoted(message_text(stored)) + " of " + services_quoted(column);
            if (fit == CellFit::NotOfType) {
                cell += " is not " + type_with_article(type) + " value";
            } else {
                // A TIME value is described with the limits of DINT, a signed 32-bit integer,
                // while the message still names the tag's own type.
                const std::optional<TypeRange> range = type_range(upper_ascii(type) == "TIME" ? "DINT" : upper_ascii(type));
                cell += " is outside the " + type + " range";
                if (range) cell += " " + value_to_text(range->min_value()) + ".." + value_to_text(range->max_value());
            }
        }
        // The first cell that does not fit ends the load, so the message names one column even if
        // several are wrong.
        const std::string why = "not loaded: " + cell + "; nothing was written";
        recipe_area().warning("Recipe \"{}\" ({} = {}): {}", name, unique, key_text, why);
        _host.status_message(recipe_heading(recipe) + ": " + why, 5000);
        _host.update_recipe_widget_status(name, "Load failed");
        return false;
    }
    // A tag whose link is down would refuse its value while the others went out: half a recipe.
    for (const auto& [column, stored] : row.items()) {
        if (column == "_recipe_row_id" || column == unique) continue;
        // Asked for every column before the first write, since one value sent out cannot be taken
        // back when a later link turns out to be down.
        const std::optional<std::string> down = _host.tag_link_down(column);
        if (!down) continue;
        const std::string why = "not loaded: " + *down + " (for " + services_quoted(column) + "); nothing was written";
        recipe_area().warning("Recipe \"{}\" ({} = {}): {}", name, unique, key_text, why);
        _host.status_message(recipe_heading(recipe) + ": " + why, 5000);
        _host.update_recipe_widget_status(name, "Load failed");
        return false;
    }
    // The row is a local copy, so tag writes that lead back into the checks cannot change what is
    // still to be written.
    for (const auto& [column, stored] : row.items()) {
        if (column == "_recipe_row_id" || column == unique) continue;
        _host.widget_write(column, stored);
    }
    _host.status_message("Recipe " + services_quoted(name) + " loaded", 1500);
    _host.update_recipe_widget_status(name, "Loaded " + services_quoted(key_text));
    return true;
}

// Saves from a widget, with the key typed by the operator in place of the key tag's value. No
// acknowledge tag is written, because no trigger asked for this save.
void RuntimeDataServices::on_recipe_save_requested(const std::string& profile_name, const std::string& uid) {
    const Json* recipe = recipe_by_name(profile_name);
    // An unknown profile or an empty key ends the request without a message.
    if (!recipe || uid.empty()) return;
    const std::string* p = path_of(_host.recipe_resolved_paths(), record_id(*recipe, "recipe_id"));
    const std::string path = p ? *p : std::string();
    if (path.empty() || !recipe_db::is_open(path)) {
        _host.status_message("Recipe " + services_quoted(profile_name) + " is not active", 3000);
        return;
    }
    const auto& cache = _host.tag_values();
    Json values = Json::object();
    for (const std::string& t : text_list(*recipe, "tags")) values[t] = cached_or_null(cache, t);
    const std::string unique = record_text(*recipe, "unique_tag");
    // Set after the listed tags, so it replaces the cached value if the key tag is one of them.
    // The key is stored as text here, while a triggered save stores the cached value.
    if (!unique.empty()) values[unique] = uid;
    // A failing write is reported like the PLC's save, and "saved" is said only of a written row.
    bool saved = false;
    if (const std::string error = store_error([&] { saved = recipe_db::save_values(path, values, unique); });
        !error.empty()) {
        recipe_area().error("Recipe \"{}\": save to {} failed: {}", profile_name, py_repr_str(path), error);
        _host.status_message("Recipe " + services_quoted(profile_name) + ": save failed" + EM + error, 5000);
        return;
    }
    if (saved) _host.status_message("Recipe " + services_quoted(uid) + " saved to " + services_quoted(profile_name), 1500);
}

// Shares the checks and messages of a triggered load; the key is passed as text, and the result is
// not needed because there is no acknowledge to set.
void RuntimeDataServices::on_recipe_load_requested(const std::string& profile_name, const std::string& uid) {
    const Json* recipe = recipe_by_name(profile_name);
    if (!recipe || uid.empty()) return;
    perform_recipe_load(*recipe, uid);
}

// ---- Lifecycle --------------------------------------------------------------------------------------------

void RuntimeDataServices::reset_trigger_state() {
    // Forgets the last state of every trigger, so the next value of each is stepped without a
    // previous one. The paths and the remembered file names are left alone.
    _data_log_log_trigger_prev.clear();
    _data_log_retrieve_trigger_prev.clear();
    _data_log_get_data_trigger_prev.clear();
    _data_log_cell_trigger_prev.clear();
    _recipe_save_trigger_prev.clear();
    _recipe_load_trigger_prev.clear();
    _recipe_edit_trigger_prev.clear();
}

// Ends the databases of a run. The path maps are emptied together with the files, because an entry
// there is what makes a record count as active.
void RuntimeDataServices::close_run_databases() {
    data_logger::close_database();
    recipe_db::close_database();
    _data_log_resolved_paths.clear();
    _host.recipe_resolved_paths().clear();
    _data_log_db_file_last.clear();
    // Without this, a file tag that repeats its last name in the next run would be taken for a
    // resend and ignored.
    _recipe_db_file_last.clear();
}

// Opens the files of the enabled logs and recipes that have tags. One file that fails adds a
// warning and is left out, while the others still open, so a run can start with part of its
// databases.
void RuntimeDataServices::open_run_databases(std::vector<std::pair<std::string, std::string>>& warnings) {
    // Entries of an earlier run are dropped first; a record that has since been disabled would
    // otherwise still count as active.
    _host.recipe_resolved_paths().clear();
    _data_log_resolved_paths.clear();
    _data_log_db_file_last.clear();
    _recipe_db_file_last.clear();
    const Json& logs = _host.data_logging_configs();
    if (logs.is_array())
        for (const Json& log : logs) {
            const std::vector<std::string> tags = text_list(log, "tags");
            if (!record_enabled(log) || tags.empty()) continue;
            const std::string path = resolve_data_log_db_path(log);
            // An empty path is reported to the operator as a project not yet saved, and the log
            // stays out of the path map.
            if (path.empty()) {
                _host.status_message(heading(log) + " disabled: save the project first", 4000);
                continue;
            }
            try {
                data_logger::open_database(path, tags, record_text(log, "unique_tag"));
            } catch (const std::exception& e) {
                warnings.emplace_back("Data Logging", visible_name(record_text(log, "name") + ": " + e.what()));
                continue;
            }
            // Entered only after a successful open, so a log that failed is skipped by file
            // switches and by its log trigger.
            _data_log_resolved_paths[record_id(log, "data_log_id")] = path;
            _tell_kept_elsewhere(log_area(), heading(log), path);
        }
    const Json& recipes = _host.recipes();
    if (!recipes.is_array()) return;
    // Profiles sharing one file with different Recipe ID tags re-mark each other's unique index.
    std::map<std::string, std::pair<std::string, std::string>> unique_of_file;  // path: (profile, unique tag)
    // Files already warned about, so that a file shared by many profiles gives one warning.
    std::vector<std::string> shared_warned;
    for (const Json& recipe : recipes) {
        const std::vector<std::string> tags = text_list(recipe, "tags");
        if (!record_enabled(recipe) || tags.empty()) continue;
        const std::string path = resolve_recipe_db_path(recipe);
        const std::string name = record_text(recipe, "name");
        if (path.empty()) {
            _host.status_message(recipe_heading(recipe) + " disabled: save the project first", 4000);
            continue;
        }
        const std::string unique = record_text(recipe, "unique_tag");
        // The map is searched entry by entry instead of by key, because two different spellings
        // may mean the same file.
        for (const auto& [other_path, owner] : unique_of_file) {
            if (owner.second == unique || !same_side_file(other_path, path)) continue;
            // Take profiles A, B and C on one path with the unique tags id, code and no. A is
            // entered as the owner, B differs and causes the warning, and C differs as well but
            // finds the file already in the list.
            if (std::find(shared_warned.begin(), shared_warned.end(), other_path) != shared_warned.end()) continue;
            shared_warned.push_back(other_path);
            warnings.emplace_back("Recipe", "Recipe " + services_quoted(owner.first) + " and Recipe " + services_quoted(name) +
                                                " share the database file " + py_repr_str(path) +
                                                " with different Recipe ID tags (" + services_quoted(owner.second) + " and " +
                                                services_quoted(unique) + "): each one rebuilds the other's unique index.");
        }
        // try_emplace keeps the first profile as the owner of a path. It is entered before the
        // open, so a profile whose file fails to open still takes part in the comparison.
        unique_of_file.try_emplace(path, name, unique);
        try {
            recipe_db::open_database(path, tags, unique);
        } catch (const std::exception& e) {
            warnings.emplace_back("Recipe", visible_name(name + ": " + e.what()));
            continue;
        }
        // As with data logs, the entry marks the recipe as active, so it follows the successful
        // open.
        _host.recipe_resolved_paths()[record_id(recipe, "recipe_id")] = path;
        _tell_kept_elsewhere(recipe_area(), recipe_heading(recipe), path);
    }
}

void RuntimeDataServices::_tell_kept_elsewhere(Logger& area, const std::string& heading, const std::string& path) const {
    // A file that could not be kept beside the project is not moved silently: the user finds it.
    const SideFiles files = _host.side_files();
    // The note is written only for a saved project whose data directory is not the project folder,
    // and only if this file lies in the fallback directory. A database configured elsewhere on
    // purpose is not mentioned.
    if (!files.saved() || files.data_dir() == files.project_folder() || !side_path_inside(path, files.fallback_dir)) return;
    area.info("{}: the project's folder cannot be written; its database is kept in {}", heading, py_repr_str(path));
}

}  // namespace velquor
