/*
 * Checks that the CD import window shows what its model says, and that clicks and picks in the
 * window reach the model. Most tests set the model's fields directly through a test accessor, then
 * read the widgets' text, colour, visibility or geometry. The fixture owns the model and the view,
 * which refers to the model, so a view has to be destroyed before its model. Tests driven by a
 * table either rebuild that pair for each row or set every field the row depends on. Two further
 * tests check the footer's arithmetic without a window.
 */
#include "cd/ui/cd_import_window_view.h"

#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_window_rules.h"
#include "cd/ui/cd_discogs_sheet.h"
#include "platform/settings_store.h"
#include "cd/workflow/cd_window_model.h"
#include "support/cd_import_model_test_access.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/virtual/memory_secret_store.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

using test::kDrive;

// Every medium made here carries the same device name, so tests with two media tell them apart by
// id and drive name.
OpticalMedia medium(std::uint64_t id, std::string name = kDrive)
{
    return {id, std::move(name), "sr0", std::nullopt};
}

// Three lengths give three tracks, which is why the tests that want the whole disc select {1, 2,
// 3}.
OpticalDisc threeTrackDisc()
{
    return OpticalDisc::parse(test::audioCDToc({15000, 12000, 9000}));
}

// Sets just the track number and the secure rip status; everything else keeps its default, so a
// test that reads another field must fill it in first.
CDExtractedTrack extracted(int number, CDSecureTrackVerification::Status status)
{
    CDExtractedTrack track;
    track.physicalTrack = number;
    track.secureRip.status = status;
    return track;
}

// Builds a result with one extracted track per status, numbered from 1, and as many failed tracks
// as asked, numbered from 10. For example, one status and failed = 2 give track 1 extracted and
// tracks 10 and 11 failed. The two ranges stay apart as long as fewer than ten statuses are
// passed.
CDExtractionResult resultOf(std::vector<CDSecureTrackVerification::Status> statuses, int failed)
{
    CDExtractionResult result;
    result.directory = QStringLiteral("/tmp/none");
    for (std::size_t i = 0; i < statuses.size(); ++i)
        result.report.tracks.push_back(extracted(static_cast<int>(i) + 1, statuses[i]));
    for (int i = 0; i < failed; ++i)
        result.report.failedTracks.push_back({10 + i, "Lost", {}, "unreadable", {}});
    return result;
}

// A model over an in-memory store with no jobs: each test sets the fields it shows.
class CDImportWindowViewTest : public ::testing::Test {
public:
    // Runs before each test, and again for each row of the tables that call it themselves. Leaving
    // the disc watcher alone means that showing the view starts no scan, so the discovery a test
    // sets is not replaced by one from the machine it runs on.
    void SetUp() override
    {
        model = test::idleCDModel(settings);
        view = std::make_unique<CDImportWindowView>(*model, CDImportWindowServices {.leavesDiscWatcherAlone = true});
    }
    // Destroys the view first because it refers to the model. A job begun with beginJob() has
    // nothing behind it that would end it, so a model still busy is finished by hand before it
    // goes. Both pointers end up null, ready for another SetUp().
    void TearDown() override
    {
        view.reset();
        if (model->busy())
            Access::finishJob(*model);
        model.reset();
    }

    // A selected drive holding a disc, its audio not yet confirmed.
    void insertDisc()
    {
        // The id 7 has to agree in three places: the medium discovered here, the selection below
        // and the mediaID in confirmAudio().
        Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(7)}});
        Access::setSelectedID(*model, 7);
        Access::setDisc(*model, threeTrackDisc());
    }
    void confirmAudio()
    {
        // The confirmation names the medium it belongs to, so call insertDisc() first to have
        // medium 7 selected.
        CDPCMConfirmation confirmation;
        confirmation.mediaID = 7;
        Access::setConfirmation(*model, confirmation);
    }
    // Everything the import button needs: confirmed audio, a drive offset, a title and a selection.
    void makeReadyToImport()
    {
        // The metadata is read, changed and written back, so fields not named here keep what the
        // model gave them. The closing ASSERT returns from this helper alone: if it fails, the
        // test is marked failed but its body carries on.
        insertDisc();
        confirmAudio();
        model->setOffsetText(QStringLiteral("6"));
        model->applyManualOffset();
        CDAlbumMetadata metadata = model->metadata();
        metadata.artist = QStringLiteral("The Quiet Room");
        metadata.title = QStringLiteral("Northern Lines");
        model->setMetadata(metadata);
        model->setSelectedTracks({1, 2, 3});
        ASSERT_TRUE(model->canExtract());
    }
    void beginJob() { Access::beginJob(*model, CancellationToken()); }

    // Returns all three chips at once, so a comparison also catches a step that is wrongly current
    // beside the right one. Chips count from 1 and the vector from 0: element 0 is step 1.
    std::vector<bool> currentSteps() const
    {
        return {view->stepChip(1)->isCurrent(), view->stepChip(2)->isCurrent(), view->stepChip(3)->isCurrent()};
    }
    // These three look the widget up through the view on each call, so they remain right after a
    // test replaces the view. A reference kept across such a replacement would dangle.
    CDImportDrivePanel& drive() const { return *view->drivePanel(); }
    CDImportStatusRow& statusRow() const { return *view->statusRow(); }
    CDImportActionBar& actions() const { return *view->actionBar(); }

    // Members are destroyed in reverse order, so the services declared above the model and view
    // outlive both. The store is not renewed by SetUp(): whatever one table row saves is still
    // there for the next row of the same test.
    MemorySettingsStore settings;
    // The Discogs sheet's services, for the tests that open it.
    MemorySecretStore sheetSecrets;
    // Handed to the model by the Discogs test when it builds its own; the fixture's usual model is
    // made from the settings store alone.
    ScriptedFileChooser sheetFiles;
    RecordingDesktopServices sheetDesktop;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportWindowView> view;
};

