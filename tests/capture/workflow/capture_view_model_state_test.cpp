/*
 * Drives a capture view model together with its waveform editor, exporter, player and artwork, and
 * checks what they report after each change of state. Every test builds its own CaptureWorld; most
 * then open a project, change one thing through the public calls or the test access class, and
 * read back values and signal counts. The counts matter as much as the values, because they show
 * that a state is announced on change only. Files have to be on disk before the project is opened,
 * since opening selects the first side, loads its master and starts decoding the cover. Where
 * timing matters, a gate holds the decode so that the test fixes the order of events.
 */
#include "capture_world.h"

#include "capture/media/capture_review_player.h"
#include "support/capture_view_model_test_access.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <functional>
#include <thread>

#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::test;
using quorvel::testing::masterOf;
using quorvel::testing::sideOf;

namespace {

// Side A recorded (1000 frames, one track: ready for export), side B not recorded.
CaptureProject oneRecordedSide()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    // A side with n tracks needs n - 1 boundaries to be exportable, so a single track is ready
    // without any markers.
    p.sides.front().tracks.resize(1);
    // The path must be the one the tests pass to writeMaster, or the player finds no file when the
    // side is selected.
    p.sides.front().master = masterOf(1000, kMasterA);
    return p;
}

TEST(CaptureViewModelStateTest, AFreshModelIsIdleWithNothingOpen)
{
    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
    EXPECT_FALSE(c.isBusy());
    EXPECT_FALSE(c.document().has_value());
    EXPECT_FALSE(c.selectedSide().has_value());
    EXPECT_EQ(c.libraryPath(), QStringLiteral("Choose project storage…"));
    EXPECT_EQ(c.leftMeter(), MeterReading::reset());
    EXPECT_EQ(c.rightMeter(), MeterReading::reset());
    EXPECT_EQ(c.leftMeter().peakDBFS, -60.0);
    EXPECT_EQ(c.elapsed(), 0.0);
    // Without a side the window is one frame long, {0, 1}, and not an empty range.
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1}));
    EXPECT_EQ(e.selectedMarkerEdge(), CaptureBoundaryEdge::start);
    EXPECT_EQ(e.waveformWidth(), 1100);
    EXPECT_EQ(c.draft().sides.size(), 2u);
    EXPECT_TRUE(c.isPolling());
    EXPECT_FALSE(c.canRecordSelectedSide());
    EXPECT_FALSE(c.exporter().canExportAlbum());

    // A saved storage folder is shown by its path.
    QTemporaryDir library;
    w.settings->setValue(CaptureStorage::kLibraryBookmarkKey, library.path());
    // A second model over the same settings is needed, because the first was built before the
    // folder was stored.
    CaptureViewModel restored(w.monitor.get(), *w.settings, w.chooser);
    EXPECT_EQ(restored.libraryPath(), library.path());
}

