// A built project in Run mode against a real device: pymodbus on 127.0.0.1 plays the full
// fixture's Modbus TCP device. A discrete input set on the device reaches its INPUTS tag through
// IO_Mapping, and an analog output written by the operator reaches the device's holding register
// through Analog_Output_Scaling and IO_Mapping.
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "builder/brief/brief_build_logic_fixture.h"
#include "comms/device_io_manager.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/brief_import/brief_run_mode_support.h"
#include "peers/modbus_peer.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

struct BriefBuildRunMode : BriefRunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
        w->show();
    }
    // Each device's diagnostics: its link, whether it answered, its last error.
    std::string devices() const {
        std::string out;
        for (const Json& d : w->_project.device_io_modules)
            if (d.is_object() && d.contains("device_id"))
                out += d["device_id"].dump() + " " + w->_device_io->diagnostics(d["device_id"].get<std::string>()).dump() + "; ";
        return out;
    }
    // The tank plant's brief built against the peer as its remote I/O (E-stop healthy, tank
    // empty, nothing running), loaded and in Run mode once its devices' connect pass has ended.
    void enter_tank_plant(PymodbusTcpPeer& peer) {
        Json b = brief::load_brief(brief_test::build_folder("tank plant"));
        b["io"]["devices"][0]["port_unit"] = std::to_string(peer.port()) + " / 1";
        b["security"]["enabled"] = false;
        for (const auto& [address, value] : {std::pair{0, 1}, {1, 0}, {2, 1}, {3, 0}}) peer.set("di", address, value);
        run_project(brief::build_project(b, brief_test::build_folder("tank plant")).project, "Tank_Plant.hmi");
    }
};

TEST_F(BriefBuildRunMode, IoMappingCarriesDeviceInputsInAndOutputsOut) {
    PymodbusTcpPeer peer;
    Json b = brief_test::full_brief();
    // The fixture's Modbus TCP device alone, on the peer's port and unit.
    Json& devices = b["io"]["devices"];
    Json rio = devices[0];
    ASSERT_EQ(rio["protocol"], "Modbus TCP");
    rio["port_unit"] = std::to_string(peer.port()) + " / 1";
    devices = Json::array({rio});
    // No login in this test: the operator's groups are another matter.
    b["security"]["enabled"] = false;
    const brief::BuildResult r = brief::build_project(b, brief_test::build_folder("build_full"));
    run_project(r.project, "Line_4_Filler.hmi");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(w->_project.logic_routines.size(), r.project["logic_routines"].size());
    // The peer's unit 1 holds discrete input 0 (the start button) ON and 1 (the guard) OFF.
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Start_PB"); }, 10000)) << value("RIO_1.DI.Bit0");
    EXPECT_FALSE(on("INPUTS.Guard_Closed"));
    peer.set("di", 1, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Guard_Closed"); }, 10000)) << value("INPUTS.Guard_Closed");

    // 10 of 0..20 engineering units is 16589 of the raw range 5530..27648.
    w->_on_widget_write("OUTPUTS_ANALOG.Valve_Position", Json(10.0));
    ModbusDriver check;
    ASSERT_TRUE(check.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return check.read_tag("HR:40001") == std::optional<Json>(Json(16589)); }, 10000))
        << check.read_tag("HR:40001").value_or(Json("no answer"));
    check.disconnect();
}

