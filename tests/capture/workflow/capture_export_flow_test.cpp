/*
 * Runs exports from the start request to their result and checks the activity, the messages, the
 * folder shown and the entries below the destination. startExport takes the album or the selected
 * side, asks the scripted panel for a folder during the call, and then works in the background. An
 * answer therefore has to be queued before startExport, and the event loop has to run until the
 * model is no longer busy before results are read. With no answer queued, the panel counts as
 * cancelled.
 */
#include "capture_files_world.h"

#include "capture/media/capture_export.h"
#include "support/capture_view_model_test_access.h"

#include <future>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::idOf;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

using Stage = CaptureExportProgress::Stage;

// Two sides of one track each, both recorded with `frames` frames and ready for export.
CaptureProject readyProject(CaptureFilesWorld& w, std::size_t frames)
{
    // The masters are written here, before the caller opens the project, so that the files are in
    // place when the document names them.
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.id = idOf(QStringLiteral("export project"));
    p.sides = {sideOf(1, QStringLiteral("A"), 1), sideOf(1, QStringLiteral("B"), 1)};
    for (CaptureSide& side : p.sides) {
        // The label in the path gives each side a file of its own.
        const QString path = QStringLiteral("Masters/Record 1 - Side %1 - 00000000.caf").arg(side.label);
        w.writeMaster(path, frames);
        side.master = masterOf(std::int64_t(frames), path);
        side.master->sampleRate = 44100;
        side.master->bitDepth = 16;
    }
    return p;
}

class CaptureExportFlowTest : public ::testing::Test {
protected:
    CaptureFilesWorld w;
    // Built from w.folder, so it has to stay declared after w.
    QString destination = w.folder.path() + QStringLiteral("/Exports");
    std::vector<CaptureExportProgress> progress;

    void SetUp() override
    {
        QDir().mkpath(destination);
        QObject::connect(&w.capture->exporter(), &CaptureExporter::exportActivityChanged, [this] {
            // Changes that leave no activity are skipped, so progress holds only the states of a
            // running export.
            if (const auto& activity = w.capture->exporter().exportActivity())
                progress.push_back(activity->progress);
        });
    }

    QStringList exported() const { return CaptureFilesWorld::entriesBelow(destination); }
};

