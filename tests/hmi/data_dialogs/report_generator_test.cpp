/*
 * Exports report definitions to PDF files in a temporary folder and inspects the result with
 * command-line tools: pdfinfo for page count and size, pdfimages for the pixel size of the
 * embedded picture, and pdftoppm for a raster whose pixels are sampled. The JSON helpers build a
 * page, export_report writes it, and the pdf helpers read it back. Because the raster is made at
 * 96 dpi, a widget's coordinates on the page serve directly as pixel positions in it. The tools
 * must be installed, or the checks on their output fail.
 */
#include "hmi/data_dialogs/report_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QScreen>

#include "hmi/canvas/canvas.h"
#include "hmi/widgets/capture_probe_test_support.h"
#include "support/odd_targets.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) { return test::command_output(cmd); }

// Error output is dropped, so a file that pdfinfo cannot read gives an empty string.
std::string pdf_info(const fs::path& pdf) { return run("pdfinfo " + test::shell_word(pdf.string()) + " 2>/dev/null"); }

// Returns the text after "key:" up to the end of the line, with leading blanks skipped, so "Pages:
// 1" gives "1". A missing key gives an empty string. The key goes into the pattern unescaped and
// must hold no regex characters.
std::string info_line(const std::string& info, const std::string& key) {
    std::smatch m;
    const std::regex re(key + R"(:\s*([^\n]*))");
    return std::regex_search(info, m, re) ? m[1].str() : std::string();
}

// The image rows of `pdfimages -list` (its two header lines dropped): "width height" per image.
std::vector<std::string> pdf_images(const fs::path& pdf) {
    const std::string out = run("pdfimages -list " + test::shell_word(pdf.string()) + " 2>/dev/null");
    std::vector<std::string> rows;
    std::istringstream in(out);
    std::string line;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 2 || line.empty()) continue;
        std::istringstream cols(line);
        // All five columns are read to reach the last two: a row starting "1 0 image 1123 794"
        // becomes "1123 794".
        std::string page, num, type, w, h;
        cols >> page >> num >> type >> w >> h;
        rows.push_back(w + " " + h);
    }
    return rows;
}

// The first page rasterised at 96 dpi.
QImage pdf_page(const fs::path& pdf) {
    // With -singlefile the tool adds ".png" but no page number, so Batch.pdf is rasterised to
    // Batch-raster.png beside it. An image that cannot be loaded comes back null, which callers
    // test with isNull().
    const fs::path stem = pdf.parent_path() / (pdf.stem().string() + "-raster");
    run("pdftoppm -r 96 -png -singlefile " + test::shell_word(pdf.string()) + " " + test::shell_word(stem.string()));
    return QImage(QString::fromStdString(stem.string() + ".png"));
}

// Each channel may be off by up to 11, which leaves room for small shifts from export and
// rasterising. Alpha is not compared.
bool near(QColor got, QColor want) {
    return std::abs(got.red() - want.red()) < 12 && std::abs(got.green() - want.green()) < 12 &&
           std::abs(got.blue() - want.blue()) < 12;
}

// Full alpha and no border make each pixel inside the shape the plain fill colour, so one sample
// is enough.
Json shape(int x, int y, int w, int h, const char* color) {
    return Json{{"type", "ShapeWidget"}, {"x", x},          {"y", y},         {"w", w},
                {"h", h},                {"fill_color", color}, {"fill_alpha", 255}, {"border_width", 0}};
}

Json report(Json widgets, const char* page = "A4", const char* orientation = "Portrait") {
    return Json{{"report_id", 1}, {"name", "Report 1"}, {"page_size", page}, {"orientation", orientation},
                {"canvas", Json{{"widgets", std::move(widgets)}}}};
}

// Posted deletions are delivered first, since a canvas released with deleteLater() would otherwise
// still be listed. Callers compare the count before and after instead of expecting zero, so
// canvases alive for other reasons do no harm.
int canvases_alive() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<Canvas*>(w) ? 1 : 0;
    return n;
}

