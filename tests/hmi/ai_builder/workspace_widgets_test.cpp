// Widgets the builder puts on a screen: rows of like widgets expanded from one spec, every widget
// checked (type, properties, tags, size, finite geometry) before any lands, records made from
// the types' own defaults, doubtful placements warned about. The calls run on a worker thread,
// where the defaults table is all there is.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_codec.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_fixture.h"
#include "hmi/ai_builder/worker_thread.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::BadInputError;
using ai_builder::ToolError;

// Geometry is taken as Json so that tests can also pass texts, "nan" or a list. Null props leave
// the key out instead of storing null.
Json spec(const char* type, Json x, Json y, Json w, Json h, Json props = Json()) {
    Json s{{"type", type}, {"x", std::move(x)}, {"y", std::move(y)}, {"w", std::move(w)}, {"h", std::move(h)}};
    if (!props.is_null()) s["props"] = std::move(props);
    return s;
}

// Places widgets on the fixture's project through a worker and compares what landed, what was
// logged and what was refused.
class WorkspaceWidgets : public WorkspaceTest {
protected:
    static void SetUpTestSuite() { brief::load_widget_defaults(); }

    // The screen is named in lower case by default, so these calls also rely on its being found
    // without regard to case.
    Json put(const Json& widgets, const Json& mode = "replace", const std::string& screen = "main") {
        return on_worker_thread<Json>([&] { return ws.set_screen_widgets(screen, widgets, mode); });
    }
    // The refusal's text (a ToolError or bad input); the copy and the change list stay as they were.
    template <class E = ToolError>
    std::string refused(const Json& widgets, const Json& mode = "replace", const std::string& screen = "main") {
        // The snapshot is taken before the call and compared in the handler. Just the type E is
        // caught, so an error of an unrelated kind fails the test instead of passing for a
        // refusal.
        const std::string before = ws.result_json();
        const auto changes = ws.changes;
        try {
            put(widgets, mode, screen);
        } catch (const E& e) {
            EXPECT_EQ(ws.result_json(), before) << e.what();
            EXPECT_EQ(ws.changes, changes);
            return e.what();
        }
        ADD_FAILURE() << "not refused: " << widgets;
        return {};
    }
    // Looks the list up anew on each call. A reference kept from it should not be used after the
    // next put, which may replace or enlarge the list.
    Json& widgets_now() { return ws.p["screens"][0]["canvas"]["widgets"]; }
};

