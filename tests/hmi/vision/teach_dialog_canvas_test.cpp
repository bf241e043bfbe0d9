// The region and two-point canvases with real mouse events, and the live display shared by the
// teach dialogs: scale, offset and the poll timer's life.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "hmi/vision/teach_dialog_canvas.h"
#include "hmi/vision/teach_dialog_pickers.h"
#include "teach_dialog_fixture.h"

namespace velquor::test {
namespace {

// Drives two mouse-operated canvases and then a dialog that polls a camera, checking underscore
// members as well as public results. The canvas tests press and release in widget coordinates but
// expect picture coordinates; the centring offset is the difference between the two. The
// live-display tests change the fake camera's frame under an open dialog or feed it a frame it
// can't convert. The closing tests call the encoding, conversion and rounding helpers directly,
// without a widget.
QPixmap grey_pixmap(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::gray);
    return p;
}

// A shown canvas of exactly w x h holding a picture of pw x ph.
template <class Canvas>
void prepare(Canvas& c, int w, int h, int pw, int ph) {
    // The size is fixed and pending events are run before the picture is set, so the centring
    // offset is worked out against the final w x h.
    c.resize(w, h);
    c.show();
    QApplication::processEvents();
    c.set_frame_pixmap(grey_pixmap(pw, ph));
}

TEST(ROICanvas, OffsetCentresThePictureAndPressesArePixmapLocal) {
    ROICanvas c;
    prepare(c, 500, 600, 500, 375);
    // The widths match, so x is 0; the spare height is 600 - 375 = 225, which integer halving
    // turns into 112.
    EXPECT_EQ(c._pixmap_offset, QPoint(0, 112));
    QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(100, 200));
    ASSERT_TRUE(c._drag_start);
    // The offset is taken off the press point: 200 - 112 = 88.
    EXPECT_EQ(*c._drag_start, QPoint(100, 88));
    // A click without movement is a 1 x 1 rectangle at the press point.
    QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(100, 200));
    ASSERT_TRUE(c.region_rect());
    EXPECT_EQ(*c.region_rect(), QRect(100, 88, 1, 1));
    EXPECT_FALSE(c._drag_start);
    // A picture larger than the label gives no offset on that axis.
    c.set_frame_pixmap(grey_pixmap(800, 300));
    // x stays at 0 rather than becoming (500 - 800) / 2 = -150, while y is (600 - 300) / 2 = 150.
    EXPECT_EQ(c._pixmap_offset, QPoint(0, 150));
    EXPECT_EQ(*c.region_rect(), QRect(100, 88, 1, 1)) << "a new picture keeps the rectangle";
}

TEST(ROICanvas, DragsNormaliseAndAreNotClamped) {
    ROICanvas c;
    prepare(c, 600, 400, 400, 300);  // offset (100, 50)
    ASSERT_EQ(c._pixmap_offset, QPoint(100, 50));
    drag_on(&c, {100, 50}, {300, 200});
    // Both end points belong to the rectangle, so the width is 300 - 100 + 1 = 201 and the height
    // 200 - 50 + 1 = 151.
    EXPECT_EQ(*c.region_rect(), QRect(100, 50, 201, 151));
    // Backwards, Qt's normalisation keeps the magnitude of the two-corner width (-199 -> 199).
    drag_on(&c, {300, 200}, {100, 50});
    // Normalising swapped corners moves each one inwards by a pixel: x runs from 101 to 299 and y
    // from 51 to 199.
    EXPECT_EQ(*c.region_rect(), QRect(101, 51, 199, 149));
    // Into the margin left of and above the picture: negative coordinates stay.
    drag_on(&c, {20, 20}, {-60, -30});
    // The release lands at widget point (40, 20), still on the label but outside the picture. x
    // then runs from -59 to 19, which is 79 wide.
    EXPECT_EQ(*c.region_rect(), QRect(-59, -29, 79, 49));
}