TEST(ReportGenerator, LandscapeA4PageHoldsThePictureOneToOne) {
    test::TempDir dir;
    const fs::path pdf = dir / "Batch.pdf";
    const int before = canvases_alive();
    export_report(report(Json::array({shape(100, 100, 50, 50, "#ff0000")}), "A4", "Landscape"), {}, pdf.string());
    EXPECT_EQ(canvases_alive(), before) << "the page's canvas is gone after the call";

    const std::string info = pdf_info(pdf);
    ASSERT_FALSE(info.empty()) << "pdfinfo could not read the file";
    EXPECT_EQ(info_line(info, "Pages"), "1");
    // The PDF writer states the page in whole points.
    EXPECT_EQ(info_line(info, "Page size"), "842 x 595 pts (A4)") << info;
    // A4 is 297 x 210 mm: at 96 dpi 297 / 25.4 * 96 = 1122.5 and 210 / 25.4 * 96 = 793.7, rounded
    // to 1123 x 794. The picture thus has one pixel for each raster pixel.
    EXPECT_EQ(pdf_images(pdf), (std::vector<std::string>{"1123 794"}));

    const QImage page = pdf_page(pdf);
    ASSERT_FALSE(page.isNull());
    // The square covers 100 to 150 both ways, so 125 is its middle and 95 lies just outside its
    // corner.
    EXPECT_TRUE(near(page.pixelColor(125, 125), Qt::red)) << page.pixelColor(125, 125).name().toStdString();
    EXPECT_TRUE(near(page.pixelColor(95, 95), Qt::white)) << "no margin, no zone grid, no header strip";
    EXPECT_TRUE(near(page.pixelColor(1100, 780), Qt::white));
}

TEST(ReportGenerator, PageSizesAndOrientations) {
    struct Case {
        Json page_size, orientation;
        const char* pts;
        const char* image;
    };
    // Letter is 8.5 x 11 inches, which gives 612 x 792 points and 816 x 1056 pixels at 96 dpi.
    // Landscape swaps the two numbers.
    const std::vector<Case> cases = {
        {"A4", "Portrait", "595 x 842 pts (A4)", "794 1123"},
        {"Letter", "Portrait", "612 x 792 pts (letter)", "816 1056"},
        {"Letter", "Landscape", "792 x 612 pts (letter)", "1056 816"},
        {"Legal", "Landscape", "842 x 595 pts (A4)", "1123 794"},  // unknown size: A4
        {"A4", "landscape", "595 x 842 pts (A4)", "794 1123"},     // only the exact text turns the page
        {nullptr, nullptr, "595 x 842 pts (A4)", "794 1123"},      // absent: A4 portrait
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        Json r{{"report_id", 1}, {"canvas", Json::object()}};
        // A null in the case leaves the key out of the report rather than storing a null.
        if (!c.page_size.is_null()) r["page_size"] = c.page_size;
        if (!c.orientation.is_null()) r["orientation"] = c.orientation;
        const fs::path pdf = dir / "page.pdf";
        export_report(r, {}, pdf.string());
        const std::string info = pdf_info(pdf);
        EXPECT_EQ(info_line(info, "Page size"), c.pts) << r.dump();
        EXPECT_EQ(pdf_images(pdf), (std::vector<std::string>{c.image})) << r.dump();
    }
}

TEST(ReportGenerator, EmptyOrNullPageIsWhiteAndUsesNoTags) {
    test::TempDir dir;
    // A null, an object without widgets and a value of the wrong type must each export as a blank
    // page, without an error.
    for (const Json& canvas : {Json(nullptr), Json::object(), Json("garbage")}) {
        Json r{{"report_id", 1}, {"name_tag", "Batch"}, {"trigger_tag", "Go"}, {"canvas", canvas}};
        EXPECT_TRUE(report_tags(r).empty()) << canvas.dump();
        const fs::path pdf = dir / "empty.pdf";
        export_report(r, {{"Batch", "B1"}}, pdf.string());
        const QImage page = pdf_page(pdf);
        ASSERT_FALSE(page.isNull()) << canvas.dump();
        // Near the top left corner, about the middle, and near the bottom right corner of the 794
        // x 1123 page.
        for (const QPoint p : {QPoint(10, 10), QPoint(400, 560), QPoint(780, 1100)})
            EXPECT_TRUE(near(page.pixelColor(p), Qt::white)) << canvas.dump();
    }
    EXPECT_TRUE(report_tags(Json{{"report_id", 2}}).empty());
}

