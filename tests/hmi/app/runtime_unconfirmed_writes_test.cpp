// A write its device leaves unanswered, then the link to it gone: the real runtime on a project
// file, an OPC UA client from outside (node-opcua) and the web viewer, for every registered
// driver that waits on a device the suite has a peer of. The device is the project's main PLC,
// whose last values stay shown while its link is down, reached through a proxy that holds its
// replies back (the write arrives, its answer does not) and then goes away, so that no poll can
// read the device until it comes back: whatever the tag servers show as Good meanwhile is a value
// the device gave before, never the written one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comms/driver_registry.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_tcp_device.h"
#include "peers/reply_fault_proxy.h"
#include "peers/s7_server.h"
#include "protocols/opcua/node_peer.h"
#include "support/bridge_post.h"
#include "support/runtime_with_client.h"
#include "support/wait.h"

namespace {

using velquor::Json;
using velquor::test::ReplyFaultProxy;

// One device of a protocol: a peer listening at `port`, the tag's address there and the value
// it holds from the start.
struct UnconfirmedRow {
    std::shared_ptr<void> peer;
    int port = 0;
    // The connection settings that reach the device at `at` (the proxy's port).
    std::function<Json(int at)> connection;
    std::string address;
    Json before;
    ReplyFaultProxy::Framing framing = [](const std::vector<std::uint8_t>& b) { return b.size(); };
    // A Data Exchange device with these more keys of its record, for a protocol that is no main
    // connection (null: the main PLC). Its tags show no value while its link is down.
    Json device = nullptr;
};

std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

Json host_port(int at) { return Json{{"host", "127.0.0.1"}, {"port", at}}; }

// An ASI 35 detector (tests/peers/asi35_peer.py) that acknowledges every command; the tag is
// its "=PP" parameter, polled as "=PP" and answered "0".
struct Asi35Peer {
    Asi35Peer() : process({VELQUOR_PYTHON, std::string(VELQUOR_SOURCE_DIR) + "/tests/peers/asi35_peer.py"}) {
        const auto line = process.read_line(std::chrono::seconds(20));
        if (!line || line->rfind("READY ", 0) != 0) throw std::runtime_error("the ASI 35 peer did not start");
        port = std::stoi(line->substr(6));
        control("default 06");
        control("set 3d5050 30 06 0");
    }
    void control(const std::string& line) {
        process.write_line(line);
        while (auto l = process.read_line(std::chrono::seconds(5)))
            if (*l == "OK") return;
        throw std::runtime_error("the ASI 35 peer did not answer");
    }
    velquor::test::PeerProcess process;
    int port = 0;
};

std::map<std::string, std::function<UnconfirmedRow()>> unconfirmed_rows() {
    return {
        {"modbus_tcp",
         [] {
             // Holding register n holds n.
             auto device = std::make_shared<velquor::test::ModbusTcpDevice>();
             return UnconfirmedRow{device, device->port(), host_port, "HR:40003", Json(2)};
         }},
        {"mitsubishi",
         [] {
             auto plc = std::make_shared<velquor::test::McSimulator>();
             plc->set_word(velquor::test::McSimulator::D, 20, 7);
             return UnconfirmedRow{plc, plc->port(), host_port, "D20", Json(7)};
         }},
        {"ab_plc",
         [] {
             auto plc = std::make_shared<velquor::test::CipSimulator>();
             plc->set_int("K", 7);
             return UnconfirmedRow{plc, plc->port(), [](int at) { return Json{{"host", loopback(at)}, {"slot", 0}}; },
                                   "K", Json(7)};
         }},
        {"siemens",
         [] {
             auto plc = std::make_shared<velquor::test::S7Server>();
             plc->with_db1([](auto& db) {
                 db[20] = 0x00;
                 db[21] = 0x07;
             });
             return UnconfirmedRow{plc, plc->port(),
                                   [](int at) { return Json{{"host", "127.0.0.1"}, {"port", at}, {"rack", 0}, {"slot", 1}}; },
                                   "DB1.20.INT", Json(7)};
         }},
        {"raw_tcp",
         [] {
             auto buffer = std::make_shared<velquor::test::ByteBufferServer>();
             buffer->set_bytes(2, velquor::test::Bytes{0x00, 0x07});
             UnconfirmedRow row{buffer, buffer->port(), host_port, "PB:2:2:INT", Json(7)};
             row.device = Json::object();
             return row;
         }},
        {"opcua",
         [] {
             std::string url;
             std::shared_ptr<velquor::test::NodePeer> server = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
             std::smatch m;
             std::regex_search(url, m, std::regex(":([0-9]+)(/.*)?$"));
             const std::string path = m[2].str();
             UnconfirmedRow row{server, std::stoi(m[1].str()),
                                [path](int at) { return Json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(at) + path}}; },
                                "ns=1;s=RowK", Json(0)};
             row.framing = ReplyFaultProxy::ua_frame;
             return row;
         }},
        {"ethernet_ip",
         [] {
             // Output assembly 150 holds the INT at byte 2, the device's one output field.
             auto adapter = std::make_shared<velquor::test::CipSimulator>();
             adapter->set_assembly(100, velquor::test::Bytes(8, 0));
             adapter->set_assembly(150, velquor::test::Bytes{0, 0, 7, 0, 0, 0, 0, 0});
             UnconfirmedRow row{adapter, adapter->port(),
                                [](int at) {
                                    return Json{{"host", loopback(at)}, {"input_instance", 100}, {"input_size", 8},
                                                {"output_instance", 150}, {"output_size", 8}};
                                },
                                "EI:OUT:2:2:INT", Json(7)};
             row.framing = ReplyFaultProxy::enip_frame;
             row.device = Json{{"process_bytes", Json::array({Json{{"name", "K"}, {"offset", 2}, {"length", 1},
                                                                   {"data_type", "INT"}, {"direction", "Write"}}})}};
             return row;
         }},
        {"pfeiffer_asi35",
         [] {
             auto detector = std::make_shared<Asi35Peer>();
             UnconfirmedRow row{detector, detector->port, host_port, "ASI:=PP", Json(0)};
             row.device = Json::object();
             return row;
         }},
    };
}

