// The Data Exchange devices' computed tags and the device watchdog: the tag records and their
// rules, the Connected tag through the read path, the Reconnect command bit, the reconnect pass on
// its own thread (one at a time, outliving its session, failing) and the stuck report.
#include <QAction>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>

#include "comms/comms_test_support.h"
#include "../main_window/main_window_test_support.h"
#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/drivers/ethernet_ip_driver.h"
#include "comms/drivers/raw_serial_driver.h"
#include "session/data/device_status_tags.h"
#include "peers/modbus_peer.h"
#include "support/test_log.h"
#include "support/free_port.h"

#include "hmi/run_mode/scripted_prompter.h"
#include "session/tags/system_data.h"

namespace velquor::test {
namespace {

// ---- The tag records and rules ------------------------------------------------------------------

std::vector<std::string> names_of(const Json& records) {
    std::vector<std::string> out;
    for (const Json& r : records) out.push_back(r.at("name").get<std::string>());
    return out;
}

TEST(DeviceStatusTags, RecordsPerDeviceInListOrder) {
    const Json modules = Json::array({Json{{"device_id", "m1"}, {"name", "Press 2"}, {"protocol", "modbus_tcp"}},
                                      Json{{"device_id", "e1"}, {"name", "IO Block"}, {"protocol", "ethernet_ip"}},
                                      Json{{"device_id", "x9"}, {"name", ""}, {"protocol", "modbus_tcp"}},
                                      Json{{"device_id", "Oven #3"}, {"protocol", "siemens"}}});
    const Json tags = device_connection_tags(modules);
    EXPECT_EQ(names_of(tags), (std::vector<std::string>{"Press_2.Connected", "Press_2.Reconnect", "IO_Block.Connected",
                                                         "IO_Block.Reconnect", "IO_Block.Status", "IO_Block.Faulted",
                                                         "Device.Connected", "Device.Reconnect", "Oven_3.Connected",
                                                         "Oven_3.Reconnect"}));
    // Each record is a plain tag record; descriptions quote the display name, not the prefix.
    EXPECT_EQ(tags[0], (Json{{"name", "Press_2.Connected"},
                             {"data_type", "BOOL"},
                             {"plc_address", ""},
                             {"array_dim", 1},
                             {"description", "Live connection status of Data Exchange device \"Press 2\" "
                                             "(read-only, auto-maintained)."}}));
    EXPECT_EQ(tags[4].at("data_type"), "DINT");
    EXPECT_EQ(tags[5].at("description"),
              "TRUE while EtherNet/IP device \"IO Block\" reports a fault in its status word (any fault bit, or "
              "extended status 2 = faulted I/O connection / 5 = major fault). Read-only.");
    EXPECT_EQ(tags[7].at("description"),
              "Set TRUE to drop and re-open the connection to Data Exchange device \"\" (same as relaunching the "
              "Runtime, for this device only). Acts on the FALSE->TRUE change; resets itself to FALSE.");
    EXPECT_NE(tags[9].at("description").get<std::string>().find("device \"Oven #3\" ("), std::string::npos);

    EXPECT_EQ(device_connection_tags(Json::array()), Json::array());
    const auto status = device_status_tag_names(modules);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].device_id, "e1");
    EXPECT_EQ(status[0].status, "IO_Block.Status");
    EXPECT_EQ(status[0].faulted, "IO_Block.Faulted");
}

TEST(DeviceStatusTags, FaultRuleOfTheStatusWord) {
    const std::vector<std::pair<std::int64_t, bool>> cases = {
        {0, false},   {52, false},  {36, true} /* extended 2 */, {84, true} /* extended 5 */,
        {256, true},  {512, true},  {1024, true},                {2048, true},
        {0x60, false}, {0x1000, false}};
    for (const auto& [status, faulted] : cases) EXPECT_EQ(eip_status_faulted(status), faulted) << status;
}

