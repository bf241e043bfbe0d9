/*
 * Turns UDT definitions, stored as JSON records with Structured Text source, into flat element
 * tags and keeps those tags in step when a type changes. Text is parsed into a registry, a type is
 * flattened into member paths with tag data types, and each path is joined to an instance name to
 * make one tag record. Syncing compares that freshly generated set with the tags stamped for the
 * instance, then adds, retypes and optionally drops. The impact functions flatten a type before
 * and after an edit and compare the path sets. Flattening reports cycles, unknown root types and
 * oversized types by throwing UdtValueError, while definitions that do not parse are left out of
 * the registry.
 */
#include "logic/model/udt_editor_types.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_renames.h"

namespace velquor::logic {

const std::vector<std::string> MEMBER_SCALAR_TYPES{"BOOL", "INT", "DINT", "REAL", "LREAL", "STRING", "TIME", "DT"};

namespace {

// Scalar member types whose name is not itself a tag data type.
const std::map<std::string, std::string, std::less<>>& tag_type_for_member() {
    // Only the exceptions are listed: a TIME member becomes a DINT tag and a DT member a DATE_TIME
    // tag.
    static const std::map<std::string, std::string, std::less<>> m{{"TIME", "DINT"}, {"DT", "DATE_TIME"}};
    return m;
}

const PyRegex& ident_re() {
    static const PyRegex re("^[A-Za-z_][A-Za-z0-9_]*$");
    return re;
}

// The greedy first group leaves only the last index to the second one, so "Grid[1][2]" splits into
// "Grid[1]" and 2. Names that go on after the bracket ("M[1].Run") or have a negative index do not
// match.
const PyRegex& array_instance_re() {
    static const PyRegex re(R"(^(.+)\[(\d+)\]$)");
    return re;
}

// Entries must be upper case, because is_reserved_udt_word upper-cases its argument before the
// lookup; that is what makes "dint" and "Dint" reserved too.
const std::set<std::string, std::less<>>& reserved() {
    static const std::set<std::string, std::less<>> words{
        "AND",     "ARRAY",      "BOOL",      "BY",       "CASE",       "DATE_AND_TIME", "DATE_TIME", "DINT",
        "DO",      "DT",         "ELSE",      "ELSIF",    "END_CASE",   "END_FOR",       "END_IF",    "END_REPEAT",
        "END_STRUCT", "END_TYPE", "END_VAR",  "END_WHILE", "EXIT",      "FALSE",         "FOR",       "IF",
        "INT",     "LREAL",      "MOD",       "NOT",      "OF",         "OR",            "REAL",      "REPEAT",
        "RETURN",  "SINT",       "STRING",    "STRUCT",   "THEN",       "TIME",          "TO",        "TRUE",
        "TYPE",    "UDT",        "UNTIL",     "VAR",      "WHILE",      "XOR"};
    return words;
}

// A scalar without an entry in the map keeps its own name, so REAL stays REAL.
std::string tag_type_of(const std::string& scalar) {
    const auto& m = tag_type_for_member();
    const auto it = m.find(scalar);
    return it == m.end() ? scalar : it->second;
}

// ---- Flattening ---------------------------------------------------------------------------------

// One expansion call: the chain of types being expanded, the leaves of nested types already
// flattened (a type that flattened once flattens the same from any chain, since a cycle through it
// would have failed the first time) and the running count against the limit.
class Flattener {
public:
    // Keeps references to both arguments, so they must outlive the object. Use one object per
    // expansion: a throw leaves _chain partly filled and _count advanced.
    Flattener(const UdtRegistry& reg, const std::string& root) : _reg(reg), _root(root) {}

