// Device tag generation: project tags from a Data Exchange device's byte maps or imported tag
// list, and the naming rule those tags follow.
#include "core/device_tags.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <stdexcept>
#include <string>

#include "core/name_characters.h"
#include "core/address_utils.h"
#include "core/tag_value.h"

namespace velquor {

namespace {

constexpr std::string_view MITSUBISHI_REFUSAL =
    "Mitsubishi devices don't use a byte map -- import their tags from a GX Works3 Global Label XML or a CSV "
    "(Name, Data Type, Address) instead.";
constexpr std::string_view CONFLICT_MESSAGE = "Tag name conflicts (already used by another tag): ";
constexpr std::string_view EM_DASH_SEPARATOR = " \u2014 ";

// Decides both how field_tag_naming reads a row and which address form Generator writes. In
// add_text_field a protocol accepted here without a branch of its own falls to the last one, which
// uses the bare offset text as the address.
bool is_text_addressed(std::string_view protocol) {
    return protocol == "pfeiffer_asi35" || protocol == "raw_serial" || protocol == "ascii_tcp" || protocol == "opcua";
}

// The pointer reaches into `record`, so it holds only while that record lives unchanged. A key
// that is present with a null value still gives a pointer; only a missing key or a record that is
// not an object gives nullptr.
const Json* member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it != record.end() ? &*it : nullptr;
}

// A field that counts as absent when empty: its text, or nullopt.
std::optional<std::string> non_empty_text(const Json& record, const char* key) {
    const Json* v = member(record, key);
    if (!v || !is_truthy(*v)) return std::nullopt;
    return value_to_text(*v);
}

// Unlike non_empty_text, a key that is present but empty wins over the fallback.
std::string text_or(const Json& record, const char* key, std::string fallback) {
    const Json* v = member(record, key);
    return v ? value_to_text(*v) : std::move(fallback);
}

// Returns a reference, so the empty list must be static to outlive the call. A missing key or a
// value that is not a list simply gives the callers' loops nothing to do.
const Json& list_of(const Json& record, const char* key) {
    static const Json empty = Json::array();
    const Json* v = member(record, key);
    return v && v->is_array() ? *v : empty;
}

std::int64_t checked(std::int64_t a, std::int64_t b, std::int64_t c) {
    // a + b * c, refused when it leaves the 64-bit range.
    std::int64_t product = 0, sum = 0;
    // Signed overflow is undefined in C++, so the builtins test for it while computing. The
    // addition is skipped once the product has failed.
    if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &sum)) {
        throw InvalidDeviceInputError("A byte-map address is out of range.");
    }
    return sum;
}

// A row without a name is shown by its kind, as 'PB' or 'CB'.
std::string row_label(const Json& field, std::string_view kind) {
    return "'" + non_empty_text(field, "name").value_or(std::string(kind)) + "'";
}

// The row's label is only made for the message: fields are named by the ten thousand.
std::int64_t whole_number(const Json& row, const char* key, std::int64_t fallback, std::string_view kind) {
    const Json* v = member(row, key);
    // Only a missing key takes the fallback. A key holding null, a list or an object is present,
    // leaves `n` empty below and is refused.
    if (!v) return fallback;
    std::optional<std::int64_t> n;
    if (v->is_number() || v->is_boolean() || v->is_string()) n = value_to_int(*v);
    if (!n) {
        // Text is quoted in the message so that an empty or blank entry stays visible to the user.
        const std::string shown = v->is_string() ? "'" + v->get<std::string>() + "'" : value_to_text(*v);
        throw InvalidDeviceInputError("The " + std::string(key) + " " + shown + " of byte-map row " +
                                      row_label(row, kind) + " is not a whole number.");
    }
    return *n;
}

// For text-addressed protocols the offset is a command or a node id, so it is kept as text and
// never passes through whole_number. A missing offset gives "".
std::string trimmed_offset(const Json& field) {
    const Json* offset = member(field, "offset");
    return std::string(strip_ascii(offset ? value_to_text(*offset) : std::string()));
}

std::int64_t byte_offset(const Json& field, std::string_view kind) { return whole_number(field, "offset", 0, kind); }

