// The main window's tag servers: the OPC UA server read and written by node-opcua's client on
// 127.0.0.1 (one client process for the suite), and the web viewer through a recording double
// of its seam.
#include <QAction>
#include <QLabel>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "../main_window/main_window_test_support.h"
#include "comms/drivers/modbus_driver.h"
#include "core/address_utils.h"
#include "comms/drivers/simulator.h"
#include "hmi/connections/opcua_server_dialog.h"
#include "comms/servers/web_viewer_server.h"
#include "logic/exchange/screen_export.h"
#include "session/access/security.h"
#include "session/tags/system_data.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "comms/servers/web_client.h"
#include "peers/silent_tcp_peer.h"
#include "support/test_log.h"

#include "hmi/run_mode/scripted_prompter.h"

namespace velquor::test {
namespace {


// What the web viewer was asked to do.
struct ViewerRecord {
    int starts = 0;
    int stops = 0;
    bool running = false;
    Json values;
    int port = 0;
    std::string host;
    Json screens;
    std::vector<std::pair<std::string, Json>> updates;
};

class RecordingWebViewer : public TagWebViewer {
public:
    explicit RecordingWebViewer(std::shared_ptr<ViewerRecord> r) : _r(std::move(r)) {}
    bool start(const Json& values, int port, const std::string& host, const Json& screens) override {
        ++_r->starts;
        _r->running = true;
        _r->values = values;
        _r->port = port;
        _r->host = host;
        _r->screens = screens;
        return true;
    }
    void stop() override {
        if (_r->running) ++_r->stops;
        _r->running = false;
    }
    std::string last_error() const override { return {}; }
    void update(const std::string& tag, const Json& value) override { _r->updates.emplace_back(tag, value); }

private:
    std::shared_ptr<ViewerRecord> _r;
};

std::string node(const std::string& tag) { return "ns=2;s=" + tag; }

struct TagServers : IsolatedSettings {
    static void SetUpTestSuite() {
        client_.start();
    }
    static void TearDownTestSuite() { client_.stop(); }

    std::shared_ptr<ViewerRecord> viewer = std::make_shared<ViewerRecord>();
    std::unique_ptr<MainWindow> w;
    ScriptedPrompter* prompter = nullptr;
    int port = 0;
    // Every write the OPC UA server handed to the window, counted on the server thread.
    std::atomic<int> opcua_writes{0};

    void SetUp() override {
        IsolatedSettings::SetUp();
        set_tag_web_viewer_factory([r = viewer] { return std::make_unique<RecordingWebViewer>(r); });
        w = std::make_unique<MainWindow>();
        auto p = std::make_unique<ScriptedPrompter>();
        prompter = p.get();
        w->_mode.prompter = std::move(p);
        w->_tag_servers.listen_host = "127.0.0.1";
        // A client's answer waits for the window to route its write.
        client_->idle = [] { QApplication::processEvents(); };
        QObject::connect(w.get(), &MainWindow::_opcua_write_received, [this](const QString&, const Json&) { ++opcua_writes; });
        port = static_cast<int>(free_loopback_port());
        w->show();
    }
    void TearDown() override {
        client_->call({{"op", "disconnect"}});
        client_->idle = nullptr;
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        set_tag_web_viewer_factory({});
        set_security_enabled(false);
        clear_current_session();
        IsolatedSettings::TearDown();
    }

    void expose(const Json& tags, const Json& port_value) {
        w->_project.opcua_server_config = Json{{"enabled", true}, {"port", port_value}, {"tags", tags}};
        w->_tag_io.opcua_exposed_tag_set = tags;
        w->_tag_io.sync_opcua_exposed_tags();
    }
    void enter_run() {
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 5000));
    }
    Json connect() {
        return client_->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"}});
    }
    Json read(const std::string& tag) {
        const Json r = client_->call({{"op", "read"}, {"nodeIds", Json::array({node(tag)})}});
        return r.value("ok", false) ? r["values"][0] : r;
    }
    // Reads until the node's value satisfies `match`, letting the window run in between.
    bool read_until(const std::string& tag, const std::function<bool(const Json&)>& match) {
        for (int i = 0; i < 100; ++i) {
            if (match(read(tag).value("value", Json()))) return true;
            QTest::qWait(20);
        }
        return false;
    }

