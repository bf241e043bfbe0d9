// The generated alarm logic and the alarm banners follow the ALARMS group: Auto_Alarms and every
// banner's list are rebuilt from its BOOL members, existing alarms keeping their numbers. The
// routine lands only when the whole logic compiles, and the banners only after it has.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/py_text.h"
#include "core/tag_value.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_edit.h"
#include "builder/brief/core.h"
#include "logic/codegen/auto_alarm_codegen.h"

namespace velquor::ai_builder {

namespace {

// Turns the BOOL members into numbered alarm entries, has the generator write a routine from them
// and carries the same entries into the banner widgets. regenerate_alarms first reads the
// overrides, the tags and the stored configuration into locals, so input refused in that stretch
// leaves the project as it was. The writes run in the callback given to _restoring, where the
// compile check comes before the banners. update_banner gets the new alarms, the tag index and the
// overrides, and joins alarms to banner rows by the full tag name.
const std::string ALARMS_PREFIX = "ALARMS.";

// Null reads as "", and a number or boolean is turned into text instead of being refused as
// text_of would do, so odd values in stored rows can still be compared.
std::string alarm_field_text(const Json& value) {
    if (value.is_null()) return {};
    return value.is_string() ? value.get<std::string>() : value_to_text(value);
}

// A non-empty text of an override, or nothing.
std::optional<std::string> override_text(const Json& override, std::string_view key) {
    // A value that is not text throws in text_of. An empty text gives nullopt, so an override of
    // "" leaves the current message or priority standing instead of blanking it.
    const Json* v = find(override, key);
    if (!v) return std::nullopt;
    std::string text = text_of(*v, key);
    if (text.empty()) return std::nullopt;
    return text;
}

// Drops rows of vanished alarms, then adds or adjusts one row per new alarm. The list is built in
// a local and moved into the widget last, so a throw on the way leaves the widget's rows alone.
void update_banner(Json& widget, const Json& new_alarms, const TagIndex& tags,
                   const std::unordered_map<std::string, Json>& overrides) {
    Json kept = Json::array();
    const Json& rows = value_or_null(widget, "alarms");
    if (!rows.is_null() && !rows.is_array()) throw BadInputError("an alarm banner's alarms must be a list");
    if (rows.is_array()) {
        for (const Json& row : rows) {
            const std::string tag = alarm_field_text(value_or_null(row, "tag"));
            // Rows on tags outside ALARMS stay without a check; an ALARMS row stays while its tag
            // exists, whatever the data type. With ALARMS.Pump_1 gone from the tag list its row is
            // dropped, while a row on Tank.High stays.
            if (!py_startswith(tag, ALARMS_PREFIX) || tags.contains(tag)) kept.push_back(row);
        }
    }
    std::unordered_map<std::string, std::size_t> by_tag;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string tag = alarm_field_text(value_or_null(kept[i], "tag"));
        // Positions are stored, not references, because the push_back below may move the rows. If
        // two rows carry the same tag, the later one is the one adjusted.
        if (py_startswith(tag, ALARMS_PREFIX)) by_tag[tag] = i;
    }
    static const Json none = Json::object();
    for (const Json& alarm : new_alarms) {
        // regenerate_alarms gives each alarm exactly one condition row, so index 0 is there.
        // Overrides are keyed by the bare member, hence the cut: "ALARMS.Pump_1" is looked up as
        // "Pump_1".
        const std::string tag = alarm["conditions"][0]["value"].get<std::string>();
        const auto o = overrides.find(tag.substr(ALARMS_PREFIX.size()));
        const Json& override = o == overrides.end() ? none : o->second;
        const auto message = override_text(override, "message");
        const auto priority = override_text(override, "priority");
        const auto at = by_tag.find(tag);
        if (at == by_tag.end()) {
            // The alarm's message already has the override applied, so only the priority has to be
            // taken from the override here.
            kept.push_back(Json{{"tag", tag},
                                {"condition", "1"},
                                {"message", alarm["message"]},
                                {"priority", priority.value_or("Med")},
                                {"group", ""}});
            continue;
        }
        Json& row = kept[at->second];
        // An existing row changes only where an override speaks. Its text may therefore differ
        // from the message in the alarm configuration.
        if (message) row["message"] = *message;
        if (priority) row["priority"] = *priority;
    }
    widget["alarms"] = std::move(kept);
}

}  // namespace

