/*
 * Runs the whole application object in one test process against virtual audio, in-memory settings,
 * a scripted file chooser and recorded quit calls, and checks its windows, menus, shortcuts and
 * shutdown. A test sets the fixture's fields, builds the application from them, launches it or
 * opens a window, then drives it through actions, clicks and keys. The substitutes are shared with
 * the application, so a test can script an answer beforehand and read back what was asked. Work
 * that ends in the event loop needs events to run before it is checked. The last tests leave the
 * fixture aside and cover the settings' separation and the real-time virtual devices.
 */
#include "app/audio_backend.h"
#include "app/audio_environment_factory.h"
#include "app/spindrel_app.h"
#include "capture/media/native_recorder.h"
#include "capture/model/capture_document.h"
#include "capture/ui/capture_album_panel.h"
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture/ui/capture_workspace_view.h"
#include "native/recorder_ring.h"
#include "capture/workflow/capture_view_model.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_window_view.h"
#include "monitoring/monitor_view_model.h"
#include "monitoring/ui/monitor_diagnostics_view.h"
#include "monitoring/ui/monitor_view.h"
#include "platform/settings_store.h"
#include "platform/virtual/virtual_audio_io.h"
#include "support/active_window.h"
#include "support/capture_release_lookup_test_access.h"
#include "support/capture_view_model_test_access.h"
#include "support/cd_import_model_test_access.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/level_meter_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

// Holds the substitutes and the application built from them. Fields that shape the start, such as
// the screen, are to be set before make(); the callbacks read the fields through this each time
// they are called, so alertAnswer can still change between two quit requests.
class SpindrelAppTest : public ::testing::Test {
protected:
    // Fills every hook with something the fixture can observe. It also replaces the audio member,
    // so each call starts a fresh virtual audio world and the handle to the previous one is gone.
    SpindrelAppServices services()
    {
        SpindrelAppServices s;
        // Simulated clocking means that no audio flows until a test calls advance(), which makes
        // the number of produced frames the test's own choice.
        s.audio = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
        audio = s.audio;
        s.settings = settings;
        s.fileChooser = chooser;
        s.desktop = desktop;
        // Stands in for the dialog: it notes the message and answers at once, so a quit request
        // never blocks on a person and the number of alerts can be counted.
        s.quitAlert = [this](const CDQuitAlert& alert) {
            alerts.push_back(alert.message);
            return alertAnswer;
        };
        // Only counts. The process goes on after a quit, which lets a test look at the models once
        // they have shut down.
        s.quitApplication = [this] { ++quits; };
        s.monitorTime = time;
        s.screenArea = [this] { return screen; };
        // No drives: showing the CD window scans and finds nothing.
        s.cdOperations.performJob = [](const CDJob&, const CDJobEventSink&, const CancellationToken&) {
            return CDJobResult{CDJobResult::Scanned{}};
        };
        // An empty discovery together with the Scanned result above lets the scan end by itself,
        // which settleCD() relies on.
        s.cdOperations.discoverDrives = [] { return OpticalDiscovery{}; };
        return s;
    }

    // The scan that showing the CD window starts has ended.
    static void settleCD(SpindrelApp& a) { QTRY_VERIFY_WITH_TIMEOUT(!a.cdImport().busy(), 5000); }

    // The new application is built before the assignment destroys a previous one. Tests that build
    // several in a loop therefore call app.reset() first, so that two never exist side by side.
    SpindrelApp& make()
    {
        app = std::make_unique<SpindrelApp>(services());
        return *app;
    }

    // Members are destroyed in reverse order, and projects is declared after app: without this
    // reset the project folder would be deleted while the application, perhaps with a take open in
    // it, still exists.
    void TearDown() override { app.reset(); }

