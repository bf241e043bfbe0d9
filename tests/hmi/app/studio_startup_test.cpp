/*
 * Checks how the studio starts: which arguments count as a project or an option, how a project
 * file is opened or refused, the colours given to the application, and how an exception escaping a
 * slot is reported. The project tests share a fixture that points the settings at a fresh
 * temporary folder, then open a file in a new window and compare the title, the recent list and
 * the message boxes that came up. The palette and tooltip tests change the one application object
 * that all tests use, so they save its palette first and put it back at the end. The last tests
 * need that object to be a StudioApplication, or cover the description of an exception on its own.
 */
#include "hmi/app/studio_startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolTip>
#include <QWidgetAction>

#include "core/error_log.h"
#include "core/version.h"
#include "hmi/app/crash_report.h"
#include "hmi/main_window/main_window.h"
#include "hmi/qt_text.h"
#include "support/modal_boxes.h"
#include "support/temp_dir.h"
#include "support/test_log.h"

namespace fs = std::filesystem;
using namespace velquor;
using velquor::test::ModalBoxes;
using velquor::test::TempDir;
using velquor::test::write_file;

TEST(CommandLine, FirstNonOptionIsTheProjectAndRunOnlyInDeveloperBuilds) {
    struct Case {
        std::vector<std::string> args;
        // When true, --run leaves run_mode false but is still skipped as an option, so the project
        // after it is found.
        bool distributed;
        bool run;
        // Stays nullopt when there are no arguments or only ones starting with two dashes.
        std::optional<std::string> path;
        // The default lets the rows that don't ask for the demo leave this value out.
        bool demo = false;
    } cases[] = {
        {{}, false, false, std::nullopt},
        {{"a.hmi", "b.hmi"}, false, false, "a.hmi"},
        {{"--verbose", "a.hmi"}, false, false, "a.hmi"},
        {{"-x", "a.hmi"}, false, false, "-x"},  // a single dash counts as a path
        {{"", "a.hmi"}, false, false, ""},       // an empty first argument opens nothing
        {{"a.hmi", "--run"}, false, true, "a.hmi"},
        {{"--run", "a.hmi"}, true, false, "a.hmi"},  // ignored in a distributed build
        {{"--RUN", "a.hmi"}, false, false, "a.hmi"},  // not the option, not a path
        {{"--demo"}, false, false, std::nullopt, true},
        {{"--demo", "a.hmi"}, true, false, "a.hmi", true},  // a named project wins (at start-up)
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse_command_line(c.args, c.distributed);
        EXPECT_EQ(cl.run_mode, c.run);
        EXPECT_EQ(cl.project_path, c.path);
        EXPECT_EQ(cl.demo, c.demo);
    }
}

TEST(MainWindowSeam, ConstructionGivesTheUntitledTitleAndTheRunToggle) {
    MainWindow w;
    // The version is written out in full, so a new version number has to be entered here and in
    // the other title checks below.
    EXPECT_EQ(to_std(w.windowTitle()), std::string("Velquor Studio v1.20.517 \u2014 Untitled"));
    ASSERT_NE(w._shell.act_edit, nullptr);
    EXPECT_EQ(to_std(w._shell.act_edit->text()), "\u25B6  Run");
    EXPECT_TRUE(w._shell.act_edit->isCheckable());
    EXPECT_EQ(w._shell.act_edit->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(to_std(w._shell.act_edit->toolTip()), "Switch between Edit and Run mode (F5)");
    ASSERT_NE(w._shell.act_run_sep, nullptr);
    // The separator after the toggle: a widget action holding the toolbar's vertical line.
    EXPECT_NE(qobject_cast<QWidgetAction*>(w._shell.act_run_sep), nullptr);
    const QList<QAction*> row = w._shell.toolbar->actions();
    // indexOf gives -1 for a missing action, and the next check would then look at position 0 and
    // compare the wrong action.
    ASSERT_GE(row.indexOf(w._shell.act_edit), 0);
    // value() yields a null pointer past the end, so a toggle that is last in the toolbar fails
    // the comparison instead of reading out of range.
    EXPECT_EQ(row.value(row.indexOf(w._shell.act_edit) + 1), w._shell.act_run_sep);
    EXPECT_FALSE(w.current_file().has_value());
    EXPECT_FALSE(w.isVisible());
}

namespace {
struct ProjectOpening : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        // A QSettings made without arguments takes its location from these two names and the path
        // below, so all three are set before the first one is created.
        QCoreApplication::setOrganizationName("DravoTest");
        QCoreApplication::setApplicationName("DravoTest");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, to_qstring(dir.path().string()));
        QSettings().clear();
    }
    // Reads through a new QSettings, which sees what other instances in this process have just
    // written. A missing key comes back as an empty list.
    QStringList recent() { return QSettings().value("MainWindow/recent_projects").toStringList(); }
};
}  // namespace

