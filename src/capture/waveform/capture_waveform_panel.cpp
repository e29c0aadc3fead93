/*
 * Builds a panel with two pages, an editor for the selected side's waveform and a status page with
 * meters during recording, and keeps it in step with the capture model. Controls call the models
 * directly; the models' signals lead back to one refresh, which picks the page and writes texts,
 * values and enabled states anew. A shared flag marks a running refresh, so that widget changes
 * made by it are not taken for user input and nested refreshes are dropped. After each refresh or
 * resize the panel works out how far down the waveform reaches at its least height and signals
 * when that changes.
 */
#include "capture/waveform/capture_waveform_panel.h"

#include "capture/workflow/capture_clock_text.h"
#include "ui/faceplate/faceplate_painting.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/faceplate_symbols.h"
#include "ui/faceplate/level_meter_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A slider holds whole numbers only, so the scrollable range is split into this many steps; one
// step is 0.0001 of it.
constexpr int kSliderSteps = 10000;
// The least heights of the waveform (its height rule's floor) and of the status view.
constexpr int kWaveformFloorHeight = 80;
constexpr int kStatusFloorHeight = 120;
constexpr const char* kInterruptedTake = "Interrupted take. Review the audio before accepting it.";
constexpr const char* kWaveformHelp
    = "Click the waveform to focus it; Space plays/pauses from the cursor. Scroll up/down to zoom at the "
      "pointer; scroll left/right to slide the waveform. Drag to select a zoom range. Double-click to add a "
      "boundary. Drag ◀/▶ flags to adjust track gaps.";
constexpr const char* kEditorHelp = "Scroll ↑/↓ to zoom, ←/→ to slide. Drag to select, then Zoom Selection. "
                                    "Drag ◀/▶ flags to cut gaps; START/END trim the side.";

QFont plainFont(double size)
{
    return faceplateFont(size, QFont::Normal);
}

QFont digitsFont(double size)
{
    return faceplateFont(size, QFont::Normal, FaceplateFontDesign::monospaced);
}

QPushButton* button(const QString& text, double size, QWidget* parent, const QString& tip = {})
{
    auto* b = new QPushButton(text, parent);
    b->setFont(plainFont(size));
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QToolButton* iconButton(const QString& text, double size, const QString& tip, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setFont(plainFont(size));
    b->setToolTip(tip);
    // The button text is only a symbol, so the tooltip doubles as the name a screen reader speaks.
    b->setAccessibleName(tip);
    return b;
}

} // namespace

CaptureWaveformPanel::CaptureWaveformPanel(CaptureViewModel& capture, QWidget* parent)
    : QWidget(parent), capture_(&capture), waveformEditor_(&capture.waveformEditor())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* titleRow = flatLayout<QHBoxLayout>(nullptr, 8);
    title_ = faceplateLabel({}, faceplateFont(13, QFont::DemiBold), FaceplatePalette::cream(), this);
    trailing_ = faceplateLabel({}, plainFont(11), FaceplatePalette::labelGrey(), this);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    titleRow->addWidget(trailing_);
    column->addLayout(titleRow);

    auto* stack = new QWidget(this);
    pages_ = new QStackedLayout(stack);
    editor_ = new QWidget(stack);
    status_ = new QWidget(stack);
    buildEditor(editor_);
    buildStatus(status_);
    pages_->addWidget(editor_);
    pages_->addWidget(status_);
    column->addWidget(stack, 1);

    // The loop deduces a single pointer type, so the signals in one list must all have the same
    // signature.
    for (const auto signal : {&CaptureViewModel::documentChanged, &CaptureViewModel::selectedSideIDChanged,
             &CaptureViewModel::leftMeterChanged, &CaptureViewModel::rightMeterChanged})
        connect(&capture, signal, this, [this] { refresh(); });
    for (const auto signal : {&CaptureWaveformEditor::visibleRangeChanged,
             &CaptureWaveformEditor::waveformSelectionChanged, &CaptureWaveformEditor::playheadChanged,
             &CaptureWaveformEditor::isPlayingChanged, &CaptureWaveformEditor::isLoadingWaveformChanged,
             &CaptureWaveformEditor::selectedMarkerChanged, &CaptureWaveformEditor::addMarkersOnClickChanged})
        connect(waveformEditor_, signal, this, [this] { refresh(); });
    connect(&capture, &CaptureViewModel::isRecordingChanged, this, [this] { refresh(); });
    connect(&capture, &CaptureViewModel::isFinalizingChanged, this, [this] { refresh(); });
    connect(&capture, &CaptureViewModel::isBusyChanged, this, [this] { refresh(); });
    // The labels were built empty; this first pass fills them and chooses the page.
    refresh();
}

