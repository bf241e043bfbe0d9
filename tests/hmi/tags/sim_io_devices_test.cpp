// Simulated I/O devices: when the feed maps are rebuilt, the Connected tag names, and the
// preference's toggle with its indicators.
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <gtest/gtest.h>

#include "../main_window/main_window_test_support.h"
#include "comms/driver_registry.h"
#include "session/tags/sim_io_devices.h"
#include "session/tags/tag_io_test_support.h"

namespace velquor::test {
namespace {

// Holds the inputs of SimulatedDeviceFeeds::sources as plain members, so a test can change one of
// them and ask again through get(). The provider is replaced by one that counts its calls and
// keeps the device tags it was handed, which tells a rebuilt map from a reused one. The tests
// after it cover the Connected tag names and the window's toggle, from the stored preference to
// the values a scan reads.
struct FeedRig {
    Json routines = Json::array({Json{{"routine_id", "r1"}, {"name", "IO_Mapping"}, {"source", "A := B;"},
                                      {"var_bindings", Json::array({1, 2})}},
                                 Json{{"routine_id", "r2"}, {"name", "Main"}, {"source", "x"}}});
    // Only the first entry qualifies as a device tag: the second has no device_id and the third
    // has no name.
    Json tags = Json::array({tag("P.In0", "BOOL", {{"device_id", "d1"}}), tag("INPUTS.In0", "BOOL"),
                             tag("", "BOOL", {{"device_id", "d1"}})});
    Json devices = Json::array({Json{{"device_id", "d1"}, {"name", "Press 1"}}});
    SimulatedDeviceFeeds feeds;
    int builds = 0;
    std::set<std::string> seen_device_tags;

