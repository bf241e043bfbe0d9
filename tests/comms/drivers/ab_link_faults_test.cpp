// The Logix driver through the link-fault table (link_fault_support.h), against the CIP
// simulator: tags read in one batch, one of them falling silent in its row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/drivers/ab_driver.h"
#include "comms/drivers/driver_conformance.h"
#include "comms/drivers/link_fault_support.h"
#include "peers/cip_simulator.h"

namespace logix_faults {

using namespace velquor;
using namespace velquor::test;

LinkFaultSetup setup() {
    LinkFaultSetup s;
    s.tags = {"Alpha", "Bravo", "Charlie", "Delta"};
    s.silent_tag = "Bravo";
    // Each tag holds the length of its name times 11.
    s.right = [](const std::string& tag, const Json& v) { return v == Json(static_cast<std::int64_t>(tag.size()) * 11); };
    s.write_tag = "Delta";
    s.written = 77;
    // The request after a time-out waits what the device takes to answer, not a long floor.
    s.held_with_room_s = 0.02;
    return s;
}

Findings row_of(const LinkFaultRow& row) {
    const LinkFaultSetup s = for_row(setup(), row);
    CipSimulator plc;
    for (const auto& tag : s.tags) plc.set_dint(tag, static_cast<std::int32_t>(tag.size()) * 11);
    FaultProbe probe;
    ABDriver driver;
    driver.set_request_timeout_s(s.timeout_s);
    if (!driver.connect({{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}}))
        return {"connect: " + driver.last_error()};
    FaultyDevice device = framed_faults(plc);
    device.silence_one = [&](bool on) { plc.set_silent_tag(on ? s.silent_tag : ""); };
    device.refuse_writes = [&](bool on) { plc.refuse_writes = on; };
    device.ignore_writes = [&](bool on) { plc.ignore_writes = on; };
    return run_link_fault_row(row, s, driver, probe, device);
}

const ConformanceEntry logix_entry{"ab_plc", {row_of, {{LinkFault::HungDefault2, "its tags are read in one batch: one request a cycle"}, {LinkFault::HungDefault3, "its tags are read in one batch: one request a cycle"}, {LinkFault::HungFast2, "its tags are read in one batch: one request a cycle"}, {LinkFault::HungFast3, "its tags are read in one batch: one request a cycle"},
                                              {LinkFault::HungAtSecond, "its tags are read in one batch: one request a cycle"}, {LinkFault::HungFastAtSecond, "its tags are read in one batch: one request a cycle"}},
    [](std::uint16_t port) { return RefusedConnect{{{"host", "127.0.0.1:" + std::to_string(port)}, {"slot", 0}}, "Delta", 77}; }}};

}  // namespace logix_faults