CaptureWaveformPanel::~CaptureWaveformPanel()
{
    // The view hides with its parent after this object's members are gone.
    view_->setPreviewSink({});
}

void CaptureWaveformPanel::buildEditor(QWidget* editor)
{
    auto* column = flatLayout<QVBoxLayout>(editor, 8);

    // The text and its button share one box, so they show and hide together and the box can be
    // measured as one piece.
    bannerBox_ = new QWidget(editor);
    auto* bannerColumn = flatLayout<QVBoxLayout>(bannerBox_, 8);
    banner_ = faceplateLabel({}, plainFont(14), FaceplatePalette::red(), bannerBox_);
    banner_->setWordWrap(true);
    accept_ = button(tr("Accept this reviewed take for export"), 13, bannerBox_);
    connect(accept_, &QPushButton::clicked, this, [this] { capture_->acceptUnfinishedTake(); });
    bannerColumn->addWidget(banner_);
    bannerColumn->addWidget(accept_, 0, Qt::AlignLeft);
    column->addWidget(bannerBox_);

    addOnClick_ = new QCheckBox(tr("Click waveform to add boundaries"), editor);
    addOnClick_->setFont(plainFont(12));
    // setChecked in refreshEditor emits this signal too; the guard keeps the model's own value
    // from being written back to it.
    connect(addOnClick_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_)
            waveformEditor_->setAddMarkersOnClick(on);
    });
    column->addWidget(addOnClick_, 0, Qt::AlignLeft);

    view_ = new CaptureWaveformView(*capture_, editor);
    view_->setToolTip(tr(kWaveformHelp));
    // Previews from the view arrive in setWaveformPreview. The sink captures this panel, which is
    // why the destructor has to clear it.
    view_->setPreviewSink([this](const std::optional<CaptureSide>& side) { setWaveformPreview(side); });
    connect(view_, &CaptureWaveformView::backgroundMenuRequested, this, [this](QPoint at) {
        // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
        // closes.
        QMenu* menu = makeWaveformMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    });
    column->addWidget(view_);

    slider_ = new QSlider(Qt::Horizontal, editor);
    slider_->setRange(0, kSliderSteps);
    slider_->setAccessibleName(tr("Waveform horizontal position"));
    // Maps the position to a fraction, 2500 becoming 0.25. The guard is needed because
    // refreshEditor moves the slider as well.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!refreshing_)
            waveformEditor_->scrollWaveformToFraction(double(value) / kSliderSteps);
    });
    // While the handle is held the panning flag stays up, and sliderDragging_ stops refreshEditor
    // from moving the handle under the pointer. Keyboard steps skip this and send only
    // valueChanged.
    connect(slider_, &QSlider::sliderPressed, this, [this] {
        sliderDragging_ = true;
        waveformEditor_->setPanningWaveform(true);
    });
    connect(slider_, &QSlider::sliderReleased, this, [this] {
        sliderDragging_ = false;
        // The flag goes down before the refresh, in the same order as at the end of a wheel
        // gesture.
        waveformEditor_->setPanningWaveform(false);
        waveformEditor_->refreshWaveform();
    });
    column->addWidget(slider_);

    auto* rangeRow = flatLayout<QHBoxLayout>(nullptr, 10);
    rangeStart_ = faceplateLabel({}, digitsFont(12), FaceplatePalette::labelGrey(), editor);
    loading_ = faceplateLabel(tr("Loading waveform…"), digitsFont(12), FaceplatePalette::amber(), editor);
    rangeEnd_ = faceplateLabel({}, digitsFont(12), FaceplatePalette::labelGrey(), editor);
    rangeRow->addWidget(rangeStart_);
    rangeRow->addStretch(1);
    rangeRow->addWidget(loading_);
    rangeRow->addStretch(1);
    rangeRow->addWidget(rangeEnd_);
    column->addLayout(rangeRow);

    auto* zoomRow = flatLayout<QHBoxLayout>(nullptr, 8);
    zoomSelection_ = button(tr("Zoom Selection"), 13, editor, tr("Fill the waveform view with the highlighted selection"));
    zoomReset_ = button(tr("Zoom Reset"), 13, editor, tr("Show the full original waveform"));
    zoomIn_ = iconButton(QStringLiteral("+"), 13, tr("Zoom in"), editor);
    zoomOut_ = iconButton(QStringLiteral("−"), 13, tr("Zoom out"), editor);
    connect(zoomSelection_, &QPushButton::clicked, this, [this] { zoomToSelection(); });
    connect(zoomReset_, &QPushButton::clicked, this, [this] { waveformEditor_->zoomToFit(); });
    // A factor below 1 zooms in and one above 1 zooms out; the two used here are reciprocals.
    connect(zoomIn_, &QToolButton::clicked, this, [this] { zoomBy(0.5); });
    connect(zoomOut_, &QToolButton::clicked, this, [this] { zoomBy(2.0); });
    zoomRow->addWidget(zoomSelection_);
    zoomRow->addWidget(zoomReset_);
    zoomRow->addStretch(1);
    zoomRow->addWidget(zoomIn_);
    zoomRow->addWidget(zoomOut_);
    column->addLayout(zoomRow);

    auto* transport = flatLayout<QHBoxLayout>(nullptr, 8);
    previous_ = iconButton(QStringLiteral("|◀"), 14, tr("Previous boundary"), editor);
    // Left without text, since refreshEditor sets both text and icon from the playing state.
    play_ = button({}, 14, editor);
    next_ = iconButton(QStringLiteral("▶|"), 14, tr("Next boundary"), editor);
    playhead_ = faceplateLabel({}, digitsFont(14), FaceplatePalette::amber(), editor);
    connect(previous_, &QToolButton::clicked, this, [this] { capture_->reviewPlayback().jumpToBoundary(false); });
    connect(play_, &QPushButton::clicked, this, [this] { runPlaybackAction(); });
    connect(next_, &QToolButton::clicked, this, [this] { capture_->reviewPlayback().jumpToBoundary(true); });
    transport->addWidget(previous_);
    transport->addWidget(play_);
    transport->addWidget(next_);
    transport->addWidget(playhead_);
    transport->addStretch(1);
    column->addLayout(transport);

    auto* trimRow = flatLayout<QHBoxLayout>(nullptr, 8);
    trimStart_ = faceplateLabel({}, digitsFont(12), FaceplatePalette::cream(), editor);
    trimEnd_ = faceplateLabel({}, digitsFont(12), FaceplatePalette::cream(), editor);
    // The handles' keyboard equivalents: each moves its trim to the cursor.
    trimStartHere_ = button(tr("Trim to cursor"), 11, editor, tr("Start the side at the cursor. Original audio is preserved."));
    trimEndHere_ = button(tr("Trim to cursor"), 11, editor, tr("End the side at the cursor. Original audio is preserved."));
    // Both buttons read the same on screen, so the accessible names have to tell which end each
    // one moves.
    trimStartHere_->setAccessibleName(tr("Set side start at cursor"));
    trimEndHere_->setAccessibleName(tr("Set side end at cursor"));
    connect(trimStartHere_, &QPushButton::clicked, this, [this] { waveformEditor_->setTrimStartAtPlayhead(); });
    connect(trimEndHere_, &QPushButton::clicked, this, [this] { waveformEditor_->setTrimEndAtPlayhead(); });
    trimRow->addWidget(faceplateLabel(tr("Start"), plainFont(12), FaceplatePalette::labelGrey(), editor));
    trimRow->addWidget(trimStart_);
    trimRow->addWidget(trimStartHere_);
    trimRow->addStretch(1);
    trimRow->addWidget(faceplateLabel(tr("End"), plainFont(12), FaceplatePalette::labelGrey(), editor));
    trimRow->addWidget(trimEnd_);
    trimRow->addWidget(trimEndHere_);
    column->addLayout(trimRow);

    auto* boundaryRow = flatLayout<QHBoxLayout>(nullptr, 8);
    add_ = button(tr("Add"), 13, editor, tr("Add a boundary at the cursor"));
    delete_ = button(tr("Delete"), 13, editor, tr("Delete selected boundary"));
    listenBefore_ = button(tr("Listen before"), 13, editor);
    listenAfter_ = button(tr("Listen after"), 13, editor);
    connect(add_, &QPushButton::clicked, this, [this] { waveformEditor_->insertBoundary(); });
    connect(delete_, &QPushButton::clicked, this, [this] { waveformEditor_->removeSelectedBoundary(); });
    connect(listenBefore_, &QPushButton::clicked, this,
        [this] { capture_->reviewPlayback().listenAroundSelectedBoundary(false); });
    connect(listenAfter_, &QPushButton::clicked, this,
        [this] { capture_->reviewPlayback().listenAroundSelectedBoundary(true); });
    boundaryRow->addWidget(add_);
    boundaryRow->addWidget(delete_);
    boundaryRow->addStretch(1);
    boundaryRow->addWidget(listenBefore_);
    boundaryRow->addWidget(listenAfter_);
    column->addLayout(boundaryRow);

    help_ = faceplateLabel(tr(kEditorHelp), plainFont(12), FaceplatePalette::labelGrey(), editor);
    help_->setWordWrap(true);
    column->addWidget(help_);

    boundarySection_ = new QWidget(editor);
    auto* section = flatLayout<QVBoxLayout>(boundarySection_, 8);
    auto* captions = flatLayout<QHBoxLayout>(nullptr, 8);
    boundaryEnd_ = faceplateLabel({}, digitsFont(11), FaceplatePalette::amber(), boundarySection_);
    boundaryStart_ = faceplateLabel({}, digitsFont(11), waveformLightBlue(), boundarySection_);
    captions->addWidget(boundaryEnd_);
    captions->addWidget(boundaryStart_);
    captions->addStretch(1);
    section->addLayout(captions);
    auto* edits = flatLayout<QHBoxLayout>(nullptr, 8);
    setEnd_ = button(tr("Set end at cursor"), 11, boundarySection_);
    setStart_ = button(tr("Set start at cursor"), 11, boundarySection_);
    cut_ = faceplateLabel({}, digitsFont(11), FaceplatePalette::labelGrey(), boundarySection_);
    restoreGap_ = button(tr("Restore gap"), 11, boundarySection_, tr("Keep this gap at the end of the previous track"));
    // The selection and the cursor are read at the click, not when the connection is made; without
    // a selected boundary nothing happens.
    const auto setSelectedEdgeAtCursor = [this](CaptureBoundaryEdge edge) {
        if (const auto index = waveformEditor_->selectedMarker())
            waveformEditor_->moveBoundary(*index, edge, waveformEditor_->playhead());
    };
    // The helper is captured by value because it is a local of this function and is gone by the
    // time of the click.
    connect(setEnd_, &QPushButton::clicked, this, [setSelectedEdgeAtCursor] { setSelectedEdgeAtCursor(CaptureBoundaryEdge::end); });
    connect(setStart_, &QPushButton::clicked, this, [setSelectedEdgeAtCursor] { setSelectedEdgeAtCursor(CaptureBoundaryEdge::start); });
    connect(restoreGap_, &QPushButton::clicked, this, [this] {
        if (waveformEditor_->selectedMarker())
            waveformEditor_->closeGap(*waveformEditor_->selectedMarker());
    });
    edits->addWidget(setEnd_);
    edits->addWidget(setStart_);
    edits->addStretch(1);
    edits->addWidget(cut_);
    edits->addWidget(restoreGap_);
    section->addLayout(edits);
    column->addWidget(boundarySection_);
    // Takes up the spare height, so the rows stay together at the top.
    column->addStretch(1);
}

