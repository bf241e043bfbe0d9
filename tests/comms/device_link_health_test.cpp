// A Data Exchange device whose link fails, as the device manager shows it (its Connected tag and
// _Device_Disconnected follow is_actually_connected): down within the driver's bound, kept down
// by the reconnect watchdog while nothing answers (no new driver that would show it connected
// before any answer), and back at its first answer without anyone's help.
#include <gtest/gtest.h>

#include "comms/device_io_manager.h"
#include "comms/drivers/link_fault_support.h"
#include "comms/drivers/modbus_driver.h"
#include "peers/modbus_tcp_device.h"

namespace device_link_health {

using namespace velquor;
using namespace velquor::test;

constexpr double T = 0.3, INTERVAL = 0.2, SLACK = 0.4;

struct Rig {
    ModbusTcpDevice peer;
    DriverRegistry registry;
    DeviceIOManager mgr{&registry};
    std::atomic<int> values{0};

    Rig() {
        registry.register_driver("modbus_tcp", [] {
            auto d = std::make_shared<ModbusDriver>();
            d->set_request_timeout_s(T);
            return d;
        });
        mgr.configure(Json::array({Json{{"device_id", "a"},
                                        {"name", "Dev a"},
                                        {"protocol", "modbus_tcp"},
                                        {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}}}));
        EXPECT_TRUE(mgr.connect_one("a").first);
        mgr.subscribe_and_poll("a", {{"Dev_a.R", "HR:40011"}}, [this](const std::string&, const Json&) { ++values; },
                               static_cast<int>(INTERVAL * 1000));
    }
    bool values_arrive() {
        const int before = values.load();
        const double start = seconds_now();
        while (seconds_now() - start < 5) {
            if (values.load() >= before + 2) return true;
            sleep_s(0.01);
        }
        return false;
    }
    // Waits up to `limit` s for the device's health to be `up`; the seconds it took, or nothing.
    std::optional<double> await_health(bool up, double limit) {
        const double start = seconds_now();
        while (seconds_now() - start < limit) {
            if (mgr.is_actually_connected("a") == up) return seconds_now() - start;
            sleep_s(0.01);
        }
        return std::nullopt;
    }
};

TEST(DeviceLinkHealth, ASilentDeviceStaysDownThroughWatchdogPassesAndComesBackAtItsFirstAnswer) {
    Rig rig;
    ASSERT_TRUE(rig.await_health(true, 5));
    ASSERT_TRUE(rig.values_arrive());
    const auto driver = rig.mgr.driver("a");
    rig.peer.set_silent(true);
    const auto down = rig.await_health(false, 5);
    ASSERT_TRUE(down);
    EXPECT_LE(*down, 2 * (INTERVAL + T) + T + SLACK);
    // Watchdog passes while nothing answers: the device stays down, on the same driver.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(rig.mgr.retry_disconnected().empty());
        EXPECT_FALSE(rig.mgr.is_actually_connected("a"));
        sleep_s(0.2);
    }
    EXPECT_EQ(rig.mgr.driver("a"), driver);
    rig.peer.set_silent(false);
    const auto up = rig.await_health(true, 5);
    ASSERT_TRUE(up);
    // The pause after a second of failed cycles, and one cycle.
    EXPECT_LE(*up, 8 * INTERVAL + T + SLACK);
    EXPECT_EQ(rig.mgr.driver("a"), driver);
    EXPECT_TRUE(rig.values_arrive());
}

TEST(DeviceLinkHealth, AGoneDeviceIsShownDownAtOnceAndBackWhenItReturns) {
    Rig rig;
    ASSERT_TRUE(rig.await_health(true, 5));
    ASSERT_TRUE(rig.values_arrive());
    rig.peer.go_away();
    const auto down = rig.await_health(false, 3);
    ASSERT_TRUE(down);
    EXPECT_LE(*down, INTERVAL + SLACK);
    EXPECT_TRUE(rig.mgr.retry_disconnected().empty());
    sleep_s(1.0);
    rig.peer.come_back();
    const auto up = rig.await_health(true, 5);
    ASSERT_TRUE(up);
    EXPECT_LE(*up, 8 * INTERVAL + T + SLACK);
    // A user's reconnect still replaces the driver at the next pass.
    const auto driver = rig.mgr.driver("a");
    ASSERT_TRUE(rig.mgr.request_reconnect("a", "requested via Dev_a.Reconnect"));
    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    EXPECT_NE(rig.mgr.driver("a"), driver);
}

}  // namespace device_link_health