TEST(CaptureViewModelStateTest, EveryBusyFlagBlocksEveryGatedOperation)
{
    struct Flag {
        const char* name;
        std::function<void(CaptureViewModel&, bool)> set;
        // True for the two flags that belong to a take; the other kinds of work leave the
        // monitor's input selection free.
        bool locksMonitor;
    };
    using Access = CaptureViewModelTestAccess;
    const std::vector<Flag> flags = {
        {"isRecording", [](CaptureViewModel& c, bool on) { Access::setRecording(c, on); }, true},
        {"isFinalizing", [](CaptureViewModel& c, bool on) { Access::setFinalizing(c, on); }, true},
        {"isExporting", [](CaptureViewModel& c, bool on) { Access::setExporting(c, on); }, false},
        {"isDeletingRecording", [](CaptureViewModel& c, bool on) { Access::setDeletingRecording(c, on); }, false},
        {"recordingActivity",
            [](CaptureViewModel& c, bool on) {
                // This state is an optional value and not a bool: an activity with a fresh id
                // stands for on, nullopt for off.
                CaptureRecordingActivity activity;
                activity.id = QUuid::createUuid();
                Access::setRecordingActivity(c, on ? std::optional(activity) : std::nullopt);
            },
            false},
        {"isRemovingRecordingVersions",
            [](CaptureViewModel& c, bool on) { Access::setRemovingRecordingVersions(c, on); }, false},
    };

    CaptureWorld w;
    w.writeMaster(kMasterA, 1000);
    w.openProject(oneRecordedSide());
    CaptureViewModel& c = *w.capture;
    const QUuid a = c.document()->project.sides[0].id;
    const QUuid b = c.document()->project.sides[1].id;
    // What each gated operation allows right now.
    auto allowed = [&] {
        // The answers come in the order export, record, new project. Side A is selected for the
        // first and side B for the second, because an unrecorded side cannot be exported and a
        // recorded one cannot be recorded again. Calling this has effects: side B stays selected,
        // and an accepted new project replaces the draft.
        std::vector<bool> result;
        c.setSelectedSideID(a);
        result.push_back(c.exporter().canExportSelectedSide());
        c.setSelectedSideID(b);
        result.push_back(c.canRecordSelectedSide());
        // Closed first, so that a true answer below can come only from beginNewProject.
        c.setShowsNewProject(false);
        c.beginNewProject();
        result.push_back(c.showsNewProject());
        return result;
    };
    ASSERT_EQ(allowed(), (std::vector<bool> {true, true, true}));

    for (const Flag& flag : flags) {
        // A new spy for each flag starts at zero, so setting must bring the count to 1 and
        // clearing to 2.
        QSignalSpy busy(&c, &CaptureViewModel::isBusyChanged);
        flag.set(c, true);
        EXPECT_TRUE(c.isBusy()) << flag.name;
        EXPECT_EQ(busy.count(), 1) << flag.name;
        EXPECT_EQ(w.monitor->isInputSelectionLocked(), flag.locksMonitor) << flag.name;
        // Copied before allowed() runs, because that call tries to begin a new project and would
        // replace the draft if it were let through.
        const CaptureProject draft = c.draft();
        EXPECT_EQ(allowed(), (std::vector<bool> {false, false, false})) << flag.name;
        EXPECT_EQ(c.draft(), draft) << flag.name << ": a new project is refused without any change";

        flag.set(c, false);
        EXPECT_FALSE(c.isBusy()) << flag.name;
        EXPECT_EQ(busy.count(), 2) << flag.name;
        EXPECT_FALSE(w.monitor->isInputSelectionLocked()) << flag.name;
        EXPECT_EQ(allowed(), (std::vector<bool> {true, true, true})) << flag.name;
    }

    // Two flags at once: clearing one leaves the model busy, without a second announcement.
    QSignalSpy busy(&c, &CaptureViewModel::isBusyChanged);
    CaptureViewModelTestAccess::setExporting(c, true);
    CaptureViewModelTestAccess::setFinalizing(c, true);
    CaptureViewModelTestAccess::setExporting(c, false);
    EXPECT_TRUE(c.isBusy());
    EXPECT_EQ(busy.count(), 1);
    // The lock is on because finalizing, which is still set, is one of the locking flags;
    // exporting alone would have left it off.
    EXPECT_TRUE(w.monitor->isInputSelectionLocked());
}

TEST(CaptureViewModelStateTest, TheMonitorLockFollowsEveryStoreAndOutlivesNoMonitor)
{
    CaptureWorld w;
    std::vector<bool> locks;
    // The lock is read inside the handler, so the list holds the announced states in order and a
    // repeated announcement would show as an extra entry.
    QObject::connect(w.monitor.get(), &MonitorViewModel::isInputSelectionLockedChanged,
        [&] { locks.push_back(w.monitor->isInputSelectionLocked()); });
    // arming → recording → stopping → idle
    CaptureViewModelTestAccess::setFinalizing(*w.capture, true);
    CaptureViewModelTestAccess::setRecording(*w.capture, true);
    CaptureViewModelTestAccess::setFinalizing(*w.capture, false);
    CaptureViewModelTestAccess::setFinalizing(*w.capture, true);
    CaptureViewModelTestAccess::setRecording(*w.capture, false);
    CaptureViewModelTestAccess::setFinalizing(*w.capture, false);
    // The flags overlap at each handover: finalizing is set again before recording is cleared. At
    // least one of them is therefore true from the first store to the fifth, and six stores give
    // one lock and one unlock. A gap between them would let the input be changed in the middle of
    // a take.
    EXPECT_EQ(locks, (std::vector<bool> {true, false}));

    // The monitor model may be gone; the capture model does not keep it.
    w.monitor.reset();
    EXPECT_EQ(w.capture->monitor(), nullptr);
    // With the monitor destroyed, both stores must skip the lock. There is no value to compare
    // here; the test passes by getting through.
    CaptureViewModelTestAccess::setRecording(*w.capture, true);
    CaptureViewModelTestAccess::setRecording(*w.capture, false);
}

