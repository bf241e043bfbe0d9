// The build's device stage: protocol classes, the byte maps of each class, EtherNet/IP assembly
// sizes, Modbus TCP ports and units, serial ports, and the to-do lines for what is not created.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "brief_build_fixture.h"
#include "core/device_tags.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

// Searches the module's fields in order and returns the first with that name, or null when there
// is none. The pointer looks into the caller's module, so the builder that owns the module has to
// outlive it; the tests keep theirs in a local for that reason.
const Json* field(const Json& module, const char* name) {
    for (const Json& f : module["process_bytes"])
        if (f["name"] == name) return &f;
    return nullptr;
}

// Covers both outcomes of reading a protocol text: a class, which gives exactly one module, or no
// match, which gives no module and one to-do line. An empty second string in a case stands for no
// match.
TEST(BriefBuildDevices, ProtocolTextsChooseTheClass) {
    // Letter case does not matter, but the separator does: "Modbus RTU" is matched while
    // "modbus_rtu" and "Modbus-TCP" are not, even though the first of those is the class's own
    // name. A text naming both, "modbus rtu over tcp", has to come out as TCP.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Modbus RTU", "modbus_rtu"},        {"MODBUS TCP/IP", "modbus_tcp"}, {"modbus rtu over tcp", "modbus_tcp"},
        {"EtherNet/IP adapter", "ethernet_ip"}, {"ASCII TCP", "ascii_tcp"},  {"modbus_rtu", ""},
        {"Modbus-TCP", ""},                  {"", ""}};
    for (const auto& [proto, want] : cases) {
        const auto pb = built_to(small_brief(Json::array(), Json::array({dev("D1", proto.c_str())})), 2);
        const BuildState& s = pb->state();
        if (want.empty()) {
            EXPECT_TRUE(s.modules.empty()) << proto;
            // Fatal on purpose, because the next check indexes element 0 of the list. An empty
            // protocol is reported as "no protocol" so that the brackets in the message are never
            // empty.
            ASSERT_EQ(pb->state().report["todo"].size(), 1u);
            EXPECT_EQ(s.report["todo"][0], "Device D1 (" + (proto.empty() ? std::string("no protocol") : proto) +
                                               "): not created -- add it in Data Exchange.");
        } else {
            ASSERT_EQ(s.modules.size(), 1u) << proto;
            EXPECT_EQ(s.modules[0]["protocol"], want) << proto;
        }
    }
}