    static inline SuiteNodeClient client_;
};

TEST_F(TagServers, RunEntryServesTheExposedTagsAndAClientWriteGoesTheOperatorsWay) {
    w->_project.tags = Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}, {"initial_value", "12.5"}},
                                      Json{{"name", "Count"}, {"data_type", "INT"}}});
    expose(Json::array({"Level", "Count", ""}), port);
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", 0}};
    enter_run();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    EXPECT_TRUE(prompter->calls.empty());
    ASSERT_TRUE(connect()["ok"].get<bool>());

    const Json level = read("Level");
    EXPECT_EQ(level["dataType"], "Double");
    EXPECT_EQ(level["value"], 12.5);
    EXPECT_EQ(read("Count")["dataType"], "Int64");

    // A client's write reaches the tag pipeline: coerced, written to the PLC and cached.
    const Json wr = client_->call({{"op", "write"}, {"nodeId", node("Level")}, {"dataType", "Double"}, {"value", 20.0}});
    EXPECT_EQ(wr["statusCode"], "Good");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_conn.driver->read_tag("Level") == Json(20.0); }, 5000));
    EXPECT_EQ(w->_tag_value_cache.at("Level"), Json(20.0));
    // The value the PLC then reports goes back to the node, but not back in as another write.
    QTest::qWait(300);
    EXPECT_EQ(opcua_writes.load(), 1);

    // An operator's write reaches OPC UA clients and is no client write either.
    w->_on_widget_write("Count", Json(7));
    EXPECT_TRUE(read_until("Count", [](const Json& v) { return v == 7; }));
    QTest::qWait(300);
    EXPECT_EQ(opcua_writes.load(), 1);

    // The web viewer got every cached value, on the default port, and follows the changes.
    EXPECT_EQ(viewer->starts, 1);
    EXPECT_EQ(viewer->port, 8642);
    EXPECT_EQ(viewer->host, "127.0.0.1");
    EXPECT_EQ(viewer->values.value("Level", Json()), Json(12.5));
    const std::pair<std::string, Json> count_update{"Count", 7};
    EXPECT_NE(std::find(viewer->updates.begin(), viewer->updates.end(), count_update), viewer->updates.end());
}

