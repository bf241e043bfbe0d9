// One table over the driver registry: every registered protocol that talks to a device has a spell
// of one of its error replies (error_reply_support.h), and the spell holds the rule (the device
// asked through it, its addresses without a value meanwhile, the link never shown down, the values
// back after it); or it declares why it has none. A driver added later without a row fails here.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "comms/driver_registry.h"
#include "comms/drivers/error_reply_support.h"
#include "comms/drivers/modbus_driver.h"
#include "peers/modbus_tcp_device.h"
#include "peers/reply_fault_proxy.h"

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
        Silent() { error_reply_peer_silent_spells() = 1000; }
        ~Silent() { error_reply_peer_silent_spells() = 0; }
    } silent;
    const Findings f = row->second.run();
    ASSERT_FALSE(f.empty()) << protocol << ": passed though its device answered nothing in the spell";
    for (const std::string& what : f)
        EXPECT_TRUE(what.rfind(PEER_DID_NOT_ANSWER, 0) == 0 || what.rfind(std::string("(the first run: ") + PEER_DID_NOT_ANSWER, 0) == 0)
            << protocol << ": " << what;
}

// The same with the device silent in the row's first spell alone: run once more, the row holds.
TEST_P(ErrorReplies, ARowWhoseDeviceDidNotAnswerOnceHoldsWhenRunAgain) {
    const std::string protocol = GetParam();
    const auto driver = DriverRegistry::global().create(protocol);
    ASSERT_TRUE(driver) << protocol;
    if (!driver->waits_on_peer()) return;
    const auto row = error_reply_rows().find(protocol);
    ASSERT_NE(row, error_reply_rows().end()) << "no error-reply row for the registered protocol \"" << protocol << "\"";
    if (!row->second.none.empty()) return;
    struct SilentOnce {
        SilentOnce() { error_reply_peer_silent_spells() = 1; }
        ~SilentOnce() { error_reply_peer_silent_spells() = 0; }
    } silent_once;
    EXPECT_EQ(row->second.run(), Findings{}) << protocol;
    EXPECT_EQ(error_reply_peer_silent_spells(), 0) << protocol << ": the row ran no spell with its device silent";
}

// A device whose replies are held back for half a second at one moment: the record at the proxy
// counts the held request from its arrival until its reply went back, and only a finding over a
// span that holds that wait is laid at the device side; one beside it, and one over no span (a
// wrong value), stay the driver's.
TEST(ErrorReplyJudging, ADeviceSilentForAMomentExcusesOnlyWhatFellWithinIt) {
    ModbusTcpDevice peer;
    ReplyFaultProxy proxy(peer.port(), nullptr, ReplyFaultProxy::mbap_frame);
    ModbusDriver driver;
    driver.set_request_timeout_s(2.0);
    ASSERT_TRUE(driver.connect({{"host", "127.0.0.1"}, {"port", proxy.port()}})) << driver.last_error();
    ASSERT_TRUE(driver.read_tag("HR:40001"));
    constexpr double HELD_S = 0.5;
    const double held_from = seconds_now();
    proxy.hold_replies(true);
    std::thread release([&] {
        sleep_s(HELD_S);
        proxy.hold_replies(false);
    });
    EXPECT_TRUE(driver.read_tag("HR:40001"));
    release.join();
    const double held_to = seconds_now();
    sleep_s(0.3);
    ASSERT_TRUE(driver.read_tag("HR:40001"));
    const double after_to = seconds_now();
    driver.disconnect();

    const PeerWait wait = waits_at(proxy);
    EXPECT_GE(wait(held_from, held_to), HELD_S - 0.02);
    EXPECT_LE(wait(held_from, held_to), held_to - held_from + 0.01);
    EXPECT_LT(wait(held_to + 0.05, after_to), PEER_SILENT_S);
    const Findings f = judge({{"within", held_from, held_to}, {"beside", held_to + 0.05, after_to}, {"a wrong value"}}, wait);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].rfind(PEER_DID_NOT_ANSWER, 0), 0u) << f[0];
    EXPECT_NE(f[0].find("(within)"), std::string::npos) << f[0];
    EXPECT_EQ(f[1], "beside");
    EXPECT_EQ(f[2], "a wrong value");
}

INSTANTIATE_TEST_SUITE_P(Registry, ErrorReplies, ::testing::ValuesIn(DriverRegistry::global().protocols()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace velquor::test
