// The workspace's state, its input readers, the views of the tag list, the shared checks
// (tag existence, UDT lookup and rebuild, the whole-logic compile) and Main's CALL list.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json_codec.h"
#include "core/py_number.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/device_tags.h"
#include "builder/ai/workspace.h"
#include "builder/brief/core.h"
#include "logic/st/logic_engine.h"
#include "logic/st/st_lexer.h"
#include "logic/st/st_parse_error.h"

namespace velquor::ai_builder {

// ---- Reading inputs and records -------------------------------------------------------------

const Json* find(const Json& map, std::string_view key) {
    // Reading from something that is not a map throws, so nullptr means just that the key is
    // absent. A key holding null gives a pointer to that null.
    if (!map.is_object()) throw BadInputError("expected a map where '" + std::string(key) + "' is read");
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// For keys that must be present. A value of null passes, and it is left to the reader, such as
// text_of, to treat it.
const Json& need(const Json& map, std::string_view key) {
    if (const Json* v = find(map, key)) return *v;
    throw MissingKeyError(std::string(key));
}

// Null reads as "", so a caller that needs a non-empty text has to test for that itself. Numbers
// and booleans are refused, not converted.
std::string text_of(const Json& value, std::string_view what) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw BadInputError(std::string(what) + " must be text, not " + value.type_name());
    return value.get<std::string>();
}

// Accepts booleans as 1 and 0, and floats and numeric text by way of py_int. The exceptions raised
// while converting are rethrown as BadInputError with the field's name, so callers have one error
// type to handle.
std::int64_t int_of(const Json& value, std::string_view what) {
    try {
        switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            // A value such as 9223372036854775808 does not fit the signed result; the break leads
            // to the throw at the end of the function.
            if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                break;
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        case Json::value_t::number_float: return py_int(value.get<double>());
        case Json::value_t::string: return py_int(value.get_ref<const std::string&>());
        default:
            throw BadInputError(std::string(what) + " must be a whole number, not " + value.type_name());
        }
    } catch (const std::invalid_argument& e) {
        throw BadInputError(std::string(what) + ": " + e.what());
    } catch (const std::overflow_error& e) {
        throw BadInputError(std::string(what) + ": " + e.what());
    }
    throw BadInputError(std::string(what) + ": number out of range");
}

// Null counts as false and a number by its truth. Text is refused because a non-empty "false"
// would otherwise read as true.
bool flag_of(const Json& value, std::string_view what) {
    if (value.is_null() || value.is_boolean() || value.is_number()) return is_truthy(value);
    throw BadInputError(std::string(what) + " must be true or false, not " + value.type_name());
}

// Absent and null look the same to the caller. The static null gives the absent case something
// that outlives the call, so the result can be held as a reference.
const Json& value_or_null(const Json& map, std::string_view key) {
    static const Json none;
    const Json* v = find(map, key);
    return v ? *v : none;
}

std::string optional_text(const Json& record, std::string_view key) {
    const Json* v = find(record, key);
    return v ? text_of(*v, key) : std::string();
}

// The search starts from 0, so an empty list gives 1, and ids 2 and 7 give 8. Gaps are not filled.
std::int64_t next_id(const Json& records, std::string_view key) {
    std::int64_t top = 0;
    for (const Json& r : records) top = std::max(top, int_of(need(r, key), key));
    // Adding 1 to the largest integer would overflow, which is undefined for a signed type.
    if (top == INT64_MAX) throw BadInputError(std::string(key) + ": number out of range");
    return top + 1;
}

bool is_io_group(std::string_view group) {
    return std::find(IO_GROUPS.begin(), IO_GROUPS.end(), group) != IO_GROUPS.end();
}

// ---- Name rules -----------------------------------------------------------------------------

bool is_identifier(std::string_view text) {
    // The whole text must match, so "Pump 1" fails at the space. The first character has to be an
    // ASCII letter or an underscore.
    static const PyRegex IDENT(R"([A-Za-z_]\w*)");
    try {
        return IDENT.fullmatch(text).has_value();
    } catch (const Utf8Error&) {
        return false;
    }
}

// Stricter than is_identifier: the characters are tested first, and then the text must also come
// out of the lexer as a name.
bool is_st_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    if (!std::all_of(text.begin(), text.end(), seqgen::is_ident_char)) return false;
    // The language's own lexer decides what is a keyword, so this rule cannot drift from it.
    logic::StLexer lexer(text);
    const logic::Token token = lexer.next();
    // The size comparison makes sure the single token covers the whole text and not just its
    // beginning.
    return token.kind == logic::Tok::Name && token.text.size() == text.size();
}

