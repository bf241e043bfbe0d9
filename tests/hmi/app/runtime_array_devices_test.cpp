// Array tags on every registered driver, read by the unattended runtime from real peers and served
// by its OPC UA server (node-opcua's client, tests/peers/opcua_client.js) and its web viewer: each
// array is its device's list, or, on a driver that cannot hold one, refused at load with one line
// and no value. And an array the logic or a client fills is never seen half written, on any of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comms/device_io_manager.h"
#include "comms/driver_registry.h"
#include "comms/servers/web_client.h"
#include "core/json_codec.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_rtu_device.h"
#include "peers/s7_server.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "session/project/project_document.h"
#include "support/array_device_rows.h"
#include "support/child_process.h"
#include "support/main_routine.h"
#include "support/runtime_sandbox.h"
#include "support/runtime_with_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::Json;
using velquor::test::Bytes;
using velquor::test::put_le16;

namespace {

// The runtime started on a project document, with its web viewer on, and a node-opcua client
// connected to its server.
struct ArrayRuntime : velquor::test::RuntimeWithClient {
    bool start(Json doc, const Json& exposed) { return RuntimeWithClient::start(std::move(doc), exposed, true, "ArrayPlant.hmi"); }
    Json read_until(const std::string& tag, const Json& list) { return RuntimeWithClient::read_until(tag, list, 300); }
    Json web() const { return web_tags(); }
};

using velquor::test::array_le16s;
using velquor::test::array_rows;
using velquor::test::ArrayExpect;
using velquor::test::ArrayPlant;
using velquor::test::add_to_shared_plant;

// The runtime on one plant, with `main` as its main connection; every expectation checked.
void run_array_plant(ArrayPlant& plant, const Json& main) {
    ArrayRuntime rt;
    Json doc = ArrayRuntime::blank();
    velquor::test::put_plant(doc, plant, main);
    ASSERT_TRUE(rt.start(doc, plant.exposed)) << rt.error_log();
    for (const ArrayExpect& e : plant.expected) {
        if (e.list.is_null()) continue;
        SCOPED_TRACE(e.tag);
        const Json v = rt.read_until(e.tag, e.list);
        EXPECT_EQ(v.value("value", Json()), e.list) << v.dump() << "\n" << rt.error_log();
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
        EXPECT_EQ(rt.web().value(e.tag, Json()), e.list);
    }
    // A refused array: one line naming it and why, and no value anywhere, never a 0 shown Good.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string log = rt.error_log();
    const Json web = rt.web();
    for (const ArrayExpect& e : plant.expected) {
        if (!e.list.is_null()) continue;
        SCOPED_TRACE(e.tag);
        const std::string line = "Tag \"" + e.tag + "\" is an array of 3 elements that";
        const std::size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << log;
        if (at != std::string::npos) {
            EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once\n" << log;
        }
        const Json v = rt.read(e.tag);
        EXPECT_NE(v.value("statusCode", Json()), "Good") << v.dump();
        EXPECT_FALSE(web.value(e.tag, Json()).is_array()) << web.dump();
        EXPECT_FALSE(web.value(e.tag, Json()).is_number()) << web.dump();
    }
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
    rt.client->call({{"op", "disconnect"}});
}

TEST(RuntimeArrayDevices, EveryRegisteredDriverReadsAnArrayTagAsItsDevicesListOrRefusesItAtLoad) {
    // Every row shares one runtime (the soft PLC its main connection), but for a row that is the
    // main connection itself.
    std::vector<std::pair<std::string, std::unique_ptr<ArrayPlant>>> plants;
    plants.emplace_back("devices", std::make_unique<ArrayPlant>());
    std::vector<std::unique_ptr<ArrayPlant>> kept;
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        const auto row = array_rows().find(protocol);
        if (row == array_rows().end()) {
            ADD_FAILURE() << "no array row for the registered protocol \"" << protocol << "\"";
            continue;
        }
        auto own = std::make_unique<ArrayPlant>();
        row->second(*own);
        if (!own->main.is_null()) {
            plants.emplace_back(protocol, std::move(own));
            continue;
        }
        // Into the shared plant; the row's own stays, for its peers and serial lines.
        ArrayPlant& shared = *plants.front().second;
        add_to_shared_plant(shared, *own);
        kept.push_back(std::move(own));
    }
    for (auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        run_array_plant(*plant, plant->main.is_null() ? Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}} : plant->main);
    }
}

