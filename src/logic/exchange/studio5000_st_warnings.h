#pragma once
// The warning lines of the Studio 5000 ST rewriting passes. Users compare these texts with the
// ones in earlier exports and in support notes, so they are kept byte for byte in one place.
// Placeholders in braces are filled by fill_warning.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velquor::studio5000::st_warnings {

inline constexpr std::string_view TIMERS =
    "Routine '{routine}': {n} TON instance(s) ({names}) replaced with manual DINT scan accumulators -- Studio 5000 "
    "rejects TON as a directly declarable tag type unless 'IEC 61131-3 compliant timer/counter instructions' is "
    "enabled project-wide, which this export can't guarantee. Requires the exported task to actually run "
    "periodically at the assumed {scan_ms}ms rate for the accumulated time to be accurate -- see the MainTask's Rate "
    "in the generated L5X.";

inline constexpr std::string_view TIMER_ZERO_PRESET =
    "Routine '{routine}': {n} TON instance(s) with a preset of 0 ({names}) read their Q from a BOOL done tag named "
    "after the timer followed by 'DN', which the rewritten call sets -- comparing the accumulator with a preset of 0 "
    "would read TRUE even while the timer's input is FALSE.";

inline constexpr std::string_view FB_CALLS =
    "Routine '{routine}': {n} FB instance call(s) converted from this app's own 'Inst(Param := Value)' "
    "keyword-argument form to Rockwell's positional Add-On Instruction call syntax (e.g. "
    "'AOI_Name(Instance,Input1,...,Output1,...);') -- confirmed against Logix Designer's own Structured Text "
    "instruction syntax, which takes positional arguments in Parameter order, never a keyword form.";

inline constexpr std::string_view LITERAL_IFS =
    "Routine '{routine}': {n} 'IF (TRUE)'/'IF (FALSE)' block(s) simplified to their unconditional branch -- Studio "
    "5000 rejects a bare TRUE/FALSE literal as an IF condition.";

inline constexpr std::string_view LITERAL_IF_WITH_ELSIF =
    "Routine '{routine}': an 'IF (TRUE)'/'IF (FALSE)' block with an ELSIF branch was left as-is -- which of its "
    "branches run depends on the ELSIF conditions, which this export doesn't rewrite; Studio 5000 will still reject "
    "the bare literal. Simplify by hand.";

inline constexpr std::string_view DOMINANT_LITERAL =
    "Routine '{routine}': an 'AND (FALSE)' or 'OR (TRUE)' was left as-is -- collapsing it correctly needs the full "
    "containing expression's boundary, which this export doesn't attempt to find; Studio 5000 will likely still "
    "reject the bare literal. Simplify by hand.";

inline constexpr std::string_view NEUTRAL_KEPT =
    "Routine '{routine}': {n} 'AND (TRUE)'/'OR (FALSE)' fragment(s) were left as-is because a neighbouring "
    "operator binds tighter -- deleting them would change what the expression means; Studio 5000 will likely still "
    "reject the bare literal. Simplify by hand.";

inline constexpr std::string_view IDENTITIES =
    "Routine '{routine}': {n} 'AND (TRUE)'/'OR (FALSE)' identity fragment(s) removed -- Studio 5000 rejects a bare "
    "TRUE/FALSE literal anywhere in a boolean expression, not just as an IF statement's whole condition.";

inline constexpr std::string_view BOOL_COMPARISONS =
    "Routine '{routine}': {n} BOOL-tag comparison(s) against a numeric literal (e.g. 'Tag = 1') were simplified to a "
    "bare BOOL reference (or 'NOT Tag') -- Studio 5000 rejects comparing a BOOL tag directly against a DINT/INT "
    "literal.";

inline constexpr std::string_view STRING_NOT_SIMPLE =
    "Routine '{routine}': '{stmt}' wasn't in a simple 'X := FUNC(...);' form and couldn't be auto-converted -- "
    "Rockwell's string instructions are statements, not expressions, so this will not compile in Studio 5000 as "
    "exported; convert by hand.";

inline constexpr std::string_view STRING_RTOS =
    "Routine '{routine}': 'REAL_TO_STRING({arg})' was converted to Rockwell's RTOS instruction -- RTOS takes no "
    "format argument at all (Source, Dest only; confirmed against Rockwell's own instruction reference) and always "
    "uses its own fixed internal formatting, which won't exactly match Velquor Studio's own str(float) formatting, so any "
    "code that slices specific character positions out of the result (this routine's DELETE calls do) may need the "
    "position numbers adjusted by hand after checking the actual output in Studio 5000.";

