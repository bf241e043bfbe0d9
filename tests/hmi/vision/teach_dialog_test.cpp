// The teach dialog against a fake camera: live mirror and freeze, regions dragged with the mouse
// and converted through the display scale, the saved program's keys and master, and the default
// and replaced program names. python3 reads a saved program as an independent check.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <fstream>

#include "hmi/vision/teach_dialog.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"
#include "teach_dialog_fixture.h"

namespace velquor::test {
namespace {

// Keys come out in iteration order, so comparing the result with a list checks their order as well
// as their presence. The expected lists below are not alphabetical, which means they hold only
// while Json keeps insertion order.
std::vector<std::string> teach_keys_of(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// A frozen dialog whose master is `frame`, shown at `scale`.
void freeze(TeachDialog& dlg, double scale) {
    // The camera must already hold a frame when this is called: without one, _on_capture only
    // shows a box and the dialog stays live.
    show_settled(dlg);
    dlg._on_capture();
    // A fatal assertion leaves only this helper, not the test that called it, so a failed capture
    // here is followed by further failures in the caller.
    ASSERT_TRUE(dlg._frozen);
    // Set after the capture, so the caller's round number replaces whatever scale the real canvas
    // size gave and the expected boxes can be worked out by hand.
    dlg._display_scale = scale;
}

// The proposed name is the lowest free number, not the program count plus one. With "Program 1"
// and "Program 3" taken, the gap at 2 is used.
TEST(TeachDialog, ProposesTheFirstUnusedProgramName) {
    struct Case {
        Json programs;
        const char* want;
    };
    // A null list counts as an empty one. In the last row two programs exist, but neither "Line A"
    // nor the entry without a name takes up a number, so the proposal is still "Program 1".
    const std::vector<Case> cases{
        {Json::array(), "Program 1"},
        {Json(), "Program 1"},
        {Json::array({{{"name", "Program 1"}}, {{"name", "Program 3"}}}), "Program 2"},
        {Json::array({{{"name", "Program 1"}}, {{"name", "Program 2"}}}), "Program 3"},
        {Json::array({{{"name", "Line A"}}, Json::object()}), "Program 1"},
    };
    for (const Case& c : cases) {
        FakeTeachCamera cam;
        // The list has to be in place before the dialog is built, because the proposed name is
        // read straight after construction.
        cam.programs = c.programs;
        TeachDialog dlg(&cam);
        EXPECT_EQ(dlg._e_prog_name->text(), QString::fromLatin1(c.want)) << c.programs.dump();
    }
}

// Follows one program through the whole dialog: refused capture, live frame, freeze, a dragged
// region, save, and then two separate readers of the result. Later steps rely on the state left by
// earlier ones, so their order matters.
TEST(TeachDialog, MirrorsUntilCapturedAndSavesAProgramWithItsMaster) {
    FakeTeachCamera cam;
    TeachBoxes boxes;
    TeachDialog dlg(&cam);
    show_settled(dlg);
    // The camera has no frame yet. Capturing then informs the user and leaves the dialog live,
    // instead of freezing on an empty picture.
    dlg._on_capture();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Teach Program"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("No live frame yet -- wait a moment and try again."));
    EXPECT_FALSE(dlg._frozen);

    // A frame exactly twice the canvas: shown at scale 0.5.
    const QSize canvas = dlg._canvas->size();
    const cv::Mat master = block_frame(canvas.width() * 2, canvas.height() * 2);
    // Assigning a cv::Mat shares its pixel buffer rather than copying it. The pointer comparison
    // further down depends on this.
    cam.frame = master;
    // Pulled by hand, so the test need not wait for the live timer to fire.
    dlg._pull_live_frame();
    ASSERT_DOUBLE_EQ(dlg._display_scale, 0.5);
    dlg._on_capture();
    EXPECT_TRUE(dlg._frozen);
    EXPECT_FALSE(dlg._btn_capture->isEnabled());
    EXPECT_TRUE(dlg._btn_live->isEnabled());

    // New frames no longer reach a frozen dialog.
    cam.frame = cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    dlg._pull_live_frame();
    // Compares buffer addresses, not pixels: the dialog must still hold the very buffer that was
    // captured, not the 100 x 100 black frame.
    EXPECT_EQ(dlg._frame.data, master.data);

    // The coloured block sits at a quarter of the frame: drag over part of it on the canvas.
    const int bx = canvas.width() / 4 + 5, by = canvas.height() / 4 + 5;
    // Both end points belong to the rectangle, so a move of 20 by 10 pixels gives 21 x 11. The
    // offset of 5 keeps the drag clear of the block's edge, so one colour fills it.
    drag_on(dlg._canvas, {bx, by}, {bx + 20, by + 10});
    dlg._e_score_tag->setText(QStringLiteral("  S1 "));
    dlg._s_search_margin->setValue(15);
    dlg._on_add_region();
    // The one box is still the notice from the early capture. A second would mean the region was
    // refused, and its text is then printed.
    ASSERT_TRUE(boxes.seen.size() == 1u) << boxes.last_text().toStdString();
    ASSERT_EQ(dlg._regions.size(), 1u);
    const Json& r = dlg._regions[0];
    EXPECT_EQ(teach_keys_of(r), (std::vector<std::string>{"name", "x", "y", "w", "h", "detect", "color_bgr", "tolerance",
                                                    "match_threshold", "score_tag", "match_tag", "search_margin"}));
    // Canvas positions are divided by the display scale to give frame pixels: bx / 0.5 is bx * 2.
    EXPECT_EQ(r["x"], bx * 2);
    EXPECT_EQ(r["y"], by * 2);
    EXPECT_EQ(r["w"], 42);  // a 21 x 11 canvas rectangle at scale 0.5
    EXPECT_EQ(r["h"], 22);
    EXPECT_EQ(r["color_bgr"], Json::array({200, 100, 20}));
    // The tag is trimmed on its way into the record, while the edit field keeps the spaces the
    // user typed, as checked below.
    EXPECT_EQ(r["score_tag"], "S1");
    EXPECT_EQ(r["search_margin"], 15);
    // The list shows the size in frame pixels, not canvas pixels. The ± part stands for the search
    // margin of 15 and is absent from the entry of a region added with margin 0.
    EXPECT_EQ(dlg._list_regions->item(0)->text(), QStringLiteral("Region 1: 42×22px, Color, ≥60%, ±15px"));
    ASSERT_EQ(dlg._canvas->_committed.size(), 1u);
    // The committed overlay stays in canvas coordinates, unlike the stored region, which is in
    // frame pixels.
    EXPECT_EQ(dlg._canvas->_committed[0].second, QRect(bx, by, 21, 11));
    // The form is ready for the next region; comparison settings carry over.
    EXPECT_EQ(dlg._e_name->text(), QStringLiteral("Region 2"));
    EXPECT_EQ(dlg._s_search_margin->value(), 0);
    EXPECT_EQ(dlg._e_score_tag->text(), QStringLiteral("  S1 "));
    EXPECT_FALSE(dlg._canvas->region_rect());

    dlg._e_result_tag->setText(QStringLiteral(" OK_TAG "));
    dlg._on_save();
    ASSERT_EQ(dlg.result(), QDialog::Accepted) << boxes.last_text().toStdString();
    EXPECT_FALSE(dlg._live_timer->isActive());
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(dlg.result_program);
    const Json& p = *dlg.result_program;
    EXPECT_EQ(teach_keys_of(p), (std::vector<std::string>{"name", "master_image", "regions", "result_tag", "score_tag"}));
    EXPECT_EQ(p["name"], "Program 1");
    EXPECT_EQ(p["result_tag"], "OK_TAG");
    // The program has a score tag of its own. It stays empty although the region's score tag is
    // "S1", so the two must not be mixed up.
    EXPECT_EQ(p["score_tag"], "");
    EXPECT_EQ(p["regions"], dlg._regions);
    // The master is the whole frame at the camera's resolution.
    FakeTeachCamera reader;
    // A second camera holding only the saved record decodes the master, so nothing from the
    // dialog's memory can help. Only the size is compared, since JPEG does not promise to return
    // the same pixel values.
    reader.programs = Json::array({p});
    const velquor::vision::Frame decoded = reader._get_teach_master_frame(0);
    EXPECT_EQ(decoded.cols, master.cols);
    EXPECT_EQ(decoded.rows, master.rows);

    // python3 reads the program as written.
    TempDir dir;
    const auto json_path = dir / "teach_program.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // python3 opens it.
    std::ofstream(json_path) << p.dump();
    const auto script = dir / "check.py";
    // Python's json.load keeps the order of keys, so list(p) checks the order in the written text.
    // validate=True rejects characters outside the base64 alphabet instead of skipping them, and
    // the first three bytes must be those of a JPEG.
    std::ofstream(script) << R"PY(
import base64, json, sys
p = json.load(open(sys.argv[1]))
assert list(p) == ["name", "master_image", "regions", "result_tag", "score_tag"], list(p)
assert list(p["regions"][0]) == ["name", "x", "y", "w", "h", "detect", "color_bgr", "tolerance",
                                 "match_threshold", "score_tag", "match_tag", "search_margin"]
jpeg = base64.b64decode(p["master_image"], validate=True)
assert jpeg[:3] == b"\xff\xd8\xff", jpeg[:3]
print("OK", len(jpeg))
)PY";
    const std::string out = run_python_script(script.string(), {json_path.string()});
    // rfind with position 0 is a "starts with" test. A failed assertion in the script ends it
    // before "OK" is printed.
    EXPECT_EQ(out.rfind("OK ", 0), 0u) << out;
}

TEST(TeachDialog, AddRegionRefusesWhatCannotBeARegion) {
    struct Case {
        const char* what;
        bool capture;
        double scale;
        QRect rect;
        const char* warning;  // nullptr: accepted
    };
    // Each row fails one check. The "live" row has a good rectangle, so only the missing capture
    // can refuse it. A side of 3 canvas pixels is too small and 4 is enough. At scale 5 those 4
    // pixels become 4 / 5 = 0.8, which truncates to 0 frame pixels. An x of 700 lies beyond the
    // 640 pixel wide frame.
    const std::vector<Case> cases{
        {"live", false, 1.0, QRect(10, 10, 20, 20), "Click Capture Master first."},
        {"no rectangle", true, 1.0, QRect(), "Drag a rectangle on the image first."},
        {"3 wide", true, 1.0, QRect(10, 10, 3, 20), "Drag a rectangle on the image first."},
        {"3 high", true, 1.0, QRect(10, 10, 20, 3), "Drag a rectangle on the image first."},
        {"4 x 4", true, 1.0, QRect(10, 10, 4, 4), nullptr},
        {"0 frame pixels at scale 5", true, 5.0, QRect(10, 10, 4, 4), "That region is empty -- try again."},
        {"outside the frame", true, 1.0, QRect(700, 10, 20, 20), "That region is empty -- try again."},
    };
    for (const Case& c : cases) {
        FakeTeachCamera cam;
        cam.frame = block_frame(640, 480);
        TeachBoxes boxes;
        TeachDialog dlg(&cam);
        show_settled(dlg);
        if (c.capture) dlg._on_capture();
        // Has to follow the capture and precede the add, which converts with the scale it finds at
        // that moment.
        dlg._display_scale = c.scale;
        // A default QRect is null and stands for "nothing dragged", so the canvas is left without
        // a rectangle.
        if (!c.rect.isNull()) dlg._canvas->set_initial_rect(c.rect);
        dlg._on_add_region();
        if (c.warning) {
            ASSERT_EQ(boxes.seen.size(), 1u) << c.what;
            EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(c.warning)) << c.what;
            EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning) << c.what;
            EXPECT_TRUE(dlg._regions.empty()) << c.what;
            // A refusal leaves the canvas as it was: a rectangle that was there stays, so the user
            // can adjust it rather than drag again.
            EXPECT_EQ(dlg._canvas->region_rect().has_value(), !c.rect.isNull()) << c.what << ": rectangle kept";
        } else {
            EXPECT_TRUE(boxes.seen.empty()) << c.what;
            EXPECT_EQ(dlg._regions.size(), 1u) << c.what;
        }
    }
}

