#pragma once
// DeviceIOManager: the live drivers of the project's Data Exchange devices, one per device and
// separate from the main PLC connection, so that several devices run at once on their own poll
// loops. It connects, watches, reconnects (with back-off), polls at each device's own interval,
// reads once after connect and passes writes on. No GUI: callers hand in plain callables and the
// driver callbacks run on the drivers' threads.
//
// Threads: the GUI thread, the connect-all worker, the reconnect watchdog thread and the drivers'
// own threads all enter. The maps sit under one short mutex that is never held across a driver
// call; connecting, disconnecting and reconnecting one device hold that device's reentrant lock
// (also across the driver's network calls), and no operation holds two device locks.
//
// The same module names device tags: sanitize_device_prefix, default_register_kind and the
// generation of a device's tags from its byte maps or imported tag list.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "hmi/comms/base_driver.h"
#include "hmi/comms/driver_registry.h"

namespace velquor {

// The protocols a Data Exchange device can be connected with.
inline constexpr std::array<std::string_view, 11> SUPPORTED_PROTOCOLS{
    "modbus_rtu", "modbus_tcp", "raw_tcp",    "ab_plc",     "siemens", "mitsubishi",
    "ethernet_ip", "pfeiffer_asi35", "raw_serial", "ascii_tcp", "opcua"};
// The protocols whose devices are read once after connecting, before their polling starts.
inline constexpr std::array<std::string_view, 4> INITIAL_READ_PROTOCOLS{"ab_plc", "siemens", "opcua", "mitsubishi"};
// The register kinds a Modbus byte-map row may name, in the order the Data Exchange dialog offers.
inline constexpr std::array<std::string_view, 4> MODBUS_REGISTER_KINDS{"Coil", "Discrete Input", "Holding Register",
                                                                      "Input Register"};
// Watchdog back-off after a failed reconnect attempt: 3 s, doubling, at most 30 s.
inline constexpr double RETRY_BACKOFF_BASE_S = 3.0;
inline constexpr double RETRY_BACKOFF_MAX_S = 30.0;

bool is_supported_protocol(std::string_view protocol);
bool is_initial_read_protocol(std::string_view protocol);

// The tag-name prefix of a device (or a byte-map row's name part): trimmed, every run of
// characters other than ASCII letters, digits and "_" made one "_", "_" stripped at both ends,
// "Device" when nothing is left. Never contains a dot.
std::string sanitize_device_prefix(std::string_view name);
// The Modbus register kind of a byte-map row saved without one: "Coil" for exactly "BOOL",
// "Holding Register" for anything else.
std::string default_register_kind(std::string_view data_type);

// Bad user input in device tag generation; callers show what() unchanged.
class InvalidDeviceInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The complete new tag list and the names of the device's tags that no longer exist.
struct DeviceTagsResult {
    Json tags = Json::array();
    std::vector<std::string> removed;
};

// The longest byte-map field that tag generation expands into one tag per bit or element.
inline constexpr std::int64_t MAX_BYTE_MAP_FIELD_LENGTH = 65536;

// How tag generation names the tags of one byte-map field: `base` alone, `base` + ".Bit<n>" per
// bit, or `base` + "[<i>]" per element, `count` of them.
struct FieldTagNaming {
    enum class Shape { Single, Bits, Elements };
    std::string base;
    Shape shape = Shape::Single;
    std::int64_t count = 1;
};
// The device part of its tag names (generated, status and bridge tags alike):
// sanitize_device_prefix of the record's name when it has that key, even an empty one, else of
// its device_id.
std::string device_tag_prefix(const Json& module);
// The naming of one field of a device speaking `protocol`; `kind` is "PB" (Process) or "CB"
// (Configuration). Text-addressed protocols (Pfeiffer ASI 35, serial and TCP ASCII, OPC UA) give
// one tag per field whatever its length, named after its offset text when it has no name.
// Throws InvalidDeviceInputError on the other protocols for an offset or length that is not a
// whole number, and for a length above MAX_BYTE_MAP_FIELD_LENGTH.
FieldTagNaming field_tag_naming(std::string_view protocol, const std::string& prefix, const Json& field,
                                std::string_view kind);

// The tags of a device's byte-map rows (Process Bytes, then Configuration Bytes), replacing every
// earlier tag of the device: other tags first, unchanged and in order, then the device's.
// Throws InvalidDeviceInputError for a "mitsubishi" device, for tag names that are taken, and for
// a byte-map row refused by field_tag_naming. Changes neither argument.
DeviceTagsResult generate_tags_for_module(const Json& module, const Json& existing_tags);
// The device's imported tag rows adopted as its tags (stamped with its device_id and array_dim).
DeviceTagsResult apply_imported_tags_for_module(const Json& module, const Json& existing_tags);
// "HR:40001" for a Holding Register at offset 0; an unknown register kind counts as one.
std::string _modbus_address(std::int64_t offset, std::string_view register_kind);

// The two optional operations of drivers that report a device status word (EtherNet/IP).
class DeviceStatusSource {
public:
    // Called on the driver's poll thread when the status word changes; `fault_onset` marks a
    // fault that arose during a working connection.
    using DeviceStatusCallback = std::function<void(int status, bool fault_onset)>;

