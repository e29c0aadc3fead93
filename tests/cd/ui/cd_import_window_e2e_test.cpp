// One CD import driven through the window the way a user drives it: clicks and typing on the
// real controls of a shown window, over a virtual drive, the loopback AccurateRip and Discogs
// servers and a temporary folder. The files it leaves are checked with flac and metaflac.

#include "cd/ui/cd_import_window_view.h"

#include "cd/ui/cd_discogs_review_editor.h"
#include "cd/ui/cd_discogs_sheet.h"
#include "cd/ui/cd_import_style.h"
#include "cd/workflow/discogs_lookup_fixture.h"
#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_track_list.h"
#include "cd/ui/cd_import_window_rules.h"
#include "cd/workflow/cd_import_texts.h"
#include "platform/desktop_services.h"
#include "platform/file_ops.h"
#include "platform/settings_store.h"
#include "support/accurate_rip_chunk.h"
#include "support/https_test_server.h"
#include "support/link_keys.h"
#include "support/run_events.h"
#include "support/tool_run.h"
#include "support/scripted_file_chooser.h"
#include "support/thread_gate.h"
#include "support/virtual/memory_secret_store.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_cd_import.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

namespace quorvel {
namespace {

// The drive reads this many frames late; the loopback drive table knows it.
constexpr int kReadOffset = 30;
// The drive reads 30 frames late: the disc's last 30 frames lie past what it can read.
const QString kVerifiedAndEjected = QStringLiteral(
    "AccurateRip verified all 2 tracks. FLAC decode checks passed.\nThe last 30 frames of track 2 lie past the "
    "audio the drive can read and were zero-filled.\nCD ejected.");
using test::kDrive;
// Two tracks of 3 and 4 seconds.
const std::vector<std::int64_t> kTrackSectors = {225, 300};

QByteArray driveTablePage()
{
    return "<html><body><table>\n"
           "<tr><th>CD Drive</th><th>Correction Offset</th><th>Submitted By</th><th>Percentage Agree</th></tr>\n"
           "<tr><td>QUORVEL - Virtual CD</td><td>+30</td><td>12</td><td>100%</td></tr>\n"
           "</table></body></html>\n";
}

// Runs events until `done` holds, at most `milliseconds`.
bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    return test::runEventsUntil(done, std::chrono::milliseconds(milliseconds));
}

using test::runTool;
using test::ToolRun;

class CDImportWindowEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedAccurateRip_ = accurateRipServer();
        setAccurateRipServer(server.origin());
        drive = &system.addDrive("sr0", "QUORVEL", "Virtual CD");

