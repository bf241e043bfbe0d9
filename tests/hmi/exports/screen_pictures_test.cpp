// The screen pictures: the values they show, the names of their files, the pictures themselves.
#include "hmi/exports/screen_pictures.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QScreen>

#include "hmi/canvas/canvas.h"
#include "hmi/widgets/capture_probe_test_support.h"
#include "hmi/widgets/image_widget.h"
#include "hmi/widgets/label.h"
#include "support/odd_targets.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace velquor::screen_pictures {
namespace {

// A string that is not of type STRING is tried as TRUE or FALSE in either case and whatever the
// data type, then as a number, which always comes out as a float. Text that is neither stays text,
// as "2,5" and "0x10" do. A missing, null or empty value counts as no value.
TEST(ScreenPictures, InitialValueOfATagRecord) {
    struct Case {
        Json tag;
        Json expected;
    };
    const Case cases[] = {
        {Json{{"name", "A"}}, Json()},
        {Json{{"initial_value", nullptr}}, Json()},
        {Json{{"initial_value", ""}, {"data_type", "STRING"}}, Json()},
        {Json{{"initial_value", "5"}, {"data_type", "STRING"}}, Json("5")},
        {Json{{"initial_value", 7}, {"data_type", "INT"}}, Json(7)},
        {Json{{"initial_value", true}, {"data_type", "BOOL"}}, Json(true)},
        {Json{{"initial_value", "TRUE"}, {"data_type", "BOOL"}}, Json(true)},
        {Json{{"initial_value", "False"}, {"data_type", "INT"}}, Json(false)},
        {Json{{"initial_value", "5"}, {"data_type", "INT"}}, Json(5.0)},
        {Json{{"initial_value", "1"}, {"data_type", "BOOL"}}, Json(1.0)},
        {Json{{"initial_value", " -2.5e1 "}, {"data_type", "REAL"}}, Json(-25.0)},
        {Json{{"initial_value", "1_000"}, {"data_type", "DINT"}}, Json(1000.0)},
        {Json{{"initial_value", "0x10"}, {"data_type", "INT"}}, Json("0x10")},
        {Json{{"initial_value", "2,5"}, {"data_type", "REAL"}}, Json("2,5")},
        {Json{{"initial_value", "2024-01-05 08:00"}, {"data_type", "DATE_AND_TIME"}}, Json("2024-01-05 08:00")},
        {Json{{"initial_value", "1__0"}, {"data_type", "INT"}}, Json("1__0")},
    };
    for (const Case& c : cases) {
        const Json got = initial_value(c.tag);
        EXPECT_EQ(got, c.expected) << c.tag.dump();
        // JSON numbers compare equal across integer and float, so 5 would pass for 5.0 above; the
        // type check is what tells them apart.
        EXPECT_EQ(got.type(), c.expected.type()) << c.tag.dump();
    }
}

TEST(ScreenPictures, FileNamesAreWindowsSafeAndUniqueIgnoringCase) {
    struct Case {
        Json name;
        const char* expected;
    };
    // The set is shared by all the cases, so their order matters: "auto" comes out as "auto_3.png"
    // only because AUTO_2 and AUTO went before it.
    std::set<std::string> taken;
    const Case in_order[] = {
        {"AUTO_2", "AUTO_2.png"},
        {"AUTO", "AUTO.png"},
        {"auto", "auto_3.png"},
        {Json(), "Screen.png"},
        {"", "Screen_2.png"},
        {" .. ", "Screen_3.png"},
        {"Auto_Cycle Settings", "Auto_Cycle Settings.png"},
        {"Tank 1/2", "Tank 1-2.png"},
        {"a<>b", "a-b.png"},
        {"Sequence - Auto_Cycle", "Sequence - Auto_Cycle.png"},
        {" .x:?y. ", "x-y.png"},
        {"Größe", "Größe.png"},
        {"GRÖSSE", "GRÖSSE.png"},
        {"GRÖßE", "GRÖßE_2.png"},
    };
    // Forbidden characters in a row become a single dash, and blanks and dots at the ends are
    // dropped, so " .x:?y. " gives "x-y". A name with nothing left falls back to Screen, numbered
    // like any other repeat.
    for (const Case& c : in_order) EXPECT_EQ(picture_file_name(c.name, taken), c.expected) << c.name.dump();
    // The set holds lower-case names without the extension. Lower-casing keeps the sharp s, so
    // "GRÖSSE" does not clash with "Größe", while "GRÖßE" does and gets "_2".
    EXPECT_TRUE(taken.count("auto_3"));
    EXPECT_TRUE(taken.count("größe"));
}

namespace fs = std::filesystem;

// The shape is opaque and has no border, so a pixel inside it has exactly the fill colour and can
// be compared without a tolerance.
Json picture_shape(int x, int y, int w, int h, const char* color) {
    return Json{{"type", "ShapeWidget"}, {"x", x},          {"y", y},         {"w", w},
                {"h", h},                {"fill_color", color}, {"fill_alpha", 255}, {"border_width", 0}};
}

// The extra keys are merged into the canvas record, not into the screen. A null name leaves the
// key out altogether, which is how the tests make a nameless screen.
Json screen(const char* name, Json widgets, Json extra = Json::object()) {
    Json canvas{{"widgets", std::move(widgets)}};
    canvas.update(extra);
    Json s{{"screen_id", 1}, {"canvas", canvas}};
    if (name) s["name"] = name;
    return s;
}

double screen_ratio() {
    return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
}

int canvases_alive() {
    // Widgets released with deleteLater stay in the application's list until their delete event is
    // handled, and no event loop runs here. Without this line they would be counted as still
    // alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int n = 0;
    for (QWidget* w : QApplication::allWidgets()) n += qobject_cast<Canvas*>(w) ? 1 : 0;
    return n;
}

TEST(ScreenPictures, ScreenAtRunModeSizeWithItsMasterOnTop) {
    if (screen_ratio() != 1.0) GTEST_SKIP() << "sizes below are for an unscaled display";
    const Json s = screen("Main", Json::array({picture_shape(100, 100, 50, 50, "#ff0000"), picture_shape(300, 100, 50, 50, "#ff0000")}),
                          Json{{"background_color", "#203040"}, {"zone_cols", 4}, {"zone_rows", 4}});
    // The master's blue shape covers the screen's second red one exactly, so the colour at (325,
    // 125) shows which of the two was drawn last.
    const Json master{{"master_id", 7}, {"canvas", Json{{"widgets", Json::array({picture_shape(300, 100, 50, 50, "#0000ff")})}}}};
    const int before = canvases_alive();

    // The project's grid wins over the screen's own.
    QImage img = render_screen(s, &master, Json{{"zone_cols", 20}, {"zone_rows", 10}, {"zone_w", 40}, {"zone_h", 30}},
                               Json::array());
    EXPECT_EQ(canvases_alive(), before);
    // The width is 840. Ten zones of 30 plus the 26 pixels seen in the sized case below would give
    // a height of only 326, so the lower limit applies.
    EXPECT_EQ(img.size(), QSize(40 + 20 * 40, 400)) << "the canvas is never lower than 400";
    EXPECT_EQ(img.pixelColor(125, 125), QColor("#ff0000"));
    EXPECT_EQ(img.pixelColor(325, 125), QColor("#0000ff")) << "master widgets lie above the screen's";
    EXPECT_EQ(img.pixelColor(5, 5), QColor("#203040")) << "no header strips";
    EXPECT_EQ(img.pixelColor(60, 40), QColor("#203040")) << "no zone grid";

    // Missing grid keys: the screen's own grid; a few small zones still give 600 x 400.
    img = render_screen(s, nullptr, Json::object(), Json::array());
    EXPECT_EQ(img.size(), QSize(600, 400));
    EXPECT_EQ(img.pixelColor(325, 125), QColor("#ff0000")) << "no master";
    EXPECT_EQ(img.pixelColor(590, 390), QColor("#203040"));

    // Auto Display Sizing zooms to the Run-mode scale; without it the scale is ignored.
    const Json scaled{{"zone_cols", 20}, {"zone_rows", 10}, {"zone_w", 40}, {"zone_h", 30}, {"manual_scale", 1.5}};
    img = render_screen(s, nullptr, scaled, Json::array());
    EXPECT_EQ(img.size(), QSize(840, 400));
    Json sized = scaled;
    sized["auto_display_sizing"] = true;
    img = render_screen(s, nullptr, sized, Json::array());
    // The scale turns zones of 40 by 30 into 60 by 45, which gives 1240 by 476; this height is
    // above the limit of 400 and is kept.
    EXPECT_EQ(img.size(), QSize(40 + 20 * 60, 26 + 10 * 45));
    // The shape from 100 to 150 now covers 150 to 225. The point 210 is inside the scaled shape
    // only and 140 inside the unscaled one only, so the two checks together rule out a picture
    // that merely grew.
    EXPECT_EQ(img.pixelColor(210, 210), QColor("#ff0000")) << "widgets at 1.5 times their place and size";
    EXPECT_EQ(img.pixelColor(140, 140), QColor("#203040"));

    // A screen record without a canvas still gets a picture, and its master is drawn on it all the
    // same.
    img = render_screen(Json{{"screen_id", 2}}, &master, Json::object(), Json::array());
    EXPECT_EQ(img.pixelColor(10, 10), QColor("#ffffff")) << "no canvas: the default background";
    EXPECT_EQ(img.pixelColor(325, 125), QColor("#0000ff"));
}

TEST(ScreenPictures, InitialValuesReachTheWidgets) {
    Json hidden = picture_shape(100, 100, 50, 50, "#ff0000");
    hidden["visibility_tag"] = "Show";
    Json shown = picture_shape(300, 100, 50, 50, "#00ff00");
    shown["visibility_tag"] = "Flag";
    const Json s = screen("S", Json::array({hidden, shown}));
    // The INT tag's "0" reaches the widget as a number and hides it, while the BOOL tag's "TRUE"
    // shows the other. The third tag belongs to no widget and must do no harm.
    const Json tags = Json::array({Json{{"name", "Show"}, {"data_type", "INT"}, {"initial_value", "0"}},
                                   Json{{"name", "Flag"}, {"data_type", "BOOL"}, {"initial_value", "TRUE"}},
                                   Json{{"name", "Unused"}, {"initial_value", "0"}}});
    const double r = screen_ratio();
    // Positions are given in unscaled pixels and multiplied by the display ratio, so this test
    // holds on a scaled display too.
    const auto at = [r](const QImage& img, int x, int y) { return img.pixelColor(int(x * r), int(y * r)); };
    QImage img = render_screen(s, nullptr, Json::object(), tags);
    EXPECT_EQ(at(img, 125, 125), QColor("#ffffff")) << "0 hides";
    EXPECT_EQ(at(img, 325, 125), QColor("#00ff00"));
    // The roles are swapped here: Show is missing from the tags, so its shape stays visible, and
    // the text "false" hides the other shape even without a data type.
    img = render_screen(s, nullptr, Json::object(), Json::array({Json{{"name", "Flag"}, {"initial_value", "false"}}}));
    EXPECT_EQ(at(img, 125, 125), QColor("#ff0000")) << "a tag without a value leaves the widget at rest";
    EXPECT_EQ(at(img, 325, 125), QColor("#ffffff"));
}

// Widgets that glide to a new value in Run mode are pictured at their goal, as the screen shows
// them once they settle: a full tank, a switch turned on.
TEST(ScreenPictures, GlidingWidgetsArePicturedWhereTheySettle) {
    const Json tank{{"type", "TankWidget"}, {"x", 40}, {"y", 40}, {"w", 120}, {"h", 200}, {"tag_name", "Level"},
                    {"tag_min", 0}, {"tag_max", 100}, {"label", ""}};
    const Json toggle{{"type", "ToggleSwitchWidget"}, {"x", 240}, {"y", 40}, {"w", 160}, {"h", 80},
                      {"tag_name", "Run"}, {"label", ""}};
    const Json s = screen("S", Json::array({tank, toggle}));
    const double r = screen_ratio();
    // Pixels of a hue: the liquid is a blue gradient, the switch's track a flat green.
    const auto count = [r](const QImage& img, QRect area, bool (*hue)(QColor)) {
        int n = 0;
        for (int y = int(area.top() * r); y < int(area.bottom() * r); ++y)
            for (int x = int(area.left() * r); x < int(area.right() * r); ++x) n += hue(img.pixelColor(x, y));
        return n;
    };
    // The limits are differences between channels, so white, grey and black never count, as their
    // channels are equal.
    const auto liquid = [](QColor c) { return c.blue() - c.red() > 80; };
    const auto on = [](QColor c) { return c.green() - c.red() > 80 && c.green() - c.blue() > 40; };
    const QRect tank_box(40, 40, 120, 200), toggle_box(240, 40, 160, 80);
    const auto picture = [&](const char* level, const char* run) {
        return render_screen(s, nullptr, Json::object(),
                             Json::array({Json{{"name", "Level"}, {"data_type", "REAL"}, {"initial_value", level}},
                                          Json{{"name", "Run"}, {"data_type", "BOOL"}, {"initial_value", run}}}));
    };
    // The empty picture is the baseline: blue that belongs to the tank's own drawing is in both
    // pictures and drops out of the comparison.
    const QImage empty = picture("0", "FALSE");
    // At ratio 1 the box has 24000 pixels, so this picture needs over 12000 more blue ones than
    // the empty one. A tank caught at the start of its glide would still be near 0 % and fall
    // short.
    const QImage full = picture("95", "TRUE");
    // The tank's own drawing has some blue; 95 % of liquid adds more than half its box.
    EXPECT_GT(count(full, tank_box, +liquid), count(empty, tank_box, +liquid) + 120 * 200 * r * r / 2)
        << "the tank pictured at 95 %, not on its way";
    EXPECT_EQ(count(empty, toggle_box, +on), 0);
    EXPECT_GT(count(full, toggle_box, +on), 100) << "the switch pictured on";
}

// The text of a label is cleared only when three things hold: it is bound to a tag, it still has
// its default caption "Label", and no value has arrived. The other three labels each break one of
// these conditions.
TEST(ScreenPictures, DesignPlaceholdersAreCleared) {
    StaticLabel bound, captioned, untagged, valued;
    for (StaticLabel* l : {&bound, &captioned, &valued}) l->tag_name = "T";
    captioned.widget_label = "Pressure";
    // The value has to arrive before the clearing, because the label then shows "5" and clearing
    // it would wipe a real reading.
    valued.receive_tag("T", Json(5));
    for (StaticLabel* l : {&bound, &captioned, &untagged, &valued}) clear_design_placeholders(*l);
    EXPECT_EQ(bound.widget_label, "");
    EXPECT_EQ(bound._label->text(), "");
    EXPECT_EQ(captioned.widget_label, "Pressure");
    EXPECT_EQ(untagged.widget_label, "Label");
    EXPECT_EQ(valued.widget_label, "Label");
    EXPECT_EQ(valued._label->text(), "5");

    QWidget host;
    auto* empty = new ImageWidget(&host);
    auto* pictured = new ImageWidget(&host);
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    pictured->_pixmap = QPixmap::fromImage(red);
    host.show();
    clear_design_placeholders(*empty);
    clear_design_placeholders(*pictured);
    // An Image keeps its face, the placeholder of one without a picture too, as the screen shows it.
    EXPECT_FALSE(empty->isHidden());
    EXPECT_FALSE(pictured->isHidden());
}

TEST(ScreenPictures, ExportWritesOnePngPerScreenInOrder) {
    test::TempDir dir;
    // The folder does not exist yet and has a blank in its name; the export has to create it.
    const fs::path folder = dir / "Manual Pictures";
    Json screens = Json::array({screen("AUTO_2", Json::array()), screen("AUTO", Json::array()),
                                screen("AUTO", Json::array()), screen(nullptr, Json::array())});
    screens[1]["master_id"] = 3;  // names no master
    // The second AUTO becomes "AUTO_3" because the first screen already took "AUTO_2". The
    // nameless screen gets "Screen".
    const auto names = export_pictures(screens, Json::array(), Json{{"zone_cols", 20}, {"zone_rows", 12}}, Json::array(),
                                       Json::array(), folder.string());
    EXPECT_EQ(names, (std::vector<std::string>{"AUTO_2.png", "AUTO.png", "AUTO_3.png", "Screen.png"}));

    // The sizes are read outside Qt, straight from the file: a PNG starts with an 8-byte
    // signature, and its width and height are big-endian 32-bit numbers at offset 16, so 24 bytes
    // are enough. The script also stops on a file that is not a PNG.
    test::write_file(dir / "sizes.py", R"(import struct, sys, os
for name in sys.argv[2:]:
    with open(os.path.join(sys.argv[1], name), "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", name
    print(name, *struct.unpack(">II", head[16:24]))
)");
    std::vector<std::string> args{folder.string()};
    args.insert(args.end(), names.begin(), names.end());
    const std::string sizes = test::run_python_script((dir / "sizes.py").string(), args);
    const double r = screen_ratio();
    // The grid gives no zone size, so the default width of 35 applies: 40 + 20 * 35 = 740. Twelve
    // default rows stay within the least height of 400.
    const std::string wh = std::to_string(int(740 * r)) + " " + std::to_string(int(400 * r));
    EXPECT_EQ(sizes, "AUTO_2.png " + wh + "\nAUTO.png " + wh + "\nAUTO_3.png " + wh + "\nScreen.png " + wh + "\n");

    // The export replaces pictures of the same name but does not empty the folder, so a user's own
    // file survives even when there is nothing to write.
    test::write_file(folder / "keep.txt", "mine");
    EXPECT_TRUE(export_pictures(Json::array(), Json::array(), Json::object(), Json::array(), Json::array(), folder.string()).empty());
    EXPECT_EQ(test::read_file(folder / "keep.txt"), "mine");
    const fs::path fresh = dir / "a" / "b";
    // With no screens the other arguments may be null, and the folder is still created together
    // with its missing parents.
    EXPECT_TRUE(export_pictures(Json::array(), Json(), Json(), Json(), Json(), fresh.string()).empty());
    EXPECT_TRUE(fs::is_directory(fresh));
}

TEST(ScreenPictures, WriteFailuresStopTheExport) {
    test::TempDir dir;
    const fs::path folder = dir / "pics";
    fs::create_directories(folder / "AUTO_3.png");  // a folder where the third picture goes
    test::write_file(folder / "AUTO.png", "old");
    // The second AUTO takes the name "AUTO_3.png", which is where the folder stands, so the
    // failure comes after two good pictures and before the last one.
    const Json screens = Json::array({screen("AUTO_2", Json::array()), screen("AUTO", Json::array()),
                                      screen("AUTO", Json::array()), screen("Last", Json::array())});
    try {
        export_pictures(screens, Json::array(), Json::object(), Json::array(), Json::array(), folder.string());
        FAIL() << "no error";
    } catch (const PictureWriteError& e) {
        EXPECT_STREQ(e.what(), "Could not write AUTO_3.png: it is a folder");
    }
    // The export is not undone on failure: pictures written before the error stay, the old
    // AUTO.png is already replaced, and the screens after the failing one are not drawn to disk.
    EXPECT_TRUE(fs::is_regular_file(folder / "AUTO_2.png"));
    EXPECT_NE(test::read_file(folder / "AUTO.png"), "old") << "replaced";
    EXPECT_FALSE(fs::exists(folder / "Last.png"));

    // A plain file in the middle of the path makes it impossible to create the folder. That
    // failure arrives as the filesystem's own error, not as a PictureWriteError that names a
    // picture.
    test::write_file(dir / "file", "x");
    EXPECT_THROW(export_pictures(screens, Json::array(), Json::object(), Json::array(), Json::array(),
                                 (dir / "file" / "pics").string()),
                 fs::filesystem_error);
}

// A picture whose place holds a link is written to the file the link names; a pipe, a folder, a
// socket, a device or a read-only file there is refused and left as it was.
TEST(ScreenPictures, APictureIsWrittenSafelyWhateverItsPathNames) {
    test::TempDir dir;
    // The shared check supplies the paths; this test supplies a way to write to a given path and a
    // way to tell whether a picture can be read back from it.
    const auto faults = test::check_safe_writer(
        dir.path(), ".png",
        [](const fs::path& p) {
            // The exporter picks file names itself, so the wanted path is reached by way of the
            // screen name: for "dir/pic.png" a screen called "pic" is exported to "dir". This
            // needs a stem that the file naming leaves unchanged.
            export_pictures(Json::array({screen(p.stem().string().c_str(), Json::array())}), Json::array(), Json::object(),
                            Json::array(), Json::array(), p.parent_path().string());
        },
        [](const fs::path& p) { return !QImage(QString::fromStdString(p.string())).isNull(); });
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

TEST(ScreenPictures, WidgetsThatMustNotStartStayInEditMode) {
    using test::CaptureProbe;
    // The probe's counters are static and shared by the whole test program, so counts left by
    // another test have to be cleared first.
    CaptureProbe::reset();
    const Json probe{{"type", CaptureProbe::TYPE}, {"widget_id", "cam"}, {"x", 10}, {"y", 10}};
    const Json master{{"master_id", 1}, {"canvas", Json{{"widgets", Json::array({probe})}}}};
    Json s = screen("Cam", Json::array({probe}));
    // The probe sits on the screen and on its master, because the widgets of both are put on the
    // canvas and neither may be started.
    s["master_id"] = 1;
    test::TempDir dir;
    EXPECT_EQ(export_pictures(Json::array({s}), Json::array({master}), Json::object(), Json::array(), Json::array(),
                              dir.path().string()),
              (std::vector<std::string>{"Cam.png"}));
    // Taking the picture must neither switch the probe to Run mode nor ask it to attach again; the
    // file name above shows that the picture was still written.
    EXPECT_EQ(CaptureProbe::run_mode_entries, 0);
    EXPECT_EQ(CaptureProbe::reattach_asked, 0);
}

// Run by the scaled-display entry of the test suite (QT_SCALE_FACTOR=1.5).
TEST(ScreenPictures, ScaledDisplayGivesMorePixels) {
    // The ratio is fixed when the application starts, so the test cannot set it and skips itself
    // on other displays. The comparison allows for rounding in the floating-point ratio.
    if (std::abs(screen_ratio() - 1.5) > 1e-9) GTEST_SKIP() << "display ratio " << screen_ratio() << ", not 1.5";
    const QImage img = render_screen(screen("S", Json::array({picture_shape(100, 100, 50, 50, "#ff0000")})), nullptr,
                                     Json{{"zone_cols", 20}, {"zone_rows", 10}, {"zone_w", 40}, {"zone_h", 30}},
                                     Json::array());
    // The unscaled picture would be 840 by 400, and both sides grow by 1.5.
    EXPECT_EQ(img.size(), QSize(1260, 600));
    EXPECT_DOUBLE_EQ(img.devicePixelRatio(), 1.5);
    // Pixels are addressed in device pixels here: the shape from 100 to 150 covers 150 to 225, so
    // 187 is near its middle and 230 just outside.
    EXPECT_EQ(img.pixelColor(187, 187), QColor("#ff0000"));
    EXPECT_EQ(img.pixelColor(230, 230), QColor("#ffffff"));
}

}  // namespace
}  // namespace velquor::screen_pictures