// Each row states which of the three steps is current. It need not be exactly one: a prepared disc
// with a job running that is not an extraction has none.
TEST_F(CDImportWindowViewTest, EachStepFollowsItsOwnTest)
{
    struct Case {
        const char* name;
        std::function<void(CDImportWindowViewTest&)> arrange;
        std::vector<bool> current;
    };
    const std::vector<Case> cases = {
        {"no disc", [](CDImportWindowViewTest&) {}, {true, false, false}},
        {"disc not yet confirmed", [](CDImportWindowViewTest& t) { t.insertDisc(); }, {true, false, false}},
        {"prepared, idle",
         [](CDImportWindowViewTest& t) {
             t.insertDisc();
             t.confirmAudio();
         },
         {false, true, false}},
        {"prepared, busy",
         [](CDImportWindowViewTest& t) {
             // The same preparation as the row above plus a running job, which is enough to take
             // step 2 away.
             t.insertDisc();
             t.confirmAudio();
             t.beginJob();
         },
         {false, false, false}},
        {"ready to import", [](CDImportWindowViewTest& t) { t.makeReadyToImport(); }, {false, false, true}},
        {"extracting", [](CDImportWindowViewTest& t) {
             // A job alone would not say what kind of work is running; the extracting flag marks
             // it as the import, and step 3 stays current.
             t.makeReadyToImport();
             t.beginJob();
             Access::setExtracting(*t.model, true);
         },
         {false, false, true}},
        {"result with the disc gone",
         [](CDImportWindowViewTest& t) {
             // No disc is inserted here, so the result by itself has to keep step 3 current.
             Access::setResult(*t.model, resultOf({CDSecureTrackVerification::Status::accurateRipVerified}, 0));
         },
         {false, false, true}},
    };
    // Each row starts from a new model and view, so no state carries over from the row before. The
    // first pass discards the pair that the framework's own SetUp() made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        EXPECT_EQ(currentSteps(), c.current);
    }
}

