// The sequence step machine: one sequence as one CASE-based ST routine with its bindings.
//
// The live view, the alarm generator, the brief importer and the L5X export read the generated
// text back by name and by line shape, so every line form here is fixed, blanks included.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "core/py_text.h"
#include "logic/codegen/sequence_codegen.h"

namespace velquor::seqgen {

namespace {

constexpr const char* NO_STEPS = "Sequence has no steps -- add at least one step before generating ST.";

// The strings are moved out, so the list handed in must not be read again afterwards.
void append(Lines& to, Lines&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::string num(std::int64_t n) {
    return std::to_string(n);
}

// A whole step number under `key`, nothing when absent or null. The step register is a DINT.
std::optional<std::int64_t> step_number_field(const Json& record, const char* key) {
    // A zero counts as present and is returned as 0, which a target may well be (Idle). Only null
    // gives no value.
    const Json& v = json_member(record, key);
    if (v.is_null()) return std::nullopt;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    // Signed and unsigned JSON integers are tested apart, because reading a huge unsigned value as
    // int64 first could wrap it into the accepted range. 4294967296 fails here as well as in the
    // unsigned test and is refused; so is 2.0, which is a floating-point number and no integer. A
    // negative number passes, and ordered_steps refuses it for a step's own number.
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= lo && v.get<std::int64_t>() <= hi)
        return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(hi))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    throw std::invalid_argument(std::string("'") + key + "' must be a whole step number up to " + std::to_string(hi) +
                                ", not " + v.dump());
}

// One step, checked and with its derived names ready for the text writers. `rec` points into the
// caller's sequence, so a Step must not outlive that record.
struct Step {
    const Json* rec = nullptr;
    std::int64_t number = 0;
    std::string where;  // how error messages name the step
    std::string label;  // trimmed name, or "Step_<n>"
    std::string output;
    bool tag_driven = false;
    bool time_holds = false;  // the step's Time stands still while its "time_hold" condition is TRUE
};

// Runs `f`; any error it throws comes back as a SequenceCodegenError that names `where`.
template <class F>
auto located(const std::string& where, F&& f) -> decltype(f()) {
    // Calls may nest, and each level puts its place in front: a bad target inside a step reads
    // "Step 20: transition 1: 'target_step' must be ...". A SequenceCodegenError is caught and
    // prefixed in the same way, and the result of `f` passes through unchanged.
    try {
        return f();
    } catch (const std::exception& e) {
        throw SequenceCodegenError(where + ": " + e.what());
    }
}

// Names a step before it has been validated, so it falls back to the 1-based position when the
// number is no integer. The name goes in as its JSON text, quotes included: number 20 and name
// "Fill" give `Step 20 ("Fill")`.
std::string step_where(const Json& step, std::size_t position) {
    const Json& number = json_member(step, "step_number");
    std::string where = number.is_number_integer() ? "Step " + number.dump() : "Step at position " + num(position + 1);
    const Json& name = json_member(step, "name");
    if (name.is_string() && !py_strip(name.get<std::string>()).empty()) where += " (" + name.dump() + ")";
    return where;
}

// Validates each record, derives its flags and label, and returns the steps in ascending number
// order. The first bad record ends the run with its place named; number clashes are looked for
// only once every record has passed.
std::vector<Step> ordered_steps(const Json& steps) {
    std::vector<Step> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Json& rec = steps[i];
        Step s;
        s.rec = &rec;
        s.where = step_where(rec, i);
        located(s.where, [&] {
            // Must come first, since the field reads below expect an object.
            require_map(rec, "a step");
            const auto number = step_number_field(rec, "step_number");
            if (!number) throw std::invalid_argument("'step_number' is missing");
            // Every step number becomes part of a variable name ("_Desc_S<n>").
            if (*number < 0) throw std::invalid_argument("'step_number' must not be negative");
            s.number = *number;
            s.label = std::string(py_strip(field_text(rec, "name")));
            if (s.label.empty()) s.label = "Step_" + num(s.number);
            // One tag is enough to make the preset a run-time value, so the step gets a PT
            // variable even if its other time is fixed.
            s.tag_driven =
                !py_strip(field_text(rec, "time_tag")).empty() || !py_strip(field_text(rec, "timeout_tag")).empty();
            s.time_holds = !field_list(rec, "time_hold").empty();
        });
        out.push_back(std::move(s));
    }
    // Duplicate labels, or labels shared with Idle and Complete, would make a CASE that silently
    // runs only the first branch of each number.
    std::map<std::int64_t, int> count;
    // All numbers are counted before anything is refused, so that one message lists every clash.
    // Steps 10, 20, 20 and 0 give "renumber step(s) 0, 20", in the ascending order of the map.
    for (const auto& s : out) ++count[s.number];
    std::vector<std::string> clashes;
    for (const auto& [n, c] : count)
        if (c > 1 || n == 0 || n == COMPLETE_STEP) clashes.push_back(num(n));
    if (!clashes.empty())
        throw SequenceCodegenError("Step numbers must be unique and differ from 0 (Idle) and " + num(COMPLETE_STEP) +
                                   " (Complete); renumber step(s) " + py_join(", ", clashes) + ".");
    // The first element is from here on the lowest number, and that is the step Idle advances to:
    // a list holding 30, 10, 20 starts at 10. Numbers are unique by now, so the order does not
    // depend on that of the input.
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) { return a.number < b.number; });
    return out;
}

