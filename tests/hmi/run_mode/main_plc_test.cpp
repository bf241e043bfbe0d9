// The main PLC connection: requests of the Connect dialog, the Edit-mode save-only path, the
// Simulation/PLC toggle, drops and recoveries reported by the driver, the initial read of a
// polled PLC before its polling, and the initial reads of the Data Exchange devices.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "../main_window/main_window_test_support.h"
#include "core/json_codec.h"
#include "comms/drivers/ab_driver.h"
#include "comms/write_answer.h"
#include "comms/device_io_manager.h"
#include "core/device_tags.h"
#include "comms/driver_registry.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/drivers/simulator.h"
#include "comms/drivers/soft_plc_driver.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/s7_server.h"
#include "peers/silent_tcp_peer.h"
#include "protocols/opcua/node_peer.h"
#include "session/tags/tag_router.h"
#include "support/test_log.h"

#include "hmi/run_mode/scripted_prompter.h"

namespace velquor::test {
namespace {


// A polled driver whose initial read the test releases by hand.
class GatedDriver : public BaseDriver {
public:
    // A name that fits no real driver type; the class stands in for whatever driver the factory is
    // asked for.
    std::string_view driver_class_name() const override { return "GatedDriver"; }
    ArrayLayout array_layout(const std::string&, std::string_view, std::int64_t) const override { return whole_array_layout(); }
    bool connect(const Json&) override { return connect_ok; }
    void disconnect() override { disconnected = true; }
    std::optional<Json> read_tag(const std::string&) override { return std::nullopt; }
    // Only records the write. The lock is needed because the driver may be called from a thread
    // other than the test's.
    void write_tag(const std::string& tag, const Json& value) override {
        std::lock_guard lock(_m);
        written.emplace_back(tag, value);
    }
    // Starts no thread: it keeps the tag list and counts the calls, which is what lets the tests
    // check that polling began once, late or not at all.
    void start_polling(const std::vector<std::string>& tags, int) override {
        std::lock_guard lock(_m);
        polled = tags;
        ++poll_starts;
    }
    void stop_polling() override {}
    // Blocks the calling thread until release(), so a test can look at the window while the
    // initial read is still running. The answer or the error is picked up after the wait, and so
    // both have to be set before the release.
    Json read_tags(const std::vector<std::string>& tags) override {
        std::unique_lock lock(_m);
        asked = tags;
        // The flag stays set, so a release made before the read lets it pass at once. Checking it
        // in the predicate also covers spurious wake-ups. While waiting the lock is given up, and
        // starts() or write_tag() can go on.
        _cv.wait(lock, [&] { return _released; });
        if (!throw_text.empty()) throw std::runtime_error(throw_text);
        return answer;
    }
    // Releases for good and may be called repeatedly; TearDown() calls it on drivers the test has
    // already released.
    void release() {
        std::lock_guard lock(_m);
        _released = true;
        _cv.notify_all();
    }
    // As a poll cycle reports it: a link back up is a device that answered.
    void report(bool connected) {
        // Set before the report, so that whoever handles the report already finds the driver
        // marked as having answered.
        if (connected) _answered.store(true);
        _report_connection(connected);
    }
    int starts() {
        std::lock_guard lock(_m);
        return poll_starts;
    }

    bool connect_ok = true;
    // Atomic because disconnect() sets it without taking the lock.
    std::atomic<bool> disconnected{false};
    Json answer = Json::object();
    std::string throw_text;
    std::vector<std::string> asked;
    std::vector<std::string> polled;
    std::vector<std::pair<std::string, Json>> written;
    int poll_starts = 0;

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _released = false;
};

struct MainPlc : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    // Points into the prompter that the window owns, so it is valid only as long as the window
    // exists.
    ScriptedPrompter* prompts = nullptr;
    // The window is given a plain pointer to this registry. TearDown() destroys the window first,
    // while the registry is still there.
    DriverRegistry registry;
    std::deque<std::shared_ptr<GatedDriver>> gated;  // handed out by the "modbus_tcp" factory, in order
    // Keeps hold of each driver the factory gave out, including those the window has since
    // replaced, so TearDown() can let go of any read still waiting.
    std::vector<std::shared_ptr<GatedDriver>> made;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        // The pointer is taken before the move, which empties `p`.
        prompts = p.get();
        w->_mode.prompter = std::move(p);
        w->show();
    }
    void TearDown() override {
        // Has to come first: a thread held in read_tags() would otherwise never return, and
        // leaving Run mode or destroying the window could wait on it.
        for (auto& d : made) d->release();
        // `w` may already be null, since one test destroys the window itself.
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        // Lets events already queued for the window be handled before it goes.
        QTest::qWait(20);
        w.reset();
        IsolatedSettings::TearDown();
    }
    // Main drivers of the polled types come from the test.
    void use_gated_drivers() {
        registry.register_driver("simulator", [] { return std::make_shared<SimulatorDriver>(); });
        registry.register_driver("soft_plc", [] { return std::make_shared<SoftPlcDriver>(); });
        registry.register_driver("modbus_tcp", [this]() -> std::shared_ptr<BaseDriver> {
            // The prepared drivers go out in the order next_gated() made them. With none prepared,
            // a new one is made, and a read on it waits until TearDown().
            auto d = gated.empty() ? std::make_shared<GatedDriver>() : gated.front();
            if (!gated.empty()) gated.pop_front();
            made.push_back(d);
            return d;
        });
        w->_conn.driver_registry = &registry;
    }
    // The driver is shared with the queue, so the test can set its answer before the connect that
    // hands it out.
    std::shared_ptr<GatedDriver> next_gated() {
        auto d = std::make_shared<GatedDriver>();
        gated.push_back(d);
        return d;
    }
    // Waits until the pass that connects the Data Exchange devices is over. An ASSERT in a helper
    // leaves only the helper, so on a time-out the test itself goes on with a recorded failure.
    void enter_run() {
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
    }
    // Run entry loads the screen anew: the probe showing `tag_name` on the Run screen.
    ProbeWidget* run_probe() const {
        for (HMIWidget* widget : w->_canvas->_widgets)
            if (auto* p = dynamic_cast<ProbeWidget*>(widget)) return p;
        return nullptr;
    }
    // An unknown tag and a tag holding null both come back as a null Json, so comparing with
    // Json() asks whether there is a value. Using find() keeps the lookup from adding an entry.
    Json cached(const std::string& name) const {
        const auto it = w->_tag_value_cache.find(name);
        return it == w->_tag_value_cache.end() ? Json() : it->second;
    }
};

Json plc_tag(const char* name, const char* type, const char* address, Json extra = Json::object()) {
    Json t{{"name", name}, {"data_type", type}, {"plc_address", address}};
    // The extras are written last, so they can replace a basic key as well as add new ones.
    for (auto& [k, v] : extra.items()) t[k] = v;
    return t;
}

// ---- Requests, the save-only path and the toggle ------------------------------------------------