// Returns nullopt for a usable name, otherwise a sentence for the caller to report; "what" is the
// kind of thing being named.
std::optional<std::string> st_name_problem(std::string_view name, std::string_view what) {
    if (is_st_identifier(name)) return std::nullopt;
    const std::string n(name);
    // The name has already failed is_st_identifier. If its characters and first digit are in
    // order, the lexer was what refused it, so IF gets the keyword message and the suggestion
    // Op_IF, while 2Pump gets the one on spelling.
    if (!name.empty() && std::all_of(name.begin(), name.end(), seqgen::is_ident_char) &&
        !(name[0] >= '0' && name[0] <= '9')) {
        return std::string(what) + " " + n +
               " is an ST keyword (in any letter case) and cannot be declared in ST; pick another name (e.g. Op_" + n +
               ").";
    }
    return std::string(what) + " " + n +
           " is not an ST identifier: use ASCII letters, digits and _ only, not starting with a digit.";
}

// ---- The to-do list -------------------------------------------------------------------------

Json TodoList::items() const {
    // Returns a copy made under the lock, so the caller can read it while another thread calls
    // set.
    std::lock_guard lock(_mutex);
    return _items;
}

void TodoList::set(Json items) {
    // The list is replaced as a whole, so a reader sees either the old list or the new one.
    std::lock_guard lock(_mutex);
    _items = std::move(items);
}

std::size_t TodoList::size() const {
    std::lock_guard lock(_mutex);
    return _items.size();
}

// ---- Construction ---------------------------------------------------------------------------

Workspace::Workspace(const Json& project, Json brief_in, const std::vector<std::string>& todo_texts,
                     Renderer renderer_in, std::string brief_dir_in)
    : p(project),
      brief(brief_in.is_object() && !brief_in.empty() ? std::move(brief_in) : Json::object()),
      brief_dir(std::move(brief_dir_in)),
      renderer(std::move(renderer_in)) {
    Json items = Json::array();
    for (const std::string& text : todo_texts) items.push_back(Json{{"text", text}, {"done", false}, {"note", ""}});
    todo.set(std::move(items));
}

// ---- Views ----------------------------------------------------------------------------------

