// Screens the builder adds (upper-case names, the first screen's canvas, a navigation tab after
// the right-most one of the first master) and the pictures it looks at: drawn by the builder
// window's bridge on the GUI thread while the workspace waits on its worker thread.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "core/json_codec.h"
#include "hmi/ai_builder/dialog.h"
#include "hmi/ai_builder/render.h"
#include "builder/ai/workspace.h"
#include "builder/ai/workspace_fixture.h"
#include "hmi/ai_builder/worker_thread.h"
#include "builder/brief/core_widgets.h"
#include "hmi/brief_import/widget_defaults.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::ToolError;

// Longer than 24 characters on purpose: the new tab's id keeps the first 24 and gets eight digits
// behind them.
const std::string TAB_ID = "0123456789abcdef0123456789abcdef";

// Builds a button of the master. Mode "screen" makes it a navigation tab, "popup" does not. x is a
// double, so it is written with a decimal point, which matters where dumped texts are compared.
Json tab(double x, const std::string& id, const char* colour = "#202020", const char* mode = "screen") {
    return Json{{"type", "PushButton"}, {"widget_id", id}, {"x", x},          {"y", 64.0},
                {"w", 110.0},           {"h", 40.0},       {"label", "TAB"}, {"button_mode", mode},
                {"bg_color", colour},   {"target_screen_id", 1}, {"allowed_groups", Json::array()}, {"auth_mode", "Hidden"}};
}

// A picture that cannot be read is recorded as a failure and comes back as a null image.
QImage decoded(const std::string& png) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    return image;
}

class WorkspaceScreens : public WorkspaceTest {
protected:
    // Lays out screens and tabs so that each rule of add_screen has a wrong choice at hand: ids
    // with a gap, a master id that no screen uses, and tabs out of order.
    void SetUp() override {
        Json& screens = ws.p["screens"];
        // Gives MAIN a widget, so a copied canvas can be told from one whose widgets were emptied.
        screens[0]["canvas"]["widgets"].push_back(Json{{"type", "StaticLabel"}, {"widget_id", "l1"}, {"x", 1.0}});
        screens.push_back(Json{{"screen_id", 2}, {"name", "TREND"}, {"allowed_groups", Json::array()}, {"master_id", 1},
                               {"canvas", Json{{"widgets", Json::array()}, {"background", "#000000"}}}});
        // Id 7 leaves a gap after 2. The next screen gets 8, one above the highest id, and not a
        // number counted from the list's length.
        screens.push_back(Json{{"screen_id", 7}, {"name", "Alarms"}, {"allowed_groups", Json::array()}, {"master_id", 1},
                               {"canvas", Json{{"widgets", Json::array()}}}});
        // The screens above name master 1, so a new screen with master 4 must have taken it from
        // the master itself.
        ws.p["masters"][0]["master_id"] = 4;
        // The right-most tab, at 250, is neither first nor last in the list. The button at 900
        // lies further right but is a popup and must be passed over.
        ws.p["masters"][0]["canvas"]["widgets"] =
            Json::array({tab(10, "aaaa"), tab(250, TAB_ID, "#ff8800"), tab(130, "bbbb"), tab(900, "cccc", "#000", "popup")});
    }
    // Returns the text of the expected ToolError and checks that neither the project nor the
    // change list moved. A call that goes through is recorded as a failure.
    std::string refusal(const std::function<void()>& call) {
        const std::string before = ws.result_json();
        const auto changes = ws.changes;
        try {
            call();
        } catch (const ToolError& e) {
            EXPECT_EQ(ws.result_json(), before) << e.what();
            EXPECT_EQ(ws.changes, changes);
            return e.what();
        }
        ADD_FAILURE() << "not refused";
        return {};
    }
    const Json& tabs() { return ws.p["masters"][0]["canvas"]["widgets"]; }
};

