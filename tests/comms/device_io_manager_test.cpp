/*
 * Runs a DeviceIOManager against controllable fake drivers and a hand-moved clock, covering names,
 * configuration, connecting, health, data flow and threading. A typical test configures device
 * records, connects them, then fetches the manager's current driver to feed it values, failures,
 * status words or late reports, and reads the outcome from the manager, the log or a sink of
 * delivered values. Fakes made through the rig share one Control, so a switch such as connect_ok
 * also acts on drivers created later. A reconnect replaces the driver, so it must be fetched and
 * subscribed anew. A sink must be declared before the rig, because poll threads call into it until
 * their drivers stop.
 */
#include "comms/device_io_manager.h"

#include <gtest/gtest.h>

#include "comms_test_support.h"
#include "comms/drivers/simulator.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// A manager over a registry of fakes ("modbus_tcp", "siemens"), status-reporting fakes
// ("ethernet_ip") and the simulator ("raw_tcp"), with a clock the test moves.
class DeviceRig {
public:
    // The factories run later, when a connect builds a driver, and they read `control` through
    // `this` at that moment. The rig must therefore stay where it was constructed.
    DeviceRig() {
        for (const char* p : {"modbus_tcp", "siemens"}) {
            registry.register_driver(p, [this] { return remember(std::make_shared<FakeDriver>(control)); });
        }
        // A status fake is also a FakeDriver, so the same Control switches work on it and fake()
        // finds it too.
        registry.register_driver("ethernet_ip",
                                 [this] { return remember(std::make_shared<FakeStatusDriver>(control)); });
        // The simulator takes no Control, so connect_ok, cycles_fail and the other switches have
        // no effect on "raw_tcp" devices.
        registry.register_driver("raw_tcp", [] { return std::make_shared<SimulatorDriver>(); });
    }

    // Gives null when the device has no driver or runs the simulator. The returned pointer shares
    // ownership, so a test can go on using a driver after the manager has replaced it.
    std::shared_ptr<FakeDriver> fake(const std::string& id) const {
        return std::dynamic_pointer_cast<FakeDriver>(mgr.driver(id));
    }
    // Gives null for a plain fake as well, since the cast needs the status-reporting class.
    std::shared_ptr<FakeStatusDriver> status_fake(const std::string& id) const {
        return std::dynamic_pointer_cast<FakeStatusDriver>(mgr.driver(id));
    }

    // The clock comes before `mgr` because clock.fn() captures its address. Members are destroyed
    // in reverse order, so the manager goes first, while the clock and the registry it points to
    // still exist.
    ManualClock clock;
    DriverRegistry registry;
    // Shared with the fakes themselves, so a driver that a test still holds keeps a valid Control.
    std::shared_ptr<FakeDriver::Control> control = std::make_shared<FakeDriver::Control>();
    DeviceIOManager mgr{&registry, clock.fn()};

private:
    // Converts a fake to the base pointer type the registry's factories return. It stores nothing:
    // a copy kept here would spoil the use_count of 1 that a replaced driver is expected to have.
    std::shared_ptr<BaseDriver> remember(std::shared_ptr<BaseDriver> d) { return d; }
};

// Builds a minimal device record. The name becomes "Dev a" for id "a", which is the text the
// expected log lines start with.
Json device(const std::string& id, const std::string& protocol = "modbus_tcp", Json extra = Json::object()) {
    Json d = {{"device_id", id}, {"name", "Dev " + id}, {"protocol", protocol}};
    // Keys of `extra` are added or overwritten at the top level without merging: a "connection"
    // object is put in whole, and any setting it leaves out falls to the manager's default.
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

// Values handed to on_value, by tag name.
struct Seen {
    // on_value runs on poll threads while the test thread counts, so both sides take this lock.
    std::mutex m;
    std::vector<std::pair<std::string, Json>> values;
    // The callback holds a bare `this`, so the Seen object must outlive the drivers it is
    // subscribed to.
    DeviceIOManager::OnValue cb() {
        return [this](const std::string& tag, const Json& v) {
            std::lock_guard lock(m);
            values.emplace_back(tag, v);
        };
    }
    int count(const std::string& tag) {
        std::lock_guard lock(m);
        int n = 0;
        // The comparison is done first and adds 0 or 1, so n ends as the number of deliveries for
        // this tag.
        for (const auto& [t, v] : values) n += t == tag;
        return n;
    }
    std::size_t size() {
        std::lock_guard lock(m);
        return values.size();
    }
};

}  // namespace

// The cases fix three rules: a run of other characters becomes one underscore, underscores at the
// ends are dropped, and a name with nothing left becomes "Device". In the first case " / " is
// three characters but gives the single "_" between "1" and "Press". The letter written as the two
// bytes c3 bc also gives one "_", not two.
TEST(DeviceIOManagerNames, SanitizeDevicePrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"  Line 1 / Press-A  ", "Line_1_Press_A"},
        {"__Pump__", "Pump"},
        {"K\xc3\xbchler 2", "K_hler_2"},
        {"!!!", "Device"},
        {"", "Device"},
        {"   ", "Device"},
        {"Oven.Zone", "Oven_Zone"},
        {"MiXed_Case9", "MiXed_Case9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_device_prefix(in), out) << in;
}

// The type name is matched with its case: "BOOL" gives a coil, while "bool" falls to the holding
// register like an unknown or empty type.
TEST(DeviceIOManagerNames, DefaultRegisterKind) {
    EXPECT_EQ(default_register_kind("BOOL"), "Coil");
    for (const char* t : {"bool", "INT", "REAL", ""}) EXPECT_EQ(default_register_kind(t), "Holding Register") << t;
    EXPECT_NE(std::find(MODBUS_REGISTER_KINDS.begin(), MODBUS_REGISTER_KINDS.end(), "Coil"), MODBUS_REGISTER_KINDS.end());
}

