/*
 * Keeps at most one registered driver per configured device and carries it through connecting,
 * polling, link loss, reconnecting and disconnecting. A device record is turned into driver
 * settings, a driver is built and connected from them, and subscribe_and_poll then starts its poll
 * loop; the driver's callbacks report link and fault changes back. _mutex guards the shared maps,
 * while a lock per device serialises connects and disconnects; where both are needed the device
 * lock is taken first. Stops by the owner reach an attempt under way through _connecting,
 * _owner_cuts and the _interrupted flag. After a reconnect the caller must subscribe again,
 * because the new driver starts with no subscriptions.
 */
#include "comms/device_io_manager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/error_log.h"
#include "core/tag_value.h"
#include "comms/driver_support.h"

namespace velquor {

namespace {

Logger& log() { return get_logger("comms.DeviceIOManager"); }

// A missing key and a record that is no object both give an empty text, so a null record from
// _module ends up with the protocol "", which no branch of _connect_settings matches.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end()) return {};
    return value_to_text(*it);
}

// A device counts as enabled unless its record says otherwise: a missing key and a record that is
// no object both give true.
bool enabled(const Json& record) {
    if (!record.is_object()) return true;
    const auto it = record.find("enabled");
    return it == record.end() || is_truthy(*it);
}

// A stored value as a log line shows it: texts quoted.
std::string shown(const Json& value) {
    if (value.is_null()) return "none";
    return value.is_string() ? "'" + value.get<std::string>() + "'" : value_to_text(value);
}

}  // namespace

// The comparison is exact, including case: "Modbus_TCP" does not match "modbus_tcp".
bool is_supported_protocol(std::string_view protocol) {
    return std::find(SUPPORTED_PROTOCOLS.begin(), SUPPORTED_PROTOCOLS.end(), protocol) != SUPPORTED_PROTOCOLS.end();
}

bool is_initial_read_protocol(std::string_view protocol) {
    return std::find(INITIAL_READ_PROTOCOLS.begin(), INITIAL_READ_PROTOCOLS.end(), protocol) !=
           INITIAL_READ_PROTOCOLS.end();
}

// ---------------------------------------------------------------------------------------------
// Configuration and driver construction

DeviceIOManager::DeviceIOManager(const DriverRegistry* registry, Clock monotonic)
    : _registry(registry ? registry : &DriverRegistry::global()),
      _clock(std::move(monotonic)),
      _modules(std::make_shared<const Modules>()) {}

// The callbacks given to the drivers hold a bare pointer to this manager, so the drivers are
// disconnected here while the members still exist. An exception that left a destructor would end
// the program, hence the catch-all.
DeviceIOManager::~DeviceIOManager() {
    try {
        disconnect_all();
    } catch (...) {
        log().warning("disconnecting the devices failed: {}", describe_current_exception());
    }
}