// One valid override. `k` counts from 0 among the valid ones only and goes into the variable
// names, as override_active_var does it; the messages and comments show k + 1.
struct Override {
    const Json* rec = nullptr;
    std::size_t k = 0;
    std::int64_t dest = 0;
    bool one_time = true;
    std::string where;
};

std::vector<Override> overrides_of(const Json& sequence) {
    std::vector<Override> out;
    const auto valid = _valid_overrides(sequence);
    for (std::size_t k = 0; k < valid.size(); ++k) {
        Override o;
        o.rec = valid[k];
        o.k = k;
        o.where = "Step Override rule " + num(k + 1);
        // The dereference relies on _valid_overrides, which passes on only records that have a
        // destination step. Destination 0 is allowed and jumps to Idle.
        o.dest = located(o.where, [&] { return *step_number_field(*valid[k], "destination_step"); });
        o.one_time = is_one_time_override(*valid[k]);
        out.push_back(o);
    }
    return out;
}

// The referenced tags; on failure, the piece of the sequence that caused it is named.
std::vector<std::string> referenced_tags(const Json& sequence, const NameSet& internal, const ArrayGroups& groups) {
    // The whole sequence is scanned in one go for the normal case. Only after a failure is each
    // piece scanned again as a tiny sequence of its own, in the order start condition, steps,
    // overrides, so the first piece that fails alone gives the message its place. If none fails
    // alone, the first error's text is thrown as it stands.
    try {
        return _collect_referenced_tags(sequence, internal, groups);
    } catch (const std::exception& whole) {
        const auto retry = [&](const std::string& where, Json piece) {
            located(where, [&] { _collect_referenced_tags(piece, internal, groups); });
        };
        retry("Start condition", Json{{"start_condition", json_member(sequence, "start_condition")}});
        const Json& steps = json_member(sequence, "steps");
        for (std::size_t i = 0; i < steps.size(); ++i)
            retry(step_where(steps[i], i), Json{{"steps", Json::array({steps[i]})}});
        // The positions here count the configured list, incomplete overrides included, so they can
        // differ from the "Step Override rule" numbers used elsewhere.
        const Json& overrides = json_member(sequence, "step_overrides");
        if (overrides.is_array())
            for (std::size_t i = 0; i < overrides.size(); ++i)
                retry("Step override at position " + num(i + 1), Json{{"step_overrides", Json::array({overrides[i]})}});
        throw SequenceCodegenError(whole.what());
    }
}

