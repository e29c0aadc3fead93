#include "support/test_environment.h"
#include "support/test_fonts.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace {

// QtTest's checks (QTRY_*, QCOMPARE, QVERIFY) only return from the function when they fail, and
// outside a QtTest run nothing reports that, so the test would pass. QtTest keeps a process-wide
// "failed" flag that cannot be cleared from here: the test during which it goes up fails, and
// from then on the run is red anyway.
class QtTestFailureListener final : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { failedBefore_ = QTest::currentTestFailed(); }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (!failedBefore_ && QTest::currentTestFailed())
            ADD_FAILURE() << "a QtTest check (QTRY_*, QCOMPARE or QVERIFY) failed and returned from the test";
    }

private:
    bool failedBefore_ = false;
};

} // namespace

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
        // The machine's installed fonts and rules must not change what a layout test sees.
        if (!quorvel::test::useTestFontConfiguration(home->filePath(QStringLiteral("fontconfig"))))
            return 2;
    }
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Test ends reach the listeners in reverse order: this one before the printer.
    ::testing::UnitTest::GetInstance()->listeners().Append(new QtTestFailureListener);
    return RUN_ALL_TESTS();
}