TEST_F(MainPlc, EditModeRequestForARealPlcOnlySavesTheConnection) {
    const std::string path = (dir.path() / "line.hmi").string();
    w->set_current_file(path);
    // Connects directly and without the dialog, so there is a running connection for the save-only
    // request to end.
    w->_conn.do_connect("simulator", Json::object());
    ASSERT_TRUE(w->_conn.driver);
    // The request mixes driver settings with import data. The record below keeps host, rack and
    // slot under "kwargs" and the file path and PLC name beside them; the tags, the overwrite flag
    // and the type definitions go into the project itself and not into the record.
    const Json request{{"host", "127.0.0.1"}, {"rack", 0}, {"slot", 2},
                       {"imported_tags", Json::array({plc_tag("PLC1.Speed", "INT", "DB1.DBW0")})},
                       {"imported_file_path", "plc.xml"}, {"plc_name", "PLC1"}, {"overwrite_tags", true},
                       {"udt_defs", Json::array({Json{{"name", "Motor"}, {"udt_id", 1}}})}};
    prompts->requests.push_back(ConnectionRequest{"siemens", request});
    EXPECT_FALSE(w->_shell.act_connect->isEnabled()) << "Connect\u2026 is offered only while disconnected";
    // Called directly, since the menu action is disabled while the simulator is connected.
    w->_conn.on_connect();

    EXPECT_EQ(prompts->dialog_saw_connected, std::optional<bool>(true));
    EXPECT_EQ(w->_conn.driver, nullptr) << "the previous connection ends and nothing connects";
    EXPECT_EQ(w->_shell.lbl_comms->text(), QString::fromUtf8("\u25CF Disconnected"));
    EXPECT_TRUE(w->_shell.act_connect->isEnabled());
    EXPECT_FALSE(w->_shell.act_disconnect->isEnabled());
    const Json expected{{"driver_type", "siemens"},
                        {"kwargs", Json{{"host", "127.0.0.1"}, {"rack", 0}, {"slot", 2}}},
                        {"imported_file_path", "plc.xml"},
                        {"plc_name", "PLC1"}};
    EXPECT_EQ(w->_project.plc_connection, expected);
    EXPECT_EQ(w->_shell.btn_sim_toggle->text(), QString::fromUtf8("\U0001F50C  PLC"));
    EXPECT_FALSE(w->_shell.btn_sim_toggle->isChecked());
    ASSERT_EQ(w->_project.logic_udt_defs.size(), 1u);
    EXPECT_EQ(prompts->calls.back(), "information:Connection Saved:PLC connection settings saved to the project.\n\n"
                                     "The actual connection is only made by the Runtime.");
    // The settings were written to the project file in the same step, so nothing is left to save.
    EXPECT_FALSE(w->_unsaved);
    // What reached the file: the record and the imported tag.
    const Json saved = read_json_file(path);
    EXPECT_EQ(saved["plc_connection"], expected);
    bool imported = false;
    for (const Json& t : saved["tags"]) imported = imported || t["name"] == "PLC1.Speed";
    EXPECT_TRUE(imported);
}

TEST_F(MainPlc, TogglingBetweenSimulationAndTheProgrammedPlc) {
    // Nothing programmed: the toggle to PLC is refused and snaps back to Simulation.
    w->_conn.connect_simulation_mode();
    auto sim = w->_conn.driver;
    ASSERT_TRUE(std::dynamic_pointer_cast<SimulatorDriver>(sim));
    EXPECT_TRUE(w->_shell.btn_sim_toggle->isChecked());
    // The button is checked for Simulation, so the click unchecks it and asks for the PLC. The
    // refusal has to check it again, or the button would show a PLC that is not connected.
    w->_shell.btn_sim_toggle->click();
    EXPECT_EQ(prompts->calls.back(),
              "warning:No PLC Configured:This project has no programmed PLC connection yet.\nUse Connect\u2026 to configure "
              "and connect to a PLC first \u2014 that connection is then remembered here.");
    EXPECT_TRUE(w->_shell.btn_sim_toggle->isChecked());
    EXPECT_EQ(w->_shell.btn_sim_toggle->text(), QString::fromUtf8("\U0001F9EA  Simulation"));
    // The same driver object, not just the same type: the refused toggle did not drop and reopen
    // the simulation.
    EXPECT_EQ(w->_conn.driver, sim) << "the current connection stays";

    // A programmed soft PLC: PLC connects it, Simulation goes back, PLC again reconnects it.
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}, {"imported_file_path", "a.xml"},
                              {"plc_name", "Line"}};
    w->_shell.btn_sim_toggle->click();
    ASSERT_TRUE(std::dynamic_pointer_cast<SoftPlcDriver>(w->_conn.driver));
    EXPECT_FALSE(w->_shell.btn_sim_toggle->isChecked());
    // There are two toggle buttons, and a switch made through either state must show on both.
    EXPECT_FALSE(w->_shell.btn_sim_toggle_overlay->isChecked());
    w->_shell.btn_sim_toggle->click();
    EXPECT_TRUE(std::dynamic_pointer_cast<SimulatorDriver>(w->_conn.driver));
    EXPECT_TRUE(w->_shell.btn_sim_toggle_overlay->isChecked());
    w->_shell.btn_sim_toggle->click();
    EXPECT_TRUE(std::dynamic_pointer_cast<SoftPlcDriver>(w->_conn.driver));
    // A reconnect from the record keeps the texts the dialog shows again.
    EXPECT_EQ(w->_project.plc_connection["plc_name"], "Line");
    EXPECT_EQ(w->_project.plc_connection["imported_file_path"], "a.xml");

    // The connect button disconnects while connected, and asks the dialog otherwise.
    w->_shell.btn_comms->click();
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_EQ(w->_shell.btn_comms->text(), QString::fromUtf8("\u26A1  Connect"));
    w->_shell.btn_comms->click();
    EXPECT_EQ(prompts->calls.back(), "connection_settings");
    EXPECT_EQ(prompts->dialog_saw_connected, std::optional<bool>(false));
}

TEST_F(MainPlc, SimulatorAddsItsTagsOnceAndImportsReplaceByExactName) {
    // "sim:bool:2" is present with a foreign type and address, and "Speed" and "speed" differ only
    // in case. These are the names the connect and the import have to tell apart.
    w->_project.tags = Json::array({plc_tag("sim:bool:2", "INT", "x"), plc_tag("Speed", "INT", "HR:40001"), plc_tag("speed", "INT", "HR:40002")});
    w->_conn.do_connect("simulator", Json{{"imported_tags", Json::array({plc_tag("Speed", "REAL", "HR:40009"), plc_tag("New", "BOOL", "CO:1")})}});
    // A second connect must add nothing: the names below would hold duplicates otherwise.
    w->_conn.do_connect("simulator", Json::object());
    std::vector<std::string> names;
    for (const Json& t : w->_project.tags) names.push_back(t["name"]);
    // Known names keep their places, so the first three stay as they were ordered. The four
    // missing simulator tags follow, and the imported "New", which matched nothing, comes last.
    EXPECT_EQ(names, (std::vector<std::string>{"sim:bool:2", "Speed", "speed", "sim:sine:0:100:10", "sim:sine:0:100:5",
                                               "sim:random:0:100", "sim:bool:5", "New"}));
    // The old record is replaced as a whole and in place: its type changes from INT to BOOL and
    // its address is gone.
    EXPECT_EQ(w->_project.tags[0], (Json{{"name", "sim:bool:2"}, {"data_type", "BOOL"}, {"description", "Bool toggle every 2 s"}}));
    // The import matched "Speed" exactly and brought HR:40009, while "speed" keeps HR:40002.
    EXPECT_EQ(w->_project.tags[1]["plc_address"], "HR:40009");
    EXPECT_EQ(w->_project.tags[2]["plc_address"], "HR:40002");
    EXPECT_EQ(w->published().available_tags(), w->_project.tags);
}

