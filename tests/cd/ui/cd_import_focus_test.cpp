// Keyboard focus shows on every control of the CD window that the faceplate widgets do not draw:
// reached by Tab, the control becomes visibly lighter along at least half its outline.

#include "cd/ui/cd_import_window_view.h"

#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_drive_panel.h"
#include "cd/ui/cd_import_drive_setup.h"
#include "cd/ui/cd_import_status_footer.h"
#include "cd/ui/cd_import_style.h"
#include "cd/ui/cd_import_track_list.h"
#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_window_model.h"
#include "platform/desktop_services.h"
#include "platform/settings_store.h"
#include "support/active_window.h"
#include "support/cd_import_model_test_access.h"
#include "support/faceplate_style_installed.h"
#include "support/image_fixtures.h"
#include "support/focus_walk.h"
#include "support/link_keys.h"
#include "support/run_events.h"
#include "support/scripted_file_chooser.h"
#include "support/thread_gate.h"
#include "support/test_fonts.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {
namespace {

using Access = CDImportModelTestAccess;

// A drive with a two-track disc read, its tracks titled and picked.
std::unique_ptr<CDImportModel> readDiscModel(MemorySettingsStore& settings,
                                             const std::function<void(CDImportOperations&)>& adjust = {})
{
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings, adjust);
    test::insertConfirmedDisc(*model);
    EXPECT_TRUE(test::runEventsUntil([&] { return !model->isLookingUpDrive(); }));
    CDAlbumMetadata metadata = model->metadata();
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}};
    model->setMetadata(metadata);
    model->selectAllTracks();
    return model;
}

// The same disc in a drive that has not been set up yet (a first run).
std::unique_ptr<CDImportModel> driveNotSetUpModel(MemorySettingsStore& settings)
{
    std::unique_ptr<CDImportModel> model = readDiscModel(settings);
    Access::refreshDriveSetup(*model);
    EXPECT_TRUE(test::runEventsUntil([&] { return !model->isLookingUpDrive(); }));
    return model;
}

// The window, active, over a read disc, in the style the application installs.
class CDImportFocusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(1200, 775);
        ASSERT_TRUE(test::activate(view)) << "the window never became active";
    }

    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = readDiscModel(settings);
    CDImportWindowView view{*model, {.leavesDiscWatcherAlone = true}};
};

TEST_F(CDImportFocusTest, EveryControlShowsKeyboardFocus)
{
    ASSERT_GE(view.trackList()->rowCount(), 1);

    struct Case {
        const char* name;
        QWidget* control;
    };
    CDImportAlbumPanel& album = *view.albumDetails();
    const Case inWindow[] = {
        {"track check box", view.trackList()->row(0)->include()},
        {"drive picker", view.drivePanel()->picker()},
        {"text field", album.artist()},
        {"disc number", album.discNumber()},
    };
    // The control as it shows in its window, with what lies behind it.
    const auto picture = [](QWidget& control) {
        QApplication::processEvents();
        return control.window()->grab(QRect(control.mapTo(control.window(), QPoint()), control.size())).toImage();
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        // Tab from the control before it: a style draws focus only when it came from the keyboard.
        test::tabNeighbour(c.control, test::TabDirection::backward)->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        const QImage unfocused = picture(*c.control);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(c.control->hasFocus()) << "Tab does not reach it";
        const QImage focused = picture(*c.control);
        const int outline = c.control->width() + c.control->height();
        EXPECT_GE(test::lightenedPixels(unfocused, focused), outline / 2) << "no visible focus ring";
        if (const QString folder = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR"); !folder.isEmpty())
            focused.save(QStringLiteral("%1/cd-focus-%2.png").arg(folder, QString::fromLatin1(c.name).replace(' ', '-')));
    };
    for (const Case& c : inWindow)
        check(c);

    // The drive settings popover's own controls.
    model->setShowingDriveSettings(true);
    QWidget& popover = *view.driveSettingsPopover();
    ASSERT_TRUE(test::runEventsUntil([&] { return popover.isVisible(); }));
    CDImportVerificationSettings& verification = *view.verificationSettings();
    const Case inPopover[] = {
        {"unverified check box", verification.allowUnverified()},
        {"advanced", verification.advanced()},
    };
    for (const Case& c : inPopover)
        check(c);
    model->setShowingDriveSettings(false);
}

// The window opens with the focus on its first control, the drive picker, and shows it there: the
// focus Qt hands out at opening is otherwise drawn as a click's, unseen.
TEST_F(CDImportFocusTest, TheWindowOpensWithItsFirstControlVisiblyFocused)
{
    view.hide();
    ASSERT_TRUE(test::activate(view));
    QComboBox* picker = view.drivePanel()->picker();
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), picker);
    EXPECT_TRUE(test::focusSeenOn(*picker)) << "the CD window opens with no focus seen";
}

