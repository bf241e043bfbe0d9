// Sequence Designer sequences on the workspace's copy: built by the same sequence compiler as
// the brief import, written with their tags, step UDTs, routine and the shared Seq_Outputs
// routine, and kept only when the whole logic compiles; listing who owns them and deleting one.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_edit.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"
#include "builder/brief/seqbuild.h"

namespace velquor::ai_builder {

namespace {

const Json& list_of(const Json& p, std::string_view key) {
    const Json& v = need(p, key);
    if (!v.is_array()) throw BadInputError(std::string(key) + " must be a list");
    return v;
}

const std::string& name_text(const Json& record) {
    const Json& name = need(record, "name");
    if (!name.is_string()) throw BadInputError("a record's name must be text");
    return name.get_ref<const std::string&>();
}

bool sequence_on_device(const Json& tag) {
    const Json* d = find(tag, "device_id");
    return d && is_truthy(*d);
}

std::string group_of(const std::string& tag_name) { return tag_name.substr(0, tag_name.find('.')); }

// Index of the first routine named `name` exactly.
std::optional<std::size_t> routine_named(const Json& routines, std::string_view name) {
    for (std::size_t i = 0; i < routines.size(); ++i)
        if (name_text(routines[i]) == name) return i;
    return std::nullopt;
}

// The first of `names` that names a routine; "" for none.
std::string first_routine_of(const Json& routines, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (routine_named(routines, n)) return n;
    return {};
}

// A value of the brief that counts as text when set: absent, null, false and "" are "".
std::string brief_text(const Json& section, const char* key) {
    if (!section.is_object()) return {};
    const Json& v = json_member(section, key);
    if (!is_truthy(v)) return {};
    return text_of(v, key);
}

// A new tag of a built sequence. The retentive flag is always written: a record without it
// reads as retentive, and a step number kept over a restart would resume a cycle.
Json sequence_tag(const brief::SeqTagRow& t) {
    return Json{{"name", t.name},
                {"data_type", t.data_type},
                {"description", t.description},
                {"plc_address", t.name},
                {"array_dim", 1},
                {"initial_value", t.initial ? std::to_string(*t.initial) : std::string()},
                {"retentive", t.retentive}};
}

}  // namespace

Json Workspace::set_sequence(const Json& name_in, const Json& steps, const Json& start_in) {
    const std::string name = text_of(name_in, "name");
    const std::string start_condition = text_of(start_in, "start_condition");
    // 1.
    if (!steps.is_array() || steps.empty())
        throw ToolError("steps: give at least one step {name, actions, transition, time_s, timeout_s, on_timeout}.");
    // Without a name the lookup and the build would name the sequence differently (the build
    // numbers it by its id), so a second call could not find the first one.
    if (py_strip(name).empty()) throw ToolError("name: give the sequence a name.");

    // 2. Every tag of the copy may be named; of two tags of one name the later one's type counts.
    Json extra = Json::object();
    for (const Json& t : list_of(p, "tags")) extra[name_text(t)] = text_of(need(t, "data_type"), "data_type");
    const brief::TagContext ctx = brief::build_context(brief, extra);

    // 3. The Ready expression only where Permissives computes STATUS.Ready.
    std::optional<brief::Result> rdy;
    const std::string ready_text(py_strip(brief_text(json_member(brief, "control"), "start_conditions")));
    if (!ready_text.empty()) rdy = brief::parse_condition(ready_text, ctx);
    if (rdy && rdy->ok && !routine_named(list_of(p, "logic_routines"), "Permissives")) rdy.reset();

    // 4. A project without sequences gets its list only when the sequence lands: a refused call
    // leaves the copy as it was.
    static const Json no_sequences = Json::array();
    const Json* listed = find(p, "sequences");
    const Json& sequences = listed && !listed->is_null() ? list_of(p, "sequences") : no_sequences;

    // 5.-7.
    const std::string sname = brief::sequence_name(Json{{"name", name}}, 1);
    std::optional<std::size_t> old;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const Json* n = find(sequences[i], "name");
        if (n && n->is_string() && n->get_ref<const std::string&>() == sname) {
            old = i;
            break;
        }
    }
    // Names of other scripts and marks become one identifier ("Pump 1", "Pump-1", a Chinese
    // name and another both "Item"): only the sequence's own name replaces it, written as its
    // identifier or as given when this run made it, in any letter case (as ST reads names).
    if (old) {
        const std::string given(py_strip(name));
        const auto made = _sequence_names_given.find(py_lower(given));
        const bool same = py_lower(given) == py_lower(sname) ||
                          (made != _sequence_names_given.end() && made->second == sname);
        if (!same)
            throw ToolError("Sequence name '" + given + "' becomes " + sname + ", the name of sequence " + sname +
                            " that is already there: to replace that one, call it " + sname +
                            "; for a new sequence choose a name of other letters or digits.");
    }
    const std::int64_t seq_id =
        old ? int_of(need(sequences[*old], "sequence_id"), "sequence_id") : next_id(sequences, "sequence_id");

