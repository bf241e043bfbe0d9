// One table over the driver registry: a device that answers error replies for twelve seconds,
// their kind changing four times a second, is told in error.log in a few lines (error_log_support.h),
// every registered protocol with an error reply of its own, so a driver added later without a row
// fails here. Each row also names the reply that refuses an address.
#include <gtest/gtest.h>

#include <string>

#include "comms/driver_registry.h"
#include "comms/drivers/error_log_support.h"

namespace velquor::test {
namespace {

class ErrorReplyLog : public ::testing::TestWithParam<std::string> {};

TEST_P(ErrorReplyLog, ALongSpellOfErrorRepliesIsToldInAFewLines) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    // In-process: no device to answer anything.
    if (!driver->waits_on_peer()) return;
    const auto row = error_log_rows().find(protocol);
    ASSERT_NE(row, error_log_rows().end()) << "no error-reply log row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) {
        EXPECT_FALSE(row->second.run) << protocol;
        return;
    }
    EXPECT_EQ(row->second.run("spell-" + protocol), Findings{}) << protocol;
}

// A device whose error replies come and go every second: one spell, told in a few lines.
TEST_P(ErrorReplyLog, AFlappingDeviceIsToldInAFewLines) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;
    const auto row = error_log_rows().find(protocol);
    ASSERT_NE(row, error_log_rows().end()) << "no error-reply log row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) return;
    struct Scenario {
        Scenario() { error_log_scenario() = ErrorLogScenario::flapping; }
        ~Scenario() { error_log_scenario() = ErrorLogScenario::long_spell; }
    } flapping;
    EXPECT_EQ(row->second.run("flap-" + protocol), Findings{}) << protocol;
}

// Error replies, then refusals of every address asked (an answer, but no value), then normal
// answers: the spell is not told as ended until a value reads again.
TEST_P(ErrorReplyLog, ARefusalAfterErrorRepliesIsNoNormalAnswer) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;
    const auto row = error_log_rows().find(protocol);
    ASSERT_NE(row, error_log_rows().end()) << "no error-reply log row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) return;
    struct Scenario {
        Scenario() { error_log_scenario() = ErrorLogScenario::refused_after; }
        ~Scenario() { error_log_scenario() = ErrorLogScenario::long_spell; }
    } refused_after;
    EXPECT_EQ(row->second.run("refused-" + protocol), Findings{}) << protocol;
}

INSTANTIATE_TEST_SUITE_P(Registry, ErrorReplyLog, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