// The drive settings popover, opened from its button by the keyboard, shows the focus on its first
// control at once; Tab and Shift+Tab then go round its controls as they read, the focus seen at
// every stop. The drive is not set up yet, so the setup's buttons come first.
using CDImportPopoverFocus = test::DesktopFontTest;

TEST_P(CDImportPopoverFocus, TheDriveSettingsOpenOnTheirFirstControlSeenAndTabReadsOn)
{
    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = driveNotSetUpModel(settings);
    ASSERT_TRUE(model->needsDriveSetup());
    CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
    view.resize(1200, 775);
    ASSERT_TRUE(test::activate(view));

    QWidget* button = view.drivePanel()->settingsButton();
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    QWidget& popover = *view.driveSettingsPopover();
    ASSERT_TRUE(test::runEventsUntil([&] { return popover.isVisible(); }));
    QApplication::processEvents();

    // The first control as the popover reads, top to bottom.
    CDImportDriveSetupPanel& setup = *view.verificationSettings()->setupPanel();
    QWidget* first = nullptr;
    for (QWidget* control : {static_cast<QWidget*>(setup.restart()), static_cast<QWidget*>(setup.checkDisc()),
                             static_cast<QWidget*>(setup.ejectForNextCheck()), static_cast<QWidget*>(setup.checkDatabase()),
                             static_cast<QWidget*>(view.verificationSettings()->advanced())})
        if (!first && control->isVisible() && control->isEnabled())
            first = control;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), first) << test::describe(QApplication::focusWidget()).toStdString();
    test::saveWidgetScreenshot(popover, QStringLiteral("cd-drive-settings-opening-focus-%1").arg(fontName()));
    test::expectFocusSeenBothWays(QStringLiteral("cd-drive-settings-tab-%1").arg(fontName()), 3,
                                  {.inView = true, .readingOrder = true});
    model->setShowingDriveSettings(false);
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDImportPopoverFocus);

// After an import whose folder no file manager could show, the summary gives the location to copy.
// Reached by Shift+Tab from the action bar, the summary shows the faceplate's ring, and it shows and
// scrolls whole lines of its text: the location, its last line, wholly readable, no line cut at
// either edge, before or after the wheel scrolls it.
class CDImportSummaryFocus : public test::DesktopFontTest {};

