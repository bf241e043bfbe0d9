/*
 * Exports one routine with the tags, types and devices it depends on as a JSON bundle, and brings
 * such a bundle into another project. On the way out, build_bundle combines resolve_routine_tags
 * and resolve_dependencies, and export_routine writes the result. On the way in, load_bundle
 * checks the file, plan_import compares it with the project without changing either,
 * import_plan_text puts the plan into words and apply_import carries it out. The plan must be made
 * against the same lists that apply_import then extends, since conflicts are not looked for again.
 */
#include "logic/exchange/routine_bundle.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/name_characters.h"
#include "core/json_codec.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/model/project_limits.h"
#include "logic/st/routine_calls.h"
#include "logic/st/st_parser.h"

namespace velquor {

namespace {

const BundleTexts ROUTINE_TEXTS{
    ROUTINE_BUNDLE_FORMAT,
    "routine",
    "Could not read routine export file: ",
    " is not a Logic Editor routine export file.",
    "This routine export was created by a newer version of this app (file version ",
    "Routine export file is missing its routine data.",
    nullptr,
};

// Keys that only mean something inside the exporting project.
constexpr const char* PROJECT_LOCAL_KEYS[] = {"routine_id",           "system_role",
                                              "auto_alarm_source",    "auto_analog_scale_source",
                                              "auto_output_source",   "auto_recipe_source",
                                              "auto_settings_screen_source", "io_mapping_source"};

// These fields decide whether two tags of one name are the same; a difference in another field is
// not a conflict. The order here is the order of the differences in the plan and its text.
// tag_identity fills in every key, which lets plan_import read them with at().
const char* const IDENTITY_KEYS[] = {"data_type", "plc_address", "device_id", "array_dim",
                                     "internal",  "udt_type",    "bit_of_tag", "bit_index"};

// The lists of the file, with the kind of entry each must hold.
const std::pair<const char*, Json::value_t> BUNDLE_LISTS[] = {
    {"tags", Json::value_t::object},    {"function_blocks", Json::value_t::object},
    {"udt_defs", Json::value_t::object}, {"devices", Json::value_t::object},
    {"called_routines", Json::value_t::string}, {"missing_tags", Json::value_t::string}};

std::string stripped(const Json& obj, const char* key) {
    return std::string(py_strip(json_text(obj, key)));
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The result refers into obj or to the static empty array, so obj must outlive it. A missing
// member and one of the wrong type both read as an empty list.
const Json& list_of(const Json& obj, const char* key) {
    static const Json empty = Json::array();
    const Json& v = json_member(obj, key);
    return v.is_array() ? v : empty;
}

// A device id as a map key: its JSON text, so the id 1 and the text "1" stay apart.
std::string id_key(const Json& id) {
    return id.dump();
}

// Name -> record of a list; records without a text name are left out. `first_wins` keeps the
// first of two records of one name, otherwise the later replaces it.
std::unordered_map<std::string_view, const Json*> index_by_name(const Json& list, bool first_wins) {
    // Keys and values point into the list itself, so the index is good only while the list lives
    // and is not changed.
    std::unordered_map<std::string_view, const Json*> index;
    if (!list.is_array()) return index;
    index.reserve(list.size());
    for (const Json& r : list) {
        const Json& name = json_member(r, "name");
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        if (first_wins)
            index.emplace(name.get_ref<const std::string&>(), &r);
        else
            index[name.get_ref<const std::string&>()] = &r;
    }
    return index;
}

// The set holds views of the names inside the list, so it must not be used after the list grows or
// goes away. Unlike index_by_name, it keeps empty names.
std::unordered_set<std::string_view> names_of(const Json& list) {
    std::unordered_set<std::string_view> names;
    if (list.is_array())
        for (const Json& r : list)
            if (const Json& n = json_member(r, "name"); n.is_string()) names.insert(n.get_ref<const std::string&>());
    return names;
}

// Works on a copy, so the project's own routine keeps its keys. Both build_bundle and make_routine
// call it, so such keys are dropped on import too when a file carries them. A routine that is not
// an object becomes an empty one.
Json without_local_keys(const Json& routine) {
    Json copy = routine.is_object() ? routine : Json::object();
    for (const char* k : PROJECT_LOCAL_KEYS) copy.erase(k);
    return copy;
}

// An array adds the type of its elements, through any number of levels: an array of arrays of
// Motor adds "Motor" once. Other kinds of type add nothing.
void collect_type_names(const logic::TypeSpec& spec, std::vector<std::string>& out) {
    if (const auto* named = std::get_if<logic::NamedType>(&spec)) {
        out.push_back(named->name);
    } else if (const auto* arr = std::get_if<logic::ArrayType>(&spec)) {
        collect_type_names(*arr->element_type, out);
    }
}

template <class... Lists>
std::vector<std::string> decl_type_names(const Lists&... lists) {
    std::vector<std::string> out;
    (..., [&] {
        for (const logic::VarDecl& d : lists) collect_type_names(d.type_spec, out);
    }());
    return out;
}

void collect_calls(const std::vector<logic::Stmt>& body, std::vector<std::string>& out);

void collect_calls(const logic::Stmt& stmt, std::vector<std::string>& out) {
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, logic::CallStmt>) {
                // The linear search keeps names in order of first appearance and lists a routine
                // called in both the IF and the ELSE part once.
                if (std::find(out.begin(), out.end(), s.routine_name) == out.end()) out.push_back(s.routine_name);
            } else if constexpr (std::is_same_v<T, logic::IfStmt>) {
                for (const auto& b : s.branches) collect_calls(b.body, out);
                collect_calls(s.else_body, out);
            } else if constexpr (std::is_same_v<T, logic::CaseStmt>) {
                for (const auto& b : s.branches) collect_calls(b.body, out);
                collect_calls(s.else_body, out);
            } else if constexpr (std::is_same_v<T, logic::ForStmt> || std::is_same_v<T, logic::WhileStmt> ||
                                 std::is_same_v<T, logic::RepeatStmt>) {
                collect_calls(s.body, out);
            }
        },
        stmt);
}

