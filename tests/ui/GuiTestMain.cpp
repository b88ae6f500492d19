// The GUI tests need one QApplication for the whole run. They run offscreen unless the
// environment names another platform (so that listing the tests needs no display).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("QUORVANE_SHOW_WINDOW");
    // The tray icon looks for a notification area the offscreen platform does not have.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.core.qobject.connect=false"); // the tests that want it set it themselves
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
