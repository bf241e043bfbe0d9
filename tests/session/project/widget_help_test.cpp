/*
 * Pins the built-in widget help: the exact text of one entry, the fallback for unknown names, the
 * titles, and the layout that the bodies share. Two tests ask widget_help by name, as a caller
 * would, and two walk the WIDGET_HELP table itself, so both the lookup and the data behind it are
 * covered. The tests share no state and can run in any order. A new widget needs a table entry and
 * a pair at the same position in the title list, and its body has to meet the layout and size
 * limits.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "session/project/help_content.h"

namespace velquor {
namespace {

TEST(WidgetHelp, ToggleSwitchTextIsCarriedExactly) {
    const WidgetHelp h = widget_help("ToggleSwitchWidget");
    EXPECT_EQ(h.title, "Toggle Switch");
    EXPECT_EQ(h.body,
              "An animated on/off slide switch bound to a boolean tag; clicking it in Run mode writes Write Value "
              "(or 0) to Tag, and the knob glides to reflect the new state.\n"
              "\n"
              "- **ON color / OFF color** \u2014 the knob/track blends between these as it slides.\n"
              "- **Write Value** \u2014 the value written for the ON position.");
}

TEST(WidgetHelp, UnknownNamesGetTheGenericText) {
    const std::string generic =
        "No specific help is available yet for this widget type. See the general Help guide (Help \u2192 Help\u2026 "
        "or F1) for the properties every widget shares \u2014 Tag/Min/Max, Font, Rotation, Visibility, and "
        "Authorization \u2014 and the common right-click actions (Copy/Paste/Align/Order/Delete).";
    // "gauge" differs from the key "Gauge" only in case, so the lookup is case-sensitive. An
    // unknown name comes back unchanged as the title, which leaves the caller something to show.
    for (const char* name : {"HMIWidget", "gauge", "", "FutureWidget"}) {
        const WidgetHelp h = widget_help(name);
        EXPECT_EQ(h.title, name);
        EXPECT_EQ(h.body, generic);
    }
}

TEST(WidgetHelp, TitlesAreThePaletteNames) {
    const std::vector<std::pair<const char*, const char*>> titles = {
        {"NumericDisplay", "Numeric Display"},     {"DateTimeEntryWidget", "Date/Time Entry"},
        {"Gauge", "Gauge"},                        {"RulerWidget", "Ruler"},
        {"Indicator", "Indicator"},                {"StaticLabel", "Label"},
        {"TrendChart", "Trend Chart"},             {"DualAxisTrendChart", "Dual-Axis Trend"},
        {"BarChartWidget", "Bar Chart"},           {"XYChartWidget", "X-Y Chart"},
        {"StoredXYChartWidget", "Stored X-Y Chart"}, {"ShapeWidget", "Shape"},
        {"ImageWidget", "Image"},                  {"CameraWidget", "Camera / Video"},
        {"PushButton", "Push Button"},             {"GridView", "Grid View"},
        {"ComboBoxWidget", "Combo Box"},           {"ToggleSwitchWidget", "Toggle Switch"},
        {"SliderWidget", "Slider / Setpoint"},     {"MultiStateLampWidget", "Multi-State Lamp"},
        {"RotarySwitchWidget", "Rotary Switch"},   {"AlarmBannerWidget", "Alarm Banner"},
        {"RecipeWidget", "Recipe"},                {"ReportListWidget", "Report List"},
        {"TankWidget", "Tank / Level"},            {"ValveWidget", "Valve"},
        {"MotorWidget", "Motor / Pump"},           {"PipeWidget", "Pipe / Flow"},
        {"ConveyorWidget", "Conveyor Belt"},       {"PistonWidget", "Piston"},
        {"ScaleWidget", "Scale"},                  {"PIDSymbolWidget", "P&ID Symbol"},
        {"DigitalTwinWidget", "Digital Twin (Pump Health)"}, {"LeakTestTwinWidget", "Leak Test Twin"},
        {"TwinChartsWidget", "Twin Charts"},
    };
    // This has to be an assertion that ends the test, since the loop indexes both lists by the
    // length of one of them.
    ASSERT_EQ(titles.size(), WIDGET_HELP.size());
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // Keys and titles are compared by index, so swapping two table entries fails here even if
        // their texts are right.
        EXPECT_STREQ(WIDGET_HELP[i].key, titles[i].first);
        EXPECT_STREQ(WIDGET_HELP[i].title, titles[i].second);
    }
}

// Every body: a lead paragraph, an empty line, then Markdown bullets that name a setting in bold
// followed by " — " (the report list alone has two plain paragraphs); single line feeds.
TEST(WidgetHelp, BodiesFollowOneLayout) {
    std::size_t total = 0;
    for (const WidgetHelpEntry& e : WIDGET_HELP) {
        const std::string body = e.body;
        total += body.size();
        // Sizes are in bytes, not characters: an em dash takes three bytes in UTF-8.
        EXPECT_GE(body.size(), 250u) << e.key;
        EXPECT_LE(body.size(), 3300u) << e.key;
        EXPECT_EQ(body.find('\r'), std::string::npos) << e.key;
        EXPECT_EQ(body.find("\n\n\n"), std::string::npos) << e.key;
        EXPECT_NE(body.back(), '\n') << e.key;
        const std::size_t first_break = body.find("\n\n");
        ASSERT_NE(first_break, std::string::npos) << e.key;
        const bool has_list = body.find("\n- **") != std::string::npos;
        // The comparison works both ways: a missing list fails for the other widgets, and a list
        // that appears in the report list's body fails too.
        EXPECT_EQ(has_list, std::string(e.key) != "ReportListWidget") << e.key;
        // pos stands on the line feed before a bullet. The next search starts one past it, so the
        // line feed that ends this bullet can still introduce the following one.
        for (std::size_t pos = body.find("\n- "); pos != std::string::npos; pos = body.find("\n- ", pos + 1)) {
            const std::size_t end = body.find('\n', pos + 1);
            // With pos 10 and end 50 this takes 39 characters, 11 to 49, without either line feed.
            // The last bullet has no line feed after it and runs to the end of the body.
            const std::string line = body.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
            // rfind limited to position 0 can match only at the start, which makes it a prefix
            // test.
            EXPECT_EQ(line.rfind("- **", 0), 0u) << e.key << ": " << line;
            EXPECT_NE(line.find("** \u2014 "), std::string::npos) << e.key << ": " << line;
        }
    }
    EXPECT_GT(total, 15000u);
}

}  // namespace
}  // namespace velquor