    FeedRig() {
        // The lambda keeps the rig's address, so a rig must stay where it was built; a copy would
        // go on counting in the original.
        feeds.provider = [this](const Json&, const std::set<std::string>& device_tags) {
            ++builds;
            seen_device_tags = device_tags;
            FeedSources s;
            s["P.In0"] = FedInput{"INPUTS.In0", {}};
            return s;
        };
    }
    const FeedSources& get() { return feeds.sources(routines, tags, devices); }
};

TEST(SimulatedDeviceFeeds, RebuildOnlyWhenACountChanges) {
    FeedRig rig;
    EXPECT_EQ(rig.get().at("P.In0").fed_tag, "INPUTS.In0");
    // The provider gets the named device tag alone, without the empty name.
    EXPECT_EQ(rig.seen_device_tags, (std::set<std::string>{"P.In0"}));
    EXPECT_EQ(rig.feeds.connected_tags(), (std::set<std::string>{"Press_1.Connected"}));

    // Same length and bindings: the old maps stand. A routine that feeds nothing does not count.
    rig.routines[0]["source"] = "A := C;";
    // Main is neither IO_Mapping nor marked with a scale source, so even a change of its length is
    // ignored.
    rig.routines[1]["source"] = "longer text";
    rig.get();
    EXPECT_EQ(rig.builds, 1);

    // Each entry changes one thing the feeds watch. "A := CC;" has 8 characters where "A := C;"
    // and the first "A := B;" have 7, so the length differs this time. Main starts to count once
    // it carries a scale source. reset() forces a rebuild although no input changed.
    const std::function<void(FeedRig&)> changes[] = {
        [](FeedRig& r) { r.routines[0]["source"] = "A := CC;"; },
        [](FeedRig& r) { r.routines[0]["var_bindings"].push_back(3); },
        [](FeedRig& r) { r.tags.push_back(tag("X")); },
        [](FeedRig& r) { r.devices.push_back(Json{{"device_id", "d2"}}); },
        [](FeedRig& r) { r.routines[1]["auto_analog_scale_source"] = "scale"; },
        [](FeedRig& r) { r.feeds.reset(); },
    };
    int expected = 1;
    // The changes add up on the same rig. Each must cause exactly one build, and the second get()
    // shows that the new state was remembered; after six changes the count is 7.
    for (const auto& change : changes) {
        change(rig);
        rig.get();
        EXPECT_EQ(rig.builds, ++expected);
        rig.get();
        EXPECT_EQ(rig.builds, expected);
    }
}

// A missing provider is a valid state and gives an empty map.
TEST(SimulatedDeviceFeeds, WithoutAProviderNothingIsFed) {
    FeedRig rig;
    rig.feeds.provider = nullptr;
    EXPECT_TRUE(rig.get().empty());
}

TEST(SimulatedDeviceFeeds, ConnectedTagNames) {
    // The three characters " / " shrink to one underscore. A name that is empty or leaves nothing
    // usable becomes "Device", even with a device_id present; the id stands in only when there is
    // no name key at all, as with Oven3.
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
    w._project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Scale"}, {"protocol", "ascii_tcp"}}});
    w._device_io->configure(w._project.device_io_modules);
    // The device has to be connected first, or the later check that it is disconnected would prove
    // nothing.
    ASSERT_TRUE(w._device_io->connect_one("d1").first);
    int pushes = 0;
    w._sync_device_connection_tags_hook = [&] { ++pushes; };
    w._shell.lbl_comms_overlay->setText(QString::fromUtf8("\u25CF Connected"));
    // A remembered state is planted here so that the toggle can be seen to clear it.
    w._devices.conn_prev = Json{{"d1", true}};

    w._shell.act_sim_devices->setChecked(true);
    EXPECT_TRUE(w._sim_devices());
    // The choice is written to the settings as well as applied to the window.
    EXPECT_TRUE(QSettings().value("sim_io_devices").toBool());
    EXPECT_FALSE(w._device_io->is_connected("d1"));
    EXPECT_EQ(pushes, 1);
    EXPECT_TRUE(w._devices.conn_prev.empty());
    EXPECT_FALSE(w._shell.lbl_sim_io->isHidden());
    // The simulation note is appended to the text already there. Switching off must give back
    // exactly that text, without a leftover separator.
    EXPECT_EQ(w._shell.lbl_comms_overlay->text(), QString::fromUtf8("\u25CF Connected  \u00B7  \U0001F9EA I/O simulated"));
    EXPECT_TRUE(w.statusBar()->currentMessage().startsWith("I/O devices SIMULATED: devices count as connected"));

    w._shell.act_sim_devices->setChecked(false);
    EXPECT_TRUE(w._shell.lbl_sim_io->isHidden());
    EXPECT_EQ(w._shell.lbl_comms_overlay->text(), QString::fromUtf8("\u25CF Connected"));
    EXPECT_EQ(w.statusBar()->currentMessage(), "I/O devices: real hardware again (connects in Run mode).");
    // One push for each direction of the toggle.
    EXPECT_EQ(pushes, 2);
}

TEST_F(SimIoToggle, RuntimeModeNeverSimulatesButKeepsThePreference) {
    MainWindow w;
    w._runtime_mode = true;
    // In this handler true means Run mode, not Edit mode.
    w._on_toggle_edit(true);
    int reconnects = 0;
    // Set only after Run mode was entered, so the count covers the toggle alone.
    w._exchange.auto_connect_on_startup_hook = [&] { ++reconnects; };
    w._on_toggle_sim_devices(true);
    // The stored preference and the effective state differ on purpose: the setting and the menu
    // action stay on, while the window goes on with real devices.
    EXPECT_FALSE(w._sim_devices());
    EXPECT_TRUE(QSettings().value("sim_io_devices").toBool());
    EXPECT_EQ(reconnects, 1);  // the switched-off path, in Run mode
    EXPECT_TRUE(w._shell.lbl_sim_io->isHidden());
    EXPECT_TRUE(w._shell.act_sim_devices->isChecked());
    EXPECT_TRUE(w.statusBar()->currentMessage().isEmpty());
}

// The operator's value is set at the far end of the chain, and the device input must report the
// raw value that would produce it. The chain is Dev.AI0, copied to AI_RAW.X, scaled to
// INPUTS_ANALOG.X.
TEST_F(SimIoToggle, RunModeDeviceInputReportsTheScaledInputItFeeds) {
    MainWindow w;
    w._project.tags = Json::array({tag("Dev.AI0", "INT", {{"device_id", "d1"}}),
                                     tag("AI_RAW.X", "INT", {{"internal", true}}),
                                     tag("INPUTS_ANALOG.X", "REAL", {{"internal", true}})});
    w._project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Dev"}, {"protocol", "ascii_tcp"}}});
    Json scaling = Json{{"routine_id", 3}, {"name", "Auto_Analog_Scaling"}, {"is_main", false}, {"enabled", true},
                        {"source", "VAR_IN_OUT\n    AI_RAW__X : INT;\n    INPUTS_ANALOG__X : REAL;\nEND_VAR\n"
                                   "INPUTS_ANALOG__X := (AI_RAW__X - 0.0) / (27648.0 - 0.0) * (100.0 - 0.0) + 0.0;\n"},
                        {"var_bindings", Json{{"AI_RAW__X", "AI_RAW.X"}, {"INPUTS_ANALOG__X", "INPUTS_ANALOG.X"}}}};
    // The same range as in the source text, given as data: raw 0 to 27648 stands for 0 to 100.
    scaling["auto_analog_scale_source"] =
        Json{{"inputs", Json::array({Json{{"raw_tag", "AI_RAW.X"}, {"scaled_tag", "INPUTS_ANALOG.X"}, {"raw_min", 0},
                                          {"raw_max", 27648}, {"eu_min", 0}, {"eu_max", 100}}})}};
    // Main calls IO_Mapping before the scaling, so a device value passes through both steps in one
    // scan.
    w._project.logic_routines = Json::array(
        {Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"enabled", true},
              {"source", "CALL IO_Mapping;\nCALL Auto_Analog_Scaling;\n"}},
         Json{{"routine_id", 2}, {"name", "IO_Mapping"}, {"is_main", false}, {"enabled", true},
              {"source", "VAR_IN_OUT\n    Dev__AI0 : INT;\n    AI_RAW__X : INT;\nEND_VAR\n"
                         "AI_RAW__X := Dev__AI0;   // Dev.AI0 -> AI_RAW.X (Process Input) [Dev]\n"},
              {"var_bindings", Json{{"Dev__AI0", "Dev.AI0"}, {"AI_RAW__X", "AI_RAW.X"}}}},
         scaling});
    w._on_toggle_sim_devices(true);
    w._on_toggle_edit(true);
    ASSERT_TRUE(w.run_mode_active());
    w._set_cached_tag_value("INPUTS_ANALOG.X", 50);

