// The pump-health twin widget: what it takes from its result and how it paints it.
#include <gtest/gtest.h>

#include <QApplication>

#include "core/py_format.h"
#include "hmi/twins/digital_twin.h"
#include "hmi/widgets/chart_test_support.h"
#include "twin_widget_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// Drives the pump twin widget from a host window whose JSON store plays the part of the result
// source. The fixture makes one widget under the id "pump"; a test writes an entry at
// host.store["pump"] and the widget takes it when it leaves Edit mode or when _pull_latest() is
// called. What it took is then checked as members, as status text and as pixels of the grabbed
// picture. The colour test sets the members directly and needs no pull.
struct DigitalTwinWidgetTest : ::testing::Test {
    TwinHostWindow host;
    DigitalTwinWidget* twin = nullptr;
    void SetUp() override {
        host.resize(300, 200);
        twin = new DigitalTwinWidget(&host);
        twin->widget_id = "pump";
        host.show();
    }
    // Going back to Edit mode stops the refresh timer while the host is still alive.
    void TearDown() override { twin->set_edit_mode(true); }
};

}  // namespace

TEST_F(DigitalTwinWidgetTest, AnAlarmPaintsTheRingInTheAlarmColourAndASecondPullDoesNotRepaint) {
    ASSERT_EQ(twin->size(), QSize(200, 140));
    host.store["pump"] = Json{{"cycle_count", 12}, {"fused_z", 3.0}, {"alarm", true}};
    ASSERT_TRUE(show_window(host));
    EXPECT_GE(paints_from(twin, [&] { twin->set_edit_mode(false); }), 1);
    // The disc is centred on (100, 46) with a radius of 28, so (100, 18) is the top of its ring.
    EXPECT_EQ(pixel(twin, 100, 18), QColor("#e76f51"));
    EXPECT_EQ(twin->_status_text(), "ALARM \u2014 fused index");

    // The store has not changed since the first pull, so neither a second pull nor an arriving tag
    // value may cause a paint; the count must be exactly 0.
    EXPECT_EQ(paints_from(twin, [&] {
                  twin->_pull_latest();
                  twin->receive_tag("P", 3.5);
              }),
              0);

    // Same count, new merge: taken.
    host.store["pump"]["result_seq"] = 8;
    host.store["pump"]["fused_z"] = 1.0;
    host.store["pump"]["alarm"] = false;
    EXPECT_GE(paints_from(twin, [&] { twin->_pull_latest(); }), 1);
    EXPECT_EQ(pixel(twin, 100, 18), QColor("#2a9d8f"));
}

TEST_F(DigitalTwinWidgetTest, TheStatusColourFollowsTheIndexAgainstTheAlarmLevel) {
    const struct {
        std::optional<double> z;
        const char* colour;
    } cases[] = {{std::nullopt, "#b0bcd4"}, {1.2, "#2a9d8f"}, {1.25, "#e9c46a"}, {2.5, "#e76f51"}, {-3.0, "#2a9d8f"}};
    // The cases mark the limits for the default level of 2.5: the warning starts at half of it
    // (1.25, while 1.2 is still normal) and the alarm at 2.5 itself. The index counts with its
    // sign, so -3.0 is normal, and an absent index is grey.
    for (const auto& c : cases) {
        twin->_fused_z = c.z;
        twin->_alarm = true;  // the colour ignores the flag
        EXPECT_EQ(twin->_status_color(), QColor(c.colour)) << (c.z ? *c.z : -99);
    }
    // With the level at 4 the warning starts at 2.0, so this index lies exactly on the limit and
    // belongs to the warning.
    twin->field("alarm_sigma") = 4;
    twin->_fused_z = 2.0;
    EXPECT_EQ(twin->_status_color(), QColor("#e9c46a"));
}

