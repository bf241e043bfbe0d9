// The sequence compiler: one brief step table as one Sequence Designer sequence, its tags, its
// to-do and report lines.
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/py_number.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "builder/brief/core.h"
#include "builder/brief/expr_parse.h"
#include "builder/brief/seqbuild.h"
#include "core/tag_value.h"
#include "logic/model/sequence_step_tags.h"

namespace velquor::brief {

namespace {

// Compiles one brief item into a Sequence Designer record, the tag rows it needs and to-do lines
// for the user. build_sequence settles all step names first, because tags, timeout targets and
// messages are built from them; then it builds each step, the sequence's own tags, the start
// condition and last the record. Text the parsers cannot read becomes a note or a to-do line,
// while an item that is no map or a time out of range throws. The tag names must match those that
// the routine binding and the output requests spell out for themselves.
Json term(const char* tag1, const char* join = nullptr) {
    Json row = Json::object();
    if (join) row["join"] = join;
    row["tag1"] = tag1;
    row["opr"] = "=";
    row["tag2"] = "1";
    return row;
}

// (member, data type, description) of the three tags every sequence owns.
constexpr const char* SEQUENCE_TAGS[][3] = {{"Step", "DINT", "Active step number"},
                                            {"Desc", "STRING", "Active step description"},
                                            {"Alarm_ID", "DINT", "Step number of the last timeout"}};

std::string trimmed_text(const Json& map, const char* key) { return std::string(py_strip(text_key(map, key))); }

// A delay or timeout in seconds. The Settings tags are DINTs and the generator turns seconds into
// milliseconds, so a value past the DINT range is refused before anything converts it.
double seconds_of(const Json& step, const char* key, const std::string& where) {
    const Json* v = present(step, key);
    if (!v) return 0.0;
    const std::string head = where + ": " + key + " ";
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    double t = 0.0;
    if (v->is_boolean()) {
        t = 1.0;  // false reads as absent; true is 1 as in Python
    } else if (v->is_number_unsigned()) {
        // The check is made on the integer itself, before the conversion to double: 2147483647
        // passes and 2147483648 is refused.
        if (v->get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
            throw BriefValueError(head + v->dump() + " is beyond the DINT range of the Settings tags");
        t = static_cast<double>(v->get<std::uint64_t>());
    } else if (v->is_number_integer()) {
        const std::int64_t i = v->get<std::int64_t>();
        if (i < static_cast<std::int64_t>(lo) || i > static_cast<std::int64_t>(hi))
            throw BriefValueError(head + v->dump() + " is beyond the DINT range of the Settings tags");
        t = static_cast<double>(i);
    } else if (v->is_number_float()) {
        // A float gets its range check at the end of the function, together with numbers read from
        // text.
        t = v->get<double>();
    } else if (v->is_string()) {
        const std::string text = v->get<std::string>();
        // Blank text counts as no time at all, the same as an absent key.
        if (py_strip(text).empty()) return 0.0;
        // This comes before the parse so that the message below never has to quote bytes that are
        // not UTF-8.
        if (!is_utf8(text)) throw BriefValueError(head + "is not the text of a number");
        const auto parsed = py_float_from_text(text);
        if (!parsed) throw BriefValueError(head + "could not convert string to float: " + py_repr_str(text));
        t = *parsed;
    } else {
        throw BriefValueError(head + "must be a number or the text of a number, not " + v->dump());
    }
    // NaN compares false with both limits and would pass the range check below, so it has to be
    // caught here first.
    if (!std::isfinite(t)) throw BriefValueError(head + "must be a finite number, not " + py_float_repr(t));
    // Negative values inside the DINT range are let through; 2147483647.5 is refused.
    if (t < lo || t > hi)
        throw BriefValueError(head + py_float_repr(t) + " is beyond the DINT range of the Settings tags");
    return t;
}

// True for a time that a DINT Settings tag can hold exactly: 2.0 is whole, 2.5 is not. Zero gives
// false as well, because it means that no time was set.
bool is_whole(double t) { return t != 0.0 && t == std::trunc(t); }

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Finds "step 3", "Step#3" or "go to STEP # 30" and captures the digits. The word boundary keeps
// "next_step 3" out, as an underscore counts as a word character.
const PyRegex& STEP_N_RE() {
    static const PyRegex re("\\bstep\\s*#?\\s*(\\d+)", re_flags::IGNORECASE);
    return re;
}
// The words are searched anywhere in the text, even inside longer ones, so "stopped" matches too.
const PyRegex& TO_IDLE_RE() {
    static const PyRegex re("alarm|stop|idle|abort", re_flags::IGNORECASE);
    return re;
}

// The record pointer is borrowed from the brief item or from the static Idle step, so a BriefStep
// must not outlive the item it was read from.
struct BriefStep {
    const Json* rec;
    std::string name;  // the step name, unique within the sequence
    std::string desc;  // the brief's name, trimmed
};

// Steps whose names give the same step name get "_2", "_3" ... as the generator names their
// step variables, so that each step's tags and the routine's bindings name the same tags.
void make_unique(std::vector<BriefStep>& steps) {
    std::unordered_set<std::string> used;  // in lower case: "Fill" and "FILL" meet in ST
    for (auto& s : steps) {
        std::string candidate = s.name;
        // The count starts at 2 again for each step and is added to the step's full name. "Fill",
        // "FILL", "Fill_2" become "Fill", "FILL_2", "Fill_2_2": the third meets the second's new
        // name and gets its own suffix.
        for (std::int64_t n = 2; used.count(lower_ascii(candidate)); ++n) candidate = s.name + "_" + std::to_string(n);
        used.insert(lower_ascii(candidate));
        s.name = std::move(candidate);
    }
}

// The timeout target of a step: a step number, 0 for Idle, or none.
std::optional<std::int64_t> timeout_target(const std::string& w, double timeout, const std::vector<BriefStep>& steps) {
    const std::int64_t n = static_cast<std::int64_t>(steps.size());
    if (!w.empty()) {
        // The wanted text goes through the same naming as the steps, so "fill tank" finds
        // Fill_Tank. Names are tried before numbers and keywords, so a step that is itself called
        // "Stop" is chosen ahead of Idle.
        const std::string wanted = ascii_lower(step_name(w));
        for (std::int64_t i = 0; i < n; ++i)
            if (ascii_lower(steps[static_cast<std::size_t>(i)].name) == wanted) return 10 * (i + 1);
    }
    // Text that is no UTF-8 cannot be searched; it gives no target and keeps its note.
    const bool searchable = is_utf8(w);
    if (searchable) {
        if (const auto m = STEP_N_RE().search(w)) {
            std::optional<std::int64_t> number;
            try {
                number = py_int(m->str(1));
            } catch (const std::exception&) {
                // More digits than 64 bits hold: no row and no step of this sequence.
            }
            if (number) {
                // The number is read as a position first and as a step number second. With 12
                // steps, "step 3" gives 30 and "step 10" gives 100, the tenth step, while "step
                // 20" is past the last position and gives step 20 itself. "step 25" fits neither
                // reading and falls through to the keyword test.
                if (*number >= 1 && *number <= n) return *number * 10;
                if (*number >= 10 && *number <= 10 * n && *number % 10 == 0) return *number;
            }
        }
    }
    // Idle is chosen only when a timeout is set: either nothing was written or the text holds one
    // of the keywords. Without a timeout the same keywords give no target, and the caller notes
    // the text for the user.
    if (timeout != 0.0 && (w.empty() || (searchable && TO_IDLE_RE().search(w)))) return 0;
    return std::nullopt;
}

// No terms and a null target. It fills the second transition slot of each step and also stands in
// the first one when the brief's text could not be parsed.
Json empty_transition() { return Json{{"terms", Json::array()}, {"target_step", nullptr}}; }

}  // namespace

// A row without an initial value writes null rather than 0, so the two cases stay apart in the
// JSON.
Json SeqTagRow::to_json() const {
    return Json{{"name", name},
                {"data_type", data_type},
                {"description", description},
                {"retentive", retentive},
                {"initial_value", initial ? Json(*initial) : Json()}};
}

const Json& AUTO() {
    static const Json row = term("STATUS.Auto_Mode");
    return row;
}

const Json& OVERRIDES() {
    // Built once on the first call; every sequence record then takes its overrides from these same
    // rows. Destination 0 is Idle.
    static const Json rules = [] {
        Json out = Json::array();
        for (const char* tag : {"STATUS.Man_Mode", "HMI_CMD.Stop", "STATUS.Alarm_Stop"})
            out.push_back(Json{{"trigger", Json::array({term(tag)})}, {"destination_step", 0}, {"mode", "continuous"}});
        return out;
    }();
    return rules;
}

std::string why(const Result* r) {
    if (!r || r->ok) return {};
    // Unknown names are reported ahead of other problems, and at most four of them, to keep the
    // line short. With Pump and Tank unknown the reason ends in "not a known tag: Pump, Tank)".
    if (!r->unknown.empty()) {
        const std::vector<std::string> first(r->unknown.begin(),
                                             r->unknown.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, r->unknown.size())));
        return " (plain text -- not a known tag: " + py_join(", ", first) + ")";
    }
    if (!r->problems.empty()) return " (" + r->problems.front() + ")";
    return {};
}

