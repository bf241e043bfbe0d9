// Writes that do not take, in Run mode against a real PLC: pymodbus on 127.0.0.1 holds SP in
// holding register 0, a combo box on the screen shows it, the OPC UA server exposes it to
// node-opcua's client and the web viewer follows it (through a recording double of its seam).
// With the PLC gone, a client's write is answered Bad_NotConnected and an operator's pick is
// refused at once; with a PLC that answers every write of SP with an exception, both writes are
// sent and fail. In either case no reader is left with the written value, and the operator is told.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "comms/device_io_manager.h"
#include "core/text_budget.h"
#include "comms/drivers/modbus_driver.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "hmi/main_window/tag_io.h"
#include "hmi/widgets/combo_box.h"
#include "label_engine/label_errors.h"
#include "label_engine/plc/hmi.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_tcp_device.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "session/tags/tag_server_seams.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace velquor::test {
namespace {

// What the web viewer was handed, tag by tag.
struct ViewerUpdates {
    std::vector<std::pair<std::string, Json>> seen;
    // The viewer fails to start, as with its port taken.
    bool refuse_start = false;
    bool holds(const std::string& tag, const Json& value) const {
        return std::find(seen.begin(), seen.end(), std::pair<std::string, Json>{tag, value}) != seen.end();
    }
};

class RecordingViewer : public TagWebViewer {
public:
    explicit RecordingViewer(std::shared_ptr<ViewerUpdates> u) : _u(std::move(u)) {}
    bool start(const Json& values, int, const std::string&, const Json&) override {
        if (_u->refuse_start) return false;
        for (const auto& [k, v] : values.items()) _u->seen.emplace_back(k, v);
        return true;
    }
    void stop() override {}
    std::string last_error() const override { return _u->refuse_start ? "address already in use" : ""; }
    void update(const std::string& tag, const Json& value) override { _u->seen.emplace_back(tag, value); }

private:
    std::shared_ptr<ViewerUpdates> _u;
};

// The studio in Run mode with a combo box of the four default entries (values 0 to 3) on SP,
// polled from the peer, exposed over OPC UA and mirrored to the web viewer.
struct WriteNotTaken : IsolatedSettings {
    static void SetUpTestSuite() { client_.start(); }
    static void TearDownTestSuite() { client_.stop(); }

    explicit WriteNotTaken(const std::string& refuse_writes = "") : peer(0, "", "", refuse_writes) {}

    PymodbusTcpPeer peer;
    std::shared_ptr<ViewerUpdates> viewer = std::make_shared<ViewerUpdates>();
    std::unique_ptr<MainWindow> w;
    QComboBox* list = nullptr;
    int port = 0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        set_tag_web_viewer_factory([u = viewer] { return std::make_unique<RecordingViewer>(u); });
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_tag_servers.listen_host = "127.0.0.1";
        // The client's answer waits for the window to route its write to the PLC.
        client_->idle = [] { QApplication::processEvents(); };
        port = static_cast<int>(free_loopback_port());
        w->_project.tags = Json::array({Json{{"name", "SP"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}}});
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
        w->_project.opcua_server_config = Json{{"enabled", true}, {"port", port}, {"tags", Json::array({"SP"})}};
        w->_project.web_viewer_config = Json{{"enabled", true}, {"port", 0}};
        w->_tag_io.opcua_exposed_tag_set = Json::array({"SP"});
        w->_tag_io.sync_opcua_exposed_tags();
        w->_project.screens = Json::array({Json{
            {"screen_id", 1},
            {"name", "S1"},
            {"canvas", Json{{"widgets", Json::array({Json{{"type", "ComboBoxWidget"}, {"widget_id", "c1"}, {"x", 20},
                                                          {"y", 20}, {"w", 240}, {"h", 60}, {"tag_name", "SP"}}})}}}}});
        w->_refresh_shell_panels();
        w->_current_screen = 0;
        w->_load_screen();
        w->show();
    }
    void TearDown() override {
        client_->call({{"op", "disconnect"}});
        client_->idle = nullptr;
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        set_tag_web_viewer_factory({});
        IsolatedSettings::TearDown();
    }

