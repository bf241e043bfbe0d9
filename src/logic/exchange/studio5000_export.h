#pragma once
// The building blocks of the Studio 5000 L5X export: names and escaping, the tag namespace and
// UDT inference, DataType and tag elements, add-on instructions, function-block instance
// discovery and alias targets, ST and ladder routine elements. Everything is a pure function of
// its arguments (only the timestamp reads a clock); the builders never throw for questionable
// project content, they resolve it and append a warning text to the caller's list.
//
// The document is written as text: every builder returns its element(s) with LF line breaks and
// no line break after the last line. Values written into attributes go through
// _xml_attr_escape, element text through _xml_escape, free text through _cdata.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"
#include "logic/st/st_ast.h"

namespace velquor::studio5000 {

// ---- Shared records ------------------------------------------------------------------------------

// The result of a PLC-tool export: the file written and the warnings in the order they arose.
struct ExportResult {
    std::string path;
    std::vector<std::string> warnings;
    bool operator==(const ExportResult&) const = default;
};

// An insertion-ordered map with text keys: the first insertion fixes an entry's position, a later
// assignment changes only its value. Lookups go through a hash index.
template <class V>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    // The value under `key`, inserted (default-made, at the end) when the key is new.
    V& operator[](std::string_view key) {
        if (V* v = find(key)) return *v;
        _index.emplace(std::string(key), _entries.size());
        _entries.emplace_back(std::string(key), V{});
        return _entries.back().second;
    }
    void insert_or_assign(std::string_view key, V value) { (*this)[key] = std::move(value); }
    const V* find(std::string_view key) const {
        const auto it = _index.find(key);
        return it == _index.end() ? nullptr : &_entries[it->second].second;
    }
    V* find(std::string_view key) {
        const auto it = _index.find(key);
        return it == _index.end() ? nullptr : &_entries[it->second].second;
    }
    bool contains(std::string_view key) const { return _index.find(key) != _index.end(); }
    // Removes the entry under `key`, if any; the others keep their order.
    bool erase(std::string_view key) {
        const auto it = _index.find(key);
        if (it == _index.end()) return false;
        const std::size_t at = it->second;
        _index.erase(it);
        _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
        for (auto& [k, i] : _index)
            if (i > at) --i;
        return true;
    }
    std::size_t size() const noexcept { return _entries.size(); }
    bool empty() const noexcept { return _entries.empty(); }
    const_iterator begin() const noexcept { return _entries.begin(); }
    const_iterator end() const noexcept { return _entries.end(); }
    iterator begin() noexcept { return _entries.begin(); }
    iterator end() noexcept { return _entries.end(); }
    const std::vector<value_type>& entries() const noexcept { return _entries; }
    void reserve(std::size_t n) {
        _entries.reserve(n);
        _index.reserve(n);
    }
    friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a._entries == b._entries; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::vector<value_type> _entries;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> _index;
};

// ---- Names, escaping and document templates ------------------------------------------------------

inline constexpr std::size_t _MAX_STUDIO_NAME_LEN = 40;
inline constexpr const char* _DEFAULT_PROCESSOR_TYPE = "1769-L18ER-BB1B";
inline constexpr int _DEFAULT_MAJOR_REV = 34;
inline constexpr int _DEFAULT_MINOR_REV = 12;
inline constexpr int _DEFAULT_SCAN_MS = 10;

const PyRegex& _VALID_IDENTIFIER_RE();  // ^[A-Za-z_][A-Za-z0-9_]*$
// The 116 upper-case words Studio 5000 keeps for itself (keywords, types, mnemonics, members of
// the standard timer, counter and edge blocks).
const std::set<std::string, std::less<>>& _STUDIO_RESERVED_WORDS();