// Holds the state of one generation run; generate() drives it once. The text is written body
// first: the condition and action builders enter their scratch variables in the shared allocator
// as they go, and the VAR section can be written only when that list is complete.
class Machine {
public:
    // Keeps references and does not copy, so sequence, tag list and groups must live until
    // generate() returns. A null `groups` makes generate() build them from the tag list.
    Machine(const Json& sequence, const KnownTags& known, const ArrayGroups* groups)
        : _seq(sequence), _known(known), _groups(groups) {}

    GeneratedRoutine generate() {
        const Json& steps = json_member(_seq, "steps");
        // Must pass before the rest runs: the Idle arm takes the first step without a further
        // check, and referenced_tags walks the steps as a list.
        if (!steps.is_array() || steps.empty()) throw SequenceCodegenError(NO_STEPS);
        _name = json_text(_seq, "name");
        _p = _sanitize_name(_name);
        _steps = ordered_steps(steps);
        _overrides = overrides_of(_seq);
        // The order of these calls matters. Output names need the step labels, the set of internal
        // names needs the outputs and overrides, and the tag collection needs that set so as not
        // to take the routine's own variables for project tags.
        name_outputs();
        const NameSet internal = internal_names();
        if (!_groups) {
            _own_groups = _array_groups_from_tags(_known);
            _groups = &_own_groups;
        }
        const std::vector<std::string> refs = referenced_tags(_seq, internal, *_groups);
        // The scratch prefix is handed to the name map along with the internal names, so the
        // allocator has to exist before the map is built. Both must be ready before any condition
        // or action is rendered.
        _alloc.emplace(_p);
        _locals = _build_local_name_map(refs, internal, _alloc->scratch_prefix());

        Lines body;
        descriptions(body);
        if (!_overrides.empty()) override_block(body);
        case_section(body);
        outputs(body);

        // Not to be moved above the body: the scratch declarations would be missing, since the
        // body's rendering is what fills them in.
        Lines lines = declarations(refs);
        append(lines, std::move(body));
        GeneratedRoutine out;
        for (const auto& line : lines) {
            out.source += line;
            out.source += '\n';
        }
        out.var_bindings = Json::object();
        // Turns the map round, to local name -> tag. Only referenced tags get a binding here; the
        // step outputs and the _Auto_Seq and _Alarm_ID variables are declared as VAR_IN_OUT but
        // get none.
        for (const auto& [tag, local] : _locals) out.var_bindings[local] = tag;
        return out;
    }

private:
    std::string v(std::string_view suffix) const { return _p + std::string(suffix); }
    std::string desc_var(const Step& s) const { return _p + "_Desc_S" + num(s.number); }
    std::string pt_var(const Step& s) const { return _p + "_PT_S" + num(s.number); }
    std::string hold_var(const Step& s, const char* what) const { return _p + "_" + what + "_S" + num(s.number); }
    std::string ovr_var(const Override& o, const char* what) const { return _p + "_Ovr" + num(o.k) + what; }

    // Gives each step a distinct output name, in step order. Two labels that both sanitize to Fill
    // give "..._Fill" and "..._Fill_2"; the loop goes on counting when a suffixed name is itself
    // taken by another step's label.
    void name_outputs() {
        NameSet used;
        for (auto& s : _steps) {
            const std::string base = "STEP_" + _p + "_" + _sanitize_name(s.label);
            std::string candidate = base;
            for (std::int64_t n = 2; used.count(candidate); ++n) candidate = base + "_" + num(n);
            used.insert(candidate);
            s.output = std::move(candidate);
        }
    }

    // Has to match what declarations() declares, conditions included: PT only for tag-driven
    // steps, Hold, Held and Mark only with a time hold, _Prev only for one-time overrides. A
    // variable declared there but left out here could be collected as a tag or share its name with
    // a tag's local.
    NameSet internal_names() const {
        NameSet names{v("_Step"),      v("_LastStep"),      v("_Timer"),         v("_Desc_Idle"),
                      v("_Desc_Done"), v("_Auto_Seq_Desc"), v("_Auto_Seq_Step"), v("_Alarm_ID")};
        for (const auto& s : _steps) {
            names.insert(desc_var(s));
            if (s.tag_driven) names.insert(pt_var(s));
            if (s.time_holds)
                for (const char* what : {"Hold", "Held", "Mark"}) names.insert(hold_var(s, what));
            names.insert(s.output);
        }
        for (const auto& o : _overrides) {
            if (o.one_time) names.insert(ovr_var(o, "_Prev"));
            names.insert(ovr_var(o, "_Active"));
        }
        return names;
    }

