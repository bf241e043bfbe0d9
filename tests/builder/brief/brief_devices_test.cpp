// Data Exchange device records of a brief: device ids, the Modbus RTU bit maps, the fixed reader
// and adapter records, single-value fields, device tags, and the IO_Mapping routine running in
// the logic engine.
#include <gtest/gtest.h>

#include "brief_fixture.h"
#include "core/device_tags.h"
#include "builder/brief/core.h"
#include "logic/codegen/generated_routine.h"
#include "logic/logic_test_support.h"

namespace {

using namespace velquor;
using namespace velquor::brief;

// Wraps the rows in a brief with an empty tag section, so the points come from io_points itself,
// with the names, types and devices a whole brief would give them. Row order matters to the
// callers: it decides the bit numbers the tests below expect.
std::vector<IoPoint> points_of(const Json& rows) {
    return io_points(Json{{"tags", Json::object()}, {"io", {{"io_list", rows}}}});
}

Json row(const char* kind, const char* tag, const char* device) {
    return Json{{"kind", kind}, {"tag", tag}, {"device", device}};
}

std::vector<std::string> names_of(const Json& tags) {
    std::vector<std::string> out;
    for (const Json& t : tags) out.push_back(t["name"].get<std::string>());
    return out;
}

TEST(BriefDevices, DeviceIdIsTheVersion5UuidOfTheName) {
    const std::vector<std::string> names{"RIO 1", " RIO 1 ", "SRX 1", "Köln", ""};
    // The expected ids come from Python's uuid5 in one call, so python[i] belongs to names[i]. The
    // names cover surrounding blanks, a non-ASCII letter and the empty string.
    const Json python = brief_test::oracle_json({"uuid5", names[0], names[1], names[2], names[3], names[4]});
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(uuid5_dns_hex(names[i]), python[i].get<std::string>()) << names[i];
        // The id keeps the first eight hex digits of the uuid after "dev_". device_id does not
        // trim: " RIO 1 " and "RIO 1" are compared with different oracle entries.
        EXPECT_EQ(device_id(names[i]), "dev_" + python[i].get<std::string>().substr(0, 8)) << names[i];
    }
    // The Modbus RTU maker hashes the trimmed name, the others their argument as given.
    const Json rtu = modbus_rtu_module(Json{{"name", " RIO 1 "}, {"port_unit", "502 / 3"}}, {}, "/dev/ttyUSB0");
    EXPECT_EQ(rtu["device_id"], "dev_" + python[0].get<std::string>().substr(0, 8));
    EXPECT_EQ(rtu["name"], "RIO 1");
    EXPECT_EQ(rtu["connection"]["unit_id"], 3);
    EXPECT_EQ(srx_module(" RIO 1 ", "127.0.0.1")["device_id"], "dev_" + python[1].get<std::string>().substr(0, 8));
}

