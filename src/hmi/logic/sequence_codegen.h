#pragma once
// The sequence Structured Text generator's vocabulary: its constants and token patterns, and the
// building blocks that render a sequence's conditions, actions and times and collect the tags it
// references. Headless; the naming rules it builds on are in st_name_rules.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"
#include "hmi/logic/st_name_rules.h"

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

// ---- Referenced tags and array groups -------------------------------------------------------

// Base -> ascending element indices of every project tag named "<base>[<digits>]", in the order
// in which each base first occurs. "P[01]" and "P[1]" give the index 1 twice.
ArrayGroups _array_groups_from_tags(const KnownTags& known_tags);
ArrayGroups _array_groups_from_tags(const std::vector<std::string>& tag_names);

}  // namespace velquor::seqgen
