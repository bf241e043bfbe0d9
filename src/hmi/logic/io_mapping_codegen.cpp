// IO_Mapping: mappings collected from the devices' byte maps, and the copying routine.
#include "hmi/logic/io_mapping_codegen.h"

#include <vector>

#include "core/device_tags.h"
#include "core/tag_value.h"

namespace velquor::io_mapping_codegen {

namespace {

constexpr std::string_view NO_MAPPINGS = "No field is mapped to a tag yet -- assign at least one before generating ST.";

// Gives a pointer into the record, or null if the record is no object or lacks the key. The
// pointer is good only while the record lives and is not changed.
const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::string text_of(const Json* v) { return v ? value_to_text(*v) : std::string(); }

// The direction of one mapping: the user's Input/Output choice when there is one, else the
// field's own address direction.
std::string direction_of(const Json& field, const Json* assign_map, const std::string& key, const Json* single) {
    // An entry in the per-key map takes precedence over the single choice. A blank or otherwise
    // falsy choice counts as no choice and falls through to the field's own direction, and "Read"
    // is the last resort. Of the choices made, "Output" gives "Write" and anything else gives
    // "Read".
    const Json* choice = single;
    if (assign_map && assign_map->is_object()) {
        const auto it = assign_map->find(key);
        if (it != assign_map->end()) choice = &*it;
    }
    if (choice && is_truthy(*choice)) return value_to_text(*choice) == "Output" ? "Write" : "Read";
    const Json* own = member(field, "direction");
    return own ? value_to_text(*own) : std::string("Read");
}

void add_mapping(Json& out, std::string raw, std::string bridge, std::string direction, const std::string& data_type,
                 const std::string& device_name) {
    Json m = Json::object();
    m["raw_tag"] = std::move(raw);
    m["bridge_tag"] = std::move(bridge);
    m["direction"] = std::move(direction);
    m["data_type"] = data_type;
    m["device_name"] = device_name;
    out.push_back(std::move(m));
}

// One mapping per non-blank entry of a bit or element map, named base + open + key + close.
void add_keyed(Json& out, const Json& field, const FieldTagNaming& naming, const char* tags_key, const char* dir_key,
               std::string_view open, std::string_view close, const std::string& device_name) {
    // With a base of "X", key "3" becomes "X.Bit3" in a bit map and "X[3]" in an element map. A
    // missing map adds nothing.
    const Json* tags = member(field, tags_key);
    if (!tags || !tags->is_object()) return;
    const Json* dirs = member(field, dir_key);
    for (const auto& [key, tag] : tags->items()) {
        std::string bridge(strip_ascii(value_to_text(tag)));
        if (bridge.empty()) continue;
        std::string raw = naming.base;
        raw += open;
        raw += key;
        raw += close;
        add_mapping(out, std::move(raw), std::move(bridge), direction_of(field, dirs, key, nullptr), naming.data_type,
                    device_name);
    }
}

// The result refers either to the text inside the mapping or to scratch, so it lasts only until
// scratch is used again. The number is the 1-based position of the mapping, used in the error
// message.
const std::string& tag_text(const Json& mapping, const char* key, std::size_t number, std::string& scratch) {
    const Json* v = member(mapping, key);
    if (!v)
        throw codegen::ValidationError("IO mapping #" + std::to_string(number) + " has no " + key +
                                       " -- every mapping needs a raw_tag and a bridge_tag.");
    if (v->is_string()) return v->get_ref<const std::string&>();
    scratch = value_to_text(*v);
    return scratch;
}

}  // namespace

// Walks the modules in order, process bytes before configuration bytes. This order carries through
// to the statements that generate_st writes. Modules without a list of fields are passed over, and
// input that is no array gives an empty list.
Json collect_all_mappings(const Json& modules) {
    Json out = Json::array();
    if (!modules.is_array()) return out;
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
                        std::string bridge(strip_ascii(text_of(member(field, "mapped_tag"))));
                        // The break leaves the switch only, so an unmapped field is skipped and
                        // the loop goes on with the next one.
                        if (bridge.empty()) break;
                        add_mapping(out, naming.base, std::move(bridge),
                                    direction_of(field, nullptr, {}, member(field, "assign_direction")),
                                    naming.data_type, device_name);
                        break;
                    }
                }
            }
        }
    }
    return out;
}

