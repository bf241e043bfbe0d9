// The built project's screens: the access rule, the header master with its tabs, alarm rows and
// logo, the choice of each screen's kind, the manual, alarm, operation, placeholder and settings
// layouts, and the screen records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "brief_build_fixture.h"
#include "builder/brief/core_widgets.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;
namespace fs = std::filesystem;

// The builder through every stage before the screens; `groups` stand for the security stage's
// groups and `items`, when given, for its screen items.
std::unique_ptr<ProjectBuilder> before_screens(const Json& b, std::vector<std::string> groups = {},
                                               const Json& items = Json(), const std::string& dir = "/briefs/cell") {
    // The builder is stopped ahead of the header, and the two overrides below are written straight
    // into its state. They therefore replace whatever the earlier stages left there, and
    // header_master and screen_loop read the replaced values.
    auto pb = built_to(b, 6, dir);
    pb->state().groups = std::move(groups);
    // A null `items` means "keep the screens the earlier stages chose", which is how a test gets
    // the default ones. An empty array is not null and would replace them.
    if (!items.is_null()) pb->state().scr_items = items;
    return pb;
}
std::unique_ptr<ProjectBuilder> with_screens(const Json& b, std::vector<std::string> groups = {},
                                             const Json& items = Json()) {
    auto pb = before_screens(b, std::move(groups), items);
    // The header has to come first: it settles `top`, `bottom` and `alarm_entries`, and the screen
    // layouts are measured from those bounds and show those alarm rows.
    pb->header_master();
    pb->screen_loop();
    return pb;
}

// Items made here carry a name and nothing else, so purpose, content and access are absent and the
// kind of screen must follow from the name, its position and the rest of the brief.
Json names(std::initializer_list<const char*> ns) {
    Json items = Json::array();
    for (const char* n : ns) items.push_back(Json{{"name", n}});
    return items;
}
// The brief is taken by value, so the caller's copy stays as it was. The whole `target` object is
// replaced, not merged, and other settings a brief had there are gone.
Json with_resolution(Json b, const char* res) {
    b["target"] = Json{{"resolution", res}};
    return b;
}

// The result refers into `screen`, so the builder or build result that owns the screen must
// outlive it.
const Json& widgets_of(const Json& screen) { return screen["canvas"]["widgets"]; }
// The first widget whose label is `label`, or null.
const Json* labelled(const Json& ws, const std::string& label) {
    // The default is a null value, not an empty string: a widget without a label then compares
    // unequal to every text, the empty one included. The pointer returned refers into `ws`.
    for (const Json& w : ws)
        if (w.value("label", Json()) == label) return &w;
    return nullptr;
}
// Keeps the order in which the widgets were placed. The pointers refer into `ws` and are good only
// while that array lives unchanged.
std::vector<const Json*> of_type(const Json& ws, const std::string& type) {
    std::vector<const Json*> out;
    for (const Json& w : ws)
        if (w["type"] == type) out.push_back(&w);
    return out;
}
void expect_box(const Json* w, double x, double y, double wd, double h, const std::string& what) {
    // A fatal assertion needs a function returning void and leaves this helper only, not the test
    // that called it. It keeps the lines below from following a null pointer, while `what` names
    // the widget in the failure text.
    ASSERT_NE(w, nullptr) << what;
    EXPECT_EQ((*w)["x"], x) << what;
    EXPECT_EQ((*w)["y"], y) << what;
    EXPECT_EQ((*w)["w"], wd) << what;
    EXPECT_EQ((*w)["h"], h) << what;
}

// The kind a screen was built as, read from the widgets only that kind places.
std::string kind_of(const Json& screen, std::int64_t bottom) {
    const Json& ws = widgets_of(screen);
    for (const Json& w : ws) {
        // A label may be missing or may hold something other than text. Asking for it as a string
        // would throw for a null or a number, so its type is looked at first and such a label
        // counts as empty.
        const std::string label = w.value("label", Json("")).is_string() ? w.value("label", "") : "";
        // Manual and operation screens both have an AUTO button, so its height tells them apart.
        // With bottom at 792 the manual screen has it at 736, which is bottom - 56, and the
        // operation screen at 732.
        if (w["type"] == "PushButton" && label == "AUTO")
            return w["y"] == static_cast<double>(bottom - 56) ? "manual" : "operation";
        // The header's banner cannot mislead this check, because it belongs to the master and the
        // loop sees just the screen's own widgets.
        if (w["type"] == "AlarmBannerWidget") return "alarm";
        // A settings screen shows itself by either of two widgets: the recipe table, or a caption
        // for the times of a sequence step. One of them is enough, since a brief may have recipes
        // and no sequences or the reverse.
        if (w["type"] == "RecipeWidget" || label.ends_with(": step delay / timeout (s)")) return "settings";
        if (label.starts_with("To design: ")) return "placeholder";
    }
    return "?";
}

// Makes `n` digital outputs named from 1. The layout tests find them again with an underscore for
// the space, so "Out 1" appears as Out_1 in labels and tags.
Json dos(int n, const char* prefix = "Out ") {
    Json rows = Json::array();
    for (int i = 1; i <= n; ++i) rows.push_back(io("DO", (prefix + std::to_string(i)).c_str(), "RIO"));
    return rows;
}

// ---- Access -------------------------------------------------------------------------------------

TEST(BriefBuildScreens, AccessTextPicksGroupsByPrefixInListOrder) {
    // The list order carries the rank. A text picks the group it begins with, and the groups
    // listed before it come along: "Engineer" matches index 1 and gives Admin and Engineer. When
    // the text also contains "only", the matched group stands alone.
    const std::vector<std::string> groups{"Admin", "Engineer", "Operator"};
    const Json all = Json::array({"Admin", "Engineer", "Operator"});
    const std::vector<std::pair<Json, Json>> cases{
        {Json(), Json::array()},
        {"", Json::array()},
        {"   ", Json::array()},
        {"All", Json::array()},
        {"ALL USERS", Json::array()},
        {"all operators", Json::array()},
        {"  ALL staff ", Json::array()},
        {"Operator", all},
        {"Engineer", Json::array({"Admin", "Engineer"})},
        {"engineer only", Json::array({"Engineer"})},
        {"Engineer (only)", Json::array({"Engineer"})},
        {"ENGINEER ONLY", Json::array({"Engineer"})},
        {"  Engineer  ", Json::array({"Admin", "Engineer"})},
        {"Admin", Json::array({"Admin"})},
        {"Admin only", Json::array({"Admin"})},
        {"Operators", all},
        {"Operator commonly", Json::array({"Operator"})},  // "only" inside another word
        {"Only Engineer", Json::array()},
        {"Supervisor", Json::array()},
        {"Engineer, Operator", Json::array({"Admin", "Engineer"})},
        {42, Json::array()},
        {Json::array({"Admin"}), Json::array()},
    };
    // An empty result stands for "no restriction", so texts that match no group, such as
    // "Supervisor" or the number 42, end up the same as "All". The dumped text tells which row
    // failed.
    for (const auto& [text, want] : cases) EXPECT_EQ(screen_access(text, groups), want) << text.dump();

    // The first group in list order decides, even when a later one matches longer.
    EXPECT_EQ(screen_access("Operator", {"Op", "Operator"}), Json::array({"Op"}));
    // A group whose name begins with "all" is never chosen.
    EXPECT_EQ(screen_access("Allied", {"Allied"}), Json::array());
    // With no groups there is nothing to match, so even a text that names one gives the empty
    // list.
    for (const char* t : {"Admin", "Operator only", "anything"}) EXPECT_EQ(screen_access(t, {}), Json::array()) << t;
}

