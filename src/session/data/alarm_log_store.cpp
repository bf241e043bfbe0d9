/*
 * Holds the alarm occurrences of each banner in memory and converts the whole store to and from
 * JSON. Entries are shared pointers kept oldest first, and removal goes by pointer identity, so
 * two entries with equal text stay distinct. The methods that alter a log raise its change counter
 * when something really changed, which is what a view compares before refilling. Loading goes
 * through the same append, so a log read with five entries starts at a change count of five.
 */
#include "session/data/alarm_log_store.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <utility>

#include "core/tag_value.h"

namespace velquor {

int clamp_max_log_entries(long long n) {
    return static_cast<int>(std::clamp<long long>(n, MIN_LOG_ENTRIES_CAP, MAX_LOG_ENTRIES_CAP));
}

std::uint64_t AlarmLog::next_serial() {
    // Atomic: a project document may be read off the GUI thread.
    static std::atomic<std::uint64_t> last{0};
    // The increment comes first, so the first log gets 1 and 0 stays free to mean no log.
    return ++last;
}

void AlarmLog::append(AlarmLogEntryPtr entry) {
    _entries.push_back(std::move(entry));
    ++_changes;
}

// With 203 entries and a cap of 200 the first three go, 3 is returned and the counter rises by
// one, not three. A dropped entry lives on while someone else still holds its pointer.
std::size_t AlarmLog::trim_to(std::size_t cap) {
    if (_entries.size() <= cap) return 0;
    const std::size_t excess = _entries.size() - cap;
    _entries.erase(_entries.begin(), _entries.begin() + static_cast<std::ptrdiff_t>(excess));
    ++_changes;
    return excess;
}

// Pointers that are not in the log, or that are listed twice, do not raise the returned count.
std::size_t AlarmLog::remove(const std::vector<const AlarmLogEntry*>& entries) {
    const std::unordered_set<const AlarmLogEntry*> gone(entries.begin(), entries.end());
    const auto end = std::remove_if(_entries.begin(), _entries.end(),
                                    [&gone](const AlarmLogEntryPtr& e) { return gone.count(e.get()) > 0; });
    // Counted before the erase, which invalidates `end`. The survivors have already moved forward
    // in their old order.
    const auto removed = static_cast<std::size_t>(_entries.end() - end);
    if (removed == 0) return 0;
    _entries.erase(end, _entries.end());
    ++_changes;
    return removed;
}

std::ptrdiff_t AlarmLog::index_of(const AlarmLogEntry* entry) const {
    for (std::size_t i = 0; i < _entries.size(); ++i)
        if (_entries[i].get() == entry) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void AlarmLog::set_active(AlarmLogEntry& entry, bool active) {
    // An unchanged value returns early, so evaluating the same state again does not make views
    // refill.
    if (entry.active == active) return;
    entry.active = active;
    ++_changes;
}

void AlarmLog::set_ack(AlarmLogEntry& entry, bool ack) {
    if (entry.ack == ack) return;
    entry.ack = ack;
    ++_changes;
}

AlarmLogPtr log_for(AlarmLogStore& store, const std::string& widget_id) {
    // The subscript inserts a null pointer for an unknown id, and the reference lets the next line
    // fill that slot in place. An id already stored with a null pointer is repaired the same way.
    AlarmLogPtr& log = store[widget_id];
    if (!log) log = std::make_shared<AlarmLog>();
    return log;
}

namespace {

constexpr const char* ENTRY_KEYS[] = {"message", "occurred_at", "active", "priority", "group", "ack"};

// An empty string in the record is kept as it is; the fallback covers a missing key or null. A
// priority of null thus reads as "Med", a priority of "" stays empty.
std::string text_field(const Json& j, const char* key, const char* fallback) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : value_to_text(*it);
}

bool alarm_flag_field(const Json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && is_truthy(*it);
}

}  // namespace

Json alarm_log_entry_to_json(const AlarmLogEntry& e) {
    Json j = Json::object();
    j["message"] = e.message;
    j["occurred_at"] = e.occurred_at;
    j["active"] = e.active;
    j["priority"] = e.priority;
    j["group"] = e.group;
    j["ack"] = e.ack;
    // Written last, so an extra key named like one of the six would overwrite it. Reading filters
    // those names out of `extra`, and code that fills `extra` itself must do the same.
    for (const auto& [k, v] : e.extra.items()) j[k] = v;
    return j;
}

AlarmLogEntry alarm_log_entry_from_json(const Json& j) {
    if (!j.is_object())
        throw AlarmLogFormatError(std::string("an alarm log entry is not a map but ") + j.type_name());
    AlarmLogEntry e;
    e.message = text_field(j, "message", "");
    e.occurred_at = text_field(j, "occurred_at", "");
    e.active = alarm_flag_field(j, "active");
    e.priority = text_field(j, "priority", "Med");
    e.group = text_field(j, "group", "");
    e.ack = alarm_flag_field(j, "ack");
    for (const auto& [k, v] : j.items())
        if (std::none_of(std::begin(ENTRY_KEYS), std::end(ENTRY_KEYS), [&k](const char* known) { return k == known; }))
            e.extra[k] = v;
    return e;
}

Json alarm_log_store_to_json(const AlarmLogStore& store) {
    Json out = Json::object();
    for (const auto& [id, log] : store) {
        Json entries = Json::array();
        // A null log is saved as an empty list, which keeps its id in the file.
        if (log)
            for (const AlarmLogEntryPtr& e : log->entries()) entries.push_back(alarm_log_entry_to_json(*e));
        out[id] = std::move(entries);
    }
    return out;
}

// The store is built locally, so one malformed entry throws and the caller gets no partly filled
// store.
AlarmLogStore alarm_log_store_from_json(const Json& j) {
    AlarmLogStore store;
    if (j.is_null()) return store;
    if (!j.is_object()) throw AlarmLogFormatError(std::string("the alarm logs are not a map but ") + j.type_name());
    for (const auto& [id, entries] : j.items()) {
        auto log = std::make_shared<AlarmLog>();
        if (!entries.is_null()) {
            if (!entries.is_array())
                throw AlarmLogFormatError("the alarm log of banner " + id + " is not a list but " + entries.type_name());
            for (const Json& e : entries) log->append(std::make_shared<AlarmLogEntry>(alarm_log_entry_from_json(e)));
        }
        store[id] = std::move(log);
    }
    return store;
}

}  // namespace velquor