    // 8., 9.
    brief::SeqBuild b;
    try {
        b = brief::build_sequence(Json{{"name", name}, {"start_condition", start_condition}, {"steps", steps}}, seq_id,
                                  ctx, rdy);
    } catch (const brief::BriefValueError& e) {
        throw BadInputError(e.what());
    } catch (const brief::BriefTypeError& e) {
        throw BadInputError(e.what());
    }
    if (!b.todo.empty())
        throw ToolError("Not built -- write these with known tag names: " + py_join(" | ", b.todo));

    // The sequence's routine takes the sequence's name, and Main calls routines by name: a name
    // another routine already has (or one the studio generates) would run the sequence in that
    // routine's place, and deleting the sequence later would take that routine's calls.
    {
        const std::string rname = name_text(b.sequence);
        std::optional<std::int64_t> own;
        if (old) {
            const Json* id = find(sequences[*old], "linked_routine_id");
            if (id && !id->is_null() && is_truthy(*id)) own = int_of(*id, "linked_routine_id");
        }
        if (rname == "Main" || rname == "Seq_Outputs" ||
            std::find(PROTECTED_ROUTINES.begin(), PROTECTED_ROUTINES.end(), rname) != PROTECTED_ROUTINES.end())
            throw ToolError("Sequence name " + rname + " is the name of a routine the studio generates: give the "
                            "sequence another name.");
        for (const Json& r : list_of(p, "logic_routines")) {
            if (name_text(r) != rname) continue;
            if (own && int_of(need(r, "routine_id"), "routine_id") == *own) continue;
            throw ToolError("Sequence name " + rname + " is taken by routine " + rname +
                            " (a sequence's routine has the sequence's name): give the sequence another name.");
        }
    }

    // 10.-12. One snapshot of the whole copy, put back on any failure from here on.
    Json snapshot = p;
    std::vector<std::string> warnings;
    try {
        if (!listed || listed->is_null()) p["sequences"] = Json::array();
        warnings = _apply_sequence(b, old);
        const std::vector<std::string> errors = compile_errors();
        if (!errors.empty()) {
            const std::vector<std::string> first(errors.begin(),
                                                 errors.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, errors.size())));
            throw ToolError("The generated logic does not compile (nothing saved): " + py_join(" | ", first));
        }
    } catch (...) {
        p = std::move(snapshot);
        throw;
    }

    _sequence_names_given[py_lower(py_strip(name))] = name_text(b.sequence);

    // 13., 14.
    const Json& seq = b.sequence;
    const Json& built_steps = need(seq, "steps");
    const std::string reported = name_text(seq);
    changes.push_back(std::string(old ? "replaced" : "created") + " Sequence Designer sequence " + reported + " (" +
                      std::to_string(built_steps.size()) + " steps)");
    Json labels = Json::array();
    Json outputs_on = Json::object();
    for (const Json& step : built_steps) {
        const std::string label = std::to_string(int_of(need(step, "step_number"), "step_number")) + " " +
                                  name_text(step);
        labels.push_back(label);
        const Json* outs = find(step, "seq_outputs");
        if (outs && outs->is_array() && !outs->empty()) outputs_on[label] = *outs;
    }
    Json notes = Json::array();
    for (const std::string& n : b.created) notes.push_back(n);
    for (const std::string& w : warnings) notes.push_back(w);
    Json out = Json::object();
    out["sequence"] = reported;
    out["steps"] = std::move(labels);
    out["outputs_on"] = std::move(outputs_on);
    out["notes"] = std::move(notes);
    return out;
}

