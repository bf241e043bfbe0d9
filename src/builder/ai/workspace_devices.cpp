// Adding Data Exchange devices (with their tags and the regenerated IO_Mapping routine) and SQL
// Server connections to the workspace's copy. A device lands with every check passed, the whole
// logic compiling, or not at all; nothing is ever connected to.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/device_tags.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_edit.h"
#include "builder/brief/core.h"
#include "logic/codegen/generated_routine.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace velquor::ai_builder {

namespace {

// add_device turns loosely typed arguments into one device record before it touches the project p,
// then applies that record inside _restoring: the device goes in first, then its tags, then the
// IO_Mapping routine that reads both, and last the compile check over the result. The small
// helpers above it check field types, map keys and map targets, so that a mapping refers to device
// and project tags that can be copied to each other. ToolError carries a refused value and
// BadInputError an argument or project entry of the wrong shape. add_sql_connection shares p and
// the changes list but makes all its checks before its first write.
constexpr std::array<std::string_view, 5> FIELD_TYPES{"BOOL", "INT", "DINT", "REAL", "STRING"};
constexpr std::size_t RESULT_TAG_CUT = 80;

// A whole number of a field that may be absent or empty (then `fallback`).
std::int64_t whole_or(const Json& value, std::int64_t fallback, std::string_view what) {
    // Only null and the empty string count as not given; a 0 is a real value and goes on to
    // int_of, so a caller that wants 0 to mean its default must test for that itself.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return fallback;
    return int_of(value, what);
}

// Both an absent device_id and one that is not truthy make the tag an ordinary project tag.
bool is_device_tag(const Json& tag) {
    const Json* d = find(tag, "device_id");
    return d && is_truthy(*d);
}

// Strings pass through unchanged and other values are turned into text, so a unit id may arrive as
// a number or as a string.
std::string device_field_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value_to_text(value); }

// The routine Main calls first, in its code (comments and texts aside); empty when it calls none.
std::string first_called(const std::string& main_source) {
    // The name must be followed by a semicolon: "CALL  Conveyor ;" gives "Conveyor". The pattern
    // is built once and kept for later calls.
    static const PyRegex CALL(R"(\bCALL\s+(\w+)\s*;)");
    const std::string code = st_code_only(main_source);  // the match refers into it
    const auto m = CALL.search(code);
    return m ? m->str(1) : std::string();
}

// Empty text, signs and spaces all fail, so text that passes can go to std::stoll or std::stoi
// once its length is limited too.
bool is_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A bit or element key names the device tag the mapping copies (.Bit<key>, .Words[<key>]) by its
// text, so it is the plain decimal form of a number below the field's width: "01" would name a
// tag that does not exist.
bool map_key_in(const std::string& key, std::int64_t width) {
    // The length limit stands before the conversion: nine digits fit std::stoll, while a longer
    // key could overflow and throw. With width 16, "0" and "15" pass, and "16", "01" and "-1"
    // fail.
    if (!is_digits(key) || key.size() > 9 || (key.size() > 1 && key[0] == '0')) return false;
    return std::stoll(key) < width;
}

// "01" -> "1", "00" -> "0".
std::string plain_number(const std::string& digits) {
    // find_first_not_of finds nothing when the text is all zeros, and substr would throw on that
    // position, so this case returns "0" directly.
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// The list is wider than FIELD_TYPES because it also judges the project tag's type: a REAL field
// may go to an LREAL tag although no field can be LREAL itself.
bool is_number_type(std::string_view t) {
    static constexpr std::array<std::string_view, 14> NUMBERS{"SINT",  "INT",  "DINT", "LINT", "USINT", "UINT", "UDINT",
                                                              "ULINT", "BYTE", "WORD", "DWORD", "LWORD", "REAL", "LREAL"};
    return std::find(NUMBERS.begin(), NUMBERS.end(), t) != NUMBERS.end();
}

// Whether IO_Mapping's plain assignment carries a field of one type to a tag of the other
// (either way: the direction decides which side is written).
bool copyable(const std::string& field_type, const std::string& tag_type) {
    // Equal types cover BOOL to BOOL and STRING to STRING. INT to REAL passes as two numbers,
    // while BOOL to INT fails because BOOL is not in the number list.
    if (field_type == tag_type) return true;
    return is_number_type(field_type) && is_number_type(tag_type);
}

}  // namespace

