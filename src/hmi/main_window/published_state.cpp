// What threads other than the GUI thread may read of the window, copied under the mutex.
#include "hmi/main_window/published_state.h"

namespace velquor {

void PublishedState::set_tag_value(const std::string& name, const Json& value) {
    std::lock_guard lock(_mutex);
    _tag_values[name] = value;
}

void PublishedState::set_available_tags(const Json& tags) {
    std::lock_guard lock(_mutex);
    _available_tags = tags;
}

void PublishedState::set_label_state(const Json& state) {
    std::lock_guard lock(_mutex);
    _label_state = state;
}

void PublishedState::clear_tag_values() {
    std::lock_guard lock(_mutex);
    _tag_values.clear();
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
