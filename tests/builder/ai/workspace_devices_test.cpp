// Devices and SQL connections added by the builder's workspace: records, tags, the regenerated
// IO_Mapping routine and Main's call, and every refusal leaving the copy as it was. Addresses are
// only stored; nothing connects anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/workspace.h"
#include "workspace_plant_fixture.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// Runs add_device and add_sql_connection on a small plant project and reads the results back from
// the project document. An added device leaves a record in device_io_modules and tags under its
// prefix. When a field is mapped to a project tag, IO_Mapping is also generated anew and Main gets
// a call to it. The logic is compiled before the addition is kept, so tests that break a routine
// or a field expect a message and an unchanged document. Tables that add the same device name
// again use a fresh workspace per row.
class WorkspaceDevices : public PlantWorkspaceTest {
protected:
    // A null map or empty direction leaves its key out altogether, so the field goes through the
    // defaults for absent keys rather than those for empty values.
    Json field(const std::string& name, const std::string& type, const Json& map = Json(), const std::string& dir = "") {
        Json f{{"name", name}, {"data_type", type}};
        if (!map.is_null()) f["map"] = map;
        if (!dir.empty()) f["direction"] = dir;
        return f;
    }
    // Looked up by name on each call. The reference points into the routine list, so fetch it
    // again after a step that may add a routine.
    const Json& routine(const std::string& name) const { return ws.p["logic_routines"][ws._routine(name)]; }
    const Json& main_routine() const { return ws.p["logic_routines"][ws._main()]; }
    std::string main_source() const { return main_routine()["source"].get<std::string>(); }
    // Returns null when no tag has the name. The pointer leads into the tag list and must not be
    // kept across a call that adds tags.
    const Json* tag(const std::string& name) const {
        for (const Json& t : ws.p["tags"])
            if (t["name"] == name) return &t;
        return nullptr;
    }
};

TEST_F(WorkspaceDevices, ModbusTcpDeviceIsMappedCompiledAndRefusedTwice) {
    // The part after the colon becomes the port, stored as a number apart from the host.
    const Json out = ws.add_device("Pump 1", "modbus_tcp", "10.0.0.5:1502",
                                   Json::array({field("Speed", "REAL", "Motor.Speed")}));
    const Json& dev = ws.p["device_io_modules"][0];
    // The id is the first eight hex digits of a version 5 UUID of the name. The same name gives
    // the same id in every run, which a random id would not.
    EXPECT_EQ(dev["device_id"], "dev_" + python_value("uuid.uuid5(uuid.NAMESPACE_DNS, 'Pump 1').hex[:8]"));
    EXPECT_EQ(dev["protocol"], "modbus_tcp");
    EXPECT_EQ(dev["interface"], "Ethernet");
    // The unit was not given and falls back to 1.
    EXPECT_EQ(dev["connection"], (Json{{"host", "10.0.0.5"}, {"port", 1502}, {"unit_id", 1}}));
    const Json& row = dev["process_bytes"][0];
    EXPECT_EQ(row["mapped_tag"], "Motor.Speed");
    // The field has no direction and so counts as read: its value goes from the device to the
    // project, which makes it an Input.
    EXPECT_EQ(row["assign_direction"], "Input");
    // A single mapping sits in mapped_tag alone. The element map is present but empty.
    EXPECT_EQ(row["array_mapped_tags"], Json::object());
    EXPECT_EQ(row["register_kind"], "Input Register");

    // The device's name forms the prefix, with the space turned into an underscore.
    const Json* speed = tag("Pump_1.Speed");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ((*speed)["device_id"], dev["device_id"]);
    EXPECT_EQ((*speed)["data_type"], "REAL");

    const Json& io = routine("IO_Mapping");
    EXPECT_EQ(io["routine_id"], 5);
    EXPECT_NE(io["source"].get<std::string>().find(":="), std::string::npos);
    // IO_Mapping runs ahead of the others, so they work with values copied in the same pass.
    EXPECT_EQ(main_source(), "CALL IO_Mapping;\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n");
    EXPECT_TRUE(ws.compile_errors().empty());

    // The result lists the two status tags apart from the field's own tag.
    EXPECT_EQ(out, (Json{{"device", "Pump 1"},
                         {"protocol", "modbus_tcp"},
                         {"tags", Json::array({"Pump_1.Speed"})},
                         {"status_tags", Json::array({"Pump_1.Connected", "Pump_1.Reconnect"})},
                         {"io_mapping_regenerated", true},
                         {"note", "Placeholder layout -- the user must confirm addresses/assemblies on site."}}));
    EXPECT_EQ(ws.changes, std::vector<std::string>{"added device Pump 1 (modbus_tcp)"});

    // The spaces around the name are trimmed before the comparison, so this is the same device,
    // and the message shows the trimmed name.
    EXPECT_EQ(refusal([&] {
                  ws.add_device(" Pump 1 ", "modbus_tcp", "10.0.0.5:1502", Json::array({field("Speed", "REAL", "Motor.Speed")}));
              }),
              "Device Pump 1 exists.");
    // The name test is exact: another letter case is another device.
    ws.add_device("pump 1", "modbus_rtu", "COM3", Json::array({field("Run", "BOOL")}));
    EXPECT_EQ(ws.p["device_io_modules"].size(), 2u);
}