// A legal Studio 5000 tag, data type or member name: ASCII letter or "_" first, then letters,
// digits and "_", no trailing "_", no "__", at most 40 characters. Reserved words pass.
bool _is_valid_studio_identifier(std::string_view name);
// Whether the upper-cased name is a reserved word; nothing else is normalised.
bool _is_reserved_word(std::string_view name);

// Element text: "&", "<" and ">" escaped. C0 controls other than tab, LF and CR cannot be carried
// by XML 1.0 at all: they are dropped, with a warning when a list is given.
std::string _xml_escape(std::string_view text, std::vector<std::string>* warnings = nullptr);
// An attribute value between double quotes: _xml_escape, and `"` as "&quot;".
std::string _xml_attr_escape(std::string_view text, std::vector<std::string>* warnings = nullptr);
// The text as one or more CDATA sections ("]]>" split across two); controls dropped as above.
std::string _cdata(std::string_view text, std::vector<std::string>* warnings = nullptr);

// "%a %b %d %H:%M:%S %Y" with English day and month names, whatever the locale.
std::string format_export_time(const std::tm& local);
// The export timestamp of the current local time, read through the clock below.
std::string _now_str();
// The clock _now_str reads (local broken-down time); an empty function restores the system's.
using ExportClock = std::function<std::tm()>;
void set_export_clock(ExportClock clock);

// Appends one attribute: a blank, the name, "=" and the value (as given) in double quotes.
void append_attr(std::string& out, std::string_view name, std::string_view value);

// The verified local-module block of this controller and firmware, or "" when none is known.
std::string build_local_module_xml(std::string_view processor_type, int major_rev, int minor_rev);

// ---- Tag namespace and UDT inference ----------------------------------------------------------

// One member of an inferred UDT: the part of the stripped tag name after the first dot (without an
// array index), the tag's data type as stored ("BOOL" when none), 0 or the element count, and
// the tag's initial value text (always empty for an array member).
struct UdtMember {
    std::string name;
    std::string data_type;
    std::int64_t dimension = 0;
    std::string initial_value{};
    bool operator==(const UdtMember&) const = default;
};

// One controller-scope tag outside every UDT group.
struct FlatTag {
    std::string name;
    std::string data_type;
    std::int64_t dimension = 0;
    std::string description{};
    bool operator==(const FlatTag&) const = default;
};

// UDT name to its members, in first-seen order.
using UdtMap = OrderedMap<std::vector<UdtMember>>;

struct UdtInference {
    UdtMap udts;
    std::vector<FlatTag> flat_tags;
    bool operator==(const UdtInference&) const = default;
};

const PyRegex& _ARRAY_ELEMENT_RE();  // ^(?P<base>.+)\[(?P<idx>\d+)\]$

// The namespace to export: the device word (without colon) with the most tags, the first seen
// winning a tie, "" for the unprefixed tags; nullopt when no named tag lies outside "sim".
// `tags` is the project's tag list (TagRecord maps).
std::optional<std::string> select_export_prefix(const Json& tags);
// The tag maps of one namespace, in input order ("" selects the names without any ":").
std::vector<const Json*> _real_tags(const Json& tags, std::string_view prefix);
// The name without "prefix:" (removed once); other names unchanged.
std::string strip_prefix(std::string_view name, std::string_view prefix);
// Groups the namespace's dotted names into UDTs and collects the rest as flat tags. Invalid
// names, conflicting array sizes, names that differ only in letter case (Studio 5000 ignores
// case) and flat tags named like a UDT are left out or resolved with a warning.
UdtInference infer_udts(const Json& tags, std::string_view prefix, std::vector<std::string>& warnings);

// ---- DataType and tag elements --------------------------------------------------------------------

inline constexpr std::size_t _STRING_MAX_LEN = 82;

