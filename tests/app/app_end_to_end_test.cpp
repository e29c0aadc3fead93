// The whole application started as main starts it, with "--virtual-cd" over a two-track disc
// image and a one-track disc after it: the menu command opens the CD Import window, the disc is
// identified against the loopback Discogs and AccurateRip servers, imported and ejected, and the
// next image goes in. The files are checked with flac and metaflac; the settings file shows the
// virtual drive's CD settings kept apart from the real ones.

#include "app/app_startup.h"

#include "cd/core/accurate_rip.h"
#include "cd/ui/cd_discogs_review_editor.h"
#include "cd/ui/cd_discogs_sheet.h"
#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_track_list.h"
#include "cd/ui/cd_import_window_view.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_import_preferences.h"
#include "cd/workflow/discogs_lookup_fixture.h"
#include "platform/settings_store.h"
#include "support/accurate_rip_chunk.h"
#include "support/cue_image.h"
#include "support/https_test_server.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/tool_run.h"
#include "support/virtual/memory_secret_store.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_cd_fixture.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_palette.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// At 75 sectors a second these are 3 s and 4 s, which is why the Discogs reply in
// identifyOnDiscogs gives 0:03 and 0:04. Change one and the other has to follow.
const std::vector<std::int64_t> kTrackSectors = {225, 300};
const QString kRealDestination = QStringLiteral("/srv/music/ripped");
const QString kRealDrive = QStringLiteral("ACME DVD-RW 1234");

// Keeps the event loop running while it waits, since the window, the loopback server and the
// import need it to make progress. The result goes back to the caller, which asserts on it and can
// add its own message.
bool waitFor(const std::function<bool()>& done, int seconds = 60)
{
    return test::runEventsUntil(done, std::chrono::seconds(seconds));
}

