// The alarm routines of the build: Alarms latches every ALARMS member while its condition holds
// until a RESET edge and sums them up in STATUS; Auto_Alarms numbers them (brief alarms,
// actuator timeouts, communication failures, step timeouts) and reports the first active one.
#include <algorithm>
#include <map>

#include "core/device_tags.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/auto_alarm_codegen.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace velquor::brief {

namespace {

// The terms joined by `op` (" OR ", " AND "). A chain of N terms nests N deep, and the ST parser
// refuses expressions deeper than its limit, so a plant's many alarms are joined in parenthesised
// groups.
std::string joined(const std::vector<std::string>& terms, const char* op) {
    constexpr std::size_t GROUP = 256;
    if (terms.size() <= GROUP) return py_join(op, terms);
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < terms.size(); i += GROUP) {
        const std::vector<std::string> part(terms.begin() + static_cast<std::ptrdiff_t>(i),
                                            terms.begin() + static_cast<std::ptrdiff_t>(std::min(i + GROUP, terms.size())));
        groups.push_back("(" + py_join(op, part) + ")");
    }
    return joined(groups, op);
}
std::string any_of(const std::vector<std::string>& terms) { return joined(terms, " OR "); }

// The variable of a device's Connected tag in the Alarms routine.
std::string connected_var(const std::string& device) {
    return st_safe_name(_ident(sanitize_device_prefix(device)) + "_Connected");
}

}  // namespace

std::vector<std::string> ProjectBuilder::input_gate(const std::vector<std::string>& refs) {
    if (!S.raw_of) {
        S.raw_of.emplace();
        for (const Json& m : io_mapping_codegen::collect_all_mappings(S.modules))
            if (json_text(m, "direction") != "Write")
                S.raw_of->emplace(json_text(m, "bridge_tag"), json_text(m, "raw_tag"));
    }
    std::vector<std::string> devices;
    for (const std::string& ref : refs)
        for (const IoPoint& p : S.points) {
            // An analog input is read as its raw word and scaled into the point's tag.
            std::string bridge;
            if (p.kind == "DI" && p.tag == ref) bridge = p.tag;
            if (p.kind == "AI" && (p.tag == ref || "AI_RAW." + p.member == ref)) bridge = "AI_RAW." + p.member;
            if (bridge.empty() || !S.known_devices.contains(p.device)) continue;
            if (std::find(devices.begin(), devices.end(), p.device) == devices.end()) devices.push_back(p.device);
            const auto raw = S.raw_of->find(bridge);
            std::vector<std::string>& tags = S.probed[p.device];
            if (raw != S.raw_of->end() && std::find(tags.begin(), tags.end(), raw->second) == tags.end())
                tags.push_back(raw->second);
        }
    std::vector<std::string> flags;
    for (const std::string& d : S.dev_names)
        if (std::find(devices.begin(), devices.end(), d) != devices.end()) flags.push_back(read_flag(d));
    return flags;
}

std::string ProjectBuilder::read_flag(const std::string& device) const {
    return "Al_Read_" + std::to_string(std::find(S.dev_names.begin(), S.dev_names.end(), device) - S.dev_names.begin() + 1);
}