TEST_P(CDImportSummaryFocus, TheLocationToCopyIsRingedAndShowsWholeLines)
{
    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    RecordingDesktopServices desktop;
    desktop.setShowsFiles(false);
    std::unique_ptr<CDImportModel> model =
        readDiscModel(settings, [&desktop](CDImportOperations& operations) { operations.desktop = &desktop; });
    CDExtractionResult result;
    result.directory =
        QStringLiteral("/home/someone/Music/Quorvel/The Quiet Room - Northern Lines, Collected And Remastered - 1f2e3d4c");
    Access::setResult(*model, result);
    Access::setStatus(*model, QStringLiteral("AccurateRip verified all 2 tracks. FLAC decode checks passed.\nThe last 6 "
                                             "frames of track 2 lie past the audio the drive can read and were "
                                             "zero-filled.\nCD ejected."));
    model->revealResult();
    ASSERT_TRUE(model->status().endsWith(revealFailedText(result.directory)));

    for (const QSize size : {QSize(CDImportWindowView::minimumWidth, CDImportWindowView::minimumHeight),
                             QSize(1200, 800 - 25), QSize(1600, 1000)}) {
        SCOPED_TRACE(QStringLiteral("%1 × %2").arg(size.width()).arg(size.height()).toStdString());
        CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
        view.resize(size);
        ASSERT_TRUE(test::activate(view));
        CDImportStatusRow& row = *view.statusRow();
        QLabel* summary = row.statusText();
        QScrollArea* area = row.summaryScroll();
        ASSERT_FALSE(area->isHidden());

        CDImportButton* copy = view.actionBar()->copyReport();
        copy->setFocus(Qt::TabFocusReason);
        QTest::keyClick(copy, Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), summary)
            << "Shift+Tab from Copy Report reaches " << test::describe(QApplication::focusWidget()).toStdString();
        QApplication::processEvents();
        test::saveWidgetScreenshot(view, QStringLiteral("cd-summary-location-%1-%2x%3")
                                             .arg(fontName()).arg(size.width()).arg(size.height()));

        // The pitch the text's lines are laid out on, measured on a label like it.
        QLabel probe;
        probe.setFont(summary->font());
        probe.setWordWrap(true);
        probe.setTextInteractionFlags(summary->textInteractionFlags());
        probe.setText(QStringLiteral("A\nB\nC\nD"));
        const int pitch = probe.heightForWidth(2000) / 4;
        QScrollBar* bar = area->verticalScrollBar();
        const auto wholeLines = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(area->viewport()->height() % pitch, 0) << "height " << area->viewport()->height() << ", pitch " << pitch;
            EXPECT_EQ(bar->value() % pitch, 0) << "scrolled " << bar->value() << ", pitch " << pitch;
            EXPECT_EQ(summary->height() % pitch, 0) << "text " << summary->height() << ", pitch " << pitch;
        };
        ASSERT_GT(bar->maximum(), 0) << "the summary does not scroll: nothing to check";
        EXPECT_EQ(bar->value(), bar->maximum()) << "the location, at the end, is not in view";
        wholeLines("opened");
        EXPECT_EQ(bar->singleStep(), pitch);
        for (const int notch : {120, -120, -120}) {
            QWheelEvent wheel(QPointF(10, 10), area->viewport()->mapToGlobal(QPointF(10, 10)), {}, {0, notch},
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area->viewport(), &wheel);
            wholeLines(notch > 0 ? "wheel up" : "wheel down");
        }
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_TRUE(test::focusSeenOn(*summary)) << "the summary shows no focus";

        // The keys that move the caret take the text along, a whole line at a time: Up to the first
        // line brings it into view, Down and Ctrl+End go back to the location.
        for (int line = 0; line < 6; ++line) {
            QTest::keyClick(summary, Qt::Key_Up);
            wholeLines("Up");
        }
        EXPECT_EQ(bar->value(), 0) << "the first line stays out of view";
        QTest::keyClick(summary, Qt::Key_Down);
        wholeLines("Down");
        QTest::keyClick(summary, Qt::Key_End, Qt::ControlModifier);
        wholeLines("Ctrl+End");
        EXPECT_EQ(bar->value(), bar->maximum()) << "the location is not in view again";
        QTest::keyClick(summary, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(bar->value(), 0);
        wholeLines("Ctrl+Home");
    }
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDImportSummaryFocus);

// A whole round of Tab, then of Shift+Tab, through the window with a disc ready: the focus shows at
// every stop and Shift+Tab visits the same stops in reverse.
TEST_F(CDImportFocusTest, TabAndShiftTabShowTheFocusAtEveryStop)
{

    const std::vector<test::FocusStop> forward = test::walkFocus(Qt::Key_Tab);
    ASSERT_GE(forward.size(), 8u) << "Tab stops early";
    test::saveFocusStops(forward, QStringLiteral("cd-tab"));
    test::saveWidgetScreenshot(view, QStringLiteral("cd-tab-window"));
    EXPECT_EQ(test::unseenStops(forward), "");

    std::vector<test::FocusStop> backward = test::walkFocus(Qt::Key_Backtab);
    ASSERT_EQ(backward.size(), forward.size()) << "Shift+Tab reaches a different set of stops";
    EXPECT_EQ(test::unseenStops(backward), "");
    // Both rounds end where they began; line the backward round up with the forward one.
    std::vector<QWidget*> forwardOrder, backwardOrder;
    for (const test::FocusStop& stop : forward)
        forwardOrder.push_back(stop.widget);
    for (auto it = backward.rbegin(); it != backward.rend(); ++it)
        backwardOrder.push_back(it->widget);
    const auto start = std::find(backwardOrder.begin(), backwardOrder.end(), forwardOrder.front());
    ASSERT_NE(start, backwardOrder.end());
    std::rotate(backwardOrder.begin(), start, backwardOrder.end());
    EXPECT_EQ(backwardOrder, forwardOrder) << "Shift+Tab does not retrace Tab";
}

