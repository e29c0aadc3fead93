/*
 * Draws one side's waveform and turns mouse input on it into seeks, boundary and trim moves, and
 * range selections. Painting and hit tests each build a fresh scene() from side_, drag_ and the
 * editor's state, so a press is tested against the same state the drawing uses. A press is
 * classified once, into press_. Moves past a threshold then update drag_ and send an edited copy
 * of the side as a preview, and the release hands the frame held in drag_ to the editor.
 * Selections skip the preview and go straight to the editor. Wheel, key and focus events are
 * forwarded to interaction_.
 */
#include "capture/waveform/capture_waveform_view.h"

#include "capture/waveform/capture_waveform_accessible.h"
#include "capture/waveform/capture_waveform_interaction.h"
#include "capture/workflow/capture_clock_text.h"
#include "capture/workflow/capture_view_model.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace quorvel {

CaptureWaveformView::CaptureWaveformView(CaptureViewModel& capture, QWidget* parent)
    : QWidget(parent), capture_(&capture), editor_(&capture.waveformEditor())
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Qt's own focus policy gives this widget no focus on Tab or click; event() reports presses to
    // interaction_ instead.
    setFocusPolicy(Qt::NoFocus);
    // Move events arrive only while a button is held, which is all mouseMoveEvent() needs, since
    // it ignores moves without a press.
    setMouseTracking(false);
    setMinimumSize(64, 80);
    interaction_ = new CaptureWaveformInteraction(capture, *this);
    const auto repaint = [this] { update(); };
    // The braced list needs one common type, so only signals with the same signature can join it;
    // another kind needs its own connect. Several signals in a row cost little, because update()
    // merges pending repaints.
    for (const auto signal : {&CaptureWaveformEditor::waveformChanged, &CaptureWaveformEditor::waveformOverviewChanged,
             &CaptureWaveformEditor::visibleRangeChanged, &CaptureWaveformEditor::waveformSelectionChanged,
             &CaptureWaveformEditor::playheadChanged, &CaptureWaveformEditor::selectedMarkerChanged,
             &CaptureWaveformEditor::selectedMarkerEdgeChanged})
        connect(editor_, signal, this, repaint);
    connect(editor_, &CaptureWaveformEditor::visibleRangeChanged, this, &CaptureWaveformView::syncAccessible);
    installWaveformAccessibility();
}

CaptureWaveformView::~CaptureWaveformView()
{
    // Both helpers are told here, while the view's members still exist; they are destroyed once
    // this body ends.
    if (accessible_)
        accessible_->detach();
    interaction_->tearDown();
}

void CaptureWaveformView::syncAccessible()
{
    if (accessible_)
        accessible_->sync();
}

void CaptureWaveformView::setSide(const CaptureSide& side)
{
    // A new value of the same side leaves a running gesture alone, so the model can refresh
    // mid-drag. A different id drops it, because the pressed index and frame belong to the old
    // side.
    if (side.id != side_.id) {
        cancelGesture();
        drag_ = {};
    }
    side_ = side;
    interaction_->setSideID(side.id);
    update();
    syncAccessible();
}

FrameRegion CaptureWaveformView::visibleRange() const
{
    return editor_ ? editor_->visibleRange() : FrameRegion {};
}

// Snapshot of everything the drawing and the hit tests depend on. Without an editor the selection,
// playhead and marker fields keep their defaults and the visible range is an empty FrameRegion.
WaveformScene CaptureWaveformView::scene() const
{
    WaveformScene scene;
    scene.side = side_;
    scene.drag = drag_;
    scene.visible = visibleRange();
    scene.width = width();
    scene.height = height();
    if (editor_) {
        scene.selection = editor_->waveformSelection();
        scene.playhead = editor_->playhead();
        scene.selectedMarker = editor_->selectedMarker();
        scene.selectedMarkerEdge = editor_->selectedMarkerEdge();
    }
    return scene;
}

const WaveformDrawing* CaptureWaveformView::envelopeDrawing() const
{
    if (!editor_)
        return nullptr;
    return chooseEnvelope(editor_->waveform(), editor_->waveformOverview(), editor_->visibleRange());
}

double CaptureWaveformView::displayScale() const
{
    return devicePixelRatioF();
}

void CaptureWaveformView::updateWaveformPixels(double width, double scale)
{
    // An unchanged pixel count returns early, so repeated shows, resizes and screen changes
    // request no new waveform. The width must be set before the refresh that is to use it.
    const int pixels = waveformPixelsFor(width, scale);
    if (!editor_ || pixels == editor_->waveformWidth())
        return;
    editor_->setWaveformWidth(pixels);
    editor_->refreshWaveform();
}

