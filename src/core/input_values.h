#pragma once
// Value rules shared by the operator input widgets and the generators that fill their records.
#include <string>

#include "core/json.h"

namespace velquor::input_values {

// On/off rule: a text is on when its lower-case form is exactly "1", "true" or "on" (no
// trimming); any other value by its truth (non-zero numbers and true are on).
bool is_on(const Json& value);

// The text form a widget compares with configured texts: a text as itself, integers in decimal,
// floats as their shortest repr ("2.0"), "True"/"False", "None" for no value.
std::string text_form(const Json& value);

}  // namespace velquor::input_values
