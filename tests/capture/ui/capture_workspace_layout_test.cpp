// The album capture window under each desktop font at its minimum, its default size and a large
// one, in the states that add rows: every visible text and button gets at least its minimum size
// and lies inside what its parents show, the side work area keeps 180 points and the waveform 80
// visible points. Messages never make the window taller, and on a laptop screen they can be seen
// and closed. The three sheets are checked alike.

#include "capture/ui/capture_album_panel.h"
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_side_header.h"
#include "capture/ui/capture_tracks_panel.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/waveform/capture_waveform_panel.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture_workspace_fixture.h"
#include "support/active_window.h"
#include "support/focus_walk.h"
#include "support/layout_checks.h"
#include "support/run_events.h"
#include "support/test_fonts.h"
#include "support/widget_screenshot.h"
#include "ui/faceplate/hardware_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

namespace fx = quorvel::testing;

// The window as the application builds it: a menu bar above the view.
template <typename World = CaptureWorld>
struct BasicCaptureMainWindow {
    World world;
    RecordingClipboard clipboard;
    QMainWindow window;
    CaptureWorkspaceView* view = nullptr;

    // Shown on the (offscreen) screen, a window can be made active and take keys.
    explicit BasicCaptureMainWindow(bool onScreen = false)
    {
        window.menuBar()->addMenu(QStringLiteral("&File"));
        view = new CaptureWorkspaceView(*world.capture, *world.monitor, clipboard);
        window.setCentralWidget(view);
        window.setAttribute(Qt::WA_DontShowOnScreen, !onScreen);
        window.show();
        settle();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }

    // Asks for a content size; the window keeps at least its own minimum.
    void resizeContent(QSize size)
    {
        window.resize(size.width(), size.height() + window.menuBar()->sizeHint().height());
        settle();
    }

    CaptureSide recordedSide(const QString& label, int tracks)
    {
        CaptureSide side = fx::sideOf(1, label, tracks);
        const QString path = QStringLiteral("Masters/Side %1.caf").arg(label);
        world.writeMaster(path, 48000);
        // A real project has its cache folder; without it every drawing would show the write's error.
        QDir(world.projectFolder()).mkpath(QStringLiteral("Waveforms"));
        side.master = fx::masterOf(48000, path);
        side.markers = {CaptureBoundary {12000, 15000}, CaptureBoundary {30000, 30000}};
        return side;
    }

    // Side A recorded again after its first take: the earlier CAF is kept, the new take was cut off.
    CaptureSide sideWithEarlierCAF(int tracks)
    {
        CaptureSide a = recordedSide(QStringLiteral("A"), tracks);
        CaptureMaster first = a.master.value();
        first.path = QStringLiteral("Masters/Side A original.caf");
        a.recordingBackups = std::vector {CaptureRecordingBackup {first, {}, std::nullopt, std::nullopt}};
        a.master->isComplete = false;
        return a;
    }

    void open(std::vector<CaptureSide> sides, int selected)
    {
        CaptureProject project = CaptureWorld::unrecordedProject();
        project.title = QStringLiteral("A Long Album Title That Needs Its Room In The Window");
        project.sides = std::move(sides);
        CaptureViewModelTestAccess::setDocument(*world.capture, CaptureDocument {project, world.projectFolder()});
        world.capture->setSelectedSideID(
            selected >= 0 ? std::optional(project.sides[std::size_t(selected)].id) : std::nullopt);
        settle();
    }
};

using CaptureMainWindow = BasicCaptureMainWindow<>;

// ElidedLabel draws its own text: it counts as a text as labels and buttons do.
QStringList clippedParts(QWidget& root)
{
    return clippedChildren(root, [](const QWidget* w) -> std::optional<QString> {
        if (auto* line = qobject_cast<const ElidedLabel*>(w))
            return line->text();
        return std::nullopt;
    });
}

using CaptureWorkspaceLayout = DesktopFontTest;