    // Opens a two-sided project, records side A from the monitor's input for half a second and
    // waits until the writer holds those frames. Returns the frames written.
    std::uint64_t recordHalfASecond(SpindrelApp& a)
    {
        // The project must be on disk and the chooser's answer queued before openProject() runs,
        // because that call asks the chooser for the folder. Recording then needs the opened
        // project's side to write to.
        saveProject();
        chooser->answer(projectFolder());
        a.capture().openProject();
        a.capture().startRecording(a.monitor());
        // Gives a start that completes through the event loop up to five rounds. If it has not
        // begun by then, the check below reports the model's own error text.
        for (int i = 0; i < 5 && !a.capture().isRecording(); ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(a.capture().isRecording()) << a.capture().error().value_or(QString()).toStdString();
        // Without a ring there is nothing to wait on. Returning 0 makes the callers' check for
        // more than 0 frames fail instead of dereferencing a null pointer here.
        if (!a.capture().recorder() || !a.capture().recorder()->ring())
            return 0;
        // The recorder is the only input unit unless monitoring runs too; then the monitor's own
        // share of the produced frames is not waited for.
        const std::uint64_t producedBefore = audio.virtualAudioSystem->inputFramesProduced();
        // Moves simulated time by half a second. The counter was read just before, so the
        // difference holds only the frames of this step and not those produced earlier.
        audio.virtualAudioSystem->advance(0.5);
        const std::uint64_t produced = audio.virtualAudioSystem->inputFramesProduced() - producedBefore;
        // The counter adds up both input units. If each produces 24000 frames, the difference is
        // 48000 while monitoring runs, and halving it gives the recorder's 24000; with the
        // recorder alone, 24000 is taken as it is.
        const std::uint64_t expected = a.monitor().engine().isRunning() ? produced / 2 : produced;
        const recorder_ring* ring = a.capture().recorder()->ring();
        // The limit is in real time, since simulated time stands still during the wait. It only
        // keeps a stuck writer from hanging the test run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recorder_ring_written_frames(ring) < expected && std::chrono::steady_clock::now() < limit)
            QTest::qWait(1);
        // After a timeout this is fewer than expected, and no failure is raised here. Callers
        // compare against this returned count, so they never assume frames that were not written.
        return recorder_ring_written_frames(ring);
    }
    QString projectFolder() const { return projects.path() + QStringLiteral("/Project"); }
    // An empty project by Artist, "Album", at projectFolder().
    void saveProject() const
    {
        // Creates the project folder and its Masters folder in one call, before save() writes into
        // them.
        QDir(projects.path()).mkpath(QStringLiteral("Project/Masters"));
        CaptureProject project = CaptureProject::newDraft();
        project.artist = QStringLiteral("Artist");
        project.title = QStringLiteral("Album");
        CaptureDocument{project, projectFolder()}.save();
    }
    // Side A's master as the manifest on disk records it.
    std::optional<CaptureMaster> storedMaster() const
    {
        // Loads the manifest anew on each call, so the answer is what was really saved and not
        // what the capture model holds in memory. front() needs a project with at least one side.
        return CaptureDocument::load(projectFolder()).project.sides.front().master;
    }

    std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
    // Answers are queued with answer() and each request is recorded. A request without a queued
    // answer counts as cancelled.
    std::shared_ptr<ScriptedFileChooser> chooser = std::make_shared<ScriptedFileChooser>();
    std::shared_ptr<RecordingDesktopServices> desktop = std::make_shared<RecordingDesktopServices>();
    std::shared_ptr<ManualMonitorTimeSource> time = std::make_shared<ManualMonitorTimeSource>();
    // Empty until services() has run. It is kept so that tests can advance the virtual system the
    // application is using.
    AudioEnvironment audio;
    // The available area reported to the application; no value means that there is no screen. The
    // default leaves less height than the faceplate wants, so tests of the full-size monitor
    // window set a taller one.
    std::optional<QSizeF> screen = QSizeF(1100, 700);
    // The default refuses to quit during a CD operation. A test that wants the quit to go ahead
    // must change it before asking.
    CDQuitAlertAnswer alertAnswer = CDQuitAlertAnswer::keepOpen;
    std::vector<QString> alerts;
    // Calls of quitApplication so far. Tests compare with exactly 1 to catch both a missing and a
    // repeated quit.
    int quits = 0;
    std::unique_ptr<SpindrelApp> app;
    QTemporaryDir projects;
};

// Launching builds one window and leaves the other two unbuilt, which shows as a null pointer and
// not as a hidden window.
TEST_F(SpindrelAppTest, LaunchOpensOnlyTheMonitorWindow)
{
    // A screen taller than the faceplate (a lower one is MonitorWindowStaysOnASmallScreen's).
    screen = QSizeF(1920, 1050);
    SpindrelApp& a = make();
    // Asked before launch(), because building the monitor's content is what creates the capture
    // model.
    EXPECT_FALSE(a.hasCapture());
    a.launch();
    QMainWindow* monitor = a.window(SpindrelApp::kMonitorWindow);
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("Marlowick Quorvel"));
    EXPECT_GE(monitor->minimumWidth(), 780);
    EXPECT_GE(monitor->width(), 780);
    EXPECT_GE(monitor->centralWidget()->height(), 700);
    EXPECT_FALSE(monitor->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(a.window(SpindrelApp::kCaptureWindow), nullptr);
    EXPECT_EQ(a.window(SpindrelApp::kCDImportWindow), nullptr);
    // The monitor's content builds the capture model.
    EXPECT_TRUE(a.hasCapture());
    EXPECT_EQ(a.capture().monitor(), &a.monitor());
    // The watcher belongs to the CD window being shown, so a launch alone must not start it.
    EXPECT_FALSE(a.cdImport().isWatching());
    EXPECT_EQ(a.cdImportPreferences().tableKey(), QStringLiteral("cdImport.driveOffsetTable"));
}

// Checks the menu's text and order, then walks the capture model through its busy states and reads
// the actions and the monitor's capture key after each one.
TEST_F(SpindrelAppTest, MenuCommandsTheirShortcutsAndBusyStates)
{
    SpindrelApp& a = make();
    a.launch();
    ASSERT_NE(a.menuBar(), nullptr);
    ASSERT_EQ(a.menuBar()->actions().size(), 2);
    QMenu* file = a.menuBar()->actions().at(0)->menu();
    ASSERT_NE(file, nullptr);
    QStringList entries;
    // Turns each entry into its text, a space and its shortcut, with a dash for a separator, so
    // one list comparison covers wording, order, grouping and keys.
    for (QAction* action : file->actions())
        entries << (action->isSeparator() ? QStringLiteral("—")
                                          : action->text() + QLatin1Char(' ') + action->shortcut().toString());
    EXPECT_EQ(entries, QStringList({"New Capture… Ctrl+N", "Open Quorvel Project… Ctrl+O", "—",
                                    "Import Audio CD… Ctrl+Shift+I", "—", "Quit Ctrl+Q"}));
    for (QAction* action : {a.newCaptureAction(), a.openProjectAction(), a.importCDAction(), a.quitAction()}) {
        // With application scope a shortcut works from whichever of the application's windows is
        // active, which the capture window and sheet tests further down depend on.
        EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut);
        EXPECT_TRUE(action->isEnabled());
    }

    // A take records (and until it is finalised): new and open are disabled, CD import is not.
    CaptureViewModelTestAccess::setRecording(a.capture(), true);
    EXPECT_FALSE(a.newCaptureAction()->isEnabled());
    EXPECT_FALSE(a.openProjectAction()->isEnabled());
    EXPECT_TRUE(a.importCDAction()->isEnabled());
    EXPECT_TRUE(a.monitorView()->captureKey()->isLatched());
    EXPECT_EQ(a.monitorView()->captureKey()->secondaryText(), QStringLiteral("RECORDING"));
    CaptureViewModelTestAccess::setRecording(a.capture(), false);
    // Exporting blocks the same two commands but is no recording: the capture key must be
    // unlatched here although New Capture is still disabled.
    CaptureViewModelTestAccess::setExporting(a.capture(), true);
    EXPECT_FALSE(a.newCaptureAction()->isEnabled());
    EXPECT_FALSE(a.monitorView()->captureKey()->isLatched());
    // With neither state left, both commands must return. This catches an update that only follows
    // the recording flag.
    CaptureViewModelTestAccess::setExporting(a.capture(), false);
    EXPECT_TRUE(a.newCaptureAction()->isEnabled());
    EXPECT_TRUE(a.openProjectAction()->isEnabled());
}