TEST_F(WorkspaceDevices, MainCallsIoMappingFirstWhateverItsVariablesAndComments) {
    struct Case {
        const char* main;
        const char* expected;
    };
    const Case cases[] = {
        // Declarations stay in front: the call goes before the first call line.
        {"VAR\n    Count : DINT;\nEND_VAR\nCount := Count + 1;\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n",
         "VAR\n    Count : DINT;\nEND_VAR\nCount := Count + 1;\nCALL IO_Mapping;\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n"},
        // A call in a comment runs nothing, so it is neither "present" nor the first call.
        {"// CALL IO_Mapping;\n(* CALL Alarms; *)\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n",
         "// CALL IO_Mapping;\n(* CALL Alarms; *)\nCALL IO_Mapping;\nCALL Permissives;\nCALL Alarms;\nCALL Output_Program;\n"},
        // Without any call the new one is the last line.
        {"VAR\n    Count : DINT;\nEND_VAR\nCount := Count + 1;\n\n\n",
         "VAR\n    Count : DINT;\nEND_VAR\nCount := Count + 1;\nCALL IO_Mapping;\n"},
    };
    for (const Case& c : cases) {
        // Each row adds the same device, which a shared workspace would refuse the second time.
        ai_builder::Workspace w{plant_project()};
        // Main is the first routine of the plant project. Its text is replaced before the device
        // is added, so the call is placed in this text.
        w.p["logic_routines"][0]["source"] = c.main;
        w.add_device("Pump 1", "modbus_tcp", "", Json::array({field("Speed", "REAL", "Motor.Speed")}));
        EXPECT_EQ(w.p["logic_routines"][0]["source"], c.expected);
        // Compiling shows that the call did not land in front of the VAR block.
        EXPECT_TRUE(w.compile_errors().empty());
        // With an empty address, the protocol's placeholder host and default port are filled in.
        EXPECT_EQ(w.p["device_io_modules"][0]["connection"]["host"], "192.168.1.10");
        EXPECT_EQ(w.p["device_io_modules"][0]["connection"]["port"], 502);
    }
}

