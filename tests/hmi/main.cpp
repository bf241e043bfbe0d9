#include <gtest/gtest.h>

#include "hmi/studio_startup.h"

int main(int argc, char** argv) {
    // gtest_discover_tests runs this at build time, where no display exists.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The studio's own application class, so failures escaping slots are reported, not fatal.
    velquor::StudioApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
