// The unattended runtime's OPC UA server read from outside by node-opcua's client
// (tests/peers/opcua_client.js) on 127.0.0.1: array tags of the runtime's own, filled by the
// project's logic, and array tags a device feeds (pymodbus, as the main PLC and as a Data
// Exchange device) are array nodes holding their whole lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <map>
#include <memory>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <csignal>
#include <cstdio>

#include "comms/soft_plc_retention_db.h"
#include "core/address_utils.h"
#include "core/json_codec.h"
#include "core/logged_value.h"
#include "session/project/project_document.h"

#include "comms/driver_registry.h"
#include "comms/drivers/modbus_driver.h"
#include "comms/servers/page_script.h"
#include "comms/servers/web_client.h"
#include "core/tag_value.h"
#include "core/tag_value_kind.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_tcp_device.h"
#include "peers/s7_server.h"
#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "support/bridge_post.h"
#include "support/child_process.h"
#include "support/main_routine.h"
#include "support/runtime_sandbox.h"
#include "support/runtime_with_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using velquor::Json;

namespace {

using velquor::test::RuntimeWithClient;

// An internal array tag of every element type the tag list offers, each written whole by the
// logic's Main every scan; the server's node of each is an array of the type's kind with the
// logic's list, Good.
TEST(RuntimeOpcUaArrays, InternalArrayTagsWrittenByTheLogicAreReadAsTheirListsOverOpcUa) {
    struct Row {
        std::string type;
        const char* st_type;    // the routine's element type (the logic has no SINT, and DINT for a date)
        const char* st_values;  // the three elements the routine stores
        const char* node_type;
        Json list;
    };
    const std::vector<Row> rows = {
        {"BOOL", "BOOL", "TRUE, FALSE, TRUE", "Boolean", Json::array({true, false, true})},
        {"SINT", "INT", "1, -2, 3", "Int64", Json::array({1, -2, 3})},
        {"INT", "INT", "1, -2, 300", "Int64", Json::array({1, -2, 300})},
        {"DINT", "DINT", "100000, -2, 3", "Int64", Json::array({100000, -2, 3})},
        {"REAL", "REAL", "0.5, 1.5, 2.5", "Double", Json::array({0.5, 1.5, 2.5})},
        {"LREAL", "LREAL", "-0.25, 1.0E10, 3.0", "Double", Json::array({-0.25, 1e10, 3.0})},
        {"STRING", "STRING", "'a', 'b c', ''", "String", Json::array({"a", "b c", ""})},
        {"DATE_TIME", "DINT", "1777638896, 0, 5", "Int64", Json::array({1777638896, 0, 5})},
    };
    std::set<std::string> listed;
    for (const Row& r : rows) listed.insert(r.type);
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure holds no list of values
        EXPECT_EQ(listed.count(std::string(type)), 1u) << "a row for " << type;
    }

    velquor::test::TempDir dir;
    const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
    Json tags = Json::array();
    Json exposed = Json::array();
    Json bindings = Json::object();
    std::string decls, body;
    for (const Row& r : rows) {
        const std::string name = "Arr_" + r.type, var = "V_" + r.type;
        tags.push_back(Json{{"name", name}, {"data_type", r.type}, {"array_dim", 3}, {"internal", true}});
        exposed.push_back(name);
        decls += var + " : ARRAY[0..2] OF " + r.st_type + ";\n";
        std::string values = r.st_values;
        for (int i = 0; i < 3; ++i) {
            const std::size_t comma = values.find(", ");
            body += var + "[" + std::to_string(i) + "] := " + values.substr(0, comma) + ";\n";
            // Each element is bound on its own, as the logic binds an array.
            bindings[var + "[" + std::to_string(i) + "]"] = name + "[" + std::to_string(i) + "]";
            values = comma == std::string::npos ? "" : values.substr(comma + 2);
        }
    }
    const int port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50, "VAR_OUTPUT\n" + decls + "END_VAR\n" + body, bindings);
    doc["opcua_server"] = Json{{"enabled", true}, {"port", port}, {"tags", exposed}};
    const fs::path project = dir / "work" / "Plant.hmi";
    fs::create_directories(project.parent_path());
    velquor::write_json_file(project, doc);
    velquor::test::ChildProcess runtime((dir / "bin" / "run_runtime").string(), {project.string()}, env, dir / "stderr.txt");
    ASSERT_TRUE(runtime.started());

    velquor::test::SuiteNodeClient client;
    client.start();
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
    bool connected = false;
    for (int i = 0; i < 150 && !connected; ++i) {
        connected = client->call({{"op", "connect"}, {"url", url}}).value("ok", false);
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(connected) << velquor::test::read_file(dir / "bin" / "error.log");
    const auto read = [&](const std::string& tag) {
        const Json r = client->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=" + tag})}});
        return r.value("ok", false) ? r["values"][0] : Json();
    };
    for (const Row& r : rows) {
        const std::string name = "Arr_" + r.type;
        SCOPED_TRACE(name);
        Json v;
        for (int i = 0; i < 100; ++i) {
            v = read(name);
            if (v.value("value", Json()) == r.list) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(v.value("value", Json()), r.list) << v.dump() << velquor::test::read_file(dir / "bin" / "error.log");
        EXPECT_EQ(v.value("dataType", Json()), r.node_type);
        EXPECT_EQ(v.value("arrayType", Json()), 1);
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }
    client->call({{"op", "disconnect"}});
    const std::string log = velquor::test::read_file(dir / "bin" / "error.log");
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
}

// An array tag of every element type the tag list offers, fed by the main PLC (pymodbus over
// Modbus TCP: coils for BOOL, holding registers for the rest), one fed by a Data Exchange device
// (a second pymodbus), two an OPC UA server holds and one of the runtime's own that the logic
// fills: each node is an array of its type's kind holding the device's words as the tag's type
// reads them, Good, and so is the web viewer's value; a word the device changes reaches a
// client's read and its subscription, and a client's whole list reaches the device.
TEST(RuntimeOpcUaArrays, ArrayTagsTheDevicesFeedAreReadAsTheirListsOverOpcUaAndFollowTheDevice) {
    struct Row {
        std::string type;
        std::vector<int> words;  // what the device holds from the array's first address on
        const char* node_type;
    };
    const std::vector<Row> rows = {
        {"BOOL", {1, 0, 1}, "Boolean"},       {"SINT", {1, 2, 3}, "Int64"},     {"INT", {1, 2, 300, 4}, "Int64"},
        {"DINT", {7, 0, 65535}, "Int64"},     {"REAL", {1, 2, 3}, "Double"},    {"LREAL", {5, 0, 9}, "Double"},
        {"STRING", {5, 6, 7}, "String"},      {"DATE_TIME", {1000, 2000, 3000}, "Int64"},
    };
    std::set<std::string> listed;
    for (const Row& r : rows) listed.insert(r.type);
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure holds no list of values
        EXPECT_EQ(listed.count(std::string(type)), 1u) << "a row for " << type;
    }
    // The list a tag of `type` holds for `words`.
    const auto list_of = [](const std::string& type, const std::vector<int>& words) {
        Json list = Json::array();
        for (int w : words) list.push_back(*velquor::value_in_tag_kind(type, Json(w)));
        return list;
    };

    RuntimeWithClient rt;
    const fs::path writes = rt.dir / "writes.txt";
    velquor::test::PymodbusTcpPeer peer(0, "", "", "", {"--write-log", writes.string()});
    Json doc = rt.blank();
    Json tags = Json::array();
    Json exposed = Json::array();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        const bool coil = r.type == "BOOL";
        const int first = static_cast<int>(10 * k);
        for (std::size_t i = 0; i < r.words.size(); ++i) peer.set(coil ? "co" : "hr", first + static_cast<int>(i), r.words[i]);
        const std::string address = coil ? "CO:" + std::to_string(1 + first) : "HR:" + std::to_string(40001 + first);
        tags.push_back(Json{{"name", "Arr_" + r.type}, {"data_type", r.type}, {"plc_address", address}, {"array_dim", r.words.size()}});
        exposed.push_back("Arr_" + r.type);
    }
    // The Data Exchange device's array, on a peer of its own; the main PLC's peer holds other
    // words at the same addresses.
    velquor::test::PymodbusTcpPeer skid;
    for (int i = 0; i < 3; ++i) {
        skid.set("hr", 200 + i, 11 + i);
        peer.set("hr", 200 + i, 91 + i);
    }
    tags.push_back(Json{{"name", "Skid_Levels"}, {"data_type", "INT"}, {"plc_address", "HR:40201"}, {"array_dim", 3}, {"device_id", "skid"}});
    exposed.push_back("Skid_Levels");
    // Arrays an OPC UA server holds (node-opcua), read whole by a Data Exchange device: one
    // tag's record gives its element count, the other's says nothing of a list.
    std::string plant_url;
    const std::unique_ptr<velquor::test::NodePeer> plant =
        velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
    tags.push_back(Json{{"name", "Plant_Doubles"}, {"data_type", "REAL"}, {"plc_address", "ns=1;s=DoubleArray"}, {"array_dim", 3}, {"device_id", "plant"}});
    tags.push_back(Json{{"name", "Plant_Ints"}, {"data_type", "DINT"}, {"plc_address", "ns=1;s=Int32Array"}, {"device_id", "plant"}});
    exposed.push_back("Plant_Doubles");
    exposed.push_back("Plant_Ints");
    // An array of the runtime's own beside them, filled by the logic: its elements stay in the
    // runtime's memory, however the main PLC is reached.
    tags.push_back(Json{{"name", "Own"}, {"data_type", "INT"}, {"array_dim", 3}, {"internal", true}});
    exposed.push_back("Own");
    velquor::test::put_main_routine(doc, 50, "VAR_OUTPUT\nV : ARRAY[0..2] OF INT;\nEND_VAR\nV[0] := 4; V[1] := 5; V[2] := 6;\n", Json{{"V[0]", "Own[0]"}, {"V[1]", "Own[1]"}, {"V[2]", "Own[2]"}});
    // The web viewer beside the server.
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    doc["device_io_modules"] = Json::array({Json{{"device_id", "skid"}, {"name", "Skid"}, {"protocol", "modbus_tcp"}, {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", "127.0.0.1"}, {"port", skid.port()}}}},
                                            Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"}, {"enabled", true},
                                                 {"poll_interval_ms", 100}, {"connection", Json{{"url", plant_url}}}}});
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();

    for (const Row& r : rows) {
        const std::string name = "Arr_" + r.type;
        SCOPED_TRACE(name);
        const Json list = list_of(r.type, r.words);
        const Json v = rt.read_until(name, list);
        EXPECT_EQ(v.value("value", Json()), list) << v.dump() << rt.error_log();
        EXPECT_EQ(v.value("dataType", Json()), r.node_type);
        EXPECT_EQ(v.value("arrayType", Json()), 1);
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }
    EXPECT_EQ(rt.read_until("Skid_Levels", Json::array({11, 12, 13})).value("value", Json()), Json::array({11, 12, 13}));
    EXPECT_EQ(rt.read_until("Own", Json::array({4, 5, 6})).value("value", Json()), Json::array({4, 5, 6})) << rt.error_log();
    for (const auto& [tag, list, node_type] : {std::tuple<const char*, Json, const char*>{"Plant_Doubles", Json::array({0.5, 1.5, 2.5}), "Double"},
                                               {"Plant_Ints", Json::array({1, 2, 3}), "Int64"}}) {
        SCOPED_TRACE(tag);
        const Json v = rt.read_until(tag, list);
        EXPECT_EQ(v.value("value", Json()), list) << v.dump() << rt.error_log();
        EXPECT_EQ(v.value("dataType", Json()), node_type);
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }

    // The web viewer carries the same lists.
    {
        const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        EXPECT_EQ(web.value("Arr_INT", Json()), list_of("INT", {1, 2, 300, 4})) << web.dump();
        EXPECT_EQ(web.value("Arr_BOOL", Json()), list_of("BOOL", {1, 0, 1})) << web.dump();
        EXPECT_EQ(web.value("Skid_Levels", Json()), Json::array({11, 12, 13})) << web.dump();
    }
    // A word the device changes: read, and heard by a subscription.
    ASSERT_TRUE(rt.client->call({{"op", "subscribe"}, {"nodeId", "ns=2;s=Arr_INT"}}).value("ok", false));
    peer.set("hr", 20 + 1, 77);
    peer.set("co", 0 + 1, 1);
    const Json changed = Json::array({1, 77, 300, 4});
    EXPECT_EQ(rt.read_until("Arr_INT", changed).value("value", Json()), changed);
    EXPECT_EQ(rt.read_until("Arr_BOOL", Json::array({true, true, true})).value("value", Json()), Json::array({true, true, true}));
    EXPECT_TRUE(rt.client->wait_change("ns=2;s=Arr_INT", [&](const Json& v) { return v == changed; }));
    // A client's whole list goes to the device element by element and is answered once the
    // device took it all; a list of another length is refused, and the node shows the device's.
    const auto write_bools = [&](const Json& list) {
        return rt.client
            ->call({{"op", "write"}, {"nodeId", "ns=2;s=Arr_BOOL"}, {"dataType", "Boolean"}, {"value", list}})
            .value("statusCode", Json());
    };
    EXPECT_EQ(write_bools(Json::array({false, true, false})), "Good");
    const std::string written = velquor::test::read_file(writes);
    for (const char* line : {"WRITE co 0 0", "WRITE co 1 1", "WRITE co 2 0"}) EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    EXPECT_EQ(rt.read_until("Arr_BOOL", Json::array({false, true, false})).value("value", Json()), Json::array({false, true, false}));
    EXPECT_NE(write_bools(Json::array({true, true})), "Good");
    EXPECT_EQ(rt.read_until("Arr_BOOL", Json::array({false, true, false})).value("value", Json()), Json::array({false, true, false}));
    rt.client->call({{"op", "disconnect"}});
    const std::string log = rt.error_log();
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
}