TEST_F(MainPlc, UdtImportSkipsKnownNamesInAnyCaseAndFindsFreeIds) {
    w->_project.logic_udt_defs = Json::array({Json{{"name", "motor"}, {"udt_id", 3}}, Json{{"name", "Valve"}}});
    w->_unsaved = false;
    // "MOTOR" and "Motor" match the existing "motor" and are skipped; the entries with an empty or
    // absent name are skipped too. Pump asks for id 3, which motor holds, and gets 4. Fan asks for
    // 3 as well and gets 5, because 4 has just been used.
    const auto added = w->_conn.register_udt_defs(Json::array({Json{{"name", "MOTOR"}, {"udt_id", 1}}, Json{{"name", "Motor"}},
                                                          Json{{"name", "Pump"}, {"udt_id", 3}}, Json{{"name", ""}},
                                                          Json{{"name", "Fan"}, {"udt_id", 3}}, Json{{"udt_id", 9}}}));
    EXPECT_EQ(added, (std::vector<std::string>{"Pump", "Fan"}));
    ASSERT_EQ(w->_project.logic_udt_defs.size(), 4u);
    EXPECT_EQ(w->_project.logic_udt_defs[2]["udt_id"], 4);
    EXPECT_EQ(w->_project.logic_udt_defs[3]["udt_id"], 5);
    EXPECT_TRUE(w->_unsaved);
    w->_unsaved = false;
    // "pump" matches the Pump added a moment ago. An import that adds nothing must also leave the
    // project unmarked, as the next check shows.
    EXPECT_TRUE(w->_conn.register_udt_defs(Json::array({Json{{"name", "pump"}}})).empty());
    EXPECT_FALSE(w->_unsaved);
}

TEST_F(MainPlc, FailedConnectKeepsTheProgrammedRecordAndAMissingDriverIsReported) {
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    w->_shell.act_edit->setChecked(true);
    // Port 1 on the loopback refuses at once.
    w->_conn.do_connect("modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", 1}});
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_TRUE(prompts->saw_prefix("warning:Connection Failed:Could not connect. Check settings and device.\n\nDetails: "))
        << prompts->calls.back();
    EXPECT_EQ(w->_project.plc_connection["driver_type"], "soft_plc");
    // A setting the driver refuses is a failed connect too, not an error out of the request.
    w->_conn.do_connect("modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", "not a port"}});
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_EQ(prompts->calls.back().rfind("warning:Connection Failed:", 0), 0u) << prompts->calls.back();
    // A type whose driver this build lacks, and one nobody knows.
    use_gated_drivers();
    // The new registry has no "ab_plc" entry, though the type itself is known, and that earns a
    // box of its own. The unknown "fieldbus_x" gives no box at all, so the number of calls stays
    // the same.
    w->_conn.do_connect("ab_plc", Json{{"host", "127.0.0.1"}});
    EXPECT_EQ(prompts->calls.back().rfind("warning:Driver Not Installed:", 0), 0u) << prompts->calls.back();
    const auto boxes = prompts->calls.size();
    w->_conn.do_connect("fieldbus_x", Json::object());
    EXPECT_EQ(prompts->calls.size(), boxes);
    EXPECT_EQ(w->_conn.driver, nullptr);
    EXPECT_EQ(w->_project.plc_connection["driver_type"], "soft_plc");
    // The toggle to PLC reconnects the record that survived.
    w->_shell.btn_sim_toggle->setChecked(true);
    // Checking first makes sure this second call is a change, because a Qt button reports a toggle
    // only when its state really changes.
    w->_shell.btn_sim_toggle->setChecked(false);
    EXPECT_TRUE(std::dynamic_pointer_cast<SoftPlcDriver>(w->_conn.driver));
}

TEST_F(MainPlc, FailedStartUpConnectInTheStudioShowsItsBoxAndKeepsTrying) {
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", 1}}}};
    enter_run();
    // At start-up the connect does not finish within Run entry, so its box is waited for instead
    // of being expected at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts->saw_prefix("warning:Connection Failed:"); }, 5000));
    EXPECT_TRUE(w->_run && w->_run->main_plc_reconnect && w->_run->main_plc_reconnect->running())
        << "the reconnect takes over";
    // A connect outside the start-up shows its box at once and leaves nothing connected.
    const auto boxes = prompts->calls.size();
    // This connect runs within the call: its box is already counted on the next line, with no
    // waiting in between.
    w->_conn.connect_programmed_plc();
    EXPECT_EQ(prompts->calls.size(), boxes + 1);
    EXPECT_EQ(w->_conn.driver, nullptr);
}

// ---- Status reports ---------------------------------------------------------------------------

TEST_F(MainPlc, DropAndRecoveryOfTheMainDriverShowOnTheIndicators) {
    use_gated_drivers();
    auto first = next_gated();
    // Released beforehand, so the initial read returns immediately and does not interfere with the
    // status reports being tested.
    first->release();
    w->_shell.act_edit->setChecked(true);
    w->_conn.do_connect("modbus_tcp", Json{{"host", "127.0.0.1"}});
    ASSERT_EQ(w->_conn.driver, first);
    first->report(false);
    // Waited for rather than checked at once, as the window may take up the report only when it
    // next handles events.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_shell.lbl_comms->text() == QString::fromUtf8("\u25CF Disconnected"); }, 2000));
    EXPECT_EQ(w->statusBar()->currentMessage(), QString::fromUtf8("PLC connection lost \u2014 showing last known values"));
    EXPECT_EQ(w->_conn.driver, first) << "the driver keeps polling";
    EXPECT_TRUE(w->_shell.act_connect->isEnabled());
    first->report(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_shell.lbl_comms->text() == QString::fromUtf8("\u25CF Connected"); }, 2000));
    EXPECT_EQ(w->statusBar()->currentMessage(), "PLC connection restored");
    EXPECT_FALSE(w->_shell.act_connect->isEnabled());

    // A replaced driver's late report changes nothing.
    auto second = next_gated();
    second->release();
    w->_conn.do_connect("modbus_tcp", Json{{"host", "127.0.0.1"}});
    ASSERT_EQ(w->_conn.driver, second);
    // The new link is open, but its PLC has not answered yet: the badge does not say Connected.
    const QString shown = w->_shell.lbl_comms->text();
    // `second` never reported a link, and report(true) is what marks a gated driver as having
    // answered. An open connection alone must not read as Connected.
    EXPECT_EQ(shown, QString::fromUtf8("\u25D0 No reply from the PLC"));
    w->statusBar()->clearMessage();
    // Comes from the driver that was replaced. The message was cleared just before, so any text in
    // the status bar after the wait would have come from this report.
    first->report(false);
    QTest::qWait(50);
    EXPECT_EQ(w->_shell.lbl_comms->text(), shown);
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty());
}

// ---- Main PLC initial read ----------------------------------------------------------------------

