/*
 * Edits the steps of a sequence as plain Json and works out where their cards, handles and bend
 * points lie on a zoomed canvas and what text the cards show. Steps refer to each other by number
 * through "target_step" and "timeout_next_step", so deleting, renumbering and pasting change the
 * number first and then bring these references into line. Stored positions become screen positions
 * by multiplying with the zoom, and results are rounded and clamped to int. The functions keep no
 * state between calls; the edits change the Json handed to them, while paste_plan returns new
 * steps and leaves its inputs alone.
 */
#include "logic/model/sequence_canvas_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/py_number.h"
#include "core/tag_value.h"

namespace velquor::sequence_canvas {

namespace {

// The transitions of a step that are maps; anything else in the list is not a transition.
template <typename StepJson, typename Fn>
void for_each_transition(StepJson& step, Fn&& fn) {
    if (!step.is_object()) return;
    const auto it = step.find("transitions");
    if (it == step.end() || !it->is_array()) return;
    for (auto& t : *it) {
        if (t.is_object()) fn(t);
    }
}

bool holds_number(const Json& v, std::int64_t n) {
    const std::optional<std::int64_t> have = json_whole_number(v);
    return have && *have == n;
}

// Replaces every target equal to `from` among `steps` by `to`, listing the holders.
std::vector<std::int64_t> retarget(Json& steps, std::int64_t from, const Json& to) {
    // A step is listed once for each reference changed, so one with two matching transitions and a
    // matching timeout appears three times. A step without a readable number has its references
    // changed too but cannot be listed.
    std::vector<std::int64_t> holders;
    for (Json& s : steps) {
        if (!s.is_object()) continue;
        const std::optional<std::int64_t> holder = step_number_of(s);
        const auto note = [&] {
            if (holder) holders.push_back(*holder);
        };
        for_each_transition(s, [&](Json& t) {
            const auto it = t.find("target_step");
            if (it != t.end() && holds_number(*it, from)) {
                *it = to;
                note();
            }
        });
        const auto it = s.find("timeout_next_step");
        if (it != s.end() && holds_number(*it, from)) {
            *it = to;
            note();
        }
    }
    return holders;
}

int clamp_to_int(double v) {
    // NaN and infinity have to leave first, since casting them to int is undefined. Both int
    // limits are exact as doubles, so the clamped value always fits.
    if (!std::isfinite(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

}  // namespace

std::optional<std::int64_t> json_whole_number(const Json& v) {
    if (v.is_number_integer()) {
        // Unsigned values are tested apart, because one above the signed 64-bit maximum would
        // otherwise turn negative. Booleans and texts reach the end and give no value, so true is
        // not taken for step 1.
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        // 20.0 passes as 20 and 20.5 does not. The tests must come before the cast, which is
        // undefined for a value outside the target's range.
        const double d = v.get<double>();
        // Within ±2^63 and without a fraction, a real compares equal to that integer.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> step_number_of(const Json& step) {
    return json_whole_number(json_member(step, "step_number"));
}

double stored_coordinate(const Json& step, const char* key) {
    const Json& v = json_member(step, key);
    if (!v.is_number()) return 0.0;
    const double d = v.get<double>();
    return std::isfinite(d) ? d : 0.0;
}

std::int64_t next_step_number(const Json& steps) {
    std::set<std::int64_t> used;
    if (steps.is_array()) {
        for (const Json& s : steps) {
            if (const auto n = step_number_of(s)) used.insert(*n);
        }
    }
    // The lowest free multiple of ten is taken, so gaps are filled: with 10, 20 and 40 in use the
    // result is 30. A step numbered 15 blocks nothing.
    std::int64_t n = 10;
    while (used.count(n) != 0) n += 10;
    return n;
}

Point add_placement(std::size_t count) {
    // Cards fill rows of four: for count 5 both the column and the row are 1, giving x = 40 +
    // (CARD_W + 40) and y = 40 + (CARD_H + 60).
    return {static_cast<int>(40 + (count % 4) * (CARD_W + 40)), static_cast<int>(40 + (count / 4) * (CARD_H + 60))};
}

Json new_step_record(std::int64_t number, std::size_t count) {
    const Point at = add_placement(count);
    Json step = Json::object();
    step["step_number"] = number;
    step["name"] = "Step" + std::to_string(number);
    step["description"] = "";
    step["time_secs"] = 0;
    step["timeout_secs"] = 0;
    step["timeout_next_step"] = nullptr;
    step["transitions"] = Json::array();
    step["on_activate"] = Json::array();
    step["while_active"] = Json::array();
    step["on_deactivate"] = Json::array();
    step["canvas_x"] = at.x;
    step["canvas_y"] = at.y;
    return step;
}

std::vector<std::int64_t> delete_step_from(Json& sequence, std::int64_t number) {
    if (!sequence.is_object()) return {};
    // Indexing creates a missing "steps" as null, which the next line turns into an empty list, so
    // a sequence without steps has the key afterwards.
    Json& steps = sequence["steps"];
    if (steps.is_null()) steps = Json::array();
    if (!steps.is_array()) return {};
    // Erasing in place keeps the remaining records themselves (and handles to them) alive.
    std::size_t i = 0;
    // Every record with this number goes, duplicates included. i stays put after an erase because
    // the next record has moved into its place.
    while (i < steps.size()) {
        if (holds_number(json_member(steps[i], "step_number"), number)) {
            steps.erase(i);
        } else {
            ++i;
        }
    }
    return retarget(steps, number, Json(nullptr));
}

std::optional<std::vector<std::int64_t>> renumber_step_in(Json& sequence, std::int64_t old_number,
                                                          std::int64_t new_number) {
    if (!sequence.is_object()) return std::nullopt;
    const auto it = sequence.find("steps");
    if (it == sequence.end() || !it->is_array()) return std::nullopt;
    Json& steps = *it;
    Json* found = nullptr;
    // The walk goes on after the step is found, because a clash with new_number may come later in
    // the list. Nothing is written until the walk ends, so a refusal leaves the sequence
    // unchanged. An old number equal to the new one counts as a clash.
    for (Json& s : steps) {
        const std::optional<std::int64_t> n = step_number_of(s);
        if (n && *n == new_number) return std::nullopt;
        if (n && *n == old_number && found == nullptr) found = &s;
    }
    if (found == nullptr) return std::nullopt;
    (*found)["step_number"] = new_number;
    // The step already has its new number here, so if it targets itself it is listed under that
    // number.
    return retarget(steps, old_number, Json(new_number));
}

std::string unique_step_name(const std::string& base_name, const std::set<std::string>& existing_names) {
    const std::string base = (base_name.empty() ? std::string("Step") : base_name) + "_Copy";
    // "Pump" becomes "Pump_Copy", then "Pump_Copy2" and "Pump_Copy3"; an empty name starts from
    // "Step_Copy".
    if (existing_names.count(base) == 0) return base;
    for (std::int64_t i = 2;; ++i) {
        std::string candidate = base + std::to_string(i);
        if (existing_names.count(candidate) == 0) return candidate;
    }
}

std::vector<Json> paste_plan(const Json& clipboard, const Json& sequence) {
    std::vector<Json> pasted;
    if (!clipboard.is_array()) return pasted;
    std::set<std::int64_t> used;
    std::set<std::string> names;
    const Json& steps = json_member(sequence, "steps");
    if (steps.is_array()) {
        for (const Json& s : steps) {
            if (const auto n = step_number_of(s)) used.insert(*n);
            const Json& name = json_member(s, "name");
            if (name.is_string()) names.insert(name.get<std::string>());
        }
    }

    // Numbers are handed out in ascending old-number order, one per entry, so that even a
    // clipboard holding one number twice pastes steps with distinct numbers.
    std::vector<std::pair<std::int64_t, std::size_t>> by_number;
    for (std::size_t i = 0; i < clipboard.size(); ++i) {
        if (const auto n = step_number_of(clipboard[i]); n && clipboard[i].is_object()) by_number.emplace_back(*n, i);
    }
    std::stable_sort(by_number.begin(), by_number.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Keyed by clipboard index, so the pasted steps come out in clipboard order although the
    // numbers were given out in order of the old ones.
    std::map<std::size_t, std::int64_t> number_of_entry;
    std::map<std::int64_t, std::int64_t> renumbered;
    // With 10 and 20 in use and a clipboard of steps 30 and 10, old 10 gets 30 and old 30 gets 40.
    std::int64_t candidate = 10;
    for (const auto& [old, index] : by_number) {
        while (used.count(candidate) != 0) candidate += 10;
        number_of_entry[index] = candidate;
        // emplace keeps the first entry for an old number, so when the clipboard holds it twice,
        // references go to the first of the two copies.
        renumbered.emplace(old, candidate);
        used.insert(candidate);
        candidate += 10;
    }

    // A remapped copy keeps its shape; Idle and Complete are states, not steps, and stay; any
    // other target could name an unrelated step here and is cleared.
    const auto remap = [&](Json& target) {
        if (target.is_null()) return;
        const std::optional<std::int64_t> n = json_whole_number(target);
        if (n && (*n == IDLE_TARGET || *n == COMPLETE_TARGET)) return;
        // Each reference is looked up once by its old number. Replacing numbers one after another
        // over the whole list would go wrong when new and old overlap: with 10 to 30 and 30 to 40,
        // a target of 10 could end at 40.
        const auto hit = n ? renumbered.find(*n) : renumbered.end();
        target = hit != renumbered.end() ? Json(hit->second) : Json(nullptr);
    };

    for (const auto& [index, number] : number_of_entry) {
        const Json& entry = clipboard[index];
        Json step = entry;
        step["step_number"] = number;
        const Json& name = json_member(entry, "name");
        std::string fresh = unique_step_name(name.is_string() ? name.get<std::string>() : std::string(), names);
        // Adding the name at once keeps two entries with the same name from getting the same copy
        // name.
        names.insert(fresh);
        step["name"] = std::move(fresh);
        step["canvas_x"] = static_cast<std::int64_t>(std::trunc(stored_coordinate(entry, "canvas_x"))) + PASTE_OFFSET;
        step["canvas_y"] = static_cast<std::int64_t>(std::trunc(stored_coordinate(entry, "canvas_y"))) + PASTE_OFFSET;
        for_each_transition(step, [&](Json& t) {
            const auto it = t.find("target_step");
            if (it != t.end()) remap(*it);
            t.erase("waypoint");
        });
        const auto it = step.find("timeout_next_step");
        if (it != step.end()) remap(*it);
        step.erase("timeout_waypoint");
        pasted.push_back(std::move(step));
    }
    return pasted;
}

Point edge_point(const Rect& rect, Point toward) {
    // QRect::center: (2x + w - 1) div 2, flooring.
    const auto centre = [](int pos, int size) {
        // Flooring matters for negative positions: pos -10 and size 10 give -11 / 2, which floors
        // to -6, where C++ division would give -5.
        return static_cast<int>(py_floordiv(2 * static_cast<std::int64_t>(pos) + size - 1, std::int64_t{2}));
    };
    const int cx = centre(rect.x, rect.width);
    const int cy = centre(rect.y, rect.height);
    const double dx = static_cast<double>(toward.x) - cx;
    const double dy = static_cast<double>(toward.y) - cy;
    if (dx == 0 && dy == 0) return {cx, cy};
    const double inf = std::numeric_limits<double>::infinity();
    // Each ratio says how far along the line the side or the top and bottom are met, and the
    // smaller one is met first. For a 200 by 100 rectangle at 0, 0 the centre is 99, 49; toward
    // 299, 49 gives sx 0.5 and sy infinite, hence the point 199, 49.
    const double sx = dx != 0 ? (rect.width / 2.0) / std::fabs(dx) : inf;
    const double sy = dy != 0 ? (rect.height / 2.0) / std::fabs(dy) : inf;
    const double scale = std::min(sx, sy);
    return {clamp_to_int(py_round(cx + dx * scale)), clamp_to_int(py_round(cy + dy * scale))};
}

int screen_from_stored(double stored, double zoom) { return clamp_to_int(py_round(stored * zoom)); }

std::int64_t stored_from_screen(int screen, double zoom) {
    if (zoom == 0 || !std::isfinite(zoom)) return 0;
    // Screen pixels are whole, so a round trip can shift a stored value: 101 at zoom 0.25 shows at
    // 25 and comes back as 100.
    return clamp_to_int(py_round(screen / zoom));
}

std::string seconds_text(double seconds) {
    // printf's %g would follow LC_NUMERIC, which the GUI sets from the user's locale.
    char buf[64];
    // Six significant digits without trailing zeros: 2.0 gives "2", and 1234567 gives
    // "1.23457e+06". That always fits the buffer.
    const auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

std::string card_number_text(const Json& step) {
    const std::optional<std::int64_t> n = step_number_of(step);
    return "Step #" + (n ? std::to_string(*n) : std::string());
}

std::string card_name_text(const Json& step) {
    const std::string name = json_text(step, "name");
    return name.empty() ? std::string("(unnamed)") : name;
}

std::string card_description_text(const Json& step) {
    const std::string desc = json_text(step, "description");
    return desc.empty() ? std::string() : "(" + desc + ")";
}

std::string card_badge_text(const Json& step, std::optional<double> time_value, std::optional<double> timeout_value) {
    const auto own = [&](const char* key) -> std::optional<double> {
        const Json& v = json_member(step, key);
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    };
    // A value passed in wins over the record even when it is 0, which hides that part although the
    // record holds a time. With 5 and 30 the text is "Time 5s   TimeOut 30s".
    const std::optional<double> time = time_value ? time_value : own("time_secs");
    const std::optional<double> timeout = timeout_value ? timeout_value : own("timeout_secs");
    std::string line;
    if (time && *time != 0) line = "Time " + seconds_text(*time) + "s";
    if (timeout && *timeout != 0) {
        if (!line.empty()) line += "   ";
        line += "TimeOut " + seconds_text(*timeout) + "s";
    }
    return line;
}

Point card_size(double zoom) {
    // The lower bounds keep a card from shrinking to nothing at a small zoom.
    return {std::max(60, clamp_to_int(py_round(CARD_W * zoom))), std::max(36, clamp_to_int(py_round(CARD_H * zoom)))};
}

double card_title_point_size(double zoom) { return std::max(5.0, 9 * zoom); }

double card_detail_point_size(double zoom) { return std::max(5.0, 8 * zoom); }

int handle_side(double zoom) { return std::max(14, clamp_to_int(py_round(26 * zoom))); }

int handle_point_size(double zoom) { return std::max(5, clamp_to_int(py_round(8 * zoom))); }

std::optional<Point> stored_bend_point(const Json& owner, const char* key) {
    const Json& bend = json_member(owner, key);
    const Json& x = json_member(bend, "x");
    const Json& y = json_member(bend, "y");
    // Both axes must be numbers; a missing or half-written bend gives no point instead of one at
    // 0.
    if (!x.is_number() || !y.is_number()) return std::nullopt;
    return Point{clamp_to_int(py_round(x.get<double>())), clamp_to_int(py_round(y.get<double>()))};
}

Json bend_point_record(Point p) {
    Json bend = Json::object();
    bend["x"] = p.x;
    bend["y"] = p.y;
    return bend;
}

std::optional<double> coerce_live_seconds(const Json& value) {
    std::optional<double> seconds;
    if (value.is_boolean()) {
        seconds = value.get<bool>() ? 1.0 : 0.0;
    } else if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        seconds = float_from_text(value.get<std::string>());
    }
    // Checked after all conversions, so a number or a text that yields infinity or NaN gives no
    // value, just as null, a list or a map does.
    if (seconds && !std::isfinite(*seconds)) return std::nullopt;
    return seconds;
}

}  // namespace velquor::sequence_canvas
