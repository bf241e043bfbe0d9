// Bounded members and the names of sequences, steps and actuators.
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "builder/brief/core_text.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

// Brief text becomes an ST name in steps: style it, cut it, strip edge underscores, replace what
// an identifier cannot hold, then pass it to st_identifier. Sequences and steps take the whole
// path, while actuators skip the styling and the last step.
std::string member(std::string_view text, std::string_view case_style, std::int64_t max_len) {
    // Styled names hold ASCII only, so bytes are characters here.
    std::string s = style_name(text, case_style);
    // A negative max_len means no limit.
    if (max_len >= 0 && s.size() > static_cast<std::size_t>(max_len)) s.resize(static_cast<std::size_t>(max_len));
    // Stripping follows the cut because the cut can end on an underscore: "Fill_Tank" cut to 5 is
    // "Fill_", which becomes "Fill".
    std::string out(py_strip(s, "_"));
    return out.empty() ? "Item" : out;
}

std::string ident(std::string_view name) { return replace_non_ident(py_strip(name)); }

std::string sequence_name(const Json& seq, std::int64_t index) {
    if (!seq.is_object()) throw BriefTypeError("a sequence must be a map");
    std::string name = name_text(find_key(seq, "name"));
    if (name.empty()) name = "Sequence_" + std::to_string(index);
    return st_identifier(ident(member(name, "Title_Snake")));
}

std::string step_name(std::string_view step_text) {
    return st_identifier(ident(member(step_text, "Title_Snake", 30)));
}

std::string actuator_name(const Json& act) {
    if (!act.is_object()) throw BriefTypeError("an actuator must be a map");
    return ident(name_text(find_key(act, "name")));
}

}  // namespace velquor::brief