// The window is open before the disc is read, as it is when the user opens it and then inserts
// the CD: the track rows are made after the rest of the window. Tab and Shift+Tab still go as the
// window reads, the rows before the action bar under them.
TEST(CDImportTabOrder, RowsMadeAfterTheWindowOpensAreReachedWhereTheyShow)
{
    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings);
    CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
    view.resize(1200, 775);
    ASSERT_TRUE(test::activate(view));
    test::insertConfirmedDisc(*model);
    ASSERT_TRUE(test::runEventsUntil([&] { return !model->isLookingUpDrive(); }));
    CDAlbumMetadata metadata = model->metadata();
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}};
    model->setMetadata(metadata);
    model->selectAllTracks();
    QApplication::processEvents();
    ASSERT_EQ(view.trackList()->rowCount(), 2);
    view.drivePanel()->picker()->setFocus(Qt::TabFocusReason);
    test::expectFocusSeenBothWays(QStringLiteral("cd-tab-rows-late"), 8, {.readingOrder = true});
}

// Where the stop or the label naming it lies outside what a scroll area around it shows, as
// "name (what is hidden)"; empty when all of it is in sight.
QString hiddenPart(QWidget* stop)
{
    std::vector<QWidget*> parts{stop};
    for (QLabel* label : stop->window()->findChildren<QLabel*>())
        if (label->buddy() == stop && label->isVisible())
            parts.push_back(label);
    for (QWidget* part : parts) {
        for (QWidget* above = part->parentWidget(); above; above = above->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(above);
            if (!area || !area->widget() || !area->widget()->isAncestorOf(part))
                continue;
            const QRect shown(part->mapTo(area->viewport(), QPoint()), part->size());
            if (!area->viewport()->rect().contains(shown))
                return QStringLiteral("%1 (%2)").arg(test::describe(stop), part == stop ? QStringLiteral("itself")
                                                                                        : QStringLiteral("its label"));
        }
    }
    return {};
}

// First run on a laptop: the drive not set up, so its setup panel lengthens the album column past
// what the window shows. Walking the whole window with Tab and with Shift+Tab, every stop comes
// into sight with its label, whichever way the focus entered its column.
using CDImportFocusInView = test::DesktopFontTest;

TEST_P(CDImportFocusInView, EveryStopIsInSightWithItsLabelBothWays)
{
    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = driveNotSetUpModel(settings);
    ASSERT_TRUE(model->needsDriveSetup());
    CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
    // The default size on a 1366 × 768 screen, less the title and menu bars.
    view.resize(1200, 690);
    ASSERT_TRUE(test::activate(view));
    auto* column = qobject_cast<QScrollArea*>(view.leftColumn());
    ASSERT_TRUE(test::runEventsUntil([&] { return column->verticalScrollBar()->maximum() > 0; }))
        << "the album column does not scroll: nothing to check";

    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Shift+Tab");
        // Each round starts at the top of the column, from the track list's first control.
        column->verticalScrollBar()->setValue(0);
        view.trackList()->selectAll()->setFocus(Qt::TabFocusReason);
        QStringList hidden;
        for (int i = 0; i < 80; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QApplication::processEvents();
            QWidget* now = QApplication::focusWidget();
            if (!now || now == view.trackList()->selectAll())
                break;
            if (const QString part = hiddenPart(now); !part.isEmpty())
                hidden << part;
        }
        EXPECT_EQ(hidden.join(QLatin1Char('\n')).toStdString(), "");
    }
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDImportFocusInView);

// A chooser that opens a real modal dialog, waits for it to be active and accepts it with Return,
// as a user would, answering `answer`.
struct DialogChooser final : FileChooser {
    DialogChooser(QString title, QString answer) : title(std::move(title)), answer(std::move(answer)) {}

