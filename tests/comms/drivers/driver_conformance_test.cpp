// One table over the driver registry: every registered protocol is run through the link-fault rows
// (link_fault_support.h) against its real or scripted peer, so a driver added later without a row
// fails here. Drivers whose values live in this process wait on no peer and have no link to lose.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "comms/driver_registry.h"
#include "comms/drivers/driver_conformance.h"

namespace velquor::test {
namespace {

// A loopback port nothing listens on: bound by the system, then let go.
std::uint16_t closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

class DriverConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(DriverConformance, EveryRowOfTheLinkFaultTableHolds) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) {
        // In-process: nothing to time out or lose; a write is never refused for a link.
        EXPECT_TRUE(driver->is_connected()) << protocol;
        EXPECT_EQ(conformance_rows().count(protocol), 0u) << protocol << " has a row but waits on no peer";
        return;
    }
    const auto row = conformance_rows().find(protocol);
    ASSERT_NE(row, conformance_rows().end()) << "no link-fault row for the registered protocol \"" << protocol << "\"";
    run_link_fault_table(row->second.run, row->second.skip);
}

// A connect that failed leaves the device shown down, so that a write to it is refused rather
// than reported done with nothing sent.
TEST_P(DriverConformance, AFailedConnectShowsTheDeviceDownAndRefusesAWrite) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;
    const auto row = conformance_rows().find(protocol);
    ASSERT_NE(row, conformance_rows().end()) << protocol;
    ASSERT_TRUE(row->second.refused) << "no refused connect for \"" << protocol << "\"";
    const RefusedConnect refused = row->second.refused(closed_port());
    driver->set_request_timeout_s(0.5);
    EXPECT_FALSE(driver->connect(refused.settings)) << protocol;
    EXPECT_FALSE(driver->is_connected()) << protocol;
    const auto failure = driver->write_checked(refused.write_tag, refused.value);
    EXPECT_TRUE(failure.has_value()) << protocol << ": a write after a failed connect was reported written";
    driver->disconnect();
}

// What each registered driver's addresses hold, as its write_tag writes them: a value of the
// tag's type that the address cannot hold whole is refused before anything is sent (a recipe is
// checked this way before its first value goes out). A driver whose addresses take their type
// from the device (a node, a controller tag) or carry texts has rows that show it refuses
// nothing of its own; a protocol registered later without a row fails.
struct FitRow {
    std::string address;
    Json value;
    bool refused;
};
const std::map<std::string, std::vector<FitRow>>& write_fit_rows() {
    static const std::vector<FitRow> modbus = {
        {"HR:40001", 65535, false},     {"HR:40001", -32768, false},   {"HR:40001", 65536, true},
        {"HR:40001", -32769, true},     {"HR:40001", 100000, true},    {"HR:40001", 2.5, true},
        {"HR:40001", "12.5", true},     {"HR:105536", 1, false},       {"HR:105537", 1, true},
        {"CO:1", 100000, false},        {"CO:1", true, false},         {"IR:30001", 1, true},
        {"DI:1", true, true},           {"XX:1", 1, true},
    };
    static const std::map<std::string, std::vector<FitRow>> rows = {
        {"modbus_tcp", modbus},
        {"modbus_rtu", modbus},
        {"siemens",
         {{"DB1.0.INT", 32767, false},
          {"DB1.0.INT", 32768, true},
          {"DB1.0.INT", -32769, true},
          {"DB1.0.INT", 2.5, true},
          {"DB1.0.INT", 2.0, false},
          {"DB1.2.DINT", 2147483647, false},
          {"DB1.2.DINT", 2147483648LL, true},
          {"DB1.6.REAL", 3.4e38, false},
          {"DB1.6.REAL", 1e39, true},
          {"DB1.6.REAL", "abc", true},
          {"DB1.10.BOOL.7", true, false},
          {"DB1.10.BOOL.8", true, true},
          {"DB1.10.NOPE", 1, true}}},
        {"mitsubishi",
         {{"D100", 65535, false},
          {"D100", -32768, false},
          {"D100", 65536, true},
          {"D100", 100000, true},
          {"D100", 2.5, true},
          {"D100:DINT", 2147483647, false},
          {"D100:DINT", 2147483648LL, true},
          {"D100:REAL", 1e39, true},
          {"D100:REAL", 2.5, false},
          {"D100:STRING[4]", "abc", false},
          {"D100:STRING[4]", "abcde", false},
          {"D100:STRING[4]", "abcdef", true},
          {"M0", 100000, false},
          {"D100.3", true, false}}},
        {"pfeiffer_asi35", {{"=SP1", "1.5E-3", false}, {"=SP1", "1\n2", true}, {"?PR1", 1, true}, {"!RE", 1, false}}},
        // The device declares each node's or tag's type and answers a value it cannot hold.
        {"opcua", {{"ns=2;s=Speed", 1e300, false}}},
        {"ab_plc", {{"Speed", 1e300, false}}},
        {"ethernet_ip", {{"Speed", 1e300, false}}},
        // Texts on a line, as long as the device reads them.
        {"ascii_tcp", {{"SPEED", std::string(5000, '9'), false}}},
        {"raw_tcp", {{"SPEED", std::string(5000, '9'), false}}},
        {"raw_serial", {{"SPEED", std::string(5000, '9'), false}}},
        // Values in this process, of any width.
        {"simulator", {{"Speed", 1e300, false}}},
        {"soft_plc", {{"Speed", 1e300, false}}},
    };
    return rows;
}

TEST_P(DriverConformance, AValueItsAddressCannotHoldIsRefusedBeforeAnythingIsSent) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    const auto rows = write_fit_rows().find(protocol);
    ASSERT_NE(rows, write_fit_rows().end()) << "no row of what the addresses of \"" << protocol << "\" hold";
    for (const FitRow& r : rows->second) {
        const std::optional<std::string> refused = driver->write_refusal(r.address, r.value);
        EXPECT_EQ(refused.has_value(), r.refused)
            << protocol << " " << r.address << " = " << r.value.dump() << ": " << refused.value_or("taken");
    }
}

INSTANTIATE_TEST_SUITE_P(Registry, DriverConformance, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