TEST(TeachDialog, BoxesTruncateAndMayOverhangTheFrame) {
    FakeTeachCamera cam;
    // One colour everywhere, so the sampled colour does not depend on which pixels are read.
    cam.frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
    TeachBoxes boxes;
    TeachDialog dlg(&cam);
    freeze(dlg, 0.6);
    // Position and size are each divided by 0.6 and truncated on their own: 50 gives 83.33 and so
    // 83, 61 gives 101.67 and so 101, 31 gives 51.67 and so 51. Rounding would give 102 and 52.
    dlg._canvas->set_initial_rect(QRect(100, 50, 61, 31));
    dlg._on_add_region();
    ASSERT_EQ(dlg._regions.size(), 1u);
    EXPECT_EQ(dlg._regions[0]["x"], 166);  // 166.67 truncated
    EXPECT_EQ(dlg._regions[0]["y"], 83);
    EXPECT_EQ(dlg._regions[0]["w"], 101);
    EXPECT_EQ(dlg._regions[0]["h"], 51);

    // Partly left of the picture: the negative corner is kept; the colour comes from inside.
    dlg._display_scale = 1.0;
    // Only the 20 x 20 pixels from the frame's corner overlap this 40 x 30 rectangle. The box is
    // stored uncut, so code that reads regions has to cope with negative corners.
    dlg._canvas->set_initial_rect(QRect(-20, -10, 40, 30));
    dlg._on_add_region();
    ASSERT_EQ(dlg._regions.size(), 2u);
    EXPECT_EQ(dlg._regions[1]["x"], -20);
    EXPECT_EQ(dlg._regions[1]["y"], -10);
    EXPECT_EQ(dlg._regions[1]["color_bgr"], Json::array({10, 20, 30}));
    EXPECT_EQ(dlg._list_regions->item(1)->text(), QStringLiteral("Region 2: 40×30px, Color, ≥60%"));
}