    std::optional<QString> choose(const FileChooserRequest&) override
    {
        QDialog dialog;
        dialog.setWindowTitle(title);
        auto* open = new QPushButton(QStringLiteral("Open"), &dialog);
        open->setDefault(true);
        new QVBoxLayout(&dialog);
        dialog.layout()->addWidget(open);
        QObject::connect(open, &QPushButton::clicked, &dialog, &QDialog::accept);
        QMetaObject::invokeMethod(
            &dialog,
            [&dialog, this] {
                wasActive = test::activate(dialog);
                QTest::keyClick(&dialog, Qt::Key_Return);
            },
            Qt::QueuedConnection);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return answer;
    }

    QString title;
    QString answer;
    bool wasActive = false;
};

// The cover chooser is a real modal window that takes the focus while it is up; once it closes and
// the cover is read, the focus is back on "Choose Cover…", where the user left it.
TEST(CDImportFocusReturn, ClosingTheCoverChooserGivesTheFocusBackToItsButton)
{
    test::FaceplateStyleInstalled style;
    MemorySettingsStore settings;
    DialogChooser chooser(QStringLiteral("Choose Album Artwork"), QStringLiteral("/covers/front.png"));
    std::unique_ptr<CDImportModel> model = readDiscModel(settings, [&](CDImportOperations& operations) {
        operations.fileChooser = &chooser;
        operations.performJob = [](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
            if (!std::holds_alternative<CDJob::Artwork>(job.value))
                throw std::runtime_error("no other jobs here");
            return {CDJobResult::Artwork{CDArtwork::normalize(test::pngOf(32, 32))}};
        };
    });
    CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
    view.resize(1200, 775);
    ASSERT_TRUE(test::activate(view));

    QWidget* chooseCover = view.albumDetails()->chooseCover();
    chooseCover->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chooseCover, Qt::Key_Space);
    ASSERT_TRUE(chooser.wasActive) << "the chooser never took the focus";
    ASSERT_TRUE(test::runEventsUntil([&] { return !model->busy() && model->metadata().artwork.has_value(); }));
    ASSERT_TRUE(test::activate(view));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), chooseCover) << test::describe(QApplication::focusWidget()).toStdString();
}

// An import of the read disc started from the window: the rip waits for `ripped` to open and the
// eject until the test ends it, so the test can look at the window in between.
class HeldImport {
public:
    explicit HeldImport(FileChooser& chooser)
    {
        model = readDiscModel(settings, [&](CDImportOperations& operations) {
            operations.fileChooser = &chooser;
            operations.performJob = [this](const CDJob& job, const CDJobEventSink&, const CancellationToken&) -> CDJobResult {
                if (!std::holds_alternative<CDJob::Extract>(job.value))
                    throw std::runtime_error("no other jobs here");
                ripped.wait();
                CDExtractionResult result;
                result.directory = std::get<CDJob::Extract>(job.value).destination + QStringLiteral("/Northern Lines");
                return {CDJobResult::Extracted{result}};
            };
            operations.ejectDisc = [this](const OpticalMedia&, std::function<void(std::exception_ptr)> done) {
                finishEject = std::move(done);
            };
        });
        model->setOffsetText(QStringLiteral("6"));
        model->applyManualOffset();
        CDAlbumMetadata metadata = model->metadata();
        metadata.artist = QStringLiteral("The Quiet Room");
        metadata.title = QStringLiteral("Northern Lines");
        model->setMetadata(metadata);
        view = std::make_unique<CDImportWindowView>(*model, CDImportWindowServices{.leavesDiscWatcherAlone = true});
        view->resize(1200, 690);
    }
    ~HeldImport()
    {
        ripped.open();
        view.reset();
    }

    MemorySettingsStore settings;
    test::Gate ripped;
    std::function<void(std::exception_ptr)> finishEject;
    std::unique_ptr<CDImportModel> model;
    std::unique_ptr<CDImportWindowView> view;
};