void CaptureWaveformPanel::buildStatus(QWidget* status)
{
    auto* outer = flatLayout<QVBoxLayout>(status, 0);
    FaceplatePanel::Look look;
    look.radius = 4;
    look.fill = FaceplatePalette::greenBlack();
    look.stroke = Qt::transparent;
    auto* well = new FaceplatePanel(look, status);
    auto* column = new QVBoxLayout(well);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(18);
    // Together with the stretch at the end of this column it centres the content vertically.
    column->addStretch(1);

    meters_ = new QWidget(well);
    auto* meterColumn = flatLayout<QVBoxLayout>(meters_, 8);
    leftMeter_ = new LevelMeterView(tr("Left"), {}, true, meters_);
    rightMeter_ = new LevelMeterView(tr("Right"), {}, false, meters_);
    leftMeter_->setBackdrop(FaceplatePalette::greenBlack());
    rightMeter_->setBackdrop(FaceplatePalette::greenBlack());
    // Both meters report to the same two model calls; the captured flag says which channel is
    // meant, and it is captured by value because it changes with the loop.
    for (const bool left : {true, false}) {
        LevelMeterView* meter = left ? leftMeter_ : rightMeter_;
        connect(meter, &LevelMeterView::releasePeak, this, [this, left] { capture_->releaseMeterPeak(left); });
        connect(meter, &LevelMeterView::clearClip, this, [this, left] { capture_->clearMeterClip(left); });
    }
    meterColumn->addWidget(leftMeter_);
    meterColumn->addWidget(rightMeter_);
    // Sits inside the meter box, so it appears only while recording.
    meterColumn->addWidget(faceplateLabel(tr("The waveform will be available after this side is finalized."),
        plainFont(12), FaceplatePalette::labelGrey(), meters_));
    column->addWidget(meters_);

    // Takes the place of the meters when nothing is being recorded; refreshStatus shows exactly
    // one of the two boxes.
    idleStatus_ = new QWidget(well);
    auto* idleColumn = flatLayout<QVBoxLayout>(idleStatus_, 18);
    idleColumn->addWidget(
        new SymbolView(FaceplateSymbol::waveform, 38, FaceplatePalette::dimGrey(), 44, idleStatus_), 0, Qt::AlignHCenter);
    statusText_ = faceplateLabel({}, faceplateFont(16, QFont::Medium, FaceplateFontDesign::rounded),
        FaceplatePalette::cream(), idleStatus_);
    statusText_->setAlignment(Qt::AlignHCenter);
    idleColumn->addWidget(statusText_);
    column->addWidget(idleStatus_);

    auto* footnote = faceplateLabel(tr("Original audio is preserved. Monitoring and output mute only affect listening."),
        plainFont(12), FaceplatePalette::labelGrey(), well);
    footnote->setAlignment(Qt::AlignHCenter);
    footnote->setWordWrap(true);
    column->addWidget(footnote);
    column->addStretch(1);
    outer->addWidget(well);
}