// The rows fix which accessory wins when several conditions hold at once. No row expects a badge
// and a button together.
TEST_F(CDImportWindowViewTest, DriveAccessoryShowsOneBadgeOrRecoveryButton)
{
    struct Case {
        const char* name;
        std::function<void(CDImportWindowViewTest&)> arrange;
        QString badge;  // empty: no badge
        QString button; // empty: no button
    };
    const std::vector<Case> cases = {
        {"no disc", [](CDImportWindowViewTest&) {}, {}, {}},
        {"ejected while preparing",
         [](CDImportWindowViewTest& t) {
             // Both conditions for a badge hold here, and the ejection wins over the preparation.
             Access::setEjectedMedia(*t.model, medium(3));
             Access::setPreparingAudio(*t.model, true);
         },
         "CD EJECTED", {}},
        {"preparing", [](CDImportWindowViewTest& t) { t.insertDisc(); Access::setPreparingAudio(*t.model, true); },
         "PREPARING AUDIO", {}},
        {"confirmed", [](CDImportWindowViewTest& t) { t.insertDisc(); t.confirmAudio(); }, "AUDIO READY", {}},
        {"both recoveries needed",
         [](CDImportWindowViewTest& t) {
             // With both flags set the access button comes first; the next row, with the volume
             // flag alone, shows the other one.
             t.insertDisc();
             Access::setNeedsRemovableVolumeAccess(*t.model, true);
             Access::setNeedsCDVolumeSelection(*t.model, true);
         },
         {}, "Allow CD Access…"},
        {"volume needed", [](CDImportWindowViewTest& t) { t.insertDisc(); Access::setNeedsCDVolumeSelection(*t.model, true); },
         {}, "Choose CD…"},
        {"unconfirmed, idle", [](CDImportWindowViewTest& t) { t.insertDisc(); }, {}, "Retry Audio"},
        {"a summary on show, the next disc waiting",
         [](CDImportWindowViewTest& t) {
             // Medium 3 has been ejected and medium 7 is a different disc now in the drive, so the
             // button offers to read it while the last result is still shown.
             Access::setResult(*t.model, resultOf({CDSecureTrackVerification::Status::accurateRipVerified}, 0));
             Access::setEjectedMedia(*t.model, medium(3));
             Access::setDiscovery(*t.model, OpticalDiscovery{{kDrive}, {medium(7)}});
         },
         {}, "Read Next CD"},
        {"a summary on show, the drive empty",
         [](CDImportWindowViewTest& t) {
             // Differs from the row above just in the discovery, which lists the drive without a
             // medium: with nothing to read next, the badge takes the button's place.
             Access::setResult(*t.model, resultOf({CDSecureTrackVerification::Status::accurateRipVerified}, 0));
             Access::setEjectedMedia(*t.model, medium(3));
             Access::setDiscovery(*t.model, OpticalDiscovery{{kDrive}, {}});
         },
         "CD EJECTED", {}},
        {"unconfirmed, busy",
         [](CDImportWindowViewTest& t) {
             // The access flag would bring up its button on an idle model; a running job hides it.
             t.insertDisc();
             Access::setNeedsRemovableVolumeAccess(*t.model, true);
             t.beginJob();
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        // isHidden() is used because this view is never shown: isVisible() would be false for all
        // its children, whereas isHidden() tells what the panel itself decided.
        EXPECT_EQ(drive().badge()->isHidden(), c.badge.isEmpty());
        if (!c.badge.isEmpty()) {
            EXPECT_EQ(drive().badge()->title(), c.badge);
        }
        EXPECT_EQ(drive().recoveryButton()->isHidden(), c.button.isEmpty());
        if (!c.button.isEmpty()) {
            EXPECT_EQ(drive().recoveryButton()->text(), c.button);
        }
    }
}

TEST_F(CDImportWindowViewTest, DriveNameFallsBackFromPickerToDriveNameToPrompt)
{
    // Before any discovery there is neither a medium nor a drive name, so the prompt is all that
    // is left.
    EXPECT_TRUE(drive().picker()->isHidden());
    EXPECT_EQ(drive().driveText()->text(), CDImportDrivePanel::kNoDriveText);

    // Two drives but no medium: the picker lists media, so it stays hidden and the first drive's
    // name is shown.
    Access::setDiscovery(*model, OpticalDiscovery{{"First Drive", "Second Drive"}, {}});
    EXPECT_TRUE(drive().picker()->isHidden());
    EXPECT_EQ(drive().driveText()->text(), QStringLiteral("First Drive"));

    // An empty discovery must bring the prompt back, not leave the earlier drive name standing.
    Access::setDiscovery(*model, OpticalDiscovery{{}, {}});
    EXPECT_EQ(drive().driveText()->text(), CDImportDrivePanel::kNoDriveText);

    Access::setDiscovery(*model, OpticalDiscovery{{"A", "B"}, {medium(1, "Drive A"), medium(2, "Drive B")}});
    EXPECT_FALSE(drive().picker()->isHidden());
    EXPECT_TRUE(drive().driveText()->isHidden());
    ASSERT_EQ(drive().picker()->count(), 2);
    EXPECT_EQ(drive().picker()->itemText(1), QStringLiteral("Drive B"));
    // Nothing is selected yet, so the picker shows no entry as current; selecting id 2 moves it to
    // index 1, the position of that medium in the discovery.
    EXPECT_EQ(drive().picker()->currentIndex(), -1);
    Access::setSelectedID(*model, 2);
    EXPECT_EQ(drive().picker()->currentIndex(), 1);
    // A running job locks both controls, so neither the drive nor the list of media can be changed
    // from here under it.
    beginJob();
    EXPECT_FALSE(drive().picker()->isEnabled());
    EXPECT_FALSE(drive().refreshButton()->isEnabled());
}

TEST_F(CDImportWindowViewTest, EjectedMediumOffersSelectACDWhichSelectsNothing)
{
    // Medium 7 is in the drive and medium 3 has been ejected; clearing the selection afterwards
    // leaves the picker to show its first entry.
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(7)}});
    Access::setSelectedID(*model, 7);
    Access::setEjectedMedia(*model, medium(3));
    Access::setSelectedID(*model, std::nullopt);
    // One medium gives two entries because an ejected medium adds "Select a CD" in front. In the
    // test above, two media without an ejected one also give two entries.
    ASSERT_EQ(drive().picker()->count(), 2);
    EXPECT_EQ(drive().picker()->itemText(0), CDImportDrivePanel::kSelectACD);
    EXPECT_EQ(drive().picker()->currentIndex(), 0);

    // Each pick goes to the model unchanged: "Select a CD" selects nothing, the drive reads its disc.
    drive().picker()->activated(0);
    // The signal is emitted directly because QComboBox sends activated() for a choice by the user
    // and not for setCurrentIndex(). Index 0 has no medium behind it, so no job starts.
    EXPECT_EQ(model->selectedID(), std::nullopt);
    EXPECT_FALSE(model->busy());
    drive().picker()->activated(1);
    EXPECT_EQ(model->selectedID(), std::optional<std::uint64_t>(7));
    // Picking a medium starts a job as well as selecting it. TearDown() finishes that job if it is
    // still running.
    EXPECT_TRUE(model->busy());
}

