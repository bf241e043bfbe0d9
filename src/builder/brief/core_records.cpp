// Routine, security, canvas and embedded-image records in the studio's own shapes.
#include <openssl/evp.h>

#include "core/outside_file.h"
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "core/password_hash.h"

namespace velquor::brief {

Json routine(std::int64_t rid, const std::string& name, std::string src, Json bind, bool main,
             const std::optional<std::string>& role, Json extra) {
    // Room for every key first: a growing object copies its values over (its keys are const, so
    // the entries cannot be moved), and a large plant's source and bindings run to megabytes.
    Json r = Json::object();
    // Seven is the six keys set in every routine plus system_role, which is left out when the role
    // is absent or empty.
    r.get_ref<Json::object_t&>().reserve(7 + (extra.is_object() ? extra.size() : 0));
    r["routine_id"] = rid;
    r["name"] = name;
    r["is_main"] = main;
    r["enabled"] = true;
    r["source"] = std::move(src);
    // A routine without bindings gets an empty map, not null.
    r["var_bindings"] = bind.is_null() ? Json::object() : std::move(bind);
    if (role && !role->empty()) r["system_role"] = *role;
    if (extra.is_object())
        for (auto& [k, v] : extra.get_ref<Json::object_t&>()) r[k] = std::move(v);
    return r;
}

Json security(const Json& brief, const std::vector<UserTriple>& users) {
    const Json& section = required_key(brief, "security");
    Json groups = Json::array();
    for (const Json& entry : list_key(section, "groups")) {
        if (!entry.is_object()) throw BriefTypeError("a security group entry must be a map");
        const Json* g = present(entry, "group");
        // An entry without a group name is skipped, while one whose name is not text is refused
        // below.
        if (!g) continue;
        if (!g->is_string()) throw BriefTypeError("a security group name must be text");
        groups.push_back(std::string(py_strip(g->get_ref<const std::string&>())));
    }
    Json records = Json::array();
    for (const auto& [username, group, password] : users) {
        // The password itself does not enter the record, only the hash and the salt that belongs
        // to it; the two must stay together for a later check.
        const auto [hash, salt] = hash_password(password);
        records.push_back(Json{{"username", username},
                               {"password_hash", hash},
                               {"salt", salt},
                               {"group", group},
                               {"enabled", true}});
    }
    return Json{{"enabled", !is_absent(find_key(section, "enabled"))}, {"groups", std::move(groups)},
                {"users", std::move(records)}};
}

Json canvas(Json widgets, const Json& grid, const std::string& bg) {
    Json c = Json::object();
    c.get_ref<Json::object_t&>().reserve(10);  // no regrowth, which would copy the widgets over
    // The four zone measures have no default and must be in the grid, whereas sizing and scale
    // fall back to false and 1.0 below.
    for (const char* key : {"zone_cols", "zone_rows", "zone_w", "zone_h"}) c[key] = required_key(grid, key);
    const Json* sizing = find_key(grid, "auto_display_sizing");
    c["auto_display_sizing"] = sizing ? *sizing : Json(false);
    const Json* scale = find_key(grid, "manual_scale");
    c["manual_scale"] = scale ? *scale : Json(1.0);
    c["background_color"] = bg;
    c["widgets"] = widgets.is_null() ? Json::array() : std::move(widgets);
    c["connections"] = Json::array();
    return c;
}

std::string base64_text(std::string_view bytes) {
    // Base64 writes four characters for every three bytes begun, padding included: 4 bytes give 4
    // * ((4 + 2) / 3) = 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty()) return out;
    // EVP_EncodeBlock also writes a closing zero byte after the text. It falls on the string's own
    // terminator, so the buffer needs no extra room; the count returned leaves that byte out.
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string image_data(const std::filesystem::path& brief_folder, std::string_view saved_path) {
    const auto path = attachment_path(brief_folder, saved_path);
    // The path is resolved and refused before anything is read, so a saved path that leads out of
    // the brief folder does not reach the file read.
    if (!path) throw BriefError("attachment '" + std::string(saved_path) + "' is not inside the brief folder");
    return base64_text(read_outside_file(*path, MAX_IMPORT_FILE_BYTES));
}

}  // namespace velquor::brief