std::vector<std::string> Workspace::_apply_sequence(brief::SeqBuild& b, std::optional<std::size_t> old) {
    const std::string sname = name_text(b.sequence);

    // 1.-3. Tags the copy lacks; existing time settings get the build's delays and timeouts.
    std::vector<std::string> touched;
    {
        const TagIndex existing = _tags();
        for (const brief::SeqTagRow& t : b.tags) {
            if (const std::size_t* at = existing.find(t.name)) {
                if (t.initial && t.name.find("_Settings_Time") != std::string::npos)
                    p["tags"][*at]["initial_value"] = std::to_string(*t.initial);
                continue;
            }
            p["tags"].push_back(sequence_tag(t));
            std::string group = group_of(t.name);
            if (std::find(touched.begin(), touched.end(), group) == touched.end()) touched.push_back(std::move(group));
        }
    }
    _sync_sequence_udts(sname, touched);

    // 4.-9. The sequence's routine: the linked one updated in place, else a new one and its call.
    Json known = Json::object();
    for (const Json& t : list_of(p, "tags")) known[name_text(t)] = need(t, "data_type");
    seqgen::GeneratedRoutine gen = brief::sequence_routine(b.sequence, known);
    std::optional<std::size_t> linked;
    std::int64_t routine_id = 0;
    if (old) {
        const Json* id = find(p["sequences"][*old], "linked_routine_id");
        if (id && !id->is_null() && is_truthy(*id)) {
            const std::int64_t want = int_of(*id, "linked_routine_id");
            const Json& routines = list_of(p, "logic_routines");
            for (std::size_t i = 0; i < routines.size() && !linked; ++i)
                if (int_of(need(routines[i], "routine_id"), "routine_id") == want) linked = i;
            routine_id = want;
        }
    }
    if (linked) {
        Json& r = p["logic_routines"][*linked];
        r["source"] = std::move(gen.source);
        r["var_bindings"] = std::move(gen.var_bindings);
    } else {
        routine_id = next_id(list_of(p, "logic_routines"), "routine_id");
        p["logic_routines"].push_back(brief::routine(routine_id, sname, gen.source, gen.var_bindings));
        _add_call(sname, first_routine_of(p["logic_routines"], {"Seq_Outputs", "Alarms", "Output_Program"}));
    }
    b.sequence["linked_routine_id"] = routine_id;

    // 10.
    if (old)
        p["sequences"][*old] = b.sequence;
    else
        p["sequences"].push_back(b.sequence);

    // 11.-17. Seq_Outputs over the requests of every sequence.
    std::vector<std::string> warnings;
    const Json req = brief::seq_output_requests(p["sequences"]);
    if (!req.empty()) {
        const GroupMap groups = _groups();
        const NameMap types = _udt_types();
        std::set<std::string> used;
        for (const auto& [member, flags] : req.items())
            for (const Json& f : flags) used.insert(group_of(f.get<std::string>()));
        const auto type_of = [&](const std::string& g) -> const std::string& {
            const std::string* t = types.find(g);
            if (!t || !groups.find(g))
                throw ToolError("Seq_Outputs needs " + g + " as a UDT instance of tags (" + g +
                                ".<member>); add its tags first (add_tags).");
            return *t;
        };
        std::string source = "VAR_INPUT\n";
        for (const std::string& g : used) source += "    " + g + " : " + type_of(g) + ";\n";
        source += "END_VAR\nVAR_IN_OUT\n    SEQ_OUT : " + type_of("SEQ_OUT") + ";\nEND_VAR\n";
        source += "\n" + brief::seq_outputs_body(req);
        Json bindings = Json::object();
        std::vector<std::string> bound(used.begin(), used.end());
        bound.emplace_back("SEQ_OUT");
        for (const std::string& g : bound)
            for (const auto& [member, dtype] : *groups.find(g)) {
                const std::string path = g + "." + member;
                bindings[path] = path;
            }
        Json& routines = p["logic_routines"];
        if (const auto at = routine_named(routines, "Seq_Outputs")) {
            routines[*at]["source"] = std::move(source);
            routines[*at]["var_bindings"] = std::move(bindings);
        } else {
            const std::int64_t id = next_id(routines, "routine_id");
            routines.push_back(brief::routine(id, "Seq_Outputs", source, bindings));
            _add_call("Seq_Outputs", first_routine_of(p["logic_routines"], {"Alarms", "Output_Program"}));
        }

        // 17. Other routines that still assign an owned member.
        static const PyRegex ASSIGN(R"((?m)^\s*SEQ_OUT\.(\w+)\s*:=)");
        for (const Json& r : p["logic_routines"]) {
            if (name_text(r) == "Seq_Outputs") continue;
            std::set<std::string> members;
            for (const std::string& m : ASSIGN.findall(text_of(need(r, "source"), "source")))
                if (req.contains(m)) members.insert(m);
            if (members.empty()) continue;
            warnings.push_back("Routine " + name_text(r) + " also writes SEQ_OUT." +
                               py_join(", SEQ_OUT.", std::vector<std::string>(members.begin(), members.end())) +
                               " -- Seq_Outputs owns them now; remove those lines.");
        }
    }

    // 18.
    if (b.has_timeouts) {
        const std::string head = "ALARMS." + sname + "_Step_Timeout";
        bool mirrored = false;
        for (const Json& t : list_of(p, "tags")) mirrored = mirrored || py_startswith(name_text(t), head);
        if (!mirrored)
            warnings.push_back("Step timeouts set " + sname + ".Alarm_ID (step number); no ALARMS tag mirrors it yet -- raise one from " +
                               sname + ".Alarm_ID <> 0 in your routine if the operator must see it.");
    }
    return warnings;
}