TEST_F(MainPlc, InitialReadSeedsOnceAndPollingWaitsForIt) {
    use_gated_drivers();
    // Six tags, but only D10, D11 and D12 are to be read from the main PLC: Flag takes its value
    // from a bit of Word, Mem is internal, and Dev belongs to a device.
    w->_project.tags = Json::array({plc_tag("Word", "INT", "D10"), plc_tag("Flag", "BOOL", "", Json{{"bit_of_tag", "Word"}, {"bit_index", 2}}),
                                      plc_tag("Other", "INT", "D11"), plc_tag("Missing", "INT", "D12", Json{{"initial_value", "9"}}),
                                      plc_tag("Mem", "INT", "", Json{{"internal", true}}),
                                      plc_tag("Dev", "INT", "D1", Json{{"device_id", "d1"}})});
    place(*w, 10, 10)->tag_name = "Other";
    std::vector<std::string> handshakes;
    // Notes which pass reported and what "Other" held at that moment. This shows the order of the
    // steps and also whether the cache had been filled by then.
    w->_conn.push_data_log_handshake_tags_hook = [&](bool main) {
        handshakes.push_back(std::string(main ? "main" : "devices") + ":" + cached("Other").dump());
    };
    w->_data.run_all_transfers_once_hook = [&] { handshakes.push_back("transfers"); };
    auto d = next_gated();
    // D12 is left out on purpose, as an address the read did not deliver.
    d->answer = Json{{"D10", 4}, {"D11", 77}};
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}}}};
    // enter_run() is not used here, because the state right after entry, with the read still held,
    // is what has to be examined first.
    w->_shell.act_edit->setChecked(true);
    ProbeWidget* probe = run_probe();
    ASSERT_TRUE(probe);
    ASSERT_EQ(w->_conn.driver, d);
    EXPECT_EQ(w->_conn.plc_initial_read_driver, d);
    EXPECT_EQ(cached("Missing"), Json(9)) << "start value seeded into the cache";
    EXPECT_TRUE(d->written.empty()) << "a real PLC is never written with start values";
    QTest::qWait(30);
    EXPECT_EQ(d->starts(), 0) << "no polling while the read runs";
    EXPECT_EQ(std::count(handshakes.begin(), handshakes.end(), std::string("transfers")), 0);
    // A scan tick during the read must leave the STARTUP routine pending, or the routine would
    // work on start values instead of the PLC's.
    w->_scan.on_tick();
    EXPECT_TRUE(w->_run->logic_startup_pending) << "STARTUP held while the read runs";
    // The device pass subscribes the screen's tags when it ends; it ends first here, so polling
    // starts once, when the read is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));

    d->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.plc_initial_read_driver == nullptr; }, 3000));
    EXPECT_EQ(d->asked, (std::vector<std::string>{"D10", "D11", "D12"})) << "one read per distinct address";
    EXPECT_EQ(cached("Word"), Json(4));
    // Word is 4, binary 100, so its bit 2 is set and Flag becomes true without a read of its own.
    EXPECT_EQ(cached("Flag"), Json(true));
    EXPECT_EQ(cached("Other"), Json(77));
    ASSERT_FALSE(probe->values.empty());
    EXPECT_EQ(probe->values.back(), Json(77));
    EXPECT_EQ(cached("Missing"), Json(9)) << "an address that was not read keeps its start value";
    EXPECT_EQ(d->starts(), 1);
    // The device pass ended while "Other" still had no value. The main PLC's report came with 77
    // already in the cache, and the transfers ran once, after both.
    EXPECT_EQ(handshakes, (std::vector<std::string>{"devices:null", "main:77", "transfers"}));
    w->_scan.on_tick();
    EXPECT_FALSE(w->_run->logic_startup_pending);
}

TEST_F(MainPlc, ReadOfAReplacedOrDisconnectedDriverIsDropped) {
    use_gated_drivers();
    w->_project.tags = Json::array({plc_tag("X", "INT", "D1")});
    w->_shell.act_edit->setChecked(true);
    auto first = next_gated();
    first->answer = Json{{"D1", 1}};
    auto second = next_gated();
    second->answer = Json{{"D1", 2}};
    w->_conn.do_connect("modbus_tcp", Json::object());
    // Replaces the first driver while its read is still held, so two reads are open at the same
    // time.
    w->_conn.do_connect("modbus_tcp", Json::object());
    ASSERT_EQ(w->_conn.driver, second);
    EXPECT_TRUE(first->disconnected);
    // The newer driver finishes first and sets X to 2. When the older read ends after it with 1,
    // its result must be thrown away, or X would fall back to a value from a closed connection.
    second->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("X") == Json(2); }, 3000));
    first->release();
    // There is nothing to wait for when nothing should happen, so the test gives the late result
    // 100 ms to do harm.
    QTest::qWait(100);
    EXPECT_EQ(cached("X"), Json(2));
    EXPECT_EQ(first->starts(), 0);

    auto third = next_gated();
    third->answer = Json{{"D1", 3}};
    w->_conn.do_connect("modbus_tcp", Json::object());
    // Here no other driver takes over: after a plain disconnect, too, the late answer 3 must
    // neither reach X nor start polling.
    w->_conn.on_disconnect();
    third->release();
    QTest::qWait(100);
    EXPECT_EQ(cached("X"), Json(2));
    EXPECT_EQ(third->starts(), 0);
}

TEST_F(MainPlc, ReadThatThrowsStillStartsPolling) {
    use_gated_drivers();
    w->_project.tags = Json::array({plc_tag("X", "INT", "D1")});
    place(*w, 10, 10)->tag_name = "X";
    enter_run();
    int transfers = 0;
    // Set only after Run entry is complete, so the count covers just the connect that follows.
    w->_data.run_all_transfers_once_hook = [&] { ++transfers; };
    auto d = next_gated();
    d->throw_text = "link dropped";
    w->_conn.do_connect("modbus_tcp", Json::object());
    d->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.plc_initial_read_driver == nullptr; }, 3000));
    // A failed read must still end in the same way as a good one. Otherwise the PLC would never be
    // polled and the transfers would wait for good.
    EXPECT_EQ(d->starts(), 1);
    EXPECT_EQ(transfers, 1);
}

TEST_F(MainPlc, InMemoryDriversNeedNoReadAndSettleAtConnect) {
    int transfers = 0;
    w->_data.run_all_transfers_once_hook = [&] { ++transfers; };
    for (const char* type : {"simulator", "soft_plc"}) {
        w->_conn.do_connect(type, Json::object());
        ASSERT_TRUE(w->_conn.driver) << type;
        EXPECT_EQ(w->_conn.plc_initial_read_driver, nullptr) << type;
    }
    // One run for each connect, read without any waiting, so both ran inside do_connect().
    EXPECT_EQ(transfers, 2);
}

// ---- Against pymodbus on 127.0.0.1 ----------------------------------------------------------------