// ---- Building blocks --------------------------------------------------------------------------------

TEST(BriefBuildScreens, HeadingAndModeButtons) {
    // The blocks below are asked for directly, without a header or screens, so their positions
    // come from the arguments alone.
    const auto pb = before_screens(minimal_brief());
    const Json h = pb->heading(16, 70, 768, "MIXING");
    EXPECT_EQ(h["type"], "StaticLabel");
    expect_box(&h, 16, 70, 768, 28, "heading");
    EXPECT_EQ(h["label"], "MIXING");
    EXPECT_EQ(h["font_size"], 11);
    EXPECT_EQ(h["font_bold"], true);
    EXPECT_EQ(h["text_color"], NAVY);
    EXPECT_EQ(h["text_align_h"], "Left");

    // Three buttons of 140 with gaps of 10 make a pitch of 150, so a start at 16 gives 16, 166 and
    // 316.
    const Json b = pb->mode_buttons(16, 400);
    ASSERT_EQ(b.size(), 3u);
    // A button with no options set supplies the defaults. RESET is expected to keep them for
    // `color_on` and `color_tag`, because it has no mode to show, and comparing with a plain
    // widget avoids writing the default values here.
    const Json plain = W("PushButton", 0, 0, 1, 1);
    struct Want {
        double x;
        const char *label, *tag, *off;
        Json on, color_tag;
    };
    // Pressing AUTO or MANUAL writes a command tag, but the colour follows a different, status
    // tag. The lit button thus shows the mode that is reported, not the press itself.
    const Want want[] = {{16, "AUTO", "HMI_CMD.Auto_Mode", GREEN, GREEN, "STATUS.Auto_Mode"},
                         {166, "MANUAL", "HMI_CMD.Man_Mode", AMBER, AMBER, "STATUS.Man_Mode"},
                         {316, "RESET", "HMI_CMD.Reset", "#475569", plain["color_on"], plain["color_tag"]}};
    for (std::size_t i = 0; i < 3; ++i) {
        expect_box(&b[i], want[i].x, 400, 140, 50, want[i].label);
        EXPECT_EQ(b[i]["label"], want[i].label);
        EXPECT_EQ(b[i]["tag_name"], want[i].tag);
        EXPECT_EQ(b[i]["button_mode"], "momentary");
        EXPECT_EQ(b[i]["color_off"], want[i].off);
        EXPECT_EQ(b[i]["color_on"], want[i].on) << want[i].label;
        EXPECT_EQ(b[i]["color_tag"], want[i].color_tag) << want[i].label;
        EXPECT_EQ(b[i]["font_bold"], true);
    }
    // The group ends at 316 + 140 = 456. On a wide operation screen START begins at 480, so a
    // wider group would eat into that gap of 24.
    EXPECT_EQ(b[2]["x"].get<double>() + b[2]["w"].get<double>(), 456.0);
    // Each call must hand out new widget ids, because the same three buttons are placed on more
    // than one screen of a project.
    const Json again = pb->mode_buttons(16, 400);
    EXPECT_NE(again[0]["widget_id"], b[0]["widget_id"]);
    EXPECT_NE(b[0]["widget_id"], b[1]["widget_id"]);
}

// ---- Header master ----------------------------------------------------------------------------------

TEST(BriefBuildScreens, HeaderOnADefaultPanelWithTheDefaultScreens) {
    const auto pb = with_screens(minimal_brief());
    const BuildState& s = pb->state();
    // With the tabs on top, the strip runs from 68 to 116 and the screen area begins 8 below it,
    // at 124. It ends 8 above the panel's lower edge: 800 - 8 = 792.
    EXPECT_EQ(s.top, 124);
    EXPECT_EQ(s.bottom, 792);
    const Json& m = s.master;
    // Ten fixed widgets come first, then one tab for each of the three default screens.
    ASSERT_EQ(m.size(), 13u);
    // The order is part of what is tested: later tests reach the logo, title, banner and strip by
    // index 2, 3, 8 and 9, and the tabs from index 10 on.
    const std::vector<std::string> types{"ShapeWidget",       "ShapeWidget", "ImageWidget", "StaticLabel",
                                         "StaticLabel",       "StaticLabel", "StaticLabel", "StaticLabel",
                                         "AlarmBannerWidget", "ShapeWidget"};
    for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(m[i]["type"], types[i]) << i;
    expect_box(&m[0], 0, 0, 1280, 64, "header");
    EXPECT_EQ(m[1]["fill_color"], "#21D4B4");
    EXPECT_EQ(m[1]["border_width"], 0);
    expect_box(&m[2], 12, 6, 110, 52, "logo");
    // Without a picture the image widget is still placed, just empty, so the indexes after it do
    // not shift.
    EXPECT_EQ(m[2]["image_data"], "");
    EXPECT_EQ(m[2]["scale_mode"], "Fit");
    expect_box(&m[3], 132, 4, 500, 30, "title");
    EXPECT_EQ(m[3]["label"], "Tiny cell");
    expect_box(&m[4], 132, 34, 500, 26, "subtitle");
    expect_box(&m[5], 640, 12, 120, 40, "mode");
    // One label shows the mode through a map from the tag's value to a text, with a second map for
    // the colour. The colours are those of the matching mode buttons: amber for manual, green for
    // automatic.
    EXPECT_EQ(m[5]["message_tag"], "STATUS.Mode_No");
    EXPECT_EQ(m[5]["message_map"],
              (Json::array({Json{{"value", "1"}, {"message", "MANUAL"}}, Json{{"value", "2"}, {"message", "AUTO"}}})));
    EXPECT_EQ(m[5]["color_map"],
              (Json::array({Json{{"value", "1"}, {"color", AMBER}}, Json{{"value", "2"}, {"color", GREEN}}})));
    expect_box(&m[6], 920, 6, 210, 26, "clock");
    EXPECT_EQ(m[6]["tag_name"], "_Date_Time_Str");
    expect_box(&m[7], 920, 34, 210, 26, "user");
    EXPECT_EQ(m[7]["tag_name"], "System.CurrentUser");
    // The banner ends at 1140 + 128 = 1268, leaving 12 to the panel's edge, the same margin the
    // logo has on the left.
    expect_box(&m[8], 1140, 8, 128, 50, "banner");
    // In the header the banner pops up, whereas the alarm screen's list uses "Fixed" and stays in
    // place.
    EXPECT_EQ(m[8]["display_mode"], "Popup");
    expect_box(&m[9], 0, 68, 1280, 48, "tab strip");
    const char* tabs[] = {"AUTO", "MAN", "ALARMS"};
    for (int i = 0; i < 3; ++i) {
        const Json& t = m[10 + i];
        // Tabs start at 12 and repeat every 160 with a width of 150, and sit 6 below the top of
        // their strip: 68 + 6 = 74.
        expect_box(&t, 12 + 160.0 * i, 74, 150, 36, tabs[i]);
        EXPECT_EQ(t["label"], tabs[i]);
        EXPECT_EQ(t["button_mode"], "screen");
        // Targets count from 1, as the `screen_id` in the screen records does. If the two
        // numberings drifted apart, a tab would open its neighbour's screen.
        EXPECT_EQ(t["target_screen_id"], i + 1);
        EXPECT_EQ(t["color_on"], "#21D4B4");
        EXPECT_EQ(t["allowed_groups"], Json::array());
        EXPECT_EQ(t["auth_mode"], "Hidden");
    }
}