// While the New Capture sheet's Discogs request runs, New Capture and Open Project wait in the menu
// as on the capture window's header, each saying why, and their shortcuts do nothing; once the
// request has answered they work again.
TEST_F(SpindrelAppTest, NewCaptureAndOpenWaitForTheDiscogsRequestInTheMenuAsOnTheHeader)
{
    SpindrelApp& a = make();
    a.launch();
    QMainWindow* capture = a.openWindow(SpindrelApp::kCaptureWindow);
    auto* view = qobject_cast<CaptureWorkspaceView*>(capture->centralWidget());
    ASSERT_NE(view, nullptr);
    const QString why = QString::fromUtf8(kWaitForDiscogsLookupMessage);
    // Pairs each menu action with its header button, so both get the same checks and neither can
    // drift from the other unnoticed.
    const struct {
        const char* name;
        QAction* action;
        QPushButton* button;
    } commands[] = {{"New Capture", a.newCaptureAction(), view->header()->newCaptureButton()},
        {"Open Project", a.openProjectAction(), view->header()->openProjectButton()}};

    // Sets the state directly, so no network request is made and the test decides when it ends.
    CaptureReleaseLookupTestAccess::setFetching(a.capture().releaseLookup(), true);
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.action->isEnabled());
        EXPECT_FALSE(c.button->isEnabled());
        EXPECT_EQ(c.action->toolTip(), why);
        EXPECT_EQ(c.action->statusTip(), why);
        EXPECT_EQ(c.button->toolTip(), why);
    }
    QMainWindow* monitor = a.window(SpindrelApp::kMonitorWindow);
    // The keys go to the monitor window to show that the shortcuts are held back outside the
    // capture window too. Without activation the shortcuts would do nothing for the wrong reason
    // and the checks below would pass emptily.
    ASSERT_TRUE(test::activate(*monitor)) << "the monitor window never became active";
    QTest::keyClick(monitor, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(monitor, Qt::Key_O, Qt::ControlModifier);
    // Neither effect may appear: Ctrl+N would set the new project flag, and Ctrl+O would leave a
    // request with the chooser.
    EXPECT_FALSE(a.capture().showsNewProject());
    EXPECT_TRUE(chooser->requests().empty()) << "the folder panel opened";

    CaptureReleaseLookupTestAccess::setFetching(a.capture().releaseLookup(), false);
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.action->isEnabled());
        EXPECT_TRUE(c.button->isEnabled());
        // An action without a tooltip of its own shows its text.
        EXPECT_NE(c.action->toolTip(), why);
        EXPECT_EQ(c.action->statusTip(), QString());
        EXPECT_EQ(c.button->toolTip(), QString());
    }
    ASSERT_TRUE(test::activate(*monitor));
    // The counterpart of the earlier key press: the same key in the same window now works, which
    // proves that the request alone was holding it back.
    QTest::keyClick(monitor, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(a.capture().showsNewProject());
}

// The request goes on after its sheet is closed, and an export may start meanwhile: the menu says
// why New Capture and Open Project wait only as long as the request runs, as the header does.
TEST_F(SpindrelAppTest, TheMenuSaysWhyOnlyWhileTheDiscogsRequestRuns)
{
    // Overlaps two reasons for being disabled and ends them one at a time, so the explanation can
    // be told apart from the enabled state.
    SpindrelApp& a = make();
    a.launch();
    const QString why = QString::fromUtf8(kWaitForDiscogsLookupMessage);
    CaptureReleaseLookup& lookup = a.capture().releaseLookup();
    QAction* const commands[] = {a.newCaptureAction(), a.openProjectAction()};

    CaptureReleaseLookupTestAccess::setFetching(lookup, true);
    // Both reasons hold now. The explanation of the request must win while the request is still
    // running.
    CaptureViewModelTestAccess::setExporting(a.capture(), true);
    for (QAction* action : commands) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_EQ(action->statusTip(), why) << action->text().toStdString();
    }
    // Only the export is left: the commands stay disabled, but a text about waiting for Discogs
    // would now be untrue and must be gone.
    CaptureReleaseLookupTestAccess::setFetching(lookup, false);
    for (QAction* action : commands) {
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
        EXPECT_NE(action->toolTip(), why) << action->text().toStdString();
        EXPECT_EQ(action->statusTip(), QString()) << action->text().toStdString();
    }
    CaptureViewModelTestAccess::setExporting(a.capture(), false);
    for (QAction* action : commands)
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

TEST_F(SpindrelAppTest, TheCaptureWindowStaysOnASmallScreenWhateverItShows)
{
    const struct {
        const char* name;
        QSizeF area;
    } screens[] = {{"1366 x 768 laptop with a panel", QSizeF(1366, 700)}, {"netbook", QSizeF(1024, 576)}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        // Set before make(), so that the windows are sized for this screen from the start.
        screen = s.area;
        SpindrelApp& a = make();
        a.launch();
        a.newCaptureAction()->trigger();
        QMainWindow* capture = a.window(SpindrelApp::kCaptureWindow);
        ASSERT_NE(capture, nullptr);
        // The screen's available area with its corner at 0,0. contains() then fails for a window
        // that is too large as well as for one that is placed partly outside.
        const QRect area(QPoint(), s.area.toSize());
        // Before a project is open, and with both messages showing, the window is wholly on the
        // screen and could be made no larger than it.
        for (int round = 0; round < 2; ++round) {
            // Lets the layout settle first. Round 0 measures the window without messages and sets
            // them at its end; round 1 measures it again after they have had their chance to raise
            // its minimum size.
            QCoreApplication::processEvents();
            EXPECT_TRUE(area.contains(capture->geometry())) << capture->geometry().height();
            EXPECT_LE(capture->minimumHeight(), area.height());
            EXPECT_LE(capture->minimumWidth(), area.width());
            // A long text is used on purpose: a label that did not wrap would widen the window's
            // minimum beyond the 1024 or 1366 pixels available.
            CaptureViewModelTestAccess::setError(a.capture(),
                QStringLiteral("No file manager could be opened. Copy this location to open it "
                               "yourself: /home/someone/Music/Quorvel/Album/Exports"));
            CaptureViewModelTestAccess::setNotice(a.capture(), QStringLiteral("Exported 4 tagged FLAC tracks."));
        }
        // The CD window too, its import button within it.
        a.importCDAction()->trigger();
        QMainWindow* cd = a.window(SpindrelApp::kCDImportWindow);
        ASSERT_NE(cd, nullptr);
        QApplication::processEvents();
        EXPECT_TRUE(area.contains(cd->geometry())) << cd->geometry().height();
        auto* view = qobject_cast<CDImportWindowView*>(cd->centralWidget());
        ASSERT_NE(view, nullptr);
        QWidget* import = view->actionBar()->importButton();
        // Maps the button's corner into the window's coordinates, so a button pushed below the
        // lower edge fails even though the window itself fits.
        EXPECT_TRUE(cd->rect().contains(QRect(import->mapTo(cd, QPoint(0, 0)), import->size())));
        settleCD(a);
        // Ends this application before the next screen's is built. The scan has been waited for
        // above, so none is running when it goes.
        app.reset();
    }
}

