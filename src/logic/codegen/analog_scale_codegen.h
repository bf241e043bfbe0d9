#pragma once
// The analog scaling routine: every configured row maps its raw input tag linearly from the raw
// range onto the engineering-unit range into its scaled output tag, every scan, unclamped.
// Headless and stateless; the call changes none of its arguments.
#include "core/json.h"
#include "logic/codegen/generated_routine.h"
#include "logic/st/st_name_rules.h"

namespace velquor::analog_scale_codegen {

// The routine of `config` ({"inputs": [{raw_tag, raw_min, raw_max, eu_min, eu_max,
// scaled_tag}, ...]}; other keys are ignored). Tags missing from `known_tags` are REAL.
// `taken_locals`: local names other routines bind to other tags, numbered around. Every row is
// checked before any text is written; the first problem throws ValidationError.
codegen::GeneratedRoutine generate_st(const Json& config, const seqgen::KnownTags& known_tags = {},
                                      const seqgen::NameSet& taken_locals = {});

}  // namespace velquor::analog_scale_codegen