void collect_calls(const std::vector<logic::Stmt>& body, std::vector<std::string>& out) {
    for (const auto& s : body) collect_calls(s, out);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::vector<std::string> strings_of(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& v : list) out.push_back(v.is_string() ? v.get<std::string>() : json_dumps(v));
    return out;
}

// Python's str() of a value: text as is, None, True, False, numbers as Python prints them.
std::string py_str(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return py_repr(v);
}

// The values an import compares; `internal` is a flag on both sides, as 1 and true are one
// value to the user but not to a JSON comparison.
Json tag_identity(const Json& tag) {
    // Values that mean the same are brought to one form before comparing. For a tag named "Level",
    // a missing or empty plc_address becomes "Level", a missing or 0 array_dim becomes 1 and a
    // missing internal becomes false; in the other fields missing, empty and 0 all become null. So
    // a tag that leaves these out equals one that spells them out.
    Json id = Json::object();
    for (const char* k : IDENTITY_KEYS) {
        Json v = json_member(tag, k);
        const std::string_view key = k;
        if (key == "plc_address") {
            if (!is_truthy(v)) v = json_member(tag, "name").is_null() ? Json("") : json_member(tag, "name");
        } else if (key == "array_dim") {
            if (!is_truthy(v)) v = 1;
        } else if (key == "internal") {
            v = is_truthy(v);
        } else if (!is_truthy(v)) {
            v = nullptr;
        }
        id[k] = std::move(v);
    }
    return id;
}

}  // namespace

// Bindings that are not text or are blank are passed over. Names are trimmed before the duplicate
// test, so "Start" and " Start " give one entry.
std::vector<std::string> referenced_tag_names(const Json& routine) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    const Json& bindings = json_member(routine, "var_bindings");
    if (!bindings.is_object()) return names;
    for (const auto& [var, value] : bindings.items()) {
        if (!value.is_string()) continue;
        std::string name(py_strip(value.get_ref<const std::string&>()));
        if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
    }
    return names;
}