// Without a Ready expression that parsed, the rows go back unchanged and keep testing the
// STATUS.Ready tag.
Json inline_ready(const Json& terms, const std::optional<Result>& rdy) {
    if (!rdy || !rdy->ok) return terms;
    Json out = Json::array();
    for (const Json& row : terms) {
        // Only the exact test "STATUS.Ready = 1" is replaced. A row that tests for 0, or that
        // holds raw_st text, is copied as it is.
        const bool ready_test = row.is_object() && json_member(row, "tag1") == "STATUS.Ready" &&
                                json_member(row, "opr") == "=" && json_member(row, "tag2") == "1";
        if (!ready_test) {
            out.push_back(row);
            continue;
        }
        // The join has to be carried over, or the new row would lose its link to the row before
        // it. It is set first to keep the key order of the other rows.
        Json replaced = Json::object();
        if (row.contains("join")) replaced["join"] = row["join"];
        replaced["raw_st"] = rdy->resolved;
        out.push_back(std::move(replaced));
    }
    return out;
}

SeqBuild build_sequence(const Json& item, std::int64_t seq_id, const TagContext& ctx, const std::optional<Result>& rdy,
                        std::string_view given_name) {
    if (!item.is_object()) throw BriefTypeError("a sequence must be a map");
    SeqBuild b;
    // The caller's name wins over the one derived from the item, and each tag name and message
    // below that uses `name` follows it.
    const std::string name = given_name.empty() ? sequence_name(item, seq_id) : std::string(given_name);

    // A. The step table.
    static const Json idle_step{{"name", "Idle"}, {"actions", ""}, {"transition", ""}};
    std::vector<BriefStep> brief_steps;
    for (const Json& step : list_key(item, "steps")) {
        if (!step.is_object()) throw BriefTypeError("a step of sequence " + name + " must be a map");
        // The step's text is the generated routine's description string and its tags' descriptions.
        std::string desc = one_line(trimmed_text(step, "name"));
        // A row without a name is dropped before numbering, so step numbers count the named rows
        // only: if the second of three rows has no name, the others become steps 10 and 20.
        if (!desc.empty()) brief_steps.push_back(BriefStep{&step, {}, std::move(desc)});
    }
    if (brief_steps.empty()) {
        brief_steps.push_back(BriefStep{&idle_step, {}, "Idle"});
        b.todo.push_back("Sequence " + name +
                         ": the brief has no steps -- one 'Idle' step created; add the steps in the Sequence Designer.");
    }
    // All names are settled before any step is built, because a timeout may point forward to a
    // later step and is matched against the final names.
    for (auto& s : brief_steps) s.name = step_name(text_key(*s.rec, "name"));
    make_unique(brief_steps);
    // member() strips underscores from both ends, so one at the front was put there afterwards to
    // make the name legal. substr(1) shows the user the name without it.
    if (const std::string plain = sequence_name(item, seq_id); plain.front() == '_')
        b.todo.push_back("Sequence " + std::to_string(seq_id) + " '" + std::string(py_strip(text_key(item, "name"))) +
                         "': " + plain.substr(1) +
                         " would not compile in ST (leading digit or reserved word) -- named " + plain + " instead.");
    // The same mark is tested for steps. It is still at the front after make_unique, which adds
    // only at the end.
    for (std::size_t i = 0; i < brief_steps.size(); ++i)
        if (brief_steps[i].name.front() == '_')
            b.todo.push_back("Sequence " + name + " step " + std::to_string(10 * (i + 1)) + " '" + brief_steps[i].desc +
                             "': " + brief_steps[i].name.substr(1) +
                             " would not compile in ST (leading digit or reserved word) -- named " +
                             brief_steps[i].name + " instead.");

    // B. One step at a time.
    const std::size_t n = brief_steps.size();
    Json steps = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const Json& rec = *brief_steps[i].rec;
        const std::string& s_name = brief_steps[i].name;
        const std::string& d = brief_steps[i].desc;
        const std::int64_t number = 10 * static_cast<std::int64_t>(i + 1);
        // Steps run in brief order: with three of them 10 leads to 20, 20 to 30, and 30 to
        // COMPLETE_STEP.
        const std::int64_t next = i + 1 < n ? 10 * static_cast<std::int64_t>(i + 2) : seqgen::COMPLETE_STEP;
        const std::string num = std::to_string(number);
        const std::string where = "Sequence " + name + " step " + num + " '" + d + "'";
        // Both times are read before anything of this step is stored; a bad value throws and ends
        // the whole build, with `where` naming the step in the message.
        const double t = seconds_of(rec, "time_s", where);
        const double timeout = seconds_of(rec, "timeout_s", where);
        const std::string w = trimmed_text(rec, "on_timeout");
        const std::optional<std::int64_t> target = timeout_target(w, timeout, brief_steps);

        std::vector<std::string> notes;
        Json first = empty_transition();
        const std::string transition = trimmed_text(rec, "transition");
        const std::optional<Result> tr = transition.empty() ? std::nullopt : parse_condition(transition, ctx);
        // A step with no transition text still gets a transition to the next step, just without
        // terms. Text that fails to parse keeps the empty transition with a null target instead,
        // so the sequence does not move on by a condition nobody wrote.
        if (!tr || tr->ok) {
            first = Json{{"terms", tr ? tr->terms : Json::array()}, {"target_step", next}};
            if (tr) b.counts["transitions"] = b.counts["transitions"].get<std::int64_t>() + 1;
        } else {
            notes.push_back("next when: " + transition + why(tr));
        }

        Json on_activate = Json::array();
        Json seq_outputs = Json::array();
        const std::string actions = trimmed_text(rec, "actions");
        const std::optional<Result> ar = actions.empty() ? std::nullopt : parse_actions(actions, ctx);
        // The action text is taken whole or not at all: if it fails to parse, none of its actions
        // are built and the full text goes into the note.
        if (ar && ar->ok) {
            b.counts["actions"] = b.counts["actions"].get<std::int64_t>() + 1;
            for (const Json& action : ar->actions) {
                const std::string tag = json_text(action, "tag");
                const std::string value = json_text(action, "value");
                // Digital outputs are not written by action rows. The step lists the output's
                // member name, "Pump" for OUTPUTS.Pump, and seq_output_requests later ties that
                // member to the step's flag.
                if (tag.rfind("OUTPUTS.", 0) == 0) {
                    const std::string out_member = tag.substr(tag.find('.') + 1);
                    if (value == "TRUE") {
                        // TRUE becomes a request that lasts as long as the step is active. FALSE
                        // needs no entry, since an output that no active step requests is off
                        // anyway.
                        seq_outputs.push_back(out_member);
                    } else if (value != "FALSE") {
                        notes.push_back("do: " + tag + " := " + value +
                                        " (a digital output follows its step; set SEQ_OUT." + out_member + " by hand)");
                    }
                    continue;
                }
                // Actions are converted one at a time, which keeps their order while the outputs
                // between them are left out.
                for (Json& row : to_action_rows(Json::array({action}))) on_activate.push_back(std::move(row));
            }
        } else if (ar) {
            notes.push_back("do: " + actions + why(ar));
        }
        if (!w.empty() && !target) notes.push_back("on timeout: " + w);

        // Only whole seconds are tied to a Settings tag. A delay of 2.5 stays in time_secs with an
        // empty time_tag, and a line in `created` tells the user so.
        const bool t_whole = is_whole(t);
        const bool timeout_whole = is_whole(timeout);
        const std::string time_tag = logic::step_time_tag(name, s_name);
        const std::string timeout_tag = logic::step_timeout_tag(name, s_name);
        steps.push_back(Json{{"step_number", number},
                             {"name", s_name},
                             {"description", d},
                             {"time_secs", t},
                             {"timeout_secs", timeout},
                             {"timeout_next_step", target ? Json(*target) : Json()},
                             {"transitions", Json::array({std::move(first), empty_transition()})},
                             {"on_activate", std::move(on_activate)},
                             {"while_active", Json::array()},
                             {"on_deactivate", Json::array()},
                             {"seq_outputs", std::move(seq_outputs)},
                             {"canvas_x", 300},
                             {"canvas_y", 40 + 130 * static_cast<std::int64_t>(i)},
                             {"time_tag", t_whole ? time_tag : std::string()},
                             {"timeout_tag", timeout_whole ? timeout_tag : std::string()}});
        if ((t != 0.0 && !t_whole) || (timeout != 0.0 && !timeout_whole))
            b.created.push_back(name + " step " + num +
                                ": fractional delay/timeout kept fixed in the step (the Settings tags hold whole seconds)");
        if (!notes.empty())
            b.todo.push_back(where + ": finish in the Sequence Designer -- brief: " + py_join("; ", notes));

        const std::string tag_desc = name + " step " + num + " " + d;
        // Each entry starts at 0 unless it is this step's delay or timeout tag and the time is
        // whole. The cast to integer is exact there, because seconds_of has already kept the value
        // inside the DINT range.
        for (const Json& entry : logic::step_tag_entries(name, s_name)) {
            const std::string tag_name = entry["name"].get<std::string>();
            std::int64_t init = 0;
            if (tag_name == time_tag && t_whole)
                init = static_cast<std::int64_t>(t);
            else if (tag_name == timeout_tag && timeout_whole)
                init = static_cast<std::int64_t>(timeout);
            b.tags.push_back(SeqTagRow{tag_name, entry["data_type"].get<std::string>(), tag_desc, true, init});
        }
        // This spelling, the sequence name, "_STEP." and the step name, is built again in
        // sequence_routine and seq_output_requests, so all three must change together.
        b.tags.push_back(SeqTagRow{name + "_STEP." + s_name, "BOOL",
                                   "TRUE while step " + num + " '" + d + "' is active", false, std::nullopt});
        // A target alone is not enough: a step with no timeout never sets the flag, even when its
        // on_timeout names a step.
        if (target && timeout != 0.0) b.has_timeouts = true;
    }

    // C. The sequence's own tags.
    for (const auto& [member_name, dtype, desc] : SEQUENCE_TAGS)
        b.tags.push_back(SeqTagRow{name + "." + member_name, dtype, desc, false, std::nullopt});

    // D. The start condition.
    const std::string start = trimmed_text(item, "start_condition");
    const std::optional<Result> sr = start.empty() ? std::nullopt : parse_condition(start, ctx);
    Json rows = Json::array();
    if (sr && sr->ok) {
        b.counts["start"] = 1;
        Json own = sr->terms;
        // Once any row is joined by OR, the whole condition is folded into one raw_st row, so that
        // the AND added below applies to all of it and not just to its first term.
        for (const Json& row : own)
            if (json_member(row, "join") == "OR") {
                own = Json::array({Json{{"raw_st", sr->resolved}}});
                // The assignment has replaced the array this loop walks, so the loop must end
                // here.
                break;
            }
        // A condition that refers to STATUS.Auto_Mode itself is taken as written, without an AUTO
        // row in front.
        const bool tests_auto =
            std::find(sr->refs.begin(), sr->refs.end(), "STATUS.Auto_Mode") != sr->refs.end();
        if (tests_auto) {
            rows = std::move(own);
        } else {
            rows.push_back(AUTO());
            // AUTO now comes first, so the condition's first row needs a join of its own, while
            // later rows already carry theirs. Rows A and "AND B" become AUTO, "AND A", "AND B".
            for (std::size_t k = 0; k < own.size(); ++k) {
                if (k > 0 || !own[k].is_object()) {
                    rows.push_back(own[k]);
                    continue;
                }
                // The join goes first, as in every other row; a join the row holds wins.
                Json joined = Json::object();
                joined["join"] = own[k].contains("join") ? own[k]["join"] : Json("AND");
                for (const auto& [key, value] : own[k].items())
                    if (key != "join") joined[key] = value;
                rows.push_back(std::move(joined));
            }
        }
    } else {
        // Used both when the brief gives no start condition and when its text could not be parsed;
        // only the second case adds a to-do line, as only then is there text to report.
        rows = Json::array({AUTO(), term("HMI_CMD.Start", "AND"), term("STATUS.Ready", "AND")});
        if (sr)
            b.todo.push_back("Sequence " + name + ": start condition '" + start + "' is not written with tag names" +
                             why(sr) + " -- AUTO mode AND Start AND STATUS.Ready used; adjust in the Sequence Designer.");
    }

    // E. The record.
    b.sequence = Json{{"sequence_id", seq_id},
                      {"name", name},
                      {"start_condition", inline_ready(rows, rdy)},
                      {"steps", std::move(steps)},
                      {"device_id", nullptr},
                      {"watch_tags", Json::array()},
                      {"step_overrides", OVERRIDES()},
                      {"linked_routine_id", nullptr},
                      {"auto_sync", true}};
    return b;
}

}  // namespace velquor::brief
