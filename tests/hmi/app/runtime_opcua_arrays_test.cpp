// The unattended runtime's OPC UA server read from outside by node-opcua's client
// (tests/peers/opcua_client.js) on 127.0.0.1: array tags of the runtime's own, filled by the
// project's logic, are array nodes holding the logic's lists.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/address_utils.h"
#include "core/json_codec.h"
#include "session/project/project_document.h"

#include "protocols/opcua/node_client.h"
#include "protocols/opcua/node_peer.h"
#include "support/child_process.h"
#include "support/runtime_sandbox.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using velquor::Json;

namespace {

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
    doc["logic_engine_enabled"] = true;
    doc["logic_scan_ms"] = 50;
    doc["logic_routines"] = Json::array({Json{{"routine_id", 1},
                                              {"name", "Main"},
                                              {"enabled", true},
                                              {"is_main", true},
                                              {"source", "VAR_OUTPUT\n" + decls + "END_VAR\n" + body},
                                              {"var_bindings", bindings}}});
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

}  // namespace