TEST_P(CaptureWorkspaceLayout, NothingIsClippedFromTheMinimumSizeUp)
{
    struct State {
        const char* name;
        std::function<void(CaptureMainWindow&)> arrange;
    } states[] = {
        {"no project", [](CaptureMainWindow&) {}},
        {"no side selected",
            [](CaptureMainWindow& f) { f.open({f.recordedSide(QStringLiteral("A"), 3)}, -1); }},
        {"side selected, first track titled at length",
            [](CaptureMainWindow& f) {
                CaptureSide a = f.recordedSide(QStringLiteral("A"), 3);
                a.tracks[0].title = QStringLiteral("Variations On A Theme That Was Already Long Before It Was Varied");
                a.tracks[0].artist = QStringLiteral("The Ensemble");
                f.open({a, fx::sideOf(1, QStringLiteral("B"), 9)}, 0);
            }},
        {"boundary selected",
            [](CaptureMainWindow& f) {
                f.open({f.recordedSide(QStringLiteral("A"), 3), fx::sideOf(1, QStringLiteral("B"), 2)}, 0);
                f.world.capture->waveformEditor().setSelectedMarker(0);
            }},
        {"backup row and interrupted take",
            [](CaptureMainWindow& f) {
                f.open({f.sideWithEarlierCAF(3)}, 0);
                f.world.capture->waveformEditor().setSelectedMarker(0);
            }},
        {"error and notice banners",
            [](CaptureMainWindow& f) {
                f.open({f.recordedSide(QStringLiteral("A"), 3)}, 0);
                CaptureViewModelTestAccess::setError(*f.world.capture,
                    QStringLiteral("The export folder could not be created: the disk is full. "
                                   "Free some space and export again."));
                CaptureViewModelTestAccess::setNotice(
                    *f.world.capture, QStringLiteral("Record 1 · Side A now expects 4 tracks."));
            }},
    };
    const struct {
        const char* name;
        QSize content;
    } sizes[] = {{"minimum", {1000, 620}}, {"default", {1200, 800}}, {"large", {1600, 1000}}};

    for (const auto& state : states) {
        CaptureMainWindow f;
        state.arrange(f);
        CaptureWorkspaceView& view = *f.view;
        for (const auto& size : sizes) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(state.name, size.name).toStdString());
            f.resizeContent(size.content);
            EXPECT_GE(view.width(), 1000);
            EXPECT_GE(view.height(), 620);
            // The window is never made smaller than 1000 × 620, and its column never smaller than
            // what the column needs: below that it scrolls.
            const QSize least = view.minimumSizeHint();
            EXPECT_GE(least.height(), 620);
            EXPECT_GE(f.window.minimumSize().height(), least.height() + f.window.menuBar()->minimumSizeHint().height());
            EXPECT_GE(f.window.minimumSize().width(), least.width());
            const QWidget* scrolled = view.scrollArea()->widget();
            EXPECT_GE(scrolled->height(), view.contentMinimumSize().height());
            EXPECT_GE(scrolled->width(), view.contentMinimumSize().width());
            const QStringList faults = clippedParts(view);
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            saveWidgetScreenshot(f.window,
                QStringLiteral("capture-layout-%1-%2-%3")
                    .arg(fontName(), QString::fromLatin1(size.name), QString::fromLatin1(state.name).replace(' ', '-')));

            if (!f.world.capture->selectedSide())
                continue;
            CaptureSideWorkArea& area = *view.workArea();
            EXPECT_GE(area.height(), CaptureSideWorkArea::minimumHeight);
            // The tracks list has room for a track row, and the panel holding it is not squeezed.
            QScrollArea* list = area.tracks()->trackList();
            ASSERT_FALSE(area.tracks()->rows().empty());
            QWidget* first = area.tracks()->rows().front();
            EXPECT_GE(list->viewport()->height(),
                first->hasHeightForWidth() ? first->heightForWidth(first->width()) : first->sizeHint().height());
            EXPECT_GE(area.tracksPanel()->height(), area.tracksPanel()->minimumSizeHint().height());
            // The waveform shows at least 80 points before the column is scrolled.
            CaptureWaveformPanel* panel = area.waveformPanel();
            ASSERT_NE(panel, nullptr);
            QScrollArea* column = area.waveformColumn();
            column->verticalScrollBar()->setValue(0);
            const QRect wave(panel->waveformView()->mapTo(column->viewport(), QPoint(0, 0)),
                panel->waveformView()->size());
            const QRect seen = wave.intersected(column->viewport()->rect());
            EXPECT_GE(panel->waveformView()->height(), 80);
            EXPECT_EQ(seen.height(), wave.height()) << "the waveform is cut by its column";
            EXPECT_EQ(seen.width(), wave.width());
        }
    }
}

