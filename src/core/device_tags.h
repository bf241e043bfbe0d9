#pragma once
// The project tags of a Data Exchange device: how its byte-map fields are named and the tags
// generated from its byte maps or its imported tag list. Core holds it because the drivers and
// the logic's routine generators must name a device's tags alike. Headless and stateless.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velquor {

// The tag-name prefix of a device (or a byte-map row's name part): trimmed, every run of
// characters other than ASCII letters, digits and "_" made one "_", "_" stripped at both ends,
// "Device" when nothing is left. Never contains a dot.
std::string sanitize_device_prefix(std::string_view name);
// The Modbus register kind of a byte-map row saved without one: "Coil" for exactly "BOOL",
// "Holding Register" for anything else.
std::string default_register_kind(std::string_view data_type);

// Bad user input in device tag generation; callers show what() unchanged.
class InvalidDeviceInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The complete new tag list and the names of the device's tags that no longer exist.
struct DeviceTagsResult {
    Json tags = Json::array();
    std::vector<std::string> removed;
};

// The longest byte-map field that tag generation expands into one tag per bit or element.
inline constexpr std::int64_t MAX_BYTE_MAP_FIELD_LENGTH = 65536;
// The key of an output tag's record that lists the output tags kept apart from it: the runtime
// writes it ON only once each of them is confirmed off by its device (break before make).
inline constexpr std::string_view BREAK_BEFORE_MAKE_KEY = "break_before_make";

// How tag generation names the tags of one byte-map field: `base` alone, `base` + ".Bit<n>" per
// bit, or `base` + "[<i>]" per element, `count` of them, each of type `data_type` ("BOOL" for
// the bits; a field saved without a type counts as INT, or REAL on a text-addressed protocol).
struct FieldTagNaming {
    enum class Shape { Single, Bits, Elements };
    std::string base;
    Shape shape = Shape::Single;
    std::int64_t count = 1;
    std::string data_type;
};
// The device part of its tag names (generated, status and bridge tags alike):
// sanitize_device_prefix of the record's name when it has that key, even an empty one, else of
// its device_id.
std::string device_tag_prefix(const Json& module);
// The naming of one field of a device speaking `protocol`; `kind` is "PB" (Process) or "CB"
// (Configuration). Text-addressed protocols (Pfeiffer ASI 35, serial and TCP ASCII, OPC UA) give
// one tag per field whatever its length, named after its offset text when it has no name.
// Throws InvalidDeviceInputError on the other protocols for an offset or length that is not a
// whole number, and for a length above MAX_BYTE_MAP_FIELD_LENGTH.
FieldTagNaming field_tag_naming(std::string_view protocol, const std::string& prefix, const Json& field,
                                std::string_view kind);

// The field types an EtherNet/IP assembly address can be read and written as; any other type
// would parse and then never carry a value.
inline constexpr std::array<std::string_view, 7> ETHERNET_IP_DATA_TYPES{"BOOL", "SINT", "INT",  "DINT",
                                                                       "REAL", "LREAL", "STRING"};
// For an "ethernet_ip" device whose byte-map rows hold a type outside ETHERNET_IP_DATA_TYPES
// (letter case aside; a row without a type is INT): the text that refuses it, naming the device,
// every such row with its type, and the types allowed. Nothing for any other device.
std::optional<std::string> ethernet_ip_type_refusal(const Json& module);

// The tags of a device's byte-map rows (Process Bytes, then Configuration Bytes), replacing every
// earlier tag of the device: other tags first, unchanged and in order, then the device's.
// Throws InvalidDeviceInputError for a "mitsubishi" device, for tag names that are taken, for an
// EtherNet/IP type refused by ethernet_ip_type_refusal, and for a byte-map row refused by
// field_tag_naming. Changes neither argument.
DeviceTagsResult generate_tags_for_module(const Json& module, const Json& existing_tags);
// The tags of every device record in turn, as generate_tags_for_module applied to each one after
// the other would leave them starting from no tags, in time linear in the number of tags. Throws
// as generate_tags_for_module does, for the first device that it refuses.
Json generate_tags_for_modules(const Json& modules);
// The device's imported tag rows adopted as its tags (stamped with its device_id and array_dim).
DeviceTagsResult apply_imported_tags_for_module(const Json& module, const Json& existing_tags);
// "HR:40001" for a Holding Register at offset 0; an unknown register kind counts as one.
std::string _modbus_address(std::int64_t offset, std::string_view register_kind);

}  // namespace velquor
