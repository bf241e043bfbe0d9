#pragma once
// The sequence Structured Text generator: its constants and token patterns, the building blocks
// that render a sequence's conditions, actions and times and collect the tags it references, and
// generate_st, which puts one whole step-machine routine together. Headless; the naming rules it
// builds on are in st_name_rules.h.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"
#include "logic/st/st_name_rules.h"

namespace velquor::seqgen {

// ---- Constants ------------------------------------------------------------------------------

// Step register value of the Complete state (0 is Idle).
inline constexpr std::int64_t COMPLETE_STEP = 9999;
// Preset of a step's shared timer when it has no time-out: 24 hours in milliseconds.
inline constexpr std::int64_t LARGE_PT_MS = 86400000;

// A tag name: identifier, optional ":" and a second identifier, then "." members. No groups.
inline constexpr std::string_view TAG_NAME_ALT =
    "[A-Za-z_][A-Za-z0-9_]*(?::[A-Za-z_][A-Za-z0-9_]*)?(?:\\.[A-Za-z_][A-Za-z0-9_]*)*";
inline constexpr std::string_view RAW_IDENT_ALT = TAG_NAME_ALT;

// The compiled patterns, built once on first use. \d, \s and \w match ASCII only, so that what
// counts as a digit, blank or letter is the same as for the ST lexer; LITERAL_RE alone ignores
// letter case (ASCII only too). Python's re syntax and semantics.
const PyRegex& LITERAL_RE();        // ^(TRUE|FALSE|-?\d+(\.\d+)?|T#\w+|'.*')$
const PyRegex& ARRAY_ELEMENT_RE();  // ^(.+)\[(\d+)\]$
const PyRegex& INDIRECT_RE();       // ^(.+?)\s*\[\s*(<tag name>)\s*\]$
const PyRegex& RAW_TOKEN_RE();      // (?P<indirect>...)|(?P<plain>...)
const PyRegex& RAW_MASTER_RE();     // (?P<write_lhs>...)\s*:=\s*(?P<write_rhs>[^;]*);|indirect|plain

// The pattern texts, exactly as compiled (the regular-expression flags are REGEX_FLAGS, plus
// IGNORECASE for the literal pattern).
extern const std::string LITERAL_PATTERN;
extern const std::string IDENT_PATTERN;
extern const std::string ARRAY_ELEMENT_PATTERN;
extern const std::string INDIRECT_PATTERN;
extern const std::string RAW_TOKEN_PATTERN;
extern const std::string RAW_MASTER_PATTERN;
extern const unsigned REGEX_FLAGS;

// Data type -> the ST value an indirect read yields when its index selects no element.
extern const std::vector<std::pair<std::string_view, std::string_view>> TYPE_DEFAULTS;
// The TYPE_DEFAULTS entry of `dtype`, "FALSE" for a type without one (SINT, UDTs).
std::string_view type_default(std::string_view dtype);

// One token of free-form ST as RAW_TOKEN_RE scans it: kind "indirect" or "plain", its text, and
// its position in code points from the start of the text (for editors that mark tokens).
struct RawToken {
    std::string kind;
    std::string text;
    std::size_t pos = 0;
    bool operator==(const RawToken&) const = default;
};
// Every token, left to right, non-overlapping. Throws RegexLimitError for a text too complex
// to scan.
std::vector<RawToken> raw_tokens(std::string_view text);

// An error of the generator itself; its message is shown to the user as it is.
class SequenceCodegenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The list under `key` of a record: empty when absent or null; std::invalid_argument naming the
// key when it holds anything but a list.
const Json& field_list(const Json& record, const char* key);

// ---- Conditions and actions -----------------------------------------------------------------
// Every operand is resolved through _resolve_read, so group reads add scratch variables to
// `temp_alloc` and dispatches to the returned preamble.

// Why a structured condition row cannot become an expression (empty, no left tag, an operator
// with nothing on its right, a right side without operator); empty for a row that can, and for
// every free-form row. The step editors mark such rows with it, and the generator refuses them.
std::string term_row_problem(const Json& term);
// One condition row as "(<expr>)": its raw_st substituted when not blank (raw_condition), else
// "(<tag1> <opr> <tag2>)". Throws std::invalid_argument with term_row_problem's reason.
Rendered _term_expr(const Json& term, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                    const KnownTags& known_tags, TempAllocator& temp_alloc);
// The rows joined by their join words (AND when absent or blank); "TRUE" for no rows.
Rendered _terms_to_expr(const Json& terms, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                        const KnownTags& known_tags, TempAllocator& temp_alloc);
// One action row as statement lines, preamble first: its raw_st substituted (";" added at the
// very end when missing), a write dispatch for a group target, else "<tag1> := <tag2>;".
Lines _action_stmt_lines(const Json& row, const LocalNameMap& local_map, const ArrayGroups& array_groups,
                         const KnownTags& known_tags, TempAllocator& temp_alloc);
// Every row's lines, each behind `indent`.
Lines _action_lines(const Json& rows, std::string_view indent, const LocalNameMap& local_map,
                    const ArrayGroups& array_groups, const KnownTags& known_tags, TempAllocator& temp_alloc);

// ---- Step time presets ----------------------------------------------------------------------

// (true, "(<local of the tag> * 1000)") when the step names a tag under `tag_field`, else
// (false, "T#<ms>MS") from its seconds under `secs_field`.
std::pair<bool, std::string> _ms_literal_or_expr(const Json& step, const char* secs_field, const char* tag_field,
                                                 const LocalNameMap& local_map);
// The shared timer's preset of a step with fixed times: the larger of time and time-out when it
// has a time-out (above 0, with a target step), else the larger of time and LARGE_PT_MS.
std::int64_t _effective_pt_ms(const Json& step);

// ---- Referenced tags and array groups -------------------------------------------------------

// Base -> ascending element indices of every project tag named "<base>[<digits>]", in the order
// in which each base first occurs. "P[01]" and "P[1]" give the index 1 twice.
ArrayGroups _array_groups_from_tags(const KnownTags& known_tags);
ArrayGroups _array_groups_from_tags(const std::vector<std::string>& tag_names);
// Name -> "data_type" of a project tag list (records without a text name are left out; a later
// record of a name wins). A record without a "data_type" key gives `missing_type`.
KnownTags known_tags_from_tag_list(const Json& tags, std::string_view missing_type = {});

// The distinct tag names a sequence uses, trimmed, in order of first use: start condition, each
// step (time tag, time-out tag, transitions, actions), then the override triggers. Literals,
// reserved words and the routine's own variables (`internal_names`, also as the first part of a
// dotted name) are left out; an indirect reference lists its index tag and every element of its
// group instead of itself. In free-form ST, quoted texts, comments, typed literals (T#5S, 16#FF)
// and calls of standard functions are skipped. An indirect reference into a group the project
// does not have throws SequenceCodegenError.
std::vector<std::string> _collect_referenced_tags(const Json& sequence, const NameSet& internal_names,
                                                  const ArrayGroups& array_groups);

// ---- Step overrides -------------------------------------------------------------------------

// The overrides with a destination step (0 included) and a non-empty trigger, in configured
// order: the records themselves.
std::vector<const Json*> _valid_overrides(const Json& sequence);
// "<prefix>_Ovr<k>_Active" with k the position of the first valid override equal in content to
// `ovr`; "" when none is.
std::string override_active_var(const Json& sequence, const Json& ovr);
// Any mode but "continuous" fires once per rising trigger.
bool is_one_time_override(const Json& ovr);

// ---- The step machine ----------------------------------------------------------------------

// One generated sequence routine: its source ("\n" line ends, final "\n") and its bindings from
// local name to project tag, in declaration order.
struct GeneratedRoutine {
    std::string source;
    Json var_bindings;
};

// The sequence as one CASE step machine over "<prefix>_Step": declarations, description texts,
// the override block, the CASE and the step outputs. Pure and byte-deterministic. `known_tags`
// is the whole project's tag list (its "Base[N]" names make the array groups). Throws
// SequenceCodegenError, naming the step and the field, for a sequence it cannot express: no
// steps, a step number that is missing, not whole, negative, 0 (Idle), 9999 (Complete) or used
// twice, a target that is no step number, or a row the building blocks refuse.
GeneratedRoutine generate_st(const Json& sequence, const KnownTags& known_tags = {});
// The same with the array groups of `known_tags` (_array_groups_from_tags) made once by a caller
// that generates many sequences over one tag list.
GeneratedRoutine generate_st(const Json& sequence, const KnownTags& known_tags, const ArrayGroups& array_groups);

}  // namespace velquor::seqgen