namespace {

const Json& tag_list(const Json& p) {
    const Json& tags = need(p, "tags");
    if (!tags.is_array()) throw BadInputError("the project's tags must be a list");
    return tags;
}

// A list section that a project may lack: absent, null or empty reads as no entries.
const Json& optional_list(const Json& p, std::string_view key) {
    static const Json none = Json::array();
    const Json* v = find(p, key);
    if (!v || v->is_null()) return none;
    if (!v->is_array()) throw BadInputError(std::string(key) + " must be a list");
    return *v;
}

// The reference points into the record and must not be used after that record is changed or moved.
const std::string& name_of(const Json& record) {
    const Json& name = need(record, "name");
    if (!name.is_string()) throw BadInputError("a record's name must be text");
    return name.get_ref<const std::string&>();
}

// A text field of a record that may lack it: absent and null read as "".
std::string field(const Json& record, std::string_view key) {
    const Json* v = find(record, key);
    return v ? text_of(*v, key) : std::string();
}

// A device_id that is absent or falsy means the tag belongs to no device.
bool on_device(const Json& tag) {
    const Json* d = find(tag, "device_id");
    return d && is_truthy(*d);
}

// The decimal value of a digit run of any script, without leading zeros ("0" for zero), so
// numbers of any length compare: first by length, then as text.
std::string digit_value(std::string_view digits) {
    std::string out;
    std::size_t pos = 0;
    while (pos < digits.size()) {
        // next_utf8 moves pos past one whole character, which may take several bytes.
        const int d = py_char_decimal_value(next_utf8(digits, pos));
        // Zeros are skipped only while nothing has been written: "0070" becomes "70", and "000"
        // ends empty and is returned as "0".
        if (out.empty() && d == 0) continue;
        out += static_cast<char>('0' + d);
    }
    return out.empty() ? "0" : out;
}

bool value_less(const std::string& a, const std::string& b) {
    // This relies on digit_value having removed leading zeros: "9" comes before "10" because it is
    // shorter, and "12" before "15" by text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// Maps a name to its position in the tag list. The positions hold until tags are removed or
// reordered, so an index taken before such a change has to be built again.
TagIndex Workspace::_tags() const {
    const Json& tags = tag_list(p);
    TagIndex out;
    out.reserve(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) out.set(name_of(tags[i]), i);
    return out;
}

// Collects the members and data types of each group in tag order.
GroupMap Workspace::_groups() const {
    GroupMap out;
    for (const Json& tag : tag_list(p)) {
        const std::string& name = name_of(tag);
        const std::size_t dot = name.find('.');
        // The split is at the first dot: "Tank.Level.High" is member "Level.High" of group "Tank".
        // Names without a dot and device tags belong to no group.
        if (dot == std::string::npos || on_device(tag)) continue;
        std::string dtype = text_of(need(tag, "data_type"), "data_type");
        out.get_or_add(std::string_view(name).substr(0, dot)).emplace_back(name.substr(dot + 1), std::move(dtype));
    }
    return out;
}

NameMap Workspace::_device_prefixes() const {
    NameMap out;
    for (const Json& dev : optional_list(p, "device_io_modules")) {
        const std::string& name = name_of(dev);
        // Keyed by the sanitized prefix, with the device's own name as the value.
        out.set(sanitize_device_prefix(name), name);
    }
    return out;
}

NameMap Workspace::_udt_types() const {
    NameMap out;
    for (const Json& tag : tag_list(p)) {
        const std::string type = field(tag, "udt_type");
        const std::string instance = field(tag, "udt_instance");
        // The first tag that names both a type and an instance decides the type of that instance;
        // later ones are passed over.
        if (type.empty() || instance.empty() || out.contains(instance)) continue;
        out.set(instance, type);
    }
    return out;
}

// Shortens a group listing: three or more numbered groups of one type become one entry, and the
// rest are listed by themselves. The result is meant for reading, since a collapsed key is no
// group name.
CountMap Workspace::_collapsed_groups(const GroupMap& groups) const {
    // The first part is greedy, so the number is the last one in the name: "Line_2_Pump_03" gives
    // "Line_2_Pump" and "03".
    static const PyRegex NUMBERED(R"((.+)_(\d+))");
    const NameMap types = _udt_types();
    struct Row {
        std::string value;  // digit_value of the digits
        std::string digits;
        std::string group;
        std::int64_t count;
    };
    struct Table {
        std::string part;
        std::string type;
        std::vector<Row> rows;
    };
    std::vector<Table> tables;
    std::unordered_map<std::string, std::size_t> table_of;  // part + "\0" + type -> index
    CountMap out;
    for (const auto& [group, members] : groups) {
        const auto count = static_cast<std::int64_t>(members.size());
        const std::string* type = types.find(group);
        std::optional<PyMatch> m;
        // Only groups with a known type can join a table, because equal names alone do not show
        // that the groups are built alike.
        if (type && !type->empty()) m = NUMBERED.fullmatch(group);
        if (!m) {
            out.set(group, count);
            continue;
        }
        std::string part = m->str(1);
        std::string digits = m->str(2);
        std::string key = part;
        // The zero byte keeps name part and type apart, so two different pairs do not run together
        // into the same key.
        key.push_back('\0');
        key += *type;
        auto [it, added] = table_of.emplace(std::move(key), tables.size());
        if (added) tables.push_back(Table{std::move(part), *type, {}});
        tables[it->second].rows.push_back(Row{digit_value(digits), std::move(digits), group, count});
    }
    for (Table& t : tables) {
        // One or two groups gain nothing from a range and keep their names.
        if (t.rows.size() < 3) {
            for (const Row& r : t.rows) out.set(r.group, r.count);
            continue;
        }
        std::sort(t.rows.begin(), t.rows.end(), [](const Row& a, const Row& b) {
            // Sorted by number, so 2 comes before 10. The later comparisons settle ties such as
            // "1" and "01" and make the order independent of the input's.
            if (a.value != b.value) return value_less(a.value, b.value);
            if (a.digits != b.digits) return a.digits < b.digits;
            if (a.group != b.group) return a.group < b.group;
            return a.count < b.count;
        });
        // Pump_01, Pump_02 and Pump_10 of type Pump_UDT become "Pump_01..10 (3 groups of
        // Pump_UDT)". Gaps show only through the number of groups, and the member count is that of
        // the first group.
        out.set(t.part + "_" + t.rows.front().digits + ".." + t.rows.back().digits + " (" +
                    std::to_string(t.rows.size()) + " groups of " + t.type + ")",
                t.rows.front().count);
    }
    return out;
}

// False when the brief lacks the section or the entry. The comparison ignores case and needs only
// the beginning to match, so further words may follow.
bool Workspace::sequences_in_designer() const {
    const Json& section = json_member(brief, "sequences");
    if (!section.is_object()) return false;
    const Json& build_in = json_member(section, "build_in");
    if (!build_in.is_string()) return false;
    return py_startswith(py_lower(build_in.get_ref<const std::string&>()), "sequence designer");
}

// ---- Shared checks --------------------------------------------------------------------------

bool is_implicit_tag(std::string_view name) {
    // An empty name counts as implicit, so callers that need a real tag must test for an empty
    // name themselves.
    if (name.empty()) return true;
    for (std::string_view prefix : SYSTEM_TAG_PREFIXES)
        if (name.substr(0, prefix.size()) == prefix) return true;
    // These two endings are accepted after any prefix, without a look at whether such a device
    // exists.
    return py_endswith(name, ".Connected") || py_endswith(name, ".Reconnect");
}

// Walks the tag list on each call; for many names, the index from _tags() is the cheaper way.
bool Workspace::_tag_exists(std::string_view name) const {
    if (is_implicit_tag(name)) return true;
    for (const Json& tag : tag_list(p))
        if (name_of(tag) == name) return true;
    return false;
}

// Returns the position of the first definition with this exact name, or nullopt.
std::optional<std::size_t> Workspace::_udt_def(std::string_view type_name) const {
    const Json& defs = need(p, "logic_udt_defs");
    if (!defs.is_array()) throw BadInputError("logic_udt_defs must be a list");
    for (std::size_t i = 0; i < defs.size(); ++i)
        if (name_of(defs[i]) == type_name) return i;
    return std::nullopt;
}

void Workspace::_rebuild_udt(const std::string& group) { _rebuild_udts({group}); }

// For each group it settles the type name, refuses a type that other instances use, writes the
// type's definition and stamps the member tags. The definition index and the use counts are
// carried from group to group, so later groups see what earlier ones changed.
void Workspace::_rebuild_udts(const std::vector<std::string>& groups) {
    if (groups.empty()) return;
    const Json& tags = tag_list(p);
    // One pass over the tag list: the members of each group asked for, and for every type the
    // instances that carry it (a count per instance, kept up to date as members are stamped).
    // Looking each group up in the list again would make a call with many groups quadratic.
    std::unordered_map<std::string, std::vector<std::size_t>> members_of;
    // emplace ignores a name that is already there, so a group listed twice shares one member
    // list.
    for (const std::string& g : groups) members_of.emplace(g, std::vector<std::size_t>());
    struct Instances {
        // An ordered map, so the other users of a shared type are named in alphabetical order in
        // the message.
        std::map<std::string, std::size_t> count;
        // Instances that are no text, refused when the type is tested, and the kind of the first.
        std::size_t bad = 0;
        std::string bad_kind;
    };
    std::unordered_map<std::string, Instances> by_type;
    // Both helpers return pointers into the tag record, so their results must be used before the
    // record is changed.
    const auto held_type = [](const Json& tag) -> const std::string* {
        const Json* t = find(tag, "udt_type");
        return t && t->is_string() ? &t->get_ref<const std::string&>() : nullptr;
    };
    const auto held_instance = [](const Json& tag) -> const Json* {
        const Json* inst = find(tag, "udt_instance");
        return inst && !inst->is_null() ? inst : nullptr;
    };
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const std::string& name = name_of(tags[i]);
        if (const std::size_t dot = name.find('.'); dot != std::string::npos && !on_device(tags[i])) {
            const auto it = members_of.find(name.substr(0, dot));
            if (it != members_of.end()) it->second.push_back(i);
        }
        // Use of a type is counted for device tags and names without a dot as well, although these
        // are not members of a group here.
        const std::string* type = held_type(tags[i]);
        const Json* inst = type ? held_instance(tags[i]) : nullptr;
        if (!inst) continue;
        Instances& in = by_type[*type];
        if (inst->is_string()) {
            ++in.count[inst->get<std::string>()];
        } else if (in.bad++ == 0) {
            in.bad_kind = inst->type_name();
        }
    }
    UdtDefIndex defs = _udt_def_index();

    for (const std::string& group : groups) {
        const std::vector<std::size_t>& members = members_of.at(group);
        std::string type;
        for (std::size_t i : members) {
            // The first member with a type decides for the whole group; without one, group Pump
            // gets Pump_UDT.
            type = field(tags[i], "udt_type");
            if (!type.empty()) break;
        }
        if (type.empty()) type = group + "_UDT";

        // Nothing of this group has been changed when its type turns out to be shared.
        std::vector<std::string> others;
        if (const auto it = by_type.find(type); it != by_type.end()) {
            if (it->second.bad > 0) throw BadInputError("udt_instance must be text, not " + it->second.bad_kind);
            for (const auto& [instance, n] : it->second.count)
                if (n > 0 && instance != group) others.push_back(instance);
        }
        if (!others.empty()) {
            throw ToolError("Group " + group + " uses the shared type " + type + " (also used by " +
                            py_join(", ", others) + "); add new members to a new group instead.");
        }

        // The new definition is built from the current tags, so members added before this call are
        // part of it.
        _write_udt_def(type, members, &defs);
        Json& list = p["tags"];
        for (std::size_t i : members) {
            Json& rec = list[i];
            if (const std::string* old = held_type(rec))
                if (const Json* inst = held_instance(rec)) {
                    // The record leaves its old type and instance before it is counted under the
                    // new ones. If a member of Pump was held by instance Old of type X, a later
                    // group in this call no longer finds it under Old.
                    Instances& in = by_type[*old];
                    if (!inst->is_string()) {
                        // The counters are unsigned, so a decrement at 0 would wrap to a huge
                        // number; both branches guard against that.
                        in.bad -= in.bad > 0 ? 1 : 0;
                    } else if (const auto c = in.count.find(inst->get<std::string>()); c != in.count.end() && c->second > 0) {
                        --c->second;
                    }
                }
            // A copy first: adding a key moves the record's members, the name among them.
            Json name = rec["name"];
            rec["plc_address"] = std::move(name);
            rec["udt_type"] = type;
            rec["udt_instance"] = group;
            rec["udt_base_address"] = group;
            ++by_type[type].count[group];
        }
    }
}

// emplace keeps the first definition of a repeated name, the same one that _udt_def would return.
// The highest id is gathered in the same pass.
Workspace::UdtDefIndex Workspace::_udt_def_index() const {
    const Json& defs = need(p, "logic_udt_defs");
    if (!defs.is_array()) throw BadInputError("logic_udt_defs must be a list");
    UdtDefIndex index;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        index.first.emplace(name_of(defs[i]), i);
        index.top_id = std::max(index.top_id, int_of(need(defs[i], "udt_id"), "udt_id"));
    }
    return index;
}

