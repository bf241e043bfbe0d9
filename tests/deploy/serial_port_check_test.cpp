// Serial devices of a project that still name Windows COM ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "deploy/device_deploy.h"
#include "support/temp_dir.h"

namespace velquor::device_deploy {
namespace {

using ::testing::IsEmpty;

// Writes small project files and checks which Windows port names find_windows_serial_ports reports
// and what it suggests instead. The helpers plc and device build the JSON text, and check saves it
// as project.hmi in the test's folder, runs the finder and copies four fields of each result into
// Found. Found compares by value, so a test states the whole expected list, and its order and
// length are checked too.
struct Found {
    std::string name, protocol, port, suggested;
    bool operator==(const Found&) const = default;
};

std::vector<Found> check(const test::TempDir& tmp, const std::string& project_text) {
    const auto path = tmp / "project.hmi";
    test::write_file(path, project_text);
    std::vector<Found> out;
    for (const auto& p : find_windows_serial_ports(path)) out.push_back({p.name, p.protocol, p.port, p.suggested});
    return out;
}

// port_json goes in unquoted, so the caller passes a complete JSON value: "com3" with its quotes,
// a bare 3 or null. The driver name is put between quotes without escaping.
std::string plc(const std::string& driver, const std::string& port_json) {
    return R"({"plc_connection": {"driver_type": ")" + driver + R"(", "kwargs": {"serial_port": )" + port_json + "}}}";
}

// connection_json is a whole JSON object. extra stands between two commas, so it must hold at
// least one member and no comma of its own at either end; passing it replaces the default name.
std::string device(const std::string& connection_json, const std::string& extra = R"("name": "Dosing")") {
    return R"({"device_io_modules": [{"protocol": "raw_serial", )" + extra + R"(, "connection": )" +
           connection_json + "}]}";
}

TEST(SerialPortCheck, PortNamesOfTheMainConnection) {
    test::TempDir tmp;
    struct Case {
        std::string port_json;
        std::string port;       // empty: not reported
        std::string suggested;
    };
    // The port is reported trimmed but in its own spelling, while the suggestion uses the number:
    // "COM04" gives 4 and so /dev/com4. Only 1 to 4 have a path of their own; 0, 5 and a run of
    // nines beyond the range of an int get the whole span.
    const std::vector<Case> cases = {
        {R"("com3")", "com3", "/dev/com3"},
        {R"("  COM2 ")", "COM2", "/dev/com2"},
        {R"("COM04")", "COM04", "/dev/com4"},
        {R"("COM1")", "COM1", "/dev/com1"},
        {R"("COM0")", "COM0", "/dev/com1../dev/com4"},
        {R"("COM5")", "COM5", "/dev/com1../dev/com4"},
        {R"("COM12")", "COM12", "/dev/com1../dev/com4"},
        {R"("COM99999999999999999999999")", "COM99999999999999999999999", "/dev/com1../dev/com4"},
        // Digits of any script count, as they do for the pattern's \d.
        {R"("COM\u0663")", "COM\u0663", "/dev/com3"},
        {R"("COM1:")", "", ""},
        {R"("COM")", "", ""},
        {R"("COMA")", "", ""},
        {R"("/dev/ttyUSB0")", "", ""},
        {R"("\\\\.\\COM10")", "", ""},
        {"3", "", ""},
        {"null", "", ""},
        {R"("")", "", ""},
    };
    for (const Case& c : cases) {
        const auto found = check(tmp, plc("modbus_rtu", c.port_json));
        if (c.port.empty()) {
            EXPECT_THAT(found, IsEmpty()) << c.port_json;
        } else {
            EXPECT_EQ(found, (std::vector<Found>{{"Main PLC connection", "modbus_rtu", c.port, c.suggested}}))
                << c.port_json;
        }
    }
    // The same COM1 is reported under modbus_rtu above, so the driver type decides whether the
    // port is looked at.
    EXPECT_THAT(check(tmp, plc("modbus_tcp", R"("COM1")")), IsEmpty());
    EXPECT_THAT(check(tmp, R"({"plc_connection": {"driver_type": "modbus_rtu"}})"), IsEmpty());
}

TEST(SerialPortCheck, DataExchangeDevicesTheirPortKeysAndNames) {
    test::TempDir tmp;
    EXPECT_EQ(check(tmp, device(R"({"port": "COM3"})")),
              (std::vector<Found>{{"Dosing", "raw_serial", "COM3", "/dev/com3"}}));
    // serial_port wins whenever the key is there, even empty.
    EXPECT_THAT(check(tmp, device(R"({"serial_port": "", "port": "COM3"})")), IsEmpty());
    // The presence of the key decides, not its value: null also hides the COM3 in port.
    EXPECT_THAT(check(tmp, device(R"({"serial_port": null, "port": "COM3"})")), IsEmpty());

    // An empty name counts as none, so device_id is shown; a numeric id becomes text, and with
    // neither the name is "?".
    EXPECT_EQ(check(tmp, device(R"({"serial_port": "COM1"})", R"("name": "", "device_id": "dev_7")"))[0].name, "dev_7");
    EXPECT_EQ(check(tmp, device(R"({"serial_port": "COM1"})", R"("device_id": 12)"))[0].name, "12");
    EXPECT_EQ(check(tmp, device(R"({"serial_port": "COM1"})", R"("x": 1)"))[0].name, "?");
}

TEST(SerialPortCheck, MainConnectionFirstThenDevicesInListOrder) {
    test::TempDir tmp;
    // The devices stand before plc_connection in the text, so file order would fail this test.
    // Drive drops out for its protocol and Printer because its port is already a device path.
    const std::string project = R"({
      "device_io_modules": [
        {"protocol": "modbus_rtu", "name": "Scale", "connection": {"serial_port": "COM7"}},
        {"protocol": "modbus_tcp", "name": "Drive", "connection": {"serial_port": "COM1"}},
        {"protocol": "raw_serial", "name": "Printer", "connection": {"serial_port": "/dev/com2"}},
        {"protocol": "raw_serial", "name": "Reader", "connection": {"serial_port": "COM2"}}
      ],
      "plc_connection": {"driver_type": "modbus_rtu", "kwargs": {"serial_port": "COM1"}}})";
    EXPECT_EQ(check(tmp, project), (std::vector<Found>{{"Main PLC connection", "modbus_rtu", "COM1", "/dev/com1"},
                                                       {"Scale", "modbus_rtu", "COM7", "/dev/com1../dev/com4"},
                                                       {"Reader", "raw_serial", "COM2", "/dev/com2"}}));
}

TEST(SerialPortCheck, UnreadableOrMalformedFilesGiveNothing) {
    test::TempDir tmp;
    EXPECT_THAT(find_windows_serial_ports(tmp / "missing.hmi"), IsEmpty());
    EXPECT_THAT(find_windows_serial_ports(tmp.path()), IsEmpty());  // a folder
    // The text behind the byte order mark would be reported without it, so the empty result comes
    // from the mark alone. The later texts are valid JSON whose members have the wrong type or are
    // absent.
    for (const std::string& text : {std::string("not json"), std::string("{\"a\": \xff}"),
                                   std::string("\xef\xbb\xbf") + plc("modbus_rtu", R"("COM1")"),
                                   std::string("[1, 2]"),
                                   std::string(R"({"plc_connection": [1], "device_io_modules": {"a": 1}})"),
                                   std::string(R"({"device_io_modules": [5, {"protocol": "raw_serial"}]})")}) {
        EXPECT_THAT(check(tmp, text), IsEmpty()) << text;
    }
    // The file is only read.
    const std::string project = plc("modbus_rtu", R"("COM1")");
    check(tmp, project);
    EXPECT_EQ(test::read_file(tmp / "project.hmi"), project);
}

}  // namespace
}  // namespace velquor::device_deploy