// The logic counts its scans into every element of an array on a Modbus device (the main PLC, and
// a Data Exchange device) at each 10 ms scan: every list a client reads, is sent, or the web viewer
// shows holds one scan's count in all its elements, never some of one scan's and some of another's.
TEST(RuntimeArrayDevices, AnArrayTheLogicFillsOnAModbusDeviceIsNeverSeenHalfWritten) {
    constexpr int size = 6;
    velquor::test::PymodbusTcpPeer main_peer;
    velquor::test::PymodbusTcpPeer skid;
    ArrayRuntime rt;
    Json doc = ArrayRuntime::blank();
    const std::vector<std::pair<std::string, std::string>> arrays = {{"Counts", ""}, {"SkidCounts", "skid"}};
    Json tags = Json::array(), exposed = Json::array(), bindings = Json::object();
    std::string decls, body = "n := n + 1;\n";
    for (std::size_t k = 0; k < arrays.size(); ++k) {
        Json record{{"name", arrays[k].first}, {"data_type", "INT"}, {"plc_address", "HR:40101"}, {"array_dim", size}};
        if (!arrays[k].second.empty()) record["device_id"] = arrays[k].second;
        tags.push_back(record);
        exposed.push_back(arrays[k].first);
        const std::string var = "V" + std::to_string(k);
        decls += var + " : ARRAY[0.." + std::to_string(size - 1) + "] OF INT;\n";
        body += "FOR i := 0 TO " + std::to_string(size - 1) + " DO " + var + "[i] := n MOD 30000; END_FOR;\n";
        for (int i = 0; i < size; ++i) bindings[var + "[" + std::to_string(i) + "]"] = arrays[k].first + "[" + std::to_string(i) + "]";
    }
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", main_peer.port()}}}};
    doc["device_io_modules"] = Json::array({Json{{"device_id", "skid"}, {"name", "Skid"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                                                 {"poll_interval_ms", 20},
                                                 {"connection", Json{{"host", "127.0.0.1"}, {"port", skid.port()}}}}});
    velquor::test::put_main_routine(doc, 10, "VAR_OUTPUT\n" + decls + "END_VAR\nVAR\nn : DINT;\ni : INT;\nEND_VAR\n" + body, bindings);
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const auto uniform = [](const Json& list) {
        if (!list.is_array() || list.size() != static_cast<std::size_t>(size)) return false;
        return std::all_of(list.begin(), list.end(), [&](const Json& e) { return e == list[0]; });
    };
    for (const auto& [tag, device] : arrays) {
        SCOPED_TRACE(tag);
        const std::string node = "ns=2;s=" + tag;
        Json first;
        for (int i = 0; i < 300 && !(first.is_array() && !first.empty() && first[0] != Json(0)); ++i) {
            first = rt.read(tag).value("value", Json());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(first.is_array() && first.size() == size) << first.dump() << rt.error_log();
        ASSERT_TRUE(rt.client->call({{"op", "subscribe"}, {"nodeId", node}, {"samplingInterval", 0}, {"queueSize", 1000}}).value("ok", false));
        const Json reads = rt.client->call({{"op", "readValues"}, {"nodeIds", Json::array({node})}, {"ms", 4000}});
        ASSERT_TRUE(reads.value("ok", false)) << reads.dump();
        std::set<Json> seen;
        std::size_t torn = 0;
        for (const Json& v : reads["values"]) {
            if (!uniform(v["value"])) {
                ++torn;
            } else {
                seen.insert(v["value"][0]);
            }
        }
        EXPECT_EQ(torn, 0u) << "of " << reads["values"].size() << " reads";
        EXPECT_GT(seen.size(), 10u) << "the counts move while the client reads";
        rt.client->collect_for(std::chrono::milliseconds(500));
        const std::vector<Json> changes = rt.client->changes_of(node);
        EXPECT_GT(changes.size(), 10u);
        for (const Json& c : changes) EXPECT_TRUE(uniform(c["value"])) << "sent: " << c.dump();
        for (int i = 0; i < 100; ++i) {
            const Json w = rt.web().value(tag, Json());
            EXPECT_TRUE(uniform(w)) << "web viewer: " << w.dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    rt.client->call({{"op", "disconnect"}});
}

// Per registered protocol: how its row adds two arrays of three INTs on a real peer that takes
// writes, "Fill_<protocol>" that the logic fills at every scan and "Put_<protocol>" that an OPC UA
// client writes whole lists to, or, for a protocol whose driver holds no array, the address its
// driver is asked about (no setup). Whether a driver holds arrays is its own answer.
struct FillRow {
    std::string address;
    std::function<void(ArrayPlant&)> setup;
};

// The two arrays of a row; `device` empty: on the main connection.
void fill_pair(ArrayPlant& p, const std::string& protocol, const std::string& device, const std::string& fill_at,
               const std::string& put_at) {
    for (const auto& [prefix, address] : {std::pair<std::string, std::string>{"Fill_", fill_at}, {"Put_", put_at}}) {
        Json record{{"name", prefix + protocol}, {"data_type", "INT"}, {"array_dim", 3}};
        if (!address.empty()) record["plc_address"] = address;
        if (!device.empty()) record["device_id"] = device;
        p.tags.push_back(record);
        p.exposed.push_back(prefix + protocol);
    }
    const std::string var = "F_" + protocol;
    p.decls += var + " : ARRAY[0..2] OF INT;\n";
    p.body += "FOR i := 0 TO 2 DO " + var + "[i] := n MOD 30000; END_FOR;\n";
    for (int i = 0; i < 3; ++i) p.bindings[var + "[" + std::to_string(i) + "]"] = "Fill_" + protocol + "[" + std::to_string(i) + "]";
    p.expected.push_back({protocol, Json()});
}

const std::map<std::string, FillRow>& fill_rows() {
    using velquor::test::McSimulator;
    static const std::map<std::string, FillRow> table = {
        {"modbus_tcp",
         {"HR:40101",
          [](ArrayPlant& p) {
              auto peer = std::make_shared<velquor::test::PymodbusTcpPeer>();
              p.device("modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", peer->port()}});
              fill_pair(p, "modbus_tcp", "modbus_tcp", "HR:40101", "HR:40201");
              p.peers.push_back(peer);
          }}},
        {"modbus_rtu",
         {"HR:40101",
          [](ArrayPlant& p) {
              auto peer = std::make_shared<velquor::test::PymodbusRtuPeer>(p.serial_dir.path());
              p.device("modbus_rtu", Json{{"serial_port", peer->device()}, {"baudrate", 19200}});
              fill_pair(p, "modbus_rtu", "modbus_rtu", "HR:40101", "HR:40201");
              p.peers.push_back(peer);
          }}},
        {"siemens",
         {"DB1.100.INT",
          [](ArrayPlant& p) {
              auto s7 = std::make_shared<velquor::test::S7Server>();
              p.main = Json{{"driver_type", "siemens"},
                            {"kwargs", Json{{"host", "127.0.0.1"}, {"port", s7->port()}, {"rack", 0}, {"slot", 1}}}};
              fill_pair(p, "siemens", "", "DB1.100.INT", "DB1.200.INT");
              p.peers.push_back(s7);
          }}},
        {"mitsubishi",
         {"D300",
          [](ArrayPlant& p) {
              auto mc = std::make_shared<McSimulator>();
              p.device("mitsubishi", Json{{"host", "127.0.0.1"}, {"port", mc->port()}, {"series", "iQ-R (3E)"}});
              fill_pair(p, "mitsubishi", "mitsubishi", "D300", "D400");
              p.peers.push_back(mc);
          }}},
        {"opcua",
         {"ns=1;s=Int32Array",
          [](ArrayPlant& p) {
              std::string url;
              std::shared_ptr<velquor::test::NodePeer> plant = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
              p.device("opcua", Json{{"url", url}});
              fill_pair(p, "opcua", "opcua", "ns=1;s=Int32Array", "ns=1;s=SmallIntArray");
              p.peers.push_back(plant);
          }}},
        {"ab_plc",
         {"Fill",
          [](ArrayPlant& p) {
              auto cip = std::make_shared<velquor::test::CipSimulator>();
              for (int i = 0; i < 3; ++i) {
                  cip->set_int("Fill[" + std::to_string(i) + "]", 0);
                  cip->set_int("Put[" + std::to_string(i) + "]", 0);
              }
              p.device("ab_plc", Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}});
              fill_pair(p, "ab_plc", "ab_plc", "Fill", "Put");
              p.peers.push_back(cip);
          }}},
        {"ethernet_ip",
         {"EI:OUT:0:2:INT",
          [](ArrayPlant& p) {
              auto cip = std::make_shared<velquor::test::CipSimulator>();
              cip->set_assembly(150, Bytes(16, 0));
              p.device("ethernet_ip", Json{{"host", "127.0.0.1:" + std::to_string(cip->port())},
                                           {"output_instance", 150},
                                           {"output_size", 16}});
              fill_pair(p, "ethernet_ip", "ethernet_ip", "EI:OUT:0:2:INT", "EI:OUT:8:2:INT");
              p.peers.push_back(cip);
          }}},
        {"raw_tcp",
         {"PB:8:2:INT",
          [](ArrayPlant& p) {
              auto buffer = std::make_shared<velquor::test::ByteBufferServer>();
              p.device("raw_tcp", Json{{"host", "127.0.0.1"}, {"port", buffer->port()}});
              fill_pair(p, "raw_tcp", "raw_tcp", "PB:8:2:INT", "PB:40:2:INT");
              p.peers.push_back(buffer);
          }}},
        {"ascii_tcp", {"WT", nullptr}},
        {"raw_serial", {"WT", nullptr}},
        {"pfeiffer_asi35", {"?PR1", nullptr}},
        {"soft_plc", {"", [](ArrayPlant& p) { fill_pair(p, "soft_plc", "", "", ""); }}},
        {"simulator",
         {"",
          [](ArrayPlant& p) {
              p.main = Json{{"driver_type", "simulator"}, {"kwargs", Json::object()}};
              fill_pair(p, "simulator", "", "", "");
          }}},
    };
    return table;
}

