#include "comms/drivers/soft_plc_driver.h"

#include <chrono>

#include "core/error_log.h"
#include "comms/soft_plc_retention_db.h"

namespace velquor {

namespace {

constexpr auto SOFT_PLC_JOIN_WAIT = std::chrono::milliseconds(2000);

Logger& soft_plc_log() { return get_logger("comms.SoftPlcDriver"); }

}  // namespace

SoftPlcDriver::SoftPlcDriver(double flush_interval_s)
    : _flush_interval_s(flush_interval_s),
      _retentive_tags(std::make_shared<const std::unordered_set<std::string>>()),
      _flush("comms.SoftPlcDriver"),
      _poll("comms.SoftPlcDriver") {}

SoftPlcDriver::~SoftPlcDriver() {
    _poll.request_stop();
    _flush.request_stop();
    _poll.stop_and_wait(SOFT_PLC_JOIN_WAIT);
    _flush.stop_and_wait(SOFT_PLC_JOIN_WAIT);
    // Retentive values written since the last flush would otherwise be lost with the driver.
    try {
        flush_retention_now();
    } catch (...) {
        soft_plc_log().warning("retentive values could not be saved when the soft PLC closed: {}",
                      describe_current_exception());
    }
}

bool SoftPlcDriver::connect(const Json& /*settings*/) {
    set_link_state(true);
    return true;
}

void SoftPlcDriver::disconnect() {
    stop_polling();
    _stop_retention_flush();
    set_link_state(false);
}

Json SoftPlcDriver::_stored(const std::string& tag) const {
    std::lock_guard lock(_values_mutex);
    const auto it = _values.find(tag);
    return it != _values.end() ? it->second : Json(0);
}

std::optional<Json> SoftPlcDriver::read_tag(const std::string& tag) { return _stored(tag); }

void SoftPlcDriver::write_tag(const std::string& tag, const Json& value) {
    {
        std::lock_guard lock(_values_mutex);
        _values[tag] = value;
    }
    {
        // The notification below takes the place of the announcement.
        std::lock_guard lock(_announce_lock);
        _pending_announce.erase(tag);
    }
    std::shared_ptr<const std::unordered_set<std::string>> retentive;
    {
        std::lock_guard lock(_retention_mutex);
        retentive = _retentive_tags;
    }
    if (retentive->count(tag) != 0) {
        // Marked after the value is stored, so a flush that sees the mark sees this value.
        std::lock_guard lock(_dirty_lock);
        _dirty_retentive.insert(tag);
    }
    _notify(tag, value);
}

void SoftPlcDriver::subscribe(const std::string& tag, ValueCallback callback) {
    BaseDriver::subscribe(tag, std::move(callback));
    std::lock_guard lock(_announce_lock);
    _pending_announce.insert(tag);
}

void SoftPlcDriver::start_polling(const std::vector<std::string>& tags, int interval_ms) {
    stop_polling();
    const double interval = interval_ms / 1000.0;
    _poll.start(device_thread_name("poll"), [this, tags = _distinct_addresses(tags), interval](std::stop_token stop) { _poll_loop(stop, tags, interval); });
}

void SoftPlcDriver::stop_polling() {
    _poll.stop_and_wait(SOFT_PLC_JOIN_WAIT);
    _poll.release();
}

void SoftPlcDriver::_report_once(const std::string& address, const std::string& what) {
    {
        std::lock_guard lock(_report_mutex);
        if (!_reported.insert(address).second) return;
    }
    soft_plc_log().warning("{}: {}", address, what);
}

void SoftPlcDriver::_poll_once(const std::vector<std::string>& tags) {
    std::vector<const std::string*> due;
    {
        std::lock_guard lock(_announce_lock);
        if (!_pending_announce.empty()) {
            for (const auto& tag : tags) {
                if (_pending_announce.count(tag) != 0) due.push_back(&tag);
            }
            for (const auto* tag : due) _pending_announce.erase(*tag);
        }
    }
    for (const auto* tag : due) {
        const Json value = _stored(*tag);
        // One failing subscriber must not end the announcements of every other address.
        try {
            _notify(*tag, value);
        } catch (...) {
            _report_once(*tag, "a subscriber failed: " + describe_current_exception());
        }
    }
    try {
        _note_poll_cycle(true);
    } catch (...) {
        _report_once("", "the connection-status receiver failed: " + describe_current_exception());
    }
}

void SoftPlcDriver::_poll_loop(const std::stop_token& stop, const std::vector<std::string>& tags, double interval) {
    while (!stop.stop_requested()) {
        _poll_once(tags);
        if (PollThread::sleep_for(stop, interval)) break;
    }
}

void SoftPlcDriver::preload_retentive_values(const Json& values) {
    if (!values.is_object()) throw std::invalid_argument("retentive values must be a map of address to value");
    std::lock_guard lock(_values_mutex);
    for (const auto& [address, value] : values.items()) _values[address] = value;
}

void SoftPlcDriver::set_retentive_tags(std::unordered_set<std::string> tag_addresses, std::filesystem::path db_path) {
    const bool any = !tag_addresses.empty();
    {
        std::lock_guard lock(_retention_mutex);
        _retentive_tags = std::make_shared<const std::unordered_set<std::string>>(std::move(tag_addresses));
        _retention_db_path = std::move(db_path);
    }
    if (any && !_flushing.exchange(true)) {
        _flush.start(device_thread_name("flush"), [this](std::stop_token stop) { _flush_loop(stop); });
    }
}

void SoftPlcDriver::flush_retention_now() {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(_retention_mutex);
        path = _retention_db_path;
    }
    if (!path || path->empty()) return;
    std::lock_guard store_lock(_store_mutex);
    std::vector<std::pair<std::string, Json>> batch;
    {
        std::lock_guard lock(_dirty_lock);
        if (_dirty_retentive.empty()) return;
        batch.reserve(_dirty_retentive.size());
        std::lock_guard values_lock(_values_mutex);
        for (const auto& address : _dirty_retentive) {
            const auto it = _values.find(address);
            batch.emplace_back(address, it != _values.end() ? it->second : Json());
        }
        _dirty_retentive.clear();
    }
    try {
        soft_plc_retention_db::save_values(*path, batch);
    } catch (...) {
        // Keep them for the next attempt; the store reads their latest values then.
        std::lock_guard lock(_dirty_lock);
        for (const auto& [address, value] : batch) _dirty_retentive.insert(address);
        throw;
    }
}

void SoftPlcDriver::_flush_loop(const std::stop_token& stop) {
    std::string failing;  // the error of the current run of failed saves
    while (true) {
        const bool stopped = PollThread::sleep_for(stop, _flush_interval_s);
        try {
            flush_retention_now();
            if (!failing.empty()) {
                soft_plc_log().info("retentive values saved again after an earlier failure");
                failing.clear();
            }
        } catch (...) {
            const std::string error = describe_current_exception();
            if (error != failing) {
                soft_plc_log().warning("saving retentive values failed, they are kept and saved again at the next "
                              "interval: {}",
                              error);
                failing = error;
            }
        }
        if (stopped) break;
    }
}

void SoftPlcDriver::_stop_retention_flush() {
    _flush.request_stop();
    _flush.stop_and_wait(SOFT_PLC_JOIN_WAIT);
    _flush.release();
    _flushing.store(false);
    flush_retention_now();
    std::lock_guard lock(_retention_mutex);
    _retentive_tags = std::make_shared<const std::unordered_set<std::string>>();
    _retention_db_path.reset();
}

}  // namespace velquor
