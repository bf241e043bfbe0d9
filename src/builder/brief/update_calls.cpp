// Main's scan order merged as a list of calls instead of one text.
#include <algorithm>

#include "core/py_text.h"
#include "builder/brief/core.h"
#include "builder/brief/update.h"

namespace velquor::brief {

namespace {

// Merges the scan order in Main as a list of call names, so that calls added by the user and by
// the brief can both survive. The names are read from the three source texts, the brief's
// additions and removals are applied to the project's order, and the text is then written anew
// from the project's comments and the resulting list. That rewrite happens only if a line-by-line
// check finds nothing in the project's text that it would lose; otherwise the text stays and a
// differing list becomes a conflict. A project without a Main in one of the versions is left
// alone.
bool truthy(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<std::int64_t>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return false;
}

template <class J>
J* main_of(J& p) {
    if (!p.is_object()) return nullptr;
    const auto it = p.find("logic_routines");
    if (it == p.end() || !it->is_array()) return nullptr;
    // The first flagged routine wins. The flag is read by truthiness, so 1 or any non-empty text,
    // even "false", marks a Main. The pointer leads into p and does not outlive a change to its
    // routine list.
    for (auto& r : *it)
        if (r.is_object() && r.contains("is_main") && truthy(r["is_main"])) return &r;
    return nullptr;
}

const std::string& source_of(const Json& routine) {
    const Json& src = required_key(routine, "source");
    if (!src.is_string()) throw BriefTypeError("the Main routine's source is not text");
    return src.get_ref<const std::string&>();
}

// Keeps scan order and repeated names; the whole text is searched, so a call split over two lines
// is found here too.
std::vector<std::string> call_list(const std::string& text) {
    std::vector<std::string> names;
    for (const PyMatch& m : _CALL_RE().finditer(text)) names.push_back(m.str(1));
    return names;
}

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_comment(std::string_view line) {
    const std::string_view s = py_strip(line);
    // The length test keeps "(*)" out, where the opening and closing marks would share one star.
    return py_startswith(s, "//") || (py_startswith(s, "(*") && py_endswith(s, "*)") && s.size() >= 4);
}

// A Main text that the call rebuild may rewrite without changing what it does: LF or CR LF line
// ends only, and nothing but blank lines, one-line comments and one-line calls. Anything else
// (an IF around a call, a statement, a call over two lines) would be moved or lost.
bool rebuild_is_safe(const std::string& text) {
    // Lines are matched one at a time on purpose: "CALL" and "X;" on two lines match in the whole
    // text but not singly, so such a text is refused.
    for (const std::string_view piece : py_splitlines(text, true)) {
        const std::vector<std::string_view> bare = py_splitlines(piece);
        const std::string_view line = bare.empty() ? std::string_view() : bare.front();
        // What remains after the bare line is its line end: "\r\n" for "CALL A;\r\n", and empty
        // for a last line without one.
        const std::string_view brk = piece.substr(line.size());
        if (brk != "" && brk != "\n" && brk != "\r\n") return false;
        if (py_strip(line).empty() || is_comment(line) || _CALL_RE().match(line)) continue;
        return false;
    }
    return true;
}

// Conflicts are found and dropped by comparing this whole text, so its spelling must match the
// entries in the list, as in ".logic_routines[(1,)].source" for routine 1.
std::string conflict_of(const Json& routine) {
    return ".logic_routines[(" + required_key(routine, "routine_id").dump() + ",)].source";
}

}  // namespace

const PyRegex& _CALL_RE() {
    // Group 1 is the name that call_list reads. A call with a comment behind it, "CALL A; // x",
    // does not match and so keeps the project's text from being rebuilt.
    static const PyRegex re(R"((?m)^\s*CALL\s+(\w+)\s*;\s*$)");
    return re;
}

const Json* _main(const Json& p) { return main_of(p); }
Json* _main(Json& p) { return main_of(p); }

std::vector<std::string> _merge_main_calls(const Json& base, const Json& theirs, const Json& mine, Json& merged,
                                           std::vector<std::string>& conflicts) {
    const Json* base_main = _main(base);
    const Json* their_main = _main(theirs);
    const Json* my_main = _main(mine);
    Json* merged_main = _main(merged);
    if (base_main == nullptr || their_main == nullptr || my_main == nullptr || merged_main == nullptr) return {};

    const std::vector<std::string> base_list = call_list(source_of(*base_main));
    const std::string& their_text = source_of(*their_main);
    const std::vector<std::string> project_list = call_list(their_text);
    const std::vector<std::string> brief_list = call_list(source_of(*my_main));

    std::vector<std::string> calls;
    // Only a call that the last revision had and the new one lacks is dropped; the user's own
    // calls and order stay.
    for (const std::string& name : project_list)
        if (!(holds(base_list, name) && !holds(brief_list, name))) calls.push_back(name);
    for (std::size_t i = 0; i < brief_list.size(); ++i) {
        const std::string& name = brief_list[i];
        // A name already in base is skipped even if the project lacks it, so a call that the user
        // removed does not come back.
        if (holds(base_list, name) || holds(calls, name)) continue;
        auto at = calls.begin();
        // A new call goes behind its nearest predecessor in the brief that the list holds, or to
        // the front if there is none. With base A, B, project A, U, B and brief A, C, B, the
        // result is A, C, U, B.
        for (std::size_t j = i; j-- > 0;) {
            const auto found = std::find(calls.begin(), calls.end(), brief_list[j]);
            if (found != calls.end()) {
                at = found + 1;
                break;
            }
        }
        calls.insert(at, name);
    }

    if (!rebuild_is_safe(their_text)) {
        // The project's Main has structure the list rebuild would flatten: it stays as the user
        // wrote it, and a change of the call list is left to the user as a conflict.
        (*merged_main)["source"] = their_text;
        if (calls != project_list) {
            const std::string conflict = conflict_of(*merged_main);
            if (!holds(conflicts, conflict)) conflicts.push_back(conflict);
        }
        return {};
    }

    // After the check above, the lines that are neither blank nor calls are comments. They gather
    // above the calls, so "// a", CALL A, "// b", CALL B becomes both comments followed by both
    // calls.
    std::string head;
    for (const std::string_view line : py_splitlines(their_text)) {
        if (py_strip(line).empty() || _CALL_RE().match(line)) continue;
        if (!head.empty()) head += '\n';
        head += line;
    }
    std::string text = head.empty() ? std::string() : head + '\n';
    for (const std::string& name : calls) text += "CALL " + name + ";\n";
    (*merged_main)["source"] = std::move(text);

    if (!conflicts.empty()) {
        const std::string conflict = conflict_of(*merged_main);
        // The rebuilt list already combines both sides, so the text conflict of Main has nothing
        // left to settle.
        conflicts.erase(std::remove(conflicts.begin(), conflicts.end(), conflict), conflicts.end());
    }

    // Compared with the project's list, not the base, so a call that the user had already added
    // gives no line.
    std::vector<std::string> lines;
    for (const std::string& name : calls)
        if (!holds(project_list, name)) lines.push_back("Main: CALL " + name + " added");
    for (const std::string& name : project_list)
        if (!holds(calls, name)) lines.push_back("Main: CALL " + name + " removed");
    return lines;
}

}  // namespace velquor::brief