TEST_F(ProjectOpening, AGoodProjectSetsPathTitleAndRecentList) {
    write_file(dir / "line.hmi", R"({"version": 3, "screens": [{"screen_id": 1, "canvas": {}}]})");
    MainWindow w;
    // Has to exist before the open call, because an error box would come up inside that call.
    ModalBoxes boxes;
    open_command_line_project(w, (dir / "line.hmi").string(), false);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(w.current_file(), (dir / "line.hmi").string());
    EXPECT_EQ(to_std(w.windowTitle()), "Velquor Studio v1.20.517 \u2014 " + (dir / "line.hmi").string());
    EXPECT_EQ(recent(), QStringList{to_qstring((dir / "line.hmi").string())});
}

TEST_F(ProjectOpening, RunStartsLeaveTheRecentListAlone) {
    write_file(dir / "line.hmi", R"({"version": 3, "screens": [{"screen_id": 1, "canvas": {}}]})");
    MainWindow w;
    // With true as the last argument the window still takes the project as its current file; only
    // the entry in the recent list is left out.
    open_command_line_project(w, (dir / "line.hmi").string(), true);
    EXPECT_TRUE(recent().isEmpty());
    EXPECT_TRUE(w.current_file().has_value());
}

TEST_F(ProjectOpening, BadFilesShowTheErrorBoxAndChangeNothing) {
    write_file(dir / "broken.hmi", "{\"screens\": [");
    write_file(dir / "list.hmi", "[1, 2]");
    const std::string original = "{\"screens\": [\n";
    // Three different failures: no file at all, JSON that breaks off, and valid JSON whose top
    // level is an array rather than an object. Each gets its own window and box recorder, so the
    // count starts from zero.
    for (const std::string name : {"missing.hmi", "broken.hmi", "list.hmi"}) {
        MainWindow w;
        ModalBoxes boxes;
        open_command_line_project(w, (dir / name).string(), false);
        ASSERT_EQ(boxes.seen.size(), 1u) << name;
        EXPECT_EQ(boxes.seen[0].title, "Error");
        EXPECT_TRUE(boxes.seen[0].text.startsWith("Failed to load project:\n")) << to_std(boxes.seen[0].text);
        // Longer than the fixed first line, so some reason must follow it.
        EXPECT_GT(boxes.seen[0].text.size(), QString("Failed to load project:\n").size());
        EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes.seen[0].parented);
        EXPECT_FALSE(w.current_file().has_value());
        EXPECT_EQ(to_std(w.windowTitle()), "Velquor Studio v1.20.517 \u2014 Untitled");
    }
    EXPECT_EQ(velquor::test::read_file(dir / "broken.hmi"), "{\"screens\": [");  // never written over
    EXPECT_FALSE(fs::exists(dir / "missing.hmi"));
    EXPECT_TRUE(recent().isEmpty());
}

