#include "session/tags/tag_router.h"

// Break before make: an output kept apart from others is held back until they are off, and
// told when it was held too long.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/address_utils.h"
#include "core/bit_tags.h"
#include "core/datetime_value.h"
#include "core/error_log.h"
#include "core/logged_value.h"
#include "core/py_text.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "core/text_budget.h"
#include "comms/base_driver.h"
#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "session/data/device_status_tags.h"
#include "session/tags/system_data.h"
#include "session/tags/tag_router_detail.h"

namespace velquor {

using namespace tag_router_detail;

// ---- Break before make --------------------------------------------------------------------------

std::vector<std::string> TagRouter::_kept_apart_from(const std::string& tag) const {
    std::vector<std::string> out;
    const Json* record = find_tag(tag);
    if (!record || !record->is_object()) return out;
    const auto apart = record->find(BREAK_BEFORE_MAKE_KEY);
    if (apart == record->end() || !apart->is_array()) return out;
    for (const Json& other : *apart)
        if (other.is_string() && other.get_ref<const std::string&>() != tag) out.push_back(other.get<std::string>());
    return out;
}

bool TagRouter::_hold_back_on(const std::string& tag, const Json& value, bool from_operator) {
    // A project none of whose records keeps outputs apart writes as it always has (the write
    // path has indexed the list by now).
    if (_names.kept_apart.empty()) return false;
    if (!is_truthy(value)) {
        // An OFF is never held, and it replaces an ON still waiting.
        if (const auto it = _held_on.find(tag); it != _held_on.end()) {
            _note_held_end(tag, it->second.since, it->second.warned, "an OFF replaced it");
            _held_on.erase(it);
        }
        return false;
    }
    const std::vector<std::string> apart = _kept_apart_from(tag);
    const bool wait = std::any_of(apart.begin(), apart.end(), [&](const std::string& other) {
        const auto it = _off_state.find(other);
        return it == _off_state.end() || !it->second.off;
    });
    if (!wait) {
        _held_on.erase(tag);
        return false;
    }
    // A repeated ON goes on waiting from when the first came.
    auto [it, fresh] = _held_on.try_emplace(tag);
    if (fresh) it->second.since = _now();
    it->second.value = value;
    it->second.from_operator = from_operator;
    _check_held_on();
    return true;
}

double TagRouter::_timeout_of(const std::string& tag) const {
    std::shared_ptr<BaseDriver> driver;
    try {
        const TagRoute route = resolve_tag_driver(tag);
        driver = route ? _links.device_io.driver(*route) : _links.driver;
    } catch (const TagRouteError&) {
    }
    return driver ? driver->request_timeout_s() : BaseDriver::DEFAULT_REQUEST_TIMEOUT_S;
}

void TagRouter::_check_held_on() {
    if (_held_on.empty()) return;
    const double now = _now();
    for (auto& [tag, held] : _held_on) {
        if (held.warned) continue;
        std::vector<std::string> waiting;
        double timeout = 0.0;
        for (const std::string& other : _kept_apart_from(tag)) {
            const auto it = _off_state.find(other);
            if (it != _off_state.end() && it->second.off) continue;
            waiting.push_back("\"" + other + "\"");
            timeout = std::max(timeout, _timeout_of(other));
        }
        if (waiting.empty() || now - held.since <= timeout) continue;
        held.warned = true;
        tag_io_log().warning(
            "\"{}\" is held OFF at its device: its ON has waited {:.1f} s, past the time-out of {:.1f} s, for {} to be "
            "taken OFF at its device; it is sent once that device has taken the OFF.",
            tag, now - held.since, timeout, py_join(", ", waiting));
    }
}

void TagRouter::_note_held_end(const std::string& tag, double since, bool warned, const std::string& why) const {
    if (!warned) return;
    tag_io_log().warning("\"{}\" is no longer held OFF after {:.1f} s: {}.", tag, _now() - since, why);
}

void TagRouter::_note_off_state(const std::string& tag, const Json& value, const Sent& sent) {
    (void)find_tag(tag);  // the index is current
    if (!_names.kept_apart.count(tag)) return;
    OffState& state = _off_state[tag];
    state.written = true;
    state.unanswered = 0;
    if (sent.queued) {
        // On its way: off only once the device has taken it.
        state.off = false;
        state.seq = sent.queued;
        state.sent_on = is_truthy(value);
        return;
    }
    // Taken at once (a driver that does not wait on its device, or nothing to send it to), or
    // failed, which leaves the output unknown.
    state.seq = 0;
    state.off = !sent.failure && !is_truthy(value);
    if (state.off) _release_held_on();
}

void TagRouter::_release_held_on() {
    if (_held_on.empty() || std::exchange(_releasing_held, true)) return;
    std::vector<std::pair<std::string, HeldOn>> ready;
    for (const auto& [tag, held] : _held_on) {
        const std::vector<std::string> apart = _kept_apart_from(tag);
        if (std::all_of(apart.begin(), apart.end(), [&](const std::string& other) {
                const auto it = _off_state.find(other);
                return it != _off_state.end() && it->second.off;
            }))
            ready.emplace_back(tag, held);
    }
    for (auto& [tag, held] : ready) {
        _held_on.erase(tag);
        _note_held_end(tag, held.since, held.warned, "what is kept apart from it is off at its device; its ON is sent");
        _write(tag, held.value, held.from_operator);
    }
    _releasing_held = false;
}

}  // namespace velquor
