/*
 * Moves one routine between projects as a JSON bundle that also carries what the routine depends
 * on. Export follows the variable bindings to tags, the declared types to function blocks and data
 * types, and the tags to their devices, then writes the file. Import runs in steps: load_bundle
 * checks the shape of the file, plan_import compares it with the project without changing
 * anything, import_plan_text words the result for the user, and apply_import carries out the plan.
 * The plan should be applied to the same project lists it was made from, as apply_import does not
 * compare definitions again.
 */
#include "hmi/logic/routine_bundle.h"

#include <algorithm>
#include <deque>
#include <set>

#include "core/json_codec.h"
#include "core/py_number.h"
#include "hmi/logic/routine_calls.h"
#include "hmi/logic/st_parser.h"

namespace velquor {

namespace {

// Keys that only mean something inside the exporting project.
constexpr const char* PROJECT_LOCAL_KEYS[] = {"routine_id",           "system_role",
                                              "auto_alarm_source",    "auto_analog_scale_source",
                                              "auto_output_source",   "auto_recipe_source",
                                              "auto_settings_screen_source", "io_mapping_source"};

// The properties that decide whether two tags of the same name have the same definition. Their
// order is also the order in which differences are listed.
const char* const IDENTITY_KEYS[] = {"data_type", "plc_address", "device_id", "array_dim",
                                     "internal",  "udt_type",    "bit_of_tag", "bit_index"};

std::string trim(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Only A to Z change. Other bytes, such as those of UTF-8 letters, stay as they are, so accented
// capitals do not match their small forms.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}


// Follows Python's idea of truth: null, false, 0, an empty text and an empty list or object are
// false. The text "0" is true.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

// Returns a copy, and null for a missing key, so callers cannot tell a missing key from a stored
// null.
Json get_or_null(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? Json() : *it;
}

// The match is exact, including case and spaces, and the first hit wins. The pointer leads into
// the list and is void once the list is changed.
const Json* find_by_name(const Json& list, const std::string& name) {
    if (!list.is_array()) return nullptr;
    for (const Json& r : list)
        if (r.is_object() && json_text(r, "name") == name) return &r;
    return nullptr;
}

// Works on a copy, so the project's own routine keeps its keys. Erasing a key that is not there
// does nothing.
Json without_local_keys(const Json& routine) {
    Json copy = routine;
    for (const char* k : PROJECT_LOCAL_KEYS) copy.erase(k);
    return copy;
}

// Arrays are unwrapped down to their element type, so an array of arrays of T yields just T. Other
// kinds of type add nothing.
void collect_type_names(const logic::TypeSpec& spec, std::vector<std::string>& out) {
    if (const auto* named = std::get_if<logic::NamedType>(&spec)) {
        out.push_back(named->name);
    } else if (const auto* arr = std::get_if<logic::ArrayType>(&spec)) {
        collect_type_names(*arr->element_type, out);
    }
}

// Goes through the lists in the order given and keeps duplicates; export_routine drops them
// through its set of seen types.
template <class... Lists>
std::vector<std::string> decl_type_names(const Lists&... lists) {
    std::vector<std::string> out;
    (..., [&] {
        for (const logic::VarDecl& d : lists) collect_type_names(d.type_spec, out);
    }());
    return out;
}

// Declared ahead because the two overloads call each other: a statement with a body hands that
// body to the list version.
void collect_calls(const std::vector<logic::Stmt>& body, std::vector<std::string>& out);

// Collects each called routine once, in order of first appearance, descending into branches, else
// parts and loop bodies. Other statements contribute nothing.
void collect_calls(const logic::Stmt& stmt, std::vector<std::string>& out) {
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, logic::CallStmt>) {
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

// Entries that are not text are turned into their JSON text instead of being dropped; a value that
// is no list gives an empty result.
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

// Brings a tag into a normal form, so that a missing property and its default compare as equal. A
// tag without "array_dim" matches one that stores 1, a missing "internal" matches false, and a
// blank address matches one that repeats the tag's name. For the remaining keys any falsy value
// becomes null.
Json tag_identity(const Json& tag) {
    Json id = Json::object();
    for (const char* k : IDENTITY_KEYS) {
        Json v = get_or_null(tag, k);
        const std::string key = k;
        if (key == "plc_address") {
            if (!truthy(v)) v = get_or_null(tag, "name");
        } else if (key == "array_dim") {
            if (!truthy(v)) v = 1;
        } else if (key == "internal") {
            v = truthy(v);
        } else if (!truthy(v)) {
            v = nullptr;
        }
        id[key] = v;
    }
    return id;
}

}  // namespace

std::string py_repr(const Json& v) {
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    // Floats are handled before the general number case, because Python's spelling of a float can
    // differ from the JSON one.
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    if (v.is_number()) return v.dump();
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        // Like Python, prefers single quotes and changes to double ones only if the text holds a
        // single quote and no double quote. A text with both stays in single quotes, and those
        // inside it are escaped.
        const char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
        std::string out(1, q);
        for (char c : s) {
            if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\r') out += "\\r";
            else if (c == '\t') out += "\\t";
            else if (c == q) out += std::string("\\") + q;
            else out += c;
        }
        return out + q;
    }
    std::string out;
    if (v.is_array()) {
        for (const Json& e : v) out += (out.empty() ? "" : ", ") + py_repr(e);
        return "[" + out + "]";
    }
    for (auto it = v.begin(); it != v.end(); ++it)
        out += (out.empty() ? "" : ", ") + py_repr(Json(it.key())) + ": " + py_repr(it.value());
    return "{" + out + "}";
}

// Gathers everything first and writes the file last. A failure while parsing the routine's own
// source is not caught here, so in that case no file is written.
Json export_routine(const Json& routine, const Json& project_tags, const std::filesystem::path& path,
                    const Json& udt_defs, const Json& function_blocks, const Json& devices,
                    const std::string& devtool_version) {
    Json tags = Json::array();
    Json missing = Json::array();
    // Names already dealt with, found or not. This keeps a tag bound to two variables from being
    // exported twice, and it ends a chain of bit tags that leads back to itself.
    std::set<std::string> handled;
    // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
    auto take_tag = [&](const std::string& name, auto& self) -> void {
        if (name.empty() || !handled.insert(name).second) return;
        const Json* tag = find_by_name(project_tags, name);
        if (!tag) {
            missing.push_back(name);
            return;
        }
        const auto addr = tag->find("plc_address");
        // Applies to a tag that has an address key with a blank value and is not internal. It is
        // left out of the bundle and is not reported as missing either. A tag without the key at
        // all is exported.
        const bool synthetic = addr != tag->end() && !truthy(*addr) && !truthy(get_or_null(*tag, "internal"));
        if (synthetic) return;
        tags.push_back(*tag);
        // A tag that stands for a bit of another tag needs that tag as well, so the host is taken
        // along, and its own host in turn.
        self(trim(json_text(*tag, "bit_of_tag")), self);
    };
    const Json bindings = get_or_null(routine, "var_bindings");
    if (bindings.is_object())
        for (const auto& [var, tag_name] : bindings.items())
            if (tag_name.is_string()) take_tag(trim(tag_name.get<std::string>()), take_tag);

    const logic::RoutineAst ast = logic::parse_routine(json_text(routine, "source"));
    Json fbs = Json::array();
    Json udts = Json::array();
    // The queue holds type names still to be looked up. Each block or data type found adds the
    // types its own declarations use, so nested dependencies are reached at any depth.
    std::deque<std::string> queue;
    for (auto& n : decl_type_names(ast.var_input, ast.var_output, ast.var_inout, ast.var_local)) queue.push_back(n);
    std::set<std::string> seen_types;
    while (!queue.empty()) {
        const std::string name = queue.front();
        queue.pop_front();
        // Skipping names already seen avoids duplicates and ends the loop when types refer to each
        // other.
        if (!seen_types.insert(name).second) continue;
        // Function blocks are searched before data types. A name found in neither list, such as an
        // elementary type, is passed over.
        if (const Json* fb = find_by_name(function_blocks, name)) {
            fbs.push_back(*fb);
            try {
                const auto fb_ast = logic::parse_function_block(json_text(*fb, "source"));
                for (auto& n : decl_type_names(fb_ast.var_input, fb_ast.var_output, fb_ast.var_local)) queue.push_back(n);
            } catch (const logic::ParseError&) {
                // Carried along as it is; the target project reports it when it compiles.
            }
        } else if (const Json* udt = find_by_name(udt_defs, name)) {
            udts.push_back(*udt);
            // A data type whose source does not parse is still exported; only its member types are
            // not followed.
            try {
                const auto decl = logic::parse_udt(json_text(*udt, "source"));
                for (auto& n : decl_type_names(decl.members)) queue.push_back(n);
            } catch (const logic::ParseError&) {
            }
        }
    }
    // Only the names of called routines go into the bundle. The routines themselves are not
    // exported, and the importer warns about those the target project lacks.
    std::vector<std::string> calls;
    collect_calls(ast.body, calls);

    Json devs = Json::array();
    std::vector<Json> seen_devices;
    for (const Json& tag : tags) {
        const Json dev_id = get_or_null(tag, "device_id");
        if (!truthy(dev_id)) continue;
        // Ids are compared as JSON values, so an id may be a number or a text. Several tags on one
        // device yield a single entry.
        if (std::find(seen_devices.begin(), seen_devices.end(), dev_id) != seen_devices.end()) continue;
        seen_devices.push_back(dev_id);
        Json entry = Json::object();
        entry["device_id"] = dev_id;
        // Blank defaults cover a device that is not in the list: its id is still exported, so the
        // importer can report it.
        entry["name"] = "";
        entry["protocol"] = "";
        if (devices.is_array()) {
            for (const Json& d : devices) {
                if (d.is_object() && get_or_null(d, "device_id") == dev_id) {
                    // The null test also proves that the key exists, which matters because reading
                    // a missing key of a constant object with [] is not allowed.
                    entry["name"] = get_or_null(d, "name").is_null() ? Json("") : d["name"];
                    entry["protocol"] = get_or_null(d, "protocol").is_null() ? Json("") : d["protocol"];
                    break;
                }
            }
        }
        devs.push_back(std::move(entry));
    }

    Json bundle = Json::object();
    bundle["format"] = ROUTINE_BUNDLE_FORMAT;
    bundle["version"] = ROUTINE_BUNDLE_VERSION;
    bundle["exported_by_devtool_version"] = devtool_version;
    bundle["routine"] = without_local_keys(routine);
    bundle["tags"] = std::move(tags);
    bundle["function_blocks"] = std::move(fbs);
    bundle["udt_defs"] = std::move(udts);
    bundle["devices"] = std::move(devs);
    bundle["called_routines"] = calls;
    bundle["missing_tags"] = std::move(missing);
    write_json_file(path, bundle, DumpOptions::project_file());
    return bundle;
}

std::string export_summary(const std::string& routine_name, const Json& bundle) {
    // A missing or malformed list counts as 0. The sections below read a list from the bundle only
    // after a count above 0, so the key is known to exist there.
    auto count = [&](const char* key) {
        const Json v = get_or_null(bundle, key);
        return v.is_array() ? v.size() : std::size_t{0};
    };
    std::string out = "Exported routine \"" + routine_name + "\" with " + std::to_string(count("tags")) + " tag(s)";
    if (count("function_blocks")) out += ", " + std::to_string(count("function_blocks")) + " Function Block(s)";
    if (count("udt_defs")) out += ", " + std::to_string(count("udt_defs")) + " Data Type(s)";
    out += ".";
    if (count("devices")) {
        std::vector<std::string> names;
        for (const Json& d : bundle["devices"]) {
            const std::string n = json_text(d, "name");
            // A device without a name is listed by its id.
            names.push_back(n.empty() ? py_str(get_or_null(d, "device_id")) : n);
        }
        out += "\n\nTags reference these Data Exchange device(s) -- the target project needs a device with the "
               "same name:\n" + join(names, ", ");
    }
    if (count("called_routines"))
        out += "\n\nThis routine CALLs (not included in the export):\n" + join(strings_of(bundle["called_routines"]), ", ");
    if (count("missing_tags"))
        out += "\n\nWarning -- these bound tag(s) don't exist in this project and were NOT included:\n" +
               join(strings_of(bundle["missing_tags"]), ", ");
    return out;
}

// Every refusal made here is a BundleError with a text meant for the user. A read or parse failure
// is wrapped in one too, with the cause appended.
Json load_bundle(const std::filesystem::path& path) {
    Json data;
    try {
        data = read_json_file(path);
    } catch (const std::exception& e) {
        throw BundleError(std::string("Could not read routine export file: ") + e.what());
    }
    // The format is checked before the version, so an unrelated JSON file is reported as the wrong
    // kind of file and not as one that is too new.
    if (!data.is_object() || get_or_null(data, "format") != ROUTINE_BUNDLE_FORMAT)
        throw BundleError("\"" + path.string() + "\" is not a Logic Editor routine export file.");
    const Json version = get_or_null(data, "version");
    // Lower version numbers are accepted. A missing version, or one that is no integer, is refused
    // with the same message, and a missing one is shown as None.
    if (!version.is_number_integer() || version.get<long long>() > ROUTINE_BUNDLE_VERSION)
        throw BundleError("This routine export was created by a newer version of this app (file version " +
                          py_str(version) + ", this app supports up to " + std::to_string(ROUTINE_BUNDLE_VERSION) +
                          "). Please update the app first.");
    const Json routine = get_or_null(data, "routine");
    if (!routine.is_object() || trim(json_text(routine, "name")).empty())
        throw BundleError("Routine export file is missing its routine data.");
    if (routine.contains("source") && !routine["source"].is_string())
        throw BundleError("Routine export file has an invalid routine source.");
    // A list may be absent, and plan_import then treats it as empty. One that is present must be
    // an array, so a stored null is refused.
    for (const char* key : {"tags", "function_blocks", "udt_defs", "devices", "called_routines", "missing_tags"})
        if (data.contains(key) && !data[key].is_array())
            throw BundleError(std::string("Routine export file has an invalid \"") + key + "\" list.");
    return data;
}

// Only reads its arguments. Devices have to come first, because the tags are compared after their
// device ids have been translated with the remap built here.
RoutineImportPlan plan_import(const Json& bundle, const Json& project_tags, const Json& udt_defs,
                              const Json& function_blocks, const Json& devices, const Json& routines) {
    RoutineImportPlan plan;
    const Json file_devices = get_or_null(bundle, "devices");
    if (file_devices.is_array()) {
        for (const Json& d : file_devices) {
            const Json id = get_or_null(d, "device_id");
            bool known = false;
            const Json* same_name = nullptr;
            // Device names match without regard to surrounding spaces or ASCII case, so "Drive 1 "
            // finds "drive 1". A blank name matches nothing.
            const std::string wanted = lower_ascii(trim(json_text(d, "name")));
            if (devices.is_array()) {
                for (const Json& p : devices) {
                    if (!p.is_object()) continue;
                    // The search runs on after a name match, because a device with the same id may
                    // come later in the list and takes precedence over the name.
                    if (get_or_null(p, "device_id") == id) known = true;
                    if (!same_name && !wanted.empty() && lower_ascii(trim(json_text(p, "name"))) == wanted &&
                        truthy(get_or_null(p, "device_id")))
                        same_name = &p;
                }
            }
            // With the id known here the tags keep it unchanged, whatever that device is called.
            if (known) continue;
            if (same_name)
                plan.device_remap.emplace_back(id, (*same_name)["device_id"]);
            else
                plan.missing_devices.push_back(d);
        }
    }
    const Json file_tags = get_or_null(bundle, "tags");
    if (file_tags.is_array()) {
        for (const Json& t : file_tags) {
            const std::string name = trim(json_text(t, "name"));
            if (name.empty()) continue;
            Json copy = t;
            const Json dev = get_or_null(t, "device_id");
            // The comparison uses the id from the file and not the one just assigned, so entries
            // do not chain: with 7 to 3 and 3 to 9, a tag on device 7 ends on 3.
            for (const auto& [from, to] : plan.device_remap)
                if (from == dev) copy["device_id"] = to;
            const Json* here = find_by_name(project_tags, json_text(t, "name"));
            if (!here) {
                plan.new_tags.push_back(std::move(copy));
                continue;
            }
            // The translated copy is compared, so a mere difference in device numbering is no
            // conflict. If "PLC" is 7 in the file and 3 here, a tag otherwise equal counts as the
            // same.
            const Json a = tag_identity(*here);
            const Json b = tag_identity(copy);
            ConflictingTag conflict{json_text(t, "name"), {}};
            for (const char* k : IDENTITY_KEYS)
                if (a[k] != b[k]) conflict.differences.push_back({k, {a[k], b[k]}});
            if (conflict.differences.empty())
                plan.same_tags.push_back(conflict.name);
            else
                plan.conflicting_tags.push_back(std::move(conflict));
        }
    }
    // Sorts the definitions of one kind. An unknown name is to be added, a known one with other
    // source is a conflict, and one whose source differs at most in surrounding whitespace is in
    // neither list.
    auto defs = [&](const char* key, const Json& project_list, Json& added, std::vector<std::string>& conflicts) {
        const Json list = get_or_null(bundle, key);
        if (!list.is_array()) return;
        for (const Json& def : list) {
            const std::string name = json_text(def, "name");
            const Json* here = find_by_name(project_list, name);
            if (!here)
                added.push_back(def);
            else if (trim(json_text(*here, "source")) != trim(json_text(def, "source")))
                conflicts.push_back(name);
        }
    };
    defs("function_blocks", function_blocks, plan.new_function_blocks, plan.conflicting_function_blocks);
    defs("udt_defs", udt_defs, plan.new_udt_defs, plan.conflicting_udt_defs);
    for (const std::string& called : strings_of(get_or_null(bundle, "called_routines")))
        if (!find_by_name(routines, called)) plan.missing_called_routines.push_back(called);
    plan.missing_tags = strings_of(get_or_null(bundle, "missing_tags"));
    // Only recorded here: apply_import does not look at it, so the caller has to settle the name
    // before importing.
    plan.name_taken = find_by_name(routines, json_text(get_or_null(bundle, "routine"), "name")) != nullptr;
    return plan;
}

// With "Mix" and "Mix_2" present, "Mix" gives "Mix_3". A free base is returned as it is, and the
// numbering starts at 2.
std::string unique_routine_name(const std::string& base, const Json& routines) {
    if (!find_by_name(routines, base)) return base;
    for (long long n = 2;; ++n) {
        std::string candidate = base + "_" + std::to_string(n);
        if (!find_by_name(routines, candidate)) return candidate;
    }
}

// The first part is the plain summary, one line per item; the second holds one text per warning
// and is empty when there is nothing to warn about.
std::pair<std::string, std::vector<std::string>> import_plan_text(const std::string& routine_name,
                                                                  const RoutineImportPlan& plan) {
    std::vector<std::string> lines{"Routine: \"" + routine_name + "\"",
                                   "New tags to create: " + std::to_string(plan.new_tags.size()),
                                   "Tags already here (same definition): " + std::to_string(plan.same_tags.size())};
    auto names = [](const Json& defs) {
        std::vector<std::string> out;
        for (const Json& d : defs) out.push_back(json_text(d, "name"));
        return out;
    };
    if (!plan.new_function_blocks.empty()) lines.push_back("Function Blocks to add: " + join(names(plan.new_function_blocks), ", "));
    if (!plan.new_udt_defs.empty()) lines.push_back("Data Types to add: " + join(names(plan.new_udt_defs), ", "));

    std::vector<std::string> warnings;
    if (!plan.conflicting_tags.empty()) {
        std::vector<std::string> rows;
        // At most 15 conflicts are spelled out. With 18 of them the list shows 15 rows and then
        // "and 3 more".
        const std::size_t shown = std::min<std::size_t>(plan.conflicting_tags.size(), 15);
        for (std::size_t i = 0; i < shown; ++i) {
            const ConflictingTag& c = plan.conflicting_tags[i];
            std::vector<std::string> diffs;
            for (const auto& [key, values] : c.differences)
                diffs.push_back(key + ": here=" + py_repr(values.first) + ", file=" + py_repr(values.second));
            rows.push_back("  \u2022 " + c.name + " (" + join(diffs, "; ") + ")");
        }
        if (plan.conflicting_tags.size() > 15)
            rows.push_back("  \u2026 and " + std::to_string(plan.conflicting_tags.size() - 15) + " more");
        warnings.push_back("These tags already exist here with a DIFFERENT definition and are left unchanged (the "
                           "routine will use this project's version):\n" + join(rows, "\n"));
    }
    if (!plan.conflicting_function_blocks.empty() || !plan.conflicting_udt_defs.empty()) {
        // Blocks and data types share one warning, blocks first. The copy leaves the plan as it
        // was.
        std::vector<std::string> both = plan.conflicting_function_blocks;
        both.insert(both.end(), plan.conflicting_udt_defs.begin(), plan.conflicting_udt_defs.end());
        warnings.push_back("These Function Blocks / Data Types exist here with different source and are left "
                           "unchanged:\n  " + join(both, ", "));
    }
    if (!plan.missing_devices.empty()) {
        std::vector<std::string> devs;
        for (const Json& d : plan.missing_devices) {
            // A blank name or protocol is shown as "?", and the id is added so that the device can
            // still be told apart.
            const std::string n = json_text(d, "name");
            const std::string p = json_text(d, "protocol");
            devs.push_back((n.empty() ? "?" : n) + " (" + (p.empty() ? "?" : p) + ", id " +
                           py_str(get_or_null(d, "device_id")) + ")");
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
                           "exist:\n  " + join(plan.missing_called_routines, ", "));
    if (!plan.missing_tags.empty())
        warnings.push_back("Bound tag(s) that were already missing in the exporting project (not in the file):\n  " +
                           join(plan.missing_tags, ", "));
    return {join(lines, "\n"), warnings};
}

// Changes the three project lists in place and returns the new routine with the names add_tags
// reported. Conflicting tags and definitions are not touched. The tags are added first, then the
// definitions, and the routine last.
std::pair<Json, std::vector<std::string>> apply_import(const Json& bundle, const RoutineImportPlan& plan,
                                                       Json& routines, Json& udt_defs, Json& function_blocks,
                                                       const AddTagsFn& add_tags, const std::string& name) {
    std::vector<std::string> created;
    // Without a callback no tags are created, and the returned list of names stays empty.
    if (!plan.new_tags.empty() && add_tags) created = add_tags(plan.new_tags);
    // The exporting project's ids mean nothing here; a taken one would make two records share an
    // id, and lookups by id (the project tree) would open the wrong one.
    auto append_defs = [](Json& list, const Json& added, const char* id_key) {
        // Each definition is copied, so the plan keeps the ids from the file.
        for (Json def : added) {
            const auto it = def.find(id_key);
            // An id is kept only if it is an integer of at least 1 that the list does not use.
            // With ids 1 and 2 in the list, an incoming 2 is replaced while an incoming 5 stays.
            bool taken = it == def.end() || !it->is_number_integer() || it->get<long long>() < 1;
            if (!taken)
                for (const Json& r : list)
                    if (r.is_object() && r.contains(id_key) && r[id_key] == *it) taken = true;
            if (taken) def[id_key] = smallest_free_id(list, id_key);
            // Appended before the next definition is examined, so two definitions in the file with
            // the same id also end up with different ones.
            list.push_back(std::move(def));
        }
    };
    append_defs(udt_defs, plan.new_udt_defs, "udt_id");
    append_defs(function_blocks, plan.new_function_blocks, "fb_id");

    const Json source_routine = get_or_null(bundle, "routine");
    Json routine = Json::object();
    // The copy below cannot overwrite this id, since without_local_keys has removed the one from
    // the file.
    routine["routine_id"] = smallest_free_id(routines, "routine_id");
    const Json copied = without_local_keys(source_routine);
    if (copied.is_object())
        for (auto it = copied.begin(); it != copied.end(); ++it) routine[it.key()] = it.value();
    // An empty argument falls back to the name in the file. Uniqueness is not checked here;
    // unique_routine_name gives a free name.
    routine["name"] = name.empty() ? json_text(source_routine, "name") : name;
    // Set after the copy, so that a routine which was the main one in its old project does not
    // arrive as a second main routine. The enabled flag, in contrast, is kept if the file has it.
    routine["is_main"] = false;
    if (!routine.contains("enabled")) routine["enabled"] = true;
    const Json bindings = get_or_null(source_routine, "var_bindings");
    // The bindings refer to tags by name, so they need no translation, unlike the device ids in
    // the tags.
    routine["var_bindings"] = bindings.is_object() ? bindings : Json::object();
    if (!routine.contains("source") || !routine["source"].is_string()) routine["source"] = "";
    routines.push_back(routine);
    return {routine, created};
}

}  // namespace velquor