TEST_F(SpindrelAppTest, WindowsOpenOnceAtTheFormulaSizeAndNeverBelowTheirMinimum)
{
    // Chosen so that the height falls between the two windows' minimums: the formula turns 1100 by
    // 690 into 1036 by 642, which satisfies the capture window's 620 but not the CD window's 660.
    screen = QSizeF(1100, 690);
    SpindrelApp& a = make();
    a.launch();
    a.newCaptureAction()->trigger();
    QMainWindow* capture = a.window(SpindrelApp::kCaptureWindow);
    ASSERT_NE(capture, nullptr);
    EXPECT_TRUE(capture->isVisible());
    EXPECT_EQ(capture->windowTitle(), QStringLiteral("Album Capture"));
    // The formula sizes the content; the menu bar sits above it.
    EXPECT_EQ(capture->centralWidget()->size(), QSize(1036, 642));
    // Wholly inside the screen's available area, not where the platform would put it.
    EXPECT_TRUE(QRect(QPoint(), screen->toSize()).contains(capture->geometry()));
    // A window placed at the very top would still lie inside the area, so the offset from the top
    // is checked by itself.
    EXPECT_GT(capture->y(), 0);
    EXPECT_GE(capture->minimumWidth(), 1000);
    EXPECT_GE(capture->minimumHeight(), 620);
    EXPECT_TRUE(capture->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(a.capture().showsNewProject());

    a.importCDAction()->trigger();
    QMainWindow* cd = a.window(SpindrelApp::kCDImportWindow);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(cd->windowTitle(), QStringLiteral("CD Import"));
    // The formula gives 642, below the CD window's minimum of 660.
    EXPECT_EQ(cd->centralWidget()->size(), QSize(1036, 660));
    EXPECT_TRUE(a.cdImport().isWatching()) << "the disc watcher runs while the CD window shows";
    settleCD(a);

    // Single instance: asking again brings the same window back.
    cd->hide();
    // Hiding is enough to stop the watcher; the window object stays and is compared by its pointer
    // below.
    EXPECT_FALSE(a.cdImport().isWatching());
    // Uses the monitor's own key this time, so the faceplate and the menu are shown to lead to the
    // same window.
    a.monitorView()->cdKey()->click();
    EXPECT_EQ(a.window(SpindrelApp::kCDImportWindow), cd);
    EXPECT_TRUE(cd->isVisible());
    a.monitorView()->captureKey()->click();
    EXPECT_EQ(a.window(SpindrelApp::kCaptureWindow), capture);
}

TEST_F(SpindrelAppTest, WithoutAScreenTheWindowsOpenAt1200By800)
{
    // No area is reported, so the formula has nothing to work from and the fixed fallback is used.
    screen = std::nullopt;
    SpindrelApp& a = make();
    EXPECT_EQ(a.defaultWindowSize(), QSizeF(1200, 800));
    // Opens the window without a launch, which must work by itself. The size is that of the
    // content, so the menu bar is not part of the 800.
    a.openWindow(SpindrelApp::kCDImportWindow);
    EXPECT_EQ(a.window(SpindrelApp::kCDImportWindow)->centralWidget()->size(), QSize(1200, 800));
}

TEST_F(SpindrelAppTest, OpenProjectOpensTheCaptureWindowAndKeepsFailuresThere)
{
    SpindrelApp& a = make();
    a.launch();

    // Cancelled: the window opens, nothing else changes.
    a.openProjectAction()->trigger();
    EXPECT_TRUE(a.window(SpindrelApp::kCaptureWindow)->isVisible());
    EXPECT_EQ(chooser->requests().size(), 1u);
    EXPECT_FALSE(a.capture().error().has_value());

    // A folder that is no project: the failure goes to the capture model's error.
    QTemporaryDir folder;
    chooser->answer(folder.path());
    a.openProject();
    // Stops the test when there is no error, because the next line dereferences it.
    ASSERT_TRUE(a.capture().error().has_value());
    EXPECT_FALSE(a.capture().error()->isEmpty());
    EXPECT_FALSE(a.capture().document().has_value());

    // Busy: the window still opens, no panel is shown.
    a.window(SpindrelApp::kCaptureWindow)->hide();
    CaptureViewModelTestAccess::setRecording(a.capture(), true);
    a.openProject();
    EXPECT_TRUE(a.window(SpindrelApp::kCaptureWindow)->isVisible());
    // Still two: one request from the cancelled panel and one from the folder without a project.
    // The busy call in between added none.
    EXPECT_EQ(chooser->requests().size(), 2u);
}

// Quits during a take with monitoring running, and uses the manifest on disk and a signal handler
// to establish both the result and the order of the shutdown.
TEST_F(SpindrelAppTest, QuitShutsTheCaptureModelDownBeforeTheMonitor)
{
    SpindrelApp& a = make();
    a.launch();
    // Started before recording, so two input units run and recordHalfASecond() waits for half of
    // the produced frames.
    a.monitor().startMonitoring();
    ASSERT_TRUE(a.monitor().engine().isRunning());
    const std::uint64_t frames = recordHalfASecond(a);
    ASSERT_GT(frames, 0u);
    // The starting point for the later comparison: the stored count is 0 while the take is open,
    // so a larger one can only come from finalising it.
    ASSERT_EQ(storedMaster()->frameCount, 0) << "the manifest saved at the take's start";

    // Starts as false, so the check fails both when the engine stopped first and when the signal
    // never came.
    bool engineRanDuringCaptureShutdown = false;
    // The handler runs inside the shutdown, at the moment the capture model reports its end.
    // Looking only after the quit could not show the order, as both have stopped by then.
    QObject::connect(&a.capture(), &CaptureViewModel::didShutDown, &a.capture(),
                     [&] { engineRanDuringCaptureShutdown = a.monitor().engine().isRunning(); });
    a.quitAction()->trigger();

    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(a.capture().isShutDown());
    const auto finalised = storedMaster();
    ASSERT_TRUE(finalised.has_value()) << "the open take is finalised";
    // At least, not exactly: the recorder may have written more frames after the count was taken.
    EXPECT_GE(std::uint64_t(finalised->frameCount), frames);
    EXPECT_TRUE(finalised->isComplete);
    EXPECT_FALSE(a.capture().isPolling());
    EXPECT_TRUE(engineRanDuringCaptureShutdown);
    EXPECT_FALSE(a.monitor().engine().isRunning());
}

// Nothing is launched, so no window's closing can be what saves the take; the quit request itself
// has to do it.
TEST_F(SpindrelAppTest, QuitBeforeAnyWindowWasShownStillFinalisesTheTake)
{
    SpindrelApp& a = make();
    ASSERT_GT(recordHalfASecond(a), 0u);
    // Calls the delegate directly to see its reply. With no CD job running it answers immediately,
    // and the take must be complete on disk when it returns.
    EXPECT_EQ(a.appDelegate().requestQuit(), TerminateReply::terminateNow);
    EXPECT_TRUE(a.capture().isShutDown());
    ASSERT_TRUE(storedMaster().has_value());
    EXPECT_TRUE(storedMaster()->isComplete);
    EXPECT_GT(storedMaster()->frameCount, 0);
    EXPECT_EQ(quits, 1);
}

// Goes through both answers to the alert with one job: first refused, then accepted, with the quit
// held back until the job has really ended.
TEST_F(SpindrelAppTest, QuitDuringACDOperationAsksOnceAndWaitsForTheJob)
{
    SpindrelApp& a = make();
    a.launch();
    CancellationToken job;
    Access::beginJob(a.cdImport(), job);

    // The default answer keeps the application open, so the job and the capture model must both be
    // untouched afterwards.
    a.quitAction()->trigger();
    EXPECT_EQ(alerts, std::vector<QString>{QStringLiteral("A CD operation is still running")});
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(job.isCancelled());
    EXPECT_FALSE(a.capture().isShutDown());

    alertAnswer = CDQuitAlertAnswer::cancelOperationAndQuit;
    a.quitAction()->trigger();
    // Cancelling only asks the job to stop. It still counts as running until finishJob(), and
    // quits stays 0 up to that point.
    EXPECT_TRUE(job.isCancelled());
    // Closing the last window meanwhile asks nothing and keeps it open.
    EXPECT_FALSE(a.window(SpindrelApp::kMonitorWindow)->close());
    // Two alerts for two quit actions; the attempt to close the window added none.
    EXPECT_EQ(alerts.size(), 2u);
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 0);

    Access::finishJob(a.cdImport());
    // The pending quit is carried out from the event loop, so the count is read only after events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(a.capture().isShutDown());
}

