/*
 * Builds the capture window's widget tree once, then keeps it in step with the capture model
 * through change signals that lead to the refresh methods. A project refresh runs into a selection
 * refresh, and that into the listed side, so each later stage sees what the earlier one settled. A
 * waveform drag travels the other way: the waveform panel's preview rises through the work area to
 * the root view, which hands it to the tracks list. Overlays and sheets follow the model's
 * activities and flags, and the root view remembers which control had the focus so that a closing
 * banner or sheet can give it back.
 */
#include "capture/ui/capture_workspace_view.h"

#include "capture/waveform/capture_waveform_panel.h"

#include "capture/ui/capture_album_panel.h"
#include "capture/ui/capture_metadata_sheet.h"
#include "capture/ui/capture_panel.h"
#include "capture/ui/capture_progress_card.h"
#include "capture/ui/capture_side_header.h"
#include "capture/ui/capture_side_tabs.h"
#include "capture/ui/capture_tracks_panel.h"
#include "capture/ui/capture_versions_sheet.h"
#include "capture/waveform/capture_waveform_panel.h"
#include "capture/ui/capture_workspace_header.h"
#include "capture/ui/capture_workspace_parts.h"
#include "capture/workflow/capture_view_model.h"
#include "capture/workflow/monitor_output_watch.h"
#include "ui/faceplate/faceplate_background.h"
#include "ui/faceplate/faceplate_focus_in_view.h"
#include "ui/faceplate/faceplate_keyboard_focus.h"
#include "ui/faceplate/faceplate_palette.h"
#include "ui/faceplate/faceplate_parts.h"
#include "ui/faceplate/hardware_button.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quorvel {

// ---- overlay ----

CaptureDimmingOverlay::CaptureDimmingOverlay(QWidget* card, QWidget* parent) : QWidget(parent), card_(card)
{
    // The card grows to its maximum width before the space beside it does.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Once this row joins the installed layout, the card becomes a child of the overlay and is
    // destroyed with it.
    row->addWidget(card_, 1000);
    row->addStretch(1);
    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(24, 0, 24, 0);
    centre->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    // A child left unhidden would appear together with its parent; refreshOverlays decides when
    // this one shows.
    hide();
}

void CaptureDimmingOverlay::paintEvent(QPaintEvent*)
{
    // A parent paints before its children, so the half-opaque black dims what lies beneath while
    // the card keeps its full brightness.
    QPainter(this).fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.5));
}

// ---- side work area ----

int CaptureSideWorkArea::tracksPanelWidth(int areaWidth)
{
    // An area 1000 wide gives 310; 900 gives 279, raised to 300; 1400 gives 434, cut to 420.
    return std::min(std::max(int(std::lround(areaWidth * 0.31)), 300), 420);
}

// The waveform column starts with no widget in it and waveform_ stays null until the first
// setSide, which is why the sizing methods below check for null.
CaptureSideWorkArea::CaptureSideWorkArea(CaptureViewModel& capture, QWidget* parent)
    : QWidget(parent), capture_(capture)
{
    auto* row = flatLayout<QHBoxLayout>(this, 12);
    waveformColumn_ = new QScrollArea(this);
    waveformColumn_->setFrameShape(QFrame::NoFrame);
    waveformColumn_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    waveformColumn_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    waveformColumn_->setWidgetResizable(true);
    // Its controls take the focus and scroll into view; the column is no Tab stop of its own.
    waveformColumn_->setFocusPolicy(Qt::NoFocus);
    waveformColumn_->setAutoFillBackground(false);
    waveformColumn_->viewport()->setAutoFillBackground(false);
    // The stretch gives the column whatever width the tracks panel leaves; that panel's own width
    // is fixed in resizeEvent.
    row->addWidget(waveformColumn_, 1);

    tracks_ = new CaptureTracksContent(capture);
    tracksPanel_ = new CapturePanel(QStringLiteral("Tracks and export"), QStringLiteral("FLAC"), true, tracks_);
    row->addWidget(tracksPanel_);
}