TEST(CaptureViewModelStateTest, ChangingTheSelectedSideResetsTheReviewState)
{
    CaptureWorld w;
    CaptureProject p = oneRecordedSide();
    // A trim start other than zero tells a playhead placed at the trim start from one that was
    // merely reset.
    p.sides.front().trimStartFrame = 100;
    const QString missing = QStringLiteral("Masters/Record 1 - Side C - CCCCCCCC.caf");
    p.sides.push_back(sideOf(2, QStringLiteral("C")));
    p.sides.back().master = masterOf(500, missing); // its file is gone
    p.sides.push_back(sideOf(2, QStringLiteral("D")));
    p.sides.back().master = masterOf(0, QStringLiteral("Masters/Record 2 - Side D - DDDDDDDD.caf"));
    p.sides.back().master->isComplete = false;
    w.writeMaster(kMasterA, 1000);
    // Side D's file exists but holds no frames, while side C's is not written at all; the two must
    // end differently below.
    w.writeMaster(p.sides.back().master->path, 0);
    w.openProject(p);
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
    // Looks the id up in the open document: 0 is side A, 1 is B, 2 is C and 3 is D.
    const auto id = [&](int i) { return c.document()->project.sides[std::size_t(i)].id; };

    // Opening selected side A: loaded at its trim start, renderer for the whole side.
    EXPECT_EQ(c.selectedSideID(), std::optional(id(0)));
    EXPECT_NE(e.waveformRenderer(), nullptr);
    // The trim start moves the playhead only; the window still begins at frame 0 and shows all
    // 1000 frames.
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1000}));
    EXPECT_EQ(e.playhead(), 100);
    EXPECT_TRUE(c.player().hasFile());

    // Selection, marker and panning are all moved off their defaults, so that the change of side
    // has something to clear.
    e.setWaveformSelection(FrameRegion {10, 20});
    e.setSelectedMarker(0);
    e.setPanningWaveform(true);
    // A reset replaces this id, so comparing it shows whether one ran even where the visible
    // values would look the same.
    const QUuid generation = e.reviewGeneration();

    QSignalSpy selection(&c, &CaptureViewModel::selectedSideIDChanged);
    c.setSelectedSideID(id(0));
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(e.reviewGeneration(), generation) << "the same side changes nothing";

    c.setSelectedSideID(id(1)); // not recorded
    EXPECT_NE(e.reviewGeneration(), generation);
    EXPECT_EQ(e.waveformRenderer(), nullptr);
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1}));
    EXPECT_FALSE(e.waveformSelection().has_value());
    EXPECT_FALSE(e.selectedMarker().has_value());
    EXPECT_FALSE(e.isPanningWaveform());
    EXPECT_EQ(e.playhead(), 0);
    EXPECT_FALSE(c.player().hasFile());

    // A master without frames: nothing to load or draw.
    c.setSelectedSideID(id(3));
    EXPECT_EQ(e.waveformRenderer(), nullptr);
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1}));
    // Checked before side C is selected, because that selection sets an error and the check would
    // no longer say anything about side D.
    EXPECT_FALSE(c.error().has_value());

    // A master whose file is missing: the failure is shown, the side is still drawn.
    c.setSelectedSideID(id(2));
    EXPECT_TRUE(c.error().has_value());
    EXPECT_NE(e.waveformRenderer(), nullptr);
    // The length comes from the frame count stored in the project, 500, so it is known even though
    // the file cannot be read.
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 500}));

    // While a take is open the selection resets but loads nothing.
    CaptureViewModelTestAccess::setRecording(c, true);
    // Side A loaded without trouble when the project was opened, so the empty state here can come
    // only from the recording flag.
    c.setSelectedSideID(id(0));
    EXPECT_EQ(e.waveformRenderer(), nullptr);
    EXPECT_EQ(e.visibleRange(), (FrameRegion {0, 1}));
    EXPECT_FALSE(c.player().hasFile());
    CaptureViewModelTestAccess::setRecording(c, false);

    c.setSelectedSideID(std::nullopt);
    EXPECT_FALSE(c.selectedSide().has_value());
}

