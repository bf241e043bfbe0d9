// IO_Mapping: mappings collected from the devices' byte maps, and the copying routine.
#include "logic/codegen/io_mapping_codegen.h"

#include <array>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/device_tags.h"
#include "core/name_characters.h"
#include "core/tag_value.h"

namespace velquor::io_mapping_codegen {

namespace {

constexpr std::string_view NO_MAPPINGS = "No field is mapped to a tag yet -- assign at least one before generating ST.";

const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::string text_of(const Json* v) { return v ? value_to_text(*v) : std::string(); }

// The text of a value without a copy when it is text (the common case).
std::string_view text_view(const Json* v, std::string& scratch) {
    if (!v) return {};
    if (v->is_string()) return v->get_ref<const std::string&>();
    scratch = value_to_text(*v);
    return scratch;
}

// The direction of one mapping: the user's Input/Output choice when there is one, else the
// field's own address direction.
std::string direction_of(const Json& field, const Json* choice) {
    if (choice && is_truthy(*choice)) return value_to_text(*choice) == "Output" ? "Write" : "Read";
    const Json* own = member(field, "direction");
    if (!own) return "Read";
    return own->is_string() ? own->get<std::string>() : value_to_text(*own);
}

void add_mapping(Json& out, std::string raw, std::string bridge, std::string direction, const std::string& data_type,
                 const std::string& device_name) {
    // Built in place, keys in their fixed order: a project collects tens of thousands.
    Json m = Json::object();
    auto& entries = static_cast<Json::object_t::Container&>(m.get_ref<Json::object_t&>());
    entries.reserve(5);
    entries.emplace_back("raw_tag", std::move(raw));
    entries.emplace_back("bridge_tag", std::move(bridge));
    entries.emplace_back("direction", std::move(direction));
    entries.emplace_back("data_type", data_type);
    entries.emplace_back("device_name", device_name);
    out.get_ref<Json::array_t&>().push_back(std::move(m));
}

// One mapping per non-blank entry of a bit or element map, named base + open + key + close.
void add_keyed(Json& out, const Json& field, const FieldTagNaming& naming, const char* tags_key, const char* dir_key,
               std::string_view open, std::string_view close, const std::string& device_name) {
    const Json* tags = member(field, tags_key);
    if (!tags || !tags->is_object()) return;
    const Json* dirs = member(field, dir_key);
    // The choices through a hashed index: an ordered object finds a key by walking its members,
    // which for a device of thousands of points made the walk over its map quadratic. The first
    // entry of a key wins, as the object's own find would have it.
    std::unordered_map<std::string_view, const Json*> choice_of;
    if (dirs && dirs->is_object()) {
        const auto& entries = dirs->get_ref<const Json::object_t&>();
        choice_of.reserve(entries.size());
        for (const auto& [k, v] : entries) choice_of.try_emplace(k, &v);
    }
    for (const auto& [key, tag] : tags->items()) {
        std::string scratch;
        std::string bridge(strip_ascii(text_view(&tag, scratch)));
        if (bridge.empty()) continue;
        std::string raw = naming.base;
        raw += open;
        raw += key;
        raw += close;
        const auto choice = choice_of.find(key);
        add_mapping(out, std::move(raw), std::move(bridge),
                    direction_of(field, choice == choice_of.end() ? nullptr : choice->second), naming.data_type,
                    device_name);
    }
}

}  // namespace

Json collect_all_mappings(const Json& modules) {
    Json out = Json::array();
    if (!modules.is_array()) return out;
    std::size_t fields = 0;
    for (const auto& module : modules) {
        for (const char* key : {"process_bytes", "config_bytes"}) {
            if (const Json* list = member(module, key); list && list->is_array()) fields += list->size();
        }
    }
    out.get_ref<Json::array_t&>().reserve(fields);
    for (const auto& module : modules) {
        const std::string prefix = device_tag_prefix(module);
        const std::string protocol = text_of(member(module, "protocol"));
        const std::string device_name = text_of(member(module, "name"));
        for (const char* kind : {"PB", "CB"}) {
            const Json* fields = member(module, kind[0] == 'P' ? "process_bytes" : "config_bytes");
            if (!fields || !fields->is_array()) continue;
            for (const auto& field : *fields) {
                const FieldTagNaming naming = field_tag_naming(protocol, prefix, field, kind);
                switch (naming.shape) {
                    case FieldTagNaming::Shape::Bits:
                        add_keyed(out, field, naming, "bit_mapped_tags", "bit_assign_direction", ".Bit", "",
                                  device_name);
                        break;
                    case FieldTagNaming::Shape::Elements:
                        add_keyed(out, field, naming, "array_mapped_tags", "array_assign_direction", "[", "]",
                                  device_name);
                        break;
                    case FieldTagNaming::Shape::Single: {
                        std::string scratch;
                        std::string bridge(strip_ascii(text_view(member(field, "mapped_tag"), scratch)));
                        if (bridge.empty()) break;
                        add_mapping(out, naming.base, std::move(bridge),
                                    direction_of(field, member(field, "assign_direction")),
                                    naming.data_type, device_name);
                        break;
                    }
                }
            }
        }
    }
    return out;
}

codegen::GeneratedRoutine generate_st(const Json& mappings, const seqgen::KnownTags& known_tags,
                                      const seqgen::NameSet& taken_locals) {
    if (!mappings.is_array() || mappings.empty()) throw codegen::ValidationError(std::string(NO_MAPPINGS));

    // Tags in order of first use (raw before bridge), each once; each mapping keeps the
    // positions of its two tags.
    std::vector<std::string> order;
    order.reserve(mappings.size() * 2);
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(mappings.size() * 2);
    std::vector<std::array<std::size_t, 2>> ends;
    ends.reserve(mappings.size());
    std::deque<std::string> converted;  // the text of tags stored as other values; stable addresses
    std::size_t number = 0;
    for (const auto& m : mappings) {
        ++number;
        auto& pair = ends.emplace_back();
        for (std::size_t side = 0; side < 2; ++side) {
            const char* key = side == 0 ? "raw_tag" : "bridge_tag";
            const Json* v = member(m, key);
            if (!v)
                throw codegen::ValidationError("IO mapping #" + std::to_string(number) + " has no " + key +
                                               " -- every mapping needs a raw_tag and a bridge_tag.");
            const std::string& tag = v->is_string() ? v->get_ref<const std::string&>()
                                                    : converted.emplace_back(value_to_text(*v));
            const auto [it, added] = position.emplace(tag, order.size());
            if (added) order.push_back(tag);
            pair[side] = it->second;
        }
    }
    const seqgen::LocalNameMap locals = seqgen::_build_local_name_map(order, taken_locals);
    std::vector<const std::string*> local_of;
    local_of.reserve(order.size());
    std::vector<std::string> types;
    types.reserve(order.size());
    for (const auto& [tag, local] : locals) {
        local_of.push_back(&local);
        types.push_back(codegen::declared_type(tag, known_tags, "BOOL"));
    }

    codegen::GeneratedRoutine result;
    std::string& out = result.source;
    out.reserve(256 + order.size() * 64 + mappings.size() * 128);
    out += "// Auto-generated by Auto Assign Tags (Data Exchange) -- bridges each\n"
           "// mapped Process/Configuration Byte field to its plain project tag.\n"
           "// Regenerating will overwrite this routine's source.\n";
    codegen::append_var_block(out, locals, types);
    std::string device_scratch;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const Json& m = mappings[i];
        const Json* direction = member(m, "direction");
        const bool output = direction && direction->is_string() && direction->get_ref<const std::string&>() == "Write";
        const std::size_t from = ends[i][output ? 1 : 0];
        const std::size_t to = ends[i][output ? 0 : 1];
        out += *local_of[to];
        out += " := ";
        out += *local_of[from];
        out += ";   // ";
        // Both tags as every view shows them: a tab, a line break or a backslash would make two
        // names read alike in the comment.
        out += seqgen::comment_text(visible_name(order[from]) + " -> " + visible_name(order[to]), false);
        out += output ? " (Process Output)" : " (Process Input)";
        const std::string_view device = text_view(member(m, "device_name"), device_scratch);
        if (!device.empty()) {
            out += " [";
            // The device name as a tag name shows: no two devices may read alike here either.
            out += seqgen::comment_text(visible_name(device), false);
            out += ']';
        }
        out += '\n';
    }
    result.var_bindings = codegen::bindings_of(locals);
    return result;
}

}  // namespace velquor::io_mapping_codegen