TEST(ReportGenerator, ReportTagsComeFromTheWidgetsOwnTagLists) {
    // The label brings in two tags, its value and its visibility; the plain shape only has a
    // visibility tag to give.
    Json label{{"type", "StaticLabel"}, {"tag_name", "Line.Count"}, {"visibility_tag", "Line.Show"}};
    Json bare = shape(0, 0, 10, 10, "#000000");
    bare["visibility_tag"] = "Shape.Show";
    const Json r = report(Json::array({label, bare}));
    // These two tags belong to the report record and not to a widget, so neither "Go" nor "Batch"
    // may appear in the set.
    Json with_triggers = r;
    with_triggers["trigger_tag"] = "Go";
    with_triggers["name_tag"] = "Batch";
    EXPECT_EQ(report_tags(with_triggers), (std::set<std::string>{"Line.Count", "Line.Show", "Shape.Show"}));
}

TEST(ReportGenerator, TagValuesDecideRunModeVisibility) {
    test::TempDir dir;
    Json hidden = shape(100, 100, 50, 50, "#ff0000");
    hidden["visibility_tag"] = "Show";
    Json shown = shape(300, 100, 50, 50, "#0000ff");
    shown["visibility_tag"] = "Other";
    const Json r = report(Json::array({hidden, shown}));
    const fs::path pdf = dir / "vis.pdf";
    // A value of 0 hides the first square and 1 keeps the second. "Unused" is named by no widget
    // and must not disturb the export.
    export_report(r, {{"Show", 0}, {"Other", 1}, {"Unused", 5}}, pdf.string());
    const QImage page = pdf_page(pdf);
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(near(page.pixelColor(125, 125), Qt::white)) << "hidden by its visibility tag";
    EXPECT_TRUE(near(page.pixelColor(325, 125), Qt::blue));

    export_report(r, {{"Show", 1}}, pdf.string());  // the second export replaces the first
    EXPECT_TRUE(near(pdf_page(pdf).pixelColor(125, 125), Qt::red));
}

TEST(ReportGenerator, ChartStoresReachTheChartsOnThePage) {
    test::TempDir dir;
    const Json xy{{"type", "StoredXYChartWidget"}, {"widget_id", "xy1"}, {"x", 20}, {"y", 20}, {"w", 360}, {"h", 260}};
    const Json trend{{"type", "TrendChart"}, {"widget_id", "tr1"}, {"x", 20}, {"y", 320}, {"w", 360}, {"h", 260},
                     {"curves", Json::array({Json{{"tag_name", "Temp"}}})}};
    const Json r = report(Json::array({xy, trend}));

    // Both stores are keyed by widget_id. The "other" entry matches no widget on the page.
    XyChartStore xy_store;
    XyChartEntry points(100);
    for (int i = 0; i < 50; ++i) points.append({double(i), double(i % 7), {}});
    xy_store["xy1"] = points;
    xy_store["other"] = points;
    TrendStore trend_store;
    TrendStoreEntry entry;
    entry.buffers.emplace("Temp", SampleRing<double>(100));
    // Even steps give 90 and odd steps 10, a zigzag that shows clearly in the picture. The 60
    // samples fit the ring of 100, so none is overwritten, and seq is set to the same count.
    for (int i = 0; i < 60; ++i) entry.buffers.at("Temp").append(i % 2 ? 10.0 : 90.0);
    entry.seq = 60;
    trend_store["tr1"] = entry;

    const fs::path bare = dir / "bare.pdf", fed = dir / "fed.pdf", empty = dir / "empty.pdf";
    export_report(r, {}, bare.string());
    export_report(r, {}, fed.string(), &xy_store, &trend_store);
    const XyChartStore no_xy;
    const TrendStore no_trend;
    // Empty stores are passed by pointer here, unlike the first export, which passes none. Both
    // must give the same page.
    export_report(r, {}, empty.string(), &no_xy, &no_trend);
    const QImage a = pdf_page(bare), b = pdf_page(fed), c = pdf_page(empty);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    // Each chart's rectangle is cut out and compared by itself, so a change in one chart cannot
    // hide that the other stayed the same.
    EXPECT_NE(a.copy(20, 20, 360, 260), b.copy(20, 20, 360, 260)) << "the X-Y chart drew its stored points";
    EXPECT_NE(a.copy(20, 320, 360, 260), b.copy(20, 320, 360, 260)) << "the trend drew its stored samples";
    EXPECT_EQ(a, c) << "empty stores leave the charts as loaded";
}