TEST_F(WorkspaceDevices, SecondMappedDeviceRegeneratesTheSameRoutine) {
    ws.add_device("Pump 1", "modbus_tcp", "10.0.0.5", Json::array({field("Speed", "REAL", "Motor.Speed")}));
    const std::string main_after_first = main_source();
    // Go is read and Lamp is written, so the routine has to copy in both directions.
    ws.add_device("Panel", "ethernet_ip", "", Json::array({field("Go", "BOOL", "INPUTS.Go"), field("Lamp", "BOOL", "OUTPUTS.Lamp", "w")}));
    // Main already calls IO_Mapping, so its text must not change: a second call would run the
    // copying twice.
    EXPECT_EQ(main_source(), main_after_first);
    const Json& io = routine("IO_Mapping");
    // The routine is replaced under its old id, not added a second time.
    EXPECT_EQ(io["routine_id"], 5);
    std::vector<std::string> bound;
    for (const auto& [var, tag] : io["var_bindings"].items()) bound.push_back(tag.get<std::string>());
    // The tags of the first device must still be bound. The routine is built from all devices, not
    // only from the one just added.
    for (const char* name : {"Pump_1.Speed", "Motor.Speed", "Panel.Go", "INPUTS.Go", "Panel.Lamp", "OUTPUTS.Lamp"})
        EXPECT_NE(std::find(bound.begin(), bound.end(), name), bound.end()) << name;
    const Json& panel = ws.p["device_io_modules"][1];
    // The placeholder host depends on the protocol; Modbus TCP gets a different one.
    EXPECT_EQ(panel["connection"]["host"], "192.168.1.20");
    // The sizes were not given and fall back to 32 each.
    EXPECT_EQ(panel["connection"]["input_size"], 32);
    EXPECT_EQ(panel["connection"]["output_size"], 32);
    EXPECT_EQ(panel["process_bytes"][1]["assign_direction"], "Output");
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceDevices, FieldShapesAndRegisterKinds) {
    struct Case {
        const char* protocol;
        Json field;
        const char* kind;
        const char* direction;
        std::int64_t length;
    };
    // For Modbus, type and direction choose the register kind: a BOOL is a Discrete Input when
    // read and a Coil when written, other types an Input or a Holding Register. An empty type
    // counts as BOOL. W and wr mean Write, but Read/Write stays Read. Lengths of 0 and -3 become
    // 1, and the text "4" is read as 4. A register_kind that is given is kept as it stands, even
    // Odd.
    const Case cases[] = {
        {"modbus_tcp", Json{{"name", "A"}, {"data_type", "BOOL"}}, "Discrete Input", "Read", 1},
        {"modbus_tcp", Json{{"name", "A"}, {"data_type", "bool"}, {"direction", "W"}}, "Coil", "Write", 1},
        {"modbus_rtu", Json{{"name", "A"}, {"data_type", "int"}, {"length", 0}}, "Input Register", "Read", 1},
        {"modbus_rtu", Json{{"name", "A"}, {"data_type", "REAL"}, {"direction", "wr"}, {"length", -3}}, "Holding Register", "Write", 1},
        {"modbus_tcp", Json{{"name", "A"}, {"data_type", ""}, {"direction", "Read/Write"}, {"length", "4"}}, "Discrete Input", "Read", 4},
        {"ethernet_ip", Json{{"name", "A"}, {"data_type", "BOOL"}}, "Holding Register", "Read", 1},
        {"modbus_tcp", Json{{"name", "A"}, {"data_type", "DINT"}, {"register_kind", "Odd"}}, "Odd", "Read", 1},
    };
    for (const Case& c : cases) {
        ai_builder::Workspace w{plant_project()};
        const Json out = w.add_device("Dev", c.protocol, "", Json::array({c.field}));
        const Json& row = w.p["device_io_modules"][0]["process_bytes"][0];
        EXPECT_EQ(row["register_kind"], c.kind) << c.field.dump();
        EXPECT_EQ(row["direction"], c.direction) << c.field.dump();
        EXPECT_EQ(row["length"], c.length) << c.field.dump();
        // Without a mapping there is nothing to copy, so IO_Mapping is left alone.
        EXPECT_FALSE(out["io_mapping_regenerated"].get<bool>());
    }

    // Bit and element maps keep their keys; a single point moves to mapped_tag.
    ws.add_device("Bits", "modbus_tcp", "",
                  Json::array({Json{{"name", "Flags"}, {"data_type", "BOOL"}, {"length", 16}, {"direction", "Write"},
                                    {"map", Json{{"0", "INPUTS.Go"}, {"3", "INPUTS.Stop"}}}},
                               Json{{"name", "Speed"}, {"data_type", "REAL"}, {"map", Json{{"0", "Motor.Speed"}}}}}));
    const Json& rows = ws.p["device_io_modules"][0]["process_bytes"];
    EXPECT_EQ(rows[0]["bit_mapped_tags"], (Json{{"0", "INPUTS.Go"}, {"3", "INPUTS.Stop"}}));
    // The field is written, so each mapped bit gets the direction Output, under the same key as in
    // the tag map.
    EXPECT_EQ(rows[0]["bit_assign_direction"], (Json{{"0", "Output"}, {"3", "Output"}}));
    EXPECT_EQ(rows[1]["mapped_tag"], "Motor.Speed");
    // Key 0 of a one-long field is the field itself, so nothing is left in the element map.
    EXPECT_EQ(rows[1]["array_mapped_tags"], Json::object());
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceDevices, KeyenceReaderIgnoresFieldsAndExplainsItsTags) {
    // The protocol name is accepted in any letter case. The field name 1bad would be refused for
    // the other protocols; no refusal here shows that the fields are not even checked.
    const Json out = ws.add_device("Reader 1", "Keyence_SRX", "", Json::array({Json{{"name", "1bad"}}}));
    const Json& dev = ws.p["device_io_modules"][0];
    // The record holds the transport, not the name that was asked for, and the change list below
    // uses it too.
    EXPECT_EQ(dev["protocol"], "ascii_tcp");
    EXPECT_EQ(dev["connection"]["host"], "192.168.1.80");
    EXPECT_EQ(dev["connection"]["port"], 9004);
    // The reader brings its own four rows in place of the field passed in.
    EXPECT_EQ(dev["process_bytes"].size(), 4u);
    EXPECT_FALSE(out["io_mapping_regenerated"].get<bool>());
    const std::string note = out["note"].get<std::string>();
    std::size_t times = 0;
    // Counts how often the note names a tag with the device's prefix. Moving on by one character
    // after each hit is enough to find the next.
    for (std::size_t at = note.find("Reader_1."); at != std::string::npos; at = note.find("Reader_1.", at + 1)) ++times;
    EXPECT_EQ(times, 3u);
    EXPECT_EQ(ws.changes.back(), "added device Reader 1 (ascii_tcp)");
    EXPECT_EQ(ws.result_json().find("192.168.1.80") != std::string::npos, true);
}