// The drivers that wait on a device and have no row, with why.
const std::map<std::string, std::string> WITHOUT_ROW = {
    {"ascii_tcp", "its device answers no write: a write is told as sent, never left unconfirmed"},
    {"modbus_rtu", "a serial line: nothing between the runtime and the unit holds its answers or cuts it; the same driver "
                   "as the modbus_tcp row"},
    {"raw_serial", "a serial line: nothing between the runtime and the instrument holds its answers or cuts it"},
};

}  // namespace

// A test for each driver, as the registry lists them.
class UnansweredWriteThenLinkGone : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Registry, UnansweredWriteThenLinkGone, ::testing::ValuesIn(velquor::DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(UnansweredWriteThenLinkGone, AWriteLeftUnansweredThenRefusedForTheLinkIsNeverServedGoodBeforeTheDeviceIsReadAgain) {
    const auto rows = unconfirmed_rows();
    {
        const std::string& protocol = GetParam();
        const auto driver = velquor::DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver) << protocol;
        if (!driver->waits_on_peer()) GTEST_SKIP() << "the studio's own memory: no device to leave a write open";
        if (!rows.count(protocol)) {
            EXPECT_TRUE(WITHOUT_ROW.count(protocol)) << protocol << " has no row of a write left unanswered, nor a reason";
            return;
        }
        SCOPED_TRACE(protocol);
        for (int attempt = 1;; ++attempt) {
            const UnconfirmedRow row = rows.at(protocol)();
            ReplyFaultProxy proxy(row.port, nullptr, row.framing);
            velquor::test::RuntimeWithClient rt;
            Json doc = velquor::test::RuntimeWithClient::blank();
            Json tag{{"name", "Cmd"}, {"data_type", "INT"}, {"plc_address", row.address}};
            if (row.device.is_null()) {
                doc["plc_connection"] = Json{{"driver_type", protocol}, {"kwargs", row.connection(proxy.port())}};
            } else {
                tag["device_id"] = "dev";
                doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
                Json record{{"device_id", "dev"}, {"name", "Line"},           {"protocol", protocol},
                            {"enabled", true},    {"poll_interval_ms", 100}, {"connection", row.connection(proxy.port())}};
                for (const auto& [key, value] : row.device.items()) record[key] = value;
                doc["device_io_modules"] = Json::array({record});
            }
            doc["tags"] = Json::array({tag});
            ASSERT_TRUE(rt.start(doc, Json::array({"Cmd"}), true)) << rt.error_log();
            ASSERT_EQ(rt.read_until("Cmd", row.before).value("value", Json()), row.before) << rt.error_log();
            const std::filesystem::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
            ASSERT_TRUE(velquor::test::wait_until([&] { return std::filesystem::exists(discovery); }, std::chrono::seconds(10)));

            // The write reaches the device; its answer never comes back.
            proxy.hold_replies(true);
            const Json first = rt.client->call(
                {{"op", "write"}, {"nodeId", "ns=2;s=Cmd"}, {"dataType", "Int64"}, {"value", 5}, {"timeoutHint", 15000}});
            // A poll sent just before it may take the time-out first: the write then never left the
            // runtime and is refused as not written, which is true; the case is made again from the start.
            if (first.value("statusCode", "") == "BadNotConnected" && attempt < 3) continue;
            ASSERT_EQ(first.value("statusCode", ""), "Uncertain") << first.dump() << rt.error_log();
            // The link goes: nothing can read the device any more, and the next writes are refused,
            // the OPC UA client's at its server and the label bridge's in the runtime.
            proxy.go_away();
            const Json second = rt.client->call(
                {{"op", "write"}, {"nodeId", "ns=2;s=Cmd"}, {"dataType", "Int64"}, {"value", 6}, {"timeoutHint", 15000}});
            EXPECT_TRUE(second.value("ok", false)) << second.dump();
            EXPECT_NE(second.value("statusCode", ""), "Good") << second.dump();
            EXPECT_NE(second.value("statusCode", ""), "Uncertain") << "the link was gone: " << second.dump();
            const velquor::test::BridgeReply third = velquor::test::bridge_post(discovery, "/write", Json{{"name", "Cmd"}, {"value", 6}});
            EXPECT_NE(third.status, 0);
            EXPECT_NE(third.status, 200) << third.body.dump();

            // Sampled for a while, well past the runtime's own handling of both answers.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
            int samples = 0;
            while (std::chrono::steady_clock::now() < until) {
                const Json v = rt.read("Cmd");
                const Json shown = v.value("value", Json());
                if (v.value("statusCode", "") == "Good") {
                    EXPECT_EQ(shown, row.before) << "OPC UA sample " << samples << ": " << v.dump();
                }
                const Json web = rt.web_tags().value("Cmd", Json());
                EXPECT_TRUE(web.is_null() || web == row.before) << "web viewer sample " << samples << ": " << web.dump();
                ++samples;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_GT(samples, 10);

            // Back: the device's own value is served again, whichever it holds now.
            proxy.hold_replies(false);
            proxy.come_back();
            EXPECT_TRUE(velquor::test::wait_until(
                [&] {
                    const Json v = rt.read("Cmd");
                    return v.value("statusCode", "") == "Good" && (v["value"] == row.before || v["value"] == Json(5));
                },
                std::chrono::seconds(30)))
                << rt.read("Cmd").dump() << rt.error_log();
            rt.client->call({{"op", "disconnect"}});
            break;
        }
    }
}

namespace {

// OPC UA reads of `tag` 50 ms apart until it is served Good with `value` (its first such read's
// time), or nullopt after `within`.
std::optional<std::chrono::steady_clock::time_point> served_good(velquor::test::RuntimeWithClient& rt, const std::string& tag,
                                                               const Json& value, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        const Json v = rt.read(tag);
        if (v.value("statusCode", "") == "Good" && v.value("value", Json()) == value) return std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

// OPC UA and the web viewer sampled for `span`: every Good value and every web value is `value`.
void expect_served_only(velquor::test::RuntimeWithClient& rt, const std::string& tag, const Json& value,
                        std::chrono::milliseconds span, const std::string& when) {
    const auto until = std::chrono::steady_clock::now() + span;
    int samples = 0;
    while (std::chrono::steady_clock::now() < until) {
        const Json v = rt.read(tag);
        if (v.value("statusCode", "") == "Good") {
            EXPECT_EQ(v.value("value", Json()), value) << when << ", OPC UA sample " << samples;
        }
        const Json web = rt.web_tags().value(tag, Json());
        EXPECT_TRUE(web.is_null() || web == value) << when << ", web viewer sample " << samples << ": " << web.dump();
        ++samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(samples, 10);
}

}  // namespace

// An EtherNet/IP adapter, the project's main PLC, takes the write of an Output field and closes
// its connection before the answer; later it restarts (its outputs zeroed, the connection
// dropped). The OPC UA client is answered Uncertain, never Bad; the tag servers then serve what
// the adapter holds and never the value it held before, and a write of another Output field
// never puts that value back at the adapter.
TEST(RuntimeUnconfirmedWrites, AnOutputTheAdapterTookOrLostWithItsConnectionIsServedAsTheAdapterHoldsIt) {
    velquor::test::CipSimulator adapter;
    adapter.set_assembly(100, velquor::test::Bytes(8, 0));
    adapter.set_assembly(150, velquor::test::Bytes{11, 0, 0, 0, 0, 0, 0, 0});
    velquor::test::RuntimeWithClient rt;
    Json doc = velquor::test::RuntimeWithClient::blank();
    // A device of the Data Exchange with no Process Byte rows that write: its outputs are not
    // refreshed, so what the adapter holds after a restart stands.
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    doc["device_io_modules"] = Json::array({Json{{"device_id", "ei"},
                                                 {"name", "RIO"},
                                                 {"protocol", "ethernet_ip"},
                                                 {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", loopback(adapter.port())},
                                                                     {"input_instance", 100},
                                                                     {"input_size", 8},
                                                                     {"output_instance", 150},
                                                                     {"output_size", 8}}}}});
    doc["tags"] = Json::array(
        {Json{{"name", "Dev"}, {"data_type", "INT"}, {"plc_address", "EI:OUT:0:2:INT"}, {"device_id", "ei"}},
         Json{{"name", "OutB"}, {"data_type", "BOOL"}, {"plc_address", "EI:OUT:4:1:BOOL:0"}, {"device_id", "ei"}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Dev", "OutB"}), true)) << rt.error_log();
    ASSERT_EQ(rt.read_until("Dev", Json(11)).value("value", Json()), Json(11)) << rt.error_log();
    const auto int_at = [](const velquor::test::Bytes& b, std::size_t at) { return static_cast<std::int16_t>(b[at] | b[at + 1] << 8); };

    adapter.close_after_next_set = true;
    const Json answer = rt.client->call(
        {{"op", "write"}, {"nodeId", "ns=2;s=Dev"}, {"dataType", "Int64"}, {"value", 95}, {"timeoutHint", 15000}});
    EXPECT_EQ(answer.value("statusCode", ""), "Uncertain") << answer.dump() << rt.error_log();
    EXPECT_EQ(int_at(adapter.assembly(150), 0), 95) << "the adapter never took the write";
    EXPECT_TRUE(served_good(rt, "Dev", Json(95), std::chrono::seconds(10))) << rt.read("Dev").dump() << rt.error_log();
    expect_served_only(rt, "Dev", Json(95), std::chrono::milliseconds(1500), "after the write the adapter took");
    const Json other = rt.client->call(
        {{"op", "write"}, {"nodeId", "ns=2;s=OutB"}, {"dataType", "Boolean"}, {"value", true}, {"timeoutHint", 15000}});
    EXPECT_EQ(other.value("statusCode", ""), "Good") << other.dump();
    EXPECT_EQ(int_at(adapter.assembly(150), 0), 95) << "the write of another field put the old value back";

    // The adapter restarts: its outputs off, its connection dropped.
    adapter.set_assembly(150, velquor::test::Bytes(8, 0));
    adapter.drop_connections();
    EXPECT_TRUE(served_good(rt, "Dev", Json(0), std::chrono::seconds(10))) << rt.read("Dev").dump() << rt.error_log();
    expect_served_only(rt, "Dev", Json(0), std::chrono::milliseconds(1500), "after the adapter restarted");
    const Json after = rt.client->call(
        {{"op", "write"}, {"nodeId", "ns=2;s=OutB"}, {"dataType", "Boolean"}, {"value", true}, {"timeoutHint", 15000}});
    EXPECT_EQ(after.value("statusCode", ""), "Good") << after.dump();
    EXPECT_EQ(int_at(adapter.assembly(150), 0), 0) << "the write of another field sent the outputs from before the restart";
    rt.client->call({{"op", "disconnect"}});
}