TEST(BriefDevices, ModbusRtuBitMaps) {
    // Bits are counted per direction, not per row: a, c and d become DI bits 0, 1 and 2 although a
    // DO and an AI row stand between them, and b and e become DO bits 0 and 1. The AI row lands in
    // neither field, and "rio 1" gets no bit because the device name must match in letter case.
    const auto points = points_of(Json::array({row("DI", "a", "RIO 1"), row("DO", "b", "RIO 1"), row("DI", "c", "RIO 1"),
                                               row("AI", "level", "RIO 1"), row("DI", "d", "RIO 1"),
                                               row("DI", "other", "rio 1"), row("DO", "e", "RIO 1")}));
    const Json m = modbus_rtu_module(Json{{"name", "RIO 1"}}, points, "/dev/ttyUSB0", 19200, 50);
    const Json expected_head = Json::parse(R"({"enabled": true, "interface": "RS-485", "protocol": "modbus_rtu",
        "poll_interval_ms": 50, "poll_enable_tag": "", "imported_file_path": "", "imported_tags": [], "config_bytes": []})");
    for (const auto& [k, v] : expected_head.items()) EXPECT_EQ(m[k], v) << k;
    // Comparing the dumped text also pins the order of the keys, which an element-by-element check
    // would not show.
    EXPECT_EQ(m["connection"].dump(), Json::parse(R"({"serial_port": "/dev/ttyUSB0", "baudrate": 19200, "parity": "N",
        "stopbits": 1, "bytesize": 8, "unit_id": 1})").dump());
    const Json expected_fields = Json::array(
        {_pb("DI", 0, 3, "BOOL", "Discrete Input", "Read", "3 digital inputs",
             {{"0", "INPUTS.a"}, {"1", "INPUTS.c"}, {"2", "INPUTS.d"}}, {{"0", "Input"}, {"1", "Input"}, {"2", "Input"}}),
         _pb("DO", 0, 2, "BOOL", "Coil", "Write", "2 digital outputs", {{"0", "OUTPUTS.b"}, {"1", "OUTPUTS.e"}},
             {{"0", "Output"}, {"1", "Output"}})});
    EXPECT_EQ(m["process_bytes"].dump(), expected_fields.dump());
    std::vector<std::string> keys;
    for (const auto& [k, v] : m.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "name", "enabled", "interface", "protocol", "poll_interval_ms",
                                              "poll_enable_tag", "imported_file_path", "imported_tags", "config_bytes",
                                              "connection", "process_bytes"}));

    // Without a DI point there is no DI field at all, rather than one of length 0, so DO moves up
    // to index 0. The size is asserted first because the lines after it index that element.
    const Json outputs_only = modbus_rtu_module(Json{{"name", "RIO 1"}}, points_of(Json::array({row("DO", "x", "RIO 1")})), "p");
    ASSERT_EQ(outputs_only["process_bytes"].size(), 1u);
    EXPECT_EQ(outputs_only["process_bytes"][0]["name"], "DO");
    EXPECT_EQ(outputs_only["process_bytes"][0]["description"], "1 digital outputs");
    EXPECT_EQ(modbus_rtu_module(Json{{"name", "RIO 9"}}, points, "p")["process_bytes"], Json::array());
    // The port and unit may be left out, but a device without a name cannot be built, since its id
    // and its points both hang on the name.
    EXPECT_THROW(modbus_rtu_module(Json{{"port_unit", "1"}}, points, "p"), BriefKeyError);
}

TEST(BriefDevices, PortUnitTable) {
    // The unit is the number after the last slash, or the whole text when there is no slash: "a/b/
    // 9" gives 9 and "3" gives 3. Nothing after the slash, an empty text or a missing key falls
    // back to 1. A JSON integer 5 counts as 5, but the float 4.0 gives 1; full-width digits are
    // read as digits.
    const std::pair<Json, std::int64_t> cases[] = {{"502 / 3", 3}, {"3", 3},       {"COM3 /", 1}, {"502 / 1", 1},
                                                   {Json(), 1},    {"x / 7", 7},   {"", 1},       {5, 5},
                                                   {4.0, 1},       {" / 12 ", 12}, {"a/b/ 9", 9}, {"１２", 12}};
    for (const auto& [text, unit] : cases) {
        Json dev{{"name", "R"}};
        // The null row stands for a device without the key, not for one whose value is null.
        if (!text.is_null()) dev["port_unit"] = text;
        EXPECT_EQ(modbus_rtu_module(dev, {}, "p")["connection"]["unit_id"], unit) << text.dump();
    }
}

TEST(BriefDevices, ReaderAndAdapterRecords) {
    const Json srx = srx_module("SRX 1", "127.0.0.1");
    EXPECT_EQ(srx["protocol"], "ascii_tcp");
    EXPECT_EQ(srx["poll_interval_ms"], 250);
    // The dumped text tells 2.0 from 2, which a JSON number comparison treats as equal, so the
    // timeout has to stay a float.
    EXPECT_EQ(srx["connection"].dump(), Json::parse(R"({"host": "127.0.0.1", "port": 9004, "mode": "server",
        "command_port": 9013, "timeout_s": 2.0, "terminator": "CR"})").dump());
    std::vector<std::string> rows;
    // The offsets of these fields are texts such as "LON|LOFF", not numbers; get<std::string>
    // would throw on a numeric offset.
    for (const Json& f : srx["process_bytes"])
        rows.push_back(f["name"].get<std::string>() + "@" + f["offset"].get<std::string>() + ":" +
                       f["data_type"].get<std::string>() + "/" + f["direction"].get<std::string>());
    EXPECT_EQ(rows, (std::vector<std::string>{"RX@RX:STRING/Read", "RX_COUNT@RX_COUNT:DINT/Read", "LINK@LINK:BOOL/Read",
                                              "Trigger@LON|LOFF:BOOL/Write"}));
    EXPECT_EQ(srx["process_bytes"][0]["length"], 64);

    const Json fields = Json::array({_pb("Status", 0, 2, "INT", "Holding Register", "Read")});
    // The sizes 8 and 4 end up as input_size and output_size; the fields are handed through
    // unchanged.
    const Json eip = ethernet_ip_module("Drive 1", "127.0.0.1", 8, 4, fields);
    EXPECT_EQ(eip["interface"], "Ethernet");
    EXPECT_EQ(eip["poll_interval_ms"], 100);
    EXPECT_EQ(eip["connection"].dump(), Json::parse(R"({"host": "127.0.0.1", "input_instance": 100, "input_size": 8,
        "output_instance": 150, "output_size": 4, "config_instance": 1, "config_size": 0, "watchdog_ms": 0})").dump());
    EXPECT_EQ(eip["process_bytes"], fields);
}

