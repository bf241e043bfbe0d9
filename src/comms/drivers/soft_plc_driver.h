#pragma once
// SoftPlcDriver: the PLC that runs inside the panel program itself (connection type "soft_plc").
// An in-memory value store keyed by address: values change only when written (logic, recipes,
// operators, outside clients) and each write reaches the address's subscribers at once, on the
// writer's thread. The poll thread only announces each newly subscribed address once, so its
// subscribers learn the starting value; receivers read the current value again when called.
//
// Retentive addresses are saved to the retention store: a write marks the address dirty and the
// flush thread saves the dirty addresses' current values every 1.5 s in one transaction. A save
// that fails keeps the addresses dirty, is logged and is tried again at the next interval.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comms/base_driver.h"
#include "comms/poll_thread.h"

namespace velquor {

class SoftPlcDriver : public BaseDriver {
public:
    static constexpr double RETENTION_FLUSH_INTERVAL_S = 1.5;

    // `flush_interval_s` is the flush thread's period (a seam for tests).
    explicit SoftPlcDriver(double flush_interval_s = RETENTION_FLUSH_INTERVAL_S);
    // Stops both threads and saves what is still dirty (a failure is logged).
    ~SoftPlcDriver() override;

    std::string_view driver_class_name() const override { return "SoftPlcDriver"; }
    // The logic's arrays, kept in this process by element.
    ArrayLayout array_layout(const std::string& address, std::string_view data_type, std::int64_t size) const override {
        (void)address;
        (void)data_type;
        (void)size;
        return whole_array_layout();
    }
    bool waits_on_peer() const override { return false; }

    // Ignores its settings; always true. The value store and subscriptions are kept.
    bool connect(const Json& settings = Json::object()) override;
    // Stops polling, stops the flush thread, saves what is dirty and turns retention off; then
    // reports disconnected. A failure of that last save reaches the caller (the values stay
    // dirty and retention stays armed, so a later flush_retention_now can save them).
    void disconnect() override;
    // The stored value, or the integer 0.
    std::optional<Json> read_tag(const std::string& tag) override;
    void write_tag(const std::string& tag, const Json& value) override;
    // Registers and makes the address pending: the next poll cycle announces it.
    void subscribe(const std::string& tag, ValueCallback callback) override;
    using BaseDriver::start_polling;
    void start_polling(const std::vector<std::string>& tags, int interval_ms) override;
    int default_poll_interval_ms() const override { return 500; }
    // Stops the poll loop, waiting at most 2 s for its thread.
    void stop_polling() override;
    bool poll_thread_alive() const override { return _poll.alive(); }

    // Merges restored values (already of their tags' types) into the store: no notification,
    // nothing marked dirty. `values` is an object of address to value.
    void preload_retentive_values(const Json& values);
    // Arms retention for these addresses into `db_path`; starts the flush thread when the set
    // is not empty and none runs. A second call replaces the set and the path.
    void set_retentive_tags(std::unordered_set<std::string> tag_addresses, std::filesystem::path db_path);
    // Saves the dirty addresses now. Does nothing while retention is off or nothing is dirty.
    // A store failure is thrown after the addresses have been marked dirty again.
    void flush_retention_now();

protected:
    // One poll cycle: announces the pending addresses of `tags`, then counts a good cycle.
    void _poll_once(const std::vector<std::string>& tags);

private:
    void _poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval);
    void _flush_loop(const std::stop_token& stop);
    void _stop_retention_flush();
    void _report_once(const std::string& address, const std::string& what);
    Json _stored(const std::string& tag) const;

    const double _flush_interval_s;

    mutable std::mutex _values_mutex;
    std::unordered_map<std::string, Json> _values;

    std::mutex _announce_lock;
    std::unordered_set<std::string> _pending_announce;

    mutable std::mutex _retention_mutex;  // guards the two members below, replaced as a whole
    std::shared_ptr<const std::unordered_set<std::string>> _retentive_tags;
    std::optional<std::filesystem::path> _retention_db_path;

    std::mutex _dirty_lock;
    std::unordered_set<std::string> _dirty_retentive;
    std::mutex _store_mutex;  // one store call at a time, so a later batch is never overwritten
    std::atomic<bool> _flushing{false};

    std::mutex _report_mutex;
    std::unordered_set<std::string> _reported;

    PollThread _flush;  // the threads last: stopped and joined before the fields above go
    PollThread _poll;
};

}  // namespace velquor