    // Conditions and actions all go through the same allocator, so every scratch variable of the
    // routine ends up in one list. The preamble that comes back must be written ahead of the line
    // that uses the expression.
    Rendered terms(const Json& rows) { return _terms_to_expr(rows, _locals, *_groups, _known, *_alloc); }
    Lines actions(const Json& rows, std::string_view indent) {
        return _action_lines(rows, indent, _locals, *_groups, _known, *_alloc);
    }

    // Written ahead of the overrides and the CASE, so that the texts are already set when an arm
    // copies one into _Auto_Seq_Desc, even on the first scan.
    void descriptions(Lines& out) const {
        out.emplace_back("// One-time description-text assignments (re-run every scan, harmless -- constant text)");
        out.push_back(v("_Desc_Idle") + " := '" + _esc_st_string("Idle") + "';");
        out.push_back(v("_Desc_Done") + " := '" + _esc_st_string("Sequence Complete") + "';");
        for (const auto& s : _steps)
            out.push_back(desc_var(s) + " := '" +
                          located(s.where, [&] { return _esc_st_string(_step_desc_text(*s.rec)); }) + "';");
        out.emplace_back();
    }

    // Writes one IF per override. The CASE with the ON DEACTIVATE actions of all steps is rendered
    // once and copied into each IF, because an override can fire from any step.
    void override_block(Lines& out) {
        Lines dispatch;
        for (const auto& s : _steps) {
            Lines rows = located(s.where, [&] { return actions(field_list(*s.rec, "on_deactivate"), "            "); });
            // A step without such actions gets no arm, and if no step has any, the whole CASE is
            // left out.
            if (rows.empty()) continue;
            dispatch.push_back("        " + num(s.number) + ":");
            append(dispatch, std::move(rows));
        }
        if (!dispatch.empty()) {
            dispatch.insert(dispatch.begin(), "    CASE " + v("_Step") + " OF");
            dispatch.emplace_back("    END_CASE;");
        }
        for (const char* line : {"// Step Overrides -- global jump rules, checked BEFORE the CASE so a",
                                 "// triggered jump (and the destination step's own ON ACTIVATE) take",
                                 "// effect this SAME scan -- the step being LEFT still runs its own",
                                 "// ON DEACTIVATE actions first (see deactivate_dispatch above), same as",
                                 "// exiting via a regular transition. Independent IF statements, evaluated",
                                 "// in the order configured below -- if more than one trigger is true at",
                                 "// once, the last one listed wins."})
            out.emplace_back(line);
        for (const auto& o : _overrides) {
            auto [trigger, pre] = located(o.where, [&] { return terms(json_member(*o.rec, "trigger")); });
            // The indirect reads have to run before the trigger expression that uses their scratch
            // values.
            append(out, std::move(pre));
            const std::string active = ovr_var(o, "_Active");
            // Assigned outside the IF, so the variable follows the trigger on every scan and not
            // only when the jump fires.
            out.push_back(active + " := (" + trigger + ");");
            out.push_back(o.one_time ? "IF " + active + " AND NOT " + ovr_var(o, "_Prev") + " THEN"
                                     : "IF " + active + " THEN");
            // The copied CASE selects by _Step and so must stand before the line that overwrites
            // it; after it, the actions of the destination would run in place of those of the step
            // being left.
            out.insert(out.end(), dispatch.begin(), dispatch.end());
            out.push_back("    " + v("_Step") + " := " + num(o.dest) + ";");
            out.emplace_back("END_IF;");
            // Stored after the IF. With a trigger TRUE for three scans, _Prev is FALSE only in the
            // first, so the jump fires once, and it can fire again only after a scan with the
            // trigger FALSE. Stored before the IF, it would equal _Active and the rule would never
            // fire.
            if (o.one_time) out.push_back(ovr_var(o, "_Prev") + " := " + active + ";");
        }
        out.emplace_back();
    }