        // The program's operations over the virtual drive: the drive table and AccurateRip come
        // from the loopback server.
        CDImportOperations operations =
            CDImportOperations::onDrives(test::virtualJobEnvironment(system, references), ejects);
        // The first import pauses once it has read something, until the test has looked at it.
        operations.performJob = [this, perform = operations.performJob](const CDJob& job, const CDJobEventSink& sink,
                                                                        const CancellationToken& token) {
            return perform(job, [this, sink](CDJobEvent event) {
                const auto* progress = std::get_if<CDJobEvent::Progress>(&event.value);
                const bool read = progress && progress->progress.completedFrames > 0;
                sink(std::move(event));
                if (read && !ripHeld.exchange(true))
                    ripGate.wait();
            }, token);
        };
        operations.watchInterval = std::chrono::milliseconds(50);
        operations.fileChooser = &destinations;
        operations.desktop = &desktop;
        operations.secrets = &secrets;
        operations.discogsAPI = server.origin();
        model = std::make_unique<CDImportModel>(CDImportPreferences::standard(settings), operations);
        // A laptop's screen: the offscreen platform's is smaller than the window, and the drive
        // settings would scroll the controls the test clicks out of sight.
        view = std::make_unique<CDImportWindowView>(
            *model, CDImportWindowServices {.screenBounds = [](const QWidget&) { return QRect(0, 0, 1366, 768); }});
        view->resize(1100, 720);
    }

    void TearDown() override
    {
        ripGate.open();
        view.reset();
        model.reset();
        setAccurateRipServer(savedAccurateRip_);
    }

    // Puts a disc in the drive whose audio can be read independently, as a mounted CD would be.
    void insertDisc()
    {
        image = test::audioDisc(kTrackSectors, 21);
        test::insertWithReading(system, *drive, references, image, kReadOffset);
    }

    // Shows the window, puts the disc in while the drive database does not answer and waits until
    // its audio is ready and the drive setup asks for help.
    void insertWithTheDatabaseDown()
    {
        view->show();
        server.respond(QStringLiteral("/driveoffsets.htm"), test::HttpsTestResponse::withBody(503, "busy"));
        insertDisc();
        const CDAccurateRipDiscID discID = CDAccurateRipDiscID::fromLayout(OpticalDisc::parse(image.fullTOC));
        const QByteArray listed = test::accurateRipFile(discID, test::trueAccurateRipSums(image), 5);
        server.respond(discID.url().path(), test::HttpsTestResponse::withBody(200, listed));
        ASSERT_TRUE(waitFor([&] { return drivePanel().badge()->title() == QStringLiteral("AUDIO READY"); }, 10000))
            << view->statusLabel()->text().toStdString();
        ASSERT_TRUE(waitFor([&] { return !model->busy() && !model->isLookingUpDrive(); }, 10000));
        EXPECT_EQ(view->statusLabel()->text(), CDImportText::kAudioReady);
        ASSERT_FALSE(view->driveSetupPanel()->isHidden());
        ASSERT_NE(driveSetup(), nullptr);
        EXPECT_TRUE(driveSetup()->detail()->text().startsWith(CDImportModel::kDatabaseUnavailablePrefix))
            << driveSetup()->detail()->text().toStdString();
        EXPECT_FALSE(drivePanel().driveStatusShowsReady());
    }

    // The published report as "Copy Report" puts it on the clipboard, checked against the file.
    QJsonObject copiedReport()
    {
        QApplication::clipboard()->clear();
        click(actions().copyReport());
        const QString copied = QApplication::clipboard()->text();
        EXPECT_EQ(copied.toUtf8(), readFile(model->result()->directory + "/rip-report.json", 1 << 20));
        return QJsonDocument::fromJson(copied.toUtf8()).object();
    }

    // The album's FLAC files in track order, each passing `flac -t` and as long as its track, with
    // the tags metaflac reads.
    std::vector<QStringList> testedFLACTags()
    {
        const QString album = model->result()->directory;
        std::vector<QStringList> tags;
        for (const QString& file : QDir(album).entryList({QStringLiteral("*.flac")}, QDir::Files, QDir::Name)) {
            const QString path = album + "/" + file;
            EXPECT_EQ(runTool(flac, {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0)
                << file.toStdString();
            const ToolRun length = runTool(metaflac, {QStringLiteral("--show-total-samples"), path});
            EXPECT_EQ(length.output.trimmed().toLongLong(), kTrackSectors.at(tags.size()) * 588) << file.toStdString();
            const ToolRun exported = runTool(metaflac, {QStringLiteral("--no-utf8-convert"),
                                                        QStringLiteral("--export-tags-to=-"), path});
            EXPECT_EQ(exported.exitCode, 0) << file.toStdString();
            tags.push_back(exported.output.split('\n', Qt::SkipEmptyParts));
        }
        return tags;
    }

    void screenshot(const QString& name) { test::saveWidgetScreenshot(*view, "cd-import-e2e-" + name); }

    static void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        ASSERT_TRUE(widget->isVisible() && widget->isEnabled())
            << (button ? button->text().toStdString() : widget->metaObject()->className()) << " visible "
            << widget->isVisible() << " enabled " << widget->isEnabled();
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    CDImportDrivePanel& drivePanel() const { return *view->drivePanel(); }
    CDImportDriveSetupPanel* driveSetup() const
    {
        return view->driveSetupPanel()->findChild<CDImportDriveSetupPanel*>();
    }
    CDImportActionBar& actions() const { return *view->actionBar(); }
    CDImportStatusRow& statusRow() const { return *view->statusRow(); }

    test::HttpsTestServer server;
    VirtualOpticalSystem system;
    VirtualCDDrive* drive = nullptr;
    VirtualReferenceTrackSource references;
    VirtualDiscEject ejects{system};
    VirtualDiscImage image;
    MemorySettingsStore settings;
    MemorySecretStore secrets;
    ScriptedFileChooser destinations;
    RecordingDesktopServices desktop;
    const QString flac = QStandardPaths::findExecutable(QStringLiteral("flac"));
    const QString metaflac = QStandardPaths::findExecutable(QStringLiteral("metaflac"));
    std::atomic<bool> ripHeld = false;
    test::Gate ripGate;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportWindowView> view;

private:
    HttpsOrigin savedAccurateRip_;
};

TEST_F(CDImportWindowEndToEndTest, InsertIdentifySetUpImportCopyTheReportAndEject)
{
    if (flac.isEmpty() || metaflac.isEmpty())
        GTEST_SKIP() << "flac and metaflac are not installed";

    // An empty drive: the window names it and asks for a CD.
    view->show();
    ASSERT_TRUE(waitFor([&] { return drivePanel().driveText()->text() == QString::fromStdString(kDrive); }, 5000));
    ASSERT_TRUE(waitFor([&] { return view->statusLabel()->text() == CDImportText::kNoDisc; }, 5000));
    EXPECT_FALSE(actions().importButton()->isEnabled());
    screenshot("no-disc");

    // The disc is seen and prepared by itself; the drive database is down at first.
    insertWithTheDatabaseDown();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(view->trackList()->rowCount(), 2);

    // The database answers again: the drive is recognised with its offset.
    server.respond(QStringLiteral("/driveoffsets.htm"), test::HttpsTestResponse::withBody(200, driveTablePage()));
    click(driveSetup()->checkDatabase());
    ASSERT_TRUE(waitFor([&] { return view->driveSetupPanel()->isHidden(); }, 10000));
    EXPECT_TRUE(drivePanel().driveStatusShowsReady());
    click(drivePanel().settingsButton());
    ASSERT_TRUE(view->driveSettingsPopover()->isVisible());
    click(view->verificationSettings()->advanced());
    EXPECT_EQ(view->verificationSettings()->offsetField()->text(), QStringLiteral("30"));
    EXPECT_TRUE(view->verificationSettings()->correction()->text().startsWith(QStringLiteral("Correction: 30 frames.")))
        << view->verificationSettings()->correction()->text().toStdString();
    QTest::keyClick(view->driveSettingsPopover(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !view->driveSettingsPopover()->isVisible(); }, 2000));
    EXPECT_FALSE(model->showingDriveSettings());

    // Identify the release on Discogs with the token kept in the keyring.
    secrets.seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "tok");
    server.respond(QStringLiteral("/database/search"),
                   test::HttpsTestResponse::withBody(200, test::searchJSON({test::kReleaseID})));
    test::ReleaseReply release;
    release.positions = {QStringLiteral("1"), QStringLiteral("2")};
    release.durations = {QStringLiteral("0:03"), QStringLiteral("0:04")};
    server.respond(QStringLiteral("/releases/%1").arg(test::kReleaseID),
                   test::HttpsTestResponse::withBody(200, test::releaseJSON(release)));
    click(view->albumDetails()->discogsButton());
    CDDiscogsSheet* sheet = view->discogsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }, 2000));
    QTest::keyClicks(sheet->searchField(QStringLiteral("Artist")), QStringLiteral("Band"));
    QTest::keyClicks(sheet->searchField(QStringLiteral("Album")), QStringLiteral("Album"));
    click(sheet->button(QStringLiteral("Search")));
    ASSERT_TRUE(waitFor([&] {
        return sheet->resultButtons().size() == 1 && sheet->resultButtons().first()->isVisible();
    }, 10000)) << sheet->lookup().message().toStdString();
    EXPECT_EQ(server.requests().last().header("Authorization"), "Discogs token=tok");
    click(sheet->resultButtons().first());
    ASSERT_TRUE(waitFor([&] { return sheet->isReviewMode() && !sheet->lookup().busy(); }, 10000));
    test::saveWidgetScreenshot(*sheet, QStringLiteral("cd-import-e2e-discogs-review"));
    click(sheet->editor()->checkToggle());
    ASSERT_TRUE(sheet->editor()->checkToggle()->isChecked());
    click(sheet->button(QStringLiteral("Confirm This CD Release")));
    ASSERT_TRUE(waitFor([&] { return view->discogsSheet() == nullptr; }, 2000));
    EXPECT_EQ(view->albumDetails()->artist()->text(), QStringLiteral("Band"));
    EXPECT_EQ(view->albumDetails()->album()->text(), QStringLiteral("Album"));
    EXPECT_FALSE(view->albumDetails()->associationRow()->isHidden());
    EXPECT_EQ(view->albumDetails()->associationBadge()->title().toStdString(), "USER VERIFIED");
    EXPECT_EQ(view->albumDetails()->discogsButton()->text().toStdString(), "Review Discogs Release…");
    EXPECT_EQ(view->trackList()->row(1)->title()->text(), QStringLiteral("Song 2"));

    // Import into a temporary folder; the footer follows the rip.
    QTemporaryDir destination;
    ASSERT_TRUE(destination.isValid());
    destinations.answer(destination.path());
    ASSERT_EQ(actions().importButton()->text(), QStringLiteral("Import 2 Tracks…"));
    screenshot("ready");
    click(actions().importButton());
    ASSERT_TRUE(waitFor([&] {
        return ripHeld && model->progress() && model->progress()->completedFrames > 0
            && !statusRow().percentage()->isHidden();
    }, 10000))
        << view->statusLabel()->text().toStdString();
    EXPECT_EQ(statusRow().percentage()->text(), QStringLiteral("%1%").arg(cdExtractionPercent(*model->progress())));
    EXPECT_GT(statusRow().progressBar()->value(), 0);
    EXPECT_TRUE(view->statusLabel()->text().startsWith(QStringLiteral("Reading CD · ")))
        << view->statusLabel()->text().toStdString();
    EXPECT_FALSE(actions().cancel()->isHidden());
    EXPECT_TRUE(actions().importButton()->isHidden());
    EXPECT_FALSE(actions().copyReport()->isEnabled());
    EXPECT_EQ(actions().note()->text(), CDImportActionBar::kContinuesNote);
    screenshot("ripping");
    ripGate.open();
    ASSERT_TRUE(waitFor([&] { return !model->busy(); }, 30000));

    // Done: the green lamp, the result lines, the disc out of the drive.
    ASSERT_TRUE(model->result()) << view->statusLabel()->text().toStdString();
    EXPECT_EQ(statusRow().lampColour(), FaceplatePalette::green());
    EXPECT_EQ(view->statusLabel()->text(), kVerifiedAndEjected);
    // The last progress stays until the next job: a full bar, no percentage once idle.
    EXPECT_EQ(statusRow().progressBar()->value(), statusRow().progressBar()->maximum());
    EXPECT_TRUE(statusRow().percentage()->isHidden());
    EXPECT_TRUE(actions().showExport()->isEnabled());
    EXPECT_FALSE(drive->hasMedium());
    EXPECT_EQ(drive->ejectRequests(), 1);
    ASSERT_TRUE(waitFor([&] { return drivePanel().badge()->title() == QStringLiteral("CD EJECTED"); }, 5000));
    EXPECT_EQ(system.openDescriptorCount(), 0);
    // Nothing was edited: the album's Discogs edition is still the one the user verified, with its
    // disc out of the drive.
    EXPECT_EQ(view->albumDetails()->associationBadge()->title().toStdString(), "USER VERIFIED");
    EXPECT_EQ(view->albumDetails()->discogsButton()->text().toStdString(), "Review Discogs Release…");
    screenshot("done");

    // "Copy Report" puts the published report on the clipboard.
    const QJsonObject report = copiedReport();
    EXPECT_EQ(report["drive"].toString(), QString::fromStdString(kDrive));
    EXPECT_EQ(report["discogsVerification"].toObject()["releaseID"].toInteger(), test::kReleaseID);
    EXPECT_TRUE(report["failedTracks"].toArray().isEmpty());
    const QJsonArray tracks = report["tracks"].toArray();
    ASSERT_EQ(tracks.size(), 2);
    for (const QJsonValue& track : tracks)
        EXPECT_EQ(track["secureRip"]["status"].toString(), QStringLiteral("accurateRipVerified"))
            << QJsonDocument(track.toObject()).toJson().toStdString();
    EXPECT_EQ(report["secureRipOptions"]["offset"]["correctionFrames"].toInteger(), kReadOffset)
        << QJsonDocument(report["secureRipOptions"].toObject()).toJson().toStdString();

    // The files pass flac's own test and carry the release's tags.
    const std::vector<QStringList> tags = testedFLACTags();
    ASSERT_EQ(tags.size(), 2u);
    for (int i = 0; i < 2; ++i)
        for (const QString& tag : {QStringLiteral("ARTIST=Band"), QStringLiteral("ALBUM=Album"),
                                   QStringLiteral("TITLE=Song %1").arg(i + 1),
                                   QStringLiteral("TRACKNUMBER=%1").arg(i + 1), QStringLiteral("TRACKTOTAL=2"),
                                   QStringLiteral("DATE=1999-03-04"), QStringLiteral("GENRE=Rock"),
                                   QStringLiteral("DISCOGS_RELEASE_ID=%1").arg(test::kReleaseID)})
            EXPECT_TRUE(tags[std::size_t(i)].contains(tag)) << tag.toStdString() << " in\n"
                                                             << tags[std::size_t(i)].join('\n').toStdString();
}

