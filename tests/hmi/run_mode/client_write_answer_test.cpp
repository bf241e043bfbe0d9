// An OPC UA client's write through the studio's OPC UA server to a PLC that is itself an OPC UA
// server (node-opcua, tests/peers/opcua_driver_server.js): the client is answered with what became
// of the write at the PLC, never Good for a write the PLC did not take. node-opcua's client
// (tests/peers/opcua_client.js) writes from outside the process, on 127.0.0.1.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

#include "../main_window/main_window_test_support.h"
#include "core/datetime_value.h"
#include "hmi/run_mode/scripted_prompter.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"

namespace velquor::test {
namespace {

Json plc_tag(const std::string& name, const std::string& type, const std::string& address) {
    return Json{{"name", name}, {"data_type", type}, {"plc_address", address}};
}

struct ClientWriteAnswer : IsolatedSettings {
    static void SetUpTestSuite() { client_.start(); }
    static void TearDownTestSuite() { client_.stop(); }

    std::unique_ptr<NodePeer> plc;
    std::unique_ptr<MainWindow> w;
    int port = 0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        std::string url;
        plc = start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
        w = std::make_unique<MainWindow>();
        w->_mode.prompter = std::make_unique<ScriptedPrompter>();
        w->_tag_servers.listen_host = "127.0.0.1";
        client_->idle = [] { QApplication::processEvents(); };
        port = static_cast<int>(free_loopback_port());
        w->_project.tags = Json::array({plc_tag("Cmd", "DINT", "ns=1;s=Int32"), plc_tag("Small", "DINT", "ns=1;s=UInt16"),
                                        plc_tag("Locked", "DINT", "ns=1;s=ReadOnly"),
                                        plc_tag("Stamp", "DATE_TIME", "ns=1;s=DateTime")});
        w->_project.plc_connection = Json{{"driver_type", "opcua"}, {"kwargs", Json{{"url", url}}}};
        const Json exposed = Json::array({"Cmd", "Small", "Locked", "Stamp"});
        w->_project.opcua_server_config = Json{{"enabled", true}, {"port", port}, {"tags", exposed}};
        w->_tag_io.opcua_exposed_tag_set = exposed;
        w->_tag_io.sync_opcua_exposed_tags();
        w->show();
    }
    void TearDown() override {
        client_->call({{"op", "disconnect"}});
        client_->idle = nullptr;
        if (w && w->_shell.act_edit->isChecked()) w->_shell.act_edit->setChecked(false);
        QTest::qWait(20);
        w.reset();
        plc.reset();
        IsolatedSettings::TearDown();
    }

    Json read(const std::string& tag) {
        const Json r = client_->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=" + tag})}});
        return r.value("ok", false) ? r["values"][0].value("value", Json()) : Json();
    }
    bool node_reads(const std::string& tag, const Json& value) {
        for (int i = 0; i < 150; ++i) {
            if (read(tag) == value) return true;
            QTest::qWait(20);
        }
        return false;
    }

    void enter_run() {
        w->_shell.act_edit->setChecked(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->_conn.device_connect_all_in_progress; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_servers.opcua->is_running(); }, 15000))
            << w->_tag_servers.opcua->last_error();
        ASSERT_TRUE(
            client_->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/"}})
                .value("ok", false));
    }

    static inline SuiteNodeClient client_;
};

// An instant as a DATE_TIME value: milliseconds on this machine's local wall clock.
std::int64_t local_ms(std::int64_t unix_ms) {
    const std::time_t s = static_cast<std::time_t>(unix_ms / 1000);
    std::tm tm{};
    localtime_r(&s, &tm);
    return datetime_value::make(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) +
           unix_ms % 1000;
}