    static void indented(Lines& out, std::string_view indent, Lines&& lines) {
        for (auto& line : lines) out.push_back(std::string(indent) + line);
    }

    // Writes the Idle arm, the arm of each step in ascending order, the Complete arm and the
    // fallback. An assignment to the step register inside an arm selects another arm on the next
    // scan only, as the CASE has already chosen.
    void case_section(Lines& out) {
        const std::string step = v("_Step");
        out.push_back("CASE " + step + " OF");
        out.emplace_back("    0:");
        out.emplace_back("        // Idle -- wait for Start Condition, then advance to the first step.");
        out.push_back("        " + v("_Auto_Seq_Desc") + " := " + v("_Desc_Idle") + ";");
        // Forget the last step, so that a restart into the step that was left (a Stop override to
        // Idle, or a one-step sequence) runs its entry again.
        out.push_back("        " + v("_LastStep") + " := 0;");
        auto [start, start_pre] =
            located("Start condition", [&] { return terms(json_member(_seq, "start_condition")); });
        // The preamble goes into the arm ahead of the IF, so these reads run only while the
        // sequence is Idle.
        indented(out, "        ", std::move(start_pre));
        out.push_back("        IF (" + start + ") THEN");
        out.push_back("            " + step + " := " + num(_steps.front().number) + ";");
        out.emplace_back("        END_IF;");
        for (const auto& s : _steps) located(s.where, [&] { step_arm(out, s); });
        out.push_back("    " + num(COMPLETE_STEP) + ":");
        out.emplace_back("        // Sequence complete -- reset to Idle on the next scan.");
        out.push_back("        " + v("_Auto_Seq_Desc") + " := " + v("_Desc_Done") + ";");
        out.push_back("        " + step + " := 0;");
        out.emplace_back("    ELSE");
        out.emplace_back("        // Unknown/unreachable step number -- fall back to Idle rather than stall here.");
        out.push_back("        " + step + " := 0;");
        out.emplace_back("END_CASE;");
    }

