#pragma once
// The copies of the window's state that threads other than the GUI thread read.
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/json.h"
#include "core/text_budget.h"

namespace velquor {

// What threads other than the GUI thread may read of the window (the label engine's and the
// tag servers' threads): the GUI thread publishes copies here under the mutex; readers copy out.
// The mutex is held only while copying, never across a driver or network call.
class PublishedState {
public:
    // The cache's value; while the tag is held, kept from the readers until its release.
    void set_tag_value(const std::string& name, const Json& value);
    // A write of the tag is on its way to its device: readers get `shown` (the device's own
    // value) until release_tag_value gives them the cache's `value` again.
    void hold_tag_value(const std::string& name, const Json& shown);
    void release_tag_value(const std::string& name, const Json& value);
    // The records of the list that have a name (the ones a reader can look up).
    void set_available_tags(const Json& tags);
    void set_label_state(const Json& state);
    void clear_tag_values();

    std::optional<Json> tag_value(const std::string& name) const;
    Json available_tags() const;
    Json label_state() const;

private:
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Json> _tag_values;
    std::unordered_set<std::string> _held;
    void _store(const std::string& name, const Json& value);
    // By tag whose value holds text: the bytes its copies count in the text total.
    std::unordered_map<std::string, CountedTextBytes> _text_counts;
    Json _available_tags = Json::array();
    Json _label_state = Json::object();
};

}  // namespace velquor
