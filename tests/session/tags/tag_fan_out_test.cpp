// The read path: bit extraction, cache, tag servers, Screen Nav Tag, the relevance gate and the
// fixed order of the consumers; and the soft PLC's re-read.
#include <gtest/gtest.h>

#include "comms/drivers/soft_plc_driver.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

// Registers every consumer slot so that its calls join the host's call list.
void record_consumers(RouterRig& rig) {
    const std::pair<TagConsumer, const char*> consumers[] = {
        {TagConsumer::WebViewer, "web"},          {TagConsumer::OpcUaServer, "opcua"},
        {TagConsumer::IoDiagnosis, "io_diag"},    {TagConsumer::TagPanel, "panel"},
        {TagConsumer::DialogAutoOpen, "dialogs"}, {TagConsumer::DataLogging, "logging"},
        {TagConsumer::SqlCells, "sql"},           {TagConsumer::Reports, "reports"},
        {TagConsumer::AlarmBanners, "alarms"},    {TagConsumer::Recipes, "recipes"},
        {TagConsumer::DataTransfers, "transfers"}, {TagConsumer::CameraKeepRunning, "camera"},
        {TagConsumer::DevicePollEnable, "poll_enable"},
    };
    for (const auto& [slot, what] : consumers) {
        const std::string w = what;
        rig.router.set_consumer(slot, [&rig, w](const std::string& n, const Json& v) {
            rig.host.calls.push_back(RecordingHost::line(w, n, v));
        });
    }
}

// Makes the names dispatch-relevant through a subscription pass on a fake main driver.
void make_relevant(RouterRig& rig, const std::vector<std::string>& names) {
    if (!rig.driver) rig.use_fake_driver();
    rig.router.subscribe_tags(names);
    rig.host.calls.clear();
}

TEST(FanOut, RelevantValueReachesEveryConsumerInOrder) {
    RouterRig rig;
    rig.router.opcua_exposed = {"T"};
    record_consumers(rig);
    make_relevant(rig, {"T"});
    rig.router.on_tag_received("T", 7);
    const std::vector<std::string> expected = {
        "cache:T=7",   "web:T=7",     "opcua:T=7",   "screens:T=7",   "io_diag:T=7",    "panel:T=7",
        "dialogs:T=7", "logging:T=7", "sql:T=7",     "reports:T=7",   "alarms:T=7",     "recipes:T=7",
        "transfers:T=7", "camera:T=7", "poll_enable:T=7",
    };
    EXPECT_EQ(rig.host.calls, expected);
    EXPECT_EQ(rig.cache.at("T"), Json(7));
}

TEST(FanOut, ValueNobodyAskedForStopsAfterCacheAndServers) {
    RouterRig rig;
    rig.screen_nav_tag = "Nav";
    rig.router.opcua_exposed = {"Nav"};
    record_consumers(rig);
    rig.router.on_tag_received("Other", 1);
    rig.router.on_tag_received("Nav", 2);
    const std::vector<std::string> expected = {"cache:Other=1", "web:Other=1", "cache:Nav=2", "web:Nav=2",
                                               "opcua:Nav=2", "switch:2"};
    EXPECT_EQ(rig.host.calls, expected);
}

TEST(FanOut, BitTagsShowTheirBitOfTheSourceWord) {
    struct Case {
        Json source_value;
        Json expected;
    };
    // A word without a value (its device gave an error reply, or nothing yet) leaves its bits
    // without one.
    const Case cases[] = {{8, true}, {7, false}, {nullptr, nullptr}, {"abc", false}, {"8", true}, {8.9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_value.dump());
        RouterRig rig;
        rig.tags = Json::array({tag("W", "INT"), bit("W.B3", "W", 3)});
        make_relevant(rig, {"W.B3"});
        rig.router.on_tag_received("W.B3", c.source_value);
        EXPECT_EQ(rig.cache.at("W.B3"), c.expected);
        ASSERT_EQ(rig.host.shown.size(), 1u);
        EXPECT_EQ(rig.host.shown[0].second, c.expected);
    }
}

TEST(FanOut, BitIndexFollowsTheTagList) {
    RouterRig rig;
    rig.tags = Json::array({Json{{"name", "NoIndex"}, {"bit_of_tag", "W"}}, Json{{"name", "NotBit"}, {"bit_index", 1}}});
    rig.router.on_tag_received("NoIndex", 3);  // bit 0 of 3
    rig.router.on_tag_received("NotBit", 3);
    EXPECT_EQ(rig.cache.at("NoIndex"), Json(true));
    EXPECT_EQ(rig.cache.at("NotBit"), Json(3));

    // A record turned into a bit tag in place counts once the router is told.
    rig.tags[1]["bit_of_tag"] = "W";
    rig.router.on_tag_received("NotBit", 3);
    EXPECT_EQ(rig.cache.at("NotBit"), Json(3));
    rig.router.invalidate_bit_index();
    rig.router.on_tag_received("NotBit", 2);
    EXPECT_EQ(rig.cache.at("NotBit"), Json(true));

    // A bit tag added to the list counts from the next value.
    rig.tags.push_back(bit("Late", "W", 1));
    rig.router.on_tag_received("Late", 2);
    EXPECT_EQ(rig.cache.at("Late"), Json(true));
}

TEST(FanOut, ScreenNavTagSwitchesByTheValuesWholeNumber) {
    struct Case {
        Json value;
        std::optional<std::int64_t> screen;
    };
    const Case cases[] = {{3, 3},           {3.9, 3},           {"3", 3},           {"3.9", 3},
                          {true, 1},        {-2.5, -2},         {"x", std::nullopt}, {"", std::nullopt},
                          {nullptr, std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        RouterRig rig;
        rig.screen_nav_tag = "Nav";
        rig.router.on_tag_received("Nav", c.value);
        rig.router.on_tag_received("nav", 5);  // names match exactly
        if (c.screen) {
            EXPECT_EQ(rig.host.screen_switches, std::vector<std::int64_t>{*c.screen});
        } else {
            EXPECT_TRUE(rig.host.screen_switches.empty());
        }
    }
    RouterRig none;
    none.router.on_tag_received("", 3);
    EXPECT_TRUE(none.host.screen_switches.empty());
}

TEST(FanOut, SoftPlcNotificationReReadsTheCurrentValue) {
    RouterRig rig;
    auto plc = std::make_shared<SoftPlcDriver>();
    ASSERT_TRUE(plc->connect(Json::object()));
    rig.driver = plc;
    make_relevant(rig, {"Level"});
    plc->write_tag("Level", 41);
    plc->write_tag("Level", 42);
    rig.router.on_soft_plc_tag_changed("Level", "Level");
    rig.router.on_soft_plc_tag_changed("Level", "Level");
    EXPECT_EQ(rig.host.shown, (std::vector<std::pair<std::string, Json>>{{"Level", 42}, {"Level", 42}}));

    // A notification that outlived its soft PLC is dropped.
    rig.use_fake_driver();
    rig.router.on_soft_plc_tag_changed("Level", "Level");
    rig.driver.reset();
    rig.router.on_soft_plc_tag_changed("Level", "Level");
    EXPECT_EQ(rig.host.shown.size(), 2u);
    plc->disconnect();
}

}  // namespace
}  // namespace velquor::test
