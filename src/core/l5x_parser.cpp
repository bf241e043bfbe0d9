#include "core/l5x_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <pugixml.hpp>

#include "core/outside_file.h"
#include "core/py_text.h"
#include "core/utf8.h"

namespace velquor {

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // (name, data type)
using UdtMap = std::unordered_map<std::string, Members>;

struct Entry {
    std::string path;
    std::string data_type;
    std::string dimensions;
};

bool is_true_text(std::string_view s) { return py_lower(s) == "true"; }

// Names end up in sorted, upper-cased lists: text that is no UTF-8 is refused with its place.
void check_text(std::string_view body, const pugi::xml_node& node, const char* attribute, const std::string& value) {
    try {
        check_utf8(value);
    } catch (const Utf8Error&) {
        const std::ptrdiff_t at = node.offset_debug();
        throw InvalidL5XError(std::string("Invalid L5X file: the ") + attribute + " of the " + node.name() +
                              " element on line " +
                              std::to_string(line_of_offset(body, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, at)))) +
                              " is not valid UTF-8 text");
    }
}

UdtMap build_udt_map(const pugi::xml_document& doc, std::string_view body) {
    UdtMap udts;
    for (const pugi::xpath_node& n : doc.select_nodes("//DataType")) {
        const pugi::xml_node dt = n.node();
        const std::string name = dt.attribute("Name").as_string("");
        if (name.empty()) continue;
        check_text(body, dt, "Name", name);
        const std::string_view cls = dt.attribute("Class").as_string("");
        if (cls == "Predefined" || cls == "IO") continue;
        Members members;
        for (const pugi::xml_node m : dt.child("Members").children("Member")) {
            if (is_true_text(m.attribute("Hidden").as_string("false"))) continue;
            std::string member = m.attribute("Name").as_string("");
            if (member.empty()) continue;
            std::string type = m.attribute("DataType").as_string("BOOL");
            check_text(body, m, "Name", member);
            check_text(body, m, "DataType", type);
            members.emplace_back(std::move(member), std::move(type));
        }
        // A definition with nothing visible leaves an earlier one of the same name in place.
        if (!members.empty()) udts[name] = std::move(members);
    }
    return udts;
}

// What one tag of `dtype` expands to, `depth` levels down: its leaf entries, and the bytes their
// names add to the tag's own name (".Member.Sub" per leaf). Both saturate just past their caps;
// memoised by (type, depth), so a deep chain of wide types is counted without expanding it.
struct Expansion {
    std::size_t entries = 1;
    std::size_t suffix_bytes = 0;
};

std::size_t saturating_add(std::size_t a, std::size_t b, std::size_t cap) { return a > cap || b > cap - a ? cap + 1 : a + b; }

std::size_t saturating_mul(std::size_t a, std::size_t b, std::size_t cap) {
    return a != 0 && b > cap / a ? cap + 1 : a * b;
}

Expansion expansion_of(const UdtMap& udts, const std::string& dtype, int depth,
                       std::unordered_map<std::string, Expansion>& memo) {
    const auto it = depth > L5X_MAX_EXPANSION_DEPTH ? udts.end() : udts.find(dtype);
    if (it == udts.end()) return {};
    const std::string key = std::to_string(depth) + ":" + dtype;
    if (const auto m = memo.find(key); m != memo.end()) return m->second;
    Expansion total{0, 0};
    for (const auto& [member, type] : it->second) {
        const Expansion below = expansion_of(udts, type, depth + 1, memo);
        total.entries = saturating_add(total.entries, below.entries, L5X_MAX_EXPANDED_ENTRIES);
        const std::size_t own = saturating_mul(below.entries, member.size() + 1, L5X_MAX_EXPANDED_NAME_BYTES);
        total.suffix_bytes = saturating_add(total.suffix_bytes, saturating_add(own, below.suffix_bytes, L5X_MAX_EXPANDED_NAME_BYTES),
                                            L5X_MAX_EXPANDED_NAME_BYTES);
        if (total.entries > L5X_MAX_EXPANDED_ENTRIES || total.suffix_bytes > L5X_MAX_EXPANDED_NAME_BYTES) break;
    }
    memo.emplace(key, total);
    return total;
}

// What expanding one tag met that the import tells about.
struct ExpandFindings {
    bool deep = false;       // a member of a declared type left a leaf at the depth limit
    std::string looped;      // a type found inside itself when the limit cut it (the first one)
    std::string entity_name; // the first member path whose member name holds an entity reference
};

bool holds_entity_reference(std::string_view name);

