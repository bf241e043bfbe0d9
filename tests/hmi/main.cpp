#include <QApplication>
#include <gtest/gtest.h>
int main(int argc, char** argv) {
    // gtest_discover_tests runs this at build time, where no display exists.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
