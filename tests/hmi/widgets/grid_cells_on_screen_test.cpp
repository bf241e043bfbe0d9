// A grid of one cell of every kind, on a project opened from its file, as the X11 screen shows it
// in Edit and in Run mode: each cell shows its caption once, whole, in one place.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hmi/app/studio_look_test_support.h"
#include "hmi/canvas/canvas.h"
#include "hmi/main_window/main_window.h"
#include "hmi/main_window/main_window_test_support.h"
#include "hmi/widgets/grid_cell.h"
#include "hmi/widgets/grid_view.h"
#include "vision/vision_processing.h"

namespace velquor::test {
namespace {

// Every caption is drawn in this one colour, whichever part of the cell draws it (the label strip's
// own colour), so the caption's ink can be told from the rest of the cell's.
const QColor kCaption("#6680aa");

// Each kind's own settings beside its label: a light face for the button, dark values elsewhere.
const std::map<std::string, Json> kKinds{
    {"Value", Json{{"tag_name", "Level"}, {"color", "#1e2d4a"}}},
    {"Indicator", Json{{"tag_name", "Level"}, {"color", "#1e2d4a"}}},
    {"Bar", Json{{"tag_name", "Level"}, {"color", "#1e2d4a"}}},
    {"Text", Json{{"color", kCaption.name().toStdString()}}},
    {"Button", Json{{"tag_name", "Level"}, {"color", "#e2e8f0"}, {"text_color", kCaption.name().toStdString()}}},
};

// The runs of pixel rows of `picture` that hold ink of the caption's colour.
std::vector<std::pair<int, int>> caption_bands(const QImage& picture) {
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < picture.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < picture.width() && !ink; ++x) {
            const QColor c = picture.pixelColor(x, y);
            ink = std::abs(c.red() - kCaption.red()) + std::abs(c.green() - kCaption.green()) +
                      std::abs(c.blue() - kCaption.blue()) <
                  40;
        }
        if (!ink) continue;
        if (!bands.empty() && bands.back().second >= y - 2) bands.back().second = y;
        else bands.emplace_back(y, y);
    }
    return bands;
}

// The words the reader finds in `picture`, enlarged and in two tones, dark letters on light.
std::vector<std::string> words_in(const QImage& picture) {
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat m(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.bits()),
              static_cast<std::size_t>(grey.bytesPerLine()));
    cv::Mat big, two;
    cv::resize(m, big, cv::Size(), 3.0, 3.0, cv::INTER_CUBIC);
    cv::threshold(big, two, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (cv::mean(two)[0] < 128) cv::bitwise_not(two, two);
    cv::Mat bgr;
    cv::cvtColor(two, bgr, cv::COLOR_GRAY2BGR);
    std::vector<std::string> out;
    for (const vision::OcrWord& w : vision::read_text(bgr, "eng", "", 30.0).words) out.push_back(w.text);
    return out;
}

using GridCellsOnScreen = RunnableWindow;

TEST_F(GridCellsOnScreen, EveryCellKindShowsItsCaptionOnceWholeInEditAndRunMode) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looks at the X11 screen; run under Xvfb with QT_QPA_PLATFORM=xcb";
    // One cell of each kind the grid offers: a kind added later without a row fails here.
    Json row = Json::array();
    for (std::string_view kind : CELL_TYPES) {
        const auto found = kKinds.find(std::string(kind));
        ASSERT_NE(found, kKinds.end()) << "no row for the cell kind " << kind;
        Json cell{{"cell_type", std::string(kind)}, {"label", "PUMP"}, {"font_size", 16}, {"access", "Write"}};
        for (const auto& [key, value] : found->second.items()) cell[key] = value;
        row.push_back(cell);
    }
    const Json grid{{"type", "GridView"}, {"x", 20}, {"y", 20}, {"w", 600}, {"h", 120},
                    {"grid_rows", 1}, {"grid_cols", row.size()}, {"show_label", false},
                    {"cell_bg", "#ffffff"}, {"alt_cell_bg", "#ffffff"}, {"cells", Json::array({row})}};
    const Json project{{"version", 1},
                       {"screens", Json::array({Json{{"screen_id", 1}, {"name", "Screen 1"}, {"master_id", nullptr},
                                                     {"canvas", Json{{"widgets", Json::array({grid})}}}}})},
                       {"tags", Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}}})}};
    const std::filesystem::path file = dir / "grid.hmi";
    std::ofstream(file) << project.dump(2);
    studio_look();
    w->resize(1580, 1000);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    w->_files.load_project(file.string());
    for (const bool run : {false, true}) {
        SCOPED_TRACE(run ? "Run mode" : "Edit mode");
        if (run) w->_shell.act_edit->setChecked(true);
        ASSERT_EQ(w->_modes.run_mode_active, run);
        ASSERT_EQ(w->_canvas->_widgets.size(), 1u);
        auto* g = qobject_cast<GridView*>(w->_canvas->_widgets[0]);
        ASSERT_NE(g, nullptr);
        QTest::qWait(300);
        for (int c = 0; c < static_cast<int>(CELL_TYPES.size()); ++c) {
            const std::string kind(CELL_TYPES[static_cast<std::size_t>(c)]);
            SCOPED_TRACE(kind);
            // Inside the cell's divider lines.
            const QRect cell = g->_cell_rect(0, c).toAlignedRect().adjusted(2, 2, -2, -2);
            const QPoint at = g->mapTo(g->window(), cell.topLeft());
            const QImage shown = g->screen()
                                     ->grabWindow(g->window()->winId(), at.x(), at.y(), cell.width(), cell.height())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(shown.isNull());
            const std::vector<std::pair<int, int>> bands = caption_bands(shown);
            ASSERT_FALSE(bands.empty()) << "no caption shows";
            EXPECT_EQ(bands.size(), 1u) << "the caption's colour shows in " << bands.size()
                                        << " places one above another; the first at rows " << bands[0].first << ".."
                                        << bands[0].second;
            const std::vector<std::string> words = words_in(shown);
            EXPECT_EQ(std::count(words.begin(), words.end(), "PUMP"), 1) << ::testing::PrintToString(words);
        }
    }
}

}  // namespace
}  // namespace velquor::test
