// The I/O stages of the build: the brief's I/O points by kind, its field devices as Data Exchange
// records with every point mapped to a byte-map field, then the I/O tags and analog scaling rows.
#include <unordered_map>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/builder.h"

namespace velquor::brief {

namespace {

// Appends a key known to be new, without the ordered map's look-up through every entry.
void append_new(Json& map, const std::string& key, Json value) {
    // Works on the vector under the ordered map, so nothing checks for a duplicate: a repeated key
    // would be stored twice. The map must already be an object, since get_ref throws on a null
    // value.
    static_cast<Json::object_t::Container&>(map.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

// The bit or element maps of a field over the given points: "0", "1", ... to a tag, each with
// the same direction.
std::pair<Json, Json> index_maps(const std::vector<IoPoint>& points, const std::vector<std::size_t>& which,
                                 const std::string& prefix, bool use_tag, const char* direction) {
    // Both start as objects, not null, because append_new needs an object; an empty point list
    // therefore gives two empty maps.
    Json tags = Json::object(), dirs = Json::object();
    for (std::size_t k = 0; k < which.size(); ++k) {
        const IoPoint& p = points[which[k]];
        // The key is the position within `which`, not the index in points: with which = {4, 7},
        // "0" maps to points[4] and "1" to points[7]. Counting up also keeps the keys unique, as
        // append_new requires.
        const std::string key = std::to_string(k);
        append_new(tags, key, use_tag ? p.tag : prefix + p.member);
        append_new(dirs, key, direction);
    }
    return {std::move(tags), std::move(dirs)};
}

// A scaling bound of an I/O row: the default when absent, empty, zero or false, else the value
// (a number, or a number written as text) as a floating-point number.
double bound(const Json* row, const char* key, double fallback, const std::string& tag) {
    const Json* v = row ? find_key(*row, key) : nullptr;
    if (is_absent(v)) return fallback;
    // False has already taken the default above, so a boolean that gets here is true and counts as
    // 1.
    if (v->is_boolean()) return 1.0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        // Text that does not parse stops the build with the tag and key in the message, instead of
        // falling back to the default and scaling the signal wrongly.
        if (const auto d = py_float_from_text(v->get_ref<const std::string&>())) return *d;
        throw BriefBuildError(tag + ": " + key + " '" + v->get<std::string>() + "' is not a number");
    }
    throw BriefBuildError(tag + ": " + key + " is not a number");
}

// The unit shown in a tag's description. A point without a row, or a row without a unit, shows
// "EU".
std::string row_units(const Json* row) {
    if (!row) return "EU";
    const Json* u = find_key(*row, "units");
    if (is_absent(u)) return "EU";
    return u->is_string() ? u->get<std::string>() : value_to_text(*u);
}

// Text of an optional device-row value as the brief wrote it ("" when absent).
std::string row_text(const Json& row, const char* key) {
    const Json* v = find_key(row, key);
    if (is_absent(v)) return {};
    return v->is_string() ? v->get<std::string>() : value_to_text(*v);
}

}  // namespace

namespace {

// The zero character keeps the two parts apart: without it, device "A" with name "BC" and device
// "AB" with name "C" would share one key.
std::string row_key(const std::string& device, const std::string& name) { return device + '\0' + name; }

}  // namespace

// Finds a point's row through the styled member name, since a point carries its member and not the
// text the row was written with. The result is null when no row matches; bound and row_units both
// accept that and use their defaults.
const Json* ProjectBuilder::io_row(const IoPoint& p) const {
    const auto it = S.io_row_by_member.find(row_key(p.device, p.member));
    return it == S.io_row_by_member.end() ? nullptr : S.io_rows[it->second].row;
}

// Builds the word fields of one device, at most one for inputs and one for outputs. The index
// lists refer to S.points, and the offsets are byte positions of the first word of each area.
Json ProjectBuilder::word_fields(const std::vector<std::size_t>& ais, const std::vector<std::size_t>& aos,
                                 const std::string& kind_in, const std::string& kind_out, std::int64_t in_off,
                                 std::int64_t out_off) const {
    Json out = Json::array();
    const auto field = [&](const std::vector<std::size_t>& which, const char* name, std::int64_t off,
                           const std::string& kind, const char* dir, const char* text, const char* prefix,
                           const char* assign) {
        // A device without points of this kind gets no field at all, not a field of length zero.
        if (which.empty()) return;
        const auto n = static_cast<std::int64_t>(which.size());
        Json f = _pb(name, off, n, "INT", kind, dir, std::to_string(n) + text);
        auto [tags, dirs] = index_maps(S.points, which, prefix, false, assign);
        f["array_mapped_tags"] = std::move(tags);
        f["array_assign_direction"] = std::move(dirs);
        out.push_back(std::move(f));
    };
    field(ais, "AI", in_off, kind_in, "Read", " analog inputs (raw)", "AI_RAW.", "Input");
    field(aos, "AO", out_off, kind_out, "Write", " analog outputs (raw)", "AO_RAW.", "Output");
    return out;
}

// Runs in a fixed order: row index, points, devices, then the check for unmapped points.
// build_device picks its points out of S.points, and the check needs the names of the modules that
// were really created.
void ProjectBuilder::points_and_devices() {
    // The row index comes first: the device and tag stages look rows up through it.
    // Both look-ups are hashed: I/O lists run to a hundred thousand rows.
    S.io_rows.clear();
    S.io_row_by_member.clear();
    std::unordered_map<std::string, std::size_t> by_tag;
    for (const Json& row : list_key(*S.IO, "io_list")) {
        if (!row.is_object()) continue;  // io_points refuses such a row below
        BuildState::IoRowEntry e;
        e.device = device_key(name_text(find_key(row, "device")));
        e.tag = std::string(py_strip(name_text(find_key(row, "tag"))));
        e.row = &row;
        // The stored value is the index the entry will get from the push_back below, so nothing
        // may be appended to S.io_rows in between.
        const auto [at, fresh] = by_tag.try_emplace(row_key(e.device, e.tag), S.io_rows.size());
        if (!fresh) {
            // A repeated device and tag adds no second entry: the later row replaces the earlier
            // one's data, while the position and the styled name stay those of the first.
            S.io_rows[at->second].row = &row;
            continue;
        }
        // The member io_points makes of the same text, ST keywords renamed alike.
        e.styled = style_name(e.tag, S.case_style);
        if (!e.styled.empty()) e.styled = st_identifier(e.styled);
        // Two different tags can style to the same member; try_emplace leaves the member with the
        // first of them.
        S.io_row_by_member.try_emplace(row_key(e.device, e.styled), S.io_rows.size());
        S.io_rows.push_back(std::move(e));
    }

    std::vector<std::string> notes;
    S.points = io_points(S.brief, &notes);
    for (const std::string& line : notes) todo(line);
    // The four lists hold indices into S.points, so the points must keep their order from here on.
    // A kind other than DI, DO or AI is filed under the analog outputs.
    for (std::size_t i = 0; i < S.points.size(); ++i) {
        const std::string& k = S.points[i].kind;
        (k == "DI" ? S.DIS : k == "DO" ? S.DOS : k == "AI" ? S.AIS : S.AOS).push_back(i);
    }

    std::int64_t row = 0;
    const std::vector<DeviceName> names = device_names(S.brief);
    for (const Json& dev : list_key(*S.IO, "devices")) {
        if (!dev.is_object()) throw BriefBuildError("a device row must be a map");
        // Here row is still zero-based and indexes names, which runs parallel to the device list.
        // The calls below increment it first, so messages count the rows from 1.
        const DeviceName& name = names[static_cast<std::size_t>(row)];
        if (name.note.empty()) {
            build_device(dev, ++row);
            continue;
        }
        todo(name.note);
        // The replacement name goes into a copy, which leaves the brief as it was read;
        // build_device takes the name from the row it is given.
        Json renamed = dev;
        renamed["name"] = name.name;
        build_device(renamed, ++row);
    }

    // The names come from the modules, not from the brief's device list: a device whose protocol
    // produced no module stays unknown, and its points are reported below.
    for (const Json& m : S.modules) {
        S.dev_names.push_back(m.at("name").get<std::string>());
        S.known_devices.insert(S.dev_names.back());
    }
    for (const IoPoint& p : S.points)
        if (!S.known_devices.contains(p.device))
            todo("I/O point " + p.tag + ": device '" + p.device +
                 "' is not in the device list -- tag created, not mapped.");
}

// Turns one device row into a module, choosing the kind by looking for known words in the
// lower-cased protocol text. A row without a name is passed over silently.
void ProjectBuilder::build_device(const Json& dev, std::int64_t row) {
    const std::string dname = device_key(name_text(find_key(dev, "name")));
    if (dname.empty()) return;
    const std::string proto_text = row_text(dev, "protocol");
    const std::string proto = py_lower(proto_text);
    std::vector<std::size_t> dis, dos, ais, aos;
    // Walking S.points in order makes a point's place in its list its bit or word number on the
    // device, so reordering the points would remap the device.
    for (std::size_t i = 0; i < S.points.size(); ++i) {
        const IoPoint& p = S.points[i];
        if (p.device != dname) continue;
        (p.kind == "DI" ? dis : p.kind == "DO" ? dos : p.kind == "AI" ? ais : aos).push_back(i);
    }
    const std::string address(py_strip(row_text(dev, "address")));

    // Both Modbus kinds start from the serial module; the TCP branch further down then replaces
    // its protocol, interface and connection.
    if (proto.find("modbus rtu") != std::string::npos || proto.find("modbus tcp") != std::string::npos) {
        Json m = modbus_rtu_module(dev, S.points, _serial_port(row_text(dev, "address"), S.linux));
        for (Json& f : word_fields(ais, aos)) m["process_bytes"].push_back(std::move(f));
        // A unit beyond Modbus's addresses is no unit any device answers at (a lone number serves
        // as port and unit both, and a port is one): the device's Connection Settings take 0 to 247.
        if (const Json& unit = m["connection"]["unit_id"]; unit.is_number_integer() &&
                                                            (unit.get<std::int64_t>() < 0 || unit.get<std::int64_t>() > 247)) {
            // `unit` is a reference into the module, so the note must be written before the line
            // below overwrites the value it quotes.
            todo("Device " + dname + " (device list row " + std::to_string(row) + "): unit " +
                 std::to_string(unit.get<std::int64_t>()) + " of Port / unit '" + row_text(dev, "port_unit") +
                 "' is outside Modbus's 0 to 247 -- unit 1 used; write the port, \"/\" and the unit.");
            // Corrected before the TCP branch, which carries this unit over into its own
            // connection.
            m["connection"]["unit_id"] = 1;
        }
        // TCP wins when the text names both: "Modbus RTU over TCP" gets an Ethernet connection.
        if (proto.find("tcp") != std::string::npos) {
            std::string pu = row_text(dev, "port_unit");
            if (pu.empty()) pu = "502 / 1";
            // The port is made of the digits before the first slash: "502 / 1" gives 502 and "port
            // 1502/3" gives 1502. Without a digit there, it stays 502.
            const std::string first(py_split(pu, "/").front());
            std::string digits;
            for (char c : first)
                if (c >= '0' && c <= '9') digits += c;
            std::int64_t port = 502;
            if (!digits.empty()) {
                try {
                    port = py_int(digits);
                } catch (const std::exception&) {
                    throw BriefBuildError("Device " + dname + ": port '" + first + "' is not a usable number");
                }
            }
            // Copied by value, because the assignment to the connection below discards the object
            // that holds it.
            const Json unit = m["connection"]["unit_id"];
            m["protocol"] = "modbus_tcp";
            m["interface"] = "Ethernet";
            m["connection"] =
                Json{{"host", address.empty() ? "192.168.1.10" : address}, {"port", port}, {"unit_id", unit}};
        } else {
            todo("Device " + dname +
                 ": check baud rate / parity (9600 8N1 assumed) and that DIs are Discrete Inputs and DOs Coils "
                 "from address 0, in I/O-list order.");
        }
        S.modules.push_back(std::move(m));
    } else if (proto.find("ethernet/ip") != std::string::npos) {
        // Rounds up to whole bytes: 8 inputs take 1 byte, 9 take 2, none take 0.
        const auto nb_in = static_cast<std::int64_t>((dis.size() + 7) / 8);
        const auto nb_out = static_cast<std::int64_t>((dos.size() + 7) / 8);
        // An odd byte count is padded so that the analog words start at an even offset: 17 inputs
        // fill 3 bytes and the words begin at byte 4.
        const std::int64_t in_off = nb_in + nb_in % 2, out_off = nb_out + nb_out % 2;
        Json fields = Json::array();
        if (!dis.empty()) {
            auto [bits, dirs] = index_maps(S.points, dis, {}, true, "Input");
            fields.push_back(_pb("DI", 0, static_cast<std::int64_t>(dis.size()), "BOOL", "Holding Register", "Read",
                                 "Digital inputs", bits, dirs));
        }
        if (!dos.empty()) {
            auto [bits, dirs] = index_maps(S.points, dos, {}, true, "Output");
            fields.push_back(_pb("DO", 0, static_cast<std::int64_t>(dos.size()), "BOOL", "Holding Register",
                                 "Write", "Digital outputs", bits, dirs));
        }
        for (Json& f : word_fields(ais, aos, "Holding Register", "Holding Register", in_off, out_off))
            fields.push_back(std::move(f));
        // Two bytes for each analog word after the padded bits, and never less than 2 in total: 17
        // digital and 3 analog inputs give 4 + 6 = 10 bytes.
        const std::int64_t in_size = std::max<std::int64_t>(2, in_off + 2 * static_cast<std::int64_t>(ais.size()));
        const std::int64_t out_size = std::max<std::int64_t>(2, out_off + 2 * static_cast<std::int64_t>(aos.size()));
        S.modules.push_back(
            ethernet_ip_module(dname, address.empty() ? "192.168.1.20" : address, in_size, out_size, fields));
        todo("Device " + dname +
             " (EtherNet/IP): the assembly layout is ASSUMED (inputs then analog words from byte 0). Replace with "
             "the device's real I/O map and assembly instances.");
    } else if (proto.find("ascii") != std::string::npos) {
        S.modules.push_back(srx_module(dname, address.empty() ? "192.168.1.80" : address));
        todo("Device " + dname + ": ASCII TCP set up the Keyence SR-X way (server mode, port 9004, command port 9013).");
    } else {
        // Without a module the device does not reach S.known_devices, so points_and_devices also
        // reports each of its points as not mapped.
        todo("Device " + dname + " (" + (proto_text.empty() ? std::string("no protocol") : proto_text) +
             "): not created -- add it in Data Exchange.");
    }
}

std::string ProjectBuilder::add_tag(const std::string& name, const std::string& dtype, const std::string& desc,
                                    bool retentive, const Json& init) {
    // A project reads a missing "retentive" as true, so a plain tag says false. Descriptions reach
    // the data types' member comments and the generated routines' comments.
    return S.T.add(name, dtype, one_line(desc), retentive, init, retentive ? Json() : Json{{"retentive", false}});
}

// Creates the tags and scaling rows from the lists filled by points_and_devices, which must have
// run first. Points on unknown devices get their tags too.
void ProjectBuilder::io_tags() {
    const auto bracket = [](const IoPoint& p, const char* kind) {
        return p.desc + "  [" + p.device + " " + kind + " " + std::to_string(p.index) + "]";
    };
    for (std::size_t i : S.DIS) add_tag(S.points[i].tag, "BOOL", bracket(S.points[i], "DI"));
    for (std::size_t i : S.DOS) add_tag(S.points[i].tag, "BOOL", bracket(S.points[i], "DO"));
    // An output has three tags: its own, a manual command and a request from the sequence, the
    // latter two under the same member name.
    for (std::size_t i : S.DOS) add_tag("MAN_CMD." + S.points[i].member, "BOOL", "Manual command: " + S.points[i].desc);
    for (std::size_t i : S.DOS)
        add_tag("SEQ_OUT." + S.points[i].member, "BOOL", "AUTO request (set by the sequence): " + S.points[i].desc);
    for (std::size_t i : S.AIS) {
        const IoPoint& p = S.points[i];
        const Json* r = io_row(p);
        add_tag("AI_RAW." + p.member, "INT", "Raw value: " + p.desc);
        add_tag(p.tag, "REAL", p.desc + " (" + row_units(r) + ")");
        // A scaling row lists source, target, source range, target range. With no values in the
        // brief, an input maps raw 0..27648 to 0..100.
        ScaleRow s{"AI_RAW." + p.member, p.tag, bound(r, "raw_min", 0, p.tag), bound(r, "raw_max", 27648, p.tag),
                   bound(r, "eng_min", 0, p.tag), bound(r, "eng_max", 100, p.tag)};
        S.scale_in.push_back(std::move(s));
        // Only raw_max decides whether the assumed scaling is reported: a missing key, null or
        // empty text counts as no scaling given.
        const Json* raw_max = r ? find_key(*r, "raw_max") : nullptr;
        if (!raw_max || raw_max->is_null() || (raw_max->is_string() && raw_max->get_ref<const std::string&>().empty()))
            todo(p.tag + ": no scaling in the brief -- 0..27648 raw -> 0..100 assumed.");
    }
    // Mirrors the analog inputs with source and target swapped: by default 0..100 maps to raw
    // 0..27648.
    for (std::size_t i : S.AOS) {
        const IoPoint& p = S.points[i];
        const Json* r = io_row(p);
        add_tag(p.tag, "REAL", p.desc + " (" + row_units(r) + ")");
        add_tag("AO_RAW." + p.member, "INT", "Raw value: " + p.desc);
        // Output scaling runs from the engineering value to the raw word.
        S.scale_out.push_back(ScaleRow{p.tag, "AO_RAW." + p.member, bound(r, "eng_min", 0, p.tag),
                                       bound(r, "eng_max", 100, p.tag), bound(r, "raw_min", 0, p.tag),
                                       bound(r, "raw_max", 27648, p.tag)});
    }
}

}  // namespace velquor::brief