// The logic writes every element of an array with the scan's count each scan, to an array of
// the runtime's own memory and to one of the soft PLC's: every list a client reads or is sent
// holds one scan's count in all its elements, never some of this scan's and some of the last's.
TEST(RuntimeOpcUaArrays, AnArrayTheLogicFillsIsServedWholeAfterEachScan) {
    constexpr int size = 8;
    struct Row {
        const char* tag;
        bool internal;
    };
    const std::vector<Row> rows = {{"Counts", true}, {"SoftCounts", false}};
    RuntimeWithClient rt;
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array(), bindings = Json::object();
    std::string decls, body = "n := n + 1;\n";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        Json record{{"name", rows[k].tag}, {"data_type", "DINT"}, {"array_dim", size}};
        if (rows[k].internal) record["internal"] = true;
        tags.push_back(record);
        exposed.push_back(rows[k].tag);
        const std::string var = "V" + std::to_string(k);
        decls += var + " : ARRAY[0.." + std::to_string(size - 1) + "] OF DINT;\n";
        body += "FOR i := 0 TO " + std::to_string(size - 1) + " DO " + var + "[i] := n; END_FOR;\n";
        for (int i = 0; i < size; ++i) bindings[var + "[" + std::to_string(i) + "]"] = std::string(rows[k].tag) + "[" + std::to_string(i) + "]";
    }
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 10, "VAR_OUTPUT\n" + decls + "END_VAR\nVAR\nn : DINT;\ni : INT;\nEND_VAR\n" + body, bindings);
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const auto uniform = [](const Json& list) {
        if (!list.is_array() || list.size() != static_cast<std::size_t>(size)) return false;
        return std::all_of(list.begin(), list.end(), [&](const Json& e) { return e == list[0]; });
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        const std::string node = std::string("ns=2;s=") + r.tag;
        // The logic runs.
        Json first;
        for (int i = 0; i < 200 && !(first.is_array() && first.size() == size && first[0] != Json(0)); ++i) {
            first = rt.read(r.tag).value("value", Json());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(first.is_array() && first.size() == size) << first.dump() << rt.error_log();

        ASSERT_TRUE(rt.client->call({{"op", "subscribe"}, {"nodeId", node}, {"samplingInterval", 0}, {"queueSize", 1000}}).value("ok", false));
        const Json reads = rt.client->call({{"op", "readValues"}, {"nodeIds", Json::array({node})}, {"ms", 3000}});
        ASSERT_TRUE(reads.value("ok", false)) << reads.dump();
        EXPECT_GT(reads["values"].size(), 20u) << "the counts move while the client reads";
        for (const Json& v : reads["values"]) EXPECT_TRUE(uniform(v["value"])) << "read: " << v.dump();
        rt.client->collect_for(std::chrono::milliseconds(500));
        const std::vector<Json> changes = rt.client->changes_of(node);
        EXPECT_GT(changes.size(), 20u);
        for (const Json& c : changes) EXPECT_TRUE(uniform(c["value"])) << "sent: " << c.dump();
    }
    rt.client->call({{"op", "disconnect"}});
}

// An array the logic fills, of every element type the tag list offers: in the runtime's own memory
// with its last element never written, and in the soft PLC written whole. Every reader (an OPC UA
// client, the web viewer) gets the same whole list; the unwritten element holds the tag's start
// value (its initial value, or its type's zero when it has none), as every tag of the runtime's
// own starts, and no reader is handed a single value for a list.
TEST(RuntimeOpcUaArrays, EveryReaderGetsTheWholeListOfAnArrayTheLogicFills) {
    struct Row {
        std::string type;
        const char* st_type;  // the routine's element type (the logic has no SINT, and DINT for a date)
        const char* first;    // the two elements the routine stores
        const char* second;
        const char* initial;  // the tag's initial value, "" for none
        Json list;            // what every reader gets
    };
    const std::vector<Row> rows = {
        {"BOOL", "BOOL", "TRUE", "FALSE", "true", Json::array({true, false, true})},
        {"SINT", "INT", "1", "-2", "7", Json::array({1, -2, 7})},
        {"INT", "INT", "1", "300", "", Json::array({1, 300, 0})},
        {"DINT", "DINT", "100000", "-2", "9", Json::array({100000, -2, 9})},
        {"REAL", "REAL", "0.5", "1.5", "2.5", Json::array({0.5, 1.5, 2.5})},
        {"LREAL", "LREAL", "-0.25", "3.0", "", Json::array({-0.25, 3.0, 0.0})},
        {"STRING", "STRING", "'a'", "'b c'", "z", Json::array({"a", "b c", "z"})},
        {"DATE_TIME", "DINT", "5", "6", "", Json::array({5, 6, 0})},
    };
    std::set<std::string> listed;
    for (const Row& r : rows) listed.insert(r.type);
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure holds no list of values
        EXPECT_EQ(listed.count(std::string(type)), 1u) << "a row for " << type;
    }
    RuntimeWithClient rt;
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array(), bindings = Json::object();
    std::string decls, body;
    for (const Row& r : rows) {
        const std::string name = "Own_" + r.type, var = "V_" + r.type;
        Json record{{"name", name}, {"data_type", r.type}, {"array_dim", 3}, {"internal", true}};
        if (*r.initial) record["initial_value"] = r.initial;
        tags.push_back(record);
        exposed.push_back(name);
        decls += var + " : ARRAY[0..2] OF " + r.st_type + ";\n";
        body += var + "[0] := " + r.first + ";\n" + var + "[1] := " + r.second + ";\n";
        for (int i = 0; i < 2; ++i) bindings[var + "[" + std::to_string(i) + "]"] = name + "[" + std::to_string(i) + "]";
    }
    // The soft PLC's arrays, every element written: one the same each scan, one counting the scans.
    tags.push_back(Json{{"name", "Soft"}, {"data_type", "DINT"}, {"array_dim", 3}});
    tags.push_back(Json{{"name", "SoftCount"}, {"data_type", "DINT"}, {"array_dim", 3}});
    // And one the logic never writes, with a start value: each element starts at it.
    tags.push_back(Json{{"name", "SoftStart"}, {"data_type", "DINT"}, {"array_dim", 3}, {"initial_value", "7"}});
    exposed.push_back("Soft");
    exposed.push_back("SoftCount");
    exposed.push_back("SoftStart");
    decls += "S : ARRAY[0..2] OF DINT;\nC : ARRAY[0..2] OF DINT;\n";
    body += "S[0] := 810; S[1] := 811; S[2] := 812;\nC[0] := C[0] + 1; C[1] := C[0]; C[2] := C[0];\n";
    for (int i = 0; i < 3; ++i) bindings["C[" + std::to_string(i) + "]"] = "SoftCount[" + std::to_string(i) + "]";
    for (int i = 0; i < 3; ++i) bindings["S[" + std::to_string(i) + "]"] = "Soft[" + std::to_string(i) + "]";
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 50, "VAR_OUTPUT\n" + decls + "END_VAR\n" + body, bindings);
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    std::vector<std::pair<std::string, Json>> expected;
    for (const Row& r : rows) expected.emplace_back("Own_" + r.type, r.list);
    expected.emplace_back("SoftStart", Json::array({7, 7, 7}));
    expected.emplace_back("Soft", Json::array({810, 811, 812}));
    for (const auto& [name, list] : expected) {
        SCOPED_TRACE(name);
        const Json v = rt.read_until(name, list);
        EXPECT_EQ(v.value("value", Json()), list) << v.dump() << rt.error_log();
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }
    // The web viewer's value of each, once the logic has run: the same list.
    Json web;
    for (int i = 0; i < 100; ++i) {
        web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        if (web.is_object() && web.value("Soft", Json()) == expected.back().second) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& [name, list] : expected) EXPECT_EQ(web.value(name, Json()), list) << name << ": " << web.dump();
    // The counting array, read while a client subscribes to it: always a list, never a single
    // value read at the array's own address.
    ASSERT_TRUE(rt.client->call({{"op", "subscribe"}, {"nodeId", "ns=2;s=SoftCount"}, {"samplingInterval", 0}}).value("ok", false));
    for (int i = 0; i < 40; ++i) {
        const Json w = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        const Json v = w.is_object() ? w.value("SoftCount", Json()) : Json();
        EXPECT_TRUE(v.is_array() && v.size() == 3u) << v.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    rt.client->collect_for(std::chrono::milliseconds(300));
    for (const Json& c : rt.client->changes_of("ns=2;s=SoftCount")) EXPECT_TRUE(c["value"].is_array()) << c.dump();
    rt.client->call({{"op", "disconnect"}});
    const std::string log = rt.error_log();
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("does not convert"), std::string::npos) << log;
}

// A whole list a client writes to an array, in the runtime's own memory and on a device (pymodbus:
// coils for BOOL, holding registers for the rest): a list of another length than the array's, of
// every element type, is refused as BadTypeMismatch; an element its type cannot hold, for every
// type with a range, as BadOutOfRange; an element the runtime cannot send to its register is
// refused too. Each before anything is written: the device gets no word and the node keeps its list.
TEST(RuntimeOpcUaArrays, AWholeListAnArrayCannotTakeIsRefusedBeforeAnyOfItIsWritten) {
    struct Case {
        std::string tag;
        Json list;
        const char* data_type;  // the client's variant type
        std::string status;     // "" for any failure
    };
    // A value out of each ranged type's range, in the element's place.
    const auto beyond = [](const velquor::TypeRange& r) -> std::optional<Json> {
        const std::string type(r.data_type);
        if (type == "BOOL" || type == "LREAL") return std::nullopt;  // no value of the client's goes beyond
        if (r.integral) return Json(static_cast<std::int64_t>(r.maximum) + 1);
        return Json(r.maximum * 10.0);
    };
    const auto node_type = [](const std::string& type) {
        switch (velquor::tag_value_kind(type)) {
        case velquor::TagValueKind::Boolean: return "Boolean";
        case velquor::TagValueKind::Integer: return "Int64";
        case velquor::TagValueKind::Real: return "Double";
        default: return "String";
        }
    };
    RuntimeWithClient rt;
    const fs::path writes = rt.dir / "writes.txt";
    velquor::test::PymodbusTcpPeer peer(0, "", "", "", {"--write-log", writes.string()});
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array();
    std::vector<Case> cases;
    std::vector<std::pair<std::string, Json>> start;  // each array's list before the writes
    int k = 0;
    for (std::string_view t : velquor::TAG_DATA_TYPES) {
        const std::string type(t);
        if (type == "UDT") continue;
        const Json first = velquor::first_tag_value(type);
        const Json list = Json::array({first, first, first});
        for (const bool internal : {true, false}) {
            const std::string name = (internal ? "Own_" : "Dev_") + type;
            Json record{{"name", name}, {"data_type", type}, {"array_dim", 3}};
            if (internal) record["internal"] = true;
            else record["plc_address"] = type == "BOOL" ? "CO:" + std::to_string(1 + 10 * k) : "HR:" + std::to_string(40001 + 10 * k);
            tags.push_back(record);
            exposed.push_back(name);
            if (type != "STRING") start.emplace_back(name, list);
            cases.push_back({name, Json::array({first, first}), node_type(type), "BadTypeMismatch"});
            cases.push_back({name, Json::array({first, first, first, first}), node_type(type), "BadTypeMismatch"});
            for (const velquor::TypeRange& r : velquor::TYPE_RANGE) {
                if (r.data_type != type) continue;
                if (const std::optional<Json> out = beyond(r))
                    cases.push_back({name, Json::array({first, first, *out}), node_type(type), "BadOutOfRange"});
            }
        }
        ++k;
    }
    // Whole numbers a DINT holds but one register does not: refused by the runtime before the
    // first element goes.
    tags.push_back(Json{{"name", "Dev_Wide"}, {"data_type", "DINT"}, {"plc_address", "HR:40501"}, {"array_dim", 3}});
    exposed.push_back("Dev_Wide");
    start.emplace_back("Dev_Wide", Json::array({0, 0, 0}));
    cases.push_back({"Dev_Wide", Json::array({1, 2, 100000}), "Int64", ""});
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    for (const auto& [name, list] : start) {
        const Json v = rt.read_until(name, list);
        ASSERT_EQ(v.value("value", Json()), list) << name << ": " << v.dump() << rt.error_log();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + " " + c.list.dump());
        const Json status =
            rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + c.tag}, {"dataType", c.data_type}, {"value", c.list}}).value("statusCode", Json());
        if (c.status.empty()) EXPECT_NE(status, "Good");
        else EXPECT_EQ(status, c.status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(velquor::test::read_file(writes), "") << "the device got a word of a refused list";
    for (const auto& [name, list] : start) EXPECT_EQ(rt.read(name).value("value", Json()), list) << name;
    rt.client->call({{"op", "disconnect"}});
}