void CaptureWaveformView::followScreen()
{
    // The native window can still be null before the top level is first shown; the pixel update
    // below runs regardless. If the view has moved to another window, the old one is disconnected
    // first so that only the current window's screen changes count.
    QWindow* window = this->window()->windowHandle();
    if (window && window != watchedWindow_) {
        if (watchedWindow_)
            disconnect(watchedWindow_, nullptr, this, nullptr);
        watchedWindow_ = window;
        // Moving to a screen of another scale changes the pixels the drawing needs.
        connect(window, &QWindow::screenChanged, this, [this] { updateWaveformPixels(width(), displayScale()); });
    }
    updateWaveformPixels(width(), displayScale());
}

void CaptureWaveformView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followScreen();
}

void CaptureWaveformView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Disabled while the model is busy: a drag then would show an edit the model refuses.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && (press_ || drag_ != WaveformDragState {})) {
        // The drag state is cleared before the preview is withdrawn, so whoever receives the
        // preview's end finds no gesture still running. The release that follows finds press_
        // empty and commits nothing.
        cancelGesture();
        sendPreview(std::nullopt);
        update();
        syncAccessible();
    }
}

void CaptureWaveformView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    cancelGesture();
    sendPreview(std::nullopt);
    syncAccessible();
}

void CaptureWaveformView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden view skips the pixel update; showEvent() catches up with the width it has by then.
    if (isVisible())
        followScreen();
    syncAccessible();
}

void CaptureWaveformView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintWaveformScene(painter, scene(), envelopeDrawing(), &back_);
}

std::optional<MarkerItem> CaptureWaveformView::markerAt(QPointF point) const
{
    const auto items = markerItems(scene());
    // Searches from the back, so where hit areas overlap the last item in the list wins.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->hitArea.contains(point))
            return *it;
    return std::nullopt;
}

std::optional<TrimHandleItem> CaptureWaveformView::trimHandleAt(QPointF point) const
{
    const auto items = trimHandleItems(scene());
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (it->handle.contains(point) || (it->trackOneFlag && it->trackOneFlag->contains(point)))
            return *it;
    return std::nullopt;
}

// Passes the edited copy to the preview callback, if one is set; nullopt ends the preview.
void CaptureWaveformView::sendPreview(const std::optional<CaptureSide>& side)
{
    if (preview_)
        preview_(side);
}

void CaptureWaveformView::seek(std::int64_t frame)
{
    capture_->reviewPlayback().play(frame);
}

void CaptureWaveformView::click(double x)
{
    if (!capture_)
        return;
    // A plain click first drops any range selection and still performs its own action, so one
    // click does both.
    if (editor_->waveformSelection())
        editor_->setWaveformSelection(std::optional<FrameRegion>());
    const std::int64_t frame = mapping().frame(x);
    if (editor_->addMarkersOnClick())
        editor_->insertBoundary(frame);
    else
        seek(frame);
}

void CaptureWaveformView::doubleClick(double x)
{
    if (!capture_)
        return;
    if (editor_->waveformSelection())
        editor_->setWaveformSelection(std::optional<FrameRegion>());
    editor_->insertBoundary(mapping().frame(x));
}

// Index and edge are both set, as together they name one flag: a boundary has an end edge and a
// start edge that can lie at different frames.
void CaptureWaveformView::selectBoundaryEdge(std::int64_t index, CaptureBoundaryEdge edge, std::int64_t frame)
{
    editor_->setSelectedMarker(index);
    editor_->setSelectedMarkerEdge(edge);
    seek(frame);
}

void CaptureWaveformView::updateBoundaryDrag(
    std::int64_t index, CaptureBoundaryEdge edge, std::int64_t savedFrame, double translation)
{
    drag_.draggedIndex = index;
    drag_.draggedEdge = edge;
    editor_->setSelectedMarker(index);
    editor_->setSelectedMarkerEdge(edge);
    const WaveformMapping map = mapping();
    // The translation is the whole distance since the press, applied to the frame saved at that
    // press, so rounding does not build up over many moves. If that frame sits at x 200 and the
    // pointer has moved 30 to the right, the result is the frame at x 230.
    const std::int64_t frame = map.frame(map.x(savedFrame) + translation);
    CaptureSide copy = side_;
    copy.moveBoundary(index, edge, frame);
    // The frame is read back from the copy rather than taken from the pointer, so drag_ and the
    // later commit use whatever position moveBoundary() left there. An index outside the markers
    // leaves dragFrame as it was.
    if (index >= 0 && index < std::int64_t(copy.markers.size())) {
        const CaptureBoundary& moved = copy.markers[std::size_t(index)];
        drag_.dragFrame = edge == CaptureBoundaryEdge::end ? moved.endFrame : moved.startFrame;
    }
    sendPreview(copy);
    update();
    syncAccessible();
}