// With the drive database out of reach the user types the drive's offset into the drive settings
// and the album details into the window; the rip is verified with that offset.
TEST_F(CDImportWindowEndToEndTest, ATypedOffsetAndTypedDetailsGiveVerifiedFiles)
{
    if (flac.isEmpty() || metaflac.isEmpty())
        GTEST_SKIP() << "flac and metaflac are not installed";
    ripGate.open();
    insertWithTheDatabaseDown();
    ASSERT_FALSE(HasFatalFailure());

    click(drivePanel().settingsButton());
    CDImportVerificationSettings& settingsPanel = *view->verificationSettings();
    click(settingsPanel.advanced());
    EXPECT_FALSE(settingsPanel.applyOverride()->isEnabled());
    QTest::keyClicks(settingsPanel.offsetField(), QStringLiteral("+3O")); // a letter O: not a number
    EXPECT_FALSE(settingsPanel.applyOverride()->isEnabled());
    QTest::keyClick(settingsPanel.offsetField(), Qt::Key_Backspace);
    QTest::keyClicks(settingsPanel.offsetField(), QStringLiteral("0"));
    click(settingsPanel.applyOverride());
    EXPECT_TRUE(drivePanel().driveStatusShowsReady());
    EXPECT_TRUE(view->driveSetupPanel()->isHidden());
    EXPECT_TRUE(settingsPanel.correction()->text().startsWith(QStringLiteral("Correction: 30 frames.")))
        << settingsPanel.correction()->text().toStdString();
    QTest::keyClick(view->driveSettingsPopover(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !view->driveSettingsPopover()->isVisible(); }, 2000));

    QTest::keyClicks(view->albumDetails()->artist(), QStringLiteral("Typed Artist"));
    QTest::keyClicks(view->albumDetails()->album(), QStringLiteral("Typed Album"));
    QLineEdit* firstTitle = view->trackList()->row(0)->title();
    firstTitle->selectAll();
    QTest::keyClicks(firstTitle, QStringLiteral("Opening"));
    QTemporaryDir destination;
    destinations.answer(destination.path());
    click(actions().importButton());
    ASSERT_TRUE(waitFor([&] { return !model->busy(); }, 30000));

    ASSERT_TRUE(model->result()) << view->statusLabel()->text().toStdString();
    EXPECT_EQ(statusRow().lampColour(), FaceplatePalette::green());
    EXPECT_EQ(view->statusLabel()->text(), kVerifiedAndEjected);
    EXPECT_FALSE(drive->hasMedium());
    const QJsonObject offset = copiedReport()["secureRipOptions"].toObject()["offset"].toObject();
    EXPECT_EQ(offset["correctionFrames"].toInteger(), kReadOffset);
    EXPECT_EQ(offset["method"].toString(), QStringLiteral("manual"));

    // Show Export where no file manager can show the folder: the summary stays (its zero-filled
    // frames, the ejected CD), no error, and the folder's location follows it; Tab reaches that
    // text, and the keyboard copies it.
    desktop.setShowsFiles(false);
    click(actions().showExport());
    const QString location = revealFailedText(model->result()->directory);
    EXPECT_EQ(view->statusLabel()->text(), kVerifiedAndEjected + QLatin1Char('\n') + location);
    EXPECT_FALSE(model->error());
    EXPECT_EQ(statusRow().lampColour(), FaceplatePalette::green());
    ASSERT_TRUE(test::activateWindowOf(view.get()));
    actions().copyReport()->setFocus(Qt::TabFocusReason);
    for (int presses = 0; presses < 80 && QApplication::focusWidget() != view->statusLabel(); ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view->statusLabel()) << "Tab never reaches the location";
    QApplication::clipboard()->clear();
    QTest::keyClick(view->statusLabel(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view->statusLabel(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), view->statusLabel()->text());
    screenshot("export-not-shown");
    const std::vector<QStringList> tags = testedFLACTags();
    ASSERT_EQ(tags.size(), 2u);
    for (const QString& tag : {QStringLiteral("ARTIST=Typed Artist"), QStringLiteral("ALBUM=Typed Album"),
                               QStringLiteral("TITLE=Opening")})
        EXPECT_TRUE(tags[0].contains(tag)) << tag.toStdString() << " in\n" << tags[0].join('\n').toStdString();
    EXPECT_TRUE(tags[1].contains(QStringLiteral("TITLE=Track 02"))) << tags[1].join('\n').toStdString();
    for (const QStringList& track : tags)
        EXPECT_FALSE(track.filter(QStringLiteral("DISCOGS_RELEASE_ID=")).size() > 0);
}

} // namespace
} // namespace quorvel

