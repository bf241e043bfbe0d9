#pragma once
// The rule-based building blocks that turn a machine brief (a folder holding brief.json) into
// project data: loading and checking the brief, tag names from its free text, the I/O points,
// the Data Exchange device records with their tags and the IO_Mapping routine, the tag list with
// UDT instances, and routine, security and canvas records in the studio's own shapes.
// Pure functions on Json and UTF-8 text; no Qt (the widget records live in core_widgets.h).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::brief {

// A fault of a building block with its fixed message ("duplicate tag X", "<folder>: not a
// Velquor project brief"); callers show what() or put it into their report.
class BriefError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A required key is missing; what() names it.
class BriefKeyError : public BriefError {
public:
    explicit BriefKeyError(const std::string& key) : BriefError("missing key '" + key + "'"), _key(key) {}
    const std::string& key() const { return _key; }

private:
    std::string _key;
};
// A value of the wrong kind (a row that is not a map, a name that is not text).
class BriefTypeError : public BriefError {
public:
    using BriefError::BriefError;
};
// A value of the right kind that cannot be used (a delay that is no number or out of range).
class BriefValueError : public BriefError {
public:
    using BriefError::BriefError;
};

inline constexpr const char* BRIEF_SCHEMA = "velquor.project_brief";

// ---- Reading brief keys ---------------------------------------------------------------------

// The brief's "absent": a missing key, null, false, an empty text, 0, an empty list or map.
bool is_absent(const Json* value);
// The value under `key` of a map, or nullptr when the map is no map or lacks the key.
const Json* find_key(const Json& map, std::string_view key);
// The value under `key`, or nullptr when it reads as absent.
const Json* present(const Json& map, std::string_view key);
// A text key: absent reads as `fallback`; a present value that is not text is a BriefTypeError.
std::string text_key(const Json& map, std::string_view key, std::string_view fallback = {});
// A flag: its default only when the key is missing, otherwise the value's truth.
bool flag_key(const Json& map, std::string_view key, bool fallback);
// A section or a row map: absent reads as an empty map; a present value that is no map is a
// BriefTypeError.
const Json& map_key(const Json& map, std::string_view key);
// A list: absent reads as an empty list; a present value that is no list is a BriefTypeError.
const Json& list_key(const Json& map, std::string_view key);
// A key the reader needs: BriefKeyError when it is missing.
const Json& required_key(const Json& map, std::string_view key);

// ---- The brief document --------------------------------------------------------------------

// The parsed brief.json of `folder`, exactly as it stands. Throws the file error when it cannot
// be read, BriefError "<file>: <reason>" for bytes that are not UTF-8, a byte-order mark or bad
// JSON, and BriefError "<folder>: not a Velquor project brief" (the folder as passed) for a
// document that is not an object or whose schema is not exactly BRIEF_SCHEMA.
Json load_brief(const std::string& folder);
// The project's folder and file name: project.project_name trimmed, every run of characters
// other than ASCII letters, digits and "_" made one "_", "_" removed at both ends (may be empty).
std::string project_folder_name(const Json& brief);
// An attachment's saved_path resolved inside the brief folder ("/" or "\" separators); nullopt
// for an empty path and for one that leads outside the folder (absolute, "..", a link out).
std::optional<std::filesystem::path> attachment_path(const std::filesystem::path& folder, std::string_view saved_path);

// ---- Tag names from brief text -------------------------------------------------------------

// One member name in the brief's naming style (the first word of case_style selects UPPER,
// PASCAL, TITLE or plain); identifier characters only, "_" in front of a leading digit.
std::string style_name(std::string_view text, std::string_view case_style);
// The words of a member name (split at "_") with the brief's abbreviations expanded.
std::string describe(std::string_view name, const Json& abbrev_rows);
// Whether the name reads as one identifier to the ST lexer (no keyword such as Time or Exit, no
// leading digit, no blank) and is no reserved word of a UDT declaration.
bool is_st_identifier(std::string_view name);
// The name as it stands when it is an ST identifier; else its identifier form (characters other
// than ASCII letters, digits and "_" made "_") with a "_" in front when that is still none.
std::string st_identifier(std::string_view name);
// The text on one line: every line end an editor may split at (CR LF as one; LF, CR, VT, FF, FS,
// GS, RS, NEL, LINE and PARAGRAPH SEPARATOR) made one blank. Every brief text that reaches
// generated ST, in a comment, a string or a description that a generator writes into either,
// goes through it, so no part of it can leave its comment or string however an editor splits.
std::string one_line(std::string_view text);
// The key by which I/O rows and devices are matched: the name trimmed, case kept.
std::string device_key(std::string_view name);
// A text key read as a name: absent or null reads as "", a non-text value is a BriefTypeError.
std::string name_text(const Json* value);