TEST_F(MainPlc, ModbusMainPlcSeedsScreenAndStartupBeforePollingAndTakesOperatorWrites) {
    PymodbusTcpPeer peer;
    // Input register 30006 holds 1005 on the peer; the start value 7 is what a premature scan sees.
    w->_project.tags = Json::array({plc_tag("Level", "INT", "IR:30006", Json{{"initial_value", "7"}}),
                                      plc_tag("Cmd", "INT", "HR:40003"), plc_tag("Seen", "INT", "", Json{{"internal", true}})});
    // The routine copies Level to Seen, and so Seen keeps the value Level had when STARTUP ran. It
    // would be 7 after a run that came too early and is 1005 after one that waited for the read.
    w->_project.logic_routines = Json::array({Json{{"routine_id", 1},
                                           {"name", "Boot"},
                                           {"enabled", true},
                                           {"is_main", false},
                                           {"system_role", "startup"},
                                           {"source", "VAR_INPUT L : INT; END_VAR VAR_OUTPUT S : INT; END_VAR\nS := L;"},
                                           {"var_bindings", Json{{"L", "Level"}, {"S", "Seen"}}}}});
    place(*w, 10, 10)->tag_name = "Level";
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    w->_shell.act_edit->setChecked(true);
    ProbeWidget* probe = run_probe();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver)) << (prompts->calls.empty() ? "" : prompts->calls.back());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->_shell.lbl_comms->text() == QString::fromUtf8("\u25CF Connected"); }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_run->logic_startup_pending; }, 10000));
    EXPECT_EQ(cached("Seen"), Json(1005)) << "STARTUP ran on the PLC's value, not the start value";
    ASSERT_FALSE(probe->values.empty());
    EXPECT_EQ(probe->values.back(), Json(1005));
    EXPECT_TRUE(w->_conn.driver->poll_thread_alive());

    w->_on_widget_write("Cmd", Json(42));
    // A second client of its own reads the register back, so the check does not rely on what the
    // window believes it wrote.
    ModbusDriver check;
    ASSERT_TRUE(check.connect(Json{{"host", "127.0.0.1"}, {"port", peer.port()}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return check.read_tag("HR:40003") == std::optional<Json>(Json(42)); }, 3000));
    check.disconnect();
}

TEST_F(MainPlc, ABDriverLogixMainPlcConnectsReadsOnceThenPollsAndTakesWrites) {
    CipSimulator plc;
    plc.set_dint("Count", 41);
    plc.set_dint("Cmd", 0);
    w->_project.tags = Json::array({plc_tag("Count", "DINT", "Count"), plc_tag("Cmd", "DINT", "Cmd")});
    place(*w, 10, 10)->tag_name = "Count";
    enter_run();
    // The simulator listens on a port of its own, which is passed as part of the host text.
    w->_conn.do_connect("ab_plc", Json{{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}});
    ASSERT_TRUE(std::dynamic_pointer_cast<ABDriver>(w->_conn.driver)) << (prompts->calls.empty() ? "" : prompts->calls.back());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->_shell.lbl_comms->text() == QString::fromUtf8("\u25CF Connected"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Count") == Json(41); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.driver->poll_thread_alive(); }, 5000)) << "polling follows the read";
    // The first request after the clock probe is the one-shot read, then the poll cycles.
    const auto routed = plc.routed();
    // Stops the test here if there are fewer than two requests, since the next lines index into
    // the list.
    ASSERT_GE(routed.size(), 2u);
    EXPECT_EQ(routed[0].service, 0x03);
    EXPECT_EQ(routed[1].service, 0x0A);
    plc.set_dint("Count", 42);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cached("Count") == Json(42); }, 5000));
    w->_on_widget_write("Cmd", Json(7));
    // The write only joins a queue when the widget makes it, so the simulator must not be looked
    // at before the queue is done.
    ASSERT_TRUE(w->_tag_io.router->wait_for_writes(std::chrono::seconds(5)));
    EXPECT_EQ(plc.dint_value("Cmd"), 7) << "the queued write reaches the PLC";
    EXPECT_EQ(w->_project.plc_connection["driver_type"], "ab_plc");
}

TEST_F(MainPlc, DevicesWithAOneShotReadAreReadBeforePollingAndModbusDevicesAreOnlyPolled) {
    PymodbusTcpPeer peer;
    McSimulator mc;
    mc.set_word(McSimulator::D, 100, 321);
    // Three cases in one project: "m1" has a one-shot read, "b1" is only polled, and "off" is
    // disabled and points to a port that would refuse, so any attempt to connect it would show as
    // a failure.
    w->_project.device_io_modules = Json::array(
        {Json{{"device_id", "m1"}, {"name", "Press"}, {"protocol", "mitsubishi"},
              {"connection", Json{{"host", "127.0.0.1"}, {"port", mc.port()}, {"series", "iQ-R (3E)"}}}},
         Json{{"device_id", "b1"}, {"name", "Pumps"}, {"protocol", "modbus_tcp"},
              {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}},
         Json{{"device_id", "off"}, {"name", "Spare"}, {"protocol", "mitsubishi"}, {"enabled", false},
              {"connection", Json{{"host", "127.0.0.1"}, {"port", 1}}}}});
    w->_project.tags = Json::array({plc_tag("Count", "INT", "D100", Json{{"device_id", "m1"}}),
                                      plc_tag("Count2", "INT", "D100", Json{{"device_id", "m1"}}),
                                      plc_tag("Flow", "INT", "IR:30011", Json{{"device_id", "b1"}}),
                                      plc_tag("SpareWord", "INT", "D1", Json{{"device_id", "off"}})});
    // Empty optionals tell a hook that never ran apart from one that ran and found no value, which
    // would be stored as a null Json.
    std::optional<Json> count_at_finish, flow_at_finish;
    w->_sync_device_connection_tags_hook = [&] {
        count_at_finish = cached("Count2");
        flow_at_finish = cached("Flow");
    };
    enter_run();
    EXPECT_EQ(count_at_finish, std::optional<Json>(Json(321))) << "read once, before the finish started polling";
    EXPECT_EQ(flow_at_finish, std::optional<Json>(Json())) << "a Modbus device has no one-shot read";
    EXPECT_EQ(cached("Count"), Json(321));
    EXPECT_FALSE(w->statusBar()->currentMessage().startsWith("Data Exchange")) << "a disabled device is no failure";
    // The peer's input registers count up with the address: 30006 holds 1005, so 30011, five
    // further on, holds 1010.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cached("Flow") == Json(1010); }, 5000)) << "polling delivers the rest";
}

// The function codes a request log of the pymodbus peer holds, in order.
std::vector<int> logged_function_codes(const std::filesystem::path& log) {
    std::vector<int> codes;
    std::ifstream in(log);
    std::string word;
    int code = 0;
    while (in >> word) {
        // After the word FC the next token is read as the code. If it is no number the stream
        // fails and the loop ends with the codes found so far. A log that cannot be opened gives
        // an empty list, which the caller checks for.
        if (word == "FC" && in >> code) codes.push_back(code);
    }
    return codes;
}

