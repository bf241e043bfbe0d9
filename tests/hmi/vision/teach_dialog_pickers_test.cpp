// The rectangle pickers, the symbol template dialog and the distance calibration dialog on a
// fake camera: conversions through the display scale, their refusals and their results.
#include <QApplication>
#include <QByteArray>
#include <QDoubleSpinBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "hmi/vision/teach_dialog_pickers.h"
#include "teach_dialog_fixture.h"

namespace velquor::test {
namespace {

// Checks how the teach dialogs turn a drag or two clicks on a scaled live picture into results in
// frame pixels, image text or millimetres per pixel. A test gives the fake camera a frame, puts a
// shape on the canvas by mouse events or by setting it directly, and calls _on_accept itself
// instead of running exec. Success is read from result() and the dialog's result field, refusal
// from the boxes that TeachBoxes records. Tests that force _display_scale do so after the last
// frame has been shown and run no events before accepting, because showing a frame sets the scale
// again.
const QString kPickerWarning = QStringLiteral("Drag a rectangle on the image first (or Clear for the whole frame).");

// Hands out either picker through the common base class, so one test body can run against both.
// Deleting through the base pointer is sound because QObject's destructor is virtual.
std::unique_ptr<RegionPickerDialog> make_picker(bool ocr, TeachCameraSource* cam,
                                                std::optional<velquor::vision::Box> initial = std::nullopt) {
    if (ocr) return std::make_unique<OCRRegionDialog>(cam, initial);
    return std::make_unique<CountRegionDialog>(cam, initial);
}

TEST(RegionPickers, EachPickerHasItsTitleAndWarnsWithoutARectangle) {
    for (bool ocr : {true, false}) {
        // Camera, recorder and dialog are new in each pass, so the counts of recorded boxes start
        // from zero for both pickers.
        FakeTeachCamera cam;
        cam.frame = block_frame(640, 480);
        TeachBoxes boxes;
        auto dlg = make_picker(ocr, &cam);
        show_settled(*dlg);
        const QString title = ocr ? QStringLiteral("Select OCR Region") : QStringLiteral("Select Count Region");
        EXPECT_EQ(dlg->windowTitle(), title);
        bool hint_found = false;
        for (QLabel* l : dlg->findChildren<QLabel*>())
            hint_found = hint_found || l->text().startsWith(ocr ? QStringLiteral("Drag a rectangle around just the text")
                                                                 : QStringLiteral("Drag a rectangle around just the area"));
        EXPECT_TRUE(hint_found) << ocr;

        dlg->_on_accept();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, title);
        EXPECT_EQ(boxes.seen[0].text, kPickerWarning);
        // The dialog stays usable after a refusal, which the next two attempts on the same object
        // depend on.
        EXPECT_NE(dlg->result(), QDialog::Accepted);

        // A click without dragging is 1 x 1: refused as well.
        const QPoint at(50, 50);
        QTest::mouseClick(dlg->_canvas, Qt::LeftButton, {}, at + dlg->_canvas->_pixmap_offset);
        dlg->_on_accept();
        EXPECT_EQ(boxes.seen.size(), 2u);

        // A real drag is accepted in frame pixels.
        drag_on(dlg->_canvas, {20, 30}, {60, 70});
        dlg->_on_accept();
        ASSERT_EQ(dlg->result(), QDialog::Accepted);
        ASSERT_TRUE(dlg->result_rect);
        // The real canvas size depends on the layout, so the expected box is worked out from the
        // scale in force and not from fixed numbers.
        const double s = dlg->_display_scale;
        // A drag from 20 to 60 covers 41 canvas pixels, both ends included. Position and size are
        // each divided by the scale and truncated separately.
        EXPECT_EQ(*dlg->result_rect, (velquor::vision::Box{static_cast<int>(20 / s), static_cast<int>(30 / s),
                                                  static_cast<int>(41 / s), static_cast<int>(41 / s)}));
        EXPECT_FALSE(dlg->_live_timer->isActive());
    }
}

TEST(RegionPickers, ConvertsThroughTheScaleAndRefusesWhatComesOutEmpty) {
    struct Case {
        double scale;
        QRect rect;
        std::optional<velquor::vision::Box> want;  // none: refused
    };
    // Two limits apply. A side under 4 canvas pixels is refused, as with 3 x 8, and so is a side
    // that truncates to 0 frame pixels, as with 4 / 5.0. In the first case -3 / 0.4 = -7.5 becomes
    // -7, so a negative origin is passed on, not clamped. At 2.5 the 4 x 5 rectangle still passes
    // as 1 x 2.
    const std::vector<Case> cases{
        {0.4, QRect(-3, 10, 40, 40), velquor::vision::Box{-7, 25, 100, 100}},
        {0.6, QRect(10, 21, 101, 50), velquor::vision::Box{16, 35, 168, 83}},
        {0.0, QRect(5, 6, 7, 8), velquor::vision::Box{5, 6, 7, 8}},
        {1.0, QRect(5, 6, 3, 8), std::nullopt},
        {2.5, QRect(0, 0, 4, 5), velquor::vision::Box{0, 0, 1, 2}},
        // Enlarged more than 4x: 4 canvas pixels are 0 frame pixels, which would mean "whole frame".
        {5.0, QRect(10, 10, 4, 40), std::nullopt},
        {5.0, QRect(10, 10, 40, 4), std::nullopt},
    };
    for (bool ocr : {true, false})
        for (const Case& c : cases) {
            FakeTeachCamera cam;
            cam.frame = block_frame(640, 480);
            TeachBoxes boxes;
            auto dlg = make_picker(ocr, &cam);
            // The dialog is never shown and no events run from here to the accept, so no poll tick
            // can put the real scale back.
            dlg->_display_scale = c.scale;
            dlg->_canvas->set_initial_rect(c.rect);
            dlg->_on_accept();
            if (c.want) {
                ASSERT_EQ(dlg->result(), QDialog::Accepted) << c.scale;
                EXPECT_EQ(*dlg->result_rect, *c.want) << c.scale;
            } else {
                EXPECT_NE(dlg->result(), QDialog::Accepted) << c.scale;
                EXPECT_FALSE(dlg->result_rect);
                ASSERT_EQ(boxes.seen.size(), 1u);
                EXPECT_EQ(boxes.seen[0].text, kPickerWarning);
                EXPECT_TRUE(dlg->_canvas->region_rect()) << "the rectangle stays for another try";
            }
        }
}

TEST(RegionPickers, InitialRegionShowsOnceOnTheFirstFrame) {
    // stored_x is in frame pixels, drawn_x is where it appears on the canvas, and back_x is what
    // accepting the drawn position returns.
    struct Case {
        int frame_w, frame_h, shown_w;
        int stored_x, drawn_x, back_x;
    };
    // The double truncation can move a stored region: 101 at 0.5 -> 50 -> 100; at 1/3 -> 33 -> 99.
    for (const Case& c : {Case{1280, 960, 640, 101, 50, 100}, Case{1920, 1440, 640, 101, 33, 99}}) {
        FakeTeachCamera cam;
        // The region is handed over while the camera has no frame. There is no scale to convert it
        // with yet, so the dialog has to hold it until the first frame arrives.
        auto dlg = make_picker(true, &cam, velquor::vision::Box{c.stored_x, 40, 200, 100});
        show_settled(*dlg);
        EXPECT_FALSE(dlg->_canvas->region_rect()) << "no frame yet: nothing drawn";
        cam.frame = block_frame(c.frame_w, c.frame_h);
        // The canvas is narrower or wider than 640; scale a frame as if shown shown_w wide.
        dlg->_canvas->setFixedSize(c.shown_w, c.shown_w * c.frame_h / c.frame_w);
        // The fixed size has the frame's own aspect ratio (640 x 480 in both cases), so the
        // picture fills the canvas and the scale is exactly shown_w / frame_w. Events run first so
        // that the pull sees the settled size.
        QApplication::processEvents();
        dlg->_pull_live_frame();
        ASSERT_NEAR(dlg->_display_scale, static_cast<double>(c.shown_w) / c.frame_w, 1e-12);
        ASSERT_TRUE(dlg->_canvas->region_rect());
        EXPECT_EQ(dlg->_canvas->region_rect()->x(), c.drawn_x);
        // Later frames never overwrite what the operator drags.
        dlg->_canvas->set_initial_rect(QRect(1, 2, 30, 30));
        dlg->_pull_live_frame();
        EXPECT_EQ(*dlg->_canvas->region_rect(), QRect(1, 2, 30, 30));
        // Puts the drawn position back before accepting. Only x is compared; 13, 66 and 33 are the
        // stored 40, 200 and 100 at a scale of 1/3, and in the 0.5 case they just keep the
        // rectangle large enough.
        dlg->_canvas->set_initial_rect(QRect(c.drawn_x, 13, 66, 33));
        dlg->_on_accept();
        ASSERT_TRUE(dlg->result_rect);
        EXPECT_EQ(dlg->result_rect->x, c.back_x);
    }
}

TEST(RegionPickers, ClearIsStickyAndOnlyExecsAnswerTellsCancelApart) {
    FakeTeachCamera cam;
    cam.frame = block_frame(640, 480);
    auto dlg = make_picker(false, &cam, velquor::vision::Box{10, 10, 100, 100});
    show_settled(*dlg);
    dlg->_on_clear();
    EXPECT_FALSE(dlg->_canvas->region_rect());
    EXPECT_TRUE(dlg->isVisible()) << "Clear does not close";
    // This drag would be a valid region by itself, so the empty result below can only come from
    // the earlier Clear.
    drag_on(dlg->_canvas, {10, 10}, {100, 100});
    dlg->_on_accept();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->result_rect) << "cleared: the whole frame, even after a new drag";

