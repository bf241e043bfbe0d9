// The settings screen of a built project: the recipe panel and its parameter grid, and the step
// delay and timeout table of the first sequence.
#include <gtest/gtest.h>

#include "brief_build_fixture.h"

namespace {

using namespace velquor;
using namespace velquor::brief;
using namespace velquor::brief_test;

std::unique_ptr<ProjectBuilder> settings_built(const Json& b) {
    auto pb = built_to(b, 6);
    pb->state().scr_items = Json::array({Json{{"name", "Main"}}, Json{{"name", "Settings"}}});
    pb->header_master();
    pb->screen_loop();
    return pb;
}

Json brief_with(const char* res, int recipes, const std::vector<Json>& sequences) {
    Json b = minimal_brief();
    b["target"] = Json{{"resolution", res}};
    if (recipes > 0) {
        Json params = Json::array();
        for (int i = 1; i <= recipes; ++i) params.push_back(Json{{"name", "P" + std::to_string(i)}});
        b["recipes"] = Json{{"enabled", true}, {"params", params}};
    }
    if (!sequences.empty()) b["sequences"] = Json{{"items", sequences}};
    return b;
}
Json sequence(const char* name, int steps, const Json& times = Json::object()) {
    Json st = Json::array();
    for (int i = 1; i <= steps; ++i) {
        Json step{{"name", "S" + std::to_string(i)}};
        if (times.contains(std::to_string(i)))
            for (const auto& [k, v] : times[std::to_string(i)].items()) step[k] = v;
        st.push_back(step);
    }
    return Json{{"name", name}, {"steps", st}};
}

const Json& settings_widgets(const ProjectBuilder& pb) { return pb.state().screens[1]["canvas"]["widgets"]; }
std::vector<const Json*> at(const Json& ws, double x, double y) {
    std::vector<const Json*> out;
    for (const Json& w : ws)
        if (w["x"] == x && w["y"] == y) out.push_back(&w);
    return out;
}
const Json* one_at(const Json& ws, double x, double y) {
    const auto found = at(ws, x, y);
    return found.size() == 1 ? found[0] : nullptr;
}
int count_label(const Json& ws, const std::string& label) {
    int n = 0;
    for (const Json& w : ws) n += w.value("label", Json()) == label;
    return n;
}
// The row of the table's section heading, or -1 without one.
double heading_row(const Json& ws) {
    for (const Json& w : ws)
        if (w.value("label", Json("")).get<std::string>().ends_with(": step delay / timeout (s)"))
            return w["y"].get<double>();
    return -1;
}

TEST(BriefBuildScreens, SettingsWorkedExampleOnAWidePanel) {
    const Json times{{"1", {{"time_s", 5}}}, {"2", {{"time_s", 2.5}}}, {"3", {{"timeout_s", 7}}}};
    const auto pb = settings_built(brief_with("1280x800", 4, {sequence("Fill", 12, times)}));
    const Json& ws = settings_widgets(*pb);
    EXPECT_EQ(ws[0]["label"], "SETTINGS");

    const Json* panel = one_at(ws, 16, 160);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ((*panel)["type"], "RecipeWidget");
    EXPECT_EQ((*panel)["w"], 360.0);
    EXPECT_EQ((*panel)["h"], 110.0);
    for (int k = 0; k < 4; ++k) {
        const Json* caption = one_at(ws, 400, 160 + 52.0 * k);
        ASSERT_NE(caption, nullptr) << k;
        EXPECT_EQ((*caption)["label"], "P" + std::to_string(k + 1));
        EXPECT_EQ((*caption)["h"], 18.0);
        const Json* value = one_at(ws, 400, 178 + 52.0 * k);
        ASSERT_NE(value, nullptr) << k;
        EXPECT_EQ((*value)["type"], "NumericDisplay");
        EXPECT_EQ((*value)["tag_name"], "RECIPE.P" + std::to_string(k + 1));
        EXPECT_EQ((*value)["write_enabled"], true);
        EXPECT_EQ((*value)["tag_min"], -1000000000.0);
        EXPECT_EQ((*value)["decimals"], 2);
    }
    EXPECT_EQ((*one_at(ws, 400, 334))["y"].get<double>() + (*one_at(ws, 400, 334))["h"].get<double>(), 366.0);

    const Json* head = one_at(ws, 16, 378);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ((*head)["label"], "Fill: step delay / timeout (s)");
    EXPECT_EQ((*head)["w"], 1248.0);
    EXPECT_EQ((*head)["font_bold"], true);
    for (double x : {191.0, 601.0}) EXPECT_EQ((*one_at(ws, x, 408))["label"], "Delay s") << x;
    for (double x : {306.0, 716.0}) EXPECT_EQ((*one_at(ws, x, 408))["label"], "Timeout s") << x;
    EXPECT_EQ(count_label(ws, "Delay s"), 2);

    // Nine rows a column: (792 - 428) / 40.
    const std::vector<std::tuple<int, double, double>> rows{
        {1, 16, 428}, {2, 16, 468}, {9, 16, 748}, {10, 426, 428}, {12, 426, 508}};
    for (const auto& [step, x, y] : rows) {
        const Json* caption = one_at(ws, x, y);
        ASSERT_NE(caption, nullptr) << step;
        EXPECT_EQ((*caption)["label"], std::to_string(10 * step) + " S" + std::to_string(step));
        EXPECT_EQ((*caption)["w"], 170.0);
    }
    // Whole seconds are edited in their settings tag, fractions shown fixed, zero as a dash.
    const Json* delay1 = one_at(ws, 191, 428);
    ASSERT_NE(delay1, nullptr);
    EXPECT_EQ((*delay1)["type"], "NumericDisplay");
    EXPECT_EQ((*delay1)["tag_name"], "Fill_Settings_Time.S1");
    EXPECT_EQ((*delay1)["decimals"], 0);
    EXPECT_EQ((*delay1)["tag_min"], 0);
    EXPECT_EQ((*delay1)["tag_max"], 86400);
    const Json* timeout1 = one_at(ws, 306, 428);
    ASSERT_NE(timeout1, nullptr);
    EXPECT_EQ((*timeout1)["type"], "StaticLabel");
    EXPECT_EQ((*timeout1)["label"], "\u2014");
    EXPECT_EQ((*timeout1)["show_frame"], true);
    EXPECT_EQ((*timeout1)["text_align_h"], "Center");
    EXPECT_EQ((*one_at(ws, 191, 468))["label"], "2.5 (fixed)");
    EXPECT_EQ((*one_at(ws, 306, 508))["tag_name"], "Fill_Settings_Time_Max.S3");
    EXPECT_EQ((*one_at(ws, 191, 508))["label"], "\u2014");
    // The screen writes no to-do line.
    for (const std::string& line : todo_lines(pb->state().report))
        EXPECT_EQ(line.find("Screen Settings"), std::string::npos) << line;
}

TEST(BriefBuildScreens, SettingsRecipeGridRows) {
    struct Case {
        int recipes;
        bool sequence;
        double heading;         // -1: no table
        double last_x, last_y;  // the last recipe caption
    };
    const Case cases[] = {{2, true, 290, 400, 212},  {6, true, 482, 400, 420},  {7, true, 482, 660, 160},
                          {13, true, 482, 920, 160}, {18, true, 482, 920, 420}, {19, true, 482, 1180, 160},
                          {0, true, 160, 0, 0},      {3, false, -1, 400, 264}};
    for (const Case& c : cases) {
        const auto pb = settings_built(brief_with(
            "1280x800", c.recipes, c.sequence ? std::vector<Json>{sequence("Fill", 1)} : std::vector<Json>{}));
        const Json& ws = settings_widgets(*pb);
        EXPECT_EQ(heading_row(ws), c.heading) << c.recipes;
        if (c.recipes > 0) {
            const Json* last = one_at(ws, c.last_x, c.last_y);
            ASSERT_NE(last, nullptr) << c.recipes;
            EXPECT_EQ((*last)["label"], "P" + std::to_string(c.recipes));
        }
        if (!c.sequence) {
            EXPECT_EQ(ws.size(), 2u + 2 * c.recipes) << "only the recipe block";
        }
    }
}

TEST(BriefBuildScreens, SettingsTableColumns) {
    // One step: captions for one column only.
    auto pb = settings_built(brief_with("1280x800", 0, {sequence("Fill", 1)}));
    EXPECT_EQ(count_label(settings_widgets(*pb), "Delay s"), 1);
    EXPECT_EQ(count_label(settings_widgets(*pb), "Timeout s"), 1);

    // Four rows a column on a 400-pixel panel: twelve steps take three columns, two captioned.
    pb = settings_built(brief_with("1280x400", 0, {sequence("Fill", 12)}));
    const Json& ws = settings_widgets(*pb);
    EXPECT_EQ(count_label(ws, "Delay s"), 2);
    EXPECT_EQ((*one_at(ws, 16, 210))["label"], "10 S1");
    EXPECT_EQ((*one_at(ws, 16, 330))["label"], "40 S4");
    EXPECT_EQ((*one_at(ws, 426, 210))["label"], "50 S5");
    EXPECT_EQ((*one_at(ws, 836, 210))["label"], "90 S9");
    EXPECT_EQ((*one_at(ws, 836, 330))["label"], "120 S12");

    // No room at all: one row a column, each step in a column of its own.
    pb = settings_built(brief_with("1280x220", 0, {sequence("Fill", 3)}));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ((*one_at(settings_widgets(*pb), 16 + 410.0 * k, 210))["label"],
                  std::to_string(10 * (k + 1)) + " S" + std::to_string(k + 1));

    // Only the first sequence has a table.
    pb = settings_built(
        brief_with("1280x800", 0, {sequence("Fill", 2), sequence("Drain", 2, Json{{"1", {{"time_s", 4}}}})}));
    for (const Json& w : settings_widgets(*pb)) {
        EXPECT_EQ(w.value("label", Json("")).get<std::string>().find("Drain"), std::string::npos);
        EXPECT_EQ(w.value("tag_name", Json("")).get<std::string>().find("Drain"), std::string::npos);
    }

    // A sequence record without steps gives the section heading alone.
    pb = settings_built(brief_with("1280x800", 0, {sequence("Fill", 1)}));
    pb->state().sequences[0]["steps"] = Json::array();
    Json alone = Json::array();
    pb->settings_screen(alone, 160);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0]["label"], "Fill: step delay / timeout (s)");
}

}  // namespace
