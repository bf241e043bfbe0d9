// Adding tags and numbered tag tables to the workspace's copy. Both operations check every
// input before they write, and a refusal part-way puts the tag list and the UDT definitions
// back exactly as they were.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/name_characters.h"
#include "core/py_number.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/brief/core.h"
#include "logic/exchange/bundle_file.h"

namespace velquor::ai_builder {

// Runs `edit` and hands back its result; on any exception it restores the tags, the UDT
// definitions and the length of `changes`, then lets the exception go on. Nothing else is
// restored, so a callback has to keep its writes to these three. The price is a full copy of the
// tag list and the definitions on every call, successful ones included.
template <class F>
auto Workspace::_all_or_nothing(F&& edit) {
    Json tags = need(p, "tags");
    // The optional keeps "no such key" apart from "key present but null or empty", so the rollback
    // can erase a key that `edit` created instead of leaving an empty one behind.
    const Json* defs_now = find(p, "logic_udt_defs");
    std::optional<Json> defs;
    if (defs_now) defs = *defs_now;
    // The length is enough to undo the change log as long as `edit` only appends to it; an entry
    // altered in place would not come back.
    const std::size_t change_count = changes.size();
    try {
        return edit();
    } catch (...) {
        p["tags"] = std::move(tags);
        if (defs)
            p["logic_udt_defs"] = std::move(*defs);
        else
            p.erase("logic_udt_defs");
        changes.resize(change_count);
        // Rethrowing with a bare throw keeps the exception's own type, so callers can still tell a
        // ToolError from a BadInputError.
        throw;
    }
}

namespace {

// This is wording for messages only. The test itself runs against BUILDER_DATA_TYPES, so a change
// to the accepted types has to be made in both places.
const char* const ALLOWED_TYPES_TEXT = "('BOOL', 'INT', 'DINT', 'REAL', 'LREAL', 'STRING')";

// The comparison is exact, including case, so callers pass the type through data_type_of() first:
// "real" is found only once it has become "REAL".
bool is_builder_type(std::string_view dtype) {
    return std::find(BUILDER_DATA_TYPES.begin(), BUILDER_DATA_TYPES.end(), dtype) != BUILDER_DATA_TYPES.end();
}

// A data type as given (absent, null and "" take `fallback`), upper-cased as Python does.
std::string data_type_of(const Json& value, std::string_view fallback, std::string_view what) {
    // The conditional below gives a view of either the fallback or this local string, and both
    // live until py_upper has returned its own copy.
    std::string dtype = text_of(value, what);
    return py_upper(dtype.empty() ? fallback : dtype);
}

// The text an initial value is stored as: texts unchanged, whole numbers in decimal, reals in
// their shortest form (2.0 stays 2.0), True and False; nothing is "".
std::string initial_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    // Lists and maps are not refused as initial values; they are stored as their Python-style
    // text.
    if (value.is_array() || value.is_object()) return py_repr(value);
    return value_to_text(value);
}

// Python's f"{n:0{digits}d}": at least `digits` characters, zeros after the sign.
std::string row_label(std::int64_t n, std::int64_t digits) { return py_zfill(std::to_string(n), digits); }

// Returns quietly when the name is fine. `lead` goes in front of the problem text so that the
// message can quote the full tag name when only its group or member part is at fault.
void refuse_st_name(std::string_view name, std::string_view what, std::string_view lead = {}) {
    if (auto problem = st_name_problem(name, what)) throw ToolError(std::string(lead) + *problem);
}

}  // namespace

// ---- add_tags -------------------------------------------------------------------------------

