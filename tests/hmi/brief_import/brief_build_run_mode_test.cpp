// A built project in Run mode against a real device: pymodbus on 127.0.0.1 plays the full
// fixture's Modbus TCP device. A discrete input set on the device reaches its INPUTS tag through
// IO_Mapping, and an analog output written by the operator reaches the device's holding register
// through Analog_Output_Scaling and IO_Mapping.
#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>

#include "builder/brief/brief_build_logic_fixture.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/run_mode/run_mode_test_support.h"
#include "peers/modbus_peer.h"

namespace velquor::test {
namespace {

struct BriefBuildRunMode : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
        w->show();
    }
    Json value(const std::string& tag) const {
        const auto v = w->_conn.driver->read_tag(w->_tag_io.router->resolve_tag_address(tag));
        return v ? *v : Json();
    }
    // A BOOL tag's value as the soft PLC keeps it (TRUE or 1).
    bool on(const std::string& tag) const {
        const Json v = value(tag);
        return v == Json(true) || v == Json(1);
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
    Json doc = r.project;
    doc["screens"] = Json::array({screen(1)});
    // Run mode opens a recipe store at its relative path; this test has no use for one.
    doc["recipes"] = Json::array();
    const auto file = dir / "Line_4_Filler.hmi";
    std::ofstream(file) << doc.dump(2);
    w->_files.load_project(file.string());
    ASSERT_EQ(w->_project.logic_routines.size(), doc["logic_routines"].size());

    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
    ASSERT_TRUE(w->_conn.driver) << ::testing::PrintToString(prompter->calls);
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

}  // namespace
}  // namespace velquor::test