// Each row: a write through the server and the answer the client gets. The PLC takes one; the
// driver cannot put -5 into the PLC's UInt16 node, so nothing is written there; the PLC refuses a
// write of its read-only node with a status of its own, which the client is told as it is. After
// a refusal the node holds the PLC's value again.
TEST_F(ClientWriteAnswer, EachWriteIsAnsweredWithWhatThePlcMadeOfIt) {
    enter_run();
    ASSERT_TRUE(node_reads("Small", 60000));
    ASSERT_TRUE(node_reads("Locked", 1));

    struct Row {
        std::string tag;
        std::int64_t value;
        std::string answer;
        Json plc_value_after;
    };
    const Row rows[] = {
        {"Cmd", 42, "Good", 42},
        {"Small", -5, "BadDeviceFailure", 60000},
        {"Locked", 5, "BadNotWritable", 1},
        // A DATE_TIME goes to the PLC's DateTime node as the instant it stands for.
        {"Stamp", local_ms(1700000000250LL), "Good", local_ms(1700000000250LL)},
    };
    for (const Row& r : rows) {
        const Json wr = client_->call({{"op", "write"}, {"nodeId", "ns=2;s=" + r.tag}, {"dataType", "Int64"}, {"value", r.value}});
        EXPECT_TRUE(wr.value("ok", false)) << r.tag << ": " << wr.dump();
        EXPECT_EQ(wr.value("statusCode", ""), r.answer) << r.tag;
        EXPECT_TRUE(node_reads(r.tag, r.plc_value_after)) << r.tag << " reads " << read(r.tag).dump();
    }
    EXPECT_EQ(w->_conn.driver->read_tag("ns=1;s=Int32"), Json(42)) << "the taken write is at the PLC";
}

// A DATE_TIME tag fed by the PLC's DateTime node holds the instant's milliseconds, as every
// DATE_TIME does, and the studio's server serves them as its Int64 node, Good.
TEST_F(ClientWriteAnswer, ADateTimeNodeFeedsItsDateTimeTagMillisecondsThatTheServerServes) {
    enter_run();
    const std::int64_t expected = local_ms(1777638896789LL);  // 2026-05-01T12:34:56.789Z
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->_tag_value_cache.count("Stamp") && w->_tag_value_cache.at("Stamp") == Json(expected); },
                                10000))
        << (w->_tag_value_cache.count("Stamp") ? w->_tag_value_cache.at("Stamp").dump() : "no value");
    EXPECT_NE(datetime_value::to_string(Json(expected)).find("/2026 "), std::string::npos) << "a date of 2026";
    ASSERT_TRUE(node_reads("Stamp", expected));
    const Json r = client_->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=Stamp"})}});
    EXPECT_EQ(r["values"][0]["dataType"], "Int64");
    EXPECT_EQ(r["values"][0]["statusCode"], "Good");
}

// Array tags of the PLC's array nodes, of each element kind, are array nodes of the studio's
// server holding the PLC's lists, whether or not their records give the array's size.
TEST_F(ClientWriteAnswer, ThePlcsArrayNodesAreServedAsArraysOfTheirValues) {
    struct Row {
        const char* tag;
        const char* type;
        const char* address;
        int dim;
        Json list;
        const char* node_type;
    };
    const Row rows[] = {
        {"Ints", "DINT", "ns=1;s=Int32Array", 3, Json::array({1, 2, 3}), "Int64"},
        {"IntsUnsized", "DINT", "ns=1;s=Int32Array", 1, Json::array({1, 2, 3}), "Int64"},
        {"Reals", "REAL", "ns=1;s=DoubleArray", 3, Json::array({0.5, 1.5, 2.5}), "Double"},
        {"Bools", "BOOL", "ns=1;s=BoolArray", 2, Json::array({true, false}), "Boolean"},
        {"Texts", "STRING", "ns=1;s=StringArray", 2, Json::array({"a", "b"}), "String"},
    };
    Json exposed = w->_project.opcua_server_config["tags"];
    for (const Row& r : rows) {
        Json t = plc_tag(r.tag, r.type, r.address);
        t["array_dim"] = r.dim;
        w->_project.tags.push_back(t);
        exposed.push_back(r.tag);
    }
    w->_project.opcua_server_config["tags"] = exposed;
    w->_tag_io.opcua_exposed_tag_set = exposed;
    w->_tag_io.sync_opcua_exposed_tags();
    enter_run();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        EXPECT_TRUE(node_reads(r.tag, r.list)) << read(r.tag).dump();
        const Json v = client_->call({{"op", "read"}, {"nodeIds", Json::array({std::string("ns=2;s=") + r.tag})}})["values"][0];
        EXPECT_EQ(v["dataType"], r.node_type);
        EXPECT_EQ(v["arrayType"], 1);
        EXPECT_EQ(v["statusCode"], "Good");
    }
}

}  // namespace
}  // namespace velquor::test
