#pragma once
// The label engine's own PLC driver interface: one connection per driver object, one tag per read
// or write, explicit connect and disconnect. Separate from the studio's device drivers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "protocols/abort_signal.h"

namespace velquor::label {

class PLCDriver {
public:
    PLCDriver(std::string host, int port) : host(std::move(host)), port(port) {}
    virtual ~PLCDriver() = default;
    PLCDriver(const PLCDriver&) = delete;
    PLCDriver& operator=(const PLCDriver&) = delete;

    // The text of the last failure that connect or ping recorded, or none.
    const std::optional<std::string>& last_error() const { return _error; }

    // True when the driver can talk to its PLC; false with the reason in last_error otherwise.
    // Never throws for a controller that cannot be reached.
    virtual bool connect() = 0;
    // Closes the connection; harmless when not connected, and any number of times.
    virtual void disconnect() = 0;
    // The value read (null, flag, integer, real or text); throws on any failure.
    virtual Json read_tag(const std::string& address, const std::string& data_type) = 0;
    // True when the PLC took the value; throws on any failure.
    virtual bool write_tag(const std::string& address, const Json& value, const std::string& data_type) = 0;
    // A cheap liveness check: true at once when connected, otherwise what connect returns.
    virtual bool ping();

    // The signal that ends this driver's blocked calls when its owner drops it: the connections
    // that connect() opens use it, so a call waiting on a silent PLC returns at once. Set before
    // connecting.
    void set_abort_signal(std::shared_ptr<protocols::AbortSignal> signal) { _abort = std::move(signal); }

    std::string host;
    int port;
    // True while the driver counts itself connected. Drivers clear it when their transport fails,
    // so that the watch and the monitor reconnect after a PLC restart.
    bool connected = false;

protected:
    std::optional<std::string> _error;
    std::shared_ptr<protocols::AbortSignal> _abort;
};

// Scoped use of one connection: connects on entry (whatever the result) and disconnects on
// leaving, also when an error passes through.
class DriverScope {
public:
    explicit DriverScope(PLCDriver& driver) : _driver(driver) { _driver.connect(); }
    ~DriverScope() {
        try {
            _driver.disconnect();
        } catch (...) {
        }
    }
    DriverScope(const DriverScope&) = delete;
    DriverScope& operator=(const DriverScope&) = delete;
    PLCDriver& driver() { return _driver; }

private:
    PLCDriver& _driver;
};

// Conversions of values handed to writes, as Python's float() and int() take them.
// To a real: a number unchanged, a text read as a decimal real. ValueError otherwise.
double to_real(const Json& value);
// To an integer: integers unchanged, a flag 0 or 1, a real truncated toward zero, a text read as a
// decimal integer (a fraction fails). ValueError otherwise.
std::int64_t to_integer(const Json& value);

// Named settings of a driver: `host` (text), integers such as `port`, `rack`, `slot`.
// InvalidArgumentError when `host` is required and missing, or a setting has the wrong kind.
std::string setting_text(const Json& settings, const char* key, const std::optional<std::string>& fallback);
int setting_int(const Json& settings, const char* key, int fallback);

}  // namespace velquor::label