bool uniform_list(const Json& list) {
    if (!list.is_array() || list.size() != 3) return false;
    return std::all_of(list.begin(), list.end(), [&](const Json& e) { return e == list[0]; });
}

// The runtime on one plant of fill rows (the logic at a 10 ms scan): while the logic fills every
// Fill_ array and a second client writes whole lists to every Put_ array, no list an OPC UA client
// reads as Good, and none the web viewer serves, is some of one list and some of another.
void run_fill_plant(ArrayPlant& plant, const Json& main) {
    ArrayRuntime rt;
    Json doc = ArrayRuntime::blank();
    doc["tags"] = plant.tags;
    doc["device_io_modules"] = plant.devices;
    doc["plc_connection"] = main;
    velquor::test::put_main_routine(doc, 10, "VAR_OUTPUT\n" + plant.decls + "END_VAR\nVAR\nn : DINT;\ni : INT;\nEND_VAR\nn := n + 1;\n" + plant.body, plant.bindings);
    ASSERT_TRUE(rt.start(doc, plant.exposed)) << rt.error_log();
    velquor::test::SuiteNodeClient writer;
    writer.start();
    ASSERT_TRUE(writer->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(rt.port) + "/velquor/server/"}})
                    .value("ok", false));
    std::vector<std::string> fills, puts;
    Json nodes = Json::array();
    for (const ArrayExpect& e : plant.expected) {
        fills.push_back("Fill_" + e.tag);
        puts.push_back("Put_" + e.tag);
        nodes.push_back("ns=2;s=Fill_" + e.tag);
        nodes.push_back("ns=2;s=Put_" + e.tag);
    }
    const auto put = [&](const std::string& tag, int k) {
        return writer->call({{"op", "write"}, {"nodeId", "ns=2;s=" + tag}, {"dataType", "Int64"}, {"value", Json::array({k, k, k})}})
            .value("statusCode", Json());
    };
    // Every array is there and uniform before the sampling starts.
    for (const std::string& tag : puts) EXPECT_EQ(put(tag, 1), "Good") << tag;
    for (const std::string& tag : fills) {
        const bool filled = velquor::test::wait_until([&] { return uniform_list(rt.read(tag).value("value", Json())); },
                                                      std::chrono::seconds(20));
        EXPECT_TRUE(filled) << tag << ": " << rt.read(tag).dump() << rt.error_log();
    }
    for (const std::string& tag : puts) {
        const Json v = rt.read_until(tag, Json::array({1, 1, 1}));
        EXPECT_EQ(v.value("value", Json()), Json::array({1, 1, 1})) << tag << ": " << v.dump() << rt.error_log();
    }
    std::atomic<bool> writing{true};
    std::atomic<int> not_taken{0};
    std::thread put_loop([&] {
        for (int k = 2; writing.load(); ++k)
            for (const std::string& tag : puts)
                if (put(tag, k % 30000) != "Good") ++not_taken;
    });
    const Json reads = rt.client->call({{"op", "readValues"}, {"nodeIds", nodes}, {"ms", 3000}});
    std::map<std::string, std::set<Json>> moved;
    std::map<std::string, int> torn_web;
    for (int i = 0; i < 150; ++i) {
        const Json web = rt.web();
        for (const std::vector<std::string>* tags : {&fills, &puts})
            for (const std::string& tag : *tags) {
                const Json w = web.value(tag, Json());
                if (uniform_list(w)) moved[tag].insert(w[0]);
                else ++torn_web[tag];
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writing = false;
    put_loop.join();
    ASSERT_TRUE(reads.value("ok", false)) << reads.dump();
    std::size_t torn = 0;
    for (const Json& v : reads["values"])
        if (v.value("statusCode", Json()) == "Good" && !uniform_list(v.value("value", Json()))) {
            ++torn;
            ADD_FAILURE() << "read as Good: " << v.dump();
            if (torn > 5) break;
        }
    EXPECT_EQ(torn, 0u) << "of " << reads.value("reads", 0) << " reads";
    for (const std::vector<std::string>* tags : {&fills, &puts})
        for (const std::string& tag : *tags) {
            EXPECT_EQ(torn_web[tag], 0) << tag << " in the web viewer";
            EXPECT_GT(moved[tag].size(), 3u) << tag << " moves while it is read";
        }
    EXPECT_EQ(not_taken.load(), 0) << "whole-list writes the devices did not take\n" << rt.error_log();
    const std::string log = rt.error_log();
    EXPECT_EQ(log.find("writes already wait"), std::string::npos) << log;
    writer->call({{"op", "disconnect"}});
    rt.client->call({{"op", "disconnect"}});
}

TEST(RuntimeArrayDevices, AnArrayTheLogicOrAClientFillsIsNeverSeenHalfWrittenOnAnyDriver) {
    std::vector<std::pair<std::string, std::unique_ptr<ArrayPlant>>> plants;
    plants.emplace_back("devices", std::make_unique<ArrayPlant>());
    std::vector<std::unique_ptr<ArrayPlant>> kept;
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        SCOPED_TRACE(protocol);
        const auto row = fill_rows().find(protocol);
        if (row == fill_rows().end()) {
            ADD_FAILURE() << "no fill row for the registered protocol \"" << protocol << "\"";
            continue;
        }
        // The driver's own answer says whether the row is one of arrays.
        const std::shared_ptr<velquor::BaseDriver> driver = velquor::DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver);
        const bool holds = driver->array_layout(row->second.address, "INT", 3).kind != velquor::BaseDriver::ArrayLayout::Kind::Refused;
        EXPECT_EQ(holds, row->second.setup != nullptr) << "the driver " << (holds ? "holds" : "refuses") << " arrays";
        if (!holds || !row->second.setup) continue;
        auto own = std::make_unique<ArrayPlant>();
        row->second.setup(*own);
        if (!own->main.is_null()) {
            plants.emplace_back(protocol, std::move(own));
            continue;
        }
        ArrayPlant& shared = *plants.front().second;
        add_to_shared_plant(shared, *own);
        kept.push_back(std::move(own));
    }
    for (auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        run_fill_plant(*plant, plant->main.is_null() ? Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}} : plant->main);
    }
}