    // Run mode with SP = 2 shown by the combo box and read by the OPC UA client.
    void enter_run_with_sp_2() {
        peer.set("hr", 0, 2);
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver));
        ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
        auto* combo = dynamic_cast<ComboBoxWidget*>(w->_canvas->_widgets[0]);
        ASSERT_NE(combo, nullptr);
        list = combo->_combo;
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->currentText() == "List Item 3"; }, 10000))
            << "the poll shows SP = 2; shown: " << list->currentText().toStdString();
        ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
        ASSERT_TRUE(client_->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"}})
                        .value("ok", false));
        ASSERT_TRUE(node_reads(2));
    }
    // The operator steps one entry down in the opened list (value 3) and confirms it.
    void operator_picks_the_next_entry() {
        auto* combo = dynamic_cast<ComboBoxWidget*>(w->_canvas->_widgets[0]);
        combo->_show_popup();
        QApplication::processEvents();
        QTest::keyClick(list->view(), Qt::Key_Down);
        QTest::keyClick(list->view(), Qt::Key_Return);
    }
    Json client_write(int value) {
        return client_->call({{"op", "write"}, {"nodeId", "ns=2;s=SP"}, {"dataType", "Int64"}, {"value", value}})["statusCode"];
    }
    // The OPC UA node reads `value`, letting the window run in between.
    bool node_reads(int value) {
        for (int i = 0; i < 150; ++i) {
            const Json r = client_->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=SP"})}});
            if (r.value("ok", false) && r["values"][0]["value"] == value) return true;
            QTest::qWait(20);
        }
        return false;
    }

    static inline SuiteNodeClient client_;
};

TEST_F(WriteNotTaken, WithThePlcGoneAClientWriteIsNotConnectedAndAnOperatorPickIsRefusedAtOnce) {
    enter_run_with_sp_2();
    LogCapture log;
    peer.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.driver->is_connected(); }, 10000))
        << "a closed link is shown down within a poll";

    EXPECT_EQ(client_write(3), "BadNotConnected");
    EXPECT_TRUE(node_reads(2)) << "the node keeps the PLC's last value";

    operator_picks_the_next_entry();
    QApplication::processEvents();
    EXPECT_EQ(list->currentText(), "List Item 3") << "the pick gives way to the PLC's last value at once";
    EXPECT_EQ(w->_tag_value_cache.at("SP"), Json(2));
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(
        "Write to \"SP\" (value 3) refused: the link to the PLC is down"))
        << w->statusBar()->currentMessage().toStdString();
    // And it stays so: nothing on its way brings the written value later.
    QTest::qWait(1000);
    EXPECT_EQ(list->currentText(), "List Item 3");
    EXPECT_TRUE(node_reads(2));
    EXPECT_FALSE(viewer->holds("SP", 3));
    const std::string text = log.text();
    EXPECT_NE(text.find("client write of 3 to 'SP' refused: the link to the PLC is down"), std::string::npos) << text;
    EXPECT_NE(text.find("Write to \"SP\" (value 3) refused: the link to the PLC is down -- not written."), std::string::npos)
        << text;
}