// Retained arrays of every element type the tag list offers, in the runtime's own memory and in
// the soft PLC's, filled by the logic and by an OPC UA client writing whole lists: the next run,
// after an orderly end and after a kill, starts with every element's last value, which an OPC UA
// client, the web viewer and the logic all get.
TEST(RuntimeOpcUaArrays, RetainedArraysStartTheNextRunWithEveryElementsLastValue) {
    struct Row {
        std::string type;
        const char* st_type;  // the routine's element type (the logic has no SINT, and DINT for a date)
        std::vector<const char*> st_values;
        const char* node_type;
        Json list;      // what the logic stores
        Json operated;  // what the client writes
    };
    const std::vector<Row> rows = {
        {"BOOL", "BOOL", {"TRUE", "FALSE", "TRUE"}, "Boolean", Json::array({true, false, true}), Json::array({false, true, true})},
        {"SINT", "INT", {"1", "-2", "3"}, "Int64", Json::array({1, -2, 3}), Json::array({-7, 8, 9})},
        {"INT", "INT", {"1", "-2", "300"}, "Int64", Json::array({1, -2, 300}), Json::array({400, -5, 6})},
        {"DINT", "DINT", {"100000", "-2", "3"}, "Int64", Json::array({100000, -2, 3}), Json::array({-100000, 4, 5})},
        {"REAL", "REAL", {"0.5", "1.5", "2.5"}, "Double", Json::array({0.5, 1.5, 2.5}), Json::array({-0.5, 3.25, 4.0})},
        {"LREAL", "LREAL", {"-0.25", "1.0E10", "3.0"}, "Double", Json::array({-0.25, 1e10, 3.0}), Json::array({7.5, -1e9, 0.125})},
        {"STRING", "STRING", {"'a'", "'b c'", "'d'"}, "String", Json::array({"a", "b c", "d"}), Json::array({"x", "", "y z"})},
        {"DATE_TIME", "DINT", {"1777638896", "7", "5"}, "Int64", Json::array({1777638896, 7, 5}), Json::array({1000, 2000, 3000})},
    };
    std::set<std::string> listed;
    for (const Row& r : rows) listed.insert(r.type);
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure holds no list of values
        EXPECT_EQ(listed.count(std::string(type)), 1u) << "a row for " << type;
    }
    // Own_/Soft_: the logic fills them; OpOwn_/OpSoft_: the client does. Copy_: the next run's
    // logic copies OpOwn_'s elements into it, element by element.
    const auto project = [&](int port, int web_port, bool first_run) {
        Json doc = velquor::project_to_document(velquor::blank_project_state(nullptr, Json::array()));
        Json tags = Json::array(), exposed = Json::array(), bindings = Json::object();
        std::string outputs, inputs, body;
        for (const Row& r : rows) {
            for (const char* kind : {"Own_", "Soft_", "OpOwn_", "OpSoft_", "Copy_"}) {
                const std::string k(kind);
                Json record{{"name", k + r.type}, {"data_type", r.type}, {"array_dim", 3}};
                if (k.find("Own_") != std::string::npos) record["internal"] = true;
                if (k == "Copy_") record.merge_patch(Json{{"internal", true}, {"retentive", false}});
                tags.push_back(record);
                exposed.push_back(k + r.type);
            }
            outputs += "V_" + r.type + " : ARRAY[0..2] OF " + r.st_type + ";\nS_" + r.type + " : ARRAY[0..2] OF " +
                       r.st_type + ";\nC_" + r.type + " : ARRAY[0..2] OF " + r.st_type + ";\n";
            inputs += "O_" + r.type + " : ARRAY[0..2] OF " + r.st_type + ";\n";
            for (int i = 0; i < 3; ++i) {
                const std::string at = "[" + std::to_string(i) + "]";
                if (first_run) {
                    body += "V_" + r.type + at + " := " + r.st_values[i] + ";\nS_" + r.type + at + " := " + r.st_values[i] + ";\n";
                    bindings["V_" + r.type + at] = "Own_" + r.type + at;
                    bindings["S_" + r.type + at] = "Soft_" + r.type + at;
                } else {
                    body += "C_" + r.type + at + " := O_" + r.type + at + ";\n";
                    bindings["O_" + r.type + at] = "OpOwn_" + r.type + at;
                    bindings["C_" + r.type + at] = "Copy_" + r.type + at;
                }
            }
        }
        doc["tags"] = tags;
        doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
        velquor::test::put_main_routine(doc, 50, "VAR_INPUT\n" + inputs + "END_VAR\nVAR_OUTPUT\n" + outputs + "END_VAR\n" + body, bindings);
        doc["opcua_server"] = Json{{"enabled", true}, {"port", port}, {"tags", exposed}};
        doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
        return doc;
    };
    struct Ending {
        const char* how;
        int signal;
    };
    for (const Ending& e : {Ending{"ended in order", SIGTERM}, Ending{"killed", SIGKILL}}) {
        SCOPED_TRACE(e.how);
        velquor::test::TempDir dir;
        const std::vector<std::string> env = velquor::test::runtime_sandbox(dir.path(), VELQUOR_RUNTIME_EXE);
        const fs::path file = dir / "work" / "Plant.hmi";
        const int port = static_cast<int>(velquor::test::free_loopback_port());
        const int web_port = static_cast<int>(velquor::test::free_loopback_port());
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/velquor/server/";
        const auto error_log = [&] { return velquor::test::read_file(dir / "bin" / "error.log"); };
        // Every element's row of both stores as its value's text, once they all hold the lists.
        const auto stored_all = [&] {
            std::map<std::string, std::string> all;
            for (const char* store : {"Plant_internal_retain.db", "Plant_soft_plc_retain.db"}) {
                velquor::soft_plc_retention_db::close_database();
                std::error_code ec;
                if (!fs::exists(dir / "work" / store, ec)) return false;
                try {
                    all.merge(velquor::soft_plc_retention_db::load_values(dir / "work" / store));
                } catch (const std::exception&) {
                    return false;
                }
            }
            velquor::soft_plc_retention_db::close_database();
            for (const Row& r : rows)
                for (int i = 0; i < 3; ++i) {
                    const std::string at = "[" + std::to_string(i) + "]", soft_at = i == 0 ? "" : at;
                    for (const auto& [key, value] : {std::pair{"Own_" + r.type + at, r.list[i]}, {"OpOwn_" + r.type + at, r.operated[i]},
                                                     {"Soft_" + r.type + soft_at, r.list[i]}, {"OpSoft_" + r.type + soft_at, r.operated[i]}}) {
                        const auto it = all.find(key);
                        if (it == all.end() || it->second != velquor::value_to_text(value)) return false;
                    }
                }
            return true;
        };
        {
            velquor::write_json_file(file, project(port, web_port, true));
            velquor::test::ChildProcess runtime((dir / "bin" / "run_runtime").string(), {file.string()}, env, dir / "stderr1.txt");
            ASSERT_TRUE(runtime.started());
            velquor::test::SuiteNodeClient client;
            client.start();
            ASSERT_TRUE(velquor::test::wait_until([&] { return client->call({{"op", "connect"}, {"url", url}}).value("ok", false); },
                                                  std::chrono::seconds(20)))
                << error_log();
            for (const Row& r : rows)
                for (const char* kind : {"OpOwn_", "OpSoft_"}) {
                    const Json w = client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + std::string(kind) + r.type},
                                                 {"dataType", r.node_type}, {"value", r.operated}});
                    EXPECT_EQ(w.value("statusCode", Json()), "Good") << kind << r.type << " " << w.dump();
                }
            // The lists are where every reader takes them.
            const auto read = [&](const std::string& tag) {
                const Json v = client->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=" + tag})}});
                return v.value("ok", false) ? v["values"][0].value("value", Json()) : Json();
            };
            for (const Row& r : rows) {
                EXPECT_TRUE(velquor::test::wait_until([&] { return read("Own_" + r.type) == r.list && read("Soft_" + r.type) == r.list; },
                                                      std::chrono::seconds(10)))
                    << r.type << ": " << read("Own_" + r.type).dump() << " " << read("Soft_" + r.type).dump();
                EXPECT_EQ(read("OpOwn_" + r.type), r.operated) << r.type;
                EXPECT_EQ(read("OpSoft_" + r.type), r.operated) << r.type;
            }
            client->call({{"op", "disconnect"}});
            // Killed once the values were saved, as a retained scalar is kept; ended in order at once.
            if (e.signal == SIGKILL) {
                ASSERT_TRUE(velquor::test::wait_until(stored_all, std::chrono::seconds(20))) << "the lists never reached the stores";
            }
            runtime.signal(e.signal);
            ASSERT_TRUE(velquor::test::wait_until([&] { return !runtime.running(); }, std::chrono::seconds(30)));
        }
        EXPECT_TRUE(stored_all()) << "every element has its row";
        velquor::write_json_file(file, project(port, web_port, false));
        velquor::test::ChildProcess runtime((dir / "bin" / "run_runtime").string(), {file.string()}, env, dir / "stderr2.txt");
        ASSERT_TRUE(runtime.started());
        velquor::test::SuiteNodeClient client;
        client.start();
        ASSERT_TRUE(velquor::test::wait_until([&] { return client->call({{"op", "connect"}, {"url", url}}).value("ok", false); },
                                              std::chrono::seconds(20)))
            << error_log();
        const auto read = [&](const std::string& tag) {
            const Json v = client->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=" + tag})}});
            return v.value("ok", false) ? v["values"][0] : Json();
        };
        std::vector<std::pair<std::string, Json>> expected;
        for (const Row& r : rows) {
            expected.emplace_back("Own_" + r.type, r.list);
            expected.emplace_back("Soft_" + r.type, r.list);
            expected.emplace_back("OpOwn_" + r.type, r.operated);
            expected.emplace_back("OpSoft_" + r.type, r.operated);
            // The logic read the retained elements.
            expected.emplace_back("Copy_" + r.type, r.operated);
        }
        for (const auto& [name, list] : expected) {
            SCOPED_TRACE(name);
            Json v;
            velquor::test::wait_until([&] { return (v = read(name)).value("value", Json()) == list; }, std::chrono::seconds(10));
            EXPECT_EQ(v.value("value", Json()), list) << v.dump() << error_log();
            EXPECT_EQ(v.value("statusCode", Json()), "Good");
        }
        const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        for (const auto& [name, list] : expected) EXPECT_EQ(web.is_object() ? web.value(name, Json()) : Json(), list) << name;
        client->call({{"op", "disconnect"}});
    }
}

