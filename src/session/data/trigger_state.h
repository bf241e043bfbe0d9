#pragma once
// The rule every PLC trigger tag follows: a service acts when its trigger rises, never while it
// stays on. Each trigger's last state lives in a map of its service, keyed by the record (and
// the trigger); the new state is stored before anything acts, so a write that re-enters the tag
// pipeline for the same trigger sees it already updated and does not fire twice.
#include "core/json.h"

namespace velquor {

// Text is on when its lower-case form is exactly "1", "true" or "on" (nothing trimmed); any
// other value by its truth (true, a non-zero number, a non-empty list); no value is off.
bool trigger_state(const Json& value);

// The plain truth of a level that is applied on every update, in both directions (a camera's
// keep-running tag, a polling gate): a true flag, a non-zero number and any non-empty text
// ("0" and "false" too) are on; no value, false, zero and the empty text are off.
bool plain_truth(const Json& value);

struct TriggerEdge {
    bool rose = false;
    bool fell = false;
};

// Reads the trigger's previous state from `prev` (absent: off) and stores `now` in its place.
template <class Map, class Key> TriggerEdge step_trigger(Map& prev, const Key& key, bool now) {
    auto [it, fresh] = prev.try_emplace(key, false);
    const bool was = !fresh && it->second;
    it->second = now;
    return {now && !was, was && !now};
}

}  // namespace velquor