TEST_F(WorkspaceWidgets, RepeatsMakeRowsWithNumberedTexts) {
    const Json props{{"tag_name", "Auto_Sequence_Op_{nn}.Name"}, {"label", "Op {n}"}, {"blink", true}};
    // Copy k gets the number start + k and moves by k times the step; start is 1 and {nn} has two
    // digits unless given. Numeric texts count as numbers, and digits 3.9 is cut to 3. The sign
    // takes up one place, so -1 becomes -01 and 0 becomes 000. A longer number is not shortened:
    // 100 stays 100 with two digits.
    const struct {
        Json repeat;
        std::vector<std::string> tags;  // tag_name of each copy, in order
        std::vector<double> ys;
    } cases[] = {
        {Json{{"count", 3}, {"dy", 40}}, {"Auto_Sequence_Op_01.Name", "Auto_Sequence_Op_02.Name", "Auto_Sequence_Op_03.Name"}, {200, 240, 280}},
        {Json{{"count", 2}, {"start", 9}, {"digits", 3}, {"dy", "2.5"}}, {"Auto_Sequence_Op_009.Name", "Auto_Sequence_Op_010.Name"}, {200, 202.5}},
        {Json{{"count", 1}, {"start", 100}}, {"Auto_Sequence_Op_100.Name"}, {200}},
        {Json{{"dx", 50}}, {"Auto_Sequence_Op_01.Name"}, {200}},  // no count: one copy at the widget's own place
        {Json{{"count", "2"}, {"start", -1}, {"digits", 3.9}}, {"Auto_Sequence_Op_-01.Name", "Auto_Sequence_Op_000.Name"}, {200, 200}},
    };
    for (const auto& c : cases) {
        Json given = Json::array({spec("StaticLabel", 10, 200, 80, 30, props)});
        given[0]["repeat"] = c.repeat;
        // Kept to show that the expansion works on a copy and leaves the caller's specs alone.
        const Json before = given;
        const Json out = ai_builder::Workspace::_expand_repeats(given);
        EXPECT_EQ(given, before) << "the given specs changed";
        ASSERT_EQ(out.size(), c.tags.size()) << c.repeat;
        for (std::size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k]["props"]["tag_name"], c.tags[k]) << c.repeat;
            // For the first case the third copy stands at 200 + 2 * 40 = 280.
            EXPECT_EQ(out[k]["y"], c.ys[k]) << c.repeat;
            // Placeholders are replaced in texts; a value of another kind is carried over as it
            // is.
            EXPECT_EQ(out[k]["props"]["blink"], true);
            EXPECT_FALSE(out[k].contains("repeat"));
            EXPECT_EQ(out[k]["w"], 80);
        }
    }
    // A count under one is refused, not a widget dropped without a word.
    for (const Json& count : {Json(0), Json(-4), Json("-5")}) {
        Json given = Json::array({spec("StaticLabel", 10, 200, 80, 30, props)});
        given[0]["repeat"] = Json{{"count", count}};
        try {
            ai_builder::Workspace::_expand_repeats(given);
            ADD_FAILURE() << count;
        } catch (const std::exception& e) {
            // Compares the start of the message, leaving open how the refused count is written at
            // its end.
            EXPECT_EQ(std::string(e.what()).rfind("repeat count must be a whole number of at least 1, not ", 0), 0u) << e.what();
        }
    }
    // {nn} is replaced before {n}; texts in nested values and specs without repeat keep theirs.
    Json mixed = Json::array({spec("StaticLabel", 0, 0, 10, 10, Json{{"label", "{n}-{nn}"}, {"list", {"{n}"}}}),
                              spec("StaticLabel", 0, 0, 10, 10, Json{{"label", "{n}"}}), spec("StaticLabel", 0, 0, 10, 10, Json{{"label", "{nn}"}})});
    // Without a count there is one copy, numbered 5: {nn} gives 05 and {n} gives 5, so the label
    // becomes 5-05. Replacing {n} first could not damage {nn}, but the expected text holds for
    // both forms side by side.
    mixed[0]["repeat"] = Json{{"start", 5}};
    // An empty repeat object counts as no repeat: the spec comes back unchanged, with {nn} and
    // even the repeat key still in it.
    mixed[2]["repeat"] = Json::object();
    const Json out = ai_builder::Workspace::_expand_repeats(mixed);
    EXPECT_EQ(out[0]["props"]["label"], "5-05");
    EXPECT_EQ(out[0]["props"]["list"], Json::array({"{n}"}));
    EXPECT_EQ(out[1], mixed[1]);
    EXPECT_EQ(out[2], mixed[2]);

    Json many = Json::array({spec("StaticLabel", 0, 0, 10, 10)});
    // A single spec yields at most 200 copies. The surplus is cut without an error, and the last
    // copy stands at 199 * 1 = 199.
    many[0]["repeat"] = Json{{"count", 500}, {"dx", 1}};
    const Json capped = ai_builder::Workspace::_expand_repeats(many);
    ASSERT_EQ(capped.size(), 200u);
    EXPECT_EQ(capped[199]["x"], 199.0);
}

