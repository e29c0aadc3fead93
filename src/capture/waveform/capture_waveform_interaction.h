#pragma once

// The keyboard and wheel side of the waveform view. It never takes a click: an application-wide
// event filter watches mouse presses (a press inside the view focuses it so that Space reaches it,
// a press elsewhere in its window gives the focus back) and wheel events over the view (vertical
// movement zooms at the pointer, horizontal movement slides; one axis per gesture, momentum
// included). While a gesture runs the model draws coarsely; 0.18 s after its last event the
// gesture ends and the model renders full detail once.

#include "capture/waveform/waveform_geometry.h"
#include "capture/workflow/capture_view_model.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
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

    // Watches the application while it lives; `view` is the waveform it serves.
    CaptureWaveformInteraction(CaptureViewModel& capture, QWidget& view);
    ~CaptureWaveformInteraction() override;

    void setSideID(const QUuid& id) { sideID_ = id; }

    // The model exists, is not busy, shows no sheet, has this side selected and the side a master
    // with frames.
    bool canInteract() const;

    // Space: true when handled (played or paused, or a held key's repeat swallowed).
    bool handleKey(QKeyEvent& event);
    // A press that `window` received, anywhere in it.
    void handleMouseDown(QWindow* window, QPointF globalPosition);
    // True when consumed.
    bool handleScroll(QWindow* window, QWheelEvent& event);
    void endScroll();
    // Removes the filter, gives the focus back and ends a running gesture.
    void tearDown();

    std::optional<ScrollAxis> scrollAxis() const { return scrollAxis_; }
    bool isGestureEndPending() const { return endTimer_.isActive(); }
    // What runs when a gesture ends after the panning flag is lowered (the model's refresh unless
    // replaced).
    void setGestureEndRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool sameWindow(QWindow* window) const;
    bool pointInsideView(QPointF globalPosition) const;
    bool blockedByModal() const;
    void resign();

    QPointer<CaptureViewModel> capture_;
    QPointer<QWidget> view_;
    QUuid sideID_;
    std::optional<ScrollAxis> scrollAxis_;
    QTimer endTimer_;
    std::function<void()> refresh_;
    bool filtering_ = false;
};

} // namespace quorvel