TEST_F(WorkspaceDevices, OnlyTheFirstEightyTagNamesAreListed) {
    const Json out = ws.add_device("Big", "ethernet_ip", "127.0.0.1",
                                   Json::array({Json{{"name", "Words"}, {"data_type", "INT"}, {"length", 100}}}), Json(), 64, 0);
    // Only the returned list is cut. The project below holds all 100 tags, one for each element.
    EXPECT_EQ(out["tags"].size(), 80u);
    EXPECT_EQ(out["tags"][0], "Big.Words[0]");
    std::size_t device_tags = 0;
    // contains gives a bool, which adds 0 or 1. A total of exactly 100 also means that the status
    // tags bring no record with a device_id.
    for (const Json& t : ws.p["tags"]) device_tags += t.contains("device_id");
    EXPECT_EQ(device_tags, 100u);
    // The given size replaces the default of 32.
    EXPECT_EQ(ws.p["device_io_modules"][0]["connection"]["input_size"], 64);
}

TEST_F(WorkspaceDevices, RefusalsLeaveTheCopyAsItWas) {
    const Json speed = Json::array({field("Speed", "REAL", "Motor.Speed")});
    // The name is blank once trimmed, so it counts as missing.
    EXPECT_EQ(refusal([&] { ws.add_device("  ", "modbus_tcp"); }), "Device name needed.");
    // Field errors come before the protocol's.
    EXPECT_EQ(refusal([&] { ws.add_device("D", "bogus", "", Json::array({Json{{"name", "1x"}}})); }),
              "field 0: name must be an identifier, data_type BOOL/INT/DINT/REAL/STRING.");
    // Fields are counted from 0: the first one is valid and the message names the second.
    EXPECT_EQ(refusal([&] { ws.add_device("D", "modbus_tcp", "", Json::array({field("A", "BOOL"), field("B", "LREAL")})); }),
              "field 1: name must be an identifier, data_type BOOL/INT/DINT/REAL/STRING.");
    // The same unknown protocol as above, now with a valid field, so that its own refusal is
    // reached.
    EXPECT_EQ(refusal([&] { ws.add_device("D", "bogus", "", Json::array({field("A", "BOOL")})); }),
              "protocol must be keyence_srx, ethernet_ip, modbus_tcp or modbus_rtu.");
    // Names like System.Clock and those with a leading underscore pass the general tag check
    // without a record. A map target needs a real project tag, so they are refused here like Nope.
    for (const char* target : {"Nope", "System.Clock", "_1Hz_Flasher"}) {
        EXPECT_EQ(refusal([&] { ws.add_device("D", "modbus_tcp", "", Json::array({field("A", "BOOL", target)})); }),
                  std::string("field A: map target ") + target + " is not a project tag (add_tags first).");
    }
    // Pump 1 with a field Speed would create exactly this tag, and two records of one name must
    // not arise.
    ws.p["tags"].push_back(plant_tag("Pump_1.Speed", "REAL"));
    EXPECT_EQ(refusal([&] { ws.add_device("Pump 1", "modbus_tcp", "", speed); }),
              "Device tag names clash with existing tags: ['Pump_1.Speed']");
    // Takes the clashing tag out again. Otherwise the next call would stop at the clash and never
    // reach the compile check.
    ws.p["tags"].erase(ws.p["tags"].size() - 1);

    // The compile check puts back all three lists: device, tags, IO_Mapping and Main's call.
    ws.p["logic_routines"][3]["source"] = "OUTPUTS.Lamp := ;\n";
    const std::string message = refusal([&] { ws.add_device("Pump 1", "modbus_tcp", "", speed); });
    // Only the beginning is compared, because the rest is the compiler's own text.
    EXPECT_EQ(message.rfind("Adding the device breaks the logic (not added): ", 0), 0u) << message;
    // The key itself must be gone. The project had none before, and an empty list left behind
    // would already be a change.
    EXPECT_FALSE(ws.p.contains("device_io_modules"));
}