// Space on "Import N Tracks…" starts the import, and the key hides while it runs: the keyboard's
// place stays in the action bar. While the import runs the focus is on Cancel, and once the disc is
// out on "Show Export", both ringed, the album column where it was. Focus the user took elsewhere
// meanwhile (a click on the status text, another window) stays where they took it. The same
// whether the destination chooser is a window of its own or answers at once.
TEST(CDImportActionFocus, TheKeyThatStartedTheImportKeepsTheKeyboardInTheActionBar)
{
    enum class Meanwhile { nothing, clickStatusText, turnToAnotherWindow };
    struct Case {
        const char* name;
        bool chooserWindow;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"chooser window", true, Meanwhile::nothing},
        {"chooser answering at once", false, Meanwhile::nothing},
        {"chooser window, the user clicks the status text", true, Meanwhile::clickStatusText},
        {"chooser answering at once, the user turns to another window", false, Meanwhile::turnToAnotherWindow},
    };
    test::FaceplateStyleInstalled style;
    QTemporaryDir destination;
    ASSERT_TRUE(destination.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogChooser dialog(QStringLiteral("Choose Export Folder"), destination.path());
        ScriptedFileChooser scripted;
        scripted.answer(destination.path());
        HeldImport run(c.chooserWindow ? static_cast<FileChooser&>(dialog) : scripted);
        CDImportWindowView& view = *run.view;
        ASSERT_TRUE(test::activate(view));
        CDImportActionBar& bar = *view.actionBar();
        QScrollBar* column = qobject_cast<QScrollArea*>(view.leftColumn())->verticalScrollBar();
        column->setValue(column->maximum());
        const int scrolled = column->value();

        CDImportButton* import = bar.importButton();
        ASSERT_TRUE(import->isEnabled());
        import->setFocus(Qt::TabFocusReason);
        QTest::keyClick(import, Qt::Key_Space);
        ASSERT_TRUE(test::runEventsUntil([&] { return run.model->isExtracting(); }));
        ASSERT_EQ(dialog.wasActive, c.chooserWindow);
        ASSERT_TRUE(test::activate(view));
        QApplication::processEvents();
        EXPECT_TRUE(import->isHidden());
        ASSERT_EQ(QApplication::focusWidget(), bar.cancel())
            << "while the import runs: " << test::describe(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(test::focusSeenOn(*bar.cancel())) << "Cancel shows no focus";
        // focusSeenOn took the focus off to compare: it goes back where it was.
        bar.cancel()->setFocus(Qt::TabFocusReason);

        QWidget elsewhere;
        auto* field = new QLineEdit(&elsewhere);
        QWidget* chosen = nullptr;
        if (c.meanwhile == Meanwhile::clickStatusText) {
            QTest::mouseClick(view.statusLabel(), Qt::LeftButton);
            chosen = view.statusLabel();
        } else if (c.meanwhile == Meanwhile::turnToAnotherWindow) {
            ASSERT_TRUE(test::activate(elsewhere));
            chosen = field;
        }
        if (chosen) {
            ASSERT_EQ(QApplication::focusWidget(), chosen) << test::describe(QApplication::focusWidget()).toStdString();
        }

        // The rip ends; the disc goes out, Cancel waiting meanwhile.
        run.ripped.open();
        ASSERT_TRUE(test::runEventsUntil([&] { return bool(run.finishEject); }));
        EXPECT_FALSE(bar.cancel()->isEnabled());
        QWidget* const holder = QApplication::focusWidget();
        if (chosen) {
            EXPECT_EQ(holder, chosen) << "while the disc goes out: " << test::describe(holder).toStdString();
        } else {
            EXPECT_TRUE(holder == &bar || bar.isAncestorOf(holder))
                << "while the disc goes out: " << test::describe(holder).toStdString();
        }
        std::exchange(run.finishEject, {})(nullptr);
        ASSERT_TRUE(test::runEventsUntil([&] { return !run.model->busy(); }));
        QApplication::processEvents();
        ASSERT_FALSE(import->isEnabled()) << "the disc is out";
        ASSERT_TRUE(bar.showExport()->isEnabled());
        EXPECT_EQ(column->value(), std::min(scrolled, column->maximum())) << "the album column scrolled";

        if (chosen) {
            EXPECT_EQ(QApplication::focusWidget(), chosen) << test::describe(QApplication::focusWidget()).toStdString();
            if (c.meanwhile != Meanwhile::turnToAnotherWindow)
                continue;
            // Back in the CD window, the keyboard finds what the import made.
            EXPECT_TRUE(elsewhere.isActiveWindow()) << "the CD window took the keyboard";
            ASSERT_TRUE(test::activate(view));
            QApplication::processEvents();
        }
        ASSERT_EQ(QApplication::focusWidget(), bar.showExport())
            << "after the import: " << test::describe(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(test::focusSeenOn(*bar.showExport())) << "Show Export shows no focus";
    }
}
} // namespace
} // namespace quorvel