// Sorts the bound tags into three groups: those to export, those the project does not have, and
// those set aside as built in. build_bundle writes the first two and leaves the third out.
RoutineTags resolve_routine_tags(const Json& routine, const Json& project_tags) {
    const auto index = index_by_name(project_tags, true);
    RoutineTags result;
    std::unordered_set<std::string> handled;
    // A lambda cannot name itself, so it receives itself as a second argument to recurse. The
    // handled set ends the recursion when bit_of_tag links form a loop, and puts each name in one
    // group at most.
    auto take = [&](std::string name, auto& self) -> void {
        if (name.empty() || !handled.insert(name).second) return;
        const auto it = index.find(name);
        if (it == index.end()) {
            result.missing.push_back(std::move(name));
            return;
        }
        const Json& tag = *it->second;
        // Needs the plc_address key to be present but empty and the tag not to be internal; a tag
        // with no such key at all is exported. The parent of a built-in tag is not followed.
        const bool synthetic = tag.contains("plc_address") && !is_truthy(tag.at("plc_address")) &&
                               !is_truthy(json_member(tag, "internal"));
        if (synthetic) {
            result.built_in.push_back(std::move(name));
            return;
        }
        result.included.push_back(tag);
        // A tag that is a bit of another needs that other tag as well: a bound "Run" whose
        // bit_of_tag is "Word1" exports both, and if "Word1" does not exist it is listed as
        // missing.
        self(stripped(tag, "bit_of_tag"), self);
    };
    for (std::string& name : referenced_tag_names(routine)) take(std::move(name), take);
    return result;
}

RoutineDependencies resolve_dependencies(const Json& routine, const Json& udt_defs, const Json& function_blocks) {
    // This parse stands outside the try blocks, so a ParseError here ends the export before a file
    // is written, unlike one from the carried definitions below.
    const logic::RoutineAst ast = logic::parse_routine(json_text(routine, "source"));
    const auto fb_index = index_by_name(function_blocks, false);
    const auto udt_index = index_by_name(udt_defs, false);
    RoutineDependencies deps;
    std::deque<std::string> queue;
    for (auto& n : decl_type_names(ast.var_input, ast.var_output, ast.var_inout, ast.var_local)) queue.push_back(n);
    std::unordered_set<std::string> handled;
    // Walks the type names breadth first from the routine's declarations. If the routine declares
    // a Pump block whose source declares a PumpData type, Pump is taken first and queues PumpData,
    // which is taken in its turn. The handled set drops repeats and stops types that refer to each
    // other from circling. A name found in neither list is passed over.
    while (!queue.empty()) {
        const std::string name = std::move(queue.front());
        queue.pop_front();
        if (!handled.insert(name).second) continue;
        // Function blocks are looked up first, so a name in both lists brings only the block.
        if (const auto fb = fb_index.find(name); fb != fb_index.end()) {
            deps.function_blocks.push_back(*fb->second);
            try {
                const auto fb_ast = logic::parse_function_block(json_text(*fb->second, "source"));
                for (auto& n : decl_type_names(fb_ast.var_input, fb_ast.var_output, fb_ast.var_local))
                    queue.push_back(n);
            } catch (const logic::ParseError&) {
                // Carried along as it is; the target project reports it when it compiles.
            }
        } else if (const auto udt = udt_index.find(name); udt != udt_index.end()) {
            // Added before its source is parsed, so a definition that does not parse is still
            // carried; only the types it would lead to are not found.
            deps.udt_defs.push_back(*udt->second);
            try {
                const auto decl = logic::parse_udt(json_text(*udt->second, "source"));
                for (auto& n : decl_type_names(decl.members)) queue.push_back(n);
            } catch (const logic::ParseError&) {
            }
        }
    }
    // Only the routine's own body is searched; calls inside carried function blocks are not
    // listed.
    collect_calls(ast.body, deps.called_routines);
    return deps;
}

