/*
 * Checks how metadata edits, new covers and boundary moves reach the open project and its
 * manifest, and when they are refused. A metadata edit works on a draft: the fixture copies the
 * open project, changes the copy, hands it over and opens the editor, and applyMetadataEdits then
 * either saves the draft and closes the editor or sets an error and leaves document, manifest and
 * editor as they were. Refusals are tested for drafts that touch a recording or belong to another
 * project, for failed saves, and for a manifest that changed on disk since it was opened.
 */
#include "capture_files_world.h"

#include "capture/model/capture_error.h"
#include "capture/model/capture_project_writer.h"
#include "support/capture_view_model_test_access.h"

#include <QFile>
#include <QImage>
#include <QProcess>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::idOf;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// The exact text expected for each change that touches a recorded side.
const QString kCapturedMessage
    = QStringLiteral("A captured side can't be removed or have its master changed in the metadata editor.");

// Side A recorded with one boundary, sides B and C not.
CaptureProject project()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    // The id and the creation time are fixed because the tests call this function again and
    // compare the result with the open document. A fresh id or the current time would make those
    // comparisons fail.
    p.id = idOf(QStringLiteral("metadata project"));
    p.createdAt = QDateTime(QDate(2026, 12, 16), QTime(9, 0), QTimeZone::utc());
    p.sides = {sideOf(1, QStringLiteral("A"), 2), sideOf(1, QStringLiteral("B"), 1), sideOf(2, QStringLiteral("C"), 1)};
    p.sides[0].master = masterOf(kFrames, kMasterA);
    p.sides[0].master->sampleRate = 44100;
    p.sides[0].master->bitDepth = 16;
    // A boundary with equal end and start cuts without a gap. It gives side A two regions for its
    // two tracks, so the starting project has no mismatch to report.
    p.sides[0].markers = {{20000, 20000}};
    return p;
}

class CaptureMetadataTest : public ::testing::Test {
protected:
    CaptureFilesWorld w;

    void SetUp() override
    {
        // The audio file goes first, so that it is there when the project naming it is opened.
        w.writeMaster(kMasterA, kFrames);
        w.open(project());
    }

    // Opens the editor on the project as the album panel does and selects side `selected`.
    void edit(int selected, const std::function<void(CaptureProject&)>& change)
    {
        w.capture->setSelectedSideID(w.capture->document()->project.sides[std::size_t(selected)].id);
        // The draft starts from the open document, not from the last draft, so a refused change of
        // an earlier case does not slip into the next one.
        CaptureProject draft = w.capture->document()->project;
        change(draft);
        w.capture->setDraft(draft);
        w.capture->setShowsMetadataEditor(true);
    }
};