// Every array a driver refuses (as each registered protocol's array row has them: a driver that
// holds no array, an address its driver cannot step from) takes no whole list from an OPC UA
// client: the write is not answered Good, and afterwards no reader is served the list, or any
// value as Good.
TEST(RuntimeArrayDevices, AListWrittenToAnArrayItsDriverRefusesIsNeverServedAsGood) {
    ArrayPlant plant;
    std::vector<std::unique_ptr<ArrayPlant>> kept;
    std::vector<std::string> refused;
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        const auto row = array_rows().find(protocol);
        if (row == array_rows().end()) {
            ADD_FAILURE() << "no array row for the registered protocol \"" << protocol << "\"";
            continue;
        }
        auto own = std::make_unique<ArrayPlant>();
        row->second(*own);
        if (!own->main.is_null()) continue;  // a main connection of its own holds every array it has
        for (const Json& d : own->devices) plant.devices.push_back(d);
        for (const Json& t : own->tags) {
            const std::string name = t.value("name", "");
            const auto e = std::find_if(own->expected.begin(), own->expected.end(), [&](const ArrayExpect& x) { return x.tag == name; });
            if (e == own->expected.end() || !e->list.is_null()) continue;
            plant.tags.push_back(t);
            plant.exposed.push_back(name);
            refused.push_back(name);
        }
        kept.push_back(std::move(own));
    }
    ASSERT_FALSE(refused.empty());
    // The logic writes every element of each at every scan, as a program filling it does.
    std::string outputs, body = "m := m + 1; IF m > 9999 THEN m := 0; END_IF;\n";
    Json bindings = Json::object();
    for (std::size_t k = 0; k < refused.size(); ++k) {
        const auto t = std::find_if(plant.tags.begin(), plant.tags.end(), [&](const Json& r) { return r.value("name", "") == refused[k]; });
        const std::string type = t->value("data_type", ""), v = "V" + std::to_string(k);
        const int size = t->value("array_dim", 0);
        const std::map<std::string, std::string> of_m = {{"SINT", "m MOD 100"}, {"INT", "m"}, {"DINT", "m"}, {"REAL", "m * 1.0"},
                                                         {"LREAL", "m * 1.0"}, {"BOOL", "(m MOD 2) = 1"}};
        const auto expr = of_m.find(type);
        if (expr == of_m.end()) {
            ADD_FAILURE() << "no logic value for a " << type << " array (" << refused[k] << ")";
            continue;
        }
        outputs += v + " : ARRAY[0.." + std::to_string(size - 1) + "] OF " + type + ";\n";
        body += "FOR i := 0 TO " + std::to_string(size - 1) + " DO " + v + "[i] := " + expr->second + "; END_FOR;\n";
        for (int i = 0; i < size; ++i) bindings[v + "[" + std::to_string(i) + "]"] = refused[k] + "[" + std::to_string(i) + "]";
    }
    ArrayRuntime rt;
    Json doc = ArrayRuntime::blank();
    doc["tags"] = plant.tags;
    doc["device_io_modules"] = plant.devices;
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 20, "VAR m : INT; i : INT; END_VAR\nVAR_OUTPUT\n" + outputs + "END_VAR\n" + body, bindings);
    ASSERT_TRUE(rt.start(doc, plant.exposed)) << rt.error_log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const std::string& tag : refused) {
        SCOPED_TRACE(tag);
        const Json list = Json::array({7, 8, 9});
        const Json w = rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + tag}, {"dataType", "Int64"}, {"value", list}});
        EXPECT_NE(w.value("statusCode", Json()), "Good") << w.dump();
        for (int i = 0; i < 5; ++i) {
            const Json v = rt.read(tag);
            EXPECT_NE(v.value("statusCode", Json()), "Good") << v.dump();
            EXPECT_NE(v.value("value", Json()), list) << v.dump();
            const Json web = rt.web().value(tag, Json());
            EXPECT_FALSE(web.is_array() || web.is_number()) << web.dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    rt.client->call({{"op", "disconnect"}});
    // Scans of writes to them, and the client's list: one line an array, then a count at the end.
    const auto count = [](const std::string& log, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(rt.error_log(), "Write to \""), refused.size()) << rt.error_log();
    rt.runtime->stop();
    const std::string log = rt.error_log();
    for (const std::string& tag : refused) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(count(log, "Write to \"" + tag), 1u) << log;
        EXPECT_EQ(count(log, "more writes of \"" + tag + "\" did not take"), 1u) << log;
    }
}

}  // namespace