// The pitch is 160 as long as the tabs have room and shrinks when they do not. Ten tabs on 1280
// get 125 and end at 12 + 1250 - 10 = 1252; twenty on 1024 get 50 and end at 1002.
TEST(BriefBuildScreens, TabPitchAndNavigationPlace) {
    struct Case {
        const char* res;
        int items;
        const char* navigation;
        double strip_y, bw;
        std::int64_t top, bottom;
    };
    // The navigation text is free wording: "bottom" in any letter case, even inside a sentence,
    // moves the strip down, while an empty text or "Top" leaves it under the header. A strip at
    // the bottom starts 48 above the edge, 800 - 48 = 752, and the screen area then runs from 76
    // to 12 above the strip, 740.
    const Case cases[] = {{"1280x800", 3, "", 68, 160, 124, 792},
                          {"1280x800", 3, "Top", 68, 160, 124, 792},
                          {"1280x800", 10, "Bottom", 752, 125, 76, 740},
                          {"1024x600", 20, "tabs at the BOTTOM", 552, 50, 76, 540},
                          {"1024x600", 1, "", 68, 160, 124, 592}};
    for (const Case& c : cases) {
        Json b = with_resolution(minimal_brief(), c.res);
        b["screens"] = Json{{"navigation", c.navigation}};
        Json items = Json::array();
        for (int i = 1; i <= c.items; ++i) items.push_back(Json{{"name", "S" + std::to_string(i)}});
        const auto pb = before_screens(b, {}, items);
        // The bounds are known after the header alone, so no screens are built here.
        pb->header_master();
        const BuildState& s = pb->state();
        const std::string what = std::string(c.res) + " " + std::to_string(c.items) + " " + c.navigation;
        EXPECT_EQ(s.top, c.top) << what;
        EXPECT_EQ(s.bottom, c.bottom) << what;
        EXPECT_EQ(s.master[9]["y"], c.strip_y) << what;
        ASSERT_EQ(s.master.size(), 10u + c.items);
        for (int i = 0; i < c.items; ++i) {
            // The tab is 10 narrower than its pitch, which keeps the gap even when tabs are
            // squeezed: at a pitch of 50 each is 40 wide.
            expect_box(&s.master[10 + i], 12 + c.bw * i, c.strip_y + 6, c.bw - 10, 36, what);
            EXPECT_EQ(s.master[10 + i]["target_screen_id"], i + 1);
        }
    }
}

TEST(BriefBuildScreens, TabsAndScreenRecordsCarryTheSameAllowedGroups) {
    // The items cover a group with those ranked above it, the same group alone and in lower case,
    // an explicit "all", and no access text whatsoever.
    Json items = Json::array({Json{{"name", " auto "}, {"access", "Supervisor"}},
                              Json{{"name", "Man"}, {"access", "supervisor only"}},
                              Json{{"name", "Alarms"}, {"access", "  ALL staff "}}, Json{{"name", "Trends"}}});
    const auto pb = with_screens(minimal_brief(), {"Admin", "Supervisor", "Operator"}, items);
    const BuildState& s = pb->state();
    const Json want[] = {Json::array({"Admin", "Supervisor"}), Json::array({"Supervisor"}), Json::array(),
                         Json::array()};
    ASSERT_EQ(s.screens.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const Json& tab = s.master[10 + i];
        EXPECT_EQ(tab["allowed_groups"], want[i]) << i;
        // The tab of a restricted screen is marked "Disabled"; one that is open to everybody
        // carries "Hidden", which has no effect to speak of while its group list is empty.
        EXPECT_EQ(tab["auth_mode"], want[i].empty() ? "Hidden" : "Disabled") << i;
        // The tab and the record are filled separately, so both are checked. If they disagreed, a
        // tab could refuse a screen that its own record leaves open, or the other way round.
        EXPECT_EQ(s.screens[i]["allowed_groups"], want[i]) << i;
    }
    // The item's name is " auto ", so tab captions are trimmed and put in capitals.
    EXPECT_EQ(s.master[10]["label"], "AUTO");

    // Without security groups nobody is kept out, whatever the texts say.
    const auto open = with_screens(minimal_brief(), {}, items);
    // The same items as above, so the empty lists come from the missing groups and not from the
    // access texts.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(open->state().master[10 + i]["allowed_groups"], Json::array());
        EXPECT_EQ(open->state().master[10 + i]["auth_mode"], "Hidden");
        EXPECT_EQ(open->state().screens[i]["allowed_groups"], Json::array());
    }
}

// The title is the trimmed machine name, or the trimmed project name when the machine name is
// blank. The subtitle joins the project name and the customer with a middle dot, dropping an empty
// part, and keeps the project name's own spaces, as the last row shows.
TEST(BriefBuildScreens, TitleAndSubtitle) {
    struct Case {
        Json project;
        const char *title, *subtitle;
    };
    const std::vector<Case> cases{
        {Json{{"project_name", "Line 4"}, {"machine_name", "Filler"}, {"customer", "ACME"}}, "Filler",
         "Line 4 \u00b7 ACME"},
        {Json{{"project_name", "Line 4"}}, "Line 4", "Line 4"},
        {Json{{"project_name", "Line 4"}, {"machine_name", "  Filler  "}, {"customer", ""}}, "Filler", "Line 4"},
        {Json{{"project_name", " Line 4 "}, {"machine_name", "   "}}, "Line 4", " Line 4 "},
    };
    for (const Case& c : cases) {
        Json b = minimal_brief();
        b["project"] = c.project;
        const auto pb = before_screens(b);
        pb->header_master();
        EXPECT_EQ(pb->state().master[3]["label"], c.title) << c.project.dump();
        EXPECT_EQ(pb->state().master[4]["label"], c.subtitle) << c.project.dump();
    }
    // A customer without a project name (the folder name stands in for the title).
    const auto pb = before_screens(minimal_brief());
    // The project data is replaced after the earlier stages have run, so they still worked with
    // the brief's own name and the header alone meets the gap.
    pb->state().P = Json{{"customer", "ACME"}};
    pb->header_master();
    // The fallback is "Tiny_cell" and not "cell", so it is not the last part of the brief folder's
    // path "/briefs/cell".
    EXPECT_EQ(pb->state().master[3]["label"], "Tiny_cell");
    EXPECT_EQ(pb->state().master[4]["label"], "ACME");
}

