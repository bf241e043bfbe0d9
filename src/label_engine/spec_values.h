#pragma once
// How the label engine reads the loosely typed maps it is handed (label specs, tag and
// connection maps): fields by name with defaults, where a key present with null counts as present,
// and the value conventions that follow Python's (int(), truth, str()).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace velquor::label {

// The member `key` of an object, or nullptr when `map` is not an object or lacks it.
const Json* find_field(const Json& map, std::string_view key);
// The member, or `fallback` when absent (null stays null).
Json field_or(const Json& map, std::string_view key, const Json& fallback);
// The member; SpecError "Missing field '<key>'" when absent.
const Json& required_field(const Json& map, std::string_view key);

// Whole number: a real truncated toward zero, a text as Python's int() reads it (an optionally
// signed decimal integer with surrounding white space, Unicode's included), true and false as 1
// and 0; anything else is a SpecError naming `what`.
std::int64_t whole_number(const Json& value, std::string_view what);
// A number as a double (true and false count as 1 and 0, as in Python); SpecError otherwise.
double number_value(const Json& value, std::string_view what);
// The value itself when it is text; SpecError otherwise.
const std::string& text_value(const Json& value, std::string_view what);

// Python truth: false, null, 0, 0.0, "", [] and {} are false.
bool truth(const Json& value);

// Python's str() of a value: text unchanged, integers in decimal, reals as repr ("3.0", "1e-05",
// "inf"), "True"/"False", "None"; lists and maps in JSON form.
std::string text_form(const Json& value);

// Python's repr() of a scalar: texts in single quotes, the rest as text_form.
std::string literal_form(const Json& value);

}  // namespace velquor::label