TEST_F(CaptureExportFlowTest, AnExportDrivesItsActivityToTheNoticeAndShowsTheFolder)
{
    struct Case {
        // album is passed to startExport; title and tracks are what the activity and the
        // destination should show for it. fileManager says whether the desktop can show a folder.
        bool album;
        QString title;
        int tracks;
        bool fileManager = true;
    };
    w.open(readyProject(w, 8000));
    for (const Case& c : {Case {true, QStringLiteral("Exporting Album"), 2}, Case {false, QStringLiteral("Exporting Side"), 1},
             Case {true, QStringLiteral("Exporting Album"), 2, false}}) {
        SCOPED_TRACE(c.title.toStdString() + (c.fileManager ? "" : ", no file manager"));
        w.desktop->setShowsFiles(c.fileManager);
        // The recorder keeps the folders of earlier cases, so the checks below compare with this
        // count instead of with zero or one.
        const std::size_t revealed = w.desktop->revealed().size();
        progress.clear();
        // Emptying the destination lets the count of one folder below speak for this case alone.
        QDir(destination).removeRecursively();
        QDir().mkpath(destination);
        // Both messages are planted so that the checks after startExport can tell that a new
        // export clears them.
        CaptureViewModelTestAccess::setError(*w.capture, QStringLiteral("Earlier error."));
        CaptureViewModelTestAccess::setNotice(*w.capture, QStringLiteral("Earlier notice."));
        w.panels.scripted.answer(destination);
        w.capture->exporter().startExport(c.album);
        ASSERT_TRUE(w.capture->exporter().exportActivity().has_value());
        EXPECT_EQ(w.capture->exporter().exportActivity()->title, c.title);
        EXPECT_EQ(w.capture->exporter().exportActivity()->albumTitle, QStringLiteral("Album"));
        EXPECT_EQ(w.capture->error(), std::nullopt);
        EXPECT_EQ(w.capture->notice(), std::nullopt);
        EXPECT_TRUE(w.capture->isBusy());
        // The count is taken after the first start has used its panel. An unchanged count then
        // shows that the second start is refused before it asks for a folder.
        const std::size_t panels = w.panels.scripted.requests().size();
        w.capture->exporter().startExport(c.album);
        EXPECT_EQ(w.panels.scripted.requests().size(), panels) << "a second export does not start";
        ASSERT_TRUE(w.settleUntilNotBusy());

        EXPECT_EQ(w.capture->exporter().exportActivity(), std::nullopt);
        EXPECT_FALSE(w.capture->exporter().isExporting());
        // The stages only move forward.
        ASSERT_FALSE(progress.empty());
        // Equal neighbours are allowed, since several reports can belong to one stage; only a step
        // back fails.
        for (std::size_t i = 1; i < progress.size(); ++i)
            EXPECT_LE(int(progress[i - 1].stage), int(progress[i].stage));
        // A single entry could be just the activity as it was first set, without any report from
        // the running export.
        EXPECT_GT(progress.size(), 1u) << "the export's reports reached the activity";
        EXPECT_EQ(progress.back().totalTracks, c.tracks);

        // Hidden folders are included, so one left behind next to the finished album would make
        // this two.
        const QStringList folders = QDir(destination).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        ASSERT_EQ(folders.size(), 1);
        const QString album = destination + QLatin1Char('/') + folders.front();
        EXPECT_EQ(QDir(album).entryList({QStringLiteral("*.flac")}, QDir::Files).size(), c.tracks);
        EXPECT_EQ(w.capture->error(), std::nullopt);
        // One track is said in the singular.
        const QString exportedTracks = c.tracks == 1
            ? QStringLiteral("Exported 1 tagged FLAC track with native resolution")
            : QStringLiteral("Exported %1 tagged FLAC tracks with native resolution").arg(c.tracks);
        if (!c.fileManager) {
            // A finished export all the same: the notice keeps the success and gives the folder to copy.
            EXPECT_EQ(w.desktop->revealed().size(), revealed);
            EXPECT_EQ(w.capture->notice(),
                exportedTracks + QStringLiteral(" to ") + album + QStringLiteral(". No file manager could show it."));
            continue;
        }
        EXPECT_EQ(w.capture->notice(), exportedTracks + QLatin1Char('.'));
        ASSERT_EQ(w.desktop->revealed().size(), revealed + 1);
        // Canonical paths are compared because the same folder can be written in two ways, for
        // example through a symbolic link.
        EXPECT_EQ(QFileInfo(w.desktop->revealed().back()).canonicalFilePath(), QFileInfo(album).canonicalFilePath());
    }
}

TEST_F(CaptureExportFlowTest, NotReadyCancelledOrFailedExportsPublishNothing)
{
    CaptureProject project = readyProject(w, 4000);
    // An album export needs both sides to be ready, a side export only the selected one. With B
    // unfinished and A complete, the two calls below take different ways out.
    project.sides[1].master->isComplete = false;
    w.open(project);
    CaptureViewModelTestAccess::setError(*w.capture, QStringLiteral("Earlier error."));
    w.capture->exporter().startExport(true); // side B is not ready: no panel
    // The one request is the panel that opened the project, so the album export added none.
    EXPECT_EQ(w.panels.scripted.requests().size(), 1u);
    w.capture->exporter().startExport(false); // side A is, but the panel is cancelled
    EXPECT_EQ(w.panels.scripted.requests().size(), 2u);
    EXPECT_EQ(w.capture->exporter().exportActivity(), std::nullopt);
    // A start that ends before the export begins leaves the earlier message alone; only a real
    // start clears it.
    EXPECT_EQ(w.capture->error(), std::optional<QString>(QStringLiteral("Earlier error.")));

    // A cover the project names but that is not there.
    CaptureDocument broken = *w.capture->document();
    broken.project.artworkPath = QStringLiteral("Artwork/missing.png");
    // Put straight into the model, the missing cover passes unnoticed until the export reads it.
    // That is why isExporting is still true right after the start and the error comes later.
    CaptureViewModelTestAccess::setDocument(*w.capture, broken);
    CaptureViewModelTestAccess::setNotice(*w.capture, QStringLiteral("Earlier notice."));
    w.panels.scripted.answer(destination);
    w.capture->exporter().startExport(false);
    ASSERT_TRUE(w.capture->exporter().isExporting());
    ASSERT_TRUE(w.settleUntilNotBusy());
    ASSERT_TRUE(w.capture->error().has_value());
    EXPECT_TRUE(w.capture->error()->contains(QStringLiteral("missing.png"))) << "the read failure's own description";
    EXPECT_EQ(w.capture->notice(), std::nullopt);
    EXPECT_EQ(w.capture->exporter().exportActivity(), std::nullopt);
    EXPECT_TRUE(w.desktop->revealed().empty());
    EXPECT_EQ(exported(), QStringList {});
}

