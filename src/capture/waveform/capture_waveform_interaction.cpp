#include "capture/waveform/capture_waveform_interaction.h"

#include "capture/workflow/capture_view_model.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <exception>

namespace quorvel {

CaptureWaveformInteraction::CaptureWaveformInteraction(CaptureViewModel& capture, QWidget& view)
    : QObject(&view), capture_(&capture), view_(&view)
{
    endTimer_.setSingleShot(true);
    endTimer_.setInterval(kGestureEnd);
    endTimer_.setTimerType(Qt::PreciseTimer);
    connect(&endTimer_, &QTimer::timeout, this, [this] { endScroll(); });
    refresh_ = [this] {
        if (capture_)
            capture_->waveformEditor().refreshWaveform();
    };
    qApp->installEventFilter(this);
    filtering_ = true;
}

CaptureWaveformInteraction::~CaptureWaveformInteraction()
{
    if (filtering_)
        qApp->removeEventFilter(this);
}

bool CaptureWaveformInteraction::canInteract() const
{
    if (!capture_ || capture_->isBusy())
        return false;
    if (capture_->showsMetadataEditor() || capture_->showsNewProject() || capture_->showsRecordingVersions())
        return false;
    if (capture_->selectedSideID() != sideID_)
        return false;
    const auto side = capture_->selectedSide();
    return side && side->master && side->master->frameCount > 0;
}

bool CaptureWaveformInteraction::blockedByModal() const
{
    return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

bool CaptureWaveformInteraction::handleKey(QKeyEvent& event)
{
    if (!view_ || !view_->window())
        return false;
    if (QApplication::focusWidget() != view_.data() || blockedByModal())
        return false;
    if (!view_->isVisible() || !canInteract())
        return false;
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return false;
    if (event.key() != Qt::Key_Space)
        return false;
    // Caps Lock and the keypad flag do not count.
    if (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (event.isAutoRepeat())
        return true;
    if (capture_ && !capture_->isBusy()) {
        try {
            capture_->togglePlayback();
        } catch (const std::exception& failure) {
            capture_->setError(QString::fromUtf8(failure.what()));
        }
    }
    return true;
}

bool CaptureWaveformInteraction::sameWindow(QWindow* window) const
{
    return view_ && window && view_->window()->windowHandle() == window;
}

bool CaptureWaveformInteraction::pointInsideView(QPointF globalPosition) const
{
    const QPoint local = view_->mapFromGlobal(globalPosition).toPoint();
    return view_->rect().contains(local) && view_->visibleRegion().contains(local);
}

void CaptureWaveformInteraction::resign()
{
    if (view_ && view_->hasFocus())
        view_->clearFocus();
}

void CaptureWaveformInteraction::handleMouseDown(QWindow* window, QPointF globalPosition)
{
    if (!sameWindow(window))
        return;
    if (!view_->isVisible() || !canInteract() || blockedByModal()) {
        resign();
        return;
    }
    if (pointInsideView(globalPosition))
        view_->setFocus(Qt::MouseFocusReason);
    else
        resign();
}

bool CaptureWaveformInteraction::handleScroll(QWindow* window, QWheelEvent& event)
{
    if (!sameWindow(window) || !view_->isVisible() || !pointInsideView(event.globalPosition()) || !canInteract()
        || !capture_) {
        endScroll();
        return false;
    }
    if (event.buttons() != Qt::NoButton)
        return true;
    if (event.phase() == Qt::ScrollBegin)
        scrollAxis_.reset();

    // Precise devices report points; a wheel's notch (120 eighths of a degree) is a line of 12.
    double dx = 0;
    double dy = 0;
    if (!event.pixelDelta().isNull()) {
        dx = event.pixelDelta().x();
        dy = event.pixelDelta().y();
    } else {
        dx = event.angleDelta().x() / 120.0 * 12;
        dy = event.angleDelta().y() / 120.0 * 12;
    }
    if (dx != 0 || dy != 0) {
        if (!scrollAxis_ || event.phase() == Qt::NoScrollPhase)
            scrollAxis_ = scrollAxisFor(dx, dy);
        capture_->waveformEditor().setPanningWaveform(true);
        const double width = std::max<double>(view_->width(), 1);
        if (*scrollAxis_ == ScrollAxis::vertical) {
            const double d = event.inverted() ? -dy : dy;
            const double x = view_->mapFromGlobal(event.globalPosition()).x();
            capture_->waveformEditor().zoom(scrollZoomFactor(d), x / width);
        } else {
            capture_->waveformEditor().scrollWaveformBy(-dx / width);
        }
    }
    endTimer_.start();
    return true;
}

void CaptureWaveformInteraction::endScroll()
{
    const bool pending = endTimer_.isActive() || scrollAxis_.has_value();
    endTimer_.stop();
    if (pending && capture_) {
        capture_->waveformEditor().setPanningWaveform(false);
        if (refresh_)
            refresh_();
    }
    scrollAxis_.reset();
}

void CaptureWaveformInteraction::tearDown()
{
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    resign();
    endScroll();
}

bool CaptureWaveformInteraction::eventFilter(QObject* watched, QEvent* event)
{
    if (!view_)
        return false;
    // Mouse presses and wheel events are seen once, as the window receives them and before any
    // widget does; keys only as they reach the view itself.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (watched->isWindowType())
            handleMouseDown(static_cast<QWindow*>(watched), static_cast<QMouseEvent*>(event)->globalPosition());
        return false; // the click still reaches whatever lies under it
    case QEvent::Wheel:
        return watched->isWindowType() && handleScroll(static_cast<QWindow*>(watched), *static_cast<QWheelEvent*>(event));
    case QEvent::KeyPress:
        return watched == view_.data() && handleKey(*static_cast<QKeyEvent*>(event));
    default:
        return false;
    }
}

} // namespace quorvel