TEST_F(WorkspaceDevices, MapsThatIoMappingCannotCarryAreRefused) {
    // Gives the STRING rows a target of their own type, so that they fail for their length and not
    // for a type mismatch.
    ws.p["tags"].push_back(plant_tag("Code_Text", "STRING"));
    // The length is always set, because it decides which map keys are valid: 16 BOOLs take the
    // keys 0 to 15.
    const auto with = [](const char* name, const char* type, std::int64_t length, const Json& map) {
        return Json{{"name", name}, {"data_type", type}, {"length", length}, {"map", map}};
    };
    // The range is judged before the spelling. Key 01 of a 16-bit field means bit 1, which exists,
    // so the message asks for the plain form. Keys such as abc, -1 and +3 are not runs of digits
    // and count as outside the field, although +3 could be read as 3. One bad field refuses the
    // whole device, also when the field before it is valid.
    const struct {
        Json fields;
        const char* message;
    } cases[] = {
        // Keys name the device tag copied (.Bit<key>, [<key>]): none outside the field.
        {Json::array({with("Flags", "BOOL", 16, Json{{"20", "INPUTS.Go"}})}),
         "field Flags: map key 20 is outside the field (bits 0 to 15)."},
        {Json::array({with("Flags", "BOOL", 16, Json{{"abc", "INPUTS.Go"}})}),
         "field Flags: map key abc is outside the field (bits 0 to 15)."},
        {Json::array({with("Flags", "BOOL", 16, Json{{"-1", "INPUTS.Go"}})}),
         "field Flags: map key -1 is outside the field (bits 0 to 15)."},
        {Json::array({with("Flags", "BOOL", 16, Json{{"+3", "INPUTS.Go"}})}),
         "field Flags: map key +3 is outside the field (bits 0 to 15)."},
        {Json::array({with("Words", "INT", 4, Json{{"7", "Active_Alarm_ID"}})}),
         "field Words: map key 7 is outside the field (elements 0 to 3)."},
        {Json::array({with("Speed", "REAL", 1, Json{{"1", "Motor.Speed"}})}),
         "field Speed: map key 1 is outside the field (a single value: key 0)."},
        // A key is the plain decimal form of its number: .Bit01 or [03] would name no tag.
        {Json::array({with("Flags", "BOOL", 16, Json{{"01", "INPUTS.Go"}})}),
         "field Flags: map key 01 is not a plain decimal number: write 1."},
        {Json::array({with("Words", "INT", 4, Json{{"03", "Motor.Speed"}})}),
         "field Words: map key 03 is not a plain decimal number: write 3."},
        {Json::array({with("Speed", "REAL", 1, Json{{"00", "Motor.Speed"}})}),
         "field Speed: map key 00 is not a plain decimal number: write 0."},
        {Json::array({with("Flags", "BOOL", 16, Json{{"0", "INPUTS.Go"}, {"00", "INPUTS.Stop"}})}),
         "field Flags: map key 00 is not a plain decimal number: write 0."},
        {Json::array({with("Speed", "REAL", 1, Json{{"0", "Motor.Speed"}, {"00", "Motor.Speed"}})}),
         "field Speed: map key 00 is not a plain decimal number: write 0."},
        // A longer STRING is one value whose single mapping it never gets: alone and beside a
        // mapped field alike.
        {Json::array({with("Code", "STRING", 20, "Code_Text")}),
         "field Code: a STRING field of length 20 cannot be mapped (IO_Mapping copies a STRING field only at length "
         "1); read its device tag in a routine instead."},
        {Json::array({with("Speed", "REAL", 1, "Motor.Speed"), with("Code", "STRING", 20, "Code_Text")}),
         "field Code: a STRING field of length 20 cannot be mapped (IO_Mapping copies a STRING field only at length "
         "1); read its device tag in a routine instead."},
        // Types the plain copy cannot carry.
        {Json::array({with("Run", "BOOL", 1, "Motor.Speed")}),
         "field Run (BOOL) cannot be mapped to REAL tag Motor.Speed (IO_Mapping copies BOOL to BOOL, STRING "
         "to STRING and numbers to numbers)."},
        {Json::array({with("Speed", "REAL", 1, "INPUTS.Go")}),
         "field Speed (REAL) cannot be mapped to BOOL tag INPUTS.Go (IO_Mapping copies BOOL to BOOL, STRING "
         "to STRING and numbers to numbers)."},
        {Json::array({with("Code", "STRING", 1, "Active_Alarm_ID")}),
         "field Code (STRING) cannot be mapped to DINT tag Active_Alarm_ID (IO_Mapping copies BOOL to BOOL, "
         "STRING to STRING and numbers to numbers)."},
        {Json::array({with("Words", "INT", 4, Json{{"0", "Other.Connected"}})}),
         "field Words (INT) cannot be mapped to BOOL tag Other.Connected (IO_Mapping copies BOOL to BOOL, "
         "STRING to STRING and numbers to numbers)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { ws.add_device("Dev", "modbus_tcp", "", c.fields); }), c.message) << c.fields.dump();

    // What the copy carries lands and compiles: every bit and element inside the field, numbers
    // of other widths, a one-long STRING and a device status tag on a BOOL.
    ws.add_device("Dev", "modbus_tcp", "",
                  Json::array({with("Flags", "BOOL", 16, Json{{"0", "INPUTS.Go"}, {"15", "INPUTS.Stop"}}),
                               with("Words", "INT", 4, Json{{"3", "Motor.Speed"}, {"0", "Active_Alarm_ID"}}),
                               with("Code", "STRING", 1, "Code_Text"), with("Link", "BOOL", 1, "Other.Connected")}));
    const std::string io = routine("IO_Mapping")["source"].get<std::string>();
    // The highest keys that fit, bit 15 of 16 and element 3 of 4, must appear in the generated
    // text. The one-long STRING is copied under its plain tag name, without an index.
    for (const char* raw : {"Dev.Flags.Bit15", "Dev.Words[3]", "Dev.Code"})
        EXPECT_NE(io.find(raw), std::string::npos) << raw << "\n" << io;
    EXPECT_TRUE(ws.compile_errors().empty());
}

TEST_F(WorkspaceDevices, PortsAndUnitsOutsideTheirRangesAreRefused) {
    // Unit 0 is allowed over TCP but not on a serial line, where Modbus uses it for broadcasts. An
    // adapter's port is quoted as it was written, so abc and an empty port get the same message as
    // a number out of range.
    const struct {
        const char* protocol;
        const char* address;
        Json unit;
        const char* message;
    } cases[] = {
        {"modbus_tcp", "127.0.0.1:65536", 1, "port must be 1 to 65535 (got 65536)."},
        {"modbus_tcp", "127.0.0.1:0", 1, "port must be 1 to 65535 (got 0)."},
        {"modbus_tcp", "127.0.0.1:-5", 1, "port must be 1 to 65535 (got -5)."},
        {"modbus_tcp", "127.0.0.1", 248, "unit_id must be 0 to 247 (got 248)."},
        {"modbus_tcp", "127.0.0.1", -1, "unit_id must be 0 to 247 (got -1)."},
        {"modbus_rtu", "/dev/ttyUSB0", 300, "unit_id must be 1 to 247 (got 300)."},
        {"modbus_rtu", "/dev/ttyUSB0", 0, "unit_id must be 1 to 247 (got 0)."},
        // An adapter's port follows its host's last colon, as the driver reads it.
        {"ethernet_ip", "127.0.0.1:0", 1, "port must be 1 to 65535 (got 0)."},
        {"ethernet_ip", "127.0.0.1:99999", 1, "port must be 1 to 65535 (got 99999)."},
        {"ethernet_ip", "127.0.0.1:65536", 1, "port must be 1 to 65535 (got 65536)."},
        {"ethernet_ip", "127.0.0.1:abc", 1, "port must be 1 to 65535 (got abc)."},
        {"ethernet_ip", "127.0.0.1:-1", 1, "port must be 1 to 65535 (got -1)."},
        {"ethernet_ip", "127.0.0.1:", 1, "port must be 1 to 65535 (got )."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { ws.add_device("Dev", c.protocol, c.address, Json(), c.unit); }), c.message) << c.address;
    // The largest port and the largest unit are both still accepted.
    ws.add_device("Edge", "modbus_tcp", "127.0.0.1:65535", Json(), 247);
    EXPECT_EQ(ws.p["device_io_modules"][0]["connection"]["port"], 65535);
    // The address of a serial device is a port name and is not split at a colon.
    ws.add_device("Serial", "modbus_rtu", "/dev/ttyUSB0", Json(), 247);
    EXPECT_EQ(ws.p["device_io_modules"][1]["connection"]["unit_id"], 247);
    for (const char* host : {"127.0.0.1:1", "127.0.0.1:44818", "127.0.0.1:65535", "adapter.local"}) {
        // The host is made part of the name, because a repeated device name would be refused.
        ws.add_device(std::string("Adapter ") + host, "ethernet_ip", host);
        // For an adapter the address is stored whole, port included; modbus_tcp splits it into
        // host and port.
        EXPECT_EQ(ws.p["device_io_modules"].back()["connection"]["host"], host);
    }
}

TEST_F(WorkspaceDevices, UnusableValuesAreBadInputBeforeAnyChange) {
    // One snapshot serves all the calls, since none of them may change the document.
    const std::string before = ws.result_json();
    // These values cannot be read at all, so they raise BadInputError, not the ToolError of a
    // request that is understood and refused.
    const auto bad = [&](const std::function<void()>& call) {
        EXPECT_THROW(call(), BadInputError);
        EXPECT_EQ(ws.result_json(), before);
    };
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json::array({Json{{"name", "A"}, {"length", "abc"}}})); });
    // The offset is a number but does not fit an integer.
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json::array({Json{{"name", "A"}, {"offset", 1e300}}})); });
    // The fields must be a list: a single field object is not wrapped into one.
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json{{"name", "A"}}); });
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json::array({"A"})); });
    // A map is either one tag name or an object of keys and tag names; a number is neither.
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json::array({Json{{"name", "A"}, {"map", 5}}})); });
    // A Modbus port that is no number is bad input, while one out of range is refused with a
    // message.
    bad([&] { ws.add_device("D", "modbus_tcp", "10.0.0.5:http"); });
    bad([&] { ws.add_device("D", "modbus_tcp", "", Json(), "one"); });
    // The last argument is the input size, which must be readable as an integer.
    bad([&] { ws.add_device("D", "ethernet_ip", "", Json(), Json(), "x"); });
}