TEST_F(WorkspaceWidgets, AtMostEightHundredWidgetsPerCall) {
    Json row = spec("StaticLabel", 0, 0, 10, 10);
    row["repeat"] = Json{{"count", 200}};
    const Json four = Json::array({row, row, row, row});
    // Four rows of 200 make exactly 800, which is still allowed; the single widget added below
    // makes 801.
    EXPECT_EQ(ai_builder::Workspace::_expand_repeats(four).size(), 800u);
    Json five = four;
    five.push_back(spec("StaticLabel", 0, 0, 10, 10));
    EXPECT_EQ(refused(five), "More than 800 widgets in one call.");
    // Plain specs are held to the same limit, so it applies to the number of widgets and not to
    // repeats.
    Json big = Json::array();
    for (int i = 0; i < 801; ++i) big.push_back(spec("StaticLabel", 0, 0, 10, 10));
    EXPECT_EQ(refused(big), "More than 800 widgets in one call.");
}

TEST_F(WorkspaceWidgets, WidgetsLandAsRecordsOfTheirTypesDefaults) {
    // One geometry value is given as text to show that it is stored as a number, 200.5, below.
    const Json r = put(Json::array({spec("PushButton", 10, "200.5", 120, 40, Json{{"label", "Go"}, {"tag_name", "INPUTS.Start"}}),
                                    spec("StaticLabel", 0, 0, 50, 20)}));
    // The answer and the log carry the project's spelling MAIN although the call said main.
    EXPECT_EQ(json_dumps(r), R"({"screen": "MAIN", "widgets_now": 2, "warnings": []})");
    EXPECT_EQ(ws.changes, std::vector<std::string>{"screen MAIN: replace 2 widgets"});
    const Json& button = widgets_now()[0];
    const Json defaults = ws.widget_properties("PushButton");
    // Each default must be present in the record. Values are compared when they are not texts and
    // not among the properties this call sets; text defaults are checked for presence alone.
    for (const auto& [key, value] : defaults.items()) {
        ASSERT_TRUE(button.contains(key)) << key;
        if (key != "label" && key != "tag_name" && !value.is_string()) {
            EXPECT_EQ(button[key], value) << key;
        }
    }
    EXPECT_EQ(button["type"], "PushButton");
    EXPECT_EQ(button["label"], "Go");
    EXPECT_EQ(button["tag_name"], "INPUTS.Start");
    EXPECT_TRUE(button["y"].is_number_float());
    EXPECT_EQ(button["y"], 200.5);
    // Ids are 32 lower-case hex digits, and two widgets of one call get different ones.
    EXPECT_TRUE(std::regex_match(button["widget_id"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_NE(widgets_now()[1]["widget_id"], button["widget_id"]);

    // append: after the widgets there; any mode text but "replace" appends, and is logged as given.
    Json ten = Json::array();
    // Eight labels despite the variable's name. With the two widgets there and the three
    // indicators below that makes 2 + 8 + 3 = 13.
    for (int i = 0; i < 8; ++i) ten.push_back(spec("StaticLabel", 10 * i, 0, 10, 10));
    put(ten, "append");
    EXPECT_EQ(put(Json::array({spec("Indicator", 0, 0, 20, 20), spec("Indicator", 0, 0, 20, 20), spec("Indicator", 0, 0, 20, 20)}),
                  "Replace")["widgets_now"],
              13);
    EXPECT_EQ(ws.changes.back(), "screen MAIN: Replace 3 widgets");
    // The button is still first, so "Replace" with a capital did not clear the screen, and the
    // last indicator sits at index 12.
    EXPECT_EQ(widgets_now()[0]["label"], "Go");
    EXPECT_EQ(widgets_now()[12]["type"], "Indicator");

    // replace with nothing empties the screen.
    EXPECT_EQ(put(Json::array())["widgets_now"], 0);
    // Clearing a screen is logged like any other call, with a count of 0.
    EXPECT_EQ(ws.changes.back(), "screen MAIN: replace 0 widgets");
}

TEST_F(WorkspaceWidgets, TheFirstFailingCheckIsReportedAndNothingLands) {
    // One widget is put there first, so that a refusal which emptied the screen would show at the
    // end of the test.
    put(Json::array({spec("StaticLabel", 0, 0, 10, 10)}));
    Json three = spec("StaticLabel", 0, 0, 10, 10);
    three["repeat"] = Json{{"count", 3}};
    // Indexes in messages count widgets after repeats are expanded: one label and three copies
    // take 0 to 3, so the unknown type is widget 4. Geometry, type and widget_id are refused
    // inside props, and the message lists them in the given order. An empty tag_name means no tag
    // and is passed over. A missing w is refused like a w of 0.
    const struct {
        Json widgets;
        const char* message;
    } cases[] = {
        {Json::array({spec("StaticLabel", 0, 0, 10, 10), three, spec("Nope", 0, 0, 10, 10)}), "widget 4: unknown type Nope."},
        {Json::array({Json{{"x", 1}}}), "widget 0: unknown type None."},
        {Json::array({spec("PushButton", 0, 0, 10, 10, Json{{"image_attachment", "pid"}})}),
         "widget 0 (PushButton): image_attachment is for ImageWidget only."},
        {Json::array({spec("StaticLabel", 0, 0, 10, 10, Json{{"colour", 1}, {"x", 2}, {"type", "StaticLabel"}, {"widget_id", "a"}})}),
         "widget 0 (StaticLabel): unknown properties ['colour', 'x', 'type', 'widget_id']. Use widget_properties('StaticLabel')."},
        {Json::array({spec("PushButton", 0, 0, 10, 10, Json{{"tag_name", "INPUTS.Gone"}})}),
         "widget 0 (PushButton): tag_name 'INPUTS.Gone' is not a tag. Add it first (add_tags)."},
        // The tag check comes before the size check.
        {Json::array({spec("PushButton", 0, 0, 0, 10, Json{{"visibility_tag", "Nope"}, {"tag_name", ""}})}),
         "widget 0 (PushButton): visibility_tag 'Nope' is not a tag. Add it first (add_tags)."},
        {Json::array({spec("StaticLabel", 0, 0, 10, 10), spec("StaticLabel", 0, 0, 10, 10), spec("StaticLabel", 0, 0, 10, 10),
                      spec("StaticLabel", 0, 0, 0, 10)}),
         "widget 3: w and h must be > 0."},
        {Json::array({spec("StaticLabel", 0, 0, 10, -1)}), "widget 0: w and h must be > 0."},
        {Json::array({Json{{"type", "StaticLabel"}, {"h", 5}}}), "widget 0: w and h must be > 0."},
    };
    for (const auto& c : cases) EXPECT_EQ(refused(c.widgets), c.message) << c.widgets;
    // The screen is looked up before any widget.
    EXPECT_EQ(refused(Json::array({spec("Nope", 0, 0, 0, 0)}), "replace", "Trend"), "No screen Trend. Screens: MAIN");
    // The widget from the start is still alone, after all the refusals above.
    EXPECT_EQ(widgets_now().size(), 1u);
}

TEST_F(WorkspaceWidgets, BadValuesAreBadInput) {
    Json repeat_text = spec("StaticLabel", 0, 0, 10, 10);
    repeat_text["repeat"] = "3";
    Json bad_count = spec("StaticLabel", 0, 0, 10, 10);
    bad_count["repeat"] = Json{{"count", "three"}};
    Json bad_digits = spec("StaticLabel", 0, 0, 10, 10, Json{{"label", "{nn}"}});
    bad_digits["repeat"] = Json{{"digits", -1}};
    Json inf_step = spec("StaticLabel", 0, 0, 10, 10);
    inf_step["repeat"] = Json{{"count", 2}, {"dy", "inf"}};
    // Besides geometry that is not finite or not a number, the list covers wrong shapes: a tag
    // that is a number, props or a whole spec given as text, a repeat that is no object, and a
    // single spec where a list is expected.
    const Json cases[] = {
        // Non-finite geometry would pass every bounds check and land.
        Json::array({spec("StaticLabel", "nan", 0, 10, 10)}),
        Json::array({spec("StaticLabel", 0, "-inf", 10, 10)}),
        Json::array({spec("StaticLabel", 0, 0, "Infinity", 10)}),
        Json::array({spec("StaticLabel", 0, 0, 10, "NaN")}),
        Json::array({spec("StaticLabel", "ten", 0, 10, 10)}),
        Json::array({spec("StaticLabel", Json::array(), 0, 10, 10)}),
        Json::array({spec("PushButton", 0, 0, 10, 10, Json{{"tag_name", 5}})}),
        Json::array({spec("StaticLabel", 0, 0, 10, 10, Json("label"))}),
        Json::array({Json("StaticLabel")}),
        Json::array({repeat_text}),
        Json::array({bad_count}),
        Json::array({bad_digits}),
        Json::array({inf_step}),
        Json{{"type", "StaticLabel"}},
    };
    // The texts are not compared here; refused still checks the exception's type and that nothing
    // changed.
    for (const Json& c : cases) refused<BadInputError>(c);
    // One message is looked into, so that the caller learns that the value has to be finite.
    EXPECT_NE(refused<BadInputError>(Json::array({spec("StaticLabel", "nan", 0, 10, 10)})).find("finite"), std::string::npos);
}

TEST_F(WorkspaceWidgets, PlacementsPartlyOffTheScreenLandWithAWarning) {
    // MAIN is 4 x 256 by 3 x 200 = 1024 x 600; the right and bottom edges allow one unit.
    const Json r = put(Json::array({spec("StaticLabel", 924, 0, 101, 10), spec("PushButton", 924, 0, 102, 10, Json{{"label", "Go"}}),
                                    spec("StaticLabel", -1, 0, 10, 10), spec("StaticLabel", 0, 592, 10, 10), spec("StaticLabel", 0, 591, 10, 10), spec("StaticLabel", 0, -0.5, 10, 10)}));
    // A placement off the screen is no error: all six widgets land, and the warnings come with the
    // answer.
    EXPECT_EQ(r["widgets_now"], 6);
    // Right edge: 924 + 101 = 1025 is one unit over and passes, 1026 is warned about. Bottom edge:
    // 591 + 10 = 601 passes, 602 does not. The left and top edges allow nothing, so -0.5 is
    // already outside. A widget without a label is shown with an empty text.
    EXPECT_EQ(r["warnings"], Json::array({"widget 1 (PushButton 'Go') is outside the 1024x600 screen.",
                                          "widget 2 (StaticLabel '') is outside the 1024x600 screen.",
                                          "widget 3 (StaticLabel '') is outside the 1024x600 screen.",
                                          "widget 5 (StaticLabel '') is outside the 1024x600 screen."}));
}

TEST_F(WorkspaceWidgets, TagPropertiesAcceptSystemAndDeviceStatusNames) {
    // The second button gives 0 and false for tag properties. They are taken as no tag, whereas
    // the number 5 as tag_name is bad input in the test of bad values.
    const Json r = put(Json::array({spec("PushButton", 0, 0, 10, 10,
                                         Json{{"tag_name", "System.Second"}, {"visibility_tag", "Press_1.Connected"},
                                              {"color_tag", "_Blink"}}),
                                    spec("PushButton", 0, 0, 10, 10,
                                         Json{{"tag_name", "Press_1.Run"}, {"visibility_tag", 0}, {"color_tag", false}})}));
    EXPECT_EQ(r["widgets_now"], 2);
    // A tag added by the run counts at once.
    ws.add_tags(Json::array({Json{{"name", "STATUS.Fresh"}, {"data_type", "BOOL"}}}));
    // The count is 1 because put replaces by default, so the two buttons from before are gone.
    EXPECT_EQ(put(Json::array({spec("Indicator", 0, 0, 10, 10, Json{{"tag_name", "STATUS.Fresh"}})}))["widgets_now"], 1);
}

}  // namespace
}  // namespace velquor::ai_builder_test