// Creates or replaces the definition of one type from the given tag positions. A caller writing
// several types passes its index, which is kept up to date here; with a null pointer an index is
// built for this one call.
void Workspace::_write_udt_def(const std::string& type, const std::vector<std::size_t>& rows, UdtDefIndex* index) {
    brief::UdtMembers pairs;
    Json descriptions = Json::object();
    {
        const Json& tags = tag_list(p);
        for (std::size_t i : rows) {
            const std::string& name = name_of(tags[i]);
            const std::size_t dot = name.find('.');
            // Members are named without their group: "Pump.Run" becomes "Run". A name without a
            // dot is used whole.
            const std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
            pairs.emplace_back(member, text_of(need(tags[i], "data_type"), "data_type"));
            descriptions[member] = field(tags[i], "description");
        }
    }
    std::string source = brief::udt_source(type, pairs, descriptions);
    std::optional<UdtDefIndex> own;
    if (!index) index = &own.emplace(_udt_def_index());
    Json& defs = p["logic_udt_defs"];
    // An existing definition gets a new source and descriptions in place, so its id and position
    // stay the same.
    if (const auto at = index->first.find(type); at != index->first.end()) {
        defs[at->second]["source"] = std::move(source);
        defs[at->second]["descriptions"] = std::move(descriptions);
        return;
    }
    if (index->top_id == INT64_MAX) throw BadInputError("udt_id: number out of range");
    // Raising the stored maximum gives the next new type of the same call its own id: from 7 the
    // first gets 8 and the second 9.
    const std::int64_t id = ++index->top_id;
    defs.push_back(Json{{"udt_id", id}, {"name", type}, {"source", std::move(source)},
                        {"descriptions", std::move(descriptions)}});
    // Without this entry a second write of the same type through this index would add a duplicate
    // definition.
    index->first.emplace(type, defs.size() - 1);
}