// Seconds as a double, from the injected clock if there is one. Only differences between two
// values mean anything, so they must not be mixed with wall-clock time.
double DeviceIOManager::_now() const {
    if (_clock) return _clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The mutex is made at first use and held by pointer, so the returned reference stays valid when
// the map grows. An entry must not be erased while a caller may still hold that reference. The
// mutex is recursive, so a thread that already holds it can take it again.
std::recursive_mutex& DeviceIOManager::_lock_for(const std::string& device_id) {
    std::lock_guard guard(_device_locks_guard);
    auto& lock = _device_locks[device_id];
    if (!lock) lock = std::make_unique<std::recursive_mutex>();
    return *lock;
}

// The new list is checked in full before anything is touched, so a bad record throws and leaves
// the present configuration and connections as they were. A device that stays in the list keeps
// its running driver even if its record changed; the new settings take effect at its next connect.
void DeviceIOManager::configure(const Json& modules) {
    if (!modules.is_array()) throw std::invalid_argument("the device list must be a list of device records");
    auto next = std::make_shared<Modules>();
    for (const auto& record : modules) {
        if (!record.is_object() || !record.contains("device_id")) {
            throw std::invalid_argument("a Data Exchange device record has no device_id");
        }
        const std::string id = value_to_text(record["device_id"]);
        // The first record of an id fixes its place and the last one its content: records A, B, A
        // give the order A, B, with the data of the second A.
        if (next->records.find(id) == next->records.end()) next->order.push_back(id);
        next->records[id] = record;  // a later record of the same id wins
    }
    std::vector<std::string> connected;
    {
        // The ids are only collected here. disconnect_one takes the device lock and then _mutex
        // itself, so it has to run after this lock is released.
        std::lock_guard lock(_mutex);
        for (const auto& [id, driver] : _drivers) connected.push_back(id);
        // One still connecting is cut too, not waited for.
        for (const auto& [id, driver] : _connecting)
            if (!_drivers.count(id)) connected.push_back(id);
    }
    for (const auto& id : connected) {
        if (next->records.find(id) == next->records.end()) disconnect_one(id, "stopped: the device was removed");
    }
    // Only a pointer is swapped. A thread still walking the former list keeps it alive through its
    // own shared_ptr.
    std::lock_guard lock(_mutex);
    _modules = std::move(next);
}

void DeviceIOManager::remove_device(const std::string& device_id) {
    {
        std::lock_guard lock(_mutex);
        // The list is copied and the copy changed, since other threads may be reading the current
        // one without a lock. The record goes before the driver does, so a connect that starts in
        // between finds no record and is refused.
        auto next = std::make_shared<Modules>(*_modules);
        next->records.erase(device_id);
        std::erase(next->order, device_id);
        _modules = std::move(next);
    }
    disconnect_one(device_id, "stopped: the device was removed");
}

// The lock covers just the copy of the pointer. The list behind it is const, so callers can walk
// it without a lock, and they see one consistent state even if configure runs meanwhile.
std::shared_ptr<const DeviceIOManager::Modules> DeviceIOManager::_modules_snapshot() const {
    std::lock_guard lock(_mutex);
    return _modules;
}

// Hands out a copy of the record, or null for an unknown id; callers test is_object() to tell the
// two apart.
Json DeviceIOManager::_module(const std::string& device_id) const {
    const auto modules = _modules_snapshot();
    const auto it = modules->records.find(device_id);
    return it != modules->records.end() ? it->second : Json();
}

std::string DeviceIOManager::device_name(const std::string& device_id) const {
    const Json record = _module(device_id);
    if (record.is_object()) {
        const auto it = record.find("name");
        if (it != record.end() && !it->is_null()) return value_to_text(*it);
    }
    return device_id;
}

// The endpoint comes from the same settings a connect would use, defaults included, so the label
// names the endpoint even where the record leaves it out. Without an endpoint text it is just the
// name and protocol, such as "Pump (raw_serial)".
std::string DeviceIOManager::_device_label(const std::string& device_id) const {
    const Json record = _module(device_id);
    const std::string protocol = text_of(record, "protocol");
    const std::string endpoint = connection_endpoint_text(protocol, _connect_settings(record));
    std::string label = device_name(device_id) + " (" + protocol;
    if (!endpoint.empty()) label += " " + endpoint;
    return label + ")";
}

// A null driver means either that the protocol has no settings mapping or that the registry has no
// driver for it. _connect_locked answers both with the same "Unknown protocol" error.
std::pair<std::shared_ptr<BaseDriver>, Json> DeviceIOManager::_build_driver(const Json& module) const {
    Json settings = _connect_settings(module);
    if (settings.is_null()) return {nullptr, Json::object()};
    auto driver = _registry->create(text_of(module, "protocol"));
    if (!driver) return {nullptr, Json::object()};
    return {std::move(driver), std::move(settings)};
}

// Translates the "connection" part of a record into the names the driver expects and fills in
// defaults. Null, as opposed to an empty object, means that the protocol is unknown.
Json DeviceIOManager::_connect_settings(const Json& module) {
    const std::string protocol = text_of(module, "protocol");
    // A named object, because the reference below may be bound to it and needs it to live as long
    // as the function runs.
    const Json empty = Json::object();
    const Json& connection =
        module.is_object() && module.contains("connection") && module["connection"].is_object() ? module["connection"] : empty;
    Json settings = Json::object();
    // Each setting is passed on unconverted; the driver validates it.
    auto take = [&](const char* name, const char* key, Json fallback) {
        const auto it = connection.find(key);
        // The fallback applies to an absent key only; a key that is present with null passes null
        // on. For raw_tcp, a "timeout_s" of 5 becomes "timeout" 5, and with no such key it becomes
        // 2.0.
        settings[name] = it != connection.end() ? *it : std::move(fallback);
    };

    if (protocol == "modbus_rtu") {
        settings["mode"] = "rtu";
        take("serial_port", "serial_port", "COM1");
        take("baudrate", "baudrate", 9600);
        take("unit_id", "unit_id", 1);
        take("parity", "parity", "N");
        take("stopbits", "stopbits", 1);
        take("bytesize", "bytesize", 8);
    } else if (protocol == "modbus_tcp") {
        settings["mode"] = "tcp";
        take("host", "host", "127.0.0.1");
        take("port", "port", 502);
        take("unit_id", "unit_id", 1);
    } else if (protocol == "raw_tcp") {
        take("host", "host", "127.0.0.1");
        take("port", "port", 9000);
        take("timeout", "timeout_s", 2.0);
    } else if (protocol == "ab_plc") {
        take("host", "host", "192.168.1.1");
        take("slot", "slot", 0);
    } else if (protocol == "siemens") {
        take("host", "host", "192.168.1.1");
        take("rack", "rack", 0);
        take("slot", "slot", 1);
    } else if (protocol == "mitsubishi") {
        take("host", "host", "192.168.1.1");
        take("port", "port", 5007);
        take("series", "series", "iQ-R / iQ-F (3E)");
    } else if (protocol == "ethernet_ip") {
        take("host", "host", "192.168.1.1");
        take("input_instance", "input_instance", 100);
        take("input_size", "input_size", 0);
        take("output_instance", "output_instance", 0);
        take("output_size", "output_size", 0);
        take("config_instance", "config_instance", 0);
        take("config_size", "config_size", 0);
        take("watchdog_ms", "watchdog_ms", 0);
        // Outputs are refreshed when at least one Process Byte row writes.
        bool refresh = false;
        // One writing row is enough. Any direction other than "Read" counts as writing, while a
        // row without a direction is passed over: Read, Read gives false, and Read, Write gives
        // true.
        if (module.contains("process_bytes") && module["process_bytes"].is_array()) {
            for (const auto& row : module["process_bytes"]) {
                if (!row.is_object()) continue;
                const auto it = row.find("direction");
                if (it != row.end() && *it != "Read") refresh = true;
            }
        }
        // A test connection of unsaved settings asks for no output refresh (connection key
        // "refresh_outputs" false); Run entry replaces such a driver by a normal one.
        if (const auto held = connection.find("refresh_outputs");
            held != connection.end() && held->is_boolean() && !held->get<bool>())
            refresh = false;
        settings["refresh_outputs"] = refresh;
    } else if (protocol == "pfeiffer_asi35") {
        take("host", "host", "127.0.0.1");
        take("port", "port", 2101);
        take("timeout", "timeout_s", 2.0);
    } else if (protocol == "raw_serial") {
        // Here the driver's "port" is the name of the serial port, taken from the record's
        // "serial_port"; the modbus_rtu branch keeps the name "serial_port" on both sides.
        take("port", "serial_port", "COM1");
        take("baudrate", "baudrate", 9600);
        take("parity", "parity", "N");
        take("stopbits", "stopbits", 1);
        take("bytesize", "bytesize", 8);
        take("timeout", "timeout_s", 1.0);
        take("terminator", "terminator", "CR");
        take("mode", "mode", "request_response");
    } else if (protocol == "ascii_tcp") {
        take("host", "host", "192.168.1.1");
        take("port", "port", 9004);
        take("timeout", "timeout_s", 2.0);
        take("terminator", "terminator", "CR");
        take("mode", "mode", "client");
        take("command_port", "command_port", 0);
    } else if (protocol == "opcua") {
        take("url", "url", "opc.tcp://192.168.1.1:4840");
    } else {
        return Json();
    }
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Connection state

std::shared_ptr<BaseDriver> DeviceIOManager::_current(const std::string& device_id) const {
    // The returned shared_ptr keeps the driver alive for the caller even if another thread
    // disconnects the device in the meantime. It may then no longer be the registered one, so code
    // that acts on the device's state compares it again.
    std::lock_guard lock(_mutex);
    const auto it = _drivers.find(device_id);
    return it != _drivers.end() ? it->second : nullptr;
}

// Kept apart from the drivers, since a failed attempt leaves none behind that could be asked.
// last_error() reads it while the device has no driver, and the next successful connect erases it.
void DeviceIOManager::_set_connect_error(const std::string& device_id, const std::string& error) {
    std::lock_guard lock(_mutex);
    _last_connect_error[device_id] = error;
}

// The caller holds the device lock. Poll addresses, intervals, the paused mark and the retry
// back-off are left in place, because they belong to the device and outlive a single driver. The
// driver is returned so that the caller can let go of the last reference after releasing the
// device lock.
std::shared_ptr<BaseDriver> DeviceIOManager::_disconnect_locked(const std::string& device_id, const std::string& why) {
    std::shared_ptr<BaseDriver> driver;
    {
        std::lock_guard lock(_mutex);
        // Taken out of the map before it is disconnected: from here on, late reports of this
        // driver fail the identity check in the callbacks, and its poll thread stops waiting for
        // the device lock in _request_reconnect_from_driver.
        if (const auto it = _drivers.find(device_id); it != _drivers.end()) {
            driver = std::move(it->second);
            _drivers.erase(it);
        }
        _device_status.erase(device_id);
        _subscribed.erase(device_id);
        _connected_protocol.erase(device_id);
        _connection_status.erase(device_id);
        _reconnect_requested.erase(device_id);
        _outputs_held.erase(device_id);
    }
    // Done with _mutex released, since disconnecting can wait for the poll thread, and that
    // thread's callbacks need _mutex to finish.
    if (driver) {
        driver->end_by_owner(why);
        driver->disconnect();
    }
    return driver;
}

// Returns true only if an attempt was under way and is still under way after the cut. The caller
// then need not wait for the device lock, as the attempt cleans up after itself. False means that
// there may be a registered driver to disconnect.
bool DeviceIOManager::_cut_connect(const std::string& device_id, const std::string& why) {
    std::shared_ptr<BaseDriver> connecting;
    {
        std::lock_guard lock(_mutex);
        // Counted even when no attempt is listed yet: one that has started but not yet published
        // its driver compares this number and sees that it was cut.
        ++_owner_cuts[device_id];
        if (const auto it = _connecting.find(device_id); it != _connecting.end()) connecting = it->second;
    }
    if (!connecting) return false;
    connecting->interrupt_io(why);
    // Still connecting once cut: the attempt registers nothing (it sees the cut when it ends).
    std::lock_guard lock(_mutex);
    // Looked up again because the attempt may have ended during the interrupt, and compared by
    // driver because a newer attempt may have taken its place in the map.
    const auto it = _connecting.find(device_id);
    return it != _connecting.end() && it->second == connecting;
}

std::pair<bool, std::string> DeviceIOManager::_connect_locked(const std::string& device_id,
                                                             std::shared_ptr<BaseDriver>& dropped, bool* cut) {
    // The caller holds the device lock and declares dropped before its guard, so the old driver is
    // destroyed only after the lock is released. cut separates a stop by the owner from a failure
    // of the device; callers neither report a cut attempt nor lengthen the back-off for it.
    if (cut) *cut = false;
    std::uint64_t cuts_before = 0;
    {
        std::lock_guard lock(_mutex);
        // Read before the old driver is closed, which can take a while. If the count is 3 here and
        // a disconnect_one raises it to 4 during the closing, the comparison below finds 4 against
        // 3 and cuts the new attempt.
        cuts_before = _owner_cuts[device_id];
    }
    // Read afresh and not taken from the list a connect pass walks, so a device removed during the
    // pass is refused here.
    const Json module = _module(device_id);
    if (!module.is_object() || module.empty()) return {false, "Unknown device"};
    const std::string protocol = text_of(module, "protocol");
    // Checked before the old driver is dropped, so this refusal leaves a registered driver
    // running.
    if (!is_supported_protocol(protocol)) {
        std::string error = "Protocol '" + protocol + "' is not supported yet in this version.";
        _set_connect_error(device_id, error);
        return {false, error};
    }
    dropped = _disconnect_locked(device_id);

    auto [driver, settings] = _build_driver(module);
    if (!driver) {
        std::string error = "Unknown protocol '" + protocol + "'";
        _set_connect_error(device_id, error);
        return {false, error};
    }
    driver->set_log_label(_device_label(device_id));
    driver->set_device_name(device_name(device_id));
    // Published before the attempt, so that the owner's stop reaches it (interrupt_io and
    // disconnect_one look here): one that came already cuts it before it begins.
    std::optional<std::string> cut_before;
    {
        // Publishing the driver and looking for an earlier stop happen under one lock. A stop that
        // takes _mutex later finds the driver in _connecting; one that took it earlier has left
        // its mark in _interrupted or _owner_cuts. Done separately, a stop could fall in between
        // and miss the attempt.
        std::lock_guard lock(_mutex);
        _connecting[device_id] = driver;
        if (_interrupted.load())
            cut_before = _interrupt_why.empty() ? std::string(IO_INTERRUPTED) : _interrupt_why;
        else if (_owner_cuts[device_id] != cuts_before)
            cut_before = std::string(IO_INTERRUPTED);
    }
    if (cut_before) driver->interrupt_io(*cut_before);
    bool ok = false;
    std::string error;
    // Whatever the driver throws is turned into a failed result, so that the removal from
    // _connecting below runs in every case. Otherwise the map would go on showing an attempt that
    // has ended.
    try {
        ok = driver->connect(settings);
        if (!ok) error = driver->last_error();
        // Used when the driver returns false without giving a reason, so the user still gets a
        // text to act on.
        if (!ok && error.empty()) error = "Could not connect. Check settings and device.";
    } catch (const std::exception& e) {
        ok = false;
        error = e.what();
    } catch (...) {
        ok = false;
        error.clear();
    }
    {
        std::lock_guard lock(_mutex);
        if (const auto it = _connecting.find(device_id); it != _connecting.end() && it->second == driver)
            _connecting.erase(it);
    }
    // What the owner cut says nothing of the device: not registered, no error kept for it.
    if (driver->io_interrupted()) {
        if (cut) *cut = true;
        // The link opened in spite of the cut. As this driver is not going to be registered, no
        // later disconnect would find it, so it is closed here.
        if (ok) driver->disconnect();
        return {false, std::string(IO_INTERRUPTED)};
    }
    if (!ok) {
        _set_connect_error(device_id, error);
        return {false, error};
    }
    {
        // Driver, protocol and status are entered under one lock, so a reader does not find a new
        // driver beside the old driver's status. The subscriptions start empty, which makes the
        // next subscribe_and_poll register all its tags with this driver.
        std::lock_guard lock(_mutex);
        _last_connect_error.erase(device_id);
        _drivers[device_id] = driver;
        _subscribed[device_id].clear();
        _connected_protocol[device_id] = text_of(module, "protocol");
        // Opened is not there: a listening port that no device has dialed yet shows the device down.
        _connection_status[device_id] = driver->is_connected();
        // Marks drivers whose record asked for no refresh. A false that merely follows from having
        // no writing rows, with no "refresh_outputs" key in the connection, does not mark the
        // device.
        if (const auto it = settings.find("refresh_outputs");
            it != settings.end() && it->is_boolean() && !it->get<bool>() && module.contains("connection") &&
            module["connection"].is_object() && module["connection"].contains("refresh_outputs"))
            _outputs_held.insert(device_id);
    }
    // The callbacks carry the bare pointer to tell this driver from a later one for the same
    // device. Capturing the shared_ptr would make the driver own itself through its callback and
    // keep it from being freed.
    const BaseDriver* raw = driver.get();
    driver->set_connection_status_callback(
        [this, device_id, raw](bool connected) { _on_driver_status(device_id, raw, connected); });
    // Only some drivers report a device status; for the others the cast gives null and faults do
    // not trigger a reconnect through this path.
    if (auto* source = dynamic_cast<DeviceStatusSource*>(driver.get())) {
        source->set_device_status_callback([this, device_id, raw](int status, bool onset) {
            _on_device_status(device_id, raw, status, onset);
        });
        if (_track_liveness) source->set_liveness_source([this] { return _liveness_stamp.load(); });
    }
    return {true, {}};
}

std::pair<bool, std::string> DeviceIOManager::connect_one(const std::string& device_id) {
    std::shared_ptr<BaseDriver> dropped;  // let go after the lock is released
    std::lock_guard guard(_lock_for(device_id));
    return _connect_locked(device_id, dropped);
}

void DeviceIOManager::disconnect_one(const std::string& device_id, const std::string& why) {
    std::shared_ptr<BaseDriver> dropped;
    // A connect under way holds the device's lock until it ends: it is cut, and one still under
    // way drops what it opens by itself, so the owner (the GUI thread, often) does not wait for
    // an attempt whose driver cannot cut it at once.
    if (_cut_connect(device_id, why)) return;
    // Reached when no attempt was under way or the attempt has just ended. An attempt that
    // finished before the cut may have registered its driver, and this removes it.
    std::lock_guard guard(_lock_for(device_id));
    dropped = _disconnect_locked(device_id, why);
}

bool DeviceIOManager::outputs_held(const std::string& device_id) const {
    std::lock_guard lock(_mutex);
    return _outputs_held.count(device_id) > 0;
}

// The ids are copied first because each disconnect_one erases its id from _outputs_held, which
// would upset a loop running over the set itself.
void DeviceIOManager::disconnect_held_outputs() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(_mutex);
        ids.assign(_outputs_held.begin(), _outputs_held.end());
    }
    for (const auto& id : ids) disconnect_one(id);
}