// A 1366 × 768 laptop screen less a 32-point panel, and a window manager's title bar.
constexpr QSize kLaptopArea(1366, 736);
constexpr int kTitleBar = 37;

// Where a user would click on `widget`'s middle hits `widget` itself: it is inside the window's
// visible part and nothing lies over it.
bool clickableInWindow(QWidget& window, QWidget* widget)
{
    const QPoint middle = widget->mapTo(&window, widget->rect().center());
    return window.rect().contains(middle) && window.childAt(middle) == widget;
}

TEST_P(CaptureWorkspaceLayout, MessagesNeverMakeTheWindowTallerAndShowOnALaptopScreen)
{
    const QString error = QStringLiteral("No file manager could be opened. Copy this location to open it yourself: "
                                         "/home/someone/Music/Quorvel/A Long Album Title/Exports");
    const QString notice = QStringLiteral("Exported 4 tagged FLAC tracks with native resolution to "
                                          "/home/someone/Music/Quorvel/A Long Album Title/Exports/A Long Album "
                                          "Title. No file manager could show it.");
    struct State {
        const char* name;
        std::function<void(CaptureMainWindow&)> arrange;
    } states[] = {
        {"no project", [](CaptureMainWindow&) {}},
        {"side selected",
            [](CaptureMainWindow& f) {
                f.open({f.recordedSide(QStringLiteral("A"), 3), fx::sideOf(1, QStringLiteral("B"), 9)}, 0);
            }},
        {"earlier CAF row",
            [](CaptureMainWindow& f) {
                f.open({f.sideWithEarlierCAF(6)}, 0);
            }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        CaptureMainWindow f;
        state.arrange(f);
        const int menuBar = f.window.menuBar()->sizeHint().height();
        const QSize quiet = f.window.minimumSize();

        // Maximised on the laptop: the window's inside is the area less the title bar.
        f.window.resize(kLaptopArea.width(), kLaptopArea.height() - kTitleBar);
        f.settle();
        ASSERT_EQ(f.window.height(), kLaptopArea.height() - kTitleBar) << "the window asks for more than the screen";
        EXPECT_EQ(quiet.height(), CaptureWorkspaceView::minimumHeight + menuBar);

        CaptureWorkspaceView& view = *f.view;
        CaptureViewModelTestAccess::setError(*f.world.capture, error);
        f.settle();
        EXPECT_TRUE(clickableInWindow(f.window, view.errorBanner()->closeButton())) << "the error banner is out of sight";
        CaptureViewModelTestAccess::setNotice(*f.world.capture, notice);
        f.settle();
        // Both messages show at once, and neither made the window's minimum grow.
        EXPECT_TRUE(clickableInWindow(f.window, view.noticeBanner()->closeButton())) << "the notice is out of sight";
        EXPECT_TRUE(clickableInWindow(f.window, view.errorBanner()->closeButton())) << "the error banner is out of sight";
        EXPECT_EQ(f.window.minimumSize(), quiet);
        saveWidgetScreenshot(f.window,
            QStringLiteral("capture-laptop-%1-%2").arg(fontName(), QString::fromLatin1(state.name).replace(' ', '-')));

        // Each closes where it shows.
        QWidget* close = view.noticeBanner()->closeButton();
        QTest::mouseClick(f.window.childAt(close->mapTo(&f.window, close->rect().center())), Qt::LeftButton);
        EXPECT_FALSE(f.world.capture->notice().has_value());
        f.settle();
        close = view.errorBanner()->closeButton();
        ASSERT_TRUE(clickableInWindow(f.window, close));
        QTest::mouseClick(f.window.childAt(close->mapTo(&f.window, close->rect().center())), Qt::LeftButton);
        EXPECT_FALSE(f.world.capture->error().has_value());
    }
}

// The window's three sheets as they open over a project: nothing in them is clipped.
TEST_P(CaptureWorkspaceLayout, NothingIsClippedInTheSheets)
{
    CaptureMainWindow f;
    CaptureSide a = f.sideWithEarlierCAF(6);
    a.tracks[0].title = QStringLiteral("Variations On A Theme That Was Already Long Before It Was Varied");
    f.open({a, fx::sideOf(1, QStringLiteral("B"), 4)}, 0);
    f.resizeContent({1200, 800});

    const struct {
        const char* name;
        CaptureWorkspaceView::Sheet sheet;
        std::function<void(CaptureViewModel&, bool)> show;
    } sheets[] = {
        {"new-project", CaptureWorkspaceView::Sheet::newProject,
            [](CaptureViewModel& m, bool on) { on ? m.beginNewProject() : m.setShowsNewProject(false); }},
        {"metadata-editor", CaptureWorkspaceView::Sheet::metadataEditor,
            [&f](CaptureViewModel& m, bool on) { on ? f.view->editMetadata() : m.setShowsMetadataEditor(false); }},
        {"caf-versions", CaptureWorkspaceView::Sheet::recordingVersions,
            [](CaptureViewModel& m, bool on) { m.sideMasterChanges().setShowsRecordingVersions(on); }},
    };
    for (const auto& s : sheets) {
        SCOPED_TRACE(s.name);
        s.show(*f.world.capture, true);
        f.settle();
        QDialog* sheet = f.view->sheet(s.sheet);
        ASSERT_TRUE(sheet->isVisible());
        sheet->setAttribute(Qt::WA_DontShowOnScreen);
        f.settle();
        const QStringList faults = clippedParts(*sheet);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
        saveWidgetScreenshot(*sheet, QStringLiteral("capture-sheet-%1-%2").arg(fontName(), QString::fromLatin1(s.name)));
        s.show(*f.world.capture, false);
        f.settle();
    }
}

// Tab on the laptop screen: the scrolling column is no stop of its own, and each control Tab
// reaches below the fold is scrolled into sight.
TEST_P(CaptureWorkspaceLayout, TabBringsEveryControlIntoSightOnALaptopScreen)
{
    CaptureMainWindow f(true);
    f.open({f.sideWithEarlierCAF(6), fx::sideOf(1, QStringLiteral("B"), 4)}, 0);
    CaptureViewModelTestAccess::setNotice(*f.world.capture, QStringLiteral("Record 1 · Side A now expects 6 tracks."));
    f.window.resize(kLaptopArea.width(), kLaptopArea.height() - kTitleBar);
    f.settle();
    f.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.window, 5000));
    QScrollArea* scroll = f.view->scrollArea();
    f.window.setFocus();
    QTest::keyClick(&f.window, Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    int below = 0;
    QWidget* focused = first;
    for (int presses = 0; presses < 200; ++presses) {
        EXPECT_NE(focused, scroll);
        if (focused->isAncestorOf(scroll) || !scroll->widget()->isAncestorOf(focused))
            break;
        const QRect seen(focused->mapTo(scroll->viewport(), QPoint(0, 0)), focused->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(seen))
            << focused->metaObject()->className() << " is focused but not wholly in sight";
        if (scroll->verticalScrollBar()->value() > 0)
            ++below;
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
        if (!focused || focused == first)
            break;
    }
    EXPECT_GT(below, 0) << "no control lay below the fold: the case shows nothing";
}