// Routines, tag groups, flat tags and variables of the hand-built routines that every build may
// make, whatever the brief names.
const std::set<std::string, std::less<>>& generated_names();

// The name a device of the brief's device list gets in the project. Its tags form a group named
// by its prefix, which ST meets ignoring letter case: a prefix that meets a generated name or an
// earlier device's prefix gets "_2" (or the first free number) after the device's name, with a
// note for the to-do list naming the row.
struct DeviceName {
    std::string brief;  // device_key of the row's name ("" for a row without one)
    std::string name;   // the name in the project
    std::string note;   // why it was renamed, or ""
};
// One entry per row of io.devices, in order; rows that are no map give empty entries.
std::vector<DeviceName> device_names(const Json& brief);
// The project's name of the device an I/O row names: the first device row of that name's.
std::string device_named(const std::vector<DeviceName>& devices, const std::string& brief_name);

// ---- I/O points ------------------------------------------------------------------------------

// One accepted row of the I/O list.
struct IoPoint {
    std::string kind;       // DI, DO, AI, AO
    std::string device;     // device_key of the row's device
    std::string member;
    std::string tag;        // group "." member
    std::string data_type;  // BOOL or REAL
    std::string desc;
    std::int64_t index = 0;  // 1-based among the points of its kind
    std::string address;
    // The member the row's name gives, when an ST word made the point's member another one (so
    // the brief's own name still finds the point); "" otherwise.
    std::string own;
    // The point as the map the project data carries (keys in the record's order).
    Json to_json() const;
};

// The I/O points of the brief's io.io_list in list order. BriefKeyError without a tags or io
// section; BriefTypeError for a row that is no map or a row field that is no text.
// A row whose tag gives no name is skipped, and a name that is an ST keyword gets a "_" in
// front; `notes`, when given, receives a to-do line for each, naming the row (from 1).
std::vector<IoPoint> io_points(const Json& brief, std::vector<std::string>* notes = nullptr);
// The row's tag gives no member name, so io_points leaves the row out.
bool io_row_untagged(const Json& row, std::string_view case_style);

// ---- Data Exchange device records ------------------------------------------------------------

// "dev_" and the first eight hex digits of the name-based (version 5, DNS namespace) UUID of the
// name's UTF-8 bytes: the same name gives the same id in every build.
std::string device_id(std::string_view name);
// The 32 lower-case hex digits of that UUID.
std::string uuid5_dns_hex(std::string_view name);

// One byte-map field row.
Json _pb(const std::string& name, const Json& offset, std::int64_t length, const std::string& dtype,
         const std::string& kind, const std::string& direction, const std::string& desc = {},
         const Json& bits = Json(), const Json& bit_dir = Json());
// A Modbus RTU I/O module: the device's DIs as one packed Discrete Input field, its DOs as one
// packed Coil field, each bit mapped to its point's tag. BriefKeyError without a name.
Json modbus_rtu_module(const Json& dev_row, const std::vector<IoPoint>& points, const std::string& serial_port,
                       std::int64_t baudrate = 9600, std::int64_t poll_ms = 100);
// The unit id of a Modbus RTU port_unit text: the decimal integer after the last "/", else 1.
std::int64_t rtu_unit_id(const Json* port_unit);
// A Keyence SR-X code reader over ASCII TCP (the driver listens; the reader dials in).
Json srx_module(const std::string& name, const std::string& reader_ip, std::int64_t port = 9004,
                std::int64_t command_port = 9013);
// An EtherNet/IP adapter with the caller's fields.
Json ethernet_ip_module(const std::string& name, const std::string& host, std::int64_t in_size, std::int64_t out_size,
                        const Json& fields, std::int64_t input_instance = 100, std::int64_t output_instance = 150,
                        std::int64_t poll_ms = 100);