// The CD window says its operation continues if the window closes: closing the last window during
// one asks nothing and stops nothing; the application ends once the operation has, unless a
// window was shown again meanwhile.
TEST_F(SpindrelAppTest, ClosingTheLastWindowDuringACDOperationQuitsWhenItEnds)
{
    SpindrelApp& a = make();
    a.launch();
    a.openWindow(SpindrelApp::kCDImportWindow);
    // Waits for the opening scan, so that the job begun below is the only CD operation the closing
    // can meet.
    settleCD(a);
    // The CD window is still open, so this close is not the last one and must not start a quit.
    EXPECT_TRUE(a.window(SpindrelApp::kMonitorWindow)->close());
    CancellationToken job;
    Access::beginJob(a.cdImport(), job);
    EXPECT_TRUE(a.window(SpindrelApp::kCDImportWindow)->close());
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(job.isCancelled());
    // Runs whatever the close has posted. Without it, a quit waiting in the queue would be missed
    // and the check for 0 would prove nothing.
    test::drainPostedEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(a.capture().isShutDown());

    Access::finishJob(a.cdImport());
    EXPECT_TRUE(test::runEventsUntil([&] { return quits == 1; }));
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(a.capture().isShutDown());
}

// The opposite outcome of the test before: the last window closes during a job, but another is
// shown before the job ends.
TEST_F(SpindrelAppTest, AWindowShownDuringTheCDOperationKeepsTheApplication)
{
    SpindrelApp& a = make();
    a.launch();
    CancellationToken job;
    Access::beginJob(a.cdImport(), job);
    EXPECT_TRUE(a.window(SpindrelApp::kMonitorWindow)->close());
    // Shown after the close, so it has to withdraw a quit that was already waiting for the job.
    a.openWindow(SpindrelApp::kCDImportWindow);
    Access::finishJob(a.cdImport());
    // Gives a quit that was wrongly kept the chance to run before the count is checked.
    test::drainPostedEvents();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(SpindrelAppTest, ClosingTheLastWindowQuits)
{
    SpindrelApp& a = make();
    a.launch();
    a.openWindow(SpindrelApp::kCDImportWindow);
    // With the scan over there is no operation left to wait for, which is why the second close
    // below can quit at once, without any events being run.
    settleCD(a);
    EXPECT_TRUE(a.window(SpindrelApp::kMonitorWindow)->close());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(a.window(SpindrelApp::kCDImportWindow)->close());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(a.capture().isShutDown());
}

TEST_F(SpindrelAppTest, ImportShortcutWorksFromTheCaptureWindow)
{
    SpindrelApp& a = make();
    a.launch();
    QMainWindow* capture = a.openWindow(SpindrelApp::kCaptureWindow);
    // Key events reach shortcuts through the active window, so a failed activation is reported
    // here and not as a missing CD window.
    ASSERT_TRUE(test::activate(*capture)) << "the capture window never became active";
    QTest::keyClick(capture, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_NE(a.window(SpindrelApp::kCDImportWindow), nullptr);
    EXPECT_TRUE(a.window(SpindrelApp::kCDImportWindow)->isVisible());
}

// Return and the keypad's Enter press the focused button in every window and sheet, as Space
// does: the button is reached by Tab and pressed by the key, as a keyboard user does it.
TEST_F(SpindrelAppTest, ReturnAndEnterPressTheFocusedButtonInEveryWindow)
{
    applyDarkAppearance();
    SpindrelApp& a = make();
    a.launch();
    // Saved up front because the Edit sheet's case opens this project; the earlier cases do not
    // need it.
    saveProject();

    // Looks the view up at each call, since the capture window does not exist yet when the table
    // is built. It may be used only once the capture window's case has opened that window.
    auto captureView = [&a] {
        return qobject_cast<CaptureWorkspaceView*>(a.window(SpindrelApp::kCaptureWindow)->centralWidget());
    };
    auto sheet = [&](CaptureWorkspaceView::Sheet which) { return captureView()->sheet(which); };
    // Finds a button by its visible text. Hidden buttons are passed over, as the same text may
    // exist on a page that is not shown, and null is returned when none matches.
    auto buttonNamed = [](QWidget& window, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisible())
                return button;
        return nullptr;
    };
    struct Case {
        const char* what;
        std::function<QWidget*()> open; // the window, shown
        std::function<QAbstractButton*(QWidget&)> button;
    };
    // The order matters: each case's open() starts from what the one before left behind. The
    // capture window comes before its sheets, and a sheet is closed by the case that needs it
    // gone.
    const Case cases[] = {
        {"monitor window: a faceplate key", [&a] { return a.window(SpindrelApp::kMonitorWindow); },
            [](QWidget& w) { return static_cast<QAbstractButton*>(w.findChild<MonitorView*>()->muteKey()); }},
        {"capture window: a toolbar button",
            [&a] { return a.openWindow(SpindrelApp::kCaptureWindow); },
            [](QWidget& w) {
                return static_cast<QAbstractButton*>(w.findChild<CaptureWorkspaceHeader*>()->storageButton());
            }},
        {"New Capture sheet: a tool button",
            [&] {
                a.capture().beginNewProject();
                return sheet(CaptureWorkspaceView::Sheet::newProject);
            },
            [](QWidget& w) {
                return static_cast<QAbstractButton*>(static_cast<CaptureMetadataSheet&>(w).searchToggle());
            }},
        {"New Capture sheet: a push button",
            [&] { return sheet(CaptureWorkspaceView::Sheet::newProject); },
            [&](QWidget& w) { return buttonNamed(w, QStringLiteral("Add expected track")); }},
        {"Edit sheet: a push button",
            [&] {
                // The New Capture sheet left open by the last two cases is closed first; then the
                // project is opened, which gives the metadata editor something to edit.
                sheet(CaptureWorkspaceView::Sheet::newProject)->reject();
                chooser->answer(projectFolder());
                a.capture().openProject();
                captureView()->editMetadata();
                return sheet(CaptureWorkspaceView::Sheet::metadataEditor);
            },
            [&](QWidget& w) { return buttonNamed(w, QStringLiteral("Add physical side")); }},
        {"CD window: a button",
            [&] {
                sheet(CaptureWorkspaceView::Sheet::metadataEditor)->reject();
                QMainWindow* cd = a.openWindow(SpindrelApp::kCDImportWindow);
                settleCD(a);
                return cd;
            },
            [](QWidget& w) {
                return static_cast<QAbstractButton*>(w.findChild<CDImportActionBar*>()->copyReport());
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* window = c.open();
        ASSERT_NE(window, nullptr);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(test::runEventsUntil([&] { return QApplication::activeWindow() == window; },
            std::chrono::seconds(20)))
            << "the window never became active";
        QAbstractButton* button = c.button(*window);
        ASSERT_NE(button, nullptr);
        // Tabs until the button is reached, at most 150 times, so a focus chain that leaves it out
        // ends in a failure and not in an endless loop. With a null widget, QTest sends the key to
        // the application's current focus.
        for (int i = 0; i < 150 && !button->hasFocus(); ++i)
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus()) << "Tab never reaches " << button->text().toStdString();
        // The spy is attached only after the tabbing and counts on across both keys: 1 after
        // Return, 2 after Enter. A key that clicks twice fails as well as one that does nothing.
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
        EXPECT_EQ(clicks.size(), 1) << "Return";
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(clicks.size(), 2) << "Enter on the keypad";
        // In a dialog these keys can also trigger a default button, which might close it. The
        // window must still be there after both.
        EXPECT_TRUE(window->isVisible()) << "the key reached the window's own default";
    }
}

// A sheet of the capture window keeps the keyboard whatever command calls that window forward: New
// Capture and Open Quorvel Project by their shortcuts, pressed in the sheet or in the monitor window,
// and the Window menu's Album Capture bring the sheet forward, the focus where it was in it, begin
// nothing under it and keep what it holds (the New Capture sheet's message too). Tab then moves on
// inside it, and Escape closes it, the focus going back to the control that opened it. Keys go where
// the window system sends them: to the window that has the focus.
TEST_F(SpindrelAppTest, ASheetKeepsTheKeyboardWhenACommandCallsItsWindowForward)
{
    SpindrelApp& a = make();
    a.launch();
    saveProject();
    QMainWindow* monitor = a.window(SpindrelApp::kMonitorWindow);
    QMainWindow* capture = a.openWindow(SpindrelApp::kCaptureWindow);
    auto* view = qobject_cast<CaptureWorkspaceView*>(capture->centralWidget());
    ASSERT_NE(view, nullptr);

    // Sends a key to the window that has the focus at that moment, and drops it if there is none.
    // A command that moved the focus away therefore shows up in the next key's effect.
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        if (QWindow* window = QGuiApplication::focusWindow())
            QTest::keyClick(window, key, modifiers);
        // What the key asked of the window system (an activation) is carried out.
        QCoreApplication::processEvents();
    };
    const auto focusIn = [](const QWidget* window) { return QGuiApplication::focusWindow() == window->windowHandle(); };
    // Each entry issues one command. The ASSERT lines inside the lambdas leave only the lambda, so
    // the checks after the call still run and report where the focus went.
    const struct {
        const char* what;
        std::function<void()> issue;
    } commands[] = {
        {"Ctrl+N in the sheet", [&] { press(Qt::Key_N, Qt::ControlModifier); }},
        {"Ctrl+O in the sheet", [&] { press(Qt::Key_O, Qt::ControlModifier); }},
        {"Ctrl+N in the monitor window",
            [&] {
                ASSERT_TRUE(test::activate(*monitor));
                press(Qt::Key_N, Qt::ControlModifier);
            }},
        {"Window menu, Album Capture, in the monitor window",
            [&] {
                ASSERT_TRUE(test::activate(*monitor));
                // Index 1 is Album Capture: the window actions stand in the order monitor,
                // capture, CD.
                a.windowActions().at(1)->trigger();
                QCoreApplication::processEvents();
            }},
    };
    const struct {
        const char* what;
        CaptureWorkspaceView::Sheet which;
        std::function<QPushButton*()> opener;
    } sheets[] = {
        {"New Capture", CaptureWorkspaceView::Sheet::newProject, [&] { return view->header()->newCaptureButton(); }},
        {"Edit metadata", CaptureWorkspaceView::Sheet::metadataEditor,
            [&] {
                // The edit button needs an open project, so this opener loads one before handing
                // the button out. It runs only in its own round, after the New Capture sheet has
                // been closed.
                chooser->answer(projectFolder());
                a.capture().openProject();
                return view->albumContent()->editButton();
            }},
    };
    for (const auto& s : sheets) {
        SCOPED_TRACE(s.what);
        QPushButton* opener = s.opener();
        QDialog* sheet = view->sheet(s.which);
        ASSERT_TRUE(test::activate(*capture));
        // The sheet is opened by key from its button, so that there is a known control for the
        // focus to return to after Escape.
        opener->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        ASSERT_TRUE(test::runEventsUntil([&] { return focusIn(sheet); })) << "the sheet never took the keyboard";
        // Something typed into the field the sheet opens on, and a message the sheet shows.
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        // The cast gives null when the focus is on something other than a text field. Checking
        // that the sheet contains the field also rules out one in the window underneath.
        ASSERT_TRUE(field && sheet->isAncestorOf(field));
        press(Qt::Key_7);
        // Read back from the field and not assumed to be 7, since the editor's field may hold text
        // of the stored project as well.
        const QString typed = field->text();
        const QString message = QStringLiteral("Nothing found for that release.");
        CaptureViewModelTestAccess::setError(a.capture(), message);
        // A starting count is needed because the editor's round has already asked the chooser for
        // the project folder.
        const std::size_t panels = chooser->requests().size();

        for (const auto& c : commands) {
            SCOPED_TRACE(c.what);
            c.issue();
            EXPECT_TRUE(focusIn(sheet)) << "the keyboard went to "
                                        << (QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()->title().toStdString() : "nobody");
            EXPECT_TRUE(sheet->isVisible());
            // The same field, not just some widget in the sheet: calling the window forward must
            // not reset the focus to the first control.
            EXPECT_EQ(QApplication::focusWidget(), field);
            EXPECT_EQ(field->text(), typed);
            EXPECT_EQ(a.capture().error().value_or(QString()).toStdString(), message.toStdString());
            EXPECT_EQ(chooser->requests().size(), panels) << "a file panel opened under the sheet";
        }
        press(Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), field) << "Tab stayed";
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "Tab left the sheet";
        press(Qt::Key_Escape);
        EXPECT_FALSE(sheet->isVisible()) << "Escape left the sheet open";
        // The window manager's part: the window under a closed sheet is active again.
        ASSERT_TRUE(test::activate(*capture));
        EXPECT_EQ(QApplication::focusWidget(), opener) << "the focus did not go back to " << opener->text().toStdString();
        // Removes the message so that the next sheet does not begin with this one's.
        CaptureViewModelTestAccess::setError(a.capture(), std::nullopt);
    }
}