// A holding register the project only reads: a Data Exchange "Read" row, bound as an in-out of
// Main, STARTUP and SHUTDOWN and sharing its address with a soft-PLC tag, none of them with a
// start value; and a second register the device refuses to read, so its tag never gets a value
// at all. Run entry, ten scans and Run exit send the device nothing but reads, and the register
// keeps its value.
TEST_F(MainPlc, RegistersTheProjectOnlyReadsAreNeverWrittenThroughRunEntryScansAndExit) {
    const std::filesystem::path log = dir.path() / "requests.log";
    PymodbusTcpPeer peer(0, "hr:1", log.string());
    // The address starts at 0 here, so this is the register of the row at offset 0, "Level". The
    // value 50 is what must still be there at the end.
    peer.set("hr", 0, 50);
    const Json device{{"device_id", "d1"},
                      {"name", "Press"},
                      {"protocol", "modbus_tcp"},
                      {"enabled", true},
                      {"poll_interval_ms", 100},
                      {"connection", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}},
                      {"process_bytes", Json::array({Json{{"name", "Level"},
                                                          {"offset", 0},
                                                          {"length", 1},
                                                          {"data_type", "INT"},
                                                          {"register_kind", "Holding Register"},
                                                          {"direction", "Read"}},
                                                     Json{{"name", "Gap"},
                                                          {"offset", 1},
                                                          {"length", 1},
                                                          {"data_type", "INT"},
                                                          {"register_kind", "Holding Register"},
                                                          {"direction", "Read"}}})}};
    // The tags are generated from the device just as a project would get them, so names and
    // addresses are taken from the result and not written out here.
    Json tags = generate_tags_for_module(device, Json::array()).tags;
    ASSERT_EQ(tags.size(), 2u);
    const std::string level = tags[0]["name"].get<std::string>();
    const std::string gap = tags[1]["name"].get<std::string>();
    // Has the same address text as the Level tag but no device id, so it belongs to the soft PLC.
    // A write sent by address alone could mix up the two.
    tags.push_back(plc_tag("Shadow", "INT", tags[0]["plc_address"].get<std::string>().c_str()));
    tags.push_back(plc_tag("Scans", "DINT", "", Json{{"internal", true}}));
    w->_project.tags = tags;
    w->_project.device_io_modules = Json::array({device});
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    w->_project.logic_scan_ms = 50;
    // The routines take the registers as in-outs, which could be written back after a run even
    // though the code never assigns them. Only N changes, once per scan, and so it serves as the
    // scan counter.
    w->_project.logic_routines = Json::array(
        {Json{{"routine_id", 1},
              {"name", "Main"},
              {"enabled", true},
              {"is_main", true},
              {"source", "VAR_IN_OUT L : INT; G : INT; S : INT; END_VAR VAR_OUTPUT N : DINT; END_VAR\nN := N + 1;"},
              {"var_bindings", Json{{"L", level}, {"G", gap}, {"S", "Shadow"}, {"N", "Scans"}}}},
         Json{{"routine_id", 2},
              {"name", "Boot"},
              {"enabled", true},
              {"is_main", false},
              {"system_role", "startup"},
              {"source", "VAR_IN_OUT L : INT; G : INT; END_VAR"},
              {"var_bindings", Json{{"L", level}, {"G", gap}}}},
         Json{{"routine_id", 3},
              {"name", "Stop"},
              {"enabled", true},
              {"is_main", false},
              {"system_role", "shutdown"},
              {"source", "VAR_IN_OUT L : INT; END_VAR VAR last : INT; END_VAR\nlast := L;"},
              {"var_bindings", Json{{"L", level}}}}});
    // Has to exist before Run entry, or it would miss the line the STARTUP routine logs.
    LogCapture log_lines;
    enter_run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached(level) == Json(50); }, 10000)) << cached(level).dump();
    // Gives 0 while the counter has no number yet, so the first reading can be taken at any time.
    const auto scans = [&] { return cached("Scans").is_number() ? cached("Scans").get<int>() : 0; };
    const int start = scans();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans() >= start + 10; }, 10000)) << scans();
    w->_shell.act_edit->setChecked(false);
    // Leaves time for a late write to arrive and be logged before the request log is judged.
    QTest::qWait(300);
    EXPECT_EQ(log_lines.count("velquor.logic", "INFO", "STARTUP routine ran: wrote no bound tags"), 1) << log_lines.text();
    EXPECT_EQ(log_lines.count("velquor.logic", "INFO", "SHUTDOWN routine ran: wrote no bound tags"), 1) << log_lines.text();

    // A separate process reads the register from the peer directly, so neither the window nor its
    // drivers take part in this check.
    PeerProcess reader({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/modbus_read_hr.py",
                        std::to_string(peer.port()), "0"});
    ASSERT_EQ(reader.read_line(std::chrono::seconds(20)), std::optional<std::string>("READY"));
    reader.write_line("wait 50 0");
    EXPECT_EQ(reader.read_line(std::chrono::seconds(10)), std::optional<std::string>("HR 50"));
    // Stopped before its log is read, so no further request is added meanwhile.
    peer.stop();

    const std::vector<int> codes = logged_function_codes(log);
    ASSERT_FALSE(codes.empty()) << "the device was polled";
    // In Modbus the function codes 1 to 4 are the reads of coils, discrete inputs, holding
    // registers and input registers. The codes that write, such as 5, 6, 15 and 16, lie outside
    // this range.
    for (int code : codes) EXPECT_TRUE(code >= 1 && code <= 4) << "function code " << code << " writes";
    EXPECT_EQ(cached(gap), Json()) << "the refused register never had a value";
}

TEST_F(MainPlc, ClosingTheWindowCutsShortTheReadsOfASilentPlcAndDevice) {
    SilentTcpPeer plc, device;
    // Eight initial reads of 2 s each on the main PLC, and a device whose poll waits on its answer.
    Json tags = Json::array({plc_tag("Flow", "INT", "HR:40001", Json{{"device_id", "d1"}})});
    // Each tag has an address of its own, HR:40001 to HR:40008, and a widget on the screen. Left
    // to time out one after the other, the eight reads would take 16 s.
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "T" + std::to_string(i);
        tags.push_back(plc_tag(name.c_str(), "INT", ("HR:4000" + std::to_string(i)).c_str()));
        place(*w, 10, 40 * i)->tag_name = name;
    }
    place(*w, 200, 10)->tag_name = "Flow";
    w->_project.tags = tags;
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Pumps"}, {"protocol", "modbus_tcp"},
                                              {"connection", Json{{"host", "127.0.0.1"}, {"port", device.port()}}}}});
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", plc.port()}}}};
    enter_run();
    ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
    ASSERT_TRUE(w->_device_io->is_connected("d1"));
    QTest::qWait(300);
    // Without a read in progress the fast close below would prove nothing.
    ASSERT_NE(w->_conn.plc_initial_read_driver, nullptr) << "the initial read is still waiting";

    const auto started = std::chrono::steady_clock::now();
    // The window is destroyed here, inside the timed part, and TearDown() then finds a null
    // pointer. The limit of 1 s is shorter than a single 2 s read, so waiting for even one
    // time-out fails the test.
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// ---- The main PLC comes back by itself ----------------------------------------------------------

// The status-bar messages, each once as shown, and a clock for writes.
struct StatusLog {
    std::vector<QString> shown;
    explicit StatusLog(MainWindow& w) {
        QObject::connect(w.statusBar(), &QStatusBar::messageChanged, w.statusBar(), [this](const QString& m) {
            // Qt also reports the clearing of a message, as an empty text, and that is not
            // something shown to the operator.
            if (!m.isEmpty()) shown.push_back(m);
        });
    }
    int count(const char* text) const {
        return static_cast<int>(std::count(shown.begin(), shown.end(), QString::fromUtf8(text)));
    }
    bool any_starting(const char* prefix) const {
        for (const QString& m : shown)
            if (m.startsWith(QString::fromUtf8(prefix))) return true;
        return false;
    }
};

// Compared with the whole status text, so a change of wording in the window has to be repeated
// here, or the counts stay at 0.
const char* const LOST = "PLC connection lost \u2014 showing last known values";
const char* const RESTORED = "PLC connection restored";

