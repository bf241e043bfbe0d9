// The canvas assistant's tools on a real canvas with real widgets: zone addressing, the five
// handlers' answers, what they change and what a bad input leaves unchanged.
#include <QSignalSpy>

#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "hmi/ai/ai_assistant_panel.h"
#include "hmi/canvas/canvas.h"
#include "hmi/properties/properties_panel.h"
#include "hmi/qt_text.h"
#include "hmi/widgets/base.h"

using namespace velquor;

namespace {

// Calls the assistant panel's tools by name with JSON input and checks both texts each call hands
// back, then the widgets, the modified signal and undo. Every test starts with its own empty
// canvas and a panel built on it. run() is the way into the tools, and place() uses it to put a
// widget down and then finds that widget by its label. Tests that count signals create their spy
// just before the calls they count, so earlier placements stay out of the number.
struct AiCanvasTools : ::testing::Test {
    std::unique_ptr<Canvas> canvas = std::make_unique<Canvas>();
    std::unique_ptr<AIAssistantPanel> panel;
    void SetUp() override {
        clear_ai_service();
        canvas->resize(1200, 800);
        // Records the empty canvas before a tool runs, which gives the undo in the placing test an
        // empty state to go back to.
        canvas->save_snapshot();
        panel = std::make_unique<AIAssistantPanel>(canvas.get());
    }
    // The panel was handed the canvas as a raw pointer, so it has to go first.
    void TearDown() override {
        panel.reset();
        canvas.reset();
    }
    // The first text is the tool's result, the second the line meant for people, converted from Qt
    // text so that a test can compare both at once as a pair.
    std::pair<std::string, std::string> run(const std::string& name, const Json& inp) {
        auto [result, human] = panel->execute_tool(name, inp);
        return {result, to_std(human)};
    }
    // The tool's answer is dropped, so a refused placement shows only as a null pointer from the
    // lookup. The lookup ignores case: when labels differ only in case, the pointer may belong to
    // an earlier widget.
    HMIWidget* place(const std::string& type, const std::string& zone, const std::string& label) {
        run("place_widget", Json{{"widget_type", type}, {"zone", zone}, {"label", label}});
        return panel->_find_widget(label);
    }
};

TEST_F(AiCanvasTools, ZonesAreReadLikeSpreadsheetCells) {
    // Columns and rows count from zero. Letters are read in base 26 with A as 1, then one is taken
    // off: AA is 26 + 1 - 1 = 26 and az is 26 + 26 - 1 = 51. The row is the number less one, so A0
    // parses to -1 instead of failing. Case, outer blanks and leading zeros make no difference.
    const struct {
        const char* zone;
        long long col, row;
    } good[] = {{"B2", 1, 1}, {"b2", 1, 1}, {" B2 ", 1, 1}, {"B02", 1, 1}, {"AA1", 26, 0}, {"A0", 0, -1}, {"az3", 51, 2}};
    for (const auto& g : good) {
        SCOPED_TRACE(g.zone);
        EXPECT_EQ(ai_assistant::_parse_zone(g.zone), std::make_pair(g.col, g.row));
    }
    for (const char* bad : {"2B", "B", "B-2", "", "B2x", "\u00c42"}) {
        SCOPED_TRACE(bad);
        try {
            ai_assistant::_parse_zone(bad);
            // Reached only if the call returns; without this line an accepted bad zone would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid zone: '") + bad + "'");
        }
    }
    // Two of the assistant's words are translated to widget type names; Gauge comes back as it
    // went in.
    EXPECT_EQ(ai_assistant::type_map("Button"), "PushButton");
    EXPECT_EQ(ai_assistant::type_map("Trend"), "TrendChart");
    EXPECT_EQ(ai_assistant::type_map("Gauge"), "Gauge");
}

TEST_F(AiCanvasTools, PlaceSnapsToTheZoneAndListReportsIt) {
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    // Without a label the widget is called after the requested type, Button. The answer repeats
    // the zone exactly as sent, blank included, which is why two spaces stand before b2 below.
    const auto [result, human] = run("place_widget", Json{{"widget_type", "Button"}, {"zone", " b2"}, {"tag_name", "Motor_Start"}});
    EXPECT_EQ(result, "Placed Button 'Button' at zone  b2");
    EXPECT_EQ(human, "\u2714 Placed Button 'Button' at  b2 (tag: Motor_Start)");
    ASSERT_EQ(canvas->_widgets.size(), 1u);
    HMIWidget* w = canvas->_widgets[0];
    EXPECT_EQ(w->type_name(), "PushButton");
    EXPECT_EQ(w->pos(), QPoint(80, 60));
    // The input named no size, so this is what a button gets by itself.
    EXPECT_EQ(w->size(), QSize(120, 50));
    EXPECT_EQ(w->tag_name, "Motor_Start");
    EXPECT_EQ(modified.count(), 1);
    // The list works from the placed widget, not from the request: the zone reads B2 although "
    // b2" was sent, and the type is PushButton although Button was asked for.
    EXPECT_EQ(run("list_widgets", Json::object()),
              std::make_pair(std::string("  Button (PushButton) @ B2, tag=Motor_Start"),
                             std::string("Widget list:\n  Button (PushButton) @ B2, tag=Motor_Start")));
    // Takes the button off the canvas again, so w must not be used from here on.
    canvas->undo();
    EXPECT_TRUE(canvas->_widgets.empty());
    EXPECT_EQ(run("list_widgets", Json::object()), std::make_pair(std::string("No widgets on canvas"), std::string("Canvas is empty.")));

    // Row 0 lands below the column header; explicit sizes are applied before the widget is added.
    run("place_widget", Json{{"widget_type", "Gauge"}, {"zone", "A0"}, {"width", 150}, {"height", "40"}});
    run("place_widget", Json{{"widget_type", "Label"}, {"zone", "C3"}, {"width", 0}, {"label", "Title"}});
    ASSERT_EQ(canvas->_widgets.size(), 2u);
    // A0 parses to row -1 and is still accepted, unlike V1 and A18 in the next test, which lie
    // past the far edges of the grid.
    EXPECT_EQ(canvas->_widgets[0]->pos(), QPoint(40, 30));
    // The width came as a number and the height as the text "40"; both forms are taken.
    EXPECT_EQ(canvas->_widgets[0]->size(), QSize(150, 40));
    EXPECT_EQ(canvas->_widgets[1]->type_name(), "StaticLabel");
    // A width of 0 is neither refused nor applied: the label is 120 wide. A negative size is
    // refused, as the next test shows.
    EXPECT_EQ(canvas->_widgets[1]->width(), 120);
}

TEST_F(AiCanvasTools, BadPlaceInputLeavesTheCanvasUnchanged) {
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    // The first case has a bad type and a bad zone, and the answer names the type, so the type is
    // checked first. V1 is column 21 where U, the last, is 20; A18 is row 17 where the last is 16.
    // The size cases leave out the zone, and the complaint is still about the size, so a missing
    // zone is no error.
    const struct {
        Json input;
        const char* result;
        // Null where only the result is compared.
        const char* human;
    } cases[] = {
        {Json{{"widget_type", "Slider"}, {"zone", "B-2"}}, "Unknown widget type: Slider", "\u26a0 Unknown type: Slider"},
        {Json{{"zone", "B2"}}, "Error: 'widget_type'", "\u26a0 place_widget failed: 'widget_type'"},
        {Json{{"widget_type", 3}}, "Error: 'widget_type' is not a text", "\u26a0 place_widget failed: 'widget_type' is not a text"},
        {Json{{"widget_type", "Gauge"}, {"zone", "B-2"}}, "Error: Invalid zone: 'B-2'", "\u26a0 place_widget failed: Invalid zone: 'B-2'"},
        {Json{{"widget_type", "Gauge"}, {"zone", "V1"}},
         "Error: Invalid zone: 'V1' (the grid has columns A to U and rows 1 to 17)", nullptr},
        {Json{{"widget_type", "Gauge"}, {"zone", "A18"}},
         "Error: Invalid zone: 'A18' (the grid has columns A to U and rows 1 to 17)", nullptr},
        {Json{{"widget_type", "Gauge"}, {"width", "wide"}},
         "Error: invalid literal for int() with base 10: 'wide'", nullptr},
        {Json{{"widget_type", "Gauge"}, {"height", -5}}, "Error: 'height' must be a size in pixels, not -5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        const auto [result, human] = run("place_widget", c.input);
        EXPECT_EQ(result, c.result);
        if (c.human) {
            EXPECT_EQ(human, c.human);
        }
    }
    // Checked once after all the cases: none of them may leave a widget behind or emit the signal.
    EXPECT_TRUE(canvas->_widgets.empty());
    EXPECT_EQ(modified.count(), 0);
    // A tool name that does not exist is answered with a text, not with an exception.
    EXPECT_EQ(run("paint_screen", Json::object()).first, "Unknown tool: paint_screen");
}

TEST_F(AiCanvasTools, SetToolsEditInPlaceAsAnUndoableChange) {
    HMIWidget* button = place("Button", "B2", "Start");
    HMIWidget* lamp = place("Indicator", "D2", "Lamp");
    // Differs from the first button only in case, so the label "start" below fits two widgets.
    place("Button", "F2", "START");
    ASSERT_TRUE(button && lamp);
    // Created after the three placements, so it counts the two tag changes alone.
    QSignalSpy modified(canvas.get(), &Canvas::modified);

    EXPECT_EQ(run("set_widget_tag", Json{{"widget_label", "start"}, {"tag_name", "Run_FB"}, {"tag_type", "color_tag"}}),
              std::make_pair(std::string("OK"), std::string("\u2714 Set color_tag='Run_FB' on 'start'")));
    EXPECT_EQ(widget_field(button, "color_tag"), "Run_FB");  // the first of "Start" and "START"
    EXPECT_EQ(run("set_widget_tag", Json{{"widget_label", "Lamp"}, {"tag_name", "Motor_On"}, {"tag_type", "color_tag"}}).second,
              "\u2714 Set tag='Motor_On' on 'Lamp'");  // no colour tag on a lamp: its main tag
    EXPECT_EQ(lamp->tag_name, "Motor_On");
    EXPECT_EQ(modified.count(), 2);
    // Takes back only the latest change, the lamp's tag; the button keeps its colour tag, so each
    // tool call is an undo step of its own. The widgets are looked up by label again because
    // button and lamp need not stay valid across an undo.
    canvas->undo();
    EXPECT_EQ(panel->_find_widget("Lamp")->tag_name, "");
    EXPECT_EQ(widget_field(panel->_find_widget("Start"), "color_tag"), "Run_FB");

    EXPECT_EQ(run("set_widget_tag", Json{{"widget_label", "Nope"}, {"tag_name", "X"}}),
              std::make_pair(std::string("Widget 'Nope' not found"), std::string("\u26a0 Widget 'Nope' not found")));
    EXPECT_EQ(run("delete_widget", Json{{"widget_label", "Nope"}}),
              std::make_pair(std::string("Widget 'Nope' not found"), std::string("\u26a0 'Nope' not found")));
    // Two labels fit when case is ignored, but one call removes one widget: three become two.
    EXPECT_EQ(run("delete_widget", Json{{"widget_label", "START"}}).second, "\u2714 Deleted 'START'");
    EXPECT_EQ(canvas->_widgets.size(), 2u);
}

TEST_F(AiCanvasTools, SetPropertyConvertsNumbersAndRefusesWhatIsNone) {
    place("Button", "B2", "Start");
    place("Indicator", "D2", "Lamp");
    place("NumericDisplay", "F2", "Flow");
    // Values go in as text. Number properties are converted, with outer blanks and underscores
    // between digits allowed: " -1_000.5 " is stored as -1000.5. Since expected is JSON, a number
    // left as the text "250" would not equal 250.0.
    const struct {
        const char* label;
        const char* property;
        Json value;
        const char* field;
        Json expected;
    } cases[] = {
        {"Flow", "tag_max", "250", "tag_max", 250.0},
        {"Flow", "tag_min", " -1_000.5 ", "tag_min", -1000.5},
        {"Flow", "units", "m3/h", "units", "m3/h"},
        {"Start", "write_value", "5", "write_value", 5.0},
        {"Start", "button_mode", "toggle", "button_mode", "toggle"},
        {"Lamp", "color_on", "#ff0000", "color_on", "#ff0000"},
        {"Lamp", "units", "bar", "units", nullptr},  // a lamp has no units: nothing set, still OK
        {"Flow", "tag_name", "FT_101", "tag_name", "FT_101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + "." + c.property);
        const auto [result, human] = run("set_widget_property", Json{{"widget_label", c.label}, {"property", c.property}, {"value", c.value}});
        EXPECT_EQ(result, "OK");
        // The answer repeats the value as it was sent, not as it was converted. It is read as a
        // string here, so a new case in this table needs a text value.
        EXPECT_EQ(human, "\u2714 Set " + std::string(c.property) + "='" + c.value.get<std::string>() + "' on '" + c.label + "'");
        // widget_field gives JSON null for a field the widget does not have, which is what the
        // lamp's units case expects.
        EXPECT_EQ(widget_field(panel->_find_widget(c.label), c.field), c.expected);
    }
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    EXPECT_EQ(run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "tag_max"}, {"value", "lots"}}),
              std::make_pair(std::string("could not convert string to float: 'lots'"),
                             std::string("\u26a0 could not convert string to float: 'lots'")));
    // This refusal carries no "Error: " in front, while the missing value on the next call does.
    EXPECT_EQ(run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "units"}, {"value", 3}}).first,
              "'value' is not a text");
    EXPECT_EQ(run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "units"}}).first, "Error: 'value'");
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "tag_max"), 250.0);
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "units"), "m3/h");
    EXPECT_EQ(modified.count(), 0);

    // The label is also the key the tools find a widget by. The whole label has to match, so after
    // the rename "Flow" finds nothing although the new label begins with it.
    run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "label"}, {"value", "Flow rate"}});
    EXPECT_EQ(panel->_find_widget("Flow"), nullptr);
    ASSERT_NE(panel->_find_widget("FLOW RATE"), nullptr);
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(AiCanvasTools, NumberPropertiesTakeOnlyFiniteValues) {
    place("Button", "B2", "Start");
    place("NumericDisplay", "F2", "Flow");
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite values arrive both as text and as JSON numbers, and both are refused. The message
    // shows the number after conversion, not the text sent: "-Infinity" becomes -inf, and 1e999
    // overflows to inf.
    const struct {
        const char* label;
        const char* property;
        Json value;
        const char* shown;
    } cases[] = {
        {"Start", "write_value", "inf", "inf"},      {"Start", "write_value", "-Infinity", "-inf"},
        {"Start", "write_value", "nan", "nan"},      {"Flow", "tag_max", "1e999", "inf"},
        {"Flow", "tag_max", inf, "inf"},             {"Flow", "tag_min", -inf, "-inf"},
        {"Flow", "tag_min", std::numeric_limits<double>::quiet_NaN(), "nan"},
        {"Flow", "tag_max", " NaN ", "nan"},
    };
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.value.dump());
        const std::string refusal = std::string(c.property) + " must be a finite number, not " + c.shown;
        EXPECT_EQ(run("set_widget_property", Json{{"widget_label", c.label}, {"property", c.property}, {"value", c.value}}),
                  std::make_pair(refusal, "\u26a0 " + refusal));
    }
    EXPECT_EQ(modified.count(), 0);
    // Nothing reached the widgets, nor the records that the project saves.
    EXPECT_EQ(widget_field(panel->_find_widget("Start"), "write_value"), 1);
    // These are the limits the display was placed with, so a refused value neither replaced nor
    // reset them.
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "tag_min"), 0.0);
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "tag_max"), 100.0);
    // The largest finite values are numbers the panel's boxes hold.
    EXPECT_EQ(run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "tag_max"}, {"value", "1.7976931348623157e308"}}).first, "OK");
    // Seventeen significant digits are enough to give back exactly the largest double.
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "tag_max"), std::numeric_limits<double>::max());
}