TEST_F(ProjectOpening, NewerFormatWarnsAndStillLoads) {
    // The warning needs both a version above 3 and a list of screens: version 4 with screens
    // warns, while a missing version or version 9 without screens opens quietly.
    struct Case {
        std::string doc;
        bool warns;
    } cases[] = {
        {R"({"version": 4, "saved_by_devtool_version": "2.0.1", "screens": [{"screen_id": 1, "canvas": {}}]})", true},
        {R"({"version": 4, "screens": [{"screen_id": 1, "canvas": {}}]})", true},
        {R"({"version": 3, "screens": [{"screen_id": 1, "canvas": {}}]})", false},
        {R"({"screens": [{"screen_id": 1, "canvas": {}}]})", false},
        {R"({"version": 9})", false},  // an older layout without screens
    };
    for (const Case& c : cases) {
        write_file(dir / "p.hmi", c.doc);
        MainWindow w;
        ModalBoxes boxes;
        open_command_line_project(w, (dir / "p.hmi").string(), false);
        ASSERT_EQ(boxes.seen.size(), c.warns ? 1u : 0u) << c.doc;
        EXPECT_TRUE(w.current_file().has_value());
        if (!c.warns) continue;
        EXPECT_EQ(boxes.seen[0].title, "Project Format Warning");
        // The first row names 2.0.1 as the saving version and gets it back in the text; the second
        // has no such entry and gets the fallback words.
        const std::string saved_by = c.doc.find("2.0.1") != std::string::npos ? "2.0.1" : "an unknown version";
        EXPECT_EQ(to_std(boxes.seen[0].text),
                  "\"p.hmi\" was saved by a newer version of Velquor (project format v4, Dev Tool v" + saved_by +
                      ") than this app supports (format v3). Some newer features may not load or display correctly "
                      "\u2014 consider updating.");
    }
}

TEST_F(ProjectOpening, RecentListMovesDuplicatesToTheFrontAndKeepsTen) {
    // Twelve additions leave p11 down to p2, newest first, as p0 and p1 drop off the end.
    for (int i = 0; i < 12; ++i) add_recent_project((dir / ("p" + std::to_string(i) + ".hmi")).string());
    // The same file as p5 by another spelling. It moves to the front, giving p5, p11, p10 and so
    // on, still ten entries. The folder sub is not created here, so the match must work without
    // it.
    add_recent_project((dir / "sub" / ".." / "p5.hmi").string());
    const QStringList list = recent();
    ASSERT_EQ(list.size(), 10);
    EXPECT_EQ(list[0], to_qstring((dir / "p5.hmi").string()));
    EXPECT_EQ(list.count(to_qstring((dir / "p5.hmi").string())), 1);
    EXPECT_EQ(list[1], to_qstring((dir / "p11.hmi").string()));
}

TEST(Palette, FixedColoursWithDimmedDisabledTextsAndReadableTooltips) {
    QApplication* app = qApp;
    // The application outlives this test, so its palette is kept for restoring at the end.
    const QPalette before = app->palette();
    apply_studio_palette(*app);
    const QPalette p = app->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(p.color(group, QPalette::Window), QColor("#f5f6fa"));
        EXPECT_EQ(p.color(group, QPalette::Base), QColor("#ffffff"));
        EXPECT_EQ(p.color(group, QPalette::Highlight), QColor("#2563ab"));
        EXPECT_EQ(p.color(group, QPalette::Dark), QColor("#b0bcd4"));
    }
    // Only the text roles differ by state; the colours checked above are the same in all three
    // groups.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_EQ(p.color(QPalette::Active, role), QColor("#1e2d4a"));
        EXPECT_EQ(p.color(QPalette::Inactive, role), QColor("#1e2d4a"));
        EXPECT_EQ(p.color(QPalette::Disabled, role), QColor(C_DISABLED_FG));
    }
    // Lightness runs from 0 to 255, so a gap above 150 means a light background with dark text.
    EXPECT_GT(p.color(QPalette::ToolTipBase).lightness() - p.color(QPalette::ToolTipText).lightness(), 150);

    // On screen: a disabled label's text is lighter than an enabled one's.
    auto darkest = [](QWidget& w) {
        // grab() renders the widget into a pixmap, so the labels need not be shown on screen.
        const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int least = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) least = std::min(least, QColor(img.pixel(x, y)).lightness());
        return least;
    };
    QLabel on("Enabled"), off("Disabled");
    off.setEnabled(false);
    // On a light background the darkest pixel belongs to the text, so a higher minimum means
    // fainter writing.
    EXPECT_GT(darkest(off), darkest(on) + 60);
    app->setPalette(before);
}

