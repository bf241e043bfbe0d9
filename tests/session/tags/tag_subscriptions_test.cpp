// Subscription passes: gathering, relevance, grouping by route, polling of the main driver and the
// devices, and the callbacks' emissions.
#include <gtest/gtest.h>

#include "comms/drivers/soft_plc_driver.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

using Strings = std::vector<std::string>;

// With no driver set, the pass stops before it gathers anything: the host gets no
// invalidate_indexes call, and even the tag the caller named does not become dispatch-relevant.
TEST(TagSubscriptions, NothingHappensWithoutAnyDriver) {
    RouterRig rig;
    rig.router.subscribe_tags({"A"});
    EXPECT_TRUE(rig.host.calls.empty());
    EXPECT_FALSE(rig.router.is_dispatch_relevant("A"));
}

TEST(TagSubscriptions, GathersServicesInOrderAndSubscribesByAddress) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.tags = Json::array({tag("A", "INT", {{"plc_address", "MW0"}}), tag("Mem", "INT", {{"internal", true}}),
                            bit("A.B2", "A", 2)});
    // A repeats a name the caller passes in below, so it must not add a second subscription.
    // PopupDialogs is registered before DataLogs, yet L is expected ahead of Z.
    rig.router.set_source(TagSource::PopupDialogs, [] { return Strings{"Z", "A"}; });
    rig.router.set_source(TagSource::DataLogs, [] { return Strings{"L"}; });
    rig.router.subscribe_tags({"A", "Mem", "System.CurrentUser", "_Always_ON", "_Now", "A.B2"});

    EXPECT_EQ(rig.host.calls, Strings{"invalidate_indexes"});
    for (const char* n : {"A", "Mem", "System.CurrentUser", "A.B2", "L", "Z"}) EXPECT_TRUE(rig.router.is_dispatch_relevant(n)) << n;
    // Internal and system tags are never subscribed.
    EXPECT_EQ(rig.router.subscribed_tags(), (Strings{"A", "A.B2", "L", "Z"}));
    // One address per name: a word and its bit tag give the same address twice.
    EXPECT_EQ(plc->polled_tags(), (Strings{"MW0", "MW0", "L", "Z"}));
    // L and Z have no entry in rig.tags, so they are polled under their own names. All the names
    // gathered in this pass share a single start of the poll loop.
    EXPECT_EQ(plc->start_calls.load(), 1);

    // A value the driver delivers for the word reaches both of its subscribers' emitters.
    plc->stop_polling();
    rig.emitted.clear();
    // 4 is binary 100, so bit 2 is set, yet A.B2 is expected to emit the whole word 4 and not
    // true: the bit is not extracted at this stage.
    plc->notify("MW0", 4);
    std::lock_guard lock(rig.emitted.m);
    EXPECT_EQ(rig.emitted.values, (std::vector<std::pair<std::string, Json>>{{"A", 4}, {"A.B2", 4}}));
}

TEST(TagSubscriptions, RepeatedPassesOnlyRestartPollingWhenAsked) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    rig.router.subscribe_tags({"A"});
    rig.router.subscribe_tags({"A"});  // nothing new, start_poll true
    EXPECT_EQ(plc->start_calls.load(), 2);
    rig.router.subscribe_tags({"A"}, false);
    EXPECT_EQ(plc->start_calls.load(), 2);
    // A new name restarts polling even with start_poll false, because the running loop has to take
    // B into its list.
    rig.router.subscribe_tags({"B"}, false);
    EXPECT_EQ(plc->start_calls.load(), 3);
    EXPECT_EQ(plc->polled_tags(), (Strings{"A", "B"}));

    // Each name is subscribed once per connection; after a disconnect it is new again.
    plc->stop_polling();
    rig.emitted.clear();
    plc->notify("A", 1);
    // Two passes named A, but one notify gives one emission, so the second pass added no further
    // callback.
    EXPECT_EQ(rig.emitted.value_count(), 1u);
    rig.router.clear_subscriptions();
    rig.router.subscribe_tags({"A"}, false);
    plc->stop_polling();
    rig.emitted.clear();
    plc->notify("A", 2);
    // clear_subscriptions makes the router forget its names, while this same driver object keeps
    // the callback it already had. Subscribing A again adds another, so one notify now emits
    // twice.
    EXPECT_EQ(rig.emitted.value_count(), 2u);
}

