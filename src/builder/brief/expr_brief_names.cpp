// The names a brief's sequences and tag groups get in the project: each one that would meet a
// routine, tag group, UDT type or variable the build makes, or another sequence's, is renamed.
#include <algorithm>
#include <set>

#include "core/device_tags.h"
#include "core/py_regex.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/core.h"
#include "builder/brief/expr.h"

namespace velquor::brief {

namespace {

// The numbered variables of the hand-built routines, in lower case: a read flag, got flag and
// wait timer per device, a probe per device and I/O row, an edge, arming and settling flag per
// sequence. Only the numbers the brief can give count: a shape of any number would hold every
// numbered candidate of a name it holds, and the renaming would never end.
bool numbered_variable(std::string_view lower, std::size_t devices, std::size_t rows, std::size_t sequences) {
    static const PyRegex re(
        R"(^(?:al_(?:read|got|wait)_([1-9]\d{0,8})|al_in_([1-9]\d{0,8})_([1-9]\d{0,8})(?:_[ab])?|cycle_(?:edge|armed|settling)_([1-9]\d{0,8}))$)");
    const auto m = re.match(lower);
    if (!m) return false;
    const auto number = [&](std::size_t g) { return static_cast<std::size_t>(std::stoul(std::string(*m->group(g)))); };
    if (m->group(1)) return number(1) <= devices;
    if (m->group(2)) return number(2) <= devices && number(3) <= rows;
    return number(4) <= sequences;
}

// Where the types of a sequence's step groups cut its name: a name holding "_Settings" or
// "_Report" gives its step types the name before them ("Oven_Report" the types of "Oven").
std::size_t step_cut(const std::string& s) {
    std::size_t cut = s.size();
    for (const auto& [group, type] : {std::pair{"_Settings_Min", "_STEP_REAL_UDT"}, std::pair{"_Report_Values", "_STEP_REAL_UDT"},
                                      std::pair{"_Settings_Time", "_STEP_DINT_UDT"}, std::pair{"_Report_Status", "_STEP_DINT_UDT"}})
        cut = std::min(cut, step_group_type(s + group).size() - std::string_view(type).size());
    return cut;
}

// The n-th other name of a sequence: "_<n>" where its step types cut it ("Oven_2_Report"), so
// that every name the candidate brings begins with the name's head, "_<n>", and then "_" or
// its end. A name taken so holds one candidate at most, and the search ends within one try
// per name taken, plus one.
std::string numbered(const std::string& plain, std::int64_t n) {
    const std::size_t cut = step_cut(plain);
    return plain.substr(0, cut) + "_" + std::to_string(n) + plain.substr(cut);
}

// What a sequence of that name brings: its routine and tag groups, their types, and the
// variables of its generated routine that other names could meet.
std::vector<std::string> sequence_owns(const std::string& s) {
    std::vector<std::string> out{s,
                                 s + "_STEP",
                                 s + "_Settings_Min",
                                 s + "_Settings_Max",
                                 s + "_Report_Values",
                                 s + "_Settings_Time",
                                 s + "_Settings_Time_Max",
                                 s + "_Report_Status",
                                 s + "_STEP_UDT",
                                 step_group_type(s + "_Settings_Min"),
                                 step_group_type(s + "_Report_Values"),
                                 step_group_type(s + "_Settings_Time"),
                                 step_group_type(s + "_Report_Status"),
                                 s + "_Step",
                                 s + "_LastStep",
                                 s + "_Timer",
                                 s + "_Auto_Seq_Desc",
                                 s + "_Auto_Seq_Step",
                                 s + "_Alarm_ID"};
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

BriefNames brief_names(const Json& brief, const ReservedNames* reserved) {
    BriefNames out;
    // Who holds each name so far, for the to-do line. ST names ignore letter case, as do the
    // exports, so names are held and looked up in lower case.
    std::map<std::string, std::string, std::less<>> taken;
    const auto take = [&](const std::string& n, std::string who) { taken.emplace(lower_ascii(n), std::move(who)); };
    for (const std::string& n : generated_names()) take(n, "one the build generates");
    if (reserved)
        for (const auto& [n, who] : *reserved) take(n, who);
    for (const DeviceName& d : device_names(brief))
        if (!d.name.empty()) {
            take(sanitize_device_prefix(d.name), "device " + d.name + "'s tags");
            // The variable the alarms read the device's link by.
            take(sanitize_device_prefix(d.name) + "_Connected", "device " + d.name + "'s tags");
        }
    for (const Json& act : list_key(map_key(brief, "actuators"), "items")) {
        if (!act.is_object()) continue;
        const std::string a = actuator_name(act);
        if (a.empty()) continue;
        for (const char* tail : {"_A_Edge", "_B_Edge", "_A_Tmr", "_B_Tmr"})
            take(a + tail, "actuator " + a + "'s logic");
    }
    const std::size_t devices = list_key(map_key(brief, "io"), "devices").size(),
                      rows = list_key(map_key(brief, "io"), "io_list").size(),
                      sequences = list_key(map_key(brief, "sequences"), "items").size();
    const auto holder = [&](const std::string& n) -> const std::string* {
        const std::string lower = lower_ascii(n);
        if (const auto it = taken.find(lower); it != taken.end()) return &it->second;
        static const std::string generated = "one the build generates";
        return numbered_variable(lower, devices, rows, sequences) ? &generated : nullptr;
    };

    std::int64_t index = 0;
    for (const Json& seq : list_key(map_key(brief, "sequences"), "items")) {
        ++index;
        const std::string plain = sequence_name(seq, index);
        const auto meets = [&](const std::string& name) -> const std::string* {
            for (const std::string& own : sequence_owns(name))
                if (const std::string* by = holder(own)) return by;
            return nullptr;
        };
        std::string name = plain;
        const std::string* by = meets(plain);
        for (std::int64_t n = 2; meets(name); ++n) name = numbered(plain, n);
        if (by)
            out.notes.push_back("Sequence " + std::to_string(index) + " '" +
                                std::string(py_strip(seq.is_object() ? text_key(seq, "name") : std::string())) + "': " +
                                plain + " meets " + *by + " -- named " + name + " instead.");
        for (const std::string& own : sequence_owns(name)) take(own, "sequence " + std::to_string(index) + " (" + name + ")");
        out.sequences.push_back(name);
        out.plain.push_back(plain);
    }

    // The brief's tag groups, from its tag list and its UDT table: ST names first, then away from
    // what the build makes. A group the build fills may take the brief's members where its type is
    // its own; a group of a shared type may not.
    static const std::set<std::string, std::less<>> own_type{"INPUTS", "INPUTS_ANALOG", "OUTPUTS_ANALOG", "AI_RAW",
                                                              "AO_RAW", "HMI_CMD", "STATUS", "ALARMS",
                                                              "HMI", "RECIPE", "SEQ_START"};
    const auto extends = [&](const std::string& g) {
        if (own_type.count(g)) return true;
        for (const std::string& sq : out.sequences)
            if (g == sq + "_STEP" || (g == sq && out.sequences.size() == 1)) return true;
        return false;
    };
    const auto group_of = [&](const std::string& text) {
        for (const auto& [from, to] : out.groups)
            if (from == text) return;
        const std::string st = st_identifier(text);
        // The group's type is the one the UDT stage gives it: a step group's that of its base.
        const auto meets = [&](const std::string& g) -> const std::string* {
            if (const std::string* by = holder(g)) return by;
            const std::string step_type = step_group_type(g);
            return holder(step_type.empty() ? g + "_UDT" : step_type);
        };
        std::string g = st;
        if (extends(st)) out.extended.insert(st);
        const std::string* by = extends(st) ? nullptr : meets(st);
        if (by)
            for (std::int64_t n = 2; g == st || meets(g); ++n) g = st + "_" + std::to_string(n);
        if (by) out.notes.push_back("Tag group '" + text + "': " + st + " meets " + *by + " -- named " + g + " instead.");
        out.groups.emplace_back(text, g);
    };
    const Json& tags = map_key(brief, "tags");
    for (const Json& row : list_key(tags, "tags")) {
        if (!row.is_object()) continue;
        const std::string name(py_strip(text_key(row, "name")));
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string g(py_strip(name.substr(0, dot)));
        if (!g.empty() && !py_strip(name.substr(dot + 1)).empty()) group_of(g);
    }
    for (const Json& row : list_key(tags, "udts")) {
        if (!row.is_object()) continue;
        const std::string inst(py_strip(text_key(row, "udt_name")));
        if (!inst.empty() && !py_strip(text_key(row, "element")).empty()) group_of(inst);
    }
    // An undotted tag of the brief that meets a name the build makes, a tag group of the brief or
    // an earlier undotted tag in another letter case gets the first free number, so it is neither
    // merged into the other nor beside it in another letter case. The tags that meet nothing keep
    // their names, and a number never gives one of theirs.
    for (const auto& [from, to] : out.groups) {
        take(to, "tag group " + to);
        const std::string step_type = step_group_type(to);
        take(step_type.empty() ? to + "_UDT" : step_type, "tag group " + to + "'s type");
    }
    // The variables a sequence's routine numbers by its steps and overrides.
    std::vector<std::string> sequence_who;
    for (std::size_t i = 0; i < out.sequences.size(); ++i)
        sequence_who.push_back("sequence " + std::to_string(i + 1) + " (" + out.sequences[i] + ")");
    // The step variables of each sequence's routine, "STEP_<sequence>_<step>", its steps named
    // apart as the sequence compiler names them (an "Idle" step where the brief gives none).
    std::map<std::string, std::size_t, std::less<>> step_vars;  // lower-cased -> the sequence's index
    {
        std::size_t i = 0;
        for (const Json& seq : list_key(map_key(brief, "sequences"), "items")) {
            std::set<std::string> used;
            std::vector<std::string> steps;
            for (const Json& step : list_key(seq, "steps"))
                if (step.is_object() && !py_strip(text_key(step, "name")).empty()) steps.push_back(step_name(text_key(step, "name")));
            if (steps.empty()) steps.emplace_back("Idle");
            for (const std::string& s : steps) {
                std::string c = s;
                for (std::int64_t n = 2; used.contains(lower_ascii(c)); ++n) c = s + "_" + std::to_string(n);
                used.insert(lower_ascii(c));
                if (i < out.sequences.size()) step_vars.emplace(lower_ascii("STEP_" + out.sequences[i] + "_" + c), i);
            }
            ++i;
        }
    }
    // `group_locals`: whether a "<group>__" name counts too; not for a numbered candidate, which
    // would hold the shape again (a local the build does give such a name is found in its code).
    const auto flat_holder = [&](const std::string& n, bool group_locals = true) -> const std::string* {
        if (const std::string* by = holder(n)) return by;
        static const PyRegex local(R"(^(?:desc_(?:s\d+|idle|done)|(?:pt|hold|held|mark)_s\d+|ovr\d+_(?:active|prev))$)");
        const std::string lower = lower_ascii(n);
        for (std::size_t i = 0; i < out.sequences.size(); ++i) {
            const std::string p = lower_ascii(out.sequences[i]) + "_";
            if (lower.starts_with(p) && local.match(std::string_view(lower).substr(p.size()))) return &sequence_who[i];
        }
        if (const auto it = step_vars.find(lower); it != step_vars.end()) return &sequence_who[it->second];
        // The generated routines name their variable of a tag "<group>.<member>" they read
        // "<group>__<member>" (IO_Mapping, the sequences, the output program).
        static const std::string generated = "one the build generates";
        if (const std::size_t cut = lower.find("__"); group_locals && cut != std::string::npos && cut > 0)
            if (const auto it = taken.find(std::string_view(lower).substr(0, cut));
                it != taken.end() && (!it->second.starts_with("tag ") || it->second.starts_with("tag group ")))
                return &generated;
        return nullptr;
    };
    std::vector<std::size_t> renamed;
    for (const Json& row : list_key(tags, "tags")) {
        if (!row.is_object()) continue;
        const std::string name(py_strip(text_key(row, "name")));
        if (name.empty() || name.find('.') != std::string::npos) continue;
        if (std::any_of(out.flats.begin(), out.flats.end(), [&](const auto& f) { return f.first == name; })) continue;
        const std::string st = st_identifier(name);
        if (flat_holder(st)) renamed.push_back(out.flats.size());
        else take(st, "tag " + name);
        out.flats.emplace_back(name, st);
    }
    for (const std::size_t i : renamed) {
        const auto& [name, st] = out.flats[i];
        const std::string by = *flat_holder(st);
        std::string n = st;
        for (std::int64_t k = 2; flat_holder(n, n == st); ++k) n = st + "_" + std::to_string(k);
        take(n, "tag " + name);
        out.notes.push_back("Tag '" + name + "': " + st + " meets " + by + " -- named " + n + " instead.");
        out.flats[i].second = n;
    }
    // Members of one tag group that differ only in letter case are one member to ST: each later
    // one gets the first free number in its group.
    std::map<std::string, std::string, std::less<>> members_taken;  // lower-cased full name -> the first one's
    for (const Json& row : list_key(tags, "tags")) {
        if (!row.is_object()) continue;
        const std::string name(py_strip(text_key(row, "name")));
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string_view g = py_strip(std::string_view(name).substr(0, dot)), m = py_strip(std::string_view(name).substr(dot + 1));
        if (g.empty() || m.empty()) continue;
        if (std::any_of(out.members.begin(), out.members.end(), [&](const auto& f) { return f.first == name; })) continue;
        const std::string group = out.group(g), st = st_identifier(m);
        const auto [it, fresh] = members_taken.emplace(lower_ascii(group + "." + st), group + "." + st);
        std::string n = st;
        if (!fresh && it->second != group + "." + st) {
            for (std::int64_t k = 2; members_taken.contains(lower_ascii(group + "." + n)); ++k) n = st + "_" + std::to_string(k);
            members_taken.emplace(lower_ascii(group + "." + n), group + "." + n);
            out.notes.push_back("Tag '" + name + "': " + group + "." + st + " meets tag " + it->second + " -- named " + group +
                                "." + n + " instead.");
        }
        out.members.emplace_back(name, group + "." + n);
    }
    return out;
}

std::string BriefNames::group(std::string_view text) const {
    for (const auto& [from, to] : groups)
        if (from == text) return to;
    return st_identifier(text);
}

std::string BriefNames::tag(std::string_view name) const {
    const std::string_view n = py_strip(name);
    const std::size_t dot = n.find('.');
    if (dot == std::string_view::npos) {
        for (const auto& [from, to] : flats)
            if (from == n) return to;
        return st_identifier(n);
    }
    const std::string_view g = py_strip(n.substr(0, dot)), m = py_strip(n.substr(dot + 1));
    // Without a group or a member it is no member of a group: one ST name.
    if (g.empty() || m.empty()) return st_identifier(n);
    for (const auto& [from, to] : members)
        if (from == n) return to;
    return group(g) + "." + st_identifier(m);
}

}  // namespace velquor::brief