void CaptureWaveformPanel::setAvailableHeight(double height)
{
    // Passing the same height again costs nothing; any other value runs a full refresh, because
    // the waveform's height depends on it.
    if (height == available_)
        return;
    available_ = height;
    refresh();
}

double CaptureWaveformPanel::waveformHeight() const
{
    const auto side = capture_->selectedSide();
    const bool banner = side && side->master && !side->master->isComplete;
    // A selected boundary and an incomplete take each add rows to the page, so the height rule has
    // to know about both.
    return waveformHeightFor(available_, waveformEditor_->selectedMarker().has_value(), banner);
}

void CaptureWaveformPanel::setWaveformPreview(const std::optional<CaptureSide>& side)
{
    // An equal preview is dropped, so a drag that has not changed the side causes neither a
    // refresh nor a signal.
    if (preview_ == side)
        return;
    preview_ = side;
    // The panel is refreshed before the signal goes out, so a listener that reads it in reply
    // finds the preview already in place.
    refresh();
    emit waveformPreviewChanged();
}

std::optional<CaptureSide> CaptureWaveformPanel::shownSide() const
{
    auto saved = capture_->selectedSide();
    // A preview counts only for the side it was made from. One left over from another side is
    // ignored once the selection has moved on.
    if (saved && preview_ && preview_->id == saved->id)
        return preview_;
    return saved;
}

