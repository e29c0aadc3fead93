// The waveform editor's paint and its feel under the wheel.
//
// Paint: the whole picture (grid, envelope, shading, lines, selection, twenty boundaries' flags,
// handles) of a one-hour 192 kHz side into 2,200 and 8,192 device pixels at scale 2: the whole
// side, the deepest zoom (32 frames) seen through the whole-side drawing, and through a detail
// drawing; with the back (envelope, grid, shading, trim lines) drawn anew each time, as after every
// new drawing or visible range (redraw 1), and with only the playhead moving over a kept back
// (redraw 0). Target: 8 ms a paint.
//
// Wheel to frame: from a wheel notch over the view (zoom, then slide, alternately) while the model
// draws coarsely, until the drawing for the new range is published and the view has repainted.
// Target: one 16.7 ms frame. The master (QUORVEL_BENCH_MINUTES, default 5, at 96 kHz) is written
// once into a temporary project folder.

#include "capture/model/capture_document.h"
#include "capture/waveform/capture_waveform_view.h"
#include "capture/waveform/waveform_scene.h"
#include "capture/workflow/capture_view_model.h"
#include "platform/file_chooser.h"
#include "platform/settings_store.h"
#include "support/capture_view_model_test_access.h"

#include "bench_master.h"
#include "bench_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace quorvel;

namespace {

constexpr std::int64_t kHourAt192k = 691'200'000;

std::vector<WaveformPeak> noisyPeaks(std::size_t count)
{
    std::vector<WaveformPeak> peaks(count);
    std::minstd_rand noise(5);
    for (WaveformPeak& p : peaks) {
        const float level = 0.2f + float(noise() % 800) / 1000.0f;
        p = {-level, level * 0.9f};
    }
    return peaks;
}

WaveformScene hourScene(double width, FrameRegion visible)
{
    WaveformScene s;
    s.side.id = QUuid::createUuid();
    s.side.master = CaptureMaster {};
    s.side.master->frameCount = kHourAt192k;
    s.side.master->sampleRate = 192000;
    s.side.trimStartFrame = 192000;
    s.side.trimEndFrame = kHourAt192k - 192000;
    for (std::int64_t i = 1; i <= 20; ++i)
        s.side.markers.push_back({i * 32'000'000, i * 32'000'000 + 400'000});
    s.visible = visible;
    s.playhead = visible.lower + (visible.upper - visible.lower) / 3;
    s.selection = FrameRegion {visible.lower + (visible.upper - visible.lower) / 2, visible.upper};
    s.selectedMarker = 3;
    s.width = width;
    s.height = 240;
    return s;
}

// Arguments: device pixels; 0 whole side, 1 deepest zoom through the whole-side drawing, 2 through a
// detail drawing; 1 to draw the back anew, 0 to move the playhead only.
void BM_WaveformPaint(benchmark::State& state)
{
    const int pixels = int(state.range(0));
    const double width = pixels / 2.0;
    const FrameRegion whole {0, kHourAt192k};
    const FrameRegion deep {kHourAt192k / 2 + 7, kHourAt192k / 2 + 39};
    const WaveformDrawing overview(whole, WaveformRenderer::framesPerPeak(0, kHourAt192k, pixels, 1),
        noisyPeaks(std::size_t(kHourAt192k / WaveformRenderer::framesPerPeak(0, kHourAt192k, pixels, 1)) + 1));
    const WaveformDrawing detail({deep.lower - 32, deep.upper + 32}, 1, noisyPeaks(96));
    const WaveformDrawing* drawing = state.range(1) == 2 ? &detail : &overview;
    WaveformScene scene = hourScene(width, state.range(1) == 0 ? whole : deep);
    const bool redraw = state.range(2) != 0;

    QImage image(pixels, int(scene.height * 2), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    WaveformBackCache back;
    const std::int64_t step = std::max<std::int64_t>(1, (scene.visible.upper - scene.visible.lower) / pixels);
    for (auto _ : state) {
        if (redraw)
            back.clear();
        else
            scene.playhead = scene.visible.lower + (scene.playhead - scene.visible.lower + step) % (scene.visible.upper - scene.visible.lower);
        QPainter painter(&image);
        paintWaveformScene(painter, scene, drawing, &back);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["peaks"] = double(drawing->path.elementCount() / 2);
}
BENCHMARK(BM_WaveformPaint)
    ->ArgNames({"px", "zoom", "redraw"})
    ->ArgsProduct({{2200, 8192}, {0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

std::unique_ptr<bench::BenchMaster> project;

struct NoChooser final : FileChooser {
    std::optional<QString> choose(const FileChooserRequest&) override { return std::nullopt; }
};

void BM_WheelToFrameCoarse(benchmark::State& state)
{
    MemorySettingsStore settings;
    NoChooser chooser;
    CaptureViewModel model(nullptr, settings, chooser);
    const CaptureDocument document = project->withSide();
    CaptureViewModelTestAccess::setDocument(model, document);
    model.setSelectedSideID(document.project.sides.front().id);

    QWidget window;
    auto* view = new CaptureWaveformView(model, &window);
    view->setSide(document.project.sides.front());
    view->setGeometry(0, 0, 1100, 240);
    window.resize(1100, 240);
    window.show();
    const auto settle = [&] {
        QDeadlineTimer deadline(60'000);
        const CaptureWaveformEditor& editor = model.waveformEditor();
        while ((editor.isLoadingWaveform() || editor.pendingWaveformCount() > 0 || !editor.isWaveformCurrent())
            && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        return editor.isWaveformCurrent() && !model.error();
    };
    settle();
    model.waveformEditor().zoom(0.05, 0.5);
    settle();

    quint64 time = 1;
    int step = 0;
    for (auto _ : state) {
        // Alternately one notch in, a slide, one notch out, a slide back: the range keeps moving.
        const QPoint angle = std::array<QPoint, 4> {QPoint(0, 120), QPoint(120, 0), QPoint(0, -120), QPoint(-120, 0)}[step++ % 4];
        QWheelEvent event(QPointF(550, 120), view->mapToGlobal(QPointF(550, 120)), {}, angle, Qt::NoButton,
            Qt::NoModifier, Qt::ScrollUpdate, false);
        event.setTimestamp(++time);
        QApplication::sendEvent(window.windowHandle(), &event);
        if (!settle()) {
            state.SkipWithError("no drawing was published");
            return;
        }
        view->repaint();
    }
    state.counters["frames_per_peak"] = double(model.waveformEditor().waveform()->framesPerPeak);
    model.shutdown();
}
BENCHMARK(BM_WheelToFrameCoarse)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return quorvel::bench::runWithQtApplication<QApplication>(
        argc, argv, [] { project = bench::writeBenchMaster(5.0); }, [] { project.reset(); });
}
