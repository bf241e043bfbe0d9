#pragma once
// The ladder routine record: one entry of the project's "ladder_routines", its rungs, and the
// condition and output nodes of each rung, every node a map told apart by its "type". The record
// stays plain Json, so keys a reader does not know survive a load and a save; these accessors
// read it with the defaults a missing key takes. Headless and stateless.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace velquor::laddergen {

// Condition trees deeper than this are refused: bundles and AI rungs can nest without bound,
// and every walk over a tree recurses once per level.
inline constexpr int MAX_CONDITION_DEPTH = 256;

// Edge contact op -> the standard block that keeps the previous scan's state.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> EDGE_FB_TYPES{
    {{"OSR", "R_TRIG"}, {"OSF", "F_TRIG"}}};
// The block type behind an edge contact's op; empty when the op is no edge contact.
std::string_view edge_fb_type(std::string_view op);

// The motion block types that take each optional parameter.
inline constexpr std::array<std::string_view, 2> MOTION_POSITION_FB_TYPES{"MC_MoveAbsolute", "MC_MoveRelative"};
inline constexpr std::array<std::string_view, 3> MOTION_VELOCITY_FB_TYPES{"MC_MoveAbsolute", "MC_MoveRelative",
                                                                         "MC_MoveVelocity"};
inline constexpr std::array<std::string_view, 4> MOTION_ACCEL_DECEL_FB_TYPES{"MC_MoveAbsolute", "MC_MoveRelative",
                                                                            "MC_MoveVelocity", "MC_Stop"};

// The value under `key` of a map; a shared null for a missing key or a value that is no map.
// json_member without building a key text per look-up: the generator reads every node many times.
const Json& member(const Json& node, std::string_view key);

// The "type" of a node; empty when absent or not text (such a node is of no known type).
std::string node_type(const Json& node);

// What a missing text key reads as on a node of `type` ("op" of a contact is "XIC", of a coil
// "OTE"; "fb_type" of a timer "TON", of a counter "CTU", of a motion box "MC_Power"; "opr" "=";
// "field" "Q"); empty for every other key. `type` "routine" and "rung" give the record's own.
std::string_view field_default(std::string_view type, std::string_view key);

// The text under `key`, or its default for the node's type when absent or null. A number reads
// as Python's str() writes it (80, 2.5), true and false as True and False; a list or map throws
// std::invalid_argument naming the key.
std::string text_field(const Json& node, const char* key);
// The same with the defaults of `type` instead of the node's own "type".
std::string text_field(const Json& record, const char* key, std::string_view type);

// A timer's "preset_ms" in whole milliseconds: absent or null 0, half to even, negative 0.
// Throws std::invalid_argument for a value that is not a number or above the DINT range.
std::int64_t timer_preset_ms(const Json& timer);
// A counter's "preset": absent or null 0, a number truncated toward zero, a text that spells a
// whole number. Throws std::invalid_argument for anything else or a value outside DINT.
std::int64_t counter_preset(const Json& counter);

// The first thing in a rung list from outside the project (a bundle file) that the canvas and the
// generator cannot take: a list of maps whose conditions and outputs are nodes of a known type,
// with lists, maps and scalars where each belongs and trees no deeper than MAX_CONDITION_DEPTH.
// Empty when the list is sound. Values (tag names, presets in range) are not judged here: the
// designer reports those on its status line like a hand edit.
std::string rung_list_problem(const Json& rungs);

}  // namespace velquor::laddergen