using TextTable = std::map<std::string, std::string, std::less<>>;
// Studio 5000 type names (upper case) to their radix, their default literal, and the radix of a
// program tag that carries a declared initial value.
const TextTable& _RADIX_MAP();
const TextTable& _DEFAULT_VALUE_LITERAL();
const TextTable& _SCALAR_INITIAL_RADIX();
// Function-block names to the tag type of their instance (TON to TIMER, CTU to COUNTER, ...), and
// the blocks whose instance has a PRE member.
const TextTable& _FB_INSTANCE_DATA_TYPES();
const std::set<std::string, std::less<>>& _PRESET_MEMBER_FB_TYPES();
const PyRegex& _TMS_LITERAL_RE();  // ^T#(\d+)MS$

// One Member element of a DataType.
std::string _member_xml(const UdtMember& m, std::vector<std::string>* warnings = nullptr);
// The DataType element of an inferred UDT.
std::string build_datatype_xml(std::string_view name, const std::vector<UdtMember>& members,
                               std::vector<std::string>* warnings = nullptr);
// The Decorated value literal of an initial value text, or nullopt for a type without a default
// literal. BOOL follows the runtime's rule ("TRUE", "on", 1 are true); a value that is no number
// gives the type's default and one warning; an integer outside its type's range is clamped with
// one warning. `subject` names the value in the warning ("UDT 'Motor1' member 'Speed'").
std::optional<std::string> _value_literal(std::string_view data_type, std::string_view raw,
                                          std::vector<std::string>* warnings = nullptr,
                                          std::string_view subject = {});
// The Decorated Data block with a UDT's scalar initial values, or "" when it has none.
std::string build_udt_initial_data_xml(std::string_view udt_name, const std::vector<UdtMember>& members,
                                       std::vector<std::string>* warnings = nullptr);
std::string build_base_tag_xml(std::string_view name, std::string_view data_type, std::int64_t dimension = 0,
                               std::string_view description = {}, std::string_view data_xml = {},
                               std::string_view use = {}, std::vector<std::string>* warnings = nullptr);
std::string build_alias_tag_xml(std::string_view local_name, std::string_view real_tag, std::string_view use = {},
                                std::vector<std::string>* warnings = nullptr);
// The instance tag of a UDT, built-in block or add-on instruction; a timer or counter with a
// non-zero preset (a number, or null for none) carries it as PRE. A preset that is no whole
// number is left out with a warning.
std::string build_instance_tag_xml(std::string_view name, std::string_view data_type, const Json& preset = Json(),
                                   std::string_view use = {}, std::vector<std::string>* warnings = nullptr);
// The L5K form of a STRING value: "[count,'text$00...']" padded to 82 characters.
std::string _str_to_l5k(std::string_view text);
// A BOOL, SINT, INT, DINT, REAL or LREAL program tag with a value (a boolean or a number).
// Throws std::invalid_argument for another type or value kind: callers pass evaluated values.
std::string build_scalar_tag_xml(std::string_view name, std::string_view data_type, const Json& value,
                                 std::string_view use = {}, std::vector<std::string>* warnings = nullptr);
std::string build_string_tag_xml(std::string_view name, std::string_view initial_text, std::string_view use = {},
                                 std::vector<std::string>* warnings = nullptr);

// A declared initial value: the scalar type's name and the value coerced to it (a number, a
// boolean, milliseconds for TIME, a text for STRING).
struct DeclaredValue {
    std::string type;
    Json value;
    bool operator==(const DeclaredValue&) const = default;
};
// The ":= value" initializers of scalar declarations, by name in declaration order (inputs,
// outputs, locals, in-outs); empty when the source does not parse.
OrderedMap<DeclaredValue> declared_initial_values(std::string_view source, bool function_block = false);
// The same of a routine already parsed (with the initializer check installed).
OrderedMap<DeclaredValue> declared_initial_values(const logic::RoutineAst& routine);
// "T#<n>MS" as its digits; any other text unchanged.
std::string _pt_expr_to_plain(std::string_view pt_raw);

// ---- Function-block instance discovery and alias targets -----------------------------------------

