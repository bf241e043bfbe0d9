// Ladder routine to ST: the condition expressions, the collection of what a routine declares,
// the statements of each output box, the text and its bindings.
//
// The designer stores the text in the ladder's linked routine after every edit, and the live
// ladder views read instances back from the engine by their declared names, so every line form
// here is fixed, blanks included.
#include "logic/codegen/ladder_codegen.h"

#include <algorithm>
#include <stdexcept>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "logic/codegen/generated_routine.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor::laddergen {

namespace {

using seqgen::field_list;

constexpr const char* INDENT = "    ";
// The optional ramp fields of a motion box and the block inputs they feed, in call order.
constexpr std::array<std::pair<const char*, const char*>, 2> RAMPS{
    {{"acceleration", "Acceleration"}, {"deceleration", "Deceleration"}}};

// An error already prefixed with where it happened, passed on unchanged by the rung loop.
class LocatedError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

void check_depth(int depth) {
    if (depth > MAX_CONDITION_DEPTH)
        throw std::invalid_argument("the condition is nested more than " + std::to_string(MAX_CONDITION_DEPTH) +
                                    " levels deep");
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The ST spelling of a compare's operator. Rungs written by hand, by the assistant or by older
// designers may hold the C forms, which the ST parser refuses; anything else is no comparison
// and would make the whole routine fail to parse.
std::string st_comparison(const std::string& opr) {
    const std::string_view op = py_strip(opr);
    if (op.empty() || op == "==") return "=";
    if (op == "!=") return "<>";
    for (const std::string_view known : {"=", "<>", "<", ">", "<=", ">="})
        if (op == known) return std::string(op);
    throw std::invalid_argument("'" + opr + "' is no comparison operator -- use =, <>, <, >, <= or >=");
}

// A tag field resolved to its local name. Tags are collected trimmed, so they are looked up
// trimmed: " Motor.Fault" must meet Motor__Fault, not pass through undeclared.
std::string operand(const Json& node, const char* key, const LocalNameMap& local_map) {
    const std::string text = text_field(node, key);
    return seqgen::_local(py_strip(text), local_map);
}

// Raw ST with every collected tag replaced by its local name; nothing else changes.
std::string substituted(std::string_view text, const LocalNameMap& local_map) {
    static const seqgen::ArrayGroups no_groups;
    static const KnownTags no_types;
    seqgen::TempAllocator alloc("Ld");
    try {
        return seqgen::_substitute_raw(text, local_map, no_groups, no_types, alloc).first;
    } catch (const RegexLimitError& e) {
        throw std::invalid_argument(e.what());
    }
}

// A raw text's name led by one of the routine's block instances reads the block (RunDelay.Q):
// it is no tag.
bool reads_block(std::string_view name, const NameSet& fb_idents) {
    return fb_idents.count(name.substr(0, name.find('.'))) != 0;
}

bool is_edge_contact(const Json& node, std::string_view type) {
    return type == "contact" && !edge_fb_type(text_field(node, "op", type)).empty();
}

std::string render(const Json& node, const LocalNameMap& local_map, int depth) {
    check_depth(depth);
    if (!node.is_object()) return "TRUE";
    const std::string type = node_type(node);
    if (type == "contact") {
        const std::string op = text_field(node, "op", type);
        if (!edge_fb_type(op).empty()) return _sanitize_instance_name(text_field(node, "instance", type)) + ".Q";
        const std::string tag = operand(node, "tag", local_map);
        return op == "XIO" ? "NOT " + tag : tag;
    }
    if (type == "compare")
        return "(" + operand(node, "tag1", local_map) + " " + st_comparison(text_field(node, "opr", type)) + " " +
               operand(node, "tag2", local_map) + ")";
    if (type == "fb_bit")
        return _sanitize_instance_name(text_field(node, "instance", type)) + "." + text_field(node, "field", type);
    if (type == "raw") {
        std::string text = text_field(node, "text", type);
        if (text.empty()) text = "TRUE";
        const std::string sub = substituted(text, local_map);
        const std::string_view expr = py_strip(sub);
        return seqgen::raw_condition(expr.empty() ? std::string_view("TRUE") : expr);
    }
    if (type == "series" || type == "parallel") {
        const Json& items = field_list(node, "items");
        if (items.empty()) return "TRUE";
        const char* join = type == "series" ? " AND " : " OR ";
        std::string out;
        for (const Json& item : items) {
            if (!out.empty()) out += join;
            out += "(" + render(item, local_map, depth + 1) + ")";
        }
        return out;
    }
    return "TRUE";
}

// Plain tag fields go to `add_tag`, the names a raw term refers to to `add_raw`.
void walk_tags(const Json& node, const AddTag& add_tag, const AddTag& add_raw, int depth) {
    check_depth(depth);
    if (!node.is_object()) return;
    const std::string type = node_type(node);
    if (type == "contact") {
        add_tag(text_field(node, "tag", type));
    } else if (type == "compare") {
        add_tag(text_field(node, "tag1", type));
        add_tag(text_field(node, "tag2", type));
    } else if (type == "raw") {
        for (const auto& ref : seqgen::raw_st_tag_refs(text_field(node, "text", type))) add_raw(ref);
    } else if (type == "series" || type == "parallel") {
        for (const Json& item : field_list(node, "items")) walk_tags(item, add_tag, add_raw, depth + 1);
    }
}

void walk_edge_fbs(const Json& node, FbInstances& fb_instances, int depth) {
    check_depth(depth);
    if (!node.is_object()) return;
    const std::string type = node_type(node);
    if (is_edge_contact(node, type)) {
        fb_instances.set(text_field(node, "instance", type), std::string(edge_fb_type(text_field(node, "op", type))));
    } else if (type == "series" || type == "parallel") {
        for (const Json& item : field_list(node, "items")) walk_edge_fbs(item, fb_instances, depth + 1);
    }
}

void edge_lines(const Json& node, const LocalNameMap& local_map, Lines& out, int depth) {
    check_depth(depth);
    if (!node.is_object()) return;
    const std::string type = node_type(node);
    if (is_edge_contact(node, type)) {
        out.push_back(_sanitize_instance_name(text_field(node, "instance", type)) + "(CLK:=(" +
                      operand(node, "tag", local_map) + "));");
    } else if (type == "series" || type == "parallel") {
        for (const Json& item : field_list(node, "items")) edge_lines(item, local_map, out, depth + 1);
    }
}

// Runs `body` on every rung with its number from 1; an error names the rung.
template <class Body>
void each_rung(const Json& rungs, Body&& body) {
    int number = 0;
    for (const Json& rung : rungs) {
        ++number;
        try {
            if (!rung.is_object()) throw std::invalid_argument("a rung must be a map, not " + rung.dump());
            body(rung, number);
        } catch (const LocatedError&) {
            throw;
        } catch (const std::invalid_argument& e) {
            throw LocatedError("Rung " + std::to_string(number) + ": " + e.what());
        }
    }
}

void collect_axis(const Json& motion, AxisMembers& axis_members) {
    const std::string name = text_field(motion, "axis_name", "motion");
    const std::string_view axis = py_strip(name);
    if (axis.empty()) return;
    auto& members = axis_members.get_or_add(axis);
    const Json& tags = member(motion, "axis_tags");
    if (tags.is_null()) return;
    if (!tags.is_object()) throw std::invalid_argument("'axis_tags' must be a map, not " + tags.dump());
    for (const auto& [member, value] : tags.items()) {
        const std::string text = text_field(tags, member.c_str(), "");
        const std::string_view tag = py_strip(text);
        if (!tag.empty() && !members.contains(member)) members.set(member, std::string(tag));
    }
}

// What a box is, for messages: "counter Batch", or the type alone for a box without instance.
std::string box_label(const Json& out) {
    const std::string type = node_type(out);
    const Json& inst = member(out, "instance");
    const std::string name = inst.is_string() ? inst.get<std::string>() : std::string();
    return name.empty() ? type : type + " " + name;
}

void append_line(std::string& text, std::string_view line) {
    text += line;
    text += '\n';
}

}  // namespace

// ---- Conditions -----------------------------------------------------------------------------

std::string _sanitize_instance_name(std::string_view name) {
    return seqgen::_sanitize_name(name);
}

std::string _render_condition(const Json& node, const LocalNameMap& local_map) {
    return render(node, local_map, 1);
}

void _walk_condition_tags(const Json& node, const AddTag& add_tag, const NameSet& fb_idents) {
    walk_tags(
        node, add_tag,
        [&](const std::string& ref) {
            if (!reads_block(ref, fb_idents)) add_tag(ref);
        },
        1);
}

void _walk_condition_edge_fbs(const Json& node, FbInstances& fb_instances) {
    walk_edge_fbs(node, fb_instances, 1);
}

Lines _edge_update_lines(const Json& node, const LocalNameMap& local_map) {
    Lines out;
    edge_lines(node, local_map, out, 1);
    return out;
}

// ---- The routine ----------------------------------------------------------------------------

Collected _collect(const Json& ladder_routine) {
    Collected c;
    // One walk over the rungs. A raw text's candidates are kept aside until every block instance
    // is known, since a raw text may read a block (RunDelay.Q) that a later rung declares.
    struct Candidate {
        std::string name;
        bool raw;
    };
    std::vector<Candidate> candidates;
    const AddTag add_tag = [&](const std::string& name) { candidates.push_back({name, false}); };
    const AddTag add_raw = [&](const std::string& name) { candidates.push_back({name, true}); };
    const auto raw_refs = [&](const std::string& text) {
        for (auto& ref : seqgen::raw_st_tag_refs(text)) candidates.push_back({std::move(ref), true});
    };
    const auto condition = [&](const Json& node) {
        walk_tags(node, add_tag, add_raw, 1);
        walk_edge_fbs(node, c.fb_instances, 1);
    };
    each_rung(field_list(ladder_routine, "rungs"), [&](const Json& rung, int) {
        condition(member(rung, "condition"));
        for (const Json& out : field_list(rung, "outputs")) {
            const std::string type = node_type(out);
            if (type == "coil") {
                add_tag(text_field(out, "tag", type));
            } else if (type == "timer") {
                c.fb_instances.set(text_field(out, "instance", type), text_field(out, "fb_type", type));
            } else if (type == "counter") {
                c.fb_instances.set(text_field(out, "instance", type), text_field(out, "fb_type", type));
                add_tag(text_field(out, "acc_tag", type));
                condition(member(out, "reset_condition"));
            } else if (type == "motion") {
                c.fb_instances.set(text_field(out, "instance", type), text_field(out, "fb_type", type));
                collect_axis(out, c.axis_members);
                // Declared whatever the block type: a tag typed into a field the type ignores
                // still names a project tag.
                for (const char* key : {"position", "velocity", "acceleration", "deceleration"})
                    add_tag(text_field(out, key, type));
            } else if (type == "raw_st") {
                raw_refs(text_field(out, "text", type));
            }
        }
    });

    NameSet fb_idents;
    for (const auto& [name, type] : c.fb_instances) fb_idents.insert(_sanitize_instance_name(name));
    NameSet seen;
    for (const auto& [candidate, raw] : candidates) {
        const std::string_view name = py_strip(candidate);
        if (name.empty() || seqgen::_is_literal(name)) continue;
        // A word of free text that is reserved is the language's own (a pin, a keyword); a tag
        // field naming one (a contact on R) still names a project tag, and its local name keeps
        // clear of the word.
        if (raw && (seqgen::is_st_reserved(name) || reads_block(name, fb_idents))) continue;
        if (seen.insert(std::string(name)).second) c.tag_names.emplace_back(name);
    }
    return c;
}

Lines _output_lines(const Json& out, const std::string& cond_expr, const LocalNameMap& local_map) {
    if (!out.is_object()) return {};
    const std::string type = node_type(out);
    const std::string inst = _sanitize_instance_name(text_field(out, "instance", type));
    if (type == "coil") {
        const std::string op = text_field(out, "op", type);
        const std::string tag = operand(out, "tag", local_map);
        if (op == "OTL" || op == "OTU")
            return {"IF (" + cond_expr + ") THEN", INDENT + tag + (op == "OTL" ? " := TRUE;" : " := FALSE;"),
                    "END_IF;"};
        return {tag + " := (" + cond_expr + ");"};
    }
    if (type == "timer")
        return {inst + "(IN:=(" + cond_expr + "), PT:=T#" + std::to_string(timer_preset_ms(out)) + "MS);"};
    if (type == "counter") {
        const std::string pv = std::to_string(counter_preset(out));
        const Json& reset_node = member(out, "reset_condition");
        const std::string reset = reset_node.is_null() ? "FALSE" : _render_condition(reset_node, local_map);
        const bool down = text_field(out, "fb_type", type) == "CTD";
        Lines lines{inst + (down ? "(CD:=(" : "(CU:=(") + cond_expr + (down ? "), LD:=(" : "), R:=(") + reset +
                    "), PV:=" + pv + ");"};
        const std::string acc_text = text_field(out, "acc_tag", type);
        const std::string_view acc = py_strip(acc_text);
        if (!acc.empty()) lines.push_back(seqgen::_local(acc, local_map) + " := " + inst + ".CV;");
        return lines;
    }
    if (type == "raw_st") {
        const std::string sub = substituted(text_field(out, "text", type), local_map);
        // Nothing to run (blanks or comments only) gives no lines; a trailing comment keeps the
        // ";" in front of it.
        const auto ended = seqgen::terminated_statements(py_strip(sub));
        if (!ended) return {};
        const std::string& text = *ended;
        std::string body;
        for (const std::string_view line : py_splitlines(text)) {
            if (!body.empty()) body += '\n';
            body += INDENT;
            body += line;
        }
        return {"IF (" + cond_expr + ") THEN", std::move(body), "END_IF;"};
    }
    if (type == "motion") {
        const std::string fb_type = text_field(out, "fb_type", type);
        const std::string axis = text_field(out, "axis_name", type);
        // The axis is declared under its trimmed name, so it is called under it too.
        std::vector<std::string> args{"Axis:=(" + _sanitize_instance_name(py_strip(axis)) + ")",
                                      (fb_type == "MC_Power" ? "Enable:=(" : "Execute:=(") + cond_expr + ")"};
        const auto value_or_zero = [&](const char* key) {
            const std::string v = operand(out, key, local_map);
            return v.empty() ? std::string("0") : v;
        };
        if (is_one_of(MOTION_POSITION_FB_TYPES, fb_type)) args.push_back("Position:=(" + value_or_zero("position") + ")");
        if (is_one_of(MOTION_VELOCITY_FB_TYPES, fb_type)) args.push_back("Velocity:=(" + value_or_zero("velocity") + ")");
        if (is_one_of(MOTION_ACCEL_DECEL_FB_TYPES, fb_type)) {
            for (const auto& [key, pin] : RAMPS) {
                const std::string v = operand(out, key, local_map);
                if (!v.empty()) args.push_back(std::string(pin) + ":=(" + v + ")");
            }
        }
        return {inst + "(" + py_join(", ", args) + ");"};
    }
    return {};
}

std::string generate_st(const Json& ladder_routine, const KnownTags& known_tags) {
    const Json& rungs = field_list(ladder_routine, "rungs");
    if (rungs.empty()) throw std::invalid_argument(NO_RUNGS_MESSAGE);
    const Collected c = _collect(ladder_routine);
    const LocalNameMap local_map = seqgen::_build_local_name_map(c.tag_names);

    std::string text;
    append_line(text, "// Auto-generated by Ladder Designer -- routine '" +
                          seqgen::comment_text(text_field(ladder_routine, "name", "routine"), false) + "'");
    append_line(text, "// Regenerating will overwrite this routine's source.");
    append_line(text, "VAR");
    for (const auto& [name, type] : c.fb_instances)
        append_line(text, INDENT + _sanitize_instance_name(name) + " : " + type + ";");
    append_line(text, "END_VAR");
    append_line(text, "VAR_IN_OUT");
    for (const auto& [tag, local] : local_map) {
        const std::string* known = known_tags.find(tag);
        codegen::append_declaration(text, local, known ? std::string_view(*known) : "BOOL", tag);
    }
    for (const auto& [axis, members] : c.axis_members)
        append_line(text, INDENT + _sanitize_instance_name(axis) + " : AXIS_REF;");
    append_line(text, "END_VAR");
    append_line(text, "");

    each_rung(rungs, [&](const Json& rung, int number) {
        const std::string comment = text_field(rung, "comment", "rung");
        append_line(text, "// Rung " + std::to_string(number) +
                              (comment.empty() ? std::string() : ": " + seqgen::comment_text(comment, false)));
        const Json& condition = member(rung, "condition");
        for (const auto& line : _edge_update_lines(condition, local_map)) append_line(text, line);
        const std::string cond_expr = _render_condition(condition, local_map);
        int index = 0;
        for (const Json& out : field_list(rung, "outputs")) {
            ++index;
            try {
                if (node_type(out) == "counter")
                    for (const auto& line : _edge_update_lines(member(out, "reset_condition"), local_map))
                        append_line(text, line);
                for (const auto& line : _output_lines(out, cond_expr, local_map)) append_line(text, line);
            } catch (const std::invalid_argument& e) {
                throw LocatedError("Rung " + std::to_string(number) + ", output " + std::to_string(index) + " (" +
                                   box_label(out) + "): " + e.what());
            }
        }
        append_line(text, "");
    });
    return text;
}

Json build_var_bindings(const Json& ladder_routine) {
    const Collected c = _collect(ladder_routine);
    Json bindings = codegen::bindings_of(seqgen::_build_local_name_map(c.tag_names));
    for (const auto& [axis, members] : c.axis_members) {
        const std::string ident = _sanitize_instance_name(axis);
        // Two axis names can sanitize alike: assigning keeps each key once.
        for (const auto& [member, tag] : members) bindings[ident + "." + member] = tag;
    }
    return bindings;
}

bool uses_motion_instructions(const Json& ladder_routine) {
    const Json& rungs = member(ladder_routine, "rungs");
    if (!rungs.is_array()) return false;
    for (const Json& rung : rungs) {
        const Json& outputs = member(rung, "outputs");
        if (!outputs.is_array()) continue;
        for (const Json& out : outputs)
            if (node_type(out) == "motion") return true;
    }
    return false;
}

}  // namespace velquor::laddergen