// `chain` holds the types being expanded around this call, outermost first.
void expand(const UdtMap& udts, const std::string& prefix, const std::string& dtype, const std::string& dims, int depth,
            std::vector<Entry>& out, ExpandFindings& found, std::vector<const std::string*>& chain) {
    const auto it = depth > L5X_MAX_EXPANSION_DEPTH ? udts.end() : udts.find(dtype);
    if (it == udts.end()) {
        if (depth > L5X_MAX_EXPANSION_DEPTH && udts.count(dtype)) {
            const bool in_itself =
                std::any_of(chain.begin(), chain.end(), [&](const std::string* t) { return *t == dtype; });
            if (!in_itself) found.deep = true;
            else if (found.looped.empty()) found.looped = dtype;
        }
        out.push_back(Entry{prefix, dtype, dims});
        return;
    }
    chain.push_back(&it->first);
    for (const auto& [member, type] : it->second) {
        if (found.entity_name.empty() && holds_entity_reference(member)) found.entity_name = prefix + "." + member;
        expand(udts, prefix + "." + member, type, std::string(), depth + 1, out, found, chain);
    }
    chain.pop_back();
}

// A name that holds "&name;" after the reader: an entity the file refers to and that was not
// expanded (the reader knows none of the file's own), left in the name as written.
bool holds_entity_reference(std::string_view name) {
    for (std::size_t at = name.find('&'); at != std::string_view::npos; at = name.find('&', at + 1)) {
        std::size_t end = at + 1;
        while (end < name.size() && (std::isalnum(static_cast<unsigned char>(name[end])) || name[end] == '_' ||
                                     name[end] == '-' || name[end] == '.' || name[end] == '#'))
            ++end;
        if (end > at + 1 && end < name.size() && name[end] == ';') return true;
    }
    return false;
}

// Notes up to L5X_MAX_NOTES; the rest are counted for one closing line.
struct Notes {
    std::vector<std::string> lines;
    std::size_t more = 0;
    void add(std::string line) {
        if (lines.size() < L5X_MAX_NOTES) lines.push_back(std::move(line));
        else ++more;
    }
    std::vector<std::string> done() {
        if (more) lines.push_back("... and " + std::to_string(more) + " more notes");
        return std::move(lines);
    }
};

// A local chassis module's tag: "Local:" then decimal digits, ":" and I or O, anywhere in the name.
bool is_local_module_tag(std::string_view name) {
    for (std::size_t at = name.find("Local:"); at != std::string_view::npos; at = name.find("Local:", at + 1)) {
        std::size_t pos = at + 6;
        std::size_t digits = 0;
        while (pos < name.size()) {
            char32_t cp = 0;
            const std::size_t n = utf8_sequence(name, pos, cp);
            if (n == 0 || !py_char_isdecimal(cp)) break;
            pos += n;
            ++digits;
        }
        if (digits > 0 && pos + 1 < name.size() && name[pos] == ':' && (name[pos + 1] == 'I' || name[pos + 1] == 'O'))
            return true;
    }
    return false;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::vector<L5XTag>& category(L5XTagDB& db, const L5XTag& tag) {
    const std::string n = py_upper(tag.name);
    const std::string t = py_upper(tag.data_type);
    if (starts_with(n, "INPUTS_ANALOG.") || ((t == "REAL" || t == "LREAL") && !starts_with(n, "OUTPUTS."))) return db.analog;
    if (starts_with(n, "INPUTS.") || n.find(":I.") != std::string::npos) return db.inputs;
    if (starts_with(n, "OUTPUTS.") || n.find(":O.") != std::string::npos) return db.outputs;
    return db.internal;
}

}  // namespace