// Seconds one operator write takes.
double write_seconds(MainWindow& w, const char* tag, const Json& value) {
    const auto t0 = std::chrono::steady_clock::now();
    w._on_widget_write(QString::fromUtf8(tag), value);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Longer than any write that is sent has to wait, so only a wait on the request time-out breaks it.
constexpr double AT_ONCE_S = 1.0;

// Adds to MainPlc the outage that the recovery tests share. Each of them defines a tag "Cmd" for
// the writes and shows a second tag whose value proves that data is flowing again.
struct MainPlcRecovery : MainPlc {
    bool shows(const char* state) const { return w->_shell.lbl_comms->text() == QString::fromUtf8(state); }
    // Run entry, with the screen showing `shown`; the connect itself runs on the worker.
    void enter_run_showing(const char* shown) {
        place(*w, 10, 10)->tag_name = shown;
        w->_shell.act_edit->setChecked(true);
        // In Runtime mode the helper has to ask for the start-up connect itself, after Run entry.
        if (w->_runtime_mode) w->_conn.auto_connect_on_startup();
        // Seen straight after entry, this text shows that entry did not wait for the connection.
        EXPECT_TRUE(shows("\u25CF Connecting\u2026")) << w->_shell.lbl_comms->text().toStdString();
    }
    // Waits through a lost link and its recovery: a fresh value at the peer must arrive.
    void expect_lost_and_back(StatusLog& status, const std::function<void()>& stop_peer,
                              const std::function<void()>& restart_peer, const std::function<bool()>& fresh_value) {
        // The order matters: the write is timed only after the window shows the loss, because only
        // then must it fail without a time-out. `fresh_value` has to be false before the restart,
        // or the wait for it would pass on the old cached value.
        stop_peer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows("\u25CF Disconnected"); }, 40000)) << "the loss is noticed";
        EXPECT_EQ(status.count(LOST), 1);
        EXPECT_LT(write_seconds(*w, "Cmd", Json(1)), AT_ONCE_S) << "a write to a PLC known down fails at once";
        restart_peer();
        ASSERT_TRUE(QTest::qWaitFor(fresh_value, 40000)) << "values resume by themselves";
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows("\u25CF Connected"); }, 10000));
        // Gives a second loss or recovery message time to appear, so the counts of exactly one
        // mean that the state did not flicker.
        QTest::qWait(300);
        EXPECT_EQ(status.count(LOST), 1);
        EXPECT_EQ(status.count(RESTORED), 1);
    }
};

TEST_F(MainPlcRecovery, ModbusMainPlcRestartedOnTheSamePortComesBack) {
    // A port of its own, kept from other programs while the peer is down.
    const int port = free_loopback_port();
    auto peer = std::make_unique<PymodbusTcpPeer>(port);
    // Index 1 at the peer is the address HR:40002, since holding registers are numbered from
    // 40001. The restarted peer gets 22 instead of 11, so the new value cannot be mistaken for the
    // cached one.
    peer->set("hr", 1, 11);
    w->_project.tags = Json::array({plc_tag("Level", "INT", "HR:40002"), plc_tag("Cmd", "INT", "HR:40003")});
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", port}}}};
    StatusLog status(*w);
    LogCapture log;
    enter_run_showing("Level");
    // Both are needed: the value can arrive by the initial read a little before the badge says
    // Connected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Level") == Json(11) && shows("\u25CF Connected"); }, 10000));
    EXPECT_TRUE(prompts->calls.empty()) << prompts->calls.front();
    const std::string label = "main PLC (modbus_tcp 127.0.0.1:" + std::to_string(port) + "): ";
    // The first connection is no recovery.
    EXPECT_EQ(log.count("velquor.comms", "INFO", label + "connection opened -- reading the PLC and starting polling"), 1)
        << log.text();
    EXPECT_EQ(log.text().find("opened again"), std::string::npos) << log.text();
    expect_lost_and_back(
        status, [&] { peer.reset(); },
        [&] {
            peer = std::make_unique<PymodbusTcpPeer>(port);
            peer->set("hr", 1, 22);
        },
        [&] { return cached("Level") == Json(22); });
    // The way back is logged: by the reconnect worker's new connection, or by the driver, which
    // opens its lost link again at its next poll and may be first.
    EXPECT_TRUE(log.text().find(label + "connection opened again (attempt ") != std::string::npos ||
                log.text().find("main PLC connection restored") != std::string::npos)
        << log.text();
    // Writes go through again.
    w->_on_widget_write("Cmd", Json(42));
    ASSERT_TRUE(w->_tag_io.router->wait_for_writes(std::chrono::seconds(5)));
    // As a client of its own, this driver shows what the peer really holds after the recovery.
    ModbusDriver check;
    ASSERT_TRUE(check.connect(Json{{"host", "127.0.0.1"}, {"port", port}}));
    EXPECT_EQ(check.read_tag("HR:40003"), std::optional<Json>(Json(42)));
}

TEST_F(MainPlcRecovery, SiemensMainPlcRestartedComesBack) {
    S7Server server;
    // S7 stores an INT with its high byte first, so for the INT at byte 0 the low byte is at index
    // 1: the bytes 0 and 7 make 7. After the restart the same byte is set to 9.
    server.with_db1([](auto& db) { db[1] = 7; });
    w->_project.tags = Json::array({plc_tag("Level", "INT", "DB1.0.INT"), plc_tag("Cmd", "INT", "DB1.2.INT")});
    w->_project.plc_connection = Json{{"driver_type", "siemens"},
                              {"kwargs", Json{{"host", "127.0.0.1"}, {"port", server.port()}, {"rack", 0}, {"slot", 1}}}};
    StatusLog status(*w);
    enter_run_showing("Level");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Level") == Json(7) && shows("\u25CF Connected"); }, 10000));
    expect_lost_and_back(
        status, [&] { server.stop(); },
        [&] {
            server.restart();
            server.with_db1([](auto& db) { db[1] = 9; });
        },
        [&] { return cached("Level") == Json(9); });
}

TEST_F(MainPlcRecovery, OpcUaMainPlcRestartedOnTheSamePortComesBack) {
    std::string url;
    // The call fills in `url` with the endpoint the peer opened; the project's connection is built
    // from it below.
    auto peer = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
    // The endpoint names the port it got ("opc.tcp://127.0.0.1:PORT..."); the restart takes it again.
    const std::string after_host = url.substr(url.rfind(':') + 1);
    const int port = std::stoi(after_host);
    w->_project.tags = Json::array({plc_tag("Level", "INT", "ns=1;s=Int16"), plc_tag("Cmd", "INT", "ns=1;s=Int32")});
    w->_project.plc_connection = Json{{"driver_type", "opcua"}, {"kwargs", Json{{"url", url}}}};
    StatusLog status(*w);
    enter_run_showing("Level");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Level") == Json(-12) && shows("\u25CF Connected"); }, 15000));
    expect_lost_and_back(
        status,
        [&] {
            peer.reset();
            // What the screens show while it is gone; the restarted server's value replaces it.
            w->_set_cached_tag_value("Level", Json(999));
        },
        [&] {
            peer = std::make_unique<NodePeer>("opcua_driver_server.js", std::vector<std::string>{std::to_string(port), "{pki}"});
            // Waits until the new server is ready, so the time allowed for the recovery is not
            // spent on its start.
            peer->wait_ready();
        },
        [&] { return cached("Level") == Json(-12); });
}

