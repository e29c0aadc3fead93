#include "capture_world.h"

#include "capture/media/caf_file.h"
#include "platform/fs_kit.h"
#include "support/capture_release_lookup_test_access.h"
#include "support/capture_view_model_test_access.h"

#include <QFile>
#include <QSignalSpy>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

QString masterPath(const char* side)
{
    return QStringLiteral("Masters/Record 1 - Side %1 - 0000000%1.caf").arg(QLatin1String(side));
}

// Five sides whose masters were left in every state a crash or an interruption leaves them.
CaptureProject cutOffProject()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.sides.clear();
    for (const char* label : {"A", "B", "C", "D", "E"}) {
        CaptureSide side = sideOf(1, QLatin1String(label), 2);
        side.master = masterOf(0, masterPath(label));
        side.master->sampleRate = 44100;
        side.master->bitDepth = 16;
        side.master->isComplete = false;
        p.sides.push_back(side);
    }
    p.sides[1].master->interruption = QStringLiteral("Recording stopped: the storage drive couldn't keep up.");
    p.sides[1].master->frameCount = 900;
    p.sides[2].master->isComplete = true;
    p.sides[2].master->frameCount = 500;
    return p;
}

class CaptureProjectsTest : public ::testing::Test {
protected:
    CaptureWorld w;
};

TEST_F(CaptureProjectsTest, OpeningRecoversTakesThatWereNeverFinalised)
{
    // A: the program ended during the take: open-ended data, the last frame cut off.
    w.writeMaster(masterPath("A"), 441000, -1, 3);
    // B: interrupted, with a size the file no longer holds (600 whole frames and half of one).
    w.writeMaster(masterPath("B"), 600, 1000, 2);
    // C: complete; its file is never measured again.
    w.writeMaster(masterPath("C"), 700);
    // D: unfinished, and its file is gone.
    // E: cut off before its first frame reached the file, so its recorded length (0) is right.
    w.writeMaster(masterPath("E"), 0, -1);
    const CaptureProject stored = cutOffProject();
    CaptureViewModelTestAccess::setError(*w.capture, QStringLiteral("An earlier failure."));
    w.openProject(stored);

    ASSERT_TRUE(w.capture->document().has_value());
    const auto& sides = w.capture->document()->project.sides;
    const QString unfinished = QStringLiteral("This take wasn't finalized. Audition it before accepting it for export.");
    EXPECT_EQ(sides[0].master->frameCount, 441000);
    EXPECT_EQ(sides[0].master->interruption, std::optional<QString>(unfinished));
    EXPECT_FALSE(sides[0].master->isComplete);
    EXPECT_EQ(sides[1].master->frameCount, 600);
    EXPECT_EQ(sides[1].master->interruption, stored.sides[1].master->interruption) << "its own reason stays";
    EXPECT_EQ(sides[2].master, stored.sides[2].master);
    EXPECT_EQ(sides[3].master, stored.sides[3].master);
    EXPECT_EQ(sides[4].master->frameCount, 0);
    EXPECT_EQ(sides[4].master->interruption, std::optional<QString>(unfinished));
    for (const CaptureSide& side : sides)
        EXPECT_FALSE(CaptureExporter::isSideReadyForExport(side));

    // The corrected records are saved at once, and A's master now says how long it is.
    EXPECT_EQ(w.manifestOnDisk().project.sides, sides);
    const std::optional<QString> a = w.capture->document()->resolve(sides[0].master->path);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(CafReader::open(filesystemPath(*a)).frameCount(), 441000);
    EXPECT_EQ(w.capture->selectedSideID(), std::optional(stored.sides[0].id));
    EXPECT_EQ(w.capture->waveformEditor().visibleRange(), (FrameRegion {0, 441000})) << "the re-measured side is drawn";
    EXPECT_EQ(w.capture->notice(), std::optional<QString>(QStringLiteral("Project opened from local storage.")));
    EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("An earlier failure.")));
}