// Each kind of point gets one field of its own, and a point's place in that field is its position
// among points of the same kind, not its row in the I/O list. The second half checks how the port
// / unit text is split and what replaces its unusable parts.
TEST(BriefBuildDevices, ModbusByteMapsAndTcpConnection) {
    // The kinds are interleaved on purpose: Level is row 2 and Flow row 5, yet they must land on
    // AI elements 0 and 1; Start is row 1 and Stop row 6, yet they take DI bits 0 and 1.
    const Json rows = Json::array({io("DI", "Start", "RIO 1"), io("AI", "Level", "RIO 1"), io("DO", "Pump", "RIO 1"),
                                   io("AO", "Valve", "RIO 1"), io("AI", "Flow", "RIO 1"), io("DI", "Stop", "RIO 1")});
    // The device name and address carry spaces that the points' "RIO 1" and the expected host do
    // not, so the points map only if the name is trimmed. The word "port" ahead of 1502 must not
    // spoil the number.
    const auto pb =
        built_to(small_brief(rows, Json::array({dev(" RIO 1 ", "Modbus TCP", {{"address", " 127.0.0.1 "},
                                                                             {"port_unit", "port 1502 / 7"}})})),
                 2);
    const Json& m = pb->state().modules.at(0);
    EXPECT_EQ(m["interface"], "Ethernet");
    EXPECT_EQ(m["connection"], (Json{{"host", "127.0.0.1"}, {"port", 1502}, {"unit_id", 7}}));
    std::vector<std::string> names;
    for (const Json& f : m["process_bytes"]) names.push_back(f["name"]);
    // Also fixes the order of the fields, which differs from the order in which the kinds first
    // appear in the rows (DI, AI, DO, AO).
    EXPECT_EQ(names, (std::vector<std::string>{"DI", "DO", "AI", "AO"}));
    const Json& ai = *field(m, "AI");
    EXPECT_EQ(ai["register_kind"], "Input Register");
    EXPECT_EQ(ai["offset"], 0);
    EXPECT_EQ(ai["length"], 2);
    EXPECT_EQ(ai["description"], "2 analog inputs (raw)");
    EXPECT_EQ(ai["array_mapped_tags"], (Json{{"0", "AI_RAW.Level"}, {"1", "AI_RAW.Flow"}}));
    EXPECT_EQ(ai["array_assign_direction"], (Json{{"0", "Input"}, {"1", "Input"}}));
    EXPECT_EQ((*field(m, "AO"))["register_kind"], "Holding Register");
    EXPECT_EQ((*field(m, "AO"))["array_mapped_tags"], (Json{{"0", "AO_RAW.Valve"}}));
    EXPECT_EQ((*field(m, "DI"))["bit_mapped_tags"], (Json{{"0", "INPUTS.Start"}, {"1", "INPUTS.Stop"}}));
    EXPECT_TRUE(pb->state().report["todo"].empty()) << "no to-do for Modbus TCP";

    // A lone number is port and unit both; a unit outside Modbus's 0 to 247 is a to-do naming the
    // device's row, and the device answers at unit 1.
    const std::vector<std::tuple<Json, std::int64_t, std::int64_t, const char*>> port_units{
        {"502 / 1", 502, 1, nullptr},
        {"abc / 4", 502, 4, nullptr},
        {"503 / x", 503, 1, nullptr},
        {"9", 9, 9, nullptr},
        {Json(), 502, 1, nullptr},
        {"502 / 0", 502, 0, nullptr},
        {"502 / 247", 502, 247, nullptr},
        {"25021", 25021, 1, "unit 25021 of Port / unit '25021'"},
        {"502 / 248", 502, 1, "unit 248 of Port / unit '502 / 248'"},
        {"502 / -3", 502, 1, "unit -3 of Port / unit '502 / -3'"},
        {Json(1502), 1502, 1, "unit 1502 of Port / unit '1502'"}};
    // Traced for "502 / 248": the port stays 502, the unit falls back to 1 and a to-do line quotes
    // the text. In "abc / 4" only the unreadable port falls back, to 502, and the unit 4 is kept.
    for (const auto& [pu, port, unit, todo] : port_units) {
        SCOPED_TRACE(pu.dump());
        Json d = dev("R", "modbus tcp");
        if (!pu.is_null()) d["port_unit"] = pu;
        // The scanner comes first so that R is module 1 and device list row 2; with R alone, a
        // wrong row number in the message could go unnoticed. The null case leaves the port_unit
        // key out altogether.
        const auto p2 = built_to(small_brief(Json::array(), Json::array({dev("Scanner", "ascii"), d})), 2);
        const Json& c = p2->state().modules.at(1)["connection"];
        // R has no address in any of these cases, so this is the default host.
        EXPECT_EQ(c["host"], "192.168.1.10");
        EXPECT_EQ(c["port"], port);
        EXPECT_EQ(c["unit_id"], unit);
        const std::vector<std::string> lines = todo_lines(p2->state().report);
        const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return todo && l.rfind(std::string("Device R (device list row 2): ") + todo +
                                       " is outside Modbus's 0 to 247 -- unit 1 used",
                                   0) == 0;
        });
        // Works both ways: the expected line must be there, and a unit within range, 0 and 247
        // included, must not produce one.
        EXPECT_EQ(listed, todo != nullptr) << ::testing::PrintToString(lines);
    }
    // The same for a Modbus RTU device's unit.
    const auto rtu = built_to(small_brief(Json::array(), Json::array({dev("R", "Modbus RTU", {{"port_unit", "300"}})})), 2);
    EXPECT_EQ(rtu->state().modules.at(0)["connection"]["unit_id"], 1);
    // R is the only device here, hence row 1, and its unit line has to be the first in the list.
    EXPECT_EQ(todo_lines(rtu->state().report).at(0).rfind("Device R (device list row 1): unit 300 of Port / unit '300'", 0), 0u);
}