// Run mode has no status bar: its overlay says that a write did not take for as long as the
// status bar does, the latest write in place of the one before, while a server's failure stays.
TEST_F(WriteNotTaken, RunModesOverlaySaysForAWhileThatAWriteDidNotTakeAndKeepsAServerFailure) {
    viewer->refuse_start = true;
    enter_run_with_sp_2();
    QWidget* overlay = w->_shell.comms_overlay;
    QLabel* lasting = w->_shell.lbl_run_notice;
    QLabel* passing = w->_shell.lbl_run_passing_notice;
    ASSERT_TRUE(overlay && lasting && passing);
    // Port 0 in the settings is the viewer's default port.
    const QString server_line = QString::fromUtf8("\u26A0 Web Viewer failed to start (port %1): address already in use")
                                    .arg(velquor::TagServers::DEFAULT_WEB_VIEWER_PORT);
    ASSERT_EQ(lasting->text().toStdString(), server_line.toStdString());
    EXPECT_FALSE(passing->isVisibleTo(overlay)) << "no write has failed yet";

    peer.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.driver->is_connected(); }, 10000));
    operator_picks_the_next_entry();
    QApplication::processEvents();
    EXPECT_TRUE(passing->isVisibleTo(w.get()));
    EXPECT_TRUE(passing->text().startsWith(
        QString::fromUtf8("\u26A0 Write to \"SP\" (value 3) refused: the link to the PLC is down")))
        << passing->text().toStdString();
    EXPECT_EQ(passing->text().mid(2), w->statusBar()->currentMessage()) << "the status bar says it too";

    // A write that was sent and had no answer, as the PLC's writer reports it.
    TagWriteResult unanswered;
    unanswered.kind = TagWriteResult::Kind::Failed;
    unanswered.tag = unanswered.source = "SP";
    unanswered.value = 1;
    unanswered.from_operator = true;
    unanswered.error = "write HR:40001: no answer within 2 s: the device may have taken it";
    w->_tag_io.router->on_write_result(unanswered);
    EXPECT_EQ(passing->text(), QString::fromUtf8("\u26A0 Write to \"SP\" (value 1) not confirmed: write HR:40001: no answer "
                                                 "within 2 s: the device may have taken it; the control follows the next poll."))
        << "the newer notice takes the place of the older";
    EXPECT_TRUE(passing->isVisibleTo(w.get()));
    EXPECT_EQ(lasting->text(), server_line);
    EXPECT_TRUE(overlay->rect().contains(passing->geometry())) << "the overlay grew to hold it";
    EXPECT_GE(passing->height(), passing->heightForWidth(passing->width())) << "its wrapped lines are not cut off";
    EXPECT_TRUE(w->rect().contains(overlay->geometry()))
        << "and stays on the window: " << overlay->geometry().x() << "," << overlay->geometry().width() << " in " << w->width();

    QTest::qWait(TagIO::WRITE_NOT_TAKEN_MS - 2000);
    EXPECT_TRUE(passing->isVisibleTo(overlay)) << "still said";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !passing->isVisibleTo(overlay); }, 4000)) << "gone after its time";
    EXPECT_TRUE(passing->text().isEmpty());
    EXPECT_TRUE(lasting->isVisibleTo(w.get()));
    EXPECT_EQ(lasting->text(), server_line) << "the server's failure stays";
}

// A Data Exchange device on a second pymodbus peer holds Out in holding register 0: with that
// peer gone, the device's writes are refused at once from each entry (an OPC UA client, the
// operator's write slot, the logic's write), while the main PLC's go on.
TEST_F(WriteNotTaken, ADataExchangeDeviceThatIsGoneTakesNoWriteFromAnyEntry) {
    PymodbusTcpPeer device;
    device.set("hr", 0, 4);
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Pumps"}, {"protocol", "modbus_tcp"},
                                                      {"poll_interval_ms", 100},
                                                      {"connection", Json{{"host", "127.0.0.1"}, {"port", device.port()}}}}});
    w->_project.tags.push_back(Json{{"name", "Out"}, {"data_type", "INT"}, {"plc_address", "HR:40001"}, {"device_id", "d1"}});
    w->_project.opcua_server_config["tags"] = Json::array({"SP", "Out"});
    w->_tag_io.opcua_exposed_tag_set = Json::array({"SP", "Out"});
    w->_tag_io.sync_opcua_exposed_tags();
    enter_run_with_sp_2();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Out") && w->_tag_value_cache.at("Out") == Json(4); },
                                10000))
        << "the device's poll brings Out = 4";
    LogCapture log;
    device.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_device_io->is_actually_connected("d1"); }, 10000));

    EXPECT_EQ(client_->call({{"op", "write"}, {"nodeId", "ns=2;s=Out"}, {"dataType", "Int64"}, {"value", 8}})["statusCode"],
              "BadNotConnected");
    w->_on_widget_write("Out", Json(9));
    w->_tag_io.router->logic_write_tag("Out", Json(10));
    QApplication::processEvents();
    EXPECT_EQ(w->_tag_value_cache.at("Out"), Json(4));
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(
        "Write to \"Out\" (value 9) refused: the link to device \"Pumps\" is down"))
        << w->statusBar()->currentMessage().toStdString();
    QTest::qWait(500);
    EXPECT_EQ(w->_tag_value_cache.at("Out"), Json(4));
    const Json r = client_->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=Out"})}});
    EXPECT_EQ(r["values"][0]["value"], 4);
    for (int v : {8, 9, 10}) EXPECT_FALSE(viewer->holds("Out", v)) << v;
    EXPECT_NE(log.text().find("client write of 8 to 'Out' refused"), std::string::npos) << log.text();

    // The main PLC's link is up: its write goes through as before.
    EXPECT_EQ(client_write(1), "Good");
    EXPECT_TRUE(node_reads(1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->currentText() == "List Item 2"; }, 5000));
}

