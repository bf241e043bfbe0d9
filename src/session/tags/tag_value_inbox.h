#pragma once
// TagValueInbox: the hand-over of tag values from driver threads to the GUI thread.
//
// Each value pushed asks the receiving thread for one delivery turn (the window posts one event
// per value, as a queued signal would), and each turn takes the oldest value waiting, so while
// the GUI thread keeps up every value arrives, in order, exactly as a queued signal delivers it.
// A source faster than the GUI thread would pile values up without end; past
// TAG_VALUE_BACKLOG_LIMIT waiting values, a value of a tag that already has one waiting takes the
// older one's place instead of asking for a turn of its own. Such a tag loses intermediate
// values, never its latest one, and what waits stays bounded by the limit plus the number of
// tags. When the backlog is gone, one warning tells how many values were dropped.
//
// Threads: push from any thread; take on the receiving thread only.
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <unordered_map>

#include "core/json.h"

namespace velquor {

// Values waiting for the GUI thread past which a tag's older waiting value is dropped.
inline constexpr std::size_t TAG_VALUE_BACKLOG_LIMIT = 10000;

class TagValueInbox {
public:
    // Asks the receiving thread for one call of take(); called on the pushing thread, without
    // the inbox's lock held.
    using RequestTurn = std::function<void()>;

    struct Value {
        std::string name;
        Json value;
    };

    explicit TagValueInbox(RequestTurn request_turn, std::size_t limit = TAG_VALUE_BACKLOG_LIMIT);
    TagValueInbox(const TagValueInbox&) = delete;
    TagValueInbox& operator=(const TagValueInbox&) = delete;

    void push(std::string name, Json value);
    // One delivery turn: the oldest value waiting (nothing when none waits).
    std::optional<Value> take();

    std::size_t waiting() const;
    // Values dropped in the overload going on now (0 when there is none).
    std::size_t dropped() const;

private:
    using Queue = std::list<Value>;

    RequestTurn _request_turn;
    const std::size_t _limit;
    mutable std::mutex _mutex;
    Queue _queue;
    // The newest waiting value of each tag that has one; the key views that value's name.
    std::unordered_map<std::string_view, Queue::iterator> _newest;
    std::size_t _dropped = 0;
};

}  // namespace velquor