    auto cancelled = make_picker(false, &cam, velquor::vision::Box{10, 10, 100, 100});
    cancelled->_on_clear();
    cancelled->reject();
    // Cancel leaves result_rect empty just as an accepted Clear does. A caller must therefore look
    // at the dialog's result first and read an empty rectangle as "whole frame" only after
    // Accepted.
    EXPECT_EQ(cancelled->result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled->result_rect);
}

// Reverses the Base64 and JPEG steps so that a test can look at the template itself. The Mat
// borrows the bytes, which stay alive until imdecode has returned its own image.
cv::Mat decode_text(const std::string& text) {
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<char*>(bytes.data())),
                        cv::IMREAD_COLOR);
}

TEST(SymbolTemplateDialog, CutsTheTemplateThroughTheScale) {
    struct Case {
        const char* what;
        double scale;
        QRect rect;
        int want_w, want_h;  // 0: refused with `warning`
        const char* warning;
    };
    // The first warning is about the rectangle on the canvas, where a side under 4 pixels counts
    // as no drag. The second comes after conversion and clipping to the frame: 4 / 5.0 truncates
    // to 0, and x from -60 to -20 leaves nothing inside. A partial overlap is cut, not refused:
    // 620 + 40 passes the right edge at 640, so 20 columns remain.
    const std::vector<Case> cases{
        {"4 x 4 at 1.0", 1.0, QRect(10, 10, 4, 4), 4, 4, nullptr},
        {"4 x 5 at 2.5", 2.5, QRect(10, 10, 4, 5), 1, 2, nullptr},
        {"overhanging the right edge", 1.0, QRect(620, 10, 40, 30), 20, 30, nullptr},
        {"3 wide", 1.0, QRect(10, 10, 3, 40), 0, 0, "Drag a rectangle around the symbol first."},
        {"0 x 0 at 5", 5.0, QRect(10, 10, 4, 4), 0, 0, "That region is empty -- try again."},
        {"wholly in the margin", 1.0, QRect(-60, 10, 40, 40), 0, 0, "That region is empty -- try again."},
    };
    for (const Case& c : cases) {
        FakeTeachCamera cam;
        cam.frame = block_frame(640, 480);
        TeachBoxes boxes;
        SymbolTemplateDialog dlg(&cam, nullptr, QStringLiteral("Teach Symbol A"));
        dlg._display_scale = c.scale;
        dlg._canvas->set_initial_rect(c.rect);
        dlg._on_accept();
        if (c.want_w) {
            ASSERT_EQ(dlg.result(), QDialog::Accepted) << c.what << ": " << boxes.last_text().toStdString();
            ASSERT_TRUE(dlg.result_symbol_b64);
            // The result is text, so its size can only be checked by decoding it.
            const cv::Mat t = decode_text(*dlg.result_symbol_b64);
            EXPECT_EQ(t.cols, c.want_w) << c.what;
            EXPECT_EQ(t.rows, c.want_h) << c.what;
        } else {
            EXPECT_FALSE(dlg.result_symbol_b64) << c.what;
            ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
            EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Teach Symbol A"));
            EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.warning)) << c.what;
        }
    }
}