// _disconnect_alls is a counter, so it never needs a reset: a pass that began at 4 sees 5 and
// stops, while a pass started afterwards takes 5 as its own starting value and runs normally.
void DeviceIOManager::disconnect_all(const std::string& why) {
    // A connect pass or watchdog pass under way connects nothing more.
    _disconnect_alls.fetch_add(1);
    std::vector<std::string> ids;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [id, driver] : _drivers) ids.push_back(id);
        for (const auto& [id, driver] : _connecting)
            if (!_drivers.count(id)) ids.push_back(id);
    }
    for (const auto& id : ids) disconnect_one(id, why);
    // The next run connects and polls afresh.
    _polls_ended.store(false);
}

// The flag is set before the drivers are collected. A driver registered too late for this loop
// meets the flag in _apply_poll_state, which ends its polls as well. The links themselves stay
// open.
void DeviceIOManager::end_polls() {
    _polls_ended.store(true);
    std::vector<std::shared_ptr<BaseDriver>> drivers;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [id, driver] : _drivers) drivers.push_back(driver);
    }
    for (const auto& driver : drivers) driver->end_polls();
}

// Goes through the devices one after another in configured order, on the calling thread. The
// result lists real failures only: disabled devices, those already connected and attempts cut by
// the owner are left out.
DeviceIOManager::DeviceErrors DeviceIOManager::connect_all() {
    DeviceErrors failures;
    if (_polls_ended.load()) return failures;
    const std::uint64_t pass = _disconnect_alls.load();
    const auto modules = _modules_snapshot();
    for (const auto& id : modules->order) {
        if (_interrupted.load() || _disconnect_alls.load() != pass) break;
        // at() throws for an id without a record, so configure and remove_device must keep order
        // and records in step.
        if (!enabled(modules->records.at(id))) continue;
        std::pair<bool, std::string> result{true, {}};
        bool cut = false;
        {
            std::shared_ptr<BaseDriver> dropped;
            std::lock_guard guard(_lock_for(id));
            // Asked under the device lock, because another thread may have connected the device
            // while this one waited. A registered driver whose link is down does not count as
            // connected, so it is replaced.
            if (is_actually_connected(id)) continue;
            result = _connect_locked(id, dropped, &cut);
        }
        if (!result.first && !cut) failures.emplace_back(id, result.second);
    }
    return failures;
}