TEST_F(WorkspaceDevices, SqlConnectionsNeverStoreAPassword) {
    // A hyphen is allowed after the first character, which must be a letter or an underscore.
    for (const char* good : {"Line_1-DB", "_plant", "Plant"}) EXPECT_NO_THROW(ws.add_sql_connection(good, "srv", "db"));
    // Unlike a device name, a connection name is not trimmed: the leading space makes it invalid.
    for (const char* bad : {"1Line", "Line 1", " Plant2", "", "../x"}) {
        EXPECT_EQ(refusal([&] { ws.add_sql_connection(bad, "srv", "db"); }), "Connection name must be an identifier.");
    }
    EXPECT_EQ(refusal([&] { ws.add_sql_connection("Plant", "other", "db"); }), "SQL connection Plant exists.");
    // The name differs from Plant only in letter case and is therefore a new connection. The user
    // is passed although Windows authentication is on, to show that it is not stored.
    ws.add_sql_connection("plant", "srv\\SQLEXPRESS", "Prod", true, "sa");
    ws.add_sql_connection("Users", "srv", "Prod", false);
    // Refers to the object that holds the connections, so the one added further down can be read
    // through it too.
    const Json& c = ws.p["sql_connections"];
    EXPECT_EQ(c["plant"], (Json{{"server", "srv\\SQLEXPRESS"}, {"database", "Prod"}, {"windows_auth", true}, {"user", ""}, {"password", ""}}));
    // Without Windows authentication a missing user is stored as empty text, not refused.
    EXPECT_EQ(c["Users"]["user"], "");
    const std::string text = ws.add_sql_connection("Hist", "h1", "Trends", false, "reader");
    EXPECT_EQ(c["Hist"]["user"], "reader");
    EXPECT_EQ(c["Hist"]["password"], "");
    // The reply has to say that the password is empty, because the connection is stored without
    // one and somebody must enter it.
    EXPECT_EQ(text,
              "SQL connection Hist added (h1 / Trends). The password is left empty: the user enters it in Project > SQL "
              "Connections. Use it in ST with SQL_READ / SQL_WRITE (Conn := 'Hist' or a STRING tag holding it); queries "
              "take ? parameters (P1, P2, ...).");
    EXPECT_EQ(ws.changes.back(), "added SQL connection Hist");
    // Three good names, then plant, Users and Hist make six. The refused calls leave no entry.
    EXPECT_EQ(ws.changes.size(), 6u);
}

}  // namespace
}  // namespace velquor::ai_builder_test