// The same address is built twice, without a target and then with one: COM4 is kept as written at
// first and becomes a device path once the brief names the hardware.
TEST(BriefBuildDevices, ModbusRtuSerialPortFollowsTheTarget) {
    Json b = small_brief(Json::array({io("DO", "Pump", "RIO 2")}), Json::array({dev("RIO 2", "Modbus RTU", {{"address", "COM4"}})}));
    // This builder is a temporary that lives only to the end of the statement; the second one is
    // kept in pb because two checks read it.
    EXPECT_EQ(built_to(b, 2)->state().modules[0]["connection"]["serial_port"], "COM4");
    b["target"] = {{"hardware", "EDATEC"}, {"hardware_model", "ED-HMI3010"}};
    const auto pb = built_to(b, 2);
    EXPECT_EQ(pb->state().modules[0]["connection"]["serial_port"], "/dev/com4");
    EXPECT_EQ(pb->state().report["todo"][0],
              "Device RIO 2: check baud rate / parity (9600 8N1 assumed) and that DIs are Discrete Inputs and DOs "
              "Coils from address 0, in I/O-list order.");
}

// Sizes and offsets are in bytes. Digital points are packed as bits and rounded up to whole 16-bit
// words, analog points follow at two bytes each, and a direction without points still gets 2
// bytes.
TEST(BriefBuildDevices, EtherNetIpAssemblySizes) {
    struct Case {
        int di, ai, do_, ao;
        // An ai_off of -1 means that no AI field may exist, as opposed to 0, where the analog
        // inputs start the assembly.
        std::int64_t in_size, out_size, ai_off;
    };
    // For 17 DI, 1 AI, 2 DO and 1 AO: 17 bits need 3 bytes, rounded up to 4, so AI starts at 4 and
    // the input size is 6; the 2 DO take one word and the AO another, giving an output size of 4.
    // For 9 DI and 2 AI: 2 + 4 = 6.
    const std::vector<Case> cases{{9, 2, 0, 0, 6, 2, 2}, {1, 0, 0, 0, 2, 2, -1}, {0, 0, 0, 0, 2, 2, -1},
                                  {3, 1, 0, 0, 4, 2, 2}, {17, 1, 2, 1, 6, 4, 4}, {0, 1, 0, 0, 2, 2, 0}};
    for (const Case& c : cases) {
        Json rows = Json::array();
        for (int i = 0; i < c.di; ++i) rows.push_back(io("DI", ("In " + std::to_string(i)).c_str(), "EIP"));
        for (int i = 0; i < c.ai; ++i) rows.push_back(io("AI", ("Ain " + std::to_string(i)).c_str(), "EIP"));
        for (int i = 0; i < c.do_; ++i) rows.push_back(io("DO", ("Out " + std::to_string(i)).c_str(), "EIP"));
        for (int i = 0; i < c.ao; ++i) rows.push_back(io("AO", ("Aout " + std::to_string(i)).c_str(), "EIP"));
        const auto pb = built_to(small_brief(rows, Json::array({dev("EIP", "EtherNet/IP", {{"address", "127.0.0.1"}})})), 2);
        const Json& m = pb->state().modules.at(0);
        const std::string label = std::to_string(c.di) + " DI " + std::to_string(c.ai) + " AI";
        EXPECT_EQ(m["connection"]["input_size"], c.in_size) << label;
        EXPECT_EQ(m["connection"]["output_size"], c.out_size) << label;
        EXPECT_EQ(m["connection"]["host"], "127.0.0.1");
        const Json* ai = field(m, "AI");
        if (c.ai_off < 0) {
            EXPECT_EQ(ai, nullptr) << label;
        } else {
            // Fatal, since the lines below dereference the pointer.
            ASSERT_NE(ai, nullptr) << label;
            EXPECT_EQ((*ai)["offset"], c.ai_off) << label;
            EXPECT_EQ((*ai)["register_kind"], "Holding Register");
        }
        // With no points the assemblies keep their 2-byte minimum, but no field is made for them.
        if (c.di + c.ai + c.do_ + c.ao == 0) {
            EXPECT_TRUE(m["process_bytes"].empty());
        }
        if (c.di > 0) {
            const Json& di = *field(m, "DI");
            EXPECT_EQ(di["description"], "Digital inputs");
            EXPECT_EQ(di["register_kind"], "Holding Register");
            // The point was named "In 0"; the space becomes an underscore in the tag.
            EXPECT_EQ(di["bit_mapped_tags"]["0"], "INPUTS.In_0");
        }
    }
}

