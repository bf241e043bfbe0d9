// The System Data values: clock fields, flashers, and the window's tick pushing what changed.
#include <QAction>
#include <QTimer>
#include <gtest/gtest.h>

#include <set>

#include "../main_window/main_window_test_support.h"
#include "core/datetime_value.h"
#include "comms/device_io_manager.h"
#include "session/access/security.h"
#include "session/tags/system_data.h"

namespace velquor::test {
namespace {

TEST(SystemDataValues, ClockFieldsOfOneLocalSecond) {
    datetime_value::CalendarDateTime dt;
    dt.year = 2026;
    dt.month = 7;
    dt.day = 26;
    dt.hour = 20;
    dt.minute = 25;
    dt.second = 1;
    const std::int64_t ms = datetime_value::from_datetime(dt);
    // The extra 789 ms must not round the second up: _Sec stays 1, and _Now comes back as the
    // whole-second ms.
    const Json f = compute_clock_fields(ms + 789);
    EXPECT_EQ(f["_Year"], 26);
    EXPECT_EQ(f["_Month"], 7);
    EXPECT_EQ(f["_Day"], 26);
    EXPECT_EQ(f["_Hour"], 20);
    EXPECT_EQ(f["_Min"], 25);
    EXPECT_EQ(f["_Sec"], 1);
    EXPECT_EQ(f["_Date_Time_Str"], "26/07/2026_20:25:01");
    EXPECT_EQ(f["_Now"], ms) << "the fraction of the second is dropped";
    std::vector<std::string> order;
    for (auto& [k, v] : f.items()) order.push_back(k);
    // Order is part of the contract here, so Json has to keep insertion order; sorted keys would
    // put _Date_Time_Str first.
    EXPECT_EQ(order, (std::vector<std::string>{"_Year", "_Month", "_Day", "_Hour", "_Min", "_Sec", "_Date_Time_Str", "_Now"}));

    dt.year = 2100;
    dt.month = 1;
    dt.day = 1;
    // The year is reduced modulo 100: 2026 gives 26, while 2100 wraps to 0.
    EXPECT_EQ(compute_clock_fields(datetime_value::from_datetime(dt))["_Year"], 0);
    // Before 1970 the division must floor, not truncate.
    EXPECT_EQ(compute_clock_fields(-1000)["_Date_Time_Str"], "31/12/1969_23:59:59");
}

TEST(SystemDataValues, FlashersSwitchWithTheWholeSecondsOfTheWallClock) {
    // 1000 s is a whole number of periods for the flashers, even the slow ones (1000 x 0.625 =
    // 625), so they all start their on half together. The fixture's wall clock starts here for the
    // same reason.
    const Json at_1000 = compute_flashers(1000.0);
    for (auto& [k, v] : at_1000.items()) EXPECT_EQ(v, true) << k;
    EXPECT_EQ(at_1000.size(), 8u);
    struct Case {
        double t;
        const char* name;
        bool on;
    };
    // The expected states follow the fractional part of t x frequency: on below 0.5, off from 0.5
    // up. 1000.6 x 2 = 2001.2 leaves 0.2, so on; 1001.2 x 0.5 = 500.6 leaves 0.6, so off. 1000.05
    // x 10 = 10000.5 sits right on the edge and counts as off.
    for (const Case& c : {Case{1000.3, "_1Hz_Flasher", true}, Case{1000.3, "_2Hz_Flasher", false},
                          Case{1000.6, "_1Hz_Flasher", false}, Case{1000.6, "_2Hz_Flasher", true},
                          Case{1001.2, "_0.5Hz_Flasher", false}, Case{1001.2, "_1Hz_Flasher", true},
                          Case{1000.05, "_10Hz_Flasher", false}, Case{1000.25, "_2.5Hz_Flasher", false}}) {
        EXPECT_EQ(compute_flashers(c.t)[c.name], c.on) << c.name << " at " << c.t;
    }
}

TEST(SystemDataTags, TheRecordsTheTickAndThePickersShare) {
    const Json& records = system_data_tags();
    // 8 clock fields, 8 flashers and 7 others. This is an ASSERT because the fixed indexes below
    // need the full list.
    ASSERT_EQ(records.size(), 23u);
    for (const Json& r : records) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : r.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "data_type", "plc_address", "array_dim", "description"}));
        EXPECT_EQ(r["plc_address"], "");
        EXPECT_EQ(r["array_dim"], 1);
    }
    EXPECT_EQ(records[0]["name"], "_Year");
    EXPECT_EQ(records[0]["data_type"], "SINT") << "two digits fit a SINT";
    EXPECT_EQ(records[7]["data_type"], "DATE_TIME");
    EXPECT_EQ(records[14]["name"], "_Shutdown_Device");
    EXPECT_EQ(records[17]["description"], "Free-running 2.5 Hz, 50% duty square wave. Read-only, auto-maintained.");
    EXPECT_EQ(records[20]["description"], "Free-running 1 Hz, 50% duty square wave. Read-only, auto-maintained.");
    EXPECT_EQ(records[21]["name"], "_0.625Hz_Flasher");

    // The operator tags come first; every name is known to the routing.
    const Json& all = system_tags();
    // The two operator tags plus the 23 records, which is why records[0] turns up at index 2.
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all[0]["name"], "System.CurrentUser");
    EXPECT_EQ(all[1]["data_type"], "String");
    EXPECT_EQ(all[2], records[0]);
    EXPECT_EQ(system_tag_names().size(), 25u);

    // Every value the tick computes has its record, and the flashers are the records' flashers.
    std::set<std::string> names;
    for (const Json& r : records) names.insert(r["name"].get<std::string>());
    // Only the keys matter here, so any time will do. The check runs one way: a record without a
    // computed value is caught by the 22-value count in the tick test.
    const Json clock = compute_clock_fields(0);
    const Json flashers = compute_flashers(0.0);
    for (const auto& [k, v] : clock.items()) EXPECT_TRUE(names.count(k)) << k;
    for (const auto& [k, v] : flashers.items()) EXPECT_TRUE(names.count(k)) << k;
}

