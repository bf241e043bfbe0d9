// What a user sees of a stored tag name, or a rung comment, that holds bidirectional controls: a
// project opened from its file as the studio opens it, its tag panel and Ladder Designer read from
// the X11 screen. The text shows what it holds ("\u202eevil\u202cname"), not the other text the
// controls would paint ("livename").
#include <QScreen>
#include <QTest>
#include <QDialog>
#include <QLineEdit>
#include <QTreeView>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/json_codec.h"
#include "hmi/app/studio_startup.h"
#include "hmi/main_window/main_window.h"
#include "hmi/panels/tag_browser_panel.h"
#include "session/project/project_document.h"
#include "vision/vision_processing.h"

#include "hmi/run_mode/run_mode_test_support.h"

namespace velquor::test {
namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The words the reader finds in a grabbed part of the screen, enlarged for it.
std::string words_in(const QRect& global_box) {
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, global_box.x(), global_box.y(), global_box.width(), global_box.height())
                            .toImage()
                            .convertToFormat(QImage::Format_Grayscale8);
    cv::Mat grey(shot.height(), shot.width(), CV_8UC1, const_cast<uchar*>(shot.bits()),
                 static_cast<std::size_t>(shot.bytesPerLine()));
    // Small panel text reads best enlarged, in black on white, with a margin round it.
    cv::Mat big, ink, page, bgr;
    cv::resize(grey, big, cv::Size(), 4.0, 4.0, cv::INTER_CUBIC);
    cv::threshold(big, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (cv::mean(ink)[0] < 128) cv::bitwise_not(ink, ink);
    cv::copyMakeBorder(ink, page, 40, 40, 40, 40, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::cvtColor(page, bgr, cv::COLOR_GRAY2BGR);
    std::string out;
    for (const vision::OcrWord& w : vision::read_text(bgr, "eng", "", 0.0).words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

struct TagPanelOnScreen : RunWindow {
    void SetUp() override {
        IsolatedSettings::SetUp();
        make_window();
        use_fake_prompter();
    }
};

}  // namespace

TEST_F(TagPanelOnScreen, AStoredNameWithBidirectionalControlsShowsWhatItHolds) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.tags = Json::array({Json{{"name", "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name"}, {"data_type", "BOOL"}}});
    const auto file = dir / "plant.hmi";
    write_json_file(file, project_to_document(state));

    open_command_line_project(*w, file.string(), false);
    w->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::qWait(300);
    TagBrowserPanel* panel = w->_tag_panel();
    ASSERT_NE(panel, nullptr);
    w->_left_tabs->setCurrentWidget(panel);  // the "Tags" tab, as a user opens it
    QTest::qWait(300);
    QTreeView* tree = panel->_tree;
    ASSERT_TRUE(tree->isVisible());
    const QRect row = tree->visualRect(tree->model()->index(0, 0));
    ASSERT_TRUE(row.isValid());
    // The name column's cell, the column border left out.
    const QRect box(tree->viewport()->mapToGlobal(row.topLeft()), QSize(row.width() - 4, row.height()));
    const std::string words = words_in(box.adjusted(0, -2, 0, 2));
    EXPECT_NE(words.find("evil"), std::string::npos) << "read \"" << words << "\"";
    EXPECT_EQ(words.find("livename"), std::string::npos) << "read \"" << words << "\"";
}

// A rung comment typed with the same controls, in a ladder routine of a project opened from its
// file: the Ladder Designer shows what the comment holds, and the comment stays as typed.
TEST_F(TagPanelOnScreen, ARungCommentWithBidirectionalControlsShowsWhatItHoldsAndStaysAsTyped) {
    if (!on_x11()) GTEST_SKIP() << "reads the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    const std::string typed = "\xe2\x80\xae" "evil" "\xe2\x80\xac" "name";
    ProjectState state = blank_project_state(nullptr, Json::array());
    state.tags = Json::array({Json{{"name", "Start"}, {"data_type", "BOOL"}}, Json{{"name", "Motor"}, {"data_type", "BOOL"}}});
    state.ladder_routines = Json::array({Json{
        {"ladder_id", 1}, {"name", "Pump"},
        {"rungs", Json::array({Json{{"comment", typed},
                                    {"condition", {{"type", "series"}, {"items", Json::array({{{"type", "contact"}, {"op", "XIC"}, {"tag", "Start"}}})}}},
                                    {"outputs", Json::array({{{"type", "coil"}, {"op", "OTE"}, {"tag", "Motor"}}})}}})}}});
    const auto file = dir / "plant.hmi";
    write_json_file(file, project_to_document(state));

    open_command_line_project(*w, file.string(), false);
    w->showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->_items._jump_to_ladder(1);
    QWidget* designer = w->_items._ladder_editors.find(Json(1));
    ASSERT_NE(designer, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(designer));
    QTest::qWait(300);
    QLineEdit* comment = nullptr;
    for (QLineEdit* e : designer->findChildren<QLineEdit*>())
        if (e->placeholderText().startsWith(QStringLiteral("comment"))) comment = e;
    ASSERT_NE(comment, nullptr);
    ASSERT_TRUE(comment->isVisible());
    const QRect box(comment->mapToGlobal(QPoint(0, 0)), comment->size());
    const std::string words = words_in(box.adjusted(0, -2, 0, 2));
    EXPECT_NE(words.find("evil"), std::string::npos) << "read \"" << words << "\"";
    EXPECT_EQ(words.find("livename"), std::string::npos) << "read \"" << words << "\"";
    // Left as shown, the comment is stored as it was typed.
    emit comment->editingFinished();
    EXPECT_EQ(w->_project.ladder_routines[0]["rungs"][0]["comment"], typed);
    static_cast<QDialog*>(designer)->reject();
    QTest::qWait(50);
}

}  // namespace velquor::test
