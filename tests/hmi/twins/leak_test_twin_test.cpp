// The leak-test twin widget: the verdict of each test cycle, its readings and the pump-down z-tau.
#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "hmi/twins/leak_test_twin.h"
#include "twin_widget_fixture.h"

using namespace velquor;
using namespace velquor::test;

namespace {

// The reading line's label of the workpiece's own leak rate.
const std::string WORKPIECE = "part ";

// Feeds a leak-test twin widget with cycle results and checks its verdict, reading line, z-tau
// line and tag list. Each result is written under "leak" in the host's store and taken by a direct
// call of _pull_latest(), so most tests stay in Edit mode. Every new entry brings a new
// cycle_count or result_seq, which marks it as a new result. Texts are compared exactly, colours
// on the grabbed picture.
struct LeakTestTwinWidgetTest : ::testing::Test {
    TwinHostWindow host;
    LeakTestTwinWidget* twin = nullptr;
    void SetUp() override {
        host.resize(300, 200);
        twin = new LeakTestTwinWidget(&host);
        twin->widget_id = "leak";
        host.show();
    }
    void TearDown() override { twin->set_edit_mode(true); }
};

}  // namespace

TEST_F(LeakTestTwinWidgetTest, AHoldResultWithThePumpDownsCountStillShowsItsVerdict) {
    // Run mode starts before the "leak" entry is written, so the results are taken by the two
    // explicit pulls below.
    twin->set_edit_mode(false);
    // The engine merges the pump-down, then the hold of the same part with the same count.
    host.store["leak"] = Json{{"cycle_count", 3}, {"z_tau", 0.4}, {"result_seq", 5}};
    twin->_pull_latest();
    // No verdict is a state of its own, an empty optional, and must not read as a failed part.
    EXPECT_FALSE(twin->_pass_fail);
    // The update keeps cycle_count 3 and z_tau from the pump-down; only result_seq, going from 5
    // to 6, tells that there is something new to take.
    host.store["leak"].update(Json{{"pass_fail", false}, {"leak_chamber", 2.5e-5}, {"leak_part", 0.000131},
                                   {"result_seq", 6}});
    twin->_pull_latest();
    EXPECT_EQ(twin->_pass_fail, std::optional<bool>(false));
    const QImage img = twin->grab().toImage();
    EXPECT_EQ(img.pixelColor(100, 18), QColor("#e76f51"));
    // Three significant digits switch to an exponent below 1e-4: 0.000131 stays plain while
    // 0.000025 becomes 2.5e-05.
    EXPECT_EQ(twin->_reading_text(), "chamber 2.5e-05 \u00B7 " + WORKPIECE + "0.000131");
}

TEST_F(LeakTestTwinWidgetTest, TheReadingLineWritesEachPresentRateWithThreeSignificantDigits) {
    const struct {
        Json entry;
        std::string text;
    } cases[] = {
        {Json{{"cycle_count", 4}, {"z_tau", 1.0}}, "cycle 4 \u2014 no calibration yet"},
        {Json{{"cycle_count", 5}, {"leak_chamber", 2.5e-5}}, "chamber 2.5e-05"},
        {Json{{"cycle_count", 6}, {"leak_part", 0.000456}}, WORKPIECE + "0.000456"},
        {Json{{"cycle_count", 7}, {"leak_chamber", 1.234e-05}, {"leak_part", 2.0}}, "chamber 1.23e-05 \u00B7 part 2"},
        {Json{{"cycle_count", 8}, {"leak_chamber", 0}}, "chamber 0"},
        {Json{{"cycle_count", 9}, {"leak_chamber", 1234567.0}}, "chamber 1.23e+06"},
        {Json{{"cycle_count", 10}, {"leak_chamber", nullptr}}, "cycle 10 \u2014 no calibration yet"},
    };
    // A null rate counts as absent, just like a missing key, but a rate of 0 is a reading and is
    // shown. The count rises with each case, so no entry passes for the one before it.
    for (const auto& c : cases) {
        host.store["leak"] = c.entry;
        twin->_pull_latest();
        EXPECT_EQ(twin->_reading_text(), c.text) << c.entry.dump();
    }
}