const PyRegex& _FB_CALL_FALLBACK_RE();  // an identifier, "(", a name, ":=": a named-argument call
const PyRegex& _CALL_RE();              // "call <routine>;" in any letter case; group 1 the name
const PyRegex& _ALIAS_TARGET_RE();      // name, optional .member, optional [index]
const PyRegex& _LOCAL_IO_ALIAS_RE();    // the local I/O module's tags: Local:<slot>:I, O or C

using NameSet = std::set<std::string, std::less<>>;
// The instances the routine calls without declaring them (exact names), first-call order, each
// once. A routine that does not parse is searched with _FB_CALL_FALLBACK_RE instead.
std::vector<std::string> find_undeclared_fb_instances(std::string_view routine_source, const NameSet& declared_names);
// Appends the instance name of every function-block call in the statements, depth first.
void _walk_stmts_for_fb_calls(const std::vector<logic::Stmt>* stmts, std::vector<std::string>& out);
std::vector<std::string> _fb_calls_via_regex(std::string_view routine_source);
// Whether an alias target (a stripped tag path) names something the export produces from the
// tags: a local I/O tag, a flat tag, or a UDT member (index below its dimension). Names are
// compared ignoring case, as Studio 5000 does.
bool _alias_target_exists(std::string_view target, const UdtMap& udts, const std::vector<FlatTag>& flat_tags);

// ---- Add-on instruction definitions and ST routine elements ---------------------------------------

struct AoiResult {
    std::string name;
    std::string xml;
    std::vector<std::string> warnings{};
    bool operator==(const AoiResult&) const = default;
};

// The statements of a function block's source: after the last "END_VAR", before the first
// "END_FUNCTION_BLOCK", line feeds trimmed from both ends, everything else verbatim.
std::string _fb_body_text(std::string_view source);
// The Studio 5000 DataType of a declared type and its element count (0 for a scalar).
std::pair<std::string, std::int64_t> _type_spec_to_studio(const logic::TypeSpec& type_spec);
std::string _aoi_param_xml(const logic::VarDecl& decl, std::string_view usage,
                           std::vector<std::string>* warnings = nullptr);
std::string _aoi_local_tag_xml(const logic::VarDecl& decl, std::vector<std::string>* warnings = nullptr);
// The AddOnInstructionDefinition of one function-block record (its "name" and "source"). A
// source that does not parse gives the instruction shell with a warning.
AoiResult build_aoi(const Json& function_block);
// The ST Routine element of a routine body, one Line per line of the body.
std::string build_st_routine_xml(std::string_view name, std::string_view body, std::string_view use = {},
                                 std::vector<std::string>* warnings = nullptr);

// ---- Ladder rungs as RLL ------------------------------------------------------------------------

// A timer, counter or motion instance that a ladder routine's boxes use: its type and preset
// (as stored, null when none).
struct InstanceTag {
    std::string type;
    Json preset;
    bool operator==(const InstanceTag&) const = default;
};
using InstanceTagMap = OrderedMap<InstanceTag>;

struct RllRoutine {
    std::string content;  // the RLLContent element
    InstanceTagMap instance_tags;
    std::vector<std::string> warnings;
};

const TextTable& _COMPARE_OP_MAP();  // "=" to "EQU", "<>" to "NEQ", ...
const TextTable& _EDGE_INSTR();      // "OSR", "OSF"
const PyRegex& _RAW_BARE_TAG_RE();
const PyRegex& _RAW_NOT_TAG_RE();
const PyRegex& _RAW_COMPARE_RE();

// A ladder routine record as RLL rungs. Conditions without an RLL form become the always-false
// "EQU(1,0)", outputs without one "NOP()", each with a warning beginning "Ladder: ". Instances
// keep their names (made legal); the storage bits the export names itself avoid
// `program_instances`, the instances of the program's other routines, which receives this
// routine's.
RllRoutine build_rll_routine(const Json& ladder_routine, std::string_view prefix, NameSet* program_instances = nullptr);
std::string build_rll_routine_xml(std::string_view name, std::string_view rll_content_xml, std::string_view use = {},
                                  std::vector<std::string>* warnings = nullptr);