// A PLC that answers SP's reads but every write of it with "illegal data address".
struct WriteNotTakenRefusingPlc : WriteNotTaken {
    WriteNotTakenRefusingPlc() : WriteNotTaken("hr:0") {}
};

TEST_F(WriteNotTakenRefusingPlc, AWriteThatFailsAfterItWasSentLeavesEveryReaderWithThePlcsValue) {
    enter_run_with_sp_2();
    LogCapture log;

    // The link is up, so the write is sent; the client is answered with the PLC's refusal.
    EXPECT_EQ(client_write(3), "BadDeviceFailure");
    EXPECT_NE(log.text().find("Write to \"SP\" (value 3) did not take"), std::string::npos) << log.text();
    EXPECT_TRUE(node_reads(2)) << "the node gives the written value up for the PLC's";
    EXPECT_EQ(w->_tag_value_cache.at("SP"), Json(2));

    w->statusBar()->clearMessage();
    operator_picks_the_next_entry();
    EXPECT_EQ(list->currentText(), "List Item 4") << "a write to a live link shows at once, as before";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->statusBar()->currentMessage().startsWith("Write to \"SP\" (value 3) did not take"); },
                                10000))
        << w->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(list->currentText(), "List Item 3");
    EXPECT_EQ(w->_tag_value_cache.at("SP"), Json(2));
    QTest::qWait(500);
    EXPECT_TRUE(node_reads(2));
    EXPECT_EQ(list->currentText(), "List Item 3");
    EXPECT_FALSE(viewer->holds("SP", 3));
}


// A PLC that answers SP's reads (HR:40011 holds 10) and leaves every write unanswered.
struct WriteNotTakenSilentWrites : WriteNotTaken {
    ModbusTcpDevice device;
    void SetUp() override {
        WriteNotTaken::SetUp();
        w->_project.tags = Json::array({Json{{"name", "SP"}, {"data_type", "INT"}, {"plc_address", "HR:40011"}}});
        w->_project.plc_connection =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", device.port()}}}};
    }
};