std::string Workspace::add_tags(const Json& tags) {
    // Checked ahead of the snapshot, so input of the wrong shape costs no copy of the tag list.
    if (!tags.is_array()) throw BadInputError("tags must be a list of maps");
    static const PyRegex TAG_NAME(R"([A-Za-z_]\w*(\.[A-Za-z_]\w*)?)");
    return _all_or_nothing([&] {
        // This index is extended as tags are added, so a name given twice in one call is refused
        // the second time just like one that was in the project before.
        TagIndex existing = _tags();
        // A set gives each group once and in sorted order, which fixes both the order of the UDT
        // rebuild and the text of the change line.
        std::set<std::string> touched;
        std::int64_t added = 0;
        for (const Json& t : tags) {
            if (!t.is_object()) throw BadInputError("each entry of tags must be a map");
            // Surrounding blanks are stripped before any check, so " Tank.Level " is checked and
            // stored as "Tank.Level".
            const std::string name(py_strip(text_of(value_or_null(t, "name"), "name")));
            try {
                check_tag_name_characters(name);
            } catch (const NameCharacterError& e) {
                throw ToolError(e.what());
            }
            bool name_ok = false;
            // Text that is not valid UTF-8 makes the match throw; the flag then stays false and
            // the name gets the ordinary "Bad tag name" refusal.
            try {
                name_ok = TAG_NAME.fullmatch(name).has_value();
            } catch (const Utf8Error&) {
            }
            if (!name_ok) {
                throw ToolError("Bad tag name '" + name +
                                "': use GROUP.Member or a plain identifier (letters, digits, _).");
            }
            // The pattern above allows at most one dot, so the first one splits the name
            // completely: "Tank.Level" has its dot at 4, group "Tank" and member "Level".
            const std::size_t dot = name.find('.');
            const std::string group = dot == std::string::npos ? std::string() : name.substr(0, dot);
            if (dot != std::string::npos) {
                // The group becomes a UDT instance: both parts are declared in ST.
                const std::string lead = "Bad tag name '" + name + "': ";
                refuse_st_name(group, "Group", lead);
                refuse_st_name(std::string_view(name).substr(dot + 1), "Member", lead);
            }
            if (existing.contains(name)) throw ToolError("Tag " + name + " already exists.");
            // This comes after the duplicate check, so an I/O tag that is already in the project
            // is reported as existing and only a new one gets this explanation.
            if (dot != std::string::npos && is_io_group(group)) {
                throw ToolError(name +
                                ": I/O tags come from the brief's I/O list (each is tied to a device channel). Ask "
                                "the user to add the I/O to the brief, or use your own group.");
            }
            const std::string dtype = data_type_of(value_or_null(t, "data_type"), "BOOL", "data_type");
            if (!is_builder_type(dtype))
                throw ToolError(name + ": data_type must be BOOL, INT, DINT, REAL, LREAL or STRING.");
            // The tag's address is its own name and it is always a single value, not an array. The
            // input key "initial" is stored as "initial_value".
            Json rec{{"name", name},
                     {"data_type", dtype},
                     {"description", text_of(value_or_null(t, "description"), "description")},
                     {"plc_address", name},
                     {"array_dim", 1},
                     {"initial_value", initial_text(value_or_null(t, "initial"))},
                     // Always written: a record without it reads as retentive in the studio.
                     {"retentive", flag_of(value_or_null(t, "retentive"), "retentive")}};
            Json& list = p["tags"];
            list.push_back(std::move(rec));
            // The index holds positions in the list, and the new tag is the last one: with 10 tags
            // before, the size is now 11 and the position 10.
            existing.set(name, list.size() - 1);
            ++added;
            if (dot != std::string::npos) touched.insert(group);
        }
        // The rebuild waits until every tag is in, so a group that gained five members is rebuilt
        // once and with all of them. Plain tags touch no group.
        _rebuild_udts(std::vector<std::string>(touched.begin(), touched.end()));
        // An empty input list also gets here, and is logged as "added 0 tags". With groups the
        // line reads, for example, "added 3 tags in Motor, Tank".
        std::string change = "added " + std::to_string(added) + " tags";
        if (!touched.empty()) change += " in " + py_join(", ", std::vector<std::string>(touched.begin(), touched.end()));
        changes.push_back(std::move(change));
        return "Added " + std::to_string(added) + " tags.";
    });
}

// ---- add_tag_table --------------------------------------------------------------------------