bool CaptureWaveformPanel::showsEditor() const
{
    const auto side = capture_->selectedSide();
    // A side that already has a master still gets the status page while recording or finalizing
    // runs.
    return side && side->master && !capture_->isRecording() && !capture_->isFinalizing();
}

QString CaptureWaveformPanel::title() const
{
    // Asks the same question as refresh does, so the title and the page shown agree.
    if (showsEditor())
        return tr("Waveform and boundaries");
    return capture_->isRecording() ? tr("Recording original audio") : tr("Side waveform");
}

QString CaptureWaveformPanel::trailingLabel() const
{
    return showsEditor() ? QString() : tr("Native resolution");
}

QString CaptureWaveformPanel::clock(std::int64_t frame, bool milliseconds) const
{
    // Relies on refreshEditor having set a positive rate before it formats anything. At 44100,
    // frame 66150 becomes 1.5 seconds.
    return captureClockText(double(frame) / sampleRate_, milliseconds);
}

void CaptureWaveformPanel::refresh()
{
    // The setters below emit signals that can lead back here, and such a nested call is dropped.
    if (refreshing_)
        return;
    refreshing_ = true;
    title_->setText(title());
    trailing_->setText(trailingLabel());
    trailing_->setVisible(!trailingLabel().isEmpty());
    const auto saved = capture_->selectedSide();
    if (showsEditor()) {
        pages_->setCurrentWidget(editor_);
        // Both optionals hold a value here: showsEditor has just found a selected side, and
        // shownSide falls back to that side when no preview fits.
        refreshEditor(*saved, *shownSide());
    } else {
        pages_->setCurrentWidget(status_);
        refreshStatus();
    }
    // Lowered before measuring, because measuring can emit a signal. A listener that answers with
    // setAvailableHeight would otherwise have its refresh dropped.
    refreshing_ = false;
    measureWaveformBottom();
}

void CaptureWaveformPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The take-review banner wraps with the width.
    measureWaveformBottom();
}

void CaptureWaveformPanel::measureWaveformBottom()
{
    // A wrapping label's height depends on its width, so the plain size hint would be wrong for
    // the banner.
    const auto heightAt = [](const QWidget* w, int width) {
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    };
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    // Summed from size hints rather than from the current geometry, so it does not wait for a
    // layout pass. With a title row of 20 and a check box of 18 and no banner, the editor page
    // gives 14 + 20 + 8 + 18 + 8 + 80 = 148.
    int bottom = margins.top() + layout()->itemAt(0)->sizeHint().height() + spacing;
    if (pages_->currentWidget() == editor_) {
        // The panel can be narrower than its margins, and a negative width must not reach
        // heightForWidth.
        const int inner = std::max(0, width() - margins.left() - margins.right());
        // isVisible would be false whenever the panel itself is hidden; this asks only whether the
        // box would show along with the editor page.
        if (bannerBox_->isVisibleTo(editor_))
            bottom += heightAt(bannerBox_, inner) + spacing;
        // Uses the floor and not the view's current height, which follows from the available
        // height; otherwise the result would feed back into its own input. The editor column is
        // built with a spacing of 8 like the outer one, so the outer value also serves for its
        // gaps; change the two together.
        bottom += addOnClick_->sizeHint().height() + spacing + kWaveformFloorHeight;
    } else {
        bottom += std::max(kStatusFloorHeight, status_->layout()->minimumSize().height());
    }
    // Signalling only on a real change ends the round trip when a listener answers with a new
    // height.
    if (bottom == waveformBottom_)
        return;
    waveformBottom_ = bottom;
    emit waveformTopChanged();
}