TEST(BriefBuildScreens, AlarmRowsAreTheAlarmBitsThenEveryTimedStep) {
    const auto pb = before_screens(minimal_brief());
    BuildState& s = pb->state();
    // Alarm definitions and sequences are set in the state directly, so the rows depend on nothing
    // but the header stage. Of the four fields, the input tag does not reach the row; the alarm's
    // name, message and priority do.
    s.alarm_defs = {AlarmDef{"Door_Open", "Door open", "INPUTS.Door", "High"}};
    // A step is watched when its timeout is above zero, whether written as 4.0 or as 2. The zero
    // and the null timeout give no row, so four steps yield two.
    s.sequences = Json::array(
        {Json{{"name", "Fill"},
              {"steps", Json::array({Json{{"step_number", 3}, {"description", "Wait level"}, {"timeout_secs", 4.0}},
                                     Json{{"step_number", 4}, {"description", ""}, {"timeout_secs", 2}},
                                     Json{{"step_number", 5}, {"description", "Zero"}, {"timeout_secs", 0.0}},
                                     Json{{"step_number", 6}, {"description", "Null"}, {"timeout_secs", nullptr}}})}}});
    pb->header_master();
    // The two sorts of row use their condition differently. An alarm bit is compared with "1",
    // while the steps of a sequence share one Alarm_ID tag and are told apart by the step number:
    // 3 for "Wait level", 4 for the next. An empty description leaves two spaces in the message.
    const Json want = Json::array({Json{{"tag", "ALARMS.Door_Open"},
                                        {"condition", "1"},
                                        {"message", "Door open"},
                                        {"priority", "High"},
                                        {"group", ""}},
                                   Json{{"tag", "Fill.Alarm_ID"},
                                        {"condition", "3"},
                                        {"message", "Fill: step 3 Wait level timed out"},
                                        {"priority", "Med"},
                                        {"group", "Fill"}},
                                   Json{{"tag", "Fill.Alarm_ID"},
                                        {"condition", "4"},
                                        {"message", "Fill: step 4  timed out"},
                                        {"priority", "Med"},
                                        {"group", "Fill"}}});
    EXPECT_EQ(s.alarm_entries, want);
    EXPECT_EQ(s.alarm_entries.dump(), want.dump()) << "key order";
    // The banner gets the same rows that stay in the state for the alarm screen, so the two
    // displays agree.
    EXPECT_EQ(s.master[8]["alarms"], want);

    // Nothing to watch: the banner is placed all the same, with no rows.
    const auto quiet = before_screens(minimal_brief());
    quiet->header_master();
    EXPECT_EQ(quiet->state().alarm_entries, Json::array());
    EXPECT_EQ(quiet->state().master[8]["type"], "AlarmBannerWidget");
    EXPECT_EQ(quiet->state().master[8]["alarms"], Json::array());
}

// The first attachment that has "logo" in its name, in any letter case, and a saved path is the
// one that counts. Its path is taken relative to the brief folder, and the file must be a regular
// one that really lies inside it.
TEST(BriefBuildScreens, LogoIsReadOnlyFromARegularFileInsideTheBriefFolder) {
    test::TempDir tmp;
    const fs::path dir = tmp / "brief";
    test::write_file(dir / "logo.png", "\x89PNG small logo");
    test::write_file(dir / "sub" / "mark.png", "second picture");
    test::write_file(tmp / "outside.png", "not the brief's");
    // The two sizes straddle the limit: one byte over is refused, exactly the limit is still
    // embedded.
    test::write_file(dir / "big.png", std::string(LOGO_MAX_BYTES + 1, 'x'));
    test::write_file(dir / "limit.png", std::string(LOGO_MAX_BYTES, 'y'));
    // A folder with a picture's name exists and lies inside the brief folder, so it fails on not
    // being a regular file.
    fs::create_directories(dir / "folder.png");
    // Links are judged by where they lead: this one sits in the brief folder but points out of it
    // and is refused, while the next stays inside and is read.
    fs::create_symlink(tmp / "outside.png", dir / "out_link.png");
    fs::create_symlink(dir / "logo.png", dir / "in_link.png");

    const std::string refused_line = "the header shows no picture; set the logo in the Dev Tool.";
    struct Case {
        Json files;
        std::string picture;  // the file whose bytes are embedded, "" for none
        std::string image_name;
        bool todo;
    };
    const auto f = [](const char* name, const std::string& saved) {
        return Json{{"name", name}, {"saved_path", saved}};
    };
    // In the second row "photo" lacks the word and "logo.png" has no saved path, so "Logo B" is
    // taken, and its backslash works as a folder separator. In the fifth row the missing file ends
    // the search: the good second logo is not tried. "../nowhere.png" is refused although it does
    // not exist, so leaving the folder weighs more than being absent.
    const std::vector<Case> cases{
        {Json::array({f("Company_LOGO.png", "logo.png"), f("logo 2", "sub/mark.png")}), "logo.png", "Company_LOGO.png",
         false},
        {Json::array({f("photo", "sub/mark.png"), f("logo.png", ""), f("Logo B", "sub\\mark.png")}), "sub/mark.png",
         "Logo B", false},
        {Json::array({f("logo", "in_link.png")}), "logo.png", "logo", false},
        {Json::array({f("logo", "limit.png")}), "limit.png", "logo", false},
        {Json::array({f("logo", "missing.png"), f("logo 2", "logo.png")}), "", "", false},
        {Json::array({f("logo", "../outside.png")}), "", "", true},
        {Json::array({f("logo", "../nowhere.png")}), "", "", true},
        {Json::array({f("logo", (tmp / "outside.png").string())}), "", "", true},
        {Json::array({f("logo", "out_link.png")}), "", "", true},
        {Json::array({f("logo", "folder.png")}), "", "", true},
        {Json::array({f("logo", "big.png")}), "", "", true},
    };
    for (const Case& c : cases) {
        Json b = minimal_brief();
        b["attachments"] = Json{{"files", c.files}};
        const auto pb = before_screens(b, {}, Json(), dir.string());
        pb->header_master();
        const Json& logo = pb->state().master[2];
        ASSERT_EQ(logo["type"], "ImageWidget");
        const std::vector<std::string> todo = todo_lines(pb->state().report);
        // The header is the last stage run here, so a logo line can be looked for at the end of
        // the list. The empty check guards back(), which must not be called on an empty vector.
        const bool has_todo = !todo.empty() && todo.back().ends_with(refused_line);
        EXPECT_EQ(has_todo, c.todo) << c.files.dump();
        if (c.picture.empty()) {
            EXPECT_EQ(logo["image_data"], "") << c.files.dump();
        } else {
            // The image name expected here is the attachment's name and not the file's: "Logo B"
            // for mark.png.
            EXPECT_EQ(logo["image_data"], base64_text(test::read_file(dir / c.picture))) << c.files.dump();
            EXPECT_EQ(logo["image_name"], c.image_name);
        }
    }

    // Python's base64 agrees with the embedded text, and the refusal names the attachment.
    Json b = minimal_brief();
    b["attachments"] = Json{{"files", Json::array({f("logo", "logo.png")})}};
    auto pb = before_screens(b, {}, Json(), dir.string());
    pb->header_master();
    // The oracle's output ends in a line break, so one is added to the embedded text before
    // comparing.
    EXPECT_EQ(pb->state().master[2]["image_data"].get<std::string>() + "\n",
              oracle({"b64", (dir / "logo.png").string()}));
    b["attachments"] = Json{{"files", Json::array({f("Site logo", "../outside.png")})}};
    // A fresh builder is needed for each brief, as the report and the master belong to the
    // builder's state.
    pb = before_screens(b, {}, Json(), dir.string());
    pb->header_master();
    EXPECT_EQ(
        todo_lines(pb->state().report).back(),
        "Logo Site logo: '../outside.png' is not a file inside the brief folder of at most 4 MB -- " + refused_line);
    // Without a brief folder there is nothing to read and nothing to report.
    pb = before_screens(b, {}, Json(), "");
    pb->header_master();
    EXPECT_EQ(pb->state().master[2]["image_data"], "");
    for (const std::string& line : todo_lines(pb->state().report)) EXPECT_FALSE(line.starts_with("Logo")) << line;
}