// Menus as text: "Title: item, item, —, item" per menu, in menu bar order.
QStringList menuTexts(QMenuBar* bar)
{
    // Every entry of the bar must have a menu, because it is followed without a null check.
    QStringList menus;
    for (QAction* menuAction : bar->actions()) {
        QStringList items;
        for (QAction* action : menuAction->menu()->actions())
            items << (action->isSeparator() ? QStringLiteral("—") : action->text());
        // Drops the ampersand that marks a title's mnemonic, so the expected texts can be written
        // as a person reads them. Only titles are treated this way; item texts are compared as
        // they are.
        menus << menuAction->text().remove(QLatin1Char('&')) + QStringLiteral(": ") + items.join(QStringLiteral(", "));
    }
    return menus;
}

// Compares the menus of all three windows with one expected text, then closes each window in turn
// and brings it back through its Window menu action.
TEST_F(SpindrelAppTest, EveryWindowCarriesTheMenusAndTheWindowMenuBringsEachForward)
{
    SpindrelApp& a = make();
    a.launch();
    a.openWindow(SpindrelApp::kCaptureWindow);
    a.openWindow(SpindrelApp::kCDImportWindow);
    const QStringList expected = {
        QStringLiteral("File: New Capture…, Open Quorvel Project…, —, Import Audio CD…, —, Quit"),
        QStringLiteral("Window: Marlowick Quorvel, Album Capture, CD Import")};
    for (const QString& id : {SpindrelApp::kMonitorWindow, SpindrelApp::kCaptureWindow, SpindrelApp::kCDImportWindow}) {
        QMainWindow* window = a.window(id);
        EXPECT_EQ(menuTexts(window->menuBar()), expected) << id.toStdString();
        // The same actions everywhere, so enabling follows the capture model on every window.
        EXPECT_TRUE(window->menuBar()->actions().at(0)->menu()->actions().contains(a.newCaptureAction()));
    }

    // Monitoring keeps running while its window is closed, and the Window menu brings it back.
    a.monitor().startMonitoring();
    // Must be running before the close, otherwise the later check that it still runs would say
    // nothing.
    ASSERT_TRUE(a.monitor().engine().isRunning());
    QMainWindow* monitor = a.window(SpindrelApp::kMonitorWindow);
    EXPECT_TRUE(monitor->close());
    EXPECT_FALSE(monitor->isVisible());
    // The other two windows are still open, so closing the monitor is not closing the last window.
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(a.monitor().engine().isRunning());
    a.windowActions().at(0)->trigger();
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_EQ(a.window(SpindrelApp::kMonitorWindow), monitor) << "the same window, not a new one";

    // The other two come back the same way, and open when they never were.
    a.window(SpindrelApp::kCDImportWindow)->close();
    a.windowActions().at(2)->trigger();
    EXPECT_TRUE(a.window(SpindrelApp::kCDImportWindow)->isVisible());
    a.window(SpindrelApp::kCaptureWindow)->close();
    a.windowActions().at(1)->trigger();
    EXPECT_TRUE(a.window(SpindrelApp::kCaptureWindow)->isVisible());
}

