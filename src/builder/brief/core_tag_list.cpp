// The tag list a brief project is generated into, and its dotted groups made UDT instances.
#include <unordered_map>

#include "core/name_characters.h"
#include "core/py_regex.h"
#include "core/tag_value.h"
#include "builder/brief/core.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::brief {

namespace {

// The description of a member tag as the UDT definition keeps it: without the generator's
// "  [...]" tail and its "Op <n>: " head.
std::string member_description(const Json* tag) {
    // A member without a record in the tag list has an empty description.
    if (!tag) return {};
    std::string desc = json_text(*tag, "description");
    const auto cut = desc.find("  [");
    // The tail goes first, then the head: "Op 12: Clamp closed  [auto]" becomes "Clamp closed".
    // Two blanks before the bracket are required, so "Level [mm]" stays whole.
    if (cut != std::string::npos) desc.resize(cut);
    // Only a text that begins "Op " can have the head: the others, nearly all, skip the pattern.
    if (!desc.starts_with("Op ")) return desc;
    static const PyRegex op_head("^Op \\d+: ");
    return op_head.sub("", desc, 1);
}

}  // namespace

std::string TagList::add(const std::string& name, const std::string& dtype, const std::string& desc, bool retentive,
                         const Json& init, const Json& extra) {
    // Both checks come before the first change, so a refused tag leaves the list and its indexes
    // as they were. Names are compared with their letter case.
    if (_types.count(name)) throw BriefError("duplicate tag " + name);
    try {
        check_tag_name_characters(name);
    } catch (const NameCharacterError& e) {
        throw BriefError(e.what());
    }
    // Room for the extra keys, and for a group member's UDT keys (make_udt_instances): a regrowth
    // copies the record's entries over.
    const auto dot = name.find('.');
    // Seven fixed keys, and three more for a dotted name: udt_type, udt_instance and
    // udt_base_address. The plc_address that make_udt_instances also sets is already among the
    // seven.
    Json rec = object_with_room(7 + (extra.is_object() ? extra.size() : 0) + (dot == std::string::npos ? 0 : 3),
                                "name", name, "data_type", dtype, "description", desc, "plc_address", name,
                                "array_dim", 1, "initial_value", value_to_text(init),
                                // An absent key reads as retentive in a project, so a non-retentive
                                // tag says so.
                                "retentive", retentive);
    if (extra.is_object())
        for (const auto& [k, v] : extra.items()) rec[k] = v;
    _tags.push_back(std::move(rec));
    _types[name] = dtype;
    if (dot != std::string::npos) {
        // The first dot divides group and member, so "A.B.C" is member "B.C" of group "A".
        const std::string g = name.substr(0, dot);
        auto [it, inserted] = _groups.try_emplace(g);
        // The map has no order of its own, so the order in which groups first appear is kept
        // beside it.
        if (inserted) _group_order.push_back(g);
        it->second.emplace_back(name.substr(dot + 1), dtype);
    }
    return name;
}

// Takes finished records as they are: no check for duplicates or name characters, and no entry in
// the groups. So group() does not find their members, even for dotted names, and
// make_udt_instances cannot build a type from them.
void TagList::extend_raw(const Json& records) {
    for (const Json& rec : records) {
        const Json& name = required_key(rec, "name");
        const Json& type = required_key(rec, "data_type");
        _tags.push_back(rec);
        // A data type that is not text is indexed as empty; the record itself keeps it.
        _types[name.get<std::string>()] = type.is_string() ? type.get<std::string>() : std::string();
    }
}

void TagList::extend_raw(Json&& records) {
    for (Json& rec : records) {
        const Json& name = required_key(rec, "name");
        const Json& type = required_key(rec, "data_type");
        // Must come before the move: name and type are references into rec, and moving the record
        // away would empty what they refer to.
        _types[name.get<std::string>()] = type.is_string() ? type.get<std::string>() : std::string();
        _tags.push_back(std::move(rec));
    }
}

// Swapping with empty containers gives the memory back, which clear() need not do. The tag records
// stay, but afterwards group() finds nothing and add() no longer knows the earlier names, so call
// it only when the list and its groups are finished.
void TagList::release_index() {
    std::unordered_map<std::string, std::string>().swap(_types);
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>().swap(_groups);
    std::vector<std::string>().swap(_group_order);
}

// Null for an unknown group. The pointer stays good while other groups are added, as the map does
// not move its elements, but ends with release_index.
const std::vector<std::pair<std::string, std::string>>* TagList::group(std::string_view name) const {
    const auto it = _groups.find(std::string(name));
    return it == _groups.end() ? nullptr : &it->second;
}

// Groups of one base that hold the same kind of value share a type: "Fill_Settings_Min" and
// "Fill_Report_Values" both give "Fill_STEP_REAL_UDT", and "Fill_Settings_Time_Max" gives
// "Fill_STEP_DINT_UDT".
std::string step_group_type(std::string_view group) {
    const auto ends = [&](std::initializer_list<std::string_view> tails) {
        for (std::string_view t : tails)
            if (group.ends_with(t)) return true;
        return false;
    };
    const char* kind = ends({"_Settings_Min", "_Settings_Max", "_Report_Values"})           ? "_STEP_REAL_UDT"
                       : ends({"_Settings_Time", "_Settings_Time_Max", "_Report_Status"}) ? "_STEP_DINT_UDT"
                                                                                          : nullptr;
    // An empty result tells the caller that the group is not one of the step groups.
    if (!kind) return {};
    std::string_view base = group;
    if (const auto at = base.rfind("_Settings"); at != std::string_view::npos) base = base.substr(0, at);
    if (const auto at = base.rfind("_Report"); at != std::string_view::npos) base = base.substr(0, at);
    return std::string(base) + kind;
}

