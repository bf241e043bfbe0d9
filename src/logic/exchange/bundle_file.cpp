#include "logic/exchange/bundle_file.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/json_codec.h"
#include "core/name_characters.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "logic/model/project_limits.h"

namespace velquor {

void write_bundle_file(const std::filesystem::path& path, const Json& record) {
    write_json_file(path, record, DumpOptions::project_file());
}

namespace {

// Where the first text that is no well-formed UTF-8 stands ("sequence.name", "tags[3]"), or
// nothing. The reader keeps a lone surrogate escape such as "\ud800" as written, and every text
// helper downstream would refuse it with an error of its own.
std::optional<std::string> bad_text_at(const Json& value, const std::string& where) {
    const auto bad = [](const std::string& text) {
        try {
            check_utf8(text);
            return false;
        } catch (const Utf8Error&) {
            return true;
        }
    };
    if (value.is_string()) return bad(value.get_ref<const std::string&>()) ? std::optional(where) : std::nullopt;
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto at = bad_text_at(value[i], where + "[" + std::to_string(i) + "]")) return at;
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (bad(key)) return where.empty() ? std::string("a key") : "a key of " + where;
            if (auto at = bad_text_at(member, where.empty() ? key : where + "." + key)) return at;
        }
    }
    return std::nullopt;
}

}  // namespace

Json read_bundle_file(const BundleTexts& texts, const std::filesystem::path& path) {
    Json data;
    try {
        data = read_json_file(path, ByteOrderMark::refuse);
    } catch (const std::exception& e) {
        throw BundleError(std::string(texts.read_fail) + e.what());
    }
    const Json& format = json_member(data, "format");
    if (!data.is_object() || !format.is_string() || format.get_ref<const std::string&>() != texts.format)
        throw BundleError("\"" + path.string() + "\"" + texts.not_kind);
    if (const auto at = bad_text_at(data, ""))
        throw BundleError(std::string(texts.read_fail) + "the text at " + *at +
                          " is not valid Unicode (it holds a lone surrogate such as \\ud800).");
    const Json& version = json_member(data, "version");
    // A text, a truth value or NaN is no version at all: calling it newer would send the user
    // looking for an update that does not exist. Any other value that is no integer, and a
    // number too large for int64, is newer.
    if (version.is_string() || version.is_boolean() ||
        (version.is_number_float() && std::isnan(version.get<double>())))
        throw BundleError(std::string(texts.read_fail) + "its version " + py_repr(version) + " is not a number.");
    const bool version_ok = version.is_number_integer() &&
                            (version.is_number_unsigned() ? version.get<std::uint64_t>() <= BUNDLE_VERSION
                                                          : version.get<std::int64_t>() <= BUNDLE_VERSION);
    if (!version_ok)
        throw BundleError(std::string(texts.newer) + py_repr(version) + ", this app supports up to " +
                          std::to_string(BUNDLE_VERSION) + "). Please update the app first.");
    const Json& item = json_member(data, texts.item_key);
    const Json& name = json_member(item, "name");
    if (!item.is_object() || !name.is_string() || py_strip(name.get_ref<const std::string&>()).empty())
        throw BundleError(texts.no_item);
    if (texts.no_tags && !json_member(data, "tags").is_array()) throw BundleError(texts.no_tags);
    return data;
}

std::string tagged_export_summary(const std::string& noun, const std::string& name, std::size_t included,
                                  const std::vector<std::string>& missing) {
    std::string text = "Exported " + noun + " \"" + visible_name(name) + "\" with " + std::to_string(included) + " associated tag(s).";
    if (!missing.empty())
        text += "\n\nWarning -- these referenced tag(s) no longer exist in this project and were NOT included:\n" +
                py_join(", ", visible_names(missing));
    return text;
}

TaggedItemExport write_tagged_bundle(const BundleTexts& texts, const Json& item, const TagResolution& tags,
                                     const std::filesystem::path& path) {
    Json bundle = Json::object();
    bundle["format"] = texts.format;
    bundle["version"] = BUNDLE_VERSION;
    bundle[texts.item_key] = item;
    bundle["tags"] = tags.included_tags();
    write_bundle_file(path, bundle);
    return {tags.included_names(), tags.missing};
}

void set_item_member(Json& item, const std::string& key, Json value) {
    auto& members = item.get_ref<Json::object_t&>();
    if (const auto it = members.find(key); it != members.end()) {
        it->second = std::move(value);
        return;
    }
    if (members.size() < members.capacity()) {
        members.emplace(key, std::move(value));
        return;
    }
    Json::object_t grown;
    grown.reserve(members.size() + 4);
    for (auto& [name, member] : members) grown.emplace_back(name, std::move(member));
    grown.emplace_back(key, std::move(value));
    members = std::move(grown);
}

TaggedItemImport read_tagged_bundle(const BundleTexts& texts, const std::filesystem::path& path) {
    Json data = read_bundle_file(texts, path);
    // The tags are added to the project's list, which the loader takes only as maps, and only so many.
    if (const std::string problem = tag_list_problem(&json_member(data, "tags"), "The bundle", "An entry of the bundle's \"tags\"");
        !problem.empty())
        throw BundleError(std::string(texts.read_fail) + problem);
    return {std::move(data[texts.item_key]), std::move(data["tags"])};
}

std::string py_repr(const Json& v) {
    if (v.is_null()) return "None";
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_number_float()) return py_float_repr(v.get<double>());
    if (v.is_number()) return v.dump();
    if (v.is_string()) return py_repr_str(v.get_ref<const std::string&>());
    std::string out;
    if (v.is_array()) {
        for (const Json& e : v) out += (out.empty() ? "" : ", ") + py_repr(e);
        return "[" + out + "]";
    }
    for (auto it = v.begin(); it != v.end(); ++it)
        out += (out.empty() ? "" : ", ") + py_repr_str(it.key()) + ": " + py_repr(it.value());
    return "{" + out + "}";
}

std::vector<std::string> TagResolution::included_names() const {
    std::vector<std::string> names;
    names.reserve(included.size());
    for (const Json* t : included) names.push_back(json_text(*t, "name"));
    return names;
}

Json TagResolution::included_tags() const {
    Json tags = Json::array();
    for (const Json* t : included) tags.push_back(*t);
    return tags;
}

TagResolution resolve_eligible_tags(const std::vector<std::string>& names, const Json& project_tags) {
    std::unordered_map<std::string_view, const Json*> eligible;
    if (project_tags.is_array()) {
        eligible.reserve(project_tags.size());
        for (const Json& t : project_tags) {
            const Json& name = json_member(t, "name");
            const Json& address = json_member(t, "plc_address");
            if (name.is_string() && !name.get_ref<const std::string&>().empty() && address.is_string() &&
                !address.get_ref<const std::string&>().empty())
                eligible[name.get_ref<const std::string&>()] = &t;
        }
    }
    TagResolution r;
    for (const std::string& name : names) {
        const auto it = eligible.find(name);
        if (it == eligible.end())
            r.missing.push_back(name);
        else
            r.included.push_back(it->second);
    }
    return r;
}

}  // namespace velquor
