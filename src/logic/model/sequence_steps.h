#pragma once
// How a sequence's steps are named outside the sequence designer: the dialogs that pick steps
// and the generators that build from those picks must agree on one identity per step.
#include <string>

#include "core/json.h"

namespace velquor {

// The step's "name" without surrounding white space; when that leaves nothing, "Step " and its
// "step_number" as text ("Step " alone without one).
std::string step_display_name(const Json& step);

// Whether the sequence has a non-empty "steps" list (only such sequences are worth generating from).
bool sequence_has_steps(const Json& sequence);

}  // namespace velquor
