#pragma once
// The Siemens TIA Portal export: one SCL external source file per project, holding a PLC data
// type per UDT group inferred from the tag list, the global data block with every controller tag
// and the project's logic as FUNCTION_BLOCKs, for TIA Portal's "Generate blocks from source".
//
// The tag namespace and UDT inference are the Studio 5000 export's. Every builder returns its
// block as lines joined by LF with no LF after the last line, appends to the caller's warnings
// and never throws for project content; only writing the file can fail.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/py_regex.h"
#include "logic/st/st_ast.h"
#include "logic/exchange/studio5000_export.h"

namespace velquor::tia_portal {

using studio5000::ExportResult;
using studio5000::FlatTag;
using studio5000::UdtMap;
using studio5000::UdtMember;

using NameSet = std::set<std::string, std::less<>>;

// One generated FUNCTION_BLOCK: its declared name, its text, the routines its body calls (in
// order, repeats kept), the blocks it instantiates or calls, and its conversion's warnings.
struct SclBlockResult {
    std::string name;
    std::string text;
    std::vector<std::string> called_routines{};
    std::vector<std::string> depends_on{};
    std::vector<std::string> warnings{};
    bool operator==(const SclBlockResult&) const = default;
};

// ---- Names ----------------------------------------------------------------------------------------

inline constexpr std::size_t _MAX_SCL_NAME_LEN = 128;

const PyRegex& _VALID_SCL_IDENTIFIER_RE();  // ^[A-Za-z_][A-Za-z0-9_]*$
const PyRegex& _ABSOLUTE_BLOCK_REF_RE();    // FB1, db5, UDT12 (any case)
// The 92 upper-case words the SCL compiler refuses as names.
const NameSet& _SCL_RESERVED_WORDS();

// An ASCII letter or "_" first, then letters, digits and "_"; no "__", no trailing "_", at most
// 128 characters. Reserved words pass.
bool _is_valid_scl_identifier(std::string_view name);
// A reserved word (any case) or an absolute block address.
bool _is_scl_reserved(std::string_view name);
// A valid, unreserved name made from `name` that is not in `taken`: invalid characters become
// "_", runs of "_" collapse, a leading digit gets "N", then "_1", "_2", ... until it is free.
std::string _make_scl_safe_name(std::string_view name, const NameSet& taken);
// "FB_" + name, unless the name already begins with "FB_".
std::string _block_name(std::string_view name);

// The final name of every group, member and flat tag, keyed by the tag list's names in ASCII
// lower case (so a binding typed with other capitals still finds its entry).
struct NameRenames {
    std::map<std::string, std::string, std::less<>> group;
    std::map<std::pair<std::string, std::string>, std::string> member;
    std::map<std::string, std::string, std::less<>> flat;
    bool operator==(const NameRenames&) const = default;
};

struct SanitizedNames {
    UdtMap udts;
    std::vector<FlatTag> flat_tags;
    NameRenames renames;
};

// Gives every group, member and flat tag a legal name unique in its namespace (groups; each
// group's members; flat tags together with the groups), one warning per renamed name.
SanitizedNames _sanitize_project_names(const UdtMap& udts, const std::vector<FlatTag>& flat_tags,
                                       std::vector<std::string>& warnings);
// A tag path in tag-list names ("Motor.Speed[3]") in the data block's names; a path of another
// shape, a local I/O address or a name without an entry is given back as written.
std::string _rename_resolved_path(std::string_view stripped, const NameRenames& renames);

// ---- Types, literals and the tag blocks -----------------------------------------------------------

// Upper-case type names with an SCL equivalent, and the integer types among them.
const std::map<std::string, std::string, std::less<>>& _SCL_TYPE_MAP();
const NameSet& _SCL_INT_TYPES();

// The SCL type of a data type: a project function block (exact name in `fb_type_names`) as its
// block name in double quotes, a mapped name, else the name as given with a warning opened by
// `context` ("DInt" for an empty name).
std::string _scl_type(std::string_view data_type, std::vector<std::string>& warnings, std::string_view context,
                      const NameSet* fb_type_names = nullptr);
// The same for a declared ST type (scalar, named or array).
std::string _scl_type_spec(const logic::TypeSpec* type_spec, std::vector<std::string>& warnings,
                           std::string_view context);
// The SCL literal of a tag list initial value text, or nullopt for a type that gets none.
std::optional<std::string> _scl_value_literal(std::string_view data_type, std::string_view raw);
// The SCL literal of an evaluated declaration initializer of the kind (BOOL, INT, DINT, REAL,
// LREAL, TIME in milliseconds, STRING), or nullopt for any other kind.
std::optional<std::string> _scl_initial_text(std::string_view kind, const Json& value);
// The SCL literal whose value is `text`.
std::string _scl_string_literal(std::string_view text);
// A REAL literal: the shortest digits, plain from 1e-4 to below 1e16, else "1.5E-07".
std::string _scl_real_text(double value);

// TYPE "<group>_Type" with one member line per member.
std::string build_type_block(std::string_view group_name, const std::vector<UdtMember>& members,
                             std::vector<std::string>& warnings);
// DATA_BLOCK "<db_name>": one member per group (typed "<group>_Type"), then the flat tags.
std::string build_hmi_tags_db(const UdtMap& udts, const std::vector<FlatTag>& flat_tags, std::string_view db_name,
                              std::vector<std::string>& warnings);

// ---- Block order ----------------------------------------------------------------------------------

// The blocks in passes: first every block whose dependencies (names of other blocks in the list)
// are all met, in input order, then those that the first pass made ready, and so on. Blocks left
// in a cycle, or depending on one, follow in input order with one warning. Blocks are told apart
// by position, so two blocks of one name both reach the result.
std::vector<SclBlockResult> _order_blocks_by_dependency(const std::vector<SclBlockResult>& blocks,
                                                        std::vector<std::string>& warnings);

// ---- Body passes ----------------------------------------------------------------------------------
// Each pass takes a block's body text and returns the new text; its warning lines open with
// `subject` ("Routine 'Pump'", "Function block 'Motor'"). Nothing throws for project content.

using DeclPairs = std::vector<std::pair<std::string, std::string>>;  // final name, SCL type text

// Every whole word found in `words` replaced by its value, except a member after ".", a formal
// parameter ("Name :=" or "Name =>") inside call parentheses and text in "double quotes" on one
// line. Replacements are not scanned again.
std::string _replace_block_words(std::string_view body, const std::map<std::string, std::string, std::less<>>& words);

// The types of operands as the passes see them in the final text: "#Level" or
// "\"HMI_Tags\".Tank.Level" to an upper-case type name ("INT", "REAL", "ARRAY[0..3] OF INT").
struct OperandTypes {
    std::map<std::string, std::string, std::less<>> types;
    // The operand's type: an entry, an element of an array entry ("#A[i]"), the result of a
    // "<X>_TO_<Y>(...)" conversion, or nullopt.
    std::optional<std::string> type_of(std::string_view operand) const;
    // Adds "#<name>" for every pair, its type from the SCL type text (an initializer dropped).
    void add_locals(const DeclPairs& decls);
};

struct RewiredBindings {
    std::string body;
    NameSet resolved;                            // locals replaced by data block references
    studio5000::OrderedMap<std::string> orphaned;  // local to its target as bound
    OperandTypes types;                          // the inserted references and their tag types
};

// Every local that the routine binds to an exported tag becomes "<db_name>".<final path>;
// bindings to missing tags or local I/O addresses are handed back as orphaned, with a warning.
RewiredBindings _rewire_tag_bindings(std::string_view body, const Json& var_bindings, std::string_view prefix,
                                     const UdtMap& udts, const std::vector<FlatTag>& flat_tags,
                                     const NameRenames& renames, std::string_view db_name,
                                     std::string_view subject, std::vector<std::string>& warnings);
// "#T.ET" of every TON, TOF and TP among `decls` as "TIME_TO_DINT(#T.ET)".
std::string _wrap_timer_et_reads(std::string_view body, const DeclPairs& decls, std::string_view subject,
                                 std::vector<std::string>& warnings);
// EXPT to "**", SCALE to its inline formula in LReal arithmetic (arguments bracketed where they
// are not single operands), CONCAT and DELETE to keyword calls; calls inside arguments first.
std::string _rewrite_stdlib_calls(std::string_view body, std::string_view subject, std::vector<std::string>& warnings,
                                  const OperandTypes& types = {});
// "T#<n>MS" as its digits, except a timer's "PT :=" argument.
std::string _strip_leftover_time_literals(std::string_view body, std::string_view subject,
                                          std::vector<std::string>& warnings);
// Every ST string literal of the body (a doubled quote is one quote, nothing else an escape) as the
// SCL literal of the same text; comments are left as they are.
std::string _scl_string_literals(std::string_view body);
// The last passes in their order: timer reads, standard functions, TIME literals, string literals.
std::string _run_body_passes(std::string_view body, const DeclPairs& decls, const OperandTypes& types,
                             std::string_view subject, std::vector<std::string>& warnings);

// ---- Function blocks ------------------------------------------------------------------------------

// The block name of a project function block or routine: "FB_" + its name, the name first made
// legal when it is not a valid identifier, so callers and callees spell it alike.
std::string _project_block_name(std::string_view name);
// "#" before every whole-word use of a name in `locals` (case-sensitive), where
// _replace_block_words would replace it.
std::string _prefix_block_locals(std::string_view body, const NameSet& locals);
// One FUNCTION_BLOCK per project function block ("name", "source"): VAR_INPUT, VAR_OUTPUT and VAR
// regenerated with SCL types, the body as written with "#" before the block's variables and the
// timer, standard-function and TIME literal passes run over it. An instance of another project
// block (exact name in `fb_type_names`) is declared by that block's name and recorded in
// depends_on. A source that does not parse gives an empty shell.
SclBlockResult build_scl_function_block(const Json& fb_def, const NameSet& fb_type_names = {});

// ---- Routines -------------------------------------------------------------------------------------

// Call targets (routine names as the project spells them) to the block name exported for them,
// where that differs from _project_block_name (a block renamed for a duplicate name).
using BlockNames = std::map<std::string, std::string, std::less<>>;

// One FUNCTION_BLOCK for an ST routine ("name", "source", "var_bindings"): its locals in one VAR
// section with "#" before them, "call X;" through a static instance "X_Inst" of X's block, bound
// locals as data block references, the body passes run. `exported_names` holds the block names
// of the function blocks and the names of the exported routines. A source that does not parse is
// converted as text, with a warning.
SclBlockResult build_scl_routine(const Json& routine, std::string_view prefix, const UdtMap& udts,
                                 const std::vector<FlatTag>& flat_tags, const Json& function_blocks,
                                 const NameSet& exported_names, std::string_view db_name,
                                 const NameRenames* renames = nullptr, const BlockNames* block_names = nullptr);

// ---- The export -----------------------------------------------------------------------------------

inline constexpr const char* DEFAULT_PROJECT_NAME = "HMI_Export";
inline constexpr const char* DEFAULT_DB_NAME = "HMI_Tags";

// What the logic steps get from the tag side of one export.
struct LogicContext {
    const Json& project;
    const std::string& prefix;
    const UdtMap& udts;                      // as inferred, not sanitised
    const std::vector<FlatTag>& flat_tags;   // as inferred, not sanitised
    const NameRenames& renames;
    std::string_view db_name;
};

// The logic's state between the export's two logic steps.
struct LogicBlocks {
    std::vector<SclBlockResult> function_blocks;
    std::vector<SclBlockResult> routines;
    std::optional<std::string> main_block;
};

// The logic steps: the blocks made once the names are settled, and their final order once the
// data block is built (the main-routine line, then the order).
LogicBlocks build_logic_blocks(const LogicContext& context, std::vector<std::string>& warnings);
std::vector<SclBlockResult> finish_logic_blocks(LogicBlocks& blocks, std::vector<std::string>& warnings);

// The file's bytes for the joined block text: byte-order mark, every LF as CR LF.
std::string scl_file_bytes(std::string_view text);

// Writes "<output_dir>/<project_name>.scl" (the folder made when missing, the file replaced as a
// whole) and returns its path with the warnings. Throws when the folder cannot be made or the
// file cannot be written; nothing is left behind then.
ExportResult export_project(const Json& project, const std::string& output_dir,
                            const std::string& project_name = DEFAULT_PROJECT_NAME,
                            const std::optional<std::string>& tag_prefix = std::nullopt,
                            const std::string& db_name = DEFAULT_DB_NAME);

}  // namespace velquor::tia_portal