// Rebuilds only when the side's id changes. Edits to the same side return early, so its panel, and
// a drag in progress on it, survive a model refresh.
void CaptureSideWorkArea::setSide(const std::optional<CaptureSide>& side)
{
    const std::optional<QUuid> id = side ? std::optional(side->id) : std::nullopt;
    // sideID_ starts empty, so a first call without a side would match it; the check for a widget
    // makes that call build the column all the same.
    if (id == sideID_ && waveformColumn_->widget())
        return;
    sideID_ = id;
    // A new panel per side: nothing of the previous side's drag or drawing carries over.
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    waveform_ = new CaptureWaveformPanel(capture_);
    connect(waveform_, &CaptureWaveformPanel::waveformPreviewChanged, this,
        &CaptureSideWorkArea::waveformPreviewChanged);
    // The waveform's position inside its panel can change later, and the column's minimum height
    // has to follow it.
    connect(waveform_, &CaptureWaveformPanel::waveformTopChanged, this, &CaptureSideWorkArea::keepWaveformInView);
    stack->addWidget(waveform_);
    stack->addStretch(1);
    // takeWidget hands ownership back, so the old column must be deleted here, and its waveform
    // panel goes with it. waveform_ already points to the new panel by now. On the first call
    // there is nothing to take, and deleting null does nothing.
    delete waveformColumn_->takeWidget();
    waveformColumn_->setWidget(column);
    // The backdrop shows through; the scroll area fills its widget otherwise.
    column->setAutoFillBackground(false);
    // Both sizes are applied by hand because replacing the panel does not resize the work area, so
    // resizeEvent would not do it.
    keepWaveformInView();
    fitWaveformPanel();
}

QSize CaptureSideWorkArea::minimumSizeHint() const
{
    // Only the height has a floor: a layout that needs 150 reports 180, one that needs 240 keeps
    // 240, and the width passes through unchanged.
    return QWidget::minimumSizeHint().expandedTo(QSize(0, minimumHeight));
}

// The minimum set here enters this widget's own minimumSizeHint through the row layout, so a
// window that is too short scrolls its outer column instead of cutting the waveform.
void CaptureSideWorkArea::keepWaveformInView()
{
    // The column scrolls the controls under the waveform; the waveform itself always shows whole.
    waveformColumn_->setMinimumHeight(waveform_ ? waveform_->waveformBottomAtFloor() : 0);
}

// Kept apart from setSide so that a preview can update the track list during a drag without
// touching the waveform panel being dragged.
void CaptureSideWorkArea::setListedSide(const std::optional<CaptureSide>& side)
{
    tracks_->setSide(side);
}

void CaptureSideWorkArea::resizeEvent(QResizeEvent* event)
{
    const int width = tracksPanelWidth(event->size().width());
    // The panel's shadow margins are outside its card.
    const QMargins shadow = CapturePanel::shadowMargins();
    // tracksPanelWidth is the width of the visible card, so a 1000-wide area fixes the widget at
    // 310 plus the left and right shadow.
    tracksPanel_->setFixedWidth(width + shadow.left() + shadow.right());
    QWidget::resizeEvent(event);
    fitWaveformPanel();
}

// Tells the waveform panel how much height the column's viewport shows; it has to run after each
// resize and after each new panel.
void CaptureSideWorkArea::fitWaveformPanel()
{
    if (waveform_)
        waveform_->setAvailableHeight(std::max(0, waveformColumn_->viewport()->height()));
}

// ---- root view ----