// Writes to a PLC that takes the connection and never answers go to its writer thread: neither an
// operator's writes nor an OPC UA client's hold the window for the PLC's time-out, the failures
// are logged once the time-outs have passed, and closing the window does not wait for the queue.
// The client is never told Good: each of its writes is answered, within its request's time-out,
// as not confirmed (or not connected once the PLC is known down).
TEST_F(TagServers, WritesToASilentPlcNeverHoldTheWindow) {
    SilentTcpPeer plc;
    w->_project.tags = Json::array({Json{{"name", "CmdA"}, {"data_type", "INT"}, {"plc_address", "HR:40003"}},
                                    Json{{"name", "CmdB"}, {"data_type", "INT"}, {"plc_address", "HR:40004"}},
                                    Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "HR:40005"}}});
    expose(Json::array({"Speed"}), port);
    w->_project.plc_connection =
        Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", plc.port()}}}};
    LogCapture log;
    enter_run();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::dynamic_pointer_cast<ModbusDriver>(w->_conn.driver) && w->_conn.driver->is_connected(); },
        10000));
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    // The client calls from a thread of its own while the window runs.
    client_->idle = nullptr;
    constexpr int client_timeout_ms = 4000;
    ASSERT_TRUE(client_
                    ->call({{"op", "connect"},
                            {"url", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"},
                            {"transactionTimeout", client_timeout_ms}})
                    .value("ok", false));

    // The GUI thread's longest gap between two beats of a 10 ms timer.
    QElapsedTimer since;
    qint64 longest_ms = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] { longest_ms = std::max(longest_ms, since.restart()); });
    since.start();
    beat.start(10);

    constexpr int client_writes = 3;
    std::vector<Json> answers;
    std::atomic<bool> client_done{false};
    std::thread client([&] {
        for (int i = 0; i < client_writes; ++i)
            answers.push_back(
                client_->call({{"op", "write"}, {"nodeId", node("Speed")}, {"dataType", "Int64"}, {"value", i + 7}}));
        client_done = true;
    });
    for (int i = 0; i < 10; ++i) {
        w->_on_widget_write(i % 2 ? QStringLiteral("CmdB") : QStringLiteral("CmdA"), Json(i));
        QTest::qWait(20);
    }
    // The screens show what was written at once.
    EXPECT_EQ(w->_tag_value_cache.at("CmdA"), Json(8));
    EXPECT_EQ(w->_tag_value_cache.at("CmdB"), Json(9));
    const bool client_finished = QTest::qWaitFor([&] { return client_done.load(); }, 30000);
    client.join();
    ASSERT_TRUE(client_finished);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(client_writes));
    // Once the PLC is known down, a write is refused at the server or on its way (BadNotConnected);
    // the others reach the PLC's writer and go unanswered (Uncertain).
    int uncertain = 0;
    for (const Json& a : answers) {
        EXPECT_TRUE(a.value("ok", false)) << "answered within the client's time-out: " << a.dump();
        const std::string code = a.value("statusCode", "");
        EXPECT_TRUE(code == "Uncertain" || code == "BadNotConnected") << a.dump();
        if (code == "Uncertain") ++uncertain;
    }
    // How many go out before the PLC is shown down depends on the machine's pace: its read at the
    // connect shows it down at that read's first time-out, which a busy machine reaches before the
    // client's first write.
    EXPECT_GE(opcua_writes.load(), uncertain);
    // The first operator write waits out its time-out on the writer thread, then fails in the log.
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.text().find("write HR:40003") != std::string::npos; }, 15000))
        << log.text();
    beat.stop();
    // A write that waited here would hold the window for the whole 2 s time-out.
    EXPECT_LT(longest_ms, 1000) << "the GUI thread stalled for " << longest_ms << " ms";
    // Once a write of a tag the PLC never gave a value has failed, the screens show no value,
    // never the one written; until then the last one written.
    EXPECT_TRUE(w->_tag_value_cache.at("CmdA").is_null() || w->_tag_value_cache.at("CmdA") == Json(8))
        << w->_tag_value_cache.at("CmdA").dump();
    EXPECT_TRUE(w->_tag_value_cache.at("CmdB").is_null() || w->_tag_value_cache.at("CmdB") == Json(9))
        << w->_tag_value_cache.at("CmdB").dump();
    const Json speed = w->_tag_value_cache.at("Speed");
    EXPECT_TRUE(speed.is_null() || speed == Json(7) || speed == Json(8) || speed == Json(9)) << speed.dump();

    // Nine operator writes are still queued behind the first: waiting them out would take 18 s.
    // The one on its way may still take its whole 2 s time-out, and closing the servers and
    // threads of a busy machine takes up to about as long again, so less than three time-outs.
    const auto started = std::chrono::steady_clock::now();
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6)) << "the queued writes are dropped";
}

