// The build's sequences and recipe parameters as tags, then every tag group as a UDT instance,
// the device tags and the names the generated logic may use.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/device_tags.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/brief/builder.h"
#include "builder/brief/seqbuild.h"
#include "logic/codegen/io_mapping_codegen.h"

namespace velquor::brief {

namespace {

}  // namespace

void ProjectBuilder::sequences_and_recipes() {
    S.sequences = Json::array();
    S.seq_names.clear();
    S.seq_timeout_alarms.clear();
    S.seq_start_edges.clear();
    std::int64_t n = 0;
    for (const std::string& line : S.names.notes)
        if (line.rfind("Sequence ", 0) == 0) todo(line);
    for (const Json& item : list_key(map_key(S.brief, "sequences"), "items")) {
        ++n;
        SeqBuild b = build_sequence(item, n, S.ctx, S.rdy, S.names.sequences.at(static_cast<std::size_t>(n - 1)));
        const std::string name = b.sequence.at("name").get<std::string>();
        for (const SeqTagRow& t : b.tags)
            add_tag(t.name, t.data_type, t.description, t.retentive, t.initial ? Json(*t.initial) : Json());
        // STOP, MANUAL and a stopping alarm send the sequence to Idle; without a request of its
        // own a level-type start condition would start the next cycle in the same scan. The
        // request (one SEQ_START member per sequence) is set by the Cycle_Start routine and read a
        // scan later, so the stop commands are tested here directly as well.
        const std::string request = "SEQ_START." + name;
        add_tag(request, "BOOL", "Cycle asked for: START (after STOP, MANUAL or a stopping alarm)");
        b.sequence["start_condition"].push_back(
            Json{{"join", "AND"}, {"raw_st", request + " AND NOT HMI_CMD.Stop AND NOT STATUS.Alarm_Stop"}});
        const std::string start(py_strip(text_key(item, "start_condition")));
        std::optional<Result> edge = start.empty() ? std::nullopt : parse_condition(start, S.ctx);
        if (edge && (!edge->ok || std::any_of(edge->refs.begin(), edge->refs.end(), [](const std::string& r) {
                         return r.rfind("HMI_CMD.", 0) == 0;
                     })))
            edge.reset();
        S.seq_start_edges.emplace_back(name, std::move(edge));
        for (const auto& [key, count] : b.counts.items()) S.built[key] = S.built.value(key, 0) + count.get<std::int64_t>();
        for (const std::string& line : b.todo) todo(line);
        for (const std::string& line : b.created) created(line);
        if (b.has_timeouts) {
            const std::string m = alarm_member(name + " Step Timeout");
            add_tag("ALARMS." + m, "BOOL", name + ": a step timed out", true);
            S.alarm_defs.push_back(AlarmDef{m, name + ": a step timed out", "", "Med"});
            S.seq_timeout_alarms.emplace_back(name, m);
        }
        S.sequences.push_back(std::move(b.sequence));
        S.seq_names.push_back(name);
    }

    S.recipe_tags.clear();
    const Json& R = map_key(S.brief, "recipes");
    const bool enabled = flag_key(R, "enabled", false);
    const Json& params = list_key(R, "params");
    if (enabled && !params.empty()) {
        std::set<std::string> taken;  // in lower case: the recipe's columns, as SQL and ST meet them
        for (const Json& p : params) {
            if (!p.is_object()) throw BriefBuildError("a recipe parameter must be a map");
            const std::string pname = text_key(p, "name");
            if (py_strip(pname).empty()) continue;
            const std::string plain = member(pname, S.case_style);
            std::string m = st_safe_name(plain);
            if (m != plain)
                todo("Recipe parameter '" + std::string(py_strip(pname)) + "': RECIPE." + plain +
                     " would not compile in ST (leading digit or reserved word) -- named RECIPE." + m + " instead.");
            if (const std::string first = m; taken.contains(lower_ascii(m))) {
                while (taken.contains(lower_ascii(m))) m += "_2";
                todo("Recipe parameter '" + std::string(py_strip(pname)) + "': RECIPE." + first +
                     " meets another parameter -- named RECIPE." + m + " instead.");
            }
            taken.insert(lower_ascii(m));
            std::string desc = text_key(p, "description", pname);
            if (const std::string units = text_key(p, "units"); !units.empty()) desc += " (" + units + ")";
            const Json* def = find_key(p, "default");
            add_tag("RECIPE." + m, text_key(p, "data_type", "REAL"), desc, true, is_absent(def) ? Json(0) : *def);
            S.recipe_tags.push_back("RECIPE." + m);
        }
    } else if (enabled) {
        todo("Recipes are enabled but no recipe parameters are listed -- add them in the brief.");
    }
    if (!S.recipe_tags.empty()) {
        add_tag("Recipe_ID", "STRING", "Recipe (product) to load / save", true);
        for (const char* word : {"Save", "Load", "Edit"})
            add_tag(std::string("Recipe_") + word + "_Trigger", "BOOL", "Recipe " + py_lower(word) + " trigger");
    }
}

void ProjectBuilder::udt_types() {
    for (const std::string& line : S.names.notes)
        if (line.rfind("Tag group ", 0) == 0 || line.rfind("Tag '", 0) == 0) todo(line);
    for (const Json& row : list_key(S.TG, "tags")) {
        if (!row.is_object()) throw BriefBuildError("a tag row must be a map");
        const std::string written(py_strip(text_key(row, "name")));
        if (written.empty()) continue;
        // The tag goes into ST by this name: its group and member as ST names (a group renamed
        // away from a generated name has a line of its own).
        const std::string name = S.names.tag(written);
        const std::size_t dot = written.find('.');
        const std::string_view group = dot == std::string::npos ? std::string_view() : py_strip(std::string_view(written).substr(0, dot));
        const std::string st_name =
            group.empty() || py_strip(std::string_view(written).substr(dot + 1)).empty()
                ? st_identifier(written)
                : st_identifier(group) + "." + st_identifier(py_strip(std::string_view(written).substr(dot + 1)));
        if (st_name != written)
            todo("Tag '" + written + "': not an ST name (blank, leading digit or reserved word) -- named " + st_name +
                 " instead.");
        if (S.T.types().contains(name)) continue;
        const Json* init = find_key(row, "initial");
        const Json* ret = find_key(row, "retentive");
        add_tag(name, text_key(row, "data_type", "BOOL"), text_key(row, "description"),
                ret && ret->is_boolean() && ret->get<bool>(), is_absent(init) ? Json() : *init);
    }

    std::vector<std::pair<std::string, std::vector<const Json*>>> udt_rows;
    for (const Json& row : list_key(S.TG, "udts")) {
        if (!row.is_object()) throw BriefBuildError("a UDT row must be a map");
        const std::string inst_text(py_strip(text_key(row, "udt_name")));
        const std::string element_text(py_strip(text_key(row, "element")));
        if (inst_text.empty() || element_text.empty()) continue;
        // The instance and its members are declared in ST by these names.
        const std::string inst = S.names.group(inst_text);
        const std::string element = st_identifier(element_text);
        if (st_identifier(inst_text) != inst_text || element != element_text)
            todo("Tag group '" + inst_text + "." + element_text +
                 "': not an ST name (blank, leading digit or reserved word) -- named " + st_identifier(inst_text) +
                 "." + element + " instead.");
        auto it = std::find_if(udt_rows.begin(), udt_rows.end(), [&](const auto& e) { return e.first == inst; });
        if (it == udt_rows.end()) it = udt_rows.insert(udt_rows.end(), {inst, {}});
        it->second.push_back(&row);
    }
    for (const auto& [inst, rows] : udt_rows) {
        for (const Json* row : rows) {
            const std::string name = inst + "." + st_identifier(py_strip(text_key(*row, "element")));
            if (!S.T.types().contains(name)) add_tag(name, text_key(*row, "data_type", "BOOL"));
        }
        S.udt_of[inst] = _ident(inst) + "_UDT";
    }

    const std::set<std::string> seqs(S.seq_names.begin(), S.seq_names.end());
    for (const std::string& g : S.T.group_names()) {
        if (S.udt_of.contains(g)) continue;
        std::string type;
        if (g == "INPUTS" || g == "SEQ_WAIT")
            type = "INPUTS_UDT";
        else if (g == "OUTPUTS" || g == "MAN_CMD" || g == "SEQ_OUT")
            type = "OUTPUTS_UDT";
        // A sequence's status group whose name ends as a step group's would ("Oven_Settings_Time")
        // is still a status group: a step type would give it the step groups' members.
        else if (seqs.contains(g) && !g.ends_with("_STEP"))
            type = "SEQ_STATUS_UDT";
        else if (type = step_group_type(g); type.empty())
            type = g + "_UDT";
        S.udt_of[g] = type;
    }
    S.udts = make_udt_instances(S.T, S.udt_of);

    // Device tags stay flat; a name the project already has is refused as any other tag would be.
    Json dev_tags = device_tags(S.modules);
    mark_kept_apart(dev_tags);
    note_not_kept_apart();
    std::set<std::string> seen;
    for (Json& t : dev_tags) {
        // A project reads a missing flag as retentive; live device values are not.
        if (!t.contains("retentive")) t["retentive"] = false;
        const std::string name = t.value("name", "");
        if (S.T.types().contains(name) || !seen.insert(name).second) throw BriefBuildError("duplicate tag " + name);
    }
    S.T.extend_raw(std::move(dev_tags));

    // Made once here for every generator: on a large plant each copy of the map is hundreds of
    // thousands of entries. A later entry of a name replaces the earlier one in its place, and a
    // name whose last type is no text is left out.
    std::vector<std::pair<std::string, const Json*>> entries;
    std::unordered_map<std::string, std::size_t> at;
    const std::size_t count = S.T.tags().size() + S.dev_names.size();
    entries.reserve(count);
    at.reserve(count);
    const auto put = [&](std::string name, const Json* type) {
        const auto [it, fresh] = at.try_emplace(name, entries.size());
        if (fresh)
            entries.emplace_back(std::move(name), type);
        else
            entries[it->second].second = type;
    };
    for (const Json& t : S.T.tags()) put(t.at("name").get<std::string>(), &t.at("data_type"));
    static const Json BOOL_TYPE = "BOOL";
    for (const std::string& d : S.dev_names) put(sanitize_device_prefix(d) + ".Connected", &BOOL_TYPE);
    S.known = seqgen::KnownTags();
    S.known.reserve(entries.size());
    for (auto& [name, type] : entries)
        if (type->is_string()) S.known.set(std::move(name), type->get<std::string>());
}

void ProjectBuilder::note_not_kept_apart() {
    // An interlock that reads another output inside an OR may let both on (the other term TRUE),
    // so the runtime does not hold one's ON for the other's OFF: the engineer is told.
    std::unordered_set<std::string> outputs;
    for (std::size_t i : S.DOS) outputs.insert("OUTPUTS." + S.points[i].member);
    for (std::size_t i : S.DOS) {
        const std::string out = "OUTPUTS." + S.points[i].member;
        const std::vector<std::string> apart = kept_apart_from(S.acts, out, outputs);
        std::vector<std::string> named;
        for (const Result* r : interlocks_of(S.acts, out)) {
            const bool or_form =
                r->resolved.find(" OR ") != std::string::npos ||
                (r->terms.is_array() && std::any_of(r->terms.begin(), r->terms.end(),
                                                    [](const Json& row) { return row.value("join", "") == "OR"; }));
            if (!or_form) continue;
            for (const std::string& ref : r->refs)
                if (ref != out && outputs.contains(ref) && std::find(apart.begin(), apart.end(), ref) == apart.end() &&
                    std::find(named.begin(), named.end(), ref) == named.end())
                    named.push_back(ref);
        }
        for (const std::string& other : named)
            todo("Interlock of " + out + ": it reads " + other + " inside an OR -- the two are not kept apart at the "
                 "devices (one may come on before the other's device has taken its OFF); check it or write the "
                 "interlock with AND.");
    }
}

void ProjectBuilder::mark_kept_apart(Json& dev_tags) const {
    // Inside the logic no scan has two outputs on that an interlock keeps apart, but the scan
    // that switches one off and the other on sends both writes at once, each to its own device:
    // the ON could land first. Each device output names the others' device outputs, both ways,
    // and the runtime holds an ON back until the device of each has taken its OFF.
    std::unordered_set<std::string> outputs;
    for (std::size_t i : S.DOS) outputs.insert("OUTPUTS." + S.points[i].member);
    std::map<std::string, std::vector<std::string>> apart;
    const auto add = [&](const std::string& a, const std::string& b) {
        std::vector<std::string>& list = apart[a];
        if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    };
    for (std::size_t i : S.DOS) {
        const std::string out = "OUTPUTS." + S.points[i].member;
        for (const std::string& other : kept_apart_from(S.acts, out, outputs)) {
            add(out, other);
            add(other, out);
        }
    }
    if (apart.empty()) return;
    Json modules = S.modules;
    for (Json& m : modules) normalize_single_points(m);
    std::unordered_map<std::string, std::string> raw_of;
    for (const Json& m : io_mapping_codegen::collect_all_mappings(modules))
        if (json_text(m, "direction") == "Write") raw_of.emplace(json_text(m, "bridge_tag"), json_text(m, "raw_tag"));
    std::unordered_map<std::string, Json*> record_of;
    for (Json& t : dev_tags)
        if (t.is_object() && t.contains("name") && t["name"].is_string()) record_of.emplace(t["name"].get<std::string>(), &t);
    for (const auto& [out, others] : apart) {
        const auto raw = raw_of.find(out);
        if (raw == raw_of.end()) continue;
        const auto record = record_of.find(raw->second);
        if (record == record_of.end()) continue;
        Json list = Json::array();
        for (const std::string& other : others)
            if (const auto r = raw_of.find(other); r != raw_of.end() && record_of.contains(r->second)) list.push_back(r->second);
        if (!list.empty()) (*record->second)[std::string(BREAK_BEFORE_MAKE_KEY)] = std::move(list);
    }
}

}  // namespace velquor::brief