TEST(SymbolTemplateDialog, CropsTheFrameOnScreenAtOkAndWarnsWithoutFrame) {
    FakeTeachCamera cam;
    TeachBoxes boxes;
    SymbolTemplateDialog dlg(&cam);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Teach Symbol"));
    // This rectangle is set before there is any frame and must survive both pulls below, since the
    // final accept cuts with it.
    dlg._canvas->set_initial_rect(QRect(10, 10, 20, 20));
    dlg._on_accept();
    EXPECT_EQ(boxes.last_text(), QStringLiteral("Drag a rectangle around the symbol first.")) << "no frame yet";

    // OpenCV orders channels blue, green, red, so this frame is red and the next one blue. The
    // colour of the cut template shows which of them was used.
    cam.frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 255));
    dlg._pull_live_frame();
    cam.frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(255, 0, 0));
    dlg._pull_live_frame();
    // Each pull works out the scale anew, so it is forced to 1.0 only after the last one. The cut
    // is then 20 x 20 and pixel (5, 5) lies well inside it.
    dlg._display_scale = 1.0;
    dlg._on_accept();
    ASSERT_TRUE(dlg.result_symbol_b64);
    const cv::Mat t = decode_text(*dlg.result_symbol_b64);
    // The bounds are loose because JPEG compression doesn't return exact channel values.
    EXPECT_GT(t.at<cv::Vec3b>(5, 5)[0], 200) << "blue: the newest frame";
    EXPECT_LT(t.at<cv::Vec3b>(5, 5)[2], 50);
}