TEST_F(TagServers, APortInUseIsReportedWithoutABoxAndRunModeGoesOn) {
    LogCapture log;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)});
    expose(Json::array({"Level"}), port);
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", 8650}};
    enter_run();

    EXPECT_TRUE(w->run_mode_active());
    EXPECT_TRUE(prompter->calls.empty()) << prompter->calls.front();
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
    const std::string why = w->_tag_servers.opcua->last_error();
    ASSERT_FALSE(why.empty());
    const std::string p = std::to_string(port);
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()), "OPC-UA Server failed to start (port " + p + "): " + why);
    EXPECT_EQ(log.count("velquor.comms", "WARNING", "OPC-UA Server failed to start on port " + p + ": " + why), 1);
    // The other server still starts.
    EXPECT_EQ(viewer->starts, 1);
    EXPECT_EQ(viewer->port, 8650);
    // Run mode shows no status bar: its overlay says it, until the servers stop.
    QLabel* notice = w->_shell.lbl_run_notice;
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(w->_shell.comms_overlay));
    EXPECT_TRUE(w->_shell.comms_overlay->isVisibleTo(w.get()));
    EXPECT_EQ(to_std(notice->text()), "\u26A0 OPC-UA Server failed to start (port " + p + "): " + why);
    w->_shell.act_edit->setChecked(false);
    EXPECT_FALSE(notice->isVisibleTo(w->_shell.comms_overlay));
}

TEST_F(TagServers, EveryDisconnectRunExitAndProjectResetStopsBothServers) {
    expose(Json::array({"Level"}), port);
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", 8642}};

    enter_run();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running());
    w->_shell.act_edit->setChecked(false);
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
    EXPECT_EQ(viewer->stops, 1);
    EXPECT_FALSE(connect()["ok"].get<bool>()) << "still serving after Run exit";

    // In Edit mode the simulator connects too, and its disconnect stops them again.
    ASSERT_TRUE(w->_conn.do_connect("simulator", Json::object()));
    ASSERT_TRUE(w->_tag_servers.opcua->is_running());
    EXPECT_EQ(viewer->starts, 2);
    w->_conn.on_disconnect();
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
    EXPECT_EQ(viewer->stops, 2);

    // A server restarted without a connection (its settings saved) ends with the project.
    w->_tag_servers.start_opcua_if_enabled();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running());
    w->_files.reset_to_blank_project(nullptr);
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
}

TEST_F(TagServers, FirstValuesComeFromTheCacheAndUncachedTagsStartWithTheirDataType) {
    w->_project.tags = Json::array({Json{{"name", "Fresh"}, {"data_type", "REAL"}}, Json{{"name", "Idle"}, {"data_type", "BOOL"}}});
    w->_tag_value_cache["Name"] = "pump";
    expose(Json::array({"Name", "Fresh", "Idle", "Loose"}), port);
    w->_tag_servers.start_opcua_if_enabled();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    const Json name = read("Name");
    EXPECT_EQ(name["dataType"], "String");
    EXPECT_EQ(name["value"], "pump");
    const Json fresh = read("Fresh");
    EXPECT_EQ(fresh["dataType"], "Double");
    EXPECT_EQ(fresh["value"], 0.0);
    EXPECT_EQ(read("Idle")["value"], false);
    // No project tag and no value: a variable of any kind, holding nothing yet.
    EXPECT_EQ(read("Loose")["dataType"], "Null");
    // The REAL tag's later values are taken.
    w->_tag_servers.opcua->update_tag("Fresh", 12.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return read("Fresh")["value"] == 12.5; }, 3000));
}

