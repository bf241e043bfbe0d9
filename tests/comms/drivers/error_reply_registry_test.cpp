// One table over the driver registry: every registered protocol that talks to a device has a spell
// of one of its error replies (error_reply_support.h), and the spell holds the rule (the device
// asked through it, its addresses without a value meanwhile, the link never shown down, the values
// back after it); or it declares why it has none. A driver added later without a row fails here.
#include <gtest/gtest.h>

#include <string>

#include "comms/driver_registry.h"
#include "comms/drivers/error_reply_support.h"

namespace velquor::test {
namespace {

class ErrorReplies : public ::testing::TestWithParam<std::string> {};

TEST_P(ErrorReplies, EveryRegisteredProtocolHoldsTheRuleForItsErrorReplies) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    // In-process: no device to answer anything.
    if (!driver->waits_on_peer()) return;
    const auto row = error_reply_rows().find(protocol);
    ASSERT_NE(row, error_reply_rows().end()) << "no error-reply row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) {
        EXPECT_FALSE(row->second.run) << protocol;
        return;
    }
    ASSERT_TRUE(row->second.run) << protocol << ": neither a spell nor a reason it has none";
    EXPECT_EQ(row->second.run(), Findings{}) << protocol << ", " << row->second.reply;
}

// The same spell with the device side answering nothing in it: the driver rightly gives up on it,
// and the row, which records its device's answering, tells that as the device's silence: it fails
// (never passes, though it is run once more), and every finding names the device, none the driver.
TEST_P(ErrorReplies, ARowWhoseDeviceDoesNotAnswerFailsForThatReasonAlone) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;
    const auto row = error_reply_rows().find(protocol);
    ASSERT_NE(row, error_reply_rows().end()) << "no error-reply row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) return;
    struct Silent {
        Silent() { error_reply_peer_silent() = true; }
        ~Silent() { error_reply_peer_silent() = false; }
    } silent;
    const Findings f = row->second.run();
    ASSERT_FALSE(f.empty()) << protocol << ": passed though its device answered nothing in the spell";
    for (const std::string& what : f)
        EXPECT_TRUE(what.rfind(PEER_DID_NOT_ANSWER, 0) == 0 || what.rfind(std::string("(the first run: ") + PEER_DID_NOT_ANSWER, 0) == 0)
            << protocol << ": " << what;
}

INSTANTIATE_TEST_SUITE_P(Registry, ErrorReplies, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
