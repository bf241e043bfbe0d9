// Simulated I/O devices: when the feed maps are rebuilt, the Connected tag names, and the
// preference's toggle with its indicators.
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "hmi/comms/driver_registry.h"
#include "hmi/tags/sim_io_devices.h"
#include "tag_io_test_support.h"

namespace velquor::test {
namespace {

struct FeedRig {
    Json routines = Json::array({Json{{"routine_id", "r1"}, {"name", "IO_Mapping"}, {"source", "A := B;"},
                                      {"var_bindings", Json::array({1, 2})}},
                                 Json{{"routine_id", "r2"}, {"name", "Main"}, {"source", "x"}}});
    Json tags = Json::array({tag("P.In0", "BOOL", {{"device_id", "d1"}}), tag("INPUTS.In0", "BOOL"),
                             tag("", "BOOL", {{"device_id", "d1"}})});
    Json devices = Json::array({Json{{"device_id", "d1"}, {"name", "Press 1"}}});
    SimulatedDeviceFeeds feeds;
    int builds = 0;
    std::set<std::string> seen_device_tags;

    FeedRig() {
        feeds.provider = [this](const Json&, const std::set<std::string>& device_tags) {
            ++builds;
            seen_device_tags = device_tags;
            FeedSources s;
            s["P.In0"] = FedInput{"INPUTS.In0", [](const Json& v) { return std::optional<Json>(v); }};
            return s;
        };
    }
    const FeedSources& get() { return feeds.sources(routines, tags, devices); }
};

TEST(SimulatedDeviceFeeds, RebuildOnlyWhenACountChanges) {
    FeedRig rig;
    EXPECT_EQ(rig.get().at("P.In0").fed_tag, "INPUTS.In0");
    EXPECT_EQ(rig.seen_device_tags, (std::set<std::string>{"P.In0"}));
    EXPECT_EQ(rig.feeds.connected_tags(), (std::set<std::string>{"Press_1.Connected"}));

    // Same length and bindings: the old maps stand. A routine that feeds nothing does not count.
    rig.routines[0]["source"] = "A := C;";
    rig.routines[1]["source"] = "longer text";
    rig.get();
    EXPECT_EQ(rig.builds, 1);

    const std::function<void(FeedRig&)> changes[] = {
        [](FeedRig& r) { r.routines[0]["source"] = "A := CC;"; },
        [](FeedRig& r) { r.routines[0]["var_bindings"].push_back(3); },
        [](FeedRig& r) { r.tags.push_back(tag("X")); },
        [](FeedRig& r) { r.devices.push_back(Json{{"device_id", "d2"}}); },
        [](FeedRig& r) { r.routines[1]["auto_analog_scale_source"] = "scale"; },
        [](FeedRig& r) { r.feeds.reset(); },
    };
    int expected = 1;
    for (const auto& change : changes) {
        change(rig);
        rig.get();
        EXPECT_EQ(rig.builds, ++expected);
        rig.get();
        EXPECT_EQ(rig.builds, expected);
    }
}

TEST(SimulatedDeviceFeeds, WithoutAProviderNothingIsFed) {
    FeedRig rig;
    rig.feeds.provider = nullptr;
    EXPECT_TRUE(rig.get().empty());
}

TEST(SimulatedDeviceFeeds, ConnectedTagNames) {
    EXPECT_EQ(SimulatedDeviceFeeds::connected_tag(Json{{"device_id", "d"}, {"name", "Line 2 / Press"}}), "Line_2_Press.Connected");
    EXPECT_EQ(SimulatedDeviceFeeds::connected_tag(Json{{"device_id", "d"}, {"name", ""}}), "Device.Connected");
    EXPECT_EQ(SimulatedDeviceFeeds::connected_tag(Json{{"device_id", "d"}, {"name", "!!!"}}), "Device.Connected");
    EXPECT_EQ(SimulatedDeviceFeeds::connected_tag(Json{{"device_id", "Oven3"}}), "Oven3.Connected");
}

using SimIoToggle = IsolatedSettings;

TEST_F(SimIoToggle, SwitchingOnInEditModeDisconnectsDevicesAndShowsIndicators) {
    // A device protocol nothing else in this process uses, over a fake driver.
    DriverRegistry::global().register_driver("ascii_tcp", [] { return std::make_shared<FakeDriver>(); });
    MainWindow w;
    w._device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Scale"}, {"protocol", "ascii_tcp"}}});
    w._device_io->configure(w._device_io_modules);
    ASSERT_TRUE(w._device_io->connect_one("d1").first);
    int pushes = 0;
    w._sync_device_connection_tags_hook = [&] { ++pushes; };
    w._lbl_comms_overlay->setText(QString::fromUtf8("\u25CF Connected"));
    w._device_conn_prev = Json{{"d1", true}};

    w._act_sim_devices->setChecked(true);
    EXPECT_TRUE(w._sim_devices());
    EXPECT_TRUE(QSettings().value("sim_io_devices").toBool());
    EXPECT_FALSE(w._device_io->is_connected("d1"));
    EXPECT_EQ(pushes, 1);
    EXPECT_TRUE(w._device_conn_prev.empty());
    EXPECT_FALSE(w._lbl_sim_io->isHidden());
    EXPECT_EQ(w._lbl_comms_overlay->text(), QString::fromUtf8("\u25CF Connected  \u00B7  \U0001F9EA I/O simulated"));
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("I/O devices SIMULATED: devices count as connected"));

    w._act_sim_devices->setChecked(false);
    EXPECT_TRUE(w._lbl_sim_io->isHidden());
    EXPECT_EQ(w._lbl_comms_overlay->text(), QString::fromUtf8("\u25CF Connected"));
    EXPECT_EQ(w.statusBar()->currentMessage(), "I/O devices: real hardware again (connects in Run mode).");
    EXPECT_EQ(pushes, 2);
}

TEST_F(SimIoToggle, RuntimeModeNeverSimulatesButKeepsThePreference) {
    MainWindow w;
    w._runtime_mode = true;
    w._on_toggle_edit(true);
    int reconnects = 0;
    w._auto_connect_on_startup_hook = [&] { ++reconnects; };
    w._on_toggle_sim_devices(true);
    EXPECT_FALSE(w._sim_devices());
    EXPECT_TRUE(QSettings().value("sim_io_devices").toBool());
    EXPECT_EQ(reconnects, 1);  // the switched-off path, in Run mode
    EXPECT_TRUE(w._lbl_sim_io->isHidden());
    EXPECT_TRUE(w._act_sim_devices->isChecked());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
}

}  // namespace
}  // namespace velquor::test