// The tank plant's brief in Run mode against a pymodbus remote I/O that the test drives as the
// plant: a healthy E-stop gives no alarm at Run entry, AUTO alone starts nothing, START runs the
// steps on the tank's switches, STOP mid-cycle and a stopping alarm leave the sequence in Idle
// with the outputs off, and RESET alone starts nothing.
TEST_F(BriefBuildRunMode, TankPlantStopsOnStopAndOnAStoppingAlarm) {
    // What Run entry, its connect pass and the logic's start logged, for an alarm at Run entry.
    const LogCapture log;
    PymodbusTcpPeer peer;
    enter_tank_plant(peer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Estop_OK"); }, 10000));
    QTest::qWait(1500);
    EXPECT_FALSE(on("ALARMS.E_stop_Pressed")) << "a healthy E-stop raises no alarm at Run entry; the devices: " << devices()
                                              << "\nthe log:\n" << log.text();

    ModbusDriver device;
    ASSERT_TRUE(device.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
    const auto coil = [&](int n) { return device.read_tag("CO:" + std::to_string(n)) == std::optional<Json>(Json(true)); };
    const auto outputs_off = [&] { return !coil(1) && !coil(2) && !coil(3); };
    const auto step = [&] {
        const Json v = value("Fill_Cycle.Step");
        return v.is_number() ? v.get<std::int64_t>() : -1;
    };
    const auto pulse = [&](const char* tag) {
        w->_on_widget_write(tag, Json(1));
        QTest::qWait(400);
        w->_on_widget_write(tag, Json(0));
        QTest::qWait(400);
    };

    pulse("HMI_CMD.Auto_Mode");
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("STATUS.Auto_Mode"); }, 5000));
    QTest::qWait(1000);
    EXPECT_EQ(step(), 0) << "AUTO alone starts no cycle";

    pulse("HMI_CMD.Start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return step() == 10; }, 5000)) << step();
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil(1); }, 10000)) << "the inlet valve opens";
    peer.set("di", 2, 0);
    peer.set("di", 1, 1);  // full
    ASSERT_TRUE(QTest::qWaitFor([&] { return step() == 30; }, 10000)) << step();
    EXPECT_TRUE(QTest::qWaitFor([&] { return coil(2) && coil(3); }, 10000)) << "both pumps drain";

    // STOP mid-cycle: Idle, the pumps stop, and nothing starts again. The draining tank leaves
    // its full switch first: the start condition's rising edge (NOT Tank_Full) must reach the
    // logic before STOP, as on the plant, or the logic rightly starts the next cycle after it.
    peer.set("di", 1, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !on("INPUTS.Tank_Full"); }, 10000));
    QTest::qWait(200);
    pulse("HMI_CMD.Stop");
    EXPECT_TRUE(QTest::qWaitFor([&] { return step() == 0; }, 5000)) << step();
    EXPECT_TRUE(QTest::qWaitFor(outputs_off, 10000));
    QTest::qWait(2000);
    EXPECT_EQ(step(), 0) << "the sequence stays in Idle after STOP";
    EXPECT_TRUE(outputs_off());

    // A stopping alarm while filling: the same; RESET alone starts nothing.
    pulse("HMI_CMD.Start");
    ASSERT_TRUE(QTest::qWaitFor([&] { return step() == 10; }, 5000)) << step();
    peer.set("di", 0, 0);  // E-stop pressed
    EXPECT_TRUE(QTest::qWaitFor([&] { return on("ALARMS.E_stop_Pressed"); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return step() == 0; }, 5000)) << step();
    EXPECT_TRUE(QTest::qWaitFor(outputs_off, 10000));
    // The E-stop released, and read as released, before the operator resets.
    peer.set("di", 0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Estop_OK"); }, 10000));
    QTest::qWait(200);
    pulse("HMI_CMD.Reset");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !on("ALARMS.E_stop_Pressed"); }, 5000));
    QTest::qWait(2000);
    EXPECT_EQ(step(), 0) << "RESET alone starts nothing";
    EXPECT_TRUE(outputs_off());
    device.disconnect();
}

// A remote I/O whose first answers take seconds (a busy network, a slow gateway): its link is up
// long before its inputs are in. The logic's first scan waits for them, so the power-up FALSE of
// the E-stop input latches no alarm and the plant runs on START.
TEST_F(BriefBuildRunMode, TankPlantRaisesNoAlarmWhileItsRemoteIoAnswersSlowly) {
    PymodbusTcpPeer peer;
    peer.delay_answers(0.7);
    enter_tank_plant(peer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return on("INPUTS.Estop_OK"); }, 14000));
    peer.delay_answers(0);
    QTest::qWait(1000);
    EXPECT_FALSE(on("ALARMS.E_stop_Pressed")) << "the E-stop is healthy: its input's power-up value is no alarm";
    EXPECT_FALSE(on("ALARMS.RIO_Comm_Fail"));
}

}  // namespace
}  // namespace velquor::test
