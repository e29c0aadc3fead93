#include "capture/ui/capture_album_panel.h"
#include "capture/ui/capture_layout_editor.h"
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_side_header.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/ui/capture_workspace_view.h"
#include "capture/waveform/capture_waveform_panel.h"
#include "capture_workspace_fixture.h"
#include "support/active_window.h"
#include "support/focus_walk.h"
#include "support/run_events.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/hardware_button.h"
#include "ui/faceplate/faceplate_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QTest>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

using namespace std::chrono_literals;

// The capture window active on the offscreen screen, driven by key presses alone.
template <typename World>
struct KeysOn : ::testing::Test, BasicCaptureWorkspaceWindow<World> {
    using BasicCaptureWorkspaceWindow<World>::view;
    using BasicCaptureWorkspaceWindow<World>::world;
    using BasicCaptureWorkspaceWindow<World>::settle;

    void SetUp() override
    {
        // A window of its own on the offscreen screen: one never shown cannot be activated.
        view->hide();
        view->setAttribute(Qt::WA_DontShowOnScreen, false);
        ASSERT_TRUE(activate(*view)) << "the capture window never became active";
    }

    // A key press where the keyboard focus is, as the window system delivers it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
        settle();
    }

    // Opens the New Capture sheet over a chosen library and waits until it is the active window.
    CaptureMetadataSheet* openNewCaptureSheet(const QTemporaryDir& storage)
    {
        world.chooser.answer(storage.path());
        world.capture->chooseLibrary();
        world.capture->beginNewProject();
        settle();
        auto* sheet = qobject_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::newProject));
        if (!sheet || !sheet->isVisible()
            || !runEventsUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(20)))
            return nullptr;
        return sheet;
    }

    // Tabs forward until `target` has the focus; false when a whole round never reaches it.
    bool tabTo(const QWidget* target)
    {
        for (int i = 0; i < 120 && !target->hasFocus(); ++i)
            press(Qt::Key_Tab);
        return target->hasFocus();
    }

    // Waits until `window` is the active one.
    static bool activeSoon(const QWidget* window)
    {
        return runEventsUntil([&] { return QApplication::activeWindow() == window; }, std::chrono::seconds(20));
    }

    // The control holding the focus now, for messages.
    static std::string focusedName() { return describe(QApplication::focusWidget()).toStdString(); }
};

using CaptureKeys = KeysOn<CaptureWorld>;
// With a loopback Discogs that answers the release field.
using CaptureKeysWithDiscogs = KeysOn<DiscogsCaptureWorld>;

// A Discogs that takes each connection and answers nothing until the test closes it: the
// request runs for as long as the test likes, and closing ends it with an error.
struct SilentDiscogs {
    QTcpServer server;
    QList<QPointer<QTcpSocket>> held;

    SilentDiscogs() { server.listen(QHostAddress::LocalHost); }

    // Waits until a request has connected.
    bool connected()
    {
        return runEventsUntil(
            [&] {
                while (server.hasPendingConnections())
                    held.append(server.nextPendingConnection());
                return !held.isEmpty();
            },
            std::chrono::seconds(20));
    }

    void hangUp()
    {
        for (const QPointer<QTcpSocket>& socket : held)
            if (socket)
                socket->abort();
        held.clear();
    }
};
struct SilentDiscogsCaptureWorld : SilentDiscogs, CaptureWorld {
    SilentDiscogsCaptureWorld()
        : CaptureWorld(false, [this](CaptureViewModelServices& services) {
            services.discogs = DiscogsEndpoints {HttpsOrigin {QStringLiteral("127.0.0.1"), server.serverPort(), {}},
                QUrl(QStringLiteral("https://127.0.0.1/"))};
        })
    {
    }
};
using CaptureKeysWithSilentDiscogs = KeysOn<SilentDiscogsCaptureWorld>;

