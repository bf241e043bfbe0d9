#pragma once
// The Data Exchange device records without any widget: the protocol catalogue and its groups,
// new and copied records, the device-name prefix of imported tags, the value conversions the
// editor applies when it shows a stored connection value, and the status texts shown for a
// device from the device manager's answers.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor::device_io {

struct ProtocolEntry {
    std::string_view key;
    std::string_view label;
    bool offered;  // false: listed greyed, cannot be chosen
};

// The Protocol choice, in order; a position in the choice is a position here.
inline constexpr std::array<ProtocolEntry, 12> PROTOCOLS{{
    {"modbus_rtu", "Modbus RTU", true},
    {"modbus_tcp", "Modbus TCP", true},
    {"raw_tcp", "Raw TCP", true},
    {"ab_plc", "AB PLC (EtherNet/IP)", true},
    {"siemens", "Siemens (S7)", true},
    {"mitsubishi", "Mitsubishi (SLMP)", true},
    {"ethernet_ip", "EtherNet/IP, generic (I/O Assembly)", true},
    {"pfeiffer_asi35", "Pfeiffer ASI 35 (Leak Detector)", true},
    {"raw_serial", "Serial (RS-232 ASCII/Text)", true},
    {"ascii_tcp", "TCP ASCII/Text (e.g. Keyence SR-X)", true},
    {"opcua", "OPC-UA", true},
    {"profinet", "Profinet (Phase 3)", false},
}};
// The position shown for a protocol outside the catalogue: Modbus TCP.
inline constexpr int FALLBACK_PROTOCOL_POSITION = 1;

// The connection pages in stack order (not the catalogue's order); page 11 is the empty page.
inline constexpr std::array<std::string_view, 11> CONNECTION_PAGE_ORDER{
    "modbus_rtu", "modbus_tcp", "raw_tcp",    "ab_plc", "siemens", "mitsubishi",
    "ethernet_ip", "pfeiffer_asi35", "raw_serial", "opcua", "ascii_tcp"};

inline constexpr std::array<std::string_view, 3> INTERFACES{"USB", "Ethernet", "RS-485"};
inline constexpr std::array<std::string_view, 3> DIRECTIONS{"Read", "Write", "Read/Write"};
inline constexpr std::array<std::string_view, 2> ASSIGN_DIRECTIONS{"Input", "Output"};
inline constexpr std::array<std::string_view, 4> LINUX_PANEL_SERIAL_PORTS{"/dev/com1", "/dev/com2", "/dev/com3",
                                                                         "/dev/com4"};
// The tooltip of every serial port picker.
extern const std::string_view SERIAL_PORT_TOOLTIP;

bool is_l5x_import_protocol(std::string_view key);     // ab_plc
bool is_csv_import_protocol(std::string_view key);     // siemens
bool is_melsec_import_protocol(std::string_view key);  // mitsubishi
bool is_import_protocol(std::string_view key);         // any of the three
// Protocols that address a field by byte offset, command or node id instead of a Modbus space.
bool is_register_kind_ignored_protocol(std::string_view key);

// The catalogue position of the protocol (the disabled entry included), FALLBACK_PROTOCOL_POSITION
// when it is none of them.
int protocol_position(std::string_view key);
// The connection page index of a protocol; the empty page (11) for one without a page.
int connection_page_index(std::string_view key);

// The six bridge-mapping keys of a byte-map row, with their empty values, in order.
Json field_mapping_keys();

// "dev_" and the first 8 lowercase hexadecimal digits of a random version 4 UUID.
std::string _new_device_id();
// A new record with exactly its twelve keys; no two calls share a list or map.
Json _new_module();
// The name of a copy of a device called `name` that is not in `taken`: a trailing number counted
// on at its width (SRX_01 -> SRX_02, SRX_99 -> SRX_100), else "_2", "_3" and so on.
std::string _next_copy_name(const std::string& name, const std::set<std::string>& taken);
// An independent copy under the next free name, disabled, with its bridge mappings cleared and
// its imported tags prefixed with the new name again. `module` is not changed.
Json copy_module(const Json& module, const std::set<std::string>& taken_names);
// The tags with "<device name>:" before each name and each non-empty udt_instance.
Json _prefixed_tags(const Json& tags, const std::string& device_name);
// The unprefixed tags of a record that kept only the prefixed list (older files): a leading
// "<device name>:" is taken off each name and udt_instance; other entries stay as they are.
Json unprefixed_tags(const Json& tags, const std::string& device_name);

// The confirmation asked before "Rename Device…" renames tags: the count, the reference
// categories in character-code order and at most 10 of the names that need review.
std::string rename_confirmation_text(const std::string& old_name, const std::string& new_name, const Json& preview);

// How the editor shows a stored connection value: the plain text form of the value; an integer
// or a real read from a number or from text holding one. nullopt when the value does not convert,
// so that the control shows its fallback instead.
std::string value_text(const Json& value);
std::optional<std::int64_t> value_int(const Json& value);
std::optional<double> value_real(const Json& value);

// The device list's mark for a device: "○", "◐" or "●".
std::string_view status_glyph(bool healthy, bool answered);

struct StatusView {
    std::string_view text;
    std::string_view colour;
    bool disconnect_caption;  // the Connect button reads "Disconnect"
};
// The status label from the manager's three answers for the device.
StatusView status_view(bool present, bool healthy, bool answered);
// "color:<colour>; font-size:9pt;"
std::string status_style(std::string_view colour);
// The status tooltip lines from a DeviceDiagnostics map, joined by line feeds.
std::string diagnostics_tooltip(const Json& diagnostics);

}  // namespace velquor::device_io