std::string _render_rll_condition(const Json& node, std::string_view prefix, std::vector<std::string>& warnings);
std::vector<std::string> _render_rll_outputs(const Json& outputs, std::string_view prefix,
                                             std::vector<std::string>& warnings, InstanceTagMap& instance_tags);
// One Raw ST condition term through the ST parser; nullopt when it has no RLL form.
std::optional<std::string> _raw_condition_to_rll(std::string_view text, std::string_view prefix);
std::optional<std::string> _render_parsed_expr_as_rll(const logic::Expr& expr, std::string_view prefix);
std::optional<std::string> _expr_as_rll_operand(const logic::Expr& expr);
std::optional<std::string> _varref_to_flat_tag_text(const logic::Expr& expr);

// ---- ST rewriting: text utilities and passes -----------------------------------------------------
// Every pass is a function from body text to body text that appends its warning lines to the
// caller's list. Line passes split at every line boundary of str.splitlines and join with LF, so
// CR LF becomes LF and a final line break is dropped. Nothing throws for project content: text a
// pass cannot convert, or cannot scan within the matcher's limits, is left as written.

using Declaration = std::pair<std::string, std::string>;  // name, type identifier
struct StrippedSource {
    std::string body;
    std::vector<Declaration> decls;
    bool operator==(const StrippedSource&) const = default;
};

// The source without its VAR, VAR_INPUT, VAR_OUTPUT and VAR_IN_OUT blocks (an empty line stands
// where each was) and the names declared in them with their type identifiers, in source order.
StrippedSource _strip_var_blocks(std::string_view source);
const PyRegex& _DECL_LINE_RE();
// The pieces between the commas outside parentheses, untrimmed; always at least one.
std::vector<std::string> _split_top_level_commas(std::string_view s);
// A Studio 5000 name for `name` outside `taken` and the reserved words: underscores collapsed and
// trimmed, "N" before a leading digit, at most 40 characters, "_<n>" added against collisions.
std::string _make_studio_safe_name(std::string_view name, const NameSet& taken);
// Whether a tag, routine or instance name must be renamed for Studio 5000: a reserved word or
// no legal identifier. The one rule for every name the export writes.
bool _needs_studio_rename(std::string_view name);
// The value of a run of decimal digits of any script; nullopt for an empty text, another
// character or a value beyond 64 bits.
std::optional<std::uint64_t> decimal_digits_value(std::string_view digits) noexcept;

const PyRegex& _TIMER_CALL_RE();
// TON calls become DINT accumulators "<T>ACC" stepped by scan_ms; T.Q and T.ET reads become
// comparisons with the preset and the accumulator. A timer whose preset is 0 also gets a BOOL
// "<T>DN" set by its calls, named in `done_tags` when given, and its Q reads that.
std::string _rockwellize_timers(std::string_view body, const NameSet& timer_names, std::int64_t scan_ms,
                                std::string_view routine_name, std::vector<std::string>& warnings,
                                std::vector<std::string>* done_tags = nullptr);

// The timers of `timer_names` that `body` calls in a form the timer pass leaves as written (another
// call shape, a second call on one line): such a timer has to stay a TON, calls and reads alike.
NameSet _timers_with_unrewritten_calls(std::string_view body, const NameSet& timer_names);

const PyRegex& _FB_CALL_ARG_RE();
// Keyword calls of function-block instances become positional add-on-instruction calls; a plain
// output copy after the call, in the same block, is folded into it. `function_blocks` is the
// project's list of FunctionBlockDefRecord maps ("name", "source").
std::string _rockwellize_fb_calls(std::string_view body, const std::map<std::string, std::string, std::less<>>& fb_instances,
                                  const Json& function_blocks, std::string_view routine_name,
                                  std::vector<std::string>& warnings);

