/*
 * Checks that both settings stores keep values of several types, that the file-backed one finds
 * them again in a new instance, and that test programs write to the run's own home. The first two
 * tests share exercise(), whose leftover values the reopening test then reads.
 */
#include "platform/settings_store.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QStandardPaths>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Needs a store without "inputDeviceUID". It leaves that key, "muted" and "blob" set and
// "leftChannel" removed, which the reopening test depends on.
void exercise(SettingsStore& store)
{
    EXPECT_FALSE(store.value("inputDeviceUID").has_value());
    store.setValue("inputDeviceUID", QStringLiteral("hw:CARD=Scarlett"));
    store.setValue("leftChannel", 3);
    store.setValue("muted", true);
    // The first byte is NUL, so without the length of 3 the array would be empty.
    store.setValue("blob", QByteArray("\x00\x01/", 3));
    EXPECT_EQ(store.value("inputDeviceUID")->toString(), "hw:CARD=Scarlett");
    EXPECT_EQ(store.value("leftChannel")->toInt(), 3);
    EXPECT_TRUE(store.value("muted")->toBool());
    EXPECT_EQ(store.value("blob")->toByteArray(), QByteArray("\x00\x01/", 3));
    store.remove("leftChannel");
    EXPECT_FALSE(store.value("leftChannel").has_value());
}

TEST(SettingsStore, MemoryStoreKeepsPlainValues)
{
    MemorySettingsStore store;
    exercise(store);
}

TEST(SettingsStore, QSettingsStoreKeepsValuesAcrossInstances)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
        QSettingsStore store(file);
        exercise(store);
    }
    // The first store's scope has ended, so these values and the removal must come from the file.
    QSettingsStore reopened(file);
    EXPECT_EQ(reopened.value("inputDeviceUID")->toString(), "hw:CARD=Scarlett");
    EXPECT_TRUE(reopened.value("muted")->toBool());
    EXPECT_FALSE(reopened.value("leftChannel").has_value());
}

// The test programs write the application's settings and Qt's file-dialog history like the
// application does; both must land in the run's own folder, never in the user's configuration.
TEST(SettingsStore, TestProgramsNeverWriteTheUsersConfiguration)
{
    const QString realHome = test::originalHome();
    const QString runHome = QDir::homePath();
    ASSERT_FALSE(realHome.isEmpty());
    // Canonical paths are compared so that a symbolic link can't make one folder look like two.
    ASSERT_NE(QDir(realHome).canonicalPath(), QDir(runHome).canonicalPath());

    // A default QSettings derives its file from the organization name, which is global to the
    // process and is therefore cleared again at the end.
    QCoreApplication::setOrganizationName(QStringLiteral("Marlowick"));
    {
        QSettingsStore store;
        store.setValue("inputDeviceUID", QStringLiteral("virtual:input"));
    }
    QFileDialog dialog;
    dialog.setHistory({QDir::tempPath()});
    QSettings qtProject(QSettings::UserScope, QStringLiteral("QtProject"));

    for (const QString& written : {QSettings().fileName(), qtProject.fileName(),
                                   QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)}) {
        SCOPED_TRACE(written.toStdString());
        // The added "/" stops a sibling with a longer name from matching, as "/home/me2" would
        // match "/home/me". Together with the next check it also requires the run's folder to lie
        // outside the real home.
        EXPECT_TRUE(written.startsWith(runHome + QLatin1Char('/')));
        EXPECT_FALSE(written.startsWith(realHome + QLatin1Char('/')));
    }
    QCoreApplication::setOrganizationName(QString());
}

} // namespace
} // namespace quorvel
