// The three-way merge of a project with a new brief revision, and the Python equality and key
// texts it rests on.
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/py_number.h"
#include "core/py_text.h"
#include "core/utf8.h"
#include "builder/brief/core.h"

namespace velquor::brief {

namespace {

// Combines three versions of a JSON document, base, theirs (the project) and mine (the brief), by
// finding which side changed each value. merge settles values that one side left alone and hands
// maps to merge_maps and lists with identifiable items to merge_lists, which call merge again for
// shared entries. What both sides changed differently keeps the project's value and adds its path
// to conflicts. Item keys are pointers into the inputs, so these must stay alive and unchanged
// during a merge. Keys are found through hash tables, so equal and py_hash must agree on which
// values are the same.
__extension__ using i128 = __int128;

// Used wherever a base value or a key field is absent. KeyRef stores its address, so it has to
// outlive each key. An absent label and a label of null therefore give the same key.
const Json NONE;

// A JSON number (or boolean, which Python counts as 0 or 1) as an exact integer or a float.
struct Num {
    bool integral = false;
    // 128 bits hold the signed and the unsigned 64-bit range together, so -1 and
    // 18446744073709551615 stay different numbers.
    i128 i = 0;
    double d = 0.0;
};

bool number_of(const Json& v, Num& out) {
    switch (v.type()) {
    case Json::value_t::boolean: out = {true, v.get<bool>() ? 1 : 0, 0.0}; return true;
    case Json::value_t::number_integer: out = {true, v.get<std::int64_t>(), 0.0}; return true;
    case Json::value_t::number_unsigned: out = {true, v.get<std::uint64_t>(), 0.0}; return true;
    case Json::value_t::number_float: out = {false, 0, v.get<double>()}; return true;
    default: return false;
    }
}

// A float that is a whole number within a range every JSON integer lies in, as that integer.
bool whole_float(double d, i128& out) {
    // The bound also protects the cast below: converting a double that does not fit the integer
    // type is undefined behaviour. NaN and infinities are turned away first.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 0x1p100) return false;
    out = static_cast<i128>(d);
    return true;
}

// A mixed pair is compared as integers, not as doubles: 9007199254740993 would round to
// 9007199254740992.0 and wrongly match it. So 1 equals 1.0, 1 differs from 1.5, and NaN equals
// nothing, itself included.
bool numbers_equal(const Num& a, const Num& b) {
    if (a.integral && b.integral) return a.i == b.i;
    if (!a.integral && !b.integral) return a.d == b.d;
    const Num& f = a.integral ? b : a;
    const Num& n = a.integral ? a : b;
    i128 whole = 0;
    return whole_float(f.d, whole) && whole == n.i;
}

// The result depends on which value comes first, which lets lists with the same items in another
// order hash differently.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Numbers that numbers_equal calls equal must hash alike, so whole floats take the integer path:
// true, 1 and 1.0 all hash as the integer 1, and -0.0 as 0. Other floats, which equal no integer,
// use the hash of the double.
std::size_t hash_number(const Num& n) {
    i128 i = n.i;
    if (!n.integral && !whole_float(n.d, i)) return std::isnan(n.d) ? 0x7ff8u : std::hash<double>{}(n.d);
    const auto lo = static_cast<std::uint64_t>(i);
    const auto hi = static_cast<std::uint64_t>(i >> 64);
    return mix(std::hash<std::uint64_t>{}(lo), std::hash<std::uint64_t>{}(hi));
}

bool objects_equal(const Json& a, const Json& b, bool skip);

bool equal(const Json& a, const Json& b, bool skip) {
    Num na, nb;
    const bool a_num = number_of(a, na);
    const bool b_num = number_of(b, nb);
    // Numbers are settled before the type check, since 1, 1.0 and true have different JSON types
    // yet are equal. A number never equals anything else, so 0 differs from null and 1 from "1".
    if (a_num || b_num) return a_num && b_num && numbers_equal(na, nb);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
        const auto& x = a.get_ref<const Json::array_t&>();
        const auto& y = b.get_ref<const Json::array_t&>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i], skip)) return false;
        return true;
    }
    case Json::value_t::object: return objects_equal(a, b, skip);
    case Json::value_t::binary: return a == b;
    default: return false;
    }
}

// Equal counts let objects_equal look up the keys of one side only: keys are unique, so when every
// kept key of a is found in b, b can have no extra one.
std::size_t kept_keys(const Json::object_t& o, bool skip) {
    if (!skip) return o.size();
    std::size_t n = 0;
    for (const auto& entry : o)
        if (!is_volatile_key(entry.first)) ++n;
    return n;
}