struct ModbusKind {
    std::string_view kind;
    std::string_view prefix;
    std::int64_t base;
};
// `base` is the number written for offset 0, so a Holding Register at offset 5 becomes HR:40006
// and a Coil at offset 0 becomes CO:1. _modbus_address picks its fallback entry by index, so the
// order of the rows matters.
constexpr ModbusKind MODBUS_KINDS[] = {
    {"Coil", "CO", 1}, {"Discrete Input", "DI", 1}, {"Holding Register", "HR", 40001}, {"Input Register", "IR", 30001}};

// Whether a tag name is held by a tag the generation keeps.
using NameTaken = std::function<bool(const std::string&)>;

// Lives for one device: the caller feeds it rows through add_field, checks `conflicts`, and only
// then takes `tags`. A taken name is collected rather than thrown so that one run reports them
// all, while a malformed row throws at once.
class Generator {
public:
    Generator(const Json& module, NameTaken kept) : _kept(std::move(kept)) {
        // Dereferenced without a test: the record must have a device_id. Both public generators
        // throw std::invalid_argument for a record without one before they get here.
        _device_id = *member(module, "device_id");
        const Json* name = member(module, "name");
        _prefix = device_tag_prefix(module);
        _device_name = name ? value_to_text(*name) : std::string();
        _protocol = text_or(module, "protocol", "");
    }

    void add_field(const Json& field, std::string_view kind) {
        if (is_text_addressed(_protocol)) {
            add_text_field(field, kind);
        } else {
            add_byte_field(field, kind);
        }
    }

    Json tags = Json::array();
    std::vector<std::string> conflicts;

private:
    std::string description(const Json& field, const std::string& suffix) const {
        // A description on the row is used whole, without the suffix, so all bits or elements of
        // that row share the same text.
        if (auto d = non_empty_text(field, "description")) return *d;
        return _device_name + std::string(EM_DASH_SEPARATOR) + text_or(field, "name", "") + suffix;
    }

    void add(const std::string& name, Json data_type, std::string address, std::int64_t array_dim,
             std::string description) {
        try {
            check_tag_name_characters(name);
        } catch (const NameCharacterError& e) {
            throw InvalidDeviceInputError(e.what());
        }
        // `_seen` finds two rows of this device that end in one name, and `_kept` finds names held
        // by tags outside it. Rows "Flow 1" and "Flow-1" collide here, since both are sanitized to
        // "Flow_1".
        if (_seen.count(name) || _kept(name)) {
            conflicts.push_back(name);
            return;
        }
        _seen.insert(name);
        Json tag = Json::object();
        // Room for these six and the retentive flag a project adds: growing one key at a time
        // copies the record over each time, on a large plant for every one of its device tags.
        tag.get_ref<Json::object_t&>().reserve(7);
        tag["name"] = name;
        tag["data_type"] = std::move(data_type);
        tag["plc_address"] = std::move(address);
        tag["array_dim"] = array_dim;
        tag["description"] = std::move(description);
        // This stamp is how split_existing recognizes the device's tags the next time they are
        // generated, so it must equal the record's device_id.
        tag["device_id"] = _device_id;
        tags.push_back(std::move(tag));
    }

    void add_text_field(const Json& field, std::string_view kind) {
        const std::string offset_text = trimmed_offset(field);
        std::string address;
        if (_protocol == "pfeiffer_asi35") {
            address = "ASI:" + offset_text;
        } else if (_protocol == "raw_serial") {
            address = "SER:" + offset_text;
        } else if (_protocol == "ascii_tcp") {
            address = "ATCP:" + offset_text;
        } else {
            address = offset_text;  // an OPC UA NodeId
        }
        const Json* dt = member(field, "data_type");
        // The REAL default repeats the one in field_tag_naming, and the two must stay equal for
        // the listed type and the generated tag to agree. The data type is passed on as the row
        // holds it.
        add(field_tag_naming(_protocol, _prefix, field, kind).base, dt ? *dt : Json("REAL"), std::move(address), 1,
            description(field, " (auto-generated)"));
    }

    std::string modbus(std::int64_t offset, const std::string& register_kind) const {
        return _modbus_address(offset, register_kind);
    }

