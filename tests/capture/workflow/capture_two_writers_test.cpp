// Two Quorvel processes on one project: the second open is refused, and should a second writer get
// in anyway (its lock removed behind the first's back), the stale one's save is refused. Either way
// the manifest never names a master that is gone and never drops a replacement.

#include "capture_files_world.h"

#include "capture/model/capture_project_writer.h"
#include "support/second_process.h"

#include <QSysInfo>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::idOf;
using quorvel::testing::master16;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

const char* const kHelper = "CaptureSecondProcess.DISABLED_OpensAndActs";

// Both sides recorded; side A with one boundary.
CaptureProject twoSides()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.id = idOf(QStringLiteral("two writers"));
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(9, 0), QTimeZone::utc());
    p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1)};
    p.sides[0].master = master16(kMasterA, kFrames);
    p.sides[0].markers = {{20000, 20000}};
    p.sides[1].master = master16(kMasterB, kFrames);
    return p;
}

// Every master the manifest on disk names, current or kept, with whether its file is there.
std::map<QString, bool> namedMasters(const CaptureFilesWorld& w)
{
    const CaptureDocument onDisk = w.manifestOnDisk();
    std::map<QString, bool> named;
    for (const CaptureSide& side : onDisk.project.sides) {
        if (side.master)
            named[side.master->path] = w.exists(side.master->path);
        for (const CaptureRecordingBackup& backup : side.recordingBackups.value_or(std::vector<CaptureRecordingBackup> {}))
            named[backup.master.path] = w.exists(backup.master.path);
    }
    return named;
}

void expectNoMissingMaster(const CaptureFilesWorld& w)
{
    for (const auto& [path, exists] : namedMasters(w))
        EXPECT_TRUE(exists) << path.toStdString() << " is named but gone";
}

struct TwoWritersWorld : CaptureFilesWorld {
    TwoWritersWorld()
    {
        writeMaster(kMasterA, kFrames);
        writeMaster(kMasterB, kFrames);
        QDir(folder.path()).mkpath(QStringLiteral("Project/Waveforms"));
        CaptureDocument {twoSides(), projectFolder()}.save();
    }

    void openAgain()
    {
        panels.scripted.answer(projectFolder());
        capture->openProject();
    }

    // The other process: opens the project with its own model and does `action` to it.
    std::unique_ptr<SecondProcess> other(const QString& action, const QString& file = {}) const
    {
        return std::make_unique<SecondProcess>(kHelper,
            std::map<QString, QString> {{QStringLiteral("QUORVEL_SECOND_PROJECT"), projectFolder()},
                {QStringLiteral("QUORVEL_SECOND_ACTION"), action}, {QStringLiteral("QUORVEL_SECOND_FILE"), file}});
    }

