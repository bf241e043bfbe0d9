#include "logic/model/sequence_steps.h"

#include "core/py_text.h"
#include "core/tag_value.h"

namespace velquor {

std::string step_display_name(const Json& step) {
    const std::string name(py_strip(json_text(step, "name")));
    if (!name.empty()) return name;
    return "Step " + value_to_text(json_member(step, "step_number"));
}

bool sequence_has_steps(const Json& sequence) {
    const Json& steps = json_member(sequence, "steps");
    return steps.is_array() && !steps.empty();
}

}  // namespace velquor
