// The alarm routines of the build: Alarms latches every ALARMS member while its condition holds
// until a RESET edge and sums them up in STATUS; Auto_Alarms numbers them (brief alarms,
// actuator timeouts, communication failures, step timeouts) and reports the first active one.
#include "core/device_tags.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/auto_alarm_codegen.h"

namespace velquor::brief {

void ProjectBuilder::alarm_routines() {
    S.al_lines.clear();
    S.al_refs.clear();
    for (const AlarmDef& a : S.alarm_defs) {
        if (a.trigger.empty()) continue;
        const std::optional<Result> r = parse_condition(a.trigger, S.ctx);
        if (r && r->ok) {
            S.built["alarm_conditions"] = S.built.value("alarm_conditions", 0) + 1;
            S.al_refs.insert(S.al_refs.end(), r->refs.begin(), r->refs.end());
            S.al_lines.push_back("IF " + r->resolved + " THEN");
            S.al_lines.push_back("    ALARMS." + a.member + " := TRUE;");
            S.al_lines.push_back("END_IF;");
        } else {
            S.al_lines.push_back("// TODO: '" + st_comment_text(a.trigger) + "' -> ALARMS." + a.member + " := TRUE;");
            todo("Alarm ALARMS." + a.member + ": add its condition in the Alarms routine -- brief trigger: '" +
                 a.trigger + "'" + why(r) + ".");
        }
    }
    for (const auto& [seq, m] : S.seq_timeout_alarms) {
        S.al_lines.push_back("IF " + seq + ".Alarm_ID <> 0 THEN      // a step of " + seq + " timed out");
        S.al_lines.push_back("    ALARMS." + m + " := TRUE;");
        S.al_lines.push_back("END_IF;");
    }

    std::vector<std::string> clear, any, stop;
    for (const AlarmDef& a : S.alarm_defs) {
        clear.push_back("    ALARMS." + a.member + " := FALSE;");
        any.push_back("ALARMS." + a.member);
        if (!S.no_stop.contains(a.member)) stop.push_back("ALARMS." + a.member);
    }
    for (const auto& [seq, m] : S.seq_timeout_alarms) clear.push_back("    " + seq + ".Alarm_ID := 0;");
    const std::string any_al = any.empty() ? "FALSE" : py_join(" OR ", any);
    const std::string stop_al = stop.empty() ? "FALSE" : py_join(" OR ", stop);

    std::vector<std::string> inouts{"ALARMS", "HMI_CMD", "STATUS"};
    for (const auto& [seq, m] : S.seq_timeout_alarms) inouts.push_back(seq);
    BuildState::Decl d = decl(S.al_refs, inouts);
    for (const std::string& dn : S.dev_names) {
        const std::string prefix = sanitize_device_prefix(dn);
        d.scalars.push_back({st_safe_name(_ident(prefix) + "_Connected"), "VAR_INPUT", "BOOL", prefix + ".Connected"});
    }
    d.local = {{"Al_Reset", "R_TRIG"}};
    const std::string body = "// Alarms latch until RESET.\n" + S.comm + "\n" + py_join("\n", S.al_lines) +
                             "\n\nAl_Reset(CLK := HMI_CMD.Reset);\nIF Al_Reset.Q THEN\n" + py_join("\n", clear) +
                             "\nEND_IF;\nSTATUS.Any_Alarm := " + any_al +
                             ";\n// alarms that stop the cycle (brief reaction not 'Warning only' / 'Stop at end of "
                             "cycle')\nSTATUS.Alarm_Stop := " +
                             stop_al + ";\n";
    S.Rt.add("Alarms", body, d);
    S.main_calls.push_back("Alarms");

    if (S.alarm_defs.empty()) return;
    Json alarms = Json::array();
    std::int64_t id = 0;
    for (const AlarmDef& a : S.alarm_defs)
        alarms.push_back(Json{{"id", ++id},
                              {"message", a.message},
                              {"conditions", Json::array({Json{{"type", "BOOL Tag"},
                                                               {"value", "ALARMS." + a.member},
                                                               {"onoff", "ON"}}})}});
    const Json acfg{{"name", "Auto_Alarms"}, {"target_tag", "Active_Alarm_ID"}, {"start_id", 1}, {"alarms", alarms}};
    const auto gen = auto_alarm_codegen::generate_st(acfg, known_tag_map(S.known));
    S.Rt.add_raw(routine(0, "Auto_Alarms", gen.source, gen.var_bindings, false, std::nullopt,
                         Json{{"auto_alarm_source", acfg}}));
    S.main_calls.push_back("Auto_Alarms");
}

}  // namespace velquor::brief