// ---- Screen kinds and records --------------------------------------------------------------------------

TEST(BriefBuildScreens, ScreenKindsFollowTheDecisionOrder) {
    // The name "Outputs" says nothing about manual control; the purpose does, and that is enough
    // to make it a manual screen.
    Json outputs = Json::array({Json{{"name", "Outputs"}, {"purpose", "Manual control of valves"}}});
    struct Case {
        Json items;
        bool sequences;
        std::vector<std::string> kinds;
    };
    // Manual names must match as a whole once trimmed, so "man " counts but "Manual control" does
    // not. Alarm names need just the beginning, as in "ALARM_LOG". "Main screen" shows that the
    // operation names are whole matches too. "Trends" is unknown and becomes the operation screen
    // purely because it stands first.
    Json many = names({"Trends", "Man", "man ", "MANUAL", "Manual control", "alarms", " Alarm history ", "ALARM_LOG",
                       "Settings", "Main", "Main screen", "HOME", "Overview", "auto"});
    many.push_back(outputs[0]);
    // "Settings" depends on the brief: with neither sequences nor recipes there is nothing to set,
    // so it is a placeholder in the middle of the list and the operation screen at its head. With
    // sequences it becomes a settings screen. An alarm screen in first place keeps its kind, and
    // the "Trends" after it stays a placeholder.
    const std::vector<Case> cases{
        {many,
         false,
         {"operation", "manual", "manual", "manual", "placeholder", "alarm", "alarm", "alarm", "placeholder",
          "operation", "placeholder", "operation", "operation", "operation", "manual"}},
        {names({"Alarms", "Trends"}), false, {"alarm", "placeholder"}},
        {names({"Settings", "Trends"}), false, {"operation", "placeholder"}},
        {names({"Trends", "Settings", "SETTING_2"}), true, {"operation", "settings", "settings"}},
        {names({"Manual", "Main"}), true, {"manual", "operation"}},
    };
    // A single step is enough to give the settings screen its row of times, which is what kind_of
    // looks for.
    Json seq = minimal_brief();
    seq["sequences"] =
        Json{{"items", Json::array({Json{{"name", "Fill"}, {"steps", Json::array({Json{{"name", "Run"}}})}}})}};
    for (const Case& c : cases) {
        const auto pb = with_screens(c.sequences ? seq : minimal_brief(), {}, c.items);
        const BuildState& s = pb->state();
        // Fatal on purpose: the loop below indexes the screens by the expected kinds and must not
        // run past the end.
        ASSERT_EQ(s.screens.size(), c.kinds.size());
        for (std::size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(kind_of(s.screens[i], s.bottom), c.kinds[i]) << c.items[i].dump();
    }
    // A recipe parameter alone makes a settings screen too.
    Json rec = minimal_brief();
    rec["recipes"] = Json{{"enabled", true}, {"params", Json::array({Json{{"name", "Speed"}}})}};
    const auto pb = with_screens(rec, {}, names({"Trends", "Settings"}));
    // "Settings" is asked for in second place, because the first place would make an otherwise
    // unrecognised screen the operation screen and hide the difference.
    EXPECT_EQ(kind_of(pb->state().screens[1], pb->state().bottom), "settings");
}

TEST(BriefBuildScreens, RecordsFollowTheItemsAndReachTheDocument) {
    // This runs the whole build and reads the finished document, so it also shows that the state's
    // screens and master arrive there.
    const BuildResult r = build_project(full_brief(), build_folder("build_full"));
    const Json& screens = r.project["screens"];
    ASSERT_EQ(screens.size(), 4u);
    const char* want[] = {"OVERVIEW", "ALARMS", "MANUAL", "SETTINGS"};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& sc = screens[i];
        // The keys are collected into a vector so that their order is compared as well as their
        // presence.
        std::vector<std::string> keys;
        for (const auto& [k, v] : sc.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"screen_id", "name", "canvas", "allowed_groups", "master_id"}));
        EXPECT_EQ(sc["screen_id"], i + 1);
        EXPECT_EQ(sc["name"], want[i]);
        EXPECT_EQ(sc["master_id"], 1);
        EXPECT_EQ(sc["canvas"]["background_color"], BG);
        // The canvas repeats the project's own grid value; comparing the two keeps them in step
        // without fixing a number here.
        EXPECT_EQ(sc["canvas"]["zone_w"], r.project["screen_grid"]["zone_w"]);
        EXPECT_EQ(sc["canvas"]["connections"], Json::array());
        // Every screen opens with its heading.
        EXPECT_EQ(widgets_of(sc)[0]["label"], want[i]);
        EXPECT_EQ(widgets_of(sc)[0]["y"], 124.0);
    }
    const Json& master = r.project["masters"][0];
    EXPECT_EQ(master["name"], "Header_Tabs");
    // Ten fixed widgets and four tabs make 14, so index 13 is the last tab.
    EXPECT_EQ(master["canvas"]["widgets"].size(), 14u);
    EXPECT_EQ(master["canvas"]["widgets"][13]["label"], "SETTINGS");
    EXPECT_EQ(r.report["created"][7], "4 screens + header/navigation master");
    // The operation screen's to-do comes in screen order with the stages' lines before it.
    const auto todo = todo_lines(r.report);
    // The line uses the name as the brief writes it, "Overview", although the record and the tab
    // have it in capitals. It is searched for and not expected last, since later stages and
    // screens add their own lines.
    EXPECT_NE(std::find(todo.begin(), todo.end(),
                        "Screen Overview: standard operator controls placed -- design the process view."),
              todo.end());
    // Two builds give different widget ids.
    const BuildResult again = build_project(full_brief(), build_folder("build_full"));
    EXPECT_NE(again.project["screens"][0]["canvas"]["widgets"][0]["widget_id"], widgets_of(screens[0])[0]["widget_id"]);
}