// Same keys (volatile ones aside when `skip`) with equal values, in any order. Maps of one
// project mostly share their key order, so b is walked alongside a and searched only where the
// orders part.
bool objects_equal(const Json& a, const Json& b, bool skip) {
    const auto& x = a.get_ref<const Json::object_t&>();
    const auto& y = b.get_ref<const Json::object_t&>();
    if (kept_keys(x, skip) != kept_keys(y, skip)) return false;
    // The cursor moves on only after a match. With keys a, b, c against a, c, b, it matches a and
    // stops at c; b is found by search, and c then matches at the cursor without one.
    auto cursor = y.begin();
    for (const auto& [key, value] : x) {
        if (skip && is_volatile_key(key)) continue;
        while (skip && cursor != y.end() && is_volatile_key(cursor->first)) ++cursor;
        const Json* other = nullptr;
        if (cursor != y.end() && cursor->first == key) {
            other = &cursor->second;
            ++cursor;
        } else {
            const auto it = y.find(key);
            if (it == y.end()) return false;
            other = &it->second;
        }
        if (!equal(value, *other, skip)) return false;
    }
    return true;
}

// ---- Item keys ---------------------------------------------------------------------------------

// An item key that points into its item: the kind and up to five values.
struct KeyRef {
    const char* kind = nullptr;
    // Five slots are exactly what the "w" kind in key_ref fills; a further field there needs a
    // larger array.
    const Json* parts[5] = {};
    std::size_t n = 0;
};

bool operator==(const KeyRef& a, const KeyRef& b) {
    // Kinds are compared as text, not by address. They keep a "name" of "A" apart from a
    // "username" of "A", whose parts are equal.
    if (a.n != b.n || std::strcmp(a.kind, b.kind) != 0) return false;
    for (std::size_t i = 0; i < a.n; ++i)
        if (!equal(*a.parts[i], *b.parts[i], false)) return false;
    return true;
}

// py_hash gives 1 and 1.0 the same hash, in step with the equal call in operator==, so an id that
// changed its number form still finds its partner.
std::size_t hash_key(const KeyRef& k) {
    std::size_t h = std::hash<std::string_view>{}(k.kind);
    for (std::size_t i = 0; i < k.n; ++i) h = mix(h, py_hash(*k.parts[i]));
    return h;
}

// The occurrence separates items of one list that share a key: the first "A" of one list pairs
// with the first "A" of another, the second with the second.
struct MatchKey {
    KeyRef key;
    std::size_t occurrence = 0;
    bool operator==(const MatchKey& o) const { return occurrence == o.occurrence && key == o.key; }
};
// One functor serves both key types: keyed_refs counts by KeyRef, while the merge looks items up
// by MatchKey.
struct KeyHash {
    std::size_t operator()(const KeyRef& k) const { return hash_key(k); }
    std::size_t operator()(const MatchKey& m) const { return mix(hash_key(m.key), m.occurrence); }
};

