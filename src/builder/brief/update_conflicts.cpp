// Conflict paths in words, and what a new revision changes in one routine's text.
#include <unordered_set>

#include "core/py_text.h"
#include "core/utf8.h"
#include "builder/brief/core.h"
#include "builder/brief/update.h"

namespace velquor::brief {

namespace {

// Puts a merge conflict path into words for the user and describes what a new brief changes in one
// routine. _readable_conflict splits the path with conflict_re, then finds the item by its id to
// show its name. _routine_delta compares the source lines of two builds through joined_new, once
// in each direction. Both return text and leave the documents as they are.
const PyRegex& conflict_re() {
    static const PyRegex re(R"(^\.(\w+)\[\((.+?),\)\](.*)$)");
    return re;
}

std::string plain(const Json& v) { return v.is_string() ? v.get<std::string>() : py_repr(v); }

// The first `n` code points of a text.
std::string head_chars(const std::string& s, std::size_t n) {
    // pos moves on by whole characters, so the cut does not fall inside a multi-byte one, as a
    // plain cut at byte n could.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) next_utf8(s, pos);
    return s.substr(0, pos);
}

const Json* routine_named(const Json& p, const std::string& name) {
    if (!p.is_object() || !p.contains("logic_routines") || !p["logic_routines"].is_array()) return nullptr;
    for (const Json& r : p["logic_routines"])
        if (r.is_object() && r.contains("name") && r["name"].is_string() && r["name"].get_ref<const std::string&>() == name)
            return &r;
    return nullptr;
}

// Lines are stripped so that a change of indentation alone does not count as a difference in
// _routine_delta.
std::vector<std::string> trimmed_lines(const Json& routine) {
    const Json& src = required_key(routine, "source");
    if (!src.is_string()) throw BriefTypeError("the routine's source is not text");
    std::vector<std::string> out;
    for (const std::string_view line : py_splitlines(src.get_ref<const std::string&>()))
        out.emplace_back(py_strip(line));
    return out;
}

std::string joined_new(const std::vector<std::string>& lines, const std::vector<std::string>& other) {
    const std::unordered_set<std::string> known(other.begin(), other.end());
    std::string out;
    for (const std::string& line : lines) {
        // Lines are looked up in a set, so a line that only moved is not reported, while a new
        // line that occurs twice is listed twice.
        if (line.empty() || known.count(line) != 0) continue;
        if (!out.empty()) out += ' ';
        out += line;
    }
    return out;
}

}  // namespace

std::string _readable_conflict(const std::string& path, const Json& merged, const Json* fallback) {
    // ".sequences[(5,)].steps" gives the collection "sequences", the key "5" and the rest
    // ".steps". A path of another shape is returned as it is, less its leading dots.
    const auto m = conflict_re().match(path);
    if (!m) return std::string(py_lstrip(path, "."));
    const std::string collection = m->str(1);
    const std::string key(py_strip(m->str(2), "'\""));
    const std::string rest(py_lstrip(m->str(3), "."));

    std::string display = key;
    bool named = false;
    for (const IdCollection& row : ID_COLLECTIONS) {
        if (row.collection != collection) continue;
        // An item the merge left out is named from the other version when one is given.
        for (const Json* doc : {&merged, fallback}) {
            if (doc == nullptr || named) continue;
            const Json* list = find_key(*doc, collection);
            if (list != nullptr && list->is_array())
                for (const Json& item : *list) {
                    if (!item.is_object()) continue;
                    const Json* id = find_key(item, row.id_key);
                    // The path holds the id as text, so the item's id is turned into text too: the
                    // number 5 matches the key "5".
                    if (plain(id ? *id : Json()) != key) continue;
                    const Json* name = find_key(item, "name");
                    display = is_absent(name) ? key : plain(*name);
                    named = true;
                }
        }
        break;
    }
    std::string label = collection;
    for (const SummaryKind& row : SUMMARY)
        if (row.collection == collection) label = std::string(row.label);
    // A routine is named without the rest of the path, so several conflicts inside one routine
    // give equal texts, which plan_update folds into one.
    if (collection == "logic_routines" || rest.empty()) return label + " " + display;
    return label + " " + display + " (" + rest + ")";
}

std::string _routine_delta(const Json& base, const Json& mine, const std::string& name) {
    const Json* old_routine = routine_named(base, name);
    const Json* new_routine = routine_named(mine, name);
    // A routine that is missing on either side has no delta, and plan_update then ends its
    // sentence without one.
    if (old_routine == nullptr || new_routine == nullptr) return {};
    const std::vector<std::string> old_lines = trimmed_lines(*old_routine);
    const std::vector<std::string> new_lines = trimmed_lines(*new_routine);
    const std::string adds = joined_new(new_lines, old_lines);
    const std::string removes = joined_new(old_lines, new_lines);
    std::string out;
    // With old lines a, b and new lines a, c the result is "adds: c; removes: b". The limits count
    // characters of the joined text, not lines.
    if (!adds.empty()) out = "adds: " + head_chars(adds, 400);
    if (!removes.empty()) out += (out.empty() ? "" : "; ") + std::string("removes: ") + head_chars(removes, 200);
    return out;
}

}  // namespace velquor::brief