    QByteArray manifestBytes() const
    {
        QFile f(projectFolder() + QStringLiteral("/project.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString replacement() const
    {
        const QString file = folder.path() + QStringLiteral("/corrected.caf");
        CafFixture f;
        f.withSamples(cafTestSignal(kFrames + 100, 2, 16, 7));
        f.write(file.toStdString());
        return file;
    }
};

void selectSide(CaptureFilesWorld& w, int index)
{
    w.capture->setSelectedSideID(w.capture->document()->project.sides[std::size_t(index)].id);
}

// The second process: its own model opens the project and, when it may, deletes side B's recording
// or replaces side A's master; then it holds the project until the test lets it go.
TEST(CaptureSecondProcess, DISABLED_OpensAndActs)
{
    CaptureFilesWorld w;
    w.panels.scripted.answer(qEnvironmentVariable("QUORVEL_SECOND_PROJECT"));
    w.capture->openProject();
    if (!w.capture->document()) {
        secondProcessReport(QStringLiteral("refused ") + w.capture->error().value_or(QString()));
        return;
    }
    const QString action = qEnvironmentVariable("QUORVEL_SECOND_ACTION");
    if (action == QLatin1String("delete B")) {
        selectSide(w, 1);
        w.prompt->answer(true);
        w.capture->sideMasterChanges().deleteSelectedRecording();
    } else if (action == QLatin1String("replace A")) {
        selectSide(w, 0);
        w.panels.scripted.answer(qEnvironmentVariable("QUORVEL_SECOND_FILE"));
        w.capture->sideMasterChanges().replaceSelectedSideCAF();
    }
    ASSERT_TRUE(w.settleUntilNotBusy());
    secondProcessReport(QStringLiteral("done ") + w.capture->error().value_or(QString()));
    waitForParent();
}

TEST(CaptureTwoWriters, DeleteInOneProcessAndMoveABoundaryInTheOtherEndsInARefusedOpen)
{
    const QString host = QSysInfo::machineHostName();
    {
        SCOPED_TRACE("this process first");
        TwoWritersWorld w;
        w.openAgain();
        ASSERT_TRUE(w.capture->document());
        const QByteArray before = w.manifestBytes();
        auto other = w.other(QStringLiteral("delete B"));
        EXPECT_EQ(other->report(), QStringLiteral("refused ") + projectInUseMessage(::getpid(), host));
        EXPECT_TRUE(other->finish());
        EXPECT_EQ(w.manifestBytes(), before);
        EXPECT_TRUE(w.exists(kMasterB));

        w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::start, 21000);
        EXPECT_EQ(w.capture->error(), std::nullopt);
        EXPECT_EQ(w.manifestOnDisk().project.sides[0].markers[0].startFrame, 21000);
        EXPECT_EQ(namedMasters(w), (std::map<QString, bool> {{kMasterA, true}, {kMasterB, true}}));
    }
    {
        SCOPED_TRACE("the other process first");
        TwoWritersWorld w;
        auto other = w.other(QStringLiteral("delete B"));
        ASSERT_EQ(other->report(), QStringLiteral("done "));
        const QByteArray afterDeletion = w.manifestBytes();
        EXPECT_FALSE(w.exists(kMasterB));

        w.openAgain();
        EXPECT_EQ(w.capture->document(), std::nullopt);
        EXPECT_EQ(w.capture->error(), std::optional<QString>(projectInUseMessage(other->processID(), host)));
        EXPECT_EQ(w.manifestBytes(), afterDeletion) << "the refused open wrote nothing";

        // Once the other process has closed it, the project opens as that process left it.
        EXPECT_TRUE(other->finish());
        w.openAgain();
        ASSERT_TRUE(w.capture->document());
        EXPECT_EQ(w.capture->error(), std::nullopt) << "the refusal stays on show beside the open project";
        EXPECT_EQ(w.capture->document()->project.sides[1].master, std::nullopt);
        w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::start, 21000);
        EXPECT_EQ(w.manifestOnDisk().project.sides[0].markers[0].startFrame, 21000);
        EXPECT_EQ(namedMasters(w), (std::map<QString, bool> {{kMasterA, true}}));
    }
}

TEST(CaptureTwoWriters, ASecondWriterPastARemovedLockMakesTheStaleSaveFail)
{
    struct Case {
        const char* name;
        const char* action;
        std::function<void(CaptureFilesWorld&)> staleEdit;
    };
    const std::vector<Case> cases {
        {"replace, then trim", "replace A",
            [](CaptureFilesWorld& w) {
                selectSide(w, 0);
                w.capture->waveformEditor().setTrimStart(100);
            }},
        {"delete, then move a boundary", "delete B",
            [](CaptureFilesWorld& w) {
                selectSide(w, 0);
                w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::start, 21000);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoWritersWorld w;
        w.openAgain();
        ASSERT_TRUE(w.capture->document());
        // Someone removes the lock file while the project is open.
        ASSERT_TRUE(QFile::remove(w.projectFolder() + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName)));
        auto other = w.other(QString::fromLatin1(c.action), w.replacement());
        ASSERT_EQ(other->report(), QStringLiteral("done "));
        EXPECT_TRUE(other->finish());
        const CaptureProject theirs = w.manifestOnDisk().project;

        c.staleEdit(w);
        EXPECT_EQ(w.capture->error(), std::optional<QString>(QString::fromUtf8(kManifestChangedMessage)));
        EXPECT_EQ(w.manifestOnDisk().project, theirs) << "the other process's change stays";
        expectNoMissingMaster(w);
        const std::map<QString, bool> named = namedMasters(w);
        if (QLatin1String(c.action) == QLatin1String("replace A")) {
            ASSERT_TRUE(theirs.sides[0].master);
            EXPECT_TRUE(theirs.sides[0].master->path.contains(QStringLiteral("Corrected")));
            EXPECT_EQ(named.count(theirs.sides[0].master->path), 1u) << "the replacement is still named";
        }
    }
}

// The lock file goes while a replace runs, and a second process opens the project before the replace
// saves (its clean-up may remove the new copy, which no manifest names yet): the replace must fail,
// not report the replacement as done and save a manifest naming a file that is gone.
TEST(CaptureTwoWriters, ALockFileRemovedDuringAReplaceStopsItBeforeItIsDone)
{
    TwoWritersWorld w;
    w.openAgain();
    ASSERT_TRUE(w.capture->document());
    const QString lockFile = w.projectFolder() + QLatin1Char('/') + QLatin1String(kCaptureProjectLockName);
    const QByteArray before = w.manifestBytes();
    std::unique_ptr<SecondProcess> other;
    QString otherReport;
    bool meddled = false;
    w.beforeStep = [&](const QString& step) {
        if (step != QLatin1String("save") || std::exchange(meddled, true))
            return;
        // On the file thread, the corrected copy made: the main thread starts the other process.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                QFile::remove(lockFile);
                other = w.other(QString());
                otherReport = other->report();
            },
            Qt::BlockingQueuedConnection);
    };
    selectSide(w, 0);
    w.panels.scripted.answer(w.replacement());
    w.capture->sideMasterChanges().replaceSelectedSideCAF();
    ASSERT_TRUE(w.settleUntilNotBusy());
    ASSERT_TRUE(meddled);
    EXPECT_EQ(otherReport, QStringLiteral("done "));

    EXPECT_EQ(w.capture->error(), std::optional<QString>(QString::fromStdString(projectLockLostMessage(lockFile))));
    EXPECT_EQ(w.capture->notice(), std::nullopt) << "no replacement announced";
    EXPECT_EQ(w.manifestBytes(), before);
    EXPECT_EQ(w.capture->document()->project.sides[0].master->path, kMasterA);
    expectNoMissingMaster(w);
    EXPECT_TRUE(other->finish());
}

} // namespace
