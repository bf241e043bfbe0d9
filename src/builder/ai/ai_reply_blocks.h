#pragma once
// A Messages API reply's content blocks as a conversation history keeps them, for every tool-use
// loop (the chat panels' worker and the project builder). No GUI here.
#include <string>

#include "core/json.h"

namespace velquor {

// The reply's blocks as the history keeps them: members that are null are dropped at a block's top
// level only (a tool's input is left exactly as it came).
Json content_block_maps(const Json& reply);
// The text members of the "text" blocks, joined with nothing between them.
std::string display_text_of(const Json& blocks);

}  // namespace velquor