TEST(CaptureViewModelStateTest, ExportReadinessFollowsMasterTracksTrimAndBoundaries)
{
    struct Case {
        const char* name;
        std::function<void(CaptureSide&)> edit;
        bool ready;
    };
    // Three tracks, boundaries (end 100, start 120) and (end 500, start 500), 1000 frames.
    const auto base = [] {
        CaptureSide s = sideOf(1, QStringLiteral("A"), 3);
        s.master = masterOf(1000);
        // Each pair is the end of one track and the start of the next: {100, 120} leaves 20 frames
        // between them, {500, 500} leaves none.
        s.markers = {{100, 120}, {500, 500}};
        return s;
    };
    // The edits start from a ready side. A boundary start of 1000 leaves the last track no frames,
    // and {90, 95} lies before the first boundary's start at 120. Four tracks need three
    // boundaries and two tracks need one, but the side has two. A trim start of 100 equals the
    // first track's end and leaves that track empty, whereas trimming to 50 and 900 keeps both
    // boundaries inside.
    const std::vector<Case> cases = {
        {"ready", [](CaptureSide&) {}, true},
        {"boundary start at the end", [](CaptureSide& s) { s.markers[1].startFrame = 1000; }, false},
        {"boundaries out of order", [](CaptureSide& s) { s.markers[1] = {90, 95}; }, false},
        {"unfinished take", [](CaptureSide& s) { s.master->isComplete = false; }, false},
        {"interrupted take",
            [](CaptureSide& s) {
                s.master->isComplete = false;
                s.master->interruption = QStringLiteral("Stopped.");
            },
            false},
        {"no frames", [](CaptureSide& s) { s.master->frameCount = 0; }, false},
        {"no master", [](CaptureSide& s) { s.master.reset(); }, false},
        {"one track missing a boundary", [](CaptureSide& s) { s.tracks.resize(4); }, false},
        {"one boundary too many", [](CaptureSide& s) { s.tracks.resize(2); }, false},
        {"no expected tracks", [](CaptureSide& s) {
             // The markers go too, so that the refusal is due to the missing tracks and not to
             // boundaries left over.
             s.tracks.clear();
             s.markers.clear();
         }, false},
        {"trimmed inside", [](CaptureSide& s) {
             s.trimStartFrame = 50;
             s.trimEndFrame = 900;
         }, true},
        {"trim end beyond the master", [](CaptureSide& s) { s.trimEndFrame = 1001; }, false},
        {"trim start past the first boundary", [](CaptureSide& s) { s.trimStartFrame = 100; }, false},
    };
    for (const Case& c : cases) {
        // A fresh side for each case keeps one edit from leaking into the next.
        CaptureSide side = base();
        c.edit(side);
        // Readiness is a static question about the side alone; whether the model is busy is added
        // by the canExport calls tested below.
        EXPECT_EQ(CaptureExporter::isSideReadyForExport(side), c.ready) << c.name;
    }

    // The album needs every side, and an idle model.
    CaptureWorld w;
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.sides = {base(), base()};
    // Both sides come from the same builder, so the second gets its own id, label and path to keep
    // the two apart.
    p.sides[1].id = QUuid::createUuid();
    p.sides[1].label = QStringLiteral("B");
    p.sides[1].master->path = QStringLiteral("Masters/Record 1 - Side B - BBBBBBBB.caf");
    // Set directly instead of opened: no master files are written here, and readiness is answered
    // from the project's data.
    CaptureViewModelTestAccess::setDocument(*w.capture, CaptureDocument {p, w.projectFolder()});
    w.capture->setSelectedSideID(p.sides[0].id);
    EXPECT_TRUE(w.capture->exporter().canExportAlbum());
    EXPECT_TRUE(w.capture->exporter().canExportSelectedSide());
    EXPECT_FALSE(w.capture->canRecordSelectedSide()) << "the side is recorded";
    CaptureViewModelTestAccess::setExporting(*w.capture, true);
    EXPECT_FALSE(w.capture->exporter().canExportAlbum());
    CaptureViewModelTestAccess::setExporting(*w.capture, false);
    // The model holds its own copy of the project, so the edited one has to be set again. Side B
    // now holds back the album, while side A, still selected, stays exportable.
    p.sides[1].master->isComplete = false;
    CaptureViewModelTestAccess::setDocument(*w.capture, CaptureDocument {p, w.projectFolder()});
    EXPECT_FALSE(w.capture->exporter().canExportAlbum());
    EXPECT_TRUE(w.capture->exporter().canExportSelectedSide());
}