void CaptureWaveformView::endBoundaryDrag(std::int64_t index, CaptureBoundaryEdge edge)
{
    // Without a dragFrame there is nothing to commit. The editor gets the move while the preview
    // still stands; only then are the drag fields cleared and the preview ended.
    if (drag_.dragFrame)
        editor_->moveBoundary(index, edge, *drag_.dragFrame);
    drag_.draggedIndex.reset();
    drag_.draggedEdge.reset();
    drag_.dragFrame.reset();
    sendPreview(std::nullopt);
    update();
    syncAccessible();
}

void CaptureWaveformView::seekToTrim(std::int64_t frame)
{
    editor_->setSelectedMarker(std::nullopt);
    seek(frame);
}

void CaptureWaveformView::updateTrimDrag(TrimEdge edge, std::int64_t savedFrame, double translation)
{
    drag_.draggedTrim = edge;
    const WaveformMapping map = mapping();
    const std::int64_t frame = map.frame(map.x(savedFrame) + translation);
    const auto range = edge == TrimEdge::end ? side_.trimEndRange() : side_.trimStartRange();
    // Without an allowed range no preview is sent and trimDragFrame stays unset, so endTrimDrag()
    // changes no trim and only clears the state.
    if (!range)
        return;
    // Both limits are allowed values: with a range of 0 to 1000, a pointer at frame 1200 gives
    // 1000 and one at -50 gives 0.
    const std::int64_t clamped = std::min(std::max(frame, range->lower), range->upper);
    drag_.trimDragFrame = clamped;
    CaptureSide copy = side_;
    if (edge == TrimEdge::end)
        copy.setTrimEnd(clamped);
    else
        copy.setTrimStart(clamped);
    sendPreview(copy);
    update();
    syncAccessible();
}

void CaptureWaveformView::endTrimDrag(TrimEdge edge)
{
    if (drag_.trimDragFrame) {
        if (edge == TrimEdge::start)
            editor_->setTrimStart(*drag_.trimDragFrame);
        else
            editor_->setTrimEnd(*drag_.trimDragFrame);
    }
    drag_.draggedTrim.reset();
    drag_.trimDragFrame.reset();
    sendPreview(std::nullopt);
    update();
    syncAccessible();
}

QMenu* CaptureWaveformView::makeBoundaryMenu(std::int64_t index, CaptureBoundaryEdge edge, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const QString word = edge == CaptureBoundaryEdge::end ? QStringLiteral("end") : QStringLiteral("start");
    // The actions run later, when the editor may be gone, so they hold a guarded pointer and check
    // it. The cursor position is likewise read when the action is triggered, not when the menu is
    // built.
    QPointer<CaptureWaveformEditor> editor = editor_;
    menu->addAction(tr("Set %1 at cursor").arg(word), menu, [editor, index, edge] {
        if (editor)
            editor->moveBoundary(index, edge, editor->playhead());
    });
    QAction* restore = menu->addAction(tr("Restore gap to previous track"), menu, [editor, index] {
        if (editor)
            editor->closeGap(index);
    });
    // A gap exists when the two edges differ: end 48000 and start 52000 enable the action, while
    // equal frames disable it. The index is checked first because the marker list may not contain
    // it.
    const bool hasGap = index >= 0 && index < std::int64_t(side_.markers.size())
        && side_.markers[std::size_t(index)].endFrame != side_.markers[std::size_t(index)].startFrame;
    restore->setEnabled(hasGap);
    menu->addAction(tr("Delete boundary"), menu, [editor, index] {
        if (!editor)
            return;
        // removeSelectedBoundary() takes no index, so the boundary has to be selected first.
        editor->setSelectedMarker(index);
        editor->removeSelectedBoundary();
    });
    return menu;
}

// Forgets the gesture without committing it; later moves and the release are ignored until a new
// press. It sends no preview change itself: changeEvent() and hideEvent() do that after calling
// it.
void CaptureWaveformView::cancelGesture()
{
    press_.reset();
    dragging_ = false;
    drag_ = {};
}

void CaptureWaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    pressPoint_ = event->position();
    dragging_ = false;
    // Trim handles are tested before markers, so a handle wins where they overlap. The press keeps
    // the frame from this moment, from which the drag is measured.
    if (const auto handle = trimHandleAt(pressPoint_))
        press_ = TrimPress {handle->edge, handle->savedFrame};
    else if (const auto marker = markerAt(pressPoint_))
        press_ = MarkerPress {marker->index, marker->edge, marker->savedFrame};
    else
        press_ = CanvasPress {};
    event->accept();
}

