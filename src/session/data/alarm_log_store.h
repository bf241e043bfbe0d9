#pragma once
// The alarm logs of the alarm banners: one log of occurrences per banner widget id, shared by
// identity between the main window (which evaluates every banner of the project and saves the
// logs with it), the banner on screen, its alarm list window and its embedded table. Nobody
// replaces a log or copies an entry: they append, trim, mark and delete in place, and each log
// counts its changes so that a view refills only when something changed. GUI thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"

namespace velquor {

// Default cap of a banner's log, and the range every use of a cap is held in (a stored cap of 0
// or less would otherwise empty a saved log at the next evaluation).
inline constexpr int MAX_LOG_ENTRIES = 200;
inline constexpr int MIN_LOG_ENTRIES_CAP = 10;
inline constexpr int MAX_LOG_ENTRIES_CAP = 5000;
int clamp_max_log_entries(long long n);

// One occurrence of an alarm. A missing field reads as these defaults; keys this studio does not
// know are kept in `extra` and written back after the six.
struct AlarmLogEntry {
    std::string message;
    std::string occurred_at;  // local wall clock, "%Y-%m-%d %H:%M:%S"
    bool active = false;
    std::string priority = "Med";  // as stored; readers pass it through migrate_priority
    std::string group;
    bool ack = false;
    Json extra = Json::object();
};

using AlarmLogEntryPtr = std::shared_ptr<AlarmLogEntry>;

// A banner's log, oldest first.
class AlarmLog {
public:
    const std::vector<AlarmLogEntryPtr>& entries() const { return _entries; }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    // Grows with every change made through this class.
    std::uint64_t change_count() const { return _changes; }
    // Unique among the logs of this process (a view remembers which log it showed by it).
    std::uint64_t serial() const { return _serial; }

    void append(AlarmLogEntryPtr entry);
    // Removes the oldest entries until at most `cap` remain; returns how many went.
    std::size_t trim_to(std::size_t cap);
    // Removes these entries (by identity); returns how many were in the log.
    std::size_t remove(const std::vector<const AlarmLogEntry*>& entries);
    // Position of the entry in the log, or -1 when it is not (any more) in it.
    std::ptrdiff_t index_of(const AlarmLogEntry* entry) const;
    // Field changes of an entry, counted as a change of this log. The entry need not be in the
    // log any more (an open occurrence the cap dropped still clears).
    void set_active(AlarmLogEntry& entry, bool active);
    void set_ack(AlarmLogEntry& entry, bool ack);

private:
    std::vector<AlarmLogEntryPtr> _entries;
    std::uint64_t _changes = 0;
    std::uint64_t _serial = next_serial();
    static std::uint64_t next_serial();
};

using AlarmLogPtr = std::shared_ptr<AlarmLog>;
// Logs by banner widget id.
using AlarmLogStore = std::map<std::string, AlarmLogPtr>;

// The store's log for the widget id; an empty one is put there first when the store holds none.
AlarmLogPtr log_for(AlarmLogStore& store, const std::string& widget_id);

// A saved "alarm_log_store" that does not have the shape of one.
class AlarmLogFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The six keys in their order, then the kept unknown keys.
Json alarm_log_entry_to_json(const AlarmLogEntry& entry);
// AlarmLogFormatError when `j` is not a map.
AlarmLogEntry alarm_log_entry_from_json(const Json& j);
Json alarm_log_store_to_json(const AlarmLogStore& store);
// Null reads as the empty store. AlarmLogFormatError when `j` is not a map, a log is neither a
// list nor null, or an entry is not a map.
AlarmLogStore alarm_log_store_from_json(const Json& j);

// A top-level window that keeps the alarm log store (the main window).
class AlarmLogStoreHost {
public:
    virtual ~AlarmLogStoreHost() = default;
    virtual AlarmLogStore& alarm_log_store() = 0;
};

}  // namespace velquor
