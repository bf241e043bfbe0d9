// The operator interface tags every generated project has: HMI_CMD, STATUS, one ALARMS bit per
// alarm (the brief's, then communication failures per device) and the two system tags.
#include "core/device_tags.h"
#include <cmath>
#include <cstdio>

#include "core/py_number.h"
#include "core/py_text.h"
#include "builder/brief/builder.h"
#include "core/tag_value.h"
#include "builder/brief/seqbuild.h"

namespace velquor::brief {

namespace {

// One row of the fixed tag table. It holds plain pointers to string literals, which lets the table
// be constexpr.
struct FixedTag {
    const char* name;
    const char* type;
    const char* desc;
};

// Tags that do not depend on the brief, added in this order by command_status_alarms. Their names
// also occur as text elsewhere, such as STATUS.Ready in the to-do line about start conditions, so
// a rename has to reach those places too.
constexpr FixedTag COMMAND_STATUS_TAGS[] = {
    {"HMI_CMD.Auto_Mode", "BOOL", "AUTO mode button"},
    {"HMI_CMD.Man_Mode", "BOOL", "MANUAL mode button"},
    {"HMI_CMD.Start", "BOOL", "Cycle start"},
    {"HMI_CMD.Stop", "BOOL", "Stop: sequences back to Idle"},
    {"HMI_CMD.Reset", "BOOL", "Reset alarms"},
    {"STATUS.Auto_Mode", "BOOL", "Machine in AUTO"},
    {"STATUS.Man_Mode", "BOOL", "Machine in MANUAL"},
    {"STATUS.Any_Alarm", "BOOL", "At least one alarm active"},
    {"STATUS.Ready", "BOOL", "All 'Conditions to start an AUTO cycle' are met (Permissives routine)"},
    {"STATUS.Mode_No", "DINT", "1 MANUAL, 2 AUTO"},
    {"STATUS.Alarm_Stop", "BOOL", "An alarm that stops the cycle is active (sequences go to Idle)"},
};

// timeout_s as whole milliseconds, cut toward zero; 0 when absent.
std::int64_t timeout_ms(const Json& entry, const std::string& name) {
    // The result feeds the timeout alarms in actuators(), which makes none for zero or less. A
    // time under one millisecond, such as 0.0005, is therefore cut to 0 and gives no alarm.
    const Json* v = find_key(entry, "timeout_s");
    if (is_absent(v)) return 0;
    std::optional<double> s;
    // A plain true counts as one second, giving 1000 ms.
    if (v->is_boolean()) s = 1.0;
    else if (v->is_number()) s = v->get<double>();
    else if (v->is_string()) s = py_float_from_text(v->get_ref<const std::string&>());
    // Text that is no number, infinities and NaN stop the build with the actuator's name. The size
    // limit keeps the product with 1000, at most 9.2e15, within 64 bits, since converting an
    // out-of-range double to an integer is undefined.
    if (!s || !std::isfinite(*s) || std::fabs(*s) > 9.2e12)
        throw BriefBuildError("Actuator " + name + ": timeout_s " + v->dump() + " is not a number of seconds");
    return static_cast<std::int64_t>(*s * 1000.0);
}

// Seconds in the general format with six significant digits (5, 1.5, 0.25, 1e+06).
std::string seconds_text(std::int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(ms) / 1000.0);
    return buf;
}

// Cuts at the first dot only and returns a tag without a dot whole, so the conditions below can
// put their own OUTPUTS. prefix before the member.
std::string after_dot(const std::string& tag) {
    const auto dot = tag.find('.');
    return dot == std::string::npos ? tag : tag.substr(dot + 1);
}

}  // namespace