// The destination panel runs the event loop: a side selected or a document changed while it is
// open refuses the export instead of exporting what was there before.
TEST_F(CaptureExportFlowTest, AChangeWhileTheDestinationPanelIsOpenExportsNothing)
{
    w.open(readyProject(w, 4000));
    // The ids are copied now because the cases below replace the document.
    const QUuid sideA = w.capture->document()->project.sides[0].id;
    const QUuid sideB = w.capture->document()->project.sides[1].id;
    struct Case {
        const char* what;
        bool album;
        std::function<void()> change;
    };
    // Each change runs inside startExport, after the request is made and before the export can
    // begin. The title set by the second case is not put back; the third changes the artist, so it
    // still makes a new difference.
    const Case cases[] = {
        {"another side selected", false, [&] { w.capture->setSelectedSideID(sideB); }},
        {"the side's document changed", false,
            [&] {
                CaptureDocument changed = *w.capture->document();
                changed.project.title = QStringLiteral("Renamed meanwhile");
                CaptureViewModelTestAccess::setDocument(*w.capture, changed);
            }},
        {"the album's document changed", true,
            [&] {
                CaptureDocument changed = *w.capture->document();
                changed.project.artist = QStringLiteral("Someone else");
                CaptureViewModelTestAccess::setDocument(*w.capture, changed);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves side B selected, so A is selected again before each start.
        w.capture->setSelectedSideID(sideA);
        w.panels.scripted.answer(destination);
        // A folder is answered as well, so a refusal here comes from the change and not from a
        // cancelled panel.
        w.panels.scripted.whileOpen(c.change);
        w.capture->exporter().startExport(c.album);
        w.panels.scripted.whileOpen({});
        EXPECT_FALSE(w.capture->exporter().isExporting());
        EXPECT_EQ(w.capture->exporter().exportActivity(), std::nullopt);
        ASSERT_TRUE(w.settleUntilNotBusy());
        EXPECT_EQ(exported(), QStringList {});
    }
}

TEST_F(CaptureExportFlowTest, QuittingDuringAnExportCancelsItAndLeavesNothingBehind)
{
    // 44100 frames at 44100 Hz make one second of audio per side.
    w.open(readyProject(w, 44100));
    // The export is held at its first report after the initial one (a track started, so its work
    // folder exists) until its token is cancelled; a minute bounds a quit that never cancels it.
    int reports = 0; // reports come one at a time
    std::promise<void> heldPromise;
    std::future<void> held = heldPromise.get_future();
    w.beforeExportReport = [&](const CancellationToken& token) {
        // Reports after the second pass straight through as well. This also keeps set_value to a
        // single call, since a second one on the same promise would throw.
        if (++reports != 2)
            return;
        heldPromise.set_value();
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (!token.isCancelled() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
    };
    w.panels.scripted.answer(destination);
    w.capture->exporter().startExport(true);
    ASSERT_TRUE(w.capture->exporter().isExporting());
    // The destination can only be checked once the worker is held; before that the work folder may
    // not exist yet.
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready) << "the export reported no track";
    ASSERT_FALSE(exported().isEmpty()) << "the export started its work folder";

    // The next check reads the folder without running any events, so the export must have stopped
    // and cleaned up by the time shutdown returns.
    w.capture->shutdown();
    EXPECT_EQ(exported(), QStringList {});
    // Delivers what the export may have queued for the main thread, so that a late completion
    // would show up as a notice or a revealed folder.
    QCoreApplication::processEvents();
    EXPECT_EQ(w.capture->notice(), std::nullopt);
    EXPECT_TRUE(w.desktop->revealed().empty());
}

} // namespace
