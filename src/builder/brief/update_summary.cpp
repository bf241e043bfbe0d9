// The short lines that tell the user what the new brief revision changes.
#include <algorithm>
#include <set>

#include "builder/brief/core.h"
#include "builder/brief/update.h"

namespace velquor::brief {

namespace {

// Lists in short lines what differs between the old and the new build of a brief. _summary indexes
// each collection of SUMMARY by item name through _names, sorts the keys into added, removed and
// changed, and lets group_line write one line for each group that is not empty. Other top-level
// keys follow with a plain "changed" line. Items are matched by name, or by device_id where there
// is none, so a renamed item shows up as one removed and one added.
Json item_name(const Json& item) {
    const auto it = item.find("name");
    if (it != item.end() && !is_absent(&*it)) return *it;
    const auto dev = item.find("device_id");
    return dev == item.end() ? Json() : *dev;
}

std::string shown(const Json& key) { return key.is_string() ? key.get<std::string>() : py_repr(key); }

using Index = std::vector<std::pair<Json, const Json*>>;

// Keys are JSON values compared with py_equal, hence a search through the list instead of a map.
const Json* in_index(const Index& index, const Json& key) {
    for (const auto& [k, item] : index)
        if (py_equal(k, key)) return item;
    return nullptr;
}

void group_line(std::vector<std::string>& lines, const std::vector<Json>& keys, std::string_view label,
                const char* word) {
    if (keys.empty()) return;
    std::string line = std::to_string(keys.size()) + " " + std::string(label) + (keys.size() > 1 ? "s" : "") + " " +
                       word + ": ";
    // At most twelve names are written out: for 14 keys the line starts with "14" and ends in "+2
    // more".
    for (std::size_t i = 0; i < keys.size() && i < 12; ++i) line += (i ? ", " : "") + shown(keys[i]);
    if (keys.size() > 12) line += " +" + std::to_string(keys.size() - 12) + " more";
    lines.push_back(std::move(line));
}

}  // namespace

// The index keeps pointers into `p`, so that document must outlive it and stay unchanged.
std::vector<std::pair<Json, const Json*>> _names(const Json& p, std::string_view coll) {
    Index index;
    if (!p.is_object()) return index;
    const auto it = p.find(coll);
    if (it == p.end() || !it->is_array()) return index;
    for (const Json& item : *it) {
        if (!item.is_object()) continue;
        Json key = item_name(item);
        bool replaced = false;
        for (auto& entry : index)
            if (py_equal(entry.first, key)) {
                // A repeated name keeps its first place in the order but points to the last item
                // that has it.
                entry.second = &item;
                replaced = true;
                break;
            }
        if (!replaced) index.emplace_back(std::move(key), &item);
    }
    return index;
}

std::vector<std::string> _summary(const Json& base, const Json& mine) {
    std::vector<std::string> lines;
    for (const SummaryKind& row : SUMMARY) {
        const Index b = _names(base, row.collection);
        const Index m = _names(mine, row.collection);
        std::vector<Json> added, removed, changed;
        for (const auto& [key, item] : m) {
            const Json* old = in_index(b, key);
            if (old == nullptr)
                added.push_back(key);
            else if (!py_equal(*item, *old, true))
                changed.push_back(key);
        }
        for (const auto& [key, item] : b)
            if (in_index(m, key) == nullptr) removed.push_back(key);
        group_line(lines, added, row.label, "added");
        group_line(lines, removed, row.label, "removed");
        group_line(lines, changed, row.label, "changed");
    }
    // The keys of both builds are put into one set, so a key that exists on one side is seen too,
    // and the lines come out in sorted order.
    std::set<std::string> keys;
    for (const Json* p : {&base, &mine})
        if (p->is_object())
            for (auto it = p->begin(); it != p->end(); ++it) keys.insert(it.key());
    // A missing key is compared as null, so a key that is null on one side and missing on the
    // other gives no line.
    static const Json none;
    for (const std::string& key : keys) {
        bool skip = key == "version" || key == "saved_by_devtool_version";
        // Collections in SUMMARY already have their lines above and would otherwise be reported a
        // second time.
        for (const SummaryKind& row : SUMMARY) skip = skip || key == row.collection;
        if (skip) continue;
        const Json& a = mine.is_object() && mine.contains(key) ? mine[key] : none;
        const Json& c = base.is_object() && base.contains(key) ? base[key] : none;
        if (!py_equal(a, c, true)) lines.push_back(key + " changed");
    }
    return lines;
}

}  // namespace velquor::brief