// While a client's write waits out the PLC's time-out, every tag server's reader gets the PLC's
// own value: an OPC UA Read (from another client), an OPC UA subscription, the web viewer and the
// label bridge's reads (the label program's client); none gets the written value, Good or
// otherwise, and the write ends not confirmed. So does a write through the label bridge, which
// its writer is told.
TEST_F(WriteNotTakenSilentWrites, AWriteOnItsWayIsServedByNoTagServer) {
    w->_shell.act_edit->setChecked(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_servers.opcua->is_running(); }, 10000)) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_labels.bridge && w->_labels.bridge->is_running(); }, 10000));
    ScopedEnv bridge_url(label::hmi::ENV_URL, w->_labels.bridge->url().c_str());
    ScopedEnv bridge_token(label::hmi::ENV_TOKEN, w->_labels.bridge->token().c_str());
    // The label program reads SP until `until` has passed, every value it was given.
    const auto bridge_reads = [](std::chrono::milliseconds until) {
        std::vector<Json> values;
        const auto end = std::chrono::steady_clock::now() + until;
        while (std::chrono::steady_clock::now() < end) {
            values.push_back(label::hmi::request("/read", Json{{"names", {"SP"}}})["values"]["SP"]);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return values;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->published().tag_value("SP") == Json(10); }, 10000));
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
    ASSERT_TRUE(client_->call({{"op", "connect"}, {"url", url}}).value("ok", false));
    ASSERT_TRUE(node_reads(10));
    ASSERT_TRUE(client_->call({{"op", "subscribe"}, {"nodeId", "ns=2;s=SP"}, {"samplingInterval", 0}}).value("ok", false));
    SuiteNodeClient reader;
    reader.start();
    ASSERT_TRUE(reader->call({{"op", "connect"}, {"url", url}}).value("ok", false));
    device.ignore_writes = true;
    Json seen;
    // From before the write until well into its wait.
    std::thread reads([&] { seen = reader->call({{"op", "readValues"}, {"nodeIds", Json::array({"ns=2;s=SP"})}, {"ms", 1500}}); });
    std::vector<Json> label_program_saw;
    std::thread label_reads([&] { label_program_saw = bridge_reads(std::chrono::milliseconds(1500)); });
    const Json answer = client_write(4003);
    reads.join();
    label_reads.join();
    EXPECT_EQ(answer, "Uncertain");
    ASSERT_FALSE(label_program_saw.empty());
    for (const Json& v : label_program_saw) EXPECT_EQ(v, 10) << "the label bridge while the write was on its way";
    ASSERT_TRUE(seen.value("ok", false)) << seen.dump();
    EXPECT_EQ(seen["values"], Json::parse(R"([{"statusCode":"Good","dataType":"Int64","arrayType":0,"value":10}])"))
        << "OPC UA Read while the write was on its way";
    client_->collect_for(std::chrono::milliseconds(300));
    for (const Json& change : client_->changes_of("ns=2;s=SP"))
        EXPECT_NE(change["value"], 4003) << "OPC UA subscription: " << change.dump();
    EXPECT_FALSE(viewer->holds("SP", 4003)) << "web viewer";
    reader->call({{"op", "disconnect"}});
    reader.stop();

    // The label program's own write: not confirmed, and never served meanwhile.
    auto written = std::async(std::launch::async, [] {
        try {
            label::hmi::request("/write", Json{{"name", "SP"}, {"value", 4004}});
        } catch (const label::BridgeError& e) {
            return std::string(e.what());
        }
        return std::string("ok");
    });
    auto meanwhile = std::async(std::launch::async, [&] { return bridge_reads(std::chrono::milliseconds(1500)); });
    while (written.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QApplication::processEvents();
    while (meanwhile.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) QApplication::processEvents();
    EXPECT_THAT(written.get(), ::testing::StartsWith("the write of tag 'SP' was not confirmed"));
    for (const Json& v : meanwhile.get()) EXPECT_NE(v, 4004) << "the label bridge while its own write was on its way";
    for (const Json& change : client_->changes_of("ns=2;s=SP"))
        EXPECT_NE(change["value"], 4004) << "OPC UA subscription: " << change.dump();
}

// A client's write of a text the texts have no room for is answered with the server's "no room"
// status, as a watched value that finds no room is; once there is room the write is taken.
TEST_F(WriteNotTaken, ATextTheTextsHaveNoRoomForIsAnsweredOutOfMemory) {
    w->_project.tags.push_back(Json{{"name", "Note"}, {"data_type", "STRING"}, {"internal", true}});
    w->_project.opcua_server_config["tags"] = Json::array({"SP", "Note"});
    w->_tag_io.opcua_exposed_tag_set = Json::array({"SP", "Note"});
    w->_tag_io.sync_opcua_exposed_tags();
    enter_run_with_sp_2();
    const auto write_note = [&](const std::string& text) {
        return client_->call({{"op", "write"}, {"nodeId", "ns=2;s=Note"}, {"dataType", "String"}, {"value", text}})["statusCode"];
    };
    const std::string text(20000, 'n');
    {
        LogCapture log;
        CountedTextBytes full(MAX_LIVE_TEXT_BYTES);
        EXPECT_EQ(write_note(text), "BadOutOfMemory");
        EXPECT_NE(log.text().find("Write to \"Note\" from an OPC UA client refused: texts held together"), std::string::npos)
            << log.text();
    }
    EXPECT_FALSE(w->_tag_value_cache.count("Note") && w->_tag_value_cache.at("Note") == Json(text)) << "nothing was written";
    EXPECT_EQ(write_note(text), "Good");
    EXPECT_EQ(w->_tag_value_cache.at("Note"), Json(text));
}

}  // namespace
}  // namespace velquor::test