TEST_F(CaptureMetadataTest, EditsKeepingEveryCapturedSideAreSavedAndTheSelectionFollows)
{
    struct Case {
        const char* name;
        int selected;
        std::function<void(CaptureProject&)> change;
        int selectedAfter; // index in the saved project
    };
    // Removing C, selected at index 2, sends the selection to the first side and not to its
    // neighbour B. In the other two cases the selected side survives and stays selected.
    const std::vector<Case> cases {
        {"retitle a recorded side's track", 0, [](CaptureProject& p) { p.sides[0].tracks[1].title = QStringLiteral("New"); }, 0},
        {"add an unrecorded side", 1,
            [](CaptureProject& p) { p.sides.push_back(sideOf(2, QStringLiteral("D"), 1)); }, 1},
        {"remove the selected unrecorded side", 2, [](CaptureProject& p) { p.sides.pop_back(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the same project back for each case; otherwise the added side D would still be
        // there when the last side is removed.
        CaptureViewModelTestAccess::setDocument(*w.capture, CaptureDocument {project(), w.projectFolder()});
        edit(c.selected, c.change);
        w.capture->applyMetadataEdits();
        // The draft is still in place after it has been applied, so it can serve as the expected
        // value for both memory and disk.
        EXPECT_EQ(w.capture->document()->project, w.capture->draft());
        EXPECT_EQ(w.manifestOnDisk().project, w.capture->draft());
        EXPECT_FALSE(w.capture->showsMetadataEditor());
        EXPECT_EQ(w.capture->selectedSideID(),
            std::optional<QUuid>(w.capture->document()->project.sides[std::size_t(c.selectedAfter)].id));
    }
}

TEST_F(CaptureMetadataTest, BeginningAnEditOpensTheEditorOnACopyOfTheOpenProject)
{
    // A different draft is set first, so that the equality below proves a copy was made and not
    // that the two happened to match.
    w.capture->setDraft(CaptureWorld::unrecordedProject());
    w.capture->beginEditingMetadata();
    EXPECT_TRUE(w.capture->showsMetadataEditor());
    EXPECT_EQ(w.capture->draft(), w.capture->document()->project);

    // A second world that never opens a project: the call must leave both its editor and its draft
    // as they are.
    CaptureFilesWorld empty;
    const CaptureProject draft = empty.capture->draft();
    empty.capture->beginEditingMetadata();
    EXPECT_FALSE(empty.capture->showsMetadataEditor()) << "no project is open";
    EXPECT_EQ(empty.capture->draft(), draft);
}

// The export refuses a recorded side whose track count no longer matches its regions: the save says
// so at once, side by side, and leaves the notice alone when every side still matches.
TEST_F(CaptureMetadataTest, SavingATrackCountOffItsRecordingSaysWhyTheSideWontExport)
{
    CaptureProject recordedB = project();
    // B gets two tracks and, with the boundary below, two regions. Both recorded sides therefore
    // match at the start, and any warning comes from the edits that follow.
    recordedB.sides[1] = sideOf(1, QStringLiteral("B"), 2);
    recordedB.sides[1].master = masterOf(kFrames, kMasterB);
    recordedB.sides[1].markers = {{30000, 30000}};
    w.writeMaster(kMasterB, kFrames);
    CaptureViewModelTestAccess::setDocument(*w.capture, CaptureDocument {recordedB, w.projectFolder()});
    CaptureViewModelTestAccess::setNotice(*w.capture, QStringLiteral("Earlier notice."));
    // A new title changes no track count, so the planted notice has to survive the save.
    edit(0, [](CaptureProject& p) { p.sides[0].tracks[1].title = QStringLiteral("Renamed"); });
    ASSERT_TRUE(w.capture->applyMetadataEdits());
    EXPECT_EQ(w.capture->notice(), std::optional<QString>(QStringLiteral("Earlier notice.")));

    // A's second track moves to B: A expects one track over two regions, B three over two.
    edit(0, [](CaptureProject& p) {
        // The track is copied to B before it is taken from A; the other way round it would no
        // longer be there to copy.
        p.sides[1].tracks.push_back(p.sides[0].tracks[1]);
        p.sides[0].tracks.pop_back();
    });
    ASSERT_TRUE(w.capture->applyMetadataEdits()) << w.capture->error().value_or(QString()).toStdString();
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(QStringLiteral(
            "Record 1 · Side A now expects 1 track but its recording has 2 regions. Add or remove boundaries "
            "before exporting it. Record 1 · Side B now expects 3 tracks but its recording has 2 regions. Add "
            "or remove boundaries before exporting it.")));

    // A recording of one region says so in the singular.
    CaptureProject oneRegion = project();
    // Without markers the whole recording is one region. That fits B's single track until the edit
    // adds a second one.
    oneRegion.sides[1].master = masterOf(kFrames, kMasterB);
    CaptureViewModelTestAccess::setDocument(*w.capture, CaptureDocument {oneRegion, w.projectFolder()});
    edit(1, [](CaptureProject& p) {
        CaptureTrack second = p.sides[1].tracks.front();
        // The copied track gets its own id and position, so that the side does not hold the same
        // track twice.
        second.id = QUuid::createUuid();
        second.position = QStringLiteral("B2");
        p.sides[1].tracks.push_back(second);
    });
    ASSERT_TRUE(w.capture->applyMetadataEdits()) << w.capture->error().value_or(QString()).toStdString();
    EXPECT_EQ(w.capture->notice(),
        std::optional<QString>(QStringLiteral("Record 1 · Side B now expects 2 tracks but its recording has 1 region. "
                                              "Add or remove boundaries before exporting it.")));
}

TEST_F(CaptureMetadataTest, EditsThatTouchARecordingOrAnotherProjectAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(CaptureProject&)> change;
        QString refusal;
    };
    const QString another = QStringLiteral("These edits belong to another project. Open the metadata editor again for this "
                                           "project.");
    // The changes are small on purpose: the boundary moves by one frame, from 20000 to 20001, and
    // the backups are merely present with default contents. The last row keeps all sides and
    // changes only the id, which shows that a project is recognised by its id and not by what it
    // contains.
    const std::vector<Case> cases {
        {"remove the recorded side", [](CaptureProject& p) { p.sides.erase(p.sides.begin()); }, kCapturedMessage},
        {"move its boundary", [](CaptureProject& p) { p.sides[0].markers[0].startFrame += 1; }, kCapturedMessage},
        {"trim it", [](CaptureProject& p) { p.sides[0].trimStartFrame = 5; }, kCapturedMessage},
        {"give it backups", [](CaptureProject& p) { p.sides[0].recordingBackups.emplace(); }, kCapturedMessage},
        // A new-project draft (or the editor of a project no longer open) must not replace this one.
        {"a draft of another project", [](CaptureProject& p) { p = CaptureProject::newDraft(); }, another},
        {"the same sides under another id", [](CaptureProject& p) { p.id = QUuid::createUuid(); }, another},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Side B is selected while most changes touch side A, so the protection of a recording
        // does not depend on which side is selected.
        edit(1, c.change);
        CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
        EXPECT_FALSE(w.capture->applyMetadataEdits());
        EXPECT_EQ(w.capture->error(), c.refusal);
        EXPECT_EQ(w.capture->document()->project, project());
        EXPECT_EQ(w.manifestOnDisk().project, project());
        EXPECT_TRUE(w.capture->showsMetadataEditor());
        // B is still selected although the first draft, without side A, would have moved it to
        // index 0.
        EXPECT_EQ(w.capture->selectedSideID(), std::optional<QUuid>(project().sides[1].id));
    }

    // An acceptable edit whose manifest cannot be written.
    edit(1, [](CaptureProject& p) { p.title = QStringLiteral("Renamed"); });
    // The save step now throws before anything is written, and the text of its exception is what
    // the model should show.
    w.saveFails = true;
    EXPECT_FALSE(w.capture->applyMetadataEdits());
    EXPECT_EQ(w.capture->error(), QStringLiteral("Saving failed on purpose."));
    EXPECT_EQ(w.capture->document()->project, project());
    EXPECT_TRUE(w.capture->showsMetadataEditor());
}

TEST_F(CaptureMetadataTest, ANewCoverIsStoredUnderANewNameAndTheOldOneStays)
{
    const QString image = w.folder.path() + QStringLiteral("/cover.png");
    // Unequal sides, so that a swapped width and height would show in the decoded cover.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(image));

    w.capture->artwork().chooseArtwork(); // cancelled
    EXPECT_EQ(w.capture->document()->project.artworkPath, std::nullopt);

    w.panels.scripted.answer(image);
    w.capture->artwork().chooseArtwork();
    const auto first = w.capture->document()->project.artworkPath;
    ASSERT_TRUE(first.has_value());
    // The same image is chosen again: even identical contents must not reuse the first file's
    // name.
    w.panels.scripted.answer(image);
    w.capture->artwork().chooseArtwork();
    const auto second = w.capture->document()->project.artworkPath;
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(w.exists(*first));
    EXPECT_TRUE(w.exists(*second));
    EXPECT_EQ(w.manifestOnDisk().project.artworkPath, second);
    ASSERT_TRUE(w.decodedCover().has_value());
    EXPECT_EQ(w.decodedCover()->size(), QSize(40, 30));

    // A manifest that cannot be saved keeps the previous cover.
    w.saveFails = true;
    w.panels.scripted.answer(image);
    CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
    // The failure is reported through error(); the exception of the save must not reach the
    // caller.
    EXPECT_NO_THROW(w.capture->artwork().chooseArtwork());
    EXPECT_EQ(w.capture->error(), QStringLiteral("Saving failed on purpose."));
    EXPECT_EQ(w.capture->document()->project.artworkPath, second);
}

TEST_F(CaptureMetadataTest, NewCaptureWhileTheEditorIsOpenKeepsTheEditorsDraft)
{
    edit(1, [](CaptureProject& p) { p.title = QStringLiteral("Edited, not yet saved"); });
    const CaptureProject edited = w.capture->draft();

    // Starting a new project could replace the draft the editor is working on, so the request is
    // ignored while the editor is open.
    w.capture->beginNewProject();
    EXPECT_FALSE(w.capture->showsNewProject());
    EXPECT_TRUE(w.capture->showsMetadataEditor());
    EXPECT_EQ(w.capture->draft(), edited);

    // Succeeds because the draft still carries the id of the open project.
    EXPECT_TRUE(w.capture->applyMetadataEdits());
    EXPECT_EQ(w.capture->error(), std::nullopt);
    EXPECT_EQ(w.manifestOnDisk().project.title, QStringLiteral("Edited, not yet saved"));
}

TEST_F(CaptureMetadataTest, AManifestAnotherProgramChangedIsNeverOverwritten)
{
    const QString manifest = w.projectFolder() + QStringLiteral("/project.json");
    const QString image = w.folder.path() + QStringLiteral("/cover.png");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkRed);
    ASSERT_TRUE(picture.save(image));
    // Raw bytes are compared, so even a rewrite with the same meaning would be noticed. A file
    // that can't be opened reads as empty.
    const auto readManifest = [&manifest] {
        QFile file(manifest);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // Three separate ways to a save. Each change would be accepted on an unchanged manifest, so
    // the refusal comes from the file on disk.
    const std::vector<Case> cases {
        {"metadata", [this] {
             edit(1, [](CaptureProject& p) { p.title = QStringLiteral("Renamed here"); });
             EXPECT_FALSE(w.capture->applyMetadataEdits());
             EXPECT_TRUE(w.capture->showsMetadataEditor());
             EXPECT_EQ(w.capture->draft().title, QStringLiteral("Renamed here")) << "the edit stays in the editor";
             // A refused apply leaves the editor open, so it is closed by hand before the next
             // case.
             w.capture->setShowsMetadataEditor(false);
         }},
        {"boundary", [this] {
             // The metadata case selected side B, which has no boundary to move.
             w.capture->setSelectedSideID(project().sides[0].id);
             w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::start, 21000);
         }},
        {"cover", [this, &image] {
             w.panels.scripted.answer(image);
             w.capture->artwork().chooseArtwork();
         }},
    };
    // Another program (sed, as a user might) renames the album behind the open project's back.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sed"),
                  {QStringLiteral("-i"), QStringLiteral("s/\"Album\"/\"Renamed elsewhere\"/"), manifest}),
        0);
    const QByteArray theirs = readManifest();
    // sed also exits with 0 when its pattern matches nothing, so the exit code alone does not
    // prove the rename. This check also rules out an empty read, which would make the later
    // comparisons meaningless.
    ASSERT_TRUE(theirs.contains("Renamed elsewhere"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
        c.change();
        EXPECT_EQ(w.capture->error(), std::optional<QString>(QString::fromUtf8(kManifestChangedMessage)));
        EXPECT_EQ(readManifest(), theirs);
        EXPECT_EQ(w.capture->document()->project, project());
    }

    // Opened again, the project is what the other program left, and edits are saved as before.
    w.panels.scripted.answer(w.projectFolder());
    w.capture->openProject();
    EXPECT_EQ(w.capture->document()->project.title, QStringLiteral("Renamed elsewhere"));
    CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);
    // The same move that was refused above now goes through, since opening has taken the changed
    // manifest as the new starting point.
    w.capture->waveformEditor().moveBoundary(0, CaptureBoundaryEdge::start, 21000);
    EXPECT_EQ(w.capture->error(), std::nullopt);
    EXPECT_EQ(w.manifestOnDisk().project.sides[0].markers[0].startFrame, 21000);
    // The other program's title is saved along with the new boundary, so neither change is lost.
    EXPECT_EQ(w.manifestOnDisk().project.title, QStringLiteral("Renamed elsewhere"));
}

} // namespace