    // Writes one step's arm in a fixed order: tag-driven preset, entry block, timer call, WHILE
    // ACTIVE actions, time hold, then the exits. Later parts use what earlier ones set, above all
    // the timer's ET and Q.
    void step_arm(Lines& out, const Step& s) {
        const Json& rec = *s.rec;
        const std::string step = v("_Step");
        const auto [time_tagged, time] = _ms_literal_or_expr(rec, "time_secs", "time_tag", _locals);
        const auto [timeout_tagged, timeout] = _ms_literal_or_expr(rec, "timeout_secs", "timeout_tag", _locals);
        const auto timeout_target = step_number_field(rec, "timeout_next_step");
        // A time without a target step is no time-out, and neither is a target with a fixed time
        // of 0. A tag counts whatever its value, since that is known only at run time.
        const bool has_timeout = timeout_target && (timeout_tagged || _ms(json_member(rec, "timeout_secs")) > 0);
        // Both timer calls below must use the same preset. With a fixed time of 5 s and a time-out
        // of 30 s it is T#30000MS; without the time-out the timer gets T#86400000MS, so that Q
        // does not come early.
        const std::string preset = s.tag_driven ? pt_var(s) : "T#" + num(_effective_pt_ms(rec)) + "MS";

        out.push_back("    " + num(s.number) + ":");
        out.push_back("        // Step " + num(s.number) + ": " + comment_text(_step_desc_text(rec)));
        if (s.tag_driven) {
            // Does at run time what _effective_pt_ms does for fixed times: the larger of the two
            // becomes PT. It stands ahead of the timer calls, which read the variable in the same
            // scan.
            const std::string eff = has_timeout ? timeout : "T#" + num(LARGE_PT_MS) + "MS";
            out.emplace_back(
                "        // Time/TimeOut is tag-driven -- recompute the shared dwell timer's PT each scan");
            out.push_back("        IF (" + time + ") >= (" + eff + ") THEN");
            out.push_back("            " + pt_var(s) + " := " + time + ";");
            out.emplace_back("        ELSE");
            out.push_back("            " + pt_var(s) + " := " + eff + ";");
            out.emplace_back("        END_IF;");
        }
        out.emplace_back("        // ON ACTIVATE (runs once, the scan this step becomes active)");
        out.push_back("        IF " + step + " <> " + v("_LastStep") + " THEN");
        // The timer is shared by all steps, so a call with IN FALSE clears the elapsed time left
        // by the previous one. The call with IN TRUE further down then starts it from zero in the
        // same scan.
        out.push_back("            " + v("_Timer") + "(IN:=FALSE, PT:=" + preset + ");");
        out.push_back("            " + v("_Auto_Seq_Desc") + " := " + desc_var(s) + ";");
        // Both values may stem from an earlier visit to this step. With the timer back at zero, a
        // stale Held would be subtracted from the new elapsed time.
        if (s.time_holds) {
            out.push_back("            " + hold_var(s, "Held") + " := 0;");
            out.push_back("            " + hold_var(s, "Mark") + " := 0;");
        }
        append(out, actions(field_list(rec, "on_activate"), "            "));
        // Closes the entry block: on the next scan the two registers are equal and the block is
        // skipped until the step is left and entered again.
        out.push_back("            " + v("_LastStep") + " := " + step + ";");
        out.emplace_back("        END_IF;");
        out.emplace_back("        // WHILE ACTIVE (runs every scan this step is active)");
        out.push_back("        " + v("_Timer") + "(IN:=TRUE, PT:=" + preset + ");");
        append(out, actions(field_list(rec, "while_active"), "        "));
        // Time that stands still: the dwell timer runs on, and what it ran while the condition
        // held is taken off its elapsed time, so the step's Time counts on where it stood.
        std::string elapsed = v("_Timer") + ".ET";
        // With scans of 100 ms, let Mark be 1900 when the hold turns TRUE at ET 2000. Held grows
        // by ET - Mark each scan and reaches 3100 at ET 5000. If the hold is gone at ET 5100, the
        // elapsed time is 5100 - 3100 = 2000, just one scan beyond the 1900 from before the hold.
        if (s.time_holds) {
            auto [hold, hold_pre] = terms(field_list(rec, "time_hold"));
            out.emplace_back("        // TIME HOLD (the step's Time stands still while this is TRUE)");
            indented(out, "        ", std::move(hold_pre));
            out.push_back("        " + hold_var(s, "Hold") + " := (" + hold + ");");
            out.push_back("        IF " + hold_var(s, "Hold") + " THEN");
            out.push_back("            " + hold_var(s, "Held") + " := " + hold_var(s, "Held") + " + (" + v("_Timer") +
                          ".ET - " + hold_var(s, "Mark") + ");");
            out.emplace_back("        END_IF;");
            // Updated on every scan, held or not, and only after Held has used the old value.
            // Updated only during a hold, it would make the first held scan count all the time
            // since the mark was last set.
            out.push_back("        " + hold_var(s, "Mark") + " := " + v("_Timer") + ".ET;");
            // The leading NOT ... AND blocks the transitions for as long as the hold lasts, even
            // with a Time of 0. The comparison added later binds tighter than AND, so it applies
            // to the difference alone.
            elapsed = "NOT " + hold_var(s, "Hold") + " AND (" + v("_Timer") + ".ET - " + hold_var(s, "Held") + ")";
        }

        // One way out of the step, gathered first and written later, because every preamble has to
        // precede the whole IF chain.
        struct Branch {
            std::string label, condition;
            std::int64_t target;
            bool timeout;
        };
        std::vector<Branch> branches;
        Lines preamble;
        std::size_t t_index = 0;
        for (const Json& transition : field_list(rec, "transitions")) {
            // Only the first two transitions that have a target are used; the loop does not look
            // at those after them. `t_index` counts every row, the label only the used ones: if
            // the first row has no target, the second is "transition 2" in an error but
            // "Transition 1" in the text.
            if (branches.size() == 2) break;
            ++t_index;
            require_map(transition, "a transition");
            const auto target =
                located("transition " + num(t_index), [&] { return step_number_field(transition, "target_step"); });
            if (!target) continue;
            auto [expr, pre] = terms(json_member(transition, "terms"));
            append(preamble, std::move(pre));
            branches.push_back({"Transition " + num(branches.size() + 1),
                                elapsed + " >= " + time + " AND (" + expr + ")", *target, false});
        }
        // Last in the chain, so a transition that is due in the same scan wins over the time-out.
        // It tests the timer's Q directly, which a time hold does not slow down.
        if (has_timeout) branches.push_back({"TimeOut", v("_Timer") + ".Q", *timeout_target, true});
        // No statement can stand between IF and ELSIF, so the reads for all transitions run first,
        // whichever branch is then taken.
        if (!preamble.empty()) {
            out.emplace_back("        // Indirect array-tag reads for this step's transition conditions");
            indented(out, "        ", std::move(preamble));
        }
        for (std::size_t i = 0; i < branches.size(); ++i) {
            const Branch& b = branches[i];
            out.push_back("        // " + b.label + " -> Step " + num(b.target) + " (ON DEACTIVATE, then advance)");
            out.push_back(std::string("        ") + (i == 0 ? "IF " : "ELSIF ") + b.condition + " THEN");
            // Every exit carries its own copy of the ON DEACTIVATE actions, run before the step
            // register changes. The chain takes one branch at most, so they run once.
            append(out, actions(field_list(rec, "on_deactivate"), "            "));
            // Written on a time-out only and not cleared by any line generated here, so the number
            // stays after the sequence has moved on.
            if (b.timeout) out.push_back("            " + v("_Alarm_ID") + " := " + num(s.number) + ";");
            out.push_back("            " + step + " := " + num(b.target) + ";");
        }
        // Without a single exit no IF was opened. Such a step stays active until something else,
        // such as an override, changes the step register.
        if (!branches.empty()) out.emplace_back("        END_IF;");
    }