// The data type of a tag a field may be mapped to; a device's status tags are BOOL.
std::string Workspace::_mapped_type(const std::string& tag) const {
    // The first tag of that name decides, and its type is upper-cased to match the spelling
    // copyable compares. A name not in the list ends at the BOOL below, which relies on the caller
    // having asked _tag_exists first.
    for (const Json& t : need(p, "tags"))
        if (t.is_object() && value_or_null(t, "name") == tag) return py_upper(device_field_text(value_or_null(t, "data_type")));
    return "BOOL";
}

// Up to the _restoring call the method only reads p and builds a local record, so a refusal there
// has nothing to undo. From that call on it changes p, and a throw is what brings the lists back.
Json Workspace::add_device(const Json& name_in, const Json& protocol_in, const Json& address_in, const Json& fields_in,
                           const Json& unit_id_in, const Json& in_size_in, const Json& out_size_in) {
    // 1., 2. Name and protocol.
    const std::string name = brief::device_key(text_of(name_in, "name"));
    if (name.empty()) throw ToolError("Device name needed.");
    const Json* devices = find(p, "device_io_modules");
    // An absent or null list is accepted here and becomes an empty list just before the device is
    // added; any other type would break the push_back there.
    if (devices && !devices->is_null() && !devices->is_array()) throw BadInputError("device_io_modules must be a list");
    if (devices && devices->is_array())
        for (const Json& d : *devices)
            if (d.is_object() && value_or_null(d, "name") == name) throw ToolError("Device " + name + " exists.");
    const std::string protocol = py_lower(text_of(protocol_in, "protocol"));
    const std::string address = text_of(address_in, "address");

    Json record;
    // Three spellings lead to the same record. The unit id and the two sizes are ignored in this
    // branch as well.
    if (protocol == "keyence_srx" || protocol == "srx" || protocol == "ascii_tcp") {
        // 3. The reader's layout is fixed; its fields are not the agent's to give.
        record = brief::srx_module(name, address.empty() ? "192.168.1.80" : address);
    } else {
        // 4.-7. The agent's fields, each checked before the protocol is.
        if (!fields_in.is_null() && !fields_in.is_array()) throw BadInputError("fields must be a list of maps");
        const Json fields = fields_in.is_null() ? Json::array() : fields_in;
        Json rows = Json::array();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const Json& f = fields[i];
            if (!f.is_object()) throw BadInputError("each field must be a map");
            const std::string fname = text_of(value_or_null(f, "name"), "name");
            std::string dtype = py_upper(text_of(value_or_null(f, "data_type"), "data_type"));
            // An empty data_type means BOOL. Since the text was upper-cased first, "real" is
            // accepted as REAL.
            if (dtype.empty()) dtype = "BOOL";
            // The message gives the field's index, counted from 0, because the name itself may be
            // what is wrong.
            if (!is_identifier(fname) || std::find(FIELD_TYPES.begin(), FIELD_TYPES.end(), dtype) == FIELD_TYPES.end())
                throw ToolError("field " + std::to_string(i) +
                                ": name must be an identifier, data_type BOOL/INT/DINT/REAL/STRING.");
            // Zero and negative lengths are raised to 1, so the width used for the map keys below
            // is at least 1.
            const std::int64_t length = std::max<std::int64_t>(1, whole_or(value_or_null(f, "length"), 1, "length"));
            const std::int64_t offset = whole_or(value_or_null(f, "offset"), 0, "offset");
            const Json& dir_value = value_or_null(f, "direction");
            // Any text beginning with w or W means write, such as "w" or "Write"; everything else,
            // an absent direction included, means read.
            const bool write = !dir_value.is_null() && py_startswith(py_lower(device_field_text(dir_value)), "w");
            const std::string direction = write ? "Write" : "Read";
            std::string kind = text_of(value_or_null(f, "register_kind"), "register_kind");
            if (kind.empty()) {
                // The default follows type and direction: on Modbus a written BOOL is a Coil and a
                // read REAL an Input Register, while ethernet_ip uses Holding Register for both
                // directions. A register_kind that was given is kept as it is.
                if (protocol == "ethernet_ip")
                    kind = "Holding Register";
                else if (dtype == "BOOL")
                    kind = write ? "Coil" : "Discrete Input";
                else
                    kind = write ? "Holding Register" : "Input Register";
            }
            Json row = brief::_pb(fname, offset, length, dtype, kind, direction,
                                  text_of(value_or_null(f, "description"), "description"));
            const Json& map = value_or_null(f, "map");
            // An absent or empty map adds no mapping keys to the row, and the later test for a
            // mapped device depends on that.
            if (is_truthy(map)) {
                Json targets = Json::object();
                // A bare tag name is short for a map with one entry: "Lamp" becomes key "0" with
                // target "Lamp", so the loop below has a single form to check.
                if (map.is_string())
                    targets["0"] = map;
                else if (map.is_object())
                    targets = map;
                else
                    throw BadInputError("map must be a tag name or a map from index to tag name");
                // IO_Mapping copies a STRING field as one value and reads its single mapping only,
                // which a longer field never gets: its mapping would be dropped without a word.
                if (dtype == "STRING" && length > 1)
                    throw ToolError("field " + fname + ": a STRING field of length " + std::to_string(length) +
                                    " cannot be mapped (IO_Mapping copies a STRING field only at length 1); read its "
                                    "device tag in a routine instead.");
                // A BOOL of length 16 is mapped bit by bit, with keys 0 to 15. A BOOL of length 1
                // has no bits to number, so it goes into the array lists under key 0 like a single
                // number.
                const bool bits = dtype == "BOOL" && length > 1;
                const std::int64_t width = dtype == "STRING" ? 1 : length;
                Json dirs = Json::object();
                for (const auto& [index, target] : targets.items()) {
                    if (!target.is_string()) throw BadInputError("a map target must be a tag name");
                    const std::string& t = target.get_ref<const std::string&>();
                    bool system = false;
                    // A tag with a system prefix is refused even when it exists, with the same
                    // message as an unknown name.
                    for (std::string_view prefix : SYSTEM_TAG_PREFIXES) system = system || py_startswith(t, prefix);
                    if (!_tag_exists(t) || system)
                        throw ToolError("field " + fname + ": map target " + t + " is not a project tag (add_tags first).");
                    // The key names the device tag the mapping copies (.Bit<key>, [<key>]): one
                    // outside the field binds a tag that does not exist.
                    if (is_digits(index) && index.size() > 1 && index[0] == '0')
                        throw ToolError("field " + fname + ": map key " + index +
                                        " is not a plain decimal number: write " + plain_number(index) + ".");
                    if (!map_key_in(index, width))
                        throw ToolError("field " + fname + ": map key " + index + " is outside the field (" +
                                        (width == 1 ? std::string("a single value: key 0")
                                                    : std::string(bits ? "bits" : "elements") + " 0 to " +
                                                          std::to_string(width - 1)) +
                                        ").");
                    if (!t.empty()) {
                        const std::string target_type = _mapped_type(t);
                        if (!copyable(dtype, target_type))
                            throw ToolError("field " + fname + " (" + dtype + ") cannot be mapped to " +
                                            target_type + " tag " + t +
                                            " (IO_Mapping copies BOOL to BOOL, STRING to STRING and numbers to numbers).");
                    }
                    // The directions get the same keys as the targets, one entry for each. The
                    // words name the flow seen from the project: a field that is read is an Input.
                    dirs[index] = write ? "Output" : "Input";
                }
                row[bits ? "bit_mapped_tags" : "array_mapped_tags"] = std::move(targets);
                row[bits ? "bit_assign_direction" : "array_assign_direction"] = std::move(dirs);
            }
            rows.push_back(std::move(row));
        }
        // 8. The record by protocol.
        if (protocol == "ethernet_ip") {
            // An explicit size of 0 is treated like an absent one, so both end as 32 in the
            // record.
            std::int64_t in_size = whole_or(in_size_in, 0, "in_size");
            std::int64_t out_size = whole_or(out_size_in, 0, "out_size");
            record = brief::ethernet_ip_module(name, address.empty() ? "192.168.1.20" : address, in_size ? in_size : 32,
                                               out_size ? out_size : 32, rows);
        } else if (protocol == "modbus_tcp" || protocol == "modbus_rtu") {
            const Json unit = unit_id_in.is_null() ? Json(1) : unit_id_in;
            // The serial record is the base for both Modbus protocols. For modbus_tcp the address
            // first lands in the serial connection, which is then replaced whole below, so the
            // COM1 default does not survive there.
            record = brief::modbus_rtu_module(Json{{"name", name}, {"port_unit", device_field_text(unit)}}, {},
                                              address.empty() ? "COM1" : address);
            record["process_bytes"] = std::move(rows);
            if (protocol == "modbus_tcp") {
                const std::string where = address.empty() ? "192.168.1.10" : address;
                // The text splits at its first colon: "plc:1502" gives host "plc" and port 1502.
                // With no colon, or with nothing after it, the port is 502, the standard one for
                // Modbus TCP.
                const std::size_t colon = where.find(':');
                const std::string host = where.substr(0, colon);
                const std::string port_text = colon == std::string::npos ? std::string() : where.substr(colon + 1);
                const std::int64_t port = port_text.empty() ? 502 : int_of(Json(port_text), "port");
                record["protocol"] = "modbus_tcp";
                record["interface"] = "Ethernet";
                record["connection"] = Json{{"host", host}, {"port", port}, {"unit_id", int_of(unit, "unit_id")}};
            }
        } else {
            throw ToolError("protocol must be keyence_srx, ethernet_ip, modbus_tcp or modbus_rtu.");
        }
        // Numbers a device can never answer to are refused, not stored for the runtime to trip on.
        if (protocol != "ethernet_ip") {
            // The checks read the finished record rather than the arguments, so defaults pass
            // through them as well. A unit id of 0 is refused for modbus_rtu but accepted for
            // modbus_tcp.
            const Json& conn = record["connection"];
            const std::int64_t unit = int_of(value_or_null(conn, "unit_id"), "unit_id");
            // Unit 0 is the serial line's broadcast, which no device answers; over TCP it is a
            // common address of the device itself.
            const std::int64_t lowest = protocol == "modbus_rtu" ? 1 : 0;
            if (unit < lowest || unit > 247)
                throw ToolError("unit_id must be " + std::to_string(lowest) + " to 247 (got " + std::to_string(unit) + ").");
            if (protocol == "modbus_tcp") {
                const std::int64_t port = int_of(value_or_null(conn, "port"), "port");
                if (port < 1 || port > 65535) throw ToolError("port must be 1 to 65535 (got " + std::to_string(port) + ").");
            }
        } else {
            // The adapter's port, when given, follows the host's last colon, as the driver reads it.
            const std::string& host = record["connection"]["host"].get_ref<const std::string&>();
            if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
                const std::string port = host.substr(colon + 1);
                // The length test keeps std::stoi from overflowing: "99999" reaches the range test
                // and fails there, while six digits stop earlier. A colon with nothing after it is
                // refused here, unlike the Modbus TCP address, where it means the default port.
                if (!is_digits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
                    throw ToolError("port must be 1 to 65535 (got " + port + ").");
            }
        }
        // 9.
        brief::normalize_single_points(record);
    }

    // Id and protocol come from the record, not the arguments, because the builder sets them: an
    // argument of "srx" is not what the record stores.
    const std::string dev_id = record["device_id"].get<std::string>();
    const std::string dev_protocol = record["protocol"].get<std::string>();
    const std::string prefix = sanitize_device_prefix(name);
    // 10.-14. All three lists come back whole on any refusal from here on.
    return _restoring({"device_io_modules", "tags", "logic_routines"}, [&] {
        if (!find(p, "device_io_modules") || p["device_io_modules"].is_null()) p["device_io_modules"] = Json::array();
        // The list gets a copy. The local record is still needed for generating the tags and for
        // finding mapped rows.
        p["device_io_modules"].push_back(record);

        // 11. The device's tags.
        Json others = Json::array();
        // Only tags that belong to devices are handed to the generator; ordinary project tags are
        // compared by name further down.
        for (const Json& t : need(p, "tags"))
            if (is_device_tag(t)) others.push_back(t);
        DeviceTagsResult generated;
        try {
            generated = generate_tags_for_module(record, others);
        } catch (const InvalidDeviceInputError& e) {
            throw ToolError(e.what());
        }
        Json new_tags = Json::array();
        // Keeping only tags with this device's id means that tags of other devices in the result
        // are not added to the project a second time.
        for (Json& t : generated.tags)
            if (value_or_null(t, "device_id") == dev_id) new_tags.push_back(std::move(t));
        // The index must be taken before the new tags are appended, or each of them would clash
        // with itself.
        const TagIndex existing = _tags();
        std::vector<std::string> clashes;
        std::vector<std::string> names;
        for (const Json& t : new_tags) {
            const std::string& n = t["name"].get_ref<const std::string&>();
            // The message lists at most five clashes, but names collects every tag, because the
            // tags are moved into p below and the result still needs their names.
            if (existing.contains(n) && clashes.size() < 5) clashes.push_back(n);
            names.push_back(n);
        }
        if (!clashes.empty()) throw ToolError("Device tag names clash with existing tags: " + py_repr_list(clashes));
        for (Json& t : new_tags) p["tags"].push_back(std::move(t));

        // 12., 13. IO_Mapping follows every mapped device.
        bool mapped = false;
        // A row can hold its mapping in any of three places, so all three are tested. With no
        // mapping, IO_Mapping is left as it stands and the result reports it as not regenerated.
        for (const Json& row : record["process_bytes"])
            mapped = mapped || is_truthy(value_or_null(row, "mapped_tag")) ||
                     is_truthy(value_or_null(row, "bit_mapped_tags")) || is_truthy(value_or_null(row, "array_mapped_tags"));
        if (mapped) {
            // The generator looks up only the tags of the mappings; a type map of those alone
            // keeps a large project's tag list from being copied into a keyed map.
            for (Json& m : p["device_io_modules"]) brief::normalize_single_points(m);
            // Maps each tag name the mappings use to its type. Entries start as null, are filled
            // from the tag list, and those still null are left out of known.
            std::unordered_map<std::string, Json> wanted;
            Json mappings;
            try {
                // The mappings of all devices are collected, not just the new one's, because the
                // routine's source is replaced as a whole.
                mappings = io_mapping_codegen::collect_all_mappings(p["device_io_modules"]);
            } catch (const InvalidDeviceInputError& e) {
                throw ToolError(e.what());
            }
            for (const Json& m : mappings) {
                wanted.emplace(text_of(value_or_null(m, "raw_tag"), "raw_tag"), Json());
                wanted.emplace(text_of(value_or_null(m, "bridge_tag"), "bridge_tag"), Json());
            }
            for (const Json& t : p["tags"])
                if (const auto w = wanted.find(t["name"].get<std::string>()); w != wanted.end())
                    w->second = value_or_null(t, "data_type");
            // The Connected tags get their type here, after the pass over the tag list, so BOOL
            // holds for them whether or not the list has them.
            for (const auto& [pfx, dev_name] : _device_prefixes())
                if (const auto w = wanted.find(pfx + ".Connected"); w != wanted.end()) w->second = "BOOL";
            Json known = Json::object();
            for (auto& [tag_name, type] : wanted)
                if (!type.is_null()) known[tag_name] = std::move(type);
            Json io;
            try {
                io = brief::io_mapping_routine(p["device_io_modules"], known, 0);
            } catch (const codegen::ValidationError& e) {
                throw ToolError(std::string("IO_Mapping cannot be generated (not added): ") + e.what());
            } catch (const InvalidDeviceInputError& e) {
                throw ToolError(e.what());
            }
            Json& routines = p["logic_routines"];
            std::optional<std::size_t> at;
            for (std::size_t i = 0; i < routines.size() && !at; ++i)
                if (value_or_null(routines[i], "name") == "IO_Mapping") at = i;
            if (at) {
                // Only source and bindings are replaced. The routine keeps its id and its place in
                // the list, and no further call to it is added.
                routines[*at]["source"] = io["source"];
                routines[*at]["var_bindings"] = io["var_bindings"];
            } else {
                // The new id is one above the highest in use: 1, 2 and 5 give 6, and an empty list
                // would give 1. Gaps are not filled.
                std::int64_t top = 0;
                for (const Json& r : routines) top = std::max(top, int_of(need(r, "routine_id"), "routine_id"));
                io["routine_id"] = top + 1;
                const std::size_t main = _main();
                // Main's first call is read before the new one goes in, since afterwards the first
                // call found could be IO_Mapping itself. The name is empty when Main calls
                // nothing.
                const std::string first = first_called(text_of(need(routines[main], "source"), "source"));
                routines.push_back(std::move(io));
                _add_call("IO_Mapping", first);
            }
        }

        // 14.
        const std::vector<std::string> errors = compile_errors();
        if (!errors.empty()) {
            const std::vector<std::string> shown(errors.begin(), errors.begin() + std::min<std::size_t>(5, errors.size()));
            throw ToolError("Adding the device breaks the logic (not added): " + py_join(" | ", shown));
        }

        // 15.
        changes.push_back("added device " + name + " (" + dev_protocol + ")");
        Json tags_out = Json::array();
        // Only the answer is cut: a device with 120 tags gets all of them in the project, and the
        // first 80 names are listed here.
        for (std::size_t i = 0; i < names.size() && i < RESULT_TAG_CUT; ++i) tags_out.push_back(names[i]);
        Json out = Json::object();
        out["device"] = name;
        out["protocol"] = dev_protocol;
        out["tags"] = std::move(tags_out);
        out["status_tags"] = Json::array({prefix + ".Connected", prefix + ".Reconnect"});
        out["io_mapping_regenerated"] = mapped;
        // The test uses the record's protocol, so each spelling of the reader that yields
        // ascii_tcp gets the wiring note, and other devices get the reminder to confirm the
        // layout.
        out["note"] = dev_protocol == "ascii_tcp"
                          ? "SR-X: reader Remote 1 = this panel's IP:9004 (server mode), commands on port 9013. " +
                                prefix + ".RX = last barcode, " + prefix + ".RX_COUNT counts reads, write " + prefix +
                                ".Trigger TRUE/FALSE to send LON/LOFF."
                          : std::string("Placeholder layout -- the user must confirm addresses/assemblies on site.");
        return out;
    });
}

