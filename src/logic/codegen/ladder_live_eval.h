#pragma once
// Live evaluation of a ladder condition tree for the monitor: which contacts, compares and
// branches are energised after a scan, from the live tag values and the engine's snapshot. The
// generated routine stays the authority; this is the highlight, and it mirrors the generator's
// meaning of the same tree (an empty series or parallel is true, a raw term shows as off).
// Stateless and read-only: the tree, the tags and the snapshot are never written. Nothing
// here throws for a malformed tree.
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "logic/st/logic_engine.h"

namespace velquor::ladder {

// A tag's current value, or null when it has none.
using LiveTagValue = std::function<Json(const std::string& tag)>;

// A compare operand as stored (a tag name or a literal) turned into a value: a literal gives a
// boolean, a real or a text with its quotes removed; anything else is read as a tag. A number
// stored as the operand is used as that number.
Json _resolve_value(const Json& token, const LiveTagValue& live_tag_value);

// One of "=", "<>", "<", ">", "<=", ">=" by Python's rules: numbers (booleans included) by
// exact value across integers and reals, texts by code point; an ordering that cannot be made
// and any other operator give false.
bool _apply_opr(const Json& a, const Json& b, std::string_view opr);

// True when the node is energised. A null node is true; a tree nested deeper than the
// generator's limit is not energised. Edge contacts and block bits read the snapshot entry of
// the instance under the identifier the generator declares it by. `snapshot` may be null.
bool _eval_condition(const Json& node, const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);

// True when an output is energised by its own state, whatever its rung's condition: a coil by
// its tag, a timer or counter by its instance's Q, a motion box by its instance's Busy (Status
// for MC_Power, which has no Busy). A missing entry, a raw ST action and an unknown type are off.
bool _output_live(const Json& out, const LiveTagValue& live_tag_value, const logic::EngineSnapshot* snapshot);

}  // namespace velquor::ladder