void Workspace::_sync_sequence_udts(const std::string& sname, const std::vector<std::string>& touched) {
    if (touched.empty()) return;
    const auto type_for = [&](const std::string& g) -> std::string {
        const std::string head = g + ".";
        for (const Json& t : list_of(p, "tags")) {
            if (!py_startswith(name_text(t), head)) continue;
            const Json* u = find(t, "udt_type");
            if (u && !u->is_null()) {
                std::string type = text_of(*u, "udt_type");
                if (!type.empty()) return type;
            }
        }
        if (g == sname) return "SEQ_STATUS_UDT";
        if (g == sname + "_STEP") return g + "_UDT";
        for (const char* tail : {"_Settings_Min", "_Settings_Max", "_Report_Values"})
            if (py_endswith(g, tail)) return sname + "_STEP_REAL_UDT";
        return sname + "_STEP_DINT_UDT";
    };
    // 2. Every type is decided before any tag is stamped.
    std::vector<std::pair<std::string, std::string>> decided;
    for (const std::string& g : touched) decided.emplace_back(g, type_for(g));

    // 3.
    for (const auto& [group, type] : decided) {
        const std::string head = group + ".";
        Json& tags = p["tags"];
        for (Json& rec : tags) {
            if (!py_startswith(name_text(rec), head) || sequence_on_device(rec)) continue;
            // A copy first: adding a key moves the record's members, the name among them.
            Json name = rec["name"];
            rec["plc_address"] = std::move(name);
            rec["udt_type"] = type;
            rec["udt_instance"] = group;
            rec["udt_base_address"] = group;
        }
    }

    // 4. One definition per type, from its first group's tags (device tags included).
    std::vector<std::string> written;
    for (const auto& [group, type] : decided) {
        if (std::find(written.begin(), written.end(), type) != written.end()) continue;
        written.push_back(type);
        const std::string head = group + ".";
        std::vector<std::size_t> rows;
        const Json& tags = list_of(p, "tags");
        for (std::size_t i = 0; i < tags.size(); ++i)
            if (py_startswith(name_text(tags[i]), head)) rows.push_back(i);
        _write_udt_def(type, rows);
    }
}

std::string Workspace::delete_sequence(const Json& name_in) {
    const std::string name = text_of(name_in, "name");
    // 1.
    if (sequences_in_designer())
        throw ToolError("The brief says sequences are built in the Sequence Designer: keep it and change it with "
                        "set_sequence (steps, conditions and actions in tag-name syntax).");
    // 2., 3. The name as given: no identifier form, letter case counts.
    const Json* listed = find(p, "sequences");
    std::optional<std::size_t> at;
    if (listed && listed->is_array())
        for (std::size_t i = 0; i < listed->size() && !at; ++i) {
            const Json* n = find((*listed)[i], "name");
            if (n && n->is_string() && n->get_ref<const std::string&>() == name) at = i;
        }
    if (!at) throw ToolError("No sequence " + name + ".");

    // 4.-7. Only the sequence's own routine goes (by its id), and only the calls of a name that
    // no routine left in the list carries: a routine the agent wrote under that name keeps its
    // call. A Main that would no longer compile without the calls puts everything back.
    return _restoring({"sequences", "logic_routines"}, [&] {
        Json removed = p["sequences"][*at];
        p["sequences"].erase(*at);
        std::vector<std::string> call_names{name};
        const Json* id = find(removed, "linked_routine_id");
        if (id && !id->is_null()) {
            Json kept = Json::array();
            for (const Json& r : list_of(p, "logic_routines")) {
                if (need(r, "routine_id") != *id) {
                    kept.push_back(r);
                } else {
                    const std::string& own = name_text(r);
                    if (std::find(call_names.begin(), call_names.end(), own) == call_names.end())
                        call_names.push_back(own);
                }
            }
            p["logic_routines"] = std::move(kept);
        }
        for (const std::string& called : call_names)
            if (!routine_named(list_of(p, "logic_routines"), called)) _remove_call(called);
        // 8., 9.
        changes.push_back("removed Sequence Designer sequence " + name);
        return "Removed sequence " + name + " and its routine.";
    });
}

}  // namespace velquor::ai_builder
