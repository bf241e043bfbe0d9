/*
 * Copies values between paired tags as the transfer records ask, either when one end changes or
 * when a trigger tag rises. check_triggers takes each value, rebuilds the compiled list of active
 * transfers if it is out of date, skips tags that no transfer listens to and copies through
 * _write. A write may lead back into check_triggers, so the lists are shared pointers that outlive
 * a rebuild, and a depth count bounds the chain.
 */
#include "session/data/data_transfers.h"

#include "core/error_log.h"
#include "core/tag_value.h"
#include "logic/model/udt_editor_types.h"
#include "session/data/data_services.h"
#include "session/data/trigger_state.h"
#include "session/tags/display_support_values.h"

namespace velquor {

namespace {

bool active_record(const Json& t) {
    if (!t.is_object()) return false;
    const auto en = t.find("enabled");
    if (en == t.end() || !is_truthy(*en)) return false;
    const std::string& a = record_text(t, "tag_a");
    const std::string& b = record_text(t, "tag_b");
    return !a.empty() && !b.empty() && a != b;
}

// Absent direction reads as "A to B"; an unknown one copies nothing.
std::pair<bool, bool> directions(const Json& t) {
    // A direction that is not text counts as absent too, and the match is exact: null gives {true,
    // false}, "a to b" gives {false, false}.
    const auto it = t.find("direction");
    const std::string dir = it == t.end() || !it->is_string() ? std::string("A to B") : it->get<std::string>();
    if (dir == "A to B") return {true, false};
    if (dir == "B to A") return {false, true};
    if (dir == "Bidirectional") return {true, true};
    return {false, false};
}

const Json* cached_value(const std::unordered_map<std::string, Json>& values, const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

}  // namespace

std::shared_ptr<const DataTransfers::Pairs> DataTransfers::pairs(const Json& transfer) {
    const std::string& a = record_text(transfer, "tag_a");
    const std::string& b = record_text(transfer, "tag_b");
    const auto tags = _l.tags_key();
    CacheEntry& e = _cache[record_id(transfer, "transfer_id")];
    // The expansion is reused while both tag names and the tags key stay the same; a change in any
    // of them rebuilds this entry alone.
    if (e.pairs && e.a == a && e.b == b && e.tags == tags) return e.pairs;
    e.a = a;
    e.b = b;
    e.tags = tags;
    e.pairs = std::make_shared<const Pairs>(logic::data_transfer_pairs(a, b, _l.browsable_tags()).pairs);
    return e.pairs;
}

void DataTransfers::invalidate_pairs() {
    _cache.clear();
    _view_valid = false;
}

void DataTransfers::set_live_edit(bool on) {
    _live_edit = on;
    _view_valid = false;
}

// The count notices records added or removed, not one edited in place: such an edit needs
// invalidate_pairs, or live edit, which makes every value recompile.
bool DataTransfers::_view_current() const {
    return _view_valid && !_live_edit && _view_tags == _l.tags_key() &&
           _view_count == (_l.transfers.is_array() ? _l.transfers.size() : 0);
}

void DataTransfers::_compile() {
    auto view = std::make_shared<std::vector<Active>>();
    _names.clear();
    if (_l.transfers.is_array()) {
        for (const Json& t : _l.transfers) {
            if (!active_record(t)) continue;
            Active a;
            a.id = record_id(t, "transfer_id");
            a.trigger = t.value("trigger_mode", Json()) == Json("Tag Trigger");
            std::tie(a.a_to_b, a.b_to_a) = directions(t);
            if (a.trigger) {
                a.trigger_tag = record_text(t, "trigger_tag");
                if (a.trigger_tag.empty()) continue;
                _names.insert(a.trigger_tag);
            }
            a.pairs = pairs(t);
            if (!a.trigger)
                for (const auto& [x, y] : *a.pairs) {
                    _names.insert(x);
                    _names.insert(y);
                }
            view->push_back(std::move(a));
        }
    }
    // A new vector replaces the old one instead of changing it, because a check_triggers call
    // further up the stack may still be walking the old one.
    _active = std::move(view);
    _view_tags = _l.tags_key();
    _view_count = _l.transfers.is_array() ? _l.transfers.size() : 0;
    _view_valid = true;
}

void DataTransfers::_write(const std::string& name, const Json& value) {
    if (_depth >= MAX_NESTING) {
        if (!_warned)
            get_logger("data_transfer")
                .warning("Data transfers nested {} deep writing {}: the values never settle; the rest of this chain "
                         "is dropped",
                         MAX_NESTING, name);
        _warned = true;
        return;
    }
    ++_depth;
    // Steps the depth back even if the write throws. The warning is re-armed only when the
    // outermost write ends, so one runaway chain logs once.
    struct Leave {
        DataTransfers& d;
        ~Leave() {
            if (--d._depth == 0) d._warned = false;
        }
    } leave{*this};
    _l.write(name, Json(value));
}

void DataTransfers::check_triggers(const std::string& tag_name, const Json& value) {
    if (tag_name.empty()) return;
    if (!_view_current()) _compile();
    if (!_names.contains(tag_name)) return;
    const auto view = _active;
    const bool on = trigger_state(value);
    for (const Active& t : *view) {
        if (t.trigger) {
            if (t.trigger_tag != tag_name) continue;
            // Stepped only for the trigger's own tag, so other tags' values leave the stored state
            // alone; a trigger that stays on does not copy again.
            if (!step_trigger(_prev, t.id, on).rose) continue;
            for (const auto& [a, b] : *t.pairs) {
                // Both values are read before either write: Bidirectional swaps them.
                const Json* va = cached_value(_l.values, a);
                const Json* vb = cached_value(_l.values, b);
                // Copies, since the first write can change the value behind the pointer: with a =
                // 1 and b = 2, Bidirectional writes 2 to a and still 1 to b.
                const Json a_value = va ? *va : Json();
                const Json b_value = vb ? *vb : Json();
                if (t.b_to_a && vb) _write(a, b_value);
                if (t.a_to_b && va) _write(b, a_value);
            }
            continue;
        }
        for (const auto& [a, b] : *t.pairs) {
            if (tag_name == a && t.a_to_b) {
                const Json* vb = cached_value(_l.values, b);
                // Equality ends the Bidirectional echo: a = 5 writes 5 to b, and b's own pass then
                // finds a at 5 and stops. This needs a's new value in _l.values before the call.
                if (!vb || !values_equal(value, *vb)) _write(b, value);
            }
            if (tag_name == b && t.b_to_a) {
                const Json* va = cached_value(_l.values, a);
                if (!va || !values_equal(value, *va)) _write(a, value);
            }
        }
    }
}

void DataTransfers::run_all_once() {
    invalidate_pairs();
    if (!_l.transfers.is_array()) return;
    for (const Json& t : _l.transfers) {
        if (!active_record(t) || t.value("trigger_mode", Json()) != Json("On Update")) continue;
        const auto [a_to_b, b_to_a] = directions(t);
        const auto list = pairs(t);
        for (const auto& [a, b] : *list) {
            const Json* va = cached_value(_l.values, a);
            const Json* vb = cached_value(_l.values, b);
            const Json a_value = va ? *va : Json();
            const Json b_value = vb ? *vb : Json();
            // Here a wins instead of swapping: a = 1 and b = 2 leave both at 1, and b is copied
            // only when a has no value yet.
            if (a_to_b && b_to_a) {
                if (va) _write(b, a_value);
                else if (vb) _write(a, b_value);
            } else if (a_to_b) {
                if (va) _write(b, a_value);
            } else if (b_to_a && vb) {
                _write(a, b_value);
            }
        }
    }
}

}  // namespace velquor