void CaptureWaveformPanel::refreshEditor(const CaptureSide& saved, const CaptureSide& shown)
{
    // The saved side goes to the view, while the texts below come from the shown side, which may
    // be a drag's preview, so the clocks follow a drag before it is stored.
    const bool busy = capture_->isBusy();
    const CaptureMaster& master = *shown.master;
    // Kept for clock(), which divides by it, so a rate of zero or less becomes 1.0. It must be set
    // before the first clock text below.
    sampleRate_ = master.sampleRate > 0 ? master.sampleRate : 1.0;
    const std::int64_t frames = master.frameCount;

    bannerBox_->setVisible(!master.isComplete);
    banner_->setText(master.interruption.value_or(tr(kInterruptedTake)));
    // A take without frames cannot be accepted, as there is nothing to review.
    accept_->setEnabled(frames > 0 && !busy);

    addOnClick_->setChecked(waveformEditor_->addMarkersOnClick());
    addOnClick_->setEnabled(!busy);

    // Refreshes also come from playhead changes, so the side is handed over only when it differs.
    if (view_->side() != saved)
        view_->setSide(saved);
    view_->setEnabled(!busy);
    view_->setFixedHeight(int(std::lround(waveformHeight())));

    const FrameRegion visible = waveformEditor_->visibleRange();
    const std::int64_t length = visible.upper - visible.lower;
    // The lower edge is measured against the room left to scroll. Of 1000000 frames with 200000 to
    // 400000 visible, 200000 / 800000 is 0.25, and the slider goes to 2500. With everything
    // visible that room is 0, so the divisor is raised to 1.
    if (!sliderDragging_)
        slider_->setValue(int(std::lround(
            std::clamp(double(visible.lower) / double(std::max<std::int64_t>(frames - length, 1)), 0.0, 1.0)
            * kSliderSteps)));
    // With the whole side in view there is nowhere to scroll, so the slider is disabled.
    slider_->setEnabled(!busy && length < frames);

    rangeStart_->setText(clock(visible.lower, false));
    rangeEnd_->setText(clock(visible.upper, false));
    loading_->setVisible(waveformEditor_->isLoadingWaveform());

    const bool selection = waveformEditor_->waveformSelection().has_value();
    zoomSelection_->setEnabled(!busy && selection);
    // A selection alone is enough to enable this, even when the full range is already visible.
    zoomReset_->setEnabled(!busy && (visible != FrameRegion {0, frames} || selection));
    zoomIn_->setEnabled(!busy);
    zoomOut_->setEnabled(!busy);

    previous_->setEnabled(!busy);
    next_->setEnabled(!busy);
    play_->setEnabled(!busy);
    const bool playing = waveformEditor_->isPlaying();
    play_->setText(playing ? tr("Pause") : tr("Play"));
    play_->setIcon(playing ? faceplateSymbolIcon(FaceplateSymbol::pause, FaceplatePalette::cream())
                           : faceplateSymbolIcon(FaceplateSymbol::play, FaceplatePalette::cream()));
    playhead_->setText(clock(waveformEditor_->playhead(), true));

    // A trim that is not set means the side's natural edge: frame 0 at the start and the frame
    // count at the end.
    trimStart_->setText(clock(shown.trimStartFrame.value_or(0), true));
    trimEnd_->setText(clock(shown.trimEndFrame.value_or(frames), true));
    trimStartHere_->setEnabled(!busy);
    trimEndHere_->setEnabled(!busy);

    const bool marker = waveformEditor_->selectedMarker().has_value();
    add_->setEnabled(!busy);
    delete_->setEnabled(!busy && marker);
    listenBefore_->setEnabled(!busy && marker);
    listenAfter_->setEnabled(!busy && marker);

    help_->setVisible(isTall());

    const auto index = waveformEditor_->selectedMarker();
    // The index comes from the editor and the markers from the shown side, so it is checked
    // against this list, sign included, before it is cast to an unsigned index.
    const bool inside = index && *index >= 0 && *index < std::int64_t(shown.markers.size());
    boundarySection_->setVisible(inside);
    if (inside) {
        const CaptureBoundary& b = shown.markers[std::size_t(*index)];
        // Boundary 0 lies between track 1 and track 2, so its end edge belongs to index + 1 and
        // its start edge to index + 2.
        boundaryEnd_->setText(tr("Track %1 end ◀ %2").arg(*index + 1).arg(clock(b.endFrame, true)));
        boundaryStart_->setText(tr("▶ Track %1 start %2").arg(*index + 2).arg(clock(b.startFrame, true)));
        setEnd_->setEnabled(!busy);
        setStart_->setEnabled(!busy);
        // There is a gap only when the next track starts after the previous one ends. At 44100, an
        // end at 441000 and a start at 463050 leave 22050 frames, shown as half a second cut. When
        // the edges meet, the cut text and its button are hidden.
        const bool gap = b.endFrame < b.startFrame;
        cut_->setVisible(gap);
        restoreGap_->setVisible(gap);
        restoreGap_->setEnabled(!busy);
        if (gap)
            cut_->setText(tr("Cut %1").arg(clock(b.startFrame - b.endFrame, true)));
    }
}