TEST_F(CDImportWindowViewTest, DriveStatusShowsOnlyForASelectedMedium)
{
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(7)}});
    EXPECT_TRUE(drive().driveStatus()->isHidden());

    Access::setSelectedID(*model, 7);
    // Brings the model's drive setup up to date with the new selection before the title is
    // compared.
    Access::refreshDriveSetup(*model);
    EXPECT_FALSE(drive().driveStatus()->isHidden());
    EXPECT_EQ(drive().driveStatusText()->text(), model->driveStatusTitle());

    // Makes sure the drive starts without an offset; otherwise the ready state checked further
    // down would not show that applying the offset caused it.
    ASSERT_FALSE(model->driveOffset());
    EXPECT_FALSE(drive().driveStatusShowsReady());

    model->setOffsetText(QStringLiteral("6"));
    model->applyManualOffset();
    ASSERT_TRUE(model->driveOffset());
    EXPECT_TRUE(drive().driveStatusShowsReady());
    EXPECT_EQ(drive().driveStatusText()->text(), model->driveStatusTitle());

    // An offset alone shows nothing while no medium is selected.
    Access::setSelectedID(*model, std::nullopt);
    EXPECT_TRUE(drive().driveStatus()->isHidden());
}

TEST_F(CDImportWindowViewTest, RetryAudioAndRefreshStartJobsAllowAccessExplains)
{
    insertDisc();
    // With a disc inserted and its audio unconfirmed the button is "Retry Audio", as the accessory
    // table shows.
    QTest::mouseClick(drive().recoveryButton(), Qt::LeftButton);
    EXPECT_TRUE(model->busy()); // the preparation job
    // Ends the preparation job and lets events already posted run, so that nothing left from the
    // first half reaches the second.
    Access::finishJob(*model);
    test::drainPostedEvents();

    // The confirmation is cleared again so that the access flag, set next, decides what the button
    // offers.
    Access::setConfirmation(*model, std::nullopt);
    Access::setNeedsRemovableVolumeAccess(*model, true);
    ASSERT_EQ(drive().recoveryButton()->text(), QStringLiteral("Allow CD Access…"));
    QTest::mouseClick(drive().recoveryButton(), Qt::LeftButton);
    // The box is found by its object name among the view's children, so renaming it breaks this
    // test. The click has to return with the box still there: a box run with exec() would hold the
    // test at the click.
    auto* help = view->findChild<QMessageBox*>(QStringLiteral("cd-access-help"));
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->text().contains(QStringLiteral("cdrom group")));
    EXPECT_FALSE(model->busy());
}

TEST_F(CDImportWindowViewTest, LeftColumnWidthIsClamped)
{
    // The middle case is 35 percent: 1100 gives 385. At that share 960 would give 336 and is
    // raised to 350, and 1300 would give 455 and is lowered to 420. The offers of 0 and 5000 lie
    // far outside and meet the same two limits.
    const std::vector<std::pair<int, int>> cases = {{960, 350}, {1100, 385}, {1300, 420}, {0, 350}, {5000, 420}};
    for (const auto& [offered, width] : cases)
        EXPECT_EQ(cdLeftColumnWidth(offered), width) << offered;
}

// The percentage is cut off, not rounded, and stays at 99 until the phase is complete, even when
// all frames or more are done. Completion gives 100 whatever the counts say, as 10 of 1000 shows.
// A total of 0 gives 0 and must not divide. For 29 of 100 the result is 28, because 0.29 times 100
// falls just under 29 in binary floating point.
TEST(CDImportFooterArithmetic, ExtractionPercentIsTruncatedAndCappedBeforeCompletion)
{
    using Phase = CDExtractionProgress::Phase;
    struct Case {
        Phase phase;
        std::int64_t completed;
        std::int64_t total;
        int percent;
        double fraction;
    };
    const std::vector<Case> cases = {
        {Phase::reading, 0, 0, 0, 0.0},       {Phase::reading, 990, 1000, 99, 0.99},
        {Phase::reading, 999, 1000, 99, 0.99}, {Phase::encoding, 1000, 1000, 99, 0.99},
        {Phase::reading, 1500, 1000, 99, 0.99}, {Phase::complete, 10, 1000, 100, 1.0},
        {Phase::reading, 1, 3, 33, 1.0 / 3},   {Phase::reading, 29, 100, 28, 0.29},
    };
    for (const Case& c : cases) {
        CDExtractionProgress progress;
        progress.phase = c.phase;
        progress.completedFrames = c.completed;
        progress.totalFrames = c.total;
        EXPECT_EQ(cdExtractionPercent(progress), c.percent) << c.completed << "/" << c.total;
        EXPECT_DOUBLE_EQ(cdExtractionFraction(progress), c.fraction) << c.completed << "/" << c.total;
    }
}

TEST(CDImportFooterArithmetic, SummaryHeightAndDurations)
{
    // A second failed track adds 32 to the height. A third would bring it to 171, so the limit of
    // 140 applies.
    EXPECT_EQ(cdFailedSummaryHeight(1), 107);
    EXPECT_EQ(cdFailedSummaryHeight(2), 139);
    EXPECT_EQ(cdFailedSummaryHeight(3), 140);
    // Fractions of a second are dropped and minutes run past 60 without an hours part: 3725
    // seconds are 62 minutes and 5 seconds. A negative duration counts as zero.
    EXPECT_EQ(cdDurationText(3725.9), QStringLiteral("62:05"));
    EXPECT_EQ(cdDurationText(59.9), QStringLiteral("0:59"));
    EXPECT_EQ(cdDurationText(0), QStringLiteral("0:00"));
    EXPECT_EQ(cdDurationText(-4), QStringLiteral("0:00"));
}