// Every check comes before the first write to p, so a refusal leaves the project as it was without
// _restoring. An existing connection is never overwritten: its name is refused.
std::string Workspace::add_sql_connection(const Json& name_in, const Json& server_in, const Json& database_in,
                                          const Json& windows_auth_in, const Json& username_in) {
    const std::string name = text_of(name_in, "name");
    if (!is_record_name(name)) throw ToolError("Connection name must be an identifier.");
    const std::string server = text_of(server_in, "server");
    const std::string database = text_of(database_in, "database");
    const bool windows_auth = flag_of(windows_auth_in, "windows_auth");
    const std::string username = text_of(username_in, "username");
    const Json* now = find(p, "sql_connections");
    if (now && !now->is_null() && !now->is_object()) throw BadInputError("sql_connections must be a map");
    if (now && now->is_object() && now->contains(name)) throw ToolError("SQL connection " + name + " exists.");
    // Null and absent both become an empty map; other types were refused above, so the assignment
    // by name below works on a map.
    if (!now || now->is_null()) p["sql_connections"] = Json::object();
    // The password is never the agent's: the user enters it in the project's settings.
    p["sql_connections"][name] = Json{{"server", server},
                                      {"database", database},
                                      {"windows_auth", windows_auth},
                                      {"user", windows_auth ? std::string() : username},
                                      {"password", ""}};
    changes.push_back("added SQL connection " + name);
    // The text tells the caller what is left for the user to do and how ST code names the
    // connection; a STRING tag may hold the name in place of the literal.
    return "SQL connection " + name + " added (" + server + " / " + database +
           "). The password is left empty: the user enters it in Project > SQL Connections. Use it in ST with "
           "SQL_READ / SQL_WRITE (Conn := '" +
           name + "' or a STRING tag holding it); queries take ? parameters (P1, P2, ...).";
}

}  // namespace velquor::ai_builder