// Works in two passes: the first collects the distinct tags, because the variable block must name
// them all ahead of the code, and the second writes one assignment per mapping. A mapping without
// a raw or bridge tag throws in the first pass, before any text is produced.
codegen::GeneratedRoutine generate_st(const Json& mappings, const seqgen::KnownTags& known_tags,
                                      const seqgen::NameSet& taken_locals) {
    if (!mappings.is_array() || mappings.empty()) throw codegen::ValidationError(std::string(NO_MAPPINGS));

    // Tags in order of first use (raw before bridge), each once.
    std::vector<std::string> order;
    order.reserve(mappings.size() * 2);
    seqgen::NameSet declared;
    declared.reserve(mappings.size() * 2);
    std::string scratch;
    std::size_t number = 0;
    for (const auto& m : mappings) {
        ++number;
        for (const char* key : {"raw_tag", "bridge_tag"}) {
            // One scratch is enough here, since the tag is copied into the set and the list before
            // the next call overwrites it.
            const std::string& tag = tag_text(m, key, number, scratch);
            if (declared.insert(tag).second) order.push_back(tag);
        }
    }
    // Two mappings that share a bridge tag also share its local name, because each tag enters the
    // list once.
    const seqgen::LocalNameMap locals = seqgen::_build_local_name_map(order, taken_locals);
    std::vector<std::string> types;
    types.reserve(order.size());
    // The types run parallel to the tag list: the type at index i belongs to the tag at index i.
    for (const auto& tag : order) types.push_back(codegen::declared_type(tag, known_tags, "BOOL"));

    codegen::GeneratedRoutine result;
    std::string& out = result.source;
    // The sizes are estimates that spare reallocations; a longer text still fits.
    out.reserve(256 + order.size() * 64 + mappings.size() * 128);
    out += "// Auto-generated by Auto Assign Tags (Data Exchange) -- bridges each\n"
           "// mapped Process/Configuration Byte field to its plain project tag.\n"
           "// Regenerating will overwrite this routine's source.\n";
    codegen::append_var_block(out, locals, types);
    // Two scratch strings are needed because both references are in use at once. With a single
    // one, a second non-text tag would overwrite the first.
    std::string raw_scratch, bridge_scratch;
    number = 0;
    for (const auto& m : mappings) {
        ++number;
        const std::string& raw = tag_text(m, "raw_tag", number, raw_scratch);
        const std::string& bridge = tag_text(m, "bridge_tag", number, bridge_scratch);
        const Json* direction = member(m, "direction");
        // Only the exact text "Write" copies from the project tag to the raw tag. A missing
        // direction, or one that is not text, is treated as an input.
        const bool output = direction && direction->is_string() && direction->get_ref<const std::string&>() == "Write";
        const std::string& from = output ? bridge : raw;
        const std::string& to = output ? raw : bridge;
        // For a raw tag R and a bridge tag B with locals r and b, an output on device D gives "r
        // := b;   // B -> R (Process Output) [D]". An input swaps the two sides.
        out += locals.at(to);
        out += " := ";
        out += locals.at(from);
        out += ";   // ";
        out += from;
        out += " -> ";
        out += to;
        out += output ? " (Process Output)" : " (Process Input)";
        const std::string device = text_of(member(m, "device_name"));
        if (!device.empty()) {
            out += " [";
            out += device;
            out += ']';
        }
        out += '\n';
    }
    // The bindings come from the same map that named the locals in the source, so the two agree.
    result.var_bindings = codegen::bindings_of(locals);
    return result;
}

}  // namespace velquor::io_mapping_codegen