TEST_F(CaptureKeys, SpaceOnRecordSideStartsATakeAndSpaceAgainStopsIt)
{
    FaceplateStyleInstalled style;
    world.openProject(CaptureWorld::unrecordedProject());
    settle();
    HardwareButton* record = view->sideHeader()->recordButton();
    ASSERT_TRUE(record->isEnabled());
    ASSERT_TRUE(tabTo(record)) << "Tab never reaches Record Side";

    press(Qt::Key_Space);
    ASSERT_TRUE(runEventsUntil([&] { return world.capture->isRecording(); }, 20s)) << "no take started";
    world.clock->advance(std::chrono::seconds(1));
    settle();
    EXPECT_EQ(record->text(), QStringLiteral("Stop Recording"));
    ASSERT_TRUE(record->hasFocus()) << "focus left the key while the take was armed, now on "
                                    << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                     : "nothing");

    press(Qt::Key_Space);
    ASSERT_TRUE(world.settleUntilIdle());
    settle();
    EXPECT_FALSE(world.capture->isRecording()) << "Space did not stop the take it started";
    ASSERT_TRUE(world.capture->selectedSide()->master.has_value());
    // The stored take puts Replace Side CAF… where the record key was, and the focus stays there.
    HardwareButton* replace = view->sideHeader()->replaceButton();
    ASSERT_TRUE(replace->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), replace) << focusedName();
    saveWidgetScreenshot(*view, QStringLiteral("capture-keys-take-stopped"));
    EXPECT_TRUE(focusSeenOn(*replace)) << "the focus is not seen on the key after the take";
}

// While a take stopped from the record key is stored, Qt has put the focus on the next control.
// Replace Side CAF… takes it from there at the end, unless the user moved it meanwhile: a key that
// moves nothing (a modifier alone) is no move.
TEST_F(CaptureKeys, AStoredTakeGivesReplaceTheFocusUnlessTheUserMovedIt)
{
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        bool replaceTakesIt;
    } cases[] = {
        {"nothing pressed", [] {}, true},
        {"Shift alone", [this] { press(Qt::Key_Shift); }, true},
        {"Tab", [this] { press(Qt::Key_Tab); }, false},
        {"Shift+Tab", [this] { press(Qt::Key_Backtab, Qt::ShiftModifier); }, false},
    };
    const CaptureProject unrecorded = CaptureWorld::unrecordedProject();
    CaptureProject recorded = unrecorded;
    recorded.sides.front().master = quorvel::testing::masterOf(1000, kMasterA);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureViewModelTestAccess::setDocument(*world.capture, CaptureDocument {unrecorded, world.projectFolder()});
        world.capture->setSelectedSideID(unrecorded.sides.front().id);
        settle();
        HardwareButton* record = view->sideHeader()->recordButton();
        ASSERT_TRUE(tabTo(record)) << "Tab never reaches Record Side";
        CaptureViewModelTestAccess::setRecording(*world.capture, true);
        settle();
        ASSERT_TRUE(record->hasFocus());

        // The stop: the key waits, and Qt hands the focus on.
        CaptureViewModelTestAccess::setFinalizing(*world.capture, true);
        settle();
        ASSERT_FALSE(record->hasFocus());
        c.meanwhile();
        CaptureViewModelTestAccess::setDocument(*world.capture, CaptureDocument {recorded, world.projectFolder()});
        CaptureViewModelTestAccess::setRecording(*world.capture, false);
        CaptureViewModelTestAccess::setFinalizing(*world.capture, false);
        settle();

        HardwareButton* replace = view->sideHeader()->replaceButton();
        ASSERT_TRUE(replace->isVisible());
        if (c.replaceTakesIt) {
            EXPECT_EQ(QApplication::focusWidget(), replace) << focusedName();
        } else {
            EXPECT_NE(QApplication::focusWidget(), replace) << "the user's own move was undone";
        }
    }
}

