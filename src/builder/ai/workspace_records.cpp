// Recipes, data logs and to-do marking on the workspace's copy. These edits touch no logic, so
// no compile check follows; every check comes before the first change.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/utf8.h"
#include "builder/ai/fnmatch.h"
#include "builder/ai/workspace.h"

namespace velquor::ai_builder {

// Wider than the rule in check_record_name, since a hyphen is allowed after the first character:
// "Line-2" passes here and is refused there. The whole text must match, so an empty one fails.
bool is_record_name(std::string_view text) {
    static const PyRegex NAME(R"([A-Za-z_][\w-]*)");
    try {
        return NAME.fullmatch(text).has_value();
    } catch (const Utf8Error&) {
        // Text that is not valid UTF-8 is answered with "no" instead of an exception, so callers
        // need no handler for it.
        return false;
    }
}

namespace {

// Keeps the order and any duplicates; _expand drops repeats itself, while add_data_log takes the
// list as it comes.
std::vector<std::string> text_list(const Json& value, std::string_view what) {
    if (!value.is_array()) throw BadInputError(std::string(what) + " must be a list of tag names");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const Json& v : value) out.push_back(text_of(v, what));
    return out;
}

// Lets callers read a list that the project may not have yet, without adding the key. The result
// refers into `p` when the list exists, so it must not be held across a change to that list. A
// value of another type is refused rather than read as empty.
const Json& optional_records(const Json& p, std::string_view key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json none = Json::array();
    const Json* v = find(p, key);
    if (!v || v->is_null()) return none;
    if (!v->is_array()) throw BadInputError(std::string(key) + " must be a list");
    return *v;
}

constexpr std::size_t RECORD_NAME_MAX = 64;

// Names Windows keeps for devices, with any extension: "CON.db" opens the console, not a file.
// The serial and printer ports take a digit, or one of the superscripts ¹, ² and ³.
bool windows_device_name(const std::string& name) {
    // Upper case first, so "con" and "Con" are caught like "CON". The name arrives without its
    // extension; ".db" is added elsewhere.
    const std::string upper = py_upper(name);
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL"})
        if (upper == reserved) return true;
    // rfind with position 0 looks only at the start of the text, so this asks whether the name
    // begins with COM or LPT.
    if (upper.rfind("COM", 0) != 0 && upper.rfind("LPT", 0) != 0) return false;
    // What follows the three letters decides: "COM1" leaves "1" and is reserved, while "COM10"
    // leaves "10" and "COMPRESSOR" leaves "PRESSOR", and both are allowed.
    const std::string port = upper.substr(3);
    if (port.size() == 1) return port[0] >= '0' && port[0] <= '9';
    // A superscript digit takes two bytes in UTF-8, so the one-byte test above cannot see it and
    // it is compared as a string.
    return port == "\u00b9" || port == "\u00b2" || port == "\u00b3";
}

// The record's name makes its trigger tags ("Recipe_<name>_Save_Trigger") and its database file
// (<name>.db), so it follows the tag list's rule for a plain name and is a file name that both
// Windows and Linux take: no folder, no drive, no device name, no overlong name. One name per
// kind: two profiles would put two column sets in one database, and files differ only in letter
// case on Windows, so the check does too.
void check_record_name(const std::string& name, const Json& records, const char* kind) {
    static const PyRegex NAME(R"([A-Za-z_]\w*)");
    // Stays false when the match throws on invalid UTF-8, so such a name gets the same refusal as
    // any other that is no identifier.
    bool plain = false;
    try {
        plain = NAME.fullmatch(name).has_value();
    } catch (const Utf8Error&) {
    }
    std::size_t chars = 0;
    // Counts characters, not bytes: in UTF-8 each byte after a character's first has the form
    // 10xxxxxx and is skipped. "é" is C3 A9; C3 counts and A9 does not, which gives 1.
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    if (!plain || chars > RECORD_NAME_MAX)
        throw ToolError(std::string(kind) + " name must be an identifier (letters, digits and _) of at most " +
                        std::to_string(RECORD_NAME_MAX) + " characters.");
    if (windows_device_name(name))
        throw ToolError(std::string(kind) + " name " + name +
                        " is a Windows device name (CON, PRN, AUX, NUL, COM0-9, COM\u00b9-\u00b3, LPT0-9, LPT\u00b9-\u00b3): choose another.");
    // Compared in lower case on both sides, so a new "Batch" is refused when a record already uses
    // "batch.db". The name is compared as well, for a record whose database path does not follow
    // from its name.
    const std::string db = py_lower(name + ".db");
    for (const Json& r : records) {
        // A record whose path or name is missing or not text cannot collide on that field and is
        // passed over without an error.
        const Json* other = find(r, "db_path");
        const Json* other_name = find(r, "name");
        const bool same_db = other && other->is_string() && py_lower(other->get<std::string>()) == db;
        const bool same_name = other_name && other_name->is_string() && other_name->get<std::string>() == name;
        if (same_db || same_name) throw ToolError(std::string(kind) + " " + name + " exists.");
    }
}

}  // namespace

