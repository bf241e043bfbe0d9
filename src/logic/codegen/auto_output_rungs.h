#pragma once
// The output program's rung template and what the output program starts from in a project.
// One AUTO/MAN interlock rung per output:
//   Comm1 · Comm2 · Comm3 · [common extras] · ((Auto_Mode · [auto extras]) + (Man_Mode · MAN_CMD · [MAN extras])) → OTE(output)
// built from the same series/parallel/contact/coil nodes the ladder editor keeps, so a generated
// rung can be edited on the canvas like a drawn one. Also: the OUTPUTS group's members (flattened
// tags or an OUTPUTS structured type), the MAN_CMD group beside it, and the tag that shows each
// sequence's active step. Headless, stateless and pure: any thread may call; nothing passed in is
// changed.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velquor::auto_output {

// ---- Rung builder -----------------------------------------------------------------------------

// Where an extra interlock is ANDed in: the AUTO branch, the MAN branch, or (any other text,
// compared exactly) the main chain beside the common interlocks.
inline constexpr std::string_view POSITION_AUTO = "auto";
inline constexpr std::string_view POSITION_MAN = "man";
inline constexpr std::string_view POSITION_COMMON = "common";
// Only this exact join starts a new OR group; every other join means AND.
inline constexpr std::string_view JOIN_OR = "OR";
inline constexpr std::string_view JOIN_AND = "AND";

// One additional interlock of an output row. `condition` is a complete ladder condition node
// (a contact, a raw term, ...), placed into the rung unchanged.
struct ExtraInterlockEntry {
    std::string position;
    std::string join;
    Json condition;
    bool operator==(const ExtraInterlockEntry&) const = default;
};
using ExtraInterlocks = std::vector<ExtraInterlockEntry>;

// The saved form of an entry: the list [position, join, condition].
Json to_json(const ExtraInterlockEntry& entry);
Json to_json(const ExtraInterlocks& entries);
// An entry from its saved form. Anything but a list of exactly three elements throws
// std::invalid_argument; a position or join that is no text reads as "" (common, AND).
ExtraInterlockEntry extra_interlock_from_json(const Json& entry);
// A list of saved entries; null counts as none. Throws std::invalid_argument, naming the entry's
// index, for the first entry that is not a triple, or when `entries` is neither null nor a list.
ExtraInterlocks extra_interlocks_from_json(const Json& entries);

// (join, condition node) pairs in order -> nodes to AND into the caller's chain: the nodes
// themselves when no later item is joined by "OR", else one parallel node with one series node
// per AND group. The first item's join is ignored.
Json _group_join_items(const std::vector<std::pair<std::string, Json>>& items);

// The rung {"comment", "condition", "outputs"} driving OTE(output_tag). A tag parameter that is
// empty is left out (no stand-in contact); nothing is trimmed, looked up or checked.
Json build_auto_output_rung(std::string_view comm1, std::string_view comm2, std::string_view comm3,
                            std::string_view auto_mode, std::string_view man_mode, std::string_view man_cmd,
                            std::string_view output_tag, const ExtraInterlocks& extra_interlocks = {},
                            std::string_view comment = "");
// The same with the extras in their saved form (null for none). Throws std::invalid_argument,
// and builds no rung, when an entry is not a list of exactly three elements.
Json build_auto_output_rung(std::string_view comm1, std::string_view comm2, std::string_view comm3,
                            std::string_view auto_mode, std::string_view man_mode, std::string_view man_cmd,
                            std::string_view output_tag, const Json& extra_interlocks,
                            std::string_view comment = "");

// The comment of the rung that drives `output_tag`: the tag as every view shows it (a line break,
// a tab or a character that hides or reorders text as its escape, a backslash doubled), so the
// rung's label and its "// Rung" line never read as another tag.
std::string output_rung_comment(std::string_view output_tag);

// ---- Discovery --------------------------------------------------------------------------------

struct OutputsTagMatch {
    std::string base;    // "OUTPUTS", or text ending in ":OUTPUTS" / ".OUTPUTS", as written
    std::string member;  // the text after the last ".": non-empty, no "[" or "]"
    bool operator==(const OutputsTagMatch&) const = default;
};

// Whether a whole tag name is "<group>OUTPUTS.<member>" (OUTPUTS in any letter case): split at
// the last "."; the member must be non-empty without brackets, the base OUTPUTS itself or ending
// in ":OUTPUTS" or ".OUTPUTS". Array elements and deeper members never match.
struct OutputsTagMatcher {
    std::optional<OutputsTagMatch> match(std::string_view tag_name) const;
};
inline constexpr OutputsTagMatcher OUTPUTS_TAG_RE{};

struct OutputsMembers {
    std::string base;
    std::vector<std::string> members;
    bool operator==(const OutputsMembers&) const = default;
};

// The member names, as declared and in order, of the first structured type named OUTPUTS (any
// letter case) among the UDT definitions ({"source": ST text}); definitions whose text does not
// parse are skipped. No value when there is none.
std::optional<std::vector<std::string>> find_outputs_udt_members(const Json& logic_udt_defs);

// The OUTPUTS group with the most distinct members among the flattened tags ({"name": ...}),
// bases compared exactly; a tie goes to the group seen first. No value when no tag matches.
std::optional<OutputsMembers> find_outputs_tag_members(const Json& tags);

// The MAN_CMD group beside an OUTPUTS group: its final OUTPUTS (any case) becomes MAN_CMD
// ("Soft_PLC:OUTPUTS" -> "Soft_PLC:MAN_CMD"); "MAN_CMD" for a base not ending in OUTPUTS.
std::string _default_man_cmd_base(std::string_view outputs_base);

// Sequence name (as stored) -> the trimmed tag its linked routine binds "<Seq>_Auto_Seq_Step"
// to, as a Json map in sequence order. Sequences without a name, a linked routine in the list or
// a non-blank binding have no entry; a later sequence of the same name replaces the value.
Json find_sequence_step_tags(const Json& sequences, const Json& logic_routines);

}  // namespace velquor::auto_output
