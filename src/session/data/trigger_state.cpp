/*
 * Judges tag values as on or off by two rules that differ only for text: "off" is off as a trigger
 * but on as a plain level.
 */
#include "session/data/trigger_state.h"

#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor {

bool trigger_state(const Json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() > 4) return false;  // no on-text is longer; spares lower-casing long texts
        const std::string low = py_lower(text);
        return low == "1" || low == "true" || low == "on";
    }
    return is_truthy(value);
}

bool plain_truth(const Json& value) { return is_truthy(value); }

}  // namespace velquor
