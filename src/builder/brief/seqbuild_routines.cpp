// A built sequence's routine with its own outputs bound to the sequence's tags, and the
// Seq_Outputs routine that turns the steps' output requests into SEQ_OUT.
#include "core/py_regex.h"
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "builder/brief/seqbuild.h"

namespace velquor::brief {

namespace {

// Connects built sequences to their tags by name. sequence_routine has the ST generated and reads
// the declarations back out of its source to bind variables to tags. seq_output_requests gathers,
// for each requested output, the flags of the steps that list it, and seq_outputs_body writes that
// map as ST assignments. Both sides rely on the step flag being spelled as build_sequence creates
// it.
const std::string& name_of(const Json& record) {
    const Json& name = required_key(record, "name");
    if (!name.is_string()) throw BriefTypeError("a name must be text, not " + name.dump());
    return name.get_ref<const std::string&>();
}

// A declaration line of the generated routine: indented "<name> : <type>;".
const PyRegex& DECLARATION_RE() {
    // The type must be a single word directly followed by the semicolon, so assignments and
    // declarations with an initial value do not match.
    static const PyRegex re("\\s+(\\w+)\\s*:\\s*\\w+;");
    return re;
}

// substr stops at the end of the text, so a text shorter than the head simply gives false.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

seqgen::GeneratedRoutine sequence_routine(const Json& seq, const seqgen::KnownTags& known,
                                          const seqgen::ArrayGroups* groups) {
    if (!seq.is_object()) throw BriefTypeError("a sequence must be a map");
    const std::string n = name_of(seq);
    seqgen::GeneratedRoutine out = groups ? seqgen::generate_st(seq, known, *groups) : seqgen::generate_st(seq, known);
    // For a sequence Fill, the variable STEP_Fill_Open_Valve is bound to the tag
    // Fill_STEP.Open_Valve.
    const std::string step_head = "STEP_" + n + "_";
    // The views point into out.source, so the loop may add bindings but must leave the source text
    // alone.
    std::string_view rest = out.source;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is still read; the rest is then empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto m = DECLARATION_RE().match(line);
        if (!m) continue;
        const std::string v = m->str(1);
        // Only these three names and the step variables are bound here; other declarations are
        // passed over.
        if (v == n + "_Auto_Seq_Step")
            out.var_bindings[v] = n + ".Step";
        else if (v == n + "_Auto_Seq_Desc")
            out.var_bindings[v] = n + ".Desc";
        else if (v == n + "_Alarm_ID")
            out.var_bindings[v] = n + ".Alarm_ID";
        else if (starts_with(v, step_head))
            out.var_bindings[v] = n + "_STEP." + v.substr(step_head.size());
    }
    return out;
}

seqgen::GeneratedRoutine sequence_routine(const Json& seq, const Json& known) {
    return sequence_routine(seq, known_tag_map(known));
}

Json seq_output_requests(const Json& sequences) {
    Json req = Json::object();
    if (!sequences.is_array()) return req;
    for (const Json& seq : sequences) {
        const Json& steps = json_member(seq, "steps");
        if (!steps.is_array()) continue;
        for (const Json& step : steps) {
            const Json& outputs = json_member(step, "seq_outputs");
            // Steps without requests are skipped before any name is read, so only a requesting
            // step needs one.
            if (!outputs.is_array() || outputs.empty()) continue;
            const std::string flag = name_of(seq) + "_STEP." + name_of(step);
            for (const Json& member_name : outputs) {
                if (!member_name.is_string())
                    throw BriefTypeError("a requested output must be a SEQ_OUT member name, not " + member_name.dump());
                const std::string& key = member_name.get_ref<const std::string&>();
                // ordered_json's find is linear: the request map stays small (one entry per output).
                auto it = req.find(key);
                // A new output is appended, so outputs keep the order in which they were first
                // requested.
                if (it == req.end()) it = req.emplace(key, Json::array()).first;
                it->push_back(flag);
            }
        }
    }
    return req;
}

std::string seq_outputs_body(const Json& req) {
    std::string out =
        "// AUTO output requests from the sequences' step actions: ON while a step that\n"
        "// lists the output is active (Output_Program passes SEQ_OUT in AUTO).\n";
    if (!req.is_object()) return out;
    for (const auto& [member_name, flags] : req.items()) {
        std::vector<std::string> names;
        for (const Json& f : flags)
            if (f.is_string()) names.push_back(f.get<std::string>());
        out += "SEQ_OUT." + member_name + " := " + py_join(" OR ", names) + ";\n";
    }
    return out;
}

}  // namespace velquor::brief
