// The web viewer's screen export from stored screen, master and widget records.
#include "logic/exchange/screen_export.h"

#include <gtest/gtest.h>

#include "core/json_codec.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

// Small builders make widget and screen records, and the tests pass them to the export at three
// levels: one widget, one screen with an optional master, and a whole project. Expected sizes are
// worked out from the grid values, and the widgets that get through are recognised by their ids.
// The later tests cover the map of a whole project, its failure on a missing id, its independence
// from the records it was made from, and how python3 reads the file.
Json widget(const std::string& type, int id, Json extra = Json::object()) {
    Json w = Json{{"type", type}, {"widget_id", id}, {"x", 50}, {"y", 30}, {"w", 80}, {"h", 40}};
    // Assigning by key replaces a default or adds a new key, so a test can override x as easily as
    // it can add allowed_groups.
    for (auto& [k, v] : extra.items()) w[k] = v;
    return w;
}

// The name defaults to "S" and the id, for example S3. An entry of the same key in extra replaces
// it, which is how the tests get empty and null names.
Json screen(int id, Json canvas, Json extra = Json::object()) {
    Json s = Json{{"screen_id", id}, {"name", "S" + std::to_string(id)}, {"canvas", std::move(canvas)}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// Reads the ids in list order, so one comparison checks both which widgets were exported and how
// they are stacked. A missing widget list or id throws and fails the test.
std::vector<int> widget_ids(const Json& exported_screen) {
    std::vector<int> ids;
    for (const Json& w : exported_screen.at("widgets")) ids.push_back(w.at("widget_id").get<int>());
    return ids;
}

TEST(ScreenExport, SizeBackgroundAndWidgetOrderOfOneScreen) {
    const Json canvas{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                      {"background_color", "#202020"}, {"pipe_connections", Json::array()},
                      {"widgets", Json::array({widget("Gauge", 1), widget("PushButton", 2), widget("TankWidget", 3)})}};
    const Json master{{"widgets", Json::array({widget("StaticLabel", 9), widget("Slider", 10)})}};
    const Json out = export_screen(canvas, master);
    // The width is 21 * 35 + 40 = 775 and the height 17 * 25 + 26 = 451. The constant parts remain
    // when the grid is empty, as the 40 by 26 result further down shows.
    EXPECT_EQ(out.at("canvas_width"), Json(775));
    // Checked separately because JSON numbers compare by value: 775.0 would pass the line above
    // and yet be written differently to the file.
    EXPECT_TRUE(out.at("canvas_width").is_number_integer());
    EXPECT_EQ(out.at("canvas_height"), Json(451));
    EXPECT_EQ(out.at("background_color"), Json("#202020"));
    // Own widgets bottom first, then the master's on top.
    EXPECT_EQ(widget_ids(out), (std::vector<int>{1, 3, 9}));
    // A screen exported by itself has no name. The project export adds one behind these four keys.
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"canvas_width", "canvas_height", "background_color", "widgets"}));

    // Fractional grid values give a fractional size; absent ones count as 0.
    EXPECT_EQ(export_screen(Json{{"zone_cols", 2}, {"zone_w", 10.5}}).at("canvas_width"), Json(61.0));
    // With no canvas keys at all the result is still complete: the constant size, a white
    // background and an empty widget list.
    const Json empty = export_screen(Json::object());
    EXPECT_EQ(empty, (Json{{"canvas_width", 40}, {"canvas_height", 26}, {"background_color", "#ffffff"},
                           {"widgets", Json::array()}}));
    // A stored null background stays null.
    EXPECT_TRUE(export_screen(Json{{"background_color", nullptr}}).at("background_color").is_null());
    // A grid value that is not a number is an error of the export's own type, not a 0 as for an
    // absent value.
    EXPECT_THROW(export_screen(Json{{"zone_cols", "wide"}}), ScreenExportError);
}

