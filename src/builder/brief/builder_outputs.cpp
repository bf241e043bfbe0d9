// The closing logic stages of the build: the output program as a ladder routine (AUTO from the
// sequences' requests, MANUAL from the manual commands), analog output scaling, Main with the
// scan order, the STARTUP and SHUTDOWN routines, and the check that every routine compiles.
#include <algorithm>
#include <unordered_map>

#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "logic/codegen/analog_scale_codegen.h"
#include "logic/codegen/auto_output_rungs.h"
#include "logic/codegen/ladder_codegen.h"
#include "logic/st/logic_engine.h"

namespace velquor::brief {

std::vector<const Result*> interlocks_of(const std::vector<ActuatorRecord>& acts, const std::string& out) {
    std::vector<const Result*> out_locks;
    for (const ActuatorRecord& a : acts)
        if (a.interlock && (a.A.O == out || a.B.O == out)) out_locks.push_back(&*a.interlock);
    return out_locks;
}

std::vector<std::string> kept_apart_from(const std::vector<ActuatorRecord>& acts, const std::string& out,
                                         const std::unordered_set<std::string>& outputs) {
    std::vector<std::string> apart;
    for (const Result* r : interlocks_of(acts, out)) {
        if (!r->terms.is_array()) continue;
        const bool all_and = std::all_of(r->terms.begin(), r->terms.end(), [](const Json& row) {
            const auto join = row.find("join");
            return join == row.end() || *join == "AND";
        });
        if (!all_and) continue;
        for (const Json& row : r->terms) {
            std::string tag = row.value("tag1", "");
            const std::string opr = row.value("opr", ""), value = row.value("tag2", "");
            bool off = (opr == "=" && (value == "0" || value == "FALSE")) || (opr == "<>" && (value == "1" || value == "TRUE"));
            // "NOT (<output>)" stays a term of its own text.
            if (const std::string raw = row.value("raw_st", ""); raw.starts_with("NOT (") && raw.ends_with(")")) {
                tag = raw.substr(5, raw.size() - 6);
                off = true;
            }
            if (off && tag != out && outputs.contains(tag) && std::find(apart.begin(), apart.end(), tag) == apart.end())
                apart.push_back(tag);
        }
    }
    return apart;
}

namespace {

// The order in which the output rungs run, as positions into the digital outputs: an output whose
// interlock reads other outputs comes after them, so that it sees what they switch in the same
// scan and two outputs an interlock keeps apart are never both on. Where interlocks read each
// other in a loop, some rung still reads an output switched after it: those positions go into
// `late`.
std::vector<std::size_t> rung_order(const std::vector<std::vector<std::size_t>>& reads, std::vector<std::size_t>& late) {
    const std::size_t n = reads.size();
    std::vector<std::size_t> order;
    std::vector<bool> placed(n, false);
    order.reserve(n);
    while (order.size() < n) {
        std::size_t pick = n;
        for (std::size_t p = 0; p < n && pick == n; ++p)
            if (!placed[p] && std::all_of(reads[p].begin(), reads[p].end(), [&](std::size_t q) { return placed[q]; }))
                pick = p;
        if (pick == n)
            for (std::size_t p = 0; p < n && pick == n; ++p)
                if (!placed[p]) pick = p;
        placed[pick] = true;
        order.push_back(pick);
    }
    std::vector<std::size_t> at(n);
    for (std::size_t i = 0; i < n; ++i) at[order[i]] = i;
    for (std::size_t p : order)
        if (std::any_of(reads[p].begin(), reads[p].end(), [&](std::size_t q) { return at[q] > at[p]; })) late.push_back(p);
    return order;
}

}  // namespace

void ProjectBuilder::output_and_system_routines() {
    S.ladders = Json::array();
    const seqgen::KnownTags& known = S.known;
    if (!S.DOS.empty()) {
        // The devices' links reach every rung as one contact, the first communication tag.
        const std::string comm1 = S.dev_names.empty() ? std::string() : std::string(LINKS_OK);
        const Json sys_tags{{"comm1", comm1},
                            {"comm2", ""},
                            {"comm3", ""},
                            {"auto_mode", AUTO_RUN},
                            {"man_mode", "STATUS.Man_Mode"}};
        Json rungs = Json::array(), rows = Json::array();
        // Which outputs each output's interlocks read.
        std::vector<std::vector<const Result*>> locks;
        std::unordered_map<std::string, std::size_t> position;
        for (std::size_t i : S.DOS) {
            position.emplace("OUTPUTS." + S.points[i].member, locks.size());
            locks.push_back(interlocks_of(S.acts, "OUTPUTS." + S.points[i].member));
        }
        std::vector<std::vector<std::size_t>> reads(locks.size());
        for (std::size_t p = 0; p < locks.size(); ++p)
            for (const Result* r : locks[p])
                for (const std::string& ref : r->refs)
                    if (const auto it = position.find(ref);
                        it != position.end() && it->second != p &&
                        std::find(reads[p].begin(), reads[p].end(), it->second) == reads[p].end())
                        reads[p].push_back(it->second);
        std::vector<std::size_t> late;
        const std::vector<std::size_t> order = rung_order(reads, late);
        const auto lock_text = [&](std::size_t p) {
            std::vector<std::string> texts;
            for (const Result* r : locks[p]) texts.push_back("(" + r->resolved + ")");
            return py_join(" AND ", texts);
        };
        for (std::size_t p : order) {
            const std::string& m = S.points[S.DOS[p]].member;
            const std::string out = "OUTPUTS." + m, man = "MAN_CMD." + m;
            // The AUTO branch reads AUTO through the Alarms routine's bit of this scan, so no
            // step's output is switched on while the cycle is being stopped.
            auto_output::ExtraInterlocks extras{
                {"auto", "AND", Json{{"type", "contact"}, {"op", "XIC"}, {"tag", "SEQ_OUT." + m}}}};
            // The Actuators routine clears a manual command its interlock forbids, but this rung
            // reads the command as the scan began: the interlock itself holds the coil off, in
            // either mode, so the output is never on while its interlock is FALSE.
            for (const Result* r : locks[p])
                extras.push_back({"common", "AND", Json{{"type", "raw"}, {"text", r->resolved}}});
            rungs.push_back(auto_output::build_auto_output_rung(comm1, "", "", AUTO_RUN, "STATUS.Man_Mode", man,
                                                                out, extras, auto_output::output_rung_comment(out)));
            rows.push_back(Json{{"output", out},
                                {"man_cmd", man},
                                {"man_cmd_enabled", true},
                                {"extras", auto_output::to_json(extras)},
                                {"seq_condition", Json{{"sequence", ""}, {"rows", Json::array()}}}});
        }
        // Interlocks that read each other in a loop: each rung of the loop that read an output
        // switched after it is checked again against what the outputs now are, and dropped where
        // its interlock no longer holds. A drop can undo another's interlock, so the check runs
        // once more than there are such rungs.
        for (std::size_t pass = 0; !late.empty() && pass <= late.size(); ++pass)
            for (std::size_t p : order) {
                if (reads[p].empty()) continue;
                const std::string out = "OUTPUTS." + S.points[S.DOS[p]].member;
                rungs.push_back(Json{{"comment", out + ": interlock checked again (interlocks read each other)"},
                                     {"condition", Json{{"type", "series"},
                                                        {"items", Json::array({Json{{"type", "raw"},
                                                                                    {"text", "NOT (" + lock_text(p) + ")"}}})}}},
                                     {"outputs", Json::array({Json{{"type", "coil"}, {"op", "OTU"}, {"tag", out}}})}});
            }
        Json lad = Json::object();
        // Room for the routine's id too: a regrowth would copy every rung over.
        lad.get_ref<Json::object_t&>().reserve(5);
        lad["ladder_id"] = 1;
        lad["name"] = "Output_Program";
        lad["rungs"] = std::move(rungs);
        lad["auto_output_source"] =
            Json{{"name", "Output_Program"}, {"system_tags", sys_tags}, {"rows", std::move(rows)}};
        std::string src = laddergen::generate_st(lad, known);
        Json bind = laddergen::build_var_bindings(lad);
        lad["linked_routine_id"] = S.Rt.add_raw(routine(0, "Output_Program", std::move(src), std::move(bind)));
        S.ladders.push_back(std::move(lad));
        S.main_calls.push_back("Output_Program");
    }

    if (!S.scale_out.empty()) {
        Json inputs = Json::array();
        for (const ScaleRow& r : S.scale_out) inputs.push_back(r.to_json());
        Json cfg{{"name", "Analog_Output_Scaling"}, {"inputs", std::move(inputs)}};
        auto gen = analog_scale_codegen::generate_st(cfg, known);
        S.Rt.add_raw(routine(0, "Analog_Output_Scaling", std::move(gen.source), std::move(gen.var_bindings), false,
                             std::nullopt, Json{{"auto_analog_scale_source", std::move(cfg)}}));
        S.main_calls.push_back("Analog_Output_Scaling");
    }

    std::string main = "// Generated from the project brief -- scan order:\n";
    for (const std::string& name : S.main_calls) main += "CALL " + name + ";\n";
    S.Rt.add("Main", main, {}, true);

    BuildState::Decl startup;
    startup.inouts = {"STATUS"};
    startup.scalars = {{"Screen_No", "VAR_IN_OUT", "DINT", "HMI.Screen_No"}};
    S.Rt.add("STARTUP",
             "// Runs once when the Runtime starts: MANUAL, first screen.\nScreen_No := 1;\nSTATUS.Man_Mode := TRUE;\n"
             "STATUS.Auto_Mode := FALSE;\n",
             startup, false, "startup");

    if (!S.DOS.empty()) {
        std::string body = "// Runs once when the Runtime closes: all outputs OFF.\n";
        for (std::size_t i : S.DOS) body += "OUTPUTS." + S.points[i].member + " := FALSE;\n";
        if (std::find(S.main_calls.begin(), S.main_calls.end(), "IO_Mapping") != S.main_calls.end())
            body += "CALL IO_Mapping;\n";
        BuildState::Decl shutdown;
        shutdown.outputs = {"OUTPUTS"};
        S.Rt.add("SHUTDOWN", body, shutdown, false, "shutdown");
    }
}

void ProjectBuilder::release_logic_inputs() {
    S.ctx = TagContext();
    S.known = seqgen::KnownTags();
    S.T.release_index();
    std::vector<BuildState::IoRowEntry>().swap(S.io_rows);
    std::unordered_map<std::string, std::size_t>().swap(S.io_row_by_member);
    std::vector<ScaleRow>().swap(S.scale_in);
    std::vector<ScaleRow>().swap(S.scale_out);
    std::vector<std::string>().swap(S.al_lines);
    std::vector<std::string>().swap(S.al_refs);
}

void ProjectBuilder::check_routines_compile() const {
    logic::LogicEngine engine;
    // Only the messages are wanted: what a run needs (every tree, body and variable at once)
    // would double the build's peak on a large plant.
    const std::vector<std::string> errors = engine.check(S.Rt.items(), S.udts);
    if (!errors.empty()) throw BriefBuildError("the generated logic does not compile: " + errors.front());
}

}  // namespace velquor::brief