// Checks first that a user could click the widget, because a click on a hidden or disabled one
// would otherwise show up only as a later timeout. A failed ASSERT leaves just this function; the
// caller goes on unless it asks HasFatalFailure().
void click(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << widget->metaObject()->className();
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Redirects the process-wide settings path and AccurateRip origin to a temporary folder and a
// loopback server, then starts the application on top of them. SetUp must finish before start() is
// called, as the application reads both. TearDown undoes the redirection for the tests that follow
// in the same process.
class ApplicationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The AccurateRip origin is shared by the whole process, so the old one is kept for
        // TearDown to put back.
        savedAccurateRip_ = accurateRipServer();
        setAccurateRipServer(server.origin());
        // The user's settings file, in a folder of this test's own, with the real drive's CD settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        // A default-constructed QSettings finds its file through the application's identity and
        // the path set above, so both must be in place before the first one is made.
        applyApplicationIdentity();
        {
            // The inner scope destroys this object, which writes the values to the file before the
            // application opens it.
            QSettings real;
            real.setValue(CDImportPreferences::kDestinationKey, kRealDestination);
            real.setValue(CDImportPreferences::kDriveKey, kRealDrive);
        }
        // The name is kept because the file is read again after the application has gone. The
        // check stops the test before the application starts if the settings would land outside
        // the temporary folder.
        settingsFile = QSettings().fileName();
        ASSERT_TRUE(settingsFile.startsWith(config.path())) << settingsFile.toStdString();

        // The discs differ in track count, two against one, which is how the end of the test tells
        // that the next image has been read.
        image = test::audioDisc(kTrackSectors, 21);
        next = test::audioDisc({400}, 22);
        // The drive table's row gives the virtual drive a correction of +6. The application has to
        // find it by itself, or the drive setup panel would stay open and the first wait in the
        // test would time out.
        server.respond(QStringLiteral("/driveoffsets.htm"),
                       test::HttpsTestResponse::withBody(
                           200, "<html><body><table>\n<tr><th>CD Drive</th><th>Correction Offset</th>"
                                "<th>Submitted By</th><th>Percentage Agree</th></tr>\n"
                                "<tr><td>QUORVEL - Virtual CD</td><td>+6</td><td>12</td><td>100%</td></tr>\n"
                                "</table></body></html>\n"));
        // The reply is filed under the path worked out from the disc's own table of contents, so
        // it is found only if the application derives the same disc ID. The checksums come from
        // the image and not from the shifted audio the drive delivers, so they match only after
        // the read offset has been corrected.
        const CDAccurateRipDiscID discID = CDAccurateRipDiscID::fromLayout(OpticalDisc::parse(image.fullTOC));
        server.respond(discID.url().path(), test::HttpsTestResponse::withBody(
                                                200, test::accurateRipFile(discID, test::trueAccurateRipSums(image), 5)));
    }

    void TearDown() override
    {
        // The application goes first, while the server origin and settings path it was started
        // with still apply.
        application.reset();
        setAccurateRipServer(savedAccurateRip_);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qEnvironmentVariable("XDG_CONFIG_HOME"));
    }

    // The application as main builds it from these arguments; only the keyring, the file choosers,
    // the desktop, the quit and the Discogs address are the test's.
    void start(const std::vector<std::string>& arguments)
    {
        // These pointers borrow the characters of the caller's strings and are valid only while
        // arguments lives, which covers the rest of this function.
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        StartOptions options = StartOptions::fromArguments(int(argv.size()), argv.data());
        // A start that fails becomes a test failure carrying the sentence the user would have been
        // shown.
        options.reportFailure = [](const QString& message) { ADD_FAILURE() << message.toStdString(); };
        // The callback runs inside startApplication, when the services have been chosen but the
        // application does not exist yet, so replacements made here are the ones it is built with.
        // cdSettings is already set at this point because the arguments ask for a virtual CD
        // drive.
        application = startApplication(options, [this](SpindrelAppServices& services) {
            EXPECT_NE(services.cdSettings, nullptr) << "a virtual drive keeps its CD settings apart";
            services.secrets = secrets;
            services.fileChooser = chooser;
            services.desktop = std::make_shared<RecordingDesktopServices>();
            // Does nothing, so that a quit cannot end the test process.
            services.quitApplication = [] {};
            services.discogsAPI = server.origin();
        });
        ASSERT_NE(application, nullptr);
        application->launch();
    }

    // Gives null until the CD Import window exists, and also if its central widget is of another
    // type, so the caller must check the result.
    CDImportWindowView* view() const
    {
        QMainWindow* window = application->window(SpindrelApp::kCDImportWindow);
        return window ? qobject_cast<CDImportWindowView*>(window->centralWidget()) : nullptr;
    }

    // Takes the user's way through the Discogs sheet: search, pick the single result, review it
    // and confirm. The token and both replies are set before the sheet opens, so no request can
    // arrive ahead of its answer. It uses ASSERT throughout, so the caller must check
    // HasFatalFailure() afterwards.
    void identifyOnDiscogs(CDImportWindowView& window)
    {
        secrets->seed(CDDiscogsClient::kCDTokenService, QStringLiteral("personal-token"), "tok");
        server.respond(QStringLiteral("/database/search"),
                       test::HttpsTestResponse::withBody(200, test::searchJSON({test::kReleaseID})));
        test::ReleaseReply release;
        // Positions and durations agree with the disc, 225 / 75 = 3 s and 300 / 75 = 4 s, so that
        // the release fits it.
        release.positions = {QStringLiteral("1"), QStringLiteral("2")};
        release.durations = {QStringLiteral("0:03"), QStringLiteral("0:04")};
        server.respond(QStringLiteral("/releases/%1").arg(test::kReleaseID),
                       test::HttpsTestResponse::withBody(200, test::releaseJSON(release)));
        click(window.albumDetails()->discogsButton());
        CDDiscogsSheet* sheet = window.discogsSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        QTest::keyClicks(sheet->searchField(QStringLiteral("Artist")), QStringLiteral("Band"));
        QTest::keyClicks(sheet->searchField(QStringLiteral("Album")), QStringLiteral("Album"));
        click(sheet->button(QStringLiteral("Search")));
        // Waits for the button to be visible as well as present, since click() refuses a hidden
        // one.
        ASSERT_TRUE(waitFor([&] { return sheet->resultButtons().size() == 1 && sheet->resultButtons().first()->isVisible(); }))
            << sheet->lookup().message().toStdString();
        // Proves that the token seeded above was sent. It is read before the result is clicked,
        // while the search is still the latest request.
        EXPECT_EQ(server.requests().last().header("Authorization"), "Discogs token=tok");
        click(sheet->resultButtons().first());
        // Review mode alone is not enough: the lookup must also have finished before the release
        // is confirmed.
        ASSERT_TRUE(waitFor([&] { return sheet->isReviewMode() && !sheet->lookup().busy(); }));
        click(sheet->editor()->checkToggle());
        click(sheet->button(QStringLiteral("Confirm This CD Release")));
        // The window lets go of the sheet once the release is confirmed, so the sheet pointer must
        // not be used after this line.
        ASSERT_TRUE(waitFor([&] { return window.discogsSheet() == nullptr; }));
        EXPECT_EQ(window.albumDetails()->album()->text(), QStringLiteral("Album"));
    }

    // Members are destroyed in reverse order, so the application, declared after the server and
    // the folders, would go before them even if TearDown did not reset it.
    test::HttpsTestServer server;
    QTemporaryDir config;
    QTemporaryDir images;
    QTemporaryDir nextImages;
    QTemporaryDir destination;
    QString settingsFile;
    VirtualDiscImage image;
    VirtualDiscImage next;
    // Shared with the application, so a token seeded or an answer queued after start() still
    // reaches it.
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    // Empty when the tool is not on the PATH; the test then skips.
    const QString flac = QStandardPaths::findExecutable(QStringLiteral("flac"));
    const QString metaflac = QStandardPaths::findExecutable(QStringLiteral("metaflac"));
    std::unique_ptr<SpindrelApp> application;