// A point is mapped only if its device was created with a byte map for I/O points. Robot is in the
// list but its protocol is not supported, so its point gets the same line as one on an unlisted
// device.
TEST(BriefBuildDevices, ReaderUnknownDevicesAndUnmappedPoints) {
    const Json rows = Json::array({io("DI", "Code ok", "Scanner"), io("DI", "Robot ready", "Robot"),
                                   io("DO", "Horn", "Nowhere"), io("DI", "Loose", "")});
    const Json devices = Json::array({dev("Scanner", "ascii", {{"address", "127.0.0.1"}}), dev("Robot", "Profinet"),
                                      dev("  ", "Modbus RTU")});
    const auto pb = built_to(small_brief(rows, devices), 2);
    const BuildState& s = pb->state();
    // Only the scanner is created: Profinet matches no class, and the device with a blank name is
    // dropped.
    ASSERT_EQ(s.modules.size(), 1u);
    EXPECT_EQ(s.modules[0]["connection"]["host"], "127.0.0.1");
    EXPECT_EQ(s.modules[0]["process_bytes"].size(), 4u) << "reader fields only, its points unmapped";
    EXPECT_EQ(s.dev_names, std::vector<std::string>{"Scanner"});
    // Comparing the whole list fixes its order, device lines before point lines, and shows that
    // neither the blank device nor the scanner's own unmapped point adds a line.
    EXPECT_EQ(todo_lines(s.report),
              (std::vector<std::string>{
                  "Device Scanner: ASCII TCP set up the Keyence SR-X way (server mode, port 9004, command port 9013).",
                  "Device Robot (Profinet): not created -- add it in Data Exchange.",
                  "I/O point INPUTS.Robot_ready: device 'Robot' is not in the device list -- tag created, not mapped.",
                  "I/O point OUTPUTS.Horn: device 'Nowhere' is not in the device list -- tag created, not mapped.",
                  "I/O point INPUTS.Loose: device '' is not in the device list -- tag created, not mapped."}));
}

// Two points that would share a tag name must not share a tag, or both devices would write the
// same one. The second is renamed, and its device's map has to use the new name at its own bit 0.
TEST(BriefBuildDevices, SameTagOnTwoDevicesMapsEachItsOwnPoint) {
    const Json rows = Json::array({io("DI", "Ready", "RIO 1"), io("DI", "Ready", "RIO 2")});
    const auto pb = built_to(small_brief(rows, Json::array({dev("RIO 1", "Modbus RTU"), dev("RIO 2", "Modbus RTU")})), 2);
    const BuildState& s = pb->state();
    EXPECT_EQ(s.modules[0]["process_bytes"][0]["bit_mapped_tags"]["0"], "INPUTS.Ready");
    EXPECT_EQ(s.modules[1]["process_bytes"][0]["bit_mapped_tags"]["0"], s.points[1].tag);
    // Without this the check above would also pass if both points had kept the name INPUTS.Ready.
    EXPECT_NE(s.points[1].tag, "INPUTS.Ready");
}

}  // namespace