    void add_byte_field(const Json& field, std::string_view kind) {
        const Json* dt_json = member(field, "data_type");
        const Json data_type = dt_json ? *dt_json : Json("INT");
        const std::string dt = value_to_text(data_type);
        // Called before any address is built, so a bad offset, a bad length or an excessive length
        // throws before this row has added a tag.
        const FieldTagNaming naming = field_tag_naming(_protocol, _prefix, field, kind);
        const std::string& base = naming.base;
        const std::int64_t offset = byte_offset(field, kind);
        const std::int64_t length = naming.count;
        const std::string register_kind = non_empty_text(field, "register_kind").value_or(default_register_kind(dt));
        const bool modbus_protocol = _protocol == "modbus_rtu" || _protocol == "modbus_tcp";
        const bool ethernet_ip = _protocol == "ethernet_ip";
        // EtherNet/IP addresses name an assembly region, such as "EI:IN", where other byte maps
        // use the kind itself, "PB" or "CB".
        const std::string area = ethernet_ip ? "EI:" + ei_region(field, kind) : std::string(kind);
        const auto type_size = raw_tcp_type_size(dt);

        if (naming.shape == FieldTagNaming::Shape::Bits) {
            // On Modbus each bit has an address of its own, so bit 10 of a Coil row at offset 4 is
            // CO:15. In a byte map eight bits share a byte, so the same bit of a Process row is
            // byte 4 + 10 / 8 = 5, bit 10 % 8 = 2, written "PB:5:1:BOOL:2".
            for (std::int64_t n = 0; n < length; ++n) {
                std::string address;
                if (modbus_protocol) {
                    address = modbus(checked(offset, n, 1), register_kind);
                } else {
                    address = area + ":" + std::to_string(checked(offset, n / 8, 1)) + ":1:BOOL:" + std::to_string(n % 8);
                }
                add(base + ".Bit" + std::to_string(n), "BOOL", std::move(address), 1,
                    description(field, " bit " + std::to_string(n) + " (auto-generated)"));
            }
            return;
        }
        if (naming.shape == FieldTagNaming::Shape::Elements) {
            // A type without a known size advances one byte per element.
            const std::int64_t size = type_size ? *type_size : 1;
            for (std::int64_t i = 0; i < length; ++i) {
                std::string address;
                if (modbus_protocol) {
                    address = modbus(checked(offset, i, 1), register_kind);
                } else {
                    // Element i starts i * size bytes after the row's offset: with a size of 2 and
                    // offset 10, element 3 is at byte 16.
                    address = area + ":" + std::to_string(checked(offset, i, size)) + ":" + std::to_string(size) + ":" + dt;
                }
                // Each element tag carries the whole element count as its array_dim, not 1 as the
                // other shapes do.
                add(base + "[" + std::to_string(i) + "]", data_type, std::move(address), length,
                    description(field, "[" + std::to_string(i) + "] (auto-generated)"));
            }
            return;
        }
        // A type without a known size takes the row's `length` as its size in the address, or 1
        // when the row has none.
        const std::int64_t size = type_size ? *type_size : whole_number(field, "length", 1, kind);
        std::string address = modbus_protocol
                                  ? modbus(offset, register_kind)
                                  : area + ":" + std::to_string(offset) + ":" + std::to_string(size) + ":" + dt;
        add(base, data_type, std::move(address), 1, description(field, " (auto-generated)"));
    }

    // Configuration rows go to CFG whatever their direction. For the others a missing direction
    // counts as "Read", and any value other than exactly "Read" means OUT.
    static std::string ei_region(const Json& field, std::string_view kind) {
        if (kind == "CB") return "CFG";
        const Json* direction = member(field, "direction");
        return !direction || *direction == "Read" ? "IN" : "OUT";
    }

    Json _device_id;
    std::string _prefix;
    std::string _device_name;
    std::string _protocol;
    NameTaken _kept;
    std::unordered_set<std::string> _seen;
};

struct Split {
    Json keep = Json::array();
    std::vector<std::string> own_names;  // the device's existing tags, in order
};

