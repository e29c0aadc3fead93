// Every command the capture window calls ends in the model: driven into its failure, it throws
// nothing and publishes the sentence the user sees in the error banner.

#include "capture_files_world.h"

#include "capture/media/capture_review_player.h"
#include "capture/model/capture_project_writer.h"
#include "capture/model/capture_storage.h"
#include "capture/workflow/capture_release_lookup.h"
#include "platform/file_ops.h"
#include "support/capture_view_model_test_access.h"
#include "support/small_disk.h"

#include <QTemporaryDir>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;

namespace {

// Runs the failing call and answers its message, so a case can take the expected sentence from the
// code that words it instead of copying the text. Only std::exception is caught. When nothing is
// thrown the test is marked failed without stopping, and the empty answer goes on to the
// comparison.
QString whatOf(const std::function<void()>& failing)
{
    try {
        failing();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

TEST(CaptureCommandErrors, EachFailurePublishesItsSentenceAndThrowsNothing)
{
    // One row of the table. `arrange` runs first, in a world whose project is already open, and
    // `command` then gets only the view model, so whatever the failure needs has to be set up in
    // `arrange`.
    struct Case {
        const char* name;
        // Prepares the failure and answers the sentence expected in `error`.
        std::function<QString(CaptureFilesWorld&)> arrange;
        std::function<void(CaptureViewModel&)> command;
    };
    // Shared by the open project's cover and the new project's. The file has a .png name but holds
    // plain text, so its content is what has to be refused. The QFile closes when the lambda
    // returns, so the text is on disk before the command reads it.
    const auto notAnImage = [](CaptureFilesWorld& w) {
        const QString file = w.folder.path() + QStringLiteral("/cover.png");
        QFile text(file);
        EXPECT_TRUE(text.open(QIODevice::WriteOnly) && text.write("not an image") > 0);
        w.panels.scripted.answer(file);
        return QStringLiteral("Choose a PNG or JPEG cover image up to 12 MB and 8192 pixels.");
    };
    const Case cases[] = {
        {"Open Project… on a folder that holds no project",
            [](CaptureFilesWorld& w) {
                // The folder does exist, so it is the missing project that fails. Loading it here
                // yields the sentence, and the command must then publish the same one for the same
                // folder.
                const QString empty = w.folder.path() + QStringLiteral("/Empty");
                QDir().mkpath(empty);
                w.panels.scripted.answer(empty);
                return whatOf([&] { CaptureDocument::load(empty); });
            },
            [](CaptureViewModel& c) { c.openProject(); }},
        {"Project storage… on a folder that is gone",
            [](CaptureFilesWorld& w) {
                // This folder is never created. The expected sentence is built from the action,
                // the path and ENOENT, so the system's own wording of the error isn't written into
                // the test.
                const QString gone = w.folder.path() + QStringLiteral("/Gone");
                w.panels.scripted.answer(gone);
                return whatOf([&] { throwPosixError(QStringLiteral("Creating a bookmark of"), gone, ENOENT); });
            },
            [](CaptureViewModel& c) { c.chooseLibrary(); }},
        {"the project's cover from a file that is no image", notAnImage,
            [](CaptureViewModel& c) { c.artwork().chooseArtwork(); }},
        {"the project's cover when the manifest can't be saved",
            [](CaptureFilesWorld& w) {
                // A real picture this time: it has to get past the image check for the command to
                // reach the save that `saveFails` makes fail.
                QImage picture(4, 4, QImage::Format_RGB32);
                picture.fill(Qt::darkCyan);
                const QString file = w.folder.path() + QStringLiteral("/cover.png");
                EXPECT_TRUE(picture.save(file));
                w.panels.scripted.answer(file);
                w.saveFails = true;
                return QStringLiteral("Saving failed on purpose.");
            },
            [](CaptureViewModel& c) { c.artwork().chooseArtwork(); }},
        {"the new project's cover from a file that is no image",
            [&](CaptureFilesWorld& w) {
                // The draft has to be begun before the cover is chosen, because the command sets
                // the draft's cover and not the open project's.
                w.capture->beginNewProject();
                return notAnImage(w);
            },
            [](CaptureViewModel& c) { c.artwork().chooseDraftArtwork(); }},
        {"metadata edits of another project",
            [](CaptureFilesWorld& w) {
                // A new draft isn't the open project, so applying it has to be refused before
                // anything is saved. The command also reports the refusal by returning false.
                w.capture->setDraft(CaptureProject::newDraft());
                return QStringLiteral(
                    "These edits belong to another project. Open the metadata editor again for this project.");
            },
            [](CaptureViewModel& c) { EXPECT_FALSE(c.applyMetadataEdits()); }},
        {"metadata edits when the manifest can't be saved",
            [](CaptureFilesWorld& w) {
                // The draft is the open project itself, which passes the check of the case above
                // and leaves the save as the step that fails.
                w.capture->setDraft(w.capture->document()->project);
                w.saveFails = true;
                return QStringLiteral("Saving failed on purpose.");
            },
            [](CaptureViewModel& c) { EXPECT_FALSE(c.applyMetadataEdits()); }},
        {"Create Project with a track on no side",
            [](CaptureFilesWorld& w) {
                // Artist and title are filled in so that the side labelled "?" is what the refusal
                // is about.
                CaptureProject draft = CaptureProject::newDraft();
                draft.artist = QStringLiteral("Artist");
                draft.title = QStringLiteral("Title");
                draft.sides.front().label = QStringLiteral("?");
                w.capture->setDraft(draft);
                w.capture->setShowsNewProject(true);
                return QString::fromUtf8(CaptureReleaseLookup::kAssignSides);
            },
            [](CaptureViewModel& c) { c.releaseLookup().confirmRelease(); }},
        {"Show Original CAF when its path leaves the project",
            [](CaptureFilesWorld& w) {
                // The changed copy is put straight into the model, without a manifest being
                // written or read, so the command itself has to refuse a path that climbs out of
                // the project folder with "..".
                CaptureDocument hostile = *w.capture->document();
                const CaptureRecordingBackup outside {masterOf(100, QStringLiteral("../elsewhere.caf")), {}, {}, {}};
                hostile.project.sides.front().recordingBackups = std::vector {outside};
                CaptureViewModelTestAccess::setDocument(*w.capture, hostile);
                return QStringLiteral("The project contains an invalid file reference.");
            },
            [](CaptureViewModel& c) { c.sideMasterChanges().revealOriginalCAF(); }},
        {"a review output that can't be found",
            [](CaptureFilesWorld& w) {
                // Set after the project was opened, so the fault meets the command and not the
                // setup.
                w.audio.setFault(audio::VirtualStep::FindOutput, {});
                return QString::fromUtf8(kReviewOutputUnavailable);
            },
            [](CaptureViewModel& c) { c.reviewPlayback().setReviewOutputDevice(1); }},
        {"Space when the review output can't be found",
            [](CaptureFilesWorld& w) {
                // The same fault reached by another way: playback has to look up its output as
                // well, and must end in the same sentence.
                w.audio.setFault(audio::VirtualStep::FindOutput, {});
                return QString::fromUtf8(kReviewOutputUnavailable);
            },
            [](CaptureViewModel& c) { c.reviewPlayback().togglePlayback(); }},
    };
    // Each case gets a world of its own, so a failing save, an audio fault or an unused panel
    // answer can't leak into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFilesWorld w;
        w.writeMaster(kMasterA, 4800);
        CaptureProject project = CaptureWorld::unrecordedProject();
        project.sides.front().master = masterOf(4800, kMasterA);
        w.open(project);
        ASSERT_TRUE(w.capture->document());
        // Clears whatever opening may have left, so the sentence compared below can only come from
        // `arrange` or the command.
        CaptureViewModelTestAccess::setError(*w.capture, std::nullopt);

        const QString expected = c.arrange(w);
        EXPECT_NO_THROW(c.command(*w.capture));
        // An empty `error` is unequal to any sentence, so a command that fails silently is caught
        // here too.
        EXPECT_EQ(w.capture->error(), expected);
    }
}

// A cover change refused on a full disk (room for the cover's file, none for the manifest's) is
// said in the project's words, and its new file goes with it: nothing was changed.
TEST(CaptureCommandErrors, ACoverRefusedOnAFullDiskLeavesNoCoverFile)
{
    CaptureFilesWorld w;
    // Has to come before anything is written to the project folder, since mounting over it later
    // would hide those files. Declared after the world, it is also destroyed before it.
    const SmallDiskAt disk(w.projectFolder());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    w.writeMaster(kMasterA, 4800);
    CaptureProject project = CaptureWorld::unrecordedProject();
    project.sides.front().master = masterOf(4800, kMasterA);
    // Starts without a cover, so an unset path at the end means that the refused change was taken
    // back.
    project.artworkPath.reset();
    w.open(project);
    ASSERT_TRUE(w.capture->document());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString file = w.folder.path() + QStringLiteral("/cover.png");
    ASSERT_TRUE(picture.save(file));
    w.panels.scripted.answer(file);
    // Taken last, once the master, the project and the picture are written, because those need new
    // files too. The limit is on the number of files, not on bytes, so even a tiny manifest is
    // refused.
    ASSERT_TRUE(disk.takeAllInodesButOne());

    w.capture->artwork().chooseArtwork();

    EXPECT_EQ(w.capture->error(), QString::fromUtf8(kProjectDiskFullMessage));
    // Joined into one text so that a failure prints the names of the files left behind.
    EXPECT_EQ(CaptureFilesWorld::entriesBelow(w.projectFolder() + QStringLiteral("/Artwork")).join(QLatin1Char(',')).toStdString(), "");
    EXPECT_FALSE(w.capture->document()->project.artworkPath);
}

} // namespace
