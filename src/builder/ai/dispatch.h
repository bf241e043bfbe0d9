#pragma once
// The limits and fixed texts of the builder's tool dispatch; run_tool itself is declared in
// tools_dispatch.h, where the agent loop sees it.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "builder/ai/tools_dispatch.h"

namespace velquor::ai_builder {

// The two largest texts a tool sends back into the conversation are cut to these many characters
// (the JSON text is pure ASCII, so these are bytes too).
inline constexpr std::size_t BRIEF_CUT = 60000;
inline constexpr std::size_t SIMULATE_CUT = 30000;

// The longest text a tool argument may carry, in bytes: every text goes into the project copy,
// and so into the saved project and every later request of the run. A routine's source may be as
// long as a reply can be and more; a summary or a question is a few paragraphs; every other text
// (names, descriptions, comments, conditions, notes, map keys) a few lines.
inline constexpr std::size_t ROUTINE_SOURCE_MAX = 256 * 1024;
inline constexpr std::size_t LONG_TEXT_MAX = 16 * 1024;
inline constexpr std::size_t TEXT_MAX = 4 * 1024;
// One call's arguments together, as JSON text (texts, keys, numbers and the marks between them),
// and the entries of any one list or map in them. Each text within its own limit may still add
// up: thousands of long descriptions would make a project, and every request after it, many
// megabytes.
inline constexpr std::size_t CALL_BYTES_MAX = 1024 * 1024;
inline constexpr std::size_t LIST_ENTRIES_MAX = 10000;

// Brief sections that only matter to a person revising the brief; get_brief leaves them out.
inline constexpr std::array<std::string_view, 5> EXCLUDED_BRIEF_KEYS{"revision_history", "changes_text",
                                                                    "changes_since_previous", "precedence",
                                                                    "update_rule"};

inline constexpr const char* NO_USER_TEXT = "No user is available -- decide sensibly, note the assumption, carry on.";

// The image block of a tool result: the PNG bytes in standard Base64.
Json png_block(const std::string& png);

}  // namespace velquor::ai_builder