namespace {

// A BOOL tag, single and an array of three, on one kind of whole word of a device: how its peer
// is given the four words (the single tag's, then the array's) and what the peer holds after a
// write (empty: a peer whose memory a write does not change).
struct WordBool {
    std::string kind;  // "HR", "D (INT)", ...
    std::function<void(const std::vector<int>&)> set;
    std::function<std::vector<int>()> held;
    std::string single = {};  // the tags' names; the array's is single + "_A"
};

// One runtime's devices, tags and peers for the word kinds of the rows it takes.
struct WordBoolPlant {
    Json main;  // null: the soft PLC
    Json tags = Json::array();
    Json devices = Json::array();
    Json exposed = Json::array();
    std::vector<WordBool> words;
    std::vector<std::shared_ptr<void>> peers;
    velquor::test::TempDir serial_dir;

    void device(const std::string& protocol, const Json& connection) {
        devices.push_back(Json{{"device_id", protocol}, {"name", "Dev " + protocol}, {"protocol", protocol}, {"enabled", true},
                               {"poll_interval_ms", 100}, {"connection", connection}});
    }
    // The single tag at `address`, the array from `array_address` on (its elements where the
    // driver's addresses step to).
    void word(const std::string& device, const std::string& name, const std::string& address,
              const std::string& array_address, WordBool w) {
        for (const auto& [tag, at, size] : {std::tuple{name, address, 1}, std::tuple{name + "_A", array_address, 3}}) {
            Json record{{"name", tag}, {"data_type", "BOOL"}, {"plc_address", at}};
            if (size > 1) record["array_dim"] = size;
            if (!device.empty()) record["device_id"] = device;
            tags.push_back(record);
            exposed.push_back(tag);
        }
        w.single = name;
        words.push_back(std::move(w));
    }
};

// The last value the pymodbus peer's write log holds for each holding register of `registers`
// (-1000: none written).
std::vector<int> modbus_written(const fs::path& log, const std::vector<int>& registers) {
    std::vector<int> out(registers.size(), -1000);
    std::istringstream in(velquor::test::read_file(log));
    for (std::string word, kind; in >> word >> kind;) {
        int address = 0, value = 0;
        in >> address >> value;
        for (std::size_t i = 0; i < registers.size(); ++i)
            if (word == "WRITE" && kind == "hr" && address == registers[i]) out[i] = value;
    }
    return out;
}

Bytes big_endian_bytes(long long v, int size) {
    Bytes b;
    for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>((static_cast<unsigned long long>(v) >> (8 * i)) & 0xFF));
    return b;
}

