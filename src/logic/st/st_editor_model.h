#pragma once
// What the ST editors know about a routine's text without Qt: the declared names and member paths
// that completion offers, the instance names the highlighter colours, the bindable leaves of a
// routine's interface, the headless binding sync of generated routines, and the name matching of
// auto-bind. Every function here is stateless and reads only what it is given.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "logic/st/st_ast.h"
#include "logic/st/st_editor_vocabulary.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::logic {

// ---- Completion and colouring ---------------------------------------------------------------------

// Declared names in order of first declaration, each once (exact comparison); works on text that
// does not parse.
std::vector<std::string> declared_var_names(std::string_view source);
// Members of a type: built-in block outputs, else the first project block of that name (outputs,
// locals, inputs), else the first data type of that name; empty when none or when it fails to parse.
// Either list may be null.
std::vector<std::string> resolve_type_members(std::string_view type_name, const Json* udt_defs,
                                              const Json* function_blocks);
// declared_var_names, then "var.member" for every declaration of a type with members.
std::vector<std::string> declared_var_names_with_members(std::string_view source, const Json* udt_defs,
                                                         const Json* function_blocks);
// Names declared with a built-in block type or a project block's name (exact case), undotted.
std::set<std::string> fb_instance_names(std::string_view document, const Json* function_blocks);
// The same over declarations already scanned (scan_decl_types of the document).
std::set<std::string> fb_instance_names(const std::vector<DeclMatch>& decls, const Json* function_blocks);
// False for the empty word and for keywords, types and instruction names in any case.
bool looks_like_new_tag_name(std::string_view word);

// ---- Bindable leaves --------------------------------------------------------------------------------

struct BindableLeaf {
    std::string path;        // Valves[1].Open
    std::string type_label;  // scalar type name; DATE_TIME for DT
    bool operator==(const BindableLeaf&) const = default;
};

std::vector<BindableLeaf> leaf_bindable_paths(const std::vector<VarDecl>& decls, const UdtRegistry& udts,
                                              const std::string& prefix = {});
void expand_bindable(const std::string& path, const TypeSpec& type, const UdtRegistry& udts,
                     std::vector<BindableLeaf>& out);
// The binding rows of a routine: VAR_INPUT, then VAR_OUTPUT, then VAR_IN_OUT leaves.
std::vector<BindableLeaf> routine_bindable_rows(const RoutineAst& ast, const UdtRegistry& udts);

// ---- Tag creation and the headless sync -------------------------------------------------------------

// Creates tags from entry maps ({name, data_type[, device_id]}); returns the names actually added.
using AddTagsFn = std::function<std::vector<std::string>(const Json& entries)>;

// device_name + ":" + path, or the path alone without a device name.
std::string device_tag_name(std::string_view device_name, std::string_view path);
// One new-tag entry per leaf; device_id only when it is not null or empty text.
Json new_tag_entries(const std::vector<BindableLeaf>& leaves, const Json& device_id, std::string_view device_name);

struct SyncResult {
    bool changed = false;
    int filled = 0;
};
// Writes a generated (source, var_bindings) pair into the routine, keeping the existing bindings
// of still-declared VAR_IN_OUT leaves and auto-filling tags for unbound ones. Throws ParseError
// (changing nothing) when the source does not parse.
SyncResult sync_routine_bindings(Json& routine, const std::string& source, const Json& var_bindings,
                                 const Json& udt_defs, const AddTagsFn& add_tags = {},
                                 const Json& device_id = nullptr, std::string_view device_name = {});

// ---- Name matching ----------------------------------------------------------------------------------

inline constexpr double FUZZY_THRESHOLD = 0.6;

// Lower case, with everything outside a-z and 0-9 removed.
std::string normalize_name(std::string_view name);
// Gestalt (Ratcliff/Obershelp) similarity 2M/T, first text the tag, second the path.
double similarity_ratio(std::string_view tag, std::string_view path);

struct FuzzyMatch {
    std::optional<std::string> tag;
    double score = 0.0;
};
// The earliest tag with the highest similarity to the path, when it reaches FUZZY_THRESHOLD.
// norm_tags, when given, holds normalize_name of each tag name in the same order.
FuzzyMatch best_fuzzy_match(std::string_view path, const std::vector<std::string>& tag_names,
                            const std::vector<std::string>* norm_tags = nullptr);

// The non-empty "name" of every tag record, in list order.
std::vector<std::string> tag_names_of(const Json& tags);
bool has_tag_named(const Json& tags, std::string_view name);

// Tier one of auto-bind: for every row whose tag is blank (after trimming), the first tag of the
// same normalized name; rows without one are listed as unmatched.
struct AutoBindPlan {
    std::vector<std::pair<std::size_t, std::string>> exact;  // row index, tag
    std::vector<std::size_t> unmatched;                      // row indexes
};
AutoBindPlan plan_exact_binds(const std::vector<BindableLeaf>& rows, const std::vector<std::string>& row_tags,
                              const std::vector<std::string>& tag_names, const std::vector<std::string>& norm_tags);

// The tag an ST word refers to: its binding, the head's binding + the rest, or the word when a tag
// of exactly that name exists; else empty. bindings maps path -> tag.
std::string tag_for_word(std::string_view word, const std::map<std::string, std::string, std::less<>>& bindings,
                         const Json& tags);

// "'<path>' is not a bindable variable in the current routine. Bindable variables: ..."
std::string not_bindable_message(std::string_view path, const std::vector<BindableLeaf>& rows);

// White space trimmed at both ends.
std::string trim_text(std::string_view s);

}  // namespace velquor::logic