TEST(ROICanvas, IgnoresOtherButtonsAndPressesWithoutPicture) {
    ROICanvas bare;
    bare.resize(500, 400);
    bare.show();
    QApplication::processEvents();
    QTest::mousePress(&bare, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(bare.region_rect()) << "no picture shown yet";

    ROICanvas c;
    prepare(c, 500, 400, 500, 400);
    QTest::mousePress(&c, Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_FALSE(c.region_rect());
    EXPECT_FALSE(c._drag_start);
    // A right release ends a left drag in progress: release has no button test.
    QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(10, 10));
    // The release point still completes the rectangle, so the drag is committed and not dropped.
    QTest::mouseRelease(&c, Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_FALSE(c._drag_start);
    EXPECT_TRUE(c.region_rect());
}

TEST(ROICanvas, InitialRectAndClear) {
    ROICanvas c;
    c.set_initial_rect(QRect(5, 6, 0, 10));
    ASSERT_TRUE(c.region_rect()) << "a zero-width rectangle is kept, only not drawn";
    EXPECT_EQ(c.region_rect()->width(), 0);
    c.set_initial_rect(std::nullopt);
    EXPECT_FALSE(c.region_rect());
    c.set_initial_rect(QRect(1, 2, 30, 40));
    c.clear_drag();
    EXPECT_FALSE(c.region_rect());
}

TEST(ROICanvas, PaintsCommittedRegionsAndTheDragRectangle) {
    ROICanvas c;
    prepare(c, 500, 400, 500, 400);
    // Canvas and picture are the same size, so the offset is 0 and the rectangles' coordinates can
    // be used directly as pixel positions in the grabbed image.
    c.set_committed_regions({{QStringLiteral("Region 1"), QRect(40, 60, 100, 80)}});
    c.set_initial_rect(QRect(300, 200, 50, 50));
    const QImage img = c.grab().toImage();
    EXPECT_EQ(img.pixelColor(90, 60), QColor(QStringLiteral("#39d353"))) << "committed outline, top edge";
    // The outline is dashed, so the sample point has to fall on a dash; two pixels below the
    // corner it does.
    EXPECT_EQ(img.pixelColor(300, 202), QColor(QStringLiteral("#f0a020"))) << "dashed drag rectangle, left edge";
}

TEST(TwoPointCanvas, ClicksMakePairsAndAThirdStartsANewOne) {
    TwoPointCanvas c;
    prepare(c, 600, 400, 400, 300);  // offset (100, 50)
    EXPECT_FALSE(c.points());
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(110, 60));
    EXPECT_FALSE(c.points()) << "one point is no pair";
    // Were the right click counted, it would complete the pair and the second point would be (100,
    // 150) instead of (200, 200).
    QTest::mouseClick(&c, Qt::RightButton, {}, QPoint(200, 200));
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(300, 250));
    ASSERT_TRUE(c.points());
    EXPECT_EQ(c.points()->first, QPoint(10, 10));
    EXPECT_EQ(c.points()->second, QPoint(200, 200));
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_FALSE(c.points());
    // The third click drops both old points and becomes the first of a new pair: (150 - 100, 150 -
    // 50).
    EXPECT_EQ(*c._point_a, QPoint(50, 100));
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(160, 150));
    EXPECT_TRUE(c.points());
    c.clear_points();
    EXPECT_FALSE(c.points());
    EXPECT_FALSE(c._point_a);
}