// The records carry no "connection", so the settings that come back are purely the defaults of
// each protocol. A factory is registered for every supported protocol, because without one
// _build_driver has no driver to return.
TEST(DeviceIOManagerConfig, BuildDriverPassesEverySettingWithItsDefault) {
    DriverRegistry all;
    for (auto p : SUPPORTED_PROTOCOLS) all.register_driver(std::string(p), [] { return std::make_shared<FakeDriver>(); });
    DeviceIOManager mgr(&all);
    // Whether a number is written 2.0 or 2 matters in this table: the comparison is on dumped
    // text, where the two differ, although they are equal as JSON values.
    const std::pair<const char*, Json> expected[] = {
        {"modbus_rtu",
         {{"mode", "rtu"}, {"serial_port", "COM1"}, {"baudrate", 9600}, {"unit_id", 1}, {"parity", "N"},
          {"stopbits", 1}, {"bytesize", 8}}},
        {"modbus_tcp", {{"mode", "tcp"}, {"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 1}}},
        {"raw_tcp", {{"host", "127.0.0.1"}, {"port", 9000}, {"timeout", 2.0}}},
        {"ab_plc", {{"host", "192.168.1.1"}, {"slot", 0}}},
        {"siemens", {{"host", "192.168.1.1"}, {"rack", 0}, {"slot", 1}}},
        {"mitsubishi", {{"host", "192.168.1.1"}, {"port", 5007}, {"series", "iQ-R / iQ-F (3E)"}}},
        {"ethernet_ip",
         {{"host", "192.168.1.1"}, {"input_instance", 100}, {"input_size", 0}, {"output_instance", 0},
          {"output_size", 0}, {"config_instance", 0}, {"config_size", 0}, {"watchdog_ms", 0},
          {"refresh_outputs", false}}},
        {"pfeiffer_asi35", {{"host", "127.0.0.1"}, {"port", 2101}, {"timeout", 2.0}}},
        {"raw_serial",
         {{"port", "COM1"}, {"baudrate", 9600}, {"parity", "N"}, {"stopbits", 1}, {"bytesize", 8}, {"timeout", 1.0},
          {"terminator", "CR"}, {"mode", "request_response"}}},
        {"ascii_tcp",
         {{"host", "192.168.1.1"}, {"port", 9004}, {"timeout", 2.0}, {"terminator", "CR"}, {"mode", "client"},
          {"command_port", 0}}},
        {"opcua", {{"url", "opc.tcp://192.168.1.1:4840"}}},
    };
    for (const auto& [protocol, settings] : expected) {
        const auto [driver, got] = mgr._build_driver(device("d", protocol));
        EXPECT_NE(driver, nullptr) << protocol;
        EXPECT_EQ(got.dump(), settings.dump()) << protocol;  // order too
    }
}

// Values of the connection map are passed on as they stand, so a port given as the string "502"
// stays a string. A driver has to cope with either form.
TEST(DeviceIOManagerConfig, BuildDriverReadsTheConnectionMapUnconverted) {
    DriverRegistry all;
    for (auto p : SUPPORTED_PROTOCOLS) all.register_driver(std::string(p), [] { return std::make_shared<FakeDriver>(); });
    DeviceIOManager mgr(&all);
    auto settings = [&](const Json& d) { return mgr._build_driver(d).second; };

    EXPECT_EQ(settings(device("d", "modbus_tcp", {{"connection", {{"port", "502"}, {"host", "127.0.0.1"}}}}))["port"],
              Json("502"));
    // The record's names differ from the driver's here: serial_port arrives as "port" and
    // timeout_s as "timeout". The record's own key must not be passed along beside the new one.
    const Json serial = settings(device("d", "raw_serial", {{"connection", {{"serial_port", "/dev/ttyUSB0"}, {"timeout_s", 0.5}}}}));
    EXPECT_EQ(serial["port"], "/dev/ttyUSB0");
    EXPECT_EQ(serial["timeout"], 0.5);
    EXPECT_FALSE(serial.contains("serial_port"));

    // Without an explicit setting, refresh_outputs is derived from the process_bytes rows: it is
    // true as soon as one row has the direction "Write".
    auto refresh = [&](Json rows) {
        return settings(device("d", "ethernet_ip", {{"process_bytes", std::move(rows)}}))["refresh_outputs"];
    };
    EXPECT_EQ(refresh(Json::array()), false);
    // A row without a direction does not count as an output.
    EXPECT_EQ(refresh(Json::array({{{"direction", "Read"}}, Json::object()})), false);
    EXPECT_EQ(refresh(Json::array({{{"direction", "Read"}}, {{"direction", "Write"}}})), true);
    // A "Write" row among the config_bytes does not count either; only process_bytes decide.
    EXPECT_EQ(settings(device("d", "ethernet_ip", {{"config_bytes", Json::array({{{"direction", "Write"}}})}}))
                  ["refresh_outputs"],
              false);

    // Protocol names are matched exactly, so upper case is unknown too. An unknown protocol gives
    // a null driver with an empty object, and the settings can still be read as an object.
    for (const char* p : {"MODBUS_TCP", "", "profinet"}) {
        const auto [driver, s] = mgr._build_driver(device("d", p));
        EXPECT_EQ(driver, nullptr) << p;
        EXPECT_EQ(s, Json::object()) << p;
    }
}

// A configure with the same list must not disturb running links, and leaving a device out of the
// list is enough to disconnect it.
TEST(DeviceIOManagerConfig, ConfigureKeepsDriversOfListedDevicesAndDropsTheOthers) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a"), device("b")}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    ASSERT_TRUE(rig.mgr.connect_one("b").first);
    // Holding this pointer keeps the driver's address from being reused, so the equality check
    // after the second configure really means the same driver.
    const auto a = rig.mgr.driver("a");
    rig.mgr.configure(Json::array({device("a"), device("b")}));
    EXPECT_EQ(rig.mgr.driver("a"), a);
    rig.mgr.configure(Json::array({device("a")}));
    EXPECT_TRUE(rig.mgr.is_connected("a"));
    EXPECT_FALSE(rig.mgr.is_connected("b"));
    rig.mgr.configure(Json::array());
    EXPECT_FALSE(rig.mgr.any_connected());
    // Once its record is gone, connecting by id is refused with a message and does not throw.
    EXPECT_EQ(rig.mgr.connect_one("a"), (std::pair<bool, std::string>{false, "Unknown device"}));
}

// A device removed (the Data Exchange window's Remove) is disconnected and stays so: no watchdog
// pass nor connect_all connects it again, and its connected protocol is gone with its driver,
// until a configure names it once more. The other devices are left as they were.
TEST(DeviceIOManagerConfig, ARemovedDeviceIsNotConnectedAgainUntilConfiguredAgain) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a"), device("b")}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    ASSERT_TRUE(rig.mgr.connect_one("b").first);
    EXPECT_EQ(rig.mgr.connected_protocol("a"), "modbus_tcp");
    const auto b = rig.mgr.driver("b");
    rig.mgr.remove_device("a");
    EXPECT_FALSE(rig.mgr.is_connected("a"));
    EXPECT_FALSE(rig.mgr.has_device("a"));
    EXPECT_EQ(rig.mgr.connected_protocol("a"), "");
    EXPECT_TRUE(rig.mgr.retry_disconnected().empty());
    // connect_all returns the failures, so an empty list would also come from a successful
    // connect. The is_connected check that follows is what shows "a" was left alone.
    EXPECT_TRUE(rig.mgr.connect_all().empty());
    EXPECT_FALSE(rig.mgr.is_connected("a"));
    EXPECT_EQ(rig.mgr.driver("b"), b);
    rig.mgr.configure(Json::array({device("a"), device("b")}));
    // The returned list names the devices this pass brought back. "b" is missing from it because
    // its link was never down.
    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    EXPECT_TRUE(rig.mgr.is_connected("a"));
}

// A record with refresh_outputs set to false connects without driving outputs, as a connection
// test needs. Run entry must replace that driver, since changing the record alone does not change
// the settings a connected driver was given.
TEST(DeviceIOManagerConfig, TestConnectionsHoldOutputsUntilRunEntryReplacesThem) {
    DeviceRig rig;
    const Json writes = Json::array({Json{{"name", "Out"}, {"offset", 0}, {"direction", "Write"}}});
    // The "Write" row would make refresh_outputs true by derivation; the explicit false put into
    // the connection on the next line overrides it.
    Json held = device("e", "ethernet_ip", Json{{"process_bytes", writes}});
    held["connection"] = Json{{"host", "127.0.0.1"}, {"refresh_outputs", false}};
    rig.mgr.configure(Json::array({held, device("m")}));
    ASSERT_TRUE(rig.mgr.connect_one("e").first);
    ASSERT_TRUE(rig.mgr.connect_one("m").first);
    EXPECT_EQ(rig.fake("e")->settings()["refresh_outputs"], false);
    EXPECT_TRUE(rig.mgr.outputs_held("e"));
    EXPECT_FALSE(rig.mgr.outputs_held("m"));

    // Run entry: the project's own record, then the held driver goes and a normal one comes.
    Json project = held;
    // With the explicit value erased, the derived one applies again, and the "Write" row makes it
    // true at the next connect.
    project["connection"].erase("refresh_outputs");
    rig.mgr.configure(Json::array({project, device("m")}));
    EXPECT_TRUE(rig.mgr.is_connected("e"));  // configure alone reconnects nothing
    // Drops just the drivers that were connected with their outputs held: "e" goes and "m" keeps
    // its link.
    rig.mgr.disconnect_held_outputs();
    EXPECT_FALSE(rig.mgr.is_connected("e"));
    EXPECT_TRUE(rig.mgr.is_connected("m"));
    // An empty result means no connect failed. "e" is built here from the project's record, which
    // the settings check below confirms.
    EXPECT_TRUE(rig.mgr.connect_all().empty());
    EXPECT_EQ(rig.fake("e")->settings()["refresh_outputs"], true);
    EXPECT_FALSE(rig.mgr.outputs_held("e"));
}

TEST(DeviceIOManagerConfig, LaterRecordOfAnIdWinsAndAMissingIdChangesNothing) {
    DeviceRig rig;
    // Both records have the id "a"; the driver gets port 2 from the second.
    rig.mgr.configure(Json::array({device("a", "modbus_tcp", {{"connection", {{"port", 1}}}}),
                                   device("a", "modbus_tcp", {{"connection", {{"port", 2}}}})}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    EXPECT_EQ(rig.fake("a")->settings()["port"], 2);
    // The throw must come before anything is changed, so that a bad list cannot cost the devices
    // already connected their links.
    EXPECT_THROW(rig.mgr.configure(Json::array({Json{{"name", "no id"}}})), std::invalid_argument);
    EXPECT_TRUE(rig.mgr.is_connected("a"));
    EXPECT_EQ(rig.mgr.poll_interval_ms("a"), 500);
}

// Two callers working on one device must get the same lock object, or they would not exclude each
// other. Different devices have different locks, so a slow one need not hold up the rest.
TEST(DeviceIOManagerConfig, LockForIsStablePerDevice) {
    DeviceIOManager mgr;
    EXPECT_EQ(&mgr._lock_for("a"), &mgr._lock_for("a"));
    EXPECT_NE(&mgr._lock_for("a"), &mgr._lock_for("b"));
}

// Failures come back as a false flag with a text, and last_error still gives that text although no
// driver is left to ask.
TEST(DeviceIOManagerConnect, FailuresAreValuesAndRemembered) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a"), device("p", "profinet"), device("o", "opcua")}));
    // "profinet" is outside the protocol table, while "opcua" is in it but has no factory in the
    // rig's registry. The two cases give different messages.
    EXPECT_EQ(rig.mgr.connect_one("p").second, "Protocol 'profinet' is not supported yet in this version.");
    // A protocol of the table whose driver is not in this build.
    EXPECT_EQ(rig.mgr.connect_one("o").second, "Unknown protocol 'opcua'");
    EXPECT_EQ(rig.mgr.last_error("o"), "Unknown protocol 'opcua'");

    rig.control->connect_ok = false;
    rig.control->connect_error = "connect 127.0.0.1:502 refused";
    EXPECT_EQ(rig.mgr.connect_one("a"), (std::pair<bool, std::string>{false, "connect 127.0.0.1:502 refused"}));
    EXPECT_FALSE(rig.mgr.is_connected("a"));
    EXPECT_EQ(rig.mgr.last_error("a"), "connect 127.0.0.1:502 refused");
    // No driver is kept after a failed connect, so the driver-based fields show their empty values
    // and seconds_since_last_poll is null. The last error still comes through. The dumped text is
    // compared, which fixes the order of the keys as well.
    const Json diag = rig.mgr.diagnostics("a");
    EXPECT_EQ(diag.dump(), Json({{"present", false},
                                 {"healthy", false},
                                 {"poll_thread_alive", false},
                                 {"consecutive_failed_cycles", 0},
                                 {"seconds_since_last_poll", nullptr},
                                 {"last_error", "connect 127.0.0.1:502 refused"}})
                               .dump());
    EXPECT_FALSE(rig.mgr.device_status("a"));

    // A fresh fake starts without an error text, so with nothing set here the manager has to
    // supply its general message.
    rig.control->connect_error.clear();
    EXPECT_EQ(rig.mgr.connect_one("a").second, "Could not connect. Check settings and device.");
    // The fake tests this switch before connect_ok, so it throws even though connect_ok is still
    // false. The exception's text becomes the result and does not escape connect_one.
    rig.control->connect_throws = true;
    EXPECT_EQ(rig.mgr.connect_one("a").second, "socket exploded");
    rig.control->connect_throws = false;
    rig.control->connect_ok = true;
    EXPECT_EQ(rig.mgr.connect_one("a"), (std::pair<bool, std::string>{true, ""}));
    // A success clears the remembered error, so an old failure is not shown beside a working link.
    EXPECT_EQ(rig.mgr.last_error("a"), "");
}

// The protocol has to be checked before the old driver is let go; otherwise a record with an
// unsupported protocol would end a working link and put nothing in its place.
TEST(DeviceIOManagerConnect, UnsupportedProtocolLeavesTheRunningDriverAlone) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    const auto running = rig.mgr.driver("a");
    rig.mgr.configure(Json::array({device("a", "profinet")}));
    EXPECT_FALSE(rig.mgr.connect_one("a").first);
    EXPECT_EQ(rig.mgr.driver("a"), running);
}

TEST(DeviceIOManagerConnect, ConnectOneReplacesConnectAllSparesHealthyAndDisabledDevices) {
    DeviceRig rig;
    // An "enabled" of 0 counts as disabled just like false.
    rig.mgr.configure(Json::array({device("a"), device("b"), device("off", "modbus_tcp", {{"enabled", false}}),
                                   device("zero", "modbus_tcp", {{"enabled", 0}})}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    // Kept so that the new driver cannot be given the same address, and so that its use_count can
    // be read after the replacement.
    const auto first = rig.mgr.driver("a");
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    EXPECT_NE(rig.mgr.driver("a"), first);  // a healthy device still gets a new driver
    EXPECT_EQ(first.use_count(), 1);         // the old one is ours alone: the manager let it go

    const auto kept = rig.mgr.driver("a");
    // Starts "b", leaves the healthy "a" on its driver and passes over both disabled devices.
    EXPECT_TRUE(rig.mgr.connect_all().empty());
    EXPECT_EQ(rig.mgr.driver("a"), kept);
    EXPECT_TRUE(rig.mgr.is_connected("b"));
    EXPECT_FALSE(rig.mgr.is_connected("off"));
    EXPECT_FALSE(rig.mgr.is_connected("zero"));
    EXPECT_TRUE(rig.mgr.connect_one("off").first);  // direct connects ignore enabled

    rig.mgr.disconnect_all();
    rig.control->connect_ok = false;
    // Only "a" and "b" are tried, in the order of the records. "off" is skipped although it had
    // been connected directly before.
    const auto failures = rig.mgr.connect_all();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].first, "a");
    EXPECT_EQ(failures[1].first, "b");
}

// Follows one device through a loss and a recovery on a real 2 ms poll loop: values arrive, the
// cycles begin to fail, the watchdog replaces the driver, and values arrive again after a new
// subscription.
TEST(DeviceIOManagerHealth, SixFailedCyclesMarkADeviceDownAndTheWatchdogReconnectsIt) {
    Seen seen;  // outlives the rig: its drivers call into it until they stop
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    rig.fake("a")->set_value("HR:40001", 17);
    rig.mgr.subscribe_and_poll("a", {{"Dev_a.Speed", "HR:40001"}}, seen.cb(), 2);
    ASSERT_TRUE(wait_until([&] { return seen.count("Dev_a.Speed") >= 3; }));
    EXPECT_TRUE(rig.mgr.has_answered("a"));
    EXPECT_TRUE(rig.mgr.diagnostics("a")["poll_thread_alive"].get<bool>());

    rig.control->cycles_fail = true;
    ASSERT_TRUE(wait_until([&] { return !rig.mgr.is_actually_connected("a"); }));
    // is_connected still holds here because the manager keeps the driver, while
    // is_actually_connected also looks at the state of the link.
    EXPECT_TRUE(rig.mgr.is_connected("a"));
    EXPECT_GE(rig.fake("a")->consecutive_failed_cycles(), 6);
    // Holding the old driver keeps its address in use, so the inequality below proves that a new
    // one was made.
    const auto down = rig.mgr.driver("a");

    // Still failing while the watchdog looks: a cycle that succeeded first would heal the old driver.
    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    rig.control->cycles_fail = false;
    EXPECT_NE(rig.mgr.driver("a"), down);
    EXPECT_TRUE(rig.mgr.is_actually_connected("a"));
    // The fresh driver has nothing subscribed until the caller subscribes again.
    EXPECT_FALSE(rig.mgr.diagnostics("a")["poll_thread_alive"].get<bool>());
    // Taken before the new subscription, so the three further values can come only from the new
    // driver.
    const int before = seen.count("Dev_a.Speed");
    rig.mgr.subscribe_and_poll("a", {{"Dev_a.Speed", "HR:40001"}}, seen.cb(), 2);
    // A fresh fake has no stored values and delivers 0 for this address until now; those
    // deliveries count as well.
    rig.fake("a")->set_value("HR:40001", 18);
    ASSERT_TRUE(wait_until([&] { return seen.count("Dev_a.Speed") >= before + 3; }));
}

// Calls the watchdog once per simulated second. After each failure the wait doubles from 3 s up to
// 30 s: 0+3=3, 3+6=9, 9+12=21, 21+24=45, then 75, 105 and 135.
TEST(DeviceIOManagerHealth, WatchdogBacksOffThreeSixTwelveTwentyFourThenThirty) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    rig.control->connect_ok = false;
    std::vector<int> attempts_at;
    const double t0 = rig.clock.now();
    for (int s = 0; s <= 140; ++s) {
        rig.clock.set(t0 + s);
        // A failed attempt also returns an empty list, so attempts are recognised by the fake's
        // connect counter.
        const int before = rig.control->connects;
        EXPECT_TRUE(rig.mgr.retry_disconnected().empty());
        if (rig.control->connects > before) attempts_at.push_back(s);
    }
    EXPECT_EQ(attempts_at, (std::vector<int>{0, 3, 9, 21, 45, 75, 105, 135}));

    // A success clears the back-off; the next failure run starts at 3 s again.
    rig.control->connect_ok = true;
    // The last attempt was at 135 s and the wait is 30 s, so 165 s is the first moment at which
    // the watchdog tries again.
    rig.clock.set(t0 + 165);
    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    // Marks the healthy device down, which gives the watchdog a reason to try it from 166 s on.
    ASSERT_TRUE(rig.mgr.request_reconnect("a", "test"));
    rig.control->connect_ok = false;
    attempts_at.clear();
    for (int s = 166; s <= 180; ++s) {
        rig.clock.set(t0 + s);
        const int before = rig.control->connects;
        rig.mgr.retry_disconnected();
        if (rig.control->connects > before) attempts_at.push_back(s);
    }
    // The first attempt comes at once, then after 3 s and 6 s. The next wait of 12 s would end at
    // 187 s, outside the loop.
    EXPECT_EQ(attempts_at, (std::vector<int>{166, 169, 175}));
}