// Parts the existing list into tags to carry over unchanged and the names this device held so far.
// A tag without a device_id belongs to no device and is kept.
Split split_existing(const Json& module, const Json& existing_tags) {
    const Json* id = member(module, "device_id");
    if (!id) throw std::invalid_argument("a Data Exchange device record has no device_id");
    if (!existing_tags.is_array()) throw std::invalid_argument("the tag list must be a list of tag records");
    Split s;
    for (const auto& tag : existing_tags) {
        const Json* tag_device = member(tag, "device_id");
        if (tag_device && *tag_device == *id) {
            const Json* name = member(tag, "name");
            s.own_names.push_back(name ? value_to_text(*name) : std::string());
        } else {
            s.keep.push_back(tag);
        }
    }
    return s;
}

// Takes both arguments by value because it moves their contents into the result. The new names
// must be collected first, as the tags are moved out of `device_tags` at the end. An old name that
// was generated again is not reported as removed.
DeviceTagsResult finish(Split split, Json device_tags) {
    std::set<std::string> names;
    for (const auto& tag : device_tags) {
        if (const Json* name = member(tag, "name")) names.insert(value_to_text(*name));
    }
    DeviceTagsResult result;
    for (const auto& own : split.own_names) {
        if (!names.count(own)) result.removed.push_back(own);
    }
    result.tags = std::move(split.keep);
    for (auto& tag : device_tags) result.tags.push_back(std::move(tag));
    return result;
}

}  // namespace