TEST(DistanceCalibrationDialog, MillimetresPerPixelFromTwoPoints) {
    struct Case {
        QPoint a, b;
        double scale, mm;
        double want;  // < 0: refused with `warning`
        const char* warning;
    };
    const char* close = "Those two points are too close together -- click two points further apart.";
    // In the first case the points are 300 and 400 apart, so 500 canvas pixels / 0.5 = 1000 frame
    // pixels, and 50 mm / 1000 = 0.05. The distance isn't truncated as region coordinates are:
    // 1000 / 1.2 goes in as a fraction. The lower limit is one frame pixel, so a gap of 1 passes
    // at scale 1.0 but is only 0.5 at scale 2.0 and is refused.
    const std::vector<Case> cases{
        {{100, 100}, {400, 500}, 0.5, 50.0, 0.05, nullptr},
        {{0, 0}, {600, 800}, 1.2, 25.0, 25.0 / (1000.0 / 1.2), nullptr},
        {{10, 10}, {11, 10}, 1.0, 10.0, 10.0, nullptr},  // exactly one frame pixel
        {{10, 10}, {10, 10}, 1.0, 10.0, -1, close},
        {{10, 10}, {11, 10}, 2.0, 10.0, -1, close},
        {{10, 10}, {11, 10}, 0.0, 10.0, 10.0, nullptr},  // scale 0 counts as 1
    };
    for (const Case& c : cases) {
        FakeTeachCamera cam;
        cam.frame = block_frame(640, 480);
        TeachBoxes boxes;
        DistanceCalibrationDialog dlg(&cam);
        EXPECT_EQ(dlg._s_mm->value(), 10.0);
        // Points are stored in picture coordinates, so writing them directly skips the offset and
        // allows positions that a click on the canvas might not reach.
        dlg._canvas->_point_a = c.a;
        dlg._canvas->_point_b = c.b;
        dlg._display_scale = c.scale;
        dlg._s_mm->setValue(c.mm);
        dlg._on_accept();
        if (c.want >= 0) {
            ASSERT_TRUE(dlg.result_mm_per_px) << boxes.last_text().toStdString();
            EXPECT_DOUBLE_EQ(*dlg.result_mm_per_px, c.want);
            // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place, so this case
            // is also compared for exact equality.
            if (c.want == 0.05) {
                EXPECT_EQ(*dlg.result_mm_per_px, 0.05) << "full precision, no rounding";
            }
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        } else {
            EXPECT_FALSE(dlg.result_mm_per_px);
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Calibrate Distance"));
            EXPECT_EQ(boxes.seen[0].text, QString::fromLatin1(c.warning));
        }
    }
}