const Json* member_of(const Json::object_t& o, const char* key) {
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

// A sequence record carries "device_id": null as well; its own id comes first, so that sequences
// are matched by their id, not all under one null key. Popup dialogs, reports and data transfers
// are matched by their ids too, not by a name the user may change, and before a device they name.
constexpr const char* ID_KEYS[] = {"screen_id",   "master_id", "routine_id",  "ladder_id",   "recipe_id",
                                   "data_log_id", "udt_id",    "sequence_id", "dialog_id",   "report_id",
                                   "transfer_id", "device_id", "username"};

// Gives an item its identity by the first rule that fits: tag, "w", id, then name. A tag that also
// carries an id is thus still matched by name. The parts point into the item or at NONE, so the
// key is valid only while the item lives. No identity gives nullopt, which makes keyed_refs give
// up on the whole list.
std::optional<KeyRef> key_ref(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto& o = item.get_ref<const Json::object_t&>();
    KeyRef k;
    const Json* name = member_of(o, "name");
    if (name && member_of(o, "data_type") && member_of(o, "plc_address")) {
        k.kind = "tag";
        k.parts[k.n++] = name;
        return k;
    }
    const Json* type = member_of(o, "type");
    if (type && (member_of(o, "x") || member_of(o, "canvas"))) {
        k.kind = "w";
        k.parts[k.n++] = type;
        // Position is no part of the key, so an item that only moved keeps its identity. One whose
        // label changed counts as a different item. For type "button" with label "Start" and
        // nothing else set, the parts are "button", "Start", null, null, null.
        for (const char* field : {"label", "tag_name", "message_tag"}) {
            const Json* v = member_of(o, field);
            k.parts[k.n++] = v ? v : &NONE;
        }
        const Json* mode = member_of(o, "button_mode");
        const Json* target = member_of(o, "target_screen_id");
        // The target counts only in "screen" mode; a target left in an item of another mode does
        // not change its key.
        k.parts[k.n++] = mode && *mode == "screen" && target ? target : &NONE;
        return k;
    }
    // Presence decides, not the value: the first id in table order wins even when it is null, so
    // reordering ID_KEYS changes how items are matched.
    for (const char* id : ID_KEYS)
        if (const Json* v = member_of(o, id)) {
            k.kind = id;
            k.parts[k.n++] = v;
            return k;
        }
    if (name) {
        k.kind = "name";
        k.parts[k.n++] = name;
        return k;
    }
    return std::nullopt;
}

using KeyedRefs = std::vector<std::pair<MatchKey, const Json*>>;

// All or nothing: one item without a key gives nullopt, and merge then treats the list as a single
// value. An empty list does have keys, just none, so items added to it can still be merged one by
// one.
std::optional<KeyedRefs> keyed_refs(const Json& list) {
    if (!list.is_array()) return std::nullopt;
    KeyedRefs out;
    out.reserve(list.size());
    std::unordered_map<KeyRef, std::size_t, KeyHash> seen;
    seen.reserve(list.size());
    for (const Json& item : list) {
        const auto k = key_ref(item);
        if (!k) return std::nullopt;
        // A key seen for the first time starts at 0. Names A, B, A give (A, 0), (B, 0), (A, 1).
        std::size_t& count = seen[*k];
        out.emplace_back(MatchKey{*k, count++}, &item);
    }
    return out;
}

// ---- Texts -------------------------------------------------------------------------------------

// Python text cannot hold bytes that are no UTF-8; such bytes are written as U+FFFD.
std::string repr_text(const std::string& s) {
    bool valid = true;
    for (std::size_t pos = 0; pos < s.size() && valid;) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        // A length of 0 marks a bad byte. It has to end the loop, as pos would no longer move.
        valid = n != 0;
        pos += n;
    }
    if (valid) return py_repr_str(s);
    std::string fixed;
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(s, pos, cp);
        if (n == 0) {
            // Each bad byte gets its own U+FFFD and the scan goes on at the next byte, so the good
            // text around it survives.
            fixed += "\xEF\xBF\xBD";
            ++pos;
        } else {
            fixed.append(s, pos, n);
            pos += n;
        }
    }
    return py_repr_str(fixed);
}

std::string tuple_repr(const Json* const* parts, std::size_t n) {
    std::string out = "(";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += py_repr(*parts[i]);
    }
    // Python writes a tuple of one value with a trailing comma: ('P1',), against ('P1', 'P2') for
    // two.
    if (n == 1) out += ',';
    return out + ")";
}

// The kind is left out, so conflict messages show only the identifying values.
std::string key_text_of(const KeyRef& k) { return tuple_repr(k.parts, k.n); }

// ---- The merge ---------------------------------------------------------------------------------

// A map's keys looked up by name: searched for small maps, hashed for large ones (ordered_json's
// own find is a linear search).
class KeyIndex {
public:
    // The index holds views and pointers into the map, which must outlive it and not change. A map
    // that is no object, such as NONE for a missing base, leaves it empty, and find then returns
    // null for each key.
    explicit KeyIndex(const Json& map) {
        if (!map.is_object()) return;
        _o = &map.get_ref<const Json::object_t&>();
        if (_o->size() > 16) {
            _hashed.reserve(_o->size());
            for (const auto& [key, value] : *_o) _hashed.emplace(key, &value);
        }
    }
    const Json* find(const std::string& key) const {
        if (!_o) return nullptr;
        // Empty here means a small map: above 16 keys the constructor has always filled the table.
        if (_hashed.empty()) return member_of(*_o, key.c_str());
        const auto it = _hashed.find(key);
        return it == _hashed.end() ? nullptr : it->second;
    }

private:
    const Json::object_t* _o = nullptr;
    std::unordered_map<std::string_view, const Json*> _hashed;
};

Json merge(const Json& base, const Json& theirs, const Json& mine, const std::string& path,
           std::vector<std::string>& conflicts);