// An array tag (one record whose array dimension is above 1) of every element type the tag list
// offers is an array node of its type's kind: empty before it has a value, then its lists, each
// list taken (none refused as of another type). A UDT holds no list of values.
TEST_F(TagServers, ArrayTagsOfEveryElementTypeAreArrayNodesWithTheirLists) {
    struct Row {
        std::string_view type;
        const char* node_type;
        Json list;
    };
    const std::vector<Row> rows = {
        {"BOOL", "Boolean", Json::array({true, false, true})},
        {"SINT", "Int64", Json::array({1, -2, 3})},
        {"INT", "Int64", Json::array({1, -2, 3, -4})},
        {"DINT", "Int64", Json::array({100000, -2, 3})},
        {"REAL", "Double", Json::array({0.5, 1.5, 2.5})},
        {"LREAL", "Double", Json::array({-0.25, 1e10})},
        {"STRING", "String", Json::array({"a", "b c", ""})},
        {"DATE_TIME", "Int64", Json::array({1777638896789LL, 0})},
    };
    std::size_t listed = 0;
    for (std::string_view type : TAG_DATA_TYPES)
        if (type != "UDT") ++listed;
    ASSERT_EQ(rows.size(), listed) << "a row for every element type";
    Json tags = Json::array();
    Json exposed = Json::array();
    for (const Row& r : rows) {
        const std::string name = "Arr_" + std::string(r.type);
        tags.push_back(Json{{"name", name}, {"data_type", std::string(r.type)}, {"array_dim", r.list.size()}, {"internal", true}});
        exposed.push_back(name);
    }
    w->_project.tags = tags;
    expose(exposed, port);
    enter_run();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    LogCapture log;
    for (const Row& r : rows) {
        const std::string name = "Arr_" + std::string(r.type);
        SCOPED_TRACE(name);
        const Json first = read(name);
        EXPECT_EQ(first["dataType"], r.node_type);
        EXPECT_EQ(first["arrayType"], 1) << "an array node: " << first.dump();
        w->_on_widget_write(QString::fromStdString(name), r.list);
        EXPECT_TRUE(read_until(name, [&](const Json& v) { return v == r.list; })) << read(name).dump();
        const Json now = read(name);
        EXPECT_EQ(now["statusCode"], "Good");
        EXPECT_EQ(now["dataType"], r.node_type);
    }
    EXPECT_EQ(log.text().find("write failed"), std::string::npos) << log.text();
}