TEST(ScreenExport, WidgetsKeepEveryKeyButTheAccessKeys) {
    // An empty allowed_groups list restricts nobody, so this widget is exported. The nested
    // future_key stands for keys the export knows nothing about and must pass on untouched.
    const Json display = widget("NumericDisplay", 4,
                                Json{{"tag", "Level"}, {"auth_mode", "operator"}, {"allowed_groups", Json::array()},
                                     {"future_key", Json{{"nested", Json::array({1, 2})}}}});
    // The expected record is the input minus two keys, so a key that gets lost, added or changed
    // on the way fails the comparison.
    Json expected = display;
    expected.erase("auth_mode");
    expected.erase("allowed_groups");
    EXPECT_EQ(export_widget(display), expected);

    struct Case {
        const char* what;
        Json widget;
        bool exported;
    };
    // A widget is refused for its type or for a group in its list. The type must match in letter
    // case too, and null groups count like an empty list.
    const Case cases[] = {
        {"push button", widget("PushButton", 1), false},
        {"no type", Json{{"widget_id", 1}}, false},
        {"type in other case", widget("gauge", 1), false},
        {"group listed", widget("Gauge", 1, Json{{"allowed_groups", Json::array({"Ops"})}}), false},
        {"groups null", widget("Gauge", 1, Json{{"allowed_groups", nullptr}}), true},
        {"every supported type", widget("PistonWidget", 1), true},
    };
    // A refused widget comes back as null and not as an exception.
    for (const Case& c : cases) EXPECT_EQ(!export_widget(c.widget).is_null(), c.exported) << c.what;
    for (const std::string& type : supported_export_widget_types())
        EXPECT_FALSE(export_widget(widget(type, 1)).is_null()) << type;
    // The loop above would pass on an empty list, so the number of types is pinned. Supporting
    // another type means changing this number as well.
    EXPECT_EQ(supported_export_widget_types().size(), 12u);
}

TEST(ScreenExport, ProjectKeysOrderNamesMastersAndGroups) {
    const Json own = Json{{"widgets", Json::array({widget("Gauge", 1)})}};
    // Five screens, each with its own twist: 3 uses a master that exists, 1 names an unknown
    // master and has an empty name, 8 is restricted to a group, 2 has an empty group list and a
    // null name, and 6 has neither a name nor a canvas.
    const Json screens = Json::array({
        screen(3, own, Json{{"master_id", 5}}),
        screen(1, own, Json{{"master_id", 99}, {"name", ""}}),
        screen(8, own, Json{{"allowed_groups", Json::array({"Maintenance"})}}),
        screen(2, own, Json{{"allowed_groups", Json::array()}, {"name", nullptr}}),
        Json{{"screen_id", 6}, {"master_id", 5}},
    });
    // Id 5 occurs twice, and its second record holds one open and one restricted widget. The id
    // "1" is a text and must not disturb the lookup of the others.
    const Json masters = Json::array({
        Json{{"master_id", 5}, {"canvas", Json{{"widgets", Json::array({widget("Indicator", 50)})}}}},
        Json{{"master_id", 5},
             {"canvas", Json{{"widgets", Json::array({widget("Indicator", 51),
                                                       widget("Indicator", 52, Json{{"allowed_groups", Json::array({"Ops"})}})})}}}},
        Json{{"master_id", "1"}, {"canvas", Json{{"widgets", Json::array({widget("Indicator", 60)})}}}},
    });
    const Json out = export_project(screens, masters);
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items()) keys.push_back(k);
    // The ids become text keys in the order of the project's list, not sorted by number. Screen 8
    // is missing because a group is listed for it.
    EXPECT_EQ(keys, (std::vector<std::string>{"3", "1", "2", "6"}));
    // The later master of the same id wins; restricted master widgets are left out too.
    EXPECT_EQ(widget_ids(out["3"]), (std::vector<int>{1, 51}));
    // Master 99 does not exist. The screen is exported with its own widgets and without an error.
    EXPECT_EQ(widget_ids(out["1"]), (std::vector<int>{1}));
    // An empty name and a null name both fall back to "Screen " and the id.
    EXPECT_EQ(out["1"]["name"], Json("Screen 1"));
    EXPECT_EQ(out["2"]["name"], Json("Screen 2"));
    EXPECT_EQ(out["3"]["name"], Json("S3"));
    // Screen 6 has no canvas and gets the bare size, while its master's widget is still laid on
    // top.
    EXPECT_EQ(out["6"]["canvas_width"], Json(40));
    EXPECT_EQ(widget_ids(out["6"]), (std::vector<int>{51}));
    // On an object, back() gives the value of the last key, so this checks that the name comes
    // after the canvas keys.
    EXPECT_EQ(out["3"].back(), Json("S3"));
    EXPECT_FALSE(out["3"].contains("master_id"));

    // Without masters nobody gets master widgets; no screens give an empty map.
    EXPECT_EQ(widget_ids(export_project(screens).at("3")), (std::vector<int>{1}));
    EXPECT_EQ(export_project(Json::array(), masters), Json::object());
}

