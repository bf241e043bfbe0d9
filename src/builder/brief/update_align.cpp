// Id alignment of the rebuilt projects to the project as the user has it.
#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "builder/brief/core.h"
#include "builder/brief/update.h"

namespace velquor::brief {

namespace {

// Gives the items of rebuilt projects the ids that the user's project holds for the same names.
// Each collection gets one name-to-id table, seeded from theirs and extended with fresh ids for
// names that only the builds have. A second pass over the builds writes those ids and records
// old-to-new pairs per build. References are rewritten once the collections are done, each build
// through its own pairs, because the same old id can mean different items in two builds.
struct NameHash {
    std::size_t operator()(const Json& v) const { return py_hash(v); }
};
// Has to agree with NameHash: names that compare equal here need the same hash, or one name could
// get two entries and two ids.
struct NameEq {
    bool operator()(const Json& a, const Json& b) const { return py_equal(a, b); }
};
using NameMap = std::unordered_map<Json, Json, NameHash, NameEq>;
using OldToNew = std::vector<std::pair<std::int64_t, std::int64_t>>;

// A missing key and a document that is no object both give the shared null, so callers need only
// test for an array. The reference otherwise points into doc.
const Json& items_of(const Json& doc, std::string_view key) {
    static const Json none;
    if (!doc.is_object()) return none;
    const auto it = doc.find(key);
    return it == doc.end() ? none : *it;
}

Json name_of(const Json& item, std::string_view key) {
    const auto it = item.find(key);
    return it == item.end() ? Json() : *it;
}

// The reference points into the vector and is good only until the next collection is added to the
// same maps.
OldToNew& map_for(IdMaps& maps, std::string_view collection) {
    for (auto& [key, m] : maps)
        if (key == collection) return m;
    maps.emplace_back(std::string(collection), OldToNew{});
    return maps.back().second;
}

const OldToNew* find_map(const IdMaps& maps, std::string_view collection) {
    for (const auto& [key, m] : maps)
        if (key == collection) return &m;
    return nullptr;
}

std::optional<std::int64_t> lookup(const OldToNew* m, std::int64_t old_id) {
    if (m == nullptr) return std::nullopt;
    for (const auto& [from, to] : *m)
        if (from == old_id) return to;
    return std::nullopt;
}

void record(OldToNew& m, std::int64_t from, std::int64_t to) {
    for (auto& entry : m)
        if (entry.first == from) {
            entry.second = to;  // a later item with the same old id wins
            return;
        }
    m.emplace_back(from, to);
}

}  // namespace

std::optional<std::int64_t> id_value(const Json& v) {
    // Unsigned values are tested first because one above the int64 maximum has no signed form; it
    // counts as no id instead of wrapping to a negative one.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

void _remap_refs(Json& node, const IdMaps& maps) {
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            const RefKey* ref = nullptr;
            for (const RefKey& r : REFS)
                if (it.key() == r.key) ref = &r;
            if (ref != nullptr) {
                if (const auto id = id_value(it.value())) {
                    // An id without a recorded pair stays as it is. Each reference is looked up
                    // once: with pairs 1 to 2 and 2 to 1, a second pass over the same node would
                    // undo the first.
                    if (const auto to = lookup(find_map(maps, ref->collection), *id)) it.value() = *to;
                    continue;
                }
            }
            _remap_refs(it.value(), maps);
        }
    } else if (node.is_array()) {
        for (Json& item : node) _remap_refs(item, maps);
    }
}

void _align_ids(const Json& theirs, const std::vector<Json*>& builds) {
    std::vector<IdMaps> id_maps(builds.size());
    for (const IdCollection& row : ID_COLLECTIONS) {
        NameMap assign;
        const Json& own = items_of(theirs, row.collection);
        if (own.is_array())
            for (const Json& item : own) {
                if (!item.is_object()) continue;
                // When theirs has a name twice, the later item's id stands. Items without a name
                // share the null key.
                assign[name_of(item, row.name_key)] = name_of(item, row.id_key);
            }
        std::unordered_set<std::int64_t> used;
        std::int64_t highest = 0;
        for (const auto& [name, id] : assign)
            if (const auto v = id_value(id)) {
                used.insert(*v);
                highest = std::max(highest, *v);
            }
        // Fresh ids start above the highest one in use: with A = 1 and B = 5 in theirs, a new C
        // gets 6 and the next new name 7. An empty collection starts at 1.
        std::int64_t nxt = highest + 1;
        for (Json* build : builds) {
            const Json& list = items_of(*build, row.collection);
            if (!list.is_array()) continue;
            for (const Json& item : list) {
                if (!item.is_object()) continue;  // only item maps take part
                Json name = name_of(item, row.name_key);
                // The table is shared by the builds, so a name that an earlier build brought in
                // keeps its number here and the merge can pair the two items.
                if (assign.count(name) != 0) continue;
                while (used.count(nxt) != 0) ++nxt;
                assign.emplace(std::move(name), nxt);
                used.insert(nxt);
            }
        }
        for (std::size_t b = 0; b < builds.size(); ++b) {
            OldToNew& m = map_for(id_maps[b], row.collection);
            // The contains test matters: operator[] on a missing key would add a null collection
            // to the build.
            Json* list = builds[b]->is_object() && builds[b]->contains(row.collection)
                             ? &(*builds[b])[std::string(row.collection)]
                             : nullptr;
            if (list == nullptr || !list->is_array()) continue;
            for (Json& item : *list) {
                if (!item.is_object()) continue;
                const auto it = item.find(row.id_key);
                if (it == item.end()) continue;
                const auto old_id = id_value(*it);
                const auto found = assign.find(name_of(item, row.name_key));
                if (!old_id || found == assign.end()) continue;
                const auto new_id = id_value(found->second);
                // A namesake in theirs without an integer id leaves the build's item with its own
                // id and records no pair.
                if (!new_id) continue;
                record(m, *old_id, *new_id);
                *it = *new_id;
            }
        }
    }
    // Waits for the loop above to finish, since a screen can refer to dialogs, whose pairs are
    // recorded after those of the screens.
    for (std::size_t b = 0; b < builds.size(); ++b) {
        Json& build = *builds[b];
        _remap_refs(build, id_maps[b]);
        if (!build.is_object() || !build.contains("screens") || !build["screens"].is_array()) continue;
        // master_id is not in REFS because it is also the id key of the masters themselves,
        // already rewritten above. With pairs 1 to 4 and 4 to 7, a general walk would turn the
        // master just numbered 4 into 7; only the screens' uses are followed here.
        const OldToNew* masters = find_map(id_maps[b], "masters");
        for (Json& screen : build["screens"]) {
            if (!screen.is_object()) continue;
            const auto it = screen.find("master_id");
            if (it == screen.end()) continue;
            if (const auto id = id_value(*it))
                if (const auto to = lookup(masters, *id)) *it = *to;
        }
    }
}

}  // namespace velquor::brief