// A caption or text from the assistant is held to what the properties panel's field takes (a
// megabyte label would stall every paint and every click); one at the limit, counted in UTF-16
// units as the field counts them, is taken.
TEST_F(AiCanvasTools, TextsOverThePanelsLimitAreRefusedAndChangeNothing) {
    place("NumericDisplay", "F2", "Flow");
    // Kept for comparison, so the test does not depend on which units a new display starts with.
    const Json units_before = widget_field(panel->_find_widget("Flow"), "units");
    QSignalSpy modified(canvas.get(), &Canvas::modified);
    const std::string huge(1 << 20, 'x');
    std::string emoji_over;  // 16384 four-byte letters: 32768 units in 65536 bytes
    // Each letter is four UTF-8 bytes and two UTF-16 units, so 16384 of them make 32768 units, one
    // too many. Counted as letters the text would pass, and counted as bytes the message would say
    // 65536.
    for (int i = 0; i < 16384; ++i) emoji_over += "\xf0\x9f\x98\x80";
    // In the second case the label is fine and only the tag name is too long, yet the whole
    // placement must be refused. set_widget_property answers without "Error: ", the other two
    // tools with it.
    const struct {
        const char* tool;
        Json input;
        std::string result;
    } cases[] = {
        {"place_widget", Json{{"widget_type", "Label"}, {"zone", "B2"}, {"label", huge}},
         "Error: label is 1048576 characters long; a text holds at most 32767, as in the properties panel"},
        {"place_widget", Json{{"widget_type", "Label"}, {"zone", "B2"}, {"label", "Ok"}, {"tag_name", emoji_over}},
         "Error: tag_name is 32768 characters long; a text holds at most 32767, as in the properties panel"},
        {"set_widget_property", Json{{"widget_label", "Flow"}, {"property", "label"}, {"value", huge}},
         "label is 1048576 characters long; a text holds at most 32767, as in the properties panel"},
        {"set_widget_property", Json{{"widget_label", "Flow"}, {"property", "units"}, {"value", std::string(32768, 'u')}},
         "units is 32768 characters long; a text holds at most 32767, as in the properties panel"},
        {"set_widget_tag", Json{{"widget_label", "Flow"}, {"tag_name", huge}},
         "Error: tag_name is 1048576 characters long; a text holds at most 32767, as in the properties panel"},
    };
    for (const auto& c : cases) {
        // Names the tool only; the input can hold a megabyte of text.
        SCOPED_TRACE(c.tool);
        EXPECT_EQ(run(c.tool, c.input).first, c.result);
    }
    EXPECT_EQ(canvas->_widgets.size(), 1u);
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "units"), units_before);
    EXPECT_EQ(panel->_find_widget("Flow")->tag_name, "");
    EXPECT_EQ(modified.count(), 0);

    // One letter fewer than the refused units text above, which pins the limit from both sides.
    const std::string at_limit(32767, 'u');
    EXPECT_EQ(run("set_widget_property", Json{{"widget_label", "Flow"}, {"property", "units"}, {"value", at_limit}}).first, "OK");
    EXPECT_EQ(widget_field(panel->_find_widget("Flow"), "units"), at_limit);
}

}  // namespace