TEST(DeviceStatusTags, SharedPrefixesAndReadOnlyNames) {
    const Json modules = Json::array({Json{{"device_id", "a"}, {"name", "Line 1"}, {"protocol", "modbus_tcp"}},
                                      Json{{"device_id", "b"}, {"name", "Line-1"}, {"protocol", "modbus_tcp"}}});
    const auto map = device_reconnect_tag_map(modules);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("Line_1.Reconnect"), "b") << "the later device in the list wins";
    EXPECT_EQ(device_connection_tags(modules).size(), 4u) << "both sets are listed";

    const std::vector<std::pair<std::string, bool>> writes = {
        {"Line_1.Connected", true}, {"Line_1.Status", true} /* protocol not checked */, {"Line_1.Faulted", true},
        {"Line_1.Reconnect", false}, {"Line_1.ConnectedX", false}, {"Line_2.Connected", false},
        {".Connected", false}, {"Line_1", false}};
    for (const auto& [tag, read_only] : writes) EXPECT_EQ(is_read_only_device_tag(modules, tag), read_only) << tag;

    Json mixed = modules;
    mixed.push_back(Json{{"device_id", "e"}, {"name", "IO"}, {"protocol", "ethernet_ip"}});
    EXPECT_EQ(device_computed_tag_names(mixed),
              (std::unordered_set<std::string>{"Line_1.Connected", "Line_1.Reconnect", "IO.Connected", "IO.Reconnect",
                                               "IO.Status", "IO.Faulted"}));
}

TEST(DeviceStatusTags, OneThreadsStackOutermostFirst) {
    const std::string dump =
        "Thread 100 \"velquor\" (main thread):\n"
        "  #0  0x01 in poll\n"
        "  #1  0x02 in main\n"
        "\n"
        "Thread 4242 \"DeviceReconnect\":\n"
        "  #0  0x11 in connect\n"
        "  #1  0x12 in retry_disconnected\n"
        "  #2  0x13 in start_thread\n"
        "\n"
        "Thread 42 \"other\":\n"
        "  (no stack: the thread did not answer within 500 ms)\n";
    EXPECT_EQ(thread_stack_outermost_first(dump, 4242),
              "  #2  0x13 in start_thread\n  #1  0x12 in retry_disconnected\n  #0  0x11 in connect");
    EXPECT_EQ(thread_stack_outermost_first(dump, 42), "  (no stack: the thread did not answer within 500 ms)");
    EXPECT_EQ(thread_stack_outermost_first(dump, 424), std::nullopt) << "a thread id that is a prefix of another";
    EXPECT_EQ(thread_stack_outermost_first(dump, 7), std::nullopt);
}

// ---- The window --------------------------------------------------------------------------------


// What the test controls of the device drivers the window's manager builds.
struct GateControl {
    std::shared_ptr<FakeDriver::Control> fake = std::make_shared<FakeDriver::Control>();
    std::mutex m;
    std::condition_variable cv;
    bool gate_open = true;
    std::atomic<int> connects_waiting{0};
    // poll_stalled throws when asked off the GUI thread (only the reconnect pass asks there).
    std::atomic<bool> health_throws_off_gui{false};
    std::thread::id gui_thread = std::this_thread::get_id();

    void close_gate() {
        std::lock_guard lock(m);
        gate_open = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(m);
            gate_open = true;
        }
        cv.notify_all();
    }
};

// The process-wide registry builds the window's drivers, so the control outlives every test.
GateControl*& gate() {
    static GateControl* control = nullptr;
    return control;
}

// A fake whose connect waits while the gate is closed, like a connect to a device that hangs.
class GateDriver : public FakeDriver {
public:
    explicit GateDriver(GateControl& g) : FakeDriver(g.fake), _g(g) {}
    bool connect(const Json& settings) override {
        {
            std::unique_lock lock(_g.m);
            ++_g.connects_waiting;
            _g.cv.wait(lock, [&] { return _g.gate_open; });
            --_g.connects_waiting;
        }
        return FakeDriver::connect(settings);
    }
    bool poll_stalled() const override {
        if (_g.health_throws_off_gui && std::this_thread::get_id() != _g.gui_thread)
            throw std::runtime_error("health probe failed");
        return FakeDriver::poll_stalled();
    }

private:
    GateControl& _g;
};