TEST(BriefDevices, SingleValueFieldsMoveToMappedTag) {
    Json m{{"process_bytes",
            Json::array({_pb("DI", 0, 1, "BOOL", "Discrete Input", "Read", "", {{"0", "INPUTS.Start"}}, {{"0", "Input"}}),
                         _pb("DI2", 0, 2, "BOOL", "Discrete Input", "Read", "", {{"0", "INPUTS.A"}, {"1", "INPUTS.B"}}),
                         _pb("Kept", 0, 1, "BOOL", "Coil", "Write", "", {{"0", "OUTPUTS.X"}}),
                         _pb("Empty", 0, 1, "BOOL", "Coil", "Write", "", {{"0", ""}}),
                         _pb("NoDir", 0, 1, "BOOL", "Coil", "Write", "", {{"0", "OUTPUTS.Y"}}),
                         _pb("Both", 0, 1, "INT", "Holding Register", "Read", "", {{"0", "B.Bit"}}, {{"0", "Output"}}),
                         Json{{"name", "bare"}}})}};
    // A field that already has a mapped tag must come out untouched, its bit map included.
    m["process_bytes"][2]["mapped_tag"] = "OUTPUTS.Kept";
    m["process_bytes"][5]["array_mapped_tags"] = {{"0", "B.Elem"}, {"1", "B.Other"}};
    m["process_bytes"][5]["array_assign_direction"] = {{"0", "Input"}};
    // normalize_single_points edits the records in place, so the untouched fields need a copy to
    // be compared with.
    const Json before = m;
    normalize_single_points(m);
    const Json& pb = m["process_bytes"];
    EXPECT_EQ(pb[0]["mapped_tag"], "INPUTS.Start");
    EXPECT_EQ(pb[0]["assign_direction"], "Input");
    // The maps are emptied, not removed, once their only entry has moved to the field.
    EXPECT_EQ(pb[0]["bit_mapped_tags"], Json::object());
    EXPECT_EQ(pb[0]["bit_assign_direction"], Json::object());
    EXPECT_EQ(pb[1], before["process_bytes"][1]);
    EXPECT_EQ(pb[2], before["process_bytes"][2]);
    EXPECT_EQ(pb[3], before["process_bytes"][3]);
    EXPECT_EQ(pb[4]["mapped_tag"], "OUTPUTS.Y");
    // A bit without a direction still moves; the field's direction is then the empty text.
    EXPECT_EQ(pb[4]["assign_direction"], "");
    // Both pairs are looked at: the element pair's mapping is the one that stays.
    EXPECT_EQ(pb[5]["mapped_tag"], "B.Elem");
    EXPECT_EQ(pb[5]["assign_direction"], "Input");
    for (const char* k : {"bit_mapped_tags", "bit_assign_direction", "array_mapped_tags", "array_assign_direction"})
        EXPECT_EQ(pb[5][k], Json::object()) << k;
    EXPECT_EQ(pb[6], before["process_bytes"][6]);
}