CaptureWorkspaceView::CaptureWorkspaceView(CaptureViewModel& capture, MonitorViewModel& monitor, Clipboard& clipboard,
    std::function<QDateTime()> wallClock, QWidget* parent)
    : QWidget(parent), capture_(&capture), monitor_(&monitor)
{
    // The application sets the same palette; the window carries it too so it looks alike anywhere.
    auto* backdrop = fillCaptureBackdrop(this);

    // The column scrolls when its content needs more height than the window has, so the window
    // never asks for more than 1000 × 620 and a message never pushes it past a small screen.
    scroll_ = new QScrollArea(backdrop);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Not a Tab stop of its own: focus moving to a control below the fold scrolls it into sight.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    flatLayout<QVBoxLayout>(backdrop, 0)->addWidget(scroll_);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 28, 20, 20);
    column_->setSpacing(12);
    header_ = new CaptureWorkspaceHeader(capture, content);
    column_->addWidget(header_);

    emptyState_ = new CaptureEmptyState(capture, content);
    column_->addWidget(emptyState_, 1);

    projectArea_ = new QWidget(content);
    auto* project = flatLayout<QVBoxLayout>(projectArea_, 12);
    albumContent_ = new CaptureAlbumContent(capture, clipboard);
    albumPanel_ = new CapturePanel(QStringLiteral("Album and physical release"), QString(), true, albumContent_);
    connect(albumContent_, &CaptureAlbumContent::editMetadataRequested, this, &CaptureWorkspaceView::editMetadata);
    project->addWidget(albumPanel_);

    // The highlighted id lives in this view; the row reads and changes it through these two
    // functions, and a change comes back to the row as refreshMarks.
    sideTabs_ = new CaptureSideTabsRow(capture,
        CaptureDropTargetBinding {[this] { return dropTargetSideID_; },
            [this](std::optional<QUuid> id) { setDropTargetSideID(std::move(id)); }});
    project->addWidget(sideTabs_);

    sideCard_ = new FaceplatePanel(plainPanelLook(
        6.0, FaceplatePalette::graphite(), FaceplatePalette::withOpacity(FaceplatePalette::edge(), 0.5)));
    auto* sideStack = new QVBoxLayout(sideCard_);
    sideStack->setContentsMargins(10, 10, 10, 10);
    sideStack->setSpacing(10);
    sideHeader_ = new CaptureSideRecordingHeader(capture, monitor);
    sideStack->addWidget(sideHeader_);
    project->addWidget(sideCard_);
    workArea_ = new CaptureSideWorkArea(capture);
    // The signal carries no value, so the preview is read from the panel; an empty one means the
    // drag is over and the stored side is listed again.
    connect(workArea_, &CaptureSideWorkArea::waveformPreviewChanged, this, [this] {
        setWaveformPreview(workArea_->waveformPanel() ? workArea_->waveformPanel()->waveformPreview() : std::nullopt);
    });
    project->addWidget(workArea_, 1);
    // This stretch is only the starting value; placeTail sets it again according to what is open.
    column_->addWidget(projectArea_, 1);

    errorBanner_ = new CaptureBanner(FaceplatePalette::red(), content);
    noticeBanner_ = new CaptureBanner(FaceplatePalette::amber(), content);
    column_->addWidget(errorBanner_);
    column_->addWidget(noticeBanner_);
    // Takes the free height when no part of the column does, so the banners follow the tabs.
    tail_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    // The layout owns the spacer; the pointer is kept so that placeTail can resize it.
    column_->addItem(tail_);
    scroll_->setWidget(content);
    // The backdrop shows through; the scroll area fills its widget otherwise.
    content->setAutoFillBackground(false);

    // The clock is copied here and moved into the export card below. The order matters, because a
    // moved-from function can no longer be relied on to hold its target.
    recordingCard_ = new CaptureRecordingProgressView(wallClock);
    // Parented to the view itself and placed in no layout, so the overlay can cover everything;
    // its geometry is set in refreshOverlays and resizeEvent.
    recordingOverlay_ = new CaptureDimmingOverlay(recordingCard_, this);
    exportCard_ = new CaptureExportProgressView(std::move(wallClock));
    exportOverlay_ = new CaptureDimmingOverlay(exportCard_, this);

    // Each sheet sits at the index of its enum value; refreshSheets relies on this when it turns
    // an index back into a Sheet.
    sheets_[int(Sheet::newProject)] = makeSheet(Sheet::newProject);
    sheets_[int(Sheet::metadataEditor)] = makeSheet(Sheet::metadataEditor);
    sheets_[int(Sheet::recordingVersions)] = makeSheet(Sheet::recordingVersions);

    // However focus gets there (Tab from the window, a shortcut), the control shows whole.
    keepFocusInView(*scroll_);
    // The window opens with its first control focused, and shows it.
    openingFocus_ = new OpeningFocus(*this);
    // The close button only asks the model to drop the message; the banner itself goes when
    // errorChanged arrives with no error.
    connect(errorBanner_, &CaptureBanner::closeRequested, this, [this] { capture_->dismissError(); });
    connect(noticeBanner_, &CaptureBanner::closeRequested, this, [this] { capture_->dismissNotice(); });
    // The text is set first, because revealLater gives up on a banner that is still hidden.
    connect(capture_, &CaptureViewModel::errorChanged, this, [this] {
        showBanner(errorBanner_, capture_->error());
        revealLater(errorBanner_);
    });
    connect(capture_, &CaptureViewModel::noticeChanged, this, [this] {
        showBanner(noticeBanner_, capture_->notice());
        revealLater(noticeBanner_);
    });
    // Remembers where the user was when the focus enters a banner from outside. A move between two
    // controls of the same banner keeps the earlier record, and a previous holder outside this
    // view is stored as null.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* before, QWidget* now) {
        if (leavingBanner_ || !now)
            return;
        const CaptureBanner* banners[] = {errorBanner_, noticeBanner_};
        for (std::size_t i = 0; i < 2; ++i)
            if (banners[i]->isAncestorOf(now) && !(before && banners[i]->isAncestorOf(before)))
                beforeBanner_[i] = before && isAncestorOf(before) ? before : nullptr;
    });
    connect(capture_, &CaptureViewModel::documentChanged, this, &CaptureWorkspaceView::refreshProject);
    // The preview belongs to the side being left. Were it kept, selecting that side again would
    // match its id and list the old preview instead of the stored side.
    connect(capture_, &CaptureViewModel::selectedSideIDChanged, this, [this] {
        setWaveformPreview(std::nullopt);
        refreshSelection();
    });
    // Work starting in the model ends any drag feedback; nothing is restored when it finishes.
    connect(capture_, &CaptureViewModel::isBusyChanged, this, [this](bool busy) {
        if (busy) {
            setDropTargetSideID(std::nullopt);
            setWaveformPreview(std::nullopt);
        }
    });
    connect(&capture_->sideMasterChanges(), &CaptureSideMasterChanges::recordingActivityChanged, this,
        &CaptureWorkspaceView::refreshOverlays);
    connect(&capture_->exporter(), &CaptureExporter::exportActivityChanged, this,
        &CaptureWorkspaceView::refreshOverlays);
    connect(capture_, &CaptureViewModel::showsNewProjectChanged, this, &CaptureWorkspaceView::refreshSheets);
    connect(capture_, &CaptureViewModel::showsMetadataEditorChanged, this, &CaptureWorkspaceView::refreshSheets);
    connect(&capture_->sideMasterChanges(), &CaptureSideMasterChanges::showsRecordingVersionsChanged, this,
        &CaptureWorkspaceView::refreshSheets);
    outputWatch_ = new MonitorOutputWatch(monitor, this);
    connect(outputWatch_, &MonitorOutputWatch::deviceIDChanged, this, [this] {
        // When the monitor reports no device, review playback keeps the output it was last given.
        if (const auto& id = outputWatch_->deviceID())
            capture_->reviewPlayback().setReviewOutputDevice(*id);
    });

    // The signals report only later changes, so messages already in the model are shown here.
    // There is no focus to rescue yet, so showBanner is not needed.
    errorBanner_->setMessage(capture_->error());
    noticeBanner_->setMessage(capture_->notice());
    // Set before the first refresh so that a project already open is not taken for a switch to
    // another one.
    if (capture_->document())
        projectID_ = capture_->document()->project.id;
    refreshProject();
    refreshOverlays();
    refreshSheets();

    // Review playback starts on the output the monitor reports now; later changes follow it.
    if (const auto& id = outputWatch_->deviceID())
        capture_->reviewPlayback().setReviewOutputDevice(*id);
}

