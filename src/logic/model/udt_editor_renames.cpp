/*
 * Renames structures, UDT types and UDT members wherever their names occur: in the tag list, in
 * UDT sources and in Structured Text. Tag renames run in two stages: a plan function reads the
 * tags and returns old-to-new maps with conflicts, and the matching apply function writes those
 * maps into the tags, so the tags must not change in between. Member paths go through one walker,
 * which follows a dotted path type by type through a registry. That registry must be built from
 * UDT definitions that already carry the new names.
 */
#include "logic/model/udt_editor_renames.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "logic/st/st_parser.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::logic {

namespace {

// Any of the old names as a whole token; longer names first so that no name stops at a shorter
// one it begins with (the lookarounds alone would already refuse that, this keeps it obvious).
PyRegex token_matcher(const std::map<std::string, std::string>& renames) {
    std::vector<std::string> olds;
    for (const auto& [o, n] : renames) olds.push_back(o);
    // The regex engine takes the first alternative that fits, so the order of this list becomes
    // the order of preference.
    std::stable_sort(olds.begin(), olds.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string alt;
    for (const std::string& o : olds) alt += (alt.empty() ? "" : "|") + py_re_escape(o);
    return PyRegex("(?<![A-Za-z0-9_])(?:" + alt + ")(?![A-Za-z0-9_])");
}

// An empty old name would match between every two characters: it renames nothing.
std::map<std::string, std::string> named_renames(const std::map<std::string, std::string>& renames) {
    std::map<std::string, std::string> out = renames;
    // Callers test the result for emptiness before they build a pattern, because an empty
    // alternation would match the empty string and the look-up of that match would throw.
    out.erase(std::string());
    return out;
}

// One member of a parsed UDT; pos is its index in the declaration, which detect_member_renames
// compares between the old and the new source.
struct Member {
    std::string name;
    std::string type;
    std::size_t pos;
};

// Nothing is returned when the source does not parse, which differs from an empty list: that means
// a UDT that parsed but has no members.
std::optional<std::vector<Member>> members_of(const std::string& source) {
    try {
        const UdtDecl decl = parse_udt(source);
        std::vector<Member> out;
        for (std::size_t i = 0; i < decl.members.size(); ++i)
            out.push_back({decl.members[i].name, type_spec_text(decl.members[i].type_spec), i});
        return out;
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

// An insertion-ordered map filled with one hash look-up per key: a key set again keeps its first
// place and takes the later value. The finished map goes into a Json object without the object's
// own linear key search.
class OrderedMap {
public:
    void set(const std::string& key, Json value) {
        // The index stored for a fresh key is the size before the append, so it is the slot the
        // new item gets. Items are never erased, so stored indexes stay right.
        const auto [it, fresh] = _at.try_emplace(key, _items.size());
        if (fresh)
            _items.emplace_back(key, std::move(value));
        else
            _items[it->second].second = std::move(value);
    }
    bool empty() const { return _items.empty(); }
    const std::vector<std::pair<std::string, Json>>& items() const { return _items; }
    // Callable only on an expiring map, because keys and values are moved out. Read items() or
    // empty() before this call.
    Json to_json() && {
        Json out = Json::object();
        // Appending straight to the underlying container skips the duplicate check; that holds
        // because set() lets each key in once.
        auto& base = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        base.reserve(_items.size());
        for (auto& [k, v] : _items) base.emplace_back(std::move(k), std::move(v));
        return out;
    }

private:
    std::vector<std::pair<std::string, Json>> _items;
    std::unordered_map<std::string, std::size_t> _at;
};

// The text entries of a map, for look-ups by hash.
std::unordered_map<std::string, std::string> text_index(const Json& map) {
    std::unordered_map<std::string, std::string> out;
    if (!map.is_object()) return out;
    out.reserve(map.size());
    // An entry whose value is not text is dropped, so a later look-up treats it as if the key were
    // absent.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.value().is_string()) out.emplace(it.key(), it.value().get<std::string>());
    return out;
}

// A tag's text field; empty when absent or not text.
std::string field(const Json& tag, const char* key) { return json_text(tag, key); }

// `name` with the first old.size() characters replaced by `new_prefix`.
std::string substituted(const std::string& name, const std::string& old, const std::string& new_prefix) {
    // Needs `name` to begin with `old`; only the length is used here. With old "Motor" and new
    // prefix "Pump", "Motor.Speed" keeps ".Speed" and gives "Pump.Speed".
    return new_prefix + name.substr(old.size());
}

// The planned new names (and `extra`, when given) that a tag outside the renamed ones already
// has, sorted.
std::set<std::string> name_conflicts(const Json& tags, const OrderedMap& names, const std::string* extra = nullptr) {
    // Tags that are themselves being renamed give up their present names, so those names do not
    // count as taken. Swapping A and B therefore reports no conflict.
    std::unordered_set<std::string> renamed;
    for (const auto& [k, v] : names.items()) renamed.insert(k);
    std::unordered_set<std::string> existing;
    for (const Json& t : tags) {
        std::string n = field(t, "name");
        if (!renamed.contains(n)) existing.insert(std::move(n));
    }
    // The set also removes duplicates: two planned renames that hit the same existing tag report
    // its name once.
    std::set<std::string> conflicts;
    for (const auto& [k, v] : names.items())
        if (existing.contains(v.get<std::string>())) conflicts.insert(v.get<std::string>());
    if (extra && existing.contains(*extra)) conflicts.insert(*extra);
    return conflicts;
}

bool has_white_space(std::string_view s) {
    // next_utf8 moves pos past a whole code point, which is why the loop has no increment; white
    // space outside ASCII is thus tested as one character and not byte by byte.
    for (std::size_t pos = 0; pos < s.size();)
        if (is_py_whitespace(next_utf8(s, pos))) return true;
    return false;
}

// A failed plan has the same keys as a good one. apply_structure_rename reads three of them with
// at(), which throws when a key is missing.
Json empty_structure_plan() {
    return Json{{"names", Json::object()}, {"instances", Json::object()}, {"addresses", Json::object()},
                {"conflicts", Json::array()}, {"error", ""}};
}

// Splits a path segment into its name and all its index brackets: "Axis[1][2]" gives "Axis" and
// "[1][2]". A segment such as "3" does not match, as a name cannot start with a digit.
const PyRegex& path_segment_re() {
    static const PyRegex re(R"(^([A-Za-z_][A-Za-z0-9_]*)((?:\[[^\]]*\])*)$)");
    return re;
}

// Finds a declaration at the start of a line and captures the variable and its type. "Drives :
// ARRAY[1..4] OF Drive" gives "Drives" and "Drive"; the lookahead after the colon keeps the
// assignment "x := y" from being read as a declaration.
const PyRegex& var_decl_re() {
    static const PyRegex re(R"(^\s*([A-Za-z_]\w*)\s*:(?!=)\s*(?:(?i:ARRAY)\s*\[[^\]]*\]\s*(?i:OF)\s+)?([A-Za-z_]\w*))",
                            re_flags::MULTILINE);
    return re;
}

// The renames whose maps are not empty; a null or non-map argument gives none.
Json kept_member_renames(const Json& member_renames) {
    Json out = Json::object();
    if (!member_renames.is_object()) return out;
    for (auto it = member_renames.begin(); it != member_renames.end(); ++it)
        if (it.value().is_object() && !it.value().empty()) out[it.key()] = it.value();
    return out;
}

}  // namespace

// Replaces old type names in one pass over the text, so a swap of two names works: a name just
// written is not matched again.
std::string replace_type_tokens(std::string_view text, const std::map<std::string, std::string>& all) {
    const auto renames = named_renames(all);
    if (renames.empty()) return std::string(text);
    // The lookarounds take up no characters, so the whole match is exactly one of the old names
    // and at() finds it.
    return token_matcher(renames).sub([&](const PyMatch& m) { return renames.at(std::string(*m.group(0))); }, text);
}

// Rewrites member types that mention an old name and returns the names of the changed UDTs. It
// leaves the records' own "name" fields alone.
std::vector<std::string> rename_types_in_udts(Json& udt_defs, const std::map<std::string, std::string>& all) {
    const auto renames = named_renames(all);
    std::vector<std::string> changed;
    if (!udt_defs.is_array() || renames.empty()) return changed;
    const PyRegex matcher = token_matcher(renames);
    std::set<std::string> new_names;
    for (const auto& [o, n] : renames) new_names.insert(n);
    const auto replace = [&](const PyMatch& m) { return renames.at(std::string(*m.group(0))); };
    for (Json& rec : udt_defs) {
        if (!rec.is_object()) continue;
        const std::string name = json_text(rec, "name");
        // A record that already bears one of the new names is neither rewritten nor reported.
        if (new_names.contains(name)) continue;
        UdtDecl decl;
        try {
            decl = parse_udt(json_text(rec, "source"));
        } catch (const ParseError&) {
            // A source that does not parse has no rows to rebuild from, so the record keeps its
            // text as it is.
            continue;
        }
        // The source is regenerated from these rows, so the descriptions are read in here to
        // travel with them.
        std::vector<UdtMemberRow> rows = udt_rows(decl, json_member(rec, "descriptions"));
        bool any = false;
        for (UdtMemberRow& r : rows) {
            auto [text, n] = matcher.subn(replace, r.type);
            if (n == 0) continue;
            r.type = std::move(text);
            any = true;
        }
        // Without a hit the record must not be rebuilt, since that could change its text although
        // nothing was renamed.
        if (!any) continue;
        rec["source"] = build_udt_source(name, rows);
        changed.push_back(name);
    }
    return changed;
}

std::vector<std::string> rename_type_in_udts(Json& udt_defs, const std::string& old_name, const std::string& new_name) {
    return rename_types_in_udts(udt_defs, {{old_name, new_name}});
}

// Guesses which members were renamed between two versions of a UDT. The first pass pairs a
// vanished and a new member at the same position with the same type; the second pairs what is left
// by type. Old "A: INT, B: BOOL" and new "B: BOOL, C: INT" has no match at position 0, but INT is
// unique on both sides, so A maps to C. If either source does not parse, the result is empty.
Json detect_member_renames(const std::string& old_source, const std::string& new_source) {
    Json out = Json::object();
    const auto old_list = members_of(old_source);
    const auto new_list = members_of(new_source);
    if (!old_list || !new_list) return out;
    std::unordered_set<std::string> old_names, new_names;
    for (const Member& m : *old_list) old_names.insert(m.name);
    for (const Member& m : *new_list) new_names.insert(m.name);
    // These hold pointers into old_list and new_list, which must stay unchanged until the function
    // returns.
    std::vector<const Member*> vanished, appeared;
    for (const Member& m : *old_list)
        if (!new_names.contains(m.name)) vanished.push_back(&m);
    for (const Member& m : *new_list)
        if (!old_names.contains(m.name)) appeared.push_back(&m);

    std::unordered_map<std::size_t, const Member*> appeared_at;
    for (const Member* m : appeared) appeared_at.emplace(m->pos, m);
    std::unordered_set<const Member*> used;
    std::vector<const Member*> vanished_left;
    for (const Member* v : vanished) {
        const auto it = appeared_at.find(v->pos);
        if (it != appeared_at.end() && it->second->type == v->type) {
            out[v->name] = it->second->name;
            used.insert(it->second);
        } else {
            vanished_left.push_back(v);
        }
    }
    std::vector<const Member*> appeared_left;
    for (const Member* a : appeared)
        if (!used.contains(a)) appeared_left.push_back(a);
    // Only a type text that is unique on both sides pairs; anything else stays delete plus add.
    for (const Member* v : vanished_left) {
        const auto same = [&](const Member* m) { return m->type == v->type; };
        // The count runs over the full leftover list, which does not shrink in this loop, so two
        // vanished INT members both stay unpaired whatever their order.
        if (std::count_if(vanished_left.begin(), vanished_left.end(), same) != 1) continue;
        const auto it = std::find_if(appeared_left.begin(), appeared_left.end(), same);
        // find_if gives the first match, so counting from there to the end covers all matches.
        if (it == appeared_left.end() || std::count_if(it, appeared_left.end(), same) != 1) continue;
        out[v->name] = (*it)->name;
    }
    return out;
}

// ---- Structure rename ---------------------------------------------------------------------------

Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& new_raw,
                           bool update_addresses) {
    Json plan = empty_structure_plan();
    const std::string new_name(py_strip(new_raw));
    // Every early exit happens while the maps are still empty, so a plan with an error text has
    // nothing to apply.
    const auto fail = [&](std::string error) {
        plan["error"] = std::move(error);
        return plan;
    };
    if (new_name.empty()) return fail("Enter a new name.");
    if (new_name == old_name) return fail("The new name is the same as the current one.");
    // front() and back() need a non-empty string, which the first check above ensures.
    const char first = new_name.front(), last = new_name.back();
    if (first == '.' || first == '[' || last == '.' || last == '[' || has_white_space(new_name))
        return fail("\"" + new_name + "\" is not a valid name.");
    const Json& list = tags.is_array() ? tags : Json::array();

    OrderedMap names, instances, addresses;
    for (const Json& t : list) {
        const std::string name = field(t, "name");
        if (!is_structure_member(name, old_name)) continue;
        names.set(name, substituted(name, old_name, new_name));
        // An instance may be the structure itself or one nested in it. Several tags can share it;
        // each sets the same key to the same value, so repeats do no harm.
        const std::string inst = field(t, "udt_instance");
        if (inst == old_name || is_structure_member(inst, old_name))
            instances.set(inst, substituted(inst, old_name, new_name));
        // Addresses are keyed by the tag's old name and not by the old address, because two tags
        // may share an address. An address outside the structure is left out and so stays as it
        // is.
        if (update_addresses) {
            const std::string addr = field(t, "plc_address");
            if (addr == old_name || is_structure_member(addr, old_name))
                addresses.set(name, substituted(addr, old_name, new_name));
        }
    }
    if (names.empty()) return fail("No tags found under \"" + old_name + "\".");

    // Must run before the maps are moved into the plan, as to_json() empties names. The bare new
    // name is checked as well, so an unrelated tag called exactly that is a conflict even if no
    // planned name equals it. Conflicts do not fill "error"; a caller has to look at both.
    const std::set<std::string> conflicts = name_conflicts(list, names, &new_name);
    plan["names"] = std::move(names).to_json();
    plan["instances"] = std::move(instances).to_json();
    plan["addresses"] = std::move(addresses).to_json();
    plan["conflicts"] = conflicts;
    return plan;
}

// Writes a plan into the tags. Look-ups use the old names, and each tag is visited once, so chains
// and swaps of names do not rename a tag twice.
void apply_structure_rename(Json& tags, const Json& plan) {
    const auto names = text_index(plan.at("names"));
    const auto instances = text_index(plan.at("instances"));
    const auto addresses = text_index(plan.at("addresses"));
    if (!tags.is_array()) return;
    for (Json& t : tags) {
        if (!t.is_object()) continue;
        const auto renamed = names.find(field(t, "name"));
        if (renamed == names.end()) continue;
        // Read before any field is written, since the address and instance steps below both look
        // up the old instance.
        const std::string inst = field(t, "udt_instance");
        if (const auto a = addresses.find(renamed->first); a != addresses.end()) {
            t["plc_address"] = a->second;
            // The base address follows only when the tag's own address is being moved and the base
            // was simply the instance name; a base set to something else is kept.
            const auto i = instances.find(inst);
            if (field(t, "udt_base_address") == inst && i != instances.end()) t["udt_base_address"] = i->second;
        }
        t["name"] = renamed->second;
        // The contains test keeps the write from adding the field to a tag that lacks it.
        if (const auto i = instances.find(inst); i != instances.end() && t.contains("udt_instance"))
            t["udt_instance"] = i->second;
        if (const auto b = names.find(field(t, "bit_of_tag")); b != names.end() && t.contains("bit_of_tag"))
            t["bit_of_tag"] = b->second;
    }
}

// ---- Member renames on instance tags -------------------------------------------------------------

std::string rename_member_path(const std::string& type_name, std::string_view path, const Json& member_renames,
                               const UdtRegistry& registry) {
    // The UDT that owns the current segment. Once it is unknown, the rest of the path is copied
    // unchanged. Example: type "Line" renames Mtr to Motor, type "Drive" renames Spd to Speed, and
    // Line.Motor is an array of Drive; then "Mtr[2].Spd" becomes "Motor[2].Speed".
    std::optional<std::string> type = type_name;
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t dot = path.find('.', start);
        const std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!first) out += '.';
        first = false;
        std::optional<PyMatch> m;
        if (type) m = path_segment_re().match(seg);
        if (!type || !m) {
            out += seg;
            type.reset();
        } else {
            std::string member = m->str(1);
            const Json& renames = json_member(member_renames, type->c_str());
            if (const Json& to = json_member(renames, member.c_str()); to.is_string()) member = to.get<std::string>();
            out += member;
            out += m->str(2);
            std::optional<std::string> next;
            if (const auto decl = registry.find(*type); decl != registry.end()) {
                for (const VarDecl& v : decl->second.members) {
                    // Compared with the name after renaming, so the registry must describe the
                    // UDTs as they are after the change. With the old declarations a renamed
                    // member would not be found and the walk would stop renaming below it.
                    if (v.name != member) continue;
                    const TypeSpec* ts = &v.type_spec;
                    while (const auto* a = std::get_if<ArrayType>(ts)) ts = &*a->element_type;
                    // A member whose type is not in the registry, such as an elementary type, has
                    // no members to follow and ends the renaming.
                    if (const auto* n = std::get_if<NamedType>(ts); n && registry.contains(n->name)) next = n->name;
                    break;
                }
            }
            type = std::move(next);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Plans new names and addresses for tags that belong to a UDT instance. udt_defs must already hold
// the new member names, and member_renames is keyed by the type names used there.
Json plan_member_renames(const Json& tags, const Json& member_renames, const Json& udt_defs) {
    Json plan{{"names", Json::object()}, {"addresses", Json::object()}, {"conflicts", Json::array()}};
    const Json renames = kept_member_renames(member_renames);
    if (renames.empty() || !tags.is_array()) return plan;
    const UdtRegistry registry = parse_udt_registry(udt_defs);
    OrderedMap names, addresses;
    for (const Json& t : tags) {
        const std::string name = field(t, "name");
        const std::string inst = field(t, "udt_instance");
        const std::string type = field(t, "udt_type");
        // The tag name must be the instance, a dot and a path. The length test comes first so that
        // the character after the instance exists; the dot test refuses "M10.Spd" for instance
        // "M1".
        if (inst.empty() || type.empty() || name.size() <= inst.size() || name.compare(0, inst.size(), inst) != 0 ||
            name[inst.size()] != '.')
            continue;
        const std::string path = name.substr(inst.size() + 1);
        std::string new_path = rename_member_path(type, path, renames, registry);
        if (new_path == path) continue;
        names.set(name, inst + "." + new_path);
        std::string base = field(t, "udt_base_address");
        if (base.empty()) base = inst;
        // The address is moved only if it mirrors the tag's path exactly. With base "M1" and path
        // "Spd", "M1.Spd" follows the rename, while an address chosen by hand stays.
        if (field(t, "plc_address") == base + "." + path) addresses.set(name, base + "." + new_path);
    }
    const std::set<std::string> conflicts = name_conflicts(tags, names);
    plan["names"] = std::move(names).to_json();
    plan["addresses"] = std::move(addresses).to_json();
    plan["conflicts"] = conflicts;
    return plan;
}

void apply_member_renames(Json& tags, const Json& plan) {
    const auto names = text_index(plan.at("names"));
    const auto addresses = text_index(plan.at("addresses"));
    if (!tags.is_array() || names.empty()) return;
    for (Json& t : tags) {
        if (!t.is_object()) continue;
        if (const auto n = names.find(field(t, "name")); n != names.end()) {
            if (const auto a = addresses.find(n->first); a != addresses.end()) t["plc_address"] = a->second;
            t["name"] = n->second;
        }
        // Tested for every tag, renamed or not, because a tag that keeps its own name can still
        // point at a renamed one.
        if (const auto b = names.find(field(t, "bit_of_tag")); b != names.end() && t.contains("bit_of_tag"))
            t["bit_of_tag"] = b->second;
    }
}

// ---- Renames in Structured Text -------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> st_var_types(std::string_view source) {
    // Lists variables in order of first appearance. A variable declared again keeps its place and
    // takes the later type.
    std::vector<std::pair<std::string, std::string>> out;
    std::unordered_map<std::string, std::size_t> at;
    for (const PyMatch& m : var_decl_re().finditer(source)) {
        std::string var = m.str(1);
        const auto [it, fresh] = at.try_emplace(var, out.size());
        if (fresh)
            out.emplace_back(std::move(var), m.str(2));
        else
            out[it->second].second = m.str(2);
    }
    return out;
}

// Renames a type only where it follows a declaration colon, with or without ARRAY[...] OF, so a
// variable or member that happens to share the type's name is left alone. With Mtr to Motor, "m :
// ARRAY[1..3] OF Mtr" changes only its last word.
std::string rename_types_in_st(std::string_view source, const Json& type_renames) {
    std::map<std::string, std::string> renames;
    for (const auto& [o, n] : text_index(type_renames)) renames.emplace(o, n);
    renames = named_renames(renames);
    if (renames.empty()) return std::string(source);
    std::vector<std::string> olds;
    for (const auto& [o, n] : renames) olds.push_back(o);
    std::stable_sort(olds.begin(), olds.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string alt;
    for (const std::string& o : olds) alt += (alt.empty() ? "" : "|") + py_re_escape(o);
    // Each occurrence is looked up once, so a swap of two type names never merges them.
    const PyRegex re(R"((:(?!=)\s*(?:(?i:ARRAY)\s*\[[^\]]*\]\s*(?i:OF)\s+)?)()" + alt + ")(?![A-Za-z0-9_])");
    // Group 1 holds the colon, spacing and array part, which are put back as written; group 2 is
    // the old name.
    return re.sub([&](const PyMatch& m) { return m.str(1) + renames.at(m.str(2)); }, source);
}

// Renames members in accesses such as "m1.Spd" or "m1[2].Spd". The types in var_types must be
// names the registry knows, so take them from text whose type names are already renamed.
std::string rename_members_in_st(std::string_view text, const std::vector<std::pair<std::string, std::string>>& var_types,
                                 const Json& member_renames, const UdtRegistry& registry) {
    std::string out(text);
    for (const auto& [var, type] : var_types) {
        // The plain search is a cheap way to avoid building a regex for a variable the text does
        // not mention.
        if (!registry.contains(type) || out.find(var) == std::string::npos) continue;
        // The lookbehind refuses the variable name when it is the tail of a longer name or is
        // itself a member, as in "x.m1.Spd". Group 1 is an optional index, group 2 the member path
        // with its leading dot.
        const PyRegex re(R"((?<![\w.]))" + py_re_escape(var) +
                         R"(((?:\[[^\]]*\])?)((?:\.[A-Za-z_]\w*(?:\[[^\]]*\])*)+))");
        out = re.sub(
            [&](const PyMatch& m) {
                // Must be a named string, because the string_view handed to the path walker points
                // into it.
                const std::string members = m.str(2);
                return var + m.str(1) + "." +
                       rename_member_path(type, std::string_view(members).substr(1), member_renames, registry);
            },
            out);
    }
    return out;
}

// Applies type and member renames to the sources and variable bindings of all records, and returns
// one line for each changed record, such as: routine "Main". udt_defs must be the definitions
// after the rename.
std::vector<std::string> apply_udt_renames_to_logic(Json& routines, Json& function_blocks, const Json& type_renames,
                                                    const Json& member_renames, const Json& udt_defs) {
    std::vector<std::string> lines;
    Json types = Json::object();
    for (const auto& [o, n] : text_index(type_renames))
        if (o != n) types[o] = n;
    const Json members = kept_member_renames(member_renames);
    if (types.empty() && members.empty()) return lines;
    const UdtRegistry registry = parse_udt_registry(udt_defs);
    const auto walk = [&](Json& records, const char* kind) {
        if (!records.is_array()) return;
        for (Json& rec : records) {
            if (!rec.is_object()) continue;
            const std::string old_text = field(rec, "source");
            // Types go first: the variable types are then read from the new text and match both
            // the registry and the keys of the member renames.
            std::string new_text = rename_types_in_st(old_text, types);
            const auto var_types = st_var_types(new_text);
            if (!members.empty()) new_text = rename_members_in_st(new_text, var_types, members, registry);
            const Json& old_bindings = json_member(rec, "var_bindings");
            std::optional<Json> new_bindings;
            if (!members.empty() && old_bindings.is_object()) {
                // Rebuilding the map keeps the order of the bindings. If two keys become equal,
                // the first one's place and the later one's value remain.
                OrderedMap rebuilt;
                for (auto it = old_bindings.begin(); it != old_bindings.end(); ++it)
                    rebuilt.set(rename_members_in_st(it.key(), var_types, members, registry), it.value());
                new_bindings = std::move(rebuilt).to_json();
            }
            // A record with no real change is neither written nor reported. Bindings are compared
            // too, since they can change while the source stays the same.
            if (new_text == old_text && (!new_bindings || *new_bindings == old_bindings)) continue;
            rec["source"] = new_text;
            if (new_bindings) rec["var_bindings"] = std::move(*new_bindings);
            lines.push_back(std::string(kind) + " \"" + field(rec, "name") + "\"");
        }
    };
    walk(routines, "routine");
    walk(function_blocks, "function block");
    return lines;
}

}  // namespace velquor::logic