TEST_F(WorkspaceScreens, ANewScreenCopiesTheFirstCanvasAndGetsATabAfterTheLastOne) {
    // A copy and not a reference, so it still holds the old state after the call.
    const Json first_canvas = ws.p["screens"][0]["canvas"];
    EXPECT_EQ(ws.add_screen("Trend2", Json::array({"Operators"})), "Screen TREND2 added (id 8) with a navigation tab.");
    EXPECT_EQ(ws.changes, std::vector<std::string>{"added screen TREND2"});

    const Json& s = ws.p["screens"].back();
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    // The order of the keys is checked too, not just which ones there are.
    EXPECT_EQ(keys, (std::vector<std::string>{"screen_id", "name", "allowed_groups", "master_id", "canvas"}));
    EXPECT_EQ(s["screen_id"], 8);
    EXPECT_EQ(s["name"], "TREND2");
    EXPECT_EQ(s["allowed_groups"], Json::array({"Operators"}));
    // The screen is drawn with the master its tab went into.
    EXPECT_EQ(s["master_id"], 4);
    // The new canvas keeps the first screen's other settings, with an empty widget list.
    Json expected_canvas = first_canvas;
    expected_canvas["widgets"] = Json::array();
    EXPECT_EQ(s["canvas"], expected_canvas);
    EXPECT_EQ(ws.p["screens"][0]["canvas"], first_canvas);

    ASSERT_EQ(tabs().size(), 5u);
    // The right-most tab is the template. Its copy stands 10 to the right of its end, 250 + 110 +
    // 10 = 370, and carries the new screen's id, name and groups. Because groups are given,
    // auth_mode turns from Hidden to Disabled.
    Json expected_tab = tab(250, TAB_ID, "#ff8800");
    expected_tab["widget_id"] = TAB_ID.substr(0, 24) + "00000008";
    expected_tab["x"] = 370.0;
    expected_tab["label"] = "TREND2";
    expected_tab["target_screen_id"] = 8;
    expected_tab["allowed_groups"] = Json::array({"Operators"});
    expected_tab["auth_mode"] = "Disabled";
    // Dumped texts also tell 370.0 from 370 and show a changed key order.
    EXPECT_EQ(json_dumps(tabs().back()), json_dumps(expected_tab));
}

TEST_F(WorkspaceScreens, TabRulesForTiesOpenScreensAndMastersWithoutTabs) {
    Json& list = ws.p["masters"][0]["canvas"]["widgets"];
    // Both tabs stand at 250; the expected colour below shows that the earlier one is taken.
    list = Json::array({tab(250, "first", "#111111"), tab(250, "second", "#222222")});
    list[0]["x"] = 250;  // a whole number stays whole
    list[0]["w"] = 110;
    // No access given and an empty group list mean the same: the screen is open to everyone, and
    // the tab keeps the template's auth_mode.
    for (const Json& access : {Json(), Json::array()}) {
        // Each round works on a workspace of its own, so the second finds neither the screen nor
        // the tab of the first and gets id 8 again.
        ai_builder::Workspace w(ws.p);
        w.add_screen("Extra", access);
        const Json& t = w.p["masters"][0]["canvas"]["widgets"].back();
        EXPECT_EQ(t["bg_color"], "#111111");
        EXPECT_TRUE(t["x"].is_number_integer());
        EXPECT_EQ(t["x"], 370);
        // An id shorter than 24 characters is used whole before the eight digits.
        EXPECT_EQ(t["widget_id"], "first00000008");
        EXPECT_EQ(t["auth_mode"], "Hidden");
        EXPECT_EQ(t["allowed_groups"], Json::array());
        EXPECT_EQ(w.p["screens"].back()["allowed_groups"], Json::array());
    }
    // No tab of mode "screen" in the first master: the screen comes alone.
    list = Json::array({tab(10, "x", "#1", "popup")});
    EXPECT_EQ(ws.add_screen("Lonely"), "Screen LONELY added (id 8) with a navigation tab.");
    EXPECT_EQ(tabs().size(), 1u);
    EXPECT_EQ(ws.p["screens"].back()["name"], "LONELY");
}