// Turns a mix of names and shell patterns into one list without repeats, in the order of the
// entries; the matches of a pattern come in tag-list order. Plain names are not checked here, so
// the caller has to do it, as add_recipe does.
std::vector<std::string> Workspace::_expand(const Json& names_in) const {
    const std::vector<std::string> names = text_list(names_in, "tags");
    std::vector<std::string> candidates;
    for (const Json& t : need(p, "tags")) {
        const Json* d = find(t, "device_id");
        // Tags that belong to a device are kept out of the patterns' reach. Naming one in full
        // still works, because plain entries do not go through this list.
        if (d && is_truthy(*d)) continue;
        candidates.push_back(text_of(need(t, "name"), "name"));
    }
    std::vector<std::vector<char32_t>> candidate_points;
    std::vector<std::string> out;
    std::unordered_set<std::string> have;
    for (const std::string& entry : names) {
        // Only * and ? make an entry a pattern, so a name with an index such as "Ops[1]" is taken
        // literally.
        if (entry.find_first_of("*?") == std::string::npos) {
            if (have.insert(entry).second) out.push_back(entry);
            continue;
        }
        // Converted at the first pattern and reused for later ones, so a list of plain names costs
        // nothing here. The entries stay parallel to `candidates`, which the shared index below
        // relies on.
        if (candidate_points.empty())
            for (const std::string& c : candidates) candidate_points.push_back(code_points(c));
        const ShellPattern pattern(entry);
        bool any = false;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!pattern.matches(candidate_points[i])) continue;
            // Set before the duplicate test, so a pattern whose matches are all listed already is
            // not reported as matching nothing. With the tags Mix.Speed and Mix.Temp, the entries
            // "Mix.Speed" and "Mix.*" give Mix.Speed, Mix.Temp.
            any = true;
            if (have.insert(candidates[i]).second) out.push_back(candidates[i]);
        }
        if (!any) throw ToolError("Pattern " + entry + " matches no tag.");
    }
    return out;
}

// Adds the recipe together with the three BOOL tags that trigger it. The values and the unique tag
// must exist beforehand; the trigger tags are created when missing.
std::string Workspace::add_recipe(const Json& name_in, const Json& tags_in, const Json& unique_in) {
    const std::string name = text_of(name_in, "name");
    const std::string unique = text_of(unique_in, "unique_tag");
    check_record_name(name, optional_records(p, "recipes"), "Recipe");
    // 1., 2.
    const std::vector<std::string> tags = _expand(tags_in);
    // Needed for the plain names, which _expand passes on unchecked.
    for (const std::string& t : tags)
        if (!_tag_exists(t)) throw ToolError("Recipe tag " + t + " does not exist.");
    // There is no exemption for an empty text here, unlike the ack tag of a data log, which may be
    // left out.
    if (!_tag_exists(unique)) throw ToolError("Recipe tag " + unique + " does not exist.");
    // 3.
    const std::int64_t id = next_id(optional_records(p, "recipes"), "recipe_id");
    // 4., 5. Trigger tags; one that exists already is used as it is.
    std::vector<std::string> triggers;
    // The order matters: positions 0, 1 and 2 are stored below as the save, load and edit trigger.
    // For "Batch" the first is Recipe_Batch_Save_Trigger.
    for (const char* action : {"Save", "Load", "Edit"}) triggers.push_back("Recipe_" + name + "_" + action + "_Trigger");
    {
        // One index serves all three names although the loop adds tags, because the names differ
        // from each other. The block ends its life before the changed list is indexed again.
        const TagIndex existing = _tags();
        for (const std::string& t : triggers) {
            if (existing.contains(t)) continue;
            p["tags"].push_back(Json{{"name", t},
                                     {"data_type", "BOOL"},
                                     {"description", "Recipe " + name + " trigger"},
                                     {"plc_address", t},
                                     {"array_dim", 1},
                                     {"initial_value", ""},
                                     // Written: a record without it reads as retentive.
                                     {"retentive", false}});
        }
    }
    // 6.
    Json descriptions = Json::object();
    {
        // Built anew, since the tag list may have grown above; the positions it gives are used
        // directly on `list`.
        const TagIndex index = _tags();
        const Json& list = p["tags"];
        for (const std::string& t : tags) {
            const std::size_t* at = index.find(t);
            // A name can pass _tag_exists without standing in the tag list; it stays in the recipe
            // but gets no description entry.
            if (!at) continue;
            const Json* d = find(list[*at], "description");
            // The tag's own name stands in when the key is missing. A description that is present
            // but empty is kept as it is.
            descriptions[t] = d ? *d : Json(t);
        }
    }
    // 7.-9.
    Json tag_list = Json::array();
    for (const std::string& t : tags) tag_list.push_back(t);
    // A missing or null list becomes an empty one, in line with optional_records, which reads both
    // as empty.
    if (!find(p, "recipes") || p["recipes"].is_null()) p["recipes"] = Json::array();
    // db_path is the same name + ".db" that check_record_name compared with the other recipes, so
    // the two have to change together.
    p["recipes"].push_back(Json{{"recipe_id", id},
                                {"name", name},
                                {"enabled", true},
                                {"tags", std::move(tag_list)},
                                {"unique_tag", unique},
                                {"save_trigger_tag", triggers[0]},
                                {"load_trigger_tag", triggers[1]},
                                {"edit_trigger_tag", triggers[2]},
                                {"db_path", name + ".db"},
                                {"write_ack_tag", ""},
                                {"read_ack_tag", ""},
                                {"db_file_tag", ""},
                                {"tag_descriptions", std::move(descriptions)}});
    // Counts the tags after the patterns were expanded; the unique tag and the triggers are not
    // included.
    changes.push_back("added recipe " + name + " (" + std::to_string(tags.size()) + " values)");
    return "Recipe " + name + " added. Put a RecipeWidget on a screen to load/save it.";
}

