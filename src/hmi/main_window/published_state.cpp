// What threads other than the GUI thread may read of the window, copied under the mutex.
#include "hmi/main_window/published_state.h"

#include "core/tag_value.h"

namespace velquor {

void PublishedState::set_tag_value(const std::string& name, const Json& value) {
    std::lock_guard lock(_mutex);
    if (!_held.count(name)) _store(name, value);
}

void PublishedState::hold_tag_value(const std::string& name, const Json& shown) {
    std::lock_guard lock(_mutex);
    _held.insert(name);
    _store(name, shown);
}

void PublishedState::release_tag_value(const std::string& name, const Json& value) {
    std::lock_guard lock(_mutex);
    _held.erase(name);
    _store(name, value);
}

void PublishedState::_store(const std::string& name, const Json& value) {
    // Every copy of a text in a tag's value counts in the text total while the tag holds it,
    // whoever wrote it (the logic, a client, a device, the retained values at Run entry).
    // An array tag's element ("TA[3]") is held again in the array's list, which the logic and the
    // polls hand over after its elements: the element counts for both, and the list for the
    // texts of those of its elements not held apart.
    std::size_t copies = 0;
    if (name.size() > 2 && name.back() == ']' && name.find('[') != std::string::npos) {
        copies = LIST_TEXT_COPIES * text_bytes(value);
    } else if (value.is_array() && text_bytes(value) != 0) {
        std::size_t bytes = 0;
        for (std::size_t k = 0; k < value.size(); ++k)
            if (!_tag_values.count(name + "[" + std::to_string(k) + "]")) bytes += text_bytes(value[k]);
        copies = TAG_TEXT_COPIES * bytes;
    } else {
        copies = TAG_TEXT_COPIES * text_bytes(value);
    }
    _tag_values[name] = value;
    if (copies != 0) _text_counts[name].set(copies);
    else _text_counts.erase(name);
}

void PublishedState::set_available_tags(const Json& tags) {
    std::lock_guard lock(_mutex);
    if (!tags.is_array()) {
        _available_tags = tags;
        return;
    }
    if (!_available_tags.is_array()) _available_tags = Json::array();
    // Record by record, over the copy already held: a whole new copy beside the old one would
    // hold a large project's list three times at once (the project's and two copies). Records
    // without a name are left out: every reader looks tags up by name.
    auto& mine = _available_tags.get_ref<Json::array_t&>();
    std::size_t n = 0;
    for (const Json& t : tags) {
        const Json& name = json_member(t, "name");
        if (!name.is_string() || name.get_ref<const std::string&>().empty()) continue;
        if (n == mine.size())
            mine.push_back(t);
        else if (mine[n] != t)
            mine[n] = t;
        ++n;
    }
    mine.resize(n);
    mine.shrink_to_fit();
}

void PublishedState::set_label_state(const Json& state) {
    std::lock_guard lock(_mutex);
    _label_state = state;
}

void PublishedState::clear_tag_values() {
    std::lock_guard lock(_mutex);
    _tag_values.clear();
    _held.clear();
    _text_counts.clear();
}

std::optional<Json> PublishedState::tag_value(const std::string& name) const {
    std::lock_guard lock(_mutex);
    auto it = _tag_values.find(name);
    if (it == _tag_values.end()) return std::nullopt;
    return it->second;
}

Json PublishedState::available_tags() const {
    std::lock_guard lock(_mutex);
    return _available_tags;
}

Json PublishedState::label_state() const {
    std::lock_guard lock(_mutex);
    return _label_state;
}

}  // namespace velquor