TEST(DeviceIOManagerHealth, DisabledDevicesAreNeverRetried) {
    DeviceRig rig;
    LogCapture log;
    rig.mgr.configure(Json::array({device("off", "modbus_tcp", {{"enabled", false}})}));
    rig.control->connect_ok = false;
    EXPECT_TRUE(rig.mgr.retry_disconnected().empty());
    EXPECT_TRUE(rig.mgr.connect_all().empty());
    // A failed retry would return an empty list too, so the connect counter is what proves that no
    // attempt was made.
    EXPECT_EQ(rig.control->connects, 0);
}

TEST(DeviceIOManagerHealth, FailedAttemptsAndStallsAreLogged) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    LogCapture log;
    // The fakes read this through the shared Control, so a driver that was connected normally now
    // reports a stalled poll loop.
    rig.control->stalled = true;
    EXPECT_FALSE(rig.mgr.is_actually_connected("a"));
    rig.control->connect_ok = false;
    rig.control->connect_error = "no route";
    rig.mgr.retry_disconnected();
    // Nothing was subscribed, so no cycle has finished and the driver has no error; the line says
    // "never" and "none" in those places.
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING",
                        "Dev a: poll loop stopped responding (last finished cycle: never) -- marking disconnected and "
                        "reconnecting. Last driver error: none"),
              1);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev a: reconnect attempt failed: no route"), 1);
    EXPECT_FALSE(rig.mgr.is_connected("a"));  // the failed attempt removed the stalled driver

    rig.control->connect_throws = true;
    // The attempt above failed and began a back-off; without moving the clock this pass would skip
    // the device and the exception would not be reached.
    rig.clock.advance(100);
    rig.mgr.retry_disconnected();
    EXPECT_EQ(rig.mgr.last_error("a"), "socket exploded");
}