// Unlike add_recipe, this creates no tags: the trigger must exist already, and so must the ack tag
// if one is given.
std::string Workspace::add_data_log(const Json& name_in, const Json& tags_in, const Json& trigger_in,
                                    const Json& ack_in) {
    const std::string name = text_of(name_in, "name");
    const std::string trigger = text_of(trigger_in, "trigger_tag");
    const std::string ack = text_of(ack_in, "ack_tag");
    check_record_name(name, optional_records(p, "data_logging_configs"), "Data log");
    // 1. Names as given: a pattern here is no tag.
    const std::vector<std::string> tags = text_list(tags_in, "tags");
    for (const std::string& t : tags)
        if (!_tag_exists(t)) throw ToolError("Data log tag " + t + " does not exist.");
    if (!_tag_exists(trigger)) throw ToolError("Data log tag " + trigger + " does not exist.");
    // An empty ack means none: it skips the check, is stored as an empty text and leaves the
    // handshake out of the answer below.
    if (!ack.empty() && !_tag_exists(ack)) throw ToolError("Data log tag " + ack + " does not exist.");
    // 2., 3.
    const std::int64_t id = next_id(optional_records(p, "data_logging_configs"), "data_log_id");
    Json tag_list = Json::array();
    for (const std::string& t : tags) tag_list.push_back(t);
    if (!find(p, "data_logging_configs") || p["data_logging_configs"].is_null())
        p["data_logging_configs"] = Json::array();
    p["data_logging_configs"].push_back(Json{{"data_log_id", id},
                                             {"name", name},
                                             {"enabled", true},
                                             {"tags", std::move(tag_list)},
                                             {"log_trigger_tag", trigger},
                                             {"write_ack_tag", ack},
                                             {"retrieve_trigger_tag", ""},
                                             {"get_data_trigger_tag", ""},
                                             {"read_ack_tag", ""},
                                             {"db_file_tag", ""},
                                             {"db_path", name + ".db"},
                                             {"unique_tag", ""},
                                             {"tag_descriptions", Json::object()},
                                             {"tag_decimals", Json::object()}});
    // 4., 5.
    changes.push_back("added data log " + name);
    std::string out = "Data log " + name + " added: one row per rising edge of " + trigger;
    if (!ack.empty())
        out += "; the HMI sets " + ack + " after writing (drop the trigger when it is TRUE).";
    else
        out += ".";
    return out;
}

// All three arguments are converted before the list is opened for editing, so a bad `done` or
// `note` changes nothing.
std::string Workspace::mark_todo(const Json& index_in, const Json& done_in, const Json& note_in) {
    const std::int64_t index = int_of(index_in, "index");
    const bool done = flag_of(done_in, "done");
    const std::string note = text_of(note_in, "note");
    const bool marked = todo.edit([&](Json& items) {
        // Checked inside the edit, against the very list that is changed. With three items, 0 to 2
        // are accepted, while -1 and 3 return false before anything is written.
        if (index < 0 || static_cast<std::uint64_t>(index) >= items.size()) return false;
        items[static_cast<std::size_t>(index)]["done"] = done;
        // Replaces the earlier note, so an empty one clears it.
        items[static_cast<std::size_t>(index)]["note"] = note;
        return true;
    });
    // Raised after the edit has returned, from the result the callback handed back.
    if (!marked) throw ToolError("No such to-do index.");
    return "To-do " + std::to_string(index) + " marked " + (done ? "done" : "open") + ".";
}

}  // namespace velquor::ai_builder