TEST(ReportGenerator, AnUnwritablePathIsAnErrorAndWritesNothing) {
    test::TempDir dir;
    // A regular file stands where the path needs a folder, so nothing can be created below it.
    const fs::path file = dir / "plain.txt";
    test::write_file(file, "x");
    const fs::path pdf = file / "Report 1.pdf";
    try {
        export_report(report(Json::array({shape(0, 0, 10, 10, "#ff0000")})), {}, pdf.string());
        // Without this, an export that returned normally would skip the catch block and its check
        // of the message.
        FAIL() << "no error";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find(pdf.string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(test::read_file(file), "x");
    // The one entry left is plain.txt, so no partly written or temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The PDF follows a link to the file it names and refuses a pipe, a folder, a socket, a device or
// a read-only file in its place, leaving each as it was.
TEST(ReportGenerator, TheReportIsWrittenSafelyWhateverItsPathNames) {
    test::TempDir dir;
    const Json r = report(Json::array({shape(0, 0, 10, 10, "#ff0000")}));
    // The helper gets a writer and a test for a finished file. Searching with rfind from position
    // 0 can only match at the start, so the content must begin with "%PDF-".
    const auto faults = test::check_safe_writer(
        dir.path(), ".pdf", [&](const fs::path& p) { export_report(r, {}, p.string()); },
        [](const fs::path& p) { return test::read_file(p).rfind("%PDF-", 0) == 0; });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(ReportGenerator, WidgetsThatMustNotStartStayInEditModeAndAreNotTakenOver) {
    using test::CaptureProbe;
    // The counters are static and outlive a single test, so they are cleared before use.
    CaptureProbe::reset();
    const Json r = report(Json::array({Json{{"type", "TestCaptureProbe"}, {"widget_id", "cam1"}, {"x", 10}, {"y", 10}},
                                       Json{{"type", "StaticLabel"}, {"tag_name", "A"}}}));
    test::TempDir dir;
    EXPECT_EQ(report_tags(r), (std::set<std::string>{"A"}));
    export_report(r, {{"A", 1}}, (dir / "cam.pdf").string());
    EXPECT_TRUE(fs::exists(dir / "cam.pdf"));
    EXPECT_EQ(CaptureProbe::run_mode_entries, 0);
    EXPECT_EQ(CaptureProbe::reattach_asked, 0);

    // A canvas of the studio itself still takes the widget over and runs it.
    Canvas screen;
    // The same widgets on an ordinary canvas move both counters, which shows that the zeros above
    // come from the export and not from a probe that counts nothing.
    screen.load_dict(r["canvas"]);
    EXPECT_EQ(CaptureProbe::reattach_asked, 1);
    screen.set_edit_mode(false);
    EXPECT_EQ(CaptureProbe::run_mode_entries, 1);
}

// Run by the scaled-display entry of the test suite (QT_SCALE_FACTOR=1.5).
TEST(ReportGenerator, ScaledDisplayKeepsThePageSize) {
    // Without a primary screen the ratio counts as 1.0, and the test is skipped.
    const double ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    if (std::abs(ratio - 1.5) > 1e-9) GTEST_SKIP() << "display ratio " << ratio << ", not 1.5";
    test::TempDir dir;
    const fs::path pdf = dir / "hidpi.pdf";
    export_report(report(Json::array({shape(100, 100, 50, 50, "#ff0000")}), "A4", "Landscape"), {}, pdf.string());
    EXPECT_EQ(info_line(pdf_info(pdf), "Page size"), "842 x 595 pts (A4)");
    // The pixel size grows by the display ratio, 1123 * 1.5 = 1684.5 and 794 * 1.5 = 1191, rounded
    // to 1685 x 1191, while the page size in points stays the same.
    EXPECT_EQ(pdf_images(pdf), (std::vector<std::string>{"1685 1191"})) << "the sharper picture is kept";
    const QImage page = pdf_page(pdf);
    EXPECT_TRUE(near(page.pixelColor(125, 125), Qt::red));
    // Drawn 1.5 times too large, the square would cover 150 to 225: this point would be red and
    // the one at 125 white.
    EXPECT_TRUE(near(page.pixelColor(160, 160), Qt::white)) << "drawn at the page's size, not the pixels'";
}

}  // namespace
}  // namespace velquor
