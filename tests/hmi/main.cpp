#include <cstdio>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "hmi/ai_builder/workspace_attachments_picture.h"
#include "hmi/app/studio_startup.h"
#include "support/widget_table.h"

int main(int argc, char** argv) {
    // gtest_discover_tests runs this at build time, where no display exists.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The X11 tests with no X server to run on are skipped (ctest takes 77 as a skip), not ended
    // by Qt's abort on a missing display.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "no X11 display: set DISPLAY, or run scripts/test, which starts an Xvfb server\n");
        return 77;
    }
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