TEST_F(CDImportWindowViewTest, LampFollowsErrorAndVerification)
{
    using Status = CDSecureTrackVerification::Status;
    struct Case {
        const char* name;
        bool error;
        std::optional<CDExtractionResult> result;
        QColor lamp;
    };
    // Green needs every track verified: one that is merely consistent, or one skipped track beside
    // a verified one, brings the lamp back to amber. An error outranks even a fully verified
    // result.
    const std::vector<Case> cases = {
        {"idle", false, std::nullopt, FaceplatePalette::amber()},
        {"verified", false, resultOf({Status::accurateRipVerified, Status::accurateRipVerified}, 0),
         FaceplatePalette::green()},
        {"one track only consistent", false, resultOf({Status::accurateRipVerified, Status::unverifiedLocallyConsistent}, 0),
         FaceplatePalette::amber()},
        {"skipped track", false, resultOf({Status::accurateRipVerified}, 1), FaceplatePalette::amber()},
        {"error over a verified result", true, resultOf({Status::accurateRipVerified}, 0), FaceplatePalette::red()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one model here, so each one sets both the result and the error. Without
        // the clearError() branch, a row added after the error row would still show red.
        Access::setResult(*model, c.result);
        if (c.error)
            Access::publishError(*model, QStringLiteral("Failed"));
        else
            Access::clearError(*model);
        EXPECT_EQ(statusRow().lampColour(), c.lamp);
    }
}

TEST_F(CDImportWindowViewTest, SkippedTracksPutTheSummaryInABoundedScroll)
{
    using Status = CDSecureTrackVerification::Status;
    // A result without failed tracks needs no scroll area, however many tracks it has verified.
    Access::setResult(*model, resultOf({Status::accurateRipVerified}, 0));
    EXPECT_TRUE(statusRow().summaryScroll()->isHidden());
    // The pitch the text's lines are laid out on, measured on a label like it.
    QLabel probe;
    // The probe copies what affects line height: the font, the wrapping and the interaction flags,
    // since a QLabel with selectable text may be laid out differently from a plain one.
    probe.setFont(statusRow().statusText()->font());
    probe.setWordWrap(true);
    probe.setTextInteractionFlags(statusRow().statusText()->textInteractionFlags());
    probe.setText(QStringLiteral("A\nB\nC\nD"));
    // At a width of 2000 the four one-letter lines cannot wrap, so a quarter of the height is the
    // pitch of one line.
    const int pitch = probe.heightForWidth(2000) / 4;
    // As high as the design's height lets whole lines be, scrolled a line at a time.
    for (const auto& [failed, height] : std::vector<std::pair<int, int>>{{1, 107}, {2, 139}, {4, 140}}) {
        SCOPED_TRACE(failed);
        Access::setResult(*model, resultOf({Status::accurateRipVerified}, failed));
        EXPECT_FALSE(statusRow().summaryScroll()->isHidden());
        EXPECT_EQ(statusRow().summaryScroll()->widget(), statusRow().statusText());
        // Integer division drops the part line. With a pitch of 18, for example, 107 becomes 5
        // lines or 90, and both 139 and 140 become 7 lines or 126.
        EXPECT_EQ(statusRow().summaryScroll()->height(), height / pitch * pitch) << "pitch " << pitch;
        EXPECT_EQ(statusRow().summaryScroll()->verticalScrollBar()->singleStep(), pitch);
    }
    Access::setResult(*model, std::nullopt);
    EXPECT_TRUE(statusRow().summaryScroll()->isHidden());
    // While scrolled, the label is a child of the scroll area's viewport. Sharing a parent with
    // the scroll area shows that it has been moved back out, and the status set next shows that it
    // still follows the model.
    EXPECT_EQ(statusRow().statusText()->parentWidget(), statusRow().summaryScroll()->parentWidget());
    Access::setStatus(*model, QStringLiteral("Back to idle"));
    EXPECT_EQ(statusRow().statusText()->text(), QStringLiteral("Back to idle"));
}

TEST_F(CDImportWindowViewTest, ProgressBarPercentageSpinnerAndClock)
{
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC);
    // The view is rebuilt to take a clock the test controls. The clock reads the local variable by
    // reference, so assigning to it moves the time.
    view.reset();
    view = std::make_unique<CDImportWindowView>(
        *model, CDImportWindowServices {.clock = [&now] { return now; }, .leavesDiscWatcherAlone = true});
    EXPECT_TRUE(statusRow().progressBar()->isHidden());
    EXPECT_TRUE(statusRow().spinner()->isHidden());

    // A job with no measurable progress shows the spinner alone.
    beginJob();
    EXPECT_FALSE(statusRow().spinner()->isHidden());
    EXPECT_TRUE(statusRow().percentage()->isHidden());

    Access::setCalibrating(*model, true);
    Access::setCalibrationFraction(*model, 0.5);
    EXPECT_FALSE(statusRow().progressBar()->isHidden());
    EXPECT_TRUE(statusRow().elapsedClock()->isHidden()); // no start time yet
    Access::setCalibrationStartedAt(*model, now.addSecs(-65));
    EXPECT_EQ(statusRow().elapsedClock()->text(), QStringLiteral("Drive setup · 1:05 elapsed"));
    // The clock now reads 3535 seconds before the start. The elapsed time must stop at 0:00 and
    // not go negative.
    now = now.addSecs(-3600); // the clock went back past the start
    // The clock's once-a-second tick, delivered at once.
    QTimer* tick = nullptr;
    // Looks for the running one-second timer among the row's direct children, so the clock's timer
    // has to remain a child of the status row with that interval.
    for (QTimer* timer : statusRow().findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isActive() && timer->interval() == 1000)
            tick = timer;
    ASSERT_NE(tick, nullptr) << "the clock ticks every second while it shows";
    // A QTimer emits timeout() when it receives a timer event with its own id, so sending one
    // spares the test a real second's wait.
    QTimerEvent tickEvent(tick->timerId());
    QCoreApplication::sendEvent(tick, &tickEvent);
    EXPECT_EQ(statusRow().elapsedClock()->text(), QStringLiteral("Drive setup · 0:00 elapsed"));

    // Calibration is still switched on at this point, so these checks also show that extraction
    // progress takes over from the drive setup clock.
    CDExtractionProgress progress;
    progress.completedFrames = 29;
    progress.totalFrames = 100;
    Access::setProgress(*model, progress);
    EXPECT_TRUE(statusRow().elapsedClock()->isHidden());
    EXPECT_EQ(statusRow().percentage()->text(), QStringLiteral("28%"));
    EXPECT_TRUE(statusRow().spinner()->isHidden());
    // The bar counts in thousandths of the fraction, so 0.29 is 290 here while the text beside it
    // is cut off to 28%.
    EXPECT_EQ(statusRow().progressBar()->value(), 290);
}