TEST(DeviceIOManagerHealth, DriverLinesNameTheDeviceAndItsEndpointAndRecoveryIsLogged) {
    DeviceRig rig;
    // "b" gives no port, yet its label must show the default 102, so the endpoint comes from the
    // settings in use and not from the record alone.
    rig.mgr.configure(Json::array({device("a", "modbus_tcp", {{"connection", Json{{"host", "127.0.0.1"}, {"port", 5020}}}}),
                                   device("b", "siemens", {{"connection", Json{{"host", "127.0.0.1"}}}})}));
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    ASSERT_TRUE(rig.mgr.connect_one("b").first);
    LogCapture log;
    rig.fake("a")->error("poll cycle: Connection reset by peer");
    rig.fake("b")->error("poll cycle: Connection reset by peer");
    EXPECT_EQ(log.count("velquor.comms.FakeDriver", "WARNING",
                        "Dev a (modbus_tcp 127.0.0.1:5020): poll cycle: Connection reset by peer"),
              1);
    EXPECT_EQ(log.count("velquor.comms.FakeDriver", "WARNING",
                        "Dev b (siemens 127.0.0.1:102): poll cycle: Connection reset by peer"),
              1);
    EXPECT_EQ(rig.mgr.last_error("a"), "poll cycle: Connection reset by peer") << "the error text itself stays plain";

    // Nothing is polling, so the cycles are reported from the test's own thread. The last of them
    // reaches the limit and gives one "connection lost" line.
    for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES; ++i) rig.fake("a")->cycle(false);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev a (modbus_tcp 127.0.0.1:5020): connection lost"), 1);
    rig.fake("a")->cycle(true);
    // "Restored" is told when the same driver answers again; "reconnected" below is told when the
    // watchdog has put a new driver in its place.
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev a (modbus_tcp 127.0.0.1:5020): connection restored"),
              1);
    ASSERT_TRUE(rig.mgr.request_reconnect("a", "requested via Dev_a.Reconnect"));
    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev a (modbus_tcp 127.0.0.1:5020): reconnected"), 1);
}

