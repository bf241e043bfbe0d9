#pragma once
// Driver classes by protocol key ("modbus_tcp", "simulator", ...). Each driver library registers
// its classes here; the device manager and the main connection build drivers through it, so a
// protocol whose driver is not part of the build is reported as not supported rather than faked.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comms/base_driver.h"

namespace velquor {

class DriverRegistry {
public:
    // Makes a new, unconnected driver; construction does no I/O.
    using Factory = std::function<std::shared_ptr<BaseDriver>()>;

    DriverRegistry() = default;

    // The process-wide registry. It starts with the in-memory sources of the main connection,
    // "simulator" and "soft_plc".
    static DriverRegistry& global();

    // Registers (or replaces) the factory of `protocol`.
    void register_driver(std::string protocol, Factory factory);
    bool contains(std::string_view protocol) const;
    // A new driver, or nullptr when the protocol has no factory (or its factory gives none).
    std::shared_ptr<BaseDriver> create(std::string_view protocol) const;
    std::vector<std::string> protocols() const;

private:
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Factory> _factories;
};

}  // namespace velquor