void CaptureWaveformView::mouseMoveEvent(QMouseEvent* event)
{
    if (!press_ || !capture_)
        return;
    const QPointF delta = event->position() - pressPoint_;
    const double threshold = std::holds_alternative<CanvasPress>(*press_) ? kSelectThreshold : kFlagThreshold;
    // The threshold only decides when a drag starts; once dragging_ is set, moving back near the
    // press point keeps dragging. Distance counts in both directions, so a move of 3 across and 4
    // down measures 5, though only the 3 shifts the frame.
    if (!dragging_ && std::hypot(delta.x(), delta.y()) < threshold)
        return;
    dragging_ = true;
    if (const auto* marker = std::get_if<MarkerPress>(&*press_)) {
        updateBoundaryDrag(marker->index, marker->edge, marker->savedFrame, delta.x());
    } else if (const auto* trim = std::get_if<TrimPress>(&*press_)) {
        updateTrimDrag(trim->edge, trim->savedFrame, delta.x());
    } else {
        const WaveformMapping map = mapping();
        editor_->setWaveformSelection(map.frame(pressPoint_.x()), map.frame(event->position().x()));
    }
}

void CaptureWaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !press_ || !capture_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Works on a copy with press_ already cleared, because the calls below reach the editor and
    // the preview callback, and get_if points into the variant it is given.
    const Press press = *press_;
    press_.reset();
    if (dragging_) {
        dragging_ = false;
        if (const auto* marker = std::get_if<MarkerPress>(&press)) {
            endBoundaryDrag(marker->index, marker->edge);
        } else if (const auto* trim = std::get_if<TrimPress>(&press)) {
            endTrimDrag(trim->edge);
        } else {
            // A selection ends at the release point itself, whereas boundaries and trims commit
            // the frame from their last move.
            const WaveformMapping map = mapping();
            editor_->setWaveformSelection(map.frame(pressPoint_.x()), map.frame(event->position().x()));
        }
        return;
    }
    if (const auto* marker = std::get_if<MarkerPress>(&press))
        selectBoundaryEdge(marker->index, marker->edge, marker->savedFrame);
    else if (const auto* trim = std::get_if<TrimPress>(&press))
        seekToTrim(trim->savedFrame);
    else
        click(event->position().x());
}

void CaptureWaveformView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // On a flag or handle the second press starts a gesture of its own, as the first did.
    if (trimHandleAt(event->position()) || markerAt(event->position())) {
        mousePressEvent(event);
        return;
    }
    // With press_ empty, the release that ends the double click does not count as another click.
    press_.reset();
    dragging_ = false;
    doubleClick(event->position().x());
}

void CaptureWaveformView::contextMenuEvent(QContextMenuEvent* event)
{
    if (const auto marker = markerAt(event->pos())) {
        QMenu* menu = makeBoundaryMenu(marker->index, marker->edge, this);
        // popup() returns at once, so the menu must delete itself on closing; otherwise each one
        // would stay a child of the view until the view is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    } else {
        emit backgroundMenuRequested(event->globalPos());
    }
    event->accept();
}

void CaptureWaveformView::wheelEvent(QWheelEvent* event)
{
    // An event left unaccepted travels on to the parent, so an enclosing scroll area can still use
    // a wheel turn not handled here.
    event->setAccepted(interaction_->handleScroll(*event));
}

void CaptureWaveformView::keyPressEvent(QKeyEvent* event)
{
    if (!interaction_->handleKey(*event))
        QWidget::keyPressEvent(event);
}

void CaptureWaveformView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    interaction_->focusChanged(true);
}

void CaptureWaveformView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    interaction_->focusChanged(false);
}

bool CaptureWaveformView::event(QEvent* event)
{
    // Focus follows any press, before the click itself is handled.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        interaction_->handlePress();
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (const auto handle = trimHandleAt(help->pos())) {
            // The flag's own help shows only outside the handle; where the two overlap, the
            // handle's help wins.
            const bool onFlag = handle->trackOneFlag && handle->trackOneFlag->contains(help->pos())
                && !handle->handle.contains(help->pos());
            QToolTip::showText(help->globalPos(), onFlag ? handle->trackOneHelp : handle->help, this);
            return true;
        }
        if (const auto marker = markerAt(help->pos())) {
            QToolTip::showText(help->globalPos(), marker->help, this);
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace quorvel