// Loads the whole logic into a fresh engine and returns its messages; an empty list means it
// compiles. The project is only read.
std::vector<std::string> Workspace::compile_errors() const {
    const Json* fbs = find(p, "logic_function_blocks");
    logic::LogicEngine engine;
    // A check that runs no scan has no use for machine code, whose compile costs far more.
    engine.set_machine_code(false);
    return engine.load(need(p, "logic_routines"), need(p, "logic_udt_defs"),
                       fbs && !fbs->is_null() && !fbs->empty() ? *fbs : Json::array());
}

// ---- Lookups and Main's CALL list -----------------------------------------------------------

namespace {

const Json& routine_list(const Json& p) {
    const Json& routines = need(p, "logic_routines");
    if (!routines.is_array()) throw BadInputError("logic_routines must be a list");
    return routines;
}

// "CALL <name> ;" with any white space around the name.
std::string call_pattern(std::string_view name) { return R"(\bCALL\s+)" + py_re_escape(name) + R"(\s*;)"; }

}  // namespace

// Blanks comments and string literals with spaces, byte for byte, and keeps line breaks. Offsets
// and line numbers found in the result therefore hold for the original source, which _add_call and
// _remove_call depend on.
std::string st_code_only(std::string_view source) {
    std::string out(source);
    std::size_t i = 0;
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < out.size()) {
        const char c = out[i];
        if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            const std::size_t end = out.find('\n', i);
            blank(i, end == std::string::npos ? out.size() : end);
            // Stops on the line break itself, which the plain branch then steps over.
            i = end == std::string::npos ? out.size() : end;
        } else if (c == '(' && i + 1 < out.size() && out[i + 1] == '*') {
            // The search starts behind the opening pair, so "(*)" is not closed by its own star. A
            // comment without an end blanks the rest of the text.
            const std::size_t end = out.find("*)", i + 2);
            const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == '\'' || c == '"') {
            // A string literal; "$" escapes the next character, the closing quote included.
            std::size_t k = i + 1;
            while (k < out.size() && out[k] != c && out[k] != '\n') k += out[k] == '$' ? 2 : 1;
            // k stands on the closing quote, on the line break of an unclosed literal, or at or
            // beyond the end, which a final "$" can cause; hence the min. With the escape, 'a$'b'
            // is one literal.
            const std::size_t stop = std::min(out.size(), k + 1);
            blank(i, stop);
            i = stop;
        } else {
            ++i;
        }
    }
    return out;
}