TEST_F(CDImportWindowViewTest, ActionBarEnablingFollowsTheJob)
{
    // The report can be copied with no result yet, whereas showing the export has to wait for one.
    EXPECT_TRUE(actions().copyReport()->isEnabled());
    EXPECT_FALSE(actions().showExport()->isEnabled());
    EXPECT_TRUE(actions().cancel()->isHidden());
    EXPECT_FALSE(actions().importButton()->isHidden());
    EXPECT_FALSE(actions().importButton()->isEnabled());
    EXPECT_EQ(actions().importButton()->text(), QStringLiteral("Import 0 Tracks…"));
    EXPECT_EQ(actions().note()->text(), QStringLiteral("AccurateRip verification required"));
    model->setAllowUnverified(true);
    EXPECT_EQ(actions().note()->text(), QStringLiteral("Unverified fallback enabled"));

    makeReadyToImport();
    EXPECT_EQ(actions().importButton()->text(), QStringLiteral("Import 3 Tracks…"));
    EXPECT_TRUE(actions().importButton()->isEnabled());
    // A single track takes the singular, while zero, checked above, takes the plural.
    model->setSelectedTracks({2});
    EXPECT_EQ(actions().importButton()->text(), QStringLiteral("Import 1 Track…"));
    model->setSelectedTracks({1, 2, 3});

    beginJob();
    EXPECT_FALSE(actions().copyReport()->isEnabled());
    EXPECT_TRUE(actions().importButton()->isHidden());
    EXPECT_FALSE(actions().cancel()->isHidden());
    EXPECT_TRUE(actions().cancel()->isEnabled());
    EXPECT_EQ(actions().note()->text(), CDImportActionBar::kContinuesNote);
    // Cancelling is a request: the job remains until finishJob(), and the button is disabled so
    // that the request is made once.
    QTest::mouseClick(actions().cancel(), Qt::LeftButton);
    EXPECT_TRUE(model->isCancelling());
    EXPECT_FALSE(actions().cancel()->isEnabled());
    Access::finishJob(*model);

    Access::setResult(*model, resultOf({CDSecureTrackVerification::Status::accurateRipVerified}, 0));
    EXPECT_TRUE(actions().showExport()->isEnabled());
}

TEST_F(CDImportWindowViewTest, ShowingTheWindowStartsTheWatcherOnlyWhenMonitoring)
{
    // The fixture's view was told to leave the watcher alone, so showing it must neither start
    // watching nor produce a discovery.
    view->show();
    test::drainPostedEvents();
    view->hide();
    EXPECT_FALSE(model->isWatching());
    EXPECT_FALSE(model->discovery().has_value());

    // A second view on the same model, made with the default services, which do watch. The
    // fixture's view is hidden by now, so what follows comes from this one.
    CDImportWindowView monitoring(*model);
    monitoring.show();
    EXPECT_TRUE(model->isWatching());
    monitoring.hide();
    // Hidden while its first scan runs: the watcher stops once that scan has come back.
    EXPECT_TRUE(test::runEventsUntil([&] { return !model->busy(); }));
    test::drainPostedEvents();
    EXPECT_FALSE(model->isWatching());
}