// A take's notice and the side's summary count in words: nothing about boundaries to place on a
// side of one track, one boundary in the singular.
TEST_F(CaptureKeys, ATakesNoticeAndTheSideSummaryCountInWords)
{
    FaceplateStyleInstalled style;
    const struct {
        int tracks;
        const char* notice;
        const char* summary; // once the side's boundaries are placed
    } cases[] = {
        {1, "Side master saved.", " \u00B7 0 boundaries"},
        {2, "Side master saved. Place 1 internal boundary for the expected tracks.", " \u00B7 1 boundary"},
        {3, "Side master saved. Place 2 internal boundaries for the expected tracks.", " \u00B7 2 boundaries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        CaptureProject project = CaptureWorld::unrecordedProject();
        project.sides.front() = quorvel::testing::sideOf(1, QStringLiteral("A"), c.tracks);
        world.openProject(project);
        settle();
        HardwareButton* record = view->sideHeader()->recordButton();
        ASSERT_TRUE(tabTo(record));
        press(Qt::Key_Space);
        ASSERT_TRUE(runEventsUntil([&] { return world.capture->isRecording(); }, 20s)) << "no take started";
        world.clock->advance(std::chrono::seconds(5));
        settle();
        press(Qt::Key_Space);
        ASSERT_TRUE(world.settleUntilIdle());
        settle();
        ASSERT_TRUE(view->noticeBanner()->isVisible());
        EXPECT_EQ(view->noticeBanner()->messageLabel()->text(), QString::fromUtf8(c.notice));
        const std::int64_t frames = world.capture->selectedSide()->master->frameCount;
        for (int i = 1; i < c.tracks; ++i)
            world.capture->waveformEditor().insertBoundary(frames * i / c.tracks);
        settle();
        const QString summary = view->sideHeader()->masterSummaryLabel()->text();
        EXPECT_TRUE(summary.endsWith(QString::fromUtf8(c.summary))) << summary.toStdString();
        saveWidgetScreenshot(*view, QStringLiteral("capture-keys-take-of-%1-tracks").arg(c.tracks));
    }
}

// Closing a banner with its × from the keyboard leaves the focus with the user: on the control
// that had it before the banner took it (the error's × when Tab went on from there to the
// notice's), or, when that one is gone, on the nearest control beside the banner; the window
// stays where it was scrolled to.
TEST_F(CaptureKeys, ClosingABannerFromTheKeyboardLeavesTheFocusWhereTheUserWas)
{
    FaceplateStyleInstalled style;
    // The smallest window, so that the column scrolls to the banners.
    view->resize(CaptureWorkspaceView::minimumWidth, CaptureWorkspaceView::minimumHeight);
    openSides({recordedSide(QStringLiteral("A"), 3), quorvel::testing::sideOf(1, QStringLiteral("B"), 2)});
    CaptureViewModelTestAccess::setError(*world.capture, QStringLiteral("The review output couldn't be changed."));
    CaptureViewModelTestAccess::setNotice(*world.capture, QStringLiteral("Project opened from local storage."));
    settle();
    QScrollBar* scroll = view->scrollArea()->verticalScrollBar();
    QToolButton* errorClose = view->errorBanner()->closeButton();
    QToolButton* noticeClose = view->noticeBanner()->closeButton();

    // Tab on to the error's × and the notice's, minding where the focus came from.
    QWidget* before = nullptr;
    for (int i = 0; i < 120 && !errorClose->hasFocus(); ++i) {
        before = QApplication::focusWidget();
        press(Qt::Key_Tab);
    }
    ASSERT_TRUE(errorClose->hasFocus());
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(view->errorBanner()->isAncestorOf(before));
    press(Qt::Key_Tab);
    ASSERT_TRUE(noticeClose->hasFocus());
    ASSERT_GT(scroll->value(), 0) << "the window does not scroll: the case shows nothing";

    const struct {
        const char* closed;
        CaptureBanner* banner;
        QWidget* focusAfter;
    } steps[] = {{"notice", view->noticeBanner(), errorClose}, {"error", view->errorBanner(), before}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.closed);
        const int scrolled = scroll->value();
        press(Qt::Key_Space);
        EXPECT_FALSE(step.banner->isVisible()) << "Space did not close it";
        EXPECT_EQ(QApplication::focusWidget(), step.focusAfter) << focusedName();
        // The column is shorter by the banner: the view moves only as far as that takes it.
        EXPECT_EQ(scroll->value(), std::min(scrolled, scroll->maximum()));
        saveWidgetScreenshot(*view, QStringLiteral("capture-keys-%1-closed").arg(QString::fromUtf8(step.closed)));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && view->isAncestorOf(focused)) << "the focus left the window";
        const QRect seen(focused->mapTo(view->scrollArea()->viewport(), QPoint()), focused->size());
        EXPECT_TRUE(view->scrollArea()->viewport()->rect().contains(seen)) << "the focused control is out of sight";
    }
    EXPECT_TRUE(focusSeenOn(*before));
    EXPECT_FALSE(world.capture->error().has_value());
    EXPECT_FALSE(world.capture->notice().has_value());

    // Reached with Shift+Tab from the top, the notice gives the focus back to the top.
    CaptureViewModelTestAccess::setNotice(*world.capture, QStringLiteral("Project opened from local storage."));
    settle();
    QPushButton* newCapture = view->header()->newCaptureButton();
    ASSERT_TRUE(tabTo(newCapture));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(noticeClose->hasFocus()) << focusedName();
    press(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), newCapture) << focusedName();
}

