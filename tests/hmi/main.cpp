#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "hmi/ai_builder/workspace_attachments_picture.h"
#include "hmi/app/studio_startup.h"
#include "support/widget_table.h"

namespace {

// The display ctest gave this test, when the run named its displays as a resource ("displays",
// each "x<number>" for the display :<number>): the x11 tests of one run then use as many displays
// at once as it has.
void take_display_from_ctest() {
    const char* groups = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    const int count = groups ? std::atoi(groups) : 0;
    for (int g = 0; g < count; ++g) {
        const std::string group = "CTEST_RESOURCE_GROUP_" + std::to_string(g);
        const char* type = std::getenv(group.c_str());
        const char* given = std::getenv((group + "_DISPLAYS").c_str());
        if (!type || std::string(type) != "displays" || !given) continue;
        // "id:x12,slots:1"
        std::string id = given;
        if (id.rfind("id:x", 0) != 0) continue;
        id = id.substr(4, id.find(',') == std::string::npos ? std::string::npos : id.find(',') - 4);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        qputenv("DISPLAY", QByteArray(":") + QByteArray::fromStdString(id));
        return;
    }
}

// Tests on one X11 screen take it one at a time: windows of two tests would cover one another,
// and focus and the pointer are the screen's. The lock is the display's, held until the process
// ends; ctest's displays are one test's each already, so only tests that share a DISPLAY by hand
// (ctest -j without the run's displays) wait here.
void lock_display() {
    const QByteArray display = qgetenv("DISPLAY");
    // A test program this one starts on the same display is part of the same test.
    if (qgetenv("VELQUOR_X11_DISPLAY_HELD") == display) return;
    QByteArray name = display;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    const QByteArray folder = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") ? QDir::tempPath().toUtf8() : qgetenv("XDG_RUNTIME_DIR");
    const QByteArray path = folder + "/velquor-x11-display" + name + ".lock";
    // Kept open (and out of the programs the tests start) until the process ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        std::fprintf(stderr, "cannot lock the display %s (%s): tests sharing it may overlap\n", display.constData(), path.constData());
        return;
    }
    qputenv("VELQUOR_X11_DISPLAY_HELD", display);
}

}  // namespace

int main(int argc, char** argv) {
    // gtest_discover_tests runs this at build time, where no display exists.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    take_display_from_ctest();
    // The X11 tests with no X server to run on are skipped (ctest takes 77 as a skip), not ended
    // by Qt's abort on a missing display.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X11 display: set DISPLAY, or run scripts/test, which starts an Xvfb server\n");
        return 77;
    }
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") lock_display();
    // Every window publishes its label bridge in the per-user data folder: keep the tests' own.
    QTemporaryDir local_data;
    qputenv("LOCALAPPDATA", local_data.path().toUtf8());
    // The studio's own application class, so failures escaping slots are reported, not fatal.
    velquor::StudioApplication app(argc, argv);
    // Generated screens copy their widgets from the default table, which the studio fills at
    // start-up from its widget registry; the tests take the same records from a file.
    velquor::test::fill_widget_table(VELQUOR_WIDGET_DEFAULTS);
    velquor::ai_builder::install_attachment_picture_reader();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