TEST_F(CDImportWindowViewTest, AlbumDetailsNeedASelectedMediumAndAnIdleModel)
{
    EXPECT_FALSE(view->albumPanel()->isEnabled());
    insertDisc();
    EXPECT_TRUE(view->albumPanel()->isEnabled());
    beginJob();
    EXPECT_FALSE(view->albumPanel()->isEnabled());
    // Qt disables a widget's children with it, so the button inside the panel is off too.
    EXPECT_FALSE(view->albumDetails()->useManual()->isEnabled());
}

TEST_F(CDImportWindowViewTest, DiscogsSheetFollowsTheModelFlagBothWays)
{
    // The view goes first because the assignment to model destroys the old model, which the view
    // still refers to.
    view.reset();
    model = test::idleCDModel(settings, [this](CDImportOperations& operations) {
        operations.secrets = &sheetSecrets;
        operations.fileChooser = &sheetFiles;
        operations.desktop = &sheetDesktop;
    });
    view = std::make_unique<CDImportWindowView>(*model, CDImportWindowServices {.leavesDiscWatcherAlone = true});

    // Without a disc there is nothing to identify: the request lapses.
    model->showDiscogs();
    // The flag must fall back by itself; if it stayed set, a sheet could appear later for a disc
    // nobody asked about.
    EXPECT_FALSE(model->showingDiscogs());
    EXPECT_EQ(view->discogsSheet(), nullptr);

    insertDisc();
    view->show();
    // The token has to be in the store before the click, because opening the sheet is what reads
    // it.
    sheetSecrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "cd-secret");
    QTest::mouseClick(view->albumDetails()->discogsButton(), Qt::LeftButton);
    ASSERT_NE(view->discogsSheet(), nullptr);
    EXPECT_TRUE(view->discogsSheet()->isVisible());
    // The sheet shows the model's lookup, which asked the keyring when it opened.
    ASSERT_NE(model->discogsLookup(), nullptr);
    EXPECT_EQ(&view->discogsSheet()->lookup(), model->discogsLookup());
    // The token arrives some time after the sheet opens, so the test runs events until it is
    // there, for at most ten seconds.
    EXPECT_TRUE(test::runEventsUntil([&] { return model->discogsLookup()->token() == "cd-secret"; },
                                     std::chrono::seconds(10)));
    // Its web pages open through the desktop the model was given.
    view->discogsSheet()->tokenLink()->linkActivated(QStringLiteral("settings"));
    // The link carries the bare word "settings", not an address; the full address is put together
    // on the way to the desktop service.
    EXPECT_EQ(sheetDesktop.openedAddresses(), std::vector<QUrl>{QUrl(QStringLiteral("https://www.discogs.com/settings/developers"))});

    // Dismissing the sheet clears the flag; the model forgetting the disc closes it.
    view->discogsSheet()->cancel();
    // Runs whatever the dismissal has posted before the checks. The lookup goes with the sheet, so
    // a pointer to it must not be kept past this point.
    QApplication::processEvents();
    EXPECT_FALSE(model->showingDiscogs());
    EXPECT_EQ(view->discogsSheet(), nullptr);
    EXPECT_EQ(model->discogsLookup(), nullptr);

    model->showDiscogs();
    ASSERT_NE(view->discogsSheet(), nullptr);
    // The opposite direction: nobody touches the sheet, and the model losing its disc has to close
    // it and clear the flag.
    Access::resetDisc(*model);
    QApplication::processEvents();
    EXPECT_EQ(view->discogsSheet(), nullptr);
    EXPECT_FALSE(model->showingDiscogs());
}

TEST_F(CDImportWindowViewTest, DriveSettingsPopoverNeedsAMediumAndKeepsAdvancedOpen)
{
    // The view is shown because isVisible(), used for the popover below, depends on a real show
    // and not just on a flag.
    view->show();
    EXPECT_FALSE(drive().settingsButton()->isEnabled());
    Access::setDiscovery(*model, OpticalDiscovery{{kDrive}, {medium(7)}});
    Access::setSelectedID(*model, 7);
    ASSERT_TRUE(drive().settingsButton()->isEnabled());

    // A medium without a read disc: the popover opens, its panel is disabled.
    QTest::mouseClick(drive().settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showingDriveSettings());
    EXPECT_TRUE(view->driveSettingsPopover()->isVisible());
    EXPECT_FALSE(view->verificationPanel()->isEnabled());

    Access::setDisc(*model, threeTrackDisc());
    EXPECT_TRUE(view->verificationPanel()->isEnabled());
    view->verificationSettings()->advanced()->click();
    // Closing the popover from its own side must clear the model's flag. If it did not, setting
    // the flag to true next would be no change and might not reopen it.
    view->driveSettingsPopover()->hide(); // a click outside
    EXPECT_FALSE(model->showingDriveSettings());
    model->setShowingDriveSettings(true);
    EXPECT_TRUE(view->driveSettingsPopover()->isVisible());
    // The advanced section was opened before the popover closed and is still open after reopening,
    // so its state has to outlive one showing.
    EXPECT_TRUE(view->showsAdvancedSettings());
    model->setShowingDriveSettings(false);
    EXPECT_FALSE(view->driveSettingsPopover()->isVisible());
}

