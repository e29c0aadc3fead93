// Relayout of the "Tracks and export" list while a boundary handle is dragged: a side of 30
// tracks with a 30-minute master, the preview's first boundary moved by one frame per step, the
// list then laid out again (offscreen, 420 × 700). Target: under 4 ms per step.

#include "bench_support.h"
#include "capture/model/capture_project.h"
#include "capture/ui/capture_tracks_panel.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QLayout>
#include <benchmark/benchmark.h>

using namespace quorvel;

namespace {

// Answers every request as if the user had cancelled; the capture model needs a chooser, but this
// benchmark opens no project.
class NoChooser final : public FileChooser {
public:
    std::optional<QString> choose(const FileChooserRequest&) override { return std::nullopt; }
};

// Builds the side in memory only: the master's path and frame count are filled in, but no audio
// file is created here.
CaptureSide thirtyTrackSide()
{
    CaptureSide side;
    side.id = QUuid::createUuid();
    side.label = QStringLiteral("A");
    constexpr std::int64_t rate = 96000;
    constexpr std::int64_t trackFrames = 60 * rate;
    for (int i = 0; i < 30; ++i)
        side.tracks.push_back(CaptureTrack {QUuid::createUuid(), QStringLiteral("A%1").arg(i + 1),
            QStringLiteral("A rather long track title number %1 that wraps").arg(i + 1), QStringLiteral("Artist")});
    CaptureMaster master;
    master.path = QStringLiteral("Masters/Side A.caf");
    master.sampleRate = double(rate);
    // 30 tracks of 60 s at 96000 Hz: 30 * 5760000 = 172800000 frames.
    master.frameCount = 30 * trackFrames;
    master.isComplete = true;
    side.master = master;
    // Thirty tracks need 29 boundaries between them. Each starts and ends on the same frame, so
    // there is no gap; the first lies at 5760000.
    for (int i = 1; i < 30; ++i)
        side.markers.push_back(CaptureBoundary {i * trackFrames, i * trackFrames});
    return side;
}

void BM_TracksRelayoutDuringADragPreview(benchmark::State& state)
{
    MemorySettingsStore settings;
    NoChooser chooser;
    CaptureViewModel capture(nullptr, settings, chooser);
    CaptureTracksContent tracks(capture);
    // Lets show() and layout run as for a visible widget without a window appearing.
    tracks.setAttribute(Qt::WA_DontShowOnScreen);
    tracks.resize(420, 700);
    CaptureSide side = thirtyTrackSide();
    tracks.setSide(side);
    tracks.show();
    // Finishes the first layout before timing starts, so the loop measures relayouts only.
    QApplication::processEvents();
    std::int64_t step = 0;
    for (auto _ : state) {
        // Every step changes the boundary, so no two successive sides are equal. The remainder
        // keeps it within one second of its start, 5760000 to 5855999, well before the second
        // boundary at 11520000.
        side.markers[0].endFrame = side.markers[0].startFrame = 60 * 96000 + (++step % 96000);
        tracks.setSide(side);
        // Delivers the pending layout requests at once, for all receivers, without running other
        // events; activate() then redoes the layout if it is still invalid.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        tracks.layout()->activate();
    }
}
BENCHMARK(BM_TracksRelayoutDuringADragPreview)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so the type is named explicitly here.
    return quorvel::bench::runWithQtApplication<QApplication>(argc, argv);
}
