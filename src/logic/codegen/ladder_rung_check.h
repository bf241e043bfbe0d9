#pragma once
// The check a proposed rung list must pass before it may replace a ladder routine's rungs (the
// AI assistant proposes whole lists), and the shape the canvas draws them in. Nothing of the
// proposal is trusted: any key may be missing or of any JSON type. Headless and stateless.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "logic/st/st_name_rules.h"

namespace velquor::laddergen {

// What a proposal is checked against.
struct RungCheckContext {
    // Every non-empty tag name of the project. Sorted, so a structure or array prefix
    // ("Motor1" for "Motor1.Speed") is one ordered look-up.
    std::set<std::string> tag_names;
    // Handed to the generator of the compile step only.
    std::string routine_name = "Ladder";
    seqgen::KnownTags known_tags;
    // The rungs the routine holds now. Motion boxes and block bits of fields other than Q that
    // stand unchanged in them may stay; a proposal may not add or change any.
    Json current_rungs = Json::array();
};

// The problems of a proposal, each naming its place ("Rung 2 output 1: ...") and what to fix,
// in the order found; empty when it may be applied. Structure and references first; only a
// proposal clean of those is generated and parsed (one entry for a refusal there).
std::vector<std::string> validate_rungs(const Json& rungs, const RungCheckContext& context);

// A copy of an accepted proposal as the canvas builds rungs itself: each rung exactly "comment",
// "condition" (a series at the root) and "outputs"; every leg of a parallel a series; the block
// bit DN read as Q, the output the standard blocks have.
Json normalize_rungs(const Json& rungs);

// An ASCII letter or "_", then ASCII letters, digits and "_": the names of block instances and
// of the tags the AI may create.
bool is_plain_identifier(std::string_view name);

// True for a JSON number, and for a text that reads as a floating-point literal (inf and nan too).
bool _is_number(const Json& value);

}  // namespace velquor::laddergen