const PyRegex& _IF_LITERAL_COND_RE();
const PyRegex& _END_IF_RE();
const PyRegex& _BARE_ELSE_RE();
const PyRegex& _AND_TRUE_RE();
const PyRegex& _OR_FALSE_RE();
const PyRegex& _AND_FALSE_OR_TRUE_RE();
const PyRegex& _BOOL_LITERAL_COMPARE_RE();
// "IF (TRUE) THEN" and "IF (FALSE) THEN" blocks replaced by the branch that runs.
std::string _simplify_literal_bool_ifs(std::string_view body, std::string_view routine_name,
                                       std::vector<std::string>& warnings);
// "AND (TRUE)" and "OR (FALSE)" deleted where that keeps the expression's meaning.
std::string _simplify_bool_identities(std::string_view body, std::string_view routine_name,
                                      std::vector<std::string>& warnings);
// "(B = 1)" and "(B <> 0)" of a BOOL name become "B", "(B = 0)" and "(B <> 1)" "NOT B".
std::string _simplify_bool_literal_comparisons(std::string_view body, const NameSet& bool_names,
                                               std::string_view routine_name, std::vector<std::string>& warnings);

const PyRegex& _STRING_FUNC_NAMES_RE();
const PyRegex& _STRING_FUNC_ASSIGN_RE();
// "X := CONCAT(a, b);", DELETE and REAL_TO_STRING assignments as Rockwell's string statements.
std::string _rockwellize_string_funcs(std::string_view body, std::string_view routine_name,
                                      std::vector<std::string>& warnings);
std::string _rockwellize_one_string_statement(std::string_view stmt, std::string_view routine_name,
                                              std::vector<std::string>& warnings);

const PyRegex& _TIME_LITERAL_RE();  // T#(\d+)MS anywhere

using NamePairs = std::vector<std::pair<std::string, std::string>>;

// The STRING tags that carry literal texts for one routine: one tag "Str_Lit_<n>" per distinct
// text, numbered in the order the texts are first met, shared by the literal passes of a call.
struct StringLiteralTags {
    std::map<std::string, std::string, std::less<>> names_by_text;
    std::size_t counter = 0;
    NamePairs new_tags;                   // (tag, "STRING") in creation order
    OrderedMap<std::string> initial_values;  // tag to its text
    // The tag of `text`, made against `taken` (and added to it) on first use; `created` tells
    // whether it is new. A text longer than a Studio 5000 STRING gets a warning.
    std::string tag_for(const std::string& text, NameSet& taken, std::string_view routine_name,
                        std::vector<std::string>& warnings, bool& created);
};

const PyRegex& _STRING_LITERAL_ASSIGN_RE();
const PyRegex& _STRING_VAR_COPY_RE();
const PyRegex& _ROCKWELL_STRING_CALL_ARGS_RE();
const PyRegex& _QUOTED_STRING_LITERAL_RE();
// Literal assignments to STRING names become "COP(Str_Lit_<n>,<dest>,1);" from the tag that
// carries the text; copies between STRING names become COP instructions.
std::string _rockwellize_string_literals(std::string_view body, const NameSet& string_names,
                                         std::string_view routine_name, std::vector<std::string>& warnings,
                                         NameSet& taken, StringLiteralTags& literals);
// Literal operands of CONCAT and DELETE calls are replaced by the tags that carry them.
std::string _hoist_string_literal_args(std::string_view body, std::string_view routine_name, NameSet& taken,
                                       std::vector<std::string>& warnings, StringLiteralTags& literals);

