// A painted screen, grabbed to a PNG and checked by pixel probes: zone colours, headers and hover,
// a pipe, the selected pipe, a group outline and a selection frame; and the states that draw less.
#include <QImage>
#include <QPixmap>

#include "canvas_test_support.h"
#include "support/temp_dir.h"

namespace velquor::test {
namespace {

class CanvasPaint : public CanvasTest {
protected:
    // The canvas as a PNG file read back, as a person would look at it.
    QImage shot() {
        const QString path = QString::fromStdString((dir / "screen.png").string());
        EXPECT_TRUE(canvas.grab().save(path, "PNG"));
        QImage img(path);
        EXPECT_FALSE(img.isNull());
        return img.convertToFormat(QImage::Format_RGB32);
    }
    static QString at(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)).name(); }

    void build_screen() {
        canvas.show_zones = true;
        canvas._hover_zone = Canvas::ZoneCell{2, 3};
        a = add<ProbePidSymbol>(200, 200);
        b = add<ProbePidSymbol>(400, 200);
        canvas._add_connection(a, b);  // (259, 219) to (399, 219), 4 wide
        g1 = add(500, 300, 40, 30);
        g2 = add(560, 300, 40, 30);
        g1->group_id = g2->group_id = "G";
        canvas._set_selection({g1, g2});
    }

    TempDir dir;
    HMIWidget* a = nullptr;
    HMIWidget* b = nullptr;
    HMIWidget* g1 = nullptr;
    HMIWidget* g2 = nullptr;
};

TEST_F(CanvasPaint, EditModeScreen) {
    build_screen();
    const QImage img = shot();
    ASSERT_EQ(img.size(), QSize(775, 451));
    // Zone cells: a checkerboard from the white background, the hovered cell darker.
    EXPECT_EQ(at(img, 72, 48), "#f7f7f7");    // A1, even
    EXPECT_EQ(at(img, 107, 48), "#efefef");   // B1, odd
    EXPECT_EQ(at(img, 142, 123), "#e1e1e1");  // C4, hovered
    EXPECT_EQ(at(img, 40, 48), "#c8d0e0");    // a grid line
    EXPECT_EQ(at(img, 50, 46), "#d8dce8");    // a lattice dot
    EXPECT_EQ(at(img, 70, 46), "#f7f7f7");    // x 70 is a multiple of the zone width: no dot there
    // Headers: the column band, its hovered cell, the row band on the background, the corner.
    EXPECT_EQ(at(img, 42, 3), "#e2e8f4");
    EXPECT_EQ(at(img, 112, 3), "#c0d4ee");
    EXPECT_EQ(at(img, 3, 30), "#ffffff");
    EXPECT_EQ(at(img, 3, 103), "#c0d4ee");
    EXPECT_EQ(at(img, 3, 3), "#d4dced");
    EXPECT_EQ(at(img, 770, 25), "#b0bcd4");   // the band's bottom border
    // The pipe, between its symbols' outlines, under the widgets.
    EXPECT_EQ(at(img, 330, 219), "#94a3b8");
    EXPECT_NE(at(img, 330, 224), "#94a3b8");
    // The dashed outline of the selected group, 4 pixels outside it, and the selection frames.
    EXPECT_EQ(at(img, 498, 296), "#e58a1a");
    EXPECT_EQ(at(img, 501, 310), "#2563ab");
}

TEST_F(CanvasPaint, SelectedPipeAndConnectFeedback) {
    build_screen();
    canvas.set_connect_mode(true);  // arming clears the pipe selection: select afterwards
    canvas._selected_connection = &canvas._connections.front();
    canvas._connect_press(a);
    canvas._connect_move(QPoint(230, 380));
    const QImage img = shot();
    EXPECT_EQ(at(img, 330, 219), "#e58a1a");
    EXPECT_EQ(at(img, 330, 221), "#e58a1a");  // 6 wide
    EXPECT_EQ(at(img, 199, 197), "#e58a1a");  // the anchor's dashed frame, 3 pixels out
}

TEST_F(CanvasPaint, RunModeAndMasterEditingDrawLess) {
    build_screen();
    canvas.set_edit_mode(false);
    QImage img = shot();
    EXPECT_EQ(at(img, 72, 48), "#f7f7f7");    // cells still drawn for a renderer that shows zones
    EXPECT_EQ(at(img, 50, 46), "#f7f7f7");    // no dots
    EXPECT_EQ(at(img, 142, 123), "#efefef");  // no hover colour
    EXPECT_EQ(at(img, 112, 3), "#e2e8f4");
    EXPECT_EQ(at(img, 330, 219), "#94a3b8");  // pipes stay
    canvas.show_zones = false;
    img = shot();
    EXPECT_EQ(at(img, 72, 48), "#ffffff");
    EXPECT_EQ(at(img, 3, 3), "#ffffff");

    canvas.set_edit_mode(true);
    canvas.set_master_edit_mode(true);
    img = shot();
    EXPECT_EQ(at(img, 330, 219), "#ffffff");  // no pipe while the master is edited
}

TEST_F(CanvasPaint, DarkBackgroundLightensTheCells) {
    canvas.background_color = "#000000";
    canvas.show_zones = true;
    canvas._apply_background_color();
    QImage img = shot();
    EXPECT_EQ(at(img, 72, 48), "#0c0c0c");
    EXPECT_EQ(at(img, 107, 48), "#161616");
    EXPECT_EQ(at(img, 3, 30), "#000000");

    canvas.background_color = "#808080";  // just below 128 when summed in the given order: dark
    img = shot();
    EXPECT_EQ(QColor(img.pixel(72, 48)).lightness(), QColor("#808080").lightness() + 12);
    canvas.background_color = "#818181";
    img = shot();
    EXPECT_EQ(QColor(img.pixel(72, 48)).lightness(), QColor("#818181").lightness() - 8);

    canvas.background_color = "not a colour";
    img = shot();
    EXPECT_EQ(at(img, 3, 30), "#ffffff");
}

TEST_F(CanvasPaint, TinyZonesFromARecordStillPaint) {
    Json record = Json::object();
    record["zone_w"] = 0;
    record["zone_h"] = -3;
    canvas.load_dict(record);
    canvas.show_zones = true;
    const QImage img = shot();
    EXPECT_EQ(img.size(), QSize(600, 400));
}

}  // namespace
}  // namespace velquor::test