TEST_F(MainPlcRecovery, UnattendedRuntimeWaitsForAPlcThatStartsLater) {
    const int port = free_loopback_port();
    w->_runtime_mode = true;
    w->_project.tags = Json::array({plc_tag("Level", "INT", "HR:40002"), plc_tag("Cmd", "INT", "HR:40003")});
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", port}}}};
    StatusLog status(*w);
    LogCapture log;
    enter_run_showing("Level");
    // Nothing listens on the port yet. In Runtime mode the failure goes to the status bar, while
    // the studio shows a box that somebody has to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.any_starting("Could not connect."); }, 10000));
    EXPECT_FALSE(prompts->saw_prefix("warning:")) << "no box waits for an operator";
    EXPECT_NE(log.text().find("main PLC connect failed"), std::string::npos);
    EXPECT_TRUE(w->_conn.driver) << "the reconnect holds the programmed driver";
    EXPECT_LT(write_seconds(*w, "Cmd", Json(3)), AT_ONCE_S);
    w->_scan.on_tick();
    EXPECT_FALSE(w->_conn.plc_initial_read_driver) << "STARTUP does not wait for a PLC that is not there";

    // Leaves the PLC away long enough for the reconnect to try and fail, so its attempts are in
    // the log before the peer appears.
    QTest::qWait(5000);
    PymodbusTcpPeer peer(port);
    peer.set("hr", 1, 33);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Level") == Json(33); }, 20000));
    // The first poll cycle that answers reports the link back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows("\u25CF Connected"); }, 5000));
    EXPECT_EQ(status.count(RESTORED), 1);
    const std::string label = "main PLC (modbus_tcp 127.0.0.1:" + std::to_string(port) + "): ";
    EXPECT_NE(log.text().find(label + "reconnect attempt"), std::string::npos);
    // It had never been open: the attempt that opens it is its first connection.
    EXPECT_NE(log.text().find(label + "connection opened (attempt "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("opened again"), std::string::npos) << log.text();
    EXPECT_FALSE(prompts->saw_prefix("warning:"));
}

TEST_F(MainPlcRecovery, AWriteToASilentPlcReturnsAtOnceOnceItIsKnownDown) {
    SilentTcpPeer plc;
    w->_project.tags = Json::array({plc_tag("Level", "INT", "HR:40002"), plc_tag("Cmd", "INT", "HR:40003")});
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", plc.port()}}}};
    StatusLog status(*w);
    enter_run_showing("Level");
    // The silent peer accepts the connection but does not answer, so the loss shows only through
    // requests that time out, and the limit is correspondingly long.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.count(LOST) == 1; }, 60000));
    for (int i = 0; i < 3; ++i) EXPECT_LT(write_seconds(*w, "Cmd", Json(i)), AT_ONCE_S) << i;
    // Refused, not taken for written: nothing shows a value the PLC never got, and the operator is told.
    EXPECT_EQ(cached("Cmd"), Json()) << "no reader shows what was written";
    // The last of the three writes carried 2, so that is the value the message must name.
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith("Write to \"Cmd\" (value 2) refused: the link to the PLC is down"))
        << w->statusBar()->currentMessage().toStdString();
}

// The poll of the main PLC answers again (its link reopened) while a reconnect attempt is still
// opening a link of its own, which replaces the poll's: that attempt has to resume the polling. Were
// it stopped outright, it would close its link and leave the PLC shown up with no link and nothing
// polling, every write of the tag then answered taken without reaching the controller.
TEST_F(MainPlcRecovery, ThePollBackDuringAReconnectAttemptLeavesThePlcPolledAndEachWriteAnsweredByIt) {
    CipSimulator plc;
    plc.set_dint("Count", 41);
    plc.set_dint("Cmd", 11);
    w->_project.tags = Json::array({plc_tag("Count", "DINT", "Count"), plc_tag("Cmd", "DINT", "Cmd")});
    w->_project.plc_connection =
        Json{{"driver_type", "ab_plc"}, {"kwargs", Json{{"host", "127.0.0.1:" + std::to_string(plc.port())}, {"slot", 0}}}};
    LogCapture log;
    enter_run_showing("Count");
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached("Count") == Json(41) && shows("\u25CF Connected"); }, 10000));
    // Kept to check at the end that the recovery used the same driver object and did not put a new
    // one in its place.
    const std::shared_ptr<BaseDriver> driver = w->_conn.driver;
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver->poll_thread_alive(); }, 5000));
    // The first connection's thread has ended: the attempt below is a recovery's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_run->main_plc_reconnect || !w->_run->main_plc_reconnect->running(); }, 5000));

    // A slow controller, so that the attempt is still opening when the poll's answer is heard.
    plc.answer_slowly(300);
    // Counted before the attempt starts, so a higher number means that the attempt has reached the
    // controller and is in the middle of opening its link.
    const int accepted = plc.connections_accepted();
    w->_conn.start_main_plc_reconnect(driver);  // as a loss the poll reported starts it
    ASSERT_TRUE(QTest::qWaitFor([&] { return plc.connections_accepted() > accepted; }, 10000)) << log.text();
    // Called by hand at exactly that moment, because the overlap would come about only by chance
    // if it were left to the real poll.
    w->_conn.on_driver_connection_changed(true);  // the poll's own recovery, heard meanwhile
    plc.answer_slowly(0);
    // The reconnect may have been removed or may merely have stopped; either one means that the
    // attempt is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_run->main_plc_reconnect || !w->_run->main_plc_reconnect->running(); }, 10000));
    EXPECT_NE(log.text().find("connection opened again (attempt 1)"), std::string::npos) << log.text();
    EXPECT_EQ(w->_conn.driver, driver);

    // Polled again on the attempt's link: the controller's new value reaches the tag.
    plc.set_dint("Count", 42);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cached("Count") == Json(42); }, 10000)) << "nothing polls the PLC";

    // Every write is answered with what the controller made of it, seen at the controller too.
    struct Row {
        const char* what;
        bool refuse, ignore;
        int value;
        WriteAnswer::Kind answer;
        std::int32_t held;
    };
    // The order counts, because each row starts from what the one before left. Cmd begins at 11
    // and is still 11 after the refused 6 and the unanswered 5; only the last write changes it, to
    // 7.
    const Row rows[] = {
        {"refused", true, false, 6, WriteAnswer::Kind::Refused, 11},
        {"left unanswered", false, true, 5, WriteAnswer::Kind::NotConfirmed, 11},
        {"taken", false, false, 7, WriteAnswer::Kind::Taken, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        plc.refuse_writes = row.refuse;
        plc.ignore_writes = row.ignore;
        // New for each row, so an answer to an earlier write cannot satisfy the wait for this one.
        std::optional<WriteAnswer> answer;
        w->_tag_io.router->on_external_write(ExternalWriter::LabelBridge, "Cmd", Json(row.value),
                                             [&](const WriteAnswer& a) { answer = a; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000));
        // Cast to int so that a failing check prints the two kinds as numbers.
        EXPECT_EQ(static_cast<int>(answer->kind), static_cast<int>(row.answer)) << answer->why;
        EXPECT_EQ(plc.dint_value("Cmd"), row.held);
        // A write the controller left unanswered leaves its link in doubt: the next waits for the poll.
        if (row.ignore) {
            // Cleared before the wait, so the controller treats requests normally again while the
            // link recovers.
            plc.ignore_writes = false;
            ASSERT_TRUE(QTest::qWaitFor([&] { return shows("\u25CF Connected") && driver->poll_thread_alive(); }, 20000));
        }
    }
}

}  // namespace
}  // namespace velquor::test