// ---- Manual I/O screen ----------------------------------------------------------------------------------

TEST(BriefBuildScreens, ManualScreenOnAWidePanel) {
    // Outputs are numbered in list order: the three used by actuators take 01 to 03, so Out 1 is
    // 04 and Out 10 is 13. Among the inputs Clamp Out is 01, which makes In 15 number 16.
    Json rows = Json::array({io("DO", "Clamp Ext", "RIO"), io("DO", "Clamp Ret", "RIO"), io("DO", "Pump Run", "RIO")});
    for (const Json& r : dos(12)) rows.push_back(r);
    rows.push_back(io("DI", "Clamp Out", "RIO"));
    for (int i = 1; i <= 20; ++i) rows.push_back(io("DI", ("In " + std::to_string(i)).c_str(), "RIO"));
    rows.push_back(io("AI", "Level", "RIO"));
    Json b = small_brief(rows);
    b["actuators"] = Json{{"items", Json::array({Json{{"name", "Clamp"},
                                                      {"type", "Cylinder"},
                                                      {"out_a", "OUTPUTS.Clamp_Ext"},
                                                      {"out_b", "OUTPUTS.Clamp_Ret"},
                                                      {"fb_a", "INPUTS.Clamp_Out"}},
                                                 Json{{"name", "Pump"}, {"out_a", "OUTPUTS.Pump_Run"}},
                                                 Json{{"name", "Spare"}, {"type", "Valve"}}})}};
    const auto pb = with_screens(b, {}, Json::array({Json{{"name", "Man"}, {"purpose", "Valves and pumps"}}}));
    const BuildState& s = pb->state();
    const Json& ws = widgets_of(s.screens[0]);
    EXPECT_EQ(ws[0]["label"], "MAN  \u2014  Valves and pumps");
    expect_box(&ws[0], 16, 124, 1248, 28, "heading");
    // The mode buttons stand at bottom - 56 = 736, and the rows above must end before them.
    expect_box(labelled(ws, "AUTO"), 16, 736, 140, 50, "auto");
    expect_box(labelled(ws, "MANUAL"), 166, 736, 140, 50, "manual");
    expect_box(labelled(ws, "RESET"), 316, 736, 140, 50, "reset");

    // Actuator rows; one without outputs gets none.
    expect_box(labelled(ws, "Clamp"), 16, 160, 160, 38, "Clamp row");
    expect_box(labelled(ws, "Pump"), 16, 204, 160, 38, "Pump row");
    EXPECT_EQ(labelled(ws, "Spare"), nullptr);
    // A cylinder's sides are named EXTEND and RETRACT; the pump, which has no type, gets ON. The
    // colour follows the feedback input where one is given. Clamp has `fb_a` but no `fb_b`, so
    // RETRACT shows its own output instead.
    const Json* ext = labelled(ws, "EXTEND");
    expect_box(ext, 180, 160, 114, 38, "extend");
    EXPECT_EQ((*ext)["tag_name"], "MAN_CMD.Clamp_Ext");
    EXPECT_EQ((*ext)["button_mode"], "toggle");
    EXPECT_EQ((*ext)["color_tag"], "INPUTS.Clamp_Out");
    const Json* ret = labelled(ws, "RETRACT");
    expect_box(ret, 300, 160, 114, 38, "retract");
    EXPECT_EQ((*ret)["color_tag"], "OUTPUTS.Clamp_Ret");
    expect_box(labelled(ws, "ON"), 180, 204, 114, 38, "pump on");

    // The other outputs from 256 (two actuator rows and 8), ten to a column.
    EXPECT_EQ(labelled(ws, "01 Clamp_Ext"), nullptr);
    // An output that an actuator already drives is left out of the list, but the others keep their
    // numbers, so the first label here is 04 and not 01.
    const Json* first = labelled(ws, "04 Out_1");
    expect_box(first, 16, 256, 198, 38, "first output");
    EXPECT_EQ((*first)["tag_name"], "MAN_CMD.Out_1");
    EXPECT_EQ((*first)["color_tag"], "OUTPUTS.Out_1");
    EXPECT_EQ((*first)["font_size"], 8);
    expect_box(labelled(ws, "13 Out_10"), 16, 652, 198, 38, "tenth");
    // The eleventh output starts a second column, 205 to the right: 16 + 205 = 221. The tenth
    // stood at 256 + 9 * 44 = 652.
    expect_box(labelled(ws, "14 Out_11"), 221, 256, 198, 38, "eleventh");

    // Inputs from y0 at x 651, sixteen to a column, the analog ones after the digital.
    const Json* in1 = labelled(ws, "01 Clamp_Out");
    // Inputs begin after the room for three output columns plus 20: 16 + 3 * 205 + 20 = 651. That
    // room is kept even though two columns are used here.
    expect_box(in1, 651, 160, 290, 30, "first input");
    EXPECT_EQ((*in1)["type"], "Indicator");
    EXPECT_EQ((*in1)["tag_name"], "INPUTS.Clamp_Out");
    expect_box(labelled(ws, "16 In_15"), 651, 670, 290, 30, "16th input");
    expect_box(labelled(ws, "17 In_16"), 951, 160, 290, 30, "17th input");
    const Json* ai = labelled(ws, "AI Level");
    // The analog point follows 21 digital ones, so it is sixth in the second column: 160 + 5 * 34
    // = 330. Its caption and value share one place, and the value ends at 1123 + 118 = 1241, flush
    // with the indicators of 290 from 951.
    expect_box(ai, 951, 330, 170, 30, "analog caption");
    const auto values = of_type(ws, "NumericDisplay");
    ASSERT_EQ(values.size(), 1u);
    expect_box(values[0], 1123, 330, 118, 30, "analog value");
    EXPECT_EQ((*values[0])["tag_name"], "INPUTS_ANALOG.Level");
    EXPECT_EQ((*values[0])["decimals"], 2);
    // Everything fits: no line for the manual screen.
    for (const std::string& line : todo_lines(s.report)) EXPECT_EQ(line.find("Screen Man"), std::string::npos) << line;
}