inline constexpr std::string_view STRING_ARG_COUNT =
    "Routine '{routine}': '{stmt}' has an unexpected argument count for {func} and wasn't converted -- this line "
    "will not compile in Studio 5000 as exported; convert it to Rockwell's statement-style instruction syntax by "
    "hand.";

inline constexpr std::string_view TOO_COMPLEX =
    "Routine '{routine}': part of the body was too complex for the Studio 5000 rewriting to scan and was left as "
    "written -- check it by hand before importing.";

inline constexpr std::string_view SCALE_NOT_SIMPLE =
    "Routine '{routine}': '{stmt}' wasn't in a simple 'X := SCALE(...);' form and couldn't be auto-converted -- "
    "Rockwell's real SCL instruction operates on a structured tag instance, not a plain expression, so this will not "
    "compile in Studio 5000 as exported; convert it by hand.";

inline constexpr std::string_view SCALE_ARG_COUNT =
    "Routine '{routine}': '{stmt}' has {n} argument(s), expected 5 (val, inMin, inMax, outMin, outMax) -- not "
    "converted; this will not compile in Studio 5000 as exported, convert it by hand.";

inline constexpr std::string_view LITERAL_ARG =
    "Routine '{routine}': the literal {arg} used directly inside {func}(...) isn't accepted by Studio 5000 (its string "
    "instructions only take a STRING tag for each operand, never a literal) -- hoisted into a new STRING tag '{tag}' "
    "with that text as its initial value.";

inline constexpr std::string_view STRING_LITERALS =
    "Routine '{routine}': {n} STRING literal assignment(s) became COP instructions from a STRING tag that carries the "
    "text as its initial value and {m} tag-to-tag STRING copy/copies became COP instructions -- Studio 5000 doesn't "
    "allow a string literal to be assigned to a STRING tag with ':=' at runtime.";

inline constexpr std::string_view LITERAL_TOO_LONG =
    "Routine '{routine}': the literal '{text}' is longer than the 82 characters a Studio 5000 STRING holds -- its tag "
    "'{tag}' keeps only the first 82; shorten the text in Velquor Studio.";

inline constexpr std::string_view ARRAY_DISPATCH =
    "Routine '{routine}': {n} indirect array-element CASE dispatch(es) collapsed into native Rockwell array indexing "
    "(e.g. 'Group.Member[Idx] := X;') -- Studio 5000 supports a runtime-variable array index directly, unlike this "
    "app's own ST dialect, which avoids it for its own reasons (see sequence_codegen's module docstring). {removed} "
    "now-unused per-element alias tag(s) were removed.";

inline constexpr std::string_view PARSE_REJECTED =
    "Routine '{routine}': Velquor Studio's own ST parser rejects this source ({error}) -- this line will also fail to "
    "compile in Studio 5000. Exported as-is; fix it in Velquor Studio and re-export.";

inline constexpr std::string_view INITIAL_NOT_EXPORTED =
    "Routine '{routine}': initial value of '{name}' ({type}) isn't exported -- set it on the Studio 5000 tag by hand.";

inline constexpr std::string_view TIME_LITERALS =
    "Routine '{routine}': {n} 'T#<n>MS' TIME literal(s) were assigned to or compared against a plain REAL/DINT "
    "variable (a leftover from the now-removed TON usage) -- stripped to bare millisecond integers.";

inline constexpr std::string_view PREFIX_REFERENCES =
    "Routine '{routine}': {n} direct '{prefix}:' tag reference(s) in the source (not routed through var_bindings) "
    "were prefix-stripped in place.";

inline constexpr std::string_view RENAMED_LOCAL =
    "Routine '{routine}': local name '{old}' isn't a legal Studio 5000 tag name (reserved word, "
    "consecutive/trailing underscore, or over 40 characters) -- renamed to '{new}' throughout this routine.";

inline constexpr std::string_view NOT_CONVERTED =
    "Routine '{routine}': couldn't be converted for Studio 5000 ({error}) -- exported as written; check it by hand "
    "before importing.";

// The template with each "{key}" replaced by its value; inserted values are not scanned again.
inline std::string fill_warning(std::string_view tmpl,
                                std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(tmpl.size() + 64);
    std::size_t i = 0;
    while (i < tmpl.size()) {
        if (tmpl[i] == '{') {
            const std::size_t close = tmpl.find('}', i);
            if (close != std::string_view::npos) {
                const std::string_view key = tmpl.substr(i + 1, close - i - 1);
                bool found = false;
                for (const auto& [k, v] : values) {
                    if (k == key) {
                        out += v;
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i = close + 1;
                    continue;
                }
            }
        }
        out += tmpl[i++];
    }
    return out;
}

}  // namespace velquor::studio5000::st_warnings