// Keys pressed as a user presses them, each followed by the window settling, and pictures of
// where the focus shows, named after the state they show.
struct KeysAndShots {
    std::function<void()> settle;
    QString prefix;

    void press(Qt::Key key) const
    {
        QTest::keyClick(static_cast<QWidget*>(nullptr), key);
        settle();
    }
    bool tabTo(const QWidget* target) const
    {
        for (int i = 0; i < 150 && !target->hasFocus(); ++i)
            press(Qt::Key_Tab);
        return target->hasFocus();
    }
    void shot(QWidget& window, QWidget& focused, const char* state) const
    {
        EXPECT_EQ(QApplication::focusWidget(), &focused) << state;
        saveWidgetScreenshot(window, prefix + QString::fromLatin1(state));
        EXPECT_TRUE(focusSeenOn(focused)) << state;
    }
};

// Where the keyboard focus shows, as a user sees it: the window just opened, the amber New Capture
// button, a track row's flat seek button, the amber Save Metadata, the button that opened a sheet
// after the sheet closed, and the token link; at the minimum, default and a large size.
TEST_P(CaptureWorkspaceLayout, TheFocusShowsWhereverTheKeyboardPutsIt)
{
    FaceplateStyleInstalled style;
    const struct {
        const char* name;
        QSize content;
    } sizes[] = {{"minimum", {1000, 620}}, {"default", {1200, 800}}, {"large", {1600, 1000}}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        CaptureMainWindow f(true);
        f.resizeContent(size.content);
        ASSERT_TRUE(activate(f.window));
        const QString prefix = QStringLiteral("capture-focus-%1-%2-").arg(fontName(), QString::fromLatin1(size.name));
        const KeysAndShots keys{[&] { f.settle(); }, prefix};
        const auto press = [&](Qt::Key key) { keys.press(key); };
        const auto tabTo = [&](const QWidget* target) { return keys.tabTo(target); };
        const auto shot = [&](QWidget& window, QWidget& focused, const char* state) { keys.shot(window, focused, state); };
        QPushButton* newCapture = f.view->header()->newCaptureButton();
        ASSERT_EQ(QApplication::focusWidget(), newCapture);
        shot(f.window, *newCapture, "opened");
        QPushButton* amber = f.view->emptyState()->newCaptureButton();
        ASSERT_TRUE(tabTo(amber));
        shot(f.window, *amber, "amber-new-capture");

        f.open({f.recordedSide(QStringLiteral("A"), 3)}, 0);
        QPushButton* seek = f.view->workArea()->tracks()->rows().front()->startButton();
        ASSERT_TRUE(tabTo(seek));
        shot(f.window, *seek, "seek-button");

        QPushButton* edit = f.view->albumContent()->editButton();
        ASSERT_TRUE(tabTo(edit));
        press(Qt::Key_Return);
        auto* sheet = qobject_cast<CaptureMetadataSheet*>(f.view->sheet(CaptureWorkspaceView::Sheet::metadataEditor));
        ASSERT_TRUE(sheet->isVisible());
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(20)));
        ASSERT_TRUE(tabTo(sheet->saveButton()));
        shot(*sheet, *sheet->saveButton(), "amber-save-metadata");
        press(Qt::Key_Escape);
        ASSERT_TRUE(activate(f.window));
        ASSERT_EQ(QApplication::focusWidget(), edit);
        shot(f.window, *edit, "after-the-sheet");

        f.world.chooser.answer(QDir::tempPath());
        f.world.capture->chooseLibrary();
        f.world.capture->beginNewProject();
        auto* created = qobject_cast<CaptureMetadataSheet*>(f.view->sheet(CaptureWorkspaceView::Sheet::newProject));
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == created; }, std::chrono::seconds(20)));
        ASSERT_TRUE(tabTo(created->tokenLink()));
        shot(*created, *created->tokenLink(), "token-link");
        press(Qt::Key_Escape);
    }
}

