#pragma once

// The keyboard and wheel side of the waveform view, fed by the view's own handlers. It never takes
// a click: a press inside the view focuses it so that Space reaches it, and while the view holds
// the focus a press elsewhere in its window gives it back. Wheel events over the view zoom at the
// pointer (vertical movement) or slide (horizontal); one axis per gesture, momentum included. While
// a gesture runs the model draws coarsely; 0.18 s after its last event, on the capture model's
// clock, the gesture ends and the model renders full detail once.

#include "capture/waveform/waveform_geometry.h"
#include "capture/workflow/capture_timer.h"
#include "capture/workflow/capture_view_model.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QKeyEvent;
class QWheelEvent;
class QWidget;
class QWindow;

namespace quorvel {

class CaptureViewModel;

class CaptureWaveformInteraction final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kGestureEnd {180};

    // `view` is the waveform it serves; its gesture timer runs on `capture`'s clock.
    CaptureWaveformInteraction(CaptureViewModel& capture, QWidget& view);
    ~CaptureWaveformInteraction() override;

    void setSideID(const QUuid& id) { sideID_ = id; }

    // The model exists, is not busy, shows no sheet, has this side selected and the side a master
    // with frames.
    bool canInteract() const;

    // The view's key press. Space: true when handled (played or paused, or a held key's repeat
    // swallowed).
    bool handleKey(QKeyEvent& event);
    // A press inside the view, any button, before the view handles it.
    void handlePress();
    // The view's wheel event; true when consumed.
    bool handleScroll(QWheelEvent& event);
    void endScroll();
    // The view gained or lost the focus.
    void focusChanged(bool focused);
    // Gives the focus back and ends a running gesture.
    void tearDown();

    std::optional<ScrollAxis> scrollAxis() const { return scrollAxis_; }
    bool isGestureEndPending() const { return endTimer_.isActive(); }
    // What runs when a gesture ends after the panning flag is lowered (the model's refresh unless
    // replaced).
    void setGestureEndRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }

protected:
    // Presses in the view's window while the view holds the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pointInsideView(QPointF globalPosition) const;
    bool blockedByModal() const;
    void resign();
    void watchWindow(QWindow* window);

    QPointer<CaptureViewModel> capture_;
    QPointer<QWidget> view_;
    QUuid sideID_;
    std::optional<ScrollAxis> scrollAxis_;
    CaptureTimer endTimer_;
    std::function<void()> refresh_;
    QPointer<QWindow> watchedWindow_;
};

} // namespace quorvel
