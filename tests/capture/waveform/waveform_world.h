#pragma once

// A capture model with side A open (40 000 frames at 48 kHz, four tracks, one boundary with a gap),
// and the waveform view 400 × 200 points in a shown, active window beside a plain button; at the
// whole side's zoom a point is 100 frames. Input goes through the window, as the desktop delivers it.

#include "capture/waveform/capture_waveform_view.h"
#include "capture/waveform/capture_waveform_interaction.h"
#include "capture/workflow/capture_world.h"

#include <QDeadlineTimer>
#include <QSpontaneKeyEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

namespace quorvel::test {

inline const QString kWaveformMaster = QStringLiteral("Masters/Record 1 - Side A - AAAAAAAA.caf");
inline constexpr std::int64_t kWaveformFrames = 40'000;

inline CaptureProject waveformProject()
{
    CaptureProject p = CaptureWorld::unrecordedProject();
    CaptureSide& a = p.sides.front();
    a.master = quorvel::testing::masterOf(kWaveformFrames, kWaveformMaster);
    a.master->sampleRate = 48000;
    a.master->bitDepth = 16;
    a.markers = {{12'000, 16'000}};
    return p;
}

// Writes side A's master into the world's project folder and opens `project` there.
inline void openWaveformProject(CaptureWorld& w, const CaptureProject& project)
{
    CafFixture f;
    f.sampleRate = 48000;
    f.bits = 16;
    f.withSamples(cafTestSignal(std::size_t(kWaveformFrames), 2, 16));
    QDir(w.projectFolder()).mkpath(QStringLiteral("Masters"));
    f.write(w.fileOf(kWaveformMaster));
    w.openProject(project);
}

struct WaveformWorld {
    explicit WaveformWorld(CaptureProject project = waveformProject())
    {
        openWaveformProject(w, project);
        auto* row = new QHBoxLayout(&window);
        view = new CaptureWaveformView(c, &window);
        view->setFixedSize(400, 200);
        other = new QPushButton(QStringLiteral("Other"), &window);
        row->addWidget(view);
        row->addWidget(other);
        view->setSide(*c.selectedSide());
        view->setPreviewSink([this](const std::optional<CaptureSide>& side) { previews.push_back(side); });
        QObject::connect(&c, &CaptureViewModel::documentChanged, &window, [this] {
            ++saves;
            if (const auto side = c.selectedSide())
                view->setSide(*side);
        });
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();
        e.zoomToFit();
        settle();
    }

    // Runs the main thread until no rendering is left.
    bool settle()
    {
        QDeadlineTimer deadline(30'000);
        while ((e.isLoadingWaveform() || e.pendingWaveformCount() > 0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
        return !e.isLoadingWaveform() && e.pendingWaveformCount() == 0;
    }

    QWindow* handle() const { return window.windowHandle(); }
    QPoint inWindow(QPointF viewPoint) const { return view->mapTo(&window, viewPoint.toPoint()); }

    void press(QPointF at) { QTest::mousePress(handle(), Qt::LeftButton, {}, inWindow(at)); }
    void move(QPointF at) { QTest::mouseMove(handle(), inWindow(at)); }
    void release(QPointF at) { QTest::mouseRelease(handle(), Qt::LeftButton, {}, inWindow(at)); }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(handle(), button, {}, inWindow(at));
    }
    void doubleClick(QPointF at) { QTest::mouseDClick(handle(), Qt::LeftButton, {}, inWindow(at)); }
    void drag(QPointF from, std::initializer_list<QPointF> through)
    {
        press(from);
        QPointF last = from;
        for (const QPointF& p : through) {
            move(p);
            last = p;
        }
        release(last);
    }

    // One wheel event as the window receives it from the desktop (Qt keeps a gesture with the widget
    // it began over); true when something took it.
    bool wheel(QPointF viewPoint, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase = Qt::NoScrollPhase,
        bool inverted = false, Qt::MouseButtons buttons = Qt::NoButton, QWidget* over = nullptr)
    {
        QWidget* target = over ? over : view;
        const QPointF local = target->mapTo(&window, viewPoint.toPoint());
        QWheelEvent event(local, target->mapToGlobal(viewPoint), pixelDelta, angleDelta, buttons, Qt::NoModifier,
            phase, inverted);
        event.setTimestamp(++wheelTime);
        // Sent as the desktop's own: QApplication::sendEvent would mark it synthesized.
        QSpontaneKeyEvent::setSpontaneous(&event);
        return QApplication::instance()->notify(handle(), &event) && event.isAccepted();
    }

    CaptureWorld w;
    CaptureViewModel& c = *w.capture;
    CaptureWaveformEditor& e = c.waveformEditor();
    // Before the window: hiding the view on the way out still sends a preview.
    std::vector<std::optional<CaptureSide>> previews;
    int saves = 0;
    QWidget window;
    CaptureWaveformView* view = nullptr;
    QPushButton* other = nullptr;
    quint64 wheelTime = 1000;
};

} // namespace quorvel::test
