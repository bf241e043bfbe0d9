#pragma once
// The ladder-to-ST generator: a ladder routine (ladder_record.h) becomes the text of one ST
// routine, which the logic engine runs like any other, and the bindings of its VAR_IN_OUT
// variables to project tags. Tags get their local names by the sequence generator's rules, so a
// tag is spelt alike in every generated routine. Headless, stateless and pure: any thread may
// call, as long as nobody changes the routine meanwhile.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "logic/model/ladder_record.h"
#include "logic/st/st_name_rules.h"

namespace velquor::laddergen {

using seqgen::KnownTags;
using seqgen::Lines;
using seqgen::LocalNameMap;
using seqgen::NameSet;

// Instance name as written in the box -> its block type, in order of first mention; a name that
// comes up again keeps its place and takes the later type.
using FbInstances = seqgen::OrderedNameMap<std::string>;
// Axis name (trimmed) -> AXIS_REF member -> tag; the first non-blank tag of a member wins.
using AxisMembers = seqgen::OrderedNameMap<seqgen::OrderedNameMap<std::string>>;
// Receives every candidate tag name a walk finds, as written.
using AddTag = std::function<void(const std::string&)>;

// The error text for a routine without rungs.
inline constexpr const char* NO_RUNGS_MESSAGE =
    "Ladder routine has no rungs -- add at least one rung before generating ST.";

// ---- Conditions -----------------------------------------------------------------------------
// A tree nested deeper than MAX_CONDITION_DEPTH throws std::invalid_argument.

// The identifier an instance is declared and read under: the sequence prefix rule ("Seq" for an
// empty name, "_" for every foreign character, "S_" before a leading digit). The live ladder
// views look instances up in the engine's variables by it.
std::string _sanitize_instance_name(std::string_view name);

// The boolean expression of a condition tree ("TRUE" for none): contacts, comparisons, block
// outputs and raw terms, each term of a series or parallel in its own parentheses.
std::string _render_condition(const Json& node, const LocalNameMap& local_map);

// Offers every tag the tree reads, depth first, left to right: contact tags, both sides of a
// comparison, and the names a raw term refers to. A raw term's called names, quoted texts,
// comments and typed literals are passed over, and so are names whose first part is one of
// `fb_idents` (the routine's block instances, as declared), which read a block's outputs.
void _walk_condition_tags(const Json& node, const AddTag& add_tag, const NameSet& fb_idents = {});

// Enters the instance of every edge contact of the tree, with its block type.
void _walk_condition_edge_fbs(const Json& node, FbInstances& fb_instances);

// "<instance>(CLK:=(<tag>));" for every edge contact of the tree, in tree order: each edge block
// is clocked once per scan before its .Q is read.
Lines _edge_update_lines(const Json& node, const LocalNameMap& local_map);

// ---- The routine ----------------------------------------------------------------------------

struct Collected {
    std::vector<std::string> tag_names;  // distinct real tags, trimmed, in order of first reference
    FbInstances fb_instances;
    AxisMembers axis_members;
};

// Everything the routine declares, in one walk over its rungs. Axis member tags are not tag
// names: they are reached through the axis variable. Throws std::invalid_argument, naming the
// rung, for a record it cannot read (a rung that is no map, a list key holding something else).
Collected _collect(const Json& ladder_routine);

// The statements of one output box driven by `cond_expr`; one element may hold several lines
// (raw ST). Throws std::invalid_argument for a preset that does not convert.
Lines _output_lines(const Json& out, const std::string& cond_expr, const LocalNameMap& local_map);

// The complete routine text: header, VAR (block instances), VAR_IN_OUT (tags, then axes), and
// each rung's comment line and statements; "\n" line ends and a final "\n". Tags missing from
// `known_tags` are BOOL. Throws std::invalid_argument with NO_RUNGS_MESSAGE for a routine
// without rungs, and naming the rung for a preset that does not convert or a tree too deep.
std::string generate_st(const Json& ladder_routine, const KnownTags& known_tags = {});

// Local name -> tag of every tag the text declares, then "<axis>.<member>" -> tag of every bound
// axis member; never block instances. Empty for a routine without rungs.
Json build_var_bindings(const Json& ladder_routine);

// True when some rung holds a motion box. Never throws: a record it cannot read has none.
bool uses_motion_instructions(const Json& ladder_routine);

}  // namespace velquor::laddergen
