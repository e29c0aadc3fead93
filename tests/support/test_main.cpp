#include <QApplication>
#include <gtest/gtest.h>

// Every Qt-side test program runs with a QApplication so that widgets, timers,
// queued signals and the network stack behave as in the application.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