// Array tags read whole from an OPC UA server's nodes that hold no fitting list, for every element
// type and each way a list can fail to fit: a single value where the array is (a node of the
// type's own kind), a text where the type takes none, a fraction where it takes whole numbers or
// 0 and 1, a number beyond the type's range, a list of another length. None of them is shown as
// the tag's list, as a single value, or as Good, by any reader, while the device is polled; lists
// that fit beside them are, converted once, the same at every reader.
TEST(RuntimeOpcUaArrays, AnArrayWhoseDeviceHoldsNoFittingListShowsNoValue) {
    struct Row {
        std::string tag;
        std::string type;
        int size;
        const char* node;
        bool list;  // the node holds a list (a line is told for it)
    };
    // The peer's node for each fault kind of each element type; nullptr where the kind is no fault
    // of the type (a STRING takes any text, a REAL a fraction) or no node value lies beyond it.
    struct Faults {
        const char* single;    // a node of the type's own kind
        const char* text;      // StringArray, 2 elements
        const char* fraction;  // DoubleArray, 3 elements
        const char* beyond;    // 3 elements, one beyond the range
        const char* other_length;
        int other_size;  // the array's size for other_length's node
    };
    const std::map<std::string, Faults> faults = {
        // Every integer is a word a BOOL reads (TRUE for any but 0): none lies beyond it.
        {"BOOL", {"Bool", "StringArray", "DoubleArray", nullptr, "BoolArray", 3}},
        {"SINT", {"Byte", "StringArray", "DoubleArray", "SmallIntArray", "Int32Array", 4}},
        {"INT", {"Int16", "StringArray", "DoubleArray", "WideIntArray", "Int32Array", 2}},
        {"DINT", {"Int32", "StringArray", "DoubleArray", "UInt32Array", "Int32Array", 4}},
        {"REAL", {"Float", "StringArray", nullptr, "HugeDoubleArray", "DoubleArray", 2}},
        {"LREAL", {"Double", "StringArray", nullptr, nullptr, "DoubleArray", 4}},
        {"STRING", {"String", nullptr, nullptr, nullptr, "StringArray", 3}},
        {"DATE_TIME", {"DateTime", "StringArray", "DoubleArray", nullptr, "Int32Array", 2}},
    };
    std::vector<Row> rows;
    for (std::string_view t : velquor::TAG_DATA_TYPES) {
        const std::string type(t);
        if (type == "UDT") continue;  // a structure holds no list of values
        const auto f = faults.find(type);
        if (f == faults.end()) {
            ADD_FAILURE() << "a row for " << type;
            continue;
        }
        rows.push_back({"One_" + type, type, 3, f->second.single, false});
        if (f->second.text) rows.push_back({"Text_" + type, type, 2, f->second.text, true});
        if (f->second.fraction) rows.push_back({"Fraction_" + type, type, 3, f->second.fraction, true});
        if (f->second.beyond) rows.push_back({"Beyond_" + type, type, 3, f->second.beyond, true});
        rows.push_back({"Length_" + type, type, f->second.other_size, f->second.other_length, true});
    }
    // Lists that fit, each as every reader gets it: whole reals as whole numbers, once converted.
    const std::vector<std::tuple<std::string, std::string, const char*, Json>> fitting = {
        {"Fits", "DINT", "Int32Array", Json::array({1, 2, 3})},
        {"WholeReals", "INT", "WholeDoubleArray", Json::array({1, 2, 3})},
        {"Reals", "LREAL", "DoubleArray", Json::array({0.5, 1.5, 2.5})},
        {"Bits", "BOOL", "BoolArray", Json::array({true, false})},
    };

    RuntimeWithClient rt;
    std::string plant_url;
    const std::unique_ptr<velquor::test::NodePeer> plant =
        velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array();
    for (const Row& r : rows) {
        tags.push_back(Json{{"name", r.tag}, {"data_type", r.type}, {"plc_address", std::string("ns=1;s=") + r.node},
                            {"array_dim", r.size}, {"device_id", "plant"}});
        exposed.push_back(r.tag);
    }
    for (const auto& [name, type, node, list] : fitting) {
        tags.push_back(Json{{"name", name}, {"data_type", type}, {"plc_address", std::string("ns=1;s=") + node},
                            {"array_dim", list.size()}, {"device_id", "plant"}});
        exposed.push_back(name);
    }
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"}, {"enabled", true},
                                                 {"poll_interval_ms", 100}, {"connection", Json{{"url", plant_url}}}}});
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    // The device is read: the fitting node's list is served.
    for (const auto& [name, type, node, list] : fitting) {
        const Json fits = rt.read_until(name, list);
        ASSERT_EQ(fits.value("value", Json()), list) << name << ": " << fits.dump() << rt.error_log();
        EXPECT_EQ(fits.value("statusCode", Json()), "Good") << name;
    }
    // Sampled over a second and a half of polls, at the OPC UA client and at the web viewer.
    for (int sample = 0; sample < 10; ++sample) {
        const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        ASSERT_TRUE(web.is_object()) << web.dump();
        for (const auto& [name, type, node, list] : fitting) EXPECT_EQ(web.value(name, Json()), list) << name;
        for (const Row& r : rows) {
            SCOPED_TRACE(r.tag + " from " + r.node);
            const Json v = rt.read(r.tag);
            EXPECT_NE(v.value("statusCode", Json()), "Good") << v.dump();
            EXPECT_TRUE(v.value("value", Json()).is_null() || v.value("value", Json()) == Json::array()) << v.dump();
            EXPECT_TRUE(!web.contains(r.tag) || web[r.tag].is_null()) << web.value(r.tag, Json("<absent>")).dump();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    rt.client->call({{"op", "disconnect"}});
    // Told once each, for the lists that do not fit.
    const std::string log = rt.error_log();
    for (const Row& r : rows) {
        if (!r.list) continue;
        const std::string line = "Array tag \"" + r.tag + "\": its device gave";
        std::size_t n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        EXPECT_EQ(n, 1u) << r.tag << "\n" << log;
    }
}

// A screen of widgets that each show one number, run by the runtime against an OPC UA device
// and looked at in the runtime's web viewer (headless Chromium): an element binding of an array
// node shows that element (its array's node read, never a node named after the element), and a
// binding that gives no number (an array bound whole, a text, an element of a text array, a
// device that never answers) shows the no-value look, not a number it was not given.
TEST(RuntimeOpcUaArrays, AnElementBindingShowsItsElementAndABindingThatGivesNoNumberShowsNoNumberInTheWebViewer) {
    // Every registered driver that holds a device's arrays whole (an element has no address of
    // its own there) has its peer here; the others read each element at its own address.
    const std::set<std::string> rows = {"opcua"};
    for (const std::string& protocol : velquor::DriverRegistry::global().protocols()) {
        const std::shared_ptr<velquor::BaseDriver> driver = velquor::DriverRegistry::global().create(protocol);
        ASSERT_TRUE(driver) << protocol;
        if (driver->waits_on_peer() &&
            driver->array_layout("Arr", "REAL", 3).kind == velquor::BaseDriver::ArrayLayout::Kind::Whole) {
            EXPECT_EQ(rows.count(protocol), 1u) << "an element binding row for " << protocol;
        }
    }
    RuntimeWithClient rt;
    std::string plant_url;
    const std::unique_ptr<velquor::test::NodePeer> plant =
        velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
    Json doc = rt.blank();
    const auto tag = [](const char* name, const char* type, const char* node, int dim, const char* device = "plant") {
        Json t{{"name", name}, {"data_type", type}, {"plc_address", std::string("ns=1;s=") + node}, {"device_id", device}};
        if (dim > 1) t["array_dim"] = dim;
        return t;
    };
    doc["tags"] = Json::array({tag("Doubles", "REAL", "DoubleArray", 3), tag("Ints", "DINT", "Int32Array", 3),
                               tag("Words", "STRING", "StringArray", 2), tag("Text", "STRING", "String", 1),
                               tag("Speed", "LREAL", "Double", 1), tag("Far", "REAL", "Double", 1, "far")});
    // The widgets, each with what the viewer shows for it.
    const std::vector<std::tuple<const char*, const char*, const char*, const char*>> widgets = {
        {"element", "NumericDisplay", "Doubles[1]", "1.50"},
        {"last", "NumericDisplay", "Ints[2]", "3.00"},
        {"tank", "TankWidget", "Doubles[2]", "2.5%"},
        {"single", "NumericDisplay", "Speed", "3.25"},
        {"whole", "NumericDisplay", "Doubles", "--"},
        {"gauge", "Gauge", "Ints", "--"},
        {"text", "NumericDisplay", "Text", "--"},
        {"word", "NumericDisplay", "Words[0]", "--"},
        {"down", "NumericDisplay", "Far", "--"},
    };
    Json records = Json::array(), expected = Json::object();
    int y = 10;
    for (const auto& [id, type, bound, shown] : widgets) {
        records.push_back(Json{{"type", type}, {"widget_id", id}, {"x", 10}, {"y", y}, {"w", 160}, {"h", 60},
                               {"tag_name", bound}, {"tag_max", 1000}});
        expected[id] = shown;
        y += 70;
    }
    doc["screens"] = Json::array({Json{{"screen_id", 1}, {"name", "Main"}, {"canvas", Json{{"widgets", records}}},
                                       {"allowed_groups", Json::array()}}});
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    // A device that is never reached: nothing listens at its port.
    const int nobody = static_cast<int>(velquor::test::free_loopback_port());
    doc["device_io_modules"] = Json::array(
        {Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"}, {"enabled", true}, {"poll_interval_ms", 100},
              {"connection", Json{{"url", plant_url}}}},
         Json{{"device_id", "far"}, {"name", "Far"}, {"protocol", "opcua"}, {"enabled", true}, {"poll_interval_ms", 100},
              {"connection", Json{{"url", "opc.tcp://127.0.0.1:" + std::to_string(nobody) + "/velquor/driver"}}}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Doubles"}))) << rt.error_log();
    ASSERT_EQ(rt.read_until("Doubles", Json::array({0.5, 1.5, 2.5})).value("value", Json()), Json::array({0.5, 1.5, 2.5}))
        << rt.error_log();
    const auto run = velquor::test::run_page_script("web_viewer_no_value.js", static_cast<std::uint16_t>(web_port), {},
                                                    {{"EXPECT", expected.dump()}});
    ASSERT_EQ(run.missing, "");
    EXPECT_EQ(run.status, 0) << run.output << rt.error_log();
    EXPECT_NE(run.output.find("web viewer no value: all checks passed"), std::string::npos) << run.output;
    rt.client->call({{"op", "disconnect"}});
    // No node is asked for under an element's name.
    const std::string log = rt.error_log();
    EXPECT_EQ(log.find("BadNodeIdUnknown"), std::string::npos) << log;
    EXPECT_EQ(log.find("Array[1]"), std::string::npos) << log;
}

}  // namespace

namespace {

using velquor::test::bridge_post;
using velquor::test::BridgeReply;

// Whole lists written through the runtime's label bridge to array tags of every element type in
// its own memory and to a device's coils and registers (pymodbus, its write log read): a list
// whose every element is of the array's type is written whole (the device gets each element's
// word, the runtime's memory the converted list); any other, for each way a list can fail to fit
// (an element that is a text, a fraction, beyond the range, a list or a map, a list of another
// length, a single value for the whole array), is answered 400 with its reason and nothing is
// written anywhere.
TEST(RuntimeOpcUaArrays, ALabelBridgeWriteOfAListTakesOnlyAListItsArrayHolds) {
    struct Fit {
        Json list;      // written
        Json expected;  // what the array then holds
    };
    const std::map<std::string, Fit> fits = {
        {"BOOL", {Json::array({"true", 0, true}), Json::array({true, false, true})}},
        {"SINT", {Json::array({1.0, "-2", 3}), Json::array({1, -2, 3})}},
        {"INT", {Json::array({1, 300, -3}), Json::array({1, 300, -3})}},
        {"DINT", {Json::array({100000, -2, 9}), Json::array({100000, -2, 9})}},
        {"REAL", {Json::array({0.5, "1.5", 2}), Json::array({0.5, 1.5, 2.0})}},
        {"LREAL", {Json::array({-0.25, 3, "1e3"}), Json::array({-0.25, 3.0, 1000.0})}},
        {"STRING", {Json::array({"a", "b c", ""}), Json::array({"a", "b c", ""})}},
        {"DATE_TIME", {Json::array({5, 6, 7}), Json::array({5, 6, 7})}},
    };
    struct Case {
        std::string tag;
        Json value;
    };
    // Every way a value can fail to fit an array of the type.
    const auto faults_of = [](const std::string& tag, const std::string& type) {
        const Json first = velquor::first_tag_value(type);
        const velquor::TagValueKind kind = velquor::tag_value_kind(type);
        std::vector<Case> out;
        if (kind != velquor::TagValueKind::Text) out.push_back({tag, Json::array({"x", first, first})});
        if (kind == velquor::TagValueKind::Boolean || kind == velquor::TagValueKind::Integer)
            out.push_back({tag, Json::array({first, 0.5, first})});
        if (kind == velquor::TagValueKind::Boolean) out.push_back({tag, Json::array({first, 2, first})});
        for (const velquor::TypeRange& r : velquor::TYPE_RANGE)
            if (r.data_type == type && type != "BOOL" && type != "LREAL")
                out.push_back({tag, Json::array({first, first, r.integral ? Json(static_cast<std::int64_t>(r.maximum) + 1)
                                                                          : Json(r.maximum * 10.0)})});
        out.push_back({tag, Json::array({Json::array({1}), first, first})});
        out.push_back({tag, Json::array({first, Json::object({{"a", 1}}), first})});
        out.push_back({tag, Json::array({first, first})});
        out.push_back({tag, Json::array({first, first, first, first})});
        out.push_back({tag, Json::array()});
        out.push_back({tag, first});
        out.push_back({tag, Json::object({{"a", 1}})});
        return out;
    };
    RuntimeWithClient rt;
    const fs::path writes = rt.dir / "writes.txt";
    velquor::test::PymodbusTcpPeer peer(0, "", "", "", {"--write-log", writes.string()});
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array();
    std::vector<Case> faults;
    std::vector<std::pair<std::string, Json>> start;  // each internal array's list before the writes
    for (std::string_view t : velquor::TAG_DATA_TYPES) {
        const std::string type(t);
        if (type == "UDT") continue;  // a structure holds no list of values
        if (!fits.count(type)) {
            ADD_FAILURE() << "a row for " << type;
            continue;
        }
        const std::string name = "Own_" + type;
        tags.push_back(Json{{"name", name}, {"data_type", type}, {"array_dim", 3}, {"internal", true}});
        exposed.push_back(name);
        const Json first = velquor::first_tag_value(type);
        start.emplace_back(name, Json::array({first, first, first}));
        for (Case& c : faults_of(name, type)) faults.push_back(std::move(c));
    }
    // On the device: coils, and one holding register an element.
    tags.push_back(Json{{"name", "Co"}, {"data_type", "BOOL"}, {"plc_address", "CO:1"}, {"array_dim", 3}});
    tags.push_back(Json{{"name", "Hr"}, {"data_type", "INT"}, {"plc_address", "HR:40011"}, {"array_dim", 3}});
    exposed.push_back("Co");
    exposed.push_back("Hr");
    for (Case& c : faults_of("Co", "BOOL")) faults.push_back(std::move(c));
    for (Case& c : faults_of("Hr", "INT")) faults.push_back(std::move(c));
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const fs::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(10))) << rt.error_log();
    for (const auto& [name, list] : start) {
        const Json v = rt.read_until(name, list);
        ASSERT_EQ(v.value("value", Json()), list) << name << ": " << v.dump() << rt.error_log();
    }
    ASSERT_EQ(rt.read_until("Co", Json::array({false, false, false})).value("value", Json()), Json::array({false, false, false}));

    for (const Case& c : faults) {
        SCOPED_TRACE(c.tag + " " + c.value.dump());
        const BridgeReply r = bridge_post(discovery, "/write", Json{{"name", c.tag}, {"value", c.value}});
        EXPECT_EQ(r.status, 400) << r.body.dump();
        const std::string why = r.body.is_object() ? r.body.value("detail", std::string()) : std::string();
        EXPECT_NE(why.find("nothing was written"), std::string::npos) << why;
        EXPECT_NE(why.find(c.tag), std::string::npos) << why;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(velquor::test::read_file(writes), "") << "the device got a word of a refused list";
    for (const auto& [name, list] : start) EXPECT_EQ(rt.read(name).value("value", Json()), list) << name;

    // Lists that fit are written whole, once converted.
    for (const auto& [name, list] : start) {
        const Fit& fit = fits.at(name.substr(4));
        SCOPED_TRACE(name + " " + fit.list.dump());
        const BridgeReply r = bridge_post(discovery, "/write", Json{{"name", name}, {"value", fit.list}});
        EXPECT_EQ(r.status, 200) << r.body.dump();
        const Json v = rt.read_until(name, fit.expected);
        EXPECT_EQ(v.value("value", Json()), fit.expected) << v.dump() << rt.error_log();
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }
    EXPECT_EQ(bridge_post(discovery, "/write", Json{{"name", "Co"}, {"value", Json::array({"true", 0, 1})}}).status, 200);
    EXPECT_EQ(bridge_post(discovery, "/write", Json{{"name", "Hr"}, {"value", Json::array({4, 5.0, "-6"})}}).status, 200);
    const std::vector<std::string> words = {"WRITE co 0 1", "WRITE co 1 0", "WRITE co 2 1",
                                            "WRITE hr 10 4", "WRITE hr 11 5", "WRITE hr 12 65530"};
    EXPECT_TRUE(velquor::test::wait_until(
        [&] {
            const std::string log = velquor::test::read_file(writes);
            return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return log.find(w) != std::string::npos; });
        },
        std::chrono::seconds(5)))
        << velquor::test::read_file(writes);
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace

namespace {

// A store an earlier build wrote keeps a retained array's whole list in one row, at the array's
// name: in the soft PLC's store that is also its first element's address. Such a row gives no
// element the list's text; the array starts with each element's start value, as the runtime's own
// array does, whose rows are by element name.
TEST(RuntimeOpcUaArrays, AnEarlierStoresWholeListRowGivesNoElementItsText) {
    RuntimeWithClient rt;
    const std::string list_text = R"(["x", "", "y z"])";
    fs::create_directories(rt.dir / "work");
    for (const auto& [store, name] : {std::pair{"Plant_soft_plc_retain.db", "Soft"}, {"Plant_internal_retain.db", "Own"}}) {
        velquor::soft_plc_retention_db::save_values(rt.dir / "work" / store,
                                                   std::vector<std::pair<std::string, Json>>{{name, Json(list_text)}});
        velquor::soft_plc_retention_db::close_database(rt.dir / "work" / store);
    }
    Json doc = rt.blank();
    doc["tags"] = Json::array({Json{{"name", "Soft"}, {"data_type", "STRING"}, {"array_dim", 3}},
                               Json{{"name", "Own"}, {"data_type", "STRING"}, {"array_dim", 3}, {"internal", true}}});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    ASSERT_TRUE(rt.start(doc, Json::array({"Soft", "Own"}))) << rt.error_log();
    const Json blank = Json::array({"", "", ""});
    for (const char* name : {"Soft", "Own"}) {
        SCOPED_TRACE(name);
        const Json v = rt.read_until(name, blank);
        EXPECT_EQ(v.value("value", Json()), blank) << v.dump() << rt.error_log();
    }
    // And the runtime still keeps what is written now, each element at its own row.
    const Json w = rt.client->call(
        {{"op", "write"}, {"nodeId", "ns=2;s=Soft"}, {"dataType", "String"}, {"value", Json::array({"p", "q", "r"})}});
    EXPECT_EQ(w.value("statusCode", Json()), "Good") << w.dump();
    EXPECT_EQ(rt.read_until("Soft", Json::array({"p", "q", "r"})).value("value", Json()), Json::array({"p", "q", "r"}));
    rt.client->call({{"op", "disconnect"}});
}

// A retained STRING array of which only some elements were ever written (the logic stopped at the
// text bound before it reached the others) keeps a row for those alone: the next run gives the
// array every element, the kept ones their texts of 600 KB and the others their start value, in
// the soft PLC's store and the runtime's own; and no line of the error log carries such a text.
TEST(RuntimeOpcUaArrays, ARetainedTextArrayWithRowsForSomeElementsComesBackWhole) {
    RuntimeWithClient rt;
    const std::string text = std::string(600000, 'x') + "2";
    fs::create_directories(rt.dir / "work");
    // The soft PLC keeps element 0 at the array's own address; the runtime's own store by element name.
    for (const auto& [store, row] : {std::pair{"Plant_soft_plc_retain.db", "Soft"}, {"Plant_internal_retain.db", "Own[1]"}}) {
        velquor::soft_plc_retention_db::save_values(rt.dir / "work" / store,
                                                   std::vector<std::pair<std::string, Json>>{{row, Json(text)}});
        velquor::soft_plc_retention_db::close_database(rt.dir / "work" / store);
    }
    Json doc = rt.blank();
    doc["tags"] = Json::array({Json{{"name", "Soft"}, {"data_type", "STRING"}, {"array_dim", 3}},
                               Json{{"name", "Own"}, {"data_type", "STRING"}, {"array_dim", 3}, {"internal", true}}});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    ASSERT_TRUE(rt.start(doc, Json::array({"Soft", "Own"})));
    const std::map<std::string, Json> expected = {{"Soft", Json::array({text, "", ""})}, {"Own", Json::array({"", text, ""})}};
    for (const auto& [name, list] : expected) {
        SCOPED_TRACE(name);
        const Json v = rt.read_until(name, list);
        EXPECT_EQ(v.value("value", Json()), list) << velquor::logged_value(v);
        EXPECT_EQ(v.value("statusCode", Json()), "Good");
    }
    std::istringstream log(rt.error_log());
    for (std::string line; std::getline(log, line);)
        EXPECT_LT(line.size(), 2000u) << velquor::logged_value(Json(line));
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace

namespace {

// Holding registers (pymodbus, its write and request logs read) behind a tag of every data type
// the tag list offers, a single value and an array of three: the device's words read as the tag's
// type at the OPC UA server and the web viewer alike (SINT and INT with their sign, the wider
// types as the word, a BOOL TRUE for any word but 0, a word the type cannot hold as no value,
// served as none under a Bad status), values written through the OPC UA
// server and the label bridge read back as written, one that its register would give back as
// another refused before it reaches the device, and each whole list written in one request.
TEST(RuntimeOpcUaArrays, ARegistersWordReadsAsItsTagsTypeAndAWrittenValueReadsBackAsWritten) {
    struct Row {
        std::string type;
        std::vector<int> words;        // the array's; the single tag holds the first
        Json expected;                 // what the array reads
        std::optional<int> unfit;      // a word the type cannot hold
        const char* variant;           // the client's type for a write
    };
    const std::vector<Row> rows = {
        {"BOOL", {5, 0, 65535}, Json::array({true, false, true}), std::nullopt, "Boolean"},
        {"SINT", {65535, 2, 65408}, Json::array({-1, 2, -128}), 300, "Int64"},
        {"INT", {65535, 32768, 300}, Json::array({-1, -32768, 300}), std::nullopt, "Int64"},
        {"DINT", {65535, 0, 7}, Json::array({65535, 0, 7}), std::nullopt, "Int64"},
        {"REAL", {65535, 1, 2}, Json::array({65535.0, 1.0, 2.0}), std::nullopt, "Double"},
        {"LREAL", {65535, 0, 9}, Json::array({65535.0, 0.0, 9.0}), std::nullopt, "Double"},
        {"STRING", {5, 6, 7}, Json::array({"5", "6", "7"}), std::nullopt, "String"},
        {"DATE_TIME", {1000, 2000, 65535}, Json::array({1000, 2000, 65535}), std::nullopt, "Int64"},
    };
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure holds no register's word
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.type == type; }), 1) << "a row for " << type;
    }
    RuntimeWithClient rt;
    const fs::path writes = rt.dir / "writes.txt", requests = rt.dir / "requests.txt";
    velquor::test::PymodbusTcpPeer peer(0, "", requests.string(), "", {"--write-log", writes.string()});
    Json doc = rt.blank();
    Json tags = Json::array(), exposed = Json::array();
    // Row k: the single tag at register 20k, the array from 20k + 1 on.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        const int at = 20 * static_cast<int>(k);
        tags.push_back(Json{{"name", "S_" + r.type}, {"data_type", r.type}, {"plc_address", "HR:" + std::to_string(40001 + at)}});
        tags.push_back(Json{{"name", "A_" + r.type}, {"data_type", r.type}, {"plc_address", "HR:" + std::to_string(40002 + at)}, {"array_dim", 3}});
        exposed.push_back("S_" + r.type);
        exposed.push_back("A_" + r.type);
        peer.set("hr", at, r.words[0]);
        for (int i = 0; i < 3; ++i) peer.set("hr", at + 1 + i, r.words[static_cast<std::size_t>(i)]);
    }
    tags.push_back(Json{{"name", "Co"}, {"data_type", "BOOL"}, {"plc_address", "CO:1"}, {"array_dim", 3}});
    exposed.push_back("Co");
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = tags;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", peer.port()}}}};
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const fs::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(10))) << rt.error_log();
    const auto web = [&] {
        return Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
    };
    // Both tags of a row read `scalar` and `list`, Good, over OPC UA and at the web viewer.
    const auto expect_reads = [&](const std::string& type, const Json& scalar, const Json& list) {
        SCOPED_TRACE(type);
        for (const auto& [name, value] : {std::pair<std::string, Json>{"S_" + type, scalar}, {"A_" + type, list}}) {
            const Json v = rt.read_until(name, value);
            EXPECT_EQ(v.value("value", Json()), value) << name << ": " << v.dump() << rt.error_log();
            EXPECT_EQ(v.value("statusCode", Json()), "Good") << name;
        }
        const Json w = web();
        EXPECT_EQ(w.value("S_" + type, Json()), scalar) << w.dump();
        EXPECT_EQ(w.value("A_" + type, Json()), list) << w.dump();
    };
    for (const Row& r : rows) expect_reads(r.type, r.expected[0], r.expected);

    // A word the type cannot hold: no value for either tag, told once for each.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        if (!r.unfit) continue;
        const int at = 20 * static_cast<int>(k);
        peer.set("hr", at, *r.unfit);
        peer.set("hr", at + 2, *r.unfit);
        for (const std::string& name : {"S_" + r.type, "A_" + r.type}) {
            SCOPED_TRACE(name);
            Json v;
            ASSERT_TRUE(velquor::test::wait_until([&] { return (v = rt.read(name)).value("statusCode", Json()) != "Good"; },
                                                  std::chrono::seconds(10)))
                << v.dump();
            // No made-up value under the Bad status: a single node holds none, an array node no list.
            if (name[0] == 'A') {
                EXPECT_TRUE(v.value("value", Json()).is_null() || v.value("value", Json()) == Json::array()) << v.dump();
            } else {
                EXPECT_TRUE(v.value("value", Json(0)).is_null()) << v.dump();
            }
            const Json w = web();
            EXPECT_TRUE(!w.contains(name) || w[name].is_null()) << w.value(name, Json("<absent>")).dump();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // more polls of the same words
        const std::string log = rt.error_log();
        for (const std::string& told : {"Tag \"S_" + r.type + "\": its device gave " + std::to_string(*r.unfit),
                                       "Array tag \"A_" + r.type + "\": its device gave"}) {
            std::size_t n = 0;
            for (std::size_t at_ = log.find(told); at_ != std::string::npos; at_ = log.find(told, at_ + 1)) ++n;
            EXPECT_EQ(n, 1u) << told << "\n" << log;
        }
        peer.set("hr", at, r.words[0]);
        peer.set("hr", at + 2, r.words[1]);
        expect_reads(r.type, r.expected[0], r.expected);
    }

    // Counts of the function codes the device answered.
    const auto count_fc = [&](int fc) {
        const std::string log = velquor::test::read_file(requests), prefix = "FC " + std::to_string(fc) + " ";
        std::size_t n = 0;
        for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
            if (at == 0 || log[at - 1] == '\n') ++n;
        return n;
    };
    const auto written = [&](const std::vector<std::string>& lines) {
        return velquor::test::wait_until(
            [&] {
                const std::string log = velquor::test::read_file(writes);
                return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return log.find(l + "\n") != std::string::npos; });
            },
            std::chrono::seconds(5));
    };
    const auto ua_write = [&](const std::string& name, const char* variant, const Json& value) {
        return rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + name}, {"dataType", variant}, {"value", value}}).value("statusCode", Json());
    };
    // -1 written to SINT and INT, single and whole list, reads back as -1 everywhere; the device
    // holds its word. Each list goes in one Write Multiple Registers.
    for (const std::string type : {"SINT", "INT"}) {
        SCOPED_TRACE(type);
        const int at = type == "SINT" ? 20 : 40;
        const std::size_t fc6 = count_fc(6), fc16 = count_fc(16);
        EXPECT_EQ(ua_write("S_" + type, "Int64", -1), "Good");
        EXPECT_EQ(ua_write("A_" + type, "Int64", Json::array({-1, 2, 3})), "Good");
        EXPECT_TRUE(written({"WRITE hr " + std::to_string(at) + " 65535", "WRITE hr " + std::to_string(at + 1) + " 65535",
                             "WRITE hr " + std::to_string(at + 3) + " 3"}))
            << velquor::test::read_file(writes);
        expect_reads(type, -1, Json::array({-1, 2, 3}));
        EXPECT_EQ(count_fc(6), fc6 + 1);
        EXPECT_EQ(count_fc(16), fc16 + 1);
        const BridgeReply r = bridge_post(discovery, "/write", Json{{"name", "A_" + type}, {"value", Json::array({-2, 5, 6})}});
        EXPECT_EQ(r.status, 200) << r.body.dump();
        EXPECT_TRUE(written({"WRITE hr " + std::to_string(at + 1) + " 65534", "WRITE hr " + std::to_string(at + 3) + " 6"}))
            << velquor::test::read_file(writes);
        expect_reads(type, -1, Json::array({-2, 5, 6}));
        EXPECT_EQ(count_fc(6), fc6 + 1) << "a list element went in a request of its own";
        EXPECT_EQ(count_fc(16), fc16 + 2);
    }
    // The coils of a whole list in one Write Multiple Coils, through either writer.
    {
        const std::size_t fc5 = count_fc(5), fc15 = count_fc(15);
        EXPECT_EQ(ua_write("Co", "Boolean", Json::array({true, false, true})), "Good");
        EXPECT_TRUE(written({"WRITE co 0 1", "WRITE co 1 0", "WRITE co 2 1"})) << velquor::test::read_file(writes);
        EXPECT_EQ(bridge_post(discovery, "/write", Json{{"name", "Co"}, {"value", Json::array({false, true, true})}}).status, 200);
        EXPECT_TRUE(written({"WRITE co 0 0", "WRITE co 1 1"})) << velquor::test::read_file(writes);
        EXPECT_EQ(rt.read_until("Co", Json::array({false, true, true})).value("value", Json()), Json::array({false, true, true}));
        EXPECT_EQ(count_fc(5), fc5);
        EXPECT_EQ(count_fc(15), fc15 + 2);
    }
    // A negative value in a type wider than the register would come back as its word: refused,
    // nothing at the device, the tags as they were.
    const std::string before = velquor::test::read_file(writes);
    for (const std::string type : {"DINT", "REAL", "LREAL", "DATE_TIME"}) {
        SCOPED_TRACE(type);
        const Row& r = *std::find_if(rows.begin(), rows.end(), [&](const Row& x) { return x.type == type; });
        EXPECT_NE(ua_write("S_" + type, r.variant, -1), "Good");
        EXPECT_NE(ua_write("A_" + type, r.variant, Json::array({1, -1, 2})), "Good");
        // A fraction would go as its whole part and read back as another value.
        if (type == "REAL" || type == "LREAL") {
            EXPECT_NE(ua_write("S_" + type, r.variant, 1.5), "Good");
        }
        // The bridge answers before the write is made; the runtime refuses it all the same.
        bridge_post(discovery, "/write", Json{{"name", "A_" + type}, {"value", Json::array({1, -1, 2})}});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(velquor::test::read_file(writes), before) << "the device got a word that reads back as another value";
    EXPECT_NE(rt.error_log().find("Write to \"A_DINT\" did not take: element 1 (-1): value -1 would read back from its register as 65535"),
              std::string::npos)
        << rt.error_log();
    for (const std::string type : {"DINT", "REAL", "LREAL", "DATE_TIME"}) {
        const Row& r = *std::find_if(rows.begin(), rows.end(), [&](const Row& x) { return x.type == type; });
        expect_reads(type, r.expected[0], r.expected);
    }
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace

namespace {

std::size_t count_in(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The OPC UA driver's scalar nodes (tests/peers/opcua_driver_server.js) fed into a tag of every
// data type the tag list offers: each value is converted to its tag's type, or the tag has no
// value, told once; never a value outside the type's range (60000 or -123456 in an INT), a
// fraction cut off or a made-up number served as Good. No value is no value everywhere: the OPC
// UA server serves none under its Bad status, the web viewer null, the label bridge's read the
// empty text it gives for none.
TEST(RuntimeDeviceValues, AValueFromAnyNodeOfAnOpcUaDeviceIsOneOfItsTagsTypeOrNone) {
    // The peer's nodes and what a tag of each type reads from them (null: no value).
    const std::vector<std::string> nodes = {"Bool", "Byte", "Int16", "UInt16", "Int32", "Int64", "Float", "Double", "String"};
    const Json none;
    const std::map<std::string, std::vector<Json>> reads = {
        // A BOOL node, or an integer node's word: TRUE for any word but 0 (a fraction is none).
        {"BOOL", {false, true, true, true, true, true, none, none, none}},
        {"SINT", {none, 7, -12, none, none, 5, none, none, none}},
        {"INT", {none, 7, -12, none, none, 5, none, none, none}},
        {"DINT", {none, 7, -12, 60000, -123456, 5, none, none, none}},
        {"REAL", {none, 7.0, -12.0, 60000.0, -123456.0, 5.0, 1.5, 3.25, none}},
        {"LREAL", {none, 7.0, -12.0, 60000.0, -123456.0, 5.0, 1.5, 3.25, none}},
        {"STRING", {"False", "7", "-12", "60000", "-123456", "5", "1.5", "3.25", "hello"}},
        {"DATE_TIME", {none, 7, -12, 60000, -123456, 5, none, none, none}},
    };
    for (std::string_view type : velquor::TAG_DATA_TYPES) {
        if (type == "UDT") continue;  // a structure takes no single node's value
        EXPECT_TRUE(reads.count(std::string(type))) << "no row for " << type;
    }
    std::string plant_url;
    const std::unique_ptr<velquor::test::NodePeer> plant =
        velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
    RuntimeWithClient rt;
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = rt.blank();
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    Json tags = Json::array(), exposed = Json::array();
    for (const auto& [type, values] : reads)
        for (const std::string& node : nodes) {
            const std::string name = type + "_" + node;
            tags.push_back(Json{{"name", name}, {"data_type", type}, {"plc_address", "ns=1;s=" + node}, {"device_id", "plant"}});
            exposed.push_back(name);
        }
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"}, {"enabled", true},
                                                 {"poll_interval_ms", 100}, {"connection", Json{{"url", plant_url}}}}});
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const fs::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("DINT_Int32").value("value", Json()) == Json(-123456); },
                                          std::chrono::seconds(15)))
        << rt.read("DINT_Int32").dump() << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several polls of every node

    Json names = Json::array();
    for (const Json& t : exposed) names.push_back(t);
    const BridgeReply bridge = bridge_post(discovery, "/read", Json{{"names", names}});
    ASSERT_EQ(bridge.status, 200) << bridge.body.dump();
    const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
    for (const auto& [type, values] : reads)
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            const std::string name = type + "_" + nodes[k];
            SCOPED_TRACE(name);
            const Json& want = values[k];
            const Json ua = rt.read(name);
            const Json at_bridge = bridge.body["values"].value(name, Json("<absent>"));
            if (want.is_null()) {
                EXPECT_NE(ua.value("statusCode", Json()), "Good") << ua.dump();
                EXPECT_TRUE(ua.value("value", Json(0)).is_null()) << "a made-up value: " << ua.dump();
                EXPECT_TRUE(!web.contains(name) || web[name].is_null()) << web.value(name, Json()).dump();
                // The bridge's read gives the empty text for a tag whose value is none.
                EXPECT_EQ(at_bridge, Json("")) << at_bridge.dump();
                EXPECT_EQ(count_in(rt.error_log(), "Tag \"" + name + "\": its device gave"), 1u) << rt.error_log();
            } else {
                EXPECT_EQ(ua.value("statusCode", Json()), "Good") << ua.dump();
                EXPECT_EQ(ua.value("value", Json()), want) << ua.dump();
                EXPECT_EQ(web.value(name, Json()), want);
                EXPECT_EQ(at_bridge, want);
            }
        }
    rt.client->call({{"op", "disconnect"}});
}