Json build_bundle(const Json& routine, const Json& project_tags, const Json& udt_defs, const Json& function_blocks,
                  const Json& devices, const std::string& devtool_version) {
    RoutineTags tags = resolve_routine_tags(routine, project_tags);
    RoutineDependencies deps = resolve_dependencies(routine, udt_defs, function_blocks);

    std::unordered_map<std::string, const Json*> device_index;
    if (devices.is_array())
        for (const Json& d : devices)
            if (const Json& id = json_member(d, "device_id"); is_truthy(id)) device_index[id_key(id)] = &d;
    Json devs = Json::array();
    std::unordered_set<std::string> seen_devices;
    for (const Json& tag : tags.included) {
        const Json& dev_id = json_member(tag, "device_id");
        if (!is_truthy(dev_id) || !seen_devices.insert(id_key(dev_id)).second) continue;
        // A device is listed once however many tags use it. When the project has no device of that
        // id, name and protocol stay empty but the entry still goes out, so the importing side can
        // tell the user about it.
        Json entry = Json::object();
        entry["device_id"] = dev_id;
        entry["name"] = "";
        entry["protocol"] = "";
        if (const auto it = device_index.find(id_key(dev_id)); it != device_index.end()) {
            for (const char* k : {"name", "protocol"})
                if (const Json& v = json_member(*it->second, k); !v.is_null()) entry[k] = v;
        }
        devs.push_back(std::move(entry));
    }

    Json bundle = Json::object();
    bundle["format"] = ROUTINE_BUNDLE_FORMAT;
    bundle["version"] = ROUTINE_BUNDLE_VERSION;
    bundle["exported_by_devtool_version"] = devtool_version;
    bundle["routine"] = without_local_keys(routine);
    // The device loop above reads tags.included, so the list is moved only now; tags.missing is a
    // separate member and still whole below.
    bundle["tags"] = std::move(tags.included);
    bundle["function_blocks"] = std::move(deps.function_blocks);
    bundle["udt_defs"] = std::move(deps.udt_defs);
    bundle["devices"] = std::move(devs);
    bundle["called_routines"] = deps.called_routines;
    bundle["missing_tags"] = tags.missing;
    return bundle;
}

Json export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path,
                    const Json& udt_defs, const Json& function_blocks, const Json& devices,
                    const std::string& devtool_version) {
    Json bundle = build_bundle(routine, project_tags, udt_defs, function_blocks, devices, devtool_version);
    write_bundle_file(path, bundle);
    return bundle;
}

// Parts whose count is zero are left out, so three tags and one block give "with 3 tag(s), 1
// Function Block(s).". A member that is missing or not a list counts as zero, which also guards
// the device loop below.
std::string export_summary(const std::string& routine_name, const Json& bundle) {
    auto count = [&](const char* key) {
        const Json& v = json_member(bundle, key);
        return v.is_array() ? v.size() : std::size_t{0};
    };
    std::string out = "Exported routine \"" + visible_name(routine_name) + "\" with " + std::to_string(count("tags")) + " tag(s)";
    if (count("function_blocks")) out += ", " + std::to_string(count("function_blocks")) + " Function Block(s)";
    if (count("udt_defs")) out += ", " + std::to_string(count("udt_defs")) + " Data Type(s)";
    out += ".";
    if (count("devices")) {
        std::vector<std::string> names;
        for (const Json& d : json_member(bundle, "devices")) {
            const std::string n = json_text(d, "name");
            names.push_back(n.empty() ? py_str(json_member(d, "device_id")) : visible_name(n));
        }
        out += "\n\nTags reference these Data Exchange device(s) -- the target project needs a device with the "
               "same name:\n" + join(names, ", ");
    }
    if (count("called_routines"))
        out += "\n\nThis routine CALLs (not included in the export):\n" + join(visible_names(strings_of(json_member(bundle, "called_routines"))), ", ");
    if (count("missing_tags"))
        out += "\n\nWarning -- these bound tag(s) don't exist in this project and were NOT included:\n" +
               join(visible_names(strings_of(json_member(bundle, "missing_tags"))), ", ");
    return out;
}

