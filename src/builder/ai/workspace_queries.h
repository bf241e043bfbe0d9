#pragma once
// The shortening of widget property values for the model (inside ai_builder only).
#include "core/json.h"

namespace velquor::ai_builder {

// Every text value of `record` longer than 200 characters (code points) becomes its first 40
// characters followed by "...(long)"; other values stay whole.
Json cut_long_texts(Json record);

}  // namespace velquor::ai_builder