TEST(CaptureViewModelStateTest, TheCoverIsReadOncePerFile)
{
    CaptureWorld w;
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.artworkPath = QStringLiteral("Artwork/cover.png");
    QDir(w.folder.path()).mkpath(QStringLiteral("Project/Artwork"));
    const QString cover = w.projectFolder() + QStringLiteral("/Artwork/cover.png");
    // The pictures differ in size, 4 × 2 here and 8 × 8 later, so the size alone tells which
    // content was decoded.
    ASSERT_TRUE(QImage(4, 2, QImage::Format_RGB32).save(cover));
    w.openProject(p);

    const auto first = w.decodedCover();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), QSize(4, 2));
    // The same path is not read again, even when the file changed behind the model's back.
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(cover));
    EXPECT_EQ(w.decodedCover()->size(), QSize(4, 2));
    // Opening a project forgets the cache.
    w.chooser.answer(w.projectFolder());
    // The chooser's answer has to be scripted before this call, which asks for the folder.
    w.capture->openProject();
    EXPECT_EQ(w.decodedCover()->size(), QSize(8, 8));

    struct Case {
        const char* name;
        std::optional<QString> path;
    };
    QFile junk(w.projectFolder() + QStringLiteral("/Artwork/junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The name ends in .png but the content is plain text, so the file is found and only decoding
    // it fails.
    junk.write("not an image");
    junk.close();
    // A hostile folder's FIFO would block the window on open.
    const QByteArray fifo = QFile::encodeName(w.projectFolder() + QStringLiteral("/Artwork/fifo.png"));
    // A blocking open for reading waits until a writer comes, and none does here, so a decode that
    // opened the file that way would hang.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    for (const Case& c : {Case {"none", std::nullopt}, Case {"undecodable", QStringLiteral("Artwork/junk.png")},
             Case {"a FIFO", QStringLiteral("Artwork/fifo.png")},
             Case {"outside the folder", QStringLiteral("../cover.png")},
             Case {"missing", QStringLiteral("Artwork/gone.png")}}) {
        // Each case takes the document now open and changes only the artwork path, so nothing but
        // the path can decide the result.
        CaptureDocument document = *w.capture->document();
        document.project.artworkPath = c.path;
        CaptureViewModelTestAccess::setDocument(*w.capture, document);
        EXPECT_FALSE(w.decodedCover().has_value()) << c.name;
    }
    CaptureViewModelTestAccess::setDocument(*w.capture, std::nullopt);
    EXPECT_FALSE(w.decodedCover().has_value());
}

} // namespace