// For example " Tank #1 (A) " is trimmed, becomes "Tank_1_A_" as each run of other characters
// collapses, and ends as "Tank_1_A".
std::string sanitize_device_prefix(std::string_view name) {
    const std::string_view trimmed = strip_ascii(name);
    std::string out;
    out.reserve(trimmed.size());
    bool in_run = false;
    for (char c : trimmed) {
        // Works on bytes with explicit ASCII ranges, so the result does not depend on the locale.
        // The several bytes of a non-ASCII UTF-8 letter form one run and give a single "_".
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (keep) {
            out.push_back(c);
            // An underscore in the name is a kept character and ends the run, so "A _B" gives
            // "A__B": only replaced characters collapse.
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    const std::size_t b = out.find_first_not_of('_');
    // Reached for empty names and names with no letter or digit, such as "___". Devices named so
    // share the prefix "Device", and their rows must then differ in name.
    if (b == std::string::npos) return "Device";
    const std::size_t e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

std::string default_register_kind(std::string_view data_type) {
    return data_type == "BOOL" ? "Coil" : "Holding Register";
}

std::string device_tag_prefix(const Json& module) {
    const Json* name = member(module, "name");
    const Json* id = member(module, "device_id");
    return sanitize_device_prefix(name ? value_to_text(*name) : id ? value_to_text(*id) : std::string());
}

FieldTagNaming field_tag_naming(std::string_view protocol, const std::string& prefix, const Json& field,
                                std::string_view kind) {
    FieldTagNaming naming;
    if (is_text_addressed(protocol)) {
        // Addressed by command text or node id: a field is one value, whatever its length.
        std::string row_name = non_empty_text(field, "name").value_or(trimmed_offset(field));
        if (row_name.empty()) row_name = std::string(kind);
        // The offset text is sanitized like a name, so a nameless row with offset "ns=2;s=Temp" is
        // called "ns_2_s_Temp" after the prefix.
        naming.base = prefix + "." + sanitize_device_prefix(row_name);
        const Json* dt = member(field, "data_type");
        naming.data_type = dt ? value_to_text(*dt) : std::string("REAL");
        // Leaves before offset and length are read as numbers, which is why a text offset does not
        // throw here. Shape and count keep their defaults, Single and 1.
        return naming;
    }
    // Read ahead of the name, so a row with a bad offset or length is refused even when its name
    // alone would do.
    const std::int64_t offset = byte_offset(field, kind);
    const std::int64_t length = whole_number(field, "length", 1, kind);
    auto name = non_empty_text(field, "name");
    // A nameless Process row at offset 12 is called "PB12", so moving such a row renames its tag.
    const std::string row_name = name ? std::move(*name) : std::string(kind) + std::to_string(offset);
    naming.base = prefix + "." + sanitize_device_prefix(row_name);
    const Json* dt_json = member(field, "data_type");
    const std::string dt = dt_json ? value_to_text(*dt_json) : std::string("INT");
    naming.data_type = dt;
    // A length of 1 or less gives a single tag. So does a STRING of any length, because its length
    // is not a count of elements; the upper limit below is therefore not applied to it.
    if (length > 1 && dt != "STRING") {
        // One tag (and one widget per row where they are listed) per bit or element: a typo of a
        // few zeros must not build millions of them.
        if (length > MAX_BYTE_MAP_FIELD_LENGTH)
            throw InvalidDeviceInputError("The length " + std::to_string(length) + " of byte-map row " + row_label(field, kind) +
                                          " is above " + std::to_string(MAX_BYTE_MAP_FIELD_LENGTH) + ".");
        naming.shape = dt == "BOOL" ? FieldTagNaming::Shape::Bits : FieldTagNaming::Shape::Elements;
        if (naming.shape == FieldTagNaming::Shape::Bits) naming.data_type = "BOOL";
        naming.count = length;
    }
    return naming;
}

std::string _modbus_address(std::int64_t offset, std::string_view register_kind) {
    // Index 2 is the Holding Register entry, the result for a kind that matches none. Reordering
    // the table would change that default.
    const ModbusKind* kind = &MODBUS_KINDS[2];
    for (const auto& k : MODBUS_KINDS) {
        if (k.kind == register_kind) kind = &k;
    }
    // The offset is added to the kind's base, so an Input Register at offset 9 gives IR:30010. A
    // sum beyond 64 bits throws InvalidDeviceInputError.
    return std::string(kind->prefix) + ":" + std::to_string(checked(kind->base, offset, 1));
}

std::optional<std::string> ethernet_ip_type_refusal(const Json& module) {
    if (text_or(module, "protocol", "") != "ethernet_ip") return std::nullopt;
    std::string rows;
    for (const char* key : {"process_bytes", "config_bytes"}) {
        const std::string_view kind = std::string_view(key) == "process_bytes" ? "PB" : "CB";
        for (const auto& field : list_of(module, key)) {
            // Only a missing type counts as INT; one that is present but empty is listed as
            // refused. The message shows the type as the row has it, while the trimmed upper-case
            // copy serves the lookup alone.
            const std::string type = text_or(field, "data_type", "INT");
            const std::string upper = upper_ascii(strip_ascii(type));
            if (std::find(ETHERNET_IP_DATA_TYPES.begin(), ETHERNET_IP_DATA_TYPES.end(), upper) !=
                ETHERNET_IP_DATA_TYPES.end())
                continue;
            if (!rows.empty()) rows += ", ";
            rows += row_label(field, kind) + " (" + type + ")";
        }
    }
    if (rows.empty()) return std::nullopt;
    std::string allowed;
    for (const std::string_view t : ETHERNET_IP_DATA_TYPES) {
        if (!allowed.empty()) allowed += ", ";
        allowed += t;
    }
    const Json* name = member(module, "name");
    return "EtherNet/IP device '" + (name ? value_to_text(*name) : std::string()) +
           "' has byte-map rows of a data type its assemblies cannot carry: " + rows +
           ". Allowed data types: " + allowed + ".";
}

namespace {

// The device's tags, or InvalidDeviceInputError; `kept` tells the names that other tags hold.
Json generated_device_tags(const Json& module, NameTaken kept) {
    // The refusals that concern the whole device come before the Generator is built, so the user
    // sees them rather than an error about a single row.
    if (text_or(module, "protocol", "") == "mitsubishi") throw InvalidDeviceInputError(std::string(MITSUBISHI_REFUSAL));
    if (auto refusal = ethernet_ip_type_refusal(module)) throw InvalidDeviceInputError(*refusal);
    Generator gen(module, std::move(kept));
    // The order of the two loops sets the order of the tags, and when a Process and a
    // Configuration row share a name, the Configuration row is the one reported.
    for (const auto& row : list_of(module, "process_bytes")) gen.add_field(row, "PB");
    for (const auto& row : list_of(module, "config_bytes")) gen.add_field(row, "CB");
    if (!gen.conflicts.empty()) {
        std::string message(CONFLICT_MESSAGE);
        for (std::size_t i = 0; i < gen.conflicts.size(); ++i) {
            if (i) message += ", ";
            message += gen.conflicts[i];
        }
        throw InvalidDeviceInputError(message);
    }
    // A data member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move(gen.tags);
}

}  // namespace

DeviceTagsResult generate_tags_for_module(const Json& module, const Json& existing_tags) {
    Split split = split_existing(module, existing_tags);
    std::unordered_set<std::string> kept;
    // Only tags outside the device count as taken, so generating the same device again may reuse
    // all its earlier names.
    for (const auto& tag : split.keep) {
        if (const Json* name = member(tag, "name")) kept.insert(value_to_text(*name));
    }
    // The lambda holds a reference to `kept`, which is sound because the Generator is gone when
    // this call returns. `split` is moved from only afterwards.
    Json tags = generated_device_tags(module, [&kept](const std::string& name) { return kept.count(name) > 0; });
    return finish(std::move(split), std::move(tags));
}

Json generate_tags_for_modules(const Json& modules) {
    // One group of tags per device, in the order the devices came; a later record of the same
    // device_id replaces the earlier group, which then leaves its place in the list.
    struct Group {
        Json tags;
        bool live = true;
    };
    std::vector<Group> groups;
    std::map<Json, std::size_t> group_of;               // device_id -> its live group
    std::unordered_map<std::string, std::size_t> held;  // name -> tags of live groups that hold it
    const auto names = [](const Json& tags, auto&& each) {
        for (const auto& tag : tags)
            if (const Json* name = member(tag, "name")) each(value_to_text(*name));
    };
    for (const Json& module : modules) {
        const Json* id = member(module, "device_id");
        if (!id) throw std::invalid_argument("a Data Exchange device record has no device_id");
        const auto earlier = group_of.find(*id);
        // Points into `groups`, so it must not be used after the push_back at the end of the loop,
        // which may move the elements.
        const Json* replaced = earlier != group_of.end() ? &groups[earlier->second].tags : nullptr;
        // The replaced group's own names are free for the device again.
        std::unordered_map<std::string, std::size_t> own;
        if (replaced) names(*replaced, [&own](const std::string& n) { ++own[n]; });
        Json tags = generated_device_tags(module, [&](const std::string& name) {
            const auto h = held.find(name);
            if (h == held.end()) return false;
            const auto o = own.find(name);
            // The name is taken when more live tags hold it than the group being replaced accounts
            // for. Held once and owned once gives 1 > 1, so it is free; held once by another
            // device gives 1 > 0, so it is taken.
            return h->second > (o == own.end() ? 0 : o->second);
        });
        // The old names are released only after generation, since the test above subtracts them
        // from `held`. The loop must also run before the group's tags are cleared, as it reads
        // them through `replaced`.
        if (replaced) {
            names(*replaced, [&held](const std::string& n) {
                if (--held[n] == 0) held.erase(n);
            });
            groups[earlier->second].live = false;
            groups[earlier->second].tags = Json();
        }
        names(tags, [&held](const std::string& n) { ++held[n]; });
        // Read before the push_back, the size is the index the new group is about to get.
        group_of[*id] = groups.size();
        groups.push_back(Group{std::move(tags)});
    }
    Json out = Json::array();
    for (Group& g : groups)
        if (g.live)
            for (Json& tag : g.tags) out.push_back(std::move(tag));
    return out;
}

DeviceTagsResult apply_imported_tags_for_module(const Json& module, const Json& existing_tags) {
    Split split = split_existing(module, existing_tags);
    // split_existing has already thrown for a record without a device_id, so it has to run before
    // this dereference.
    const Json& device_id = *member(module, "device_id");
    Json rows = Json::array();
    for (const auto& row : list_of(module, "imported_tags")) {
        if (!row.is_object()) throw InvalidDeviceInputError("An imported tag row is not a tag record.");
        // Only text names are checked for their characters; a row with no name, or a name that is
        // not text, passes through as it is.
        if (const Json* name = member(row, "name"); name && name->is_string()) {
            try {
                check_tag_name_characters(name->get_ref<const std::string&>());
            } catch (const NameCharacterError& e) {
                throw InvalidDeviceInputError(e.what());
            }
        }
        // The row belongs to the caller's record, so a copy is stamped. The device_id overwrites
        // whatever the row carried, while an array_dim that is present is left alone.
        Json copy = row;
        copy["device_id"] = device_id;
        if (!copy.contains("array_dim")) copy["array_dim"] = 1;
        rows.push_back(std::move(copy));
    }
    return finish(std::move(split), std::move(rows));
}

}  // namespace velquor