TEST(TeachDialog, DefaultNamesRemovalAndBackToLive) {
    FakeTeachCamera cam;
    cam.frame = block_frame(640, 480);
    TeachBoxes boxes;
    TeachDialog dlg(&cam);
    freeze(dlg, 1.0);
    dlg._cb_detect->setCurrentText(QStringLiteral("Shape"));
    dlg._s_threshold->setValue(72.5);
    for (int i = 0; i < 2; ++i) {
        // Set again for every region, because a successful add clears the rectangle from the
        // canvas.
        dlg._canvas->set_initial_rect(QRect(10 + 50 * i, 10, 20, 20));
        dlg._on_add_region();
    }
    ASSERT_EQ(dlg._regions.size(), 2u);
    EXPECT_EQ(dlg._regions[1]["detect"], "Shape");
    EXPECT_EQ(dlg._list_regions->item(1)->text(), QStringLiteral("Region 2: 20×20px, Shape, ≥72%")) << "half to even";

    dlg._list_regions->setCurrentRow(-1);
    dlg._on_remove_region();
    EXPECT_EQ(dlg._regions.size(), 2u) << "nothing selected, nothing removed";
    dlg._list_regions->setCurrentRow(0);
    dlg._on_remove_region();
    ASSERT_EQ(dlg._regions.size(), 1u);
    // The remaining region keeps its name; removal does not renumber.
    EXPECT_EQ(dlg._regions[0]["name"], "Region 2");
    EXPECT_EQ(dlg._e_name->text(), QStringLiteral("Region 3")) << "removing leaves the Name field";

    // An emptied Name field numbers by the regions now in the list.
    dlg._e_name->setText(QStringLiteral("   "));
    dlg._canvas->set_initial_rect(QRect(200, 10, 20, 20));
    // A Name field of spaces counts as empty, and the default is then the list size plus one: one
    // region is left, so 1 + 1 gives "Region 2". The remaining region has that name too, so names
    // need not be unique within a program.
    dlg._on_add_region();
    ASSERT_EQ(dlg._regions.size(), 2u);
    EXPECT_EQ(dlg._regions[1]["name"], "Region 2");

    dlg._e_prog_name->setText(QStringLiteral("Kept"));
    // Going live drops everything tied to the old master, namely the regions, their list rows and
    // the committed overlays, but keeps the program name and the comparison settings.
    dlg._on_back_to_live();
    EXPECT_FALSE(dlg._frozen);
    EXPECT_TRUE(dlg._regions.empty());
    EXPECT_EQ(dlg._list_regions->count(), 0);
    EXPECT_TRUE(dlg._canvas->_committed.empty());
    EXPECT_TRUE(dlg._btn_capture->isEnabled());
    EXPECT_FALSE(dlg._btn_live->isEnabled());
    EXPECT_EQ(dlg._e_prog_name->text(), QStringLiteral("Kept"));
    EXPECT_EQ(dlg._cb_detect->currentText(), QStringLiteral("Shape"));
}

