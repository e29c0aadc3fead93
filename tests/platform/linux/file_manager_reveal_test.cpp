/*
 * Checks revealInFileManager along its three outcomes: a FileManager1 service on the bus is told
 * to show the item, the containing folder is opened through QDesktopServices, or the caller's
 * failure callback runs. The fixture obtains the shared test session and diverts every "file" URL
 * into a recorder, so the fallback can be observed without a desktop. Each test calls the
 * function, turns the event loop until its recorder changes, and then compares what was recorded.
 */
#include "platform/desktop_services.h"

#include "support/secret_service_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <chrono>
#include "support/run_events.h"

#include <gtest/gtest.h>
#include <thread>

namespace quorvel {

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QStringList startupIds;

public slots:
    // Qt D-Bus exports this slot under its own name and derives the signature from the parameters,
    // so neither may change freely. The two lists grow differently: `shown` gains one entry per
    // URI, `startupIds` one per call.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        shown += uris;
        startupIds << startupId;
    }
};

// Records what QDesktopServices was asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public slots:
    // The fixture names this slot in a string, so a rename compiles and only fails when a URL is
    // opened.
    void open(const QUrl& url) { opened << url; }
};

namespace {

using namespace std::chrono_literals;
using test::runEventsUntil;

class FileManagerReveal : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString failure;
        session_ = test::SecretServiceSession::shared(&failure);
        ASSERT_NE(session_, nullptr) << failure.toStdString();
        // The handler table is global to the process and keeps a pointer to `folders_`. TearDown
        // has to take the entry out before the fixture, and the recorder with it, is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &folders_, "open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    test::SecretServiceSession* session_ = nullptr;
    OpenedUrls folders_;
};

TEST_F(FileManagerReveal, TheFileManagerShowsTheFileAsAURL)
{
    QDBusConnection bus = QDBusConnection::connectToBus(session_->busAddress(), QStringLiteral("fake-file-manager"));
    ASSERT_TRUE(bus.isConnected());
    FakeFileManager manager;
    // The object is registered before the service name is claimed, so a caller that sees the name
    // also finds the object. ExportAllSlots is needed because the slot isn't marked scriptable.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    // A name from a release: spaces, a quote, a semicolon, a "#".
    const QString album = QStringLiteral("/tmp/Exports/AC\u2044DC; 'Live' #1 - 1A2B3C4D");
    revealInFileManager(album);
    // The fake lives on this thread and can only be called while the event loop turns.
    runEventsUntil([&] { return !manager.shown.isEmpty(); });
    ASSERT_EQ(manager.shown.size(), 1);
    // A raw "#" would start the URL's fragment and end the path after "'Live' ", so the round trip
    // through QUrl fails unless the name was escaped.
    EXPECT_EQ(QUrl(manager.shown.front()).toLocalFile(), album);
    EXPECT_EQ(manager.startupIds, QStringList {QString()});
    // One more turn of the loop gives a late fallback the chance to show up before its absence is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(folders_.opened.isEmpty()) << "no fallback once the file manager answered";

    // A name left on the shared bus would let the following tests find a file manager.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

TEST_F(FileManagerReveal, WithoutAFileManagerTheFolderIsOpened)
{
    revealInFileManager(QStringLiteral("/tmp/Exports/Album - 1A2B3C4D/01 Song.flac"));
    runEventsUntil([&] { return !folders_.opened.isEmpty(); });
    ASSERT_EQ(folders_.opened.size(), 1);
    // The folder is opened, not the file: "01 Song.flac" is cut from the path.
    EXPECT_EQ(folders_.opened.front(), QUrl::fromLocalFile(QStringLiteral("/tmp/Exports/Album - 1A2B3C4D")));
}

// No file manager on the bus and nothing to open a folder with (the offscreen platform has no
// desktop integration): the caller hears it, once.
TEST_F(FileManagerReveal, WithNothingToShowItTheCallerHears)
{
    // Takes out the recorder that SetUp installed; TearDown's second unset then finds nothing to
    // remove.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    int failures = 0;
    revealInFileManager(QStringLiteral("/tmp/Exports/Album - 1A2B3C4D"), [&] { ++failures; });
    runEventsUntil([&] { return failures > 0; });
    // The wait ends at the first failure, so a second report needs this extra turn to be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(folders_.opened.isEmpty());
}

} // namespace
} // namespace quorvel

#include "file_manager_reveal_test.moc"