namespace {

TEST(CaptureViewModelStateTest, ThePollMirrorsReviewPlaybackWithoutATake)
{
    CaptureWorld w;
    CaptureProject p = oneRecordedSide();
    // Playback must outlast the 300 ms step below. At 44,100 frames per second, for example, the
    // helper's 1000 frames would be over after about 23 ms, while these last a whole second.
    p.sides.front().master = masterOf(44100, kMasterA);
    w.writeMaster(kMasterA, 44100);
    w.openProject(p);
    ASSERT_TRUE(w.capture->player().hasFile());

    QSignalSpy playing(&w.capture->waveformEditor(), &CaptureWaveformEditor::isPlayingChanged);
    w.capture->player().play(0);
    // Advancing the world's clock lets the model's poll run, and the poll carries the player's
    // state over to the editor.
    w.clock->advance(300ms);
    EXPECT_TRUE(w.capture->waveformEditor().isPlaying());
    EXPECT_GT(w.capture->waveformEditor().playhead(), 0);
    // One more poll right before the comparison, so that the editor's playhead is not an earlier
    // position than the player's.
    CaptureViewModelTestAccess::pollRecorder(*w.capture);
    EXPECT_EQ(w.capture->waveformEditor().playhead(), w.capture->player().currentFrame());

    w.capture->player().pause();
    // Read after the pause, when the position stands still, so it can be compared exactly once the
    // clock has moved on.
    const std::int64_t paused = w.capture->player().currentFrame();
    w.clock->advance(100ms);
    EXPECT_FALSE(w.capture->waveformEditor().isPlaying());
    EXPECT_EQ(w.capture->waveformEditor().playhead(), paused);
    // One change when playing starts and one when it pauses; the polls in between add none.
    EXPECT_EQ(playing.count(), 2) << "published on change only";
}

TEST(CaptureViewModelStateTest, TheCoverIsDecodedOnAWorkerAndAStaleResultIsDropped)
{
    CaptureWorld w;
    HeldCoverDecode* held = &w.heldCover;
    // The gate closes before the project is opened, because opening already starts the decode.
    held->setOpen(false);
    QSignalSpy arrived(&w.capture->artwork(), &CaptureArtwork::artworkImageChanged);

    CaptureProject p = CaptureWorld::unrecordedProject();
    p.artworkPath = QStringLiteral("Artwork/a.png");
    QDir(w.folder.path()).mkpath(QStringLiteral("Project/Artwork"));
    const QString artwork = w.projectFolder() + QStringLiteral("/Artwork/");
    ASSERT_TRUE(QImage(4, 2, QImage::Format_RGB32).save(artwork + QStringLiteral("a.png")));
    ASSERT_TRUE(QImage(6, 3, QImage::Format_RGB32).save(artwork + QStringLiteral("b.png")));
    w.openProject(p);

    // While the decode is held the model answers at once, with no cover.
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    // Waits until the worker has reached the gate, so the first decode is known to be under way
    // before the cover is replaced.
    ASSERT_TRUE(held->awaitArrivals(1));
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    w.settle();
    EXPECT_TRUE(w.capture->document().has_value());
    EXPECT_EQ(arrived.count(), 0);

    // The cover is replaced before the first decode comes back: only the new one is shown.
    CaptureDocument replaced = *w.capture->document();
    replaced.project.artworkPath = QStringLiteral("Artwork/b.png");
    CaptureViewModelTestAccess::setDocument(*w.capture, replaced);
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    // Opening the gate releases both decodes, a.png and b.png. One signal and a size of 6 × 3 show
    // that the result for a.png was dropped.
    held->setOpen(true);
    ASSERT_TRUE(w.decodedCover().has_value());
    EXPECT_EQ(w.capture->artwork().artworkImage()->size(), QSize(6, 3));
    EXPECT_EQ(arrived.count(), 1);

    // The project is opened again while a decode of its old file is held: that result is dropped.
    held->setOpen(false);
    CaptureDocument back = *w.capture->document();
    back.project.artworkPath = QStringLiteral("Artwork/a.png");
    CaptureViewModelTestAccess::setDocument(*w.capture, back);
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    // Arrivals are counted from the start of the test: a.png, b.png and now a.png again. Without
    // this wait the file could be overwritten before the decode of its old content had begun.
    ASSERT_TRUE(held->awaitArrivals(3));
    ASSERT_TRUE(QImage(8, 8, QImage::Format_RGB32).save(artwork + QStringLiteral("a.png")));
    w.chooser.answer(w.projectFolder());
    // The path is a.png before and after, so comparing paths could not tell the old result from
    // the new one. Reopening itself has to make the held decode stale.
    w.capture->openProject();
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    held->setOpen(true);
    ASSERT_TRUE(w.decodedCover().has_value());
    EXPECT_EQ(w.capture->artwork().artworkImage()->size(), QSize(8, 8));
    EXPECT_EQ(arrived.count(), 2);

    const std::thread::id main = std::this_thread::get_id();
    // Every decode of the test, the dropped ones included, must have run off the main thread, or a
    // slow picture would freeze the window.
    for (const std::thread::id thread : held->threads())
        EXPECT_NE(thread, main);
}

// A project whose cover, Artwork/a.png, is a picture of `width` × `height`.
CaptureProject projectWithCover(const CaptureWorld& w, int width, int height)
{
    // Also writes the picture, replacing an earlier one, so a second call changes the file behind
    // a project that is already open.
    CaptureProject p = CaptureWorld::unrecordedProject();
    p.artworkPath = QStringLiteral("Artwork/a.png");
    QDir(w.folder.path()).mkpath(QStringLiteral("Project/Artwork"));
    const QString file = w.projectFolder() + QStringLiteral("/Artwork/a.png");
    // A fatal assertion cannot be used in a function that returns a value, so a failed save is
    // recorded and the test goes on.
    EXPECT_TRUE(QImage(width, height, QImage::Format_RGB32).save(file));
    return p;
}

// Reading the cover starts nothing: the model decodes a project's cover as it shows the project,
// and again when the project is opened anew.
TEST(CaptureViewModelStateTest, AShownProjectsCoverIsDecodedWithoutBeingAskedFor)
{
    CaptureWorld w;
    QSignalSpy arrived(&w.capture->artwork(), &CaptureArtwork::artworkImageChanged);
    w.openProject(projectWithCover(w, 4, 2));
    // Waits on the signal alone. Asking for the image here could start a decode itself and hide
    // that the model had not.
    ASSERT_TRUE(runEventsUntil([&] { return arrived.count() == 1; }, 20s));
    EXPECT_EQ(w.capture->artwork().artworkImage()->size(), QSize(4, 2));

    // Called only to rewrite the file as 8 × 8; the returned project is not needed, since the
    // folder is opened again.
    projectWithCover(w, 8, 8);
    w.chooser.answer(w.projectFolder());
    w.capture->openProject();
    ASSERT_TRUE(runEventsUntil([&] { return arrived.count() == 2; }, 20s));
    EXPECT_EQ(w.capture->artwork().artworkImage()->size(), QSize(8, 8));
}

// The window asks for the cover at every repaint: while its decode runs, asking again starts none.
TEST(CaptureViewModelStateTest, AskingForTheCoverWhileItIsDecodedStartsNoSecondDecode)
{
    CaptureWorld w;
    w.heldCover.setOpen(false);
    QSignalSpy arrived(&w.capture->artwork(), &CaptureArtwork::artworkImageChanged);
    w.openProject(projectWithCover(w, 4, 2));

    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    ASSERT_TRUE(w.heldCover.awaitArrivals(1));
    // The decode is known to be held at this point, so these two requests fall inside its run.
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    EXPECT_FALSE(w.capture->artwork().artworkImage().has_value());
    w.heldCover.setOpen(true);
    const std::optional<QImage> cover = w.decodedCover();
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->size(), QSize(4, 2));
    // The gate notes one thread per decode, so a single entry means that the repeated requests all
    // shared the first one.
    EXPECT_EQ(w.heldCover.threads().size(), 1u) << "decodes";
    EXPECT_EQ(arrived.count(), 1);
}

} // namespace