// The trims without a mouse: the transport moves the cursor, the button beside each trim moves the
// trim there, clamped as a dragged handle is.
TEST_F(CaptureKeys, TheTrimsMoveToTheCursorFromTheKeyboard)
{
    CaptureSide a = recordedSide(QStringLiteral("A"), 2);
    a.markers = {{400, 500}};
    openSides({a});
    CaptureWaveformPanel& panel = *view->workArea()->waveformPanel();
    ASSERT_TRUE(panel.showsEditor());

    ASSERT_TRUE(tabTo(panel.nextButton()));
    press(Qt::Key_Space);
    ASSERT_EQ(world.capture->waveformEditor().playhead(), 400);
    ASSERT_TRUE(tabTo(panel.trimStartButton()));
    press(Qt::Key_Space);
    EXPECT_EQ(world.capture->selectedSide()->trimStartFrame, 399) << "before the first track's end";

    // Back to the transport: on to the boundary's start, then the end trim just after it.
    for (int i = 0; i < 40 && !panel.nextButton()->hasFocus(); ++i)
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(panel.nextButton()->hasFocus()) << "Shift+Tab never returns to the transport";
    press(Qt::Key_Space);
    ASSERT_EQ(world.capture->waveformEditor().playhead(), 500);
    ASSERT_TRUE(tabTo(panel.trimEndButton()));
    press(Qt::Key_Space);
    EXPECT_EQ(world.capture->selectedSide()->trimEndFrame, 501);
    EXPECT_EQ(world.capture->selectedSide()->trimStartFrame, 399);
    EXPECT_EQ(world.capture->error(), std::nullopt);
}

TEST_F(CaptureKeys, TheNewCaptureSheetOpensAndReopensOnTheReleaseField)
{
    QTemporaryDir storage;
    world.chooser.answer(storage.path());
    world.capture->chooseLibrary();
    settle();
    for (int round = 0; round < 2; ++round) {
        world.capture->beginNewProject();
        settle();
        auto* sheet = qobject_cast<CaptureMetadataSheet*>(view->sheet(CaptureWorkspaceView::Sheet::newProject));
        ASSERT_TRUE(sheet && sheet->isVisible()) << "round " << round;
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == sheet; }, 20s));
        EXPECT_TRUE(sheet->releaseField()->hasFocus()) << "round " << round << ": focus on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
        // Leave the focus further down, where the last round ended, and close with Escape.
        QLineEdit* artist = sheet->albumField(CaptureMetadataSheet::AlbumField::artist);
        ASSERT_TRUE(tabTo(artist)) << "round " << round;
        press(Qt::Key_Escape);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet->isVisible(); }, 20s)) << "round " << round;
        ASSERT_FALSE(world.capture->showsNewProject());
    }
}

// The sheet's amber Confirm button, reached by Tab once the tick is set with Space, shows the
// faceplate's ring.
TEST_F(CaptureKeys, TheSheetsConfirmButtonShowsItsFocusRing)
{
    FaceplateStyleInstalled style;
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    ASSERT_TRUE(tabTo(sheet->confirmationToggle()));
    press(Qt::Key_Space);
    ASSERT_TRUE(sheet->confirmationToggle()->isChecked());
    QPushButton* confirm = sheet->confirmButton();
    ASSERT_TRUE(confirm->isEnabled());
    const QImage unfocused = confirm->grab().toImage();
    ASSERT_TRUE(tabTo(confirm));
    const QImage focused = confirm->grab().toImage();
    EXPECT_GE(lightenedPixels(unfocused, focused, 80), (confirm->width() + confirm->height()) / 2);
    saveWidgetScreenshot(*sheet, QStringLiteral("capture-sheet-confirm-focus"));
    press(Qt::Key_Escape);
}