// Gives each test a real window whose ticks are fired by hand against clocks the test controls.
struct SystemDataTick : IsolatedSettings {
    std::unique_ptr<MainWindow> w;
    double wall = 1000.0;

    void SetUp() override {
        IsolatedSettings::SetUp();
        w = std::make_unique<MainWindow>();
        // A timer tick landing between two manual ones would use up a change, or the single tick
        // of _First_Scan_Bit, before the test looks.
        w->_scan.system_data_timer->stop();
        // Frozen, so the clock fields never change between ticks and cannot add to the push
        // counts.
        w->_scan.system_clock_ms = [] { return std::int64_t(1'785'000'000'000); };
        // Reads the member on every call, so a test moves time just by assigning wall.
        w->_scan.system_wall_s = [this] { return wall; };
        // What the tick pushes through the read path shows in the tag-value cache.
        w->_tag_value_cache.clear();
    }
    // at() throws for a missing tag, so after a cache clear this also proves that the tag was
    // pushed again.
    Json cached(const std::string& n) const { return w->_tag_value_cache.at(n); }
};

TEST_F(SystemDataTick, FirstTickPushesEverythingThenOnlyWhatChanged) {
    w->_scan.on_system_data_tick();
    // With nothing remembered yet, every value counts as changed: 23 records less
    // _Shutdown_Device.
    EXPECT_EQ(w->_scan.sys_prev_values.size(), 22u);
    // Everything but the one writable tag, which no tick drives.
    for (const Json& r : system_data_tags())
        EXPECT_EQ(w->_scan.sys_prev_values.count(r["name"].get<std::string>()), r["name"] == "_Shutdown_Device" ? 0u : 1u)
            << r["name"];
    EXPECT_EQ(cached("_Running"), false);
    EXPECT_EQ(cached("_First_Scan_Bit"), false);
    EXPECT_EQ(cached("_Always_ON"), true);
    EXPECT_EQ(cached("_Device_Disconnected"), false);

    // Only the faster flashers move in 0.05 s.
    w->_tag_value_cache.clear();
    // The 10 Hz flasher reaches phase 0.5 and goes off; 2.5 Hz is only at 0.125 and stays on, as
    // do the slower ones.
    wall = 1000.05;
    w->_scan.on_system_data_tick();
    EXPECT_EQ(w->_tag_value_cache.size(), 1u);
    EXPECT_EQ(cached("_10Hz_Flasher"), false);

    // The user tags clear the memory so the next tick pushes every value again.
    w->_scan.push_system_tags();
    EXPECT_EQ(cached("System.CurrentUser"), "");
    EXPECT_EQ(cached("System.CurrentUserGroup"), "");
    // Drops the two user tags just pushed, so the count below holds the tick's own 22 values. Wall
    // time has not moved, so only the cleared memory can explain them.
    w->_tag_value_cache.clear();
    w->_scan.on_system_data_tick();
    EXPECT_EQ(w->_tag_value_cache.size(), 22u);
}

TEST_F(SystemDataTick, FirstScanBitIsTrueForOneTickAfterRunEntry) {
    w->_scan.on_system_data_tick();
    // Checked means running, whatever the action's name suggests: _Running follows it both ways in
    // this test.
    w->_shell.act_edit->setChecked(true);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_First_Scan_Bit"), true);
    EXPECT_EQ(cached("_Running"), true);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_First_Scan_Bit"), false);
    w->_shell.act_edit->setChecked(false);
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Running"), false);
}

TEST_F(SystemDataTick, DeviceDisconnectedIgnoresDisabledDevices) {
    w->_project.device_io_modules = Json::array({Json{{"device_id", "d1"}, {"name", "Off"}, {"protocol", "modbus_tcp"}, {"enabled", false}}});
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Device_Disconnected"), false);
    // No "enabled" key: a device counts as enabled unless it says otherwise. The tick reads the
    // module list itself, so no reload call is needed.
    w->_project.device_io_modules.push_back(Json{{"device_id", "d2"}, {"name", "On"}, {"protocol", "modbus_tcp"}});
    w->_scan.on_system_data_tick();
    EXPECT_EQ(cached("_Device_Disconnected"), true) << "an enabled device without a driver";
}

TEST_F(SystemDataTick, LoggedInOperatorReachesTheUserTags) {
    set_current_session("op", "Operators");
    // The tick does not carry the user tags, so a session change reaches them through this call.
    w->_scan.push_system_tags();
    EXPECT_EQ(cached("System.CurrentUser"), "op");
    EXPECT_EQ(cached("System.CurrentUserGroup"), "Operators");
    // The session outlives the fixture; left set, it would show up in the user tags of other
    // tests.
    clear_current_session();
}

}  // namespace
}  // namespace velquor::test