// A flood of whole-list writes through the label bridge to an MC device whose writer thread is
// kept full by the logic: a list the queue takes is answered 200 and reaches the device as
// written; one it has no room for is answered 503 with its reason and never reaches it. None is
// answered 200 that the device did not get.
TEST(RuntimeDeviceValues, UnderAFloodEveryBridgeListWriteAnswered200ReachedTheDeviceAndNoneTheQueueRefused) {
    velquor::test::McSimulator mc;
    mc.write_delay_ms = 4;  // slower than the logic fills it
    constexpr int FLOODS = 12, LISTS = 3;
    RuntimeWithClient rt;
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = rt.blank();
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    Json tags = Json::array(), exposed = Json::array();
    // The logic toggles every flood array at every scan while the internal tag Flooding is on.
    std::string decl = "VAR_INPUT\nFlooding : BOOL;\nEND_VAR\nVAR\nm : INT;\ni : INT;\nEND_VAR\nVAR_OUTPUT\n",
                body = "IF Flooding THEN\nm := m + 1; IF m > 9999 THEN m := 0; END_IF;\n";
    Json bindings{{"Flooding", "Flooding"}};
    tags.push_back(Json{{"name", "Flooding"}, {"data_type", "BOOL"}, {"internal", true}});
    for (int k = 0; k < FLOODS; ++k) {
        const std::string name = "Flood" + std::to_string(k);
        tags.push_back(Json{{"name", name}, {"data_type", "BOOL"}, {"plc_address", "M" + std::to_string(100 + 16 * k)},
                            {"array_dim", 8}, {"device_id", "press"}});
        decl += "F" + std::to_string(k) + " : ARRAY[0..7] OF BOOL;\n";
        body += "FOR i := 0 TO 7 DO F" + std::to_string(k) + "[i] := (m MOD 2) = 1; END_FOR;\n";
        for (int i = 0; i < 8; ++i)
            bindings["F" + std::to_string(k) + "[" + std::to_string(i) + "]"] = name + "[" + std::to_string(i) + "]";
    }
    decl += "END_VAR\n";
    body += "END_IF;\n";
    for (int k = 0; k < LISTS; ++k) {
        const std::string name = "List" + std::to_string(k);
        tags.push_back(Json{{"name", name}, {"data_type", "INT"}, {"plc_address", "D" + std::to_string(200 + 10 * k)},
                            {"array_dim", 4}, {"device_id", "press"}});
        exposed.push_back(name);
    }
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({Json{{"device_id", "press"}, {"name", "Press"}, {"protocol", "mitsubishi"}, {"enabled", true},
                                                 {"poll_interval_ms", 50},
                                                 {"connection", Json{{"host", "127.0.0.1"}, {"port", mc.port()}}}}});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    velquor::test::put_main_routine(doc, 10, decl + body, bindings);
    ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
    const fs::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(10)));
    ASSERT_EQ(bridge_post(discovery, "/write", Json{{"name", "Flooding"}, {"value", true}}).status, 200);
    // The lists come once the writer thread is full.
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.error_log().find("writes already wait for device") != std::string::npos; },
                                          std::chrono::seconds(40)))
        << rt.error_log();

    struct Sent {
        int list;
        int first;
        int status;
        std::string detail;
    };
    std::mutex m;
    std::vector<Sent> sent;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int k = 0; k < LISTS; ++k)
        writers.emplace_back([&, k] {
            for (int n = 1; n < 30000 && !stop; ++n) {
                const BridgeReply r = bridge_post(discovery, "/write",
                                                  Json{{"name", "List" + std::to_string(k)}, {"value", Json::array({n, k, 7, 9})}});
                {
                    std::lock_guard lock(m);
                    sent.push_back({k, n, r.status, r.body.is_object() ? r.body.value("detail", std::string()) : std::string()});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    const auto seen = [&](int status) {
        std::lock_guard lock(m);
        return std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.status == status; }) > 0;
    };
    // The full queue first, then the flood over and the device quick again: both answers come.
    const bool refused = velquor::test::wait_until([&] { return seen(503); }, std::chrono::seconds(40));
    EXPECT_EQ(bridge_post(discovery, "/write", Json{{"name", "Flooding"}, {"value", false}}).status, 200);
    mc.write_delay_ms = 0;
    const bool taken = refused && velquor::test::wait_until([&] { return seen(200); }, std::chrono::seconds(40));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    for (std::thread& t : writers) t.join();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // what is still queued reaches the device
    ASSERT_TRUE(refused) << "no write was refused for want of room: the flood did not fill the queue\n" << rt.error_log();
    ASSERT_TRUE(taken) << "no write was taken once the device was quick again\n" << rt.error_log();

    std::set<std::pair<int, int>> at_device;  // (list, first element) of every write the device got
    for (const auto& [head, words] : mc.word_writes(velquor::test::McSimulator::D))
        for (int k = 0; k < LISTS; ++k)
            if (head == static_cast<std::uint32_t>(200 + 10 * k) && words.size() == 4 && words[1] == k && words[2] == 7)
                at_device.insert({k, words[0]});
    std::size_t n200 = 0, n503 = 0;
    for (const Sent& s : sent) {
        SCOPED_TRACE("List" + std::to_string(s.list) + " [" + std::to_string(s.first) + ", ...] answered " +
                     std::to_string(s.status) + " " + s.detail);
        if (s.status == 200) {
            ++n200;
            EXPECT_TRUE(at_device.count({s.list, s.first})) << "answered 200, never at the device";
        } else if (s.status == 503) {
            ++n503;
            EXPECT_FALSE(at_device.count({s.list, s.first})) << "refused, yet at the device";
            EXPECT_NE(s.detail.find("too many writes wait"), std::string::npos);
        } else {
            // Queued behind the flood longer than the bridge waits: not confirmed, never "ok".
            EXPECT_EQ(s.status, 504) << "a write the device did not take answered otherwise";
        }
    }
    EXPECT_GT(n200, 0u);
    EXPECT_GT(n503, 0u);
    rt.client->call({{"op", "disconnect"}});
}

// An EtherNet/IP address its assembly does not hold is told once at start (an input past the
// Input assembly, an output past the Output assembly, single tags and arrays' last elements), and
// shows no value while the fields its assemblies hold are read.
TEST(RuntimeDeviceValues, AnEtherNetIpAddressItsAssemblyDoesNotHoldIsToldOnceAtStart) {
    velquor::test::CipSimulator cip;
    cip.set_assembly(100, velquor::test::Bytes(8, 0));
    cip.set_assembly(150, velquor::test::Bytes(4, 0));
    RuntimeWithClient rt;
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = rt.blank();
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    // Single tags and arrays whose last element is past the assembly, as users lay them out.
    const Json tags = Json::array({Json{{"name", "InPast"}, {"data_type", "INT"}, {"plc_address", "EI:IN:8:2:INT"}, {"device_id", "eip"}},
                                   Json{{"name", "OutPast"}, {"data_type", "INT"}, {"plc_address", "EI:OUT:4:2:INT"}, {"device_id", "eip"}},
                                   Json{{"name", "InOver"}, {"data_type", "INT"}, {"plc_address", "EI:IN:4:2:INT"}, {"array_dim", 3}, {"device_id", "eip"}},
                                   Json{{"name", "OutOver"}, {"data_type", "INT"}, {"plc_address", "EI:OUT:2:2:INT"}, {"array_dim", 2}, {"device_id", "eip"}},
                                   Json{{"name", "InOk"}, {"data_type", "INT"}, {"plc_address", "EI:IN:0:2:INT"}, {"device_id", "eip"}}});
    doc["tags"] = tags;
    doc["device_io_modules"] = Json::array({Json{{"device_id", "eip"}, {"name", "Drive"}, {"protocol", "ethernet_ip"}, {"enabled", true},
                                                 {"poll_interval_ms", 50},
                                                 {"connection", Json{{"host", "127.0.0.1:" + std::to_string(cip.port())},
                                                                     {"input_instance", 100}, {"input_size", 8},
                                                                     {"output_instance", 150}, {"output_size", 4}}}}});
    // A main PLC of its own beside the device, as a line has.
    velquor::test::PymodbusTcpPeer main_plc;
    doc["plc_connection"] = Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", main_plc.port()}}}};
    ASSERT_TRUE(rt.start(doc, Json::array({"InPast", "OutPast", "InOver", "OutOver", "InOk"}))) << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("InOk").value("statusCode", Json()) == "Good"; },
                                          std::chrono::seconds(15)))
        << rt.error_log();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string log = rt.error_log();
    for (const char* address : {"EI:IN:8:2:INT", "EI:OUT:4:2:INT"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(count_in(log, std::string(address) + ": refused -- the address is not held by the"), 1u) << log;
        const Json v = rt.read(address == std::string("EI:IN:8:2:INT") ? "InPast" : "OutPast");
        EXPECT_NE(v.value("statusCode", Json()), "Good") << v.dump();
    }
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace
// What a client writing through the runtime is answered when its Modbus device does not simply
// take the write: each exception answer Modbus defines (and codes it does not), and a device that
// leaves the write unanswered, at the OPC UA server and at the label bridge.
namespace {

// The runtime on a project whose main PLC is `device`, with one INT tag "Cmd" on HR:40002 (the device reads 1 there)
// exposed over OPC UA, and a node-opcua client connected to its server.
struct RuntimeOnDevice : RuntimeWithClient {
    bool start(int device_port) {
        Json doc = blank();
        doc["tags"] = Json::array({Json{{"name", "Cmd"}, {"data_type", "INT"}, {"plc_address", "HR:40002"}}});
        doc["plc_connection"] =
            Json{{"driver_type", "modbus_tcp"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", device_port}}}};
        return RuntimeWithClient::start(std::move(doc), Json::array({"Cmd"}));
    }
    // The Cmd node's value once it is `value`, or its last read after 10 s.
    Json read_until(const Json& value) {
        Json v;
        for (int i = 0; i < 200; ++i) {
            const Json r = client->call({{"op", "read"}, {"nodeIds", Json::array({"ns=2;s=Cmd"})}});
            v = r.value("ok", false) ? r["values"][0].value("value", Json()) : Json();
            if (v == value) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return v;
    }
    Json write(std::int64_t value, int timeout_hint_ms = 0) {
        Json cmd{{"op", "write"}, {"nodeId", "ns=2;s=Cmd"}, {"dataType", "Int64"}, {"value", value}};
        if (timeout_hint_ms > 0) cmd["timeoutHint"] = timeout_hint_ms;
        return client->call(cmd);
    }
    std::string error_log() const { return velquor::test::read_file(dir / "bin" / "error.log"); }
    fs::path discovery() const { return dir / "local" / "Velquor" / "hmi_tag_bridge.json"; }
};

std::string hex_code(int code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", code);
    return hex;
}

}  // namespace

// Every exception answer Modbus defines, as the driver lists them, and two codes it does not
// (09, 0C), given to the write: 05 (acknowledge: taken, still being carried out) is a write not
// confirmed (Uncertain, 504), never refused as if nothing happened nor taken; every other is
// refused (BadDeviceFailure, 400). A code Modbus does not define is said so in the answer and
// the log, never as a number of the Modbus library's own. A write the device then takes is Good.
TEST(RuntimeWriteAnswers, EachModbusExceptionToAWriteIsAnsweredForWhatItSaysAtTheOpcUaServerAndTheBridge) {
    velquor::test::ModbusTcpDevice device;
    RuntimeOnDevice rt;
    ASSERT_TRUE(rt.start(device.port())) << rt.error_log();
    ASSERT_EQ(rt.read_until(Json(1)), Json(1)) << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(rt.discovery()); }, std::chrono::seconds(10))) << rt.error_log();

    struct Row {
        int code;
        const char* text;  // what the answer's reason and the log say of it
    };
    std::vector<Row> rows;
    for (const velquor::ModbusExceptionInfo& e : velquor::MODBUS_EXCEPTIONS) rows.push_back({e.code, ""});
    rows.push_back({0x09, "exception 09 (a code Modbus does not define)"});
    rows.push_back({0x0C, "a code Modbus does not define"});
    for (const Row& r : rows) {
        SCOPED_TRACE("exception " + hex_code(r.code));
        device.write_exception_code = r.code;
        const bool taken_not_done = r.code == 0x05;
        const Json ua = rt.write(100 + r.code);
        EXPECT_TRUE(ua.value("ok", false)) << ua.dump();
        EXPECT_EQ(ua.value("statusCode", ""), taken_not_done ? "Uncertain" : "BadDeviceFailure") << ua.dump();
        const BridgeReply b = bridge_post(rt.discovery(), "/write", Json{{"name", "Cmd"}, {"value", 200 + r.code}});
        EXPECT_EQ(b.status, taken_not_done ? 504 : 400) << b.body.dump();
        EXPECT_NE(b.body.dump().find(r.text), std::string::npos) << b.body.dump();
        EXPECT_EQ(b.body.dump().find("Unknown error"), std::string::npos) << b.body.dump();
    }
    const std::string log = rt.error_log();
    EXPECT_EQ(log.find("Unknown error"), std::string::npos) << log;
    EXPECT_NE(log.find("exception 09 (a code Modbus does not define)"), std::string::npos) << log;

    device.write_exception_code = 0;
    EXPECT_EQ(rt.write(77).value("statusCode", ""), "Good");
}

// A device that leaves the write unanswered: each client is answered Uncertain (not confirmed)
// within its own request time-out (the time-out hint its request carries), not left without
// an answer when that is shorter than the device's.
TEST(RuntimeWriteAnswers, AWriteALateDeviceLeavesOpenIsAnsweredWithinTheRequestsOwnTimeOut) {
    velquor::test::ModbusTcpDevice device;
    RuntimeOnDevice rt;
    ASSERT_TRUE(rt.start(device.port())) << rt.error_log();
    ASSERT_EQ(rt.read_until(Json(1)), Json(1)) << rt.error_log();
    device.ignore_writes = true;
    for (const int hint : {500, 1000, 1500, 4000}) {
        SCOPED_TRACE("timeoutHint " + std::to_string(hint) + " ms");
        const Json ua = rt.write(hint, hint);
        ASSERT_TRUE(ua.value("ok", false)) << "no answer within the request's time-out: " << ua.dump();
        EXPECT_EQ(ua.value("statusCode", ""), "Uncertain") << ua.dump();
        EXPECT_LT(ua.value("ms", 1e9), hint) << ua.dump();
        // The device is asked again once it reads: the next write finds it up.
        ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read_until(Json(1)) == Json(1); }, std::chrono::seconds(15)));
    }
}