// Whole rounds of Tab and Shift+Tab through the window with a side's boundaries open, and through
// the New Capture sheet: the focus is seen at every stop.
TEST_F(CaptureKeys, EveryTabStopShowsTheFocus)
{
    FaceplateStyleInstalled style;
    CaptureSide a = recordedSide(QStringLiteral("A"), 2);
    a.markers = {{400, 500}};
    openSides({a});
    ASSERT_TRUE(view->workArea()->waveformPanel()->showsEditor());
    // Both ways round whatever window is active.
    expectFocusSeenBothWays(QStringLiteral("capture-tab"), 8, {true, true});

    QTemporaryDir storage;
    ASSERT_TRUE(openNewCaptureSheet(storage)) << "the sheet never showed as the active window";
    expectFocusSeenBothWays(QStringLiteral("capture-sheet-tab"), 8, {true, true});
    press(Qt::Key_Escape);

    // The Edit sheet, whose album fields come first.
    ASSERT_TRUE(activate(*view));
    view->editMetadata();
    QDialog* edit = view->sheet(CaptureWorkspaceView::Sheet::metadataEditor);
    ASSERT_TRUE(edit->isVisible() && activeSoon(edit));
    expectFocusSeenBothWays(QStringLiteral("capture-edit-tab"), 8, {true, true});
    press(Qt::Key_Escape);
}

// The window opens with its first control focused and the focus seen; each sheet opens with its
// first control's focus seen and, closed with Escape, gives the focus back, seen, to the control
// that opened it.
TEST_F(CaptureKeys, WindowAndSheetsShowWhereTheFocusIsAndSheetsGiveItBack)
{
    FaceplateStyleInstalled style;
    // Opened again under the style, as the application opens it.
    view->hide();
    ASSERT_TRUE(activate(*view));
    QPushButton* newCapture = view->header()->newCaptureButton();
    EXPECT_EQ(QApplication::focusWidget(), newCapture) << focusedName();
    EXPECT_TRUE(focusSeenOn(*newCapture)) << "Album Capture opens with no focus seen";

    QTemporaryDir storage;
    world.chooser.answer(storage.path());
    world.capture->chooseLibrary();
    CaptureSide a = recordedSide(QStringLiteral("A"), 2);
    a.recordingBackups = std::vector {CaptureRecordingBackup {
        quorvel::testing::masterOf(800, QStringLiteral("Masters/Record 1 - Side A - 00000000.caf")), {}, std::nullopt,
        std::nullopt}};
    openSides({a});

    struct Case {
        const char* sheet;
        std::function<QAbstractButton*()> opener;
        CaptureWorkspaceView::Sheet which;
        std::function<QWidget*(QDialog&)> first;
    };
    const Case cases[] = {
        {"New Capture", [&] { return view->header()->newCaptureButton(); }, CaptureWorkspaceView::Sheet::newProject,
            [](QDialog& d) { return static_cast<QWidget*>(static_cast<CaptureMetadataSheet&>(d).releaseField()); }},
        {"Edit", [&] { return view->albumContent()->editButton(); }, CaptureWorkspaceView::Sheet::metadataEditor,
            [](QDialog& d) {
                return static_cast<QWidget*>(
                    static_cast<CaptureMetadataSheet&>(d).albumField(CaptureMetadataSheet::AlbumField::artist));
            }},
        {"CAF Versions", [&] { return view->sideHeader()->versionsButton(); },
            CaptureWorkspaceView::Sheet::recordingVersions, [](QDialog&) { return nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        QAbstractButton* opener = c.opener();
        ASSERT_TRUE(tabTo(opener));
        press(Qt::Key_Return);
        QDialog* sheet = view->sheet(c.which);
        ASSERT_TRUE(sheet->isVisible()) << "Return did not open it";
        ASSERT_TRUE(activeSoon(sheet));
        QWidget* first = c.first(*sheet);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (first) {
            EXPECT_EQ(focused, first) << focusedName();
        }
        EXPECT_TRUE(sheet->isAncestorOf(focused)) << focusedName();
        EXPECT_TRUE(focusSeenOn(*focused)) << focusedName();
        saveWidgetScreenshot(*sheet, QStringLiteral("capture-sheet-opens-%1").arg(int(c.which)));

        press(Qt::Key_Escape);
        ASSERT_FALSE(sheet->isVisible()) << "the sheet stays";
        // The window manager's part: the window under a closed sheet is active again.
        ASSERT_TRUE(activate(*view));
        EXPECT_EQ(QApplication::focusWidget(), opener) << focusedName();
        EXPECT_TRUE(focusSeenOn(*opener)) << "the focus is not seen after the sheet closed";
    }
}

// A project created in the New Capture sheet leaves the focus on its first side's Record Side, not
// on "+ New Capture", where Space would begin another capture.
TEST_F(CaptureKeys, AProjectCreatedByKeyboardLeavesTheFocusOnRecordSide)
{
    FaceplateStyleInstalled style;
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    for (auto [field, text] : {std::pair {CaptureMetadataSheet::AlbumField::artist, "Nina Simone"},
             std::pair {CaptureMetadataSheet::AlbumField::title, "Pastel Blues"}}) {
        ASSERT_TRUE(tabTo(sheet->albumField(field)));
        QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromUtf8(text));
    }
    ASSERT_TRUE(tabTo(sheet->confirmationToggle()));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo(sheet->confirmButton()));
    press(Qt::Key_Return);
    ASSERT_TRUE(world.capture->document()) << world.capture->error().value_or(QString()).toStdString();
    ASSERT_FALSE(sheet->isVisible()) << "the sheet stays";
    ASSERT_TRUE(activate(*view));
    HardwareButton* record = view->sideHeader()->recordButton();
    EXPECT_EQ(QApplication::focusWidget(), record) << focusedName();
    EXPECT_TRUE(focusSeenOn(*record));
}