Json load_bundle(const std::filesystem::path& path) {
    Json data = read_bundle_file(ROUTINE_TEXTS, path);
    const Json& routine = data["routine"];
    // A missing source is accepted here, and make_routine later sets it to empty text; only a
    // source of another type is refused.
    if (routine.contains("source") && !routine.at("source").is_string())
        throw BundleError("Routine export file has an invalid routine source.");
    // Each list may be absent, since list_of and strings_of later read that as empty. One that is
    // present must hold only the expected kind, so a single null among the tags refuses the whole
    // file.
    for (const auto& [key, entry_kind] : BUNDLE_LISTS) {
        if (!data.contains(key)) continue;
        const Json& list = data.at(key);
        const bool ok = list.is_array() && std::all_of(list.begin(), list.end(), [kind = entry_kind](const Json& e) {
                            return e.type() == kind;
                        });
        if (!ok) throw BundleError(std::string("Routine export file has an invalid \"") + key + "\" list.");
    }
    // The tags join the project's list: more than it may hold would make the project unopenable.
    if (const std::string problem = list_count_problem(&json_member(data, "tags"), MAX_PROJECT_TAGS, "The bundle", "tags");
        !problem.empty())
        throw BundleError(std::string(ROUTINE_TEXTS.read_fail) + problem);
    return data;
}

// Only records what an import would do. Devices come first because their remapping feeds the tag
// comparison.
RoutineImportPlan plan_import(const Json& bundle, const Json& project_tags, const Json& udt_defs,
                              const Json& function_blocks, const Json& devices, const Json& routines) {
    RoutineImportPlan plan;
    std::unordered_set<std::string> target_ids;
    std::unordered_map<std::string, Json> id_by_name;  // matching key -> device id; the later wins
    if (devices.is_array())
        for (const Json& d : devices) {
            const Json& id = json_member(d, "device_id");
            target_ids.insert(id_key(id));
            if (is_truthy(json_member(d, "name"))) id_by_name[lower_ascii(stripped(d, "name"))] = id;
        }
    std::unordered_map<std::string, Json> remap;
    for (const Json& d : list_of(bundle, "devices")) {
        const Json& id = json_member(d, "device_id");
        // An id the project already uses is kept, without comparing names. Otherwise the name
        // decides, ignoring ASCII case and outer space: file device 3 "PLC A" maps to project
        // device 7 "plc a" when the project has no id 3. A namesake without a usable id cannot be
        // a target, so the device then counts as missing.
        if (target_ids.count(id_key(id))) continue;
        const auto it = id_by_name.find(lower_ascii(stripped(d, "name")));
        if (it != id_by_name.end() && is_truthy(it->second)) {
            remap[id_key(id)] = it->second;
            plan.device_remap.emplace_back(id, it->second);
        } else {
            plan.missing_devices.push_back(d);
        }
    }

    const auto existing = index_by_name(project_tags, false);
    for (const Json& t : list_of(bundle, "tags")) {
        const std::string name = stripped(t, "name");
        if (name.empty()) continue;
        // A new name that would show as another is refused with the file, naming the character.
        if (!existing.count(name)) {
            try {
                check_tag_name_characters(name);
            } catch (const NameCharacterError& e) {
                throw BundleError(std::string(ROUTINE_TEXTS.read_fail) + e.what());
            }
        }
        // The device id is translated before the comparison. Otherwise a tag on device 3 in the
        // file and on its namesake 7 here would count as a conflict. The copy leaves the bundle as
        // it was.
        Json copy = t;
        if (const auto it = remap.find(id_key(json_member(t, "device_id"))); it != remap.end())
            copy["device_id"] = it->second;
        const auto here = existing.find(name);
        if (here == existing.end()) {
            plan.new_tags.push_back(std::move(copy));
            continue;
        }
        const Json a = tag_identity(*here->second);
        const Json b = tag_identity(copy);
        ConflictingTag conflict{name, {}};
        // Each difference holds this project's value first and the file's second, which
        // import_plan_text relies on for "here=" and "file=".
        for (const char* k : IDENTITY_KEYS)
            if (a.at(k) != b.at(k)) conflict.differences.push_back({k, {a.at(k), b.at(k)}});
        if (conflict.differences.empty())
            plan.same_tags.push_back(name);
        else
            plan.conflicting_tags.push_back(std::move(conflict));
    }
    // Each incoming definition is tested against the list as it was before the import.
    auto split_defs = [&](const char* key, const Json& current, Json& added, std::vector<std::string>& conflicts) {
        // Only the source decides, without outer white space. Other fields may differ and the
        // definition still counts as the same, in which case it goes into neither list.
        const auto index = index_by_name(current, false);
        for (const Json& def : list_of(bundle, key)) {
            const std::string name = json_text(def, "name");
            if (name.empty()) continue;
            const auto here = index.find(name);
            if (here == index.end())
                added.push_back(def);
            else if (py_strip(json_text(*here->second, "source")) != py_strip(json_text(def, "source")))
                conflicts.push_back(name);
        }
    };
    split_defs("function_blocks", function_blocks, plan.new_function_blocks, plan.conflicting_function_blocks);
    split_defs("udt_defs", udt_defs, plan.new_udt_defs, plan.conflicting_udt_defs);
    const auto routine_names = names_of(routines);
    for (const std::string& called : strings_of(json_member(bundle, "called_routines")))
        if (!routine_names.count(called)) plan.missing_called_routines.push_back(called);
    plan.missing_tags = strings_of(json_member(bundle, "missing_tags"));
    plan.name_taken = routine_names.count(json_text(json_member(bundle, "routine"), "name")) > 0;
    return plan;
}