TEST_F(LeakTestTwinWidgetTest, TheZTauLineIsHighlightedFromThreeSigmaUpByItsSignedValue) {
    const struct {
        double z;
        const char* text;
        const char* colour;
    } cases[] = {{3.0, "pump-down z-tau 3.0\u03C3", "#e76f51"},
                 {2.95, "pump-down z-tau 3.0\u03C3", "#6680aa"},
                 {-4.2, "pump-down z-tau -4.2\u03C3", "#6680aa"}};
    int count = 0;
    // The colour is chosen from the unrounded value: 2.95 is written as 3.0 just like the first
    // case, yet it stays below the limit and is not highlighted. -4.2 is far from zero but
    // negative, so it is not highlighted either.
    for (const auto& c : cases) {
        host.store["leak"] = Json{{"cycle_count", ++count}, {"z_tau", c.z}};
        twin->_pull_latest();
        EXPECT_EQ(twin->_z_tau_text(), std::optional<std::string>(c.text));
        // The line's glyphs lie in (2, 106, 196, 14): its darkest pixel has the line's colour.
        const QImage img = twin->grab().toImage();
        // Antialiased glyph edges blend with the background, so the darkest pixel comes closest to
        // the pen's colour; the distance of 12 allows for a glyph that covers no pixel completely.
        QColor darkest("#ffffff");
        for (int y = 106; y < 120; ++y)
            for (int x = 2; x < 198; ++x)
                if (img.pixelColor(x, y).lightness() < darkest.lightness()) darkest = img.pixelColor(x, y);
        EXPECT_LT(colour_distance(darkest, QColor(c.colour)), 12) << c.z;
    }
    // A result without z_tau removes the line instead of leaving the last -4.2 on display.
    host.store["leak"] = Json{{"cycle_count", 99}};
    twin->_pull_latest();
    EXPECT_FALSE(twin->_z_tau_text());
}

TEST_F(LeakTestTwinWidgetTest, TheBadgeReadsTheVerdictInItsColour) {
    const struct {
        Json pass;
        const char* colour;
    } cases[] = {{Json(), "#b0bcd4"}, {true, "#2a9d8f"}, {false, "#e76f51"}};
    int count = 0;
    for (const auto& c : cases) {
        Json entry{{"cycle_count", ++count}, {"leak_chamber", 0.5}};
        // For the null case the key is left out altogether, so the grey badge stands for a missing
        // verdict.
        if (!c.pass.is_null()) entry["pass_fail"] = c.pass;
        host.store["leak"] = entry;
        twin->_pull_latest();
        EXPECT_EQ(pixel(twin, 100, 18), QColor(c.colour));
    }
}

TEST_F(LeakTestTwinWidgetTest, AllTagsListsTheNineInputsAndNoOutput) {
    const char* inputs[] = {"pressure_tag", "evac_tag", "hold_tag", "part_pressure_tag", "cycle_type_tag",
                            "p_ultimate_tag", "baseline_activated_tag", "pumpdown_baseline_activated_tag",
                            "pumpdown_pressure_tag"};
    std::set<std::string> expected;
    for (const char* k : inputs) {
        // The tag name is built from its key, so a missing or extra tag can be recognised in the
        // failure message.
        twin->field(k) = std::string("T_") + k;
        expected.insert(std::string("T_") + k);
    }
    // The outputs get names as well; left empty, they could not show that all_tags() leaves them
    // out.
    for (const char* k : {"pass_fail_out_tag", "tau_out_tag", "leak_chamber_out_tag", "leak_part_out_tag"})
        twin->field(k) = std::string("OUT_") + k;
    EXPECT_EQ(twin->all_tags(), expected);
}