// Return in the release field fetches the release, as its button does; in another field it does
// nothing.
TEST_F(CaptureKeys, ReturnInTheReleaseFieldFetches)
{
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    ASSERT_TRUE(sheet->releaseField()->hasFocus());
    // Nothing typed: the fetch refuses at once, under the field, without a request.
    press(Qt::Key_Return);
    EXPECT_TRUE(world.capture->error().has_value()) << "Return in the release field fetched nothing";
    EXPECT_EQ(sheet->errorPlace(), CaptureMetadataSheet::ErrorPlace::lookup);
    world.capture->dismissError();
    ASSERT_TRUE(tabTo(sheet->albumField(CaptureMetadataSheet::AlbumField::artist)));
    press(Qt::Key_Return);
    EXPECT_FALSE(world.capture->error().has_value());
    EXPECT_TRUE(sheet->isVisible());
    press(Qt::Key_Escape);
}

// Return in the release field fetches the release; once the request has answered, found or not,
// the focus is on the field again and seen, not nowhere (where Tab would start at the sheet's top).
TEST_F(CaptureKeysWithDiscogs, AfterReturnHasFetchedTheFocusIsOnTheReleaseField)
{
    FaceplateStyleInstalled style;
    world.answerRelease(123, QStringLiteral("Rumours"));
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    QLineEdit* field = sheet->releaseField();
    const struct {
        const char* typed;
        bool found;
    } cases[] = {{"404", false}, {"123", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(tabTo(field));
        QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromUtf8(c.typed));
        ASSERT_EQ(field->text(), QString::fromUtf8(c.typed));
        press(Qt::Key_Return);
        ASSERT_TRUE(
            runEventsUntil([&] { return !world.capture->releaseLookup().isFetching(); }, std::chrono::seconds(30)));
        settle();
        EXPECT_EQ(sheet->errorLabel()->isVisible(), !c.found);
        if (c.found) {
            EXPECT_EQ(sheet->albumField(CaptureMetadataSheet::AlbumField::title)->text(), QStringLiteral("Rumours"));
        }
        EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
        saveWidgetScreenshot(*sheet, QStringLiteral("capture-keys-release-field-after-return-%1").arg(c.typed));
        EXPECT_TRUE(focusSeenOn(*field));
    }
    press(Qt::Key_Escape);
}