CaptureWorkspaceView::~CaptureWorkspaceView()
{
    // Qt would drop this connection only in the QObject base destructor. By then the members the
    // handler writes to are destroyed, while the children deleted in between can still move the
    // focus.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

QSize CaptureWorkspaceView::minimumSizeHint() const
{
    return {minimumWidth, minimumHeight};
}

QSize CaptureWorkspaceView::contentMinimumSize() const
{
    return scroll_->widget()->minimumSizeHint();
}

// Uses isVisibleTo rather than isVisible, so a banner counts as shown even while the window itself
// is not. The check is repeated in the timer because the message may be dismissed in between, and
// the banner as context cancels the call if it is destroyed.
void CaptureWorkspaceView::revealLater(QWidget* banner)
{
    if (!banner->isVisibleTo(this))
        return;
    // Once the column has laid the new text out: a message below the fold scrolls into sight.
    QTimer::singleShot(0, banner, [this, banner] {
        if (banner->isVisibleTo(this))
            scroll_->ensureWidgetVisible(banner, 0, 0);
    });
}

void CaptureWorkspaceView::showBanner(CaptureBanner* banner, const std::optional<QString>& message)
{
    QWidget* holder = QApplication::focusWidget();
    // Hidden with the focus in it, the banner would pass the focus on round the window's chain, to
    // the top of the window: the focus goes where the user was first.
    if (!message && holder && banner->isAncestorOf(holder)) {
        // The target is looked up and focused while the banner is still visible, since the search
        // needs the banner's place among the tab stops.
        if (QWidget* target = focusAfterBanner(banner)) {
            // The target may lie in the other banner. Without this flag the focus handler would
            // record the control being left, which is about to be hidden, as the place to return
            // to from there.
            leavingBanner_ = true;
            focusVisibly(*target);
            leavingBanner_ = false;
        }
    }
    banner->setMessage(message);
}

// Tries the remembered control, then the stops after the banner, then those before it. A null
// result leaves the focus to Qt.
QWidget* CaptureWorkspaceView::focusAfterBanner(const CaptureBanner* banner) const
{
    const auto takesFocus = [banner](const QWidget* w) {
        return w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus && !banner->isAncestorOf(w);
    };
    // The index matches the order in the focus handler: 0 for the error banner, 1 for the notice.
    // The pointer reads null if the control has been destroyed since.
    if (QWidget* before = beforeBanner_[banner == errorBanner_ ? 0 : 1].data();
        takesFocus(before) && isAncestorOf(before))
        return before;
    const std::vector<QWidget*> stops = tabStopsAsRead(*const_cast<CaptureWorkspaceView*>(this));
    const auto inBanner = [banner](const QWidget* w) { return banner->isAncestorOf(w); };
    const auto first = std::find_if(stops.begin(), stops.end(), inBanner);
    // With none of the banner's controls among the stops, there is no position to search from.
    if (first == stops.end())
        return nullptr;
    // With stops A, B, message, close, C, the search starts at message, skips to C and takes it if
    // it can hold the focus.
    const auto after = std::find_if(std::find_if_not(first, stops.end(), inBanner), stops.end(),
        [&](const QWidget* w) { return takesFocus(w) && (w->focusPolicy() & Qt::TabFocus); });
    if (after != stops.end())
        return *after;
    // A reverse iterator made from first begins at the element before it, so in the same example B
    // is tried before A.
    for (auto before = std::make_reverse_iterator(first); before != stops.rend(); ++before)
        if (takesFocus(*before) && ((*before)->focusPolicy() & Qt::TabFocus))
            return *before;
    return nullptr;
}

void CaptureWorkspaceView::editMetadata()
{
    capture_->beginEditingMetadata();
}

void CaptureWorkspaceView::setDropTargetSideID(std::optional<QUuid> id)
{
    // An unchanged id, as when a drag moves within one tab, causes no redraw.
    if (dropTargetSideID_ == id)
        return;
    dropTargetSideID_ = std::move(id);
    sideTabs_->refreshMarks();
}

void CaptureWorkspaceView::setWaveformPreview(std::optional<CaptureSide> side)
{
    if (waveformPreview_ == side)
        return;
    waveformPreview_ = std::move(side);
    refreshListedSide();
}

std::optional<CaptureSide> CaptureWorkspaceView::listedSide() const
{
    // A preview whose id differs from the selected side's is ignored, so the list cannot show
    // tracks of a side that is not selected.
    std::optional<CaptureSide> selected = capture_->selectedSide();
    if (selected && waveformPreview_ && waveformPreview_->id == selected->id)
        return waveformPreview_;
    return selected;
}

// Edits within the open project also arrive here; only a different project id, or opening or
// closing one, clears the drop mark and the preview.
void CaptureWorkspaceView::refreshProject()
{
    const auto& document = capture_->document();
    const std::optional<QUuid> id = document ? std::optional(document->project.id) : std::nullopt;
    if (id != projectID_) {
        projectID_ = id;
        setDropTargetSideID(std::nullopt);
        setWaveformPreview(std::nullopt);
    }
    emptyState_->setVisible(!document);
    projectArea_->setVisible(document.has_value());
    if (document) {
        const CaptureProject& project = document->project;
        albumPanel_->trailingLabel()->setText(albumTrailingLabel(project));
    }
    refreshSelection();
}

void CaptureWorkspaceView::refreshSelection()
{
    const std::optional<CaptureSide> side = capture_->selectedSide();
    sideCard_->setVisible(side.has_value());
    workArea_->setVisible(side.has_value());
    // Without a selection the work area is only hidden and keeps its panel, so selecting the same
    // side again finds it as it was.
    if (side) {
        workArea_->setSide(side);
    }
    // Runs without a selection too, which hands the tracks panel an empty side.
    refreshListedSide();
    placeTail();
}

void CaptureWorkspaceView::refreshListedSide()
{
    workArea_->setListedSide(listedSide());
}

void CaptureWorkspaceView::placeTail()
{
    // The empty state or the work area takes the free height; otherwise the tail does.
    const bool filled = !capture_->document() || capture_->selectedSide();
    // With a project open but no side selected, the tail expands and the project area gives up its
    // stretch. In the other states the tail stays at zero and the empty state or the project area
    // fills the column.
    tail_->changeSize(0, 0, QSizePolicy::Minimum, filled ? QSizePolicy::Minimum : QSizePolicy::Expanding);
    column_->setStretchFactor(projectArea_, filled ? 1 : 0);
    // Changing a spacer that is already in a layout has no effect until the layout is invalidated.
    column_->invalidate();
}

// Each card gets its activity before its overlay shows, so it does not appear with old content. An
// activity that has ended leaves the card as it was and hides the overlay.
void CaptureWorkspaceView::refreshOverlays()
{
    if (const auto& activity = capture_->sideMasterChanges().recordingActivity())
        recordingCard_->setActivity(*activity);
    if (const auto& activity = capture_->exporter().exportActivity())
        exportCard_->setActivity(*activity);
    recordingOverlay_->setGeometry(rect());
    exportOverlay_->setGeometry(rect());
    recordingOverlay_->setVisible(capture_->sideMasterChanges().recordingActivity().has_value());
    exportOverlay_->setVisible(capture_->exporter().exportActivity().has_value());
    // The export card lies over the side-master card when both run.
    recordingOverlay_->raise();
    exportOverlay_->raise();
}

// The sheets are made once, as children of the view, and shown again on each request instead of
// being rebuilt.
QDialog* CaptureWorkspaceView::makeSheet(Sheet which)
{
    QDialog* sheet = nullptr;
    if (which == Sheet::recordingVersions)
        sheet = new CaptureRecordingVersionsSheet(*capture_, this);
    else
        sheet = new CaptureMetadataSheet(*capture_, which == Sheet::newProject, this);
    // Closing the sheet only clears its flag, and gives the focus back.
    connect(sheet, &QDialog::finished, this, [this, which] {
        // The focus is returned before the flag is cleared. Clearing it can lead back into
        // refreshSheets, which finds the dialog already hidden and does nothing.
        returnFocusFromSheet(which);
        switch (which) {
        case Sheet::newProject:
            capture_->setShowsNewProject(false);
            break;
        case Sheet::metadataEditor:
            capture_->setShowsMetadataEditor(false);
            break;
        case Sheet::recordingVersions:
            capture_->sideMasterChanges().setShowsRecordingVersions(false);
            break;
        }
    });
    return sheet;
}

void CaptureWorkspaceView::refreshSheets()
{
    // The flags stand in the order of the Sheet values, matching sheets_.
    const bool shows[] = {capture_->showsNewProject(), capture_->showsMetadataEditor(),
        capture_->sideMasterChanges().showsRecordingVersions()};
    for (int i = 0; i < 3; ++i) {
        if (shows[i] && !sheets_[i]->isVisible()) {
            // Read before open(), which moves the focus into the sheet. The window's own focus
            // widget is used, so the opener is known even while another window is active.
            QWidget* holder = window()->focusWidget();
            sheetOpener_ = holder && isAncestorOf(holder) ? holder : nullptr;
            projectAtSheetOpen_ = projectID_;
            sheetShown_ = true;
            // The cast gives null for the recording versions sheet, so only the two metadata
            // sheets are prepared.
            if (auto* metadata = qobject_cast<CaptureMetadataSheet*>(sheets_[i]))
                metadata->prepareToShow();
            sheets_[i]->open();
        } else if (!shows[i] && sheets_[i]->isVisible()) {
            // QDialog does not emit finished when it is merely hidden, so the focus has to be
            // returned here as well.
            sheets_[i]->hide();
            returnFocusFromSheet(Sheet(i));
        }
    }
}

void CaptureWorkspaceView::returnFocusFromSheet(Sheet which)
{
    // Lets one opening return the focus only once, whichever of the two closing paths comes first.
    if (!sheetShown_)
        return;
    sheetShown_ = false;
    QWidget* target = nullptr;
    if (which == Sheet::newProject && projectID_ && projectID_ != projectAtSheetOpen_) {
        // A project created here: its first side is selected and waits for its take.
        QWidget* record = sideHeader_->recordButton();
        // Record may be hidden or disabled, for example with no side selected; the project area's
        // first tab stop then takes the focus.
        target = record->isVisibleTo(this) && record->isEnabled() ? record : firstTabStop(*projectArea_);
    } else if (sheetOpener_ && sheetOpener_->isVisibleTo(this) && sheetOpener_->isEnabled()) {
        target = sheetOpener_;
    }
    sheetOpener_ = nullptr;
    // An opener that has been destroyed, hidden or disabled leaves no target, and the focus goes
    // to the window's first tab stop.
    openingFocus_->focusOn(target ? target : firstTabStop(*this));
}

bool CaptureWorkspaceView::focusNextPrevChild(bool next)
{
    // Put in order on each Tab press because the chain changes as the window runs: setSide, for
    // one, creates a new waveform panel. It must come before the base call, which walks that
    // chain.
    orderTabsAsRead(*this);
    return QWidget::focusNextPrevChild(next);
}

void CaptureWorkspaceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout holds the overlays, so without this a larger window would show an undimmed strip
    // whose controls still take clicks.
    recordingOverlay_->setGeometry(rect());
    exportOverlay_->setGeometry(rect());
}

} // namespace quorvel