private:
    HttpsOrigin savedAccurateRip_;
};

TEST_F(ApplicationEndToEndTest, ADiscImageIsIdentifiedImportedAndEjectedAndTheNextGoesIn)
{
    if (flac.isEmpty() || metaflac.isEmpty())
        GTEST_SKIP() << "flac and metaflac are not installed";
    // The images stand last because another switch after --virtual-cd would end their list. The
    // first argument is the program name, as in a real argv.
    start({"quorvel", "--virtual-audio", "--virtual-cd", test::writeCue(images, image),
           test::writeCue(nextImages, next)});
    // The ASSERTs in start() return only from start(), so this is what keeps the test from going
    // on without an application.
    ASSERT_FALSE(HasFatalFailure());

    // File ▸ Import Audio CD… opens the window; the drive recognises itself from the drive table.
    application->importCDAction()->trigger();
    CDImportWindowView* window = view();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // Ready means four things at once: the disc is read, no work is running, the drive lookup is
    // over and the setup panel has closed. The badge alone could be right while the offset was
    // still being looked up.
    ASSERT_TRUE(waitFor([&] {
        return window->drivePanel()->badge()->title() == QStringLiteral("AUDIO READY") && !application->cdImport().busy()
            && !application->cdImport().isLookingUpDrive() && window->driveSetupPanel()->isHidden();
    })) << window->statusLabel()->text().toStdString();
    // The drive reports its name without the dash that the drive table puts after the maker, so
    // the lookup had to match the two spellings.
    EXPECT_EQ(application->cdImport().discovery()->driveNames, std::vector<std::string>{"QUORVEL Virtual CD"});
    EXPECT_TRUE(window->drivePanel()->driveStatusShowsReady());
    EXPECT_EQ(window->trackList()->rowCount(), 2);

    identifyOnDiscogs(*window);
    ASSERT_FALSE(HasFatalFailure());

    // The answer is queued before the click, because the import button asks for a destination
    // folder.
    chooser->answer(destination.path());
    ASSERT_EQ(window->actionBar()->importButton()->text(), QStringLiteral("Import 2 Tracks…"));
    test::saveWidgetScreenshot(*window, QStringLiteral("app-e2e-virtual-cd-ready"));
    click(window->actionBar()->importButton());
    ASSERT_TRUE(waitFor([&] { return application->cdImport().result().has_value() && !application->cdImport().busy(); }))
        << window->statusLabel()->text().toStdString();
    // The virtual drive reads at +6: the disc's last 6 frames lie past what it can read.
    const QString summary = QStringLiteral("AccurateRip verified all 2 tracks. FLAC decode checks passed.\nThe last 6 "
                                           "frames of track 2 lie past the audio the drive can read and were "
                                           "zero-filled.\nCD ejected.");
    // AccurateRip leaves the last five sectors of a disc's last track out of its checksum. That is
    // 2940 frames, so the 6 zero-filled ones do not stop track 2 from being verified.
    EXPECT_EQ(window->statusLabel()->text(), summary);
    EXPECT_EQ(window->statusRow()->lampColour(), FaceplatePalette::green());
    // The badge gets a wait of its own, as it may change only after the import has reported its
    // result.
    ASSERT_TRUE(waitFor([&] { return window->drivePanel()->badge()->title() == QStringLiteral("CD EJECTED"); }));

    // The files pass flac's own test, are as long as their tracks and carry the release's tags.
    const QString album = application->cdImport().result()->directory;
    EXPECT_TRUE(album.startsWith(destination.path())) << album.toStdString();
    // Sorting by name is what makes files[i] track i + 1; the length and title checks below depend
    // on it.
    const QStringList files = QDir(album).entryList({QStringLiteral("*.flac")}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString path = album + "/" + files[i];
        EXPECT_EQ(test::runTool(flac, {QStringLiteral("-t"), QStringLiteral("-s"), path}).exitCode, 0) << files[i].toStdString();
        // A sector holds 588 stereo frames, so the files must have 225 * 588 = 132300 and 300 *
        // 588 = 176400 samples. The zero-filled frames count too: track 2 is not cut short by
        // them.
        EXPECT_EQ(test::runTool(metaflac, {QStringLiteral("--show-total-samples"), path}).output.trimmed().toLongLong(),
                  kTrackSectors[std::size_t(i)] * 588);
        // Gives one NAME=value line per tag. Without the UTF-8 switch metaflac would convert the
        // text to the locale's character set.
        const QStringList tags =
            test::runTool(metaflac, {QStringLiteral("--no-utf8-convert"), QStringLiteral("--export-tags-to=-"), path})
                .output.split('\n', Qt::SkipEmptyParts);
        for (const QString& tag : {QStringLiteral("ARTIST=Band"), QStringLiteral("ALBUM=Album"),
                                   QStringLiteral("TITLE=Song %1").arg(i + 1), QStringLiteral("TRACKNUMBER=%1").arg(i + 1),
                                   QStringLiteral("DISCOGS_RELEASE_ID=%1").arg(test::kReleaseID)})
            EXPECT_TRUE(tags.contains(tag)) << tag.toStdString() << " in\n" << tags.join('\n').toStdString();
    }

    // The next image goes in by itself once the tray was seen empty; it waits in the picker while
    // the summary and its buttons stay, until the user picks it.
    ASSERT_TRUE(waitFor([&] { return window->drivePanel()->recoveryButton()->isVisible(); }))
        << window->statusLabel()->text().toStdString();
    EXPECT_EQ(window->drivePanel()->recoveryButton()->text(), CDImportDrivePanel::kReadNextCD);
    EXPECT_EQ(window->statusLabel()->text(), summary);
    EXPECT_TRUE(window->actionBar()->showExport()->isEnabled());
    click(window->drivePanel()->recoveryButton());
    // The badge read AUDIO READY for the first disc too, so the row count of 1 is what shows the
    // second disc.
    ASSERT_TRUE(waitFor([&] {
        return window->drivePanel()->badge()->title() == QStringLiteral("AUDIO READY") && window->trackList()->rowCount() == 1;
    })) << window->statusLabel()->text().toStdString();

    // The virtual drive's CD settings sit in their own group; the real drive's are untouched.
    application.reset();
    // Opened by file name, and only after the application is gone, so that what it stored has been
    // written out.
    QSettings stored(settingsFile, QSettings::NativeFormat);
    EXPECT_EQ(stored.value(CDImportPreferences::kDestinationKey).toString(), kRealDestination);
    EXPECT_EQ(stored.value(CDImportPreferences::kDriveKey).toString(), kRealDrive);
    const QString group = kVirtualCDSettingsGroup + "/";
    EXPECT_EQ(stored.value(group + CDImportPreferences::kDestinationKey).toString(), destination.path());
    EXPECT_EQ(stored.value(group + CDImportPreferences::kDriveKey).toString(), QStringLiteral("QUORVEL Virtual CD"));
    EXPECT_TRUE(stored.contains(group + CDImportPreferences::kProfilesKey));
    // Goes through all stored keys, so a CD setting that a later change writes to the wrong place
    // is caught even if this test does not know its name. Outside the group only the two keys
    // written by SetUp may appear.
    for (const QString& key : stored.allKeys()) {
        if (key.contains(QStringLiteral("cdImport.")) && !key.startsWith(group)) {
            EXPECT_TRUE(key == CDImportPreferences::kDestinationKey || key == CDImportPreferences::kDriveKey)
                << key.toStdString() << " written outside the virtual drive's group";
        }
    }
}

} // namespace
} // namespace quorvel