    virtual ~DeviceStatusSource() = default;
    virtual void set_device_status_callback(DeviceStatusCallback callback) = 0;
    // Stops polling and, when connected, reports disconnected through the status callback.
    virtual void request_reconnect() = 0;
    // The owner's liveness stamp (monotonic seconds of its last GUI tick, 0.0 for none yet), for
    // a driver that keeps a device's outputs alive only while the studio itself is alive.
    virtual void set_liveness_source(std::function<double()> source) { (void)source; }
};

class DeviceIOManager {
public:
    using Clock = std::function<double()>;
    // Given a tag name and a value; called on driver threads, so it must only hand the value on.
    using OnValue = std::function<void(const std::string& tag_name, const Json& value)>;
    // Device id and error text, in device order.
    using DeviceErrors = std::vector<std::pair<std::string, std::string>>;

    static constexpr double FAULT_RECONNECT_GAP_S = 10.0;
    static constexpr double FAULT_RECONNECT_GAP_MAX_S = 300.0;
    static constexpr double FAULT_RECONNECT_RESET_S = 600.0;
    static constexpr int DEFAULT_POLL_INTERVAL_MS = 500;

    // `registry` builds the drivers (the process-wide one when null; it must outlive the
    // manager); `monotonic` is the clock in seconds (a seam for tests).
    explicit DeviceIOManager(const DriverRegistry* registry = nullptr, Clock monotonic = nullptr);
    // Disconnects every device.
    ~DeviceIOManager();
    DeviceIOManager(const DeviceIOManager&) = delete;
    DeviceIOManager& operator=(const DeviceIOManager&) = delete;

    // Configuration. `modules` is the project's list of device records; the manager keeps its
    // own copy, so the owner calls configure again after editing a record (the Data Exchange
    // dialog does before it connects). Devices no longer listed are disconnected. Throws
    // std::invalid_argument, changing nothing, when a record has no device_id.
    void configure(const Json& modules);
    // From now on drivers are handed the liveness stamp below (the main window; headless owners
    // never call it, and their drivers keep outputs alive on their own).
    void track_liveness() { _track_liveness = true; }
    // The owner's GUI thread is alive now; any thread.
    void stamp_liveness() { _liveness_stamp = _now(); }
    // The device's reentrant lock, the same object on every call.
    std::recursive_mutex& _lock_for(const std::string& device_id);
    // A new, unconnected driver for the record and its connect settings; (nullptr, {}) for a
    // protocol outside the table or without a registered driver.
    std::pair<std::shared_ptr<BaseDriver>, Json> _build_driver(const Json& module) const;
    // The record's connect settings (its protocol's defaults filled in); null for an unknown protocol.
    static Json _connect_settings(const Json& module);

    // Connection. Failures are values: (false, error text), remembered as the last connect error.
    std::pair<bool, std::string> connect_one(const std::string& device_id);
    void disconnect_one(const std::string& device_id);
    void disconnect_all();
    // True while the device's driver was built with its output refresh held off (a test
    // connection of unsaved settings); disconnect_held_outputs drops every such driver so the
    // next connect pass builds a normal one.
    bool outputs_held(const std::string& device_id) const;
    void disconnect_held_outputs();
    // Connects every enabled device that is not healthy; the failures.
    DeviceErrors connect_all();
    // One watchdog pass; the ids of the devices it connected, in device order.
    std::vector<std::string> retry_disconnected();
    // Stops the device's polling and marks it unhealthy so the next pass replaces its driver.
    bool request_reconnect(const std::string& device_id, const std::string& reason);
    // For an owner that is going, from any thread: every driver's blocking I/O is cut short
    // (BaseDriver::interrupt_io) and connect passes, retries and initial reads running or to come
    // end without touching another device.
    void interrupt_io();