// What does not fit is still placed and reported, not dropped. The number in each line is the
// total of outputs or inputs, not how many are left over.
TEST(BriefBuildScreens, ManualScreenFitCheck) {
    const std::string outputs_line = " outputs don't all fit -- rearrange in the Dev Tool.";
    const std::string inputs_line = " inputs don't all fit -- rearrange in the Dev Tool.";
    struct Case {
        const char* what;
        const char* res;
        int outputs, inputs;
        Json actuators;
        std::vector<std::string> todo;
        std::string probe;  // a label and where it stands
        double x, y;
    };
    const Json twice = Json::array({Json{{"name", "Pump"}, {"out_a", "OUTPUTS.Out_1"}, {"out_b", "OUTPUTS.Out_1"}}});
    // Three actuators with one output each, for the short panel. At a height of 300 the mode
    // buttons stand at 236, so a second row, 204 to 242, would run into them. Only the first
    // actuator gets a row, and the remaining outputs go to the plain list, which starts at 160 +
    // 44 + 8 = 212.
    Json three = Json::array();
    for (int i = 1; i <= 3; ++i)
        three.push_back(Json{{"name", "A" + std::to_string(i)}, {"out_a", "OUTPUTS.Out_" + std::to_string(i)}});
    // Without actuators a column holds 12 outputs, so three columns hold 36 and number 37 goes to
    // x = 16 + 3 * 205 = 631. Below a width of 1200 there are two columns, 24 places, and the
    // inputs move left to 446. Two input columns of 16 hold 32; the 33rd starts at 1251 and would
    // end at 1541. On the shortest panel a column still holds one output, so Out_2 opens the
    // second.
    const std::vector<Case> cases{
        {"36 outputs fill three columns", "1280x800", 36, 0, Json::array(), {}, "36 Out_36", 426, 644},
        {"a 37th goes to a fourth",
         "1280x800",
         37,
         0,
         Json::array(),
         {"Screen Man: 37" + outputs_line},
         "37 Out_37",
         631,
         160},
        {"two columns below 1200",
         "1199x800",
         25,
         1,
         Json::array(),
         {"Screen Man: 25" + outputs_line},
         "01 In_1",
         446,
         160},
        {"three from 1200", "1200x800", 36, 1, Json::array(), {}, "01 In_1", 651, 160},
        {"32 inputs fit", "1280x800", 0, 32, Json::array(), {}, "32 In_32", 951, 670},
        {"a 33rd input is past the edge",
         "1280x800",
         0,
         33,
         Json::array(),
         {"Screen Man: 33" + inputs_line},
         "33 In_33",
         1251,
         160},
        {"both",
         "1280x800",
         37,
         33,
         Json::array(),
         {"Screen Man: 37" + outputs_line, "Screen Man: 33" + inputs_line},
         "33 In_33",
         1251,
         160},
        {"two sides on one output", "1280x800", 1, 0, twice, {"Screen Man: 1" + outputs_line}, "ON", 180, 160},
        {"actuators that no longer fit",
         "1280x300",
         3,
         0,
         three,
         {"Screen Man: 3" + outputs_line},
         "02 Out_2",
         16,
         212},
        {"a panel too short for one row",
         "1280x260",
         4,
         0,
         Json::array(),
         {"Screen Man: 4" + outputs_line},
         "02 Out_2",
         221,
         160},
    };
    for (const Case& c : cases) {
        Json rows = dos(c.outputs);
        for (int i = 1; i <= c.inputs; ++i) rows.push_back(io("DI", ("In " + std::to_string(i)).c_str(), "RIO"));
        Json b = with_resolution(small_brief(rows), c.res);
        b["actuators"] = Json{{"items", c.actuators}};
        const auto pb = with_screens(b, {}, names({"Man"}));
        // The earlier stages leave to-do lines of their own, so just the manual screen's are kept.
        // Their order matters: outputs come before inputs.
        std::vector<std::string> screen_todo;
        for (const std::string& line : todo_lines(pb->state().report))
            if (line.starts_with("Screen Man")) screen_todo.push_back(line);
        EXPECT_EQ(screen_todo, c.todo) << c.what;
        // The probe finds one widget by its label and so fixes the column and row at which the
        // layout arrived.
        const Json* w = labelled(widgets_of(pb->state().screens[0]), c.probe);
        ASSERT_NE(w, nullptr) << c.what;
        EXPECT_EQ((*w)["x"], c.x) << c.what;
        EXPECT_EQ((*w)["y"], c.y) << c.what;
    }
}

// The font drops from 8 to 7 once a tag is longer than 24 characters. The length is that of the
// tag alone, without its number.
TEST(BriefBuildScreens, ManualLabelsNumberThePointsAndShrinkLongNames) {
    Json rows = dos(105);
    // Index 6 is the seventh output and index 11 the twelfth, hence the labels 07 and 12 below.
    rows[6]["tag"] = "Abcdefghijklmnopqrstuvwxy";  // 25 characters
    rows[11]["tag"] = "Abcdefghijklmnopqrstuvwx";  // 24
    const auto pb = with_screens(small_brief(rows), {}, names({"MANUAL"}));
    const Json& ws = widgets_of(pb->state().screens[0]);
    const Json* seventh = labelled(ws, "07 Abcdefghijklmnopqrstuvwxy");
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ((*seventh)["font_size"], 7);
    const Json* twelfth = labelled(ws, "12 Abcdefghijklmnopqrstuvwx");
    ASSERT_NE(twelfth, nullptr);
    EXPECT_EQ((*twelfth)["font_size"], 8);
    // Numbers are padded to two digits and simply grow past 99. Far more outputs than the panel
    // has room for are still given a widget.
    EXPECT_NE(labelled(ws, "105 Out_105"), nullptr);
    EXPECT_NE(labelled(ws, "01 Out_1"), nullptr);
}

TEST(BriefBuildScreens, ManualScreenOfABriefWithoutIoHasItsButtonsOnly) {
    const auto pb = with_screens(small_brief(Json::array()), {}, names({"Man"}));
    const Json& ws = widgets_of(pb->state().screens[0]);
    // The heading and the three mode buttons; with no outputs or inputs, neither fit check has
    // anything to report.
    ASSERT_EQ(ws.size(), 4u);
    EXPECT_EQ(ws[1]["label"], "AUTO");
    for (const std::string& line : todo_lines(pb->state().report)) EXPECT_FALSE(line.starts_with("Screen")) << line;
}

// ---- Alarm, operation and placeholder screens -------------------------------------------------------------