namespace {

// The device outputs whose records name others kept apart from them, with those they name.
std::map<std::string, Json> kept_apart_marks(const Json& project) {
    // Keyed by tag name, so the comparison does not depend on the order of the project's tags. A
    // project without marks gives an empty map.
    std::map<std::string, Json> out;
    for (const Json& t : project["tags"])
        if (t.contains(BREAK_BEFORE_MAKE_KEY)) out[t["name"].get<std::string>()] = t[std::string(BREAK_BEFORE_MAKE_KEY)];
    return out;
}

// The mixer's drain, on one unit, under interlocks that do and do not require the heater, on the
// other unit, to be off: where the interlock keeps the two apart for certain, each device output
// names the other's; otherwise neither names anything, so no ON is held back for an output that
// may, or must, be on with it. An interlock that reads the heater inside an OR gets a to-do line
// that says the two are not kept apart.
TEST(BriefBuildDevices, OutputsAnInterlockKeepsApartNameEachOthersDeviceOutput) {
    // Two flags are needed because "not apart" has two forms: an OR that weakens the interlock is
    // reported, while an interlock that requires the heater, or never reads it, is left without a
    // line.
    struct Case {
        const char* interlock;
        bool apart, todo;
    };
    // An interlock counts as keeping them apart only if it can never be true with the heater on.
    // NOT (Heater AND Lid_Closed) is true with the heater on and the lid open, so it gives no
    // marks, and as no OR is written, no line either. Level_Ok AND (NOT Heater OR Lid_Closed)
    // passes with the heater on once the lid is closed.
    const Case cases[] = {
        {"NOT OUTPUTS.Heater", true, false},
        {"INPUTS.Level_Ok AND NOT OUTPUTS.Heater", true, false},
        {"NOT OUTPUTS.Heater AND INPUTS.Lid_Closed", true, false},
        {"NOT (OUTPUTS.Heater)", true, false},
        {"OUTPUTS.Heater = FALSE", true, false},
        {"NOT (OUTPUTS.Heater AND INPUTS.Lid_Closed)", false, false},
        {"NOT OUTPUTS.Heater OR INPUTS.Lid_Closed", false, true},
        {"INPUTS.Lid_Closed OR NOT OUTPUTS.Heater", false, true},
        {"INPUTS.Level_Ok AND (NOT OUTPUTS.Heater OR INPUTS.Lid_Closed)", false, true},
        {"OUTPUTS.Heater", false, false},
        {"INPUTS.Level_Ok", false, false},
        {"INPUTS.Level_Ok OR INPUTS.Lid_Closed", false, false},
    };
    const std::string line =
        "Interlock of OUTPUTS.Drain_Valve: it reads OUTPUTS.Heater inside an OR -- the two are not kept apart at the "
        "devices (one may come on before the other's device has taken its OFF); check it or write the interlock "
        "with AND.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interlock);
        Json b = load_brief(build_folder("batch mixer"));
        // A reference into b, so the interlock set below is part of the brief that gets built. The
        // check on out_a stops the test if the fixture's actuators are reordered and item 2 is no
        // longer the drain.
        Json& drain = b["actuators"]["items"][2];
        ASSERT_EQ(drain["out_a"], "OUTPUTS.Drain_Valve");
        drain["manual_interlock"] = c.interlock;
        const auto built = build_project(b, build_folder("batch mixer"));
        const auto marks = kept_apart_marks(built.project);
        if (c.apart) {
            // The marks sit on the device outputs, not on the OUTPUTS tags the interlock names,
            // and go both ways although only the drain's interlock was changed.
            EXPECT_EQ(marks, (std::map<std::string, Json>{{"Mixer_IO.DO.Bit2", Json::array({"Heater_RIO.DO"})},
                                                          {"Heater_RIO.DO", Json::array({"Mixer_IO.DO.Bit2"})}}));
        } else {
            EXPECT_TRUE(marks.empty()) << ::testing::PrintToString(marks);
        }
        const Json& todo = built.report["todo"];
        // Counts by a fragment, so a second line about the pair or one with other wording also
        // fails; the exact text is checked separately below.
        const auto lines = std::count_if(todo.begin(), todo.end(), [](const Json& t) {
            return t.get<std::string>().find("not kept apart") != std::string::npos;
        });
        EXPECT_EQ(lines, c.todo ? 1 : 0) << todo.dump(1);
        if (c.todo) {
            EXPECT_NE(std::find(todo.begin(), todo.end(), Json(line)), todo.end()) << todo.dump(1);
        }
    }
}

}  // namespace