Json Workspace::add_tag_table(const Json& input) {
    // Layout and count are looked up before the snapshot is taken; their values are judged inside,
    // in the numbered order of the steps.
    const Json& layout_value = need(input, "layout");
    const Json& count_value = need(input, "count");
    // Tells an absent key from a present one. A key that holds null counts as given and goes to
    // the converter instead of taking the default, unlike the fields read through value_or_null().
    const auto given = [&](std::string_view key) { return find(input, key); };
    return _all_or_nothing([&] {
        // 1. Whole numbers.
        const std::int64_t count = int_of(count_value, "count");
        // Numbering may start at zero or below; only the count has a lower limit.
        const std::int64_t start = given("start") ? int_of(*given("start"), "start") : 1;
        // A width outside 1..4 is pulled into the range, not refused: 0 becomes 1 and 9 becomes 4.
        // It is a minimum, so with 2 digits row 7 is labelled "07" and row 120 stays "120".
        const std::int64_t digits =
            std::clamp<std::int64_t>(given("digits") ? int_of(*given("digits"), "digits") : 2, 1, 4);
        // 2., 3. Size limits.
        if (count < 1 || count > 200) throw ToolError("count must be 1..200.");
        // The limit looks at the list before this call. Exactly 8000 tags still pass, and the
        // table may then take the project beyond that number.
        if (need(p, "tags").size() > 8000) throw ToolError("The project already has more than 8000 tags.");
        // The count is at least 1 by now, so the sum can only overflow upwards. Start 5 and count
        // 3 give last = 7, both ends included.
        std::int64_t last = 0;
        if (__builtin_add_overflow(start, count - 1, &last)) throw BadInputError("start: number out of range");
        // 4. Rows.
        std::vector<std::pair<std::int64_t, std::string>> rows;
        rows.reserve(static_cast<std::size_t>(count));
        for (std::int64_t n = start; n <= last; ++n) rows.emplace_back(n, row_label(n, digits));
        // 5., 6. Names as they were before the call, and the new records.
        const TagIndex existing = _tags();
        // New tags are gathered here first and join the project only after the whole table has
        // been checked. A UDT definition may be written earlier, which is why the rollback around
        // this lambda is still needed.
        Json records = Json::array();

        // Builds one tag record without storing it. "{n}" in the description becomes the plain
        // number, not the padded label: row 7 of "Station {n}" reads "Station 7" although its name
        // ends in "07".
        const auto mk = [&](const std::string& name, const std::string& dtype, const std::string& desc,
                            std::int64_t n, const Json& initial, bool retentive) {
            try {
                check_tag_name_characters(name);
            } catch (const NameCharacterError& e) {
                throw ToolError(e.what());
            }
            if (existing.contains(name)) throw ToolError("Tag " + name + " already exists.");
            return Json{{"name", name},
                        {"data_type", dtype},
                        {"description", py_replace(desc, "{n}", std::to_string(n))},
                        {"plc_address", name},
                        {"array_dim", 1},
                        {"initial_value", initial_text(initial)},
                        {"retentive", retentive}};
        };
        // Makes sure a type of this name exists with exactly these members: a matching definition
        // is reused, a differing one is refused, and a missing one is appended.
        const auto ensure_udt = [&](const std::string& tname, const brief::UdtMembers& mems, const Json& descs) {
            if (const auto at = _udt_def(tname)) {
                const std::string source = text_of(need(p["logic_udt_defs"][*at], "source"), "source");
                // Everything up to and including the first "STRUCT" (6 characters) is cut off so
                // that the type's header cannot be taken for a member. Without that word the whole
                // source is searched.
                const std::size_t s = source.find("STRUCT");
                const std::string body = s == std::string::npos ? source : source.substr(s + 6);
                static const PyRegex MEMBER(R"((?m)^\s*(\w+)\s*:\s*(\w+))");
                const auto found = MEMBER.findall_groups(body);
                // Equal counts come first and also keep the index into `mems` in range. Members
                // must then agree position by position, so the same members in another order do
                // not match. Names are compared with case and types without: "Run : bool" matches
                // Run/BOOL, "run : BOOL" does not.
                bool same = found.size() == mems.size();
                for (std::size_t i = 0; same && i < found.size(); ++i)
                    same = found[i][0] == mems[i].first && py_upper(found[i][1]) == py_upper(mems[i].second);
                if (!same) throw ToolError("UDT type " + tname + " already exists with other members -- pick a new udt_type.");
                // The existing definition stays as it is, so member descriptions that differ from
                // its own are not stored with the type.
                return;
            }
            // The new id is one above the highest in use, so ids 1, 2 and 5 lead to 6 and gaps are
            // not filled. An empty list starts at 1.
            std::int64_t next = 0;
            for (const Json& d : p["logic_udt_defs"]) next = std::max(next, int_of(need(d, "udt_id"), "udt_id"));
            p["logic_udt_defs"].push_back(Json{{"udt_id", next + 1},
                                               {"name", tname},
                                               {"source", brief::udt_source(tname, mems, descs)},
                                               {"descriptions", descs}});
        };
        // These three fields tie a tag to its type and group instance. Whether "udt_type" is
        // present also decides further down if the group's type still has to be rebuilt.
        const auto stamp = [](Json& rec, const std::string& type, const std::string& group) {
            rec["udt_type"] = type;
            rec["udt_instance"] = group;
            rec["udt_base_address"] = group;
        };

        // Tags of a table are retentive unless the call says otherwise. In the "groups" layout a
        // member's own setting takes precedence over this one.
        const bool call_retentive = given("retentive") ? flag_of(*given("retentive"), "retentive") : true;
        // A layout that is not text becomes "" and so ends in the same refusal as an unknown
        // layout name.
        const std::string layout = layout_value.is_string() ? layout_value.get<std::string>() : std::string();
        const std::string udt_type = given("udt_type") ? text_of(*given("udt_type"), "udt_type") : std::string();
        // Each layout branch fills these in for the shared end of the function: the text for the
        // change log, the array's element type and the binding pattern.
        std::string table;
        std::string elem_type;
        std::string pattern;
        std::string group;  // the "members" layout's one group

        if (layout == "groups") {
            // 7. Numbered groups of one shared type.
            const std::string prefix = given("group_prefix") ? text_of(*given("group_prefix"), "group_prefix") : "";
            // Two kinds of refusal meet here: a non-empty value that is no list, such as a number,
            // is malformed input, while a missing or empty one gets the message that explains what
            // this layout needs.
            const Json& members = value_or_null(input, "members");
            if (!members.is_null() && !members.empty() && !members.is_array())
                throw BadInputError("members must be a list of maps");
            if (!is_identifier(prefix) || !is_truthy(members))
                throw ToolError("layout 'groups' needs group_prefix (identifier) and members [{name, data_type}].");
            for (const auto& row : rows) refuse_st_name(prefix + "_" + row.second, "Group");
            // Filled in the order of `members`, one entry for each, so the loops below can use one
            // index for both lists.
            brief::UdtMembers pairs;
            for (const Json& m : members) {
                if (!m.is_object()) throw BadInputError("each member must be a map");
                const std::string dtype = data_type_of(value_or_null(m, "data_type"), "BOOL", "data_type");
                const std::string name = text_of(value_or_null(m, "name"), "name");
                if (!is_identifier(name) || !is_builder_type(dtype)) {
                    throw ToolError("Bad member " + py_repr(m) + ": name must be an identifier, data_type one of " +
                                    ALLOWED_TYPES_TEXT + ".");
                }
                refuse_st_name(name, "Member");
                pairs.emplace_back(name, dtype);
            }
            // Without a given type name, the prefix "Motor" leads to "MOTOR_UDT".
            const std::string tname = udt_type.empty() ? py_upper(prefix) + "_UDT" : udt_type;
            refuse_st_name(tname, "UDT type");
            Json descs = Json::object();
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const std::string desc = text_of(value_or_null(members[i], "description"), "description");
                // The type's description is shared by all the groups, so no single number fits and
                // "{n}" becomes the letter n: "Station {n} ready" is kept as "Station n ready".
                // The tags themselves get their real number.
                descs[pairs[i].first] = py_replace(desc, "{n}", "n");
            }
            // Settled before any record is made, so a clash with an existing type ends the call
            // here.
            ensure_udt(tname, pairs, descs);
            // Records go group by group with all the members of one together. Three rows of four
            // members make 12 records, and that is the number reported, not the row count.
            for (const auto& [n, label] : rows) {
                const std::string gname = prefix + "_" + label;
                for (std::size_t i = 0; i < pairs.size(); ++i) {
                    const Json& m = members[i];
                    const Json* own = find(m, "retentive");
                    Json rec = mk(gname + "." + pairs[i].first, pairs[i].second,
                                  text_of(value_or_null(m, "description"), "description"), n,
                                  value_or_null(m, "initial"), own ? flag_of(*own, "retentive") : call_retentive);
                    stamp(rec, tname, gname);
                    records.push_back(std::move(rec));
                }
            }
            // A count of at least 1 guarantees a first and a last row. The text reads, for
            // example, "Motor_01..03 (MOTOR_UDT)".
            table = prefix + "_" + rows.front().second + ".." + rows.back().second + " (" + tname + ")";
            elem_type = tname;
            pattern = prefix + "_*";
        } else if (layout == "members") {
            // 8. One group of numbered members.
            group = given("group") ? text_of(*given("group"), "group") : "";
            const std::string mprefix =
                given("member_prefix") ? text_of(*given("member_prefix"), "member_prefix") : "Op";
            if (!is_identifier(group) || !is_identifier(mprefix))
                throw ToolError("layout 'members' needs group and member_prefix (identifiers).");
            refuse_st_name(group, "Group");
            for (const auto& row : rows) refuse_st_name(mprefix + "_" + row.second, "Member");
            if (is_io_group(group)) throw ToolError(group + " is an I/O group (from the brief's I/O list).");
            // The default type is DINT in this layout, whereas members of the "groups" layout and
            // single tags default to BOOL.
            const std::string dtype = data_type_of(value_or_null(input, "data_type"), "DINT", "data_type");
            if (!is_builder_type(dtype)) throw ToolError(std::string("data_type must be one of ") + ALLOWED_TYPES_TEXT + ".");
            // The dot belongs to the compared prefix, so a group "Line" is not mistaken for
            // present because of a tag "Line2.Speed".
            const std::string gdot = group + ".";
            bool exists = false;
            for (const Json& t : need(p, "tags"))
                if (text_of(need(t, "name"), "name").compare(0, gdot.size(), gdot) == 0) {
                    exists = true;
                    break;
                }
            const std::string desc = text_of(value_or_null(input, "description"), "description");
            // One initial value and one description serve every row; only "{n}" makes the
            // descriptions differ.
            const Json& initial = value_or_null(input, "initial");
            for (const auto& [n, label] : rows)
                records.push_back(mk(gdot + mprefix + "_" + label, dtype, desc, n, initial, call_retentive));
            // A type of its own is given only to a group that has no tags yet. If the group
            // exists, udt_type is passed over and the new members go into the group's type through
            // the rebuild below.
            if (!udt_type.empty() && !exists) {
                refuse_st_name(udt_type, "UDT type");
                brief::UdtMembers pairs;
                Json descs = Json::object();
                for (const Json& rec : records) {
                    // Cutting off the group and its dot leaves the member name: "Line.Op_01"
                    // becomes "Op_01". The descriptions already carry their numbers, since each
                    // row is a separate member of the type here.
                    const std::string member = rec["name"].get<std::string>().substr(gdot.size());
                    pairs.emplace_back(member, dtype);
                    descs[member] = rec["description"];
                }
                ensure_udt(udt_type, pairs, descs);
                for (Json& rec : records) stamp(rec, udt_type, group);
            }
            table = gdot + mprefix + "_" + rows.front().second + ".." + rows.back().second;
            elem_type = dtype;
            pattern = gdot + mprefix + "_*";
        } else {
            // 9.
            throw ToolError("layout must be 'groups' or 'members'.");
        }

        // 10., 11. In they go; a members table without its own type joins the group's type.
        const std::size_t added = records.size();
        // Has to be decided before the loop below moves the records out. Records of the "groups"
        // layout are stamped without exception, so only an unstamped members table asks for a
        // rebuild.
        const bool rebuild = layout == "members" && !records.front().contains("udt_type");
        Json& list = p["tags"];
        for (Json& rec : records) list.push_back(std::move(rec));
        // Runs once the new tags are in the project's list, so that the group's rebuilt type can
        // take them in.
        if (rebuild) _rebuild_udt(group);

        // 12., 13.
        changes.push_back("added tag table " + table + ": " + std::to_string(added) + " tags");
        // The hint's array bounds are the plain row numbers, not the padded labels: prefix
        // "Motor", start 1 and count 5 give "ARRAY[1..5] OF MOTOR_UDT" bound to "Motor_*".
        return Json{{"added", added},
                    {"table", table},
                    {"st_hint", "VAR_IN_OUT X : ARRAY[" + std::to_string(start) + ".." + std::to_string(last) +
                                    "] OF " + elem_type + "; END_VAR with bindings {'X': '" + pattern + "'}"}};
    });
}

}  // namespace velquor::ai_builder