// Takes a map from member to a message or to a map with "message" and "priority"; null means no
// overrides. Returns the alarm list, the members that got a new number and the count of banners
// handled.
Json Workspace::regenerate_alarms(const Json& alarms_in) {
    // 1.-3. Members and overrides, all checked before anything changes.
    const Json alarms = alarms_in.is_null() ? Json::object() : alarms_in;
    if (!alarms.is_object()) throw BadInputError("alarms must be a map from member to message");
    const TagIndex tag_map = _tags();
    std::vector<std::string> members;
    for (const Json& t : need(p, "tags")) {
        const std::string name = text_of(need(t, "name"), "name");
        // Members are kept without the prefix and in tag order. The name is cut at its first dot,
        // so "ALARMS.Zone.High" becomes "Zone.High".
        if (py_startswith(name, ALARMS_PREFIX) && value_or_null(t, "data_type") == "BOOL")
            members.push_back(name.substr(name.find('.') + 1));
    }
    if (members.empty()) throw ToolError("There are no ALARMS.* BOOL tags.");
    std::unordered_map<std::string, Json> overrides;
    for (const auto& [key, value] : alarms.items()) {
        // An unknown member is refused, so that a mistyped name is reported instead of having no
        // effect.
        if (std::find(members.begin(), members.end(), key) == members.end())
            throw ToolError("alarms: ALARMS." + key + " does not exist (add it with add_tags first).");
        Json o = Json::object();
        if (value.is_string())
            o["message"] = value;
        else if (value.is_object())
            o = value;
        else if (is_truthy(value))
            throw BadInputError("alarms: the entry of " + key + " must be a message or a map");
        // The results are dropped on purpose: the calls make a message or priority that is not
        // text throw now, before the project is touched.
        override_text(o, "message");
        override_text(o, "priority");
        overrides[key] = std::move(o);
    }

    // 4.-6. The stored configuration and its numbers.
    const Json& routines = need(p, "logic_routines");
    std::optional<std::size_t> existing;
    for (std::size_t i = 0; i < routines.size() && !existing; ++i)
        if (value_or_null(routines[i], "name") == "Auto_Alarms") existing = i;
    Json stored;
    if (existing) {
        const Json& s = value_or_null(routines[*existing], "auto_alarm_source");
        // A missing or empty configuration leaves stored null, and the defaults further down then
        // apply.
        if (is_truthy(s)) stored = s;
    }
    std::unordered_map<std::string, Json> old;  // member -> its alarm in the stored configuration
    bool any_old = false;
    std::int64_t next = 0;
    if (stored.is_object()) {
        const Json& list = value_or_null(stored, "alarms");
        if (list.is_array()) {
            for (const Json& alarm : list) {
                const Json& rows = value_or_null(alarm, "conditions");
                if (!rows.is_array()) continue;
                for (const Json& row : rows) {
                    const std::string value = alarm_field_text(value_or_null(row, "value"));
                    if (!py_startswith(value, ALARMS_PREFIX)) continue;
                    // Alarms are found by the tag in their condition rows, not by message or
                    // position, which is what lets a member keep its number when the tag list is
                    // reordered.
                    old[value.substr(value.find('.') + 1)] = alarm;
                }
            }
        }
    }
    for (const auto& [member, alarm] : old) {
        const std::int64_t id = int_of(value_or_null(alarm, "id"), "id");
        // The first id replaces the starting 0 and later ones raise it. Stored alarms of members
        // that no longer exist count too: with ids 1, 2 and 5, where 5 belongs to a removed
        // member, the next new alarm gets 6.
        next = any_old ? std::max(next, id) : id;
        any_old = true;
    }
    next = any_old ? next + 1 : 1;

    // 7.-10. One alarm per member.
    Json new_alarms = Json::array();
    std::vector<std::string> fresh;
    std::vector<std::pair<std::int64_t, Json>> numbered;
    for (const std::string& m : members) {
        const auto o = overrides.find(m);
        // The message comes from the first of these that is not empty: the override, the stored
        // alarm, the tag's description, and last the member name with spaces, as "Pump_1_Fault"
        // becomes "Pump 1 Fault".
        std::optional<std::string> message;
        if (o != overrides.end()) message = override_text(o->second, "message");
        const auto was = old.find(m);
        if (!message && was != old.end()) {
            const std::string text = alarm_field_text(value_or_null(was->second, "message"));
            if (!text.empty()) message = text;
        }
        if (!message) {
            const std::size_t* at = tag_map.find(ALARMS_PREFIX + m);
            const std::string desc = at ? alarm_field_text(value_or_null(p["tags"][*at], "description")) : std::string();
            if (!desc.empty()) message = desc;
        }
        if (!message) message = py_replace(m, "_", " ");
        std::int64_t id = 0;
        if (was != old.end()) {
            id = int_of(value_or_null(was->second, "id"), "id");
        } else {
            id = next++;
            fresh.push_back(m);
        }
        numbered.emplace_back(id, Json{{"id", id},
                                       {"message", *message},
                                       {"conditions", Json::array({Json{{"type", "BOOL Tag"},
                                                                        {"value", ALARMS_PREFIX + m},
                                                                        {"onoff", "ON"}}})}});
    }
    // Order follows the number, not the tag list: members A (3), B (new, 4) and C (1) come out as
    // C, A, B.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, alarm] : numbered) new_alarms.push_back(std::move(alarm));

    // 11.-13. The configuration and its routine.
    Json config = stored.is_object() ? stored
                                     : Json{{"name", "Auto_Alarms"}, {"target_tag", "Active_Alarm_ID"}, {"start_id", 1}};
    // Only the alarm list is replaced; a stored configuration keeps its own name, target tag and
    // start id.
    config["alarms"] = new_alarms;
    const std::string target = alarm_field_text(value_or_null(config, "target_tag"));
    // _tag_exists accepts an empty name, so an empty target passes here and is left to the
    // generator to refuse.
    if (!_tag_exists(target)) throw ToolError("Alarm target tag " + target + " does not exist.");
    seqgen::KnownTags known;
    for (const Json& t : need(p, "tags")) known.set(text_of(need(t, "name"), "name"), alarm_field_text(value_or_null(t, "data_type")));
    // A configuration the generator refuses (a stored alarm of two rows, an empty target) is the
    // agent's to mend, not the end of its run.
    codegen::GeneratedRoutine generated;
    try {
        generated = auto_alarm_codegen::generate_st(config, known);
    } catch (const codegen::ValidationError& e) {
        throw ToolError(std::string("Auto_Alarms cannot be generated (not changed): ") + e.what());
    }

    // 14.-21. Routine, compile, banners: all of it or none.
    return _restoring({"logic_routines", "masters", "screens"}, [&] {
        // The body writes to logic_routines, masters and screens, the sections named to
        // _restoring. A write to another section needs its name in that list too.
        Json& list = p["logic_routines"];
        if (existing) {
            Json& r = list[*existing];
            // The record's id and its other fields stay, and no CALL is added on this branch.
            r["source"] = generated.source;
            r["var_bindings"] = generated.var_bindings;
            r["auto_alarm_source"] = config;
        } else {
            // Without routines there is no Main that could call the new one.
            if (list.empty()) throw ToolError("No routine is marked Main (is_main).");
            std::int64_t top = 0;
            for (const Json& r : list) top = std::max(top, int_of(need(r, "routine_id"), "routine_id"));
            Json r = brief::routine(top + 1, "Auto_Alarms", generated.source, generated.var_bindings);
            r["auto_alarm_source"] = config;
            list.push_back(std::move(r));
            // The call goes in front of Output_Program's call, or to the end of Main when there is
            // none.
            _add_call("Auto_Alarms", "Output_Program");
        }
        // The check reads the project itself, so the routine and its CALL must be in place before
        // it runs.
        const std::vector<std::string> errors = compile_errors();
        if (!errors.empty()) {
            const std::vector<std::string> shown(errors.begin(), errors.begin() + std::min<std::size_t>(6, errors.size()));
            throw ToolError("Auto_Alarms would not compile (not changed): " + py_join(" | ", shown));
        }

        std::int64_t banners = 0;
        for (const char* section : {"masters", "screens"}) {
            const Json* holders = find(p, section);
            if (!holders || holders->is_null()) continue;
            if (!holders->is_array()) throw BadInputError(std::string(section) + " must be a list");
            for (Json& holder : p[section]) {
                Json& widgets = holder["canvas"]["widgets"];
                // Indexing a missing canvas or widgets key yields null, so a holder without them
                // ends here as well.
                if (!widgets.is_array()) throw BadInputError("a canvas's widgets must be a list");
                for (Json& w : widgets) {
                    if (value_or_null(w, "type") != "AlarmBannerWidget") continue;
                    ++banners;
                    update_banner(w, new_alarms, tag_map, overrides);
                }
            }
        }

        changes.push_back("regenerated Auto_Alarms (" + std::to_string(new_alarms.size()) + " alarms, " +
                          std::to_string(fresh.size()) + " new) and " + std::to_string(banners) + " alarm banners");
        Json listed = Json::array();
        // The messages reported are those of the configuration; a banner row that was already
        // there may show its own text.
        for (const Json& a : new_alarms)
            listed.push_back(Json{{"id", a["id"]}, {"tag", a["conditions"][0]["value"]}, {"message", a["message"]}});
        Json out = Json::object();
        out["alarms"] = std::move(listed);
        out["new"] = fresh;
        out["banners_updated"] = banners;
        return out;
    });
}

}  // namespace velquor::ai_builder
