/*
 * Works on routine records held as JSON and on the CALL statements in their ST source text. One
 * matcher, call_at, decides what counts as a call; the searches, the removals and the renaming all
 * go through it, so they agree on spacing and on where a name ends. Functions that touch Main
 * first find it by its is_main value and then read or replace its "source" text. Nothing is
 * parsed: the text is scanned for "CALL", and text outside the matched statements is copied
 * through.
 */
#include "logic/st/routine_calls.h"

#include <set>
#include <vector>

#include "logic/st/system_routines.h"

namespace velquor {

namespace {

// Bytes of non-ASCII letters count as word characters, as the ST front end reads them.
bool is_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool is_space_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Lets is_main be something other than a JSON boolean: 1 or a non-empty string counts as true,
// while 0, "", null and an empty array or object count as false.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}


// A "CALL <name> ;" statement starting at `pos`: returns its end, or npos.
std::size_t call_at(std::string_view s, std::size_t pos, std::string_view name) {
    // "CALL  Pump ;" at 0 runs so: the blanks end at 6, the name at 10, the semicolon stands at
    // 11, and 12 is returned.
    if (s.compare(pos, 4, "CALL") != 0) return std::string_view::npos;
    // Keeps the tail of a longer identifier, such as "XCALL Pump;", from matching.
    if (pos > 0 && is_word_byte(static_cast<unsigned char>(s[pos - 1]))) return std::string_view::npos;
    std::size_t i = pos + 4;
    const std::size_t ws = i;
    while (i < s.size() && is_space_byte(static_cast<unsigned char>(s[i]))) ++i;
    // At least one white space byte must part CALL from the name, so "CALLPump;" is no call.
    if (i == ws) return std::string_view::npos;
    if (s.compare(i, name.size(), name) != 0) return std::string_view::npos;
    i += name.size();
    while (i < s.size() && is_space_byte(static_cast<unsigned char>(s[i]))) ++i;
    // Requiring the semicolon also ends the name: looking for "Pump" in "CALL Pump2;" stops at the
    // "2" and fails.
    if (i >= s.size() || s[i] != ';') return std::string_view::npos;
    return i + 1;
}

}  // namespace

// The record is not in the list yet, so a second call before it is appended hands out the same id
// and name again.
Json new_routine_record(Json& routines) {
    const long long id = smallest_free_id(routines, "routine_id");
    Json record = Json::object();
    record["routine_id"] = id;
    record["name"] = "Routine" + std::to_string(id);
    record["is_main"] = find_main_routine(routines) == nullptr;
    record["enabled"] = true;
    record["source"] = _DEFAULT_ROUTINE_SOURCE;
    record["var_bindings"] = Json::object();
    return record;
}

// The pointer leads into the list itself, so callers edit Main in place through it; do not keep it
// while records are added or removed.
Json* find_main_routine(Json& routines) {
    if (!routines.is_array()) return nullptr;
    for (Json& r : routines) {
        if (!r.is_object()) continue;
        const auto it = r.find("is_main");
        if (it != r.end() && truthy(*it)) return &r;
    }
    return nullptr;
}

std::set<std::string> record_names(const Json& records) {
    std::set<std::string> names;
    if (records.is_array())
        for (const Json& r : records) names.insert(json_text(r, "name"));
    return names;
}

long long smallest_free_id(const Json& records, std::string_view key) {
    std::set<long long> used;
    if (records.is_array()) {
        for (const Json& r : records) {
            if (!r.is_object()) continue;
            const auto it = r.find(key);
            if (it != r.end() && it->is_number_integer()) used.insert(it->get<long long>());
        }
    }
    // Counting starts at 1, so ids of zero or below never matter: with 1, 2 and 4 in use the
    // result is 3, and an empty list gives 1.
    long long id = 1;
    while (used.count(id)) ++id;
    return id;
}

std::string routine_runs_text(const Json& routine) {
    const std::string role = json_text(routine, "system_role");
    // The role is looked at before is_main, so a record that has both shows the role's label.
    for (const SystemRoutine& sys : SYSTEM_ROUTINES)
        if (role == sys.role) return sys.label;
    if (routine.is_object()) {
        const auto it = routine.find("is_main");
        if (it != routine.end() && truthy(*it)) return "Every scan (Main)";
    }
    return {};
}

bool source_calls_routine(std::string_view source, std::string_view routine_name) {
    for (std::size_t pos = source.find("CALL"); pos != std::string_view::npos; pos = source.find("CALL", pos + 1))
        if (call_at(source, pos, routine_name) != std::string_view::npos) return true;
    return false;
}

bool add_call_to_main(Json& routines, const std::string& routine_name) {
    Json* main = find_main_routine(routines);
    if (!main) return false;
    // Main must not get a call to itself.
    if (json_text(*main, "name") == routine_name) return false;
    for (const Json& r : routines)
        if (!json_text(r, "system_role").empty() && json_text(r, "name") == routine_name) return false;
    std::string source = json_text(*main, "source");
    if (source_calls_routine(source, routine_name)) return false;
    const std::string line = "CALL " + routine_name + ";";
    // Trailing white space is cut first, so the call follows the last text directly: "A;\n\n"
    // becomes "A;\nCALL Pump;\n". A source of nothing but white space becomes the call line alone.
    std::size_t end = source.size();
    while (end > 0 && is_space_byte(static_cast<unsigned char>(source[end - 1]))) --end;
    if (end == 0) {
        (*main)["source"] = line + "\n";
    } else {
        source.resize(end);
        (*main)["source"] = source + "\n" + line + "\n";
    }
    return true;
}

namespace {

// The [start, end) spans of the CALL statements of `name` on one line, outside a line comment.
std::vector<std::pair<std::size_t, std::size_t>> calls_on_line(std::string_view line, std::string_view name) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Without a comment this is npos, which is larger than any position, so the comparisons below
    // then let every call through.
    const std::size_t comment = line.find("//");
    std::size_t pos = line.find("CALL");
    while (pos != std::string_view::npos && pos < comment) {
        const std::size_t end = call_at(line, pos, name);
        // Equality is allowed because end is one past the semicolon: in "CALL A;//x" both are 7.
        if (end != std::string_view::npos && end <= comment) {
            spans.emplace_back(pos, end);
            pos = line.find("CALL", end);
        } else {
            pos = line.find("CALL", pos + 1);
        }
    }
    return spans;
}

// Counting and removing share this walk, so the count always matches what a removal would take
// out. Main's source is rebuilt line by line, each line without its matched spans.
int edit_main_calls(Json& routines, const std::string& routine_name, bool remove) {
    Json* main = find_main_routine(routines);
    if (!main || routine_name.empty()) return 0;
    const std::string source = json_text(*main, "source");
    std::string out;
    int count = 0;
    std::size_t start = 0;
    // The bound is inclusive so that the empty piece after a final newline is visited as the last
    // line; it adds no newline, and the text's ending is kept.
    while (start <= source.size()) {
        std::size_t nl = source.find('\n', start);
        const bool last = nl == std::string::npos;
        if (last) nl = source.size();
        std::string_view line(source.data() + start, nl - start);
        const auto spans = calls_on_line(line, routine_name);
        count += static_cast<int>(spans.size());
        if (spans.empty()) {
            out.append(line);
            if (!last) out += '\n';
        } else {
            std::string kept;
            std::size_t at = 0;
            for (const auto& [s, e] : spans) {
                kept.append(line.substr(at, s - at));
                at = e;
            }
            kept.append(line.substr(at));
            // Only lines that lost a call get here, so lines that were blank before stay. A
            // leftover "\r" counts as blank, while "CALL A; // note" keeps its comment.
            bool blank = true;
            for (char c : kept)
                if (!is_space_byte(static_cast<unsigned char>(c))) blank = false;
            if (!blank) {
                out += kept;
                if (!last) out += '\n';
            }
        }
        if (last) break;
        start = nl + 1;
    }
    // With no match, or when only counting, the record is left untouched.
    if (remove && count > 0) (*main)["source"] = out;
    return count;
}

}  // namespace