// The user leaves the sheet for another window while a fetch started by Return runs, and the
// request answers while they are away or after they came back: the sheet, active again, has the
// focus in the release field. Qt gave the window's focus, left nowhere by the fetch, to its first
// working control on its return, the checkbox at the bottom or Cancel at the top.
TEST_F(CaptureKeysWithSilentDiscogs, AFetchThatAnswersWhileTheUserIsInAnotherWindowLeavesTheFocusInTheReleaseField)
{
    FaceplateStyleInstalled style;
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    QLineEdit* field = sheet->releaseField();
    ASSERT_TRUE(field->hasFocus());
    // Another window of the desktop, with a control of its own that takes the focus.
    QWidget elsewhere;
    elsewhere.resize(300, 200);
    auto* other = new QLineEdit(&elsewhere);
    other->setFocus();
    const struct {
        const char* name;
        const char* typed;
        bool backBeforeTheAnswer;
    } cases[] = {{"answered while away", "123", false}, {"answered after coming back", "456", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tabTo(field));
        field->selectAll();
        QTest::keyClicks(static_cast<QWidget*>(nullptr), QString::fromUtf8(c.typed));
        press(Qt::Key_Return);
        ASSERT_TRUE(world.capture->releaseLookup().isFetching())
            << (world.capture->error() ? world.capture->error()->toStdString() : "no error");
        ASSERT_TRUE(world.connected()) << "the fetch never reached the server";
        ASSERT_TRUE(activate(elsewhere));
        ASSERT_TRUE(other->hasFocus());
        if (c.backBeforeTheAnswer) {
            ASSERT_TRUE(activate(*sheet));
        }
        world.hangUp();
        ASSERT_TRUE(runEventsUntil([&] { return !world.capture->releaseLookup().isFetching(); }, 30s));
        settle();
        ASSERT_TRUE(sheet->errorLabel()->isVisible()) << "the fetch did not fail";
        ASSERT_TRUE(activate(*sheet));
        settle();
        EXPECT_EQ(QApplication::focusWidget(), field) << focusedName();
        EXPECT_TRUE(focusSeenOn(*field));
    }
    press(Qt::Key_Escape);
}

// Space on "Add expected track" or "Add physical side" adds a row or a card above the button and
// pushes it down: the button keeps the focus and stays wholly in sight in the sheet, so the next
// Space adds another and the user sees where they are.
TEST_F(CaptureKeys, AnAddButtonPushedDownByWhatItAddedStaysInSight)
{
    FaceplateStyleInstalled style;
    view->resize(1200, 700);
    QTemporaryDir storage;
    CaptureMetadataSheet* sheet = openNewCaptureSheet(storage);
    ASSERT_TRUE(sheet) << "the sheet never showed as the active window";
    sheet->resize(880, 640);
    settle();
    CaptureLayoutEditor* editor = sheet->layoutEditor();
    ASSERT_FALSE(editor->sideCards().empty());
    QScrollArea* area = sheet->scrollArea();
    const auto whollyInSight = [&](QWidget* button) {
        const QRect shown(button->mapTo(area->viewport(), QPoint()), button->size());
        return area->viewport()->rect().contains(shown);
    };
    const struct {
        const char* name;
        std::function<QPushButton*()> button;
    } cases[] = {
        {"Add expected track", [&] { return editor->sideCards().front()->addTrackButton(); }},
        {"Add physical side", [&] { return editor->addSideButton(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton* button = c.button();
        ASSERT_TRUE(tabTo(button));
        ASSERT_TRUE(whollyInSight(button)) << "Tab left the button out of sight";
        for (int added = 1; added <= 3; ++added) {
            const int before = button->mapTo(area->widget(), QPoint()).y();
            press(Qt::Key_Space);
            settle();
            ASSERT_GT(button->mapTo(area->widget(), QPoint()).y(), before) << "nothing was added above the button";
            EXPECT_TRUE(button->hasFocus()) << focusedName();
            EXPECT_TRUE(whollyInSight(button)) << "after adding " << added;
        }
        saveWidgetScreenshot(*sheet, QStringLiteral("capture-sheet-add-stays-in-sight"));
    }
    press(Qt::Key_Escape);
}

} // namespace
