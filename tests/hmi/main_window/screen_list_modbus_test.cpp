// The Screen Navigation Tag against a real PLC: pymodbus on 127.0.0.1 as the main connection,
// with the tag on holding register 0. The PLC drives the shown screen, a tab press is read back
// by an independent pymodbus client, and a register held at a screen the operator may not view
// gives one "Access Denied" box, not one per poll.
#include <QPushButton>
#include <QTest>

#include <chrono>

#include "comms/drivers/modbus_driver.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "session/access/security.h"
#include "main_window_test_support.h"
#include "peers/modbus_peer.h"

using namespace velquor;
using namespace velquor::test;

namespace {

Json modbus_screen(int id, Json groups = Json::array()) {
    return Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", Json::object()},
                {"allowed_groups", std::move(groups)}};
}

struct ScreenListModbus : IsolatedSettings {
    PymodbusTcpPeer peer;
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompts = nullptr;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompts = p.get();
        w->_mode.prompter = std::move(p);
        w->_project.tags = Json::array({Json{{"name", "NAV"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}}});
        w->_project.screen_nav_tag = "NAV";
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
        w->show();
    }
    void TearDown() override {
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        clear_current_session();
        set_security_enabled(false);
        IsolatedSettings::TearDown();
    }
    void use(Json screens) {
        w->_project.screens = std::move(screens);
        w->_refresh_shell_panels();
    }
    int denials() const {
        int n = 0;
        for (const auto& c : prompts->calls) n += c.rfind("warning:Access Denied", 0) == 0;
        return n;
    }
};

}  // namespace

TEST_F(ScreenListModbus, ThePlcDrivesTheShownScreenAndReadsTabPressesBack) {
    peer.set("hr", 0, 2);
    use(Json::array({modbus_screen(1), modbus_screen(2), modbus_screen(3)}));
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver)) << (prompts->calls.empty() ? "" : prompts->calls.back());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_current_screen == 1; }, 5000)) << "HR 0 = 2 shows screen 2";

    PeerProcess reader({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_read_hr.py",
                        std::to_string(peer.port()), "0"});
    ASSERT_EQ(reader.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));
    w->_screen_bar->_tab_buttons[2]->click();
    EXPECT_EQ(w->_current_screen, 2);
    reader.write_line("wait 3 1.0");
    std::optional<std::string> answer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (answer = reader.read_line(std::chrono::milliseconds(10))).has_value(); },
                                5000));
    EXPECT_EQ(*answer, "HR 3") << "the shown screen's id reached the PLC within 1 s";
    // The PLC holds what the studio wrote: polling it again switches nothing.
    QTest::qWait(300);
    EXPECT_EQ(w->_current_screen, 2);
}

TEST_F(ScreenListModbus, ARegisterHeldAtADeniedScreenShowsOneBox) {
    peer.set("hr", 0, 2);
    w->_project.security = Json{{"enabled", true},
                        {"groups", Json::array({"Operators", "Admins"})},
                        {"users", Json::array({Json{{"username", "op"}, {"group", "Operators"}}})}};
    use(Json::array({modbus_screen(1), modbus_screen(2, Json::array({"Admins"})), modbus_screen(3)}));
    prompts->logins = {LoginResult{"op", "Operators"}};
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(w->_shell.act_edit->isChecked());
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("NAV") != 0; }, 5000));
    QTest::qWait(3000);
    EXPECT_EQ(w->_tag_value_cache.at("NAV"), Json(2));
    EXPECT_EQ(denials(), 1);
    EXPECT_EQ(w->_current_screen, 0);
}