long long signed_of(unsigned long long u, int size) {
    const unsigned long long sign = 1ULL << (8 * size - 1);
    u &= size == 8 ? ~0ULL : ((1ULL << (8 * size)) - 1);
    return (u & sign) ? static_cast<long long>(u) - static_cast<long long>(sign << 1) : static_cast<long long>(u);
}

// Per registered protocol: the kinds of whole word its addresses can put a BOOL tag on, each on a
// real peer. A driver whose items the device types itself (an OPC UA node, a Logix tag) or whose
// values are a text's (a command's answer, a frame's field) has none: its BOOL takes only a BOOL.
using WordBoolSetup = std::function<void(WordBoolPlant& shared, WordBoolPlant& own)>;
const std::map<std::string, WordBoolSetup>& word_bool_rows() {
    using velquor::test::McSimulator;
    static const std::map<std::string, WordBoolSetup> table = {
        {"modbus_tcp",
         [](WordBoolPlant& p, WordBoolPlant&) {
             auto log = std::make_shared<velquor::test::TempDir>();
             const fs::path writes = log->path() / "writes.txt";
             auto peer = std::make_shared<velquor::test::PymodbusTcpPeer>(0, "", "", "", std::vector<std::string>{"--write-log", writes.string()});
             p.device("modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", peer->port()}});
             const auto set = [peer](const std::string& kind, int at) {
                 return [peer, kind, at](const std::vector<int>& w) {
                     peer->set(kind, at, w[0] & 0xFFFF);
                     for (int i = 0; i < 3; ++i) peer->set(kind, at + 10 + i, w[static_cast<std::size_t>(i + 1)] & 0xFFFF);
                 };
             };
             p.word("modbus_tcp", "Mb_Hr", "HR:40101", "HR:40111",
                    {"HR", set("hr", 100), [writes] { return modbus_written(writes, {100, 110, 111, 112}); }});
             // Input registers take no write.
             p.word("modbus_tcp", "Mb_Ir", "IR:30101", "IR:30111", {"IR", set("ir", 100), {}});
             p.peers.push_back(peer);
             p.peers.push_back(log);
         }},
        {"modbus_rtu",
         [](WordBoolPlant& p, WordBoolPlant&) {
             // Register n holds n, whatever is written: its words are set by where the tags are.
             auto unit = std::make_shared<velquor::test::ModbusRtuDevice>(p.serial_dir.path());
             p.device("modbus_rtu", Json{{"serial_port", unit->port()}, {"baudrate", 115200}});
             p.word("modbus_rtu", "Rtu_Hr", "HR:40111", "HR:40001", {"HR (register n holds n)", {}, {}});
             p.peers.push_back(unit);
         }},
        {"siemens",
         [](WordBoolPlant&, WordBoolPlant& own) {
             // A Data Exchange device is reached on port 102 only: the peer is the main PLC.
             auto s7 = std::make_shared<velquor::test::S7Server>();
             own.main = Json{{"driver_type", "siemens"},
                             {"kwargs", Json{{"host", "127.0.0.1"}, {"port", s7->port()}, {"rack", 0}, {"slot", 1}}}};
             for (const auto& [type, size, at] : {std::tuple{std::string("INT"), 2, 20}, std::tuple{std::string("DINT"), 4, 40}}) {
                 const auto address = [type, size, at](int i) { return "DB1." + std::to_string(at + size * i) + "." + type; };
                 own.word("", "S7_" + type, address(0), address(1),
                          {"DB " + type,
                           [s7, size, at](const std::vector<int>& w) {
                               s7->with_db1([&](auto& db) {
                                   for (std::size_t k = 0; k < w.size(); ++k) {
                                       const Bytes b = big_endian_bytes(w[k], size);
                                       std::copy(b.begin(), b.end(), db.begin() + at + size * static_cast<int>(k));
                                   }
                               });
                           },
                           [s7, size, at] {
                               std::vector<int> out;
                               s7->with_db1([&](auto& db) {
                                   for (int k = 0; k < 4; ++k) {
                                       unsigned long long u = 0;
                                       for (int i = 0; i < size; ++i) u = (u << 8) | db[static_cast<std::size_t>(at + size * k + i)];
                                       out.push_back(static_cast<int>(signed_of(u, size)));
                                   }
                               });
                               return out;
                           }});
             }
             own.peers.push_back(s7);
         }},
        {"mitsubishi",
         [](WordBoolPlant& p, WordBoolPlant&) {
             auto mc = std::make_shared<McSimulator>();
             p.device("mitsubishi", Json{{"host", "127.0.0.1"}, {"port", mc->port()}, {"series", "iQ-R (3E)"}});
             for (const auto& [suffix, words, at] : {std::tuple{std::string(""), 1, 10}, std::tuple{std::string(":DINT"), 2, 100}}) {
                 const auto address = [suffix, words, at](int i) { return "D" + std::to_string(at + words * i) + suffix; };
                 p.word("mitsubishi", words == 1 ? "Mc_D" : "Mc_DDint", address(0), address(1),
                        {"D" + (suffix.empty() ? std::string(" (INT)") : suffix),
                         [mc, words, at](const std::vector<int>& w) {
                             for (std::size_t k = 0; k < w.size(); ++k)
                                 for (int i = 0; i < words; ++i)
                                     mc->set_word(McSimulator::D, static_cast<std::uint32_t>(at + words * static_cast<int>(k) + i),
                                                  static_cast<std::uint16_t>((static_cast<unsigned>(w[k]) >> (16 * i)) & 0xFFFF));
                         },
                         [mc, words, at] {
                             std::vector<int> out;
                             for (int k = 0; k < 4; ++k) {
                                 unsigned long long u = 0;
                                 for (int i = words - 1; i >= 0; --i)
                                     u = (u << 16) | mc->word(McSimulator::D, static_cast<std::uint32_t>(at + words * k + i));
                                 out.push_back(static_cast<int>(signed_of(u, 2 * words)));
                             }
                             return out;
                         }});
             }
             p.peers.push_back(mc);
         }},
        {"ethernet_ip",
         [](WordBoolPlant& p, WordBoolPlant&) {
             // The Input assembly's fields (they take no write), the BOOL without a bit a whole byte.
             auto cip = std::make_shared<velquor::test::CipSimulator>();
             cip->set_assembly(100, Bytes(64, 0));
             p.device("ethernet_ip", Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}});
             for (const auto& [type, size, at] : {std::tuple{std::string("SINT"), 1, 0}, std::tuple{std::string("INT"), 2, 8},
                                                  std::tuple{std::string("DINT"), 4, 16}, std::tuple{std::string("BOOL"), 1, 40}}) {
                 const auto address = [type, size, at](int i) {
                     return "EI:IN:" + std::to_string(at + size * i) + ":" + std::to_string(size) + ":" + type;
                 };
                 p.word("ethernet_ip", "Eip_" + type, address(0), address(1),
                        {"IN " + type,
                         [cip, size, at](const std::vector<int>& w) {
                             Bytes in = cip->assembly(100);
                             for (std::size_t k = 0; k < w.size(); ++k)
                                 for (int i = 0; i < size; ++i)
                                     in[static_cast<std::size_t>(at + size * static_cast<int>(k) + i)] =
                                         static_cast<std::uint8_t>((static_cast<unsigned>(w[k]) >> (8 * i)) & 0xFF);
                             cip->set_assembly(100, in);
                         },
                         {}});
             }
             p.peers.push_back(cip);
         }},
        {"raw_tcp",
         [](WordBoolPlant& p, WordBoolPlant&) {
             auto buffer = std::make_shared<velquor::test::ByteBufferServer>();
             p.device("raw_tcp", Json{{"host", "127.0.0.1"}, {"port", buffer->port()}});
             for (const auto& [type, size, at] : {std::tuple{std::string("SINT"), 1, 0}, std::tuple{std::string("INT"), 2, 8},
                                                  std::tuple{std::string("DINT"), 4, 16}}) {
                 const auto address = [type, size, at](int i) {
                     return "PB:" + std::to_string(at + size * i) + ":" + std::to_string(size) + ":" + type;
                 };
                 p.word("raw_tcp", "Raw_" + type, address(0), address(1),
                        {"PB " + type,
                         [buffer, size, at](const std::vector<int>& w) {
                             for (std::size_t k = 0; k < w.size(); ++k)
                                 buffer->set_bytes(static_cast<std::size_t>(at + size * static_cast<int>(k)), big_endian_bytes(w[k], size));
                         },
                         [buffer, size, at] {
                             std::vector<int> out;
                             for (int k = 0; k < 4; ++k) {
                                 const Bytes b = buffer->bytes(static_cast<std::size_t>(at + size * k), static_cast<std::size_t>(size));
                                 unsigned long long u = 0;
                                 for (std::uint8_t c : b) u = (u << 8) | c;
                                 out.push_back(static_cast<int>(signed_of(u, size)));
                             }
                             return out;
                         }});
             }
             p.peers.push_back(buffer);
         }},
        {"opcua",
         [](WordBoolPlant& p, WordBoolPlant&) {
             // Integer nodes of three widths (a UInt16 holds -1 as 65535).
             std::string url;
             std::shared_ptr<velquor::test::NodePeer> plant = velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
             p.device("opcua", Json{{"url", url}});
             for (const char* type : {"Int32", "Int16", "UInt16"}) {
                 const std::string kind = type;
                 // The peer answers each line in turn on one pipe: one question at a time.
                 auto ask = [plant, mutex = std::make_shared<std::mutex>()](const std::string& line) {
                     std::lock_guard lock(*mutex);
                     plant->send_line(line);
                     const std::string head = line.substr(0, line.find(' ', line.find(' ') + 1));
                     while (const auto answer = plant->read_line(std::chrono::seconds(5)))
                         if (answer->rfind(head, 0) == 0) return *answer;
                     return std::string();
                 };
                 p.word("opcua", "Ua_" + kind, "ns=1;s=Word" + kind, "ns=1;s=Word" + kind + "Array",
                        {kind + " node",
                         [ask, kind](const std::vector<int>& w) {
                             std::string line = "WORDS " + kind;
                             for (int v : w) line += " " + std::to_string(v);
                             EXPECT_EQ(ask(line), "WORDS " + kind);
                         },
                         [ask, kind] {
                             std::istringstream held(ask("HELD " + kind).substr(6 + kind.size()));
                             std::vector<int> out;
                             long long v = 0;
                             while (held >> v) out.push_back(static_cast<int>(v));
                             out.resize(4, -1000);
                             return out;
                         }});
             }
             p.peers.push_back(plant);
         }},
        // The controller's own type says what an item holds.
        {"ab_plc", [](WordBoolPlant&, WordBoolPlant&) {}},
        // Values read from a text: a number there is no word of memory.
        {"ascii_tcp", [](WordBoolPlant&, WordBoolPlant&) {}},
        {"raw_serial", [](WordBoolPlant&, WordBoolPlant&) {}},
        {"pfeiffer_asi35", [](WordBoolPlant&, WordBoolPlant&) {}},
        // The studio's own memory holds a BOOL as a BOOL.
        {"soft_plc", [](WordBoolPlant&, WordBoolPlant&) {}},
        {"simulator", [](WordBoolPlant&, WordBoolPlant&) {}},
    };
    return table;
}

