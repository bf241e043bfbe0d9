// The master image viewer on a fake camera: program picker and index clamp, undecodable masters,
// overlays drawn at the picture's scale and the summary lines.
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

#include "hmi/vision/teach_dialog_canvas.h"
#include "hmi/vision/teach_dialog_viewer.h"
#include "teach_dialog_fixture.h"

namespace velquor::test {
namespace {

// An empty name leaves the key out altogether, which is how an unnamed program is made, while an
// empty master is stored as an empty string. The encoder runs only for a real picture, and its
// result is dereferenced unchecked, so the picture must be encodable.
Json program(const std::string& name, const cv::Mat& master, Json regions = Json::array()) {
    Json p = Json::object();
    if (!name.empty()) p["name"] = name;
    p["master_image"] = master.empty() ? std::string() : *encode_image_text(velquor::vision::frame_of(master));
    p["regions"] = std::move(regions);
    return p;
}

// Boxes are given in frame pixels. Only the keys used by these tests are filled in; tests for
// incomplete records erase some of them afterwards.
Json region(const char* name, int x, int y, int w, int h, double threshold = 60.0) {
    return {{"name", name}, {"x", x}, {"y", y}, {"w", w}, {"h", h}, {"detect", "Color"}, {"match_threshold", threshold}};
}

TEST(ViewMasterDialog, InitialIndexIsClamped) {
    FakeTeachCamera cam;
    for (int i = 0; i < 3; ++i) cam.programs.push_back(program("P" + std::to_string(i), block_frame(320, 240)));
    struct Case {
        std::optional<long long> initial;
        int want;
    };
    // With three programs the valid indexes are 0 to 2: no index and -5 both end at 0, and 99 ends
    // at 2.
    for (const Case& c : {Case{std::nullopt, 0}, Case{-5, 0}, Case{1, 1}, Case{99, 2}}) {
        // Emptied before each dialog is built, so the last request can only come from that dialog.
        cam.master_requests.clear();
        ViewMasterDialog dlg(&cam, nullptr, c.initial);
        EXPECT_EQ(dlg._cb_program->currentIndex(), c.want);
        ASSERT_FALSE(cam.master_requests.empty());
        // The last request counts because it decides what is on view; the number of requests is
        // left open.
        EXPECT_EQ(cam.master_requests.back(), c.want);
        EXPECT_FALSE(dlg._image_label->pixmap().isNull());
    }
}

TEST(ViewMasterDialog, NoProgramsAndUndecodableMasters) {
    FakeTeachCamera none;
    ViewMasterDialog empty(&none);
    EXPECT_EQ(empty._image_label->text(), QStringLiteral("No programs taught yet."));
    EXPECT_EQ(empty._cb_program->count(), 0);
    EXPECT_TRUE(empty._lbl_regions->text().isEmpty());

    FakeTeachCamera cam;
    // This program has a region but no master and no name, so one record covers both the
    // placeholder in the picker and the summary of an unreadable program.
    cam.programs.push_back(program("", cv::Mat(), Json::array({region("R", 1, 1, 5, 5)})));
    Json garbage = program("Broken", cv::Mat());
    garbage["master_image"] = "bm90IGEgSlBFRw==";  // base64 of text that is no image
    cam.programs.push_back(garbage);
    cam.programs.push_back(program("Good", block_frame(320, 240)));
    ViewMasterDialog dlg(&cam);
    EXPECT_EQ(dlg._cb_program->itemText(0), QStringLiteral("(unnamed)"));
    EXPECT_EQ(dlg._image_label->text(), QStringLiteral("Couldn't decode this program's master image."));
    // The regions of a program whose master cannot be decoded are not summarised, even though the
    // record holds one.
    EXPECT_TRUE(dlg._lbl_regions->text().isEmpty());
    // Changing the picker's index is enough to show the other program; nothing else is called.
    dlg._cb_program->setCurrentIndex(1);
    EXPECT_EQ(dlg._image_label->text(), QStringLiteral("Couldn't decode this program's master image."));
    dlg._cb_program->setCurrentIndex(2);
    EXPECT_FALSE(dlg._image_label->pixmap().isNull());
    EXPECT_EQ(dlg._lbl_regions->text(), QStringLiteral("No regions in this program."));
    // Out of range: nothing changes.
    const qint64 key = dlg._image_label->pixmap().cacheKey();
    dlg._show_program(7);
    dlg._show_program(-1);
    // A pixmap's cache key changes when another picture is set, so an equal key shows that neither
    // call redrew the label.
    EXPECT_EQ(dlg._image_label->pixmap().cacheKey(), key);
    EXPECT_EQ(cam.programs.size(), 3u);
}

TEST(ViewMasterDialog, RegionsAreDrawnAtThePicturesScale) {
    FakeTeachCamera cam;
    const cv::Mat master(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0));
    // The 1280 x 720 master fits a 640 x 480 well at 0.5, so this box is drawn at (50, 20, 100,
    // 30).
    cam.programs.push_back(program("P", master, Json::array({region("Region 1", 100, 40, 200, 60)})));
    ViewMasterDialog dlg(&cam);
    // Shown in a well of the nominal 640 x 480, then again at the size the layout gave it.
    dlg._image_label->setFixedSize(640, 480);
    // The constructor has already drawn the picture for the label's earlier size, so it must be
    // shown again to be scaled to the new one.
    dlg._show_program(0);
    const QImage img = dlg._image_label->pixmap().toImage();
    // The aspect ratio is kept and the pixmap is not padded to the height of the well: 720 * 0.5
    // is 360.
    ASSERT_EQ(img.size(), QSize(640, 360));
    const QColor amber(QStringLiteral("#f0a020"));
    EXPECT_EQ(img.pixelColor(100, 20), amber) << "top edge of (50, 20, 100, 30)";
    EXPECT_EQ(img.pixelColor(50, 35), amber) << "left edge";
    EXPECT_EQ(img.pixelColor(100, 35), QColor(0, 0, 0)) << "no fill";
    EXPECT_EQ(img.pixelColor(200, 100), QColor(0, 0, 0));
}

TEST(ViewMasterDialog, SummaryLines) {
    Json no_detect = region("Region 1", 0, 0, 120, 80);
    no_detect.erase("detect");
    Json no_name_no_w = region("x", 0, 0, 120, 80);
    no_name_no_w.erase("name");
    no_name_no_w.erase("w");
    struct Case {
        Json r;
        const char* want;
    };
    // Thresholds round half to even, so 59.5 and 60.5 both read 60, where rounding half up would
    // give 61 for the second. A missing name or detect leaves its place empty, a missing width or
    // height shows as "?", and a missing threshold counts as 0.
    const std::vector<Case> cases{
        {region("Region 1", 0, 0, 120, 80), "Region 1: Color, 120×80px, ≥60%"},
        {region("A", 0, 0, 1, 2, 59.5), "A: Color, 1×2px, ≥60%"},
        {region("A", 0, 0, 1, 2, 60.5), "A: Color, 1×2px, ≥60%"},
        {no_detect, "Region 1: , 120×80px, ≥60%"},
        {no_name_no_w, ": Color, ?×80px, ≥60%"},
        {Json{{"name", "T"}}, "T: , ?×?px, ≥0%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(teach_regions_summary(Json::array({c.r})), QString::fromUtf8(c.want)) << c.r.dump();
    // Lines are joined by a line break, with none after the last.
    EXPECT_EQ(teach_regions_summary(Json::array({region("A", 0, 0, 1, 2), region("B", 0, 0, 3, 4)})),
              QStringLiteral("A: Color, 1×2px, ≥60%\nB: Color, 3×4px, ≥60%"));
    EXPECT_EQ(teach_regions_summary(Json::array()), QStringLiteral("No regions in this program."));
}

TEST(ViewMasterDialog, RegionWithoutBoxIsListedButNotDrawn) {
    FakeTeachCamera cam;
    Json partial = region("Half", 10, 10, 50, 50);
    // Without x the box cannot be placed, yet w and h remain, so the summary still gives the size.
    partial.erase("x");
    cam.programs.push_back(program("P", cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 0)), Json::array({partial})));
    ViewMasterDialog dlg(&cam);
    dlg._image_label->setFixedSize(320, 240);
    dlg._show_program(0);
    const QImage img = dlg._image_label->pixmap().toImage();
    // The master is pure black, so a single pixel of another colour would mean that something was
    // drawn on it.
    bool any = false;
    for (int y = 0; y < img.height() && !any; ++y)
        for (int x = 0; x < img.width() && !any; ++x) any = img.pixelColor(x, y) != QColor(0, 0, 0);
    EXPECT_FALSE(any);
    EXPECT_EQ(dlg._lbl_regions->text(), QStringLiteral("Half: Color, 50×50px, ≥60%"));
}

}  // namespace
}  // namespace velquor::test