    // Leaves of one type with paths relative to it, computed at the first request and served from
    // _memo afterwards. The returned reference stays valid while more types are added, because
    // std::map does not move its elements.
    UdtExpansion& type(const std::string& name) {
        // A type still on the chain is being expanded further up the call stack, so going on would
        // recurse without end. If A holds B and B holds A, the message reads "A -> B -> A contains
        // itself".
        if (std::find(_chain.begin(), _chain.end(), name) != _chain.end()) {
            std::string msg;
            for (const std::string& c : _chain) msg += c + " -> ";
            throw UdtValueError(msg + name + " contains itself");
        }
        if (const auto it = _memo.find(name); it != _memo.end()) return it->second;
        const auto decl = _reg.find(name);
        // Reached for an unknown root type only, since walk() looks a nested name up in the
        // registry before it calls type().
        if (decl == _reg.end()) throw UdtValueError("Unknown data type \"" + name + "\"");
        _chain.push_back(name);
        UdtExpansion out;
        for (const VarDecl& m : decl->second.members) walk(m.type_spec, m.name, out);
        _chain.pop_back();
        // Stored only once the whole type has been walked, so _memo never holds a partial
        // expansion.
        return _memo.emplace(name, std::move(out)).first->second;
    }

private:
    void grow(std::size_t n) {
        // The first test also keeps _count + n from wrapping when n is huge.
        if (n > MAX_UDT_LEAVES || _count + n > MAX_UDT_LEAVES)
            throw UdtValueError("Data type \"" + _root + "\" expands to more than " + std::to_string(MAX_UDT_LEAVES) +
                                " element tags");
        _count += n;
    }

    // Leaves of one type spec, each counted as it is appended.
    void walk(const TypeSpec& ts, const std::string& path, UdtExpansion& out) {
        // A scalar ends the recursion and yields one leaf, with the member type translated to its
        // tag data type.
        if (const auto* s = std::get_if<ScalarType>(&ts)) {
            grow(1);
            out.members.emplace_back(path, tag_type_of(s->name));
        } else if (const auto* a = std::get_if<ArrayType>(&ts)) {
            // An inverted range such as ARRAY[5..4] has no elements. Returning here also means its
            // element type is never looked up or checked for cycles.
            if (a->upper < a->lower) return;
            // upper - lower in 64 bits without overflow: the span of any two int64 bounds fits uint64.
            const std::uint64_t span = static_cast<std::uint64_t>(a->upper) - static_cast<std::uint64_t>(a->lower);
            // An array has span + 1 elements, so a span equal to the limit is already one too
            // many; grow() is then called with a value that must throw. Refusing here avoids
            // looping over an enormous range before the limit is noticed.
            if (span >= MAX_UDT_LEAVES) grow(MAX_UDT_LEAVES + 1);
            // The exit test sits after the body because "i <= upper" could never fail for an upper
            // bound of INT64_MAX, and ++i would overflow. For ARRAY[-1..1] the suffixes are [-1],
            // [0] and [1]; nested arrays append theirs in turn, as in "a[0][1]".
            for (std::int64_t i = a->lower;; ++i) {
                walk(*a->element_type, path + "[" + std::to_string(i) + "]", out);
                if (i == a->upper) break;
            }
        } else {
            const auto& named = std::get<NamedType>(ts);
            // A member of an unknown type makes no tag but does not fail the expansion. It is
            // reported as "path (Type)" and still counts toward the limit.
            if (!_reg.contains(named.name)) {
                grow(1);
                out.skipped.push_back(path + " (" + named.name + ")");
                return;
            }
            // Counted again per use: each use makes its own element tags.
            const std::size_t before = _count;
            // The first use of a type raises _count while it is being expanded, a memoized use
            // does not. Restoring the count and then adding the full size makes both cost the
            // same: with 10 leaves so far and a 3-leaf type, either way ends at 13, where the
            // first use would otherwise reach 16.
            const UdtExpansion& sub = type(named.name);
            _count = before;
            grow(sub.members.size() + sub.skipped.size());
            const std::string prefix = path + ".";
            for (const auto& [p, t] : sub.members) out.members.emplace_back(prefix + p, t);
            for (const std::string& s : sub.skipped) out.skipped.push_back(prefix + s);
        }
    }