    // Stands after the CASE and so shows the register as the arms left it. In the scan in which a
    // transition fires, the next step's output is already TRUE, while its ON ACTIVATE actions run
    // one scan later.
    void outputs(Lines& out) const {
        out.push_back(v("_Auto_Seq_Step") + " := " + v("_Step") + ";");
        out.emplace_back("// Per-step ON-while-active BOOL outputs -- bind each to a project tag");
        for (const auto& s : _steps) out.push_back(s.output + " := (" + v("_Step") + " = " + num(s.number) + ");");
    }

    // Must be called after all conditions and actions are rendered. Internal and scratch variables
    // go into VAR; the status variables, step outputs and referenced tags go into VAR_IN_OUT.
    Lines declarations(const std::vector<std::string>& refs) const {
        Lines out;
        out.push_back("// Auto-generated by Sequence Designer -- sequence '" + comment_text(_name) + "'");
        out.emplace_back("// Regenerating will overwrite this routine's source.");
        out.emplace_back("VAR");
        out.push_back("    " + v("_Step") + " : DINT;         // current active step number (0 = Idle, " +
                      num(COMPLETE_STEP) + " = Complete)");
        out.push_back("    " + v("_LastStep") +
                      " : DINT;     // previous scan's step number, for edge-detecting entry (ON ACTIVATE)");
        out.push_back("    " + v("_Timer") +
                      " : TON;         // shared dwell/timeout timer for whichever step is active");
        out.push_back("    " + v("_Desc_Idle") + " : STRING;   // description text shown while Idle");
        out.push_back("    " + v("_Desc_Done") + " : STRING;   // description text shown once Complete");
        for (const auto& s : _steps)
            out.push_back("    " + desc_var(s) + " : STRING;   // description text for Step " + num(s.number));
        for (const auto& s : _steps)
            if (s.tag_driven)
                out.push_back("    " + pt_var(s) + " : DINT;   // working PT (ms) for Step " + num(s.number) +
                              "'s tag-driven Time/TimeOut");
        for (const auto& s : _steps)
            if (s.time_holds) {
                out.push_back("    " + hold_var(s, "Hold") + " : BOOL;   // Step " + num(s.number) +
                              "'s Time stands still this scan");
                out.push_back("    " + hold_var(s, "Held") + " : DINT;   // ms of Step " + num(s.number) +
                              "'s Time that stood still");
                out.push_back("    " + hold_var(s, "Mark") + " : DINT;   // the dwell timer's ET at the last scan");
            }
        for (const auto& o : _overrides)
            if (o.one_time)
                out.push_back("    " + ovr_var(o, "_Prev") + " : BOOL;   // edge-state for Step Override rule " +
                              num(o.k + 1) + " (One Time)");
        for (const auto& o : _overrides)
            out.push_back("    " + ovr_var(o, "_Active") + " : BOOL;   // Step Override rule " + num(o.k + 1) +
                          "'s Trigger, live each scan");
        for (const auto& [name, type] : _alloc->decls)
            out.push_back("    " + name + " : " + type + ";   // scratch value for an indirect array-tag read");
        out.emplace_back("END_VAR");
        out.emplace_back("VAR_IN_OUT");
        out.push_back("    " + v("_Auto_Seq_Desc") +
                      " : STRING;  (* active step's description -- bind to a HMI display tag *)");
        out.push_back("    " + v("_Auto_Seq_Step") +
                      " : DINT;  (* active step NUMBER -- bind to a project tag to expose it anywhere *)");
        out.push_back(
            "    " + v("_Alarm_ID") +
            " : DINT;  (* step number of the last TimeOut -- bind to a project tag for alarm annunciation *)");
        for (const auto& s : _steps)
            out.push_back("    " + s.output + " : BOOL;  (* TRUE while Step " + num(s.number) + " (\"" +
                          comment_text(s.label) + "\") is active -- bind to a project tag *)");
        // Trimmed in the same way as the collected references, so that the look-up below matches
        // them.
        NameSet time_tags;
        for (const auto& s : _steps)
            for (const char* key : {"time_tag", "timeout_tag"})
                if (const std::string t(py_strip(field_text(*s.rec, key))); !t.empty()) time_tags.insert(t);
        for (const auto& tag : refs) {
            const std::string& local = _locals.at(tag);
            const std::string* known = _known.find(tag);
            // A tag the project does not list gets its type from its use: REAL if some step takes
            // a time from it, BOOL otherwise. If it serves as both a time and a condition, REAL
            // wins.
            const std::string type = known ? *known : time_tags.count(tag) ? "REAL" : "BOOL";
            std::string line = "    " + local + " : " + type + ";";
            // The comment keeps the project's name readable in the source wherever the local name
            // had to differ.
            if (local != tag) line += "  (* tag: " + tag_comment_text(tag) + " *)";
            out.push_back(std::move(line));
        }
        out.emplace_back("END_VAR");
        out.emplace_back();
        return out;
    }

    const Json& _seq;
    const KnownTags& _known;
    std::string _name;
    std::string _p;
    std::vector<Step> _steps;
    std::vector<Override> _overrides;
    // Points at the caller's groups or at _own_groups beside it. A copied Machine would still
    // point into the first one, so it is used in place and not copied.
    const ArrayGroups* _groups;
    ArrayGroups _own_groups;
    LocalNameMap _locals;
    // Empty until generate() knows the name prefix; terms(), actions() and declarations()
    // dereference it without a check and must not run before that.
    std::optional<TempAllocator> _alloc;
};

}  // namespace

GeneratedRoutine generate_st(const Json& sequence, const KnownTags& known_tags) {
    return Machine(sequence, known_tags, nullptr).generate();
}

// The groups must come from this same `known_tags`: element reads are resolved through the groups,
// but the declared types are taken from the tag list.
GeneratedRoutine generate_st(const Json& sequence, const KnownTags& known_tags, const ArrayGroups& array_groups) {
    return Machine(sequence, known_tags, &array_groups).generate();
}

}  // namespace velquor::seqgen
