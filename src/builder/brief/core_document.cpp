// The brief folder and document: the key-reading rules every reader shares, loading and checking
// brief.json, the project folder name, and attachment paths kept inside the folder.
#include <system_error>

#include "core/json_codec.h"
#include "core/json_too_large.h"
#include "core/outside_file.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/core.h"

namespace velquor::brief {

namespace fs = std::filesystem;

// Reads values out of a brief and maps saved names and paths onto the file system. Text, map and
// list readers go through present, so a missing key and a falsy value both give the fallback or an
// empty result, while a truthy value of the wrong type throws BriefTypeError. flag_key and
// required_key use find_key instead, because for them a stored false or null still counts. Map and
// list readers may return references into the given document, which must outlive them.
bool is_absent(const Json* value) { return value == nullptr || !is_truthy(*value); }

const Json* find_key(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

const Json* present(const Json& map, std::string_view key) {
    const Json* v = find_key(map, key);
    return is_absent(v) ? nullptr : v;
}

std::string name_text(const Json* value) {
    if (is_absent(value)) return {};
    if (!value->is_string()) throw BriefTypeError("expected text, got " + json_dumps(*value));
    return value->get<std::string>();
}

std::string text_key(const Json& map, std::string_view key, std::string_view fallback) {
    const Json* v = present(map, key);
    if (!v) return std::string(fallback);
    if (!v->is_string()) throw BriefTypeError("'" + std::string(key) + "' must be text");
    return v->get<std::string>();
}

// Uses find_key, not present: a stored false with a fallback of true must give false, and present
// would turn it into the fallback.
bool flag_key(const Json& map, std::string_view key, bool fallback) {
    const Json* v = find_key(map, key);
    return v ? is_truthy(*v) : fallback;
}

const Json& map_key(const Json& map, std::string_view key) {
    // Static because a reference to it is returned and must stay valid after the call.
    static const Json empty = Json::object();
    const Json* v = present(map, key);
    if (!v) return empty;
    if (!v->is_object()) throw BriefTypeError("'" + std::string(key) + "' must be a map");
    return *v;
}

const Json& list_key(const Json& map, std::string_view key) {
    static const Json empty = Json::array();
    const Json* v = present(map, key);
    if (!v) return empty;
    if (!v->is_array()) throw BriefTypeError("'" + std::string(key) + "' must be a list");
    return *v;
}

const Json& required_key(const Json& map, std::string_view key) {
    const Json* v = find_key(map, key);
    // Only a missing key, or a map that is no object, throws; a key stored as null is returned as
    // it is.
    if (!v) throw BriefKeyError(std::string(key));
    return *v;
}

Json load_brief(const std::string& folder) {
    const fs::path file = fs::path(folder) / "brief.json";
    // Refuses pipes and devices, so a picked folder never hangs the load.
    const std::string text = read_outside_file(file, MAX_IMPORT_FILE_BYTES);
    Json doc;
    try {
        doc = json_loads(text);
    } catch (const JsonTooLargeError& e) {
        throw BriefError(file.string() + ": the brief is too large to read: " + e.reason());
    } catch (const JsonParseError& e) {
        throw BriefError(file.string() + ": " + e.what());
    }
    // find_key gives null for a document that is no object, so a top-level list is refused here
    // too.
    const Json* schema = find_key(doc, "schema");
    if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != BRIEF_SCHEMA)
        throw BriefError(folder + ": not a Velquor project brief");
    return doc;
}

// Each run of other bytes becomes one '_', and underscores at both ends are cut: "Pump #3 (new)"
// becomes "Pump_3_new_" and then "Pump_3_new".
std::string project_folder_name(const Json& brief) {
    const Json& project = required_key(brief, "project");
    const Json& name = required_key(project, "project_name");
    if (!name.is_string()) throw BriefTypeError("'project_name' must be text");
    const std::string_view trimmed = py_strip(name.get_ref<const std::string&>());
    std::string out;
    bool in_run = false;
    for (const char c : trimmed) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (keep) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    const auto first = out.find_first_not_of('_');
    // A name without a letter or digit, such as "###", gives an empty result that the caller has
    // to handle.
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::optional<fs::path> attachment_path(const fs::path& folder, std::string_view saved_path) {
    std::string rel(py_strip(saved_path));
    if (rel.empty()) return std::nullopt;
    // Must come before the path is split, so that "..\x" is seen as a ".." part on every platform.
    for (char& c : rel)
        if (c == '\\') c = '/';
    const fs::path p(rel);
    // Joining an absolute path with operator/ would drop the root, so it is refused before the
    // join.
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return std::nullopt;
    for (const auto& part : p)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    // The root is resolved as well, or a folder reached through a link would not match the
    // resolved full path.
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    // A link inside the folder that points out of it is refused as well.
    const fs::path full = fs::weakly_canonical(root / p, ec);
    if (ec) return std::nullopt;
    // Compares whole path parts, not text, so "/data/proj2/a" does not count as inside
    // "/data/proj".
    const auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (r != root.end()) return std::nullopt;
    return full;
}

}  // namespace velquor::brief