TEST(DistanceCalibrationDialog, ExactResultFromRealClicks) {
    FakeTeachCamera cam;
    TeachBoxes boxes;
    DistanceCalibrationDialog dlg(&cam);
    show_settled(dlg);
    // A frame exactly twice the canvas: scale 0.5.
    const QSize canvas = dlg._canvas->size();
    // Doubling both sides keeps the aspect ratio, so the picture fills the canvas on both axes and
    // the scale is the same for x and y.
    cam.frame = block_frame(canvas.width() * 2, canvas.height() * 2);
    dlg._pull_live_frame();
    ASSERT_DOUBLE_EQ(dlg._display_scale, 0.5);
    const QPoint off = dlg._canvas->_pixmap_offset;
    QTest::mouseClick(dlg._canvas, Qt::LeftButton, {}, QPoint(100, 100) + off);
    dlg._on_accept();
    EXPECT_EQ(boxes.last_text(), QStringLiteral("Click two points on the image first (a known distance apart)."));
    // This click completes a valid pair, so the warning that follows shows that Clear dropped both
    // points.
    QTest::mouseClick(dlg._canvas, Qt::LeftButton, {}, QPoint(400, 300) + off);
    dlg._on_clear();
    dlg._on_accept();
    EXPECT_EQ(boxes.seen.size(), 2u) << "cleared points give the same warning";
    EXPECT_EQ(boxes.seen[1].text, boxes.seen[0].text);
    QTest::mouseClick(dlg._canvas, Qt::LeftButton, {}, QPoint(100, 100) + off);
    QTest::mouseClick(dlg._canvas, Qt::LeftButton, {}, QPoint(400, 300) + off);
    dlg._s_mm->setValue(50.0);
    dlg._on_accept();
    ASSERT_TRUE(dlg.result_mm_per_px);
    // The clicks are 300 and 200 canvas pixels apart, which at scale 0.5 makes 600 and 400 frame
    // pixels.
    EXPECT_DOUBLE_EQ(*dlg.result_mm_per_px, 50.0 / std::hypot(600.0, 400.0));
}

TEST(DistanceCalibrationDialog, CancelLeavesNoResult) {
    FakeTeachCamera cam;
    cam.frame = block_frame(640, 480);
    DistanceCalibrationDialog dlg(&cam);
    // A complete pair is in place, so accepting would give a result; its absence comes from
    // reject() alone.
    dlg._canvas->_point_a = QPoint(0, 0);
    dlg._canvas->_point_b = QPoint(100, 0);
    dlg.reject();
    EXPECT_FALSE(dlg.result_mm_per_px);
    EXPECT_FALSE(dlg._live_timer->isActive());
    // The spin box holds its value at or above the minimum, so a distance of 0 mm can't be entered
    // and a result is never 0 mm per pixel.
    EXPECT_EQ(dlg._s_mm->minimum(), 0.001);
}

}  // namespace
}  // namespace velquor::test
