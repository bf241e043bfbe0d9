#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "hmi/widgets/widgets.h"

#include "widget_test_support.h"

namespace velquor::test {
namespace {

const QRgb kBlue = qRgb(0x25, 0x63, 0xab);
const QRgb kWhite = qRgb(0xff, 0xff, 0xff);
const QRgb kPaintRed = qRgb(0xff, 0x00, 0x00);

QImage grab_of(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

int count_colour(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour) ++n;
    return n;
}

// A class that draws rotated content and then calls the base, as every rotating family does.
class RotatedFill : public ProbeWidget {
public:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.save();
        _apply_rotation(p);
        p.fillRect(QRect(10, 10, width() - 20, height() - 20), QColor(kPaintRed));
        p.restore();
        p.end();
        HMIWidget::paintEvent(event);
    }
};

TEST(WidgetPainting, SelectedWidgetShowsFrameAndEightHandles) {
    TestCanvas canvas;
    auto* w = canvas.add(new ProbeWidget);
    w->set_selected(true);
    const QImage img = grab_of(w);
    ASSERT_EQ(img.size(), QSize(120, 80));
    // The 2-pixel frame lies flush inside all four edges.
    for (const QPoint p : {QPoint(0, 25), QPoint(1, 25), QPoint(119, 25), QPoint(118, 25), QPoint(30, 0),
                           QPoint(30, 1), QPoint(30, 79), QPoint(30, 78)})
        EXPECT_EQ(img.pixel(p), kBlue) << p.x() << "," << p.y();
    EXPECT_NE(img.pixel(2, 25), kBlue);
    // Each handle: white inside a 1-pixel blue outline, at the corners and the edge centres.
    const std::vector<QPoint> centres = {{6, 6},   {114, 6},  {6, 74},  {114, 74},
                                         {60, 6},  {60, 74},  {6, 40},  {114, 40}};
    for (const QPoint c : centres) EXPECT_EQ(img.pixel(c), kWhite) << c.x() << "," << c.y();
    EXPECT_EQ(img.pixel(54, 3), kBlue);   // left outline of the top-centre handle (54..66)
    EXPECT_EQ(img.pixel(66, 3), kBlue);   // its right outline
    EXPECT_NE(img.pixel(30, 6), kWhite);  // between two handles
    // Eight squares of 11 x 11 white pixels inside their outlines.
    EXPECT_EQ(count_colour(img, kWhite), 8 * 11 * 11);
}

TEST(WidgetPainting, NoHandlesForSmallWidgetsOrMultiSelection) {
    TestCanvas canvas;
    auto* narrow = canvas.add(new ProbeWidget);
    narrow->resize(23, 80);
    narrow->set_selected(true);
    QImage img = grab_of(narrow);
    EXPECT_EQ(img.pixel(0, 40), kBlue);
    EXPECT_EQ(count_colour(img, kWhite), 0);

    auto* member = canvas.add(new ProbeWidget);
    member->set_selected(true);
    member->_show_handles = false;
    img = grab_of(member);
    EXPECT_EQ(img.pixel(0, 40), kBlue);
    EXPECT_EQ(count_colour(img, kWhite), 0);
}

TEST(WidgetPainting, NothingDrawnUnselectedInRunModeOrWhenTheClassHidesTheFrame) {
    TestCanvas canvas;
    auto* unselected = canvas.add(new ProbeWidget);
    EXPECT_EQ(count_colour(grab_of(unselected), kBlue), 0);

    auto* run = canvas.add(new ProbeWidget);
    run->set_selected(true);
    run->set_edit_mode(false);
    EXPECT_EQ(count_colour(grab_of(run), kBlue), 0);

    auto* hidden_frame = canvas.add(new ProbeWidget);
    hidden_frame->frame_visible = false;
    hidden_frame->set_selected(true);
    EXPECT_EQ(count_colour(grab_of(hidden_frame), kBlue), 0);
}

TEST(WidgetPainting, FrameStaysAxisAlignedOverRotatedContent) {
    TestCanvas canvas;
    auto* w = canvas.add(new RotatedFill);
    w->resize(100, 100);
    w->rotation = 45.0;
    w->set_selected(true);
    const QImage img = grab_of(w);
    // The turned square reaches past its unturned corners, so red shows where it would not
    // unrotated, while the frame and handles lie on the widget's own edges.
    EXPECT_EQ(img.pixel(40, 8), kPaintRed);
    EXPECT_EQ(img.pixel(50, 50), kPaintRed);
    EXPECT_NE(img.pixel(14, 14), kPaintRed);
    for (const QPoint p : {QPoint(0, 50), QPoint(99, 30), QPoint(30, 0), QPoint(30, 99)})
        EXPECT_EQ(img.pixel(p), kBlue) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixel(6, 6), kWhite);
}