TEST(DeviceIOManagerHealth, ReconnectRequestsAndStaleCallbacks) {
    DeviceRig rig;
    LogCapture log;
    rig.mgr.configure(Json::array({device("a")}));
    // Without a driver there is nothing to reconnect: the request returns false and logs nothing.
    EXPECT_FALSE(rig.mgr.request_reconnect("a", "requested via Dev_a.Reconnect"));
    EXPECT_EQ(log.lines().size(), 0u);
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    // Keeps the first driver alive past its replacement, so that it can still send a late report.
    const auto old = rig.fake("a");
    EXPECT_TRUE(rig.mgr.request_reconnect("a", "requested via Dev_a.Reconnect"));
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev a: reconnecting -- requested via Dev_a.Reconnect"),
              1);
    // The request only stops the polling and marks the link down. The driver stays in place until
    // the watchdog's next pass replaces it.
    EXPECT_TRUE(rig.mgr.is_connected("a"));
    EXPECT_FALSE(rig.mgr.is_actually_connected("a"));
    EXPECT_EQ(old->stop_calls, 1);

    EXPECT_EQ(rig.mgr.retry_disconnected(), std::vector<std::string>{"a"});
    ASSERT_TRUE(rig.mgr.is_actually_connected("a"));
    old->report(false);  // the replaced driver's late report changes nothing
    EXPECT_TRUE(rig.mgr.is_actually_connected("a"));
    // Reports from the current driver do count, in both directions.
    rig.fake("a")->report(false);
    EXPECT_FALSE(rig.mgr.is_actually_connected("a"));
    rig.fake("a")->report(true);
    EXPECT_TRUE(rig.mgr.is_actually_connected("a"));
}