    // Queries; no I/O, no device lock.
    bool is_connected(const std::string& device_id) const;          // a driver exists
    bool is_actually_connected(const std::string& device_id) const;  // the link is healthy now
    bool has_answered(const std::string& device_id) const;
    bool any_connected() const;
    std::string last_error(const std::string& device_id) const;
    std::optional<int> device_status(const std::string& device_id) const;
    // DeviceDiagnostics: present, healthy, answered (only with a driver), poll_thread_alive,
    // consecutive_failed_cycles, seconds_since_last_poll (null when none), last_error.
    Json diagnostics(const std::string& device_id) const;
    // The device's current driver (nullptr when none).
    std::shared_ptr<BaseDriver> driver(const std::string& device_id) const;

    // Data. `addresses_by_tag` is every tag of the device in use (tag name, PLC address), in
    // order; tags new to the current driver are subscribed and the poll loop restarted over all
    // the addresses.
    void subscribe_and_poll(const std::string& device_id,
                            const std::vector<std::pair<std::string, std::string>>& addresses_by_tag, OnValue on_value,
                            int interval_ms);
    void _apply_poll_state(const std::string& device_id);
    void set_polling_paused(const std::string& device_id, bool paused);
    // The record's poll_interval_ms as an integer; 500 when absent, and 500 with a warning when it
    // is not a number.
    int poll_interval_ms(const std::string& device_id) const;
    // The one-shot read of an initial-read protocol's device; an empty object otherwise.
    Json initial_read(const std::string& device_id, const std::vector<std::string>& addresses);
    // Passes the write to the device's driver; a device without one is skipped.
    void write_tag(const std::string& device_id, const std::string& address, const Json& value);

private:
    struct Modules {
        std::vector<std::string> order;
        std::unordered_map<std::string, Json> records;
    };

    double _now() const;
    std::atomic<bool> _track_liveness{false};
    std::atomic<double> _liveness_stamp{0.0};
    std::shared_ptr<const Modules> _modules_snapshot() const;
    Json _module(const std::string& device_id) const;
    std::string _device_name(const std::string& device_id) const;
    // "Boiler (modbus_tcp 127.0.0.1:502)": the name and endpoint the device's log lines start with.
    std::string _device_label(const std::string& device_id) const;
    std::shared_ptr<BaseDriver> _current(const std::string& device_id) const;
    // Removes the device's driver and calls its disconnect; the removed driver, so the caller
    // can let it go after releasing the device lock.
    std::shared_ptr<BaseDriver> _disconnect_locked(const std::string& device_id);
    std::pair<bool, std::string> _connect_locked(const std::string& device_id, std::shared_ptr<BaseDriver>& dropped);
    void _set_connect_error(const std::string& device_id, const std::string& error);
    void _on_driver_status(const std::string& device_id, const BaseDriver* driver, bool connected);
    void _on_device_status(const std::string& device_id, const BaseDriver* driver, int status, bool fault_onset);
    // request_reconnect from a driver thread: never blocks on a device lock held by a thread that
    // is stopping that very driver.
    void _request_reconnect_from_driver(const std::string& device_id, const BaseDriver* driver,
                                        const std::string& reason);
    void _request_reconnect_locked(const std::string& device_id, const std::shared_ptr<BaseDriver>& driver,
                                   const std::string& reason);

    const DriverRegistry* _registry;
    Clock _clock;
    std::atomic<bool> _interrupted{false};

    mutable std::mutex _mutex;  // guards the maps below; never held across a driver call
    std::unordered_map<std::string, std::shared_ptr<BaseDriver>> _drivers;
    std::shared_ptr<const Modules> _modules;
    std::unordered_map<std::string, std::set<std::string>> _subscribed;
    std::unordered_map<std::string, bool> _connection_status;
    std::unordered_map<std::string, std::string> _last_connect_error;
    std::unordered_map<std::string, double> _retry_backoff;
    std::unordered_map<std::string, double> _next_retry_at;
    std::unordered_map<std::string, bool> _poll_paused;
    std::unordered_map<std::string, std::vector<std::string>> _poll_addresses;
    std::unordered_map<std::string, int> _poll_intervals;
    std::unordered_map<std::string, double> _fault_reconnect_at;
    std::unordered_map<std::string, double> _fault_reconnect_gap;
    std::unordered_map<std::string, int> _device_status;
    std::set<std::string> _outputs_held;

    std::mutex _device_locks_guard;  // only for the lookup of the per-device locks
    std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> _device_locks;
};

}  // namespace velquor