// A repeated id is settled by the later record, whereas a screen without an id has no key to be
// stored under and ends the export.
TEST(ScreenExport, RepeatedIdsAndAMissingIdFailTheWholeExport) {
    const Json a = Json{{"widgets", Json::array({widget("Gauge", 1)})}};
    const Json b = Json{{"widgets", Json::array({widget("Gauge", 2)})}};
    const Json out = export_project(Json::array({screen(4, a), screen(7, a), screen(4, b)}));
    EXPECT_EQ(out.size(), 2u);
    // Screen 4 keeps the place of its first record and takes the content of its last, widget 2
    // instead of widget 1.
    EXPECT_EQ(out.begin().key(), "4");
    EXPECT_EQ(widget_ids(out["4"]), (std::vector<int>{2}));

    // The first screen is valid, and still no partial result comes back. The catch is written out
    // because the message must name the missing key.
    try {
        export_project(Json::array({screen(1, a), Json{{"name", "No id"}}}));
        FAIL() << "a screen without an id was exported";
    } catch (const ScreenExportError& e) {
        EXPECT_NE(std::string(e.what()).find("screen_id"), std::string::npos) << e.what();
    }
}

TEST(ScreenExport, TheExportSharesNothingWithTheProject) {
    Json screens = Json::array({screen(1, Json{{"widgets", Json::array({widget("TrendChart", 1,
                                                         Json{{"pens", Json::array({"Level"})}})})}})});
    // A copy taken before the call shows that the export leaves the caller's records as they were.
    const Json before = screens;
    const Json out = export_project(screens);
    EXPECT_EQ(screens, before);
    // Changing the project afterwards tries both depths, a list inside a widget and a plain
    // number. Neither change may reach the export.
    screens[0]["canvas"]["widgets"][0]["pens"].push_back("Flow");
    screens[0]["canvas"]["widgets"][0]["x"] = 999;
    EXPECT_EQ(out["1"]["widgets"][0]["pens"], Json::array({"Level"}));
    EXPECT_EQ(out["1"]["widgets"][0]["x"], Json(50));
}

TEST(ScreenExport, Python3ReadsTheWrittenExport) {
    test::TempDir dir;
    const Json canvas{{"zone_cols", 21}, {"zone_rows", 17}, {"zone_w", 35}, {"zone_h", 25},
                      {"widgets", Json::array({widget("PushButton", 1),
                                               widget("NumericDisplay", 2, Json{{"auth_mode", "x"}}),
                                               widget("StaticLabel", 3, Json{{"allowed_groups", Json::array()}})})}};
    // The ids run 3, 1, 2 so that a sorted map would be noticed, and one name holds a character
    // outside ASCII to take the encoding through the file.
    const Json screens = Json::array({screen(3, canvas), screen(1, canvas, Json{{"name", "Füllstand"}}), screen(2, canvas)});
    const auto path = dir.path() / "screens.json";
    write_json_file(path, export_project(screens));
    // The sizes are those of the first test, 775 by 451. The push button is gone from each screen,
    // and the widgets with auth_mode or an empty group list are still there.
    EXPECT_EQ(test::run_python_script(VELQUOR_SOURCE_DIR "/tests/logic/data/screen_export_peer.py",
                                      {path.string()}),
              "3 int 775 451 S3 NumericDisplay,StaticLabel open\n"
              "1 int 775 451 Füllstand NumericDisplay,StaticLabel open\n"
              "2 int 775 451 S2 NumericDisplay,StaticLabel open\n");
}

}  // namespace
}  // namespace velquor
