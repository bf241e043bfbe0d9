#pragma once
// Helpers of the canvas's records and undo history.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/records_equal.h"
#include "session/project/clip_store.h"

namespace velquor {

// Sets a flag for the life of the guard, also when the scope is left by an exception.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagGuard() { _flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
};

// One state of a screen's undo history. The record is the screen record except that each shared
// clip (a camera's embedded video) holds its digest; the clips themselves are held from the clip
// store, so sixty states of a screen share one copy of each clip.
struct UndoSnapshot {
    // A shared text of the record: entry `widget` of "widgets", under `key`.
    struct Clip {
        std::size_t widget = 0;
        std::string key;
        SharedClip clip;
        bool operator==(const Clip&) const = default;
    };

    Json record;
    std::vector<Clip> clips;

    // The screen record as the canvas gave it, every clip's text back in its place.
    Json full_record() const;
    // The same screen: records equal as values, the same clips at the same places.
    bool same_state(const UndoSnapshot& other) const;
    bool operator==(const UndoSnapshot&) const = default;
};

using UndoStack = std::deque<UndoSnapshot>;

}  // namespace velquor