// Only the CD window is opened and launch() is left out, so the monitor's action has to build its
// window and cannot merely show it.
TEST_F(SpindrelAppTest, WindowMenuOpensAWindowThatWasNeverShown)
{
    SpindrelApp& a = make();
    a.openWindow(SpindrelApp::kCDImportWindow);
    EXPECT_EQ(a.window(SpindrelApp::kMonitorWindow), nullptr);
    a.windowActions().at(0)->trigger();
    ASSERT_NE(a.window(SpindrelApp::kMonitorWindow), nullptr);
    EXPECT_TRUE(a.window(SpindrelApp::kMonitorWindow)->isVisible());
}

TEST_F(SpindrelAppTest, MonitorWindowFitsItsFaceplateAndCannotBeStretched)
{
    // Tall enough for the whole faceplate, so that any scroll bar found here comes from a wrong
    // size and not from a lack of space.
    screen = QSizeF(1920, 1050);
    applyDarkAppearance();
    SpindrelApp& a = make();
    a.launch();
    QMainWindow* window = a.window(SpindrelApp::kMonitorWindow);
    QCoreApplication::processEvents();
    MonitorView* view = a.monitorView();
    EXPECT_EQ(window->centralWidget()->size(), view->sizeHint());
    EXPECT_GE(view->width(), 780);
    EXPECT_GE(view->height(), 700);
    // Equal limits are what fix the size; the resize attempt below checks that they also hold in
    // practice.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    const QSize fitted = window->size();
    // Asks for 200 pixels more each way. The limits must bring the window back to exactly the
    // fitted size.
    window->resize(fitted + QSize(200, 200));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), fitted);
    for (QScrollBar* bar : view->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible()) << "the faceplate fits: no scroll bar";

    // Opening the service panel grows the window with it, still without a scroll bar.
    view->setShowsDiagnostics(true);
    // Nested layouts pass the change up one level per round of events.
    for (int round = 0; round < 8; ++round)
        QCoreApplication::processEvents();
    // The fixed size has to follow the content: the limits must have been raised, or the panel
    // would be squeezed into the old height.
    EXPECT_GT(window->height(), fitted.height());
    EXPECT_EQ(window->centralWidget()->size(), view->sizeHint());
    for (QScrollBar* bar : view->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible());
    test::saveWidgetScreenshot(*window, QStringLiteral("monitor_window_app"));
}