void CaptureWaveformPanel::refreshStatus()
{
    const bool recording = capture_->isRecording();
    meters_->setVisible(recording);
    idleStatus_->setVisible(!recording);
    // The readings are passed on only while the meters show.
    if (recording) {
        leftMeter_->setReading(capture_->leftMeter());
        rightMeter_->setReading(capture_->rightMeter());
    }
    statusText_->setText(capture_->isFinalizing() ? tr("Preparing audio…") : tr("Record this side to review its waveform."));
    // The page asks for most of the available height but never for less than 120: 400 gives 342,
    // while 150 would give 92 and is raised to 120.
    status_->setMinimumHeight(int(std::max(120.0, available_ - 58)));
}

QMenu* CaptureWaveformPanel::makeWaveformMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The menu is the connection's context, so the connection ends with the menu.
    QAction* reset = menu->addAction(tr("Reset side trim"), menu, [this] { waveformEditor_->clearTrim(); });
    const auto side = shownSide();
    // One set trim edge is enough. The state is read once, as the menu is built, so each opening
    // needs a new menu.
    reset->setEnabled(side && (side->trimStartFrame || side->trimEndFrame) && !capture_->isBusy());
    return menu;
}

void CaptureWaveformPanel::zoomToSelection()
{
    waveformEditor_->zoomToSelection();
}

void CaptureWaveformPanel::zoomBy(double factor)
{
    waveformEditor_->zoom(factor);
}

void CaptureWaveformPanel::runPlaybackAction()
{
    // The Space key in the waveform view makes the same call, so the button and the key stay
    // interchangeable.
    capture_->reviewPlayback().togglePlayback();
}

} // namespace quorvel