// A DATE_TIME tag fed by an OPC UA device's DateTime node that turns to OPC UA's null DateTime
// (1601-01-01T00:00:00Z), or holds it from the start: the tag has no value at the runtime's OPC UA
// server and its web viewer (never its last date served Good), said once in the log; the device
// answered, so it stays connected and is never logged lost, whether the tag is its only one or
// beside others, which go on Good. A date again is served again. Each case a test of its own.
namespace {
struct NullDateCase {
    bool cold;   // null from the start
    bool alone;  // the device's only tag
};
void PrintTo(const NullDateCase& c, std::ostream* os) {
    *os << (c.cold ? "null from the start" : "turns null") << (c.alone ? ", the device's only tag" : "");
}
struct NullDate : ::testing::TestWithParam<NullDateCase> {};
}  // namespace

TEST_P(NullDate, FromADeviceIsTheTagsNoValueAndTheDeviceStaysConnected) {
    {
        {
            const auto [cold, alone] = GetParam();
            SCOPED_TRACE(std::string(cold ? "null from the start" : "turns null") + (alone ? ", the device's only tag" : ""));
            std::string plant_url;
            const std::unique_ptr<velquor::test::NodePeer> plant =
                velquor::test::start_on_free_port("opcua_driver_server.js", {"{pki}"}, plant_url);
            const auto tell = [&](const std::string& line) {
                plant->send_line(line);
                std::optional<std::string> answer;
                do answer = plant->read_line(std::chrono::seconds(30));
                while (answer && *answer != line.substr(0, line.find(' ')));
                ASSERT_TRUE(answer) << line;
            };
            if (cold) tell("WHEN null");
            RuntimeWithClient rt;
            Json doc = rt.blank();
            Json tags = Json::array({Json{{"name", "Stamp"}, {"data_type", "DATE_TIME"}, {"plc_address", "ns=1;s=When"}, {"device_id", "plant"}}});
            Json exposed = Json::array({"Stamp"});
            if (!alone) {
                tags.push_back(Json{{"name", "Count"}, {"data_type", "DINT"}, {"plc_address", "ns=1;s=Int32"}, {"device_id", "plant"}});
                exposed.push_back("Count");
            }
            const int web_port = static_cast<int>(velquor::test::free_loopback_port());
            doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
            doc["tags"] = tags;
            doc["device_io_modules"] = Json::array({Json{{"device_id", "plant"}, {"name", "Plant"}, {"protocol", "opcua"},
                                                         {"enabled", true}, {"poll_interval_ms", 100}, {"connection", Json{{"url", plant_url}}}}});
            ASSERT_TRUE(rt.start(doc, exposed)) << rt.error_log();
            if (!alone) {
                ASSERT_EQ(rt.read_until("Count", Json(-123456)).value("statusCode", Json()), "Good") << rt.error_log();
            }
            if (!cold) {
                // The device's date first, served Good.
                ASSERT_TRUE(velquor::test::wait_until([&] {
                    const Json v = rt.read("Stamp");
                    return v.value("statusCode", Json()) == "Good" && v.value("value", Json()) != Json(0);
                }, std::chrono::seconds(10))) << rt.read("Stamp").dump() << rt.error_log();
                tell("WHEN null");
            }
            // Sampled over three seconds of polls (more than the cycles that show a device down).
            ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("Stamp").value("statusCode", Json()) != "Good"; },
                                                  std::chrono::seconds(5)))
                << rt.read("Stamp").dump();
            for (int sample = 0; sample < 15; ++sample) {
                const Json v = rt.read("Stamp");
                EXPECT_NE(v.value("statusCode", Json()), "Good") << v.dump();
                const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
                ASSERT_TRUE(web.is_object()) << web.dump();
                EXPECT_TRUE(!web.contains("Stamp") || web["Stamp"].is_null()) << web.value("Stamp", Json()).dump();
                EXPECT_EQ(web.value("Plant.Connected", Json(true)), Json(true)) << web.dump();
                if (!alone) {
                    EXPECT_EQ(rt.read("Count").value("statusCode", Json()), "Good");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            tell("WHEN 2030-01-02T03:04:05.000Z");
            ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("Stamp").value("statusCode", Json()) == "Good"; },
                                                  std::chrono::seconds(5)));
            rt.client->call({{"op", "disconnect"}});
            const std::string log = rt.error_log();
            EXPECT_EQ(log.find("connection lost"), std::string::npos) << log;
            std::size_t told = 0;
            for (std::size_t at = log.find("null DateTime"); at != std::string::npos; at = log.find("null DateTime", at + 1)) ++told;
            EXPECT_EQ(told, 1u) << log;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RuntimeWriteAnswers, NullDate,
                         ::testing::Values(NullDateCase{false, false}, NullDateCase{false, true}, NullDateCase{true, false},
                                           NullDateCase{true, true}),
                         [](const ::testing::TestParamInfo<NullDateCase>& info) {
                             return std::string(info.param.cold ? "NullFromTheStart" : "TurnsNull") +
                                    (info.param.alone ? "AsTheDevicesOnlyTag" : "BesideAnother");
                         });