struct DeviceWatchdog : IsolatedSettings {
    std::unique_ptr<GateControl> control;
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompter = nullptr;
    double clock = 1000.0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        control = std::make_unique<GateControl>();
        gate() = control.get();
        // Replaced for this test only: TearDown puts the real drivers back for the tests after it.
        DriverRegistry::global().register_driver("raw_serial", [] { return std::make_shared<GateDriver>(*gate()); });
        DriverRegistry::global().register_driver("ethernet_ip",
                                                 [] { return std::make_shared<FakeStatusDriver>(gate()->fake); });
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompter = p.get();
        w->_mode.prompter = std::move(p);
        w->_scan.monotonic_clock = [this] { return clock; };
        w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Press 2"}, {"protocol", "raw_serial"}}});
        w->_project.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"device_id", "d1"},
                                               {"plc_address", "HR:40001"}}});
        // A Run-mode service watches the device tag, so every subscription pass includes it.
        w->_labels.extra_tags = Json::array({"Speed"});
        w->show();
    }
    void TearDown() override {
        control->open_gate();
        if (w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        wait_pass_done();
        QTest::qWait(20);
        w.reset();
        DriverRegistry::global().register_driver("raw_serial", [] { return std::make_shared<RawSerialDriver>(); });
        DriverRegistry::global().register_driver("ethernet_ip", [] { return std::make_shared<EtherNetIPDriver>(); });
        gate() = nullptr;
        IsolatedSettings::TearDown();
    }

    void enter_run() {
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 5000));
        ASSERT_TRUE(w->_run->device_io_watchdog_timer->isActive());
        // The test ticks by hand.
        w->_run->device_io_watchdog_timer->stop();
    }
    void wait_pass_done() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_devices.reconnect_in_progress; }, 5000));
    }
    std::shared_ptr<FakeDriver> device_driver(const std::string& id = "d1") {
        return std::dynamic_pointer_cast<FakeDriver>(w->_device_io->driver(id));
    }
    Json cached(const std::string& name) {
        const auto it = w->_tag_value_cache.find(name);
        return it == w->_tag_value_cache.end() ? Json("<none>") : it->second;
    }
};

TEST_F(DeviceWatchdog, DeviceConnectsFailsSixCyclesAndIsReconnectedWithItsTags) {
    enter_run();
    const auto first = device_driver();
    ASSERT_TRUE(first);
    EXPECT_EQ(cached("Press_2.Connected"), true) << "pushed once the connect-all finished";
    EXPECT_EQ(first->polled_tags(), (std::vector<std::string>{"HR:40001"}));

    // The poll loop is stopped so only the test's cycles count.
    first->stop_polling();
    for (int i = 0; i < BaseDriver::DISCONNECT_AFTER_FAILED_CYCLES - 1; ++i) first->cycle(false);
    w->_devices.on_tick();
    wait_pass_done();
    EXPECT_EQ(cached("Press_2.Connected"), true) << "five failed cycles are not a lost link";
    EXPECT_EQ(device_driver(), first) << "a healthy device is not reconnected";

    first->cycle(false);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Device_Disconnected"), true);
    w->_devices.on_tick();
    EXPECT_EQ(cached("Press_2.Connected"), false) << "the tick refreshes from the manager's state at once";
    EXPECT_TRUE(w->_devices.reconnect_in_progress);
    wait_pass_done();

    const auto second = device_driver();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first) << "a fresh driver replaces the one that lost its link";
    EXPECT_EQ(second->polled_tags(), (std::vector<std::string>{"HR:40001"})) << "the finish subscribed its tags again";
    w->_devices.on_tick();
    EXPECT_EQ(cached("Press_2.Connected"), true);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Device_Disconnected"), false);
}