    const UdtRegistry& _reg;
    // Name of the type the caller asked for, used in the limit message even when the limit is hit
    // deep inside a nested type.
    const std::string& _root;
    // Types being expanded right now, outermost first; a name is pushed before its members are
    // walked and popped after.
    std::vector<std::string> _chain;
    std::map<std::string, UdtExpansion, std::less<>> _memo;
    // Leaves and skipped members counted so far for the root type, across all nesting levels.
    std::size_t _count = 0;
};

// ---- Instance tags ------------------------------------------------------------------------------

std::string top_member(const std::string& path) {
    // Descriptions are kept per direct member, so "Axis[2].Pos" has to be reduced to "Axis" to
    // find its text.
    const std::size_t cut = path.find_first_of(".[");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

// Builds one tag per flattened leaf and returns them with the list of skipped members. An unknown,
// cyclic or oversized type throws from the expansion before any tag is built.
std::pair<Json, std::vector<std::string>> instance_tags(const UdtRegistry& reg, const std::string& instance,
                                                        const std::string& type_name, const Json& udt_defs,
                                                        const std::string& base_address,
                                                        const std::string& description, bool retentive) {
    UdtExpansion exp = expand_udt_members(type_name, reg);
    // Without a base address the instance name takes its place, so the generated address equals
    // the tag name.
    const std::string base = base_address.empty() ? instance : base_address;
    const Json descs = member_descriptions(type_name, udt_defs);
    // Every element tag starts as a copy of one record with the shared values; the per-leaf
    // values are then set in key order (cheaper than building ten keys per leaf).
    Json proto = Json::object();
    // The first four keys must stay first and in this order: the loop below fills them by stepping
    // an iterator through the record, which relies on Json keeping insertion order. Moving a
    // shared key such as array_dim ahead of them would make the loop overwrite it.
    proto["name"] = "";
    proto["data_type"] = "";
    proto["description"] = "";
    proto["plc_address"] = "";
    proto["array_dim"] = 1;
    proto["initial_value"] = "";
    proto["retentive"] = retentive;
    proto["udt_type"] = type_name;
    proto["udt_instance"] = instance;
    proto["udt_base_address"] = base;
    Json tags = Json::array();
    tags.get_ref<Json::array_t&>().reserve(exp.members.size());
    for (auto& [path, data_type] : exp.members) {
        std::string member_desc;
        if (!descs.empty()) member_desc = json_text(descs, top_member(path).c_str());
        std::string desc = description;
        // Instance text comes first, then member text: "Pump" and "Running" give "Pump — Running".
        // With only one of them present, that one stands alone without the dash.
        if (!member_desc.empty()) desc = desc.empty() ? member_desc : desc + " \u2014 " + member_desc;
        Json& t = tags.emplace_back(proto);
        // Walks name, data_type, description and plc_address by position, without key lookups.
        auto it = t.begin();
        *it = instance + "." + path;
        *++it = std::move(data_type);
        *++it = std::move(desc);
        *++it = base + "." + path;
    }
    return {std::move(tags), std::move(exp.skipped)};
}

// Needs an actual string: a value of another kind does not match, not even when `value` is empty.
bool text_is(const Json& tag, const char* key, const std::string& value) {
    const Json& v = json_member(tag, key);
    return v.is_string() && v.get_ref<const std::string&>() == value;
}

// Every name a type spec refers to, arrays unwrapped.
void named_uses(const TypeSpec& ts, std::set<std::string>& out) {
    if (const auto* a = std::get_if<ArrayType>(&ts)) return named_uses(*a->element_type, out);
    if (const auto* n = std::get_if<NamedType>(&ts)) out.insert(n->name);
}

// The two empty results differ: an empty set is a type without leaves, nullopt a type that cannot
// be expanded. The set is sorted, which the set_difference in removed_instance_tags depends on.
std::optional<std::set<std::string>> expanded_paths(const std::string& type, const UdtRegistry& reg) {
    try {
        std::set<std::string> out;
        for (auto& [p, t] : expand_udt_members(type, reg).members) out.insert(p);
        return out;
    } catch (const UdtValueError&) {
        return std::nullopt;
    }
}

std::vector<std::string> tag_names(const Json& tags) {
    std::vector<std::string> out;
    if (!tags.is_array()) return out;
    out.reserve(tags.size());
    for (const Json& t : tags) out.push_back(json_text(t, "name"));
    return out;
}

}  // namespace

// ---- Definitions and their text -----------------------------------------------------------------

bool is_udt_identifier(std::string_view name) { return ident_re().match(name).has_value(); }

// Case does not matter here, unlike in the type lookups, which compare names exactly.
bool is_reserved_udt_word(std::string_view name) { return reserved().contains(upper_ascii(name)); }

std::optional<std::string> array_instance_base(std::string_view name) {
    const auto m = array_instance_re().match(name);
    if (!m) return std::nullopt;
    return m->str(1);
}

// Keys come from the name declared in the source text, not from the record's "name" field. If two
// records declare the same type, the later one wins. A record that fails to parse is dropped, so
// members of that type then show up as skipped in an expansion.
UdtRegistry parse_udt_registry(const Json& udt_defs) {
    UdtRegistry reg;
    if (!udt_defs.is_array()) return reg;
    for (const Json& rec : udt_defs) {
        try {
            UdtDecl decl = parse_udt(json_text(rec, "source"));
            // Copied before the call because the same statement moves decl away.
            std::string name = decl.name;
            reg.insert_or_assign(std::move(name), std::move(decl));
        } catch (const ParseError&) {
        }
    }
    return reg;
}

// Recurses through array levels, giving for example "ARRAY[0..2] OF ARRAY[1..4] OF REAL".
std::string type_spec_text(const TypeSpec& ts) {
    if (const auto* s = std::get_if<ScalarType>(&ts)) return s->name;
    if (const auto* n = std::get_if<NamedType>(&ts)) return n->name;
    const auto& a = std::get<ArrayType>(ts);
    return "ARRAY[" + std::to_string(a.lower) + ".." + std::to_string(a.upper) + "] OF " +
           type_spec_text(*a.element_type);
}

// Only the outermost array level goes into lower and dim; deeper levels stay in the type text.
// ARRAY[1..5] OF ARRAY[0..1] OF INT becomes lower 1, dim 5, type "ARRAY[0..1] OF INT".
std::vector<UdtMemberRow> udt_rows(const UdtDecl& decl, const Json& descriptions) {
    std::vector<UdtMemberRow> rows;
    rows.reserve(decl.members.size());
    const bool have_desc = descriptions.is_object() && !descriptions.empty();
    for (const VarDecl& m : decl.members) {
        UdtMemberRow row;
        row.name = m.name;
        const TypeSpec* ts = &m.type_spec;
        if (const auto* a = std::get_if<ArrayType>(ts)) {
            // Wraps for absurd bounds; build_udt_source unwraps the same way, so the bounds survive.
            row.dim = static_cast<std::int64_t>(static_cast<std::uint64_t>(a->upper) - static_cast<std::uint64_t>(a->lower) + 1);
            row.lower = a->lower;
            // Needed because dim alone cannot tell ARRAY[3..3], which has dim 1, from a plain
            // scalar.
            row.is_array = true;
            ts = &*a->element_type;
        }
        row.type = type_spec_text(*ts);
        if (have_desc) row.description = json_text(descriptions, m.name.c_str());
        rows.push_back(std::move(row));
    }
    return rows;
}

// Inverse of udt_rows as far as names, types and bounds go.
std::string build_udt_source(std::string_view type_name, const std::vector<UdtMemberRow>& rows) {
    std::string out = "TYPE ";
    out.append(type_name).append(" :\nSTRUCT\n");
    for (const UdtMemberRow& r : rows) {
        std::string type(py_strip(r.type));
        // A row counts as an array through its size or its flag. Lower 1 with dim 5 gives an upper
        // bound of 1 + 5 - 1 = 5, and a flagged row with lower 3 and dim 1 is written as
        // ARRAY[3..3].
        if (r.dim > 1 || r.is_array) {
            const auto upper = static_cast<std::int64_t>(static_cast<std::uint64_t>(r.lower) + static_cast<std::uint64_t>(r.dim) - 1);
            type = "ARRAY[" + std::to_string(r.lower) + ".." + std::to_string(upper) + "] OF " + type;
        }
        out += "    " + r.name + " : " + type + ";";
        std::string desc = r.description;
        // The description is written as a "//" comment, which ends at the line break; text after
        // one would be parsed as part of the STRUCT.
        std::replace(desc.begin(), desc.end(), '\n', ' ');
        const std::string_view d = py_strip(desc);
        if (!d.empty()) out.append("  // ").append(d);
        out += "\n";
    }
    out += "END_STRUCT\nEND_TYPE";
    return out;
}

// Matches on the record's "name" field and stops at the first hit, even if that record has no
// descriptions. The result is an object in every case, so callers can test it with empty().
Json member_descriptions(std::string_view type_name, const Json& udt_defs) {
    if (!udt_defs.is_array()) return Json::object();
    for (const Json& rec : udt_defs) {
        if (json_text(rec, "name") != type_name) continue;
        const Json& d = json_member(rec, "descriptions");
        return d.is_object() && !d.empty() ? d : Json::object();
    }
    return Json::object();
}

// ---- Flattening ---------------------------------------------------------------------------------

UdtExpansion expand_udt_members(const std::string& type_name, const UdtRegistry& registry) {
    Flattener f(registry, type_name);
    // The result can be moved out of the memo because the Flattener is discarded on return.
    return std::move(f.type(type_name));
}

// ---- Instance tags ------------------------------------------------------------------------------

Json UdtSyncResult::to_json() const {
    return Json{{"added", added}, {"retyped", retyped}, {"orphaned", orphaned}};
}

// Parses all definitions on every call. An expansion error reaches the caller as UdtValueError.
std::pair<Json, std::vector<std::string>> build_udt_instance_tags(const std::string& instance,
                                                                  const std::string& type_name, const Json& udt_defs,
                                                                  const std::string& base_address,
                                                                  const std::string& description, bool retentive) {
    return instance_tags(parse_udt_registry(udt_defs), instance, type_name, udt_defs, base_address, description,
                         retentive);
}

// One-off form that parses the definitions and indexes the tags for a single instance. For several
// instances, one UdtInstanceSyncer shares that work between the calls.
UdtSyncResult sync_udt_instance(Json& tags, const std::string& instance, const std::string& type_name,
                                const Json& udt_defs, bool remove_orphans) {
    return UdtInstanceSyncer(tags, udt_defs).sync(instance, type_name, remove_orphans);
}

// Distinct instance names of exactly this type, in the order their first tag appears in the list.
std::vector<std::string> udt_instances(const Json& tags, const std::string& type_name) {
    std::vector<std::string> out;
    if (!tags.is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const Json& t : tags) {
        if (!text_is(t, "udt_type", type_name)) continue;
        const Json& inst = json_member(t, "udt_instance");
        // A stamp without an instance name still names an instance: the empty one.
        std::string name = inst.is_string() ? inst.get<std::string>() : std::string();
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

// The registry is parsed once, here, so types edited later are not picked up by this object;
// create a new one after changing definitions.
UdtInstanceSyncer::UdtInstanceSyncer(Json& tags, const Json& udt_defs)
    : _tags(tags), _defs(udt_defs), _registry(parse_udt_registry(udt_defs)) {}

// Maps tag names, and pairs of instance and type, to positions in the list. Because positions are
// cached, nothing else may insert, remove or reorder tags between two sync() calls on the same
// object. With a duplicate tag name the last position wins.
void UdtInstanceSyncer::index() {
    _by_name.clear();
    _by_instance.clear();
    // Leaves _indexed false, so the next sync() builds the index again once the list has become an
    // array.
    if (!_tags.is_array()) return;
    for (std::size_t i = 0; i < _tags.size(); ++i) {
        const Json& t = _tags[i];
        _by_name[json_text(t, "name")] = i;
        const Json& inst = json_member(t, "udt_instance");
        const Json& type = json_member(t, "udt_type");
        if (inst.is_string() && type.is_string()) _by_instance[{inst.get<std::string>(), type.get<std::string>()}].push_back(i);
    }
    _indexed = true;
}

// Brings one instance in line with its type. Existing tags are matched by name and only their
// data_type is rewritten, so edited descriptions, addresses and other fields survive. Orphans are
// always reported but removed only when remove_orphans is set.
UdtSyncResult UdtInstanceSyncer::sync(const std::string& instance, const std::string& type_name, bool remove_orphans) {
    if (!_indexed) index();
    static const std::vector<std::size_t> none;
    const auto cur_it = _by_instance.find({instance, type_name});
    const std::vector<std::size_t>& current = cur_it == _by_instance.end() ? none : cur_it->second;

    std::string base;
    // Takes the first non-empty base address among the instance's tags, so added tags get
    // addresses under the same base as the existing ones.
    for (std::size_t i : current) {
        base = json_text(_tags[i], "udt_base_address");
        if (!base.empty()) break;
    }
    if (base.empty()) base = instance;
    bool retentive = true;
    bool internal = false;
    if (!current.empty()) {
        // The instance's first tag decides the retentive and internal flags of added tags. With no
        // tags, or with no retentive value on the first, new ones are retentive.
        const Json& first = _tags[current.front()];
        const Json& r = json_member(first, "retentive");
        retentive = r.is_null() || is_truthy(r);
        internal = is_truthy(json_member(first, "internal"));
    }

    // Everything is worked out before the list changes, so a failure leaves it as it was.
    auto [fresh, skipped] = instance_tags(_registry, instance, type_name, _defs, base, {}, retentive);
    (void)skipped;
    if (internal)
        for (Json& t : fresh) t["internal"] = true;

    UdtSyncResult res;
    std::unordered_set<std::string> fresh_names;
    std::vector<std::pair<std::size_t, std::string>> retypes;
    std::vector<std::size_t> appends;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        const std::string& name = fresh[k]["name"].get_ref<const std::string&>();
        fresh_names.insert(name);
        const auto it = _by_name.find(name);
        if (it == _by_name.end()) {
            appends.push_back(k);
            res.added.push_back(name);
            continue;
        }
        const std::string& data_type = fresh[k]["data_type"].get_ref<const std::string&>();
        // The second test catches a data_type that is not stored as a string, whatever text
        // json_text returns for it.
        if (json_text(_tags[it->second], "data_type") != data_type ||
            !json_member(_tags[it->second], "data_type").is_string()) {
            retypes.emplace_back(it->second, data_type);
            res.retyped.push_back(name);
        }
    }
    // A tag stamped for this instance that the type no longer generates is an orphan. If a member
    // Speed was replaced by Rate, "M1.Rate" is added and "M1.Speed" is orphaned.
    for (std::size_t i : current) {
        const std::string name = json_text(_tags[i], "name");
        if (!fresh_names.contains(name)) res.orphaned.push_back(name);
    }

    if (!_tags.is_array()) _tags = Json::array();
    for (auto& [i, t] : retypes) _tags[i]["data_type"] = t;
    // May be the very vector `current` refers to, so the appends below change it; `current` must
    // not be read from here on.
    std::vector<std::size_t>& members = _by_instance[{instance, type_name}];
    for (std::size_t k : appends) {
        const std::size_t at = _tags.size();
        // The name has to be copied before the record is moved into the list. Recording the new
        // position keeps the index valid for the next sync() without a rebuild.
        _by_name[fresh[k]["name"].get<std::string>()] = at;
        members.push_back(at);
        _tags.push_back(std::move(fresh[k]));
    }
    if (remove_orphans && !res.orphaned.empty()) {
        const std::unordered_set<std::string> gone(res.orphaned.begin(), res.orphaned.end());
        Json& arr = _tags;
        // Compacts in place and keeps the order: kept tags slide down to position w and the
        // leftover tail is erased from the end. With five tags and the second dropped, the last
        // three move down one place and one erase follows.
        std::size_t w = 0;
        for (std::size_t r = 0; r < arr.size(); ++r) {
            const Json& t = arr[r];
            // The name alone is not enough: a tag with the same name but another instance or type
            // stamp stays.
            const bool drop = gone.contains(json_text(t, "name")) && text_is(t, "udt_instance", instance) &&
                              text_is(t, "udt_type", type_name);
            if (drop) continue;
            if (w != r) arr[w] = std::move(arr[r]);
            ++w;
        }
        while (arr.size() > w) arr.erase(arr.size() - 1);
        _indexed = false;  // positions moved
    }
    return res;
}

// ---- Impact of a type edit ----------------------------------------------------------------------

std::set<std::string> udt_types_using(const std::set<std::string>& type_names, const Json& udt_defs) {
    const UdtRegistry reg = parse_udt_registry(udt_defs);
    // The pointers refer to keys of `reg`, which must therefore live as long as this list.
    std::vector<std::pair<const std::string*, std::set<std::string>>> uses;
    for (const auto& [name, decl] : reg) {
        std::set<std::string> u;
        for (const VarDecl& m : decl.members) named_uses(m.type_spec, u);
        uses.emplace_back(&name, std::move(u));
    }
    std::set<std::string> out = type_names;
    // Repeats until a pass adds nothing. With A used by B and B used by C, starting from {A}, C
    // may only be found in a second pass, depending on name order. The result set only grows, so
    // types that contain each other cannot keep it running.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [name, u] : uses) {
            if (out.contains(*name)) continue;
            if (std::any_of(u.begin(), u.end(), [&](const std::string& n) { return out.contains(n); })) {
                out.insert(*name);
                grew = true;
            }
        }
    }
    return out;
}

// The renames are first applied to a copy of the old definitions, so a renamed member appears on
// both sides and does not count as removed: with Speed renamed to Rate, both versions expand to
// Rate. Only paths that really vanish are then looked up among the tags.
std::vector<std::string> removed_instance_tags(const Json& tags, const Json& before_defs, const Json& after_defs,
                                               const std::string& old_name, const std::string& new_name,
                                               const Json& member_renames) {
    Json before = before_defs.is_array() ? before_defs : Json::array();
    const bool have_renames = member_renames.is_object() && !member_renames.empty();
    for (Json& rec : before) {
        if (!rec.is_object() || json_text(rec, "name") != old_name) continue;
        UdtDecl decl;
        try {
            decl = parse_udt(json_text(rec, "source"));
        } catch (const ParseError&) {
            // Without a readable old version there is nothing to compare against, so no removal is
            // reported.
            return {};
        }
        std::vector<UdtMemberRow> rows = udt_rows(decl, json_member(rec, "descriptions"));
        if (have_renames)
            for (UdtMemberRow& r : rows) {
                const Json& to = json_member(member_renames, r.name.c_str());
                if (to.is_string()) r.name = to.get<std::string>();
            }
        rec["name"] = new_name;
        // The text has to be rebuilt, not just the "name" field, because the registry takes its
        // keys from the source.
        rec["source"] = build_udt_source(new_name, rows);
    }
    // The other old definitions must refer to the new name as well, or the renamed type would be
    // unknown when they are expanded.
    if (new_name != old_name) rename_type_in_udts(before, old_name, new_name);
    const UdtRegistry reg_before = parse_udt_registry(before);
    const UdtRegistry reg_after = parse_udt_registry(after_defs);
    const std::vector<std::string> names = tag_names(tags);
    const std::unordered_set<std::string> existing(names.begin(), names.end());

    std::vector<std::string> out;
    // Types that contain the edited type are checked too, since their instances lose the nested
    // element tags as well.
    for (const std::string& type : udt_types_using({new_name}, after_defs)) {
        const auto was = expanded_paths(type, reg_before);
        const auto now = was ? expanded_paths(type, reg_after) : std::nullopt;
        // A type that cannot be expanded on one of the two sides is skipped, including one that
        // did not exist before the edit.
        if (!was || !now) continue;
        std::vector<std::string> gone;
        std::set_difference(was->begin(), was->end(), now->begin(), now->end(), std::back_inserter(gone));
        if (gone.empty()) continue;
        // Tags of the edited type are looked up under their old type stamp, while the definitions
        // compared here already use the new name.
        for (const std::string& inst : udt_instances(tags, type == new_name ? old_name : type)) {
            std::vector<std::string> hit;
            for (const std::string& p : gone)
                if (std::string n = inst + "." + p; existing.contains(n)) hit.push_back(std::move(n));
            // Sorted within one instance only; the overall list stays grouped by type and then by
            // instance.
            std::sort(hit.begin(), hit.end());
            out.insert(out.end(), hit.begin(), hit.end());
        }
    }
    return out;
}

// ---- Structures ---------------------------------------------------------------------------------

bool is_structure_member(std::string_view name, std::string_view structure) {
    // The name must be strictly longer than the structure, which also makes the character read
    // below valid.
    if (structure.empty() || name.size() <= structure.size()) return false;
    if (name.substr(0, structure.size()) != structure) return false;
    // Checking the next character keeps "Motor1.Run" out of the structure "Motor", while
    // "Motor.Run" and "Motor[2].Run" belong to it.
    const char next = name[structure.size()];
    return next == '.' || next == '[';
}

// Pairs each suffix, including its leading "." or "[", with the full tag name. A tag name that
// occurs twice is listed once.
std::vector<std::pair<std::string, std::string>> structure_members(std::string_view structure,
                                                                   const std::vector<std::string>& tag_names) {
    std::vector<std::pair<std::string, std::string>> out;
    std::unordered_set<std::string_view> seen;
    for (const std::string& n : tag_names) {
        if (!is_structure_member(n, structure)) continue;
        const std::string_view suffix = std::string_view(n).substr(structure.size());
        if (seen.insert(suffix).second) out.emplace_back(std::string(suffix), n);
    }
    return out;
}

// Pairs the members of two structures that share a suffix. With .Run and .Speed in A, and .Run and
// .Temp in B, the .Run tags are paired, .Speed goes to only_in_a and .Temp to only_in_b. Pairs
// follow the order of A.
TransferPairing data_transfer_pairs(const std::string& tag_a, const std::string& tag_b, const Json& tags) {
    TransferPairing out;
    if (tag_a.empty() || tag_b.empty()) return out;
    const std::vector<std::string> names = tag_names(tags);
    const bool a_is_tag = std::find(names.begin(), names.end(), tag_a) != names.end();
    const bool b_is_tag = std::find(names.begin(), names.end(), tag_b) != names.end();
    const auto scalar = [&] {
        out.pairs.emplace_back(tag_a, tag_b);
        return out;
    };
    // A name that is itself a tag is transferred as a single value, even if other tags lie under
    // it. The same single pair is returned below when either side has no members.
    if (a_is_tag || b_is_tag) return scalar();
    const auto a = structure_members(tag_a, names);
    const auto b = structure_members(tag_b, names);
    if (a.empty() || b.empty()) return scalar();
    // Views into the strings of `a` and `b`, so those vectors must stay unchanged while the maps
    // are in use.
    std::unordered_map<std::string_view, std::string_view> b_by_suffix;
    for (const auto& [s, n] : b) b_by_suffix.emplace(s, n);
    std::unordered_set<std::string_view> a_suffixes;
    for (const auto& [s, n] : a) {
        a_suffixes.insert(s);
        if (const auto it = b_by_suffix.find(s); it != b_by_suffix.end())
            out.pairs.emplace_back(n, std::string(it->second));
        else
            out.only_in_a.push_back(s);
    }
    for (const auto& [s, n] : b)
        if (!a_suffixes.contains(s)) out.only_in_b.push_back(s);
    return out;
}

// One browse entry per instance, in order of first appearance, with the type taken from the
// instance's first tag. Tags without an instance name are left out.
Json structure_browse_entries(const Json& tags) {
    Json out = Json::array();
    if (!tags.is_array()) return out;
    // Position of each instance in `out`; `counts` grows together with `out`, so the same position
    // serves both.
    std::unordered_map<std::string, std::size_t> slot;
    std::vector<std::size_t> counts;
    for (const Json& t : tags) {
        const std::string inst = json_text(t, "udt_instance");
        if (inst.empty()) continue;
        auto [it, fresh] = slot.emplace(inst, out.size());
        if (fresh) {
            Json e = Json::object();
            e["name"] = inst;
            e["data_type"] = json_text(t, "udt_type") + " (UDT)";
            e["plc_address"] = "";
            e["array_dim"] = 1;
            e["description"] = "";
            out.push_back(std::move(e));
            counts.push_back(0);
        }
        ++counts[it->second];
    }
    // Written in a second pass because the tag counts are known only after the whole list has been
    // read.
    for (std::size_t i = 0; i < counts.size(); ++i)
        out[i]["description"] =
            "UDT instance -- " + std::to_string(counts[i]) + " element tag(s), transferred together";
    return out;
}

// For an element of an instance array, returns the array name if other elements exist, otherwise
// the instance itself. "Motor[1]" gives "Motor" when "Motor[2]" also has tags, but stays
// "Motor[1]" when it is alone.
std::string instance_rename_root(const Json& tags, const std::string& instance) {
    const auto base = array_instance_base(instance);
    if (!base) return instance;
    // A set, because each instance usually has many tags and only different instance names should
    // count.
    std::set<std::string> distinct;
    if (tags.is_array())
        for (const Json& t : tags) {
            std::string inst = json_text(t, "udt_instance");
            // Names without an index yield nullopt and cannot equal `base`, which holds a value
            // here.
            if (array_instance_base(inst) == base) distinct.insert(std::move(inst));
        }
    return distinct.size() > 1 ? *base : instance;
}

}  // namespace velquor::logic