// A device that keeps reporting a fault must not be reconnected without pause, so each automatic
// reconnect lengthens the time before the next is allowed.
TEST(DeviceIOManagerHealth, FaultOnsetsReconnectWithGrowingSpacing) {
    DeviceRig rig;
    LogCapture log;
    rig.mgr.configure(Json::array({device("e", "ethernet_ip")}));
    ASSERT_TRUE(rig.mgr.connect_one("e").first);
    const auto drv = rig.status_fake("e");
    ASSERT_NE(drv, nullptr);
    // The flag false means that no fault has just begun: the status is stored, but no reconnect
    // follows.
    drv->emit_status(0x0004, false);
    EXPECT_EQ(rig.mgr.device_status("e"), 4);
    EXPECT_EQ(drv->reconnect_requests, 0);

    const double t0 = rig.clock.now();
    std::vector<int> reconnects;
    // Faults at 0, 5, 25, 30 and 70 s. The first spacing is 20 s, so 5 is held back (15 s to go)
    // and 25 passes. The spacing is then 40 s, so 30 is held back (35 s to go) and 70, which is 45
    // s later, passes.
    for (int s : {0, 5, 25, 30, 70}) {
        rig.clock.set(t0 + s);
        const int before = drv->reconnect_requests;
        drv->emit_status(0x0010, true);
        if (drv->reconnect_requests > before) reconnects.push_back(s);
    }
    EXPECT_EQ(reconnects, (std::vector<int>{0, 25, 70}));
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING",
                        "Dev e: device reported a fault (status 0x0010) again 5s after the last automatic reconnect -- "
                        "not reconnecting again for 15s"),
              1);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "again 5s after the last automatic reconnect -- not reconnecting again for 35s"), 1);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING",
                        "Dev e: reconnecting -- device reported a fault (status 0x0010)"),
              3);
    EXPECT_FALSE(rig.mgr.is_actually_connected("e"));

    // After a long quiet time the next fault is answered at once and the spacing starts over.
    rig.clock.set(t0 + 70 + 601);
    drv->emit_status(0x0010, true);
    EXPECT_EQ(drv->reconnect_requests, 4);
    // The spacing is back at 20 s: a fault 19 s after the reconnect is held back and one after 21
    // s is answered.
    rig.clock.set(t0 + 70 + 601 + 19);
    drv->emit_status(0x0010, true);
    EXPECT_EQ(drv->reconnect_requests, 4);
    rig.clock.set(t0 + 70 + 601 + 21);
    drv->emit_status(0x0010, true);
    EXPECT_EQ(drv->reconnect_requests, 5);

    // A replaced driver's status reports are ignored.
    ASSERT_TRUE(rig.mgr.connect_one("e").first);
    // Moves well past the spacing, so that a missing reconnect below can be due only to the driver
    // having been replaced.
    rig.clock.advance(1000);
    drv->emit_status(0x0020, true);
    EXPECT_EQ(drv->reconnect_requests, 5);
    // The status belonged to the old driver; the new one has reported none yet.
    EXPECT_FALSE(rig.mgr.device_status("e"));
    EXPECT_TRUE(rig.mgr.is_actually_connected("e"));
}