// Finds a routine by its exact name and otherwise lists the known names, so that the caller can
// correct the request.
std::size_t Workspace::_routine(std::string_view name) const {
    const Json& routines = routine_list(p);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < routines.size(); ++i) {
        const std::string& n = name_of(routines[i]);
        if (n == name) return i;
        names.push_back(n);
    }
    throw ToolError("No routine " + std::string(name) + ". Routines: " + py_join(", ", names));
}

std::size_t Workspace::_screen(std::string_view name) const {
    const Json& screens = need(p, "screens");
    if (!screens.is_array()) throw BadInputError("screens must be a list");
    // Unlike routines, screens are found in any letter case: "main" finds "Main". The first match
    // wins.
    const std::string wanted = py_upper(name);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        std::string n = field(screens[i], "name");
        if (py_upper(n) == wanted) return i;
        names.push_back(std::move(n));
    }
    throw ToolError("No screen " + std::string(name) + ". Screens: " + py_join(", ", names));
}

// Returns the first routine whose is_main is truthy; a second one so marked is not looked at.
std::size_t Workspace::_main() const {
    const Json& routines = routine_list(p);
    for (std::size_t i = 0; i < routines.size(); ++i) {
        const Json* m = find(routines[i], "is_main");
        if (m && is_truthy(*m)) return i;
    }
    throw ToolError("No routine is marked Main (is_main).");
}