// Walks through the save checks in their order: a captured master, at least one region, a name
// that is not blank, and last the question about a taken name. Each step mends just the fault
// reported before it.
TEST(TeachDialog, SaveChecksAndAsksBeforeReplacingAProgram) {
    FakeTeachCamera cam;
    cam.frame = block_frame(640, 480);
    cam.programs = Json::array({{{"name", "Program 1"}}, {{"name", "Program 3"}}});
    TeachBoxes boxes;
    TeachDialog dlg(&cam);
    dlg._on_save();
    EXPECT_EQ(boxes.last_text(), QStringLiteral("Click Capture Master first."));
    freeze(dlg, 1.0);
    dlg._on_save();
    EXPECT_EQ(boxes.last_text(), QStringLiteral("Add at least one region first."));
    dlg._canvas->set_initial_rect(QRect(10, 10, 20, 20));
    dlg._on_add_region();
    dlg._e_prog_name->setText(QStringLiteral("   "));
    dlg._on_save();
    EXPECT_EQ(boxes.last_text(), QStringLiteral("Enter a program name."));
    // The question is asked only once all other checks have passed.
    EXPECT_TRUE(boxes.questions.empty());

    // Saving under a taken name asks; No keeps the dialog open with nothing set.
    dlg._e_prog_name->setText(QStringLiteral("Program 3"));
    boxes.answer = false;
    dlg._on_save();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0].title, QStringLiteral("Teach Program"));
    EXPECT_TRUE(boxes.questions[0].text.contains(QStringLiteral("Program 3")));
    EXPECT_FALSE(dlg.result_program);
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg._regions.size(), 1u);

    boxes.answer = true;
    dlg._on_save();
    // The same name asks again on the next save; an earlier No is not remembered.
    EXPECT_EQ(boxes.questions.size(), 2u);
    ASSERT_TRUE(dlg.result_program);
    EXPECT_EQ((*dlg.result_program)["name"], "Program 3");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(cam.programs.size(), 2u) << "the dialog never stores programs itself";
}

TEST(TeachDialog, CancelLeavesNoProgram) {
    FakeTeachCamera cam;
    cam.frame = block_frame(640, 480);
    TeachDialog dlg(&cam);
    freeze(dlg, 1.0);
    // Cancelling after a capture must both leave the result empty and have the live timer stopped.
    dlg.reject();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.result_program);
    EXPECT_FALSE(dlg._live_timer->isActive());
}

}  // namespace
}  // namespace velquor::test
