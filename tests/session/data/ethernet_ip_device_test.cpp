// An EtherNet/IP adapter as a Data Exchange device, end to end: the device manager builds and
// polls the driver against the CIP simulator, a fault onset in the Identity status asks for one
// reconnect, and the device's Status and Faulted tags follow the reported word.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "comms/device_io_manager.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "session/data/device_status_tags.h"
#include "peers/cip_simulator.h"
#include "support/wait.h"

namespace velquor::test {
namespace {

TEST(EtherNetIPDevice, FaultOnsetReconnectsOnceAndSetsTheFaultedTag) {
    CipSimulator sim;
    sim.set_assembly(100, Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    sim.identity_status = 0x0034;
    const Json modules = Json::array({Json{{"device_id", "io1"},
                                           {"name", "Valve Island"},
                                           {"protocol", "ethernet_ip"},
                                           {"enabled", true},
                                           {"poll_interval_ms", 50},
                                           {"process_bytes", Json::array({Json{{"direction", "Read"}}})},
                                           {"connection", Json{{"host", "127.0.0.1:" + std::to_string(sim.port())},
                                                               {"input_instance", 100},
                                                               {"input_size", 16},
                                                               {"output_instance", 150},
                                                               {"output_size", 8}}}}});
    DeviceIOManager io;
    io.configure(modules);
    const auto [ok, message] = io.connect_one("io1");
    ASSERT_TRUE(ok) << message;
    ASSERT_TRUE(std::dynamic_pointer_cast<EtherNetIPDriver>(io.driver("io1")));
    std::mutex m;
    std::map<std::string, Json> seen;
    io.subscribe_and_poll("io1", {{"Inputs", "EI:IN:0:1:SINT"}},
                          [&](const std::string& name, const Json& v) {
                              std::lock_guard lock(m);
                              seen[name] = v;
                          },
                          50);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return seen["Inputs"] == Json(7);
    }));
    ASSERT_TRUE(wait_until([&] { return io.device_status("io1") == 0x34; }));
    const auto names = device_status_tag_names(modules);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].faulted, "Valve_Island.Faulted");
    EXPECT_FALSE(eip_status_faulted(*io.device_status("io1")));
    EXPECT_TRUE(io.is_actually_connected("io1"));

    sim.identity_status = 0x0024;
    ASSERT_TRUE(wait_until([&] { return io.device_status("io1") == 0x24; }, std::chrono::milliseconds(6000)));
    EXPECT_TRUE(eip_status_faulted(*io.device_status("io1")));
    EXPECT_TRUE(wait_until([&] { return !io.is_actually_connected("io1"); }));
    // The reconnect replaces the driver once, on the next pass; the old one stopped polling.
    EXPECT_EQ(sim.forward_opens().size(), 1u);
    const auto back = io.retry_disconnected();
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(sim.forward_opens().size(), 2u);
    EXPECT_TRUE(io.is_actually_connected("io1"));
    io.disconnect_one("io1");
}

}  // namespace
}  // namespace velquor::test