TEST_F(WorkspaceScreens, RefusedScreensChangeNothing) {
    // Names are compared without case in both directions, while the message repeats the caller's
    // spelling.
    EXPECT_EQ(refusal([&] { ws.add_screen("trend"); }), "Screen trend exists.");
    EXPECT_EQ(refusal([&] { ws.add_screen("ALARMS"); }), "Screen ALARMS exists.");
    // What a new screen needs is checked before it is appended.
    Json masters = ws.p["masters"];
    // In turn: no masters key, an empty list, a master without a canvas, and one without a
    // master_id. The wording is left open; what counts is that a ToolError comes before any
    // change.
    for (const Json& bad : {Json(), Json::array(), Json::array({Json{{"master_id", 1}}}),
                            Json::array({Json{{"canvas", Json{{"widgets", Json::array()}}}}})}) {
        if (bad.is_null())
            ws.p.erase("masters");
        else
            ws.p["masters"] = bad;
        EXPECT_FALSE(refusal([&] { ws.add_screen("New"); }).empty()) << bad;
    }
    // The masters are put back first, so the next refusal is due to the empty screen list alone.
    ws.p["masters"] = masters;
    ws.p["screens"] = Json::array();
    EXPECT_FALSE(refusal([&] { ws.add_screen("New"); }).empty());
    EXPECT_THROW(ws.add_screen(5), ai_builder::BadInputError);
}

TEST_F(WorkspaceScreens, ScreensAreFoundWithoutRegardToCase) {
    EXPECT_EQ(ws._screen("main"), 0u);
    // The result is the position in the list, not the screen id, which is 7 here.
    EXPECT_EQ(ws._screen("alarms"), 2u);
    ws.p["screens"].push_back(Json{{"screen_id", 9}, {"name", "trend"}});
    // TREND and trend both match; the first in the list wins even though neither is spelled like
    // the request.
    EXPECT_EQ(ws._screen("Trend"), 1u);
    EXPECT_EQ(refusal([&] { ws._screen("Nope"); }), "No screen Nope. Screens: MAIN, TREND, Alarms, trend");
    ai_builder::Workspace empty(Json{{"screens", Json::array()}});
    try {
        empty._screen("X");
        ADD_FAILURE();
    } catch (const ToolError& e) {
        EXPECT_EQ(std::string(e.what()), "No screen X. Screens: ");
    }
}

TEST_F(WorkspaceScreens, WithoutARendererThereIsNoPicture) {
    // The name is looked up before the renderer, so an unknown screen is reported as such even
    // when nothing can be drawn.
    EXPECT_EQ(refusal([&] { ws.render_screen("Nope"); }), "No screen Nope. Screens: MAIN, TREND, Alarms");
    EXPECT_EQ(refusal([&] { ws.render_screen("main"); }), "Screen rendering is not available here.");
}

TEST_F(WorkspaceScreens, TheBridgeDrawsTheLiveCopyOnTheGuiThread) {
    brief::load_widget_defaults();
    // Made on this thread, which is the GUI thread. Drawing needs its event loop, and
    // on_worker_thread keeps that turning while the worker waits for the picture.
    ai_builder::GuiBridge bridge(nullptr);
    ws.renderer = bridge.renderer();
    const std::string empty_png = on_worker_thread<std::string>([&] { return ws.render_screen("main"); });
    const QImage empty = decoded(empty_png);
    // The expected picture is drawn directly on this thread from the same project, so the bridge
    // must add or lose nothing.
    EXPECT_EQ(empty, decoded(ai_builder::render_screen_png(ws.p, "MAIN")));
    EXPECT_GE(empty.width(), 1024);

    // A widget placed in the run shows in the next picture, drawn from the copy as it is now.
    const std::string png = on_worker_thread<std::string>([&] {
        Json big{{"type", "ShapeWidget"}, {"x", 300}, {"y", 200}, {"w", 400}, {"h", 300}};
        ws.set_screen_widgets("MAIN", Json::array({big}));
        return ws.render_screen("Main");
    });
    const QImage drawn = decoded(png);
    EXPECT_EQ(drawn, decoded(ai_builder::render_screen_png(ws.p, "MAIN")));
    EXPECT_NE(drawn, empty);
    // Placing the widget is logged once; taking pictures leaves no entry.
    EXPECT_TRUE(ws.changes.size() == 1);

    // A failure while drawing comes back to the worker as it was raised.
    ws.p.erase("screen_grid");
    // MAIN is still found, so what fails is the drawing. The exception travels from the GUI thread
    // to the worker, is caught there, and is raised again here after the join.
    EXPECT_ANY_THROW(on_worker_thread<std::string>([&] { return ws.render_screen("MAIN"); }));
}

}  // namespace
}  // namespace velquor::ai_builder_test
