// The routine collector and the first logic stages of the build: IO_Mapping, analog scaling,
// the AUTO / MANUAL modes, the start permissive, the actuators' manual interlocks and movement
// timeouts, one routine per sequence and the sequences' output requests.
#include <algorithm>

#include "core/device_tags.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/analog_scale_codegen.h"

namespace velquor::brief {

namespace {

// The position matters: 0, 1 and 2 are also the places of inputs, outputs and in-outs in the two
// arrays of Routines::add. A change of order here has to be made there too, or groups land under
// the wrong keyword.
const char* const BLOCKS[] = {"VAR_INPUT", "VAR_OUTPUT", "VAR_IN_OUT"};

// Gives the place of a scalar's kind in BLOCKS, so "VAR_IN_OUT" gives 2. The text must match
// exactly; another kind throws, so a mistyped one cannot silently lose a declaration.
std::size_t block_index(const std::string& kind) {
    for (std::size_t i = 0; i < 3; ++i)
        if (kind == BLOCKS[i]) return i;
    throw BriefBuildError("unknown declaration block " + kind);
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Whether a device field maps any tag (bit by bit, or element by element).
bool maps_tags(const Json& field) {
    return !is_absent(find_key(field, "bit_mapped_tags")) || !is_absent(find_key(field, "array_mapped_tags"));
}

// A dotted tag name inside an ST condition.
const PyRegex& DOTTED_TAG_RE() {
    // Finds one identifier, a dot and one word: "NOT INPUTS.A AND B" yields only "INPUTS.A". A
    // name without a dot is not found. The expression is built on the first call and kept.
    static const PyRegex re("[A-Za-z_]\\w*\\.\\w+");
    return re;
}

}  // namespace

// ---- The collector ---------------------------------------------------------------------------

std::int64_t BuildState::Routines::add(const std::string& name, const std::string& body, const Decl& decl, bool main,
                                       const std::optional<std::string>& role, const Json& extra) {
    // Groups and scalars are first gathered by block, so that each keyword is written once however
    // the two are mixed.
    std::vector<std::string> blocks[3];
    Json bind = Json::object();
    ObjectWriter binder(bind);
    const std::vector<std::string>* groups[3] = {&decl.inputs, &decl.outputs, &decl.inouts};
    for (std::size_t i = 0; i < 3; ++i)
        for (const std::string& g : *groups[i]) {
            // A group the tag table does not know is skipped without an error, so a caller may
            // name one that this plant lacks. A known group must have its type in _udt_of, because
            // at() throws otherwise.
            if (!_tags->group(g)) continue;
            blocks[i].push_back("    " + g + " : " + _udt_of->at(g).get<std::string>() + ";");
            // The members are a local object, thrown away after the loop, so their tags can be
            // moved into the routine's bindings.
            Json members = group_bindings(g, g, *_tags);
            for (auto& [var, tag] : members.get_ref<Json::object_t&>()) binder.set(var, std::move(tag));
        }
    // A scalar joins the same blocks but is bound on its own. STARTUP's Screen_No becomes
    // "Screen_No : DINT;" under VAR_IN_OUT and is bound to HMI.Screen_No, so its name in the
    // routine may differ from its tag.
    for (const Scalar& s : decl.scalars) {
        blocks[block_index(s.kind)].push_back("    " + s.var + " : " + s.type + ";");
        binder.set(s.var, s.tag);
    }
    std::string header;
    for (std::size_t i = 0; i < 3; ++i) {
        if (blocks[i].empty()) continue;
        header += std::string(BLOCKS[i]) + "\n";
        for (const std::string& line : blocks[i]) header += line + "\n";
        header += "END_VAR\n";
    }
    // Locals are declared but get no binding, since no tag stands behind a timer, an edge instance
    // or an internal flag.
    if (!decl.local.empty()) {
        header += "VAR\n";
        for (const auto& [var, type] : decl.local) header += "    " + var + " : " + type + ";\n";
        header += "END_VAR\n";
    }
    // With nothing to declare, as for Main, the source is the body alone, without a leading blank
    // line.
    std::string source = header.empty() ? body : header + "\n" + body;
    // The id is the routine's position counted from 1: the first gets 1, the next 2. This stays
    // unique only while routines are appended and never removed.
    const auto id = static_cast<std::int64_t>(_items.size()) + 1;
    _items.push_back(routine(id, name, std::move(source), std::move(bind), main, role, extra));
    return id;
}

// Writes the id over whatever the record holds, which is why callers pass 0 to routine(). The
// returned id is what a sequence or ladder keeps as linked_routine_id.
std::int64_t BuildState::Routines::add_raw(Json record) {
    const auto id = static_cast<std::int64_t>(_items.size()) + 1;
    record["routine_id"] = id;
    _items.push_back(std::move(record));
    return id;
}

// Derives a routine's declarations from the tags its text uses. A dotted reference declares its
// whole group as an input, a plain one becomes a scalar. With refs OUTPUTS.A, OUTPUTS.B and
// STATUS.Ready and the in-out STATUS, the result is one input group, OUTPUTS, if the tag table
// knows it.
BuildState::Decl ProjectBuilder::decl(const std::vector<std::string>& refs, const std::vector<std::string>& inouts) const {
    BuildState::Decl d;
    d.inouts = inouts;
    for (const std::string& r : refs) {
        const std::size_t dot = r.find('.');
        const std::string group = dot == std::string::npos ? std::string() : r.substr(0, dot);
        if (!group.empty()) {
            // A group already given as an in-out must not be declared as an input too: the same
            // name would stand in two blocks.
            if (S.T.group(group) && !contains(inouts, group) && !contains(d.inputs, group)) d.inputs.push_back(group);
            continue;
        }
        const auto it = S.T.types().find(r);
        // A name without a known type is left out, as there is nothing to declare it with.
        if (it == S.T.types().end()) continue;
        const bool seen = std::any_of(d.scalars.begin(), d.scalars.end(), [&](const auto& s) { return s.var == r; });
        if (!seen) d.scalars.push_back({r, "VAR_INPUT", it->second, r});
    }
    return d;
}

// ---- I/O, scaling, modes and permissives -------------------------------------------------------

void ProjectBuilder::io_mode_routines() {
    // Starts an empty collector, so ids begin at 1 again, and main_calls is emptied along with it.
    // The collector keeps the two addresses it is given: S.T and S.udt_of must stay in place while
    // routines are added.
    S.Rt = BuildState::Routines(&S.T, &S.udt_of);
    S.main_calls.clear();

    bool fields = false, mapped = false;
    for (const Json& m : S.modules) {
        const Json& pb = json_member(m, "process_bytes");
        if (!pb.is_array() || pb.empty()) continue;
        fields = true;
        // One mapped field in any module is enough. Modules whose fields map nothing do not bring
        // the routine about by themselves.
        mapped = mapped || std::any_of(pb.begin(), pb.end(), maps_tags);
    }
    if (fields && mapped) {
        S.Rt.add_raw(io_mapping_routine(S.modules, S.known, 0));
        // The order of these entries is the order of the calls in Main. SHUTDOWN also looks for
        // this name here to decide whether it calls the mapping after switching the outputs off.
        S.main_calls.push_back("IO_Mapping");
    }

    if (!S.scale_in.empty()) {
        Json inputs = Json::array();
        for (const ScaleRow& r : S.scale_in) inputs.push_back(r.to_json());
        Json cfg{{"name", "Analog_Scaling"}, {"inputs", std::move(inputs)}};
        // The generator has to read cfg before the next statement moves it into the routine's
        // record.
        auto gen = analog_scale_codegen::generate_st(cfg, S.known);
        S.Rt.add_raw(routine(0, "Analog_Scaling", std::move(gen.source), std::move(gen.var_bindings), false,
                             std::nullopt, Json{{"auto_analog_scale_source", std::move(cfg)}}));
        S.main_calls.push_back("Analog_Scaling");
    }

    // The buttons act on their rising edge, so a held one counts once. The MANUAL block comes
    // second and therefore wins when both buttons rise in the same scan: Auto_Mode is set TRUE,
    // then FALSE again, and Mode_No ends as 1.
    std::string body =
        "// AUTO / MANUAL from the HMI buttons (MANUAL after power-up).\n"
        "// STOP and MANUAL send every sequence back to its first step (Sequence Designer overrides).\n"
        "Md_Auto(CLK := HMI_CMD.Auto_Mode);\n"
        "Md_Man(CLK := HMI_CMD.Man_Mode);\n"
        "IF Md_Auto.Q THEN\n"
        "    STATUS.Auto_Mode := TRUE;\n"
        "    STATUS.Man_Mode := FALSE;\n"
        "END_IF;\n"
        "IF Md_Man.Q OR NOT (STATUS.Auto_Mode OR STATUS.Man_Mode) THEN\n"
        "    STATUS.Man_Mode := TRUE;\n"
        "    STATUS.Auto_Mode := FALSE;\n"
        "END_IF;\n"
        "IF STATUS.Auto_Mode THEN\n"
        "    STATUS.Mode_No := 2;\n"
        "ELSE\n"
        "    STATUS.Mode_No := 1;\n"
        "END_IF;\n";
    // The lines are indented to stand inside an IF. Without digital outputs the text stays empty,
    // and the IF below is left out with it so that it never has an empty body.
    S.man_clear.clear();
    for (std::size_t i : S.DOS) S.man_clear += "    MAN_CMD." + S.points[i].member + " := FALSE;\n";
    // A stopping alarm ends the operator's commands as it ends a cycle: a held command would drive
    // its output again by itself once the fault is gone (a device that answers again), so after
    // RESET the operator commands anew, as START is pressed anew in AUTO.
    if (!S.DOS.empty()) body += "IF NOT STATUS.Man_Mode OR STATUS.Alarm_Stop THEN\n" + S.man_clear + "END_IF;\n";
    BuildState::Decl modes;
    modes.inouts = {"HMI_CMD", "STATUS", "MAN_CMD"};
    modes.local = {{"Md_Auto", "R_TRIG"}, {"Md_Man", "R_TRIG"}};
    S.Rt.add("Modes", body, modes);
    S.main_calls.push_back("Modes");

    const std::string head = "// STATUS.Ready: the brief's 'Conditions to start an AUTO cycle'.\n";
    if (S.rdy && S.rdy->ok) {
        S.built["ready"] = true;
        // STATUS goes in as an in-out because Ready is written. A condition that itself reads a
        // STATUS tag then adds no second declaration of the group.
        S.Rt.add("Permissives", head + "STATUS.Ready := " + S.rdy->resolved + ";\n", decl(S.rdy->refs, {"STATUS"}));
    } else {
        const std::string note = S.sc_txt.empty() ? "// None given in the brief.\n"
                                                  : "// TODO (brief, plain text): " + one_line(S.sc_txt) + "\n";
        BuildState::Decl d;
        d.inouts = {"STATUS"};
        S.Rt.add("Permissives", head + note + "STATUS.Ready := TRUE;\n", d);
    }
    // Called after Modes, so a condition that reads the mode sees the choice made in this scan.
    S.main_calls.push_back("Permissives");
}

// ---- Actuators ---------------------------------------------------------------------------------

void ProjectBuilder::actuators_routine() {
    if (S.acts.empty() || S.DOS.empty()) return;
    std::vector<std::string> lines, refs, read_flags;
    std::vector<std::pair<std::string, std::string>> locs;
    for (const ActuatorRecord& a : S.acts) {
        std::string id = _ident(a.name);
        // Instance names begin with the identifier; one with a leading digit would not compile.
        if (st_safe_name(id + "_A_Tmr") != id + "_A_Tmr") {
            todo("Actuator " + a.name + ": its timer and edge instances would not compile in ST (leading digit) -- "
                 "named _" + id + "_... instead.");
            // Has to happen before any instance name is built, since the edges and timers below
            // all start with id: "3Gate" gives "_3Gate_A_Tmr".
            id = "_" + id;
        }
        // Holds the sides that have an output, with the group name cut off: "OUTPUTS.Y1" is kept
        // as "Y1", which then also names MAN_CMD.Y1. An actuator with one output has one entry.
        std::vector<std::pair<char, std::string>> mems;
        for (const auto& [letter, side] : {std::pair<char, const ActuatorRecord::Side*>{'A', &a.A}, {'B', &a.B}})
            if (!side->O.empty()) {
                const std::size_t dot = side->O.find('.');
                mems.emplace_back(letter, dot == std::string::npos ? side->O : side->O.substr(dot + 1));
            }
        // An actuator without outputs can still have timeouts to watch; only one with neither is
        // passed over, and it is not counted.
        if (mems.empty() && a.timeouts.empty()) continue;
        S.built["actuators"] = S.built.value("actuators", 0) + 1;
        lines.push_back("// \u2500\u2500 " + a.name + " \u2500\u2500");
        // Written ahead of the edge blocks, so a command the interlock forbids is already FALSE
        // when they read it and gives no rising edge. Both sides are cleared, as the interlock
        // belongs to the actuator and not to a side.
        if (a.interlock && !mems.empty()) {
            S.built["interlocks"] = S.built.value("interlocks", 0) + 1;
            refs.insert(refs.end(), a.interlock->refs.begin(), a.interlock->refs.end());
            lines.push_back("IF NOT (" + a.interlock->resolved + ") THEN      // manual interlock");
            for (const auto& [letter, m] : mems) lines.push_back("    MAN_CMD." + m + " := FALSE;");
            lines.push_back("END_IF;");
        }
        // With two outputs the newer command wins: a rise of A clears B, and a rise of B clears A.
        // Both edges are taken before either command is cleared, so if both rise in one scan, each
        // clears the other and neither side moves.
        if (mems.size() == 2) {
            const std::string& ma = mems[0].second;
            const std::string& mb = mems[1].second;
            locs.emplace_back(id + "_A_Edge", "R_TRIG");
            locs.emplace_back(id + "_B_Edge", "R_TRIG");
            for (const std::string& l :
                 {id + "_A_Edge(CLK := MAN_CMD." + ma + ");", id + "_B_Edge(CLK := MAN_CMD." + mb + ");",
                  "IF " + id + "_A_Edge.Q THEN", "    MAN_CMD." + mb + " := FALSE;", std::string("END_IF;"),
                  "IF " + id + "_B_Edge.Q THEN", "    MAN_CMD." + ma + " := FALSE;", std::string("END_IF;")})
                lines.push_back(l);
        }
        for (const ActuatorTimeout& t : a.timeouts) {
            S.built["actuator_timeouts"] = S.built.value("actuator_timeouts", 0) + 1;
            const std::string tv = id + "_" + t.side + "_Tmr";
            locs.emplace_back(tv, "TON");
            // The condition is plain text here, without a list of references, so its tags are
            // picked out of it to be declared and to find their read flags.
            const std::vector<std::string> read = DOTTED_TAG_RE().findall(t.condition);
            refs.insert(refs.end(), read.begin(), read.end());
            // A feedback input not read yet would run the timer out at Run entry. The read flags
            // are the Alarms routine's: the one scope of the logic makes them one variable, here
            // as the last scan left them.
            const std::vector<std::string> flags = input_gate(read);
            // Several timers can wait for the same flag, but it may be declared only once in the
            // routine.
            for (const std::string& flag : flags)
                if (!contains(read_flags, flag)) read_flags.push_back(flag);
            const std::string gate = py_join(" AND ", flags);
            // The brackets matter when the condition holds an OR: AND binds tighter, so "flag AND
            // a OR b" would run the timer on b alone. While a flag is FALSE the timer's input is
            // FALSE, which also resets its elapsed time.
            lines.push_back(tv + "(IN := " + (gate.empty() ? t.condition : gate + " AND (" + t.condition + ")") +
                            ", PT := T#" + std::to_string(t.ms) + "MS);");
            lines.push_back("IF " + tv + ".Q THEN");
            // The alarm is only ever set here. When the movement completes later and the timer
            // drops out, the alarm stays on.
            lines.push_back("    ALARMS." + t.member + " := TRUE;");
            lines.push_back("END_IF;");
        }
        lines.emplace_back();
    }
    // Every actuator may have been passed over, and then neither the routine nor its call is made.
    if (lines.empty()) return;
    BuildState::Decl d = decl(refs, {"MAN_CMD", "ALARMS"});
    for (const std::string& flag : read_flags) locs.emplace_back(flag, "BOOL");
    d.local = std::move(locs);
    S.Rt.add("Actuators", "// Generated from the brief's Actuators table.\n" + py_join("\n", lines), d);
    S.main_calls.push_back("Actuators");
}

// ---- Sequences ---------------------------------------------------------------------------------

void ProjectBuilder::seq_outputs_routine() {
    // The hold text is collected apart and appended after the requests, so its SEQ_OUT := FALSE is
    // the later write in the scan. In front of them, a request could switch the output on again.
    std::string body = seq_outputs_body(S.seq_out_req), held;
    std::vector<std::string> refs = S.flags;
    for (const auto& [m, list] : S.seq_out_req.items()) {
        std::vector<std::string> locks;
        for (const Result* r : interlocks_of(S.acts, "OUTPUTS." + m)) {
            locks.push_back("(" + r->resolved + ")");
            refs.insert(refs.end(), r->refs.begin(), r->refs.end());
        }
        if (locks.empty()) continue;
        const std::string lock = py_join(" AND ", locks), h = "Seq_Held." + m;
        // The hold reads the output itself, so the OUTPUTS group has to be declared.
        refs.push_back("OUTPUTS." + m);
        // The cycle of a hold has ended once every sequence that requests the output is back at
        // Idle, where STOP, MANUAL and a stopping alarm send them too: none of its step flags is
        // on. (Its step number is read through the flags: a reader of the sequence's status group
        // would bind its Alarm_ID too, which RESET clears in the Alarms routine.)
        std::vector<std::string> idle;
        for (const Json& f : list) {
            const std::string& flag = f.get_ref<const std::string&>();
            // Cuts the flag after "_STEP.", which is six characters long: in "Fill_STEP.S10" it is
            // found at 4, and the first 10 characters give "Fill_STEP.". That is compared with
            // each sequence's name plus "_STEP.".
            const std::string group = flag.substr(0, flag.rfind("_STEP.") + 6);
            for (const Json& seq : S.sequences) {
                if (seq.at("name").get<std::string>() + "_STEP." != group) continue;
                std::vector<std::string> steps;
                for (const Json& step : seq.at("steps")) {
                    steps.push_back(group + step.at("name").get<std::string>());
                    if (!contains(refs, steps.back())) refs.push_back(steps.back());
                }
                // All steps of the sequence go in, not only those that request the output:
                // otherwise the hold would end as soon as the cycle moved on to a step that does
                // not use it.
                const std::string at_idle = "NOT (" + py_join(" OR ", steps) + ")";
                // Two steps of one sequence that request the same output give the same text, which
                // is needed once.
                if (!contains(idle, at_idle)) idle.push_back(at_idle);
            }
        }
        // The order is release, set, apply. If the interlock drops while the output runs, the hold
        // is set and the request cleared in that scan. When the interlock returns, no line
        // releases the hold until START rises or the sequences are idle. START pressed with the
        // interlock still FALSE releases nothing, because the first IF asks for both.
        held += "IF (Seq_Go.Q AND " + lock + ") OR (" + py_join(" AND ", idle) + ") THEN\n    " + h +
                " := FALSE;\nEND_IF;\nIF STATUS.Auto_Mode AND SEQ_OUT." + m + " AND OUTPUTS." + m + " AND NOT (" + lock +
                ") THEN\n    " + h + " := TRUE;\nEND_IF;\nIF " + h + " THEN\n    SEQ_OUT." + m + " := FALSE;\nEND_IF;\n";
    }
    BuildState::Decl d;
    if (!held.empty()) {
        // OUTPUTS holds what Output_Program switched in the scan before. A request that begins
        // while its interlock is FALSE only waits for it (a conveyor for a press to come up).
        body += "// An interlock that drops an output a sequence drives in AUTO keeps it off until START is\n"
                "// pressed again with the interlock TRUE: closing a guard never restarts the motion by itself,\n"
                "// whatever the alarm's reaction. The hold belongs to its cycle: once the sequences that\n"
                "// request the output are back at Idle, the next cycle begins without it.\n"
                "Seq_Go(CLK := HMI_CMD.Start);\n" + held;
        refs.insert(refs.end(), {"HMI_CMD.Start", "STATUS.Auto_Mode"});
        d = decl(refs, {"SEQ_OUT"});
        // Seq_Held borrows the type of the OUTPUTS group, so each output has a hold of its own
        // under the same member name without a new type. Locals are set after decl(), which fills
        // only groups and scalars.
        d.local = {{"Seq_Go", "R_TRIG"}, {"Seq_Held", "OUTPUTS_UDT"}};
    } else {
        d = decl(refs, {"SEQ_OUT"});
    }
    S.Rt.add("Seq_Outputs", body, d);
    S.main_calls.push_back("Seq_Outputs");
}

// Writes one request, SEQ_START.<name>, for each sequence. It is called before the sequences' own
// routines are added, so in the scan they run after it and find the request as decided in the same
// scan.
void ProjectBuilder::cycle_start_routine() {
    // Cycle_Halt is TRUE only in the first scan of a stop. On STOP, Cycle_Was_Running is still
    // TRUE from the scan before, so Halt is TRUE; one scan later it is FALSE and Halt drops. After
    // power-up nothing was running, so the first stopped scans give no Halt.
    std::string body =
        "// A sequence starts a cycle only when one is asked for after a stop has ended: a START\n"
        "// pressed then, or a rising edge of a start condition that names no operator command, once\n"
        "// AUTO has been selected or RESET pressed while that condition was FALSE. STOP, MANUAL and an\n"
        "// alarm that stops the cycle take the request back and disarm the edge. A stop sets the plant\n"
        "// moving (a press returning to its rest position): until the condition has been TRUE once\n"
        "// after the stop, RESET and AUTO arm nothing, so no rise the stop itself brings starts a\n"
        "// cycle. Nor does the RESET that clears a stopping alarm, nor a rise in the RESET's own scan.\n"
        "Cycle_Go(CLK := HMI_CMD.Start);\n"
        "Cycle_Auto(CLK := STATUS.Auto_Mode);\n"
        "Cycle_Reset(CLK := HMI_CMD.Reset);\n"
        "Cycle_Stopped := HMI_CMD.Stop OR STATUS.Alarm_Stop OR NOT STATUS.Auto_Mode;\n"
        "Cycle_Halt := Cycle_Stopped AND Cycle_Was_Running;\n";
    std::vector<std::string> refs{"HMI_CMD.Start", "HMI_CMD.Stop", "HMI_CMD.Reset", "STATUS.Alarm_Stop",
                                  "STATUS.Auto_Mode"};
    std::vector<std::pair<std::string, std::string>> local{
        {"Cycle_Go", "R_TRIG"},         {"Cycle_Auto", "R_TRIG"},       {"Cycle_Reset", "R_TRIG"},
        {"Cycle_Stopped", "BOOL"},      {"Cycle_Halt", "BOOL"},         {"Cycle_Was_Running", "BOOL"},
        {"Cycle_Reset_Seen", "BOOL"}};
    std::int64_t k = 0;
    for (const auto& [name, edge] : S.seq_start_edges) {
        const std::string request = "SEQ_START." + name;
        // Without a usable start condition only START asks for a cycle. The stop is tested first,
        // so START pressed during a stop sets nothing, and holding it until the stop ends gives no
        // new edge.
        if (!edge) {
            body += "IF Cycle_Stopped THEN\n    " + request + " := FALSE;\nELSIF Cycle_Go.Q THEN\n    " + request +
                    " := TRUE;\nEND_IF;\n";
            continue;
        }
        // Only sequences with an edge are numbered: if the second and third of three have one,
        // they get Cycle_Edge_1 and Cycle_Edge_2. The number keeps the instances of different
        // sequences apart.
        const std::string n = std::to_string(++k);
        const std::string inst = "Cycle_Edge_" + n, armed = "Cycle_Armed_" + n, settling = "Cycle_Settling_" + n;
        const std::string& cond = edge->resolved;
        local.emplace_back(inst, "R_TRIG");
        local.emplace_back(armed, "BOOL");
        local.emplace_back(settling, "BOOL");
        refs.insert(refs.end(), edge->refs.begin(), edge->refs.end());
        // Called in every scan, outside the IF, so that it follows the condition through a stop.
        // If it ran only while running, a rise during the stop would show up as an edge in the
        // first scan after it.
        body += inst + "(CLK := " + cond + ");\n";
        // A condition that is TRUE in the halt scan itself does not count as settled, because the
        // first branch is taken; it has to be TRUE in a later scan.
        body += "IF Cycle_Halt THEN\n    " + settling + " := TRUE;\nELSIF " + cond + " THEN\n    " + settling +
                " := FALSE;\nEND_IF;\n";
        // Selecting AUTO with the condition FALSE arms the edge, and its next rise sets the
        // request. If the condition was already TRUE at that moment, nothing is armed and a later
        // rise is ignored until AUTO or RESET comes while it is FALSE; START works in either case.
        // Nothing but a stop takes the request back here.
        body += "IF Cycle_Stopped THEN\n    " + request + " := FALSE;\n    " + armed +
                " := FALSE;\nELSE\n    IF (Cycle_Auto.Q OR Cycle_Reset_Seen) AND NOT " + settling + " AND NOT (" + cond +
                ") THEN\n        " + armed + " := TRUE;\n    END_IF;\n    IF Cycle_Go.Q OR (" + armed + " AND " + inst +
                ".Q) THEN\n        " + request + " := TRUE;\n    END_IF;\nEND_IF;\n";
    }
    // Read a scan later: the condition then shows what the reset's own scan set in motion.
    body += "Cycle_Reset_Seen := Cycle_Reset.Q AND NOT Cycle_Stopped;\nCycle_Was_Running := NOT Cycle_Stopped;\n";
    BuildState::Decl full = decl(refs, {"SEQ_START"});
    full.local = std::move(local);
    S.Rt.add("Cycle_Start", body, full);
    S.main_calls.push_back("Cycle_Start");
}

void ProjectBuilder::sequence_routines() {
    const seqgen::KnownTags& known = S.known;
    // Every sequence reads the same tag list: its array groups are made once.
    const seqgen::ArrayGroups groups = seqgen::_array_groups_from_tags(known);
    if (!S.sequences.empty()) cycle_start_routine();
    // The sequences are changed in place: steps may gain time_hold, and each sequence gains the id
    // of its routine.
    for (Json& seq : S.sequences) {
        const std::string name = seq.at("name").get<std::string>();
        // A step whose time is what it does (agitate for 3 s) does not count it while an interlock
        // holds an output the step switches on: its time stands still until the output runs
        // again, so the step never runs out with its work undone.
        for (Json& step : seq.at("steps")) {
            // This refers into the step and must not be read after time_hold is added below, since
            // a new member can move the others.
            const Json& t = json_member(step, "time_secs");
            if (!t.is_number() || t.get<double>() <= 0.0) continue;
            std::vector<std::string> held;
            for (const Json& m : json_member(step, "seq_outputs"))
                if (m.is_string() && !interlocks_of(S.acts, "OUTPUTS." + m.get<std::string>()).empty())
                    held.push_back("NOT OUTPUTS." + m.get<std::string>());
            // Any one held output stops the clock: with interlocked outputs M1 and M2 the text is
            // "NOT OUTPUTS.M1 OR NOT OUTPUTS.M2". It has to be in the step before
            // sequence_routine() writes the logic from it.
            if (!held.empty()) step["time_hold"] = Json::array({Json{{"raw_st", py_join(" OR ", held)}}});
        }
        auto gen = sequence_routine(seq, known, &groups);
        seq["linked_routine_id"] = S.Rt.add_raw(routine(0, name, std::move(gen.source), std::move(gen.var_bindings)));
        S.main_calls.push_back(name);
    }

    // Collected once all sequences are done, as several of them may request the same output.
    S.seq_out_req = seq_output_requests(S.sequences);
    S.flags.clear();
    if (!S.seq_out_req.empty()) {
        for (const auto& [m, list] : S.seq_out_req.items())
            for (const Json& f : list) S.flags.push_back(f.get<std::string>());
        std::sort(S.flags.begin(), S.flags.end());
        // std::unique drops only neighbours that are equal, so the sort before it is needed for a
        // flag listed under several outputs to remain once.
        S.flags.erase(std::unique(S.flags.begin(), S.flags.end()), S.flags.end());
        // Added after the sequences, so Main calls it when their step flags already show this
        // scan's step.
        seq_outputs_routine();
    }

    std::vector<std::string> blocks;
    for (const std::string& d : S.dev_names) {
        const std::string prefix = sanitize_device_prefix(d);
        blocks.push_back("IF NOT " + st_safe_name(_ident(prefix) + "_Connected") + " THEN\n    ALARMS." +
                         st_safe_name(prefix + "_Comm_Fail") + " := TRUE;\nEND_IF;");
    }
    // Only the text is kept here, without adding a routine. It is empty when the plant has no
    // devices.
    S.comm = py_join("\n", blocks);
    S.al_lines.clear();
    S.al_refs.clear();
}

}  // namespace velquor::brief