// Moves entry "0" of a length-1 field's bit or element maps into mapped_tag / assign_direction,
// where the IO_Mapping generator reads a single value's mapping. Changes `module` in place.
Json& normalize_single_points(Json& module);
// The device tags of all modules, module by module. Tag generation's errors pass through.
Json device_tags(const Json& modules);
// The code generators' known-tag map from {tag name: data type}; a type that is no text is left out.
seqgen::KnownTags known_tag_map(const Json& known);
// The IO_Mapping routine of the modules (normalised in place first); `known` maps tag name to
// data type. The generator's refusal of an unmapped set passes through.
Json io_mapping_routine(Json& modules, const Json& known, std::int64_t routine_id);
Json io_mapping_routine(Json& modules, const seqgen::KnownTags& known, std::int64_t routine_id);

// Sets members of a Json object as operator[] does (a new key goes last, a known one keeps its
// place), in constant time each: an ordered object looks a key up by walking its members, which
// makes filling one with thousands of tags quadratic.
class ObjectWriter {
public:
    explicit ObjectWriter(Json& object) : _object(&object.get_ref<Json::object_t&>()) {
        for (std::size_t i = 0; i < _object->size(); ++i) _index.emplace(_object->Container::operator[](i).first, i);
    }
    void set(const std::string& key, Json value) {
        const auto [it, added] = _index.try_emplace(key, _object->size());
        if (added) _object->Container::emplace_back(key, std::move(value));
        else _object->Container::operator[](it->second).second = std::move(value);
    }

private:
    Json::object_t* _object;
    std::unordered_map<std::string, std::size_t> _index;
};

namespace detail {
inline void put_members(Json::object_t::Container&) {}
template <class Key, class Value, class... Rest>
void put_members(Json::object_t::Container& members, Key&& key, Value&& value, Rest&&... rest) {
    members.emplace_back(std::forward<Key>(key), Json(std::forward<Value>(value)));
    put_members(members, std::forward<Rest>(rest)...);
}
}  // namespace detail
// A Json object of the given keys and values, in that order, with room for `room` members in all
// (at least the ones given). An initializer list grows the object one member at a time, and each
// regrowth copies every member made so far, keys and values: a screen's widgets, a tag's texts.
// The keys must differ from one another.
template <class... KeysAndValues>
Json object_with_room(std::size_t room, KeysAndValues&&... kv) {
    static_assert(sizeof...(KeysAndValues) % 2 == 0, "keys and values come in pairs");
    Json out = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    members.reserve(std::max(room, sizeof...(KeysAndValues) / 2));
    detail::put_members(members, std::forward<KeysAndValues>(kv)...);
    return out;
}
template <class... KeysAndValues>
Json object_of(KeysAndValues&&... kv) {
    return object_with_room(0, std::forward<KeysAndValues>(kv)...);
}

// ---- Tag list and UDT instances --------------------------------------------------------------

class TagList {
public:
    // Appends a new tag record and returns the name; BriefError "duplicate tag <name>" when the
    // name is already in the list. `init` null means no initial value; `extra` keys are merged last.
    std::string add(const std::string& name, const std::string& dtype = "BOOL", const std::string& desc = {},
                    bool retentive = false, const Json& init = Json(), const Json& extra = Json());
    // Appends complete records as they are (no duplicate check, no group membership).
    void extend_raw(const Json& records);
    // The same, moving the records in.
    void extend_raw(Json&& records);

    const Json& tags() const { return _tags; }
    Json& tags() { return _tags; }
    // Tag name -> data type of every name placed in the list.
    const std::unordered_map<std::string, std::string>& types() const { return _types; }
    // The member list (member, data type) of a group, in add order; nullptr when it has none.
    const std::vector<std::pair<std::string, std::string>>* group(std::string_view name) const;
    const std::vector<std::string>& group_names() const { return _group_order; }
    // Lets go of the name index and the groups, keeping the records: for a build whose list is
    // complete, as they are a large part of what a large plant's build holds. Nothing may be added
    // or looked up afterwards.
    void release_index();

private:
    Json _tags = Json::array();
    std::unordered_map<std::string, std::string> _types;
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> _groups;
    std::vector<std::string> _group_order;
};

using UdtMembers = std::vector<std::pair<std::string, std::string>>;

// The type of a sequence's step group by its name: a group ending "_Settings_Min", "_Settings_Max"
// or "_Report_Values" is of <base>_STEP_REAL_UDT, one ending "_Settings_Time", "_Settings_Time_Max"
// or "_Report_Status" of <base>_STEP_DINT_UDT, the base being the name cut before its last
// "_Settings" and then before its last "_Report". "" for any other group.
std::string step_group_type(std::string_view group);