std::string unique_routine_name(const std::string& base, const Json& routines) {
    const auto taken = names_of(routines);
    if (!taken.count(base)) return base;
    // Numbering starts at 2: with "Mix" and "Mix_2" taken, "Mix" becomes "Mix_3". The list is
    // finite, so a free number turns up.
    for (long long n = 2;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!taken.count(candidate)) return candidate;
    }
}

std::pair<std::string, std::vector<std::string>> import_plan_text(const std::string& routine_name,
                                                                  const RoutineImportPlan& plan) {
    std::vector<std::string> lines{"Routine: \"" + visible_name(routine_name) + "\"",
                                   "New tags to create: " + std::to_string(plan.new_tags.size()),
                                   "Tags already here (same definition): " + std::to_string(plan.same_tags.size())};
    auto names = [](const Json& defs) {
        std::vector<std::string> out;
        for (const Json& d : defs) out.push_back(visible_name(json_text(d, "name")));
        return out;
    };
    if (!plan.new_function_blocks.empty()) lines.push_back("Function Blocks to add: " + join(names(plan.new_function_blocks), ", "));
    if (!plan.new_udt_defs.empty()) lines.push_back("Data Types to add: " + join(names(plan.new_udt_defs), ", "));

    std::vector<std::string> warnings;
    if (!plan.conflicting_tags.empty()) {
        std::vector<std::string> rows;
        // At most 15 conflicts are spelled out: 18 give 15 rows and a last line for "3 more".
        const std::size_t shown = std::min<std::size_t>(plan.conflicting_tags.size(), 15);
        for (std::size_t i = 0; i < shown; ++i) {
            const ConflictingTag& c = plan.conflicting_tags[i];
            std::vector<std::string> diffs;
            for (const auto& [key, values] : c.differences)
                diffs.push_back(key + ": here=" + py_repr(values.first) + ", file=" + py_repr(values.second));
            rows.push_back("  \u2022 " + visible_name(c.name) + " (" + join(diffs, "; ") + ")");
        }
        if (plan.conflicting_tags.size() > 15)
            rows.push_back("  \u2026 and " + std::to_string(plan.conflicting_tags.size() - 15) + " more");
        warnings.push_back("These tags already exist here with a DIFFERENT definition and are left unchanged (the "
                           "routine will use this project's version):\n" + join(rows, "\n"));
    }
    if (!plan.conflicting_function_blocks.empty() || !plan.conflicting_udt_defs.empty()) {
        std::vector<std::string> both = plan.conflicting_function_blocks;
        both.insert(both.end(), plan.conflicting_udt_defs.begin(), plan.conflicting_udt_defs.end());
        warnings.push_back("These Function Blocks / Data Types exist here with different source and are left "
                           "unchanged:\n  " + join(visible_names(both), ", "));
    }
    if (!plan.missing_devices.empty()) {
        std::vector<std::string> devs;
        for (const Json& d : plan.missing_devices) {
            const std::string n = json_text(d, "name");
            const std::string p = json_text(d, "protocol");
            devs.push_back((n.empty() ? "?" : visible_name(n)) + " (" + (p.empty() ? "?" : p) + ", id " +
                           py_str(json_member(d, "device_id")) + ")");
        }
        warnings.push_back("Some tags belong to Data Exchange device(s) this project doesn't have -- they are "
                           "created but won't communicate until that device exists (Data Exchange\u2026):\n  " +
                           join(devs, ", "));
    }
    if (!plan.device_remap.empty())
        warnings.push_back(std::to_string(plan.device_remap.size()) +
                           " device reference(s) matched to this project's device of the same name.");
    if (!plan.missing_called_routines.empty())
        warnings.push_back("The routine CALLs routine(s) this project doesn't have -- it won't compile until they "
                           "exist:\n  " + join(visible_names(plan.missing_called_routines), ", "));
    if (!plan.missing_tags.empty())
        warnings.push_back("Bound tag(s) that were already missing in the exporting project (not in the file):\n  " +
                           join(visible_names(plan.missing_tags), ", "));
    return {join(lines, "\n"), warnings};
}

