#pragma once
// Per registered protocol, an array tag on a device with a real peer (or, for the in-process
// sources, an array the logic fills): the rows the array tests of the runtime and of the studio
// share, each with the list its device holds.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "peers/byte_buffer_server.h"
#include "peers/cip_simulator.h"
#include "peers/mc_simulator.h"
#include "peers/modbus_peer.h"
#include "peers/modbus_rtu_device.h"
#include "peers/s7_server.h"
#include "protocols/opcua/node_peer.h"
#include "support/free_port.h"
#include "support/main_routine.h"
#include "support/temp_dir.h"

namespace velquor::test {

// What one array of a row should come to: its list, or refused (`list` null).
struct ArrayExpect {
    std::string tag;
    Json list;
};

// One project the rows add their devices, tags and logic to.
struct ArrayPlant {
    // The main connection (null: the soft PLC).
    Json main;
    Json tags = Json::array();
    Json devices = Json::array();
    Json exposed = Json::array();
    std::vector<ArrayExpect> expected;
    std::string decls, body;
    Json bindings = Json::object();
    std::vector<std::shared_ptr<void>> peers;
    TempDir serial_dir;

    void device(const std::string& protocol, const Json& connection) {
        devices.push_back(Json{{"device_id", protocol}, {"name", "Dev " + protocol}, {"protocol", protocol}, {"enabled", true},
                               {"poll_interval_ms", 100}, {"connection", connection}});
    }
    void array(const std::string& protocol, const std::string& name, const std::string& type, const std::string& address,
               int size, Json list) {
        Json record{{"name", name}, {"data_type", type}, {"plc_address", address}, {"array_dim", size}};
        if (!protocol.empty()) record["device_id"] = protocol;
        tags.push_back(record);
        exposed.push_back(name);
        expected.push_back({name, std::move(list)});
    }
    // An array of the main connection the logic fills with 4, 5, 6.
    void filled(const std::string& name) {
        tags.push_back(Json{{"name", name}, {"data_type", "INT"}, {"array_dim", 3}});
        exposed.push_back(name);
        expected.push_back({name, Json::array({4, 5, 6})});
        decls += "V : ARRAY[0..2] OF INT;\n";
        body += "V[0] := 4; V[1] := 5; V[2] := 6;\n";
        for (int i = 0; i < 3; ++i) bindings["V[" + std::to_string(i) + "]"] = name + "[" + std::to_string(i) + "]";
    }
};

// A row's tags, devices and logic joined to the plant the rows without a main PLC of their own share.
inline void add_to_shared_plant(ArrayPlant& shared, const ArrayPlant& own) {
    for (const Json& t : own.tags) shared.tags.push_back(t);
    for (const Json& d : own.devices) shared.devices.push_back(d);
    for (const Json& e : own.exposed) shared.exposed.push_back(e);
    shared.expected.insert(shared.expected.end(), own.expected.begin(), own.expected.end());
    shared.decls += own.decls;
    shared.body += own.body;
    for (const auto& [k, v] : own.bindings.items()) shared.bindings[k] = v;
}

inline Bytes array_le16s(std::initializer_list<int> words) {
    Bytes b;
    for (int w : words) put_le16(b, static_cast<std::uint16_t>(w));
    return b;
}

// Per registered protocol: how its row adds a device with a real peer and an array on it. The
// in-process sources have no device: they are the main connection, and the logic fills them.
using ArrayRowSetup = std::function<void(ArrayPlant&)>;
inline const std::map<std::string, ArrayRowSetup>& array_rows() {
    static const std::map<std::string, ArrayRowSetup> table = {
        {"modbus_tcp",
         [](ArrayPlant& p) {
             auto peer = std::make_shared<PymodbusTcpPeer>();
             for (int i = 0; i < 3; ++i) peer->set("hr", 300 + i, 21 + i);
             for (int i = 0; i < 2; ++i) peer->set("co", 40 + i, i == 0 ? 1 : 0);
             p.device("modbus_tcp", Json{{"host", "127.0.0.1"}, {"port", peer->port()}});
             p.array("modbus_tcp", "Mb_Words", "INT", "HR:40301", 3, Json::array({21, 22, 23}));
             p.array("modbus_tcp", "Mb_Coils", "BOOL", "CO:41", 2, Json::array({true, false}));
             p.peers.push_back(peer);
         }},
        {"modbus_rtu",
         [](ArrayPlant& p) {
             // Holding register n holds n.
             auto unit = std::make_shared<ModbusRtuDevice>(p.serial_dir.path());
             p.device("modbus_rtu", Json{{"serial_port", unit->port()}, {"baudrate", 115200}});
             p.array("modbus_rtu", "Rtu_Words", "INT", "HR:40011", 3, Json::array({10, 11, 12}));
             p.peers.push_back(unit);
         }},
        {"siemens",
         [](ArrayPlant& p) {
             auto s7 = std::make_shared<S7Server>();
             s7->with_db1([](auto& db) {
                 const std::uint8_t bytes[] = {0, 31, 0xFF, 0xFE, 0x01, 0x2C};  // 31, -2, 300 big-endian
                 std::copy(std::begin(bytes), std::end(bytes), db.begin() + 20);
             });
             // A Data Exchange device is reached on port 102 only: the peer, on a port of its own, is the main PLC.
             p.main = Json{{"driver_type", "siemens"},
                           {"kwargs", Json{{"host", "127.0.0.1"}, {"port", s7->port()}, {"rack", 0}, {"slot", 1}}}};
             p.array("", "S7_Words", "INT", "DB1.20.INT", 3, Json::array({31, -2, 300}));
             p.peers.push_back(s7);
         }},
        {"mitsubishi",
         [](ArrayPlant& p) {
             auto mc = std::make_shared<McSimulator>();
             // D100.. as DINTs, two words each, low word first: 1, -2, 100000.
             const int words[] = {1, 0, 0xFFFE, 0xFFFF, 0x86A0, 0x0001};
             for (int i = 0; i < 6; ++i) mc->set_word(McSimulator::D, static_cast<std::uint32_t>(100 + i), static_cast<std::uint16_t>(words[i]));
             for (int i = 0; i < 3; ++i) mc->set_word(McSimulator::D, static_cast<std::uint32_t>(200 + i), static_cast<std::uint16_t>(41 + i));
             mc->set_bit(McSimulator::M, 10, true);
             mc->set_bit(McSimulator::M, 12, true);
             p.device("mitsubishi", Json{{"host", "127.0.0.1"}, {"port", mc->port()}, {"series", "iQ-R (3E)"}});
             p.array("mitsubishi", "Mc_Dints", "DINT", "D100", 3, Json::array({1, -2, 100000}));
             p.array("mitsubishi", "Mc_Words", "INT", "D200", 3, Json::array({41, 42, 43}));
             p.array("mitsubishi", "Mc_Bits", "BOOL", "M10", 3, Json::array({true, false, true}));
             // An iQ-F numbers X and Y in octal: "Y1E" is no address of it, on a device as on the main PLC.
             p.devices.push_back(Json{{"device_id", "mitsubishi_fx5"}, {"name", "Dev FX5"}, {"protocol", "mitsubishi"}, {"enabled", true},
                                      {"poll_interval_ms", 100},
                                      {"connection", Json{{"host", "127.0.0.1"}, {"port", mc->port()}, {"series", "iQ-F / FX5 (3E)"}}}});
             p.tags.push_back(Json{{"name", "Mc_Octal"}, {"data_type", "BOOL"}, {"plc_address", "Y1E"}, {"array_dim", 3}, {"device_id", "mitsubishi_fx5"}});
             p.exposed.push_back("Mc_Octal");
             p.expected.push_back({"Mc_Octal", Json()});
             p.peers.push_back(mc);
         }},
        {"opcua",
         [](ArrayPlant& p) {
             std::string url;
             std::shared_ptr<NodePeer> plant = start_on_free_port("opcua_driver_server.js", {"{pki}"}, url);
             p.device("opcua", Json{{"url", url}});
             p.array("opcua", "Ua_Doubles", "REAL", "ns=1;s=DoubleArray", 3, Json::array({0.5, 1.5, 2.5}));
             p.peers.push_back(plant);
         }},
        {"ab_plc",
         [](ArrayPlant& p) {
             auto cip = std::make_shared<CipSimulator>();
             for (int i = 0; i < 3; ++i) cip->set_dint("Counts[" + std::to_string(i) + "]", 70 + i);
             for (int i = 5; i < 7; ++i) cip->set_int("Levels[" + std::to_string(i) + "]", static_cast<std::int16_t>(i * 100));
             p.device("ab_plc", Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}});
             p.array("ab_plc", "Ab_Counts", "DINT", "Counts", 3, Json::array({70, 71, 72}));
             p.array("ab_plc", "Ab_Levels", "INT", "Levels[5]", 2, Json::array({500, 600}));
             p.peers.push_back(cip);
         }},
        {"ethernet_ip",
         [](ArrayPlant& p) {
             auto cip = std::make_shared<CipSimulator>();
             Bytes input = array_le16s({51, 52, 53});
             input.resize(16, 0);
             cip->set_assembly(100, input);
             p.device("ethernet_ip", Json{{"host", "127.0.0.1:" + std::to_string(cip->port())}});
             p.array("ethernet_ip", "Eip_Words", "INT", "EI:IN:0:2:INT", 3, Json::array({51, 52, 53}));
             p.peers.push_back(cip);
         }},
        {"raw_tcp",
         [](ArrayPlant& p) {
             auto buffer = std::make_shared<ByteBufferServer>();
             buffer->set_bytes(8, Bytes{0, 61, 0, 62, 0, 63});  // big-endian words
             p.device("raw_tcp", Json{{"host", "127.0.0.1"}, {"port", buffer->port()}});
             p.array("raw_tcp", "Raw_Words", "INT", "PB:8:2:INT", 3, Json::array({61, 62, 63}));
             p.peers.push_back(buffer);
         }},
        // A command's or a frame's answer is one value: the array is refused, whatever answers.
        {"ascii_tcp",
         [](ArrayPlant& p) {
             p.device("ascii_tcp", Json{{"host", "127.0.0.1"}, {"port", static_cast<int>(free_loopback_port())}});
             p.array("ascii_tcp", "Ascii_Values", "INT", "WT", 3, Json());
         }},
        {"raw_serial",
         [](ArrayPlant& p) {
             p.device("raw_serial", Json{{"serial_port", (p.serial_dir / "no-such-port").string()}});
             p.array("raw_serial", "Serial_Values", "INT", "WT", 3, Json());
         }},
        {"pfeiffer_asi35",
         [](ArrayPlant& p) {
             p.device("pfeiffer_asi35", Json{{"serial_port", (p.serial_dir / "no-such-port").string()}});
             p.array("pfeiffer_asi35", "Asi_Values", "REAL", "?PR1", 3, Json());
         }},
        {"soft_plc", [](ArrayPlant& p) { p.filled("Soft_Filled"); }},
        {"simulator",
         [](ArrayPlant& p) {
             p.main = Json{{"driver_type", "simulator"}, {"kwargs", Json::object()}};
             p.filled("Sim_Filled");
         }},
    };
    return table;
}

// Puts the plant into a project document: its tags, its devices, `main` as the main connection,
// and its logic (when it has any) as the one Main routine scanned every 50 ms.
inline void put_plant(Json& doc, const ArrayPlant& plant, const Json& main) {
    doc["tags"] = plant.tags;
    doc["device_io_modules"] = plant.devices;
    doc["plc_connection"] = main;
    if (plant.body.empty()) return;
    put_main_routine(doc, 50, "VAR_OUTPUT\n" + plant.decls + "END_VAR\n" + plant.body, plant.bindings);
}

}  // namespace velquor::test