L5XTagDB parse_l5x_text(const std::string& text) {
    // The BOM goes here, so the reader's offsets count from the same first byte as ours.
    std::string_view body(text);
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    pugi::xml_document doc;
    // No DOCTYPE is kept or followed, and no entity beyond XML's own five is expanded.
    const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        const auto offset = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, parsed.offset));
        throw InvalidL5XError(std::string("Invalid L5X file: ") + parsed.description() + ": line " +
                              std::to_string(line_of_offset(body, offset)) + ", column " +
                              std::to_string(column_of_offset(body, offset)));
    }

    const UdtMap udts = build_udt_map(doc, body);
    std::vector<Entry> raw;
    std::unordered_map<std::string, Expansion> expansions;
    std::size_t name_bytes = 0;
    Notes notes;
    for (const pugi::xpath_node& n : doc.select_nodes("//Tags")) {
        for (const pugi::xml_node tag : n.node().children("Tag")) {
            const std::string name = tag.attribute("Name").as_string("");
            const std::string dtype = tag.attribute("DataType").as_string("");
            if (name.empty() || dtype.empty()) continue;  // alias tags carry no DataType
            check_text(body, tag, "Name", name);
            check_text(body, tag, "DataType", dtype);
            const std::string dims = tag.attribute("Dimensions").as_string("");
            check_text(body, tag, "Dimensions", dims);
            const auto line = [&] {
                return std::to_string(line_of_offset(body, static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, tag.offset_debug()))));
            };
            if (holds_entity_reference(name))
                notes.add("Tag \"" + name + "\" (line " + line() +
                          "): its name holds an entity reference, which is not expanded; the name is taken as written");
            if (is_local_module_tag(name)) {
                raw.push_back(Entry{name, dtype, dims});
                continue;
            }
            // A few nested wide types multiply into millions of entries, and long member names
            // into gigabytes of names: refuse before expanding.
            const Expansion e = expansion_of(udts, dtype, 0, expansions);
            const std::size_t n = e.entries;
            const auto refuse = [&](const std::string& what) {
                throw InvalidL5XError("Invalid L5X file: tag \"" + name + "\" (line " +
                                      std::to_string(line_of_offset(body, static_cast<std::size_t>(tag.offset_debug()))) +
                                      ") of type \"" + dtype + "\" would bring the file's tags to " + what);
            };
            if (n > L5X_MAX_EXPANDED_ENTRIES - raw.size())
                refuse((n > L5X_MAX_EXPANDED_ENTRIES ? "more than " + std::to_string(L5X_MAX_EXPANDED_ENTRIES)
                                                     : std::to_string(raw.size() + n)) +
                       " entries; at most " + std::to_string(L5X_MAX_EXPANDED_ENTRIES) + " are read");
            name_bytes = saturating_add(name_bytes,
                                        saturating_add(saturating_mul(n, name.size(), L5X_MAX_EXPANDED_NAME_BYTES),
                                                       e.suffix_bytes, L5X_MAX_EXPANDED_NAME_BYTES),
                                        L5X_MAX_EXPANDED_NAME_BYTES);
            if (name_bytes > L5X_MAX_EXPANDED_NAME_BYTES)
                refuse("names of more than " + size_text(L5X_MAX_EXPANDED_NAME_BYTES) + "; at most " +
                       size_text(L5X_MAX_EXPANDED_NAME_BYTES) + " are read");
            // Each entry is held a few times over while the lists are sorted and split (its
            // record, its sort key, its copy in a category): a few bytes of Dimensions must not
            // take more than the file's share of the memory.
            constexpr std::size_t ENTRY_BYTES = 400, NAME_COPIES = 4;
            const std::size_t needed = (raw.size() + n) * ENTRY_BYTES + name_bytes * NAME_COPIES;
            const std::size_t allowed = (64u << 20) + 20 * body.size();
            if (needed > allowed)
                refuse(std::to_string(raw.size() + n) + " entries, about " + size_text(needed) +
                       " in memory; a file of " + size_text(body.size()) + " may take " + size_text(allowed));
            ExpandFindings found;
            std::vector<const std::string*> chain;
            expand(udts, name, dtype, dims, 0, raw, found, chain);
            const std::string where = "Tag \"" + name + "\" (line " + line() + ")";
            if (!found.entity_name.empty())
                notes.add(where + ": its member \"" + found.entity_name +
                          "\" holds an entity reference in its name, which is not expanded; the name is taken as written");
            if (!found.looped.empty())
                notes.add(where + " of type \"" + dtype + "\": type \"" + found.looped +
                          "\" holds itself (directly or through another type), so its members are expanded " +
                          std::to_string(L5X_MAX_EXPANSION_DEPTH) +
                          " levels deep; below that each member is one entry of its type");
            if (found.deep)
                notes.add(where + " of type \"" + dtype + "\": its types nest deeper than the " +
                          std::to_string(L5X_MAX_EXPANSION_DEPTH) +
                          " levels the import expands (no type holds itself); below that depth each member is one "
                          "entry of its type");
        }
    }

    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) keys.emplace_back(py_upper(raw[i].path), i);
    // Byte order of UTF-8 is code-point order; equal keys keep document order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    L5XTagDB db;
    std::unordered_set<std::string> taken;
    for (const auto& [key, i] : keys) {
        Entry& e = raw[i];
        if (!taken.insert(e.path).second) continue;
        L5XTag tag{std::move(e.path), std::move(e.data_type), std::string(), std::move(e.dimensions)};
        category(db, tag).push_back(tag);
        db.all.push_back(std::move(tag));
    }
    db.notes = notes.done();
    return db;
}

L5XTagDB parse_l5x_full(const std::filesystem::path& path) {
    return parse_l5x_text(read_outside_file(path, MAX_IMPORT_FILE_BYTES));
}

std::vector<L5XTag> parse_l5x(const std::filesystem::path& path) { return parse_l5x_full(path).all; }

}  // namespace velquor