const PyRegex& _SCALE_FUNC_RE();
const PyRegex& _SCALE_ASSIGN_RE();
struct ScaleStatement {
    std::vector<std::string> lines;
    std::optional<std::pair<std::string, std::string>> new_tag;
};
// "Y := SCALE(v, inMin, inMax, outMin, outMax);" as the seven statements on a new SCALE tag.
std::pair<std::string, NamePairs> _rockwellize_scale(std::string_view body, std::string_view routine_name,
                                                     NameSet& taken, std::vector<std::string>& warnings);
ScaleStatement _rockwellize_one_scale_statement(std::string_view stmt, std::string_view routine_name, NameSet& taken,
                                                std::vector<std::string>& warnings);

const PyRegex& _CASE_HEADER_RE();
const PyRegex& _CASE_BRANCH_LABEL_RE();
const PyRegex& _CASE_END_RE();
const PyRegex& _ARRAY_ALIAS_TARGET_RE();
const PyRegex& _SIMPLE_ASSIGN_STMT_RE();
const PyRegex& _COP_CALL_STMT_RE();
// A CASE over a selector whose branches 0..n-1 write the aliases of the elements 0..n-1 of one
// n-element array becomes one indexed statement, guarded to the array's range. Returns the body
// and the alias locals still needed.
std::pair<std::string, NameSet> _collapse_indirect_array_dispatch(std::string_view body, const NamePairs& alias_tags,
                                                                  const UdtMap& udts,
                                                                  const std::vector<FlatTag>& flat_tags,
                                                                  std::string_view routine_name,
                                                                  std::vector<std::string>& warnings);

// One ST routine converted for a Studio 5000 ST routine element.
struct StRoutineResult {
    std::string name;
    std::string body;
    NamePairs alias_tags{};                  // (local, prefix-stripped target)
    NamePairs local_tags{};                  // (tag, data type)
    std::vector<std::string> called_routines{};
    OrderedMap<std::string> string_initial_values{};
    OrderedMap<DeclaredValue> scalar_initial_values{};
    OrderedMap<std::string> alias_declared_types{};
    std::vector<std::string> warnings{};
    bool operator==(const StRoutineResult&) const = default;
};

// `routine` is a RoutineRecord (only "name", "source" and "var_bindings" are read). Without
// `udts` no binding is confirmed against the exported tags; with it (even empty) confirmed
// bindings are substituted into the body. Never throws for project content.
StRoutineResult build_st_routine(const Json& routine, std::string_view prefix, std::int64_t scan_ms = _DEFAULT_SCAN_MS,
                                 const std::optional<UdtMap>& udts = std::nullopt,
                                 const std::vector<FlatTag>& flat_tags = {},
                                 const Json& function_blocks = Json::array());

// ---- The export driver ----------------------------------------------------------------------------

// The settings of one export; every field has the default a plain project export uses.
struct ExportParams {
    std::string project_name = "HMI_Export";         // file name without extension, fallback names
    std::optional<std::string> controller_name{};    // empty or none: from the project
    std::string processor_type = _DEFAULT_PROCESSOR_TYPE;
    int major_rev = _DEFAULT_MAJOR_REV;
    int minor_rev = _DEFAULT_MINOR_REV;
    std::optional<std::string> tag_prefix{};         // none: the namespace with the most tags
    std::int64_t scan_ms = _DEFAULT_SCAN_MS;
    std::string export_as = "project";               // exactly "routine": the routine-context shape
    std::string program_name = "MainProgram";
};

// The project's "screen_nav_tag" up to its first ":", or `fallback` when that is empty.
std::string _default_controller_name(const Json& project, std::string_view fallback);

// Writes the project (a ProjectFile map, or a designer's small map of one routine) as
// "<project_name>.L5X" in `output_dir` (created when missing) and returns the path and every
// warning. Project problems become warnings; a project name that is no plain file name, or a
// folder or file that cannot be written, throws. The file replaces an older one only once it is
// written whole.
ExportResult export_project(const Json& project, const std::string& output_dir, const ExportParams& params = {});

}  // namespace velquor::studio5000
