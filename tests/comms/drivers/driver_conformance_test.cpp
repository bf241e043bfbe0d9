// One table over the driver registry: every registered protocol is run through the link-fault rows
// (link_fault_support.h) against its real or scripted peer, so a driver added later without a row
// fails here. Drivers whose values live in this process wait on no peer and have no link to lose.
#include <gtest/gtest.h>

#include <string>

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

INSTANTIATE_TEST_SUITE_P(Registry, DriverConformance, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