TEST(BriefDevices, DeviceTags) {
    EXPECT_EQ(device_tags(Json::array()), Json::array());
    const auto points = points_of(Json::array({row("DI", "a", "RIO 1"), row("DI", "b", "RIO 1"), row("DI", "c", "RIO 1"),
                                               row("DO", "d", "RIO 1")}));
    const Json modules = Json::array({modbus_rtu_module(Json{{"name", "RIO 1"}}, points, "p"), srx_module("SRX 1", "127.0.0.1")});
    // A field of length 1 gives one tag named after the field, RIO_1.DO, while the three DI bits
    // give one tag each, Bit0 to Bit2.
    EXPECT_EQ(names_of(device_tags(modules)),
              (std::vector<std::string>{"RIO_1.DI.Bit0", "RIO_1.DI.Bit1", "RIO_1.DI.Bit2", "RIO_1.DO", "SRX_1.RX",
                                        "SRX_1.RX_COUNT", "SRX_1.LINK", "SRX_1.Trigger"}));
    // Two names with one prefix collide at the second device.
    const Json clash = Json::array({modbus_rtu_module(Json{{"name", "RIO 1"}}, points, "p"),
                                    modbus_rtu_module(Json{{"name", "RIO-1"}}, points_of(Json::array({row("DO", "z", "RIO-1")})), "p")});
    EXPECT_THROW(device_tags(clash), InvalidDeviceInputError);
}

TEST(BriefDevices, IoMappingRoutineRunsInTheEngine) {
    const Json brief = load_brief(brief_test::fixture_folder());
    const auto points = io_points(brief);
    Json modules = Json::array();
    for (const Json& dev : brief["io"]["devices"]) modules.push_back(modbus_rtu_module(dev, points, "/dev/ttyUSB0"));
    // The mapping routine is given the data type of each point by its tag name.
    Json known = Json::object();
    for (const auto& p : points) known[p.tag] = p.data_type;
    const Json r = io_mapping_routine(modules, known, 7);
    EXPECT_EQ(r["routine_id"], 7);
    EXPECT_EQ(r["name"], "IO_Mapping");
    EXPECT_EQ(r["is_main"], false);
    EXPECT_FALSE(r.contains("system_role"));
    // RIO 1's only DO moved to the field's mapped_tag, in the caller's records.
    EXPECT_EQ(modules[0]["process_bytes"][1]["mapped_tag"], "OUTPUTS.Pump");

    logic::LogicEngine engine;
    // IO_Mapping is not a main routine, so a small main routine calls it; one tick then runs both.
    const auto messages = engine.load(
        Json::array({logic::testing::routine("Main", "CALL IO_Mapping;", true), r}), Json::array());
    // The message operands are evaluated only when the assertion fails, so front() is never called
    // on an empty list.
    ASSERT_TRUE(messages.empty()) << messages.front() << "\n" << r["source"].get<std::string>();
    logic::testing::TagStore tags;
    // The targets INPUTS.Start_PB and RIO_1.DO start as false, opposite to their sources, so the
    // checks pass only if the routine really copies them.
    tags.values = {{"RIO_1.DI.Bit0", true}, {"RIO_1.DI.Bit3", true}, {"RIO_2.DI.Bit1", true}, {"OUTPUTS.Pump", true},
                   {"OUTPUTS.RIO_2_Pump", true}, {"INPUTS.Start_PB", false}, {"RIO_1.DO", false}};
    tags.tick(engine);
    EXPECT_EQ(tags.values["INPUTS.Start_PB"], true);
    // A spare row still takes up its bit and is mapped: DI bit 3 of RIO 1 reaches it.
    EXPECT_EQ(tags.values["INPUTS.RIO_1_Spare_3"], true);
    EXPECT_EQ(tags.values["INPUTS.RIO_2_Start_PB"], true);
    // Outputs are copied the other way, from the project's tag to the device tag. RIO 1 has a
    // single DO, hence no bit number; RIO 2 has several, and its pump is bit 1.
    EXPECT_EQ(tags.values["RIO_1.DO"], true);
    EXPECT_EQ(tags.values["RIO_2.DO.Bit1"], true);
    EXPECT_EQ(tags.values["INPUTS.Stop_PB"], false);

    // The reader's record has fields but none carries a mapped tag, so there is nothing to
    // generate and the routine maker throws instead of returning an empty routine.
    Json unmapped = Json::array({srx_module("SRX 1", "127.0.0.1")});
    try {
        io_mapping_routine(unmapped, Json::object(), 1);
        ADD_FAILURE();
    } catch (const codegen::ValidationError& e) {
        EXPECT_STREQ(e.what(), "No field is mapped to a tag yet -- assign at least one before generating ST.");
    }
}

}  // namespace