TEST_F(DigitalTwinWidgetTest, TheStatusTextPrefersBuildingThenAlarmThenForecast) {
    const Json none = Json::object();
    const struct {
        Json entry;
        const char* text;
    } cases[] = {
        {Json{{"cycle_count", 7}, {"alarm", true}, {"forecast_cycles", 3.0}}, "cycle 7 \u2014 building baseline"},
        {Json{{"cycle_count", 8}, {"fused_z", 3.0}, {"alarm", true}, {"flagged_signals", {"Tau", "Current"}},
              {"diagnosis", "worn vanes"}, {"forecast_cycles", 3.0}},
         "ALARM \u2014 Tau, Current\n(worn vanes)"},
        {Json{{"cycle_count", 9}, {"fused_z", 3.0}, {"alarm", true}, {"diagnosis", ""}}, "ALARM \u2014 fused index"},
        {Json{{"cycle_count", 10}, {"fused_z", 1.0}, {"forecast_cycles", 12.6}}, "~13 cycles to service"},
        {Json{{"cycle_count", 11}, {"fused_z", 1.0}, {"forecast_cycles", 12.5}}, "~12 cycles to service"},
        {Json{{"cycle_count", 12}, {"fused_z", 1.0}}, "no adverse trend"},
        {none, "cycle 0 \u2014 building baseline"},
    };
    // Each entry with a count has a different one, so every pull sees a new result. Without
    // fused_z the baseline text wins even over an alarm. An empty diagnosis adds no second line,
    // and forecasts round half to even: 12.5 gives 12, 12.6 gives 13.
    for (const auto& c : cases) {
        host.store["pump"] = c.entry;
        twin->_pull_latest();
        EXPECT_EQ(twin->_status_text(), c.text) << c.entry.dump();
    }
}

TEST_F(DigitalTwinWidgetTest, TheDiscAndTrendStripSitWhereTheLayoutPutsThem) {
    // An index of 2.0 lies between 1.25 and 2.5, hence the warning colour throughout. The trend's
    // heights fit a scale from 0 at y = 112 to 2.5 at y = 90: 112 - 1.0 / 2.5 * 22 = 103.2.
    host.store["pump"] =
        Json{{"cycle_count", 3}, {"fused_z", 2.0}, {"history", {1.0, 2.0}}, {"alarm", false}};
    twin->_pull_latest();
    const QImage img = twin->grab().toImage();
    // Warning ring at the disc's top and left edges; the light fill inside.
    EXPECT_EQ(img.pixelColor(100, 18), QColor("#e9c46a"));
    EXPECT_EQ(img.pixelColor(72, 46), QColor("#e9c46a"));
    EXPECT_EQ(img.pixelColor(80, 30), QColor("#e9c46a").lighter(170));
    // The strip's frame at (10, 90, 180, 22), and the trend from (10, 103.2) to (190, 94.4).
    const QColor warn("#e9c46a");
    // A one-pixel pen on a whole coordinate covers half of the rows on each side.
    const int frame_top = closest_row(img, 100, 84, 95, QColor("#dce8f0"));
    EXPECT_TRUE(frame_top == 89 || frame_top == 90) << frame_top;
    // Rows 91 to 111 leave out the strip's own frame lines at 90 and 112.
    const int mid = closest_row(img, 100, 91, 111, warn);  // halfway the line is at y = 98.8
    EXPECT_TRUE(mid == 98 || mid == 99) << mid;
    EXPECT_TRUE(std::abs(closest_row(img, 20, 91, 111, warn) - 102) <= 1);  // near the left end: 102.7
}

TEST_F(DigitalTwinWidgetTest, TheDiscTextIsTheIndexWithOneDecimal) {
    const struct {
        double z;
        const char* text;
    } cases[] = {{2.346, "2.3"}, {-0.04, "-0.0"}, {0.25, "0.2"}, {12.0, "12.0"}};
    // 0.25 is an exact tie and goes to the even digit, and a small negative value keeps its sign
    // as "-0.0".
    for (const auto& c : cases) EXPECT_EQ(py_format_value(c.z, ".1f"), c.text);
    // The disc shows what the widget took, not the unrounded value.
    host.store["pump"] = Json{{"cycle_count", 1}, {"fused_z", -0.04}};
    twin->_pull_latest();
    ASSERT_TRUE(twin->_fused_z);
    EXPECT_EQ(*twin->_fused_z, -0.04);
}

TEST_F(DigitalTwinWidgetTest, AllTagsListsTheInputsOnceAndNeverAnOutput) {
    // Unset tag fields add nothing, not even an empty name.
    EXPECT_TRUE(twin->all_tags().empty());
    twin->field("pressure_tag") = "P";
    twin->field("evac_tag") = "Evac";
    // The same tag as the pressure input: the set holds it once.
    twin->field("current_tag") = "P";
    twin->field("current_enabled") = false;
    twin->field("temp_tag") = "T";
    twin->field("tau_out_tag") = "TauOut";
    twin->field("fused_z_out_tag") = "FusedOut";
    twin->tag_name = "Main";
    EXPECT_EQ(twin->all_tags(), (std::set<std::string>{"P", "Evac", "T"}));
}