// Takes a map of group name to type name, returns one definition per type and marks the member
// records of every instance. Several groups may name the same type. The groups must still be
// indexed, so this has to run before release_index.
Json make_udt_instances(TagList& tags, const Json& instances) {
    Json result = Json::array();
    // Positions, not references: the records stay in the caller's list and are edited there.
    std::unordered_map<std::string, std::size_t> by_name;
    Json& records = tags.tags();
    by_name.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) by_name[json_text(records[i], "name")] = i;
    std::unordered_map<std::string, std::vector<std::string>> type_members;
    if (!instances.is_object()) return result;
    for (const auto& [instance, type_value] : instances.items()) {
        const std::string type = type_value.is_string() ? type_value.get<std::string>() : value_to_text(type_value);
        const auto* members = tags.group(instance);
        // An instance needs members that were added through add().
        if (!members || members->empty()) throw BriefError("no tags in group " + instance);
        std::vector<std::string> names;
        for (const auto& m : *members) names.push_back(m.first);
        const auto seen = type_members.find(type);
        if (seen != type_members.end()) {
            // A type has one definition, so each further instance must have the same member names
            // in the same order as the first.
            if (seen->second != names)
                throw BriefError(instance + ": members differ from other " + type + " instances");
        } else {
            // Members of a group are unique: appended without the object's linear key search.
            Json descriptions = Json::object();
            auto& desc_items = descriptions.get_ref<Json::object_t&>();
            desc_items.reserve(members->size());
            for (const auto& m : *members) {
                const auto it = by_name.find(instance + "." + m.first);
                // The descriptions come from the first instance of the type; those of later
                // instances do not enter the definition.
                desc_items.emplace_back(m.first, member_description(it == by_name.end() ? nullptr : &records[it->second]));
            }
            const std::string source = udt_source(type, *members, descriptions);
            // The size is read before the new record is in the list, so the ids run 1, 2, 3 in the
            // order the types first appear.
            result.push_back(Json{{"udt_id", static_cast<std::int64_t>(result.size()) + 1},
                                  {"name", type},
                                  {"source", source},
                                  {"descriptions", std::move(descriptions)}});
            // Moving names is the last use of it in this round; later instances are compared with
            // this copy.
            type_members.emplace(type, std::move(names));
        }
        for (const auto& m : *members) {
            const std::string full = instance + "." + m.first;
            const auto it = by_name.find(full);
            // The group index and the records are kept apart, so a member whose record is no
            // longer in the list is passed over.
            if (it == by_name.end()) continue;
            Json& rec = records[it->second];
            rec["plc_address"] = full;
            rec["udt_type"] = type;
            rec["udt_instance"] = instance;
            rec["udt_base_address"] = instance;
        }
    }
    return result;
}

std::string udt_source(std::string_view type_name, const UdtMembers& members, const Json& descriptions) {
    std::vector<logic::UdtMemberRow> rows;
    rows.reserve(members.size());
    // A hashed index: looking each member up in the object would walk it once per member.
    std::unordered_map<std::string_view, const Json*> text_of;
    // The index holds views of the keys and pointers to the values, so descriptions must stay
    // unchanged while it is in use. Without a map of descriptions the index stays empty and the
    // rows have no text.
    if (descriptions.is_object())
        for (const auto& [key, value] : descriptions.get_ref<const Json::object_t&>())
            text_of.try_emplace(key, &value);
    for (const auto& [name, type] : members) {
        logic::UdtMemberRow row;
        row.name = name;
        row.type = type;
        const auto it = text_of.find(name);
        // A missing description, or one that is not text, leaves the row's description empty. Line
        // breaks become blanks so that the text stays on its member's line.
        if (it != text_of.end() && it->second->is_string()) row.description = one_line(it->second->get<std::string>());
        rows.push_back(std::move(row));
    }
    return logic::build_udt_source(type_name, rows);
}

std::string _udt_source_plain(std::string_view type_name, const UdtMembers& members) {
    return udt_source(type_name, members);
}

// Binds each member of a routine's variable to the tag of the same name in the group: var "st" and
// group "STATUS" with a member "Ready" give "st.Ready" -> "STATUS.Ready".
Json group_bindings(const std::string& var, const std::string& group, const TagList& tags) {
    const auto* members = tags.group(group);
    // An unknown group is an error here, not an empty map, so a misspelt name does not pass as a
    // group without members.
    if (!members) throw BriefKeyError(group);
    Json out = Json::object();
    ObjectWriter writer(out);
    for (const auto& m : *members) writer.set(var + "." + m.first, group + "." + m.first);
    return out;
}

}  // namespace velquor::brief