// Turns the brief's actuator rows into S.acts and adds their timeout alarms to S.alarm_defs. It
// clears only S.acts, so the alarm list and the names in use must be set up beforehand, as
// command_status_alarms does.
void ProjectBuilder::actuators() {
    S.acts.clear();
    const Json& alarms = map_key(S.brief, "alarms");
    const Json* auto_flag = find_key(alarms, "auto_timeouts");
    // Timeouts are on when the key is missing; a key that is there but counts as absent turns them
    // off.
    const bool auto_timeouts = !auto_flag || !is_absent(auto_flag);
    for (const Json& entry : list_key(map_key(S.brief, "actuators"), "items")) {
        if (!entry.is_object()) throw BriefBuildError("an actuator entry must be a map");
        ActuatorRecord a;
        a.name = actuator_name(entry);
        if (a.name.empty()) continue;
        // The word may stand anywhere in the type and in any letter case, so "Double Cylinder"
        // gets Extend and Retract. The labels also go into the timeout alarm names and messages
        // below.
        const bool cylinder = py_lower(text_key(entry, "type")).find("cylinder") != std::string::npos;
        a.A.label = cylinder ? "Extend" : "On";
        a.B.label = cylinder ? "Retract" : "Off";
        // The capital letter serves the messages and its small form the brief's keys: 'A' reads
        // out_a and fb_a, 'B' reads out_b and fb_b.
        for (auto [letter, side] : {std::pair<char, ActuatorRecord::Side*>{'A', &a.A}, {'B', &a.B}}) {
            const std::string low(1, static_cast<char>(letter - 'A' + 'a'));
            for (auto [key, want, slot] : {std::tuple<std::string, char, std::string*>{"out_" + low, 'O', &side->O},
                                           {"fb_" + low, 'I', &side->I}}) {
                auto [tag, problem] = S.ctx.io_tag(text_key(entry, key), want);
                // A cell that does not resolve leaves the slot empty and a to-do line. The
                // actuator is still kept, and the code below treats that side as having no such
                // signal.
                if (problem)
                    todo("Actuator " + a.name + ": " + *problem + " -- fix the " + (want == 'O' ? "Output" : "Feedback") +
                         " " + std::string(1, letter) + " cell in the brief's Actuators table.");
                *slot = problem ? std::string() : tag;
            }
        }
        const std::string interlock(py_strip(text_key(entry, "manual_interlock")));
        if (!interlock.empty()) {
            // The interlock is kept only when it parsed without a problem; otherwise the record
            // has none and the to-do line quotes the brief's text.
            std::optional<Result> r = parse_condition(interlock, S.ctx);
            if (r && r->ok)
                a.interlock = std::move(r);
            else
                todo("Actuator " + a.name + ": manual interlock '" + interlock + "' is not written with tag names" +
                     why(r) + " -- add it to the Actuators routine by hand.");
        }
        // Read before the auto_timeouts test, so a malformed time stops the build even when
        // timeouts are off.
        const std::int64_t ms = timeout_ms(entry, a.name);
        if (auto_timeouts && ms > 0) {
            // Only a side with feedback can time out. Its own output gives, for instance,
            // "OUTPUTS.Ext AND NOT" its feedback tag. A side B without an output is taken to
            // return when A's output goes off, so its condition starts with "NOT OUTPUTS." and A's
            // member. A side A without an output gets no timeout.
            for (auto [letter, side] : {std::pair<const char*, ActuatorRecord::Side*>{"A", &a.A}, {"B", &a.B}}) {
                if (side->I.empty()) continue;
                std::string cond;
                if (!side->O.empty())
                    cond = "OUTPUTS." + after_dot(side->O) + " AND NOT " + side->I;
                else if (side == &a.B && !a.A.O.empty())
                    cond = "NOT OUTPUTS." + after_dot(a.A.O) + " AND NOT " + side->I;
                else
                    continue;
                const std::string m = alarm_member(a.name + " " + side->label + " Timeout");
                // The trigger text stays empty here; condition and time go into a.timeouts under
                // the same member name, which is what ties the two records together.
                S.alarm_defs.push_back(AlarmDef{m, a.name + ": " + py_lower(side->label) + " not reached in " +
                                                       seconds_text(ms) + " s",
                                                "", "Med"});
                a.timeouts.push_back(ActuatorTimeout{letter, m, cond, ms});
            }
        }
        S.acts.push_back(std::move(a));
    }
}

// Makes a member name from an alarm's text and reserves it in S.used. Because of that, call it
// once per alarm and keep the result: a second call with the same text returns a different name.
std::string ProjectBuilder::alarm_member(std::string_view text) {
    const std::string plain = member(text, "Title_Snake", 32);
    std::string m = st_safe_name(plain);
    if (m != plain)
        todo("Alarm '" + std::string(py_strip(text)) + "': ALARMS." + plain +
             " would not compile in ST (leading digit or reserved word) -- named ALARMS." + m + " instead.");
    // ST names ignore letter case: "Door open" and "DOOR OPEN" are two members, and neither
    // takes a device's communication alarm.
    const std::string first = m;
    while (S.used.contains(lower_ascii(m))) m += "_2";
    // The suffix repeats until the name is free, so a third "Door_Open" becomes Door_Open_2_2. The
    // to-do line says whether the clash was with a device or with another alarm.
    if (m != first) {
        const auto comm = S.comm_members.find(lower_ascii(first));
        todo("Alarm '" + std::string(py_strip(text)) + "': ALARMS." + first + " meets " +
             (comm != S.comm_members.end() ? "device " + comm->second + "'s communication alarm" : std::string("another alarm")) +
             " -- named ALARMS." + m + " instead.");
    }
    S.used.insert(lower_ascii(m));
    return m;
}

