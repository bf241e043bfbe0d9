#pragma once
// The data-log viewer's filter language: the text of one column's filter box compiled into a
// test of that column's cell texts. Conditions are separated by "&" and all must hold; ">=",
// "<=", ">" and "<" compare, "=" tests equality, "!" excludes a text and anything else is a
// contained text. Letter case is ignored (Python's full lower-case mapping); two numbers compare
// as numbers, everything else as text by code point. Every text compiles.
#include <functional>
#include <optional>
#include <string_view>

namespace velquor {

using FilterPredicate = std::function<bool(std::string_view cell)>;

// The test of one box, or nothing for a box that sets no condition (empty, blank, only "&").
std::optional<FilterPredicate> _compile_filter(std::string_view text);
// One condition, a text without "&".
FilterPredicate _compile_condition(std::string_view expr);
// The number that Python's float() reads from the text, or nothing.
std::optional<double> _as_number(std::string_view s);

}  // namespace velquor