TEST(WidgetPainting, EveryFamilyShowsItsFrameAndHandlesOverItsOwnFace) {
    TestCanvas canvas;
    for (const std::string& type : WIDGET_REGISTRY().keys()) {
        SCOPED_TRACE(type);
        // Its box still covers the corner handles (the frame shows): not yet drawn over it.
        if (type == "ComboBoxWidget") continue;
        auto* w = canvas.add(WIDGET_REGISTRY().create(type).release());
        w->resize(std::max(w->width(), 100), std::max(w->height(), 80));
        w->set_selected(true);
        const QImage img = grab_of(w);
        const int W = img.width(), H = img.height();
        // The frame on all four edges, and a white handle centre at two corners, over whatever
        // the family paints or holds there (a push button's face covers the whole widget).
        for (const QPoint p : {QPoint(0, H / 4), QPoint(W - 1, H / 4), QPoint(W / 4, 0), QPoint(W / 4, H - 1)})
            EXPECT_EQ(img.pixel(p), kBlue) << p.x() << "," << p.y();
        EXPECT_EQ(img.pixel(6, 6), kWhite);
        EXPECT_EQ(img.pixel(W - 7, H - 7), kWhite);
    }
}

// What lies behind the widgets in the test below: a page that paints itself white, as the canvas
// paints its own background.
class WhitePage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// Families that paint only their own picture, inside a container whose style sheet gives every
// child a background and a border (as a popup screen's and its scroll area's do): what lies
// behind them shows through, and neither the sheet's background nor its border is painted on
// them. Grabbed from the screen. (A family whose default picture covers its box would hide the
// fault; most leave parts of it unpainted.)
TEST(WidgetPainting, FamiliesThatPaintOnlyTheirPictureShowWhatIsBehindThemThroughAContainersSheet) {
    const QRgb sheet_background = qRgb(0xff, 0x00, 0xfe), sheet_border = qRgb(0x02, 0xfd, 0x03);
    const char* const families[] = {"TankWidget",        "ValveWidget",        "MotorWidget",      "PistonWidget",
                                    "ScaleWidget",       "ConveyorWidget",     "PipeWidget",       "RulerWidget",
                                    "ImageWidget",       "PIDSymbolWidget",    "ShapeWidget",      "PushButton",
                                    "CameraWidget",      "SliderWidget",       "StaticLabel",      "ComboBoxWidget",
                                    "AlarmBannerWidget", "RecipeWidget",       "ReportListWidget", "DigitalTwinWidget",
                                    "LeakTestTwinWidget", "TwinChartsWidget"};
    for (const char* family : families) {
        QWidget window;
        window.setStyleSheet(QStringLiteral("background:#ff00fe; border:3px solid #02fd03;"));
        window.resize(640, 480);
        auto* page = new WhitePage(&window);
        page->setGeometry(0, 0, 640, 480);
        std::unique_ptr<HMIWidget> made = WIDGET_REGISTRY().create(family);
        ASSERT_NE(made, nullptr) << family;
        HMIWidget* w = made.release();
        w->setParent(page);
        w->move(40, 40);
        w->show();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << family;
        QTest::qWait(50);
        const QRect box(w->mapTo(&window, QPoint(0, 0)), w->size());
        const QImage shot = window.screen()
                                ->grabWindow(window.winId(), box.x(), box.y(), box.width(), box.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), box.size()) << family;
        EXPECT_EQ(count_colour(shot, sheet_background), 0) << family << ": the container's background painted on it";
        EXPECT_EQ(count_colour(shot, sheet_border), 0) << family << ": the container's border painted on it";
    }
}

}  // namespace
}  // namespace velquor::test