// Tags without a start value on the soft PLC: the cache holds the integer 0 the soft PLC reports
// for a tag never written, yet each node has its tag's type, takes client writes of that type and
// follows the soft PLC's changes; the web viewer shows the BOOL as false and the STRING as "",
// and a tag that then has no value as none.
TEST_F(TagServers, SoftPlcTagsWithoutAStartValueAreServedInTheirDataTypesKind) {
    w->_project.tags = Json::array({Json{{"name", "Tank1_Level"}, {"data_type", "REAL"}},
                                      Json{{"name", "Total"}, {"data_type", "LREAL"}},
                                      Json{{"name", "Run"}, {"data_type", "BOOL"}},
                                      Json{{"name", "Name"}, {"data_type", "STRING"}},
                                      Json{{"name", "Count"}, {"data_type", "DINT"}}});
    const std::vector<std::string> names{"Tank1_Level", "Total", "Run", "Name", "Count"};
    expose(Json(names), port);
    w->_tag_servers.web_viewer.reset();
    set_tag_web_viewer_factory({});
    const int web_port = static_cast<int>(free_loopback_port());
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", web_port}};
    ASSERT_TRUE(w->_conn.do_connect("soft_plc", Json::object()));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return w->_tag_value_cache.count(n) != 0; });
    }, 5000));
    for (const std::string& n : names) ASSERT_EQ(w->_tag_value_cache.at(n), Json(0)) << n << " is not what the fault needs";
    // Started again now that the cache surely holds those zeros.
    w->_tag_servers.start();
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());

    const std::vector<std::pair<std::string, Json>> first{
        {"Double", 0.0}, {"Double", 0.0}, {"Boolean", false}, {"String", ""}, {"Int64", 0}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Json r = read(names[i]);
        EXPECT_EQ(r["dataType"], first[i].first) << names[i];
        EXPECT_EQ(r["value"], first[i].second) << names[i];
    }
    const WebReply tags = web_request(static_cast<std::uint16_t>(web_port), "/tags");
    ASSERT_EQ(tags.status, 200);
    const Json shown = Json::parse(tags.body);
    EXPECT_EQ(shown.value("Run", Json()), Json(false)) << tags.body;
    EXPECT_EQ(shown.value("Name", Json()), Json("")) << tags.body;
    EXPECT_EQ(shown.value("Count", Json()), Json(0)) << tags.body;

    // Client writes of each tag's own type go the operator's way and come back on the node.
    struct Write {
        const char* tag;
        const char* type;
        Json value;
    };
    for (const Write& c : {Write{"Total", "Double", 1234.5}, Write{"Run", "Boolean", true}, Write{"Name", "String", "pump 2"}}) {
        const Json wr = client_->call({{"op", "write"}, {"nodeId", node(c.tag)}, {"dataType", c.type}, {"value", c.value}});
        EXPECT_EQ(wr["statusCode"], "Good") << c.tag;
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.at(c.tag) == c.value; }, 3000)) << c.tag;
        EXPECT_TRUE(read_until(c.tag, [&](const Json& v) { return v == c.value; })) << c.tag;
    }
    // An Int64 no longer slips into the BOOL or the STRING.
    for (const char* tag : {"Run", "Name"}) {
        const Json wr = client_->call({{"op", "write"}, {"nodeId", node(tag)}, {"dataType", "Int64"}, {"value", 0}});
        EXPECT_EQ(wr["statusCode"], "BadTypeMismatch") << tag;
    }
    // The soft PLC's own updates of the web viewer's STRING reach it as text too.
    QTest::qWait(200);
    EXPECT_EQ(Json::parse(web_request(static_cast<std::uint16_t>(web_port), "/tags").body).value("Name", Json()), Json("pump 2"));
    // A value the device no longer gives is shown as none, never as a made-up false or "".
    for (const char* tag : {"Run", "Name", "Count"}) w->_tag_io.router->on_tag_received(tag, Json());
    QTest::qWait(200);
    const Json none = Json::parse(web_request(static_cast<std::uint16_t>(web_port), "/tags").body);
    for (const char* tag : {"Run", "Name", "Count"}) {
        ASSERT_TRUE(none.contains(tag)) << none.dump();
        EXPECT_TRUE(none.at(tag).is_null()) << tag << " shows " << none.at(tag).dump();
    }

    // A subscription to the REAL tag hears every value the soft PLC gives it.
    const Json sub = client_->call({{"op", "subscribe"}, {"nodeId", node("Tank1_Level")}});
    ASSERT_TRUE(sub["ok"].get<bool>()) << sub.dump();
    for (const double level : {90.35, 91.5, 12.25}) {
        w->_conn.driver->write_tag(w->_tag_io.router->resolve_tag_address("Tank1_Level"), level);
        bool seen = false;
        for (int i = 0; i < 100 && !seen; ++i) {
            QTest::qWait(20);
            seen = client_->wait_change(node("Tank1_Level"), [&](const Json& v) { return v == level; },
                                        std::chrono::milliseconds(30));
        }
        EXPECT_TRUE(seen) << level;
    }
    w->_conn.on_disconnect();
}

