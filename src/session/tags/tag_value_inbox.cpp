#include "session/tags/tag_value_inbox.h"

#include <iterator>
#include <utility>

#include "core/error_log.h"

namespace velquor {

TagValueInbox::TagValueInbox(RequestTurn request_turn, std::size_t limit)
    : _request_turn(std::move(request_turn)), _limit(limit) {}

void TagValueInbox::push(std::string name, Json value) {
    {
        std::lock_guard lock(_mutex);
        const auto newest = _newest.find(name);
        if (newest != _newest.end() && _queue.size() >= _limit) {
            // The older value gives the newer one its place and its turn; the node moves to the
            // back, where the newer value belongs among the others.
            const auto node = newest->second;
            _queue.splice(_queue.end(), _queue, node);
            node->value = std::move(value);
            ++_dropped;
            return;
        }
        _queue.push_back(Value{std::move(name), std::move(value)});
        const auto added = std::prev(_queue.end());
        if (newest == _newest.end()) {
            _newest.emplace(added->name, added);
        } else {
            auto entry = _newest.extract(newest);
            entry.key() = added->name;
            entry.mapped() = added;
            _newest.insert(std::move(entry));
        }
    }
    if (_request_turn) _request_turn();
}

std::optional<TagValueInbox::Value> TagValueInbox::take() {
    std::optional<Value> out;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(_mutex);
        if (_queue.empty()) return std::nullopt;
        const auto front = _queue.begin();
        // The map's key views the front's name: it goes before the name is moved out.
        if (const auto newest = _newest.find(front->name); newest != _newest.end() && newest->second == front)
            _newest.erase(newest);
        out = std::move(*front);
        _queue.erase(front);
        if (_queue.empty()) std::swap(dropped, _dropped);
    }
    if (dropped > 0)
        get_logger("tags").warning("Tag values came faster than the GUI thread could take them: {} older value(s) of "
                                   "tags with a newer value waiting were dropped",
                                   dropped);
    return out;
}

std::size_t TagValueInbox::waiting() const {
    std::lock_guard lock(_mutex);
    return _queue.size();
}

std::size_t TagValueInbox::dropped() const {
    std::lock_guard lock(_mutex);
    return _dropped;
}

}  // namespace velquor