int count_calls_in_main(Json& routines, const std::string& routine_name) {
    return edit_main_calls(routines, routine_name, false);
}

int remove_calls_from_main(Json& routines, const std::string& routine_name) {
    return edit_main_calls(routines, routine_name, true);
}

// Text from copied onward has not been written to out yet, and line is the start of the line being
// looked at. For "  CALL A;\r\nx" the call ends at 9, the line end moves that to 11, and only "x"
// is left.
std::string remove_call_lines(std::string_view source, std::string_view routine_name) {
    constexpr auto npos = std::string_view::npos;
    std::string out;
    std::size_t copied = 0;
    std::size_t line = 0;
    while (line <= source.size()) {
        std::size_t i = line;
        while (i < source.size() && (source[i] == ' ' || source[i] == '\t')) ++i;
        std::size_t end = call_at(source, i, routine_name);
        if (end == npos) {
            const std::size_t nl = source.find('\n', line);
            if (nl == npos) break;
            line = nl + 1;
            continue;
        }
        while (end < source.size() && (source[end] == ' ' || source[end] == '\t')) ++end;
        if (end < source.size() && source[end] == '\r') ++end;
        if (end < source.size() && source[end] == '\n') ++end;
        out.append(source.substr(copied, line - copied));
        copied = end;
        // A call whose line end went with it leaves the next line's start here.
        if (end > 0 && source[end - 1] == '\n') {
            line = end;
            continue;
        }
        // Other text follows the call on its line; it stays, and the search goes on at the next
        // line.
        const std::size_t nl = source.find('\n', end);
        if (nl == npos) break;
        line = nl + 1;
    }
    out.append(source.substr(copied));
    return out;
}

std::string rename_calls(std::string_view source, std::string_view old_name, std::string_view new_name) {
    std::string out;
    std::size_t copied = 0;
    // The loop step searches from pos itself, so each path through the body must move pos forward:
    // by one after a miss, to the statement's end after a match. The new name is thus never
    // scanned again.
    for (std::size_t pos = source.find("CALL"); pos != std::string_view::npos; pos = source.find("CALL", pos)) {
        const std::size_t end = call_at(source, pos, old_name);
        if (end == std::string_view::npos) {
            ++pos;
            continue;
        }
        out.append(source.substr(copied, pos - copied));
        out.append("CALL ").append(new_name).append(";");
        copied = pos = end;
    }
    out.append(source.substr(copied));
    return out;
}

}  // namespace velquor
