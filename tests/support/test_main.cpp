#include "support/test_environment.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

// Every Qt-side test program runs with a QApplication so that widgets, timers,
// queued signals and the network stack behave as in the application.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Settings, file-dialog history and caches go to a folder of this run, never the user's own.
    // A test program started by another (a death test) keeps the folder it inherited.
    std::optional<QTemporaryDir> home;
    if (quorvel::test::originalHome().isNull()) {
        home.emplace(QDir::tempPath() + QStringLiteral("/quorvel-test-home-XXXXXX"));
        if (!home->isValid())
            return 2;
        quorvel::test::isolateUserFolders(home->path());
    }
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
