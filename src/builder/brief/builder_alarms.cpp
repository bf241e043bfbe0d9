// The alarm routines of the build: Alarms latches every ALARMS member while its condition holds
// until a RESET edge and sums them up in STATUS; Auto_Alarms numbers them (brief alarms,
// actuator timeouts, communication failures, step timeouts) and reports the first active one.
#include <algorithm>

#include "core/device_tags.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/auto_alarm_codegen.h"

namespace velquor::brief {

namespace {

// The terms joined by OR. A chain of N terms nests N deep, and the ST parser refuses expressions
// deeper than its limit, so a plant's many alarms are joined in parenthesised groups.
std::string any_of(const std::vector<std::string>& terms) {
    constexpr std::size_t GROUP = 256;
    if (terms.size() <= GROUP) return py_join(" OR ", terms);
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < terms.size(); i += GROUP) {
        const std::vector<std::string> part(terms.begin() + static_cast<std::ptrdiff_t>(i),
                                            terms.begin() + static_cast<std::ptrdiff_t>(std::min(i + GROUP, terms.size())));
        groups.push_back("(" + py_join(" OR ", part) + ")");
    }
    return any_of(groups);
}

// The variable of a device's Connected tag in the Alarms routine.
std::string connected_var(const std::string& device) {
    return st_safe_name(_ident(sanitize_device_prefix(device)) + "_Connected");
}

}  // namespace

void ProjectBuilder::alarm_routines() {
    S.al_lines.clear();
    S.al_refs.clear();
    // An input holds its power-up value until its device has answered and IO_Mapping has copied
    // it a scan later: an alarm on "NOT <input>" would latch at every Run entry. Each device gets
    // a flag that is TRUE from the second scan it is connected in, and alarms on its inputs wait
    // for it.
    std::vector<std::string> gated;  // devices whose inputs some alarm reads, in device order
    const auto devices_read = [&](const std::vector<std::string>& refs) {
        std::vector<std::string> out;
        for (const std::string& ref : refs)
            for (const IoPoint& p : S.points) {
                // An analog input is read as its raw word and scaled into the point's tag.
                const bool reads = (p.kind == "DI" && p.tag == ref) ||
                                   (p.kind == "AI" && (p.tag == ref || "AI_RAW." + p.member == ref));
                if (reads && S.known_devices.contains(p.device) &&
                    std::find(out.begin(), out.end(), p.device) == out.end())
                    out.push_back(p.device);
            }
        std::vector<std::string> ordered;
        for (const std::string& d : S.dev_names)
            if (std::find(out.begin(), out.end(), d) != out.end()) ordered.push_back(d);
        return ordered;
    };
    const auto read_flag = [&](const std::string& device) {
        const auto at = std::find(S.dev_names.begin(), S.dev_names.end(), device) - S.dev_names.begin();
        return "Al_Read_" + std::to_string(at + 1);
    };
    for (const AlarmDef& a : S.alarm_defs) {
        if (a.trigger.empty()) continue;
        const std::optional<Result> r = parse_condition(a.trigger, S.ctx);
        if (r && r->ok) {
            S.built["alarm_conditions"] = S.built.value("alarm_conditions", 0) + 1;
            S.al_refs.insert(S.al_refs.end(), r->refs.begin(), r->refs.end());
            std::string guard;
            for (const std::string& dv : devices_read(r->refs)) {
                guard += read_flag(dv) + " AND ";
                if (std::find(gated.begin(), gated.end(), dv) == gated.end()) gated.push_back(dv);
            }
            S.al_lines.push_back("IF " + (guard.empty() ? r->resolved : guard + "(" + r->resolved + ")") + " THEN");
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
    const std::string any_al = any.empty() ? "FALSE" : any_of(any);
    const std::string stop_al = stop.empty() ? "FALSE" : any_of(stop);

    std::vector<std::string> inouts{"ALARMS", "HMI_CMD", "STATUS"};
    for (const auto& [seq, m] : S.seq_timeout_alarms) inouts.push_back(seq);
    BuildState::Decl d = decl(S.al_refs, inouts);
    for (const std::string& dn : S.dev_names) {
        const std::string prefix = sanitize_device_prefix(dn);
        d.scalars.push_back({connected_var(dn), "VAR_INPUT", "BOOL", prefix + ".Connected"});
    }
    d.local = {{"Al_Reset", "R_TRIG"}};
    std::string reads;
    for (const std::string& dv : S.dev_names) {
        if (std::find(gated.begin(), gated.end(), dv) == gated.end()) continue;
        const std::string flag = read_flag(dv);
        const std::string seen = "Al_Seen_" + flag.substr(std::string("Al_Read_").size());
        d.local.emplace_back(flag, "BOOL");
        d.local.emplace_back(seen, "BOOL");
        reads += flag + " := " + seen + " AND " + connected_var(dv) + ";\n" + seen + " := " + connected_var(dv) + ";\n";
    }
    const std::string body = "// Alarms latch until RESET.\n" + reads + S.comm + "\n" + py_join("\n", S.al_lines) +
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
    Json acfg{{"name", "Auto_Alarms"}, {"target_tag", "Active_Alarm_ID"}, {"start_id", 1}, {"alarms", std::move(alarms)}};
    auto gen = auto_alarm_codegen::generate_st(acfg, S.known);
    S.Rt.add_raw(routine(0, "Auto_Alarms", std::move(gen.source), std::move(gen.var_bindings), false, std::nullopt,
                         Json{{"auto_alarm_source", std::move(acfg)}}));
    S.main_calls.push_back("Auto_Alarms");
}

}  // namespace velquor::brief