    // Two links back from the device: the raw tag's scaling undone, then the IO_Mapping copy.
    EXPECT_EQ(w._scan.read_tag("Dev.AI0"), Json(13824));
    EXPECT_EQ(w._scan.read_tag("AI_RAW.X"), Json(13824));
    EXPECT_EQ(w._scan.read_tag("INPUTS_ANALOG.X"), Json(50));
    // This tag is not in the list above; its name comes from the device's name.
    EXPECT_EQ(w._scan.read_tag("Dev.Connected"), Json(true));
    // The scans compute forwards what the reads undid: 13824 / 27648 * 100 is 50 again, so writing
    // the result does not shift the operator's value, even over several scans.
    for (int i = 0; i < 3; ++i) w._scan.on_tick();
    // The scans copied the reported value through: the routines' variables hold it.
    const Json snap = std::get<0>(w._scan.current_snapshot());
    EXPECT_EQ(snap.value("AI_RAW__X", Json()), Json(13824)) << snap.dump();
    EXPECT_EQ(snap.value("INPUTS_ANALOG__X", Json()), Json(50.0)) << snap.dump();
    EXPECT_EQ(w._tag_value_cache.at("INPUTS_ANALOG.X").get<double>(), 50.0) << "the operator's value stands";

    // The device's own value again once the simulation is off.
    w._sim_devices_pref = false;
    // The device never delivered a value of its own, so there is only null to report.
    EXPECT_TRUE(w._scan.read_tag("Dev.AI0").is_null());
    w._on_toggle_edit(false);
}

}  // namespace
}  // namespace velquor::test