// The result's entries are appended to the map's own vector: each key comes once, so the
// ordered map's duplicate search on every insertion is not needed.
Json merge_maps(const Json& base, const Json& theirs, const Json& mine, const std::string& path,
                std::vector<std::string>& conflicts) {
    // The result follows the project's key order, with keys that only the brief has at the end.
    // Both sides must be objects, which merge checks before the call.
    const auto& t = theirs.get_ref<const Json::object_t&>();
    const auto& m = mine.get_ref<const Json::object_t&>();
    const KeyIndex base_keys(base), their_keys(theirs), my_keys(mine);
    Json result = Json::object();
    auto& out = static_cast<Json::object_t::Container&>(result.get_ref<Json::object_t&>());
    out.reserve(t.size() + m.size());
    for (const auto& [key, value] : t) {
        if (is_volatile_key(key)) {
            // Volatile values are taken from the project unmerged, so a difference in them never
            // becomes a conflict.
            out.emplace_back(key, value);
            continue;
        }
        const Json* b = base_keys.find(key);
        if (const Json* mv = my_keys.find(key)) {
            // When both sides added the key, the base is NONE. Two different values then end as
            // one conflict on the whole key, since merge goes deeper only when all three are maps
            // or lists.
            out.emplace_back(key, merge(b ? *b : NONE, value, *mv, path + "." + key, conflicts));
            continue;
        }
        if (b && equal(*b, value, true)) continue;  // removed in the brief, untouched in the project
        // Reached for a key the project added, and for one the brief dropped but the project
        // edited; both are kept.
        out.emplace_back(key, value);
    }
    for (const auto& [key, value] : m) {
        // A key in theirs is already in the result, and appending it again would break the
        // one-entry-per-key rule that the direct append relies on. A key in the base but not in
        // theirs was deleted in the project and stays deleted.
        if (their_keys.find(key) || base_keys.find(key)) continue;
        out.emplace_back(key, value);
    }
    return result;
}

using KeyedIndex = std::unordered_map<MatchKey, const Json*, KeyHash>;

// No entry is lost to emplace, since the occurrence count makes each MatchKey unique within its
// list.
KeyedIndex index_of(const KeyedRefs& list) {
    KeyedIndex index;
    index.reserve(list.size());
    for (const auto& [key, item] : list) index.emplace(key, item);
    return index;
}

// The result follows the brief's order, and items kept only from the project come after it, the
// reverse of merge_maps. An item in the base and the brief but not in the project was deleted
// there and is left out.
Json merge_lists(const KeyedRefs& base, const KeyedRefs& theirs, const KeyedRefs& mine, const std::string& path,
                 std::vector<std::string>& conflicts) {
    const KeyedIndex base_items = index_of(base), their_items = index_of(theirs);
    std::unordered_set<MatchKey, KeyHash> my_keys;
    my_keys.reserve(mine.size());
    Json result = Json::array();
    auto& out = result.get_ref<Json::array_t&>();
    out.reserve(mine.size() + theirs.size());
    for (const auto& [key, item] : mine) {
        my_keys.insert(key);
        const auto b = base_items.find(key);
        const auto t = their_items.find(key);
        if (t != their_items.end())
            out.push_back(merge(b == base_items.end() ? NONE : *b->second, *t->second, *item,
                                path + "[" + key_text_of(key.key) + "]", conflicts));
        else if (b == base_items.end())
            out.push_back(*item);  // added by the brief
    }
    for (const auto& [key, item] : theirs) {
        // What remains was either added in the project or removed in the brief. A removed item
        // that the project left unchanged matches neither branch below and so disappears.
        if (my_keys.count(key)) continue;
        const auto b = base_items.find(key);
        if (b == base_items.end()) {
            out.push_back(*item);  // added in the project
        } else if (!equal(*b->second, *item, true)) {
            out.push_back(*item);
            conflicts.push_back(path + "[" + key_text_of(key.key) + "] removed in the brief but edited in the project -- kept");
        }
    }
    return result;
}

Json merge(const Json& base, const Json& theirs, const Json& mine, const std::string& path,
           std::vector<std::string>& conflicts) {
    // The order of the tests decides the result. With base 5, theirs 5 and mine 7 gives 7; theirs
    // 6 and mine 5 gives 6; 7 on both sides gives 7; theirs 6 and mine 7 keeps 6 and records a
    // conflict. Volatile keys are ignored in the comparison, but the winning value is returned
    // whole, with its own.
    if (equal(theirs, base, true)) return mine;
    if (equal(mine, base, true)) return theirs;
    if (equal(theirs, mine, true)) return theirs;
    if (theirs.is_object() && mine.is_object() && base.is_object()) return merge_maps(base, theirs, mine, path, conflicts);
    if (theirs.is_array() && mine.is_array() && base.is_array()) {
        const auto b = keyed_refs(base);
        // Each list is keyed only if the one before could be, so a filled m guarantees that b and
        // t are filled too.
        const auto t = b ? keyed_refs(theirs) : std::nullopt;
        const auto m = t ? keyed_refs(mine) : std::nullopt;
        if (m) return merge_lists(*b, *t, *m, path, conflicts);
    }
    // Both sides changed the value and it cannot be split further, for example a text, lists
    // without item keys or values of different types.
    conflicts.push_back(path.empty() ? "(root)" : path);
    return theirs;
}

}  // namespace