TEST_F(TagServers, SettingsThatStartNothingOrCannotStart) {
    LogCapture log;
    // Enabled without a usable tag name, or disabled: nothing starts and nothing is said.
    for (const Json& config : {Json{{"enabled", true}, {"port", port}, {"tags", Json::array()}},
                               Json{{"enabled", true}, {"port", port}, {"tags", Json::array({"", ""})}},
                               Json{{"enabled", true}, {"port", port}},
                               Json{{"enabled", false}, {"port", port}, {"tags", Json::array({"Level"})}}}) {
        w->_project.opcua_server_config = config;
        w->_tag_servers.start_opcua_if_enabled();
        EXPECT_FALSE(w->_tag_servers.opcua->is_running()) << config.dump();
        EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty()) << config.dump();
    }
    EXPECT_EQ(log.count("velquor.comms", "WARNING", "OPC-UA Server"), 0);

    // A port that is no TCP port is reported, not replaced by another.
    w->_project.opcua_server_config = Json{{"enabled", true}, {"port", "48a0"}, {"tags", Json::array({"Level"})}};
    w->_tag_servers.start_opcua_if_enabled();
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
              "OPC-UA Server failed to start (port \"48a0\"): port \"48a0\" is not a TCP port");

    // The built-in web viewer: a port in use is reported in the status bar and the log, no box.
    w->_tag_servers.web_viewer.reset();
    set_tag_web_viewer_factory({});
    const int web_port = static_cast<int>(free_loopback_port());
    TagWebViewerService blocker;
    ASSERT_TRUE(blocker.start(Json::object(), web_port, "127.0.0.1"));
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", web_port}};
    w->_tag_servers.start_web_viewer_if_enabled();
    const std::string in_use = "could not start on 127.0.0.1:" + std::to_string(web_port) + " (port already in use?)";
    EXPECT_EQ(to_std(w->statusBar()->currentMessage()),
              "Web Viewer failed to start (port " + std::to_string(web_port) + "): " + in_use);
    EXPECT_EQ(log.count("velquor.comms", "WARNING",
                        "Web Viewer failed to start on port " + std::to_string(web_port) + ": " + in_use),
              1);
    EXPECT_TRUE(prompter->calls.empty());
    // Once the port is free it serves there: now the other one cannot have it.
    blocker.stop();
    w->statusBar()->clearMessage();
    w->_tag_servers.start_web_viewer_if_enabled();
    EXPECT_TRUE(w->statusBar()->currentMessage().isEmpty()) << to_std(w->statusBar()->currentMessage());
    EXPECT_FALSE(blocker.start(Json::object(), web_port, "127.0.0.1"));
    w->_tag_servers.stop();
    EXPECT_TRUE(blocker.start(Json::object(), web_port, "127.0.0.1")) << "stopping the servers frees the port";
    blocker.stop();
    EXPECT_EQ(viewer->starts, 0);
}

TEST_F(TagServers, TheSettingsDialogsSaveRestartsTheServer) {
    w->_project.tags = Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}}, Json{{"name", "Pump"}, {"data_type", "BOOL"}}});
    ASSERT_TRUE(w->_shell.act_opcua_server->isEnabled());
    w->_shell.act_opcua_server->trigger();
    auto* dlg = qobject_cast<OpcUaServerDialog*>(w->_tag_servers.dialog.data());
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(dlg->_list->count(), static_cast<int>(2 + system_tags().size())) << "project tags and the built-in tags";
    w->_shell.act_opcua_server->trigger();
    EXPECT_EQ(w->_tag_servers.dialog.data(), dlg) << "one dialog at a time";

    w->_unsaved = false;
    dlg->_chk_enabled->setChecked(true);
    dlg->_spin_port->setValue(port);
    dlg->_list->item(1)->setCheckState(Qt::Checked);
    dlg->_btn_save->click();
    EXPECT_EQ(w->_project.opcua_server_config, (Json{{"enabled", true}, {"port", port}, {"tags", Json::array({"Pump"})}}));
    EXPECT_EQ(w->_tag_io.opcua_exposed_tag_set, Json::array({"Pump"}));
    EXPECT_TRUE(w->_unsaved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_servers.dialog.isNull(); }, 2000));
    // Restarted at once, without a connection.
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    EXPECT_EQ(read("Pump")["dataType"], "Boolean");
    client_->call({{"op", "disconnect"}});

    // Saved switched off: the server stops.
    w->_shell.act_opcua_server->trigger();
    dlg = qobject_cast<OpcUaServerDialog*>(w->_tag_servers.dialog.data());
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->_chk_enabled->isChecked());
    dlg->_chk_enabled->setChecked(false);
    dlg->_btn_save->click();
    EXPECT_FALSE(w->_tag_servers.opcua->is_running());
}