// Adds "CALL name;" to Main unless its code already has one, so repeated calls add nothing. The
// new call goes before the first call of "before", or to the end if that is empty or not called.
void Workspace::_add_call(const std::string& name, const std::string& before) {
    const std::size_t main = _main();
    const std::string source = text_of(need(p["logic_routines"][main], "source"), "source");
    // Calls are looked for in the code alone: a call inside a comment or a text runs nothing.
    const std::string code = st_code_only(source);
    if (PyRegex(call_pattern(name)).search(code)) return;
    std::string out;
    std::optional<PyMatch> at;
    if (!before.empty()) at = PyRegex(call_pattern(before)).search(code);
    if (at) {
        // The position was found in the blanked code but is used on the source, so comments and
        // texts are carried over unchanged.
        const std::size_t b = at->byte_start();
        out = source.substr(0, b) + "CALL " + name + ";\n" + source.substr(b);
    } else {
        // Trailing line breaks are cut first, so the new call stands directly below the last line.
        out = std::string(py_rstrip(source, "\n")) + "\nCALL " + name + ";\n";
    }
    p["logic_routines"][main]["source"] = std::move(out);
}

void Workspace::_remove_call(const std::string& name) {
    const std::size_t main = _main();
    const std::string source = text_of(need(p["logic_routines"][main], "source"), "source");
    // Every call in Main's code goes, wherever it stands (inside an IF too): one left behind names
    // a routine that is gone and faults every scan. Calls inside comments and texts run nothing
    // and stay. A call alone on its line takes the line with it.
    const std::string code = st_code_only(source);
    std::string out;
    std::vector<std::size_t> lines;  // 1-based lines of the removed calls
    // The first byte of the source that has not been copied or removed yet. Each round copies up
    // to the call and moves this mark behind it.
    std::size_t from = 0;
    for (const PyMatch& m : PyRegex(call_pattern(name)).finditer(code)) {
        std::size_t b = m.byte_start();
        std::size_t e = m.byte_end();
        const auto head = source.begin() + static_cast<std::ptrdiff_t>(b);
        // Lines are counted in the untouched source, so the numbers in the message fit the text
        // the caller knows, even after several removals.
        lines.push_back(1 + static_cast<std::size_t>(std::count(source.begin(), head, '\n')));
        // At position 0, b - 1 would wrap to the largest value and make rfind search the whole
        // text.
        const std::size_t prior = b == 0 ? std::string::npos : code.rfind('\n', b - 1);
        const std::size_t line_start = prior == std::string::npos ? 0 : prior + 1;
        const std::size_t line_stop = code.find('\n', e);
        const std::size_t stop = line_stop == std::string::npos ? code.size() : line_stop;
        const std::size_t next = code.find_first_not_of(" \t\r", e);
        // Tested on the blanked code, so a comment beside the call does not count as content:
        // "CALL X; // note" loses the whole line. In "a := 1; CALL X;" only the call goes.
        const bool alone = code.find_first_not_of(" \t", line_start) == b && (next == std::string::npos || next >= stop);
        // The second test keeps b from falling behind text already dealt with, where b - from
        // would wrap.
        if (alone && line_start >= from) {
            b = line_start;
            e = line_stop == std::string::npos ? code.size() : line_stop + 1;
        }
        out.append(source, from, b - from);
        from = e;
    }
    // Without a call to remove, Main stays untouched and the two compiles are saved.
    if (lines.empty()) return;
    out.append(source, from, std::string::npos);
    // A removal may not break logic that compiled before it: Main is put back and refused.
    const std::vector<std::string> before = compile_errors();
    // The compile reads the project, so the new text has to be put in before it can be checked.
    p["logic_routines"][main]["source"] = std::move(out);
    const std::vector<std::string> after = compile_errors();
    for (const std::string& e : after) {
        // Errors that were there before do not count, so a call can be taken out of logic that
        // already fails to compile.
        if (std::find(before.begin(), before.end(), e) != before.end()) continue;
        // The old source goes back before the throw, which is what makes "not changed" in the
        // message true.
        p["logic_routines"][main]["source"] = source;
        std::vector<std::string> at;
        for (std::size_t l : lines) at.push_back(std::to_string(l));
        throw ToolError("Removing the call of " + name + " (Main line " + py_join(", ", at) +
                        ") breaks Main (not changed): " + e);
    }
}

std::string Workspace::result_json() const { return json_dumps(p, DumpOptions{1, true, std::nullopt, std::nullopt}); }

}  // namespace velquor::ai_builder