// The runtime on a plant: every word kind's BOOL reads TRUE for any word but 0 (the repro's 110,
// -1 and 2 as well as 1) at the OPC UA server and the web viewer alike, for the single tag and each
// element of the array, and follows the words when they change; a write through the OPC UA
// server puts 1 or 0 in the word.
void run_word_bool_plant(WordBoolPlant& plant) {
    // Phase 1 and 2: the single word, then the array's three.
    const std::vector<std::vector<int>> phases = {{110, 0, 2, -1}, {0, -1, 0, 1}};
    for (const WordBool& w : plant.words)
        if (w.set) w.set(phases[0]);
    ArrayRuntime rt;
    Json doc = ArrayRuntime::blank();
    doc["tags"] = plant.tags;
    doc["device_io_modules"] = plant.devices;
    doc["plc_connection"] = plant.main.is_null() ? Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}} : plant.main;
    ASSERT_TRUE(rt.start(doc, plant.exposed)) << rt.error_log();
    const auto truth = [](const std::vector<int>& words) {
        Json list = Json::array();
        for (std::size_t i = 1; i < words.size(); ++i) list.push_back(words[i] != 0);
        return std::pair{Json(words[0] != 0), list};
    };
    const auto expect_reads = [&](const WordBool& w, const std::vector<int>& words) {
        SCOPED_TRACE(w.kind);
        const auto [single, list] = truth(words);
        for (const auto& [tag, want] : {std::pair<std::string, Json>{w.single, single}, {w.single + "_A", list}}) {
            const Json v = rt.read_until(tag, want);
            EXPECT_EQ(v.value("value", Json()), want) << tag << ": " << v.dump() << "\n" << rt.error_log();
            EXPECT_EQ(v.value("statusCode", Json()), "Good") << tag;
            EXPECT_EQ(rt.web().value(tag, Json()), want) << tag;
        }
    };
    for (const WordBool& w : plant.words) expect_reads(w, phases[0]);
    for (const WordBool& w : plant.words)
        if (w.set) w.set(phases[1]);
    for (const WordBool& w : plant.words)
        if (w.set) expect_reads(w, phases[1]);
    const auto write = [&](const std::string& tag, const Json& value) {
        return rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + tag}, {"dataType", "Boolean"}, {"value", value}})
            .value("statusCode", Json());
    };
    for (const WordBool& w : plant.words) {
        if (!w.held) continue;
        SCOPED_TRACE(w.kind);
        for (const bool on : {true, false, true}) {
            EXPECT_EQ(write(w.single, on), "Good");
            EXPECT_TRUE(velquor::test::wait_until([&] { return w.held()[0] == (on ? 1 : 0); }, std::chrono::seconds(5)))
                << "the device holds " << w.held()[0] << " for " << on;
        }
        EXPECT_EQ(write(w.single + "_A", Json::array({true, false, true})), "Good");
        EXPECT_TRUE(velquor::test::wait_until(
            [&] {
                const std::vector<int> h = w.held();
                return h[1] == 1 && h[2] == 0 && h[3] == 1;
            },
            std::chrono::seconds(5)))
            << w.held()[1] << " " << w.held()[2] << " " << w.held()[3];
        expect_reads(w, {1, 1, 0, 1});
    }
    EXPECT_EQ(rt.error_log().find("which is no BOOL"), std::string::npos) << rt.error_log();
    rt.client->call({{"op", "disconnect"}});
}

TEST(RuntimeArrayDevices, EveryRegisteredDriverReadsABoolOnAWholeWordAsAnyWordBut0AndWritesIt1Or0) {
    auto shared = std::make_unique<WordBoolPlant>();
    std::vector<std::pair<std::string, std::unique_ptr<WordBoolPlant>>> own_plants;
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        const auto row = word_bool_rows().find(protocol);
        if (row == word_bool_rows().end()) {
            ADD_FAILURE() << "no row of whole words for the registered protocol \"" << protocol << "\"";
            continue;
        }
        auto own = std::make_unique<WordBoolPlant>();
        row->second(*shared, *own);
        if (!own->main.is_null()) own_plants.emplace_back(protocol, std::move(own));
    }
    {
        SCOPED_TRACE("devices");
        run_word_bool_plant(*shared);
    }
    for (auto& [name, plant] : own_plants) {
        SCOPED_TRACE(name);
        run_word_bool_plant(*plant);
    }
}

}  // namespace
