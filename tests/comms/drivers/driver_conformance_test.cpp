// One table over the driver registry: every registered protocol is run through the link-fault rows
// (link_fault_support.h) against its real or scripted peer, so a driver added later without a row
// fails here. Drivers whose values live in this process wait on no peer and have no link to lose.
#include <gtest/gtest.h>

#include <string>

#include "comms/driver_registry.h"
#include "comms/drivers/driver_conformance.h"

namespace velquor::test {
namespace {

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

INSTANTIATE_TEST_SUITE_P(Registry, DriverConformance, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
