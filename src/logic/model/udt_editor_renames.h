#pragma once
// Renames around UDTs: a type renamed inside the types that use it, the member renames guessed
// from two versions of one type's text, structures and members renamed on the flat tags, and type
// and member renames carried into Structured Text. GUI thread, plain data; planning functions
// change nothing, applying functions change the live list in place.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "logic/model/udt_editor_types.h"

namespace velquor::logic {

// Every whole-token occurrence of an old name in `text` replaced by its new name, in one pass.
std::string replace_type_tokens(std::string_view text, const std::map<std::string, std::string>& renames);

// Rewrites, in place, every definition whose member types use a renamed type as a whole word
// (exact case; letters, digits and "_" bound it), through the canonical text. `renames` maps old
// to new names and is applied in one pass, so a swap of two names keeps them apart. Definitions
// named by one of the new names (the renamed ones themselves) and definitions whose text does not
// parse are left alone. Returns the names of the rewritten definitions in list order.
std::vector<std::string> rename_types_in_udts(Json& udt_defs, const std::map<std::string, std::string>& renames);
std::vector<std::string> rename_type_in_udts(Json& udt_defs, const std::string& old_name, const std::string& new_name);

// {old member: new member} guessed from two texts of one type: first the members that vanished
// and appeared at the same position with the same type text, then those whose type text is the
// only one of its kind on both sides. Empty when either text does not parse.
Json detect_member_renames(const std::string& old_source, const std::string& new_source);

// ---- Renames on the tag list --------------------------------------------------------------------

// {"names", "instances", "addresses", "conflicts", "error"} for renaming every tag under the
// structure `old_name` to lie under `new_name` (trimmed). With an error the maps and list are
// empty; `addresses` holds entries only when update_addresses is set. Changes nothing.
Json plan_structure_rename(const Json& tags, const std::string& old_name, const std::string& new_name,
                           bool update_addresses);
// Carries a conflict-free structure rename plan into the tags in place.
void apply_structure_rename(Json& tags, const Json& plan);

// An instance's element path with each segment's member renamed through the renames of the type
// reached so far ({type: {old member: new member}}); nested UDT members are followed through the
// registry of the new definitions, indexes are kept, and an unresolved segment stops the rewrite.
std::string rename_member_path(const std::string& type_name, std::string_view path, const Json& member_renames,
                               const UdtRegistry& registry);
// {"names", "addresses", "conflicts"}: the element tags whose path changes, their generated
// addresses, and the new names that another tag already has. Changes nothing.
Json plan_member_renames(const Json& tags, const Json& member_renames, const Json& udt_defs);
// Carries a plan (with any conflicting names already removed) into the tags in place, and
// repoints every `bit_of_tag` that names a renamed tag.
void apply_member_renames(Json& tags, const Json& plan);

// ---- Renames in Structured Text ----------------------------------------------------------------

// Variable -> declared type name for every line of the form "name : [ARRAY[..] OF] Type"; a
// variable declared again keeps its first place and takes the later type.
std::vector<std::pair<std::string, std::string>> st_var_types(std::string_view source);
// Every ": Old" and ": ARRAY[..] OF Old" given its new type name, all renames in one pass.
std::string rename_types_in_st(std::string_view source, const Json& type_renames);
// Member paths reached through the declared UDT variables rewritten by rename_member_path.
std::string rename_members_in_st(std::string_view text, const std::vector<std::pair<std::string, std::string>>& var_types,
                                 const Json& member_renames, const UdtRegistry& registry);
// Rewrites routines and function blocks in place (sources, and the keys of `var_bindings`) and
// returns one line per changed record: routine "Name", then function block "Name".
std::vector<std::string> apply_udt_renames_to_logic(Json& routines, Json& function_blocks, const Json& type_renames,
                                                    const Json& member_renames, const Json& udt_defs);

}  // namespace velquor::logic