TEST(TagSubscriptions, InitialReadHoldsTheMainPollLoop) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    // Making the initial-read driver the same object as the main driver is what holds the loop: A
    // is still subscribed, but polling is not started.
    rig.initial_read_driver = rig.driver;
    rig.router.subscribe_tags({"A"});
    EXPECT_TRUE(rig.router.is_subscribed("A"));
    EXPECT_EQ(plc->start_calls.load(), 0);
    rig.initial_read_driver.reset();
    // A was subscribed during the hold and must not be lost; the first pass after it polls A along
    // with B.
    rig.router.subscribe_tags({"B"});
    EXPECT_EQ(plc->polled_tags(), (Strings{"A", "B"}));
}

TEST(TagSubscriptions, SoftPlcCallbacksCarryTheAddress) {
    RouterRig rig;
    auto plc = std::make_shared<SoftPlcDriver>();
    ASSERT_TRUE(plc->connect());
    rig.driver = plc;
    rig.tags = Json::array({tag("Level", "INT", {{"plc_address", "%MW3"}})});
    rig.router.subscribe_tags({"Level"});
    plc->write_tag("%MW3", 5);
    // The predicate takes the lock anew on each try and releases it between tries, so the emitter
    // can get in to add its entry.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(rig.emitted.m);
        return !rig.emitted.soft.empty();
    }));
    std::lock_guard lock(rig.emitted.m);
    EXPECT_EQ(rig.emitted.soft.front(), (std::pair<std::string, std::string>{"Level", "%MW3"}));
    // A soft PLC change is passed on as name and address only, through its own list, never as a
    // value.
    EXPECT_TRUE(rig.emitted.values.empty());
}

TEST(TagSubscriptions, DeviceTagsArePolledOnlyWhileTheDeviceHasADriver) {
    RouterRig rig;
    rig.tags = Json::array({tag("P.Speed", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:40001"}}),
                            tag("P.Temp", "INT", {{"device_id", "dev1"}, {"plc_address", "HR:40002"}})});
    auto plc = rig.use_fake_driver();
    rig.modules = Json::array({Json{{"device_id", "dev1"}, {"name", "Press"}, {"protocol", "modbus_tcp"}}});
    rig.device_io.configure(rig.modules);
    rig.router.subscribe_tags({"P.Speed"});
    // The device is configured but has no driver yet. Its tag is left unsubscribed and does not
    // fall back to the main driver, though that one is present.
    EXPECT_FALSE(rig.router.is_subscribed("P.Speed"));

    auto dev = rig.connect_device();
    rig.router.subscribe_tags({"P.Speed"});
    EXPECT_TRUE(rig.router.is_subscribed("P.Temp"));
    // Polled for the cache, but no screen or service asked for it.
    EXPECT_FALSE(rig.router.is_dispatch_relevant("P.Temp"));
    EXPECT_TRUE(rig.router.is_dispatch_relevant("P.Speed"));
    ASSERT_TRUE(wait_until([&] { return dev->polled_tags().size() == 2; }));
    ASSERT_TRUE(wait_until([&] { return rig.emitted.value_count() >= 2; }));
    std::lock_guard lock(rig.emitted.m);
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with "P.". Either tag may be emitted first.
    EXPECT_EQ(rig.emitted.values.front().first.rfind("P.", 0), 0u);
    EXPECT_TRUE(plc->polled_tags().empty());
}

TEST(TagSubscriptions, MalformedBitChainIsSkippedNotFatal) {
    RouterRig rig;
    auto plc = rig.use_fake_driver();
    // X takes its bit from Y and Y from X, so following the sources never reaches a word with an
    // address.
    rig.tags = Json::array({bit("X", "Y", 0), bit("Y", "X", 0)});
    // A comes after the circular tag, which shows that the pass carries on past X.
    rig.router.subscribe_tags({"X", "A"});
    EXPECT_EQ(rig.router.subscribed_tags(), Strings{"A"});
}

}  // namespace
}  // namespace velquor::test
