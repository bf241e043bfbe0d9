// Conflicted routines kept whole from the project, and the alarm lists rebuilt after the merge.
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "builder/ai/workspace.h"
#include "builder/brief/update.h"

namespace velquor::brief {

namespace {

// The id must open the text and stand in the one-element key form, so ".logic_routines[(7,)].name"
// yields "7", while a path that only mentions a routine further in is not matched.
const PyRegex& routine_conflict_re() {
    static const PyRegex re(R"(^\.logic_routines\[\((\d+),\)\])");
    return re;
}
// Not anchored, since the widget list sits below some other path; whatever follows the widget type
// in the key is ignored.
const PyRegex& banner_conflict_re() {
    static const PyRegex re(R"(\.widgets\[\('AlarmBannerWidget')");
    return re;
}

// The routine id digits at the start of a conflict text, or nullopt.
std::optional<std::string> routine_digits(const std::string& text) {
    const auto m = routine_conflict_re().match(text);
    if (!m) return std::nullopt;
    return m->str(1);
}

std::optional<std::int64_t> digits_value(const std::string& digits) {
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;  // digits of another script: no routine id
        // Checked before multiplying, so v * 10 + 9 can never overflow. The bound is slightly
        // strict: a few ids just below the 64-bit maximum are refused as well.
        if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Returns a reference into p, or to a shared empty array, so pointers taken to its elements hold
// only while p is left unchanged.
const Json& routine_list(const Json& p) {
    static const Json none = Json::array();
    if (!p.is_object()) return none;
    const auto it = p.find("logic_routines");
    return it == p.end() || !it->is_array() ? none : *it;
}

// The marker counts by truthiness: missing, null, false, "", 0 and an empty array or object all
// mean an ordinary routine.
bool is_alarm_routine(const Json& r) {
    if (!r.is_object()) return false;
    const auto it = r.find("auto_alarm_source");
    if (it == r.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    if (it->is_array() || it->is_object()) return !it->empty();
    if (it->is_number()) return it->get<double>() != 0.0;
    return true;
}

}  // namespace

// One conflict anywhere in a routine replaces the entire merged routine with the one from theirs,
// so it never ends up a mix of both sides.
void _routines_whole(Json& merged, const Json& theirs, std::vector<std::string>& conflicts) {
    std::set<std::int64_t> hit;
    for (const std::string& c : conflicts)
        if (const auto d = routine_digits(c))
            if (const auto v = digits_value(*d)) hit.insert(*v);
    if (hit.empty()) return;

    // Points into theirs without copying; if an id occurs twice there, the later routine wins.
    std::map<std::int64_t, const Json*> own;
    for (const Json& r : routine_list(theirs))
        if (r.is_object() && r.contains("routine_id"))
            if (const auto id = id_value(r["routine_id"])) own[*id] = &r;

    Json rebuilt = Json::array();
    Json current = merged.is_object() && merged.contains("logic_routines") && merged["logic_routines"].is_array()
                       ? std::move(merged["logic_routines"])
                       : Json::array();
    for (Json& r : current) {
        std::optional<std::int64_t> id;
        if (r.is_object() && r.contains("routine_id")) id = id_value(r["routine_id"]);
        const auto found = id ? own.find(*id) : own.end();
        // A conflicted routine that theirs no longer has keeps its merged form, and the order of
        // the merged list is unchanged.
        if (id && hit.count(*id) != 0 && found != own.end())
            rebuilt.push_back(*found->second);
        else
            rebuilt.push_back(std::move(r));
    }
    merged["logic_routines"] = std::move(rebuilt);

    std::unordered_set<std::string> seen;
    std::vector<std::string> out;
    // Conflicts in .name and .source of routine 7 become a single ".logic_routines[(7,)].source"
    // at the place of the first; other conflicts pass through in order.
    for (std::string& c : conflicts) {
        const auto d = routine_digits(c);
        if (!d) {
            out.push_back(std::move(c));
            continue;
        }
        if (!seen.insert(*d).second) continue;
        out.push_back(".logic_routines[(" + *d + ",)].source");
    }
    conflicts = std::move(out);
}

void _regenerate_alarm_lists(Json& merged, const Json& theirs, std::vector<std::string>& conflicts,
                             UpdatePlan& plan) {
    bool has_routine = false;
    for (const Json& r : routine_list(merged)) has_routine = has_routine || is_alarm_routine(r);
    if (!has_routine) return;
    bool has_tag = false;
    if (merged.contains("tags") && merged["tags"].is_array())
        for (const Json& t : merged["tags"]) {
            const auto it = t.is_object() ? t.find("name") : t.end();
            if (t.is_object() && it != t.end() && it->is_string() &&
                it->get_ref<const std::string&>().rfind("ALARMS.", 0) == 0)
                has_tag = true;
        }
    if (!has_tag) return;

    ai_builder::Workspace ws(merged);
    const Json* own_alarm = nullptr;
    for (const Json& r : routine_list(theirs))
        if (is_alarm_routine(r)) {
            own_alarm = &r;
            break;
        }
    Json* ws_alarm = nullptr;
    for (Json& r : ws.p["logic_routines"])
        if (is_alarm_routine(r)) {
            ws_alarm = &r;
            break;
        }
    // Done before regeneration so that it starts from the project's own alarm routine. A key
    // absent there becomes null instead of keeping the merged value.
    if (own_alarm != nullptr && ws_alarm != nullptr)
        for (const char* key : {"source", "var_bindings", "auto_alarm_source"})
            (*ws_alarm)[key] = own_alarm->contains(key) ? (*own_alarm)[key] : Json();
    // Read out now, because ws_alarm points into ws.p, which is regenerated and then moved away.
    const std::optional<std::int64_t> alarm_id =
        ws_alarm != nullptr && ws_alarm->contains("routine_id") ? id_value((*ws_alarm)["routine_id"]) : std::nullopt;
    try {
        ws.regenerate_alarms();
    } catch (const ai_builder::ToolError& e) {
        // A failed regeneration ends as a warning: merged is not assigned from the workspace and
        // the conflicts stay listed.
        plan.warnings.push_back(std::string("Alarm list not regenerated: ") + e.what());
        return;
    }
    merged = std::move(ws.p);

    const std::string prefix = alarm_id ? ".logic_routines[(" + std::to_string(*alarm_id) + ",)]" : std::string();
    std::vector<std::string> kept;
    for (std::string& c : conflicts) {
        // Without an id the prefix is empty and would match every conflict, hence the first test.
        // The closing ",)]" keeps routine 7 from matching 71.
        if (alarm_id && c.rfind(prefix, 0) == 0) continue;
        if (banner_conflict_re().search(c)) continue;
        kept.push_back(std::move(c));
    }
    conflicts = std::move(kept);
}

}  // namespace velquor::brief