TEST(Tooltips, ReadableOverTheDarkConnectionPill) {
    QApplication* app = qApp;
    const QPalette before = app->palette();
    apply_studio_palette(*app);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* target = w._shell.btn_sim_toggle;
    QToolTip::showText(target->mapToGlobal(QPoint(5, 5)), target->toolTip(), target);
    QWidget* tip = nullptr;
    // Qt's tooltip widget is a private class, so it is looked up by class name among the top-level
    // windows until it is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->inherits("QTipLabel") && t->isVisible()) tip = t;
        return tip != nullptr;
    }));
    const QImage img = tip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int darkest = 255;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) darkest = std::min(darkest, QColor(img.pixel(x, y)).lightness());
    // Inside the border: the background, and dark text on it.
    EXPECT_GT(QColor(img.pixel(img.width() / 2, 2)).lightness(), 220);
    EXPECT_LT(darkest, 90);
    QToolTip::hideText();
    app->setPalette(before);
}

namespace {
// Kept out of line so that it has a stack frame of its own; the test below looks for its name in
// the box's details.
[[noreturn]] __attribute__((noinline)) void throwing_slot_body() { throw std::runtime_error("slot failed"); }
}  // namespace

TEST(Excepthook, AFailingSlotIsLoggedShownOnceAndTheLoopGoesOn) {
    velquor::test::LogCapture capture;
    ASSERT_NE(qobject_cast<StudioApplication*>(qApp), nullptr);  // the test main makes one
    ModalBoxes boxes(100);
    // Two timers that fail on every tick: the second fails while the first one's box is open.
    QTimer first, second;
    int ticks = 0;
    for (QTimer* t : {&first, &second}) {
        QObject::connect(t, &QTimer::timeout, [&] {
            // Counted before the throw, so that failing ticks are included.
            ++ticks;
            throwing_slot_body();
        });
        t->start(5);
    }
    QEventLoop loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    // Both timers are stopped before the checks, so the tick count no longer changes while it is
    // compared with the boxes and the log.
    first.stop();
    second.stop();
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.max_open, 1);
    // More failures than boxes: those that came while a box was open were not shown.
    EXPECT_GT(ticks, static_cast<int>(boxes.seen.size()));
    const auto& box = boxes.seen[0];
    EXPECT_EQ(box.title, "Unhandled Error");
    EXPECT_EQ(box.text, "slot failed");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.standard, QMessageBox::Ok);
    EXPECT_EQ(box.buttons, 2);  // OK and the details button
    EXPECT_FALSE(box.parented);
    EXPECT_THAT(to_std(box.details), ::testing::HasSubstr("throwing_slot_body"));
    EXPECT_THAT(to_std(box.details), ::testing::EndsWith("std::runtime_error: slot failed"));
    const std::string log = capture.text();
    EXPECT_THAT(log, ::testing::HasSubstr("CRITICAL [velquor.crash] Unhandled exception:\nTraceback (most recent call last):"));
    EXPECT_THAT(log, ::testing::HasSubstr("studio_startup_test.cpp"));
    // Every failure was logged, also those that got no box of their own.
    std::size_t records = 0;
    // Searching on from p + 1 steps past the match just found; starting at p again would find it
    // forever.
    for (std::size_t p = log.find("[velquor.crash]"); p != std::string::npos; p = log.find("[velquor.crash]", p + 1)) ++records;
    EXPECT_EQ(records, static_cast<std::size_t>(ticks));
}

TEST(Excepthook, AFailureWithoutMessageStillReportsItsKind) {
    try {
        throw std::logic_error("");
    } catch (...) {
        // Called inside the handler, where current_exception() still refers to the exception being
        // handled.
        const FailureReport r = describe_exception(std::current_exception());
        EXPECT_EQ(r.kind, "std::logic_error");
        EXPECT_EQ(r.message, "");
        // With an empty message the last line is the bare kind, without the colon and text that
        // end the details in the test above.
        EXPECT_THAT(r.report, ::testing::EndsWith("\nstd::logic_error"));
        EXPECT_THAT(r.report, ::testing::HasSubstr("studio_startup_test.cpp"));
    }
}
