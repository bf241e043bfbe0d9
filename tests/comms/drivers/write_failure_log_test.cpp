// One table over the driver registry: a device that refuses an address's writes with one answer,
// then another, has each told once until a write takes (write_failure_log_support.h), for every
// registered protocol with an error reply to a write, so a driver added later without a row fails
// here.
#include <gtest/gtest.h>

#include <string>

#include "comms/driver_registry.h"
#include "comms/drivers/write_failure_log_support.h"

namespace velquor::test {
namespace {

class WriteFailureLog : public ::testing::TestWithParam<std::string> {};

TEST_P(WriteFailureLog, EachAnswerOfARefusedWriteIsToldOnceUntilOneTakes) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    // In-process: no device to refuse anything.
    if (!driver->waits_on_peer()) return;
    const auto row = write_failure_log_rows().find(protocol);
    ASSERT_NE(row, write_failure_log_rows().end()) << "no write-failure log row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) {
        EXPECT_FALSE(row->second.run) << protocol;
        return;
    }
    ASSERT_TRUE(row->second.run) << protocol << ": neither a run nor a reason it has none";
    EXPECT_EQ(row->second.run("writes-" + protocol), Findings{}) << protocol;
}

INSTANTIATE_TEST_SUITE_P(Registry, WriteFailureLog, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