// A real Modbus TCP device: pymodbus on 127.0.0.1 is stopped under a polling driver and started
// again on the same port; the watchdog notices the lost link and brings the device back.
TEST_F(DeviceWatchdog, ModbusDeviceThatGoesAwayIsReportedAndReconnected) {
    // A port of its own, kept from other programs while the device is down.
    const int port = free_loopback_port();
    auto peer = std::make_unique<PymodbusTcpPeer>(port);
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"},
                                              {"name", "Pump"},
                                              {"protocol", "modbus_tcp"},
                                              {"poll_interval_ms", 50},
                                              {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}}}});
    enter_run();
    // Real time from here on: the driver's failures and the manager's back-off run on it.
    w->_scan.monotonic_clock = nullptr;
    w->_run->device_io_watchdog_timer->start(100);
    EXPECT_EQ(cached("Pump.Connected"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Speed") != 0; }, 10000)) << "first value";

    peer->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Pump.Connected") == Json(false); }, 20000))
        << "six failed poll cycles mark the device down";
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Device_Disconnected"), true);

    PeerProcess again({VELQUOR_PYTHON, modbus_server_script(), "tcp", std::to_string(port)});
    const auto ready = again.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(ready && *ready == "READY " + std::to_string(port)) << ready.value_or("no answer");
    w->_tag_value_cache.erase("Speed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Pump.Connected") == Json(true); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Speed") != 0; }, 10000))
        << "the fresh driver polls the device's tags again";
    // A pass still running at the exit may connect the device again; its finish takes it down.
    w->_shell.act_edit->setChecked(false);
    wait_pass_done();
    EXPECT_FALSE(w->_device_io->is_connected("d1"));
}

// A Modbus TCP device added in the Data Exchange window during Run mode: its save starts the
// watchdog, whose first tick connects the device.
TEST_F(DeviceWatchdog, ADeviceSavedInRunModeComesOnlineThroughTheWatchdog) {
    w->_project.device_io_modules = Json::array();
    w->_project.tags = Json::array();
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 5000));
    w->_run->device_io_watchdog_timer->stop();
    w->_scan.monotonic_clock = nullptr;
    PymodbusTcpPeer peer;
    w->_exchange.on_modules_saved(Json::array({Json{{"device_id", "d7"},
                                                    {"name", "Dosing"},
                                                    {"protocol", "modbus_tcp"},
                                                    {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}}}));
    ASSERT_TRUE(w->_run->device_io_watchdog_timer->isActive());
    EXPECT_EQ(w->_run->device_io_watchdog_timer->interval(), RunModeSwitch::DEVICE_IO_WATCHDOG_MS);
    EXPECT_FALSE(w->_device_io->is_connected("d7")) << "the save itself connects nothing";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_device_io->is_connected("d7"); }, 6000));
    w->_shell.act_edit->setChecked(false);
    wait_pass_done();
}

TEST_F(DeviceWatchdog, ReconnectWriteActsOnTheRisingEdgeAndNeverReachesADriver) {
    enter_run();
    LogCapture log;
    const auto count_requests = [&] {
        return log.count("velquor.comms.DeviceIOManager", "WARNING", "Press 2: reconnecting -- requested via Press_2.Reconnect");
    };
    const auto driver = device_driver();
    ASSERT_TRUE(driver);
    ASSERT_TRUE(w->_conn.driver);
    const auto main_before = w->_conn.driver->read_tag("Press_2.Reconnect");

    ProbeWidget* button = place(*w, 10, 10);
    button->tag_name = "Press_2.Reconnect";
    ProbeWidget* lamp = place(*w, 100, 10);
    lamp->tag_name = "Press_2.Connected";
    w->_canvas->invalidate_tag_index();
    // As after a screen is shown: its tags join the live set.
    const std::set<std::string> on_screen = w->_canvas->all_tags();
    w->_tag_io.router->subscribe_tags(std::vector<std::string>(on_screen.begin(), on_screen.end()));
    // Computed tags are not asked of the main PLC, which would answer for an address that is none.
    EXPECT_EQ(cached("Press_2.Connected"), true);
    EXPECT_TRUE(button->values.empty());

    w->_on_widget_write("Press_2.Reconnect", Json(true));
    EXPECT_EQ(count_requests(), 1);
    EXPECT_EQ(cached("Press_2.Reconnect"), false) << "the command bit reads released at once";
    EXPECT_EQ(button->values, (std::vector<Json>{false}));
    EXPECT_FALSE(w->_device_io->is_actually_connected("d1"));
    EXPECT_TRUE(driver->written().empty());
    EXPECT_EQ(w->_conn.driver->read_tag("Press_2.Reconnect"), main_before) << "nothing reached the main PLC";
    // Within one tick the Connected tag is pushed again although the manager was asked directly.
    w->_run->device_io_watchdog_timer->stop();
    w->_devices.on_tick();
    EXPECT_EQ(cached("Press_2.Connected"), false);
    ASSERT_FALSE(lamp->values.empty());
    EXPECT_EQ(lamp->values.back(), false) << "the screen sees it through the read path";
    wait_pass_done();

    // True again without false in between: no second reconnect, still pushed back.
    w->_tag_value_cache["Press_2.Reconnect"] = true;
    w->_tag_io.router->logic_write_tag("Press_2.Reconnect", Json(1));
    EXPECT_EQ(count_requests(), 1);
    EXPECT_EQ(cached("Press_2.Reconnect"), false);
    // False: no reconnect, handled all the same; then the next true is a new press.
    w->_on_widget_write("Press_2.Reconnect", Json(false));
    EXPECT_EQ(count_requests(), 1);
    w->_on_widget_write("Press_2.Reconnect", Json("yes"));
    EXPECT_EQ(count_requests(), 2);

    // Writes to the computed read-only tags are dropped; the computed value stays.
    w->_devices.on_tick();
    wait_pass_done();
    w->_devices.on_tick();
    const Json connected = cached("Press_2.Connected");
    w->_on_widget_write("Press_2.Connected", Json(!connected.get<bool>()));
    EXPECT_EQ(cached("Press_2.Connected"), connected);
    EXPECT_TRUE(device_driver()->written().empty());
}

