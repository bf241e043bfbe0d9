#pragma once
// Renames between UDT definitions: a type renamed inside the types that use it, and the member
// renames guessed from two versions of one type's text. GUI thread, plain data.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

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

}  // namespace velquor::logic
