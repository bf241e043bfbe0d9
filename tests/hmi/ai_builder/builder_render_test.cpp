// The screen picture the builder's model looks at: found by name regardless of letter case, sized
// by the project's grid, never wider than 1280 px, drawn with or without a master, and no canvas
// left behind by a call that fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QImage>

#include <stdexcept>
#include <string>

#include "hmi/ai_builder/render.h"
#include "hmi/canvas/canvas.h"

namespace velquor::ai_builder_test {
namespace {

using ai_builder::render_screen_png;

Json screen(const std::string& name, const std::string& colour, Json master_id = 1) {
    Json s{{"screen_id", 1}, {"name", name}};
    if (!master_id.is_null()) s["master_id"] = master_id;
    s["canvas"] = Json{{"widgets", Json::array()}, {"background_color", colour}};
    return s;
}

Json project(Json screens, int cols = 4, int w = 256, int rows = 3, int h = 200) {
    Json p = Json::object();
    p["screens"] = std::move(screens);
    p["masters"] = Json::array({Json{{"master_id", 1}, {"canvas", Json{{"widgets", Json::array()}}}}});
    p["screen_grid"] = Json{{"zone_cols", cols}, {"zone_rows", rows}, {"zone_w", w}, {"zone_h", h}};
    return p;
}

QImage picture(const Json& p, const std::string& name) {
    const std::string png = render_screen_png(p, name);
    QImage image;
    EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
    return image;
}

int canvases_alive() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<Canvas*>(w)) ++n;
    return n;
}

TEST(BuilderRender, PictureSizeFollowsTheProjectGridAndIsCutToTheMaximumWidth) {
    const struct {
        int cols, w, rows, h;
        int width, height;
    } cases[] = {
        {4, 320, 4, 200, 1280, 800},   // exactly the maximum: unscaled
        {10, 256, 8, 200, 1280, 800},  // 2560 x 1600 halves
        {4, 200, 10, 200, 800, 2000},  // tall and narrow: never scaled by its height
        {2, 100, 2, 100, 600, 400},    // never below the canvas's minimum size
    };
    for (const auto& c : cases) {
        // The screen's own grid values differ from the project's; the project's grid wins, but
        // never below the canvas's own minimum of 600 x 400.
        Json s = screen("MAIN", "#ffffff");
        s["canvas"]["zone_cols"] = 2;
        s["canvas"]["zone_rows"] = 2;
        s["canvas"]["zone_w"] = 50;
        s["canvas"]["zone_h"] = 50;
        const QImage image = picture(project(Json::array({s}), c.cols, c.w, c.rows, c.h), "MAIN");
        EXPECT_EQ(image.width(), c.width) << c.cols << "x" << c.w;
        EXPECT_EQ(image.height(), c.height) << c.rows << "x" << c.h;
    }
    EXPECT_EQ(canvases_alive(), 0);
}

TEST(BuilderRender, NamesMatchIgnoringCaseAndTheFirstMatchIsDrawn) {
    const Json p = project(Json::array({screen("AUTO", "#ff0000"), screen("Auto", "#0000ff"), screen("Other", "#00ff00")}));
    for (const char* asked : {"auto", "Auto", "AUTO"})
        EXPECT_EQ(picture(p, asked).pixelColor(5, 5), QColor(255, 0, 0)) << asked;
    // A second call builds its own canvas: nothing of the first shows.
    EXPECT_EQ(picture(p, "other").pixelColor(5, 5), QColor(0, 255, 0));
    EXPECT_THROW(render_screen_png(p, "missing"), std::exception);
    EXPECT_EQ(canvases_alive(), 0);
}

TEST(BuilderRender, ScreensWithoutAMatchingMasterAreDrawnWithoutOne) {
    Json no_masters = project(Json::array({screen("MAIN", "#ff0000")}));
    no_masters.erase("masters");
    EXPECT_EQ(picture(no_masters, "main").pixelColor(5, 5), QColor(255, 0, 0));
    const Json stray = project(Json::array({screen("MAIN", "#ff0000", 7)}));
    EXPECT_EQ(picture(stray, "MAIN").width(), 1024);
    const Json none = project(Json::array({screen("MAIN", "#ff0000", Json())}));
    EXPECT_EQ(picture(none, "MAIN").height(), 600);
}

TEST(BuilderRender, AFailingLoadLeavesNoCanvasBehind) {
    Json bad_screen = project(Json::array({Json{{"name", "MAIN"}, {"master_id", 1}}}));
    Json bad_master = project(Json::array({screen("MAIN", "#ffffff")}));
    bad_master["masters"][0].erase("canvas");
    Json no_grid_value = project(Json::array({screen("MAIN", "#ffffff")}));
    no_grid_value["screen_grid"].erase("zone_h");
    Json no_grid = project(Json::array({screen("MAIN", "#ffffff")}));
    no_grid.erase("screen_grid");
    for (const Json& p : {bad_screen, bad_master, no_grid_value, no_grid}) {
        EXPECT_ANY_THROW(render_screen_png(p, "MAIN"));
        EXPECT_EQ(canvases_alive(), 0);
    }
}

}  // namespace
}  // namespace velquor::ai_builder_test