namespace {

// Bridge and OPC UA writers writing one INT tag of an MC device at once, each value its own,
// while the device takes its time over each write: writes waiting behind the one in flight are
// replaced by newer ones. Every write answered 200 or Good is a value the device got; each one a
// newer write replaced is answered 409 / BadOperationAbandoned, saying so, and never reached it;
// and the tag ends with the value the device holds.
TEST(RuntimeWriteAnswers, AWriteANewerOneReplacedInTheQueueIsNeverAnsweredAsWritten) {
    velquor::test::McSimulator mc;
    mc.write_delay_ms = 40;
    RuntimeWithClient rt;
    Json doc = rt.blank();
    doc["tags"] = Json::array({Json{{"name", "Setpoint"}, {"data_type", "INT"}, {"plc_address", "D300"}, {"device_id", "press"}}});
    doc["device_io_modules"] = Json::array({Json{{"device_id", "press"}, {"name", "Press"}, {"protocol", "mitsubishi"}, {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", "127.0.0.1"}, {"port", mc.port()}}}}});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    ASSERT_TRUE(rt.start(doc, Json::array({"Setpoint"}))) << rt.error_log();
    const fs::path discovery = rt.dir / "local" / "Velquor" / "hmi_tag_bridge.json";
    ASSERT_TRUE(velquor::test::wait_until([&] { return fs::exists(discovery); }, std::chrono::seconds(10)));
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("Setpoint").value("statusCode", Json()) == "Good"; },
                                          std::chrono::seconds(10)))
        << rt.error_log();
    velquor::test::SuiteNodeClient second;
    second.start();
    ASSERT_TRUE(second->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(rt.port) + "/velquor/server/"}})
                    .value("ok", false));

    struct Answer {
        int value;
        bool bridge;
        std::string outcome;  // the HTTP status or the OPC UA status name
        std::string detail;
    };
    std::mutex m;
    std::vector<Answer> answers;
    const auto keep = [&](Answer a) {
        std::lock_guard lock(m);
        answers.push_back(std::move(a));
    };
    constexpr int EACH = 40;
    // Three bridge writers and two OPC UA clients at once, writer w's n-th value value_of(w, n).
    const auto overlap = [&](const std::function<int(int, int)>& value_of) {
        std::vector<std::thread> writers;
        for (int w = 0; w < 3; ++w)
            writers.emplace_back([&, w] {
                for (int n = 0; n < EACH; ++n) {
                    const int value = value_of(w, n);
                    const BridgeReply r = bridge_post(discovery, "/write", Json{{"name", "Setpoint"}, {"value", value}});
                    keep({value, true, std::to_string(r.status), r.body.is_object() ? r.body.value("detail", std::string()) : std::string()});
                }
            });
        for (int w = 3; w < 5; ++w)
            writers.emplace_back([&, w] {
                velquor::test::SuiteNodeClient& client = w == 3 ? rt.client : second;
                for (int n = 0; n < EACH; ++n) {
                    const int value = value_of(w, n);
                    const Json r = client->call({{"op", "write"}, {"nodeId", "ns=2;s=Setpoint"}, {"dataType", "Int64"}, {"value", value}});
                    keep({value, false, r.value("statusCode", std::string("<none>")), r.dump()});
                }
            });
        for (std::thread& t : writers) t.join();
    };
    // Each writer's values are its own.
    overlap([](int w, int n) { return 1000 * (w + 1) + n; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing is left on its way

    std::set<int> at_device;
    for (const auto& [head, words] : mc.word_writes(velquor::test::McSimulator::D))
        if (head == 300 && words.size() == 1) at_device.insert(static_cast<int>(words[0]));
    std::size_t taken = 0, replaced = 0;
    for (const Answer& a : answers) {
        SCOPED_TRACE(std::to_string(a.value) + (a.bridge ? " by the bridge" : " over OPC UA"));
        const bool good = a.outcome == (a.bridge ? "200" : "Good");
        const bool was_replaced = a.outcome == (a.bridge ? "409" : "BadOperationAbandoned");
        EXPECT_TRUE(good || was_replaced) << a.outcome << " " << a.detail;
        if (good) {
            ++taken;
            EXPECT_TRUE(at_device.count(a.value)) << "answered as written, and the device never got it";
        }
        if (was_replaced) {
            ++replaced;
            EXPECT_FALSE(at_device.count(a.value)) << "answered as replaced, and the device got it";
            if (a.bridge) {
                EXPECT_EQ(a.detail, "tag 'Setpoint' was not written: a newer write of it took its place before it was sent");
            }
        }
    }
    EXPECT_EQ(answers.size(), 5u * EACH);
    EXPECT_GT(replaced, 10u) << "the writes did not overlap: nothing was replaced";
    EXPECT_GT(taken, 10u);
    EXPECT_EQ(taken, at_device.size()) << "every value the device got was answered as written once";
    // Every writer writing the same value: each write the device got that value by is answered as
    // written, one replaced by another of the same value too.
    answers.clear();
    overlap([](int, int) { return 7777; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(answers.size(), 5u * EACH);
    for (const Answer& a : answers) EXPECT_EQ(a.outcome, a.bridge ? "200" : "Good") << a.detail;
    EXPECT_EQ(static_cast<std::int16_t>(mc.word(velquor::test::McSimulator::D, 300)), 7777);
    // And the tag shows what the device holds.
    const int held = static_cast<std::int16_t>(mc.word(velquor::test::McSimulator::D, 300));
    const Json v = rt.read_until("Setpoint", Json(held));
    EXPECT_EQ(v.value("value", Json()), Json(held)) << v.dump();
    second->call({{"op", "disconnect"}});
    rt.client->call({{"op", "disconnect"}});
}

// An EtherNet/IP output the operator writes over OPC UA while the adapter answers its sends 0.8 s
// late (taking each at once): read at the server as a client reads it, from the moment the adapter
// holds the new value the node never gives the old one as Good, and once the adapter has answered
// it gives the new one, Good.
TEST(RuntimeWriteAnswers, AnEtherNetIpOutputWhoseSendIsOnItsWayIsNeverReadGoodAtAValueTheAdapterNoLongerHolds) {
    velquor::test::CipSimulator cip;
    cip.set_assembly(100, velquor::test::Bytes(8, 0));
    cip.set_assembly(150, velquor::test::Bytes(4, 0));
    RuntimeWithClient rt;
    Json doc = rt.blank();
    doc["tags"] = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "EI:OUT:0:2:INT"}, {"device_id", "eip"}},
                               Json{{"name", "Fed"}, {"data_type", "INT"}, {"plc_address", "EI:IN:0:2:INT"}, {"device_id", "eip"}}});
    doc["device_io_modules"] = Json::array({Json{{"device_id", "eip"}, {"name", "Drive"}, {"protocol", "ethernet_ip"}, {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", "127.0.0.1:" + std::to_string(cip.port())},
                                                                     {"input_instance", 100}, {"input_size", 8},
                                                                     {"output_instance", 150}, {"output_size", 4}}}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Speed", "Fed"}))) << rt.error_log();
    velquor::test::SuiteNodeClient writer;
    writer.start();
    ASSERT_TRUE(writer->call({{"op", "connect"}, {"url", "opc.tcp://127.0.0.1:" + std::to_string(rt.port) + "/velquor/server/"}})
                    .value("ok", false));
    const auto write = [&](int v) {
        return writer->call({{"op", "write"}, {"nodeId", "ns=2;s=Speed"}, {"dataType", "Int64"}, {"value", v}}).value("statusCode", Json());
    };
    ASSERT_EQ(write(111), "Good") << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("Speed").value("value", Json()) == Json(111); }, std::chrono::seconds(10)))
        << rt.read("Speed").dump();
    cip.assembly_write_answer_ms = 800;
    Json answer;
    std::thread operator_write([&] { answer = write(222); });
    struct Read {
        double at;  // since the adapter took 222
        Json value, status;
    };
    std::vector<Read> reads;
    std::optional<std::chrono::steady_clock::time_point> took;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        if (!took && cip.assembly(150).at(0) == 222) took = std::chrono::steady_clock::now();
        const Json v = rt.read("Speed");
        if (took)
            reads.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - *took).count(), v.value("value", Json()),
                             v.value("statusCode", Json())});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    operator_write.join();
    ASSERT_TRUE(took) << "the adapter never took 222\n" << rt.error_log();
    EXPECT_EQ(answer, "Good") << rt.error_log();
    // Room for the poll to learn the send is slower than the adapter answers (a loaded machine).
    int in_flight = 0;
    for (const Read& r : reads) {
        if (r.at < 0.35 || r.at > 0.75) continue;
        ++in_flight;
        EXPECT_FALSE(r.value == Json(111) && r.status == "Good")
            << r.at << " s after the adapter took 222 the node read 111 Good";
    }
    EXPECT_GT(in_flight, 3) << "too few reads while the send was on its way";
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().value, Json(222)) << reads.back().status.dump();
    EXPECT_EQ(reads.back().status, "Good");
    writer->call({{"op", "disconnect"}});
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace

namespace {

// One poll read the adapter leaves unanswered and every answer 0.8 s late from then on: a hung
// adapter could not be told apart within its bound, so Drive.Connected, read on the web viewer as
// the operator's screens get it, goes FALSE, but only until the adapter's first answer (its late
// reply to the read it was shown down at), not for a later read's answer on top.
TEST(RuntimeWriteAnswers, AnEtherNetIpAdapterShownDownForOneMissedReadIsShownConnectedAtItsFirstLateAnswer) {
    velquor::test::CipSimulator cip;
    cip.set_assembly(100, velquor::test::Bytes(8, 0));
    cip.set_assembly(150, velquor::test::Bytes(4, 0));
    RuntimeWithClient rt;
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = rt.blank();
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = Json::array({Json{{"name", "Fed"}, {"data_type", "INT"}, {"plc_address", "EI:IN:0:2:INT"}, {"device_id", "eip"}}});
    doc["device_io_modules"] = Json::array({Json{{"device_id", "eip"}, {"name", "Drive"}, {"protocol", "ethernet_ip"}, {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", "127.0.0.1:" + std::to_string(cip.port())},
                                                                     {"input_instance", 100}, {"input_size", 8},
                                                                     {"output_instance", 150}, {"output_size", 4},
                                                                     {"refresh_outputs", false}}}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Fed"}))) << rt.error_log();
    const auto connected = [&]() -> Json {
        const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        return web.is_object() ? web.value("Drive.Connected", Json()) : Json();
    };
    ASSERT_TRUE(velquor::test::wait_until([&] { return connected() == Json(true); }, std::chrono::seconds(15))) << rt.error_log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t reads = cip.explicit_requests(0x0E, 4, 100).size();
    cip.hold_next_reply(3000);
    ASSERT_TRUE(velquor::test::wait_until([&] { return cip.explicit_requests(0x0E, 4, 100).size() > reads; }, std::chrono::seconds(5)));
    constexpr double ANSWER_S = 0.8;
    cip.answer_slowly(static_cast<int>(ANSWER_S * 1000));
    std::optional<std::chrono::steady_clock::time_point> lost, back;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until && !back) {
        const Json c = connected();
        const auto now = std::chrono::steady_clock::now();
        if (!lost && c == Json(false)) lost = now;
        if (lost && c == Json(true)) back = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cip.answer_slowly(0);
    ASSERT_TRUE(lost) << "shown connected throughout (a hung adapter would have been too)\n" << rt.error_log();
    ASSERT_TRUE(back) << "never shown connected again\n" << rt.error_log();
    const double spell = std::chrono::duration<double>(*back - *lost).count();
    // Its answer time, and room for the tag to follow the driver on a loaded machine; the answer of
    // the read after it would come another 0.8 s later.
    EXPECT_LT(spell, ANSWER_S + 0.4) << "Drive.Connected FALSE " << spell << " s for an adapter answering " << ANSWER_S << " s late\n"
                                     << rt.error_log();
    rt.client->call({{"op", "disconnect"}});
}

// One poll read the adapter leaves unanswered, the operator's write right behind it, and every
// answer 0.8 s late from then on: the write is Good, and the device's Connected tag, read on the
// web viewer as the operator's screens get it, is TRUE again as soon as the write is answered, not
// after a poll answered late (a hung adapter is still shown down in time: the link-fault tables).
TEST(RuntimeWriteAnswers, AnEtherNetIpAdapterThatAnswersTheWriteBehindAMissedReadIsShownConnectedOnceItAnswers) {
    velquor::test::CipSimulator cip;
    cip.set_assembly(100, velquor::test::Bytes(8, 0));
    cip.set_assembly(150, velquor::test::Bytes(4, 0));
    RuntimeWithClient rt;
    const int web_port = static_cast<int>(velquor::test::free_loopback_port());
    Json doc = rt.blank();
    doc["web_viewer"] = Json{{"enabled", true}, {"port", web_port}};
    doc["tags"] = Json::array({Json{{"name", "Speed"}, {"data_type", "INT"}, {"plc_address", "EI:OUT:0:2:INT"}, {"device_id", "eip"}},
                               Json{{"name", "Fed"}, {"data_type", "INT"}, {"plc_address", "EI:IN:0:2:INT"}, {"device_id", "eip"}}});
    doc["device_io_modules"] = Json::array({Json{{"device_id", "eip"}, {"name", "Drive"}, {"protocol", "ethernet_ip"}, {"enabled", true},
                                                 {"poll_interval_ms", 100},
                                                 {"connection", Json{{"host", "127.0.0.1:" + std::to_string(cip.port())},
                                                                     {"input_instance", 100}, {"input_size", 8},
                                                                     {"output_instance", 150}, {"output_size", 4},
                                                                     {"refresh_outputs", false}}}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Speed", "Fed"}))) << rt.error_log();
    const auto connected = [&]() -> Json {
        const Json web = Json::parse(velquor::test::web_request(static_cast<std::uint16_t>(web_port), "/tags").body, nullptr, false);
        return web.is_object() ? web.value("Drive.Connected", Json()) : Json();
    };
    ASSERT_TRUE(velquor::test::wait_until([&] { return connected() == Json(true); }, std::chrono::seconds(15))) << rt.error_log();
    ASSERT_EQ(rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=Speed"}, {"dataType", "Int64"}, {"value", 111}}).value("statusCode", Json()),
              "Good");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t reads = cip.explicit_requests(0x0E, 4, 100).size();
    cip.hold_next_reply(3000);
    ASSERT_TRUE(velquor::test::wait_until([&] { return cip.explicit_requests(0x0E, 4, 100).size() > reads; }, std::chrono::seconds(5)));
    cip.answer_slowly(800);
    Json answer;
    std::optional<std::chrono::steady_clock::time_point> answered;
    std::thread operator_write([&] {
        answer = rt.client->call({{"op", "write"}, {"nodeId", "ns=2;s=Speed"}, {"dataType", "Int64"}, {"value", 222}}).value("statusCode", Json());
        answered = std::chrono::steady_clock::now();
    });
    std::vector<std::pair<std::chrono::steady_clock::time_point, Json>> samples;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (std::chrono::steady_clock::now() < until) {
        samples.emplace_back(std::chrono::steady_clock::now(), connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    operator_write.join();
    cip.answer_slowly(0);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer, "Good") << rt.error_log();
    EXPECT_EQ(cip.assembly(150).at(0), 222);
    // Room for the tag to follow the driver on a loaded machine.
    for (const auto& [at, c] : samples) {
        if (at <= *answered + std::chrono::milliseconds(400)) continue;
        EXPECT_EQ(c, Json(true)) << std::chrono::duration<double>(at - *answered).count()
                                 << " s after the adapter answered the write Drive.Connected is " << c.dump() << "\n" << rt.error_log();
    }
    rt.client->call({{"op", "disconnect"}});
}

}  // namespace

// Writes a device never carried out, made from outside the runtime through its OPC UA server and
// its label bridge, with its web viewer's /tags read beside them: a value the device refused is
// never shown as the tag's, and a write its driver does nothing at is never answered as written.
namespace {

// The runtime on a project document: its OPC UA server with a node-opcua client connected, its
// web viewer and its label bridge (found through the discovery file, as the label program does).
struct UnwrittenRuntime : RuntimeWithClient {
    bool start(Json doc, const Json& exposed) {
        return RuntimeWithClient::start(std::move(doc), exposed, true) &&
               velquor::test::wait_until([&] { return fs::exists(discovery()); }, std::chrono::seconds(10));
    }
    Json write(const std::string& tag, const Json& value, const char* type = "Int64") {
        return client->call({{"op", "write"}, {"nodeId", "ns=2;s=" + tag}, {"dataType", type}, {"value", value}});
    }
    // The tag's value as the web viewer serves it (null when it has none).
    Json web(const std::string& tag) const { return web_tags().value(tag, Json()); }
    fs::path discovery() const { return dir / "local" / "Velquor" / "hmi_tag_bridge.json"; }
    BridgeReply bridge_write(const std::string& tag, const Json& value) const {
        return bridge_post(discovery(), "/write", Json{{"name", tag}, {"value", value}});
    }
};

Json logix_dint_tag(const char* name, const char* address, const char* device) {
    return Json{{"name", name}, {"data_type", "DINT"}, {"plc_address", address}, {"device_id", device}};
}

}  // namespace

// A Logix controller refuses a write of a tag it does not have (its reads fail too, so no poll
// ever gives the tag a value) and of one it has while it refuses every write. An OPC UA write and
// then a bridge write of each are refused, and afterwards the tag shows what the controller
// holds, or nothing, at the OPC UA server and in the web viewer: never either refused value,
// however long it is looked at. (The second write is the one that found the first's value
// where the controller's own should have been.)
TEST(RuntimeWriteAnswers, AValueTheControllerRefusedIsNeverShownAsTheTagsValue) {
    velquor::test::CipSimulator cip;
    cip.set_dint("Cnt", 1000);
    cip.set_dint("Other", 7);
    UnwrittenRuntime rt;
    Json doc = UnwrittenRuntime::blank();
    doc["tags"] = Json::array({logix_dint_tag("Missing", "NoSuchTag", "ab"), logix_dint_tag("Held", "Cnt", "ab"),
                               logix_dint_tag("Anchor", "Other", "ab")});
    doc["plc_connection"] = Json{{"driver_type", "soft_plc"}, {"kwargs", Json::object()}};
    doc["device_io_modules"] =
        Json::array({Json{{"device_id", "ab"}, {"name", "Line"}, {"protocol", "ab_plc"}, {"enabled", true},
                          {"poll_interval_ms", 100}, {"connection", Json{{"host", "127.0.0.1:" + std::to_string(cip.port())}}}}});
    ASSERT_TRUE(rt.start(doc, Json::array({"Missing", "Held", "Anchor"}))) << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until([&] { return rt.read("Held").value("value", Json()) == Json(1000); },
                                          std::chrono::seconds(15)))
        << rt.error_log();

    struct Row {
        const char* tag;
        Json held;  // what the controller holds: what the tag shows afterwards (null: nothing)
        bool refuse_all;
    };
    for (const Row& r : {Row{"Missing", Json(), false}, Row{"Held", Json(1000), true}}) {
        SCOPED_TRACE(r.tag);
        cip.refuse_writes = r.refuse_all;
        const Json ua = rt.write(r.tag, 5);
        ASSERT_TRUE(ua.value("ok", false)) << ua.dump();
        EXPECT_NE(ua.value("statusCode", ""), "Good") << ua.dump();
        const BridgeReply b = rt.bridge_write(r.tag, 6);
        EXPECT_NE(b.status, 0);
        EXPECT_NE(b.status, 200) << b.body.dump();
        // Well past the controller's answers and several polls of it, on a loaded machine too.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        int samples = 0;
        while (std::chrono::steady_clock::now() < until) {
            const Json v = rt.read(r.tag);
            const Json shown = v.value("value", Json());
            if (v.value("statusCode", "") == "Good") {
                EXPECT_EQ(shown, r.held) << "OPC UA, sample " << samples << ": " << v.dump();
            } else {
                EXPECT_TRUE(r.held.is_null()) << "OPC UA, sample " << samples << ": " << v.dump();
            }
            const Json web = rt.web(r.tag);
            EXPECT_EQ(web, r.held) << "web viewer, sample " << samples;
            ++samples;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_GT(samples, 5);
        // The controller's other tags went on being read meanwhile.
        EXPECT_EQ(rt.read("Anchor").value("value", Json()), Json(7));
    }
    cip.refuse_writes = false;
    // A write it takes is shown.
    EXPECT_EQ(rt.write("Held", 1234).value("statusCode", ""), "Good");
    EXPECT_TRUE(velquor::test::wait_until([&] { return rt.web("Held") == Json(1234); }, std::chrono::seconds(5)));
    rt.client->call({{"op", "disconnect"}});
}

// Addresses the EtherNet/IP, S7, Modbus and raw TCP drivers carry no write out at, and say
// nothing of (an Input assembly's field, an Output field of a device with no Output assembly, S7
// forms without meaning: an LREAL, a BOOL without its bit, a marker word; a bit above 7 of a data
// block byte or of a raw byte, written off; a register kind Modbus does not have; a raw type
// without encoding): each OPC UA write is answered BadNotWritable and each
// bridge write 403 with the reason, nothing reaches the device, and the value written is never
// shown as the tag's. Beside them, a value each driver does write is answered Good and reaches
// the device (the peers' logs see writes).
TEST(RuntimeWriteAnswers, AWriteItsDriverCarriesNothingOutAtIsAnsweredNotWrittenAndNothingReachesTheDevice) {
    velquor::test::CipSimulator with_out, bare;
    velquor::test::S7Server s7;
    velquor::test::ModbusTcpDevice modbus;
    velquor::test::ByteBufferServer raw;
    UnwrittenRuntime rt;
    Json doc = UnwrittenRuntime::blank();
    const auto tag = [](const char* name, const char* type, const char* address, const char* device) {
        Json t{{"name", name}, {"data_type", type}, {"plc_address", address}};
        if (*device) t["device_id"] = device;
        return t;
    };
    doc["tags"] = Json::array({tag("InField", "INT", "EI:IN:0:2:INT", "eip"), tag("OutField", "INT", "EI:OUT:0:2:INT", "eip"),
                               tag("NoOutput", "INT", "EI:OUT:0:2:INT", "bare"), tag("Lreal", "LREAL", "DB1.0.LREAL", ""),
                               tag("NoBit", "BOOL", "DB1.8.BOOL", ""), tag("Marker", "INT", "MW10", ""),
                               tag("Word", "INT", "DB1.20.INT", ""), tag("HighBit", "BOOL", "DB1.30.BOOL.9", ""),
                               tag("OddKind", "INT", "XR:5", "mb"),
                               tag("Held", "INT", "HR:40003", "mb"), tag("RawBit", "BOOL", "PB:4:1:BOOL:8", "raw"),
                               tag("RawWord", "INT", "PB:0:2:WORD", "raw"), tag("RawInt", "INT", "PB:2:2:INT", "raw")});
    // A Data Exchange S7 device is reached on port 102 only: the peer, on a port of its own, is the main PLC.
    doc["plc_connection"] =
        Json{{"driver_type", "siemens"}, {"kwargs", Json{{"host", "127.0.0.1"}, {"port", s7.port()}, {"rack", 0}, {"slot", 1}}}};
    const auto eip = [](const char* id, const velquor::test::CipSimulator& peer, bool output) {
        Json connection{{"host", "127.0.0.1:" + std::to_string(peer.port())}, {"input_instance", 100}, {"input_size", 8}};
        if (output) {
            connection["output_instance"] = 150;
            connection["output_size"] = 8;
        }
        return Json{{"device_id", id}, {"name", id}, {"protocol", "ethernet_ip"}, {"enabled", true},
                    {"poll_interval_ms", 100}, {"connection", connection}};
    };
    const auto tcp = [](const char* id, const char* protocol, int port) {
        return Json{{"device_id", id}, {"name", id}, {"protocol", protocol}, {"enabled", true}, {"poll_interval_ms", 100},
                    {"connection", Json{{"host", "127.0.0.1"}, {"port", port}}}};
    };
    doc["device_io_modules"] = Json::array({eip("eip", with_out, true), eip("bare", bare, false),
                                            tcp("mb", "modbus_tcp", modbus.port()), tcp("raw", "raw_tcp", raw.port())});
    const Json names = Json::array({"InField", "OutField", "NoOutput", "Lreal", "NoBit", "Marker", "Word", "HighBit",
                                    "OddKind", "Held", "RawBit", "RawWord", "RawInt"});
    ASSERT_TRUE(rt.start(doc, names)) << rt.error_log();
    ASSERT_TRUE(velquor::test::wait_until(
        [&] {
            return rt.read("InField").value("statusCode", "") == "Good" && rt.read("Word").value("statusCode", "") == "Good" &&
                   rt.read("Held").value("statusCode", "") == "Good" && rt.read("RawInt").value("statusCode", "") == "Good";
        },
        std::chrono::seconds(15)))
        << rt.error_log();

    struct Row {
        const char* tag;
        Json value;
        const char* type;
        const char* reason;  // a part of the answer's reason
    };
    const std::vector<Row> rows = {
        {"InField", Json(41), "Int64", "Input assembly is read-only"},
        {"NoOutput", Json(42), "Int64", "no Output assembly"},
        {"Lreal", Json(4.5), "Double", "DB1.0.LREAL"},
        {"NoBit", Json(true), "Boolean", "DB1.8.BOOL"},
        {"Marker", Json(43), "Int64", "MW10"},
        {"HighBit", Json(false), "Boolean", "names no bit"},
        {"HighBit", Json(true), "Boolean", "names no bit"},
        {"OddKind", Json(45), "Int64", "takes no write"},
        {"RawBit", Json(false), "Boolean", "names no bit"},
        {"RawWord", Json(46), "Int64", "no encoding"},
    };
    const auto raw_writes = [&] {
        int n = 0;
        for (const auto& r : raw.requests()) n += !r.empty() && r[0] == 'W';
        return n;
    };
    const int modbus_writes = modbus.writes(), raw_sets = raw_writes();
    const auto s7_writes = [&] {
        int n = 0;
        for (const auto& a : s7.accesses()) n += a.code == evcDataWrite;
        return n;
    };
    const int out_sets = with_out.assembly_writes_received(150);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        s7.clear_accesses();
        const Json ua = rt.write(r.tag, r.value, r.type);
        EXPECT_EQ(ua.value("statusCode", ""), "BadNotWritable") << ua.dump();
        const BridgeReply b = rt.bridge_write(r.tag, r.value);
        EXPECT_EQ(b.status, 403) << b.body.dump();
        EXPECT_NE(b.body.dump().find(r.reason), std::string::npos) << b.body.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(s7_writes(), 0);
        EXPECT_EQ(modbus.writes(), modbus_writes);
        EXPECT_EQ(raw_writes(), raw_sets);
        // A bit that names none reads false: a false written is no sign of the write there.
        if (!r.value.is_boolean() || r.value.get<bool>()) {
            EXPECT_NE(rt.web(r.tag), r.value);
            const Json v = rt.read(r.tag);
            EXPECT_FALSE(v.value("statusCode", "") == "Good" && v.value("value", Json()) == r.value) << v.dump();
        }
    }
    EXPECT_EQ(with_out.assembly_writes_received(150), out_sets);
    for (std::uint32_t instance : {150u, 151u}) EXPECT_EQ(bare.assembly_writes_received(instance), 0) << instance;

    // What each driver does write is answered Good, and the peers show it arrived.
    s7.clear_accesses();
    EXPECT_EQ(rt.write("Word", 77).value("statusCode", ""), "Good");
    EXPECT_GT(s7_writes(), 0);
    EXPECT_EQ(rt.write("OutField", 88).value("statusCode", ""), "Good");
    EXPECT_GT(with_out.assembly_writes_received(150), out_sets);
    EXPECT_EQ(rt.write("Held", 89).value("statusCode", ""), "Good");
    EXPECT_GT(modbus.writes(), modbus_writes);
    EXPECT_EQ(rt.write("RawInt", 90).value("statusCode", ""), "Good");
    EXPECT_GT(raw_writes(), raw_sets);
    rt.client->call({{"op", "disconnect"}});
}
