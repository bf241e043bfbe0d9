#pragma once
// What the routine generators (analog scaling, auto alarms, IO_Mapping) share: the routine they
// return, the one error kind with which they refuse a configuration, and the declaration lines
// of their VAR_IN_OUT blocks. Headless and stateless.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::codegen {

// A configuration a generator cannot turn into a routine; what() is the complete message for the
// user. Callers catch exactly this kind.
class ValidationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A generated routine: its source text and, for each declared local, the tag it stands for, in
// declaration order (stored unchanged as the routine's var_bindings).
struct GeneratedRoutine {
    std::string source;
    Json var_bindings = Json::object();
};

// The ST type a generated routine declares for `tag`: its type in `known_tags` when present and
// not blank, else `fallback`. SINT is declared INT and DATE_TIME as DT, the engine's spellings of
// those tag types; a UDT tag cannot be bound as one variable and is refused with a
// ValidationError naming it.
std::string declared_type(const std::string& tag, const seqgen::KnownTags& known_tags, std::string_view fallback);

// "    <local> : <type>;" with "  (* tag: <tag> *)" when the local differs from the tag, and a
// line feed.
void append_declaration(std::string& out, std::string_view local, std::string_view type, std::string_view tag);

// The VAR_IN_OUT block of `locals` (tag -> local, declaration order) with the types of
// `types` (same order), followed by "END_VAR" and an empty line.
void append_var_block(std::string& out, const seqgen::LocalNameMap& locals, const std::vector<std::string>& types);

// local -> tag for every entry of `locals`, in order.
Json bindings_of(const seqgen::LocalNameMap& locals);

// The tags that `routine` writes (a bound local that stands left of ":=" in its source) and that
// no entry of `tags` (the project's tag list) names, in binding order. A generator refuses these,
// naming them, or makes them first: a write to a tag that does not exist goes nowhere.
std::vector<std::string> missing_written_tags(const GeneratedRoutine& routine, const Json& tags);

// "Tag X does not exist" / "Tags X, Y do not exist" with the advice to add them or pick others.
std::string missing_tags_message(const std::vector<std::string>& missing);

// The routine `generate` makes when handed, as the locals to number around, those that
// `other_bindings` (the var_bindings maps of the project's other routines) bind to another tag
// than the routine does. The logic engine keeps one binding per local name across all routines,
// so two tags under one name would read and write each other; a name bound to the same tag is
// left as it is.
GeneratedRoutine generate_apart(const std::vector<const Json*>& other_bindings,
                                const std::function<GeneratedRoutine(const seqgen::NameSet&)>& generate);

}  // namespace velquor::codegen
