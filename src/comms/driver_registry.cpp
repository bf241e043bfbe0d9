/*
 * Maps protocol keys to factories and builds a fresh driver object for each successful request.
 * The process-wide instance is filled with the built-in protocols on first use; an unknown key
 * then yields a null pointer, not an exception. One mutex guards the map for registration and
 * lookup alike.
 */
#include "comms/driver_registry.h"

#include <algorithm>

#include "comms/drivers/ab_driver.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "comms/drivers/ascii_tcp_driver.h"
#include "comms/drivers/pfeiffer_asi35_driver.h"
#include "comms/drivers/raw_serial_driver.h"
#include "comms/drivers/raw_tcp_driver.h"
#include "comms/drivers/mitsubishi_driver.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/opcua_driver.h"
#include "comms/drivers/siemens_driver.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"

namespace velquor {

DriverRegistry& DriverRegistry::global() {
    // Static initialisation runs once even if several threads arrive together. The object is never
    // deleted, so code running at process exit can still use it.
    static DriverRegistry* registry = [] {
        auto* r = new DriverRegistry();
        r->register_driver("simulator", [] { return std::make_shared<SimulatorDriver>(); });
        r->register_driver("soft_plc", [] { return std::make_shared<SoftPlcDriver>(); });
        // Modbus TCP and RTU are one driver; its "mode" setting picks the line.
        r->register_driver("modbus_tcp", [] { return std::make_shared<ModbusDriver>(); });
        r->register_driver("modbus_rtu", [] { return std::make_shared<ModbusDriver>(); });
        r->register_driver("siemens", [] { return std::make_shared<SiemensDriver>(); });
        r->register_driver("mitsubishi", [] { return std::make_shared<MitsubishiDriver>(); });
        r->register_driver("opcua", [] { return std::make_shared<OpcUaDriver>(); });
        r->register_driver("ab_plc", [] { return std::make_shared<ABDriver>(); });
        r->register_driver("ethernet_ip", [] { return std::make_shared<EtherNetIPDriver>(); });
        r->register_driver("ascii_tcp", [] { return std::make_shared<AsciiTcpDriver>(); });
        r->register_driver("raw_tcp", [] { return std::make_shared<RawTcpDriver>(); });
        r->register_driver("raw_serial", [] { return std::make_shared<RawSerialDriver>(); });
        r->register_driver("pfeiffer_asi35", [] { return std::make_shared<PfeifferASI35Driver>(); });
        return r;
    }();
    return *registry;
}

void DriverRegistry::register_driver(std::string protocol, Factory factory) {
    std::lock_guard lock(_mutex);
    // Assigning through operator[] overwrites an earlier factory, where emplace would keep the old
    // one.
    _factories[std::move(protocol)] = std::move(factory);
}

bool DriverRegistry::contains(std::string_view protocol) const {
    std::lock_guard lock(_mutex);
    // The map has no lookup by view, so the key is copied into a string first.
    return _factories.find(std::string(protocol)) != _factories.end();
}

std::shared_ptr<BaseDriver> DriverRegistry::create(std::string_view protocol) const {
    // The factory is copied under the lock but run after it is released: the mutex is not
    // recursive, so a factory calling back into this registry would otherwise deadlock.
    Factory factory;
    {
        std::lock_guard lock(_mutex);
        const auto it = _factories.find(std::string(protocol));
        if (it == _factories.end()) return nullptr;
        factory = it->second;
    }
    // Calling an empty std::function would throw, so an empty registration gives null instead.
    return factory ? factory() : nullptr;
}

std::vector<std::string> DriverRegistry::protocols() const {
    std::vector<std::string> out;
    {
        std::lock_guard lock(_mutex);
        for (const auto& [k, f] : _factories) out.push_back(k);
    }
    // Hash map order is unspecified; sorting gives callers a stable list.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace velquor
