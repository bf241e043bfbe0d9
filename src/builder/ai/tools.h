#pragma once
// The builder's tool catalogue: 25 tool definitions (name, description, input schema) offered to
// the AI model on every request. One fixed list, built once: its text must be the same on every
// request, or the service's prompt cache misses.
#include "core/json.h"

namespace velquor::ai_builder {

const Json& tools_catalogue();
inline const Json& TOOLS = tools_catalogue();

}  // namespace velquor::ai_builder