// One watchdog pass: each enabled device that is down and due gets at most one attempt. The
// returned ids have new drivers without subscriptions or polling, so the caller has to call
// subscribe_and_poll for them.
std::vector<std::string> DeviceIOManager::retry_disconnected() {
    std::vector<std::string> reconnected;
    // Past the run's end nothing new is opened.
    if (_polls_ended.load()) return reconnected;
    const double now = _now();
    const std::uint64_t pass = _disconnect_alls.load();
    const auto modules = _modules_snapshot();
    for (const auto& id : modules->order) {
        if (_interrupted.load() || _disconnect_alls.load() != pass) break;
        if (!enabled(modules->records.at(id))) continue;
        if (is_actually_connected(id)) {
            std::lock_guard lock(_mutex);
            // A healthy device loses its back-off, so its next failure is retried without the
            // delay built up by an earlier one.
            _retry_backoff.erase(id);
            _next_retry_at.erase(id);
            continue;
        }
        const std::string name = device_name(id);
        // A driver that opens its lost link again by itself, with its poll loop running, brings
        // the device back at its first answer; a new driver would only show the device connected
        // again before anything answered.
        if (const auto driver = _current(id);
            driver && driver->reopens_link() && driver->poll_thread_alive() && !driver->poll_stalled()) {
            std::lock_guard lock(_mutex);
            // An explicit reconnect request overrides the wait for the driver's own reopening. Its
            // poll loop has been told to stop, so it would not bring the device back, even if the
            // thread still shows as alive for a moment.
            if (!_reconnect_requested.count(id)) continue;
        }
        // A stalled loop makes no reports, so the stored status can still say connected.
        // is_actually_connected therefore asks for the stall separately, and that is how such a
        // device gets this far.
        if (const auto driver = _current(id); driver && driver->poll_stalled()) {
            const auto since = driver->seconds_since_last_poll();
            const std::string last = since ? fmt::format("{:.0f}s ago", *since) : "never";
            const std::string error = driver->last_error();
            log().warning("{}: poll loop stopped responding (last finished cycle: {}) -- marking disconnected and "
                          "reconnecting. Last driver error: {}",
                          name, last, error.empty() ? "none" : error);
        }
        {
            std::lock_guard lock(_mutex);
            const auto it = _next_retry_at.find(id);
            // A device without an entry is due at 0.0, that is, at once. This covers a first
            // failure and a requested reconnect, which erases the entry.
            if (now < (it != _next_retry_at.end() ? it->second : 0.0)) continue;
        }
        bool ok = false;
        std::string error;
        bool attempted = true;
        bool cut = false;
        try {
            std::shared_ptr<BaseDriver> dropped;
            std::lock_guard guard(_lock_for(id));
            // Asked again now that the lock is held: another thread may have reconnected the
            // device during the wait, and a second attempt would tear that connection down.
            if (is_actually_connected(id)) {
                attempted = false;
            } else {
                std::tie(ok, error) = _connect_locked(id, dropped, &cut);
            }
        } catch (...) {
            // One device's exception is recorded as its failure and does not end the pass for the
            // devices after it.
            ok = false;
            error = describe_current_exception();
            _set_connect_error(id, error);
        }
        if (!attempted) continue;
        // The owner's stop cut the attempt: no news of the device, and its back-off stands.
        if (cut) continue;
        if (!ok) log().warning("{}: reconnect attempt failed: {}", name, error);
        else log().warning("{}: reconnected", _device_label(id));
        std::lock_guard lock(_mutex);
        if (ok) {
            reconnected.push_back(id);
            _retry_backoff.erase(id);
            _next_retry_at.erase(id);
        } else {
            const auto it = _retry_backoff.find(id);
            // Starting from half the base makes the first failure wait exactly the base, as long
            // as that is within the maximum. With a base of 5 s and a maximum of 30 s, say, the
            // waits run 5, 10, 20, 30, 30.
            const double previous = it != _retry_backoff.end() ? it->second : RETRY_BACKOFF_BASE_S / 2;
            const double backoff = std::min(RETRY_BACKOFF_MAX_S, previous * 2);
            _retry_backoff[id] = backoff;
            // Counted from the start of the pass, so the time spent on this attempt and on the
            // devices before it is part of the wait.
            _next_retry_at[id] = now + backoff;
        }
    }
    return reconnected;
}