TEST(DeviceIOManagerData, SubscribeAndPollSubscribesNewTagsAndRestartsOverAll) {
    Seen seen;  // outlives the rig: its drivers call into it until they stop
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}}, seen.cb(), 500);  // no driver yet: nothing
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    auto d = rig.fake("a");
    EXPECT_EQ(d->start_calls, 0);
    // The fake's own cycles deliver nothing here; values come only from notify below.
    d->set_failing("HR:40001");
    d->set_failing("HR:40002");

    // Two tags share one address. The second, identical call subscribes nothing more but does
    // start the polling again, hence two starts.
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}, {"T2", "HR:40001"}}, seen.cb(), 1000);
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}, {"T2", "HR:40001"}}, seen.cb(), 1000);
    EXPECT_EQ(d->start_calls, 2);
    // The list has one entry per tag, so a shared address stands in it twice.
    EXPECT_EQ(d->polled_tags(), (std::vector<std::string>{"HR:40001", "HR:40001"}));
    d->notify("HR:40001", 5);  // each tag subscribed once, both tags get the value
    EXPECT_EQ(seen.count("T1"), 1);
    EXPECT_EQ(seen.count("T2"), 1);

    // Only T3 is new, but polling restarts over the full list; with T3 alone the two earlier tags
    // would stop being read.
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}, {"T2", "HR:40001"}, {"T3", "HR:40002"}}, seen.cb(), 1000);
    EXPECT_EQ(d->polled_tags(), (std::vector<std::string>{"HR:40001", "HR:40001", "HR:40002"}));
    d->notify("HR:40001", 6);
    d->notify("HR:40002", 7);
    // One more value for T1, not two: the repeated calls have not subscribed it again.
    EXPECT_EQ(seen.count("T1"), 2);
    EXPECT_EQ(seen.count("T3"), 1);

    rig.mgr.subscribe_and_poll("a", {}, seen.cb(), 1000);  // empty: the running loop keeps its list
    EXPECT_EQ(d->start_calls, 3);
    EXPECT_EQ(d->polled_tags().size(), 3u);
}

TEST(DeviceIOManagerData, PausingStopsPollingWithoutTouchingTheConnection) {
    Seen seen;  // outlives the rig: its drivers call into it until they stop
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    rig.mgr.set_polling_paused("a", true);  // before connect: stored, takes effect later
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    auto d = rig.fake("a");
    // While the device is paused the tags are subscribed and remembered, but no loop starts.
    // Ending the pause then starts polling without another subscribe call.
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}}, seen.cb(), 5);
    EXPECT_EQ(d->start_calls, 0);
    EXPECT_FALSE(d->poll_thread_alive());

    rig.mgr.set_polling_paused("a", false);
    EXPECT_EQ(d->start_calls, 1);
    EXPECT_TRUE(d->poll_thread_alive());
    // The count so far is the baseline, because the check is that pausing adds exactly one stop.
    const int stops = d->stop_calls;
    rig.mgr.set_polling_paused("a", false);  // no change: no call
    EXPECT_EQ(d->start_calls, 1);
    rig.mgr.set_polling_paused("a", true);
    EXPECT_EQ(d->stop_calls, stops + 1);
    EXPECT_TRUE(rig.mgr.is_connected("a"));
    EXPECT_TRUE(rig.mgr.is_actually_connected("a"));
    EXPECT_EQ(d->disconnects, 0);

    // A reconnect keeps the paused state.
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    // The new driver needs its subscriptions again, but the pause belongs to the device and still
    // holds back the start.
    rig.mgr.subscribe_and_poll("a", {{"T1", "HR:40001"}}, seen.cb(), 5);
    EXPECT_EQ(rig.fake("a")->start_calls, 0);
    rig.mgr.set_polling_paused("a", false);
    EXPECT_EQ(rig.fake("a")->start_calls, 1);
}

TEST(DeviceIOManagerData, PollIntervalFromTheRecord) {
    DeviceRig rig;
    LogCapture log;
    rig.mgr.configure(Json::array({device("none"), device("i", "modbus_tcp", {{"poll_interval_ms", 250}}),
                                   device("f", "modbus_tcp", {{"poll_interval_ms", 250.9}}),
                                   device("s", "modbus_tcp", {{"poll_interval_ms", "1000"}}),
                                   device("bad", "modbus_tcp", {{"poll_interval_ms", "fast"}}),
                                   device("null", "modbus_tcp", {{"poll_interval_ms", nullptr}}),
                                   device("zero", "modbus_tcp", {{"poll_interval_ms", 0}}),
                                   device("neg", "modbus_tcp", {{"poll_interval_ms", "-20"}})}));
    EXPECT_EQ(rig.mgr.poll_interval_ms("unknown"), 500);
    EXPECT_EQ(rig.mgr.poll_interval_ms("none"), 500);
    EXPECT_EQ(rig.mgr.poll_interval_ms("i"), 250);
    EXPECT_EQ(rig.mgr.poll_interval_ms("f"), 250);
    EXPECT_EQ(rig.mgr.poll_interval_ms("s"), 1000);
    // A missing key and an unknown device fall back to 500 silently; the warnings begin with the
    // unusable values below.
    EXPECT_EQ(log.lines().size(), 0u);
    EXPECT_EQ(rig.mgr.poll_interval_ms("bad"), 500);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "Dev bad: poll_interval_ms 'fast' is not a whole number"), 1);
    EXPECT_EQ(rig.mgr.poll_interval_ms("null"), 500);
    // No pause at all would spin the poll thread.
    EXPECT_EQ(rig.mgr.poll_interval_ms("zero"), 500);
    EXPECT_EQ(rig.mgr.poll_interval_ms("neg"), 500);
    // Counts "zero" and "neg". The text "-20" does parse as a whole number, so it gets this
    // message and not the one given for "fast".
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "is not a positive number of milliseconds"), 2);
}

