/*
 * Reduces JSON values to an on/off state or a comparable text, keeping no state.
 */
#include "core/input_values.h"

#include "core/tag_value.h"

namespace velquor::input_values {

bool is_on(const Json& value) {
    if (value.is_string()) {
        const std::string t = lower_ascii(value.get<std::string>());
        // "ON" becomes "on" and passes; "yes", "1.0" and "" are off.
        return t == "1" || t == "true" || t == "on";
    }
    return is_truthy(value);
}

std::string text_form(const Json& value) {
    if (value.is_null()) return "None";
    return value_to_text(value);
}

}  // namespace velquor::input_values