// On a screen lower than the faceplate the window takes the screen's height, menu bar and frame
// included, and the faceplate scrolls; opening the service panel keeps it there.
TEST_F(SpindrelAppTest, MonitorWindowStaysOnASmallScreen)
{
    applyDarkAppearance();
    // Two heights below the faceplate's 700 plus the menu bar: 700 is short by little, 576 by a
    // lot.
    for (const QSizeF area : {QSizeF(1366, 700), QSizeF(1024, 576)}) {
        SCOPED_TRACE(area.height());
        screen = area;
        SpindrelApp& a = make();
        a.launch();
        QMainWindow* window = a.window(SpindrelApp::kMonitorWindow);
        MonitorView* view = a.monitorView();
        // Measures the same window first with the service panel closed and then open, as the
        // growth that is right on a tall screen must not happen here.
        for (const bool service : {false, true}) {
            view->setShowsDiagnostics(service);
            for (int round = 0; round < 8; ++round)
                QCoreApplication::processEvents();
            // Uses the frame's geometry, since a title bar hanging off the screen would not show
            // in the content's size.
            EXPECT_LE(window->frameGeometry().height(), area.height());
            EXPECT_LE(window->frameGeometry().width(), area.width());
            EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window can be stretched";
            auto* scroll = view->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
            // The faceplate's width fits both screens. A horizontal bar would mean that the
            // vertical one's width had not been allowed for.
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        }
        // The height goes into the name, so the two screens give separate pictures, such as
        // monitor_window_app_700.
        test::saveWidgetScreenshot(*window, QStringLiteral("monitor_window_app_%1").arg(area.height()));
        app.reset();
    }
}

// One settings file is used by a real and a virtual session in turn, and is read back directly to
// see which keys each of them touched.
TEST(UserSettingsTest, VirtualAudioKeepsItsOwnSettingsApartFromTheRealDevices)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("settings.ini"));
    {
        // The inner scope matters: QSettings writes its changes out when it is destroyed, so the
        // file holds the value before the next session opens it.
        QSettings real(file, QSettings::IniFormat);
        real.setValue(QStringLiteral("inputDeviceUID"), QStringLiteral("hw:CARD=Scarlett,DEV=0"));
    }
    {
        // A session on the virtual devices picks and saves the virtual input.
        AudioEnvironment virtualAudio = makeVirtualAudioEnvironment(VirtualAudioClocking::simulated, true);
        auto settings = userSettings(virtualAudio, std::make_unique<QSettings>(file, QSettings::IniFormat));
        // The key exists at the top level of the file, so finding no value shows that reads are
        // kept apart and not just writes.
        EXPECT_FALSE(settings->value(QStringLiteral("inputDeviceUID")).has_value())
            << "the real choice is not the virtual session's";
        MonitorViewModel model(virtualAudio, settings, std::make_shared<ManualMonitorTimeSource>());
        model.selectDevice(std::string(kVirtualInputUID));
        model.setMuted(true);
        // Ends the model's work before the scope closes and the settings are written and released.
        model.shutdown();
    }
    QSettings after(file, QSettings::IniFormat);
    EXPECT_EQ(after.value(QStringLiteral("inputDeviceUID")).toString(), QStringLiteral("hw:CARD=Scarlett,DEV=0"));
    // The muting was saved by the virtual session, so it must not turn up among the real devices'
    // keys.
    EXPECT_FALSE(after.contains(QStringLiteral("muted")));
    EXPECT_EQ(after.value(kVirtualAudioSettingsGroup + QStringLiteral("/inputDeviceUID")).toString(),
              QString::fromLatin1(kVirtualInputUID));

    // The real devices read the top-level keys.
    AudioEnvironment realAudio;
    // An environment without a virtual system selects the top-level keys, so the value written at
    // the start is found again unchanged.
    auto real = userSettings(realAudio, std::make_unique<QSettings>(file, QSettings::IniFormat));
    EXPECT_EQ(real->value(QStringLiteral("inputDeviceUID"))->toString(), QStringLiteral("hw:CARD=Scarlett,DEV=0"));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// The program's own virtual world (real-time clocking), as "--virtual-audio" starts it.
TEST(SpindrelAppVirtualAudioTest, RouteKeyStartsTheTestSignalIntoTheMeters)
{
    // Starts from the program's standard services and replaces three of them, so that the test
    // leaves the user's settings and desktop alone and a quit does not end the test process.
    SpindrelAppServices services = SpindrelAppServices::standard(makeAudioEnvironment(AudioBackendKind::virtualDevices));
    services.settings = std::make_shared<MemorySettingsStore>();
    services.desktop = std::make_shared<RecordingDesktopServices>();
    services.quitApplication = [] {};
    SpindrelApp app(std::move(services));
    app.launch();
    MonitorView* view = app.monitorView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->inputPicker()->title(), QStringLiteral("Virtual Stereo Input"));
    EXPECT_EQ(view->outputName()->text(), QStringLiteral("Virtual System Output"));

    view->routeKey()->click();
    view->setShowsDiagnostics(true);
    // The signal arrives in real time here, so the test waits up to 10 seconds for the left meter
    // to rise above -60 dBFS. There is no simulated clock to advance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->leftMeter()->reading().levelDBFS > -60.0; }, 10000));
    // The session's peak is used for the right channel because it does not fall back, whereas a
    // momentary level could have dropped by the time it is read.
    EXPECT_GT(view->rightMeter()->reading().sessionPeakDBFS, -60.0);
    EXPECT_EQ(view->routeKey()->text(), QStringLiteral("STOP MONITORING"));
    EXPECT_EQ(view->lampText()->text(), QStringLiteral("ACTIVE"));
    EXPECT_EQ(view->diagnosticsView()->valueLabel(QStringLiteral("INPUT RATE"))->text(), QStringLiteral("48000 Hz"));

    // Quits while monitoring is running. As the quit callback does nothing, the application object
    // is still there to show that the engine has stopped.
    app.appDelegate().requestQuit();
    EXPECT_FALSE(app.monitor().engine().isRunning());
}

} // namespace
} // namespace quorvel