// Where the focus stays after what the keyboard started has ended, as a user sees it: a take
// stopped with Space (on the key in the record key's place, beside the take's notice), a notice
// closed with its × (back where the user was, the window where it was), and the release fetched by
// Return in New Capture (on the release field); at the minimum, default and a large size.
TEST_P(CaptureWorkspaceLayout, TheFocusStaysWithTheUserAfterWhatTheKeysStarted)
{
    FaceplateStyleInstalled style;
    const struct {
        const char* name;
        QSize content;
    } sizes[] = {{"minimum", {1000, 620}}, {"default", {1200, 800}}, {"large", {1600, 1000}}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        BasicCaptureMainWindow<DiscogsCaptureWorld> f(true);
        f.world.answerRelease(123, QStringLiteral("Rumours"));
        f.resizeContent(size.content);
        ASSERT_TRUE(activate(f.window));
        const QString prefix = QStringLiteral("capture-stays-%1-%2-").arg(fontName(), QString::fromLatin1(size.name));
        const KeysAndShots keys{[&] { f.settle(); }, prefix};
        const auto press = [&](Qt::Key key) { keys.press(key); };
        const auto tabTo = [&](const QWidget* target) { return keys.tabTo(target); };
        const auto shot = [&](QWidget& window, QWidget& focused, const char* state) { keys.shot(window, focused, state); };

        // A take of a side of one track, started and stopped with Space.
        CaptureProject project = CaptureWorld::unrecordedProject();
        project.sides.front() = fx::sideOf(1, QStringLiteral("A"), 1);
        f.world.openProject(project);
        f.settle();
        ASSERT_TRUE(tabTo(f.view->sideHeader()->recordButton()));
        press(Qt::Key_Space);
        ASSERT_TRUE(runEventsUntil([&] { return f.world.capture->isRecording(); }, std::chrono::seconds(20)));
        f.world.clock->advance(std::chrono::seconds(5));
        press(Qt::Key_Space);
        ASSERT_TRUE(f.world.settleUntilIdle());
        f.settle();
        EXPECT_EQ(f.view->noticeBanner()->messageLabel()->text(), QStringLiteral("Side master saved."));
        shot(f.window, *f.view->sideHeader()->replaceButton(), "take-stopped");

        // On to the notice's ×, and closed with Space.
        QToolButton* close = f.view->noticeBanner()->closeButton();
        QWidget* before = nullptr;
        for (int i = 0; i < 150 && !close->hasFocus(); ++i) {
            before = QApplication::focusWidget();
            press(Qt::Key_Tab);
        }
        ASSERT_TRUE(close->hasFocus());
        ASSERT_NE(before, nullptr);
        const int scrolled = f.view->scrollArea()->verticalScrollBar()->value();
        press(Qt::Key_Space);
        ASSERT_FALSE(f.view->noticeBanner()->isVisible());
        EXPECT_EQ(f.view->scrollArea()->verticalScrollBar()->value(),
            std::min(scrolled, f.view->scrollArea()->verticalScrollBar()->maximum()));
        shot(f.window, *before, "notice-closed");

        // New Capture by keyboard, the release fetched with Return.
        f.world.chooser.answer(QDir::tempPath());
        f.world.capture->chooseLibrary();
        ASSERT_TRUE(tabTo(f.view->header()->newCaptureButton()));
        press(Qt::Key_Space);
        auto* sheet = qobject_cast<CaptureMetadataSheet*>(f.view->sheet(CaptureWorkspaceView::Sheet::newProject));
        ASSERT_TRUE(runEventsUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(20)));
        ASSERT_TRUE(sheet->releaseField()->hasFocus());
        QTest::keyClicks(static_cast<QWidget*>(nullptr), QStringLiteral("123"));
        press(Qt::Key_Return);
        ASSERT_TRUE(
            runEventsUntil([&] { return !f.world.capture->releaseLookup().isFetching(); }, std::chrono::seconds(30)));
        f.settle();
        EXPECT_EQ(sheet->albumField(CaptureMetadataSheet::AlbumField::title)->text(), QStringLiteral("Rumours"));
        shot(*sheet, *sheet->releaseField(), "release-fetched");
        press(Qt::Key_Escape);
    }
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CaptureWorkspaceLayout);

} // namespace