// Opening the project that is open already leaves its work in progress alone: a cache a drawing is
// writing there is no crash's leftover. Another window's opening of it would be refused by its claim.
TEST_F(CaptureProjectsTest, ReopeningTheOpenProjectLeavesItsCacheBeingWrittenAlone)
{
    w.openProject(CaptureWorld::unrecordedProject());
    ASSERT_TRUE(QDir().mkpath(w.projectFolder() + QStringLiteral("/Waveforms")));
    const QString writing = w.projectFolder() + QStringLiteral("/Waveforms/.Record 1 - Side A - 0A1B2C3D.json.Ab12Cd");
    QFile partial(writing);
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly) && partial.write("{") == 1);
    partial.close();

    w.chooser.answer(w.projectFolder());
    w.capture->openProject();
    EXPECT_EQ(w.capture->error(), std::nullopt);
    EXPECT_TRUE(QFile::exists(writing));
}

TEST_F(CaptureProjectsTest, OpeningReplacesTheDocumentOnlyWhenAProjectWasRead)
{
    w.openProject(CaptureWorld::unrecordedProject());
    const CaptureDocument opened = *w.capture->document();
    w.capture->beginNewProject();
    const CaptureProject draft = w.capture->draft();

    // Cancelled: nothing changes.
    QSignalSpy documents(w.capture.get(), &CaptureViewModel::documentChanged);
    w.chooser.answer(std::nullopt);
    w.capture->openProject();
    EXPECT_EQ(documents.count(), 0);

    // Not a project: the failure goes to the error, the open project stays.
    QTemporaryDir empty;
    w.chooser.answer(empty.path());
    EXPECT_NO_THROW(w.capture->openProject());
    EXPECT_TRUE(w.capture->error());
    EXPECT_EQ(w.capture->document(), opened);

    // The same project again: its first side is handled anew even though its id did not change.
    const QUuid generation = w.capture->waveformEditor().reviewGeneration();
    w.chooser.answer(w.projectFolder());
    w.capture->openProject();
    EXPECT_NE(w.capture->waveformEditor().reviewGeneration(), generation);
    EXPECT_EQ(w.capture->selectedSideID(), std::optional(opened.project.sides.front().id));
    // The new-project sheet keeps its draft.
    EXPECT_TRUE(w.capture->showsNewProject());
    EXPECT_EQ(w.capture->draft(), draft);
}

TEST_F(CaptureProjectsTest, ANewProjectStartsFromAFreshDraftAndKeepsTheNotice)
{
    CaptureViewModel& c = *w.capture;
    CaptureViewModelTestAccess::setError(c, QStringLiteral("Failure."));
    CaptureViewModelTestAccess::setNotice(c, QStringLiteral("Notice."));
    CaptureViewModelTestAccess::setDraftArtwork(c, QByteArray("png"));
    CaptureReleaseLookupTestAccess::setHasFetchedRelease(c.releaseLookup(), true);
    CaptureReleaseLookupTestAccess::setDraftWarning(c.releaseLookup(), QStringLiteral("Warning."));
    c.releaseLookup().setReleaseInput(QStringLiteral("r249504"));
    const QUuid previous = c.draft().id;

    c.beginNewProject();
    EXPECT_TRUE(c.showsNewProject());
    EXPECT_NE(c.draft().id, previous);
    EXPECT_EQ(c.draft().sides.size(), 2u);
    EXPECT_FALSE(c.draftArtwork().has_value());
    EXPECT_FALSE(c.releaseLookup().hasFetchedRelease());
    EXPECT_FALSE(c.releaseLookup().draftWarning().has_value());
    EXPECT_FALSE(c.error().has_value());
    EXPECT_EQ(c.notice(), std::optional<QString>(QStringLiteral("Notice.")));
    EXPECT_EQ(c.releaseLookup().releaseInput(), QStringLiteral("r249504")) << "the sheet's inputs keep their values";
}

TEST_F(CaptureProjectsTest, TheStorageButtonShowsTheChosenFolder)
{
    CaptureViewModel& c = *w.capture;
    QSignalSpy captions(&c, &CaptureViewModel::libraryPathChanged);
    w.chooser.answer(std::nullopt);
    c.chooseLibrary();
    EXPECT_EQ(c.libraryPath(), QStringLiteral("Choose project storage…"));
    EXPECT_EQ(captions.count(), 0);

    QTemporaryDir library;
    w.chooser.answer(library.path());
    c.chooseLibrary();
    EXPECT_EQ(c.libraryPath(), library.path());
    EXPECT_EQ(captions.count(), 1);

    // A cancelled panel keeps the folder chosen before.
    w.chooser.answer(std::nullopt);
    c.chooseLibrary();
    EXPECT_EQ(c.libraryPath(), library.path());
}

} // namespace