TEST(LiveFrameDisplay, ScaleFollowsTheCanvasAndTimerStopsWhenTheDialogEnds) {
    // The camera is declared before the dialogs so that it is destroyed after them; their timers
    // poll it through the pointer they were given.
    FakeTeachCamera cam;
    TeachBoxes boxes;
    SymbolTemplateDialog dlg(&cam);
    show_settled(dlg);
    EXPECT_TRUE(dlg._frame.empty());
    EXPECT_TRUE(dlg._canvas->pixmap().isNull()) << "no frame yet: the canvas stays empty";
    ASSERT_TRUE(dlg._live_timer->isActive());
    EXPECT_EQ(dlg._live_timer->interval(), 150);

    // The first frame arrives on a later tick.
    cam.frame = cv::Mat(600, 800, CV_8UC3, cv::Scalar(10, 20, 30));
    // Waiting runs the event loop, which lets the timer fire; 2000 ms leaves room for about 13
    // ticks of 150 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg._frame.empty(); }, 2000));
    const QSize canvas = dlg._canvas->size();
    const QPixmap shown = dlg._canvas->pixmap();
    EXPECT_TRUE(shown.width() == canvas.width() || shown.height() == canvas.height()) << "fills one axis";
    EXPECT_DOUBLE_EQ(dlg._display_scale, shown.width() / 800.0);
    EXPECT_EQ(dlg._canvas->_pixmap_offset,
              QPoint((canvas.width() - shown.width()) / 2, (canvas.height() - shown.height()) / 2));
    // The dialog keeps the camera's very frame, not a copy.
    EXPECT_EQ(dlg._frame.data, cam.frame.data);

    dlg.reject();
    EXPECT_FALSE(dlg._live_timer->isActive());

    // Closing the window is a second way out besides reject(), and it has to stop the timer too.
    SymbolTemplateDialog closed(&cam);
    closed.show();
    closed.close();
    EXPECT_FALSE(closed._live_timer->isActive());
}

TEST(LiveFrameDisplay, UnconvertibleFrameLeavesThePictureAndScale) {
    FakeTeachCamera cam;
    cam.frame = cv::Mat(300, 400, CV_8UC3, cv::Scalar(1, 2, 3));
    SymbolTemplateDialog dlg(&cam);
    show_settled(dlg);
    const double scale = dlg._display_scale;
    const qint64 key = dlg._canvas->pixmap().cacheKey();
    // The one-channel frame must fail before the scale or the picture is replaced. Otherwise later
    // conversions would use a scale that doesn't belong to the picture on screen.
    EXPECT_ANY_THROW(dlg._show_frame(velquor::vision::frame_of(cv::Mat(300, 400, CV_8UC1, cv::Scalar(5)))));
    EXPECT_EQ(dlg._display_scale, scale);
    EXPECT_EQ(dlg._canvas->pixmap().cacheKey(), key);
}

TEST(LiveFrameDisplay, ImageTextIsBase64JpegWithoutLineBreaks) {
    const cv::Mat frame = block_frame(640, 480);
    const auto text = encode_image_text(velquor::vision::frame_of(frame));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find('\n'), std::string::npos);
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(*text));
    ASSERT_GE(bytes.size(), 3);
    // A JPEG stream starts with the bytes ff d8. The casts matter where char is signed, as 0xff
    // would otherwise compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xff);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xd8);
    // The Mat only wraps the byte array, so bytes has to outlive the decoding. JPEG is lossy,
    // hence the check on size and not on pixel values.
    const cv::Mat back = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                                      cv::IMREAD_COLOR);
    EXPECT_EQ(back.size(), frame.size());
    EXPECT_FALSE(encode_image_text(velquor::vision::Frame()));
}

TEST(LiveFrameDisplay, ConversionsTruncateTowardZeroAndTreatZeroScaleAsOne) {
    struct Case {
        int value;
        double scale;
        int frame, shown;
    };
    // -3 tells truncation from flooring: -7.5 gives -7 and -1.2 gives -1, where flooring would
    // give -8 and -2. At scale 5, 4 shown pixels become 0 frame pixels.
    for (const Case& c : {Case{100, 0.6, 166, 60}, Case{-3, 0.4, -7, -1}, Case{101, 0.5, 202, 50},
                          Case{33, 1.0 / 3.0, 99, 11}, Case{7, 0.0, 7, 7}, Case{4, 5.0, 0, 20}}) {
        EXPECT_EQ(to_frame_px(c.value, c.scale), c.frame) << c.value << " / " << c.scale;
        EXPECT_EQ(to_shown_px(c.value, c.scale), c.shown) << c.value << " * " << c.scale;
    }
    // Ties go to the even neighbour: 59.5 and 60.5 both give 60, whereas rounding halves up would
    // turn 60.5 into 61.
    for (auto [v, want] : {std::pair{59.5, "60"}, {60.5, "60"}, {60.0, "60"}, {61.5, "62"}, {0.4, "0"}})
        EXPECT_EQ(whole_percent(v), QString::fromLatin1(want)) << v;
}

}  // namespace
}  // namespace velquor::test