TEST(DeviceIOManagerData, InitialReadOnlyForItsProtocols) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("m"), device("s", "siemens")}));
    ASSERT_TRUE(rig.mgr.connect_one("m").first);
    ASSERT_TRUE(rig.mgr.connect_one("s").first);
    EXPECT_EQ(rig.mgr.initial_read("m", {"HR:40001"}), Json::object());
    // An address that cannot be read is left out of the result, and the others are still returned.
    rig.fake("s")->set_value("DB1.0.REAL", 1.5);
    rig.fake("s")->set_failing("DB1.4.REAL");
    EXPECT_EQ(rig.mgr.initial_read("s", {"DB1.0.REAL", "DB1.4.REAL"}), (Json{{"DB1.0.REAL", 1.5}}));
    EXPECT_EQ(rig.mgr.initial_read("nobody", {"x"}), Json::object());
}

TEST(DeviceIOManagerData, WritesGoToTheDriverOrNowhere) {
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("a")}));
    rig.mgr.write_tag("a", "HR:40001", 1);  // no driver: skipped
    ASSERT_TRUE(rig.mgr.connect_one("a").first);
    rig.mgr.write_tag("a", "HR:40001", 2);
    rig.fake("a")->set_failing("HR:40009");
    rig.mgr.write_tag("a", "HR:40009", 3);
    const auto written = rig.fake("a")->written();
    // The fake records a write before it reports the failure, so the values 2 and 3 are both here.
    // The value 1, written before there was a driver, is not.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (std::pair<std::string, Json>{"HR:40001", 2}));
    // Writing returns no result through this call; the failure shows in the last error and in the
    // diagnostics.
    EXPECT_EQ(rig.mgr.last_error("a"), "write HR:40009 failed");
    EXPECT_EQ(rig.mgr.diagnostics("a")["last_error"], "write HR:40009 failed");
}

TEST(DeviceIOManagerData, TheSimulatorAsADeviceDeliversLiveValues) {
    Seen seen;  // outlives the rig: its drivers call into it until they stop
    DeviceRig rig;
    rig.mgr.configure(Json::array({device("sim", "raw_tcp")}));
    ASSERT_TRUE(rig.mgr.connect_one("sim").first);
    rig.mgr.subscribe_and_poll("sim", {{"Sim.Wave", "sim:sine:0:100:1"}, {"Sim.Flag", "sim:bool:0.01"}, {"Sim.Set", "M1"}},
                               seen.cb(), 5);
    ASSERT_TRUE(wait_until([&] { return seen.count("Sim.Wave") >= 5 && seen.count("Sim.Flag") >= 5; }));
    rig.mgr.write_tag("sim", "M1", 42);
    // Checked without waiting, so the write must hand the value to its subscriber before write_tag
    // returns.
    EXPECT_EQ(seen.count("Sim.Set"), 2);  // the immediate call at subscription and the write
    EXPECT_TRUE(rig.mgr.is_actually_connected("sim"));
    rig.mgr.disconnect_one("sim");
    EXPECT_FALSE(rig.mgr.is_connected("sim"));
}

// Runs the manager's operations against each other for 400 ms. The threads check nothing
// themselves: a crash, a hang or a device still connected at the end is what fails the test.
TEST(DeviceIOManagerConcurrency, OperationsFromManyThreadsStaySound) {
    // Declared before the rig, since on_value refers to it from the poll threads until the rig is
    // gone.
    std::atomic<int> values{0};
    DeviceRig rig;
    const Json devices = Json::array({device("a"), device("b"), device("e", "ethernet_ip"), device("sim", "raw_tcp")});
    rig.mgr.configure(devices);
    std::atomic<bool> stop{false};
    const auto on_value = [&](const std::string&, const Json&) { ++values; };
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {  // the GUI thread: connects, subscribes, writes, reconfigures
        int i = 0;
        while (!stop) {
            // Takes "a", "e" and "sim" in turn, so plain, status-reporting and simulator drivers
            // are all replaced while the other threads use them.
            const std::string id = i % 3 == 0 ? "a" : i % 3 == 1 ? "e" : "sim";
            rig.mgr.connect_one(id);
            rig.mgr.subscribe_and_poll(id, {{"T" + std::to_string(i % 4), "sim:random:0:1"}}, on_value, 1);
            rig.mgr.write_tag(id, "X", i);
            rig.mgr.set_polling_paused(id, i % 5 == 0);
            if (i % 7 == 0) rig.mgr.disconnect_one("b");
            if (i % 11 == 0) rig.mgr.configure(devices);
            ++i;
        }
    });
    threads.emplace_back([&] {  // the watchdog
        while (!stop) {
            rig.mgr.retry_disconnected();
            // Five seconds pass the first back-off wait of 3 s. No other thread moves the clock,
            // which matters because advance() loads and then stores, and two movers could lose a
            // step.
            rig.clock.advance(5);
        }
    });
    threads.emplace_back([&] {  // the connect-all worker and a driver thread reporting faults
        while (!stop) {
            rig.mgr.connect_all();
            // The driver may be replaced between the lookup and the call; the shared pointer keeps
            // it alive, and it is null while "e" has no driver.
            if (auto e = rig.status_fake("e")) e->emit_status(0x10, true);
            rig.mgr.request_reconnect("a", "requested via test");
        }
    });
    threads.emplace_back([&] {  // status tooltips
        while (!stop) {
            for (const char* id : {"a", "b", "e", "sim"}) {
                (void)rig.mgr.diagnostics(id);
                (void)rig.mgr.is_actually_connected(id);
                (void)rig.mgr.last_error(id);
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Must come before the clear: destroying a jthread joins it, and these loops watch `stop`, not
    // the thread's own stop token, so they would not end otherwise.
    stop = true;
    threads.clear();
    // Comes after the join, because a connect_all or a watchdog pass still running could bring a
    // device back.
    rig.mgr.disconnect_all();
    EXPECT_FALSE(rig.mgr.any_connected());
}