TEST_F(CDImportWindowViewTest, DriveSetupPanelShowsWhileTheDriveNeedsSetup)
{
    EXPECT_TRUE(view->driveSetupPanel()->isHidden());
    insertDisc();
    // Inserting the disc fills in the disc fields; the refresh then works out that the drive has
    // no offset and needs setting up.
    Access::refreshDriveSetup(*model);
    ASSERT_TRUE(model->needsDriveSetup());
    EXPECT_FALSE(view->driveSetupPanel()->isHidden());
    EXPECT_EQ(view->driveSetupPanel()->titleLabel()->text(), model->driveStatusTitle());
    // A manual offset meets the need, so the panel has to go at once, without a new disc or a
    // refresh.
    model->setOffsetText(QStringLiteral("6"));
    model->applyManualOffset();
    EXPECT_TRUE(view->driveSetupPanel()->isHidden());
}

TEST_F(CDImportWindowViewTest, LeftColumnFollowsTheWindowWidth)
{
    // The expected width comes from the work area, not the window, since the column is a share of
    // the space it is actually offered. Showing the view and running events lets the layout settle
    // before it is measured.
    for (const int width : {1000, 1300}) {
        view->resize(width, 700);
        view->show();
        QApplication::processEvents();
        EXPECT_EQ(view->leftColumn()->width(), cdLeftColumnWidth(view->workArea()->width())) << width;
    }
}

// At the narrowest window the album details keep within the left column, the Discogs
// association row included, and none of its parts covers another.
TEST_F(CDImportWindowViewTest, AlbumDetailsFitTheNarrowestColumn)
{
    makeReadyToImport();
    CDAlbumMetadata metadata = model->metadata();
    // A release id is what brings up the association row, as asserted below, and a nine-digit one
    // gives its text a demanding length.
    metadata.discogsReleaseID = 987654321;
    model->setMetadata(metadata);
    view->resize(CDImportWindowView::minimumWidth, CDImportWindowView::minimumHeight);
    view->show();
    QApplication::processEvents();
    ASSERT_FALSE(view->albumDetails()->associationRow()->isHidden());

    const auto* scroll = static_cast<QScrollArea*>(view->leftColumn());
    const QWidget* viewport = scroll->viewport();
    // Content wider than the viewport would be cut off at the side or need sideways scrolling.
    EXPECT_LE(scroll->widget()->width(), viewport->width());
    // Maps each widget into the viewport's coordinates, so parts with different parents can be
    // compared with each other and with the column's edge.
    const auto area = [viewport](const QWidget* w) { return QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()); };
    const QRect badge = area(view->albumDetails()->associationBadge());
    const QRect release = area(view->albumDetails()->releaseText());
    const QRect button = area(view->albumDetails()->useManual());
    EXPECT_FALSE(badge.intersects(release));
    EXPECT_FALSE(button.intersects(release));
    EXPECT_FALSE(button.intersects(badge));
    const QLabel* releaseText = view->albumDetails()->releaseText();
    // The label has to be at least as wide as its text; without this check a squeezed label could
    // pass the overlap tests with its number cut short.
    EXPECT_GE(release.width(), releaseText->fontMetrics().horizontalAdvance(releaseText->text()));
    for (const QRect& part : {badge, release, button})
        EXPECT_LE(part.right(), viewport->width());
}

TEST_F(CDImportWindowViewTest, Screenshots)
{
    // A fixed size keeps the pictures comparable from one state and one run to the next.
    view->resize(1100, 720);
    test::saveWidgetScreenshot(*view, QStringLiteral("cd-import-window-no-disc"));
    makeReadyToImport();
    CDAlbumMetadata metadata = model->metadata();
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}, {3, "Low Tide", "Ada Marsh"}};
    model->setMetadata(metadata);
    Access::setStatus(*model, QStringLiteral("Audio ready. Check the album details, then import."));
    EXPECT_EQ(view->tracksPanel()->detailLabel()->text(), QStringLiteral("3 selected"));
    test::saveWidgetScreenshot(*view, QStringLiteral("cd-import-window-ready"));
    beginJob();
    Access::setExtracting(*model, true);
    CDExtractionProgress progress;
    progress.completedFrames = 4200;
    progress.totalFrames = 10000;
    Access::setProgress(*model, progress);
    Access::setStatus(*model, QStringLiteral("Reading track 2 of 3"));
    test::saveWidgetScreenshot(*view, QStringLiteral("cd-import-window-ripping"));
    // The extracting flag and the progress were set by hand, so they are cleared by hand as well,
    // before the finished state is built.
    Access::finishJob(*model);
    Access::setExtracting(*model, false);
    Access::setProgress(*model, std::nullopt);
    // Two verified tracks and one locally consistent, to match the status text set below; the text
    // is written by hand and does not follow the result.
    CDExtractionResult result = resultOf({CDSecureTrackVerification::Status::accurateRipVerified,
                                          CDSecureTrackVerification::Status::accurateRipVerified,
                                          CDSecureTrackVerification::Status::unverifiedLocallyConsistent},
                                         0);
    Access::setResult(*model, result);
    Access::setStatus(*model, QStringLiteral("Imported 3 tracks: 2 AccurateRip verified, 1 locally consistent."));
    test::saveWidgetScreenshot(*view, QStringLiteral("cd-import-window-done"));
}

} // namespace
} // namespace quorvel