TEST_F(DeviceWatchdog, AReconnectCommandForADeviceWithoutDriverOnlyPushesFalse) {
    w->_device_io->configure(w->_project.device_io_modules);
    LogCapture log;
    w->_on_widget_write("Press_2.Reconnect", Json(true));
    EXPECT_EQ(cached("Press_2.Reconnect"), false);
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "WARNING", "reconnecting"), 0);
    EXPECT_EQ(w->_devices.reconnect_cmd_prev.at("Press_2.Reconnect"), true);
}

TEST_F(DeviceWatchdog, OnePassAtATimeAndAStuckPassIsReportedOnceWithItsStack) {
    // Outside Run mode the tick still works the manager; it keeps the test free of the connect-all.
    w->_device_io->configure(w->_project.device_io_modules);
    control->close_gate();
    LogCapture log;
    w->_devices.on_tick();
    ASSERT_TRUE(wait_until([&] { return control->connects_waiting.load() == 1; }));
    EXPECT_TRUE(w->_devices.reconnect_in_progress);
    EXPECT_EQ(cached("Press_2.Connected"), false);

    const auto stuck_lines = [&] {
        return log.count("velquor.comms.DeviceIOManager", "WARNING", "Data Exchange auto-reconnect has been running for");
    };
    clock += 59.0;
    w->_devices.on_tick();
    QTest::qWait(50);
    EXPECT_EQ(control->fake->created.load(), 1) << "no second pass while one runs";
    EXPECT_EQ(control->connects_waiting.load(), 1);
    EXPECT_EQ(stuck_lines(), 0) << "59 s is not stuck yet";

    clock += 1.0;
    w->_devices.on_tick();
    ASSERT_EQ(stuck_lines(), 1);
    const std::string text = log.text();
    const std::string head = "running for 60s -- no device is retried until it returns. Reconnect thread stack:\n";
    const auto at = text.find(head);
    ASSERT_NE(at, std::string::npos) << text;
    // The frames follow, outermost first: the innermost (#0) comes last.
    std::vector<std::string> frames;
    std::size_t pos = at + head.size();
    while (pos < text.size() && text.compare(pos, 3, "  #") == 0) {
        const auto nl = text.find('\n', pos);
        frames.push_back(text.substr(pos, nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    ASSERT_GE(frames.size(), 2u) << text.substr(at);
    EXPECT_EQ(frames.back().rfind("  #0 ", 0), 0u) << frames.back();
    EXPECT_NE(frames.front().rfind("  #0 ", 0), 0u);
    // It is the reconnect thread's own stack, caught inside the hanging connect.
    const std::string stack = text.substr(at + head.size(), pos - at - head.size());
    const auto pass_at = stack.find("retry_disconnected");
    const auto connect_at = stack.find("GateDriver::connect");
    ASSERT_NE(pass_at, std::string::npos) << stack;
    ASSERT_NE(connect_at, std::string::npos) << stack;
    EXPECT_LT(pass_at, connect_at);

    clock += 30.0;
    w->_devices.on_tick();
    EXPECT_EQ(stuck_lines(), 1) << "one warning per pass";

    control->open_gate();
    wait_pass_done();
    // Outside Run mode the device the pass brought back is taken down again.
    EXPECT_FALSE(w->_device_io->is_connected("d1"));

    // A pass that ended before its finish was handled reports the fixed text.
    w->_devices.on_tick();
    ASSERT_TRUE(wait_until([&] { return !w->_devices.reconnect_thread_running(); }));
    clock += 60.0;
    w->_devices.check_reconnect_stuck();
    EXPECT_NE(log.text().find("Reconnect thread stack:\n(thread already finished)"), std::string::npos);
    wait_pass_done();
}

TEST_F(DeviceWatchdog, APassThatOutlivesItsRunSessionOnlyDisconnects) {
    control->fake->connect_ok = false;
    enter_run();
    EXPECT_FALSE(w->_device_io->is_connected("d1"));
    control->fake->connect_ok = true;
    control->close_gate();
    w->_devices.on_tick();
    ASSERT_TRUE(wait_until([&] { return control->connects_waiting.load() == 1; }));

    w->_shell.act_edit->setChecked(false);
    EXPECT_TRUE(w->_devices.reconnect_in_progress) << "leaving Run mode does not interrupt the pass";
    control->open_gate();
    wait_pass_done();
    EXPECT_FALSE(w->_device_io->is_connected("d1")) << "what the late pass connected is disconnected";
    EXPECT_EQ(control->fake->connects.load(), 2);
}

TEST_F(DeviceWatchdog, AFailingPassIsLoggedAndTheNextTickStartsAnother) {
    enter_run();
    ASSERT_TRUE(device_driver());
    LogCapture log;
    control->health_throws_off_gui = true;
    w->_devices.on_tick();
    wait_pass_done();
    EXPECT_EQ(log.count("velquor.comms.DeviceIOManager", "ERROR", "Data Exchange auto-reconnect failed"), 1);
    EXPECT_NE(log.text().find("health probe failed"), std::string::npos);

    control->health_throws_off_gui = false;
    w->_devices.on_tick();
    EXPECT_TRUE(w->_devices.reconnect_in_progress) << "the failed pass's finish cleared the flag";
    wait_pass_done();
}

TEST_F(DeviceWatchdog, SimulatedDevicesReadConnectedAndStartNoPass) {
    w->_device_io->configure(w->_project.device_io_modules);
    w->_sim_devices_pref = true;
    w->_devices.on_tick();
    EXPECT_FALSE(w->_devices.reconnect_in_progress);
    EXPECT_EQ(control->fake->created.load(), 0);
    EXPECT_EQ(cached("Press_2.Connected"), true);
    // Overwritten (from the I/O simulation, say): pushed again at the next refresh.
    w->_tag_value_cache["Press_2.Connected"] = false;
    w->_devices.on_tick();
    EXPECT_EQ(cached("Press_2.Connected"), true);
}

TEST_F(DeviceWatchdog, StatusAndFaultedFollowTheDeviceStatusWordOnChange) {
    w->_project.device_io_modules = Json::array({Json{{"device_id", "e1"}, {"name", "IO Block"}, {"protocol", "ethernet_ip"}}});
    w->_device_io->configure(w->_project.device_io_modules);
    ASSERT_TRUE(w->_device_io->connect_one("e1").first);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("IO_Block.Status"), 0) << "no status word read yet";
    EXPECT_EQ(cached("IO_Block.Faulted"), false);

    auto driver = std::dynamic_pointer_cast<FakeStatusDriver>(w->_device_io->driver("e1"));
    ASSERT_TRUE(driver);
    driver->emit_status(36, false);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("IO_Block.Status"), 36);
    EXPECT_EQ(cached("IO_Block.Faulted"), true);

    // An unchanged word is not pushed again, until the system tags are pushed anew.
    w->_tag_value_cache["IO_Block.Status"] = -1;
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("IO_Block.Status"), -1);
    w->_scan.push_system_tags();
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("IO_Block.Status"), 36);

    driver->emit_status(52, false);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("IO_Block.Faulted"), false);
    // Read-only: a write is dropped.
    w->_on_widget_write("IO_Block.Status", Json(2048));
    EXPECT_EQ(cached("IO_Block.Status"), 52);
}

TEST_F(DeviceWatchdog, PickersOfferTheDeviceTagsAfterTheProjectAndSystemTags) {
    std::vector<std::string> expected{"Speed"};
    for (const Json& t : system_tags()) expected.push_back(t["name"].get<std::string>());
    expected.insert(expected.end(), {"Press_2.Connected", "Press_2.Reconnect"});
    EXPECT_EQ(names_of(w->_hooks.all_browsable_tags()), expected);
    w->_project.device_io_modules = Json::array();
    expected.resize(expected.size() - 2);
    EXPECT_EQ(names_of(w->_hooks.all_browsable_tags()), expected);
    // Renamed devices give new names at once; nothing is cached.
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Press 3"}, {"protocol", "raw_serial"}}});
    EXPECT_EQ(names_of(w->_hooks.device_connection_tags()), (std::vector<std::string>{"Press_3.Connected", "Press_3.Reconnect"}));
}

}  // namespace
}  // namespace velquor::test
