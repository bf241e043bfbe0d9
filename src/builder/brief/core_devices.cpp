// Data Exchange device records of a brief project, their tags and the IO_Mapping routine, built
// with the same blocks as hand-made devices so the dialog and the device manager take them as is.
#include <openssl/sha.h>

#include <array>
#include <cstdio>

#include "core/device_tags.h"
#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/core.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace velquor::brief {

namespace {

// RFC 4122's DNS namespace 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
constexpr std::array<unsigned char, 16> NAMESPACE_DNS{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// Builds the part of a device record that the three module builders share. Each of them then adds
// "connection" and "process_bytes", so a record straight from here describes no link and no
// fields. The id is computed from the name exactly as passed, so changing the name changes the id
// as well.
Json module_head(const std::string& name, const char* interface, const char* protocol, std::int64_t poll_ms) {
    return Json{{"device_id", device_id(name)},
                {"name", name},
                {"enabled", true},
                {"interface", interface},
                {"protocol", protocol},
                {"poll_interval_ms", poll_ms},
                {"poll_enable_tag", ""},
                {"imported_file_path", ""},
                {"imported_tags", Json::array()},
                {"config_bytes", Json::array()}};
}

// Moves entry "0" of one (tags, directions) pair of a length-1 field into the single mapping.
void move_entry_zero(Json& row, const char* tags_key, const char* dir_key) {
    const Json* tags = find_key(row, tags_key);
    if (!tags || !tags->is_object()) return;
    const Json* tag = find_key(*tags, "0");
    // An entry "0" that is missing, null or an empty text leaves the row untouched, including its
    // direction map.
    if (is_absent(tag)) return;
    // The tag and the direction are copied before the first write to the row. An ordered object
    // keeps its members in one growing array, so adding a key may move them all and leave the
    // pointers from find_key dangling, and the resets below destroy the entries themselves.
    const Json moved = *tag;
    const Json* dirs = find_key(row, dir_key);
    const Json* dir = dirs ? find_key(*dirs, "0") : nullptr;
    // A tag without a direction entry is still moved, with "" as its direction.
    const Json direction = dir ? *dir : Json("");
    row["assign_direction"] = direction;
    row["mapped_tag"] = moved;
    // Both maps are emptied, so the tag stands in one place only and a second pass finds nothing
    // to move.
    row[tags_key] = Json::object();
    row[dir_key] = Json::object();
}

}  // namespace

std::string uuid5_dns_hex(std::string_view name) {
    // A name-based UUID hashes the 16 raw namespace bytes followed by the name, not the
    // namespace's text form.
    std::string data(reinterpret_cast<const char*>(NAMESPACE_DNS.data()), NAMESPACE_DNS.size());
    data.append(name);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // Each mask keeps the low bits of the hash and sets the fixed ones: 0xAB in byte 6 becomes
    // 0x5B, 0xFF in byte 8 becomes 0xBF.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string hex;
    char buf[3];
    // SHA-1 yields 20 bytes; a UUID takes the first 16, which gives the 32 digits.
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

// Eight digits are the first four hash bytes, ahead of the version and variant bytes, so they are
// pure hash.
std::string device_id(std::string_view name) { return "dev_" + uuid5_dns_hex(name).substr(0, 8); }

// The offset is a Json because it may be a number (0 for the Modbus fields) or a text ("RX" for
// the code reader). The single mapping starts as "", which reads as absent and so lets
// normalize_single_points fill it later.
Json _pb(const std::string& name, const Json& offset, std::int64_t length, const std::string& dtype,
         const std::string& kind, const std::string& direction, const std::string& desc, const Json& bits,
         const Json& bit_dir) {
    return Json{{"array_assign_direction", Json::object()},
                {"array_mapped_tags", Json::object()},
                {"assign_direction", ""},
                {"bit_assign_direction", is_absent(&bit_dir) ? Json::object() : bit_dir},
                {"bit_mapped_tags", is_absent(&bits) ? Json::object() : bits},
                {"data_type", dtype},
                {"description", desc},
                {"direction", direction},
                {"length", length},
                {"mapped_tag", ""},
                {"name", name},
                {"offset", offset},
                {"register_kind", kind}};
}

std::int64_t rtu_unit_id(const Json* port_unit) {
    // Absent covers the number 0 too, so both a missing port_unit and a plain 0 give unit 1.
    std::string text = is_absent(port_unit) ? "1" : value_to_text(*port_unit);
    const auto slash = text.rfind('/');
    // Only the part after the last slash counts: "COM3/5" gives "5", while a text without a slash
    // is read whole.
    if (slash != std::string::npos) text = text.substr(slash + 1);
    try {
        return py_int(py_strip(text));
    } catch (const std::exception&) {
        // A text that does not parse as an integer falls back to unit 1 instead of stopping the
        // build.
        return 1;
    }
}

Json modbus_rtu_module(const Json& dev_row, const std::vector<IoPoint>& points, const std::string& serial_port,
                       std::int64_t baudrate, std::int64_t poll_ms) {
    const Json& name_value = required_key(dev_row, "name");
    if (!name_value.is_string()) throw BriefTypeError("a device name must be text");
    // Trimmed the same way as IoPoint::device, so the comparison in the loop below matches names
    // whatever blanks surround them in the brief. Letter case must agree.
    const std::string name = device_key(name_value.get_ref<const std::string&>());
    Json di_bits = Json::object(), di_dirs = Json::object(), do_bits = Json::object(), do_dirs = Json::object();
    // The bit numbers are new keys by construction: appended to the map's entries directly, as
    // a keyed insert looks the key up through every entry before it.
    const auto append = [](Json& map, const std::string& key, const std::string& value) {
        static_cast<Json::object_t::Container&>(map.get_ref<Json::object_t&>()).emplace_back(key, value);
    };
    for (const IoPoint& p : points) {
        if (p.device != name) continue;
        if (p.kind == "DI") {
            // The bit number is the map's size before the append, so it counts from 0 in list
            // order, separately for DI and DO: the third DI gets "2". It is taken once, so that
            // the tag and its direction share the same key.
            const std::string bit = std::to_string(di_bits.size());
            append(di_bits, bit, p.tag);
            append(di_dirs, bit, "Input");
        } else if (p.kind == "DO") {
            const std::string bit = std::to_string(do_bits.size());
            append(do_bits, bit, p.tag);
            append(do_dirs, bit, "Output");
        }
    }
    Json fields = Json::array();
    // A device without points of a kind gets no field for it, so no field of length 0 arises.
    if (!di_bits.empty()) {
        // The length equals the number of mapped bits. A device with one DI gets length 1 with its
        // tag under bit "0", the form that normalize_single_points later turns into a single
        // mapping.
        const auto n = static_cast<std::int64_t>(di_bits.size());
        fields.push_back(_pb("DI", 0, n, "BOOL", "Discrete Input", "Read", std::to_string(n) + " digital inputs",
                             di_bits, di_dirs));
    }
    if (!do_bits.empty()) {
        const auto n = static_cast<std::int64_t>(do_bits.size());
        fields.push_back(
            _pb("DO", 0, n, "BOOL", "Coil", "Write", std::to_string(n) + " digital outputs", do_bits, do_dirs));
    }
    Json m = module_head(name, "RS-485", "modbus_rtu", poll_ms);
    m["connection"] = Json{{"serial_port", serial_port}, {"baudrate", baudrate}, {"parity", "N"},
                           {"stopbits", 1},              {"bytesize", 8},        {"unit_id", rtu_unit_id(find_key(dev_row, "port_unit"))}};
    m["process_bytes"] = std::move(fields);
    return m;
}

Json srx_module(const std::string& name, const std::string& reader_ip, std::int64_t port, std::int64_t command_port) {
    Json m = module_head(name, "Ethernet", "ascii_tcp", 250);
    m["connection"] = Json{{"host", reader_ip},       {"port", port},      {"mode", "server"},
                           {"command_port", command_port}, {"timeout_s", 2.0}, {"terminator", "CR"}};
    // The offsets here are texts, not register addresses; the trigger's offset holds both its
    // commands, "LON|LOFF".
    m["process_bytes"] = Json::array({_pb("RX", "RX", 64, "STRING", "Holding Register", "Read", "Last barcode read"),
                                      _pb("RX_COUNT", "RX_COUNT", 1, "DINT", "Holding Register", "Read", "Reads received"),
                                      _pb("LINK", "LINK", 1, "BOOL", "Holding Register", "Read", "Reader connected"),
                                      _pb("Trigger", "LON|LOFF", 1, "BOOL", "Holding Register", "Write",
                                          "Reader trigger: ON sends LON, OFF sends LOFF")});
    return m;
}

Json ethernet_ip_module(const std::string& name, const std::string& host, std::int64_t in_size, std::int64_t out_size,
                        const Json& fields, std::int64_t input_instance, std::int64_t output_instance,
                        std::int64_t poll_ms) {
    Json m = module_head(name, "Ethernet", "ethernet_ip", poll_ms);
    m["connection"] = Json{{"host", host},
                           {"input_instance", input_instance},
                           {"input_size", in_size},
                           {"output_instance", output_instance},
                           {"output_size", out_size},
                           {"config_instance", 1},
                           {"config_size", 0},
                           {"watchdog_ms", 0}};
    // Null fields become an empty list, so "process_bytes" is an array in that case too.
    m["process_bytes"] = fields.is_null() ? Json::array() : fields;
    return m;
}

Json& normalize_single_points(Json& module) {
    if (!module.is_object()) return module;
    const auto pb = module.find("process_bytes");
    if (pb == module.end() || !pb->is_array()) return module;
    for (Json& row : *pb) {
        if (!row.is_object()) continue;
        const Json* length = find_key(row, "length");
        // A missing length counts as 1. The kind is checked before get, so a length that is text
        // is skipped rather than throwing. A row with a mapped_tag keeps it, which makes repeated
        // calls harmless.
        const bool single = !length || (length->is_number() && length->get<double>() == 1.0);
        if (!single || !is_absent(find_key(row, "mapped_tag"))) continue;
        move_entry_zero(row, "bit_mapped_tags", "bit_assign_direction");
        move_entry_zero(row, "array_mapped_tags", "array_assign_direction");
    }
    return module;
}

Json device_tags(const Json& modules) {
    // Takes the modules as they stand; unlike io_mapping_routine, it does not normalise them
    // first.
    return generate_tags_for_modules(modules);
}

seqgen::KnownTags known_tag_map(const Json& known) {
    seqgen::KnownTags out;
    // Anything but an object, null included, gives an empty map.
    if (known.is_object()) out.reserve(known.size());
    if (known.is_object())
        for (const auto& [name, type] : known.items())
            if (type.is_string()) out.set(name, type.get<std::string>());
    return out;
}

Json io_mapping_routine(Json& modules, const Json& known, std::int64_t routine_id) {
    return io_mapping_routine(modules, known_tag_map(known), routine_id);
}

Json io_mapping_routine(Json& modules, const seqgen::KnownTags& known, std::int64_t routine_id) {
    // Must run before the mappings are collected, since the generator looks for a single value's
    // tag in mapped_tag. The caller's modules keep the normalised form afterwards.
    for (Json& m : modules) normalize_single_points(m);
    auto generated = io_mapping_codegen::generate_st(io_mapping_codegen::collect_all_mappings(modules), known);
    return routine(routine_id, "IO_Mapping", std::move(generated.source), std::move(generated.var_bindings));
}

}  // namespace velquor::brief
