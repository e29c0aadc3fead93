#pragma once

// The waveform of one side: the envelope of the visible range over a fine grid, the trimmed and
// gap audio shaded, the trim lines, the playhead, the selection, the boundary flags and the trim
// handles. Click moves the review position (or adds a boundary in add-on-click mode), double-click
// adds a boundary, a drag of 3 points selects. A flag or handle dragged by 2 points edits a copy
// of the side, shown here and handed to the preview sink on every change, and commits once through
// the model when released. The window, selection and review position are the model's waveform
// editor's; edits go through the model, which saves at once.

#include "capture/waveform/waveform_scene.h"
#include "capture/workflow/capture_view_model.h"

#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>
#include <variant>

class QMenu;

namespace quorvel {

class CaptureViewModel;
class CaptureWaveformAccessible;
class CaptureWaveformInteraction;

class CaptureWaveformView final : public QWidget {
    Q_OBJECT
public:
    using PreviewSink = std::function<void(const std::optional<CaptureSide>&)>;

    static constexpr double kSelectThreshold = 3;
    static constexpr double kFlagThreshold = 2;

    explicit CaptureWaveformView(CaptureViewModel& capture, QWidget* parent = nullptr);
    ~CaptureWaveformView() override;

    // The saved side; the drag states survive a new value of the same side.
    void setSide(const CaptureSide& side);
    const CaptureSide& side() const { return side_; }
    void setPreviewSink(PreviewSink sink) { preview_ = std::move(sink); }

    CaptureViewModel& capture() const { return *capture_; }
    CaptureWaveformInteraction& interaction() const { return *interaction_; }
    const WaveformDragState& dragState() const { return drag_; }
    WaveformScene scene() const;
    WaveformMapping mapping() const { return {visibleRange(), double(width())}; }
    const WaveformDrawing* envelopeDrawing() const;

    // Device pixels per point of the screen the view is on.
    double displayScale() const;
    // Stores ceil(width × scale) (64 … 8192) as the model's rendering width and asks for a new
    // drawing, only when it changed.
    void updateWaveformPixels(double width, double scale);

    // The flag and handle actions.
    void selectBoundaryEdge(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t frame);
    void updateBoundaryDrag(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t savedFrame, double translation);
    void endBoundaryDrag(std::int64_t index, CaptureBoundaryEdge edge);
    void seekToTrim(std::int64_t frame);
    void updateTrimDrag(TrimEdge edge, std::int64_t savedFrame, double translation);
    void endTrimDrag(TrimEdge edge);
    // The flag's menu: set the edge at the cursor, give the gap back, delete the boundary.
    QMenu* makeBoundaryMenu(std::int64_t index, CaptureBoundaryEdge edge, QWidget* parent);

    // What lies under a point, front first.
    std::optional<MarkerItem> markerAt(QPointF point) const;
    std::optional<TrimHandleItem> trimHandleAt(QPointF point) const;

signals:
    // A right click off the flags.
    void backgroundMenuRequested(QPoint globalPosition);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CaptureWaveformAccessible;

    FrameRegion visibleRange() const;
    // Tells assistive technology what moved, once it has asked for the view.
    void syncAccessible();
    void sendPreview(const std::optional<CaptureSide>& side);
    void click(double x);
    void doubleClick(double x);
    void seek(std::int64_t frame);
    void followScreen();
    void cancelGesture();

    struct CanvasPress {};
    struct MarkerPress {
        std::int64_t index;
        CaptureBoundaryEdge edge;
        std::int64_t savedFrame;
    };
    struct TrimPress {
        TrimEdge edge;
        std::int64_t savedFrame;
    };
    using Press = std::variant<CanvasPress, MarkerPress, TrimPress>;

    QPointer<CaptureViewModel> capture_;
    // The model's editor; it lives exactly as long as the model.
    QPointer<CaptureWaveformEditor> editor_;
    CaptureWaveformInteraction* interaction_ = nullptr;
    CaptureSide side_;
    PreviewSink preview_;
    WaveformDragState drag_;

    std::optional<Press> press_;
    QPointF pressPoint_;
    bool dragging_ = false;

    QPointer<QWindow> watchedWindow_;
    WaveformBackCache back_;
    CaptureWaveformAccessible* accessible_ = nullptr; // set by the interface while it lives
};

} // namespace quorvel