TEST_F(TagServers, SoftPlcTagsAreTheProjectTagsWithoutADevice) {
    w->_project.tags = Json::array({Json{{"name", "Local"}}, Json{{"name", "Blank"}, {"device_id", ""}},
                                      Json{{"name", "Remote"}, {"device_id", "press"}}});
    w->_project.plc_connection = Json{{"driver_type", "modbus_tcp"}};
    EXPECT_TRUE(w->_tag_servers.soft_plc_tag_names().empty());
    w->_project.plc_connection = Json{{"driver_type", "soft_plc"}};
    EXPECT_EQ(w->_tag_servers.soft_plc_tag_names(), (std::set<std::string>{"Local", "Blank"}));
}

TEST_F(TagServers, ALoadedProjectsExposedTagsFollowTheirValues) {
    TempDir files;
    const std::string path = (files.path() / "Exposed.hmi").string();
    w->_project.tags = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}}});
    w->_project.opcua_server_config = Json{{"enabled", true}, {"port", port}, {"tags", Json::array({"Speed"})}};
    w->_files.save_project(path);
    w->_files.reset_to_blank_project(nullptr);
    w->_files.load_project(path);

    ASSERT_TRUE(w->_conn.do_connect("simulator", Json::object()));
    ASSERT_TRUE(w->_tag_servers.opcua->is_running()) << w->_tag_servers.opcua->last_error();
    ASSERT_TRUE(connect()["ok"].get<bool>());
    w->_on_tag_received(QStringLiteral("Speed"), Json(5));
    EXPECT_TRUE(read_until("Speed", [](const Json& v) { return v == 5; }));
}

TEST_F(TagServers, TheWebViewerServesTheInstalledScreenExport) {
    Json seen_screens, seen_masters;
    set_screen_exporter([&](const Json& screens, const Json& masters) {
        seen_screens = screens;
        seen_masters = masters;
        Json out = Json::object();
        for (const Json& s : screens) out[std::to_string(s.value("screen_id", 0))] = Json{{"name", s.value("name", "")}};
        return out;
    });
    w->_tag_value_cache["Level"] = 3.5;
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", "8700"}};
    w->_tag_servers.start_web_viewer_if_enabled();
    set_screen_exporter({});

    EXPECT_EQ(seen_screens, w->_project.screens);
    EXPECT_EQ(seen_masters, w->_project.masters);
    ASSERT_EQ(viewer->starts, 1);
    EXPECT_EQ(viewer->port, 8700);
    EXPECT_EQ(viewer->screens, (Json{{"1", Json{{"name", w->_project.screens[0].value("name", "")}}}}));
    // A copy of the whole cache.
    EXPECT_EQ(viewer->values.value("Level", Json()), Json(3.5));
    EXPECT_EQ(viewer->values.size(), w->_tag_value_cache.size());
}

TEST_F(TagServers, TheWebViewerServesTheBuiltInExportOrNoScreensWhenItFails) {
    w->_project.web_viewer_config = Json{{"enabled", true}, {"port", "8700"}};
    w->_project.screens[0]["canvas"] = Json{{"zone_cols", 2}, {"zone_w", 10},
                                    {"widgets", Json::array({Json{{"type", "Gauge"}, {"widget_id", 1}},
                                                             Json{{"type", "PushButton"}, {"widget_id", 2}}})}};
    w->_tag_servers.start_web_viewer_if_enabled();
    ASSERT_EQ(viewer->starts, 1);
    const std::string id = w->_project.screens[0].at("screen_id").dump();
    ASSERT_TRUE(viewer->screens.contains(id)) << viewer->screens.dump();
    EXPECT_EQ(viewer->screens[id]["canvas_width"], Json(60));
    EXPECT_EQ(viewer->screens[id]["widgets"].size(), 1u);

    // A screen record without its id: the tag values are still served, without screens.
    w->_project.screens.push_back(Json{{"name", "Broken"}});
    w->_tag_servers.start_web_viewer_if_enabled();
    ASSERT_EQ(viewer->starts, 2);
    EXPECT_EQ(viewer->screens, Json::object());
}

}  // namespace
}  // namespace velquor::test