// Marks the member tags of every instance (instance name -> type name, in the map's order) and
// returns one UDT definition per type, made from its first instance. BriefError "no tags in group
// <instance>" and "<instance>: members differ from other <type> instances".
Json make_udt_instances(TagList& tags, const Json& instances);
// The type's ST source; members with a description get a "  // " comment.
std::string udt_source(std::string_view type_name, const UdtMembers& members, const Json& descriptions = Json());
std::string _udt_source_plain(std::string_view type_name, const UdtMembers& members);
// var + "." + member -> group + "." + member for every member of the group; BriefKeyError when
// the group has no member list.
Json group_bindings(const std::string& var, const std::string& group, const TagList& tags);

// ---- Project records -------------------------------------------------------------------------

// A logic routine record; `role` is written only when given and not empty; `extra` keys last.
Json routine(std::int64_t rid, const std::string& name, std::string src, Json bind, bool main = false,
             const std::optional<std::string>& role = std::nullopt, Json extra = Json());
// (user name, group, password)
using UserTriple = std::tuple<std::string, std::string, std::string>;
// The project's security section: the brief's groups and one user per triple, each password
// stored only as a salted hash. BriefKeyError without a security section.
Json security(const Json& brief, const std::vector<UserTriple>& users);
// A screen's canvas record over the grid's zone settings. BriefKeyError for a missing zone key.
Json canvas(Json widgets, const Json& grid, const std::string& bg = "#ffffff");
// The base64 text (no line breaks) of an attachment of the brief folder. BriefError for a path
// that leads outside the folder; the file error when it cannot be read.
std::string image_data(const std::filesystem::path& brief_folder, std::string_view saved_path);
// Standard base64 of bytes, without line breaks.
std::string base64_text(std::string_view bytes);

// ---- Three-way merge -------------------------------------------------------------------------

// The keys that every build makes afresh; comparisons ignore them at any depth.
inline constexpr std::string_view VOLATILE[] = {"widget_id", "password_hash", "salt"};
bool is_volatile_key(std::string_view key);

// Python's == on JSON values: numbers by value across kinds (True == 1 == 1.0, exactly: an
// integer never equals a float it is not), maps by key set and values whatever their order,
// lists item by item; a NaN equals nothing. With `skip_volatile` the VOLATILE keys of every map
// are left out of the comparison, which is the equality of the values' _norm forms.
bool py_equal(const Json& a, const Json& b, bool skip_volatile = false);
// A hash that agrees with py_equal (without skipping): equal values hash alike.
std::size_t py_hash(const Json& v);
// repr() of a Python value read from JSON: 'text' (or "it's"), 3, 2.5, True, None, [..], {..}.
std::string py_repr(const Json& v);
// repr() of the tuple of `values` (a list): "(3,)", "('A', None)", "()".
std::string py_tuple_repr(const Json& values);

// The value without its volatile keys, at any depth; only for comparison and tests.
Json _norm(const Json& value);
// The item key of a list item as a list whose first element names its kind ("tag", "w", the id
// key's name, "name"), or nullopt when the item cannot be matched.
std::optional<Json> _item_key(const Json& item);
// The key text of an item key: the tuple repr of its values after the kind, "('Motor_Run',)".
std::string key_text(const Json& item_key);
struct KeyedItem {
    Json item_key;
    std::size_t occurrence = 0;  // the earlier items of the list with an equal item key
    const Json* item = nullptr;  // into the list passed in
};
// The list's items with their match keys, or nullopt as soon as one item has no item key.
std::optional<std::vector<KeyedItem>> _keyed(const Json& list);

// The project built from the last applied brief revision (base), the project as the user left it
// (theirs) and the project built from the new revision (mine), merged: one-sided changes win,
// changes on both sides keep theirs and are reported in `conflicts` as path texts
// (".screens[(3,)].name", "(root)", or "<path>[<key>] removed in the brief but edited in the
// project -- kept"). The inputs are not changed; the result is a new value. Never throws on JSON.
Json three_way_merge(const Json& base, const Json& theirs, const Json& mine, const std::string& path = {},
                     std::vector<std::string>* conflicts = nullptr);

}  // namespace velquor::brief