bool is_volatile_key(std::string_view key) {
    for (const std::string_view v : VOLATILE)
        if (key == v) return true;
    return false;
}

bool py_equal(const Json& a, const Json& b, bool skip_volatile) { return equal(a, b, skip_volatile); }

// Values that py_equal calls equal with skip_volatile off must hash alike. Volatile keys are
// hashed too, so the hash does not fit comparisons that skip them.
std::size_t py_hash(const Json& v) {
    Num n;
    if (number_of(v, n)) return hash_number(n);
    switch (v.type()) {
    case Json::value_t::null: return 0x6e6f6e65u;
    case Json::value_t::string: return std::hash<std::string>{}(v.get_ref<const std::string&>());
    case Json::value_t::array: {
        std::size_t h = 0x5b5du;
        for (const Json& item : v) h = mix(h, py_hash(item));
        return h;
    }
    case Json::value_t::object: {
        // Order-independent, as map equality is.
        std::size_t h = 0x7b7du;
        // Addition gives the same sum in any key order, and unsigned overflow wraps by definition.
        // Mixing the entries one after another would make equal maps hash differently.
        for (const auto& [key, value] : v.items()) h += mix(std::hash<std::string>{}(key), py_hash(value));
        return h;
    }
    default: return 0;
    }
}

// Writes a value as Python's repr would: {"a": [1, true, null]} becomes {'a': [1, True, None]}.
// Booleans keep their own words here, although equal counts them as numbers.
std::string py_repr(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return py_float_repr(v.get<double>());
    case Json::value_t::string: return repr_text(v.get_ref<const std::string&>());
    case Json::value_t::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + py_repr(v[i]);
        return out + "]";
    }
    case Json::value_t::object: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, value] : v.items()) {
            out += (first ? "" : ", ") + repr_text(key) + ": " + py_repr(value);
            first = false;
        }
        return out + "}";
    }
    default: return "None";
    }
}

// A value that is no list is written as the empty tuple "()".
std::string py_tuple_repr(const Json& values) {
    std::vector<const Json*> parts;
    if (values.is_array())
        for (const Json& v : values) parts.push_back(&v);
    return tuple_repr(parts.data(), parts.size());
}

// Returns a deep copy without the volatile keys at any depth. List items are all kept, even a map
// that ends up empty, so positions do not shift.
Json _norm(const Json& value) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, v] : value.items())
            if (!is_volatile_key(key)) out[key] = _norm(v);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& v : value) out.push_back(_norm(v));
        return out;
    }
    return value;
}

// The owning form of key_ref: the kind first, then copies of the parts, so {"name": "P1"} gives
// ["name", "P1"]. It stays valid after the item is gone.
std::optional<Json> _item_key(const Json& item) {
    const auto k = key_ref(item);
    if (!k) return std::nullopt;
    Json out = Json::array({k->kind});
    for (std::size_t i = 0; i < k->n; ++i) out.push_back(*k->parts[i]);
    return out;
}

std::string key_text(const Json& item_key) {
    std::vector<const Json*> parts;
    if (item_key.is_array())
        for (std::size_t i = 1; i < item_key.size(); ++i) parts.push_back(&item_key[i]);
    return tuple_repr(parts.data(), parts.size());
}

std::optional<std::vector<KeyedItem>> _keyed(const Json& list) {
    const auto refs = keyed_refs(list);
    if (!refs) return std::nullopt;
    std::vector<KeyedItem> out;
    out.reserve(refs->size());
    // The dereference holds because keyed_refs has already found a key for each of these items.
    // The item pointer leads into the given list, which must therefore outlive its use.
    for (const auto& [key, item] : *refs) out.push_back(KeyedItem{*_item_key(*item), key.occurrence, item});
    return out;
}

Json three_way_merge(const Json& base, const Json& theirs, const Json& mine, const std::string& path,
                     std::vector<std::string>* conflicts) {
    std::vector<std::string> own;
    // Without a conflicts vector the messages go to a local one and are dropped; the merged result
    // is the same. With an empty starting path, a conflict on a key reads like ".tags.case_style",
    // and one on the whole document "(root)".
    return merge(base, theirs, mine, path, conflicts ? *conflicts : own);
}

}  // namespace velquor::brief