// The caller holds the device lock. Nothing is reconnected here: the driver stays registered but
// is marked down, and the next retry_disconnected pass replaces it. With the back-off erased, that
// pass does not have to wait.
void DeviceIOManager::_request_reconnect_locked(const std::string& device_id, const std::shared_ptr<BaseDriver>& driver,
                                                const std::string& reason) {
    log().warning("{}: reconnecting -- {}", device_name(device_id), reason);
    // The poll loop must stop, or its next good cycle would report the device healthy again.
    if (auto* source = dynamic_cast<DeviceStatusSource*>(driver.get())) {
        source->request_reconnect();
    } else {
        driver->stop_polling();
    }
    // Entered after the polling was told to stop, so that a good report arriving just before is
    // overwritten by false here.
    std::lock_guard lock(_mutex);
    _connection_status[device_id] = false;
    _reconnect_requested.insert(device_id);
    _next_retry_at.erase(device_id);
    _retry_backoff.erase(device_id);
}

// True means that the reconnect was requested, not that it has happened. Without a registered
// driver there is nothing to mark, and the answer is false.
bool DeviceIOManager::request_reconnect(const std::string& device_id, const std::string& reason) {
    std::lock_guard guard(_lock_for(device_id));
    const auto driver = _current(device_id);
    if (!driver) return false;
    _request_reconnect_locked(device_id, driver, reason);
    return true;
}