// Collects alarms in a fixed order: the brief's, the actuator timeouts, then one per device.
// Device names are reserved before anything else, so a brief alarm with the same name gets the
// suffix and the device keeps its own. The ALARMS tags come last, once the list is complete.
void ProjectBuilder::command_status_alarms() {
    for (const FixedTag& t : COMMAND_STATUS_TAGS) add_tag(t.name, t.type, t.desc);
    S.alarm_defs.clear();
    S.used.clear();
    // The communication alarms are named by their devices, whose names are apart already.
    S.comm_members.clear();
    for (const std::string& d : S.dev_names) {
        // Must give the same name as the device loop further down, apart from the small letters
        // used for comparing; otherwise the wrong name would be reserved.
        const std::string m = lower_ascii(st_safe_name(sanitize_device_prefix(d) + "_Comm_Fail"));
        S.comm_members.emplace(m, d);
        S.used.insert(m);
    }
    S.no_stop.clear();
    for (const Json& entry : list_key(map_key(S.brief, "alarms"), "items")) {
        if (!entry.is_object()) throw BriefBuildError("an alarm entry must be a map");
        const Json* msg = present(entry, "message");
        // The message is written into Auto_Alarms' comments as well.
        const std::string message = one_line(py_strip(msg ? text_key(entry, "message") : text_key(entry, "trigger")));
        if (message.empty()) continue;
        // The name is reserved here, after the empty-message check, so skipped rows use up no
        // names.
        AlarmDef a{alarm_member(message), message, std::string(py_strip(text_key(entry, "trigger"))),
                   text_key(entry, "priority", "Med")};
        const std::string reaction = py_lower(text_key(entry, "reaction"));
        // "Warning" is tested first, so a reaction naming both it and the end of cycle gets no
        // to-do line. Both branches add the member to S.no_stop; other text, or none, leaves it
        // out.
        if (reaction.find("warning") != std::string::npos) {
            S.no_stop.insert(a.member);
        } else if (reaction.find("end of cycle") != std::string::npos) {
            S.no_stop.insert(a.member);
            todo("Alarm ALARMS." + a.member +
                 ": 'stop at end of cycle' -- add it to the sequence's last step / start condition (the importer "
                 "only builds 'stop immediately').");
        }
        S.alarm_defs.push_back(std::move(a));
    }
    // Runs after the brief's alarms, so on a clash the brief's alarm keeps the plain name and the
    // actuator timeout takes the suffix.
    actuators();
    // The Alarms routine derives the same member from the device name, so it is not made unique.
    for (const std::string& d : S.dev_names) {
        const std::string plain = sanitize_device_prefix(d) + "_Comm_Fail";
        const std::string m = st_safe_name(plain);
        if (m != plain)
            todo("Device " + d + ": ALARMS." + plain + " would not compile in ST (leading digit) -- named ALARMS." + m +
                 " instead.");
        S.alarm_defs.push_back(AlarmDef{m, d + ": no communication", "", "High"});
    }
    for (const AlarmDef& a : S.alarm_defs) add_tag("ALARMS." + a.member, "BOOL", a.message, true);
    add_tag("Active_Alarm_ID", "DINT", "Number of the first active alarm (Auto_Alarms)");
    // One bit of every device's link, made once a scan, which every output rung reads.
    if (!S.dev_names.empty())
        add_tag(LINKS_OK, "BOOL", "Every Data Exchange device answers (Alarms routine; read by every output rung)");
    if (!S.DOS.empty())
        add_tag(AUTO_RUN, "BOOL", "AUTO and no alarm that stops the cycle (Alarms routine; read by every output rung)");
    add_tag("HMI.Screen_No", "DINT", "Screen navigation tag", false, 1);
    // Starts as an empty array, not null; settings_screen draws no step table while it stays
    // empty.
    S.sequences = Json::array();
}

}  // namespace velquor::brief