void ProjectBuilder::alarm_routines() {
    S.al_lines.clear();
    S.al_refs.clear();
    for (const AlarmDef& a : S.alarm_defs) {
        if (a.trigger.empty()) continue;
        const std::optional<Result> r = parse_condition(a.trigger, S.ctx);
        if (r && r->ok) {
            S.built["alarm_conditions"] = S.built.value("alarm_conditions", 0) + 1;
            S.al_refs.insert(S.al_refs.end(), r->refs.begin(), r->refs.end());
            const std::string gate = py_join(" AND ", input_gate(r->refs));
            S.al_lines.push_back("IF " + (gate.empty() ? r->resolved : gate + " AND (" + r->resolved + ")") + " THEN");
            S.al_lines.push_back("    ALARMS." + a.member + " := TRUE;");
            S.al_lines.push_back("END_IF;");
        } else {
            S.al_lines.push_back("// TODO: '" + one_line(a.trigger) + "' -> ALARMS." + a.member + " := TRUE;");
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
    if (!S.DOS.empty()) inouts.push_back("MAN_CMD");
    BuildState::Decl d = decl(S.al_refs, inouts);
    std::vector<std::string> linked;
    for (const std::string& dn : S.dev_names) {
        const std::string prefix = sanitize_device_prefix(dn);
        d.scalars.push_back({connected_var(dn), "VAR_INPUT", "BOOL", prefix + ".Connected"});
        linked.push_back(connected_var(dn));
    }
    if (!linked.empty()) d.scalars.push_back({LINKS_OK, "VAR_IN_OUT", "BOOL", LINKS_OK});
    // A device's lost link stops the machine: its alarm stops the sequences a scan later, but the
    // output program reads this bit in the scan that reads the loss, so no output runs on the
    // inputs a silent device left standing.
    const std::string links = linked.empty() ? std::string()
                                             : "// Every device answers: the one contact of every output rung.\n" +
                                                   std::string(LINKS_OK) + " := " + joined(linked, " AND ") + ";\n";
    d.local = {{"Al_Reset", "R_TRIG"}};
    // Modes ends the manual commands while a stopping alarm stands, but it runs before this
    // routine: in the scan that raises the alarm, the output program would still switch on a
    // command pressed in it. That scan's are ended here; from the next scan on Modes ends them,
    // and a routine of the user's that runs after this one may still drive one (an alarm lamp).
    // The AUTO branch of every output rung reads the stop of this scan through one bit: a
    // stopping alarm raised now (an actuator's time-out running out with its step's time)
    // reaches the sequences only in the next scan, after they may have stepped on.
    std::string stop_ends_manual;
    if (!S.DOS.empty()) {
        d.local.emplace_back("Al_Stopped", "BOOL");
        d.scalars.push_back({AUTO_RUN, "VAR_IN_OUT", "BOOL", AUTO_RUN});
        stop_ends_manual = std::string(AUTO_RUN) + " := STATUS.Auto_Mode AND NOT STATUS.Alarm_Stop;\n" +
                           "IF STATUS.Alarm_Stop AND NOT Al_Stopped THEN\n" + S.man_clear +
                           "END_IF;\nAl_Stopped := STATUS.Alarm_Stop;\n";
    }
    // The probes of a device tag: two input variables bound to it, set apart at the end of every
    // scan. A scan's input refresh gives both the tag's value, so they agree again, once the tag
    // holds one; a tag without a value yet leaves them as they were set. A device whose reads
    // do not come in while it counts as connected raises its communication alarm.
    std::string reads, apart, waits;
    if (!S.probed.empty()) d.local.emplace_back("Al_Probing", "BOOL");  // the probes were set apart once
    for (const std::string& dv : S.dev_names) {
        if (!S.probed.contains(dv)) continue;
        const std::string flag = read_flag(dv);
        const std::string n = flag.substr(std::string("Al_Read_").size());
        const std::string got = "Al_Got_" + n, wait = "Al_Wait_" + n;
        d.local.emplace_back(flag, "BOOL");
        d.local.emplace_back(got, "BOOL");
        d.local.emplace_back(wait, "TON");
        std::string agree;
        std::int64_t k = 0;
        for (const std::string& tag : S.probed[dv]) {
            const std::string p = "Al_In_" + n + "_" + std::to_string(++k);
            const std::string* known = S.known.find(tag);
            const std::string type = known ? *known : "BOOL";
            const auto [one, other] = type == "BOOL"     ? std::pair<const char*, const char*>{"FALSE", "TRUE"}
                                      : type == "STRING" ? std::pair<const char*, const char*>{"''", "'?'"}
                                                         : std::pair<const char*, const char*>{"0", "1"};
            d.scalars.push_back({p + "_A", "VAR_INPUT", type, tag});
            d.scalars.push_back({p + "_B", "VAR_INPUT", type, tag});
            agree += (agree.empty() ? "" : " AND ") + std::string("(") + p + "_A = " + p + "_B)";
            apart += p + "_A := " + one + ";\n" + p + "_B := " + other + ";\n";
        }
        if (agree.empty()) agree = connected_var(dv);
        reads += flag + " := " + got + " AND " + connected_var(dv) + ";\n" + got + " := " + got + " OR (Al_Probing AND " +
                 connected_var(dv) + " AND " + agree + ");\n";
        waits += wait + "(IN := " + connected_var(dv) + " AND NOT " + got + ", PT := T#15S);\nIF " + wait +
                 ".Q THEN\n    ALARMS." + st_safe_name(sanitize_device_prefix(dv) + "_Comm_Fail") +
                 " := TRUE;\nEND_IF;\n";
    }
    const std::string body = "// Alarms latch until RESET.\n" + reads + waits + S.comm + "\n" + py_join("\n", S.al_lines) +
                             "\n\nAl_Reset(CLK := HMI_CMD.Reset);\nIF Al_Reset.Q THEN\n" + py_join("\n", clear) +
                             "\nEND_IF;\nSTATUS.Any_Alarm := " + any_al +
                             ";\n// alarms that stop the cycle (brief reaction not 'Warning only' / 'Stop at end of "
                             "cycle')\nSTATUS.Alarm_Stop := " +
                             stop_al + ";\n" + links + (S.probed.empty() ? std::string() : apart + "Al_Probing := TRUE;\n") +
                             stop_ends_manual;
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
