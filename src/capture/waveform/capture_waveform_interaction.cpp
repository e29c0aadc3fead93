/*
 * Decides when the waveform view may react to Space, presses and the wheel, and turns wheel
 * movement into zoom or slide calls on the waveform editor. A press gives the view the focus,
 * gaining the focus puts an event filter on the window, and that filter gives the focus up again
 * on a press elsewhere. For scrolling, the chosen axis and the end timer together form the gesture
 * state: wheel events raise the editor's panning flag and start the timer, and endScroll undoes
 * both and asks for a refresh.
 */
#include "capture/waveform/capture_waveform_interaction.h"

#include "capture/workflow/capture_view_model.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace quorvel {

CaptureWaveformInteraction::CaptureWaveformInteraction(CaptureViewModel& capture, QWidget& view)
    : QObject(&view), capture_(&capture), view_(&view), endTimer_(capture, [this] { endScroll(); })
{
    // The guarded pointer is tested at call time, as the model may be gone by the time a gesture
    // ends.
    refresh_ = [this] {
        if (capture_)
            capture_->waveformEditor().refreshWaveform();
    };
}

CaptureWaveformInteraction::~CaptureWaveformInteraction()
{
    watchWindow(nullptr);
}

bool CaptureWaveformInteraction::canInteract() const
{
    if (!capture_ || !capture_->acceptsDirectEdits())
        return false;
    if (capture_->selectedSideID() != sideID_)
        return false;
    const auto side = capture_->selectedSide();
    return side && side->master && side->master->frameCount > 0;
}

bool CaptureWaveformInteraction::blockedByModal() const
{
    // An open menu is a popup and not a modal widget, so both have to be asked.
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
    // Space is left alone while a mouse button is held, so it cannot start playback in the middle
    // of a drag.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        return false;
    if (event.key() != Qt::Key_Space)
        return false;
    // Caps Lock and the keypad flag do not count.
    if (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (!event.isAutoRepeat() && capture_)
        capture_->reviewPlayback().togglePlayback();
    return true;
}

bool CaptureWaveformInteraction::pointInsideView(QPointF globalPosition) const
{
    const QPoint local = view_->mapFromGlobal(globalPosition).toPoint();
    // The rectangle alone would also accept points where a parent clips the view; the visible
    // region rules those out.
    return view_->rect().contains(local) && view_->visibleRegion().contains(local);
}

void CaptureWaveformInteraction::resign()
{
    if (view_ && view_->hasFocus())
        view_->clearFocus();
}

void CaptureWaveformInteraction::handlePress()
{
    if (!view_)
        return;
    // A press that cannot be used also drops a focus held from earlier, so Space does not stay
    // bound to a view that cannot act on it.
    if (view_->isVisible() && canInteract() && !blockedByModal())
        view_->setFocus(Qt::MouseFocusReason);
    else
        resign();
}

void CaptureWaveformInteraction::focusChanged(bool focused)
{
    // Losing the focus passes null, which only takes the filter off.
    watchWindow(focused && view_ ? view_->window()->windowHandle() : nullptr);
}

void CaptureWaveformInteraction::watchWindow(QWindow* window)
{
    if (window == watchedWindow_)
        return;
    // The old filter goes before the new one is installed, so at most one window is watched at a
    // time.
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = window;
    if (window)
        window->installEventFilter(this);
}

bool CaptureWaveformInteraction::handleScroll(QWheelEvent& event)
{
    // A gesture's later events keep coming here after the pointer left the view.
    if (!view_ || !view_->isVisible() || !pointInsideView(event.globalPosition()) || !canInteract()
        || !capture_) {
        endScroll();
        return false;
    }
    // With a button held the event is swallowed without moving anything, so the wheel does not
    // shift the picture under a drag.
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
        // The first real movement fixes the axis for the whole gesture. Events without a phase
        // have no beginning to reset it, so each of them chooses anew.
        if (!scrollAxis_ || event.phase() == Qt::NoScrollPhase)
            scrollAxis_ = scrollAxisFor(dx, dy);
        capture_->waveformEditor().setPanningWaveform(true);
        // At least 1, because both divisions below use it.
        const double width = std::max<double>(view_->width(), 1);
        if (*scrollAxis_ == ScrollAxis::vertical) {
            // Undoes the system's reversed scrolling, so the zoom direction follows the physical
            // movement.
            const double d = event.inverted() ? -dy : dy;
            const double x = view_->mapFromGlobal(event.globalPosition()).x();
            // The pointer is passed as a fraction of the width: x 300 in a view 1200 wide gives
            // 0.25.
            capture_->waveformEditor().zoom(scrollZoomFactor(d), x / width);
        } else {
            capture_->waveformEditor().scrollWaveformBy(-dx / width);
        }
    }
    // Also reached by events without movement, so these keep a gesture from ending too.
    endTimer_.start(kGestureEnd);
    return true;
}

void CaptureWaveformInteraction::endScroll()
{
    // Must be read before the timer is stopped. With neither a running timer nor an axis there was
    // no gesture, and the refresh is skipped.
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
    watchWindow(nullptr);
    resign();
    endScroll();
}

bool CaptureWaveformInteraction::eventFilter(QObject* watched, QEvent* event)
{
    // The window sees a press before any widget does; one outside the view gives the focus back,
    // and the click still reaches whatever lies under it.
    if (watched == watchedWindow_ && view_
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && !pointInsideView(static_cast<QMouseEvent*>(event)->globalPosition()))
        resign();
    return false;
}

} // namespace quorvel
