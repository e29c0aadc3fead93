// The CD Import window under each desktop font, at its minimum, its default size and a large one,
// in the states that add rows: every visible text and button gets at least its minimum size and
// lies inside what its parents show.

#include "cd/ui/cd_import_window_view.h"

#include "cd/workflow/cd_import_model.h"
#include "cd/workflow/cd_window_model.h"
#include "platform/settings_store.h"
#include "support/cd_import_model_test_access.h"
#include "cd/ui/cd_import_album_panel.h"
#include "cd/ui/cd_import_style.h"
#include "support/layout_checks.h"
#include "support/run_events.h"
#include "support/virtual/virtual_desktop_services.h"
#include "support/test_fonts.h"
#include "support/virtual_disc_builder.h"
#include "support/widget_screenshot.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorvel {
namespace {

using test::kDrive;

using CDImportWindowLayout = test::DesktopFontTest;

// A three-track disc read and its audio confirmed, on a drive with no offset yet.
void insertDisc(CDImportModel& model)
{
    CDImportModelTestAccess::setDiscovery(model, OpticalDiscovery {{kDrive}, {{7, kDrive, "sr0", std::nullopt}}});
    CDImportModelTestAccess::setSelectedID(model, 7);
    CDImportModelTestAccess::setDisc(model, OpticalDisc::parse(test::audioCDToc({15000, 12000, 9000})));
    CDPCMConfirmation confirmation;
    confirmation.mediaID = 7;
    CDImportModelTestAccess::setConfirmation(model, confirmation);
}

void insertReadyDisc(CDImportModel& model)
{
    insertDisc(model);
    model.setOffsetText(QStringLiteral("6"));
    model.applyManualOffset();
    CDAlbumMetadata metadata = model.metadata();
    metadata.artist = QStringLiteral("The Quiet Room");
    metadata.title = QStringLiteral("Northern Lines, Collected And Remastered With Their Companion Pieces");
    metadata.discogsReleaseID = 987654321;
    metadata.tracks = {{1, "Harbour Light", ""}, {2, "Northern Lines", ""}, {3, "Low Tide", "Ada Marsh"}};
    model.setMetadata(metadata);
    model.setSelectedTracks({1, 2, 3});
    CDImportModelTestAccess::setStatus(model, QStringLiteral("Audio ready. Check the album details, then import."));
}

TEST_P(CDImportWindowLayout, NothingIsClippedFromTheMinimumSizeUp)
{
    struct State {
        const char* name;
        std::function<void(CDImportModel&)> arrange;
    } states[] = {
        {"no disc", [](CDImportModel&) {}},
        {"ready to import", insertReadyDisc},
        {"ripping",
            [](CDImportModel& model) {
                insertReadyDisc(model);
                CDImportModelTestAccess::beginJob(model, CancellationToken());
                CDImportModelTestAccess::setExtracting(model, true);
                CDExtractionProgress progress;
                progress.completedFrames = 4200;
                progress.totalFrames = 10000;
                CDImportModelTestAccess::setProgress(model, progress);
                CDImportModelTestAccess::setStatus(model, QStringLiteral("Reading track 2 of 3"));
            }},
        {"export not shown",
            [](CDImportModel& model) {
                insertReadyDisc(model);
                CDExtractionResult result;
                result.directory = QStringLiteral(
                    "/home/someone/Music/Quorvel/The Quiet Room - Northern Lines, Collected And Remastered");
                CDImportModelTestAccess::setResult(model, result);
                CDImportModelTestAccess::setStatus(model,
                    QStringLiteral("AccurateRip verified all 3 tracks. FLAC decode checks passed.\nThe last 6 "
                                   "frames of track 3 lie past the audio the drive can read and were "
                                   "zero-filled.\nCD ejected."));
                // No file manager shows the folder: the summary gains its location.
                model.revealResult();
            }},
        {"error",
            [](CDImportModel& model) {
                insertReadyDisc(model);
                CDImportModelTestAccess::publishError(model,
                    QStringLiteral("The destination folder could not be created: the disk is full. "
                                   "Free some space, then import again."));
            }},
    };
    const struct {
        const char* name;
        QSize size;
    } sizes[] = {{"minimum", {CDImportWindowView::minimumWidth, CDImportWindowView::minimumHeight}},
        {"default", {1200, 800}}, {"large", {1600, 1000}},
        // Maximised on a 1366 × 768 laptop with a panel, a title bar and the menu bar: the
        // window is made to fit the screen.
        {"laptop", {1366, 700 - 37 - 25}}};

    for (const auto& state : states) {
        MemorySettingsStore settings;
        RecordingDesktopServices desktop;
        desktop.setShowsFiles(false);
        std::unique_ptr<CDImportModel> model = test::idleCDModel(
            settings, [&desktop](CDImportOperations& operations) { operations.desktop = &desktop; });
        state.arrange(*model);
        {
            CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
            view.setAttribute(Qt::WA_DontShowOnScreen);
            view.show();
            for (const auto& size : sizes) {
                SCOPED_TRACE(QStringLiteral("%1 at %2").arg(state.name, size.name).toStdString());
                view.resize(size.size);
                for (int i = 0; i < 4; ++i)
                    QApplication::processEvents();
                EXPECT_EQ(view.size(), size.size);
                const QStringList faults = test::clippedChildren(view);
                EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
                test::saveWidgetScreenshot(view,
                    QStringLiteral("cd-layout-%1-%2-%3")
                        .arg(fontName(), QString::fromLatin1(size.name),
                            QString::fromLatin1(state.name).replace(' ', '-')));
            }
        }
        if (model->busy())
            CDImportModelTestAccess::finishJob(*model);
    }
}

// First run: a disc read on a drive not yet set up, so the drive setup panel and its guidance
// share the left column with the album details. At the default size on a common screen the
// Discogs button shows without scrolling. (On a 1366 × 768 laptop the column is about 290 points
// high and, under the larger desktop fonts, scrolls the last few points of the button.)
TEST_P(CDImportWindowLayout, DiscogsButtonShowsWithoutScrollingOnFirstRun)
{
    MemorySettingsStore settings;
    std::unique_ptr<CDImportModel> model = test::idleCDModel(settings);
    insertDisc(*model);
    CDImportModelTestAccess::refreshDriveSetup(*model);
    test::runEventsUntil([&] { return !model->isLookingUpDrive(); });
    ASSERT_TRUE(model->needsDriveSetup());
    ASSERT_FALSE(model->driveSetupDetail().isEmpty());

    CDImportWindowView view(*model, {.leavesDiscWatcherAlone = true});
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QWidget* button = view.albumDetails()->discogsButton();
    auto* column = qobject_cast<QScrollArea*>(view.leftColumn());
    ASSERT_NE(column, nullptr);
    // The default size on a 1920 × 1080 screen, less the menu bar.
    {
        const QSize size(1200, 800 - 25);
        view.resize(size);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        ASSERT_EQ(column->verticalScrollBar()->value(), 0);
        const QRect shown(button->mapTo(column->viewport(), QPoint()), button->size());
        EXPECT_TRUE(column->viewport()->rect().contains(shown))
            << "the button ends " << shown.bottom() - column->viewport()->height() << " points below the fold";
        test::saveWidgetScreenshot(view, QStringLiteral("cd-layout-%1-default-first-run").arg(fontName()));
    }
}

QUORVEL_INSTANTIATE_FOR_DESKTOP_FONTS(CDImportWindowLayout);

} // namespace
} // namespace quorvel
