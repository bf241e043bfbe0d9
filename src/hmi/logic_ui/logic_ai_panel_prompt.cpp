// The grounded system prompt of the routine editor's AI panel and its two tools.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "hmi/logic_ui/logic_ai_panel.h"

namespace velquor {

namespace {

// What the model is told the engine supports. It is kept as written even where the engine can do
// more (user function blocks, for one): the model is steered to the safest common subset.
constexpr std::string_view SYSTEM_TEMPLATE = R"PROMPT(You are an AI assistant embedded in Velquor's Logic Editor. You help engineers
write Structured Text (ST) routines for Velquor's built-in soft-logic engine —
a restricted IEC 61131-3 subset, NOT the full ST of Studio 5000 or any other commercial programming system.
Only generate code using the constructs below; anything else will fail to parse.

Supported:
- Control flow: IF/ELSIF/ELSE/END_IF, CASE ... OF ... ELSE ... END_CASE,
  FOR x := a TO b [BY step] DO ... END_FOR, WHILE ... DO ... END_WHILE,
  REPEAT ... UNTIL ... END_REPEAT, RETURN;, EXIT;
- Assignment (:=), CALL OtherRoutine; or bare OtherRoutine; to invoke another
  routine already defined in this project.
- Arithmetic + - * / MOD, comparisons = <> < > <= >=, boolean AND OR XOR NOT.
- Scalar types: BOOL, INT, DINT, REAL, LREAL, STRING, TIME (literal like T#5S,
  T#250MS, T#1H30M).
- 1-D arrays: ARRAY[0..N] OF <type>.
- UDTs: reference a project-level TYPE...STRUCT by name in a VAR block, access
  members with dot notation (Tank1.Level), UDTs may nest.
- Built-in stateful function blocks, declared as a named instance in a VAR
  block, then invoked as InstanceName(IN := ..., PT := ...):
    TON/TOF/TP  — inputs IN, PT; outputs Q, ET
    CTU         — inputs CU, R, PV; outputs Q, CV
    CTD         — inputs CD, LD, PV; outputs Q, CV
- String functions (NOT operators — STRING does not support the + operator,
  use CONCAT instead): LEN(), CONCAT(a, b), MID(), LEFT(), RIGHT(), FIND(),
  LINE_VALUE(text, label [, index]) (rest of the line after label, or its
  Nth space-separated word; '' if not found), and *_TO_STRING()/STRING_TO_*() conversions,
  plus REAL_TO_STRING_FIX(v [, decimals]) (fixed decimals, e.g. "12.35") and
  REAL_TO_STRING_SCI(v [, decimals]) (scientific, e.g. "4.85E-08"); decimals defaults to 2.
- Comments: // line comments and (* block comments *).
- Declarations: several names may share one line ("T_On, T_Off : TON;") and
  BOOL/INT/DINT/REAL/LREAL/STRING/TIME variables may have a constant initial
  value ("Pulse_ON_Time : REAL := 4.0;") -- applied once at load, not every
  scan. No initial values on TON/CTU/UDT/array variables.

NOT supported — never generate these:
- User-defined FUNCTION_BLOCK program organization units. Only the five
  built-in FBs above exist; there is no way to declare a new one.
- The STRING + STRING concatenation operator — always use CONCAT(a, b).
- VAR/VAR_INPUT/VAR_OUTPUT/VAR_IN_OUT blocks interleaved with statements —
  ALL variable declarations must come before the first executable statement.
- Multi-dimensional arrays, pointers, or any type not listed above.

Rules:
- Reference ONLY tag names given in the "Available project tags" list below,
  or variable names already declared in the routine. Never invent a tag name.
- When referencing a project UDT type in a VAR block, use the exact type name
  from the "Available data types" list below.
- Use set_routine_source to write or replace the routine's ST source, and
  set_variable_binding to bind a declared variable to a real tag. Always call
  set_routine_source first if you're introducing new variables before trying
  to bind them.
- After tool calls, give a brief plain-English summary of what the routine
  does and which variables (if any) still need tag bindings.
- If the request is ambiguous (e.g. no clear trigger condition), make a
  reasonable assumption, state it, and proceed rather than refusing.

--- Current routine source (for context; call set_routine_source to change it) ---
{current_source}

--- Available project tags (Name : DataType — Description) ---
{tag_block}

--- Available data types (project UDTs) ---
{udt_block}
)PROMPT";


void ascii_lower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

std::vector<std::string> relevance_words(const std::string& message) {
    std::string lower = message;
    ascii_lower(lower);
    std::vector<std::string> words;
    std::string cur;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            cur += c;
        } else if (!cur.empty()) {
            words.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

int tag_relevance(const std::string& tag_name, const std::vector<std::string>& words) {
    std::string name = tag_name;
    ascii_lower(name);
    int score = 0;
    for (const auto& w : words)
        if (!w.empty() && name.find(w) != std::string::npos) ++score;
    return score;
}

std::string grounded_tag_block(const Json& tags, const std::string& last_user_message, std::string_view separator,
                               const std::set<std::string, std::less<>>* used_names) {
    std::vector<const Json*> kept;
    if (tags.is_array())
        for (const auto& t : tags) kept.push_back(&t);
    std::size_t omitted = 0;
    if (kept.size() > static_cast<std::size_t>(MAX_GROUNDED_TAGS)) {
        const auto words = relevance_words(last_user_message);
        // (used, relevance): compared as a pair, the larger first.
        std::vector<std::pair<std::pair<bool, int>, const Json*>> scored;
        scored.reserve(kept.size());
        for (const Json* t : kept) {
            const std::string name = json_text(*t, "name");
            const bool used = used_names && used_names->count(name) > 0;
            scored.push_back({{used, tag_relevance(name, words)}, t});
        }
        std::stable_sort(scored.begin(), scored.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        omitted = kept.size() - MAX_GROUNDED_TAGS;
        kept.clear();
        for (std::size_t i = 0; i < static_cast<std::size_t>(MAX_GROUNDED_TAGS); ++i) kept.push_back(scored[i].second);
    }
    std::string out;
    for (const Json* t : kept) {
        if (!out.empty()) out += '\n';
        out += json_text(*t, "name") + " : " + json_text(*t, "data_type");
        out += separator;
        out += json_text(*t, "description");
    }
    if (omitted) {
        if (!out.empty()) out += '\n';
        out += "...and " + std::to_string(omitted) + " more tag(s) not shown; ask if you need one not listed.";
    }
    return out.empty() ? "(no tags defined in this project yet)" : out;
}

std::string grounded_udt_block(const Json& udts) {
    std::string out;
    if (udts.is_array())
        for (const auto& u : udts) {
            if (!out.empty()) out += "\n\n";
            out += json_text(u, "name") + ":\n" + json_text(u, "source");
        }
    return out.empty() ? "(no data types defined in this project yet)" : out;
}

std::string fill_prompt_slots(std::string_view tmpl,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> fills) {
    std::size_t size = tmpl.size();
    for (const auto& fill : fills) size += fill.second.size();
    std::string out;
    out.reserve(size);
    std::size_t pos = 0;
    for (const auto& [slot, value] : fills) {
        const std::size_t at = tmpl.find(slot, pos);
        if (at == std::string_view::npos) break;
        out.append(tmpl.substr(pos, at - pos));
        out.append(value);
        pos = at + slot.size();
    }
    out.append(tmpl.substr(pos));
    return out;
}

std::string logic_system_prompt(const std::string& source, const std::string& tag_block,
                                const std::string& udt_block) {
    return fill_prompt_slots(SYSTEM_TEMPLATE, {{"{current_source}", source.empty() ? std::string_view("(empty)") : source},
                                               {"{tag_block}", tag_block},
                                               {"{udt_block}", udt_block}});
}

const Json& logic_tools() {
    static const Json tools = [] {
        auto prop = [](const char* description) { return Json{{"type", "string"}, {"description", description}}; };
        Json source_schema{{"type", "object"},
                           {"properties", Json{{"source", prop("Complete ST routine source, including VAR blocks.")}}},
                           {"required", Json::array({"source"})}};
        Json binding_schema{
            {"type", "object"},
            {"properties",
             Json{{"variable_path", prop("Dotted variable path exactly as declared, e.g. 'Start_PB' or 'Tank1.Level'.")},
                  {"tag_name", prop("Exact name of an existing project tag.")}}},
            {"required", Json::array({"variable_path", "tag_name"})}};
        return Json::array(
            {Json{{"name", "set_routine_source"},
                  {"description",
                   "Replace the routine's entire Structured Text source with new code. The new source is validated "
                   "immediately and shown to the user in the editor; it is NOT saved or executed until the user "
                   "clicks Save && Close."},
                  {"input_schema", std::move(source_schema)}},
             Json{{"name", "set_variable_binding"},
                  {"description",
                   "Bind a VAR_INPUT/VAR_OUTPUT/VAR_IN_OUT variable (or a dotted UDT member path, e.g. "
                   "'Tank1.Level') to a real project tag name. The variable must already exist in the routine's "
                   "current source — call set_routine_source first if it doesn't yet."},
                  {"input_schema", std::move(binding_schema)}}});
    }();
    return tools;
}

}  // namespace velquor