// Builds the record without adding it to routines. An empty name keeps the file's; whether it is
// taken is not checked here, which is what plan.name_taken and unique_routine_name are for.
Json make_routine(const Json& bundle, const Json& routines, const std::string& name) {
    const Json& source_routine = json_member(bundle, "routine");
    Json routine = without_local_keys(source_routine);
    routine["routine_id"] = smallest_free_id(routines, "routine_id");
    routine["name"] = name.empty() ? json_text(source_routine, "name") : name;
    // Set to false whatever the file says, so an import does not bring in a second main routine.
    routine["is_main"] = false;
    if (!routine.contains("enabled")) routine["enabled"] = true;
    const Json& bindings = json_member(source_routine, "var_bindings");
    routine["var_bindings"] = bindings.is_object() ? bindings : Json::object();
    if (!routine.contains("source") || !routine.at("source").is_string()) routine["source"] = "";
    return routine;
}

std::pair<Json, std::vector<std::string>> apply_import(const Json& bundle, const RoutineImportPlan& plan,
                                                       Json& routines, Json& udt_defs, Json& function_blocks,
                                                       const AddTagsFn& add_tags, const std::string& name) {
    std::vector<std::string> created;
    // Runs before the lists are touched, so they stay unchanged if the callback throws. With no
    // callback or no new tags, created stays empty.
    if (!plan.new_tags.empty() && add_tags) created = add_tags(plan.new_tags);
    // The exporting project's ids mean nothing here; a taken one would make two records share an
    // id, and lookups by id (the project tree) would open the wrong one.
    auto append_defs = [](Json& list, const Json& added, const char* id_key) {
        // Each def is a copy, as its id may change while the plan stays const. The parameter
        // id_key hides the function of that name.
        for (Json def : added) {
            // An id is kept if it is a whole number from 1 up that the list does not hold yet.
            // Each record joins the list before the next is tested, so of two incoming ones with
            // id 4 the second gets a new number.
            const auto it = def.find(id_key);
            bool taken = it == def.end() || !it->is_number_integer() || it->get<long long>() < 1;
            if (!taken)
                for (const Json& r : list)
                    if (r.is_object() && r.contains(id_key) && r.at(id_key) == *it) taken = true;
            if (taken) def[id_key] = smallest_free_id(list, id_key);
            list.push_back(std::move(def));
        }
    };
    append_defs(udt_defs, plan.new_udt_defs, "udt_id");
    append_defs(function_blocks, plan.new_function_blocks, "fb_id");
    // The id is picked from routines as it stands, so the record is built before it is added. The
    // caller gets a copy, and changing that does not alter the list.
    Json routine = make_routine(bundle, routines, name);
    routines.push_back(routine);
    return {routine, created};
}

}  // namespace velquor