TEST(BriefBuildScreens, AlarmAndOperationScreens) {
    Json b = minimal_brief();
    b["alarms"] = Json{{"items", Json::array({Json{{"message", "Door open"}}})}};
    b["sequences"] =
        Json{{"items", Json::array({Json{{"name", "Fill"}, {"steps", Json::array({Json{{"name", "Go"}}})}},
                                    Json{{"name", "Drain"}, {"steps", Json::array({Json{{"name", "Go"}}})}}})}};
    // "Home" is an operation screen by its name. Its content text does not change the layout but
    // is quoted in the to-do line.
    Json items = Json::array({Json{{"name", "Home"}, {"content", "Pumps and tank"}}, Json{{"name", "Alarms"}}});
    const auto pb = with_screens(b, {}, items);
    const BuildState& s = pb->state();

    const Json& op = widgets_of(s.screens[0]);
    // One heading, then six controls (three mode buttons, START, STOP and the alarm indicator),
    // then two widgets for each of the two sequences.
    ASSERT_EQ(op.size(), 1u + 6 + 4);
    const std::pair<const char*, double> buttons[] = {{"AUTO", 16}, {"MANUAL", 166}, {"RESET", 316}};
    for (const auto& [label, x] : buttons) expect_box(labelled(op, label), x, 732, 140, 50, label);
    const Json* start = labelled(op, "START");
    // On a wide panel the controls share one row at bottom - 60 = 732. The indicator is lower in
    // height, 34 against 50, so it starts 8 further down to sit in the middle.
    expect_box(start, 480, 732, 170, 50, "start");
    EXPECT_EQ((*start)["tag_name"], "HMI_CMD.Start");
    EXPECT_EQ((*start)["color_off"], GREEN);
    EXPECT_EQ((*start)["style_3d"], true);
    const Json* stop = labelled(op, "STOP");
    expect_box(stop, 660, 732, 170, 50, "stop");
    EXPECT_EQ((*stop)["color_off"], RED);
    const Json* alarm = labelled(op, "Alarm");
    expect_box(alarm, 850, 740, 200, 34, "alarm indicator");
    EXPECT_EQ((*alarm)["tag_name"], "STATUS.Any_Alarm");
    const std::pair<const char*, double> seqs[] = {{"Fill", 160}, {"Drain", 220}};
    for (std::size_t k = 0; k < 2; ++k) {
        // The sequence widgets follow the heading and the six controls, so the pair for sequence k
        // begins at index 7 + 2k. The rows are 60 apart, and the description ends at 112 + 1152 =
        // 1264, 16 short of the edge.
        const Json& num = op[7 + 2 * k];
        const Json& desc = op[8 + 2 * k];
        expect_box(&num, 16, seqs[k].second, 90, 46, seqs[k].first);
        EXPECT_EQ(num["tag_name"], std::string(seqs[k].first) + ".Step");
        EXPECT_EQ(num["color_default"], NAVY);
        EXPECT_EQ(num["text_color"], "#ffffff");
        expect_box(&desc, 112, seqs[k].second, 1152, 46, seqs[k].first);
        EXPECT_EQ(desc["tag_name"], std::string(seqs[k].first) + ".Desc");
    }

    const Json& al = widgets_of(s.screens[1]);
    ASSERT_EQ(al.size(), 3u);
    // The reset button ends at 1084 + 180 = 1264, in line with the list's right edge, and at 120 +
    // 40 = 160, exactly where the list begins.
    expect_box(&al[1], 1084, 120, 180, 40, "alarm reset");
    EXPECT_EQ(al[1]["tag_name"], "HMI_CMD.Reset");
    // The list fills what is left of the screen area: 160 + 632 = 792, which is `bottom`.
    expect_box(&al[2], 16, 160, 1248, 632, "alarm list");
    EXPECT_EQ(al[2]["display_mode"], "Fixed");
    EXPECT_EQ(al[2]["alarms"], s.alarm_entries);
    // Without this the comparison above would also pass with two empty arrays.
    EXPECT_FALSE(s.alarm_entries.empty());

    const auto todo = todo_lines(s.report);
    // The alarm screen that follows adds no line, so the operation screen's is still the last.
    EXPECT_EQ(todo.back(),
              "Screen Home: standard operator controls placed -- design the process view (brief: Pumps and tank).");

    // A narrow panel puts START, STOP and the alarm indicator on a row above the mode buttons; a
    // build without sequences has no step rows.
    const auto narrow = with_screens(with_resolution(minimal_brief(), "1024x600"), {}, names({"AUTO"}));
    const Json& nw = widgets_of(narrow->state().screens[0]);
    ASSERT_EQ(nw.size(), 7u);
    // START, STOP and the indicator keep their spacing and move together by 464: 480, 660 and 850
    // become 16, 196 and 386. Their row is at bottom - 120 = 592 - 120 = 472.
    expect_box(labelled(nw, "START"), 16, 472, 170, 50, "narrow start");
    expect_box(labelled(nw, "STOP"), 196, 472, 170, 50, "narrow stop");
    expect_box(labelled(nw, "Alarm"), 386, 480, 200, 34, "narrow indicator");
    EXPECT_EQ(todo_lines(narrow->state().report).back(),
              "Screen AUTO: standard operator controls placed -- design the process view.");
}

TEST(BriefBuildScreens, PlaceholderNoteAndToDo) {
    struct Case {
        Json item;
        const char *heading, *note, *todo, *record;
    };
    // The note uses the purpose, or the trimmed name when there is none, and puts the content on a
    // second line. The to-do line quotes the brief just when there is a purpose, so the second
    // row's content does not appear in it. The "kind" in the last row changes nothing.
    const std::vector<Case> cases{
        {Json{{"name", "Trends"}, {"purpose", "Show trends"}}, "TRENDS  \u2014  Show trends", "To design: Show trends",
         "Screen Trends: placeholder only -- design it (brief: Show trends; ).", "TRENDS"},
        {Json{{"name", " Trends "}, {"content", "Chart of flows"}}, "TRENDS",
         "To design: Trends\nContent: Chart of flows", "Screen Trends: placeholder only -- design it.", "TRENDS"},
        {Json{{"name", "Recipes"}, {"purpose", "Edit"}, {"content", "Params"}, {"kind", "gallery"}},
         "RECIPES  \u2014  Edit", "To design: Edit\nContent: Params",
         "Screen Recipes: placeholder only -- design it (brief: Edit; Params).", "RECIPES"},
    };
    for (const Case& c : cases) {
        // "Main" is put in front because an unrecognised screen in first place would become the
        // operation screen and not a placeholder.
        const auto pb = with_screens(minimal_brief(), {}, Json::array({Json{{"name", "Main"}}, c.item}));
        const Json& sc = pb->state().screens[1];
        const Json& ws = widgets_of(sc);
        // Fatal, because the checks below read the note at index 1. The heading and that note are
        // the whole screen.
        ASSERT_EQ(ws.size(), 2u);
        EXPECT_EQ(ws[0]["label"], c.heading);
        expect_box(&ws[1], 16, 160, 1248, 120, c.note);
        EXPECT_EQ(ws[1]["label"], c.note);
        EXPECT_EQ(ws[1]["color_default"], "#fff7ed");
        EXPECT_EQ(ws[1]["show_frame"], true);
        // The placeholder is the last screen built, so its line closes the list.
        EXPECT_EQ(todo_lines(pb->state().report).back(), c.todo);
        EXPECT_EQ(sc["name"], c.record);
    }
}

}  // namespace