void DeviceIOManager::_request_reconnect_from_driver(const std::string& device_id, const BaseDriver* driver,
                                                     const std::string& reason) {
    std::recursive_mutex& lock = _lock_for(device_id);
    // The device lock may be held by a thread that is disconnecting this driver and waiting for
    // its poll thread (this one) to end: give up as soon as the driver is no longer current.
    while (!lock.try_lock()) {
        const auto current = _current(device_id);
        if (current.get() != driver) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // try_lock has already taken the mutex; adopt_lock makes the guard release it at the end
    // without locking it a second time.
    std::lock_guard guard(lock, std::adopt_lock);
    // The driver may have been replaced between the last look and the moment the lock was
    // obtained. Without this check the request would hit the healthy successor.
    const auto current = _current(device_id);
    if (current.get() != driver) return;
    _request_reconnect_locked(device_id, current, reason);
}

void DeviceIOManager::_on_driver_status(const std::string& device_id, const BaseDriver* driver, bool connected) {
    {
        std::lock_guard lock(_mutex);
        const auto it = _drivers.find(device_id);
        // A replaced driver's poll thread can run on for a moment; its report must not stick.
        if (it == _drivers.end() || it->second.get() != driver) return;
        _connection_status[device_id] = connected;
    }
    // Logged after _mutex is released, because _device_label reads the device list and takes that
    // lock itself.
    if (connected) log().warning("{}: connection restored", _device_label(device_id));
    else log().warning("{}: connection lost -- {}", _device_label(device_id), driver->link_loss_cause());
}

void DeviceIOManager::_on_device_status(const std::string& device_id, const BaseDriver* driver, int status,
                                        bool fault_onset) {
    // Each report updates the stored status, but only the onset of a fault can ask for a
    // reconnect. The time since the last automatic one limits how often, so a device that faults
    // after every connect is not reconnected in a tight loop.
    const double now = _now();
    std::optional<double> last;
    double gap = FAULT_RECONNECT_GAP_S;
    {
        std::lock_guard lock(_mutex);
        const auto it = _drivers.find(device_id);
        if (it == _drivers.end() || it->second.get() != driver) return;
        _device_status[device_id] = status;
        if (!fault_onset) return;
        if (const auto a = _fault_reconnect_at.find(device_id); a != _fault_reconnect_at.end()) last = a->second;
        if (const auto g = _fault_reconnect_gap.find(device_id); g != _fault_reconnect_gap.end()) gap = g->second;
    }
    // After a long enough quiet time the gap falls back to its starting value, so an old series of
    // faults does not hold up the answer to a new one.
    if (last && now - *last > FAULT_RECONNECT_RESET_S) gap = FAULT_RECONNECT_GAP_S;
    const std::string name = device_name(device_id);
    // A suppressed fault leaves the stored time and gap alone, so the wait runs from the last
    // reconnect, not from the last fault. With a gap of 60 s and a fault 45 s after the reconnect,
    // the log names 45 s passed and 15 s to go.
    if (last && now - *last < gap) {
        log().warning("{}: device reported a fault (status 0x{:04X}) again {:.0f}s after the last automatic reconnect "
                      "-- not reconnecting again for {:.0f}s",
                      name, status, now - *last, gap - (now - *last));
        return;
    }
    {
        std::lock_guard lock(_mutex);
        _fault_reconnect_at[device_id] = now;
        // Doubled for the next fault, up to the maximum. From a starting gap of 30 s, say, the
        // first fault reconnects and stores 60; a fault 70 s later reconnects again and stores
        // 120, unless the reset time or the maximum is smaller than that.
        _fault_reconnect_gap[device_id] = std::min(gap * 2, FAULT_RECONNECT_GAP_MAX_S);
    }
    _request_reconnect_from_driver(device_id, driver, fmt::format("device reported a fault (status 0x{:04X})", status));
}

// ---------------------------------------------------------------------------------------------
// Queries

bool DeviceIOManager::is_connected(const std::string& device_id) const { return _current(device_id) != nullptr; }

// The protocol the running driver was connected with. It can differ from the record's, since
// configure may have changed the record without touching the connection.
std::string DeviceIOManager::connected_protocol(const std::string& device_id) const {
    std::lock_guard lock(_mutex);
    if (!_drivers.count(device_id)) return {};
    const auto it = _connected_protocol.find(device_id);
    return it != _connected_protocol.end() ? it->second : std::string();
}

bool DeviceIOManager::has_device(const std::string& device_id) const {
    const auto modules = _modules_snapshot();
    return modules->records.count(device_id) > 0;
}

// Stricter than is_connected, which only asks whether a driver is registered: the last reported
// link status must be good as well, and the poll loop must not be stalled.
bool DeviceIOManager::is_actually_connected(const std::string& device_id) const {
    std::shared_ptr<BaseDriver> driver;
    bool status = true;
    {
        std::lock_guard lock(_mutex);
        const auto it = _drivers.find(device_id);
        if (it == _drivers.end()) return false;
        driver = it->second;
        if (const auto s = _connection_status.find(device_id); s != _connection_status.end()) status = s->second;
    }
    return status && !driver->poll_stalled();
}

bool DeviceIOManager::has_answered(const std::string& device_id) const {
    const auto driver = _current(device_id);
    return driver && driver->has_answered();
}

// True while polling can be expected to bring a first answer. A paused device or one without
// addresses is not being asked anything, so it is not waiting for one.
bool DeviceIOManager::awaits_first_answer(const std::string& device_id) const {
    {
        std::lock_guard lock(_mutex);
        if (const auto p = _poll_paused.find(device_id); p != _poll_paused.end() && p->second) return false;
        const auto a = _poll_addresses.find(device_id);
        if (a == _poll_addresses.end() || a->second.empty()) return false;
    }
    return is_actually_connected(device_id) && !has_answered(device_id);
}

bool DeviceIOManager::any_connected() const {
    std::lock_guard lock(_mutex);
    return !_drivers.empty();
}

// A registered driver speaks for itself, even if its text is empty. The stored connect error is
// used only when there is no driver.
std::string DeviceIOManager::last_error(const std::string& device_id) const {
    if (const auto driver = _current(device_id)) return driver->last_error();
    std::lock_guard lock(_mutex);
    const auto it = _last_connect_error.find(device_id);
    return it != _last_connect_error.end() ? it->second : std::string();
}

// Empty until the present driver has reported a status; a disconnect erases the value, so it does
// not carry over to the next connection.
std::optional<int> DeviceIOManager::device_status(const std::string& device_id) const {
    std::lock_guard lock(_mutex);
    const auto it = _device_status.find(device_id);
    if (it == _device_status.end()) return std::nullopt;
    return it->second;
}

// The key "answered" is present only when there is a driver, so readers must allow for its
// absence. A null "seconds_since_last_poll" means that there is no finished cycle to count from.
Json DeviceIOManager::diagnostics(const std::string& device_id) const {
    Json d = Json::object();
    const auto driver = _current(device_id);
    if (!driver) {
        d["present"] = false;
        d["healthy"] = false;
        d["poll_thread_alive"] = false;
        d["consecutive_failed_cycles"] = 0;
        d["seconds_since_last_poll"] = nullptr;
        d["last_error"] = last_error(device_id);
        return d;
    }
    d["present"] = true;
    d["healthy"] = is_actually_connected(device_id);
    d["answered"] = driver->has_answered();
    d["poll_thread_alive"] = driver->poll_thread_alive();
    d["consecutive_failed_cycles"] = driver->consecutive_failed_cycles();
    const auto since = driver->seconds_since_last_poll();
    d["seconds_since_last_poll"] = since ? Json(*since) : Json();
    d["last_error"] = driver->last_error();
    return d;
}

std::shared_ptr<BaseDriver> DeviceIOManager::driver(const std::string& device_id) const { return _current(device_id); }

// ---------------------------------------------------------------------------------------------
// Polling, initial read and writes

void DeviceIOManager::subscribe_and_poll(const std::string& device_id,
                                         const std::vector<std::pair<std::string, std::string>>& addresses_by_tag,
                                         OnValue on_value, int interval_ms) {
    // Without a driver nothing is remembered, neither addresses nor interval, so this has to be
    // called after the connect.
    const auto driver = _current(device_id);
    if (!driver) return;
    // Holds pointers into addresses_by_tag, which are good only during this call. The subscription
    // below outlives it and therefore copies the tag.
    std::vector<const std::pair<std::string, std::string>*> fresh;
    {
        std::lock_guard lock(_mutex);
        const auto& subscribed = _subscribed[device_id];
        std::set<std::string> seen;
        for (const auto& entry : addresses_by_tag) {
            // Skips tags this driver already has and repeats within the list, so one value is not
            // delivered twice for a tag. For T1 at A, T2 at B, T1 at C, the tag T1 is subscribed
            // once, at A.
            if (subscribed.count(entry.first) == 0 && seen.insert(entry.first).second) fresh.push_back(&entry);
        }
    }
    // All subscriptions share this one function object instead of each holding a copy of it.
    const auto shared_on_value = std::make_shared<const OnValue>(std::move(on_value));
    for (const auto* entry : fresh) {
        driver->subscribe(entry->second, [shared_on_value, tag = entry->first](const Json& value) {
            if (*shared_on_value) (*shared_on_value)(tag, value);
        });
    }
    // The poll list takes all the addresses, not just the fresh ones, because it replaces the
    // stored list and is handed to start_polling as a whole.
    std::vector<std::string> addresses;
    addresses.reserve(addresses_by_tag.size());
    for (const auto& [tag, address] : addresses_by_tag) addresses.push_back(address);
    {
        std::lock_guard lock(_mutex);
        // A reconnect meanwhile gave the device a fresh driver with nothing subscribed.
        const auto it = _drivers.find(device_id);
        if (it != _drivers.end() && it->second == driver) {
            auto& subscribed = _subscribed[device_id];
            for (const auto* entry : fresh) subscribed.insert(entry->first);
        }
        _poll_addresses[device_id] = std::move(addresses);
        _poll_intervals[device_id] = interval_ms;
    }
    _apply_poll_state(device_id);
}

// Brings the current driver in line with the stored poll state. The order decides: the end of the
// run outranks a pause, and a pause outranks the address list.
void DeviceIOManager::_apply_poll_state(const std::string& device_id) {
    const auto driver = _current(device_id);
    if (!driver) return;
    bool paused = false;
    std::vector<std::string> addresses;
    int interval = DEFAULT_POLL_INTERVAL_MS;
    {
        std::lock_guard lock(_mutex);
        if (const auto p = _poll_paused.find(device_id); p != _poll_paused.end()) paused = p->second;
        if (!paused) {
            if (const auto a = _poll_addresses.find(device_id); a != _poll_addresses.end()) addresses = a->second;
            if (const auto i = _poll_intervals.find(device_id); i != _poll_intervals.end()) interval = i->second;
        }
    }
    if (_polls_ended.load()) {
        driver->end_polls();
        return;
    }
    if (paused) {
        driver->stop_polling();
        return;
    }
    // With no addresses no loop is started, and the driver is left as it is.
    if (addresses.empty()) return;
    driver->start_polling(addresses, interval);
}

void DeviceIOManager::set_polling_paused(const std::string& device_id, bool paused) {
    {
        std::lock_guard lock(_mutex);
        const auto it = _poll_paused.find(device_id);
        // A missing entry counts as not paused. An unchanged state returns early, so repeated
        // calls do not stop or start the loop again.
        if (paused == (it != _poll_paused.end() && it->second)) return;
        // Stored per device, not per driver: a pause set while the device is disconnected still
        // holds when a later driver is to be polled.
        _poll_paused[device_id] = paused;
    }
    _apply_poll_state(device_id);
}

// An unknown device or a missing key gives the default silently; a value that is present but
// unusable gives it with a warning in the log.
int DeviceIOManager::poll_interval_ms(const std::string& device_id) const {
    const Json record = _module(device_id);
    if (!record.is_object() || record.empty()) return DEFAULT_POLL_INTERVAL_MS;
    const auto it = record.find("poll_interval_ms");
    if (it == record.end()) return DEFAULT_POLL_INTERVAL_MS;
    std::optional<std::int64_t> value;
    // Only numbers and texts are converted. A boolean, null or a list leaves value empty and so
    // ends in the warning below.
    if (it->is_number() || it->is_string()) value = value_to_int(*it);
    // Compared in 64 bits before the cast at the end: 3000000000 does not fit an int, whose usual
    // maximum is 2147483647, and would come out as a different interval.
    if (!value || *value < INT_MIN || *value > INT_MAX) {
        log().warning("{}: poll_interval_ms {} is not a whole number of milliseconds -- polling every {} ms",
                      device_name(device_id), shown(*it), DEFAULT_POLL_INTERVAL_MS);
        return DEFAULT_POLL_INTERVAL_MS;
    }
    // A poll loop without a pause would spin a core flat out.
    if (*value <= 0) {
        log().warning("{}: poll_interval_ms {} is not a positive number of milliseconds -- polling every {} ms",
                      device_name(device_id), shown(*it), DEFAULT_POLL_INTERVAL_MS);
        return DEFAULT_POLL_INTERVAL_MS;
    }
    return static_cast<int>(*value);
}

void DeviceIOManager::interrupt_io(const std::string& why) {
    // Set before the lock is taken, so connect and retry passes can stop at the next device
    // without waiting for this function to go on.
    _interrupted.store(true);
    std::vector<std::shared_ptr<BaseDriver>> drivers;
    {
        std::lock_guard lock(_mutex);
        _interrupt_why = why;
        for (const auto& [id, driver] : _drivers) drivers.push_back(driver);
        for (const auto& [id, driver] : _connecting) drivers.push_back(driver);
    }
    // Called outside _mutex, so that a driver reacting with a status callback can take the lock.
    for (const auto& driver : drivers) driver->interrupt_io(why);
}

// The result has three meanings: null if the owner cut the read, which says nothing about the
// device; an empty object if no read was made, for lack of a driver, a suitable protocol or a
// link; otherwise what the driver returned.
Json DeviceIOManager::initial_read(const std::string& device_id, const std::vector<std::string>& addresses) {
    if (_interrupted.load()) return Json();
    const Json record = _module(device_id);
    const auto driver = _current(device_id);
    if (!driver || !is_initial_read_protocol(text_of(record, "protocol"))) return Json::object();
    // Shown down already (its connect met a read it left unanswered): a read now would only wait
    // a time-out more before the run shows it down; its values come with its first answer.
    if (!driver->is_connected()) return Json::object();
    Json values = driver->read_tags(addresses);
    // A read its owner cut (the run ending, the device removed) tells nothing of the device.
    if (driver->io_interrupted() || _interrupted.load()) return Json();
    return values;
}

// Passes on the driver's own answer unchanged. The device lock is not taken, so a write does not
// wait for a reconnect under way; the old driver has left the map by then, and the write is
// refused at once with a text. Nothing is queued for later.
std::optional<std::string> DeviceIOManager::write_tag(const std::string& device_id, const std::string& address,
                                                      const Json& value) {
    if (const auto driver = _current(device_id)) return driver->write_checked(address, value);
    return "write " + address + ": device \"" + device_id + "\" has no driver -- not written";
}

}  // namespace velquor
